#pragma once
// velmora: the show's seeded generator. Its mapping to floats is ours, so one seed gives the
// same values with any standard library.
#include <cmath>
#include <cstdint>

namespace velmora::random {

class SeededRng {
 public:
  explicit SeededRng(std::uint64_t seed) : state_(seed) {}
  // splitmix64.
  std::uint64_t next_u64() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1): the top 24 bits.
  float next_unit() { return static_cast<float>(next_u64() >> 40) * (1.0f / 16777216.0f); }
  // Uniform in [low, high). An empty or unusable range gives `low`, or 0 when `low` is not
  // finite, and draws nothing.
  float range(float low, float high) {
    if (!(low < high) || !std::isfinite(high - low)) return std::isfinite(low) ? low : 0.0f;
    const float v = low + (high - low) * next_unit();
    return v < high ? v : low;
  }

 private:
  std::uint64_t state_;
};

// 64 bits from the operating system's entropy source, or a time-based seed when it fails.
std::uint64_t os_seed();

}  // namespace velmora::random
