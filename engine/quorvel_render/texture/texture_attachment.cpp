/*
 * Builds render pass attachments that clear on first use and load afterwards. Taking one lowers a
 * flag held through a shared pointer, which is why const methods can change it and copies notice.
 * Each take therefore counts as a use, and takes should follow the order in which the passes run.
 */
#include "quorvel_render/texture/texture_attachment.hpp"

namespace quorvel_render::texture::texture_attachment {

ColorAttachment ColorAttachment::make(CachedTexture texture, std::optional<CachedTexture> sampled_texture,
                                      std::optional<LinearRgba> clear_color) {
  return ColorAttachment{std::move(texture), std::move(sampled_texture), clear_color,
                         std::make_shared<std::atomic<bool>>(true)};
}

gpu::RenderPassColorAttachment ColorAttachment::color_attachment_for_pass() const {
  // `exchange` reads and lowers the flag in one step, so of several concurrent takers just one
  // sees true. The flag falls even when there is no clear colour.
  const bool first = first_use->exchange(false);
  gpu::RenderPassColorAttachment out;
  if (first && clear_color) {
    out.load = gpu::LoadOp::Clear;
    out.clear_value = {clear_color->red, clear_color->green, clear_color->blue, clear_color->alpha};
  } else {
    out.load = gpu::LoadOp::Load;
  }
  out.store = gpu::StoreOp::Store;
  // With a multisampled texture the pass draws into that one and resolves into `texture`;
  // otherwise it draws into `texture` directly.
  if (sampled_texture) {
    out.view = sampled_texture->default_view.gpu();
    out.resolve_target = texture.default_view.gpu();
  } else {
    out.view = texture.default_view.gpu();
  }
  return out;
}

// The flag starts raised only with a clear value, unlike the colour version, which starts it
// raised regardless.
DepthAttachment DepthAttachment::make(TextureView view, std::optional<float> clear_value) {
  return DepthAttachment{std::move(view), clear_value, std::make_shared<std::atomic<bool>>(clear_value.has_value())};
}

gpu::RenderPassDepthStencilAttachment DepthAttachment::depth_attachment_for_pass(gpu::StoreOp store) const {
  const bool first = first_use->exchange(false);
  gpu::RenderPassDepthStencilAttachment out;
  out.view = view.gpu();
  if (first && clear_value) {
    out.depth_load = gpu::LoadOp::Clear;
    out.depth_clear_value = *clear_value;
  } else {
    out.depth_load = gpu::LoadOp::Load;
  }
  // Later passes load, so depth they need must be stored by the pass before them.
  out.depth_store = store;
  return out;
}

}  // namespace quorvel_render::texture::texture_attachment
