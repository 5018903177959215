/*
 * Describes a point light's settings as a plain value with usable defaults, and lists the
 * components its entity must also carry, among them the cube frusta and per-face mesh lists that
 * the shadow mesh check reads and fills.
 */
#pragma once
// An omnidirectional light at its entity's position, shadowed through a six-face cube map.
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace quorvel_pbr::light::point_light {

struct PointLight {
  using Requires = quorvel_ecs::component::Requires<
      quorvel_render::primitives::CubemapFrusta, bundle::CubemapVisibleEntities,
      quorvel_transform::components::transform::Transform, quorvel_render::view::visibility::Visibility>;

  quorvel_color::Color color = quorvel_color::LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  float intensity = 1'000'000.0f;  // lumens
  // Also the reach of the shadow mesh check: a mesh whose bounds lie beyond it is left out of all
  // six faces.
  float range = 20.0f;
  float radius = 0.0f;
  // While false, the mesh check only empties the face lists.
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.08f;
  float shadow_normal_bias = 0.6f;  // shadow-map texels
  float shadow_map_near_z = 0.1f;

  bool operator==(const PointLight&) const = default;
};

}  // namespace quorvel_pbr::light::point_light

QUORVEL_REFLECT(quorvel_pbr::light::point_light::PointLight, color, intensity, range, radius, shadows_enabled,
                shadow_depth_bias, shadow_normal_bias, shadow_map_near_z);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::point_light::PointLight);
