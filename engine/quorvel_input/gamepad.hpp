/*
 * Defines how gamepad inputs are identified, stored, filtered and reported. Buttons and axes are
 * small tagged values that serve as hash keys; a combined input type lets one analog map hold
 * both. Raw events carry unfiltered values, the two process functions apply the settings and
 * update a gamepad's state, and their results become the processed events. The hash
 * specialisations stand between the key types and the structs that use them in containers, and the
 * reflection entries at the end depend on the order of the enums and variants above.
 */
#pragma once
// quorvel_input::gamepad: gamepad identifiers, state, settings with their filters, events.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "quorvel_input/axis.hpp"
#include "quorvel_input/button_input.hpp"
#include "quorvel_input/entity.hpp"
#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_input::gamepad {

// A button is its kind plus a number that tells unnamed buttons apart. Equality compares both
// members, so the number should stay 0 for named kinds.
struct GamepadButton {
  // The numeric values index the name table, feed the hash and act as reflection indices. A new
  // kind goes before Other, together with its name in the table and a higher named_count.
  enum Kind : std::uint8_t {
    South,
    East,
    North,
    West,
    C,
    Z,
    LeftTrigger,
    LeftTrigger2,
    RightTrigger,
    RightTrigger2,
    Select,
    Start,
    Mode,
    LeftThumb,
    RightThumb,
    DPadUp,
    DPadDown,
    DPadLeft,
    DPadRight,
    Other
  };
  // Equals the value of Other: the named kinds run from South = 0 to DPadRight = 18.
  static constexpr int named_count = 19;
  Kind kind = South;
  std::uint8_t other = 0;  // only for Other

  constexpr GamepadButton(Kind k) : kind(k) {}  // NOLINT: variants convert implicitly
  // Other passed alone to the constructor leaves the number at 0, so it equals other_button(0).
  static constexpr GamepadButton other_button(std::uint8_t n) {
    GamepadButton b(Other);
    b.other = n;
    return b;
  }
  friend constexpr bool operator==(GamepadButton, GamepadButton) = default;
};

// Built like GamepadButton, with the same dependence on order: the named axes are 0 to 5 and Other
// is 6.
struct GamepadAxis {
  enum Kind : std::uint8_t { LeftStickX, LeftStickY, LeftZ, RightStickX, RightStickY, RightZ, Other };
  static constexpr int named_count = 6;
  Kind kind = LeftStickX;
  std::uint8_t other = 0;  // only for Other

  constexpr GamepadAxis(Kind k) : kind(k) {}  // NOLINT
  static constexpr GamepadAxis other_axis(std::uint8_t n) {
    GamepadAxis a(Other);
    a.other = n;
    return a;
  }
  friend constexpr bool operator==(GamepadAxis, GamepadAxis) = default;
};

// Either an axis (variant 0) or a button (variant 1).
struct GamepadInput {
  // Reflection uses these values as its variant indices, and the hash mixes them in.
  enum Kind : std::uint8_t { Axis, Button };
  Kind kind;
  GamepadAxis axis = GamepadAxis::LeftStickX;   // when Axis
  GamepadButton button = GamepadButton::South;  // when Button

  // The member not in use keeps its default, so comparing all members gives the same answer as
  // comparing the active one. Being implicit, the conversion lets a plain axis or button be passed
  // where the analog map expects its key.
  constexpr GamepadInput(GamepadAxis a) : kind(Axis), axis(a) {}        // NOLINT
  constexpr GamepadInput(GamepadButton b) : kind(Button), button(b) {}  // NOLINT
  friend constexpr bool operator==(GamepadInput, GamepadInput) = default;
};

std::string_view gamepad_button_name(GamepadButton::Kind kind);
std::string_view gamepad_axis_name(GamepadAxis::Kind kind);

}  // namespace quorvel_input::gamepad

// Has to be declared before Gamepad and GamepadSettings, whose containers of buttons need it.
template <>
struct std::hash<quorvel_input::gamepad::GamepadButton> {
  std::size_t operator()(quorvel_input::gamepad::GamepadButton b) const noexcept {
    // Kind sits above the low eight bits and the number fills them: East gives 256, and Other with
    // number 3 gives 19 * 256 + 3 = 4867. For named kinds the number is ignored; equal buttons
    // still hash alike.
    return std::hash<unsigned>{}((unsigned{b.kind} << 8) | (b.kind == b.Other ? b.other : 0u));
  }
};
template <>
struct std::hash<quorvel_input::gamepad::GamepadAxis> {
  std::size_t operator()(quorvel_input::gamepad::GamepadAxis a) const noexcept {
    // Same layout as for buttons: Other with number 2 gives 6 * 256 + 2 = 1538.
    return std::hash<unsigned>{}((unsigned{a.kind} << 8) | (a.kind == a.Other ? a.other : 0u));
  }
};
template <>
struct std::hash<quorvel_input::gamepad::GamepadInput> {
  std::size_t operator()(quorvel_input::gamepad::GamepadInput i) const noexcept {
    std::size_t h = i.kind == i.Axis ? std::hash<quorvel_input::gamepad::GamepadAxis>{}(i.axis)
                                     : std::hash<quorvel_input::gamepad::GamepadButton>{}(i.button);
    // South and LeftStickX both feed 0 to the inner hash. Mixing in the kind at bit 20 tells them
    // apart, well above the 13 bits that the packed values can occupy.
    return h ^ (std::size_t{i.kind} << 20);
  }
};

namespace quorvel_input::gamepad {

// State of one gamepad. The process functions write both halves: the analog map keeps the last
// accepted value, and the digital sets follow from it through the button thresholds.
struct Gamepad {
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> product_id;
  // The just-pressed and just-released sets grow until clear() is called on this member.
  ButtonInput<GamepadButton> digital;
  // Buttons and axes share this map through GamepadInput. Reads are clamped to [-1, 1].
  axis::Axis<GamepadInput> analog;

  // A just-connected gamepad: empty digital sets, 0.0 for every named button then every
  // named axis, in variant order.
  static Gamepad connected(std::optional<std::uint16_t> vendor_id, std::optional<std::uint16_t> product_id);
  // Yields nothing for an input that has never been stored, such as an Other button before its
  // first kept reading; the named ones start at 0.0 when the gamepad comes from connected().
  std::optional<float> get(GamepadInput input) const { return analog.get(input); }
  std::optional<float> get(GamepadButton b) const { return analog.get(b); }
  std::optional<float> get(GamepadAxis a) const { return analog.get(a); }
  bool pressed(GamepadButton b) const { return digital.pressed(b); }
  bool just_pressed(GamepadButton b) const { return digital.just_pressed(b); }
  bool just_released(GamepadButton b) const { return digital.just_released(b); }
};

// Two thresholds with a gap between them. From 0.75 up a value presses, from 0.65 down it
// releases, and in between both tests are false, so the earlier state stands. If the thresholds
// overlapped, process_raw_button would let release win, as it tests that first.
struct ButtonSettings {
  float press_threshold = 0.75f;
  float release_threshold = 0.65f;
  bool is_pressed(float value) const { return value >= press_threshold; }
  bool is_released(float value) const { return value <= release_threshold; }
  friend bool operator==(const ButtonSettings&, const ButtonSettings&) = default;
};

// Splits the range into a dead zone that reads as 0, two ends that read as -1 and 1, and the
// stretches between them. With the defaults, 0.03 becomes 0, 0.5 stays 0.5 and -1.2 becomes -1.
// The fields are plain values with no check here, so whoever changes them has to keep the bounds
// in ascending order from livezone_lowerbound to livezone_upperbound.
struct AxisSettings {
  float livezone_upperbound = 1.0f;
  float deadzone_upperbound = 0.05f;
  float deadzone_lowerbound = -0.05f;
  float livezone_lowerbound = -1.0f;
  // Smallest change worth reporting, measured after mapping: from 0.50, a move to 0.505 is dropped
  // and one to 0.52 is kept.
  float threshold = 0.01f;

  // Dead zone first, then the live-zone ends; values in between are kept as they are. A raw
  // NaN maps to 0.
  float map(float raw) const;
  // The value to store, or nothing when it differs from the previous one by at most the
  // threshold. Without a previous value the mapped value is always kept. A raw NaN is dropped.
  std::optional<float> filter(float raw, std::optional<float> previous) const;
  friend bool operator==(const AxisSettings&, const AxisSettings&) = default;
};

// One-sided counterpart of AxisSettings: 0.04 becomes 0, 0.96 becomes 1 and 0.5 is kept. Values
// between the bounds are not rescaled, so the result jumps from 0 to just above 0.05. This shapes
// the analog value before ButtonSettings judges it.
struct ButtonAxisSettings {
  float high = 0.95f;
  float low = 0.05f;
  float threshold = 0.01f;

  // `low` wins when both bounds apply. NaN is treated as by AxisSettings.
  float map(float raw) const;
  // Same rule as AxisSettings::filter: a change of at most the threshold is dropped, and a first
  // value is kept.
  std::optional<float> filter(float raw, std::optional<float> previous) const;
  friend bool operator==(const ButtonAxisSettings&, const ButtonAxisSettings&) = default;
};

// Defaults plus overrides per input. An override replaces the whole record, so fields left unset
// in it take the struct's initial values and not those of the default record here.
struct GamepadSettings {
  ButtonSettings default_button_settings;
  AxisSettings default_axis_settings;
  ButtonAxisSettings default_button_axis_settings;
  // Independent of button_axis_settings: a button may have its own entry in one map and use the
  // default in the other.
  std::unordered_map<GamepadButton, ButtonSettings> button_settings;
  std::unordered_map<GamepadAxis, AxisSettings> axis_settings;
  std::unordered_map<GamepadButton, ButtonAxisSettings> button_axis_settings;

  // The getters return references into this object; they stay good only while the settings live
  // and the entry is not erased.
  const ButtonSettings& get_button_settings(GamepadButton b) const;
  const AxisSettings& get_axis_settings(GamepadAxis a) const;
  const ButtonAxisSettings& get_button_axis_settings(GamepadButton b) const;
  friend bool operator==(const GamepadSettings&, const GamepadSettings&) = default;
};

// The name and ids have meaning only for Connected; a default-constructed value is a
// disconnection.
struct GamepadConnection {
  enum Kind : std::uint8_t { Connected, Disconnected };
  Kind kind = Disconnected;
  std::string name;  // Connected only
  std::optional<std::uint16_t> vendor_id;
  std::optional<std::uint16_t> product_id;

  static GamepadConnection connected(std::string name, std::optional<std::uint16_t> vendor_id,
                                     std::optional<std::uint16_t> product_id) {
    // Aggregate initialisation goes by position, so the values must follow the order of the
    // members.
    return {Connected, std::move(name), vendor_id, product_id};
  }
  static GamepadConnection disconnected() { return {}; }
  friend bool operator==(const GamepadConnection&, const GamepadConnection&) = default;
};

struct GamepadConnectionEvent {
  Entity gamepad;
  GamepadConnection connection;
  bool connected() const { return connection.kind == GamepadConnection::Connected; }
  friend bool operator==(const GamepadConnectionEvent&, const GamepadConnectionEvent&) = default;
};

// Carries the reading before any mapping or threshold, so the value may be out of range or NaN.
struct RawGamepadButtonChangedEvent {
  Entity gamepad;
  GamepadButton button = GamepadButton::South;
  float value = 0.0f;
  friend constexpr bool operator==(const RawGamepadButtonChangedEvent&, const RawGamepadButtonChangedEvent&) = default;
};

struct RawGamepadAxisChangedEvent {
  Entity gamepad;
  GamepadAxis axis = GamepadAxis::LeftStickX;
  float value = 0.0f;
  friend constexpr bool operator==(const RawGamepadAxisChangedEvent&, const RawGamepadAxisChangedEvent&) = default;
};

// Produced for every kept value, whether or not the button flipped. The state is the digital one
// after the update: a value of 0.70 can come with Pressed or Released, depending on what was held
// before.
struct GamepadButtonChangedEvent {
  Entity entity;
  GamepadButton button = GamepadButton::South;
  ButtonState state = ButtonState::Released;
  float value = 0.0f;
  friend constexpr bool operator==(const GamepadButtonChangedEvent&, const GamepadButtonChangedEvent&) = default;
};

// Produced only on a flip, so holding a button while its value moves from 0.8 to 0.9 gives none.
struct GamepadButtonStateChangedEvent {
  Entity entity;
  GamepadButton button = GamepadButton::South;
  ButtonState state = ButtonState::Released;
  friend constexpr bool operator==(const GamepadButtonStateChangedEvent&,
                                   const GamepadButtonStateChangedEvent&) = default;
};

struct GamepadAxisChangedEvent {
  Entity entity;
  GamepadAxis axis = GamepadAxis::LeftStickX;
  float value = 0.0f;
  friend constexpr bool operator==(const GamepadAxisChangedEvent&, const GamepadAxisChangedEvent&) = default;
};

// Every raw change in arrival order. Variant index = variant number: Connection 0,
// Button 1, Axis 2.
struct RawGamepadEvent
    : std::variant<GamepadConnectionEvent, RawGamepadButtonChangedEvent, RawGamepadAxisChangedEvent> {
  using variant::variant;
};
// Every processed change in order; same numbering.
struct GamepadEvent : std::variant<GamepadConnectionEvent, GamepadButtonChangedEvent, GamepadAxisChangedEvent> {
  using variant::variant;
};

// What one kept raw button value produces, in sending order: the state change (only when the
// digital state flipped), then the changed event (also sent as GamepadEvent::Button).
struct ButtonProcessed {
  // Empty when the value was kept but the digital state stayed as it was.
  std::optional<GamepadButtonStateChangedEvent> state_changed;
  GamepadButtonChangedEvent changed;
};

// Filters a raw button value through the settings and updates the gamepad. Nothing when the
// value is dropped (the gamepad is then untouched and need not be marked changed).
std::optional<ButtonProcessed> process_raw_button(Gamepad& gamepad, const GamepadSettings& settings, Entity entity,
                                                  GamepadButton button, float value);
// Same for an axis; the result is sent as GamepadAxisChangedEvent and GamepadEvent::Axis.
std::optional<GamepadAxisChangedEvent> process_raw_axis(Gamepad& gamepad, const GamepadSettings& settings,
                                                        Entity entity, GamepadAxis axis, float value);

// An intensity of 1.0 reaches the full motor magnitude in rumble_magnitude; larger values are
// capped there.
struct RumbleIntensity {
  float strong = 0.0f;
  float weak = 0.0f;
  friend constexpr bool operator==(RumbleIntensity, RumbleIntensity) = default;
};

// A request to the rumble system: Play (index 0) or StopAll (index 1).
struct GamepadRumbleRequest {
  struct Play {
    quorvel_utils::Duration duration;
    RumbleIntensity intensity;
    Entity gamepad;
    friend bool operator==(const Play&, const Play&) = default;
  };
  struct StopAll {
    Entity gamepad;
    friend bool operator==(const StopAll&, const StopAll&) = default;
  };
  std::variant<Play, StopAll> request;

  Entity gamepad() const {
    // One lambda serves both alternatives because each has a `gamepad` member of the same type. A
    // further alternative would need one too.
    return std::visit([](const auto& r) { return r.gamepad; }, request);
  }
  friend bool operator==(const GamepadRumbleRequest&, const GamepadRumbleRequest&) = default;
};

// Motor magnitude of an intensity: x * 65535 in f32, truncated, capped at 65535; 0 for zero,
// negative and NaN values.
std::uint16_t rumble_magnitude(float intensity);

}  // namespace quorvel_input::gamepad

// Presents the button to reflection as an enum whose last variant carries a payload.
template <>
struct quorvel_utils::TypePathOf<quorvel_input::gamepad::GamepadButton> {
  using T = quorvel_input::gamepad::GamepadButton;
  static std::string make() { return "quorvel_input::gamepad::GamepadButton"; }
  // The 19 named kinds and Other make 20, the length of the name table.
  static constexpr std::size_t reflect_variant_count = T::named_count + 1;
  static std::string_view reflect_variant_name(std::size_t i) {
    return quorvel_input::gamepad::gamepad_button_name(T::Kind(i));
  }
  static std::size_t reflect_variant_index(const T& v) { return v.kind; }
  // Making Other leaves its number at 0; the payload accessor below is the way to set it.
  static T reflect_make_variant(std::size_t i) { return T(T::Kind(i)); }
  static std::uint8_t& other(T& v) { return v.other; }
  // Ties the number to the Other variant, so named kinds expose no payload.
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<T::Other, &other>{}}; }
};
template <>
struct quorvel_utils::TypePathOf<quorvel_input::gamepad::GamepadAxis> {
  using T = quorvel_input::gamepad::GamepadAxis;
  static std::string make() { return "quorvel_input::gamepad::GamepadAxis"; }
  static constexpr std::size_t reflect_variant_count = T::named_count + 1;
  static std::string_view reflect_variant_name(std::size_t i) {
    return quorvel_input::gamepad::gamepad_axis_name(T::Kind(i));
  }
  static std::size_t reflect_variant_index(const T& v) { return v.kind; }
  static T reflect_make_variant(std::size_t i) { return T(T::Kind(i)); }
  static std::uint8_t& other(T& v) { return v.other; }
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<T::Other, &other>{}}; }
};
// Here both variants carry a payload, the axis or the button.
template <>
struct quorvel_utils::TypePathOf<quorvel_input::gamepad::GamepadInput> {
  using T = quorvel_input::gamepad::GamepadInput;
  static std::string make() { return "quorvel_input::gamepad::GamepadInput"; }
  static constexpr std::size_t reflect_variant_count = 2;
  static std::string_view reflect_variant_name(std::size_t i) { return i == 0 ? "Axis" : "Button"; }
  static std::size_t reflect_variant_index(const T& v) { return v.kind; }
  // Starts from a default axis or button, which can then be replaced through the reference
  // accessors.
  static T reflect_make_variant(std::size_t i) {
    return i == 0 ? T(quorvel_input::gamepad::GamepadAxis::LeftStickX)
                  : T(quorvel_input::gamepad::GamepadButton::South);
  }
  static quorvel_input::gamepad::GamepadAxis& axis(T& v) { return v.axis; }
  static quorvel_input::gamepad::GamepadButton& button(T& v) { return v.button; }
  static constexpr auto reflect_payloads() {
    // The tags 0 and 1 must agree with the values of GamepadInput::Kind; swapped, they would
    // expose the inactive member.
    return std::tuple{TaggedPayload<0, &axis>{}, TaggedPayload<1, &button>{}};
  }
};
QUORVEL_REFLECT(quorvel_input::gamepad::Gamepad, vendor_id, product_id, digital, analog);
QUORVEL_REFLECT(quorvel_input::gamepad::ButtonSettings, press_threshold, release_threshold);
QUORVEL_REFLECT(quorvel_input::gamepad::AxisSettings, livezone_upperbound, deadzone_upperbound, deadzone_lowerbound,
                livezone_lowerbound, threshold);
QUORVEL_REFLECT(quorvel_input::gamepad::ButtonAxisSettings, high, low, threshold);
QUORVEL_REFLECT(quorvel_input::gamepad::GamepadSettings, default_button_settings, default_axis_settings,
                default_button_axis_settings, button_settings, axis_settings, button_axis_settings);
// The settings records' reflected default is their default.
QUORVEL_REFLECT_DEFAULT(quorvel_input::gamepad::ButtonSettings);
QUORVEL_REFLECT_DEFAULT(quorvel_input::gamepad::AxisSettings);
QUORVEL_REFLECT_DEFAULT(quorvel_input::gamepad::ButtonAxisSettings);
QUORVEL_REFLECT_DEFAULT(quorvel_input::gamepad::GamepadSettings);
QUORVEL_TYPE(quorvel_input::gamepad::GamepadConnection);
QUORVEL_REFLECT(quorvel_input::gamepad::GamepadConnectionEvent, gamepad, connection);
QUORVEL_REFLECT(quorvel_input::gamepad::RawGamepadButtonChangedEvent, gamepad, button, value);
QUORVEL_REFLECT(quorvel_input::gamepad::RawGamepadAxisChangedEvent, gamepad, axis, value);
QUORVEL_REFLECT(quorvel_input::gamepad::GamepadButtonChangedEvent, entity, button, state, value);
QUORVEL_REFLECT(quorvel_input::gamepad::GamepadButtonStateChangedEvent, entity, button, state);
QUORVEL_REFLECT(quorvel_input::gamepad::GamepadAxisChangedEvent, entity, axis, value);
// The names follow the order of the variant's alternatives, so reordering one list means
// reordering the other.
QUORVEL_REFLECT_VARIANT(quorvel_input::gamepad::RawGamepadEvent, Connection, Button, Axis);
QUORVEL_TYPE(quorvel_input::gamepad::GamepadEvent);  // not reflected
QUORVEL_TYPE(quorvel_input::gamepad::GamepadRumbleRequest);
QUORVEL_TYPE(quorvel_input::gamepad::RumbleIntensity);
