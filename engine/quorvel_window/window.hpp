/*
 * Describes a window as nested value types, with variants for choices that carry data and
 * optionals for settings that may be absent. Window gathers them and forwards its size and cursor
 * questions to its resolution and internal state, where sizes and cursor positions are kept in
 * physical pixels. Requests to minimize, maximize, drag or resize wait in the internal state until
 * a consume call takes them. The marker types and WindowRef tell which entity is meant, and the
 * reflection entries at the end make the types readable by name, so they must stay in step with
 * the declarations.
 */
#pragma once
// The window model: what the application wants of one OS window, as plain data on an
// entity. Nothing here talks to the OS; the shell applies it and writes OS state back.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_window::window {

using quorvel_ecs::entity::Entity;

enum class CursorGrabMode : std::uint8_t { None, Confined, Locked };

struct CursorOptions {
  bool visible = true;
  CursorGrabMode grab_mode = CursorGrabMode::None;
  bool hit_test = true;
  friend bool operator==(const CursorOptions&, const CursorOptions&) = default;
};

// The first enumerator is not the one a Window starts with: it sets Fifo explicitly.
enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };

// Variant index = variant number: Current, Primary, Index, Entity.
struct MonitorSelection {
  struct Current {
    friend bool operator==(const Current&, const Current&) = default;
  };
  struct Primary {
    friend bool operator==(const Primary&, const Primary&) = default;
  };
  struct Index {
    std::size_t index = 0;
    friend bool operator==(const Index&, const Index&) = default;
  };
  // Inside MonitorSelection this name hides the engine's Entity, which is why the member below
  // spells out the full namespace.
  struct Entity {
    quorvel_ecs::entity::Entity entity;
    friend bool operator==(const Entity&, const Entity&) = default;
  };
  // A default-constructed selection holds the first alternative, Current. Reordering the list
  // would change that default and the variant numbers.
  std::variant<Current, Primary, Index, Entity> value;
  friend bool operator==(const MonitorSelection&, const MonitorSelection&) = default;
};

// Windowed, BorderlessFullscreen, SizedFullscreen, Fullscreen (the last three on a monitor).
struct WindowMode {
  struct Windowed {
    friend bool operator==(const Windowed&, const Windowed&) = default;
  };
  // The monitor starts as Current when none is given, as it does for the other two fullscreen
  // modes.
  struct BorderlessFullscreen {
    MonitorSelection monitor;
    friend bool operator==(const BorderlessFullscreen&, const BorderlessFullscreen&) = default;
  };
  struct SizedFullscreen {
    MonitorSelection monitor;
    friend bool operator==(const SizedFullscreen&, const SizedFullscreen&) = default;
  };
  struct Fullscreen {
    MonitorSelection monitor;
    friend bool operator==(const Fullscreen&, const Fullscreen&) = default;
  };
  // Windowed comes first and is therefore the default mode.
  std::variant<Windowed, BorderlessFullscreen, SizedFullscreen, Fullscreen> value;
  friend bool operator==(const WindowMode&, const WindowMode&) = default;
};

// Automatic, Centered(monitor), At(x, y) in physical pixels.
struct WindowPosition {
  struct Automatic {
    friend bool operator==(const Automatic&, const Automatic&) = default;
  };
  struct Centered {
    MonitorSelection monitor;
    friend bool operator==(const Centered&, const Centered&) = default;
  };
  // Coordinates are signed, so a position such as (-4, 9) can be expressed.
  struct At {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const At&, const At&) = default;
  };
  // Automatic comes first and is therefore the default position.
  std::variant<Automatic, Centered, At> value;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// Sizes are stored in physical pixels only; logical sizes are derived.
struct WindowResolution {
  std::uint32_t physical_width = 1280;
  std::uint32_t physical_height = 720;
  // When present, this replaces scale_factor in the logical size. It does not overwrite it, so
  // resetting the override brings the base factor back into use.
  std::optional<float> scale_factor_override;
  float scale_factor = 1.0f;

  float effective_scale_factor() const { return scale_factor_override ? *scale_factor_override : scale_factor; }
  // A physical width of 1000 with an effective factor of 2 gives 500. The result is not rounded
  // and can be fractional.
  float logical_width() const { return static_cast<float>(physical_width) / effective_scale_factor(); }
  float logical_height() const { return static_cast<float>(physical_height) / effective_scale_factor(); }
  // Leaves both scale factors alone, so the logical size changes along with the physical one.
  void set_physical_size(std::uint32_t width, std::uint32_t height) {
    physical_width = width;
    physical_height = height;
  }
  // Changes only the factor: 1280 physical pixels stay 1280, and the logical width becomes 640 at
  // a factor of 2 without an override. Use rescale_physical_size to keep the logical size instead.
  void set_base_scale_factor(float factor) { scale_factor = factor; }
  // Scales the stored physical size once the OS factor is known (truncating, saturating).
  void rescale_physical_size(float factor);
  friend bool operator==(const WindowResolution&, const WindowResolution&) = default;
};

enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

struct WindowResizeConstraints {
  float min_width = 180.0f;
  float min_height = 120.0f;
  // Infinity stands for no upper limit. It is never below a minimum, so the defaults pass
  // clamped_constraints unchanged.
  float max_width = std::numeric_limits<float>::infinity();
  float max_height = std::numeric_limits<float>::infinity();

  // A corrected copy: minimums at least 1, maximums not below minimums (with a warning).
  WindowResizeConstraints clamped_constraints() const;
  friend bool operator==(const WindowResizeConstraints&, const WindowResizeConstraints&) = default;
};

struct EnabledButtons {
  bool minimize = true;
  bool maximize = true;
  bool close = true;
  friend bool operator==(const EnabledButtons&, const EnabledButtons&) = default;
};

// Normal is the middle value, not the zero value, so a zero-initialized level would mean
// AlwaysOnBottom. Window therefore sets Normal explicitly.
enum class WindowLevel : std::uint8_t { AlwaysOnBottom, Normal, AlwaysOnTop };
enum class WindowTheme : std::uint8_t { Light, Dark };

// The eight compass directions of an edge or corner, North first, clockwise.
enum class CompassOctant : std::uint8_t { North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest };

// Holds requests that are waiting to be carried out, together with the last stored cursor
// position. The requests are cleared by being consumed, whereas the cursor position stays until it
// is set again.
struct InternalWindowState {
  // Has three states: absent means nothing was asked, while true and false are both requests. The
  // same goes for maximize_request.
  std::optional<bool> minimize_request;
  std::optional<bool> maximize_request;
  bool drag_move_request = false;
  std::optional<CompassOctant> drag_resize_request;
  // In physical pixels and in double precision. It may lie outside the window, as the bounds are
  // only tested on reading.
  std::optional<std::pair<double, double>> physical_cursor_position;

  // One-shot requests: each returns the pending value and clears it.
  std::optional<bool> consume_maximize_request() { return std::exchange(maximize_request, std::nullopt); }
  std::optional<bool> consume_minimize_request() { return std::exchange(minimize_request, std::nullopt); }
  // A plain flag is enough here, since false already means that nothing is pending.
  bool consume_drag_move_request() { return std::exchange(drag_move_request, false); }
  std::optional<CompassOctant> consume_drag_resize_request() {
    return std::exchange(drag_resize_request, std::nullopt);
  }
  friend bool operator==(const InternalWindowState&, const InternalWindowState&) = default;
};

// Every member has a default, so a Window can be created as it is and then changed field by field.
// Strings and nested values are held by value, which makes a copy independent of its source.
struct Window {
  CursorOptions cursor_options;
  PresentMode present_mode = PresentMode::Fifo;
  WindowMode mode;
  WindowPosition position;
  WindowResolution resolution;
  std::string title = "App";
  std::optional<std::string> name;
  CompositeAlphaMode composite_alpha_mode = CompositeAlphaMode::Auto;
  WindowResizeConstraints resize_constraints;
  bool resizable = true;
  EnabledButtons enabled_buttons;
  bool decorations = true;
  bool transparent = false;
  bool focused = true;
  WindowLevel window_level = WindowLevel::Normal;
  std::optional<std::string> canvas;
  bool fit_canvas_to_parent = false;
  bool prevent_default_event_handling = true;
  // Takes part in the comparison of windows, so a pending request or a moved cursor makes two
  // otherwise equal windows differ.
  InternalWindowState internal;
  bool ime_enabled = false;
  std::pair<float, float> ime_position{0.0f, 0.0f};
  std::optional<WindowTheme> window_theme;
  bool visible = true;
  bool skip_taskbar = false;
  std::optional<std::uint32_t> desired_maximum_frame_latency;  // never 0 when present
  bool recognize_pinch_gesture = false;
  bool recognize_rotation_gesture = false;
  bool recognize_doubletap_gesture = false;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> recognize_pan_gesture;
  bool movable_by_window_background = false;
  bool fullsize_content_view = false;
  bool has_shadow = true;
  bool titlebar_shown = true;
  bool titlebar_transparent = false;
  bool titlebar_show_title = true;
  bool titlebar_show_buttons = true;

  // Logical, not physical: the result depends on the effective scale factor, so 1280 stored pixels
  // read as 640 at a factor of 2.
  float width() const { return resolution.logical_width(); }
  float height() const { return resolution.logical_height(); }
  // The stored cursor position, only when it lies inside the window.
  std::optional<std::pair<float, float>> physical_cursor_in_window() const;
  // Stores the position without checking it against the window size. Passing no value clears it,
  // and physical_cursor_in_window then returns nothing.
  void set_physical_cursor(std::optional<std::pair<double, double>> position) {
    internal.physical_cursor_position = position;
  }
  friend bool operator==(const Window&, const Window&) = default;
};

// Both markers are empty, so their presence on an entity is the whole information. PrimaryWindow
// can be removed from a window that stays open, and queries for the primary window then no longer
// match it.
struct PrimaryWindow {};
struct ClosingWindow {};

// Primary (whichever entity is marked PrimaryWindow) or Entity(e).
struct WindowRef {
  struct Primary {
    friend bool operator==(const Primary&, const Primary&) = default;
  };
  // Entity is the engine's type here, as WindowRef declares no nested type of that name. A default
  // reference means the primary window.
  std::variant<Primary, Entity> value;
  // The window this reference stands for, given the primary window (if any).
  std::optional<struct NormalizedWindowRef> normalize(std::optional<Entity> primary) const;
  friend bool operator==(const WindowRef&, const WindowRef&) = default;
};

// The resolved form holds a definite entity, so code that receives it no longer needs to know
// which window is primary. Resolving does not check that the entity still exists.
struct NormalizedWindowRef {
  Entity entity;
  friend bool operator==(const NormalizedWindowRef&, const NormalizedWindowRef&) = default;
};

// Defined down here because the return value needs the complete NormalizedWindowRef, and inline
// because the header can be included in several source files.
inline std::optional<NormalizedWindowRef> WindowRef::normalize(std::optional<Entity> primary) const {
  // An explicit entity is returned even when a different primary window is passed. Otherwise the
  // result is the primary window, or nothing if there is none.
  if (const Entity* e = std::get_if<Entity>(&value)) return NormalizedWindowRef{*e};
  if (primary) return NormalizedWindowRef{*primary};
  return std::nullopt;
}

}  // namespace quorvel_window::window

namespace quorvel_window {
using window::ClosingWindow;
using window::PrimaryWindow;
using window::Window;
}  // namespace quorvel_window

QUORVEL_REFLECT_ENUM(quorvel_window::window::CursorGrabMode, None, Confined, Locked);
QUORVEL_REFLECT(quorvel_window::window::CursorOptions, visible, grab_mode, hit_test);
// Lets a reader start from the default value, so that fields left out of the text keep it. The
// same entry follows the other structs that may be given in part.
QUORVEL_REFLECT_DEFAULT(quorvel_window::window::CursorOptions);
QUORVEL_REFLECT_ENUM(quorvel_window::window::PresentMode, AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate,
                     Mailbox);
QUORVEL_REFLECT(quorvel_window::window::MonitorSelection::Current);
QUORVEL_REFLECT(quorvel_window::window::MonitorSelection::Primary);
// Registered as a tuple struct so that its field is given by position, as in Index(2), and not by
// name.
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_window::window::MonitorSelection::Index, index);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_window::window::MonitorSelection::Entity, entity);
// Presents the struct as an enum of its alternatives, so text says Primary or Index(2) without
// mentioning `value`. The names follow the order of the std::variant.
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_window::window::MonitorSelection, value, Current, Primary, Index, Entity);
QUORVEL_REFLECT(quorvel_window::window::WindowMode::Windowed);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_window::window::WindowMode::BorderlessFullscreen, monitor);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_window::window::WindowMode::SizedFullscreen, monitor);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_window::window::WindowMode::Fullscreen, monitor);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_window::window::WindowMode, value, Windowed, BorderlessFullscreen,
                               SizedFullscreen, Fullscreen);
QUORVEL_REFLECT(quorvel_window::window::WindowPosition::Automatic);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_window::window::WindowPosition::Centered, monitor);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_window::window::WindowPosition::At, x, y);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_window::window::WindowPosition, value, Automatic, Centered, At);
QUORVEL_REFLECT(quorvel_window::window::WindowResolution, physical_width, physical_height, scale_factor_override,
                scale_factor);
QUORVEL_REFLECT_DEFAULT(quorvel_window::window::WindowResolution);
QUORVEL_REFLECT_ENUM(quorvel_window::window::CompositeAlphaMode, Auto, Opaque, PreMultiplied, PostMultiplied, Inherit);
QUORVEL_REFLECT(quorvel_window::window::WindowResizeConstraints, min_width, min_height, max_width, max_height);
QUORVEL_REFLECT_DEFAULT(quorvel_window::window::WindowResizeConstraints);
QUORVEL_REFLECT(quorvel_window::window::EnabledButtons, minimize, maximize, close);
QUORVEL_REFLECT_DEFAULT(quorvel_window::window::EnabledButtons);
QUORVEL_REFLECT_ENUM(quorvel_window::window::WindowLevel, AlwaysOnBottom, Normal, AlwaysOnTop);
QUORVEL_REFLECT_ENUM(quorvel_window::window::WindowTheme, Light, Dark);
// Written out by hand because the reflected path differs from the C++ namespace: the type is known
// as quorvel_math::compass::CompassOctant. Its short name is still CompassOctant.
template <>
struct quorvel_utils::TypePathOf<quorvel_window::window::CompassOctant> {
  static std::string make() { return "quorvel_math::compass::CompassOctant"; }
  static constexpr ReflectShape reflect_shape = ReflectShape::Enum;
  // Has one entry ahead of North, so it is one longer than the list of values: North is name 1 but
  // value 0, and NorthWest is name 8 but value 7. A new direction has to be added to both lists at
  // matching places.
  static constexpr std::string_view reflect_names[] = {
      "", "North", "NorthEast", "East", "SouthEast", "South", "SouthWest", "West", "NorthWest"};
  static constexpr auto reflect_values() {
    using C = quorvel_window::window::CompassOctant;
    return std::array{C::North, C::NorthEast, C::East, C::SouthEast, C::South, C::SouthWest, C::West, C::NorthWest};
  }
};
QUORVEL_REFLECT(quorvel_window::window::InternalWindowState, minimize_request, maximize_request, drag_move_request,
                drag_resize_request, physical_cursor_position);
QUORVEL_REFLECT_DEFAULT(quorvel_window::window::InternalWindowState);
// The order here sets the field indexes, from cursor_options at 0 to titlebar_show_buttons at 35.
// A member added to Window has to be listed here as well before it can be reached by name.
QUORVEL_REFLECT(quorvel_window::window::Window, cursor_options, present_mode, mode, position, resolution, title, name,
                composite_alpha_mode, resize_constraints, resizable, enabled_buttons, decorations, transparent, focused,
                window_level, canvas, fit_canvas_to_parent, prevent_default_event_handling, internal, ime_enabled,
                ime_position, window_theme, visible, skip_taskbar, desired_maximum_frame_latency,
                recognize_pinch_gesture, recognize_rotation_gesture, recognize_doubletap_gesture, recognize_pan_gesture,
                movable_by_window_background, fullsize_content_view, has_shadow, titlebar_shown, titlebar_transparent,
                titlebar_show_title, titlebar_show_buttons);
// A scene names only the fields it sets.
QUORVEL_REFLECT_DEFAULT(quorvel_window::window::Window);
QUORVEL_REFLECT(quorvel_window::window::PrimaryWindow);
QUORVEL_REFLECT(quorvel_window::window::ClosingWindow);
QUORVEL_REFLECT(quorvel_window::window::WindowRef::Primary);
// Reads as Primary or as an entity. Unlike in MonitorSelection, the Entity alternative is the
// engine's own type and has no wrapper struct to register.
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_window::window::WindowRef, value, Primary, Entity);
QUORVEL_REFLECT(quorvel_window::window::NormalizedWindowRef, entity);
