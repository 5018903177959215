#pragma once
// Gives every view with a prepass or deferred phase the textures those passes draw into, and
// takes them off a view that has neither the phases nor a marker any more (its camera dropped
// the last one), so nothing binds textures no pass of the frame draws.
// Views of one target share each texture when their sample count and size agree too, so two
// views of a target with different MSAA settings never get an incompatible texture.
#include <tuple>

#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/texture_cache.hpp"

namespace quorvel_core_pipeline::prepass::textures {

using quorvel_ecs::Res;
using quorvel_ecs::query::fetch::Has;
using quorvel_render::render_phase::ViewBinnedRenderPhases;

// Descriptors of the five kinds for one view (label, format, usage, sample count).
gpu::TextureDescriptor prepass_depth_descriptor(gpu::Extent3d size, std::uint32_t samples);
gpu::TextureDescriptor prepass_normal_descriptor(gpu::Extent3d size, std::uint32_t samples);
gpu::TextureDescriptor prepass_motion_vectors_descriptor(gpu::Extent3d size, std::uint32_t samples);
gpu::TextureDescriptor prepass_deferred_descriptor(gpu::Extent3d size);
gpu::TextureDescriptor deferred_lighting_pass_id_descriptor(gpu::Extent3d size);

using PrepassTextureViews =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&,
                                  const quorvel_render::view::Msaa&, Has<DepthPrepass>, Has<NormalPrepass>,
                                  Has<MotionVectorPrepass>, Has<DeferredPrepass>, Has<ViewPrepassTextures>>>;

// A view whose prepass texture the device refuses gets none and is left out
// (`view::LeaveOutUnmadeView`).
void prepare_prepass_textures(quorvel_ecs::Commands commands,
                              quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> cache,
                              Res<quorvel_render::renderer::RenderDevice> device,
                              Res<ViewBinnedRenderPhases<Opaque3dPrepass>> opaque_prepass,
                              Res<ViewBinnedRenderPhases<AlphaMask3dPrepass>> alpha_mask_prepass,
                              Res<ViewBinnedRenderPhases<deferred::Opaque3dDeferred>> opaque_deferred,
                              Res<ViewBinnedRenderPhases<deferred::AlphaMask3dDeferred>> alpha_mask_deferred,
                              PrepassTextureViews views);

}  // namespace quorvel_core_pipeline::prepass::textures

QUORVEL_SYSTEM(quorvel_core_pipeline::prepass::textures::prepare_prepass_textures);

namespace quorvel_core_pipeline::prepass {
using textures::prepare_prepass_textures;
}  // namespace quorvel_core_pipeline::prepass
