#pragma once
// The main-world half of visibility: bounds for meshes, inherited visibility down the
// hierarchy, the per-frame reset of view visibility, and the mesh instance of the per-view
// check, in the visibility sets of `PostUpdate`.
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "quorvel_app/plugin.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/event.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"

namespace quorvel_render::view::visibility {

using quorvel_ecs::Changed;
using quorvel_ecs::Commands;
using quorvel_ecs::Mut;
using quorvel_ecs::Option;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::With;
using quorvel_ecs::Without;
using quorvel_hierarchy::components::Children;
using quorvel_hierarchy::components::Parent;

// The box `calculate_bounds` derived from the entity's mesh, as it put it into the entity's
// `Aabb`. While the `Aabb` still holds exactly this value the box is the engine's and follows the
// mesh: it is derived again when the `Mesh3d` handle changes or the mesh asset is added or
// modified, and taken away (to be derived once the mesh is usable) when the mesh has no usable
// positions. An `Aabb` set any other way is the user's and stays as it is.
struct ComputedAabb {
  primitives::Aabb aabb;
};

// The mesh ids whose contents changed, and how many changes of each this run saw still queued in
// the mesh store: the store sends those at the end of the frame, and the next run skips as many.
struct MeshBoundsChanges {
  std::unordered_set<quorvel_asset::AssetId<quorvel_mesh::mesh::Mesh>> changed;
  std::unordered_map<quorvel_asset::AssetId<quorvel_mesh::mesh::Mesh>, std::size_t>
      queued_seen;
};

using BoundlessMeshes =
    Query<std::tuple<Entity, const mesh::Mesh3d&>, std::tuple<Without<primitives::Aabb>, Without<NoFrustumCulling>>>;
using RehandledBounds = Query<std::tuple<Entity, const mesh::Mesh3d&>,
                              std::tuple<With<ComputedAabb>, With<primitives::Aabb>, Changed<mesh::Mesh3d>>>;
using ComputedBounds = Query<std::tuple<Entity, const mesh::Mesh3d&>, std::tuple<With<ComputedAabb>, With<primitives::Aabb>>>;
// Inserts an `Aabb` (with its `ComputedAabb`) from the positions of each mesh entity that has
// neither a box nor `NoFrustumCulling`; entities whose mesh or positions are not usable are
// retried next frame. Derives again the engine's boxes of the entities whose `Mesh3d` changed
// and, when mesh assets were added or modified, of the entities that show one of them.
void calculate_bounds(Commands commands, std::optional<Res<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>> meshes,
                      BoundlessMeshes without_aabb, RehandledBounds rehandled, ComputedBounds computed,
                      std::optional<quorvel_ecs::event::EventReader<quorvel_asset::AssetEvent<quorvel_mesh::mesh::Mesh>>>
                          mesh_events,
                      quorvel_ecs::Local<MeshBoundsChanges> changes);

using ChangedVisibility = Query<std::tuple<Entity, const Visibility&, Option<const Parent&>, Option<const Children&>>,
                                std::tuple<With<InheritedVisibility>, Changed<Visibility>>>;
using VisibilityWrite = Query<std::tuple<const Visibility&, Mut<InheritedVisibility>>>;
using VisibleChildren = Query<const Children&, std::tuple<With<Visibility>, With<InheritedVisibility>>>;
// Recomputes `InheritedVisibility` from entities whose `Visibility` changed, descending only
// where a value changed.
void visibility_propagate_system(ChangedVisibility changed, VisibilityWrite visibility_query,
                                 VisibleChildren children_query);

// Writes false into every `ViewVisibility` without marking it changed.
void reset_view_visibility(Query<Mut<ViewVisibility>> query);

// The render plugin's registrations of this module's value types: the alpha mode, then the
// bounding volumes and frusta with their component operations.
void register_alpha_mode(quorvel_app::App& app);
void register_primitives(quorvel_app::App& app);

class VisibilityPlugin final : public quorvel_app::PluginBase<VisibilityPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_render::view::visibility

QUORVEL_TYPE(quorvel_render::view::visibility::VisibilityPlugin);
QUORVEL_TYPE(quorvel_render::view::visibility::ComputedAabb);
QUORVEL_TYPE(quorvel_render::view::visibility::MeshBoundsChanges);
QUORVEL_SYSTEM(quorvel_render::view::visibility::calculate_bounds);
QUORVEL_SYSTEM(quorvel_render::view::visibility::visibility_propagate_system);
QUORVEL_SYSTEM(quorvel_render::view::visibility::reset_view_visibility);
