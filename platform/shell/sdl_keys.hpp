#pragma once
// SDL's key numbering mapped onto the shell's key codes and named keys.
#include <optional>

#include "shell/keyboard.hpp"

namespace shell::sdl {

// By SDL scancode (the physical key).
std::optional<KeyCode> key_code_from_scancode(int scancode);
// By SDL keycode, for keys that type no text.
std::optional<NamedKey> named_key_from_keycode(int keycode);
KeyLocation location_from_keycode(int keycode, int scancode);

}  // namespace shell::sdl
