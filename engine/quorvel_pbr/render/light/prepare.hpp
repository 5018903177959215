#pragma once
// What `prepare_lights` decides each frame before any GPU work: the order of the lights, the
// shadow and volumetric budgets within the texture limits, the clusterable-object records and
// the directional template of the lights uniform; and the shadow samplers.
#include <cstdint>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_pbr/cluster/buffers.hpp"
#include "quorvel_pbr/render/light.hpp"
#include "quorvel_pbr/render/light_records.hpp"
#include "quorvel_render/render_resource/resource.hpp"

namespace quorvel_pbr::render::light {

// The two comparison samplers of every shadow lookup (point cube array, directional array).
struct ShadowSamplers {
  quorvel_render::render_resource::Sampler point_light_comparison_sampler;
  quorvel_render::render_resource::Sampler directional_light_comparison_sampler;
};
gpu::SamplerDescriptor shadow_sampler_descriptor();
// Inserts the samplers into `render_world` unless it holds them already.
void init_shadow_samplers(quorvel_ecs::World& render_world);

struct PointLightEntry {
  Entity entity;
  const ExtractedPointLight* light;
  const quorvel_render::primitives::CubemapFrusta* cubemap_frusta = nullptr;
  const quorvel_render::primitives::Frustum* frustum = nullptr;
};
struct DirectionalLightEntry {
  Entity entity;
  const ExtractedDirectionalLight* light;
};

// Shadow-map sizes clamped once to the device; every texture, view and uniform uses these. Each
// of the two textures takes at most half of `texture_bytes` (the most one texture can take, so
// both together fit too): a side is made smaller until one cube, or one light's cascades, fits,
// and the layers are bounded by what the bytes hold as well as by the layer limit.
struct ShadowMapSizes {
  std::uint32_t point = 0;
  std::uint32_t directional = 0;
  std::uint32_t max_point_cubes = 0;
  std::uint32_t max_directional_layers = 0;
  bool point_clamped_by_memory = false;  // the side, to fit the bytes
  bool directional_clamped_by_memory = false;
};
ShadowMapSizes clamp_shadow_map_sizes(std::uint64_t point, std::uint64_t directional, const gpu::Limits& limits,
                                      std::uint64_t texture_bytes = UINT64_MAX);

struct LightBudgets {
  std::uint32_t max_texture_cubes = 0;
  std::size_t point_light_count = 0;
  std::size_t point_light_volumetric_count = 0;
  std::size_t point_light_shadow_maps_count = 0;
  std::size_t directional_volumetric_count = 0;
  std::size_t directional_shadow_maps_count = 0;
  std::size_t clamped_spot_light_count = 0;
  std::size_t spot_light_volumetric_count = 0;
  std::size_t spot_light_shadow_maps_count = 0;
};
// From the lights before sorting; the directional budgets over the first ten.
LightBudgets light_budgets(const std::vector<PointLightEntry>& points, const std::vector<DirectionalLightEntry>& dirs,
                           std::uint32_t max_texture_array_layers);
// As above, with the cubes and the directional layers the shadow-map textures have room for.
LightBudgets light_budgets(const std::vector<PointLightEntry>& points, const std::vector<DirectionalLightEntry>& dirs,
                           std::uint32_t max_point_cubes, std::uint32_t max_directional_layers);

// Point lights before spot lights, shadow casters first, volumetric first, then by entity.
void sort_point_and_spot_lights(std::vector<PointLightEntry>& lights);
// Volumetric first, shadow casters first, then by entity.
void sort_directional_lights(std::vector<DirectionalLightEntry>& lights);

// The clusterable-object records in sorted order, and each light's record index.
std::vector<cluster::buffers::GpuClusterableObjectData> clusterable_object_records(
    const std::vector<PointLightEntry>& sorted, const LightBudgets& budgets,
    std::unordered_map<Entity, std::size_t, quorvel_ecs::entity::EntityHash>& object_indices);

struct DirectionalTemplate {
  std::array<light_records::GpuDirectionalLightData, light_records::MAX_DIRECTIONAL_LIGHTS> lights{};
  std::uint32_t directional_cascades_count = 0;  // layers the cascades take at the array's start
};
// The shadow layers go to the shadow-casting lights in sorted order, up to the budget.
DirectionalTemplate directional_template(const std::vector<DirectionalLightEntry>& sorted, const LightBudgets& budgets);

}  // namespace quorvel_pbr::render::light

QUORVEL_TYPE(quorvel_pbr::render::light::ShadowSamplers);
