/*
 * Encodes a/255 with the sRGB curve and rounds it for the colour channels: alpha 128 gives 188.
 */
#include "gui/color.hpp"

#include <cmath>

namespace gui {

Color32 Color32::white_alpha(std::uint8_t a) {
  double linear = a / 255.0;
  double encoded = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  auto c = static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(encoded, 0.0), 1.0) * 255.0));
  return {c, c, c, a};
}

}  // namespace gui
