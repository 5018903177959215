/*
 * Checks the numbering and names of KeyCode and Key, and how key events change ButtonInput. The
 * table tests compare enum value, index and name in both directions at chosen points and then over
 * the full range. The state tests go through the local update helper, which plays one frame
 * without an app, so consecutive calls stand for consecutive frames. State carries over between
 * those calls in the ButtonInput that the test owns.
 */
#include "quorvel_input/keyboard.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace quorvel_input;
using namespace quorvel_input::keyboard;

namespace {

// The logical key and the entity are fixed, because these tests tell keys apart by KeyCode alone.
KeyboardInput key(KeyCode code, ButtonState state, bool repeat = false) {
  return KeyboardInput{code, Key::character("x"), state, repeat, Entity::from_raw_parts(0, 1)};
}

// One update of the key state: clear, then each event, then the focus loss.
void update(ButtonInput<KeyCode>& keys, std::initializer_list<KeyboardInput> events, bool focus_lost = false) {
  // Clearing first drops the previous update's edges while keeping held keys. Releasing comes last
  // so that a key pressed in the same update as the focus loss is let go as well.
  keys.clear();
  for (const auto& e : events) apply_keyboard_input(keys, e);
  if (focus_lost) keys.release_all();
}

}  // namespace

// The indices are consecutive, so a code added, removed or moved between two check points shifts
// every later one and fails here. Each row also checks the name lookup in both directions.
TEST(KeyCodeTest, NumberingMatchesCheckPoints) {
  struct Case {
    KeyCode::Code code;
    std::size_t index;
    std::string_view name;
  };
  const Case cases[] = {
      {KeyCode::Unidentified, 0, "Unidentified"},
      {KeyCode::Backquote, 1, "Backquote"},
      {KeyCode::Digit0, 6, "Digit0"},
      {KeyCode::KeyA, 20, "KeyA"},
      {KeyCode::KeyQ, 36, "KeyQ"},
      {KeyCode::KeyX, 43, "KeyX"},
      {KeyCode::KeyZ, 45, "KeyZ"},
      {KeyCode::AltLeft, 51, "AltLeft"},
      {KeyCode::ControlLeft, 56, "ControlLeft"},
      {KeyCode::Space, 63, "Space"},
      {KeyCode::Tab, 64, "Tab"},
      {KeyCode::Escape, 115, "Escape"},
      {KeyCode::LaunchApp1, 129, "LaunchApp1"},
      {KeyCode::AudioVolumeDown, 139, "AudioVolumeDown"},
      {KeyCode::AudioVolumeMute, 140, "AudioVolumeMute"},
      {KeyCode::F1, 160, "F1"},
      {KeyCode::F35, 194, "F35"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyCode(c.code).index(), c.index) << c.name;
    EXPECT_EQ(key_code_name(c.code), c.name);
    EXPECT_EQ(key_code_from_name(c.name), c.code);
  }
  // 194 is the last valid index; 195 equals the count and is the first one refused.
  EXPECT_FALSE(KeyCode::from_index(195));
  EXPECT_EQ(KeyCode::from_index(194)->code(), KeyCode::F35);
}

// A set keeps one copy of equal strings, so its size reaches the count only if no name occurs
// twice. One duplicate among the key codes would give 194.
TEST(KeyCodeTest, NameTablesAreCompleteAndDistinct) {
  std::set<std::string_view> codes;
  for (std::size_t i = 0; i < KeyCode::count; ++i) codes.insert(key_code_name(KeyCode::from_index(i)->code()));
  EXPECT_EQ(codes.size(), 195u);
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < Key::count; ++i) keys.insert(key_name(static_cast<Key::Tag>(i)));
  EXPECT_EQ(keys.size(), 309u);
}

// Character, Unidentified and Dead carry a payload and take indices 0 to 2; the plain named keys
// run from Alt at 3 to F35 at 308.
TEST(KeyTest, NumberingMatchesCheckPoints) {
  struct Case {
    Key::Tag tag;
    std::size_t index;
    std::string_view name;
  };
  const Case cases[] = {
      {Key::Character, 0, "Character"},
      {Key::Unidentified, 1, "Unidentified"},
      {Key::Dead, 2, "Dead"},
      {Key::Alt, 3, "Alt"},
      {Key::Enter, 17, "Enter"},
      {Key::ArrowDown, 20, "ArrowDown"},
      {Key::AudioVolumeDown, 131, "AudioVolumeDown"},
      {Key::AudioVolumeUp, 132, "AudioVolumeUp"},
      {Key::AudioVolumeMute, 133, "AudioVolumeMute"},
      {Key::F1, 274, "F1"},
      {Key::F35, 308, "F35"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Key(c.tag).index(), c.index) << c.name;
    EXPECT_EQ(key_name(c.tag), c.name);
    EXPECT_EQ(key_tag_from_name(c.name), c.tag);
  }
  // An index alone cannot supply the payload that Dead needs, so 2 is refused although it is a
  // valid tag number. 309 lies past the end.
  EXPECT_FALSE(Key::named_from_index(2));
  EXPECT_EQ(Key::named_from_index(3)->tag(), Key::Alt);
  EXPECT_FALSE(Key::named_from_index(309));
}

// The tag alone does not decide equality: the text, its case, the native platform and the dead
// character count too. Equal keys must also hash equally, or lookups in hashed containers would
// miss them.
TEST(KeyTest, EqualityIncludesPayload) {
  EXPECT_EQ(Key::character("a"), Key::character("a"));
  EXPECT_NE(Key::character("a"), Key::character("A"));
  EXPECT_NE(Key::unidentified(NativeKey::xkb(5)), Key::unidentified(NativeKey::windows(5)));
  EXPECT_NE(Key::dead(U'`'), Key::dead(std::nullopt));
  EXPECT_EQ(Key(Key::Enter), Key(Key::Enter));
  EXPECT_EQ(std::hash<Key>{}(Key::character("q")), std::hash<Key>{}(Key::character("q")));
}

// An unidentified code prints its native code inside, and one built from the bare tag prints a
// native code that is itself Unidentified.
TEST(KeyCodeTest, DebugForms) {
  EXPECT_EQ(debug_format(KeyCode::KeyQ), "KeyQ");
  EXPECT_EQ(debug_format(KeyCode::unidentified(NativeKeyCode::xkb(38))), "Unidentified(Xkb(38))");
  EXPECT_EQ(debug_format(KeyCode(KeyCode::Unidentified)), "Unidentified(Unidentified)");
}

TEST(KeyboardStateTest, PressAndReleaseInOneUpdate) {
  ButtonInput<KeyCode> keys;
  update(keys, {key(KeyCode::KeyA, ButtonState::Pressed), key(KeyCode::KeyA, ButtonState::Released)});
  EXPECT_TRUE(keys.just_pressed(KeyCode::KeyA));
  EXPECT_TRUE(keys.just_released(KeyCode::KeyA));
  EXPECT_FALSE(keys.pressed(KeyCode::KeyA));
}

// KeyA is held from the first update. In the second, the release takes it out of pressed, so the
// press that follows counts as new and sets just pressed beside just released.
TEST(KeyboardStateTest, HeldKeyReleasedAndPressedAgainIsInAllThreeSets) {
  ButtonInput<KeyCode> keys;
  update(keys, {key(KeyCode::KeyA, ButtonState::Pressed)});
  update(keys, {key(KeyCode::KeyA, ButtonState::Released), key(KeyCode::KeyA, ButtonState::Pressed)});
  EXPECT_TRUE(keys.pressed(KeyCode::KeyA));
  EXPECT_TRUE(keys.just_pressed(KeyCode::KeyA));
  EXPECT_TRUE(keys.just_released(KeyCode::KeyA));
}

TEST(KeyboardStateTest, RepeatAndUnheldReleaseChangeNoSet) {
  ButtonInput<KeyCode> keys;
  update(keys, {key(KeyCode::KeyA, ButtonState::Pressed)});
  // KeyA is already held, so pressing it again is no new edge, and KeyB was not down, so its
  // release has nothing to end.
  update(keys, {key(KeyCode::KeyA, ButtonState::Pressed, true), key(KeyCode::KeyB, ButtonState::Released)});
  EXPECT_TRUE(keys.pressed(KeyCode::KeyA));
  EXPECT_TRUE(keys.get_just_pressed().empty());
  EXPECT_TRUE(keys.get_just_released().empty());
}

TEST(KeyboardStateTest, FocusLossReleasesEverythingAfterTheEvents) {
  ButtonInput<KeyCode> keys;
  update(keys, {key(KeyCode::KeyA, ButtonState::Pressed), key(KeyCode::ShiftLeft, ButtonState::Pressed)});
  update(keys, {key(KeyCode::KeyB, ButtonState::Pressed)}, /*focus_lost=*/true);
  EXPECT_TRUE(keys.get_pressed().empty());
  // The three are KeyA and ShiftLeft, held from the previous update, and KeyB, which went down in
  // this one.
  EXPECT_EQ(keys.get_just_released().size(), 3u);
  EXPECT_TRUE(keys.just_pressed(KeyCode::KeyB));
  EXPECT_TRUE(keys.just_released(KeyCode::KeyB));
  // An update without events drops the edges, and nothing stays held after the focus loss.
  update(keys, {});
  EXPECT_TRUE(keys.get_pressed().empty());
  EXPECT_TRUE(keys.get_just_pressed().empty());
  EXPECT_TRUE(keys.get_just_released().empty());
}

// The platform is part of the identity, so macos(49) and windows(49) are different keys despite
// the equal number. Releasing one unidentified key leaves the others held.
TEST(KeyboardStateTest, UnidentifiedKeysAreTrackedByNativeCode) {
  ButtonInput<KeyCode> keys;
  const KeyCode mac = KeyCode::unidentified(NativeKeyCode::macos(49));
  const KeyCode win = KeyCode::unidentified(NativeKeyCode::windows(49));
  const KeyCode xkb = KeyCode::unidentified(NativeKeyCode::xkb(200));
  update(keys, {key(mac, ButtonState::Pressed), key(xkb, ButtonState::Pressed)});
  EXPECT_TRUE(keys.pressed(mac));
  EXPECT_FALSE(keys.pressed(win));
  update(keys, {key(xkb, ButtonState::Released)});
  EXPECT_TRUE(keys.pressed(mac));
  EXPECT_TRUE(keys.just_released(xkb));
  EXPECT_FALSE(keys.just_released(mac));
}
