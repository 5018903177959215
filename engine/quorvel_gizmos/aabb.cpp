/*
 * Draws the bounding boxes of entities as outlined cubes. The plugin adds two systems whose
 * queries split the entities between them: one draws those with ShowAabbGizmo, the other draws the
 * rest, and only while the group's `draw_all` is set. Both place the box with aabb_transform and
 * choose its colour with pick.
 */
#include "quorvel_gizmos/aabb.hpp"

#include <cstdint>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_color/oklcha.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/plugins.hpp"

namespace quorvel_gizmos::aabb {

using quorvel_math::Affine3A;
using quorvel_math::Mat3A;
using quorvel_math::Vec3A;

// Spreads neighbouring indices far apart in hue: index 0 gives 0 degrees, index 1 about 222.5, and
// index 2 wraps round to about 85. Only the index counts, so the colour is the same in every frame
// and for a later entity that reuses the index.
quorvel_color::Color entity_color(quorvel_ecs::Entity entity) {
  // 2^32 / golden ratio; the product wraps, and 360 / 2^32 maps it onto the hue circle
  const std::uint32_t u = entity.index() * 0x9E3779B9u;
  const float hue = static_cast<float>(u) * 0x1.68p-24f;  // exactly 45 * 2^-29
  return quorvel_color::Color{quorvel_color::oklcha::Oklcha{0.75f, 0.1f, hue, 1.0f}};
}

// Maps a unit cube centred on the origin onto the entity's box, which turns with the entity. With
// scale 2, position x = 10, box centre x = 1 and half extent 0.5, the x axis becomes 2 long and
// the centre lands at 12, so the box spans 11 to 13.
Affine3A aabb_transform(const quorvel_render::primitives::Aabb& aabb,
                        const quorvel_transform::components::global_transform::GlobalTransform& transform) {
  const Affine3A& a = transform.affine_;
  const Vec3A s = aabb.half_extents * 2.0f;
  const Vec3A c = aabb.center;
  const Mat3A axes{a.matrix3.x_axis * s.x, a.matrix3.y_axis * s.y, a.matrix3.z_axis * s.z};
  // The centre goes through the entity's own transform, not the resized axes, which would scale it
  // by the box size as well.
  return Affine3A::from_mat3a_translation(axes, a.transform_point3a(c));
}

namespace {
quorvel_color::Color pick(const std::optional<quorvel_color::Color>& first,
                          const std::optional<quorvel_color::Color>& second, quorvel_ecs::Entity e) {
  if (first) return *first;
  if (second) return *second;
  return entity_color(e);
}
}  // namespace

void draw_aabbs(quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::primitives::Aabb&,
                                              const quorvel_transform::components::global_transform::GlobalTransform&,
                                              const ShowAabbGizmo&>>
                    query,
                AabbGizmos gizmos) {
  for (auto [e, aabb, transform, show] : query.iter())
    gizmos.cube_outline(aabb_transform(aabb, transform), pick(show.color, gizmos.group_config->default_color, e));
}

// The Without filter keeps an entity that has its own ShowAabbGizmo from being outlined twice.
void draw_all_aabbs(quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::primitives::Aabb&,
                                                  const quorvel_transform::components::global_transform::GlobalTransform&>,
                                       quorvel_ecs::Without<ShowAabbGizmo>>
                        query,
                    AabbGizmos gizmos) {
  for (auto [e, aabb, transform] : query.iter())
    gizmos.cube_outline(aabb_transform(aabb, transform), pick(gizmos.group_config->default_color, std::nullopt, e));
}

bool draw_all_is_on(quorvel_ecs::Res<config::GizmoConfigStore> store) {
  return store->config_of<AabbGizmoConfigGroup>().second.draw_all;
}

void AabbGizmoPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using quorvel_render::view::visibility::VisibilitySet;
  using quorvel_transform::plugins::TransformPropagate;
  app.register_type<AabbGizmoConfigGroup>();
  init_gizmo_group<AabbGizmoConfigGroup>(app);
  // Both systems wait for this frame's bounds and propagated transforms; without that order an
  // outline could trail its entity by a frame.
  app.add_systems(quorvel_app::main_schedule::PostUpdate{},
                  SystemConfigs::group(SystemConfigs(make_system<&draw_aabbs>())
                                           .after(VisibilitySet::CalculateBounds())
                                           .after(TransformPropagate{}),
                                       SystemConfigs(make_system<&draw_all_aabbs>())
                                           .run_if(make_system<&draw_all_is_on>())
                                           .after(VisibilitySet::CalculateBounds())
                                           .after(TransformPropagate{})));
}

}  // namespace quorvel_gizmos::aabb
