#include "velmora/src/show_systems.hpp"

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "velmora/src/overlay/animation.hpp"
#include "velmora/src/overlay/camera.hpp"
#include "velmora/src/overlay/credits.hpp"
#include "velmora/src/overlay/sprite.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"
#include "velmora/src/scene3d/systems.hpp"
#include "velmora/src/startup.hpp"
#include "velmora/src/ui/root.hpp"

namespace velmora {

namespace {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;

// One registration call each; the 3D scene's systems (setup, rendering, materials, systems,
// warp_stars, nova) join the calls where their comments stand.
template <class Add>
void show_calls(Add&& add) {
  using quorvel_app::main_schedule::Startup;
  using quorvel_app::main_schedule::Update;
  add(Startup{}, SystemConfigs::group(make_system<&setup_gui_theme>(),
                                      // scene3d::setup::setup_scene3d joins here.
                                      make_system<&overlay::camera::setup_overlay_camera>(),
                                      make_system<&overlay::sprite::setup_overlay_sprite>(),
                                      make_system<&overlay::camera::setup_static_overlay_camera>(),
                                      make_system<&overlay::sprite::setup_static_overlay_sprite>(),
                                      make_system<&overlay::credits::setup_credits_camera>(),
                                      make_system<&overlay::credits::setup_credits_sprite>(),
                                      // warp_stars::setup_warp_stars and nova::setup_nova join here.
                                      make_system<&load_available_animations_on_startup>(),
                                      make_system<&initialize_master_timeline_on_startup>(),
                                      make_system<&play_startup_audio_if_auto_play>()));
  add(Startup{},
      SystemConfigs(make_system<&auto_play_animation_on_startup>())
          .after(quorvel_ecs::schedule::function_sets::system_set<&initialize_master_timeline_on_startup>()));

  // scene3d::setup::update_scene3d_camera_viewport joins this group.
  add(Update{}, SystemConfigs::group(make_system<&overlay::camera::update_overlay_camera_viewport>(),
                                     make_system<&overlay::sprite::update_overlay_sprite_size>(),
                                     make_system<&overlay::camera::update_static_overlay_camera_viewport>(),
                                     make_system<&overlay::credits::update_credits_camera_viewport>()));
  add(Update{}, SystemConfigs::group(make_system<&overlay::sprite::update_static_overlay_sprite_size>(),
                                     make_system<&overlay::credits::update_credits_sprite_size>()));
  add(Update{}, SystemConfigs(make_system<&ui::ui_system>()));
  add(Update{}, SystemConfigs(make_system<&handle_quit_key_system>()));
  add(Update{}, SystemConfigs(make_system<&scene3d::master_timeline::master_timeline_gui_system>()));
  add(Update{}, SystemConfigs(make_system<&scene3d::master_timeline::master_timeline_playback_system>()));
  add(Update{}, SystemConfigs(make_system<&scene3d::master_timeline::toggle_master_timeline_gui>()));
  // Here a call of its own: scene3d::setup::update_lighting_system.
  // scene3d::setup::sync_astronaut_gui_values_system and sync_blackhole_gui_values_system join this group.
  add(Update{}, SystemConfigs::group(make_system<&overlay::sprite::setup_snapshot_overlay_controller>(),
                                     make_system<&overlay::animation::snapshot_overlay_system>(),
                                     make_system<&overlay::animation::static_overlay_visibility_system>(),
                                     make_system<&overlay::animation::shake_transition_system>()));
  // Here a group of its own: the sixteen model, loading, pixelate, toon, scale, visibility and
  // gizmo systems of scene3d.
  // The six model rotation, position and clip speed systems of scene3d join this group.
  add(Update{}, SystemConfigs::group(make_system<&scene3d::systems::animation_tool_snapshot_system>(),
                                     make_system<&scene3d::systems::animation_tool_playback_system>()));
  add(Update{}, SystemConfigs(make_system<&overlay::credits::credits_visibility_system>()));
  add(Update{}, SystemConfigs(make_system<&overlay::credits::audio_finale_runtime_system>()));
  add(Update{}, SystemConfigs(make_system<&overlay::credits::reset_credits_on_play_start>()));
  add(Update{}, SystemConfigs(make_system<&overlay::credits::credits_autohide_system>()));
  // Here two groups of their own: the starfield and bloom animation systems, then the starfield
  // motion and nova systems.
}

}  // namespace

void add_show_systems(quorvel_app::App& app) {
  show_calls([&](auto label, SystemConfigs configs) { app.add_systems(label, std::move(configs)); });
}

}  // namespace velmora
