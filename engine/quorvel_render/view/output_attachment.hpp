#pragma once
// The colour attachment that receives a render target's final image this frame. Every copy
// shares one first-use flag, so only the first pass that takes it can clear it.
#include <atomic>
#include <memory>
#include <optional>

#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/texture/texture_attachment.hpp"

namespace quorvel_render::view::output_attachment {

using texture::texture_attachment::LinearRgba;

struct TargetOutputAttachment {
  render_resource::TextureView view;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
  std::shared_ptr<std::atomic<bool>> first_use = std::make_shared<std::atomic<bool>>(true);

  static TargetOutputAttachment make(render_resource::TextureView view, gpu::TextureFormat format) {
    return {std::move(view), format, std::make_shared<std::atomic<bool>>(true)};
  }
  // Clears only when a colour is given and this is the first request of the frame; every
  // request consumes the flag.
  gpu::RenderPassColorAttachment color_attachment_for_pass(std::optional<LinearRgba> clear_color) const;
};

}  // namespace quorvel_render::view::output_attachment
