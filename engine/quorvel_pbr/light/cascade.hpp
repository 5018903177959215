#pragma once
// Where a directional light's shadow cascades lie along each camera's view direction, and the
// fitted per-camera cascades themselves.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_math/type_paths.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::light::cascade {

struct CascadeShadowConfig;

struct CascadeShadowSettings {
  std::uint64_t num_cascades = 4;
  float minimum_distance = 0.1f;
  float maximum_distance = 1000.0f;
  float first_cascade_far_bound = 5.0f;
  float overlap_proportion = 0.2f;

  // Validates the settings (ending the program on invalid ones) and computes the far bounds,
  // growing geometrically from the first far bound to the maximum distance. Only the first
  // bounds a light draws (MAX_CASCADES_PER_LIGHT) are made, with one warning naming
  // `num_cascades` when it asks for more.
  CascadeShadowConfig build() const;
};

struct CascadeShadowConfig {
  std::vector<float> bounds;  // far distance of each slice from the camera
  float overlap_proportion = 0.2f;
  float minimum_distance = 0.1f;

  // The built default settings.
  CascadeShadowConfig();
  CascadeShadowConfig(std::vector<float> bounds, float overlap_proportion, float minimum_distance)
      : bounds(std::move(bounds)), overlap_proportion(overlap_proportion), minimum_distance(minimum_distance) {}
  bool operator==(const CascadeShadowConfig&) const = default;
};

struct Cascade {
  quorvel_math::Mat4 world_from_cascade = quorvel_math::Mat4::IDENTITY;
  quorvel_math::Mat4 clip_from_cascade = quorvel_math::Mat4::IDENTITY;
  quorvel_math::Mat4 clip_from_world = quorvel_math::Mat4::IDENTITY;
  float texel_size = 0.0f;  // world-space width of one shadow-map texel
  bool operator==(const Cascade&) const = default;
};

// Per camera view entity, one cascade per bound in bound order.
struct Cascades {
  std::unordered_map<quorvel_ecs::Entity, std::vector<Cascade>, quorvel_ecs::entity::EntityHash> cascades;
  bool operator==(const Cascades&) const = default;
};

}  // namespace quorvel_pbr::light::cascade

QUORVEL_REFLECT(quorvel_pbr::light::cascade::CascadeShadowSettings, num_cascades, minimum_distance, maximum_distance,
                first_cascade_far_bound, overlap_proportion);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::cascade::CascadeShadowSettings);
QUORVEL_REFLECT(quorvel_pbr::light::cascade::CascadeShadowConfig, bounds, overlap_proportion, minimum_distance);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::cascade::CascadeShadowConfig);
QUORVEL_REFLECT(quorvel_pbr::light::cascade::Cascade, world_from_cascade, clip_from_cascade, clip_from_world,
                texel_size);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::cascade::Cascade);
QUORVEL_REFLECT(quorvel_pbr::light::cascade::Cascades, cascades);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light::cascade::Cascades);
