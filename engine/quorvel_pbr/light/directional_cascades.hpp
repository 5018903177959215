/*
 * Splits the cascade rebuild into a thin template per projection type and one shared, untemplated
 * worker. The template collects the active cameras carrying that projection into parallel vectors,
 * then passes them on with a function that computes slice corners. The worker fits the cascades
 * and writes them into each shadow-casting light's Cascades, keyed by camera entity. Builders for
 * different projection types write to the same map, so the clearing system has to run before them.
 */
#pragma once
// Per camera and directional light, the cascades fitted around slices of the camera's view:
// cleared each frame, then rebuilt by one system per projection type.
#include <array>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_transform/components/global_transform.hpp"

namespace quorvel_pbr::light {

using quorvel_math::Mat4;
using quorvel_math::Vec3;
using GlobalTransform = quorvel_transform::components::global_transform::GlobalTransform;

// The cascade around eight view-space slice corners (near then far: bottom-right, top-right,
// top-left, bottom-left), squared to a whole-number diameter and snapped to whole texels.
Cascade fit_cascade(const std::array<Vec3, 8>& corners, float shadow_map_size, const Mat4& world_from_light,
                    const Mat4& light_from_camera);

using ClearCascadesLights = quorvel_ecs::Query<std::tuple<const DirectionalLight&, quorvel_ecs::Mut<Cascades>>>;
// The builders only add or replace entries for cameras active now, so without this step a removed
// or deactivated camera would keep its old cascades. Lights with shadows off are skipped and keep
// their entries.
void clear_directional_light_cascades(ClearCascadesLights lights);

// Matches cameras by the exact component type P, so a camera whose projection component has
// another type is left to that type's builder.
template <class P>
using CascadeViews = quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const GlobalTransform&, const P&,
                                                   const quorvel_render::camera::camera::Camera&>>;
using CascadeLights = quorvel_ecs::Query<std::tuple<const GlobalTransform&, const DirectionalLight&,
                                                    const CascadeShadowConfig&, quorvel_ecs::Mut<Cascades>>>;

namespace detail {
// The work after the views are known; `corners(z_near, z_far)` of view i.
void build_cascades_for(const std::vector<Mat4>& view_transforms, const std::vector<quorvel_ecs::Entity>& views,
                        float size, CascadeLights& lights,
                        std::array<Vec3, 8> (*corners)(const void*, float, float),
                        const std::vector<const void*>& projections);
}  // namespace detail

template <class P>
void build_directional_light_cascades(quorvel_ecs::Res<DirectionalLightShadowMap> shadow_map, CascadeViews<P> views,
                                      CascadeLights lights) {
  // These three vectors run in parallel: index v is the same camera in each, so an entry must be
  // pushed to all of them or to none.
  std::vector<Mat4> transforms;
  std::vector<quorvel_ecs::Entity> entities;
  std::vector<const void*> projections;
  for (auto [entity, transform, projection, camera] : views) {
    if (!camera.is_active) continue;
    entities.push_back(entity);
    transforms.push_back(transform.compute_matrix());
    // The projection's type is erased here so that the worker need not be a template. The pointers
    // refer to the queried components and are used only during this call.
    projections.push_back(&projection);
  }
  // The lambda captures nothing, so it converts to the plain function pointer the worker takes.
  // Its cast back to P is valid because the pointers passed with it were all made from a P in the
  // loop above.
  detail::build_cascades_for(transforms, entities, static_cast<float>(shadow_map->size), lights,
                             [](const void* p, float n, float f) { return static_cast<const P*>(p)->frustum_corners(n, f); },
                             projections);
}

// Adds the cascade builder of one projection type to `PostUpdate`.
template <class P>
class PbrProjectionPlugin final : public quorvel_app::plugin::Plugin {
 public:
  // Each P gives a distinct plugin type and so its own identity, as the name below does by
  // including P's path.
  quorvel_ecs::component::TypeId type_identity() const override {
    return quorvel_ecs::component::type_id_of<PbrProjectionPlugin>();
  }
  std::string name() const override {
    return quorvel_utils::generic_type_path("quorvel_pbr::PbrProjectionPlugin", {quorvel_utils::type_path<P>()});
  }
  void build(quorvel_app::App& app) override {
    using quorvel_ecs::schedule::config::SystemConfigs;
    // The ordering matters: a builder that ran before the clearing system would have its fresh
    // cascades wiped in the same frame. Set membership lets other systems order themselves against
    // the builders without naming each P.
    app.add_systems(quorvel_app::main_schedule::PostUpdate{},
                    SystemConfigs(quorvel_ecs::system::make_system<&build_directional_light_cascades<P>>())
                        .in_set(LightSystemSet::UpdateDirectionalLightCascades())
                        .after(quorvel_ecs::schedule::function_sets::system_set<&clear_directional_light_cascades>()));
  }
};

}  // namespace quorvel_pbr::light

QUORVEL_SYSTEM(quorvel_pbr::light::clear_directional_light_cascades);
// A template is not one function, so each projection type's builder is listed separately.
QUORVEL_SYSTEM(quorvel_pbr::light::build_directional_light_cascades<quorvel_render::camera::projection::Projection>);
QUORVEL_SYSTEM(
    quorvel_pbr::light::build_directional_light_cascades<quorvel_render::camera::projection::PerspectiveProjection>);
QUORVEL_SYSTEM(
    quorvel_pbr::light::build_directional_light_cascades<quorvel_render::camera::projection::OrthographicProjection>);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::light::PbrProjectionPlugin);
