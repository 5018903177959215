/*
 * Declares a data component whose defaults describe a white cone without shadows, and whose
 * Requires alias names the components that go with it. The reflection macro after the namespace
 * lists the ten fields by name, so a field added to the struct has to be added there too.
 */
#pragma once
// A cone of light along its entity's forward direction.
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace quorvel_pbr::light::spot_light {

struct SpotLight {
  using Requires = quorvel_ecs::component::Requires<
      quorvel_render::primitives::Frustum, bundle::VisibleMeshEntities,
      quorvel_transform::components::transform::Transform, quorvel_render::view::visibility::Visibility>;

  quorvel_color::Color color = quorvel_color::LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  float intensity = 1'000'000.0f;  // lumens
  float range = 20.0f;
  float radius = 0.0f;
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.02f;
  float shadow_normal_bias = 1.8f;
  float shadow_map_near_z = 0.1f;
  // A quarter of pi: the default cone opens 45 degrees from its axis, 90 degrees from edge to
  // edge.
  float outer_angle = 0.7853982f;  // radians from the axis
  float inner_angle = 0.0f;

  bool operator==(const SpotLight&) const = default;
};

}  // namespace quorvel_pbr::light::spot_light

QUORVEL_REFLECT(quorvel_pbr::light::spot_light::SpotLight, color, intensity, range, radius, shadows_enabled,
                shadow_depth_bias, shadow_normal_bias, shadow_map_near_z, outer_angle, inner_angle);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::spot_light::SpotLight);
