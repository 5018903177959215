/*
 * Building the plugin runs the factory and, if a library comes back, stores it in the world as a
 * resource with three systems around it. One runs in PreStartup, one feeds gamepad events in
 * PreUpdate, and one plays rumble in PostUpdate. If the factory fails, the error is logged and
 * neither resources nor systems are added, so no system runs without its backend.
 */
#include "quorvel_gamepads/plugin.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_gamepads/backend_system.hpp"
#include "quorvel_gamepads/rumble.hpp"
#include "quorvel_gamepads/sdl_library.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gamepads {

GamepadBackendPlugin::GamepadBackendPlugin() : factory_([] { return sdl_library::create(); }) {}

void GamepadBackendPlugin::build(quorvel_app::App& app) {
  auto created = factory_();
  if (!created) {
    QUORVEL_ERROR("quorvel_gamepads", "Failed to start the gamepad library: ", created.error());
    return;
  }
  app.insert_resource(GamepadBackend{std::move(created).value()});
  // A resource that is already in the world is kept, not reset.
  if (!app.world().contains_resource<GamepadBackendIds>()) app.init_resource<GamepadBackendIds>();
  if (!app.world().contains_resource<rumble::RunningRumbleEffects>()) app.init_resource<rumble::RunningRumbleEffects>();
  using quorvel_ecs::system::make_system;
  app.add_systems(quorvel_app::PreStartup{}, make_system<&backend_system::gamepad_backend_startup_system>());
  // Ordered ahead of InputSystem so that set sees this frame's gamepad events.
  app.add_systems(quorvel_app::PreUpdate{}, quorvel_ecs::schedule::config::SystemConfigs(
                                                make_system<&backend_system::gamepad_backend_event_system>())
                                                .before(quorvel_input::InputSystem{}));
  app.add_systems(quorvel_app::PostUpdate{},
                  quorvel_ecs::schedule::config::SystemConfigs(make_system<&rumble::play_gamepad_rumble>())
                      .in_set(rumble::RumbleSystem{}));
}

}  // namespace quorvel_gamepads
