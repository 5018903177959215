/*
 * Turns OS window and device events into engine events, and writes what the OS reports into the
 * Window component. The entity-level entry point checks the components, shows the event to the
 * adapter, translates on a copy of the Window, stores the copy if it was written and then
 * refreshes the cached window. Resizes and scale changes are sent to their queues at once, while
 * the other engine events are appended to the runner's buffer in arrival order. A redraw report
 * yields no event and only clears the runner's flag.
 */
#include "quorvel_shell/state.hpp"

#include <cmath>

#include "quorvel_shell/converters.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_shell::state {

namespace ev = quorvel_window::event;
namespace we = shell::window_event;
using quorvel_math::Vec2;
using quorvel_window::Window;

bool approx_eq_f32(float a, float b) {
  if (a == b) return true;
  // Without this test an infinity would equal any finite number, since an infinite difference is
  // not greater than the infinite relative bound below.
  if (std::isinf(a) || std::isinf(b)) return false;
  constexpr float eps = 1.1920929e-7f;
  float diff = std::fabs(a - b);
  // The absolute bound serves small values and the relative one large values: the next float above
  // 4.0 is about 4.8e-7 away, beyond the first bound but within the second. A NaN fails both
  // comparisons.
  return diff <= eps || diff <= std::fmax(std::fabs(a), std::fabs(b)) * eps;
}

void apply_os_resize(quorvel_ecs::Entity entity, Window& window, std::uint32_t width, std::uint32_t height,
                     quorvel_ecs::event::Events<ev::WindowResized>& resized) {
  window.resolution.set_physical_size(width, height);
  float f = window.resolution.effective_scale_factor();
  // The event carries the logical size while the window stores the physical one: 1280x720 at an
  // effective factor of 2 is reported as 640x360.
  resized.send(ev::WindowResized{entity, static_cast<float>(width) / f, static_cast<float>(height) / f});
}

void apply_os_scale_factor(quorvel_ecs::Entity entity, Window& window, double factor,
                           quorvel_ecs::event::Events<ev::WindowBackendScaleFactorChanged>& backend,
                           quorvel_ecs::event::Events<ev::WindowScaleFactorChanged>& changed) {
  // Both values must be read before the base factor is replaced; afterwards, without an override,
  // the new factor would be compared with itself and no change would ever be seen.
  float prior = window.resolution.effective_scale_factor();
  bool overridden = window.resolution.scale_factor_override.has_value();
  window.resolution.set_base_scale_factor(static_cast<float>(factor));
  backend.send(ev::WindowBackendScaleFactorChanged{entity, factor});
  // An override hides the OS factor from the application, so only the backend event is sent then.
  // Going from 1.0 to 1.5 without an override sends both events; with an override of 2.0 it sends
  // the first alone.
  if (!overridden && !approx_eq_f32(static_cast<float>(factor), prior)) {
    changed.send(ev::WindowScaleFactorChanged{entity, factor});
  }
}

bool translate_window_event(std::vector<ev::WindowEvent>& buffer, bool& ran_update_since_last_redraw,
                            quorvel_ecs::Entity e, Window& window, shell::WindowEvent event, ImmediateQueues queues) {
  // Each branch that alters the window must set this: the entity-level caller passes a copy and
  // throws it away when the result is false.
  bool written = false;
  auto push = [&](auto value) { buffer.push_back(ev::WindowEvent{std::move(value)}); };
  // Read before the event is applied; the cursor and touch branches use it to turn physical
  // coordinates into logical ones.
  float scale = window.resolution.effective_scale_factor();
  std::visit(
      [&](auto& os) {
        using T = std::decay_t<decltype(os)>;
        if constexpr (std::is_same_v<T, we::Resized>) {
          apply_os_resize(e, window, os.size.width, os.size.height, queues.resized);
          written = true;
        } else if constexpr (std::is_same_v<T, we::ScaleFactorChanged>) {
          apply_os_scale_factor(e, window, os.scale_factor, queues.backend_scale, queues.scale);
          written = true;
        } else if constexpr (std::is_same_v<T, we::Moved>) {
          // Replaces whatever placement was asked for with the coordinates the OS reports.
          window.position = quorvel_window::window::WindowPosition{
              quorvel_window::window::WindowPosition::At{os.position.x, os.position.y}};
          written = true;
          push(ev::WindowMoved{e, quorvel_math::IVec2{os.position.x, os.position.y}});
        } else if constexpr (std::is_same_v<T, we::CloseRequested>) {
          push(ev::WindowCloseRequested{e});
        } else if constexpr (std::is_same_v<T, we::Destroyed>) {
          push(ev::WindowDestroyed{e});
        } else if constexpr (std::is_same_v<T, we::DroppedFile>) {
          // The path is moved out of the event, so the event is spent after translation; committed
          // and preedit text are treated the same way.
          push(ev::FileDragAndDrop{ev::FileDragAndDrop::DroppedFile{e, std::move(os.path)}});
        } else if constexpr (std::is_same_v<T, we::HoveredFile>) {
          push(ev::FileDragAndDrop{ev::FileDragAndDrop::HoveredFile{e, std::move(os.path)}});
        } else if constexpr (std::is_same_v<T, we::HoveredFileCancelled>) {
          push(ev::FileDragAndDrop{ev::FileDragAndDrop::HoveredFileCanceled{e}});
        } else if constexpr (std::is_same_v<T, we::Focused>) {
          window.focused = os.focused;
          written = true;
          push(ev::WindowFocused{e, os.focused});
        } else if constexpr (std::is_same_v<T, we::KeyboardInput>) {
          // Keys SDL synthesises around focus changes are not input.
          if (!os.is_synthetic) push(converters::convert_keyboard_event(std::move(os.event), e));
        } else if constexpr (std::is_same_v<T, we::ImeEvent>) {
          using Ime = ev::Ime;
          switch (os.ime.kind) {
            case shell::Ime::Enabled: push(Ime{Ime::Enabled{e}}); break;
            case shell::Ime::Disabled: push(Ime{Ime::Disabled{e}}); break;
            case shell::Ime::Commit: push(Ime{Ime::Commit{e, std::move(os.ime.text)}}); break;
            case shell::Ime::Preedit: {
              // Stays empty when the OS gives no cursor range for the composed text.
              std::optional<std::pair<std::uint64_t, std::uint64_t>> cursor;
              if (os.ime.cursor)
                cursor = std::pair<std::uint64_t, std::uint64_t>(os.ime.cursor->first, os.ime.cursor->second);
              push(Ime{Ime::Preedit{e, std::move(os.ime.text), cursor}});
              break;
            }
          }
        } else if constexpr (std::is_same_v<T, we::CursorMoved>) {
          std::optional<Vec2> delta;
          // The delta is measured from the stored position, so this must come before the new one
          // is stored. At scale 2, a move from (100, 40) to (110, 50) gives a delta of (5, 5) and
          // a position of (55, 25). Without a previous position inside the window the delta is
          // empty, not zero.
          if (auto prev = window.physical_cursor_in_window()) {
            delta = Vec2{(static_cast<float>(os.position.x) - prev->first) / scale,
                         (static_cast<float>(os.position.y) - prev->second) / scale};
          }
          window.set_physical_cursor(std::pair{os.position.x, os.position.y});
          written = true;
          Vec2 position{static_cast<float>(os.position.x / static_cast<double>(scale)),
                        static_cast<float>(os.position.y / static_cast<double>(scale))};
          push(ev::CursorMoved{e, position, delta});
        } else if constexpr (std::is_same_v<T, we::CursorEntered>) {
          push(ev::CursorEntered{e});
        } else if constexpr (std::is_same_v<T, we::CursorLeft>) {
          // Forgets the position, so the first move after the cursor returns does not report a
          // jump from where it left.
          window.set_physical_cursor(std::nullopt);
          written = true;
          push(ev::CursorLeft{e});
        } else if constexpr (std::is_same_v<T, we::MouseWheel>) {
          using quorvel_input::mouse::MouseScrollUnit;
          if (os.delta.kind == shell::MouseScrollDelta::Line) {
            push(quorvel_input::mouse::MouseWheel{MouseScrollUnit::Line, os.delta.line_x, os.delta.line_y, e});
          } else {
            // Pixel amounts are passed on as they come, without dividing by the scale factor.
            push(quorvel_input::mouse::MouseWheel{MouseScrollUnit::Pixel, static_cast<float>(os.delta.pixel.x),
                                                  static_cast<float>(os.delta.pixel.y), e});
          }
        } else if constexpr (std::is_same_v<T, we::MouseInput>) {
          push(quorvel_input::mouse::MouseButtonInput{converters::convert_mouse_button(os.button),
                                                      converters::convert_element_state(os.state), e});
        } else if constexpr (std::is_same_v<T, we::PinchGesture>) {
          push(quorvel_input::gestures::PinchGesture{static_cast<float>(os.delta)});
        } else if constexpr (std::is_same_v<T, we::PanGesture>) {
          push(quorvel_input::gestures::PanGesture{Vec2{os.delta.x, os.delta.y}});
        } else if constexpr (std::is_same_v<T, we::DoubleTapGesture>) {
          push(quorvel_input::gestures::DoubleTapGesture{});
        } else if constexpr (std::is_same_v<T, we::RotationGesture>) {
          push(quorvel_input::gestures::RotationGesture{os.delta});
        } else if constexpr (std::is_same_v<T, we::TouchEvent>) {
          double f = static_cast<double>(scale);
          // A factor the validator refuses stops the program here, before it reaches the
          // conversion of the touch location.
          if (!converters::validate_scale_factor(f)) {
            quorvel_utils::panic("assertion failed: validate_scale_factor(scale_factor)");
          }
          auto [x, y] = converters::to_logical_position(os.touch.location.x, os.touch.location.y, f);
          std::optional<quorvel_input::touch::ForceTouch> force;
          if (os.touch.force) force = converters::convert_force(*os.touch.force);
          push(quorvel_input::touch::TouchInput{converters::convert_touch_phase(os.touch.phase),
                                                Vec2{static_cast<float>(x), static_cast<float>(y)}, e, force,
                                                os.touch.id});
        } else if constexpr (std::is_same_v<T, we::ThemeChanged>) {
          push(ev::WindowThemeChanged{e, os.theme == shell::Theme::Dark ? quorvel_window::window::WindowTheme::Dark
                                                                        : quorvel_window::window::WindowTheme::Light});
        } else if constexpr (std::is_same_v<T, we::Occluded>) {
          push(ev::WindowOccluded{e, os.occluded});
        } else if constexpr (std::is_same_v<T, we::RedrawRequested>) {
          // Opens the gate in the runner's pass: its next wanted update may run at once instead of
          // requesting another redraw.
          ran_update_since_last_redraw = false;
        }
        // Modifiers, touchpad pressure and axis motion produce nothing.
      },
      event);
  return written;
}

void translate_entity_window_event(quorvel_ecs::World& world, std::vector<ev::WindowEvent>& buffer,
                                   bool& ran_update_since_last_redraw, quorvel_ecs::Entity entity,
                                   shell::WindowEvent event,
                                   const std::function<void(const shell::WindowEvent&)>& to_adapter) {
  // The entity may have been despawned while its OS event was still on the way, so its existence
  // is checked before the lookup.
  const Window* current = world.contains_entity(entity) ? world.get<Window>(entity) : nullptr;
  if (!current || !world.get<system::CachedWindow>(entity)) {
    QUORVEL_WARN("quorvel_shell::state", "Window ", entity.debug_format(), " is missing `Window` component, skipping event ",
                 shell::debug_format(event));
    return;
  }
  // The adapter must see the event before translation, which moves paths and text out of it.
  to_adapter(event);
  // Translated on a copy, so that an event that writes nothing leaves the component unmarked.
  Window window = *current;
  if (translate_window_event(buffer, ran_update_since_last_redraw, entity, window, std::move(event),
                             {world.resource<quorvel_ecs::event::Events<ev::WindowResized>>(),
                              world.resource<quorvel_ecs::event::Events<ev::WindowBackendScaleFactorChanged>>(),
                              world.resource<quorvel_ecs::event::Events<ev::WindowScaleFactorChanged>>()})) {
    *world.get_mut<Window>(entity) = std::move(window);
  }
  // Read after the write-back above, so that a write made by this very event counts as a change.
  // The component id is present, since the entity was found to have a Window.
  auto ticks = world.get_ticks_by_id(entity, *world.component_id<Window>());
  if (ticks && ticks->is_changed(world.last_change_tick(), world.change_tick())) {
    world.get_mut<system::CachedWindow>(entity)->window = *world.get<Window>(entity);
  }
}

void translate_device_event(std::vector<ev::WindowEvent>& buffer, const shell::DeviceEvent& event) {
  // Raw mouse motion is the one device event passed on; it names no window and its deltas are not
  // scaled.
  if (const auto* m = std::get_if<shell::device_event::MouseMotion>(&event)) {
    buffer.push_back(
        ev::WindowEvent{quorvel_input::mouse::MouseMotion{Vec2{static_cast<float>(m->dx), static_cast<float>(m->dy)}}});
  }
}

}  // namespace quorvel_shell::state
