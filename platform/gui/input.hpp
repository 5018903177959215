#pragma once
// Input fed to a context as plain events, in the order the window received them. Positions are
// in logical pixels from the display's top-left corner.
#include <cstdint>
#include <variant>

namespace gui {

// The keys widgets react to (navigation, editing, the usual shortcuts) plus letters and digits.
enum class Key : std::uint8_t {
  Tab,
  Left,
  Right,
  Up,
  Down,
  PageUp,
  PageDown,
  Home,
  End,
  Insert,
  Delete,
  Backspace,
  Space,
  Enter,
  Escape,
  KeypadEnter,
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Digit0,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  // Either key of each modifier: their events carry the modifier state after the change, so a
  // held Ctrl reaches the GUI before the click it modifies.
  Ctrl,
  Shift,
  Alt,
  Super,
  Count,
};

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class PointerButton : std::uint8_t { Left, Right, Middle };

struct PointerMoved {
  float x = 0;
  float y = 0;
};
// The pointer left the window: nothing is hovered until it moves in again.
struct PointerLeft {};
struct ButtonPressed {
  PointerButton button = PointerButton::Left;
};
struct ButtonReleased {
  PointerButton button = PointerButton::Left;
};
// In lines (one notch of a wheel is 1); positive y scrolls up, positive x scrolls left.
struct Wheel {
  float x = 0;
  float y = 0;
};
// `modifiers`: the modifier keys held once this event has happened.
struct KeyPressed {
  Key key = Key::Space;
  Modifiers modifiers;
};
struct KeyReleased {
  Key key = Key::Space;
  Modifiers modifiers;
};
// A character typed (already composed by the window layer).
struct TextInput {
  char32_t character = 0;
};
struct FocusGained {};
struct FocusLost {};

using InputEvent = std::variant<PointerMoved, PointerLeft, ButtonPressed, ButtonReleased, Wheel, KeyPressed,
                                KeyReleased, TextInput, FocusGained, FocusLost>;

}  // namespace gui
