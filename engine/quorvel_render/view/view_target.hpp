#pragma once
// A view's two main textures (ping-pong for post-processing), its optional multisampled
// texture, its main texture format and its output attachment.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_ecs/entity.hpp"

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
  // Whether the next attachment taken would clear; takes nothing.
  bool would_clear() const { return clear_color && first_use->load(std::memory_order_seq_cst); }
};

using SharedIndex = std::shared_ptr<std::atomic<std::uint32_t>>;

// A node's full-screen draw into the current main texture, left unrecorded until the texture
// is needed: whatever reads the texture records it first, a pass that clears or resolves into
// the texture drops it, and the view's output pass may draw it straight into the output instead (so a frame
// whose main texture nobody reads again spends no pass on it).
struct DeferredWrite {
  quorvel_ecs::Entity view;
  // Records the draw into the main texture, on the render context of the current graph run.
  std::function<void()> record;
  // The draw's pipeline for an output of this format and blend; null while not ready.
  std::function<const gpu::RenderPipeline*(gpu::TextureFormat, const std::optional<gpu::BlendState>&)>
      output_pipeline;
  // The label of the pass that draws it into the output.
  std::string output_label;
  gpu::BindGroup bind_group;
  std::vector<std::uint32_t> dynamic_offsets;
};
struct DeferredWriteSlot {
  std::mutex mutex;
  std::optional<DeferredWrite> write;
};

struct MainTexturePair {
  MainTextureAttachment a;
  MainTextureAttachment b;
  SharedIndex main_texture_index = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Shared like the index by every view of the texture set.
  std::shared_ptr<DeferredWriteSlot> deferred = std::make_shared<DeferredWriteSlot>();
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

  // Readers of the current main texture: each records a deferred write into it first.
  const MainTextureAttachment& current() const;
  gpu::RenderPassColorAttachment get_color_attachment() const;
  gpu::RenderPassColorAttachment get_single_sample_color_attachment() const;
  const render_resource::TextureView& current_main_texture_view() const { return current().texture.default_view; }
  std::optional<render_resource::TextureView> multisampled_texture_view() const;
  gpu::RenderPassColorAttachment output_color_attachment(std::optional<LinearRgba> clear_color) const {
    return output.color_attachment_for_pass(clear_color);
  }
  // Swaps the current main texture for every view sharing the pair; the caller writes the
  // source into the destination.
  PostProcessPair post_process_write() const;
  // Whether a pass that only loads and stores the current main texture would change it: it
  // would clear it, or resolve the multisampled texture into it.
  bool color_attachment_writes() const {
    return current_unsettled().would_clear() || main_textures.a.sampled.has_value();
  }

  // Leaves `write` into the current main texture deferred (one that was already is recorded).
  void defer_write(DeferredWrite write) const;
  // Records the deferred write, if any.
  void settle() const;
  // A copy of the write `view` deferred into the current main texture, if it is still deferred.
  std::optional<DeferredWrite> deferred_write(quorvel_ecs::Entity view) const;
  // Removes and returns the write `view` deferred under `output_label`, if it is still deferred:
  // the taker draws its result itself.
  std::optional<DeferredWrite> take_deferred_write(quorvel_ecs::Entity view, std::string_view output_label) const;

 private:
  const MainTextureAttachment& current_unsettled() const;
  void drop_deferred() const;
};

}  // namespace quorvel_render::view::view_target

QUORVEL_TYPE_AS(quorvel_render::view::view_target::ViewTarget, "quorvel_render::view::ViewTarget");
