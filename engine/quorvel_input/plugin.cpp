/*
 * Wires input handling into an app at build time. Input events wait in typed queues until the
 * PreUpdate systems fold them into state that gameplay code can query: ButtonInput, the mouse
 * accumulators, Touches and the Gamepad component. Every system added here joins the InputSystem
 * set, so code that needs the current update's input can order itself after that one set. Build
 * only registers things; no input is processed until the app updates.
 */
#include "quorvel_input/plugin.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_input/gestures.hpp"
#include "quorvel_input/input_systems.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_input {

void InputPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using namespace gamepad;
  using button_input::ButtonInput;
  const quorvel_app::PreUpdate pre_update;

  app.add_event<keyboard::KeyboardInput>().add_event<keyboard::KeyboardFocusLost>();
  // A resource that is already present is kept, so keys an app marked as held before adding this
  // plugin stay held.
  app.init_resource<ButtonInput<keyboard::KeyCode>>();
  app.add_systems(pre_update, SystemConfigs(make_system<&keyboard::keyboard_input_system>()).in_set(InputSystem{}));

  app.add_event<mouse::MouseButtonInput>().add_event<mouse::MouseMotion>().add_event<mouse::MouseWheel>();
  app.init_resource<ButtonInput<mouse::MouseButton>>();
  {
    // No order is declared among these three, since button state, motion and scroll live in
    // separate resources.
    std::vector<SystemConfigs> group;
    group.emplace_back(make_system<&mouse::mouse_button_input_system>());
    group.emplace_back(make_system<&mouse::accumulate_mouse_motion_system>());
    group.emplace_back(make_system<&mouse::accumulate_mouse_scroll_system>());
    app.add_systems(pre_update, SystemConfigs::group(std::move(group)).in_set(InputSystem{}));
  }
  // No system here folds gestures into state, so a consumer reads them straight from their queues.
  app.add_event<gestures::PinchGesture>()
      .add_event<gestures::RotationGesture>()
      .add_event<gestures::DoubleTapGesture>()
      .add_event<gestures::PanGesture>();
  app.add_event<GamepadEvent>()
      .add_event<GamepadConnectionEvent>()
      .add_event<GamepadButtonChangedEvent>()
      .add_event<GamepadButtonStateChangedEvent>()
      .add_event<GamepadAxisChangedEvent>()
      .add_event<RawGamepadEvent>()
      .add_event<RawGamepadAxisChangedEvent>()
      .add_event<RawGamepadButtonChangedEvent>()
      .add_event<GamepadRumbleRequest>();
  app.init_resource<mouse::AccumulatedMouseMotion>().init_resource<mouse::AccumulatedMouseScroll>();
  // A gamepad entity always has settings.
  (void)app.world().add_required_component<Gamepad, GamepadSettings>();
  {
    std::vector<SystemConfigs> group;
    group.emplace_back(make_system<&gamepad_connection_system>());
    // Connection handling has to come first because it gives the entity its Gamepad. When a pad
    // connects and sends South at 1.0 in the same update, the press then finds a Gamepad to act on
    // and South ends just pressed.
    group.emplace_back(SystemConfigs(make_system<&gamepad_event_processing_system>())
                           .after(quorvel_ecs::schedule::function_sets::system_set<&gamepad_connection_system>()));
    app.add_systems(pre_update, SystemConfigs::group(std::move(group)).in_set(InputSystem{}));
  }
  app.add_event<touch::TouchInput>();
  app.init_resource<touch::Touches>();
  app.add_systems(pre_update, SystemConfigs(make_system<&touch::touch_screen_input_system>()).in_set(InputSystem{}));

  // Registration lets reflection find these types by name and build them from text. The types they
  // hold, such as KeyCode, Vec2 and AxisSettings, become available along with them and need no
  // line of their own.
  app.register_type<ButtonState>()
      .register_type<keyboard::KeyboardInput>()
      .register_type<mouse::MouseButtonInput>()
      .register_type<gestures::PinchGesture>()
      .register_type<gestures::RotationGesture>()
      .register_type<gestures::DoubleTapGesture>()
      .register_type<gestures::PanGesture>()
      .register_type<touch::TouchInput>()
      .register_type<RawGamepadEvent>()
      .register_type<RawGamepadAxisChangedEvent>()
      .register_type<RawGamepadButtonChangedEvent>()
      .register_type<Gamepad>()
      .register_type<GamepadConnectionEvent>()
      .register_type<GamepadButtonChangedEvent>()
      .register_type<GamepadAxisChangedEvent>()
      .register_type<GamepadButtonStateChangedEvent>()
      .register_type<GamepadConnection>()
      .register_type<GamepadSettings>()
      .register_type<GamepadAxis>()
      .register_type<GamepadButton>()
      .register_type<GamepadInput>()
      .register_type<mouse::AccumulatedMouseMotion>()
      .register_type<mouse::AccumulatedMouseScroll>();
}

}  // namespace quorvel_input
