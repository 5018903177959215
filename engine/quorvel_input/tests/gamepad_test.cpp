/*
 * Checks gamepad filtering and state changes by calling the functions directly on a local Gamepad,
 * with no app or schedule. A raw value is mapped by the settings and compared with the stored one;
 * if it passes, it is stored in analog and, for a button, may flip the digital state. The optional
 * that comes back carries the events to send, and an empty one means nothing changed. Because no
 * system runs here, the tests call digital.clear() themselves wherever a new update should begin.
 * The last tests pin down rumble scaling, names, type paths and variant numbers.
 */
#include "quorvel_input/gamepad.hpp"
#include "quorvel_input/keyboard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvel_input;
using namespace quorvel_input::gamepad;

// The comparisons are exact on purpose: each default has to be the float nearest to its decimal
// literal, so a default computed by arithmetic that lands one step away fails.
TEST(GamepadSettingsTest, DefaultsAreTheNearestFloats) {
  const GamepadSettings s;
  EXPECT_EQ(s.default_button_settings.press_threshold, 0.75f);
  EXPECT_EQ(s.default_button_settings.release_threshold, 0.65f);
  EXPECT_EQ(s.default_axis_settings.deadzone_lowerbound, -0.05f);
  EXPECT_EQ(s.default_button_axis_settings.high, 0.95f);
  EXPECT_EQ(s.default_button_axis_settings.threshold, 0.01f);
}

// The dead zone includes its bounds, so -0.05 maps to 0. Values outside it are passed on without
// rescaling (0.06 stays 0.06), and anything past the ends is held to 1 or -1.
TEST(GamepadSettingsTest, AxisMapping) {
  const AxisSettings s;
  struct Case {
    float raw, expected;
  };
  for (const Case c : {Case{0.04f, 0.0f},
                       {-0.05f, 0.0f},
                       {0.06f, 0.06f},
                       {0.99f, 0.99f},
                       {1.0f, 1.0f},
                       {1.2f, 1.0f},
                       {-1.3f, -1.0f},
                       {-0.5f, -0.5f}})
    EXPECT_EQ(s.map(c.raw), c.expected) << c.raw;
  // A move of about 0.005 from the previous value is too small to report, while one of 0.02
  // passes. With no previous value there is nothing to compare, so even 0.0 is returned.
  EXPECT_FALSE(s.filter(0.305f, 0.30f));
  EXPECT_EQ(s.filter(0.32f, 0.30f), 0.32f);
  EXPECT_EQ(s.filter(0.0f, std::nullopt), 0.0f);
}

// Quarters are exact in binary, so 0.75 - 0.5 equals the threshold of 0.25 with no rounding. The
// change must be greater than the threshold, which 0.8 satisfies with 0.3.
TEST(GamepadSettingsTest, ChangeOfExactlyThresholdIsDropped) {
  AxisSettings s;
  s.threshold = 0.25f;
  s.deadzone_lowerbound = s.deadzone_upperbound = -2.0f;  // no dead zone
  EXPECT_FALSE(s.filter(0.75f, 0.5f));
  EXPECT_EQ(s.filter(0.8f, 0.5f), 0.8f);
}

TEST(GamepadSettingsTest, ButtonAxisMappingLowWins) {
  ButtonAxisSettings s;
  for (auto [raw, expected] : {std::pair{0.03f, 0.0f}, {0.96f, 1.0f}, {0.5f, 0.5f}})
    EXPECT_EQ(s.map(raw), expected) << raw;
  // With the bounds crossed, 0.5 is both below low and above high. The result of 0 shows that the
  // low bound is tested first.
  s.low = 0.9f;
  s.high = 0.1f;
  EXPECT_EQ(s.map(0.5f), 0.0f);
}

// A button without an entry in button_settings falls back to default_button_settings, hence the
// 0.75 for East.
TEST(GamepadSettingsTest, PerButtonOverrideOnlyForThatButton) {
  GamepadSettings s;
  s.button_settings[GamepadButton::South] = ButtonSettings{0.5f, 0.4f};
  EXPECT_EQ(s.get_button_settings(GamepadButton::South).press_threshold, 0.5f);
  EXPECT_EQ(s.get_button_settings(GamepadButton::East).press_threshold, 0.75f);
}

// Named inputs such as DPadRight and RightZ start with a stored 0.0, while other_button(3) has no
// entry at all. That difference decides whether a first reading of 0.0 counts as a change.
TEST(GamepadTest, NewlyConnectedHas25ZeroEntries) {
  const Gamepad g = Gamepad::connected(0x45e, std::nullopt);
  EXPECT_EQ(g.analog.axis_data.size(), 25u);
  EXPECT_EQ(g.get(GamepadButton(GamepadButton::DPadRight)), 0.0f);
  EXPECT_EQ(g.get(GamepadAxis(GamepadAxis::RightZ)), 0.0f);
  EXPECT_FALSE(g.get(GamepadButton::other_button(3)));
  EXPECT_EQ(g.vendor_id, 0x45e);
  // Buttons and axes stay distinct as GamepadInput keys, which lets both share the one axis_data
  // map.
  EXPECT_NE(GamepadInput(GamepadButton(GamepadButton::South)), GamepadInput(GamepadAxis(GamepadAxis::LeftStickX)));
}

// Set stores the raw 3.0 and get limits it to 1.0 on the way out. Set returns what was stored
// before, so the first call gives an empty optional.
TEST(GamepadTest, AxisGetClamps) {
  axis::Axis<GamepadInput> a;
  EXPECT_FALSE(a.set(GamepadAxis(GamepadAxis::LeftZ), 3.0f));
  EXPECT_EQ(a.get(GamepadAxis(GamepadAxis::LeftZ)), 1.0f);
  EXPECT_EQ(a.set(GamepadAxis(GamepadAxis::LeftZ), -0.5f), 3.0f);  // the earlier raw value
}

// With the default thresholds a button presses at 0.75 and releases at 0.65; between them it keeps
// its state. So 0.8 presses, 0.7 holds, 0.6 releases, 0.7 again stays released and 0.75 presses,
// since the press bound is inclusive.
TEST(GamepadTest, TriggerSequenceWithHysteresis) {
  const Entity e = Entity::from_raw_parts(3, 1);
  Gamepad g = Gamepad::connected(std::nullopt, std::nullopt);
  const GamepadSettings s;
  const GamepadButton t = GamepadButton::RightTrigger2;

  EXPECT_FALSE(process_raw_button(g, s, e, t, 0.0f));  // equals the stored 0.0

  auto p = process_raw_button(g, s, e, t, 0.8f);
  ASSERT_TRUE(p && p->state_changed);
  EXPECT_EQ(*p->state_changed, (GamepadButtonStateChangedEvent{e, t, ButtonState::Pressed}));
  EXPECT_EQ(p->changed, (GamepadButtonChangedEvent{e, t, ButtonState::Pressed, 0.8f}));
  EXPECT_TRUE(g.just_pressed(t));

  // Clear forgets just pressed and just released but keeps what is held, as at the start of a new
  // update.
  g.digital.clear();
  p = process_raw_button(g, s, e, t, 0.7f);
  ASSERT_TRUE(p);
  // The analog move from 0.8 to 0.7 is still reported, carrying the unchanged Pressed state; only
  // the state event is absent.
  EXPECT_FALSE(p->state_changed);
  EXPECT_EQ(p->changed.state, ButtonState::Pressed);

  g.digital.clear();
  p = process_raw_button(g, s, e, t, 0.6f);
  ASSERT_TRUE(p && p->state_changed);
  EXPECT_EQ(p->state_changed->state, ButtonState::Released);
  EXPECT_EQ(p->changed, (GamepadButtonChangedEvent{e, t, ButtonState::Released, 0.6f}));
  EXPECT_TRUE(g.just_released(t));

  p = process_raw_button(g, s, e, t, 0.7f);  // stays released
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->state_changed);
  EXPECT_EQ(p->changed.state, ButtonState::Released);
  p = process_raw_button(g, s, e, t, 0.75f);
  ASSERT_TRUE(p && p->state_changed);
  EXPECT_TRUE(g.pressed(t));
}

// The second value differs by just 0.004 and is dropped without being stored. Later readings are
// therefore still measured against 0.5, so a slow drift adds up until it is large enough to pass.
TEST(GamepadTest, DroppedValueLeavesGamepadUntouched) {
  Gamepad g = Gamepad::connected(std::nullopt, std::nullopt);
  const GamepadSettings s;
  ASSERT_TRUE(process_raw_axis(g, s, {}, GamepadAxis::LeftStickX, 0.5f));
  EXPECT_FALSE(process_raw_axis(g, s, {}, GamepadAxis::LeftStickX, 0.504f));
  EXPECT_EQ(g.get(GamepadAxis(GamepadAxis::LeftStickX)), 0.5f);
}

// No entry exists yet for this button, so 0.0 is accepted and stored, whereas the same reading on
// a fresh named button is dropped as no change.
TEST(GamepadTest, FirstValueOfOtherButtonIsAlwaysKept) {
  Gamepad g = Gamepad::connected(std::nullopt, std::nullopt);
  auto p = process_raw_button(g, GamepadSettings{}, {}, GamepadButton::other_button(9), 0.0f);
  ASSERT_TRUE(p);
  EXPECT_EQ(g.get(GamepadButton::other_button(9)), 0.0f);
}

// With no clear between the two calls, a quick tap leaves both edges visible even though the
// button is no longer held.
TEST(GamepadTest, PressAndReleaseInOneUpdate) {
  Gamepad g = Gamepad::connected(std::nullopt, std::nullopt);
  const GamepadSettings s;
  process_raw_button(g, s, {}, GamepadButton::South, 1.0f);
  process_raw_button(g, s, {}, GamepadButton::South, 0.0f);
  EXPECT_TRUE(g.just_pressed(GamepadButton::South));
  EXPECT_TRUE(g.just_released(GamepadButton::South));
  EXPECT_FALSE(g.pressed(GamepadButton::South));
}

// A NaN from a device is no reading: whatever the input, its previous value or the settings,
// nothing is stored, no event is made and a held button stays held; map never yields NaN, and
// finite raw values never become NaN, not even through settings that are NaN themselves.
TEST(GamepadTest, NanIsNeverStoredOrSent) {
  // Both signs and a signalling NaN are tried, so a check against one bit pattern would not be
  // enough.
  const float nans[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::signaling_NaN()};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const GamepadSettings default_settings;
  // Every comparison with a NaN bound is false, so these settings drive the mapping and the
  // threshold test down their fall-through paths.
  const GamepadSettings nan_settings = [nan] {
    GamepadSettings s;
    s.default_axis_settings = AxisSettings{nan, nan, nan, nan, nan};
    s.default_button_axis_settings = ButtonAxisSettings{nan, nan, nan};
    return s;
  }();
  for (float raw : nans) {
    EXPECT_EQ(AxisSettings{}.map(raw), 0.0f);
    EXPECT_EQ(ButtonAxisSettings{}.map(raw), 0.0f);
    for (const GamepadSettings* s : {&default_settings, &nan_settings}) {
      Gamepad g = Gamepad::connected(std::nullopt, std::nullopt);
      // Finite readings must still be accepted under the NaN settings, or there would be no held
      // button and no stored axis value to protect below.
      ASSERT_TRUE(process_raw_button(g, *s, {}, GamepadButton::South, 1.0f));
      ASSERT_TRUE(process_raw_axis(g, *s, {}, GamepadAxis::LeftStickX, 0.5f));
      // The copy is compared by its analog part alone, so clearing digital next does not disturb
      // it. The clear makes sure that a just released seen later could only come from the NaN
      // reading.
      const Gamepad before = g;
      g.digital.clear();
      EXPECT_FALSE(process_raw_button(g, *s, {}, GamepadButton::South, raw));
      EXPECT_FALSE(process_raw_button(g, *s, {}, GamepadButton::other_button(4), raw));  // no previous value
      EXPECT_FALSE(process_raw_axis(g, *s, {}, GamepadAxis::LeftStickX, raw));
      EXPECT_FALSE(process_raw_axis(g, *s, {}, GamepadAxis::other_axis(2), raw));
      EXPECT_EQ(g.analog, before.analog);
      EXPECT_TRUE(g.pressed(GamepadButton::South));
      EXPECT_FALSE(g.just_released(GamepadButton::South));
      for (const auto& [input, value] : g.analog.axis_data) EXPECT_FALSE(std::isnan(value));
    }
  }
}

// The input is limited to 0..1, scaled by 65535 and truncated: 0.5 gives 32767.5 and so 32767, and
// 1e-9 gives 0. Negative values and NaN also give 0.
TEST(RumbleTest, Magnitude) {
  for (auto [in, out] :
       {std::pair{0.5f, 32767}, {1.0f, 65535}, {2.0f, 65535}, {0.0f, 0}, {-1.0f, 0}, {std::nanf(""), 0}, {1e-9f, 0}})
    EXPECT_EQ(rumble_magnitude(in), out) << in;
}

TEST(GamepadNamesTest, Tables) {
  EXPECT_EQ(gamepad_button_name(GamepadButton::LeftTrigger2), "LeftTrigger2");
  EXPECT_EQ(gamepad_button_name(GamepadButton::DPadRight), "DPadRight");
  EXPECT_EQ(gamepad_axis_name(GamepadAxis::RightZ), "RightZ");
}

// Reflection looks types up by these strings, so moving a type to another namespace changes its
// key. Template arguments are spelled with their full path too.
TEST(InputTypePathTest, PathsAsPrinted) {
  EXPECT_EQ(quorvel_utils::type_path<ButtonInput<KeyCode>>(),
            "quorvel_input::button_input::ButtonInput<quorvel_input::keyboard::KeyCode>");
  EXPECT_EQ(quorvel_utils::type_path<axis::Axis<GamepadInput>>(),
            "quorvel_input::axis::Axis<quorvel_input::gamepad::GamepadInput>");
  EXPECT_EQ(quorvel_utils::type_path<ButtonState>(), "quorvel_input::ButtonState");
  EXPECT_EQ(quorvel_utils::type_path<RawGamepadEvent>(), "quorvel_input::gamepad::RawGamepadEvent");
}

// The numbers follow the order in which the alternatives are declared, so reordering them fails
// here. RawGamepadEvent runs Connection, Button, Axis, which makes an axis change number 2.
TEST(GamepadEventTest, VariantNumbers) {
  const RawGamepadEvent raw = RawGamepadAxisChangedEvent{{}, GamepadAxis::LeftZ, 0.5f};
  EXPECT_EQ(raw.index(), 2u);
  const GamepadEvent processed = GamepadConnectionEvent{{}, GamepadConnection::disconnected()};
  EXPECT_EQ(processed.index(), 0u);
  EXPECT_TRUE(std::holds_alternative<GamepadConnectionEvent>(processed));
  const GamepadRumbleRequest stop{GamepadRumbleRequest::StopAll{Entity::from_raw_parts(4, 1)}};
  EXPECT_EQ(stop.request.index(), 1u);
  // The entity is read out of the StopAll alternative held by the request.
  EXPECT_EQ(stop.gamepad(), Entity::from_raw_parts(4, 1));
}
