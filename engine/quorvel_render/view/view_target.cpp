/*
 * Hands out render pass attachments for a view's main textures and its output, flips between the
 * two main textures, and looks after one slot holding a draw that is not yet recorded. Taking an
 * attachment first records or drops that draw, then consumes the texture's first-use flag, which
 * decides between clearing and loading. The flags, the index and the slot sit behind shared
 * pointers, so copies of a target act on the same state.
 */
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
  // The exchange gives true to one caller at most, even when passes are prepared on several
  // threads, and spends the flag whether or not a clear colour is set.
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

// Picks the texture without touching the deferred draw, so that callers can still decide whether
// to record it or drop it.
const MainTextureAttachment& ViewTarget::current_unsettled() const {
  return main_texture_index->load(std::memory_order_seq_cst) == 0 ? main_textures.a : main_textures.b;
}

const MainTextureAttachment& ViewTarget::current() const {
  settle();
  return current_unsettled();
}

gpu::RenderPassColorAttachment ViewTarget::get_color_attachment() const {
  // would_clear has to be asked before color_attachment, which consumes the flag it reads.
  const MainTextureAttachment& attachment = current_unsettled();
  // A clear covers what the write would leave, and so does a resolve: it writes the whole
  // texture at the pass's end, and nothing reads the texture before.
  if (attachment.would_clear() || attachment.sampled) {
    drop_deferred();
  } else {
    settle();
  }
  return attachment.color_attachment();
}

gpu::RenderPassColorAttachment ViewTarget::get_single_sample_color_attachment() const {
  const MainTextureAttachment& attachment = current_unsettled();
  // No resolve overwrites the texture here, so only a clear makes the deferred draw redundant; a
  // loading pass needs its result in place.
  if (attachment.would_clear()) {
    drop_deferred();
  } else {
    settle();
  }
  return attachment.single_sample_color_attachment();
}

void ViewTarget::defer_write(DeferredWrite write) const {
  // The slot holds a single write, so an earlier one is recorded before it is replaced.
  settle();
  std::lock_guard lock(main_textures.deferred->mutex);
  main_textures.deferred->write = std::move(write);
}

void ViewTarget::settle() const {
  std::optional<DeferredWrite> write;
  {
    // The write is moved out under the lock but recorded after the lock is released. The mutex is
    // not recursive, so a callback that came back to this target would otherwise deadlock, and a
    // nested settle now finds the slot empty.
    std::lock_guard lock(main_textures.deferred->mutex);
    write.swap(main_textures.deferred->write);
  }
  if (write && write->record) write->record();
}

void ViewTarget::drop_deferred() const {
  std::lock_guard lock(main_textures.deferred->mutex);
  main_textures.deferred->write.reset();
}

std::optional<DeferredWrite> ViewTarget::deferred_write(quorvel_ecs::Entity view) const {
  std::lock_guard lock(main_textures.deferred->mutex);
  if (!main_textures.deferred->write || main_textures.deferred->write->view != view) return std::nullopt;
  return main_textures.deferred->write;
}

std::optional<DeferredWrite> ViewTarget::take_deferred_write(quorvel_ecs::Entity view,
                                                           std::string_view output_label) const {
  std::lock_guard lock(main_textures.deferred->mutex);
  auto& write = main_textures.deferred->write;
  // Views of one texture set share the slot, so the write must match both the view and the label;
  // on a mismatch it stays for its owner.
  if (!write || write->view != view || write->output_label != output_label) return std::nullopt;
  std::optional<DeferredWrite> out;
  out.swap(write);
  return out;
}

std::optional<render_resource::TextureView> ViewTarget::multisampled_texture_view() const {
  if (!main_textures.a.sampled) return std::nullopt;
  return main_textures.a.sampled->default_view;
}

PostProcessPair ViewTarget::post_process_write() const {
  settle();
  // fetch_xor returns the index before the flip. From 0 it becomes 1, with a as source and b as
  // destination; the next call goes back from b to a. Marking the destination as written makes its
  // next attachment load the result instead of clearing it. Settling comes first because the
  // deferred draw belongs in the texture that is about to become the source.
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
  // A request without a colour also spends the flag: after one such call, a second call with a
  // colour loads instead of clearing.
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
