/*
 * Answers what the render world's adapter and device can do, by reading them on each call and then
 * applying an optional `MaskedCapabilities`. The mask can only take away: it clears flags, refuses
 * formats and lowers a limit. No result is stored, so a mask that is changed or removed shows in
 * the next call. The quad-swap and half-float checks look only at their argument and know no mask.
 */
#include "quorvel_core_pipeline/capabilities.hpp"

#include <algorithm>

#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "shader/valid/validator.hpp"

namespace quorvel_core_pipeline::capabilities {

using quorvel_render::renderer::RenderAdapter;

gpu::DownlevelFlags downlevel_flags(const quorvel_ecs::World& render_world) {
  const auto& adapter = render_world::require<RenderAdapter>(render_world);
  gpu::DownlevelFlags flags = adapter.adapter.get_downlevel_capabilities().flags;
  // Clears just the masked bits: flags 0b111 under a mask of 0b010 leave 0b101, and an empty mask
  // changes nothing.
  if (const auto* masked = render_world.get_resource<MaskedCapabilities>())
    flags = gpu::DownlevelFlags(std::uint32_t(flags) & ~std::uint32_t(masked->downlevel));
  return flags;
}

bool has_downlevel(const quorvel_ecs::World& render_world, gpu::DownlevelFlags flag) {
  // Compares with the whole of `flag`, so a combination needs each of its bits: 0b01 on offer does
  // not satisfy 0b11.
  return (std::uint32_t(downlevel_flags(render_world)) & std::uint32_t(flag)) == std::uint32_t(flag);
}

bool supports_format(const quorvel_ecs::World& render_world, gpu::TextureFormat format, gpu::TextureUsages usages) {
  // Asked before the adapter, so a masked format is refused even in a world without a
  // `RenderAdapter`.
  if (const auto* masked = render_world.get_resource<MaskedCapabilities>()) {
    if (std::find(masked->formats.begin(), masked->formats.end(), format) != masked->formats.end()) return false;
  }
  const auto& adapter = render_world::require<RenderAdapter>(render_world);
  const gpu::TextureFormatFeatures features = adapter.adapter.get_texture_format_features(format);
  return (std::uint32_t(features.allowed_usages) & std::uint32_t(usages)) == std::uint32_t(usages);
}

gpu::Limits limits(const quorvel_ecs::World& render_world) {
  gpu::Limits out = render_world::require<quorvel_render::renderer::RenderDevice>(render_world).limits();
  if (const auto* masked = render_world.get_resource<MaskedCapabilities>()) {
    if (masked->max_storage_textures_per_shader_stage) {
      // The minimum keeps the mask from raising the limit: device 4 with mask 8 stays 4, with mask
      // 0 becomes 0.
      out.max_storage_textures_per_shader_stage =
          std::min(out.max_storage_textures_per_shader_stage, *masked->max_storage_textures_per_shader_stage);
    }
  }
  return out;
}

bool supports_cube_textures(const quorvel_ecs::World& render_world) {
  const auto* masked = render_world.get_resource<MaskedCapabilities>();
  return !(masked && masked->cube_textures);
}

bool offers_quad_swaps(const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache) {
  // The subgroup feature is offered only with the driver's quad operations.
  return (cache.shader_capabilities() & shader::valid::Subgroup) != 0;
}

bool stores_half_toward_zero(const gpu::AdapterInfo& adapter) { return adapter.driver == "llvmpipe"; }

}  // namespace quorvel_core_pipeline::capabilities
