/*
 * Drives the transforms of the astronaut and the black hole from repeating per-axis timers, from
 * the values in the UI panels and, for the black hole's scale and visibility, from the recorded
 * snapshots of the animation tool. Setup systems attach the timer components, and the animation
 * systems then step them and write the result to the transform. Sync systems copy the transform
 * into the panel, and update systems copy the panel into the transform after a UI change. Manual
 * control or a playing animation tool suspends both the timers and the sync, so that the sources
 * do not overwrite each other.
 */
#include "velmora/src/scene3d/models.hpp"

#include <cmath>
#include <iostream>

#include "quorvel_color/color.hpp"

#include "velmora/src/scene3d/animation_tool.hpp"

namespace velmora::scene3d::components {

namespace {
// The seconds set the timer's length, while the track's duration is the divisor that turns elapsed
// time into progress. The two must agree for each axis: a 3 s timer with a 6 s track would wrap at
// half progress.
template <class A>
A make_animation(std::array<float, 3> seconds, std::array<AxisTrack, 3> tracks) {
  using quorvel_time::timer::Timer;
  using quorvel_time::timer::TimerMode;
  A a;
  a.x_timer = Timer::from_seconds(seconds[0], TimerMode::Repeating);
  a.y_timer = Timer::from_seconds(seconds[1], TimerMode::Repeating);
  a.z_timer = Timer::from_seconds(seconds[2], TimerMode::Repeating);
  a.x_track = tracks[0];
  a.y_track = tracks[1];
  a.z_track = tracks[2];
  return a;
}
}  // namespace

// Start equals end on each axis, so the timers run but the angles stay at -107, -30 and -145
// degrees whatever the progress.
AstronautRotationAnimation astronaut_rotation_animation() {
  return make_animation<AstronautRotationAnimation>(
      {3, 4, 5}, {AxisTrack{-107.0f, -107.0f, 3.0f, true}, {-30.0f, -30.0f, 4.0f, true}, {-145.0f, -145.0f, 5.0f, true}});
}
// Also a constant pose: the position is held at (2, 0, 0).
AstronautPositionAnimation astronaut_position_animation() {
  return make_animation<AstronautPositionAnimation>(
      {6, 4, 8}, {AxisTrack{2.0f, 2.0f, 6.0f, true}, {0.0f, 0.0f, 4.0f, true}, {0.0f, 0.0f, 8.0f, true}});
}
// Full turns in 8, 10 and 12 seconds without ping-pong. The jump from 360 back to 0 is the same
// orientation, so it does not show. At speed 1 the three axes are back at their start together
// after 120 s.
BlackHoleRotationAnimation blackhole_rotation_animation() {
  return make_animation<BlackHoleRotationAnimation>(
      {8, 10, 12}, {AxisTrack{0.0f, 360.0f, 8.0f, false}, {0.0f, 360.0f, 10.0f, false}, {0.0f, 360.0f, 12.0f, false}});
}
// Holds the black hole at the origin while its timers run.
BlackHolePositionAnimation blackhole_position_animation() {
  return make_animation<BlackHolePositionAnimation>(
      {6, 7, 8}, {AxisTrack{0.0f, 0.0f, 6.0f, true}, {0.0f, 0.0f, 7.0f, true}, {0.0f, 0.0f, 8.0f, true}});
}

}  // namespace velmora::scene3d::components

namespace velmora::scene3d::setup {

namespace {
// The panel keeps Euler angles in degrees while the transform holds a quaternion, so the rotation
// is converted here and back again in update_from.
void sync_into(ui::ModelPlacement& panel, const Transform& t) {
  panel.position = t.translation;
  panel.rotation = animation_tool::euler_degrees_from_quat(t.rotation);
}
template <class Q>
void update_from(const ui::ModelPlacement& panel, Q& roots) {
  // Does nothing unless the query yields a single root, for instance before the model has been
  // spawned.
  auto root = roots.single();
  if (root.is_err()) return;
  auto& t = root.value().get();
  t->translation = panel.position;
  t->rotation = animation_tool::quat_from_euler_degrees(panel.rotation);
}
}  // namespace

void sync_astronaut_gui_values_system(ResMut<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
                                      Query<const Transform&, With<components::AstronautMarker>> roots) {
  auto root = roots.single();
  // Under manual control the panel is the source of the pose, so copying the transform over it
  // would undo the user's input.
  if (root.is_err() || ui.get().astronaut.manual_control_enabled || tool->is_playing) return;
  // Bypassing change detection keeps this copy from counting as a UI change. Otherwise
  // update_astronaut_position_system would take it for an edit and write the same pose back
  // through the Euler conversion.
  sync_into(ui.bypass_change_detection().astronaut, root.value().get());
}

void sync_blackhole_gui_values_system(ResMut<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
                                      Query<const Transform&, With<components::BlackHoleMarker>> roots) {
  auto root = roots.single();
  if (root.is_err() || ui.get().blackhole.manual_control_enabled || tool->is_playing) return;
  sync_into(ui.bypass_change_detection().blackhole, root.value().get());
}

void update_astronaut_position_system(Res<ui::UiConfigs> ui, Query<Transform&, With<components::AstronautMarker>> roots) {
  // The change flag belongs to the whole UiConfigs resource, so an edit to another setting also
  // rewrites this transform from its panel.
  if (ui.is_changed()) update_from(ui->astronaut, roots);
}

void update_blackhole_position_system(Res<ui::UiConfigs> ui, Query<Transform&, With<components::BlackHoleMarker>> roots) {
  if (ui.is_changed()) update_from(ui->blackhole, roots);
}

}  // namespace velmora::scene3d::setup

namespace velmora::scene3d::models {

using quorvel_math::Vec3;
using quorvel_utils::Duration;

namespace {
constexpr float kDegToRad = 0.017453292f;

// This and the next two helpers map an axis index to its field, 0 for x, 1 for y and anything else
// for z, so that the step functions can loop over the axes.
bool& forward_of(c::AxisAnimation& a, int axis) { return axis == 0 ? a.x_forward : axis == 1 ? a.y_forward : a.z_forward; }
quorvel_time::timer::Timer& timer_of(c::AxisAnimation& a, int axis) {
  return axis == 0 ? a.x_timer : axis == 1 ? a.y_timer : a.z_timer;
}
const c::AxisTrack& track_of(const c::AxisAnimation& a, int axis) {
  return axis == 0 ? a.x_track : axis == 1 ? a.y_track : a.z_track;
}

// Takes degrees, as the tracks store them, and applies them in XYZ order.
quorvel_math::Quat rotation_of(const Vec3& degrees) {
  return quorvel_math::Quat::from_euler(quorvel_math::EulerRot::XYZ, degrees.x * kDegToRad, degrees.y * kDegToRad,
                                        degrees.z * kDegToRad);
}

// The pair rule over the snapshots: s0 alone, the left of the bracketing pair (or the
// blend towards the right one), the last when no pair brackets t.
template <class Get>
float snapshot_value(const resources::AnimationTool& tool, float t, Get get, bool blend) {
  // There must be at least one snapshot, because back() on an empty vector is undefined. The
  // systems that get here check for that first.
  const auto& snaps = tool.animation.snapshots;
  if (snaps.size() == 1) return get(snaps[0]);
  if (auto b = animation_tool::find_bracket(snaps, t)) {
    const float a = get(snaps[b->left]);
    // With values 1 and 3 around t and f = 0.25, blending gives 1 + 0.25 * 2 = 1.5; without it the
    // left value 1 is returned.
    return blend ? a + b->f * (get(snaps[b->left + 1]) - a) : a;
  }
  return get(snaps.back());
}

template <class Anim, class Models>
void run_astronaut(const quorvel_time::Time<>& time, const ui::UiConfigs& ui, const resources::AnimationTool& tool,
                   Models& models, bool rotation) {
  // Returning before the tick freezes the timers, so the motion later goes on from the progress it
  // had.
  if (ui.astronaut.manual_control_enabled || tool.is_playing) return;
  for (auto [anim, transform] : models) {
    const Vec3 v = step_astronaut_tracks(*anim, motion_step(time.delta(), ui.astronaut.animation_speed));
    if (rotation)
      transform->rotation = rotation_of(v);
    else
      transform->translation = v;
  }
}

template <class Anim, class Models>
void run_blackhole(const quorvel_time::Time<>& time, const ui::UiConfigs& ui, const resources::AnimationTool& tool,
                   Models& models, bool rotation) {
  if (ui.blackhole.manual_control_enabled || tool.is_playing) return;
  const Duration step = motion_step(time.delta(), ui.blackhole.animation_speed);
  for (auto [anim, transform] : models) {
    const Vec3 v = step_blackhole_tracks(*anim, step);
    if (rotation)
      transform->rotation = rotation_of(v);
    else
      transform->translation = v;
  }
}
}  // namespace

// Scales the frame time by the speed: 0.016 s at speed 2 gives 0.032 s. If the product cannot be
// turned into a Duration the step is zero, and the timers stand still for that frame.
Duration motion_step(Duration delta, float speed) {
  const float secs = delta.as_secs_f32() * speed;
  auto step = Duration::try_from_secs_f32(secs);
  return step.is_ok() ? step.value() : Duration{};
}

// Handles each axis completely before the next: tick, turn round if the timer finished, then
// compute the value. The reset drops the overshoot, so a turn starts exactly at the end point. On
// a ping-pong track from 0 to 10 over 4 s going forward, a step from 3.9 to 4.1 s flips the
// direction, sets elapsed to 0 and gives p = 1 - 0 = 1, hence 10.
Vec3 step_astronaut_tracks(c::AxisAnimation& a, Duration step) {
  float v[3];
  for (int axis = 0; axis < 3; ++axis) {
    auto& timer = timer_of(a, axis);
    const c::AxisTrack& track = track_of(a, axis);
    timer.tick(step);
    if (timer.finished()) {
      if (track.ping_pong) forward_of(a, axis) = !forward_of(a, axis);
      timer.reset();
    }
    float p = timer.elapsed_secs() / track.duration;
    if (!forward_of(a, axis)) p = 1.0f - p;
    v[axis] = track.start + p * (track.end - track.start);
  }
  return Vec3{v[0], v[1], v[2]};
}

// Unlike the astronaut version, this one ticks all axes first, computes the values with the
// direction held before the tick, and turns ping-pong axes at the end, so a turn takes effect from
// the next call. It does not reset the timer, which leaves the elapsed time after a wrap to the
// repeating timer. On a track from 0 to 360 over 8 s, 2 s elapsed gives p = 0.25 and 90 degrees.
Vec3 step_blackhole_tracks(c::AxisAnimation& a, Duration step) {
  float v[3];
  for (int axis = 0; axis < 3; ++axis) timer_of(a, axis).tick(step);
  for (int axis = 0; axis < 3; ++axis) {
    const c::AxisTrack& track = track_of(a, axis);
    const float p = timer_of(a, axis).elapsed_secs() / track.duration;
    const float d = (track.end - track.start) * p;
    v[axis] = track.ping_pong && !forward_of(a, axis) ? track.end - d : track.start + d;
  }
  for (int axis = 0; axis < 3; ++axis) {
    if (timer_of(a, axis).times_finished_this_tick() > 0 && track_of(a, axis).ping_pong)
      forward_of(a, axis) = !forward_of(a, axis);
  }
  return Vec3{v[0], v[1], v[2]};
}

float snapshot_blackhole_scale(const resources::AnimationTool& tool, float t) {
  return snapshot_value(tool, t, [](const AnimationSnapshot& s) { return s.blackhole_config.scale; }, true);
}

// Visibility goes through the float lookup as 1 or 0 and is not blended, so the left snapshot's
// state holds until the next one is reached. Between a visible and a hidden snapshot the black
// hole stays visible.
bool snapshot_blackhole_visible(const resources::AnimationTool& tool, float t) {
  return snapshot_value(tool, t, [](const AnimationSnapshot& s) { return s.blackhole_config.visible ? 1.0f : 0.0f; },
                        false) != 0.0f;
}

}  // namespace velmora::scene3d::models

namespace velmora::scene3d::systems {

using models::snapshot_blackhole_scale;
using models::snapshot_blackhole_visible;
using quorvel_math::Vec3;

void setup_astronaut_animations(
    quorvel_ecs::Commands commands,
    Query<quorvel_ecs::Entity, std::tuple<With<c::AstronautMarker>, Without<c::AstronautRotationAnimation>,
                                          Without<c::AstronautPositionAnimation>>>
        roots) {
  // Inserting both components takes the entity out of this query, so a running animation is not
  // replaced with a fresh one later.
  for (quorvel_ecs::Entity e : roots) {
    commands.entity(e).insert(std::tuple{c::astronaut_rotation_animation(), c::astronaut_position_animation()});
    std::cout << "Animaciones configuradas para el astronauta: " << e.debug_format() << "\n";
  }
}

void setup_blackhole_animations(
    quorvel_ecs::Commands commands,
    Query<quorvel_ecs::Entity, std::tuple<With<c::BlackHoleMarker>, Without<c::BlackHoleRotationAnimation>,
                                          Without<c::BlackHolePositionAnimation>>>
        roots) {
  for (quorvel_ecs::Entity e : roots)
    commands.entity(e).insert(std::tuple{c::blackhole_rotation_animation(), c::blackhole_position_animation()});
}

void astronaut_position_animation_system(
    Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
    Query<std::tuple<c::AstronautPositionAnimation&, Transform&>, With<c::AstronautMarker>> models) {
  // The last argument picks the target: false writes the stepped vector to the translation, true
  // reads it as degrees and writes the rotation.
  models::run_astronaut<c::AstronautPositionAnimation>(*time, *ui, *tool, models, false);
}
void astronaut_rotation_animation_system(
    Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
    Query<std::tuple<c::AstronautRotationAnimation&, Transform&>, With<c::AstronautMarker>> models) {
  models::run_astronaut<c::AstronautRotationAnimation>(*time, *ui, *tool, models, true);
}
void blackhole_position_animation_system(
    Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
    Query<std::tuple<c::BlackHolePositionAnimation&, Transform&>, With<c::BlackHoleMarker>> models) {
  models::run_blackhole<c::BlackHolePositionAnimation>(*time, *ui, *tool, models, false);
}
void blackhole_rotation_animation_system(
    Res<quorvel_time::Time<>> time, Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
    Query<std::tuple<c::BlackHoleRotationAnimation&, Transform&>, With<c::BlackHoleMarker>> models) {
  models::run_blackhole<c::BlackHoleRotationAnimation>(*time, *ui, *tool, models, true);
}

void astronaut_scale_system(Res<ui::UiConfigs> ui,
                            Query<Transform&, std::tuple<With<c::ScalableModel>, With<c::AstronautMarker>>> models) {
  // Works from the UI value alone, so it can skip frames without a UI change. The black hole's
  // scale may follow the snapshot time and is therefore written on each run.
  if (!ui.is_changed()) return;
  const float s = ui->astronaut_scale;
  for (auto transform : models) transform->scale = Vec3{s, s, s};
}

void blackhole_scale_system(Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
                            Res<resources::MasterTimeline> timeline,
                            Query<Transform&, std::tuple<With<c::ScalableModel>, With<c::BlackHoleMarker>>> models) {
  // The check for snapshots also meets the lookup's need for at least one. Without it an empty
  // animation would reach back() on an empty vector.
  const bool driven = timeline->auto_play_mode && tool->is_playing && !tool->animation.snapshots.empty();
  const float s = driven ? snapshot_blackhole_scale(*tool, tool->current_time) : ui->blackhole_scale;
  for (auto transform : models) transform->scale = Vec3{s, s, s};
}

void blackhole_visibility_system(Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool, Res<GuiTabState> tab,
                                 Res<resources::MasterTimeline> timeline,
                                 Query<quorvel_render::view::visibility::Visibility&, With<c::BlackHoleMarker>> models) {
  using quorvel_render::view::visibility::Visibility;
  constexpr std::uint8_t kAnimationTab = 8;
  // The panel's flag is the default, and it stands unless one of the branches below takes the
  // state from a snapshot.
  bool v = ui->blackhole_visible;
  const bool has_snapshots = !tool->animation.snapshots.empty();
  if (timeline->auto_play_mode && tool->is_playing) {
    if (has_snapshots) v = snapshot_blackhole_visible(*tool, tool->current_time);
  } else if (tool->panel_window_open && tab->tab == kAnimationTab && has_snapshots) {
    // When playback is stopped exactly at the scrub position, the panel's flag is kept, so
    // switching it there has an effect. Stopped at 2.0 with the scrub at 2.0 uses the flag; with
    // the scrub at 1.5 the snapshots at 2.0 decide.
    const bool idle_at_preview = !tool->is_playing && tool->current_time == tool->scrub_time;
    if (!idle_at_preview) v = snapshot_blackhole_visible(*tool, tool->current_time);
  }
  for (auto visibility : models) *visibility = v ? Visibility::Visible : Visibility::Hidden;
}

void blackhole_gizmo_system(quorvel_gizmos::gizmos::Gizmos<> gizmos, Query<const Transform&, With<c::BlackHoleMarker>> models,
                            Res<ui::UiConfigs> ui, Res<GuiTabState> tab) {
  constexpr std::uint8_t kBlackHoleTab = 2;
  // Goes by the panel's flag, not by the Visibility component that blackhole_visibility_system may
  // have set from a snapshot.
  if (tab->tab != kBlackHoleTab || !ui->blackhole_visible) return;
  using quorvel_color::color::Srgba;
  const quorvel_color::Color red(Srgba{1, 0, 0, 1}), green(Srgba{0, 1, 0, 1}), blue(Srgba{0, 0, 1, 1}),
      yellow(Srgba{1, 1, 0, 1});
  for (const Transform& t : models) {
    const Vec3 p = t.translation;
    // The three axis lines follow the world axes from the model's position; its rotation and scale
    // are not applied.
    gizmos.draw_line(p, p + Vec3{1.5f, 0, 0}, red);
    gizmos.draw_line(p, p + Vec3{0, 1.5f, 0}, green);
    gizmos.draw_line(p, p + Vec3{0, 0, 1.5f}, blue);
    // The corners of one face in (x, y) order around it: (-,-), (+,-), (+,+), (-,+).
    const float h = 0.5f;
    const Vec3 ring[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
    // Draws the faces at z = -0.5 and z = 0.5. The modulo closes each ring by joining corner 3 to
    // corner 0.
    for (float z : {-h, h})
      for (int i = 0; i < 4; ++i)
        gizmos.draw_line(p + ring[i] + Vec3{0, 0, z}, p + ring[(i + 1) % 4] + Vec3{0, 0, z}, yellow);
    // Four lines along z join the two faces, which brings the cube of side 1 to its 12 edges.
    for (int i = 0; i < 4; ++i) gizmos.draw_line(p + ring[i] + Vec3{0, 0, -h}, p + ring[i] + Vec3{0, 0, h}, yellow);
  }
}

}  // namespace velmora::scene3d::systems
