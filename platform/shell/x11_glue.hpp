#pragma once
// The few X11 calls SDL does not wrap. Kept apart so X11's macros (None, KeyPress, ...)
// stay out of the rest of the shell.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/window.hpp"

struct SDL_Window;
union SDL_Event;
struct SDL_SysWMmsg;

namespace shell::x11 {

struct XKey {
  bool press = false;
  std::uint32_t keycode = 0;  // the X key code
  std::uint32_t keysym = 0;   // with the modifiers of the event applied
  char32_t character = 0;     // what the keysym types, 0 if nothing
  bool dead = false;
  char32_t dead_character = 0;  // for a dead key, the mark it stands for (0 if unknown)
};

// The X key event inside an SDL system event, if it carries one.
std::optional<XKey> key_event(const SDL_SysWMmsg& msg);
// Makes Xlib safe for several threads (the render thread presents on the display the event
// loop reads). Must come before any other Xlib call of the process; later calls do nothing.
void init_threads();
// Handles of an SDL window on X11; false on other window systems.
bool window_handles(SDL_Window* window, RawWindowHandle& window_handle, RawDisplayHandle& display_handle);
// Sets the window's X11 class (WM_CLASS) to `name` for both of its parts.
bool set_class_name(SDL_Window* window, const std::string& name);
// Tells GTK-style window managers which theme variant to decorate the window with
// (_GTK_THEME_VARIANT: "light" or "dark"; none removes it, following the system). False when not on X11.
bool set_theme_variant(SDL_Window* window, std::optional<Theme> theme);
// Asks the window manager to start an interactive move (direction -1) or resize from
// a `ResizeDirection`. False when not on X11.
bool start_move_resize(SDL_Window* window, int direction);

// Watches the X connection of `window`'s display: once the server goes away, Xlib no longer
// ends the process (its default) but `connection_lost()` turns true, so the loop can end
// through its own exit path. Installed once; later calls do nothing.
void watch_connection(SDL_Window* window);
bool connection_lost();
// Xlib's default error handler ends the process. Installs one, before SDL starts (which puts
// back the handler it found when it quits, just before it closes its second connection and
// reads what errors are left), that reports an error and lets the program go on. It is silent
// on errors about a window counted with `own_window` that has gone: destroyed by another client,
// or released while the message SDL wakes its own wait with (sent on a second connection to one
// of the loop's windows) was on its way. Later calls do nothing.
void handle_errors();
void own_window(SDL_Window* window);
// The X id of a window counted with `own_window` when `msg` tells it was destroyed (by anyone);
// from then on no error of a request about it is reported.
std::optional<unsigned long> destroyed_window(const SDL_SysWMmsg& msg);
// Waits up to `ms` for an SDL event (0: polls once): 1 when `event` was filled, 0 when none
// came, -1 when the X connection broke meanwhile. SDL goes on reading a broken connection
// inside the same call and crashes on what it reads, so the break jumps straight back here;
// only C frames of SDL and Xlib lie between, and SDL is not called again afterwards.
int wait_event(SDL_Event* event, int ms);

}  // namespace shell::x11
