#include "quorvel_render/view/view_target.hpp"

namespace quorvel_render::view::view_target {

namespace {
void apply_load(gpu::RenderPassColorAttachment& out, bool first, const std::optional<LinearRgba>& clear) {
  if (first && clear) {
    out.load = gpu::LoadOp::Clear;
    out.clear_value = {double(clear->red), double(clear->green), double(clear->blue), double(clear->alpha)};
  } else {
    out.load = gpu::LoadOp::Load;
  }
  out.store = gpu::StoreOp::Store;
}
}  // namespace

gpu::RenderPassColorAttachment MainTextureAttachment::color_attachment() const {
  if (!sampled) return single_sample_color_attachment();
  const bool first = first_use->exchange(false, std::memory_order_seq_cst);
  gpu::RenderPassColorAttachment out;
  out.view = sampled->default_view.gpu();
  out.resolve_target = texture.default_view.gpu();
  apply_load(out, first, clear_color);
  return out;
}

gpu::RenderPassColorAttachment MainTextureAttachment::single_sample_color_attachment() const {
  const bool first = first_use->exchange(false, std::memory_order_seq_cst);
  gpu::RenderPassColorAttachment out;
  out.view = texture.default_view.gpu();
  apply_load(out, first, clear_color);
  return out;
}

const MainTextureAttachment& ViewTarget::current() const {
  return main_texture_index->load(std::memory_order_seq_cst) == 0 ? main_textures.a : main_textures.b;
}

std::optional<render_resource::TextureView> ViewTarget::multisampled_texture_view() const {
  if (!main_textures.a.sampled) return std::nullopt;
  return main_textures.a.sampled->default_view;
}

PostProcessPair ViewTarget::post_process_write() const {
  const std::uint32_t previous = main_texture_index->fetch_xor(1, std::memory_order_seq_cst);
  if (previous == 0) {
    main_textures.b.mark_as_written();
    return {main_textures.a.texture.default_view, main_textures.b.texture.default_view};
  }
  main_textures.a.mark_as_written();
  return {main_textures.b.texture.default_view, main_textures.a.texture.default_view};
}

}  // namespace quorvel_render::view::view_target

namespace quorvel_render::view::output_attachment {

gpu::RenderPassColorAttachment TargetOutputAttachment::color_attachment_for_pass(
    std::optional<LinearRgba> clear_color) const {
  const bool first = first_use->exchange(false, std::memory_order_seq_cst);
  gpu::RenderPassColorAttachment out;
  out.view = view.gpu();
  if (first && clear_color) {
    out.load = gpu::LoadOp::Clear;
    out.clear_value = {double(clear_color->red), double(clear_color->green), double(clear_color->blue),
                       double(clear_color->alpha)};
  } else {
    out.load = gpu::LoadOp::Load;
  }
  out.store = gpu::StoreOp::Store;
  return out;
}

}  // namespace quorvel_render::view::output_attachment
