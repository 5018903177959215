#include "quorvel_render/view/msaa.hpp"

#include <cstdlib>

namespace quorvel_render::view {

std::optional<Msaa> Msaa::from_samples(std::uint32_t samples) {
  switch (samples) {
    case 1:
    case 2:
    case 4:
    case 8: return Msaa{std::uint8_t(samples)};
    default: return std::nullopt;
  }
}

Msaa Msaa::clamped_to(std::uint32_t supported_mask) const {
  if (supported_mask & value) return *this;
  Msaa best = *this;
  long best_distance = -1;
  for (std::uint32_t count : {1u, 2u, 4u, 8u}) {
    if (!(supported_mask & count)) continue;
    const long distance = std::labs(long(count) - long(value));
    if (best_distance < 0 || distance < best_distance) {
      best = Msaa{std::uint8_t(count)};
      best_distance = distance;
    }
  }
  return best;
}

std::string_view Msaa::variant_name() const {
  switch (value) {
    case 1: return "Off";
    case 2: return "Sample2";
    case 8: return "Sample8";
    default: return "Sample4";
  }
}

}  // namespace quorvel_render::view
