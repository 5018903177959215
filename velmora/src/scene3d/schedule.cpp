/*
 * Registers the 3D scene's systems with the app, one function for each area of the show. Startup
 * systems prepare things before the first update, and Update systems run on every frame. The
 * groups here ask for no order among their members, so a system should not count on its place in a
 * list. The model systems work together through shared records such as the panel's UiConfigs and
 * the AnimationTool, and through components on the model roots, not by calling one another.
 */
#include "velmora/src/scene3d/schedule.hpp"

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "velmora/src/nova_effect.hpp"
#include "velmora/src/scene3d/loading.hpp"
#include "velmora/src/scene3d/materials.hpp"
#include "velmora/src/scene3d/models.hpp"
#include "velmora/src/scene3d/setup.hpp"
#include "velmora/src/warp_stars_effect.hpp"

namespace velmora::scene3d::schedule {

using quorvel_app::main_schedule::Startup;
using quorvel_app::main_schedule::Update;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;

// setup_scene3d runs once at startup, the rest on every update. A lone system is wrapped in
// SystemConfigs directly, while several go through group.
void add_scene_setup_systems(quorvel_app::App& app) {
  app.add_systems(Startup{}, SystemConfigs(make_system<&setup::setup_scene3d>()));
  app.add_systems(Update{}, SystemConfigs::group(make_system<&setup::update_scene3d_camera_viewport>(),
                                                 make_system<&setup::update_lighting_system>(),
                                                 make_system<&rendering::update_pixelate_settings>(),
                                                 make_system<&systems::bloom_animation_system>()));
}

// A load can finish on any frame, so these systems look again on every update instead of running
// at startup. The two models have matching checks, starts and speed updates; the inspection is for
// the astronaut alone.
void add_model_loading_systems(quorvel_app::App& app) {
  app.add_systems(Update{}, SystemConfigs::group(make_system<&setup::check_astronaut_loading>(),
                                                 make_system<&setup::check_blackhole_loading>(),
                                                 make_system<&setup::inspect_astronaut_scene>(),
                                                 make_system<&setup::start_astronaut_animation>(),
                                                 make_system<&setup::start_blackhole_animation>(),
                                                 make_system<&setup::update_astronaut_model_animation_speed>(),
                                                 make_system<&setup::update_blackhole_model_animation_speed>()));
}

// The two directions work as a pair. Say manual control is off and the motion systems move the
// model to x = 2: the sync copies 2 into the panel without marking the record changed, so the
// write-back stays idle.
void add_model_placement_systems(quorvel_app::App& app) {
  app.add_systems(Update{}, SystemConfigs::group(make_system<&setup::sync_astronaut_gui_values_system>(),
                                                 make_system<&setup::sync_blackhole_gui_values_system>(),
                                                 make_system<&setup::update_astronaut_position_system>(),
                                                 make_system<&setup::update_blackhole_position_system>()));
}

// The setup systems look for marked roots that have neither animation yet, so they stay in Update
// to catch a root that appears late. The position and rotation systems match a root only once it
// carries their component. Scale, visibility and the gizmo do not wait for the animations.
void add_model_motion_systems(quorvel_app::App& app) {
  app.add_systems(Update{}, SystemConfigs::group(make_system<&systems::setup_astronaut_animations>(),
                                                 make_system<&systems::setup_blackhole_animations>(),
                                                 make_system<&systems::astronaut_position_animation_system>(),
                                                 make_system<&systems::astronaut_rotation_animation_system>(),
                                                 make_system<&systems::blackhole_position_animation_system>(),
                                                 make_system<&systems::blackhole_rotation_animation_system>(),
                                                 make_system<&systems::astronaut_scale_system>(),
                                                 make_system<&systems::blackhole_scale_system>(),
                                                 make_system<&systems::blackhole_visibility_system>(),
                                                 make_system<&systems::blackhole_gizmo_system>()));
}

// Both run from Update, with no startup half in this function.
void add_toon_swap_systems(quorvel_app::App& app) {
  app.add_systems(Update{}, SystemConfigs::group(make_system<&materials::apply_toon_material_system>(),
                                                 make_system<&materials::debug_astronaut_position_system>()));
}

void add_nova_systems(quorvel_app::App& app) {
  app.add_systems(Startup{}, SystemConfigs::group(make_system<&nova::setup_nova>(), make_system<&nova::preload_nova_assets>()));
  // The last three share NovaSkyboxState. The rehearsal needs the handles that manage_nova_skybox
  // stores, and the reset at play start clears a flag that it compares. If the reset runs after
  // it, the sky starts over on the next frame.
  app.add_systems(Update{}, SystemConfigs::group(make_system<&nova::spawn_nova_on_enable>(),
                                                 make_system<&nova::despawn_nova_on_disable>(),
                                                 make_system<&nova::sync_nova_config_from_ui>(),
                                                 make_system<&nova::update_nova_system>(),
                                                 make_system<&nova::process_nova_reset_request>(),
                                                 make_system<&nova::motion_blur_during_nova_explosion>(),
                                                 make_system<&nova::bang_fx_test_spawner>(),
                                                 make_system<&nova::update_bang_fx>(),
                                                 make_system<&nova::rehearse_bang_fx>(),
                                                 make_system<&systems::manage_nova_skybox>(),
                                                 make_system<&systems::rehearse_nova_sky_shadow>(),
                                                 make_system<&systems::trigger_nova_reset_on_play_start>()));
}

// starfield_animation_system comes from the scene's systems module, the others from warp_stars;
// setup_warp_stars runs at startup, ahead of the per-frame systems.
void add_warp_stars_systems(quorvel_app::App& app) {
  app.add_systems(Startup{}, SystemConfigs(make_system<&warp_stars::setup_warp_stars>()));
  app.add_systems(Update{}, SystemConfigs::group(make_system<&systems::starfield_animation_system>(),
                                                 make_system<&warp_stars::update_independent_starfield_timeline>(),
                                                 make_system<&warp_stars::sync_config_with_window_state>(),
                                                 make_system<&warp_stars::update_star_count>(),
                                                 make_system<&warp_stars::update_warp_stars>(),
                                                 make_system<&warp_stars::render_warp_stars>(),
                                                 make_system<&warp_stars::update_starfield_transform>()));
}

}  // namespace velmora::scene3d::schedule
