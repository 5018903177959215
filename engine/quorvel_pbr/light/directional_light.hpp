/*
 * Holds a directional light's colour, strength and shadow settings, and names the components that
 * accompany it. The cascade and frustum systems query for several of these, such as Cascades,
 * CascadeShadowConfig and CascadesFrusta, and pass over an entity lacking one they ask for.
 */
#pragma once
// Parallel light along its entity's forward direction, shadowed through per-view cascades.
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_pbr/light/cascade.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace quorvel_pbr::light::directional_light {

struct DirectionalLight {
  using Requires = quorvel_ecs::component::Requires<
      cascade::Cascades, quorvel_render::primitives::CascadesFrusta, cascade::CascadeShadowConfig,
      bundle::CascadesVisibleEntities, quorvel_transform::components::transform::Transform,
      quorvel_render::view::visibility::Visibility>;

  quorvel_color::Color color = quorvel_color::LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  float illuminance = 10'000.0f;  // lux
  // While this is off, the clearing, building and frustum systems skip the light, so its last
  // cascades and frusta stay stored and say nothing about the current frame.
  bool shadows_enabled = false;
  float shadow_depth_bias = 0.02f;
  float shadow_normal_bias = 1.8f;

  bool operator==(const DirectionalLight&) const = default;
};

}  // namespace quorvel_pbr::light::directional_light

QUORVEL_REFLECT(quorvel_pbr::light::directional_light::DirectionalLight, color, illuminance, shadows_enabled,
                shadow_depth_bias, shadow_normal_bias);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::directional_light::DirectionalLight);
