#pragma once
// velmora::scene3d: the two models' placement from the panel and back (setup), their idle
// motion's rules (models) and the systems that run them, scale them and show or hide the black hole
// (systems). Each model root carries its marker and ScalableModel.
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_gizmos/gizmos.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_time/timer.hpp"
#include "quorvel_transform/components.hpp"
#include "velmora/src/gui_state.hpp"
#include "velmora/src/scene3d/components.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/ui.hpp"

namespace velmora::scene3d::components {

struct ScalableModel {};

// One axis of a model's idle motion: a value from `start` to `end` over `duration` seconds.
struct AxisTrack {
  float start = 0.0f;
  float end = 0.0f;
  float duration = 1.0f;
  bool ping_pong = false;  // each completion turns the direction
  bool operator==(const AxisTrack&) const = default;
};

// Three independent axis tracks, each with its repeating timer and direction.
struct AxisAnimation {
  quorvel_time::timer::Timer x_timer, y_timer, z_timer;
  AxisTrack x_track, y_track, z_track;
  bool x_forward = true, y_forward = true, z_forward = true;
};

struct AstronautRotationAnimation : AxisAnimation {};
struct AstronautPositionAnimation : AxisAnimation {};
struct BlackHoleRotationAnimation : AxisAnimation {};
struct BlackHolePositionAnimation : AxisAnimation {};

AstronautRotationAnimation astronaut_rotation_animation();
AstronautPositionAnimation astronaut_position_animation();
BlackHoleRotationAnimation blackhole_rotation_animation();
BlackHolePositionAnimation blackhole_position_animation();

}  // namespace velmora::scene3d::components

namespace velmora::scene3d::setup {

using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::With;
using quorvel_transform::components::Transform;

// The panel follows the model while its manual control is off. The copy does not mark the
// panel record changed: if it did, the write-back below would run every frame, and in the
// orders where it runs after the motion systems it would put back the pose copied before they
// moved the model, holding it still. The copy is also skipped while the authoring tool plays,
// since the playback writes the panel's pose and the copy would overwrite it.
void sync_astronaut_gui_values_system(ResMut<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
                                      Query<const Transform&, With<components::AstronautMarker>> roots);
void sync_blackhole_gui_values_system(ResMut<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
                                      Query<const Transform&, With<components::BlackHoleMarker>> roots);
// The panel's pose into the model whenever the panel record changed.
void update_astronaut_position_system(Res<ui::UiConfigs> ui, Query<Transform&, With<components::AstronautMarker>> roots);
void update_blackhole_position_system(Res<ui::UiConfigs> ui, Query<Transform&, With<components::BlackHoleMarker>> roots);

}  // namespace velmora::scene3d::setup

namespace velmora::scene3d::models {

using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::With;
using quorvel_ecs::Without;
using quorvel_transform::components::Transform;
namespace c = components;

// The frame's step for a speed factor: the delta scaled, or zero when the product is negative
// or not finite (a negative speed from the panel freezes the model instead of failing).
quorvel_utils::Duration motion_step(quorvel_utils::Duration delta, float speed);
// One frame of the astronaut's rule (a completion resets its timer, dropping the overshoot)
// and of the black hole's (timers keep the overshoot; the direction turns after the value).
quorvel_math::Vec3 step_astronaut_tracks(c::AxisAnimation& a, quorvel_utils::Duration step);
quorvel_math::Vec3 step_blackhole_tracks(c::AxisAnimation& a, quorvel_utils::Duration step);

// The black hole's scale and visibility from the snapshots at tool time t.
float snapshot_blackhole_scale(const resources::AnimationTool& tool, float t);
bool snapshot_blackhole_visible(const resources::AnimationTool& tool, float t);

}  // namespace velmora::scene3d::models

// The models' systems, under the show's systems module where the logs and errors name them.
namespace velmora::scene3d::systems {

using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::With;
using quorvel_ecs::Without;
using quorvel_transform::components::Transform;
namespace c = components;

void setup_astronaut_animations(
    quorvel_ecs::Commands commands,
    Query<quorvel_ecs::Entity, std::tuple<With<c::AstronautMarker>, Without<c::AstronautRotationAnimation>,
                                          Without<c::AstronautPositionAnimation>>>
        roots);
void setup_blackhole_animations(
    quorvel_ecs::Commands commands,
    Query<quorvel_ecs::Entity, std::tuple<With<c::BlackHoleMarker>, Without<c::BlackHoleRotationAnimation>,
                                          Without<c::BlackHolePositionAnimation>>>
        roots);
void astronaut_position_animation_system(
    Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
    Query<std::tuple<c::AstronautPositionAnimation&, Transform&>, With<c::AstronautMarker>> models);
void astronaut_rotation_animation_system(
    Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
    Query<std::tuple<c::AstronautRotationAnimation&, Transform&>, With<c::AstronautMarker>> models);
void blackhole_position_animation_system(
    Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
    Query<std::tuple<c::BlackHolePositionAnimation&, Transform&>, With<c::BlackHoleMarker>> models);
void blackhole_rotation_animation_system(
    Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
    Query<std::tuple<c::BlackHoleRotationAnimation&, Transform&>, With<c::BlackHoleMarker>> models);
void astronaut_scale_system(Res<ui::UiConfigs> ui,
                            Query<Transform&, std::tuple<With<c::ScalableModel>, With<c::AstronautMarker>>> models);
void blackhole_scale_system(Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
                            Res<resources::MasterTimeline> timeline,
                            Query<Transform&, std::tuple<With<c::ScalableModel>, With<c::BlackHoleMarker>>> models);
void blackhole_visibility_system(Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool, Res<GuiTabState> tab,
                                 Res<resources::MasterTimeline> timeline,
                                 Query<quorvel_render::view::visibility::Visibility&, With<c::BlackHoleMarker>> models);

// Axes and a unit box around the black hole while its tab is open and it is shown.
void blackhole_gizmo_system(quorvel_gizmos::gizmos::Gizmos<> gizmos, Query<const Transform&, With<c::BlackHoleMarker>> models,
                            Res<ui::UiConfigs> ui, Res<GuiTabState> tab);

}  // namespace velmora::scene3d::systems

QUORVEL_TYPE(velmora::scene3d::components::ScalableModel);
QUORVEL_TYPE(velmora::scene3d::components::AstronautRotationAnimation);
QUORVEL_TYPE(velmora::scene3d::components::AstronautPositionAnimation);
QUORVEL_TYPE(velmora::scene3d::components::BlackHoleRotationAnimation);
QUORVEL_TYPE(velmora::scene3d::components::BlackHolePositionAnimation);
QUORVEL_SYSTEM(velmora::scene3d::setup::sync_astronaut_gui_values_system);
QUORVEL_SYSTEM(velmora::scene3d::setup::sync_blackhole_gui_values_system);
QUORVEL_SYSTEM(velmora::scene3d::setup::update_astronaut_position_system);
QUORVEL_SYSTEM(velmora::scene3d::setup::update_blackhole_position_system);
QUORVEL_SYSTEM(velmora::scene3d::systems::setup_astronaut_animations);
QUORVEL_SYSTEM(velmora::scene3d::systems::setup_blackhole_animations);
QUORVEL_SYSTEM(velmora::scene3d::systems::astronaut_position_animation_system);
QUORVEL_SYSTEM(velmora::scene3d::systems::astronaut_rotation_animation_system);
QUORVEL_SYSTEM(velmora::scene3d::systems::blackhole_position_animation_system);
QUORVEL_SYSTEM(velmora::scene3d::systems::blackhole_rotation_animation_system);
QUORVEL_SYSTEM(velmora::scene3d::systems::astronaut_scale_system);
QUORVEL_SYSTEM(velmora::scene3d::systems::blackhole_scale_system);
QUORVEL_SYSTEM(velmora::scene3d::systems::blackhole_visibility_system);
QUORVEL_SYSTEM(velmora::scene3d::systems::blackhole_gizmo_system);
