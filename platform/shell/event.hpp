/*
 * Defines the values that describe what happened to a window or a device and why the loop woke.
 * Each event is a small struct, and two variants, WindowEvent and DeviceEvent, gather them so that
 * one callback can take them all. A window event does not say which window it belongs to, and a
 * device event does not name its device; the loop hands that id over next to the event. Every
 * struct has a defaulted equality, which the variants need for their own.
 */
#pragma once
// Events the shell's loop reports: window events, device events and why the loop woke.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "shell/dpi.hpp"
#include "shell/keyboard.hpp"

namespace shell {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Ordered as well as comparable, because the loop keeps pending redraws in a std::set of these
// ids; the order also decides which window is redrawn first.
struct WindowId {
  std::uint64_t raw = 0;
  friend constexpr bool operator==(WindowId, WindowId) = default;
  friend constexpr auto operator<=>(WindowId, WindowId) = default;
};

// Has equality only, so it cannot key a std::set or std::unordered_map without a comparator or
// hash supplied by the user.
struct DeviceId {
  std::uint64_t raw = 0;
  friend constexpr bool operator==(DeviceId, DeviceId) = default;
};

// The loop fills this in after each wait. Waiting until 16 ms and running into the timeout gives
// ResumeTimeReached, while an event at 5 ms gives WaitCancelled; both carry 16 ms in
// requested_resume. A plain Wait gives WaitCancelled with no resume time.
struct StartCause {
  enum Kind : std::uint8_t { ResumeTimeReached, WaitCancelled, Poll, Init };
  Kind kind = Init;
  // When the wait began, not when it ended; for Init, the time at which the run started.
  Instant start{};
  std::optional<Instant> requested_resume;  // ResumeTimeReached always, WaitCancelled maybe
  friend bool operator==(const StartCause&, const StartCause&) = default;
};

struct MouseButton {
  // The order is also the index into the name table of debug_format in event.cpp, so change both
  // together.
  enum Kind : std::uint8_t { Left, Right, Middle, Back, Forward, Other };
  Kind kind = Left;
  // Has meaning only when kind is Other, but equality compares it in every case. Leave it 0 for
  // the named buttons, or two Left values can come out unequal.
  std::uint16_t other = 0;
  friend constexpr bool operator==(MouseButton, MouseButton) = default;
};

enum class TouchPhase : std::uint8_t { Started, Moved, Ended, Cancelled };

struct Force {
  enum Kind : std::uint8_t { Calibrated, Normalized };
  Kind kind = Normalized;
  // Read kind first, since the two kinds use different scales and the numbers cannot be compared
  // across them.
  double force = 0.0;  // the pressure, or the normalised value
  double max_possible_force = 0.0;
  // Empty means no angle was given, which is not the same as an angle of 0.0.
  std::optional<double> altitude_angle;
  friend bool operator==(const Force&, const Force&) = default;
};

struct Touch {
  DeviceId device_id;
  TouchPhase phase = TouchPhase::Started;
  PhysicalPosition<double> location;
  std::optional<Force> force;
  // Tells touches apart; debug_format prints it with the location but leaves out the phase and
  // force.
  std::uint64_t id = 0;
  friend bool operator==(const Touch&, const Touch&) = default;
};

// A tagged pair and not a variant: both halves exist at all times and kind says which one counts.
// Equality looks at both, so leave the unused half at zero.
struct MouseScrollDelta {
  enum Kind : std::uint8_t { Line, Pixel };
  Kind kind = Line;
  float line_x = 0.0f, line_y = 0.0f;  // Line: rows and columns
  PhysicalPosition<double> pixel;      // Pixel
  friend bool operator==(const MouseScrollDelta&, const MouseScrollDelta&) = default;
};

enum class Theme : std::uint8_t { Light, Dark };

struct Ime {
  // The order is also the index into the name table in event.cpp.
  enum Kind : std::uint8_t { Enabled, Preedit, Commit, Disabled };
  Kind kind = Enabled;
  std::string text;                                           // Preedit, Commit
  // Offsets count bytes of text, not characters: after a two-byte letter such as é the offset is
  // 2. An empty optional differs from the range 0 to 0.
  std::optional<std::pair<std::size_t, std::size_t>> cursor;  // Preedit: byte range
  friend bool operator==(const Ime&, const Ime&) = default;
};

namespace window_event {
// As the first alternative of WindowEvent, this is what a default-constructed WindowEvent holds,
// with a size of 0 by 0.
struct Resized {
  PhysicalSize<std::uint32_t> size;
  friend bool operator==(const Resized&, const Resized&) = default;
};
struct Moved {
  PhysicalPosition<std::int32_t> position;
  friend bool operator==(const Moved&, const Moved&) = default;
};
// Carries no data but still declares equality, because comparing two variants requires it of each
// alternative.
struct CloseRequested {
  friend bool operator==(const CloseRequested&, const CloseRequested&) = default;
};
struct Destroyed {
  friend bool operator==(const Destroyed&, const Destroyed&) = default;
};
struct DroppedFile {
  std::filesystem::path path;
  friend bool operator==(const DroppedFile&, const DroppedFile&) = default;
};
struct HoveredFile {
  std::filesystem::path path;
  friend bool operator==(const HoveredFile&, const HoveredFile&) = default;
};
struct HoveredFileCancelled {
  friend bool operator==(const HoveredFileCancelled&, const HoveredFileCancelled&) = default;
};
struct Focused {
  bool focused = false;
  friend bool operator==(const Focused&, const Focused&) = default;
};
// `is_synthetic`: made up by the shell around focus changes (keys held while focus moved),
// not typed by the user.
struct KeyboardInput {
  DeviceId device_id;
  KeyEvent event;
  bool is_synthetic = false;
  friend bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};
struct ModifiersChanged {
  ModifiersState state;
  friend bool operator==(const ModifiersChanged&, const ModifiersChanged&) = default;
};
// Wraps Ime so that the event has a type of its own in the variant; debug_format prints it as Ime
// and not as ImeEvent.
struct ImeEvent {
  Ime ime;
  friend bool operator==(const ImeEvent&, const ImeEvent&) = default;
};
struct CursorMoved {
  DeviceId device_id;
  PhysicalPosition<double> position;
  friend bool operator==(const CursorMoved&, const CursorMoved&) = default;
};
struct CursorEntered {
  DeviceId device_id;
  friend bool operator==(const CursorEntered&, const CursorEntered&) = default;
};
struct CursorLeft {
  DeviceId device_id;
  friend bool operator==(const CursorLeft&, const CursorLeft&) = default;
};
struct MouseWheel {
  DeviceId device_id;
  MouseScrollDelta delta;
  // Moved is the default phase here and in the gesture events, while a Touch starts out as
  // Started.
  TouchPhase phase = TouchPhase::Moved;
  friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
struct MouseInput {
  DeviceId device_id;
  ElementState state = ElementState::Pressed;
  MouseButton button;
  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};
struct PinchGesture {
  DeviceId device_id;
  double delta = 0.0;
  TouchPhase phase = TouchPhase::Moved;
  friend bool operator==(const PinchGesture&, const PinchGesture&) = default;
};
struct PanGesture {
  DeviceId device_id;
  PhysicalPosition<float> delta;
  TouchPhase phase = TouchPhase::Moved;
  friend bool operator==(const PanGesture&, const PanGesture&) = default;
};
struct DoubleTapGesture {
  DeviceId device_id;
  friend bool operator==(const DoubleTapGesture&, const DoubleTapGesture&) = default;
};
struct RotationGesture {
  DeviceId device_id;
  float delta = 0.0f;
  TouchPhase phase = TouchPhase::Moved;
  friend bool operator==(const RotationGesture&, const RotationGesture&) = default;
};
struct TouchpadPressure {
  DeviceId device_id;
  float pressure = 0.0f;
  std::int64_t stage = 0;
  friend bool operator==(const TouchpadPressure&, const TouchpadPressure&) = default;
};
struct AxisMotion {
  DeviceId device_id;
  std::uint32_t axis = 0;
  double value = 0.0;
  friend bool operator==(const AxisMotion&, const AxisMotion&) = default;
};
// The device id sits inside the touch, unlike in the other input events, which hold it directly.
struct TouchEvent {
  Touch touch;
  friend bool operator==(const TouchEvent&, const TouchEvent&) = default;
};
// The size the OS proposes for the new factor stays as proposed.
struct ScaleFactorChanged {
  // Physical pixels per logical pixel: 800 logical at 1.5 is 1200 physical. suggested_size is
  // already physical and must not be multiplied again.
  double scale_factor = 1.0;
  PhysicalSize<std::uint32_t> suggested_size;
  friend bool operator==(const ScaleFactorChanged&, const ScaleFactorChanged&) = default;
};
struct ThemeChanged {
  Theme theme = Theme::Light;
  friend bool operator==(const ThemeChanged&, const ThemeChanged&) = default;
};
struct Occluded {
  bool occluded = false;
  friend bool operator==(const Occluded&, const Occluded&) = default;
};
// Comes from the loop's own set of requests, not from the events collected during the pump, and at
// most once per window in an iteration.
struct RedrawRequested {
  friend bool operator==(const RedrawRequested&, const RedrawRequested&) = default;
};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Resized, window_event::Moved, window_event::CloseRequested, window_event::Destroyed,
                 window_event::DroppedFile, window_event::HoveredFile, window_event::HoveredFileCancelled,
                 window_event::Focused, window_event::KeyboardInput, window_event::ModifiersChanged,
                 window_event::ImeEvent, window_event::CursorMoved, window_event::CursorEntered,
                 window_event::CursorLeft, window_event::MouseWheel, window_event::MouseInput,
                 window_event::PinchGesture, window_event::PanGesture, window_event::DoubleTapGesture,
                 window_event::RotationGesture, window_event::TouchpadPressure, window_event::AxisMotion,
                 window_event::TouchEvent, window_event::ScaleFactorChanged, window_event::ThemeChanged,
                 window_event::Occluded, window_event::RedrawRequested>;

namespace device_event {
// First alternative of DeviceEvent, and so its default value.
struct Added {
  friend bool operator==(const Added&, const Added&) = default;
};
struct Removed {
  friend bool operator==(const Removed&, const Removed&) = default;
};
// Relative motion, unscaled, whichever window the cursor is over.
struct MouseMotion {
  double dx = 0.0, dy = 0.0;
  friend bool operator==(const MouseMotion&, const MouseMotion&) = default;
};
// Shares its name with the window event but has neither device id nor phase, so qualify the
// namespace when both are in reach.
struct MouseWheel {
  MouseScrollDelta delta;
  friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
struct Button {
  std::uint32_t button = 0;
  ElementState state = ElementState::Pressed;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Key {
  PhysicalKey physical_key;
  ElementState state = ElementState::Pressed;
  friend bool operator==(const Key&, const Key&) = default;
};
}  // namespace device_event

using DeviceEvent = std::variant<device_event::Added, device_event::Removed, device_event::MouseMotion,
                                 device_event::MouseWheel, device_event::Button, device_event::Key>;

// Debug forms, used in log lines about skipped events.
std::string debug_format(const WindowEvent& event);
std::string debug_format(WindowId id);

}  // namespace shell

// Lets WindowId key unordered containers. It hashes raw alone, the one field equality compares, so
// equal ids hash alike.
template <>
struct std::hash<shell::WindowId> {
  std::size_t operator()(shell::WindowId id) const noexcept { return std::hash<std::uint64_t>{}(id.raw); }
};
