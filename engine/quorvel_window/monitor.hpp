/*
 * Plain descriptions of a display and its video modes, compared field by field, plus an empty
 * marker component for the primary one.
 */
#pragma once
// Monitor entities, spawned by the shell for each OS display.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_window::monitor {

struct VideoMode {
  std::pair<std::uint32_t, std::uint32_t> physical_size{0, 0};
  std::uint16_t bit_depth = 0;
  // In thousandths of a hertz, so 59.94 Hz is stored as 59940 without a fraction.
  std::uint32_t refresh_rate_millihertz = 0;
  friend bool operator==(const VideoMode&, const VideoMode&) = default;
};

struct Monitor {
  std::optional<std::string> name;
  // Height is declared before width, so a positional initialiser for a 1920 by 1080 display gives
  // 1080 first.
  std::uint32_t physical_height = 0;
  std::uint32_t physical_width = 0;
  std::pair<std::int32_t, std::int32_t> physical_position{0, 0};
  // Empty means the rate is unknown, which differs from zero.
  std::optional<std::uint32_t> refresh_rate_millihertz;
  double scale_factor = 1.0;
  std::vector<VideoMode> video_modes;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct PrimaryMonitor {};

}  // namespace quorvel_window::monitor

QUORVEL_REFLECT(quorvel_window::monitor::VideoMode, physical_size, bit_depth, refresh_rate_millihertz);
QUORVEL_REFLECT(quorvel_window::monitor::Monitor, name, physical_height, physical_width, physical_position,
                refresh_rate_millihertz, scale_factor, video_modes);
QUORVEL_REFLECT(quorvel_window::monitor::PrimaryMonitor);
