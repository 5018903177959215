#pragma once
// quorvel_input::button_input: pressed / just-pressed / just-released state of one button kind.
#include <unordered_set>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_input {

// The state a button event reports. Numbered as the variants: Pressed 0, Released 1.
enum class ButtonState : unsigned char { Pressed = 0, Released = 1 };

constexpr bool is_pressed(ButtonState s) { return s == ButtonState::Pressed; }

namespace button_input {

template <class T>
class ButtonInput {
 public:
  using Set = std::unordered_set<T>;

  // Adds b to pressed; to just_pressed only when it was not held already.
  void press(const T& b) {
    if (pressed_.insert(b).second) just_pressed_.insert(b);
  }
  // Removes b from pressed; adds it to just_released only when it was held.
  void release(const T& b) {
    if (pressed_.erase(b) != 0) just_released_.insert(b);
  }
  // Moves every held button to just_released; just_pressed is left alone.
  void release_all() {
    for (const T& b : pressed_) just_released_.insert(b);
    pressed_.clear();
  }
  // Empties the two per-update sets. Empty sets are not touched, so an update without
  // activity does no work.
  void clear() {
    if (!just_pressed_.empty()) just_pressed_.clear();
    if (!just_released_.empty()) just_released_.clear();
  }

  bool pressed(const T& b) const { return pressed_.contains(b); }
  bool just_pressed(const T& b) const { return just_pressed_.contains(b); }
  bool just_released(const T& b) const { return just_released_.contains(b); }

  const Set& get_pressed() const { return pressed_; }
  const Set& get_just_pressed() const { return just_pressed_; }
  const Set& get_just_released() const { return just_released_; }

  friend bool operator==(const ButtonInput&, const ButtonInput&) = default;

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  Set pressed_;
  Set just_pressed_;
  Set just_released_;
};

}  // namespace button_input

using button_input::ButtonInput;

}  // namespace quorvel_input

QUORVEL_REFLECT_ENUM(quorvel_input::ButtonState, Pressed, Released);
QUORVEL_REFLECT_TEMPLATE(quorvel_input::button_input::ButtonInput, (pressed, pressed_), (just_pressed, just_pressed_),
                         (just_released, just_released_));
