/*
 * With the camera at the identity transform, clip-from-view doubles as clip-from-world, so the
 * projection's matrix goes in unchanged beside a zero position.
 */
#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"

namespace quorvel_core_pipeline::core_2d::camera_2d {

quorvel_render::primitives::Frustum default_2d_frustum() {
  const auto projection = default_2d_projection();
  return quorvel_render::primitives::Frustum::from_clip_from_world_custom_far(
      projection.clip_from_view(), quorvel_math::Vec3A{0, 0, 0}, quorvel_math::Vec3A{0, 0, 1}, projection.far);
}

}  // namespace quorvel_core_pipeline::core_2d::camera_2d
