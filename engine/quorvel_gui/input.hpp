#pragma once
// The engine's input and window events turned into the GUI's events, and the systems that feed
// them to the context of the window they happened in.
#include <optional>

#include "gui/input.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_input/mouse.hpp"
#include "quorvel_input/touch.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_window/event.hpp"

namespace quorvel_gui::input {

using quorvel_ecs::Entity;

// The GUI key for a physical key, or nothing for the keys the GUI does not know.
std::optional<gui::Key> gui_key(quorvel_input::keyboard::KeyCode code);
std::optional<gui::PointerButton> gui_button(quorvel_input::mouse::MouseButton button);

// The modifier keys held, kept from the keyboard events themselves so the state matches the
// order in which the GUI sees the keys.
struct ModifierTracker {
  bool shift_left = false, shift_right = false;
  bool ctrl_left = false, ctrl_right = false;
  bool alt_left = false, alt_right = false;
  bool super_left = false, super_right = false;

  // Notes a key event; true when it was a modifier key.
  bool note(const quorvel_input::keyboard::KeyboardInput& event);
  gui::Modifiers modifiers() const {
    return {ctrl_left || ctrl_right, shift_left || shift_right, alt_left || alt_right, super_left || super_right};
  }
  void clear() { *this = {}; }
};

// The GUI events of one keyboard event, in order: the key itself, then the characters a press
// types (none while Ctrl, Alt or Super is held, so shortcuts type nothing).
std::vector<gui::InputEvent> keyboard_events(const quorvel_input::keyboard::KeyboardInput& event,
                                             const gui::Modifiers& modifiers);
// Wheel amounts in lines; pixel amounts are turned into lines of `line_height` pixels.
gui::Wheel wheel_event(const quorvel_input::mouse::MouseWheel& event, float line_height);

// Touches act as the left button: only the first touch down drives the pointer until it ends.
struct TouchTracker {
  std::optional<std::uint64_t> active;
  std::vector<gui::InputEvent> events(const quorvel_input::touch::TouchInput& event);
};

// Everything the input system keeps between updates.
struct InputState {
  ModifierTracker modifiers;
  TouchTracker touches;
};

// Adds a context to every window and image-target entity that has none.
void init_contexts(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<
        Entity,
        std::tuple<quorvel_ecs::query::filter::Or<quorvel_ecs::query::filter::With<quorvel_window::window::Window>,
                                                  quorvel_ecs::query::filter::With<GuiRenderToImage>>,
                   quorvel_ecs::query::filter::Without<GuiContext>>>
        entities);

using WindowContextQuery = quorvel_ecs::Query<std::tuple<Entity, GuiContext&, const quorvel_window::window::Window&>>;

// Display size and scale of each window's context from its `Window`, then the window's input
// events, each to the context of the window it names, in the order the window received them
// when they come through the ordered `WindowEvent` stream.
void process_input(quorvel_ecs::Local<InputState> state,
                   quorvel_ecs::event::EventReader<quorvel_window::event::WindowEvent> ordered,
                   quorvel_ecs::event::EventReader<quorvel_input::keyboard::KeyboardInput> keyboard,
                   quorvel_ecs::event::EventReader<quorvel_input::mouse::MouseButtonInput> buttons,
                   quorvel_ecs::event::EventReader<quorvel_input::mouse::MouseWheel> wheels,
                   quorvel_ecs::event::EventReader<quorvel_input::touch::TouchInput> touches,
                   quorvel_ecs::event::EventReader<quorvel_window::event::CursorMoved> cursor_moved,
                   quorvel_ecs::event::EventReader<quorvel_window::event::CursorLeft> cursor_left,
                   quorvel_ecs::event::EventReader<quorvel_window::event::WindowFocused> focus,
                   WindowContextQuery windows);

}  // namespace quorvel_gui::input

QUORVEL_TYPE_AS(quorvel_gui::input::InputState, "quorvel_gui::input::InputState");
QUORVEL_SYSTEM(quorvel_gui::input::init_contexts);
QUORVEL_SYSTEM(quorvel_gui::input::process_input);
