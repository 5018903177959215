#pragma once
// The shell's window systems: the cached copy of each Window, window synchronisation (Window
// settings pushed to the OS windows, creation attributes, the release of closed windows) and the
// focus-loss check of the Last schedule.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_shell/shell_monitors.hpp"
#include "quorvel_shell/shell_windows.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/window.hpp"
#include "shell/window.hpp"

namespace quorvel_shell::system {

// One KeyboardFocusLost for an update whose focus events hold a loss and no gain.
void check_keyboard_focus_lost(quorvel_ecs::event::EventReader<quorvel_window::event::WindowFocused> focus,
                               quorvel_ecs::event::EventWriter<quorvel_input::keyboard::KeyboardFocusLost> lost);

// The copy of an entity's Window as last applied to its OS window.
struct CachedWindow {
  quorvel_window::Window window;
};

// Window synchronisation: Window settings pushed to the OS windows, creation attributes from
// a Window, and the release of closed windows at the end of an update.
// The OS window attributes that create the window described by `window`.
shell::WindowAttributes window_attributes(const quorvel_window::Window& window, const ShellMonitors& monitors,
                                          const std::vector<shell::MonitorHandle>& available,
                                          const std::optional<shell::MonitorHandle>& primary);

// Applies every setting of `window` that differs from `cached` to the OS window and consumes
// the one-shot requests. Returns true when a size change was applied at once.
bool apply_window_changes(quorvel_window::Window& window, const quorvel_window::Window& cached, shell::Window& os,
                          const ShellMonitors& monitors);

// For each window entity with an OS window: applies the changed settings and refreshes the
// CachedWindow copy.
void changed_windows(quorvel_ecs::world::World& world);

struct DespawnWindowsState {
  std::vector<std::shared_ptr<shell::Window>> released;  // dropped at the next run
  std::size_t removed_cursor = 0;
  std::size_t exit_cursor = 0;
};

// WindowClosing for windows being closed (and for all on an exit request), WindowClosed and
// the release of the OS window for entities that lost their Window.
void despawn_windows(quorvel_ecs::world::World& world, quorvel_ecs::Local<DespawnWindowsState> state);

}  // namespace quorvel_shell::system

QUORVEL_SYSTEM(quorvel_shell::system::check_keyboard_focus_lost);
QUORVEL_TYPE(quorvel_shell::system::CachedWindow);
QUORVEL_TYPE(quorvel_shell::system::DespawnWindowsState);
QUORVEL_SYSTEM(quorvel_shell::system::changed_windows);
QUORVEL_SYSTEM(quorvel_shell::system::despawn_windows);
