#pragma once
// A view's two main textures (ping-pong for post-processing), its optional multisampled
// texture, its main texture format and its output attachment.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "quorvel_render/texture/texture_attachment.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/output_attachment.hpp"

namespace quorvel_render::view::view_target {

using output_attachment::TargetOutputAttachment;
using texture::texture_attachment::LinearRgba;
using texture::texture_cache::CachedTexture;

struct MainTextureAttachment {
  CachedTexture texture;
  std::optional<CachedTexture> sampled;
  std::optional<LinearRgba> clear_color;
  std::shared_ptr<std::atomic<bool>> first_use = std::make_shared<std::atomic<bool>>(true);

  // Into the multisampled texture resolving into `texture` when there is one.
  gpu::RenderPassColorAttachment color_attachment() const;
  gpu::RenderPassColorAttachment single_sample_color_attachment() const;
  void mark_as_written() const { first_use->store(false, std::memory_order_seq_cst); }
};

using SharedIndex = std::shared_ptr<std::atomic<std::uint32_t>>;

struct MainTexturePair {
  MainTextureAttachment a;
  MainTextureAttachment b;
  SharedIndex main_texture_index = std::make_shared<std::atomic<std::uint32_t>>(0);
};

struct PostProcessPair {
  render_resource::TextureView source;
  render_resource::TextureView destination;
};

struct ViewTarget {
  MainTexturePair main_textures;
  gpu::TextureFormat main_texture_format = gpu::TextureFormat::Rgba8UnormSrgb;
  SharedIndex main_texture_index = main_textures.main_texture_index;
  TargetOutputAttachment output;

  const MainTextureAttachment& current() const;
  gpu::RenderPassColorAttachment get_color_attachment() const { return current().color_attachment(); }
  gpu::RenderPassColorAttachment get_single_sample_color_attachment() const {
    return current().single_sample_color_attachment();
  }
  const render_resource::TextureView& current_main_texture_view() const { return current().texture.default_view; }
  std::optional<render_resource::TextureView> multisampled_texture_view() const;
  gpu::RenderPassColorAttachment output_color_attachment(std::optional<LinearRgba> clear_color) const {
    return output.color_attachment_for_pass(clear_color);
  }
  // Swaps the current main texture for every view sharing the pair; the caller writes the
  // source into the destination.
  PostProcessPair post_process_write() const;
};

}  // namespace quorvel_render::view::view_target

QUORVEL_TYPE_AS(quorvel_render::view::view_target::ViewTarget, "quorvel_render::view::ViewTarget");
