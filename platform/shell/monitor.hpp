/*
 * Describes displays and their video modes as plain data. A MonitorHandle owns a copy of the
 * MonitorInfo it was made from and gives read access only, so it keeps showing those values even
 * if the display changes later.
 */
#pragma once
// Displays and their video modes. Handles compare equal when they denote the same display.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/dpi.hpp"

namespace shell {

struct VideoModeHandle {
  PhysicalSize<std::uint32_t> size;
  std::uint16_t bit_depth = 0;
  // In thousandths of a hertz: 60 Hz is 60000.
  std::uint32_t refresh_rate_millihertz = 0;
  std::string monitor_identity;  // the display the mode belongs to
  // Takes in monitor_identity, so equal modes of two displays are different modes.
  friend bool operator==(const VideoModeHandle&, const VideoModeHandle&) = default;
};

struct MonitorInfo {
  std::string identity;  // stable while the display stays connected
  std::optional<std::string> name;
  PhysicalSize<std::uint32_t> size;
  PhysicalPosition<std::int32_t> position;
  std::optional<std::uint32_t> refresh_rate_millihertz;
  double scale_factor = 1.0;
  std::vector<VideoModeHandle> video_modes;
};

class MonitorHandle {
 public:
  explicit MonitorHandle(MonitorInfo info) : info_(std::move(info)) {}

  const std::optional<std::string>& name() const { return info_.name; }
  PhysicalSize<std::uint32_t> size() const { return info_.size; }
  PhysicalPosition<std::int32_t> position() const { return info_.position; }
  std::optional<std::uint32_t> refresh_rate_millihertz() const { return info_.refresh_rate_millihertz; }
  double scale_factor() const { return info_.scale_factor; }
  const std::vector<VideoModeHandle>& video_modes() const { return info_.video_modes; }
  const std::string& identity() const { return info_.identity; }

  // Only the identity counts: handles taken before and after a change of size or position still
  // compare equal.
  friend bool operator==(const MonitorHandle& a, const MonitorHandle& b) {
    return a.info_.identity == b.info_.identity;
  }

 private:
  MonitorInfo info_;
};

}  // namespace shell
