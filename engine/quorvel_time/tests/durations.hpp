#pragma once
// Duration shorthands shared by the package's tests.
#include <cstdint>

#include "quorvel_time/quorvel_time.hpp"

namespace time_test {
constexpr quorvel_time::Duration ns(std::uint64_t n) { return quorvel_time::Duration::from_nanos(n); }
constexpr quorvel_time::Duration ms(std::uint64_t n) { return quorvel_time::Duration::from_millis(n); }
// The fixed clock's default step, 1/64 s.
constexpr quorvel_time::Duration kStep = quorvel_time::Duration::from_nanos(15'625'000);
}  // namespace time_test
