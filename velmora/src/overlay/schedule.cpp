/*
 * Registers the overlay and credits systems with the app: one group at startup to create cameras
 * and sprites, the rest on every update to size, animate and show them. Systems exchange results
 * through shared components and resources, so each must cope with seeing a value from the previous
 * frame.
 */
#include "velmora/src/overlay/schedule.hpp"

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "velmora/src/overlay/animation.hpp"
#include "velmora/src/overlay/camera.hpp"
#include "velmora/src/overlay/credits.hpp"
#include "velmora/src/overlay/sprite.hpp"

namespace velmora::overlay::schedule {

void add_overlay_systems(quorvel_app::App& app) {
  using quorvel_app::main_schedule::Startup;
  using quorvel_app::main_schedule::Update;
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  // Creates the entities that the update systems look up; those systems return early while a
  // lookup fails.
  app.add_systems(Startup{}, SystemConfigs::group(make_system<&camera::setup_overlay_camera>(),
                                                  make_system<&sprite::setup_overlay_sprite>(),
                                                  make_system<&camera::setup_static_overlay_camera>(),
                                                  make_system<&sprite::setup_static_overlay_sprite>(),
                                                  make_system<&credits::setup_credits_camera>(),
                                                  make_system<&credits::setup_credits_sprite>()));
  // Run on every update rather than on a resize event, so a changed window size is picked up
  // without further wiring.
  app.add_systems(Update{}, SystemConfigs::group(make_system<&camera::update_overlay_camera_viewport>(),
                                                 make_system<&sprite::update_overlay_sprite_size>(),
                                                 make_system<&camera::update_static_overlay_camera_viewport>(),
                                                 make_system<&credits::update_credits_camera_viewport>()));
  app.add_systems(Update{}, SystemConfigs::group(make_system<&sprite::update_static_overlay_sprite_size>(),
                                                 make_system<&credits::update_credits_sprite_size>()));
  // setup_snapshot_overlay_controller does its work once but is registered here so it can try
  // again until the overlay sprite exists; its done flag then turns it into an early return.
  app.add_systems(Update{}, SystemConfigs::group(make_system<&sprite::setup_snapshot_overlay_controller>(),
                                                 make_system<&animation::snapshot_overlay_system>(),
                                                 make_system<&animation::shake_transition_system>(),
                                                 make_system<&animation::static_overlay_visibility_system>()));
  // The four credits systems share CreditsState. As no order is set between them, a change to
  // visible may reach the sprite in the same frame or in the next one.
  app.add_systems(Update{}, SystemConfigs(make_system<&credits::audio_finale_runtime_system>()));
  app.add_systems(Update{}, SystemConfigs(make_system<&credits::reset_credits_on_play_start>()));
  app.add_systems(Update{}, SystemConfigs(make_system<&credits::credits_autohide_system>()));
  app.add_systems(Update{}, SystemConfigs(make_system<&credits::credits_visibility_system>()));
}

}  // namespace velmora::overlay::schedule
