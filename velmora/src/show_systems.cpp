#include "velmora/src/show_systems.hpp"

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "velmora/src/overlay/animation.hpp"
#include "velmora/src/overlay/camera.hpp"
#include "velmora/src/overlay/credits.hpp"
#include "velmora/src/overlay/sprite.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"
#include "velmora/src/scene3d/schedule.hpp"
#include "velmora/src/scene3d/systems.hpp"
#include "velmora/src/startup.hpp"
#include "velmora/src/ui/root.hpp"

namespace velmora {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;

// One registration call each. The 3D scene's groups register themselves where their first
// member stands; their members span several of the show's calls, which is the same schedule
// since no call carries an order.
void add_show_systems(quorvel_app::App& app) {
  using quorvel_app::main_schedule::Startup;
  using quorvel_app::main_schedule::Update;
  namespace scene = scene3d::schedule;
  const auto add = [&](auto label, SystemConfigs configs) { app.add_systems(label, std::move(configs)); };
  add(Startup{}, SystemConfigs::group(make_system<&setup_gui_theme>(),
                                      make_system<&overlay::camera::setup_overlay_camera>(),
                                      make_system<&overlay::sprite::setup_overlay_sprite>(),
                                      make_system<&overlay::camera::setup_static_overlay_camera>(),
                                      make_system<&overlay::sprite::setup_static_overlay_sprite>(),
                                      make_system<&overlay::credits::setup_credits_camera>(),
                                      make_system<&overlay::credits::setup_credits_sprite>(),
                                      make_system<&load_available_animations_on_startup>(),
                                      make_system<&initialize_master_timeline_on_startup>(),
                                      make_system<&play_startup_audio_if_auto_play>()));
  add(Startup{},
      SystemConfigs(make_system<&auto_play_animation_on_startup>())
          .after(quorvel_ecs::schedule::function_sets::system_set<&initialize_master_timeline_on_startup>()));

  // setup_scene3d at start-up; the scene camera's viewport, the lighting, the pixelation and
  // the bloom animation.
  scene::add_scene_setup_systems(app);
  add(Update{}, SystemConfigs::group(make_system<&overlay::camera::update_overlay_camera_viewport>(),
                                     make_system<&overlay::sprite::update_overlay_sprite_size>(),
                                     make_system<&overlay::camera::update_static_overlay_camera_viewport>(),
                                     make_system<&overlay::credits::update_credits_camera_viewport>()));
  add(Update{}, SystemConfigs::group(make_system<&overlay::sprite::update_static_overlay_sprite_size>(),
                                     make_system<&overlay::credits::update_credits_sprite_size>()));
  add(Update{}, SystemConfigs(make_system<&ui::ui_system>()));
  add_shortcut_systems(app);
  add(Update{}, SystemConfigs(make_system<&scene3d::master_timeline::master_timeline_gui_system>()));
  add(Update{}, SystemConfigs(make_system<&scene3d::master_timeline::master_timeline_playback_system>()));
  // The panel's pose into the models and back.
  scene::add_model_placement_systems(app);
  add(Update{}, SystemConfigs::group(make_system<&overlay::sprite::setup_snapshot_overlay_controller>(),
                                     make_system<&overlay::animation::snapshot_overlay_system>(),
                                     make_system<&overlay::animation::static_overlay_visibility_system>(),
                                     make_system<&overlay::animation::shake_transition_system>()));
  // The model loading, clip, toon, scale, visibility, gizmo, rotation and position systems.
  scene::add_model_loading_systems(app);
  scene::add_toon_swap_systems(app);
  scene::add_model_motion_systems(app);
  add(Update{}, SystemConfigs(make_system<&scene3d::systems::animation_tool_playback_system>()));
  add(Update{}, SystemConfigs(make_system<&overlay::credits::credits_visibility_system>()));
  add(Update{}, SystemConfigs(make_system<&overlay::credits::audio_finale_runtime_system>()));
  add(Update{}, SystemConfigs(make_system<&overlay::credits::reset_credits_on_play_start>()));
  add(Update{}, SystemConfigs(make_system<&overlay::credits::credits_autohide_system>()));
  // The starfield: its start-up, its animation, timeline and window sync, then its star count,
  // motion, mesh and transform.
  scene::add_warp_stars_systems(app);
  // setup_nova at start-up; the nova, its bang, its sky and its reset.
  scene::add_nova_systems(app);
}

void add_shortcut_systems(quorvel_app::App& app) {
  // One condition over the group: whichever key it is, a widget that has the keyboard takes it.
  app.add_systems(quorvel_app::main_schedule::Update{},
                  SystemConfigs::group(make_system<&handle_quit_key_system>(),
                                       make_system<&scene3d::master_timeline::toggle_master_timeline_gui>(),
                                       make_system<&scene3d::systems::animation_tool_snapshot_system>())
                      .run_if(make_system<&shortcut_keys_free>()));
}

}  // namespace velmora
