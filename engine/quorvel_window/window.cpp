/*
 * Holds the window calculations that need rounding, range checks or logging: rescaling the
 * physical size, repairing size limits and testing the cursor against the window's bounds.
 */
#include "quorvel_window/window.hpp"

#include <cmath>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/saturating_cast.hpp"

namespace quorvel_window::window {

// The factor is recorded and also multiplied into the size, so 1280 at 1.5 becomes 1920 and the
// logical width stays 1280 when no override is set. Calling it again multiplies again, giving
// 2880.
void WindowResolution::rescale_physical_size(float factor) {
  scale_factor = factor;
  physical_width = quorvel_utils::saturating_cast<std::uint32_t>(static_cast<float>(physical_width) * factor);
  physical_height = quorvel_utils::saturating_cast<std::uint32_t>(static_cast<float>(physical_height) * factor);
}

WindowResizeConstraints WindowResizeConstraints::clamped_constraints() const {
  // fmax ignores a NaN minimum, which then becomes 1.
  float min_w = std::fmax(min_width, 1.0f);
  float min_h = std::fmax(min_height, 1.0f);
  float max_w = max_width;
  float max_h = max_height;
  // Comparing with the corrected minimum matters: limits of 0 and 0.5 only conflict once the
  // minimum is 1.
  if (max_w < min_w) {
    QUORVEL_WARN("quorvel_window::window", "The given maximum width ", max_w, " is smaller than the minimum width ",
                 min_w);
    max_w = min_w;
  }
  if (max_h < min_h) {
    QUORVEL_WARN("quorvel_window::window", "The given maximum height ", max_h, " is smaller than the minimum height ",
                 min_h);
    max_h = min_h;
  }
  return WindowResizeConstraints{min_w, min_h, max_w, max_h};
}

std::optional<std::pair<float, float>> Window::physical_cursor_in_window() const {
  const auto& pos = internal.physical_cursor_position;
  if (!pos) return std::nullopt;
  auto [x, y] = *pos;
  // A NaN coordinate fails these comparisons and counts as outside.
  if (x >= 0.0 && y >= 0.0 && x < static_cast<double>(resolution.physical_width) &&
      y < static_cast<double>(resolution.physical_height)) {
    return std::pair<float, float>{static_cast<float>(x), static_cast<float>(y)};
  }
  return std::nullopt;
}

}  // namespace quorvel_window::window
