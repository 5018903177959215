#pragma once
// The gamepad library over SDL2's game controller support.
#include <memory>
#include <string>

#include "quorvel_gamepads/library.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_gamepads::sdl_library {

// Starts SDL's game controller subsystem; the error is SDL's text.
quorvel_utils::Result<std::unique_ptr<library::GamepadLibrary>, std::string> create();

}  // namespace quorvel_gamepads::sdl_library
