#pragma once
// The real clock's context: when it was created and when it was updated.
#include <optional>

#include "quorvel_time/time.hpp"

namespace quorvel_time::real {

struct Real {
  // The monotonic clock's reading when the context was created.
  Instant startup = Instant::now();
  std::optional<Instant> first_update;
  std::optional<Instant> last_update;

  friend bool operator==(const Real&, const Real&) = default;
};

}  // namespace quorvel_time::real

QUORVEL_REFLECT(quorvel_time::real::Real, startup, first_update, last_update);
QUORVEL_REFLECT_DEFAULT(quorvel_time::real::Real);
