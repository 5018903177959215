#pragma once
// Colour and depth targets made of cached textures that clear only on their first use in a
// pass; every copy of an attachment shares the one first-use flag.
#include <atomic>
#include <memory>
#include <optional>

#include "quorvel_render/texture/texture_cache.hpp"

namespace quorvel_render::texture::texture_attachment {

using render_resource::TextureView;
using texture_cache::CachedTexture;

struct LinearRgba {
  float red = 0, green = 0, blue = 0, alpha = 0;
};

struct ColorAttachment {
  CachedTexture texture;
  std::optional<CachedTexture> sampled_texture;
  std::optional<LinearRgba> clear_color;
  std::shared_ptr<std::atomic<bool>> first_use = std::make_shared<std::atomic<bool>>(true);

  static ColorAttachment make(CachedTexture texture, std::optional<CachedTexture> sampled_texture,
                              std::optional<LinearRgba> clear_color);
  gpu::RenderPassColorAttachment color_attachment_for_pass() const;
};

struct DepthAttachment {
  TextureView view;
  std::optional<float> clear_value;
  std::shared_ptr<std::atomic<bool>> first_use;

  static DepthAttachment make(TextureView view, std::optional<float> clear_value);
  gpu::RenderPassDepthStencilAttachment depth_attachment_for_pass(gpu::StoreOp store) const;
  // Whether the next attachment taken would clear; takes nothing.
  bool would_clear() const { return clear_value && first_use && first_use->load(); }
};

}  // namespace quorvel_render::texture::texture_attachment

QUORVEL_TYPE(quorvel_render::texture::texture_attachment::ColorAttachment);
QUORVEL_TYPE(quorvel_render::texture::texture_attachment::DepthAttachment);
