#pragma once
// The few X11 calls SDL does not wrap. Kept apart so X11's macros (None, KeyPress, ...)
// stay out of the rest of the shell.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// An output the X server shows a picture on, as RandR tells it.
struct Output {
  int screen = 0;    // the X screen it belongs to
  std::string name;  // RandR's name of the output, unique within its screen
  int x = 0, y = 0;  // on its screen's root window
  std::uint32_t width = 0, height = 0;
  std::uint32_t refresh_millihertz = 0;  // 0 when the server cannot tell
  std::uint16_t depth = 0;
  struct Mode {
    std::uint32_t width = 0, height = 0, refresh_millihertz = 0;
  };
  // The output's own that fit the screen where the output is, in RandR's order (the preferred
  // first).
  std::vector<Mode> modes;
};
// The lit outputs of every screen: the default screen first, each screen's primary output
// first within it. Nothing when not on X11 or without RandR 1.3: then SDL's displays are all
// there is. Read from the server again only after it announced a change.
std::optional<std::vector<Output>> outputs();
// Asks `window`'s X server to announce output changes on every screen; `outputs` answers
// nothing until this was called.
void watch_outputs(SDL_Window* window);
// Marks the outputs read before stale when `msg` is a RandR notification.
void note_event(const SDL_SysWMmsg& msg);
// Where the X window of `window` is now: its screen and its rectangle on the root window.
struct Geometry {
  int screen = 0;
  int x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};
std::optional<Geometry> geometry(SDL_Window* window);
// A ConfigureNotify of the X window `msg` is about, counted with `own_window`: the window's id.
std::optional<unsigned long> configured_window(const SDL_SysWMmsg& msg);
// Where the pointer is now, asked of the X server of `window`'s display: the screen it is on and
// its place on that screen's root window. Nothing when not on X11.
struct PointerAt {
  int screen = 0;
  int x = 0, y = 0;
  friend bool operator==(const PointerAt&, const PointerAt&) = default;
};
std::optional<PointerAt> pointer_position(SDL_Window* window);

}  // namespace shell::x11
