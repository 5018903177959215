/*
 * Translates keyboard, mouse, touch and window events into GUI events and feeds them to the
 * context of the window they name. The hub is process_input: it refreshes the size and scale of
 * the window contexts, then passes events to Deliver, which picks a translation by event type and
 * hands the results to a feed callback. Held modifiers and the touch that drives the pointer live
 * in a system-local InputState, so they last from one run to the next and are shared by all
 * windows. A window needs its context from init_contexts first, because events for a window the
 * query cannot find are dropped.
 */
#include "quorvel_gui/input.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_input/button_input.hpp"

namespace quorvel_gui::input {

using quorvel_input::keyboard::KeyboardInput;
using quorvel_input::keyboard::KeyCode;

// Named keys go through the switch; letters and digits use arithmetic on the key index, which
// relies on both enums listing them contiguously and in the same order. The left and right keys of
// a modifier collapse into one GUI key, so keyboard_events has to work out whether the pair is
// still held.
std::optional<gui::Key> gui_key(KeyCode code) {
  using K = gui::Key;
  switch (code.code()) {
    case KeyCode::Tab: return K::Tab;
    case KeyCode::ArrowLeft: return K::Left;
    case KeyCode::ArrowRight: return K::Right;
    case KeyCode::ArrowUp: return K::Up;
    case KeyCode::ArrowDown: return K::Down;
    case KeyCode::PageUp: return K::PageUp;
    case KeyCode::PageDown: return K::PageDown;
    case KeyCode::Home: return K::Home;
    case KeyCode::End: return K::End;
    case KeyCode::Insert: return K::Insert;
    case KeyCode::Delete: return K::Delete;
    case KeyCode::Backspace: return K::Backspace;
    case KeyCode::Space: return K::Space;
    case KeyCode::Enter: return K::Enter;
    case KeyCode::Escape: return K::Escape;
    case KeyCode::NumpadEnter: return K::KeypadEnter;
    case KeyCode::ControlLeft:
    case KeyCode::ControlRight: return K::Ctrl;
    case KeyCode::ShiftLeft:
    case KeyCode::ShiftRight: return K::Shift;
    case KeyCode::AltLeft:
    case KeyCode::AltRight: return K::Alt;
    case KeyCode::SuperLeft:
    case KeyCode::SuperRight: return K::Super;
    default: break;
  }
  const auto index = code.index();
  // KeyC lies 2 past KeyA, so it becomes K::A + 2, the third letter.
  if (index >= KeyCode(KeyCode::KeyA).index() && index <= KeyCode(KeyCode::KeyZ).index()) {
    return K(std::size_t(K::A) + (index - KeyCode(KeyCode::KeyA).index()));
  }
  if (index >= KeyCode(KeyCode::Digit0).index() && index <= KeyCode(KeyCode::Digit9).index()) {
    return K(std::size_t(K::Digit0) + (index - KeyCode(KeyCode::Digit0).index()));
  }
  // Numpad digits share the GUI keys of the top row: Numpad7 gives Digit0 + 7, the same result as
  // Digit7. Enter differs, as its numpad key has a GUI key of its own.
  if (index >= KeyCode(KeyCode::Numpad0).index() && index <= KeyCode(KeyCode::Numpad9).index()) {
    return K(std::size_t(K::Digit0) + (index - KeyCode(KeyCode::Numpad0).index()));
  }
  return std::nullopt;
}

// Buttons without a GUI counterpart give nothing, and Deliver then feeds no event for them.
std::optional<gui::PointerButton> gui_button(quorvel_input::mouse::MouseButton button) {
  using B = quorvel_input::mouse::MouseButton;
  switch (button.kind) {
    case B::Left: return gui::PointerButton::Left;
    case B::Right: return gui::PointerButton::Right;
    case B::Middle: return gui::PointerButton::Middle;
    default: return std::nullopt;
  }
}

// Each side has its own flag, so letting go of one Shift while the other is down leaves the
// modifier on. Repeated presses only set the same flag again.
bool ModifierTracker::note(const KeyboardInput& event) {
  const bool down = quorvel_input::is_pressed(event.state);
  switch (event.key_code.code()) {
    case KeyCode::ShiftLeft: shift_left = down; return true;
    case KeyCode::ShiftRight: shift_right = down; return true;
    case KeyCode::ControlLeft: ctrl_left = down; return true;
    case KeyCode::ControlRight: ctrl_right = down; return true;
    case KeyCode::AltLeft: alt_left = down; return true;
    case KeyCode::AltRight: alt_right = down; return true;
    case KeyCode::SuperLeft: super_left = down; return true;
    case KeyCode::SuperRight: super_right = down; return true;
    default: return false;
  }
}

namespace {
// The code points of UTF-8 text; malformed bytes are dropped.
std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2
    // >> 4 is 14, so three. A stray continuation byte such as 0x80 matches no pattern and gives 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // The second test keeps the loop below inside the text when a sequence is cut off at its end.
    if (len == 0 || i + len > text.size()) {
      ++i;
      continue;
    }
    // Masks the length marker off the lead byte. For C3 A9 this leaves 3, and the loop then makes
    // (3 << 6) | 0x29 = 0xE9.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont >> 6) != 2) {
        ok = false;
        break;
      }
      c = (c << 6) | (cont & 0x3f);
    }
    if (ok) {
      i += len;
      out.push_back(c);
    } else {
      // Only the lead byte is given up, since the byte that broke the sequence may start a valid
      // one: C3 41 loses C3 and still yields 'A'.
      ++i;
    }
  }
  return out;
}
}  // namespace

std::vector<gui::InputEvent> keyboard_events(const KeyboardInput& event, const gui::Modifiers& modifiers) {
  std::vector<gui::InputEvent> out;
  const bool down = quorvel_input::is_pressed(event.state);
  // A key that gui_key does not map gives no key event, but its press can still produce text
  // further down.
  if (auto key = gui_key(event.key_code)) {
    // Either key of a modifier is one GUI key: it is down while either is held.
    bool held = down;
    switch (*key) {
      case gui::Key::Ctrl: held = modifiers.ctrl; break;
      case gui::Key::Shift: held = modifiers.shift; break;
      case gui::Key::Alt: held = modifiers.alt; break;
      case gui::Key::Super: held = modifiers.super; break;
      default: break;
    }
    // With both Shift keys down, releasing one leaves modifiers.shift true, so that release is
    // reported as another KeyPressed; KeyReleased comes when the second one goes up.
    if (held) {
      out.emplace_back(gui::KeyPressed{*key, modifiers});
    } else {
      out.emplace_back(gui::KeyReleased{*key, modifiers});
    }
  }
  // Shift is left out on purpose of the test: shifted characters are ordinary text.
  const bool shortcut = modifiers.ctrl || modifiers.alt || modifiers.super;
  if (down && !shortcut) {
    if (event.logical_key.tag() == quorvel_input::keyboard::Key::Character) {
      for (char32_t c : code_points(event.logical_key.text())) {
        // Control characters, such as the 0x0D of a carriage return, and delete (0x7f) are not
        // text; the GUI hears of such keys through the key event above.
        if (c >= 0x20 && c != 0x7f) out.emplace_back(gui::TextInput{c});
      }
    } else if (event.logical_key.tag() == quorvel_input::keyboard::Key::Space) {
      // Space has a tag of its own, so the Character branch does not see it.
      out.emplace_back(gui::TextInput{U' '});
    }
  }
  return out;
}

// At 20 pixels per line, a 50 pixel scroll becomes 2.5 lines. A line height that is zero, negative
// or NaN falls back to 1, so the division stays defined.
gui::Wheel wheel_event(const quorvel_input::mouse::MouseWheel& event, float line_height) {
  if (event.unit == quorvel_input::mouse::MouseScrollUnit::Line) return {event.x, event.y};
  const float h = line_height > 0 ? line_height : 1.0f;
  return {event.x / h, event.y / h};
}

std::vector<gui::InputEvent> TouchTracker::events(const quorvel_input::touch::TouchInput& event) {
  using quorvel_input::touch::TouchPhase;
  std::vector<gui::InputEvent> out;
  // While one touch drives the pointer, other fingers are ignored through all their phases, so a
  // second finger can neither drag the pointer nor release the button.
  if (active && *active != event.id) return out;
  const gui::PointerMoved moved{event.position.x, event.position.y};
  switch (event.phase) {
    case TouchPhase::Started:
      // A repeated start of the driving touch must not press the button twice.
      if (active) return out;
      active = event.id;
      // The move comes before the press so that the press lands where the finger is, not at the
      // pointer's last position.
      out.emplace_back(moved);
      out.emplace_back(gui::ButtonPressed{gui::PointerButton::Left});
      break;
    case TouchPhase::Moved:
      // With no driving touch, moves are dropped. This happens when focus loss has cleared it and
      // the finger is still sliding.
      if (active) out.emplace_back(moved);
      break;
    case TouchPhase::Ended:
    case TouchPhase::Canceled:
      if (!active) return out;
      // Canceled ends the touch just as Ended does, or the button would stay down. The release
      // follows the last move, so it happens at the final position, and PointerLeft comes last
      // because a lifted finger leaves nothing hovering.
      active.reset();
      out.emplace_back(moved);
      out.emplace_back(gui::ButtonReleased{gui::PointerButton::Left});
      out.emplace_back(gui::PointerLeft{});
      break;
  }
  return out;
}

// The Without filter makes this fit to run again and again: an entity that already has a context
// is not matched, so its GUI state is not replaced.
void init_contexts(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<
        Entity,
        std::tuple<quorvel_ecs::query::filter::Or<quorvel_ecs::query::filter::With<quorvel_window::window::Window>,
                                                  quorvel_ecs::query::filter::With<GuiRenderToImage>>,
                   quorvel_ecs::query::filter::Without<GuiContext>>>
        entities) {
  for (Entity e : entities) commands.entity(e).insert(std::tuple{GuiContext::make_default()});
}

namespace {
// One wheel line in pixels, for wheels that report pixels.
constexpr float kPixelsPerLine = 20.0f;

using quorvel_window::event::WindowEvent;

// The window a GUI-relevant ordered event belongs to; nothing for the kinds the GUI ignores.
std::optional<Entity> gui_window(const WindowEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<Entity> {
        using E = std::decay_t<decltype(e)>;
        // The test has to be constexpr, as alternatives without a `window` member would otherwise
        // fail to compile. The list must agree with the overloads of Deliver: a kind handled there
        // but missing here never reaches it from the ordered stream.
        if constexpr (std::is_same_v<E, quorvel_window::event::WindowFocused> ||
                      std::is_same_v<E, quorvel_window::event::CursorMoved> ||
                      std::is_same_v<E, quorvel_window::event::CursorLeft> ||
                      std::is_same_v<E, quorvel_input::mouse::MouseWheel> ||
                      std::is_same_v<E, quorvel_input::mouse::MouseButtonInput> ||
                      std::is_same_v<E, quorvel_input::touch::TouchInput> ||
                      std::is_same_v<E, quorvel_input::keyboard::KeyboardInput>) {
          return e.window;
        } else {
          return std::nullopt;
        }
      },
      event.value);
}

// Turns one engine event into the GUI events it gives, handed to `feed` with its window.
template <class Feed>
struct Deliver {
  // Both members are references, so a Deliver must not outlive the process_input call that owns
  // the callback.
  InputState& state;
  Feed& feed;

  void operator()(const quorvel_window::event::WindowFocused& e) {
    // Keys and fingers may be let go while the window is unfocused, and those events may never
    // arrive here. Forgetting them keeps a modifier from sticking, as Alt would after switching
    // windows with Alt+Tab.
    if (!e.focused) {
      state.modifiers.clear();
      state.touches.active.reset();
    }
    feed(e.window, e.focused ? gui::InputEvent(gui::FocusGained{}) : gui::InputEvent(gui::FocusLost{}));
  }
  void operator()(const quorvel_window::event::CursorMoved& e) {
    feed(e.window, gui::PointerMoved{e.position.x, e.position.y});
  }
  void operator()(const quorvel_window::event::CursorLeft& e) { feed(e.window, gui::PointerLeft{}); }
  void operator()(const quorvel_input::mouse::MouseWheel& e) { feed(e.window, wheel_event(e, kPixelsPerLine)); }
  void operator()(const quorvel_input::mouse::MouseButtonInput& e) {
    if (auto b = gui_button(e.button)) {
      if (quorvel_input::is_pressed(e.state)) {
        feed(e.window, gui::ButtonPressed{*b});
      } else {
        feed(e.window, gui::ButtonReleased{*b});
      }
    }
  }
  void operator()(const quorvel_input::touch::TouchInput& e) {
    for (const gui::InputEvent& g : state.touches.events(e)) feed(e.window, g);
  }
  void operator()(const quorvel_input::keyboard::KeyboardInput& e) {
    // The tracker must be updated first: keyboard_events decides between press and release of a
    // modifier from these flags, so a ControlLeft press has to find ctrl already set.
    state.modifiers.note(e);
    for (const gui::InputEvent& g : keyboard_events(e, state.modifiers.modifiers())) feed(e.window, g);
  }
  // std::visit needs a callable for every alternative of the variant. The exact overloads above
  // win over this template, which swallows the remaining kinds.
  template <class E>
  void operator()(const E&) {}
};
}  // namespace

void process_input(quorvel_ecs::Local<InputState> state,
                   quorvel_ecs::event::EventReader<quorvel_window::event::WindowEvent> ordered,
                   quorvel_ecs::event::EventReader<quorvel_input::keyboard::KeyboardInput> keyboard,
                   quorvel_ecs::event::EventReader<quorvel_input::mouse::MouseButtonInput> buttons,
                   quorvel_ecs::event::EventReader<quorvel_input::mouse::MouseWheel> wheels,
                   quorvel_ecs::event::EventReader<quorvel_input::touch::TouchInput> touches,
                   quorvel_ecs::event::EventReader<quorvel_window::event::CursorMoved> cursor_moved,
                   quorvel_ecs::event::EventReader<quorvel_window::event::CursorLeft> cursor_left,
                   quorvel_ecs::event::EventReader<quorvel_window::event::WindowFocused> focus,
                   WindowContextQuery windows) {
  for (auto [entity, context, window] : windows) {
    gui::Context& ctx = context->get();
    // Size and scale are set before the events below are fed, so those events meet the current
    // layout.
    ctx.set_display_size(window.width(), window.height());
    const float scale = window.resolution.effective_scale_factor();
    // A scale of zero or less is ignored and the context keeps its last one.
    if (scale > 0 && scale != ctx.scale()) ctx.set_scale(scale);
  }
  auto feed = [&](Entity window, const gui::InputEvent& event) {
    auto item = windows.get(window);
    // The window may be gone or have no context by the time its event is read.
    if (item.is_err()) return;
    auto [entity, context, w] = item.value().get();
    context->get().feed(event);
  };
  Deliver<decltype(feed)> deliver{*state, feed};

  // A window with GUI input in the ordered stream this frame takes all its input from there, in
  // arrival order; the typed copies of those events are skipped so none is fed twice. Other
  // windows take theirs from the typed streams (senders that bypass the ordered stream), kind by
  // kind, as no order between kinds is known there.
  std::vector<const WindowEvent*> in_order;
  std::vector<Entity> ordered_windows;
  for (const WindowEvent& e : ordered.read()) {
    const std::optional<Entity> window = gui_window(e);
    if (!window) continue;
    // The addresses are used after this loop, so read() must yield references to stored events,
    // not temporaries.
    in_order.push_back(&e);
    if (std::find(ordered_windows.begin(), ordered_windows.end(), *window) == ordered_windows.end()) {
      ordered_windows.push_back(*window);
    }
  }
  for (const WindowEvent* e : in_order) std::visit(deliver, e->value);

  auto typed = [&](auto& reader) {
    for (const auto& e : reader.read()) {
      if (std::find(ordered_windows.begin(), ordered_windows.end(), e.window) == ordered_windows.end()) deliver(e);
    }
  };
  // This order has effects: a focus loss clears the modifiers before keyboard events are tracked,
  // cursor moves come before button presses so that clicks hit the new position, and the cursor
  // leaves only after its buttons are handled.
  typed(focus);
  typed(cursor_moved);
  typed(wheels);
  typed(buttons);
  typed(cursor_left);
  typed(touches);
  typed(keyboard);
}

}  // namespace quorvel_gui::input
