/*
 * Keeps OS windows in step with Window components, from creation to release. window_attributes
 * turns a Window into creation attributes; changed_windows compares each live Window with its
 * CachedWindow, lets apply_window_changes send the differences, then stores the result as the new
 * copy. A size applied at once, a refused hit test or a changed transparency is written back into
 * the Window before that copy is taken, so both agree at the next comparison. despawn_windows
 * reads removals and exit requests through cursors kept in its Local state.
 */
#include "quorvel_shell/system.hpp"

#include <cmath>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/shell_windows.hpp"
#include "quorvel_shell/system.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_window/event.hpp"

namespace quorvel_shell::system {

namespace {

namespace ev = quorvel_window::event;
namespace qw = quorvel_window::window;
using quorvel_ecs::Entity;
using quorvel_ecs::With;
using quorvel_ecs::event::Events;
using quorvel_ecs::system::query::make_query_state;
using quorvel_ecs::system::query::query_view;

constexpr const char* kTarget = "quorvel_shell::system";

// A value outside the three enumerators falls through to Normal, so a new level needs its own case
// here.
shell::WindowLevel convert_level(qw::WindowLevel l) {
  switch (l) {
    case qw::WindowLevel::AlwaysOnBottom: return shell::WindowLevel::AlwaysOnBottom;
    case qw::WindowLevel::Normal: return shell::WindowLevel::Normal;
    case qw::WindowLevel::AlwaysOnTop: return shell::WindowLevel::AlwaysOnTop;
  }
  return shell::WindowLevel::Normal;
}

std::optional<shell::Theme> convert_theme(std::optional<qw::WindowTheme> t) {
  if (!t) return std::nullopt;
  return *t == qw::WindowTheme::Dark ? shell::Theme::Dark : shell::Theme::Light;
}

shell::WindowButtons convert_buttons(const qw::EnabledButtons& b) {
  shell::WindowButtons out;
  out.bits = static_cast<std::uint8_t>((b.close ? shell::WindowButtons::CLOSE : 0) |
                                       (b.minimize ? shell::WindowButtons::MINIMIZE : 0) |
                                       (b.maximize ? shell::WindowButtons::MAXIMIZE : 0));
  return out;
}

shell::ResizeDirection convert_octant(qw::CompassOctant o) {
  switch (o) {
    case qw::CompassOctant::North: return shell::ResizeDirection::North;
    case qw::CompassOctant::NorthEast: return shell::ResizeDirection::NorthEast;
    case qw::CompassOctant::East: return shell::ResizeDirection::East;
    case qw::CompassOctant::SouthEast: return shell::ResizeDirection::SouthEast;
    case qw::CompassOctant::South: return shell::ResizeDirection::South;
    case qw::CompassOctant::SouthWest: return shell::ResizeDirection::SouthWest;
    case qw::CompassOctant::West: return shell::ResizeDirection::West;
    case qw::CompassOctant::NorthWest: return shell::ResizeDirection::NorthWest;
  }
  return shell::ResizeDirection::East;
}

// A maximum inner size only when both sides are finite; checked constraints are never NaN.
std::optional<shell::Size> max_size(const qw::WindowResizeConstraints& c) {
  // One infinite side drops the whole limit: 800 by infinity gives no maximum, not a width limit
  // of 800.
  if (!std::isfinite(c.max_width) || !std::isfinite(c.max_height)) return std::nullopt;
  return shell::Size::logical(c.max_width, c.max_height);
}

// The fullscreen state a mode asks for: none for windowed; nothing at all when an exclusive mode
// finds no monitor or no video mode (the caller keeps the current state).
std::optional<std::optional<shell::Fullscreen>> fullscreen_for(const qw::WindowMode& mode,
                                                               const qw::WindowResolution& res,
                                                               const std::optional<shell::MonitorHandle>& current,
                                                               const std::optional<shell::MonitorHandle>& primary,
                                                               const ShellMonitors& monitors) {
  namespace sw = quorvel_shell::shell_windows;
  // The outer optional says whether the mode could be resolved, the inner one whether it is
  // fullscreen. Windowed is an engaged outer with an empty inner, which callers must keep apart
  // from the nullopt returned below.
  if (std::holds_alternative<qw::WindowMode::Windowed>(mode.value)) return std::optional<shell::Fullscreen>{};
  // Borderless is not refused for want of a monitor: an empty choice is passed on as it is.
  if (const auto* b = std::get_if<qw::WindowMode::BorderlessFullscreen>(&mode.value))
    return std::optional<shell::Fullscreen>{
        shell::Fullscreen::borderless(sw::choose_monitor(monitors, primary, current, b->monitor))};
  bool sized = std::holds_alternative<qw::WindowMode::SizedFullscreen>(mode.value);
  // A mode that is not sized must be Fullscreen by now. std::get throws on any other alternative,
  // so a new mode needs its own branch above.
  const qw::MonitorSelection& sel = sized ? std::get<qw::WindowMode::SizedFullscreen>(mode.value).monitor
                                          : std::get<qw::WindowMode::Fullscreen>(mode.value).monitor;
  auto m = sw::choose_monitor(monitors, primary, current, sel);
  if (!m) return std::nullopt;
  // A sized mode searches with the logical size cut to whole units: 1280.7 by 720.2 looks for 1280
  // by 720. Plain Fullscreen ignores the resolution.
  auto video = sized ? sw::fitting_video_mode(*m, static_cast<std::uint32_t>(res.logical_width()),
                                              static_cast<std::uint32_t>(res.logical_height()))
                     : sw::best_video_mode(*m);
  if (!video) return std::nullopt;
  return std::optional<shell::Fullscreen>{shell::Fullscreen::exclusive(*video)};
}

// Unread events of a queue, by a cursor the caller keeps.
template <class E, class F>
void read_unread(const Events<E>& events, std::size_t& cursor, F&& f) {
  // Ids at or above the cursor are unread: with a cursor of 3 and an event_count of 5, events 3
  // and 4 are passed on and the cursor becomes 5. An event that has left both buffers before the
  // call is missed, so the calling system has to run regularly.
  for (const auto* seq : {&events.older_events, &events.newer_events})
    for (const auto& inst : seq->events)
      if (inst.id >= cursor) f(inst.event);
  cursor = events.event_count;
}

}  // namespace

// Settings that hold in any mode come first, then either the fullscreen state or a size and
// position. No OS window exists yet, so the monitor and position lookups get no current monitor.
shell::WindowAttributes window_attributes(const qw::Window& window, const ShellMonitors& monitors,
                                          const std::vector<shell::MonitorHandle>& available,
                                          const std::optional<shell::MonitorHandle>& primary) {
  shell::WindowAttributes a;
  a.title = window.title;
  a.name = window.name;
  a.visible = window.visible;
  a.resizable = window.resizable;
  a.decorations = window.decorations;
  a.transparent = window.transparent;
  a.skip_taskbar = window.skip_taskbar;
  a.enabled_buttons = convert_buttons(window.enabled_buttons);
  a.window_level = convert_level(window.window_level);
  a.preferred_theme = convert_theme(window.window_theme);
  a.active = window.focused;
  const auto& res = window.resolution;
  auto c = window.resize_constraints.clamped_constraints();
  a.min_inner_size = shell::Size::logical(c.min_width, c.min_height);
  a.max_inner_size = max_size(c);
  (void)available;
  auto full = fullscreen_for(window.mode, res, std::nullopt, primary, monitors);
  // Not fatal: the empty outer optional also fails the next test, and the code goes on to a
  // windowed size and position.
  if (!full) QUORVEL_WARN(kTarget, "Could not determine the monitor for the window mode, creating it windowed");
  if (full && *full) {
    // A fullscreen window takes its display's size and place: it is given neither.
    a.fullscreen = *full;
    return a;
  }
  if (res.scale_factor_override) {
    // The override, not the OS, decides the scale: the OS gets the size in its own pixels.
    double f = *res.scale_factor_override;
    // With an override of 1.5, a logical 800 by 600 becomes 1200 by 900 physical. Rounding keeps a
    // product just below a whole number from losing a pixel in the cast.
    auto side = [f](float logical) { return static_cast<std::uint32_t>(std::round(static_cast<double>(logical) * f)); };
    a.inner_size = shell::Size::physical(side(res.logical_width()), side(res.logical_height()));
  } else {
    // The OS factor is not known yet: the size is given in logical units, as configured.
    a.inner_size = shell::Size::logical(res.physical_width / res.scale_factor, res.physical_height / res.scale_factor);
  }
  if (auto p = shell_windows::resolve_window_position(window.position, res, monitors, primary, std::nullopt))
    a.position = shell::Position::physical(p->x, p->y);
  return a;
}

// Comparing with the cached copy sends a setting when the Window changes, not on each call. A
// failed cursor move or drag is logged and not tried again by itself. Order matters: the position
// is resolved from the resolution, which the size step may have rewritten.
bool apply_window_changes(qw::Window& window, const qw::Window& cache, shell::Window& os,
                          const ShellMonitors& monitors) {
  bool resized = false;
  if (window.title != cache.title) os.set_title(window.title);

  if (window.mode != cache.mode) {
    auto full = fullscreen_for(window.mode, window.resolution, os.current_monitor(), os.primary_monitor(), monitors);
    if (full) {
      // Sent only when it differs from what the OS window shows.
      if (*full != os.fullscreen()) os.set_fullscreen(*full);
    } else {
      // The caller still caches the new mode, so the warning comes once per change and not at each
      // update.
      QUORVEL_WARN(kTarget, "Could not determine the monitor for the window mode; it is left unchanged");
    }
  }

  if (window.resolution != cache.resolution) {
    auto& r = window.resolution;
    const auto& c = cache.resolution;
    std::uint32_t width = r.physical_width, height = r.physical_height;
    // A new effective scale factor keeps the logical size, unless the OS window is maximised.
    if (r.effective_scale_factor() != c.effective_scale_factor() && !os.is_maximized()) {
      // The current OS factor stands in for a missing override on either side, so a change of that
      // factor alone gives equal values and keeps the pixels. With an OS factor of 1 and a new
      // override of 2, 800 pixels become 800 / 1 * 2 = 1600.
      double from = c.scale_factor_override ? *c.scale_factor_override : r.scale_factor;
      double to = r.scale_factor_override ? *r.scale_factor_override : r.scale_factor;
      auto rescale = [&](std::uint32_t side) {
        float logical = static_cast<float>(side / from);
        return static_cast<std::uint32_t>(std::round(static_cast<double>(logical) * to));
      };
      width = rescale(width);
      height = rescale(height);
    }
    if (width != c.physical_width || height != c.physical_height) {
      // The size the OS reports wins, even where it differs from the request. An empty result
      // leaves the resolution as it is and reports no resize.
      if (auto applied = os.request_inner_size(shell::Size::physical(width, height))) {
        r.physical_width = applied->width;
        r.physical_height = applied->height;
        resized = true;
      }
    }
  }

  // Compared and sent only where it lies inside the window.
  if (auto inside = window.physical_cursor_in_window(); inside && inside != cache.physical_cursor_in_window()) {
    auto [x, y] = *inside;
    if (auto r = os.set_cursor_position(shell::Position::physical(static_cast<std::int32_t>(std::round(x)),
                                                                  static_cast<std::int32_t>(std::round(y))));
        !r) {
      QUORVEL_ERROR(kTarget, "could not set cursor position: ", r.error().debug_format());
    }
  }

  if (window.cursor_options.grab_mode != cache.cursor_options.grab_mode)
    shell_windows::apply_cursor_grab(os, window.cursor_options.grab_mode);
  if (window.cursor_options.visible != cache.cursor_options.visible)
    os.set_cursor_visible(window.cursor_options.visible);
  if (window.cursor_options.hit_test != cache.cursor_options.hit_test) {
    if (auto r = os.set_cursor_hittest(window.cursor_options.hit_test); !r) {
      // Refused: the component shows what the OS window keeps.
      window.cursor_options.hit_test = cache.cursor_options.hit_test;
      QUORVEL_WARN(kTarget, "Could not set cursor hit test for window ", quorvel_utils::debug_str(window.title), ": ",
                   r.error().debug_format());
    }
  }

  // The OS window is asked as well, so a state it already has is not sent again.
  if (window.decorations != cache.decorations && window.decorations != os.is_decorated())
    os.set_decorations(window.decorations);
  if (window.resizable != cache.resizable && window.resizable != os.is_resizable()) os.set_resizable(window.resizable);
  if (window.enabled_buttons != cache.enabled_buttons) os.set_enabled_buttons(convert_buttons(window.enabled_buttons));

  if (window.resize_constraints != cache.resize_constraints) {
    auto c = window.resize_constraints.clamped_constraints();
    os.set_min_inner_size(shell::Size::logical(c.min_width, c.min_height));
    // Without a finite maximum nothing is sent: a maximum sent before stays.
    if (auto max = max_size(c)) os.set_max_inner_size(max);
  }

  if (window.position != cache.position) {
    // Without a resolved position the window is not moved. A move to where it already stands is
    // skipped, but if the current place cannot be read the move is sent anyway.
    if (auto p = shell_windows::resolve_window_position(window.position, window.resolution, monitors,
                                                        os.primary_monitor(), os.current_monitor())) {
      auto now = os.outer_position();
      if (!now.is_ok() || !(now.value() == *p)) os.set_outer_position(shell::Position::physical(p->x, p->y));
    }
  }

  // Consuming the one-shot requests here keeps them out of the copy the caller stores, so they are
  // not repeated. If both are set, maximize goes first.
  if (auto m = window.internal.consume_maximize_request()) os.set_maximized(*m);
  if (auto m = window.internal.consume_minimize_request()) os.set_minimized(*m);
  if (window.internal.consume_drag_move_request()) {
    if (auto r = os.drag_window(); !r) {
      QUORVEL_WARN(kTarget, "The window shell returned an error while attempting to drag the window: ",
                   r.error().display_format());
    }
  }
  if (auto d = window.internal.consume_drag_resize_request()) {
    if (auto r = os.drag_resize_window(convert_octant(*d)); !r) {
      QUORVEL_WARN(kTarget, "The window shell returned an error while attempting to drag resize the window: ",
                   r.error().display_format());
    }
  }

  // Setting focused to false makes no OS call here; a gain is the one direction that is sent.
  if (window.focused != cache.focused && window.focused) os.focus_window();
  if (window.window_level != cache.window_level) os.set_window_level(convert_level(window.window_level));
  // Putting the old value back keeps the component true to the OS window and gives one warning per
  // attempted change.
  if (window.transparent != cache.transparent) {
    // Fixed when the OS window is made.
    window.transparent = cache.transparent;
    QUORVEL_WARN(kTarget, "The window shell cannot update transparency after window creation");
  }
  if (window.ime_enabled != cache.ime_enabled) os.set_ime_allowed(window.ime_enabled);
  if (window.ime_position != cache.ime_position) {
    os.set_ime_cursor_area(shell::Position::logical(window.ime_position.first, window.ime_position.second),
                           shell::Size::physical(10, 10));
  }
  if (window.window_theme != cache.window_theme) os.set_theme(convert_theme(window.window_theme));
  if (window.visible != cache.visible) os.set_visible(window.visible);
  return resized;
}

// A missing ShellWindows panics, while missing ShellMonitors is replaced by a default one.
void changed_windows(quorvel_ecs::world::World& world) {
  auto* windows = world.get_non_send_resource<ShellWindows>();
  if (!windows)
    quorvel_utils::panic(
        "quorvel_shell::system::changed_windows could not access system parameter quorvel_shell::ShellWindows");
  const auto* monitors = world.get_resource<ShellMonitors>();
  ShellMonitors none;
  if (!monitors) monitors = &none;
  auto q = make_query_state<Entity, std::tuple<With<qw::Window>, With<CachedWindow>>>(world);
  // Entities are collected first, so no component is changed while the query is being walked.
  std::vector<Entity> entities;
  for (Entity e : query_view<Entity, std::tuple<With<qw::Window>, With<CachedWindow>>>(q, world)) entities.push_back(e);
  for (Entity e : entities) {
    // A window without an OS window keeps its old cache, so its differences stay pending until
    // there is one.
    shell::Window* os = windows->get_window(e);
    if (!os) continue;
    // Untouched windows are left unmarked, so change detection stays meaningful.
    if (*world.get<qw::Window>(e) == world.get<CachedWindow>(e)->window) continue;
    CachedWindow* cache = world.get_mut<CachedWindow>(e);
    qw::Window& window = *world.get_mut<qw::Window>(e);
    bool resized = apply_window_changes(window, cache->window, *os, *monitors);
    // The event carries the logical size, taken after the applied pixels were written back: 1600
    // pixels at a factor of 2 are reported as 800.
    if (resized) {
      if (auto* q2 = world.get_resource_mut<Events<ev::WindowResized>>())
        q2->send({e, window.resolution.logical_width(), window.resolution.logical_height()});
    }
    // This has to follow the write-backs: copied earlier, they would look like new changes at the
    // next run.
    cache->window = window;
  }
}

void despawn_windows(quorvel_ecs::world::World& world, quorvel_ecs::Local<DespawnWindowsState> state) {
  auto* windows = world.get_non_send_resource<ShellWindows>();
  if (!windows)
    quorvel_utils::panic(
        "quorvel_shell::system::despawn_windows could not access system parameter quorvel_shell::ShellWindows");
  // Clearing before new windows are added keeps each released one until the following run. The
  // pointers are shared, so an OS window goes away when its last owner lets go.
  state->released.clear();

  auto* closing_events = world.get_resource_mut<Events<ev::WindowClosing>>();
  auto closing = make_query_state<Entity, With<qw::ClosingWindow>>(world);
  if (closing_events)
    for (Entity e : query_view<Entity, With<qw::ClosingWindow>>(closing, world)) closing_events->send({e});

  std::vector<Entity> removed;
  // Without a component id or a removal queue, the list stays empty and the cursor does not move.
  if (auto id = world.component_id<qw::Window>()) {
    if (const auto* queue = world.removed_components().get(*id))
      read_unread(*queue, state->removed_cursor, [&](const auto& r) { removed.push_back(r.entity); });
  }
  for (Entity e : removed) {
    QUORVEL_INFO(kTarget, "Closing window ", e.debug_format());
    // A Window removed and inserted again leaves its removal event behind, and acting on it would
    // release the OS window of a live entity.
    if (world.contains_entity(e) && world.get<qw::Window>(e)) continue;  // removed and added back
    if (auto os = windows->remove_entity_window(e)) state->released.push_back(std::move(os));
    if (auto* q = world.get_resource_mut<Events<ev::WindowClosed>>()) q->send({e});
  }

  // One unread AppExit is enough, whatever it holds. The cursor moves past it, so the same request
  // is not announced again at the next run.
  bool exit_requested = false;
  if (const auto* exits = world.get_resource<Events<quorvel_app::AppExit>>())
    read_unread(*exits, state->exit_cursor, [&](const auto&) { exit_requested = true; });
  if (exit_requested) {
    auto all = make_query_state<Entity, With<qw::Window>>(world);
    if (auto* q = world.get_resource_mut<Events<ev::WindowClosing>>())
      for (Entity e : query_view<Entity, With<qw::Window>>(all, world)) q->send({e});
  }
}

}  // namespace quorvel_shell::system
