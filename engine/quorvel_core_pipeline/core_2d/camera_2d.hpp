#pragma once
// The marker that makes a camera a 2D camera; inserting it alone gives a complete camera
// (orthographic with a depth range of 1000 units each way, no tonemapping) through its
// required components.
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_core_pipeline::core_2d::camera_2d {

inline quorvel_render::camera::CameraRenderGraph core_2d_render_graph() {
  return quorvel_render::camera::CameraRenderGraph(core_2d::Core2d{});
}
inline quorvel_render::camera::projection::OrthographicProjection default_2d_projection() {
  return quorvel_render::camera::projection::OrthographicProjection::for_2d();
}
// The 2D projection's frustum seen from the identity transform.
quorvel_render::primitives::Frustum default_2d_frustum();
inline tonemapping::DebandDither default_2d_deband_dither() { return tonemapping::DebandDither::Disabled; }
inline tonemapping::Tonemapping default_2d_tonemapping() { return tonemapping::Tonemapping::None; }

struct Camera2d {
  using Requires = quorvel_ecs::component::Requires<
      quorvel_render::camera::Camera,
      quorvel_ecs::component::WithValue<tonemapping::DebandDither, &default_2d_deband_dither>,
      quorvel_ecs::component::WithValue<quorvel_render::camera::CameraRenderGraph, &core_2d_render_graph>,
      quorvel_ecs::component::WithValue<quorvel_render::camera::projection::OrthographicProjection,
                                        &default_2d_projection>,
      quorvel_ecs::component::WithValue<quorvel_render::primitives::Frustum, &default_2d_frustum>,
      quorvel_ecs::component::WithValue<tonemapping::Tonemapping, &default_2d_tonemapping>>;
  // `SyncToRenderWorld` is required too, registered by the extraction plugin's sync step.
  bool operator==(const Camera2d&) const = default;
};

}  // namespace quorvel_core_pipeline::core_2d::camera_2d

QUORVEL_REFLECT(quorvel_core_pipeline::core_2d::camera_2d::Camera2d);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::core_2d::camera_2d::Camera2d);
// Copied from cameras only.
template <>
struct quorvel_render::extract_component::ExtractComponent<quorvel_core_pipeline::core_2d::camera_2d::Camera2d> {
  using QueryFilter = quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>;
};

namespace quorvel_core_pipeline::core_2d {
using camera_2d::Camera2d;
}
