#pragma once
// Assignment of point and spot lights to the clusters of each clustered view: the gathered
// records, the limit for uniform-buffer devices, and the per-view grid sizing and listing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"
#include "quorvel_transform/components/global_transform.hpp"

namespace quorvel_tasks::task_pool {
class TaskPool;
}

namespace quorvel_pbr::cluster::assign {

using quorvel_ecs::Entity;
using quorvel_math::Mat4;
using quorvel_math::Vec2;
using quorvel_math::Vec3;
using quorvel_render::primitives::Frustum;
using quorvel_render::primitives::Sphere;
using quorvel_render::view::visibility::RenderLayers;
using quorvel_transform::components::global_transform::GlobalTransform;

// Object indices the dynamic resizing aims to stay under.
inline constexpr float VIEW_INDEX_CAPACITY = 16384.0f;
// View depths of bounds stay strictly in front of the camera.
inline constexpr float DEPTH_CLAMP = -1.17549435e-38f;

struct ClusterablePointLight {
  bool shadows_enabled = false;
  bool volumetric = false;
};
struct ClusterableSpotLight {
  bool shadows_enabled = false;
  bool volumetric = false;
  float outer_angle = 0.0f;
};

struct ClusterableObjectKind {
  using PointLight = ClusterablePointLight;
  using SpotLight = ClusterableSpotLight;
  std::variant<PointLight, SpotLight> value;

  bool is_spot() const { return value.index() == 1; }
  bool shadows_enabled() const;
  bool volumetric() const;
};

struct ClusterableObjectAssignmentData {
  Entity entity;
  GlobalTransform world_transform;  // point lights: translation only
  float range = 0.0f;
  ClusterableObjectKind kind;
  RenderLayers layers;
};

// Point lights first, shadow casters, volumetric lights, then ascending entity; stable.
void sort_for_limit(std::vector<ClusterableObjectAssignmentData>& records);

// Without storage buffers: sorts, keeps the first 204 records whose spheres meet at least one
// frustum (testing at most 205), and says whether more than 204 were kept before the cut.
bool limit_to_uniform_capacity(std::vector<ClusterableObjectAssignmentData>& records,
                               std::span<const Frustum> frusta);

// Whether a world sphere is inside all six planes of a frustum.
bool sphere_in_frustum(const Frustum& frustum, const Vec3& centre, float radius);

// Slice mapping factors of a view, for the listing and the shaders alike: perspective
// (k, ln(near) k) with k = (z - 1) / ln(far / near), orthographic (-near, z / (near - far)).
// Equal, zero or infinite depths keep them finite: the slices past the first then collapse
// onto the last, which holds every depth beyond the first slice.
Vec2 cluster_factors(float near, float far, float z_slices, bool orthographic);
// The slice of a view depth, saturating, at most `slices - 1`.
std::uint32_t view_z_to_z_slice(Vec2 factors, std::uint32_t slices, float view_z, bool orthographic);

// One view as the assignment reads it.
struct ViewInput {
  GlobalTransform world_from_view;
  Mat4 clip_from_view = Mat4::IDENTITY;
  Frustum frustum;
  ClusterConfig config;
  RenderLayers layers;
  quorvel_math::UVec2 screen_size{0, 0};
};

// Working storage kept between frames.
struct AssignScratch {
  struct Prepared;
  AssignScratch();
  ~AssignScratch();
  AssignScratch(AssignScratch&&) noexcept;
  AssignScratch& operator=(AssignScratch&&) noexcept;
  std::vector<std::optional<Sphere>> sphere_cache;
  std::vector<Prepared> prepared;
  std::vector<std::uint8_t> in_view;
};

// Sizes the view's grid (config neither None nor without a screen size), lists the records
// that reach each cluster, appends the records visible to the view to `visible` and inserts
// them into `global`. Spread over `pool` when given; the result does not depend on it.
void assign_view(const ViewInput& view, std::span<const ClusterableObjectAssignmentData> records,
                 Clusters& clusters, std::vector<Entity>& visible, GlobalVisibleClusterableObjects& global,
                 AssignScratch& scratch, const quorvel_tasks::task_pool::TaskPool* pool = nullptr);

// ---------------------------------------------------------------- the system

// What the system keeps between frames.
struct AssignState {
  std::vector<ClusterableObjectAssignmentData> records;
  AssignScratch scratch;
  std::vector<Frustum> frusta;
  bool warned = false;
};

using AssignViewsQuery = quorvel_ecs::Query<std::tuple<
    Entity, const GlobalTransform&, const quorvel_render::camera::Camera&, const Frustum&, const ClusterConfig&,
    quorvel_ecs::change_detection::Mut<Clusters>, quorvel_ecs::query::fetch::Option<const RenderLayers&>,
    quorvel_ecs::query::fetch::Option<VisibleClusterableObjects&>>>;
template <class L>
using AssignLightsQuery = quorvel_ecs::Query<
    std::tuple<Entity, const GlobalTransform&, const L&, quorvel_ecs::query::fetch::Option<const RenderLayers&>,
               quorvel_ecs::query::fetch::Has<volumetric_fog::VolumetricLight>,
               const quorvel_render::view::visibility::ViewVisibility&>>;

// Gathers the visible point and spot lights (at most 204 without storage buffers) and lists
// them in the clusters of every view with `Clusters`; does nothing without a render device.
void assign_objects_to_clusters(quorvel_ecs::Commands commands,
                                quorvel_ecs::ResMut<GlobalVisibleClusterableObjects> global, AssignViewsQuery views,
                                AssignLightsQuery<light::point_light::PointLight> point_lights,
                                AssignLightsQuery<light::spot_light::SpotLight> spot_lights,
                                quorvel_ecs::Local<AssignState> state,
                                std::optional<quorvel_ecs::Res<quorvel_render::renderer::RenderDevice>> device);

}  // namespace quorvel_pbr::cluster::assign

QUORVEL_TYPE(quorvel_pbr::cluster::assign::ClusterableObjectAssignmentData);
QUORVEL_TYPE(quorvel_pbr::cluster::assign::AssignScratch);
QUORVEL_TYPE(quorvel_pbr::cluster::assign::AssignState);
QUORVEL_SYSTEM(quorvel_pbr::cluster::assign::assign_objects_to_clusters);
