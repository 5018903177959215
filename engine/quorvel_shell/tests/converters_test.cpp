/*
 * Checks the conversions from shell input types to engine input types. The key tests walk the
 * whole enum and compare names on both sides, since the conversion itself goes by position. The
 * remaining tests take single values to show that payloads, button states, touch data and scaled
 * positions come through, and that an unusable scale factor panics.
 */
#include "quorvel_shell/converters.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "quorvel_utils/testing.hpp"

using namespace quorvel_shell::converters;
namespace kb = quorvel_input::keyboard;

// The conversion is by position; it is right only if the two lists name the same keys in
// the same order.
TEST(KeyConversionTest, EveryShellCodeMapsToTheEngineCodeOfTheSameName) {
  for (std::size_t i = 0; i < shell::key_code_count; ++i) {
    const auto code = static_cast<shell::KeyCode>(i);
    const kb::KeyCode engine = convert_physical_key_code(shell::PhysicalKey::of(code));
    EXPECT_EQ(kb::key_code_name(engine.code()), shell::key_code_name(code)) << i;
  }
  // The engine list has one entry more than the shell list. A key added at the end of the engine
  // list alone would pass the loop above and be caught only here.
  EXPECT_EQ(shell::key_code_count + 1, kb::KeyCode::count);
}

TEST(KeyConversionTest, EveryNamedKeyMapsToTheEngineKeyOfTheSameName) {
  for (std::size_t i = 0; i < shell::named_key_count; ++i) {
    const auto named = static_cast<shell::NamedKey>(i);
    const kb::Key engine = convert_logical_key(shell::Key::of(named));
    EXPECT_EQ(kb::key_name(engine.tag()), shell::named_key_name(named)) << i;
  }
  // The same guard for logical keys, where the engine has three entries beyond the named ones.
  EXPECT_EQ(shell::named_key_count + 3, kb::Key::count);
}

TEST(KeyConversionTest, PayloadsCarryOver) {
  EXPECT_EQ(convert_physical_key_code(shell::PhysicalKey::unidentified({shell::NativeKeyCode::MacOS, 49})),
            kb::KeyCode::unidentified(kb::NativeKeyCode::macos(49)));
  EXPECT_EQ(convert_physical_key_code(shell::PhysicalKey::unidentified({shell::NativeKeyCode::Xkb, 300})),
            kb::KeyCode::unidentified(kb::NativeKeyCode::xkb(300)));
  // A web key is carried by its string; the number beside it has no place in the result.
  EXPECT_EQ(convert_logical_key(shell::Key::unidentified({shell::NativeKey::Web, 0, "Foo"})),
            kb::Key::unidentified(kb::NativeKey::web_key("Foo")));
  EXPECT_EQ(convert_logical_key(shell::Key::dead_key(U'^')), kb::Key::dead(U'^'));
  // A dead key whose character is unknown stays a dead key and does not turn into an unidentified
  // one.
  EXPECT_EQ(convert_logical_key(shell::Key::dead_key(std::nullopt)), kb::Key::dead(std::nullopt));
}

TEST(KeyConversionTest, KeyboardEvent) {
  shell::KeyEvent e;
  e.physical_key = shell::PhysicalKey::of(shell::KeyCode::KeyQ);
  e.logical_key = shell::Key::character("q");
  e.text = "q";
  e.state = shell::ElementState::Pressed;
  e.repeat = true;
  const auto window = quorvel_input::Entity::from_raw_parts(2, 1);
  const kb::KeyboardInput k = convert_keyboard_event(e, window);
  EXPECT_EQ(k.key_code, kb::KeyCode::KeyQ);
  // Pins the position as well as the name, because position is what the conversion relies on.
  EXPECT_EQ(k.key_code.index(), 36u);
  EXPECT_EQ(k.logical_key, kb::Key::character("q"));
  EXPECT_EQ(k.state, quorvel_input::ButtonState::Pressed);
  EXPECT_TRUE(k.repeat);
  EXPECT_EQ(k.window, window);
  e.state = shell::ElementState::Released;
  EXPECT_EQ(convert_keyboard_event(e, window).state, quorvel_input::ButtonState::Released);
}

TEST(ConvertersTest, MouseTouchAndForce) {
  // The number matters only for Other; the 0 next to Forward is not carried over.
  EXPECT_EQ(convert_mouse_button({shell::MouseButton::Other, 9}), quorvel_input::mouse::MouseButton::other_button(9));
  EXPECT_EQ(convert_mouse_button({shell::MouseButton::Forward, 0}), quorvel_input::mouse::MouseButton::Forward);
  EXPECT_EQ(convert_touch_phase(shell::TouchPhase::Cancelled), quorvel_input::touch::TouchPhase::Canceled);
  EXPECT_EQ(convert_force({shell::Force::Calibrated, 0.5, 2.0, 0.25}),
            quorvel_input::touch::ForceTouch::calibrated(0.5, 2.0, 0.25));
  EXPECT_EQ(convert_force({shell::Force::Normalized, 0.75, 0, std::nullopt}),
            quorvel_input::touch::ForceTouch::normalized(0.75));
}

TEST(ConvertersTest, LogicalPositionNeedsANormalPositiveScale) {
  // Physical pixels are divided by the scale: 300 / 1.5 is 200 and 150 / 1.5 is 100.
  EXPECT_EQ(to_logical_position(300, 150, 1.5), (std::pair<double, double>{200, 100}));
  // denorm_min is greater than zero but not a normal number, so a plain check for a positive scale
  // would let it through. Infinity and NaN are refused too.
  for (double bad :
       {0.0, -1.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_PANIC(to_logical_position(1, 1, bad), "assertion failed: validate_scale_factor(scale_factor)");
  }
}
