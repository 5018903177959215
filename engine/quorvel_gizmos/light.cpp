/*
 * Draws point, spot and directional lights as spheres, cones, arcs and arrows in the light gizmo
 * group. Two systems walk the lights: one takes those with a `ShowLightGizmo`, the other the rest,
 * and only while the group's `draw_all` is set. Both resolve a colour first and then hand the
 * light to the same per-kind drawing function, which records into the calling system's buffer.
 */
#include "quorvel_gizmos/light.hpp"

#include <numbers>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_gizmos/aabb.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_transform/plugins.hpp"

namespace quorvel_gizmos::light {

using quorvel_math::Quat;

// The first switch settles the choices that don't depend on the light's kind; only `ByLightType`
// goes on to the second, which reads the group's colour for that kind. `Varied` depends on the
// entity alone, so a light keeps its colour from frame to frame.
quorvel_color::Color light_gizmo_color(const LightGizmoColor& choice, const LightGizmoConfigGroup& group,
                                       LightKind kind, const quorvel_color::Color& light_color,
                                       quorvel_ecs::Entity entity) {
  switch (choice.kind) {
    case LightGizmoColor::Kind::Manual: return choice.manual;
    case LightGizmoColor::Kind::Varied: return aabb::entity_color(entity);
    case LightGizmoColor::Kind::MatchLightColor: return light_color;
    case LightGizmoColor::Kind::ByLightType: break;
  }
  switch (kind) {
    case LightKind::Point: return group.point_light_color;
    case LightKind::Spot: return group.spot_light_color;
    case LightKind::Directional: break;
  }
  return group.directional_light_color;
}

// Only the translation is used, so the entity's rotation and scale change neither sphere.
void point_light_gizmo(const PointLight& light, const GlobalTransform& transform, const quorvel_color::Color& color,
                       LightGizmos& gizmos) {
  const Vec3 t = transform.translation();
  gizmos.sphere(Quat::IDENTITY, t, light.radius, color, 16);
  gizmos.sphere(Quat::IDENTITY, t, light.range, color, 32);
}

void spot_light_gizmo(const SpotLight& light, const GlobalTransform& transform, const quorvel_color::Color& color,
                      LightGizmos& gizmos) {
  constexpr float kQuarter = std::numbers::pi_v<float> / 2.0f;
  // Rotation and translation are taken apart from scale, so a scaled entity still shows the
  // light's own `range` and angles.
  const auto srt = transform.to_scale_rotation_translation();
  const Quat r = srt.rotation;
  const Vec3 t = srt.translation;
  const Vec3 forward = r * Vec3{0, 0, -1};
  gizmos.sphere(Quat::IDENTITY, t, light.radius, color, 16);
  // Cone apices at the light, bases where the cone's slant reaches `range`.
  for (float angle : {light.inner_angle, light.outer_angle}) {
    // The angles are measured from the axis to the cone's side. With range 10 and an angle of 60
    // degrees, the height is 5 and the base radius about 8.66, which puts the ring 10 from the
    // light.
    const float height = light.range * std::cos(angle);
    const float base = light.range * std::sin(angle);
    // `cone` is centred at half its height with the apex at local +Y. The quarter turn about X
    // takes +Y to +Z, against `forward`, so moving the centre half a height forward brings the
    // apex back onto the light.
    gizmos.cone(r * Quat::from_rotation_x(kQuarter), t + forward * (height * 0.5f), base, height, color, 4);
  }
  // `arc_3d` starts at local +X and turns towards -Z, so this offset centres the sweep on the
  // light's forward axis: an outer angle of 30 degrees sweeps from 60 to 120, with -Z at 90. The
  // second arc is the first turned a quarter about Z, and both end on corners of the outer cone's
  // ring.
  const Quat side = Quat::from_rotation_y(kQuarter - light.outer_angle);
  for (const Quat& q : {side, Quat::from_rotation_z(kQuarter) * side})
    gizmos.arc_3d(2.0f * light.outer_angle, light.range, r * q, t, color, 16);
}

void directional_light_gizmo(const GlobalTransform& transform, const quorvel_color::Color& color,
                             LightGizmos& gizmos) {
  const auto srt = transform.to_scale_rotation_translation();
  // The shaft is one unit long whatever the entity's scale, as only the rotation is applied to -Z.
  gizmos.arrow(srt.translation, srt.translation + srt.rotation * Vec3{0, 0, -1}, color, 0.3f);
}

void draw_lights(ShownLightQuery<PointLight> points, ShownLightQuery<SpotLight> spots,
                 ShownLightQuery<DirectionalLight> directionals, LightGizmos gizmos) {
  const LightGizmoConfigGroup& group = *gizmos.group_config;
  // A colour on the entity replaces the group's choice as a whole, including its kind.
  auto choice = [&](const ShowLightGizmo& show) { return show.color ? *show.color : group.color; };
  for (auto [e, light, transform, show] : points.iter())
    point_light_gizmo(light, transform, light_gizmo_color(choice(show), group, LightKind::Point, light.color, e), gizmos);
  for (auto [e, light, transform, show] : spots.iter())
    spot_light_gizmo(light, transform, light_gizmo_color(choice(show), group, LightKind::Spot, light.color, e), gizmos);
  for (auto [e, light, transform, show] : directionals.iter()) {
    directional_light_gizmo(transform,
                            light_gizmo_color(choice(show), group, LightKind::Directional, light.color, e), gizmos);
  }
}

// The `Without` filters leave out the lights `draw_lights` handles, so none is drawn twice. With
// no component to ask, the group's choice holds for all of them.
void draw_all_lights(LightQuery<PointLight, quorvel_ecs::Without<ShowLightGizmo>> points,
                     LightQuery<SpotLight, quorvel_ecs::Without<ShowLightGizmo>> spots,
                     LightQuery<DirectionalLight, quorvel_ecs::Without<ShowLightGizmo>> directionals,
                     LightGizmos gizmos) {
  const LightGizmoConfigGroup& group = *gizmos.group_config;
  const LightGizmoColor choice = group.color;
  for (auto [e, light, transform] : points.iter())
    point_light_gizmo(light, transform, light_gizmo_color(choice, group, LightKind::Point, light.color, e), gizmos);
  for (auto [e, light, transform] : spots.iter())
    spot_light_gizmo(light, transform, light_gizmo_color(choice, group, LightKind::Spot, light.color, e), gizmos);
  for (auto [e, light, transform] : directionals.iter())
    directional_light_gizmo(transform, light_gizmo_color(choice, group, LightKind::Directional, light.color, e), gizmos);
}

// `config_of` panics for an unregistered group, so the group has to be in the store before this
// condition first runs.
bool draw_all_is_on(quorvel_ecs::Res<config::GizmoConfigStore> store) {
  return store->config_of<LightGizmoConfigGroup>().second.draw_all;
}

void LightGizmoPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using quorvel_transform::plugins::TransformPropagate;
  app.register_type<LightGizmoConfigGroup>();
  init_gizmo_group<LightGizmoConfigGroup>(app);
  // Both systems read global transforms, so they wait for propagation; run earlier, they could
  // draw lights where they stood before this frame's moves. The run condition belongs to
  // `draw_all_lights` alone, so lights with a `ShowLightGizmo` don't depend on `draw_all`.
  app.add_systems(quorvel_app::main_schedule::PostUpdate{},
                  SystemConfigs::group(SystemConfigs(make_system<&draw_lights>()).after(TransformPropagate{}),
                                       SystemConfigs(make_system<&draw_all_lights>())
                                           .run_if(make_system<&draw_all_is_on>())
                                           .after(TransformPropagate{})));
}

}  // namespace quorvel_gizmos::light
