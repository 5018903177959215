#pragma once
// A view's ambient-occlusion textures and bind groups, rebuilt every frame, and the node that
// records the three compute passes between the prepasses and the main pass.
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_pbr/ssao/pipelines.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::ssao {

using quorvel_render::texture::texture_cache::CachedTexture;

// Mip levels of the depth chain: five, or all the viewport has when its larger side is under
// 16 pixels. The occlusion pass's coarser reads then clamp to the last level there is.
std::uint32_t ssao_depth_mip_count(quorvel_math::UVec2 viewport);

struct ScreenSpaceAmbientOcclusionResources {
  CachedTexture preprocessed_depth_texture;
  // Takes the depth pass's writes of the levels a short chain lacks (an 8 by 8 texture with four
  // levels, for chain levels 1 to 4); none when the chain has all five.
  std::optional<CachedTexture> unused_depth_mips_texture;
  CachedTexture ssao_noisy_texture;
  // The final visibility (1 = open) the lighting shaders read.
  CachedTexture screen_space_ambient_occlusion_texture;
  CachedTexture depth_differences_texture;
  quorvel_render::render_resource::Buffer thickness_buffer;
};

struct SsaoBindGroups {
  quorvel_render::render_resource::BindGroup common_bind_group;
  quorvel_render::render_resource::BindGroup preprocess_depth_bind_group;
  quorvel_render::render_resource::BindGroup ssao_bind_group;
  quorvel_render::render_resource::BindGroup spatial_denoise_bind_group;
};

using SsaoTextureViews =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&,
                                  const ScreenSpaceAmbientOcclusion&>>;
// A view whose SSAO texture the device refuses is left out (`view::LeaveOutUnmadeView`).
void prepare_ssao_textures(quorvel_ecs::Commands commands,
                           quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                           quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, SsaoTextureViews views);

using SsaoBindGroupViews =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const ScreenSpaceAmbientOcclusionResources&,
                                  const quorvel_core_pipeline::prepass::ViewPrepassTextures&>>;
void prepare_ssao_bind_groups(quorvel_ecs::Commands commands,
                              quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                              quorvel_ecs::Res<SsaoPipelines> pipelines,
                              quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
                              quorvel_ecs::Res<quorvel_render::globals::GlobalsBuffer> globals,
                              SsaoBindGroupViews views);

// Workgroups of the depth pass (8 by 8 invocations, one per 2 by 2 pixels) and of the occlusion
// and denoise passes (16 by 16, one per pixel): 16 by 16 pixels each. Lavapipe allocates and
// frees a coroutine frame per workgroup, so the per-pixel passes take the largest workgroups
// every device allows (256 invocations).
struct SsaoDispatch {
  std::array<std::uint32_t, 3> preprocess_depth;
  std::array<std::uint32_t, 3> per_pixel;
};
SsaoDispatch ssao_dispatch(std::uint32_t width, std::uint32_t height);

struct SsaoNode {
  using ViewQuery = std::tuple<const quorvel_render::camera::ExtractedCamera&, const SsaoPipelineId&,
                               const SsaoBindGroups&, const quorvel_render::view::uniforms::ViewUniformOffset&>;
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::render_context::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<SsaoNode> view,
                                               const quorvel_ecs::World& world) const;
};

}  // namespace quorvel_pbr::ssao

QUORVEL_TYPE(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionResources);
QUORVEL_TYPE(quorvel_pbr::ssao::SsaoBindGroups);
QUORVEL_TYPE(quorvel_pbr::ssao::SsaoNode);
QUORVEL_SYSTEM(quorvel_pbr::ssao::prepare_ssao_textures);
QUORVEL_SYSTEM(quorvel_pbr::ssao::prepare_ssao_bind_groups);
