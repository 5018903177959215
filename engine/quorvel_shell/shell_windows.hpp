#pragma once
// The OS windows of the window entities, with the pairings between entities and OS window
// ids. A main-thread (non-send) resource: OS windows are touched on the loop's thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_shell/shell_monitors.hpp"
#include "quorvel_window/window.hpp"
#include "quorvel_utils/type_path.hpp"
#include "shell/window.hpp"

namespace quorvel_shell::shell_windows {

class ShellWindows {
 public:
  // Takes ownership of the OS window and pairs it with the entity.
  const std::shared_ptr<shell::Window>& insert(quorvel_ecs::Entity entity, std::unique_ptr<shell::Window> window);
  shell::Window* get_window(quorvel_ecs::Entity entity) const;
  std::optional<quorvel_ecs::Entity> get_window_entity(shell::WindowId id) const;
  // Drops both pairings and hands out the OS window; nothing when the entity had none.
  std::shared_ptr<shell::Window> remove_entity_window(quorvel_ecs::Entity entity);
  std::vector<shell::Window*> windows() const;
  bool empty() const { return windows_.empty(); }
  void clear();

 private:
  std::map<shell::WindowId, std::shared_ptr<shell::Window>> windows_;
  std::map<quorvel_ecs::Entity, shell::WindowId> entity_to_id_;
  std::map<shell::WindowId, quorvel_ecs::Entity> id_to_entity_;
};

// What window creation logs about the window and its display.
struct DisplaySummary {
  std::pair<std::uint32_t, std::uint32_t> physical_resolution{0, 0};
  std::pair<float, float> logical_resolution{0.0f, 0.0f};
  std::optional<std::string> monitor_name;
  std::optional<double> scale_factor;
  std::optional<std::uint32_t> refresh_rate_millihertz;
  // One line: "Display information:  Window physical resolution: 1280x720  ...".
  std::string display_format() const;
};
DisplaySummary display_summary(const quorvel_window::window::WindowResolution& resolution,
                               const std::optional<shell::MonitorHandle>& monitor);

// Which display a selection means. `Current` without a current display warns.
std::optional<shell::MonitorHandle> choose_monitor(const shell_monitors::ShellMonitors& monitors,
                                                   const std::optional<shell::MonitorHandle>& primary,
                                                   const std::optional<shell::MonitorHandle>& current,
                                                   const quorvel_window::window::MonitorSelection& selection);
// Exclusive fullscreen: the widest, then tallest, then fastest mode (first of equals); nothing
// for a display without modes.
std::optional<shell::VideoModeHandle> best_video_mode(const shell::MonitorHandle& monitor);
// Sized fullscreen: the mode nearest in width, then in height, then the fastest.
std::optional<shell::VideoModeHandle> fitting_video_mode(const shell::MonitorHandle& monitor, std::uint32_t width,
                                                         std::uint32_t height);
// Where a window goes; nothing lets the OS place it.
std::optional<shell::PhysicalPosition<std::int32_t>> resolve_window_position(
    const quorvel_window::window::WindowPosition& position, const quorvel_window::window::WindowResolution& resolution,
    const shell_monitors::ShellMonitors& monitors, const std::optional<shell::MonitorHandle>& primary,
    const std::optional<shell::MonitorHandle>& current);
// Confined and locked stand in for each other when the shell refuses one; a last refusal is logged.
void apply_cursor_grab(shell::Window& window, quorvel_window::window::CursorGrabMode mode);
// "Current", "Primary", "Index(2)", "Entity(..)".
std::string monitor_selection_debug(const quorvel_window::window::MonitorSelection& selection);

}  // namespace quorvel_shell::shell_windows

namespace quorvel_shell {
using shell_windows::ShellWindows;
}

QUORVEL_TYPE(quorvel_shell::shell_windows::ShellWindows);
