#pragma once
// velmora::nova: the nova effect's settings.
#include <cstdint>

#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora::nova {

struct NovaConfig {
  quorvel_math::Vec3 position{};
  float explosion_countdown = 3.0f;
  std::uint32_t star_count = 500;
  float nova_size = 50.0f;
  float speed = 10.0f;
  float ease_out = 0.8f;
  float star_size_min = 0.1f;
  float star_size_max = 0.5f;
  bool enabled = false;
  bool running = false;  // set and cleared with `enabled` by the panel

  friend bool operator==(const NovaConfig&, const NovaConfig&) = default;
};

struct NovaResetRequest {
  bool requested = false;
};

}  // namespace velmora::nova

QUORVEL_TYPE(velmora::nova::NovaConfig);
QUORVEL_TYPE(velmora::nova::NovaResetRequest);
