#pragma once
// Outlines of entities' bounding boxes, drawn every frame into a gizmo group of their own.
#include <optional>

#include "quorvel_app/plugin.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_gizmos/gizmos.hpp"
#include "quorvel_math/affine.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_transform/components/global_transform.hpp"

namespace quorvel_gizmos::aabb {

struct AabbGizmoConfigGroup {
  // Also outline every entity with a box and a global transform but no `ShowAabbGizmo`.
  bool draw_all = false;
  // Colour of boxes whose entity chooses none; none means `entity_color`.
  std::optional<quorvel_color::Color> default_color;
  bool operator==(const AabbGizmoConfigGroup&) const = default;
};

// Asks for the entity's box to be outlined.
struct ShowAabbGizmo {
  std::optional<quorvel_color::Color> color;
};

// A colour per entity index, neighbouring indices far apart in hue (golden-ratio stepping).
quorvel_color::Color entity_color(quorvel_ecs::Entity entity);

// The entity's transform applied after the box's own placement: the unit cube centred at the
// origin maps onto the box, turning and shearing with the entity.
quorvel_math::Affine3A aabb_transform(const quorvel_render::primitives::Aabb& aabb,
                                      const quorvel_transform::components::global_transform::GlobalTransform& transform);

using AabbGizmos = gizmos::Gizmos<AabbGizmoConfigGroup, void>;
void draw_aabbs(quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::primitives::Aabb&,
                                              const quorvel_transform::components::global_transform::GlobalTransform&,
                                              const ShowAabbGizmo&>>
                    query,
                AabbGizmos gizmos);
void draw_all_aabbs(quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::primitives::Aabb&,
                                                  const quorvel_transform::components::global_transform::GlobalTransform&>,
                                       quorvel_ecs::Without<ShowAabbGizmo>>
                        query,
                    AabbGizmos gizmos);
// Run condition of `draw_all_aabbs`: the group's `draw_all`.
bool draw_all_is_on(quorvel_ecs::Res<config::GizmoConfigStore> store);

class AabbGizmoPlugin final : public quorvel_app::PluginBase<AabbGizmoPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_gizmos::aabb

QUORVEL_REFLECT(quorvel_gizmos::aabb::AabbGizmoConfigGroup, draw_all, default_color);
QUORVEL_TYPE(quorvel_gizmos::aabb::ShowAabbGizmo);
QUORVEL_TYPE(quorvel_gizmos::aabb::AabbGizmoPlugin);
QUORVEL_SYSTEM(quorvel_gizmos::aabb::draw_aabbs);
QUORVEL_SYSTEM(quorvel_gizmos::aabb::draw_all_aabbs);
QUORVEL_SYSTEM_AS(quorvel_gizmos::aabb::draw_all_is_on,
                  "<quorvel_gizmos::aabb::AabbGizmoPlugin as quorvel_app::plugin::Plugin>::build::{{closure}}");
