#pragma once
// Which meshes each light view sees (cascades, cube faces, spot cones), written into the
// lights' visible-mesh lists; meshes seen only by lights are marked visible so that they are
// extracted for the shadow maps.
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/per_thread.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "quorvel_transform/components/global_transform.hpp"

namespace quorvel_pbr::light {

using quorvel_ecs::Entity;
using quorvel_render::view::visibility::RenderLayers;

// Releases an empty list's storage and keeps a list's capacity below four times its length.
void trim_visible_list(std::vector<Entity>& list);

using ShadowCasterFilter =
    std::tuple<quorvel_ecs::With<quorvel_render::mesh::Mesh3d>, quorvel_ecs::Without<NotShadowCaster>,
               quorvel_ecs::Without<DirectionalLight>>;
using DirLightMeshes = quorvel_ecs::Query<
    std::tuple<Entity, const quorvel_render::view::visibility::InheritedVisibility&,
               quorvel_ecs::Option<const RenderLayers&>, quorvel_ecs::Option<const quorvel_render::primitives::Aabb&>,
               quorvel_ecs::Option<const quorvel_transform::components::global_transform::GlobalTransform&>,
               quorvel_ecs::Has<quorvel_render::view::visibility::VisibilityRange>,
               quorvel_ecs::Has<quorvel_render::view::visibility::NoFrustumCulling>>,
    ShadowCasterFilter>;
using DirLightViews = quorvel_ecs::Query<
    std::tuple<const DirectionalLight&, const quorvel_render::primitives::CascadesFrusta&,
               quorvel_ecs::Mut<bundle::CascadesVisibleEntities>, quorvel_ecs::Option<const RenderLayers&>,
               const quorvel_render::view::visibility::ViewVisibility&>,
    quorvel_ecs::Without<SpotLight>>;

struct DeferredVisibleQueue {
  quorvel_ecs::PerThread<std::vector<Entity>> queue;
};
struct CascadeListsQueue {
  quorvel_ecs::PerThread<std::vector<std::vector<Entity>>> queue;
};

// The meshes of each cascade of each view of every visible shadow-casting directional light.
void check_dir_light_mesh_visibility(
    quorvel_ecs::Commands commands, DirLightViews lights, DirLightMeshes meshes,
    std::optional<quorvel_ecs::Res<quorvel_render::view::visibility::VisibleEntityRanges>> ranges,
    quorvel_ecs::Local<DeferredVisibleQueue> deferred, quorvel_ecs::Local<CascadeListsQueue> cascade_lists);

using PointLightMeshes = quorvel_ecs::Query<
    std::tuple<Entity, const quorvel_render::view::visibility::InheritedVisibility&,
               quorvel_ecs::Mut<quorvel_render::view::visibility::ViewVisibility>,
               quorvel_ecs::Option<const RenderLayers&>, quorvel_ecs::Option<const quorvel_render::primitives::Aabb&>,
               quorvel_ecs::Option<const quorvel_transform::components::global_transform::GlobalTransform&>,
               quorvel_ecs::Has<quorvel_render::view::visibility::VisibilityRange>,
               quorvel_ecs::Has<quorvel_render::view::visibility::NoFrustumCulling>>,
    ShadowCasterFilter>;
using PointLightViews = quorvel_ecs::Query<const cluster::VisibleClusterableObjects&>;
using PointLights = quorvel_ecs::Query<
    std::tuple<const PointLight&, const quorvel_transform::components::global_transform::GlobalTransform&,
               const quorvel_render::primitives::CubemapFrusta&, quorvel_ecs::Mut<bundle::CubemapVisibleEntities>,
               quorvel_ecs::Option<const RenderLayers&>>>;
using SpotLights = quorvel_ecs::Query<
    std::tuple<const SpotLight&, const quorvel_transform::components::global_transform::GlobalTransform&,
               const quorvel_render::primitives::Frustum&, quorvel_ecs::Mut<bundle::VisibleMeshEntities>,
               quorvel_ecs::Option<const RenderLayers&>>>;
struct CubeListsQueue {
  quorvel_ecs::PerThread<std::array<std::vector<Entity>, 6>> queue;
};
struct SpotListQueue {
  quorvel_ecs::PerThread<std::vector<Entity>> queue;
};
struct HandledLights {
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> set;
};

// The meshes of each cube face of every point light and of every spot light that some view's
// clusters list; the meshes seen are marked visible at once.
void check_point_light_mesh_visibility(
    PointLightViews views, PointLights points, SpotLights spots, PointLightMeshes meshes,
    std::optional<quorvel_ecs::Res<quorvel_render::view::visibility::VisibleEntityRanges>> ranges,
    quorvel_ecs::Local<CubeListsQueue> cube_lists, quorvel_ecs::Local<SpotListQueue> spot_lists,
    quorvel_ecs::Local<HandledLights> handled);

namespace detail {
// Whether a box lies within `range` of `centre`; a box centred on it is within.
bool box_within_sphere(const quorvel_math::Vec3A& centre, float range, const quorvel_render::primitives::Aabb& aabb,
                       const quorvel_transform::components::global_transform::GlobalTransform& g);
// Runs `f` over every item: on this thread when the compute pool has fewer than two threads,
// else in batches of ceil(largest storage / threads).
template <class Q, class Fn>
void light_par_for_each(const Q& query, const Fn& f);
std::size_t compute_pool_thread_count();
}  // namespace detail

template <class Q, class Fn>
void detail::light_par_for_each(const Q& query, const Fn& f) {
  const std::size_t threads = compute_pool_thread_count();
  if (threads < 2) {
    query.for_each(f);
    return;
  }
  const std::size_t m = query.largest_match_len();
  query.par_for_each(std::max<std::size_t>(1, (m + threads - 1) / threads), f);
}

}  // namespace quorvel_pbr::light

QUORVEL_TYPE(quorvel_pbr::light::DeferredVisibleQueue);
QUORVEL_TYPE(quorvel_pbr::light::CascadeListsQueue);
QUORVEL_SYSTEM(quorvel_pbr::light::check_dir_light_mesh_visibility);
QUORVEL_SYSTEM(quorvel_pbr::light::check_point_light_mesh_visibility);
QUORVEL_TYPE(quorvel_pbr::light::CubeListsQueue);
QUORVEL_TYPE(quorvel_pbr::light::SpotListQueue);
QUORVEL_TYPE(quorvel_pbr::light::HandledLights);
