/*
 * Gives each active view the textures its prepass markers ask for, stored on the entity as
 * ViewPrepassTextures. Views with the same target, sample count and size share textures within a
 * run. If the device refuses one texture, the view gets none of them and is reported to be left
 * out.
 */
#include "quorvel_core_pipeline/prepass/textures.hpp"

#include <deque>
#include <string>

#include "quorvel_render/view.hpp"

namespace quorvel_core_pipeline::prepass::textures {

using quorvel_render::camera::NormalizedRenderTarget;
using quorvel_render::texture::texture_attachment::LinearRgba;
using quorvel_render::texture::texture_cache::CachedTexture;
using U = gpu::TextureUsages;

namespace {

gpu::TextureDescriptor descriptor(const char* label, gpu::Extent3d size, std::uint32_t samples,
                                  gpu::TextureFormat format, gpu::TextureUsages usage) {
  gpu::TextureDescriptor d;
  d.label = label;
  d.size = size;
  d.mip_level_count = 1;
  d.sample_count = samples;
  d.dimension = gpu::TextureDimension::D2;
  d.format = format;
  d.usage = usage;
  return d;
}

// Textures of one kind handed out this run, or the device's refusal of one. Keyed by target,
// sample count and size: views of one target with another MSAA setting or size get a texture of
// their own, and views sharing a refused one are all refused.
class KindMap {
 public:
  // Calls make only when no entry matches, and stores its result whether it is a texture or an
  // error. Two views on one target at 1920 by 1080 with 4 samples therefore cause one request, and
  // the second view receives the first one's answer.
  template <class Make>
  const gpu::Result<CachedTexture>& get(const std::optional<NormalizedRenderTarget>& target, std::uint32_t samples,
                                        gpu::Extent3d size, Make make) {
    for (const Entry& e : entries_)
      if (e.samples == samples && e.size == size && e.target == target) return e.texture;
    entries_.push_back(Entry{target, samples, size, make()});
    return entries_.back().texture;
  }

 private:
  struct Entry {
    std::optional<NormalizedRenderTarget> target;
    std::uint32_t samples;
    gpu::Extent3d size;
    gpu::Result<CachedTexture> texture;
  };
  // A deque keeps references to its elements valid when more are added at the end, which the
  // references returned by get rely on.
  std::deque<Entry> entries_;
};

// An absent texture stays absent, and the pass later sees it as an empty colour slot.
std::optional<ColorAttachment> attachment(std::optional<CachedTexture> texture) {
  if (!texture) return std::nullopt;
  return ColorAttachment::make(std::move(*texture), std::nullopt, LinearRgba{0.0f, 0.0f, 0.0f, 1.0f});
}

}  // namespace

// COPY_DST is needed because this texture is filled by copying the view's depth, not only by
// drawing. Format and sample count have to match the view's depth texture for that copy to be
// valid.
gpu::TextureDescriptor prepass_depth_descriptor(gpu::Extent3d size, std::uint32_t samples) {
  return descriptor("prepass_depth_texture", size, samples, gpu::TextureFormat::Depth32Float,
                    U::COPY_DST | U::RENDER_ATTACHMENT | U::TEXTURE_BINDING);
}
gpu::TextureDescriptor prepass_normal_descriptor(gpu::Extent3d size, std::uint32_t samples) {
  return descriptor("prepass_normal_texture", size, samples, gpu::TextureFormat::Rgb10a2Unorm,
                    U::RENDER_ATTACHMENT | U::TEXTURE_BINDING);
}
gpu::TextureDescriptor prepass_motion_vectors_descriptor(gpu::Extent3d size, std::uint32_t samples) {
  return descriptor("prepass_motion_vectors_textures", size, samples, gpu::TextureFormat::Rg16Float,
                    U::RENDER_ATTACHMENT | U::TEXTURE_BINDING);
}
// Takes no sample count: check_msaa turns multisampling off on deferred cameras, so one sample
// agrees with the other attachments of the same pass.
gpu::TextureDescriptor prepass_deferred_descriptor(gpu::Extent3d size) {
  return descriptor("prepass_deferred_texture", size, 1, gpu::TextureFormat::Rgba32Uint,
                    U::RENDER_ATTACHMENT | U::TEXTURE_BINDING);
}
gpu::TextureDescriptor deferred_lighting_pass_id_descriptor(gpu::Extent3d size) {
  return descriptor("deferred_lighting_pass_id_texture", size, 1, gpu::TextureFormat::R8Uint,
                    U::RENDER_ATTACHMENT | U::TEXTURE_BINDING);
}

void prepare_prepass_textures(quorvel_ecs::Commands commands,
                              quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> cache,
                              Res<quorvel_render::renderer::RenderDevice> device,
                              Res<ViewBinnedRenderPhases<Opaque3dPrepass>> opaque_prepass,
                              Res<ViewBinnedRenderPhases<AlphaMask3dPrepass>> alpha_mask_prepass,
                              Res<ViewBinnedRenderPhases<deferred::Opaque3dDeferred>> opaque_deferred,
                              Res<ViewBinnedRenderPhases<deferred::AlphaMask3dDeferred>> alpha_mask_deferred,
                              PrepassTextureViews views) {
  // One map per kind, since the key does not say which kind of texture it holds. They live for
  // this run only; reuse between runs is left to the texture cache.
  KindMap depths, normals, motion_vectors, deferreds, lighting_ids;
  for (auto [entity, camera, msaa, depth_prepass, normal_prepass, motion_vector_prepass, deferred_prepass, held] :
       views) {
    if (!opaque_prepass->phases.contains(entity) && !alpha_mask_prepass->phases.contains(entity) &&
        !opaque_deferred->phases.contains(entity) && !alpha_mask_deferred->phases.contains(entity)) {
      // A view in none of the four phases keeps its textures as long as one marker remains, and
      // loses them once the last marker is gone.
      if (held && !depth_prepass && !normal_prepass && !motion_vector_prepass && !deferred_prepass) {
        commands.entity(entity).remove<std::tuple<ViewPrepassTextures>>();
      }
      continue;
    }
    // With no known size nothing can be created, and the component is left as it was.
    if (!camera.physical_target_size) continue;
    const gpu::Extent3d size{camera.physical_target_size->x, camera.physical_target_size->y, 1};
    const std::uint32_t samples = msaa.samples();
    const auto& target = camera.target;
    std::optional<std::string> refused;
    auto take = [&](bool wanted, KindMap& map, std::uint32_t count,
                    const gpu::TextureDescriptor& desc) -> std::optional<CachedTexture> {
      // After the first refusal nothing more is requested for this view. If the normal texture is
      // refused, the depth texture has already been obtained, but motion vectors and the deferred
      // pair are skipped, and the message names the normal texture.
      if (!wanted || refused) return std::nullopt;
      const auto& made = map.get(target, count, size, [&] { return cache->try_get(*device, desc); });
      if (made.is_ok()) return made.value();
      refused = std::string(desc.label) + " (" + made.error().message + ")";
      return std::nullopt;
    };
    ViewPrepassTextures textures;
    textures.depth = attachment(take(depth_prepass, depths, samples, prepass_depth_descriptor(size, samples)));
    textures.normal = attachment(take(normal_prepass, normals, samples, prepass_normal_descriptor(size, samples)));
    textures.motion_vectors = attachment(
        take(motion_vector_prepass, motion_vectors, samples, prepass_motion_vectors_descriptor(size, samples)));
    // The count of 1 is passed as the key as well, so that the entry describes the texture really
    // made and not the camera's setting.
    textures.deferred = attachment(take(deferred_prepass, deferreds, 1, prepass_deferred_descriptor(size)));
    textures.deferred_lighting_pass_id =
        attachment(take(deferred_prepass, lighting_ids, 1, deferred_lighting_pass_id_descriptor(size)));
    if (refused) {
      // A prepass without one of its textures would write what is not there, failing every view.
      commands.queue(quorvel_render::view::LeaveOutUnmadeView{entity, *refused});
      continue;
    }
    // copy_depth uses this as the extent of its copy, so it must be the size the textures were
    // created with.
    textures.size = size;
    commands.entity(entity).insert(std::move(textures));
  }
}

}  // namespace quorvel_core_pipeline::prepass::textures
