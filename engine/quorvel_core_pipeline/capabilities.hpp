#pragma once
// What the adapter offers the effect plugins, as their finish steps ask for it. A render world
// may hold `MaskedCapabilities` to take some of it away, so that a plugin's fallback (its
// warning, the passes it leaves out) can be seen on any device.
#include <cstdint>
#include <optional>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_resource::pipeline_cache {
class PipelineCache;
}

namespace quorvel_core_pipeline::capabilities {

struct MaskedCapabilities {
  gpu::DownlevelFlags downlevel = {};
  // Formats that count as unsupported for every usage.
  std::vector<gpu::TextureFormat> formats = {};
  bool cube_textures = false;
  // A lower storage-texture limit than the device's.
  std::optional<std::uint32_t> max_storage_textures_per_shader_stage = {};
};

// The adapter's downlevel flags without the masked ones. Stops the program when the render
// world has no `RenderAdapter`.
gpu::DownlevelFlags downlevel_flags(const quorvel_ecs::World& render_world);
bool has_downlevel(const quorvel_ecs::World& render_world, gpu::DownlevelFlags flag);
// Whether the format allows every usage of `usages`.
bool supports_format(const quorvel_ecs::World& render_world, gpu::TextureFormat format, gpu::TextureUsages usages);
// The device's limits, lowered where masked. Stops the program when the render world has no
// `RenderDevice`.
gpu::Limits limits(const quorvel_ecs::World& render_world);
// Cube views of filterable float textures; a WebGPU device always has them unless masked.
bool supports_cube_textures(const quorvel_ecs::World& render_world);
// Whether the cache's shaders may exchange values within 2x2 quads (`quadSwapX`/`quadSwapY`):
// the pipelines that share texels that way take the `QUAD_SWAP` definition when it is true.
bool offers_quad_swaps(const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache);

// Whether the device's half-float textures store toward zero, as lavapipe's do: there a pass
// can round as the texture would and draw in its place (into an output, or folded into the next
// pass), the picture the same.
bool stores_half_toward_zero(const gpu::AdapterInfo& adapter);

}  // namespace quorvel_core_pipeline::capabilities

QUORVEL_TYPE(quorvel_core_pipeline::capabilities::MaskedCapabilities);
