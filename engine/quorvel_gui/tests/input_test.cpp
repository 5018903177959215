// The engine's input events as the GUI's: keys, characters (none while a shortcut modifier is
// held), modifier state from the key events, wheel units, and touches as the left button.
#include <gtest/gtest.h>

#include "quorvel_gui/input.hpp"

namespace {

using quorvel_gui::input::ModifierTracker;
using quorvel_input::ButtonState;
using quorvel_input::keyboard::Key;
using quorvel_input::keyboard::KeyboardInput;
using quorvel_input::keyboard::KeyCode;

// Keys are matched by physical code. Sided modifiers and the numpad digit in the table lose their
// side or place: `ControlRight` gives `Ctrl`, and `Numpad7` gives the same key as the digit row's
// 7.
TEST(GuiInput, KeysMapToTheGuiKeysAndOthersToNothing) {
  struct Case {
    KeyCode code;
    std::optional<gui::Key> want;
  };
  const Case cases[] = {
      {KeyCode::Tab, gui::Key::Tab},
      {KeyCode::ArrowLeft, gui::Key::Left},
      {KeyCode::ArrowDown, gui::Key::Down},
      {KeyCode::Backspace, gui::Key::Backspace},
      {KeyCode::NumpadEnter, gui::Key::KeypadEnter},
      {KeyCode::Escape, gui::Key::Escape},
      {KeyCode::KeyA, gui::Key::A},
      {KeyCode::KeyZ, gui::Key::Z},
      {KeyCode::KeyQ, gui::Key::Q},
      {KeyCode::Digit0, gui::Key::Digit0},
      {KeyCode::Digit9, gui::Key::Digit9},
      {KeyCode::Numpad7, gui::Key::Digit7},
      {KeyCode::F5, std::nullopt},
      {KeyCode::ShiftLeft, gui::Key::Shift},
      {KeyCode::ControlRight, gui::Key::Ctrl},
      {KeyCode::AltLeft, gui::Key::Alt},
      {KeyCode::SuperRight, gui::Key::Super},
      {KeyCode::Unidentified, std::nullopt},
  };
  for (const Case& c : cases) {
    // The code's index is printed on failure to tell which row of the table broke.
    EXPECT_EQ(quorvel_gui::input::gui_key(c.code), c.want) << c.code.index();
  }
}

// Builds an event with just the physical key, the logical key and the state; the other fields keep
// their defaults. The physical key decides the GUI key, the logical one the text.
KeyboardInput key(KeyCode code, Key logical, ButtonState state = ButtonState::Pressed) {
  KeyboardInput e;
  e.key_code = code;
  e.logical_key = logical;
  e.state = state;
  return e;
}

// Flattens events into one string, so that kind, order and number are compared at once. Each event
// ends in a space, and an empty list gives an empty string. Presses add "c" for ctrl and "s" for
// shift; alt and super are not shown, nor are a release's modifiers.
std::string describe(const std::vector<gui::InputEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (auto* p = std::get_if<gui::KeyPressed>(&e)) {
      out += "press" + std::to_string(int(p->key)) + (p->modifiers.ctrl ? "c" : "") + (p->modifiers.shift ? "s" : "");
    } else if (auto* r = std::get_if<gui::KeyReleased>(&e)) {
      out += "release" + std::to_string(int(r->key));
    } else if (auto* t = std::get_if<gui::TextInput>(&e)) {
      // Characters are written as code point numbers, so "a" reads as text97 and combining marks
      // stay visible in a failure message.
      out += "text" + std::to_string(std::uint32_t(t->character));
    } else {
      out += "other";
    }
    out += " ";
  }
  return out;
}

// Earlier events in a case only build up modifier state; the expectation covers what the last one
// produces. Shift lets text through, while ctrl suppresses it and leaves just the key press.
TEST(GuiInput, KeyEventsCarryModifiersAndTypeTheirCharactersUnlessAShortcutIsHeld) {
  const std::string a = std::to_string(int(gui::Key::A));
  const std::string space = std::to_string(int(gui::Key::Space));
  struct Case {
    const char* name;
    std::vector<KeyboardInput> events;
    std::string last;  // what the last event gives
  };
  // Two rows need explaining. Letting go of one shift while the other is held reports a shift
  // press, not a release, because the GUI has a single shift key that is still down. In
  // "e\xcc\x81\xff" the first byte is 101, the next two decode as UTF-8 to U+0301 (769), and 0xff,
  // which can never occur in UTF-8, yields nothing.
  const Case cases[] = {
      {"a letter", {key(KeyCode::KeyA, Key::character("a"))}, "press" + a + " text97 "},
      {"shifted",
       {key(KeyCode::ShiftLeft, Key::Shift), key(KeyCode::KeyA, Key::character("A"))},
       "press" + a + "s text65 "},
      {"a shortcut types nothing",
       {key(KeyCode::ControlRight, Key::Control), key(KeyCode::KeyA, Key::character("a"))},
       "press" + a + "c "},
      {"control let go",
       {key(KeyCode::ControlLeft, Key::Control), key(KeyCode::ControlLeft, Key::Control, ButtonState::Released),
        key(KeyCode::KeyA, Key::character("a"))},
       "press" + a + " text97 "},
      {"the space bar", {key(KeyCode::Space, Key::Space)}, "press" + space + " text32 "},
      {"one shift let go while the other is held",
       {key(KeyCode::ShiftLeft, Key::Shift), key(KeyCode::ShiftRight, Key::Shift),
        key(KeyCode::ShiftLeft, Key::Shift, ButtonState::Released)},
       "press" + std::to_string(int(gui::Key::Shift)) + "s "},
      {"both shifts let go",
       {key(KeyCode::ShiftLeft, Key::Shift), key(KeyCode::ShiftLeft, Key::Shift, ButtonState::Released)},
       "release" + std::to_string(int(gui::Key::Shift)) + " "},
      {"a release types nothing",
       {key(KeyCode::KeyA, Key::character("a"), ButtonState::Released)},
       "release" + a + " "},
      {"a key the GUI does not know still types", {key(KeyCode::Backquote, Key::character("ñ"))}, "text241 "},
      {"two characters and a bad byte",
       {key(KeyCode::KeyE, Key::character("e\xcc\x81\xff"))},
       "press" + std::to_string(int(gui::Key::E)) + " text101 text769 "},
      {"control characters are dropped",
       {key(KeyCode::Enter, Key::character("\r"))},
       "press" + std::to_string(int(gui::Key::Enter)) + " "},
  };
  for (const Case& c : cases) {
    // A new tracker for each case keeps a modifier left held in one row from leaking into the
    // next.
    ModifierTracker modifiers;
    std::vector<gui::InputEvent> last;
    for (const KeyboardInput& e : c.events) {
      // The tracker sees the event before it is translated, so a modifier's own event is judged by
      // the state after it. Releasing the only held shift therefore gives a release.
      modifiers.note(e);
      last = quorvel_gui::input::keyboard_events(e, modifiers.modifiers());
    }
    EXPECT_EQ(describe(last), c.last) << c.name;
  }
}

// The second argument of `wheel_event` is the number of pixels in a line. Line units pass through
// untouched, while pixels are divided by it: 10 / 20 = 0.5 and 40 / 20 = 2. Signs are kept.
TEST(GuiInput, WheelPixelsBecomeLinesAndTouchesDriveTheLeftButton) {
  using quorvel_input::mouse::MouseScrollUnit;
  using quorvel_input::mouse::MouseWheel;
  const gui::Wheel lines = quorvel_gui::input::wheel_event(MouseWheel{MouseScrollUnit::Line, 1, -2, {}}, 20);
  EXPECT_EQ(lines.x, 1);
  EXPECT_EQ(lines.y, -2);
  const gui::Wheel pixels = quorvel_gui::input::wheel_event(MouseWheel{MouseScrollUnit::Pixel, 10, 40, {}}, 20);
  EXPECT_EQ(pixels.x, 0.5f);
  EXPECT_EQ(pixels.y, 2);

  using quorvel_input::touch::TouchInput;
  using quorvel_input::touch::TouchPhase;
  // One tracker serves all the steps below, so each result depends on the touches before it.
  quorvel_gui::input::TouchTracker touches;
  // Adds up the three pointer event kinds, each test counting as 0 or 1. Other kinds are left out,
  // and so is the order within a step.
  auto count = [](const std::vector<gui::InputEvent>& events) {
    int presses = 0, releases = 0, moves = 0;
    for (const auto& e : events) {
      presses += std::holds_alternative<gui::ButtonPressed>(e);
      releases += std::holds_alternative<gui::ButtonReleased>(e);
      moves += std::holds_alternative<gui::PointerMoved>(e);
    }
    return std::tuple{presses, releases, moves};
  };
  struct Step {
    TouchPhase phase;
    std::uint64_t id;
    std::tuple<int, int, int> want;  // presses, releases, moves
  };
  // Finger 1 takes the button at its start and holds it until it is cancelled, which releases the
  // button just as an end does. Finger 2's move and end change nothing meanwhile. Once finger 1 is
  // gone, a new start of finger 2 takes the button. Starts and ends also carry a move, which puts
  // the pointer at the touch.
  const Step steps[] = {
      {TouchPhase::Started, 1, {1, 0, 1}},  {TouchPhase::Started, 2, {0, 0, 0}},  // a second finger is ignored
      {TouchPhase::Moved, 2, {0, 0, 0}},    {TouchPhase::Moved, 1, {0, 0, 1}},   {TouchPhase::Ended, 2, {0, 0, 0}},
      {TouchPhase::Canceled, 1, {0, 1, 1}}, {TouchPhase::Started, 2, {1, 0, 1}}, {TouchPhase::Ended, 2, {0, 1, 1}},
  };
  int i = 0;
  for (const Step& s : steps) {
    // The position is (5, 6) throughout, so the moves counted here are sent even when the pointer
    // has not changed place.
    EXPECT_EQ(count(touches.events(TouchInput{s.phase, {5, 6}, {}, std::nullopt, s.id})), s.want) << "step " << i;
    ++i;
  }
}

}  // namespace
