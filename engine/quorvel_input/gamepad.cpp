/*
 * Turns raw gamepad readings into stored state and events. A reading is mapped through its dead
 * and live zones, compared with the stored value and dropped if it moved too little; a kept value
 * is stored, and for buttons it also drives the digital state. Per-input settings are looked up
 * first, with a default as fallback.
 */
#include "quorvel_input/gamepad.hpp"

#include <array>
#include <cmath>

namespace quorvel_input::gamepad {
namespace {

// The limit is inclusive, and without a previous value the answer is false, so a first reading
// gets through.
bool within_threshold(float value, std::optional<float> previous, float threshold) {
  return previous && std::fabs(value - *previous) <= threshold;
}

// Returns a reference into the map or to the fallback, so both must outlive its use. The empty
// check avoids hashing when there are no overrides.
template <class Map, class Key>
const typename Map::mapped_type& lookup(const Map& map, const Key& key, const typename Map::mapped_type& fallback) {
  if (map.empty()) return fallback;
  auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

}  // namespace

std::string_view gamepad_button_name(GamepadButton::Kind kind) {
  // Indexed by the enum value, so the order must match Kind. A value past the table makes `at`
  // throw.
  static constexpr std::array<std::string_view, 20> names{
      "South",        "East",         "North",         "West",     "C",         "Z",    "LeftTrigger",
      "LeftTrigger2", "RightTrigger", "RightTrigger2", "Select",   "Start",     "Mode", "LeftThumb",
      "RightThumb",   "DPadUp",       "DPadDown",      "DPadLeft", "DPadRight", "Other"};
  return names.at(kind);
}

std::string_view gamepad_axis_name(GamepadAxis::Kind kind) {
  static constexpr std::array<std::string_view, 7> names{"LeftStickX",  "LeftStickY", "LeftZ", "RightStickX",
                                                         "RightStickY", "RightZ",     "Other"};
  return names.at(kind);
}

Gamepad Gamepad::connected(std::optional<std::uint16_t> vendor_id, std::optional<std::uint16_t> product_id) {
  Gamepad g;
  g.vendor_id = vendor_id;
  g.product_id = product_id;
  // The zeros serve as previous values: a first reading that maps to 0 is dropped as no change.
  for (int i = 0; i < GamepadButton::named_count; ++i)
    g.analog.set(GamepadButton(static_cast<GamepadButton::Kind>(i)), 0.0f);
  for (int i = 0; i < GamepadAxis::named_count; ++i) g.analog.set(GamepadAxis(static_cast<GamepadAxis::Kind>(i)), 0.0f);
  return g;
}

// A raw value that is not a number is no reading: map puts it at rest and filter drops it,
// so nothing stored or sent is ever NaN.
float AxisSettings::map(float raw) const {
  // Every comparison with NaN is false, so without this check NaN would fall through to the last
  // return.
  if (std::isnan(raw)) return 0.0f;
  if (deadzone_lowerbound <= raw && raw <= deadzone_upperbound) return 0.0f;
  if (raw >= livezone_upperbound) return 1.0f;
  if (raw <= livezone_lowerbound) return -1.0f;
  return raw;
}

std::optional<float> AxisSettings::filter(float raw, std::optional<float> previous) const {
  if (std::isnan(raw)) return std::nullopt;
  float value = map(raw);
  // Compares mapped values, so jitter inside the dead zone yields 0 again and is dropped.
  if (within_threshold(value, previous, threshold)) return std::nullopt;
  return value;
}

float ButtonAxisSettings::map(float raw) const {
  if (std::isnan(raw)) return 0.0f;
  if (raw <= low) return 0.0f;
  if (raw >= high) return 1.0f;
  return raw;
}

std::optional<float> ButtonAxisSettings::filter(float raw, std::optional<float> previous) const {
  if (std::isnan(raw)) return std::nullopt;
  float value = map(raw);
  if (within_threshold(value, previous, threshold)) return std::nullopt;
  return value;
}

const ButtonSettings& GamepadSettings::get_button_settings(GamepadButton b) const {
  return lookup(button_settings, b, default_button_settings);
}
const AxisSettings& GamepadSettings::get_axis_settings(GamepadAxis a) const {
  return lookup(axis_settings, a, default_axis_settings);
}
const ButtonAxisSettings& GamepadSettings::get_button_axis_settings(GamepadButton b) const {
  return lookup(button_axis_settings, b, default_button_axis_settings);
}

std::optional<ButtonProcessed> process_raw_button(Gamepad& gamepad, const GamepadSettings& settings, Entity entity,
                                                  GamepadButton button, float value) {
  std::optional<float> filtered = settings.get_button_axis_settings(button).filter(value, gamepad.analog.get(button));
  if (!filtered) return std::nullopt;
  const ButtonSettings& thresholds = settings.get_button_settings(button);
  gamepad.analog.set(button, *filtered);

  ButtonProcessed out;
  // With the defaults 0.65 and 0.75, a value of 0.70 meets neither test and the button keeps its
  // state, which prevents flicker around one limit.
  if (thresholds.is_released(*filtered)) {
    // Asked before release() erases the button; afterwards the flip could not be seen.
    if (gamepad.digital.pressed(button))
      out.state_changed = GamepadButtonStateChangedEvent{entity, button, ButtonState::Released};
    gamepad.digital.release(button);
  } else if (thresholds.is_pressed(*filtered)) {
    if (!gamepad.digital.pressed(button))
      out.state_changed = GamepadButtonStateChangedEvent{entity, button, ButtonState::Pressed};
    gamepad.digital.press(button);
  }
  // Read after the update, so the event carries the new state.
  ButtonState state = gamepad.digital.pressed(button) ? ButtonState::Pressed : ButtonState::Released;
  out.changed = GamepadButtonChangedEvent{entity, button, state, *filtered};
  return out;
}

std::optional<GamepadAxisChangedEvent> process_raw_axis(Gamepad& gamepad, const GamepadSettings& settings,
                                                        Entity entity, GamepadAxis axis, float value) {
  std::optional<float> filtered = settings.get_axis_settings(axis).filter(value, gamepad.analog.get(axis));
  if (!filtered) return std::nullopt;
  gamepad.analog.set(axis, *filtered);
  return GamepadAxisChangedEvent{entity, axis, *filtered};
}

std::uint16_t rumble_magnitude(float intensity) {
  // 0.5 gives 32767.5, truncated to 32767.
  float scaled = intensity * 65535.0f;
  if (!(scaled > 0.0f)) return 0;  // zero, negative, NaN
  // Capped before the cast, because converting an out-of-range float to an integer is undefined.
  if (scaled >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(scaled);
}

}  // namespace quorvel_input::gamepad
