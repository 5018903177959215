/*
 * Keeps each camera's projection and frustum in step with its viewport and transform. In a frame
 * the camera system refreshes the projection, transforms are propagated, and then the frustum is
 * rebuilt from the two results; the ordering constraints in the plugin guarantee this. At start-up
 * the projections are updated but no frustum system is added. The templates at the end find the
 * projection type in the frustum system's signature so that each instance gets a readable name.
 */
#pragma once
// One plugin per projection type: its camera update systems (start-up and every frame) and
// its frustum system, which rebuilds frusta whose transform or projection changed.
#include <string>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_render/camera/camera_system.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/plugins.hpp"

namespace quorvel_render::camera::projection {

using GlobalTransform = quorvel_transform::components::global_transform::GlobalTransform;

// The whole-image projection seen from `transform`; the far plane from `far`, not the matrix.
template <class P>
primitives::Frustum build_frustum(const P& projection, const GlobalTransform& transform) {
  // The inverse of the camera's transform takes world to view, and the projection then takes view
  // to clip, so the planes come out in world space.
  Mat4 clip_from_world = projection.clip_from_view() * transform.compute_matrix().inverse();
  quorvel_math::Vec3 back = transform.back();
  // A perspective matrix has its far plane at infinity, so none could be read from it. The
  // camera's position, its backward direction and the far distance place that plane instead.
  return primitives::Frustum::from_clip_from_world_custom_far(clip_from_world, transform.translation_vec3a(),
                                                              quorvel_math::Vec3A{back.x, back.y, back.z},
                                                              projection.get_far());
}

// Either change is enough, as the frustum depends on both. An entity with neither change is passed
// over and keeps the frustum of its last rebuild.
template <class P>
void update_frusta(
    quorvel_ecs::Query<
        std::tuple<const GlobalTransform&, const P&, quorvel_ecs::change_detection::Mut<primitives::Frustum>>,
        quorvel_ecs::query::filter::Or<quorvel_ecs::query::filter::Changed<GlobalTransform>,
                                       quorvel_ecs::query::filter::Changed<P>>>
        views) {
  for (auto [transform, projection, frustum] : views) *frustum = build_frustum(projection, transform);
}

// Registers the projection type for reflection (the enum with the two it holds).
void register_projection(quorvel_app::App& app, const PerspectiveProjection*);
// The pointer is a tag for choosing the overload at compile time; the plugin passes null, so a
// definition must not read through it.
void register_projection(quorvel_app::App& app, const OrthographicProjection*);
void register_projection(quorvel_app::App& app, const Projection*);

// P needs a register_projection overload and the operations that build_frustum calls,
// clip_from_view() and get_far().
template <class P>
class CameraProjectionPlugin final : public quorvel_app::plugin::Plugin {
 public:
  // Differs for each P, so the instances for different projections count as different plugins.
  quorvel_ecs::component::TypeId type_identity() const override {
    return quorvel_ecs::component::type_id_of<CameraProjectionPlugin>();
  }
  // Carries the path of P, so that the instances can be told apart by name too.
  std::string name() const override {
    return quorvel_utils::generic_type_path("quorvel_render::camera::projection::CameraProjectionPlugin",
                                            {quorvel_utils::type_path<P>()});
  }
  void build(quorvel_app::App& app) override {
    using camera_system::CameraUpdateSystem;
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::system::make_system;
    register_projection(app, static_cast<const P*>(nullptr));
    // Gives cameras spawned during start-up their projection before the first regular update. The
    // instances for different projections share one set, and declaring them ambiguous with it
    // accepts that they have no order among themselves.
    app.add_systems(quorvel_app::main_schedule::PostStartup{},
                    SystemConfigs(make_system<&camera_system::camera_system<P>>())
                        .in_set(CameraUpdateSystem{})
                        .ambiguous_with(CameraUpdateSystem{}));
    // The frustum system waits for its own projection's camera system and for transform
    // propagation. Without the first it could use the projection of an old viewport size, and
    // without the second the camera's previous position, leaving the frustum a frame behind.
    app.add_systems(quorvel_app::main_schedule::PostUpdate{},
                    SystemConfigs::group(
                        SystemConfigs(make_system<&camera_system::camera_system<P>>())
                            .in_set(CameraUpdateSystem{})
                            .ambiguous_with(CameraUpdateSystem{}),
                        SystemConfigs(make_system<&update_frusta<P>>())
                            .in_set(view::visibility::VisibilitySet::UpdateFrusta())
                            .ambiguous_with(view::visibility::VisibilitySet::UpdateFrusta())
                            .after(quorvel_ecs::schedule::function_sets::system_set<&camera_system::camera_system<P>>())
                            .after(quorvel_transform::plugins::TransformPropagate{})));
  }
};

}  // namespace quorvel_render::camera::projection

namespace quorvel_render::camera::projection::detail {
// Left empty on purpose: for another function type the nested Projection is not found, and the
// naming constraint below simply fails.
template <class Fn>
struct UpdateFrustaOf {};
// Repeats the parameter of update_frusta exactly. If that signature changes, this must change with
// it, or the match fails without an error and the system loses its special name.
template <class P>
struct UpdateFrustaOf<void (*)(
    quorvel_ecs::Query<
        std::tuple<const GlobalTransform&, const P&, quorvel_ecs::change_detection::Mut<primitives::Frustum>>,
        quorvel_ecs::query::filter::Or<quorvel_ecs::query::filter::Changed<GlobalTransform>,
                                       quorvel_ecs::query::filter::Changed<P>>>)> {
  using Projection = P;
};
}  // namespace quorvel_render::camera::projection::detail

// Every projection's instance is named from the projection's path; the system is the visibility
// module's.
template <auto F>
requires requires {
  typename quorvel_render::camera::projection::detail::UpdateFrustaOf<decltype(F)>::Projection;
} && (F == &quorvel_render::camera::projection::update_frusta<
               typename quorvel_render::camera::projection::detail::UpdateFrustaOf<decltype(F)>::Projection>)
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  // Applies to update_frusta alone: the constraint also compares the function's address, so
  // another system with the same signature keeps its own name.
  static inline const std::string value = quorvel_utils::generic_type_path(
      "quorvel_render::view::visibility::update_frusta",
      {quorvel_utils::type_path<
          typename quorvel_render::camera::projection::detail::UpdateFrustaOf<decltype(F)>::Projection>()});
};
QUORVEL_TYPE_TEMPLATE(quorvel_render::camera::projection::CameraProjectionPlugin);
