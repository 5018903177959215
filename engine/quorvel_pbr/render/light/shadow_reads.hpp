#pragma once
// Whether anything drawn this frame reads the point lights' shadow maps, or the array the
// directional and spot lights share. A frame in which nothing does may leave them undrawn
// (`light::ShadowMapsWhenRead`): no pixel depends on them.
#include <cstdint>

#include "quorvel_ecs/world.hpp"

namespace quorvel_pbr::render::light {

// The view bind group's shadow textures (group 0), as the mesh view layouts place them.
inline constexpr std::uint32_t POINT_SHADOW_TEXTURE_BINDING = 2;
inline constexpr std::uint32_t DIRECTIONAL_SHADOW_TEXTURE_BINDING = 5;

struct ShadowMapReads {
  bool point = false;
  bool directional = false;
  bool operator==(const ShadowMapReads&) const = default;
};

// Over every view's 3D phases (main, prepass and deferred): the pipelines of the items drawn
// (an opaque bin another bin draws over is not), whose stages' code reaches a shadow texture; a
// pipeline not made yet, or a stage whose module the shader cache no longer holds, counts as
// reading both. The passes that read the view bind group outside the phases (deferred
// lighting, screen-space reflections, volumetric fog) read both wherever they run.
ShadowMapReads shadow_map_reads(const quorvel_ecs::World& render_world);

}  // namespace quorvel_pbr::render::light
