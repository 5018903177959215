/*
 * Keeps the OS windows of window entities and turns window settings into a display, a video mode,
 * a position and a cursor grab. ShellWindows joins three maps, entity to id, id to entity and id
 * to window, which insert, remove_entity_window and clear change together so that lookups agree.
 * The free functions keep no state: they work on the displays passed in, and
 * resolve_window_position relies on choose_monitor for the display it centres on.
 */
#include "quorvel_shell/shell_windows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "quorvel_utils/log.hpp"

namespace quorvel_shell {

// Takes over the window and registers it under its own id. The returned reference points into the
// map, so a caller that keeps the window copies the pointer.
const std::shared_ptr<shell::Window>& ShellWindows::insert(quorvel_ecs::Entity entity,
                                                           std::unique_ptr<shell::Window> window) {
  shell::WindowId id = window->id();
  // A window entity that is given a new OS window gives up its old one.
  if (auto old = entity_to_id_.find(entity); old != entity_to_id_.end()) {
    // Drops the registry's share; the old window object is destroyed once no other copy of its
    // pointer is left. The entity's own entry is overwritten below.
    windows_.erase(old->second);
    id_to_entity_.erase(old->second);
  }
  auto& slot = windows_[id];
  slot = std::shared_ptr<shell::Window>(std::move(window));
  entity_to_id_[entity] = id;
  id_to_entity_[id] = entity;
  return slot;
}

shell::Window* ShellWindows::get_window(quorvel_ecs::Entity entity) const {
  auto id = entity_to_id_.find(entity);
  if (id == entity_to_id_.end()) return nullptr;
  auto w = windows_.find(id->second);
  return w == windows_.end() ? nullptr : w->second.get();
}

std::optional<quorvel_ecs::Entity> ShellWindows::get_window_entity(shell::WindowId id) const {
  auto it = id_to_entity_.find(id);
  if (it == id_to_entity_.end()) return std::nullopt;
  return it->second;
}

// Hands the registry's share to the caller, so the window lasts at least until the caller lets go
// of it; null when the entity has none.
std::shared_ptr<shell::Window> ShellWindows::remove_entity_window(quorvel_ecs::Entity entity) {
  auto it = entity_to_id_.find(entity);
  if (it == entity_to_id_.end()) return nullptr;
  shell::WindowId id = it->second;
  entity_to_id_.erase(it);
  id_to_entity_.erase(id);
  auto w = windows_.find(id);
  if (w == windows_.end()) return nullptr;
  std::shared_ptr<shell::Window> out = std::move(w->second);
  windows_.erase(w);
  return out;
}

std::vector<shell::Window*> ShellWindows::windows() const {
  std::vector<shell::Window*> out;
  out.reserve(windows_.size());
  for (const auto& [id, w] : windows_) out.push_back(w.get());
  return out;
}

void ShellWindows::clear() {
  windows_.clear();
  entity_to_id_.clear();
  id_to_entity_.clear();
}

}  // namespace quorvel_shell

namespace quorvel_shell::shell_windows {

namespace {
namespace qw = quorvel_window::window;
constexpr const char* kTarget = "quorvel_shell::shell_windows";

// Nearest whole number, halves away from zero.
std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::round(v)); }
}  // namespace

namespace {
// The shortest text that reads back as the same value; whole numbers without a fraction.
template <class F>
std::string shortest(F v) {
  // to_chars writes no terminating zero, hence the string built from a range. The value keeps its
  // own type: 0.1f gives 0.1, while widened to double it would give 0.10000000149011612.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}
}  // namespace

std::string DisplaySummary::display_format() const {
  std::uint32_t mhz = refresh_rate_millihertz.value_or(0);
  char fraction[8];
  // Padded to three digits so the decimals stay right: 59940 gives 59.940, and 60005 gives 60.005,
  // not 60.5. An absent rate reads as 0.000.
  std::snprintf(fraction, sizeof fraction, "%03u", static_cast<unsigned>(mhz % 1000));
  return "Display information:" + std::string("  Window physical resolution: ") +
         std::to_string(physical_resolution.first) + "x" + std::to_string(physical_resolution.second) +
         "  Window logical resolution: " + shortest(logical_resolution.first) + "x" +
         shortest(logical_resolution.second) + "  Monitor name: " + monitor_name.value_or("") +
         "  Scale factor: " + shortest(scale_factor.value_or(0.0)) +
         "  Refresh rate (Hz): " + std::to_string(mhz / 1000) + "." + fraction;
}

// Without a display its three fields stay unset, and display_format prints an empty name and
// zeros.
DisplaySummary display_summary(const qw::WindowResolution& resolution,
                               const std::optional<shell::MonitorHandle>& monitor) {
  DisplaySummary s;
  s.physical_resolution = {resolution.physical_width, resolution.physical_height};
  s.logical_resolution = {resolution.logical_width(), resolution.logical_height()};
  if (monitor) {
    s.monitor_name = monitor->name();
    s.scale_factor = monitor->scale_factor();
    s.refresh_rate_millihertz = monitor->refresh_rate_millihertz();
  }
  return s;
}

std::string monitor_selection_debug(const qw::MonitorSelection& selection) {
  if (std::holds_alternative<qw::MonitorSelection::Current>(selection.value)) return "Current";
  if (std::holds_alternative<qw::MonitorSelection::Primary>(selection.value)) return "Primary";
  if (const auto* i = std::get_if<qw::MonitorSelection::Index>(&selection.value))
    return "Index(" + std::to_string(i->index) + ")";
  // std::get throws on another alternative, so a new kind of selection needs its own branch before
  // this line.
  return "Entity(" + std::get<qw::MonitorSelection::Entity>(selection.value).entity.debug_format() + ")";
}

// Nothing when the selection finds no display. An index is a position in discovery order, counted
// from 0: with two displays, Index(2) is past the end.
std::optional<shell::MonitorHandle> choose_monitor(const ShellMonitors& monitors,
                                                   const std::optional<shell::MonitorHandle>& primary,
                                                   const std::optional<shell::MonitorHandle>& current,
                                                   const qw::MonitorSelection& selection) {
  if (std::holds_alternative<qw::MonitorSelection::Current>(selection.value)) {
    if (!current)
      QUORVEL_WARN(kTarget, "Can't select current monitor on window creation or cannot find current monitor!");
    return current;
  }
  if (std::holds_alternative<qw::MonitorSelection::Primary>(selection.value)) return primary;
  if (const auto* i = std::get_if<qw::MonitorSelection::Index>(&selection.value)) return monitors.monitor_at(i->index);
  return monitors.monitor_of(std::get<qw::MonitorSelection::Entity>(selection.value).entity);
}

// Widest first, then tallest, then fastest: of 1920x1080 at 144 Hz, 2560x1440 at 60 Hz and
// 2560x1440 at 144 Hz the last wins. Equal modes keep the order the display lists them in.
std::optional<shell::VideoModeHandle> best_video_mode(const shell::MonitorHandle& monitor) {
  std::vector<shell::VideoModeHandle> modes = monitor.video_modes();
  if (modes.empty()) return std::nullopt;
  std::stable_sort(modes.begin(), modes.end(), [](const shell::VideoModeHandle& a, const shell::VideoModeHandle& b) {
    if (a.size.width != b.size.width) return a.size.width > b.size.width;
    if (a.size.height != b.size.height) return a.size.height > b.size.height;
    return a.refresh_rate_millihertz > b.refresh_rate_millihertz;
  });
  return modes.front();
}

// Width decides before height: for 1300x700, 1280x1024 is 20 off in width and beats 1366x768,
// which is 66 off, although its height is much further away. Equal gaps go to the highest refresh
// rate.
std::optional<shell::VideoModeHandle> fitting_video_mode(const shell::MonitorHandle& monitor, std::uint32_t width,
                                                         std::uint32_t height) {
  std::vector<shell::VideoModeHandle> modes = monitor.video_modes();
  if (modes.empty()) return std::nullopt;
  // Subtracts the smaller from the larger: as unsigned numbers, 1280 - 1300 would wrap to
  // 4294967276.
  auto gap = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; };
  std::stable_sort(modes.begin(), modes.end(), [&](const shell::VideoModeHandle& a, const shell::VideoModeHandle& b) {
    if (gap(a.size.width, width) != gap(b.size.width, width))
      return gap(a.size.width, width) < gap(b.size.width, width);
    if (gap(a.size.height, height) != gap(b.size.height, height))
      return gap(a.size.height, height) < gap(b.size.height, height);
    return a.refresh_rate_millihertz > b.refresh_rate_millihertz;
  });
  return modes.front();
}

// A given position is returned as it is. Nothing comes back when neither a position nor centring
// is asked for, or when no display is found.
std::optional<shell::PhysicalPosition<std::int32_t>> resolve_window_position(
    const qw::WindowPosition& position, const qw::WindowResolution& resolution, const ShellMonitors& monitors,
    const std::optional<shell::MonitorHandle>& primary, const std::optional<shell::MonitorHandle>& current) {
  if (const auto* at = std::get_if<qw::WindowPosition::At>(&position.value))
    return shell::PhysicalPosition<std::int32_t>{at->x, at->y};
  const auto* centred = std::get_if<qw::WindowPosition::Centered>(&position.value);
  if (!centred) return std::nullopt;
  auto monitor = choose_monitor(monitors, primary, current, centred->monitor);
  if (!monitor) {
    QUORVEL_WARN(kTarget, "Couldn't get monitor selected with: ", monitor_selection_debug(centred->monitor));
    return std::nullopt;
  }
  auto screen = monitor->size();
  // An override replaces the display's own factor, so the window is measured at the scale it asked
  // for.
  double scale = resolution.scale_factor_override ? *resolution.scale_factor_override : monitor->scale_factor();
  auto window_side = [&](float logical) { return static_cast<std::uint32_t>(round_half_away(logical * scale)); };
  std::uint32_t ww = window_side(resolution.logical_width());
  std::uint32_t wh = window_side(resolution.logical_height());
  // 1280x720 logical at scale 1.5 is 1920x1080; on a 2560x1440 display at (1920, 0) this gives
  // (2240, 180). The comparison keeps the unsigned difference from wrapping: a window larger than
  // the display starts at the display's corner. Dividing by 2.0 keeps a half for the rounding
  // below.
  double x = (screen.width > ww ? screen.width - ww : 0) / 2.0 + monitor->position().x;
  double y = (screen.height > wh ? screen.height - wh : 0) / 2.0 + monitor->position().y;
  return shell::PhysicalPosition<std::int32_t>{static_cast<std::int32_t>(round_half_away(x)),
                                               static_cast<std::int32_t>(round_half_away(y))};
}

// Confined and Locked stand in for each other when the first is refused; letting go has no
// substitute. If both fail, the second error is the one logged, and the caller is not told.
void apply_cursor_grab(shell::Window& window, qw::CursorGrabMode mode) {
  shell::Result<void> result = {};
  switch (mode) {
    case qw::CursorGrabMode::None: result = window.set_cursor_grab(shell::CursorGrabMode::None); break;
    case qw::CursorGrabMode::Confined:
      result = window.set_cursor_grab(shell::CursorGrabMode::Confined);
      if (result.is_err()) result = window.set_cursor_grab(shell::CursorGrabMode::Locked);
      break;
    case qw::CursorGrabMode::Locked:
      result = window.set_cursor_grab(shell::CursorGrabMode::Locked);
      if (result.is_err()) result = window.set_cursor_grab(shell::CursorGrabMode::Confined);
      break;
  }
  if (result.is_err())
    QUORVEL_ERROR(kTarget, "Unable to ", mode == qw::CursorGrabMode::None ? "ungrab" : "grab",
                  " cursor: ", result.error().display_format());
}

}  // namespace quorvel_shell::shell_windows
