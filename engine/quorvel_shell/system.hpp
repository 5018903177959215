#pragma once
// The shell's window systems of the Last schedule.
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_shell/cached_window.hpp"
#include "quorvel_window/event.hpp"

namespace quorvel_shell::system {

// One KeyboardFocusLost for an update whose focus events hold a loss and no gain.
void check_keyboard_focus_lost(quorvel_ecs::event::EventReader<quorvel_window::event::WindowFocused> focus,
                               quorvel_ecs::event::EventWriter<quorvel_input::keyboard::KeyboardFocusLost> lost);

}  // namespace quorvel_shell::system

QUORVEL_SYSTEM(quorvel_shell::system::check_keyboard_focus_lost);
