#pragma once
// A view's main depth texture with its attachment; the attachment clears on the first take of
// the frame when it has a clear value and loads afterwards.
#include <optional>

#include "quorvel_render/texture/texture_attachment.hpp"

namespace quorvel_render::view::view_depth_texture {

struct ViewDepthTexture {
  render_resource::Texture texture;
  texture::texture_attachment::DepthAttachment attachment;

  ViewDepthTexture(render_resource::Texture texture, render_resource::TextureView view,
                   std::optional<float> clear_value)
      : texture(std::move(texture)),
        attachment(texture::texture_attachment::DepthAttachment::make(std::move(view), clear_value)) {}

  gpu::RenderPassDepthStencilAttachment get_attachment(gpu::StoreOp store) const {
    return attachment.depth_attachment_for_pass(store);
  }
  const render_resource::TextureView& view() const { return attachment.view; }
};

}  // namespace quorvel_render::view::view_depth_texture

QUORVEL_TYPE_AS(quorvel_render::view::view_depth_texture::ViewDepthTexture, "quorvel_render::view::ViewDepthTexture");

namespace quorvel_render::view {
using view_depth_texture::ViewDepthTexture;
}  // namespace quorvel_render::view
