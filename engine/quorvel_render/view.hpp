#pragma once
// Per-view colour targets and the view plugin's render-world resources.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_render::view {

using render_resource::Texture;
using render_resource::TextureView;

// A view's main texture, its optional multisampled twin and the clear that its first pass does.
struct ColorAttachment {
  Texture texture;
  TextureView view;
  std::optional<Texture> resolve_texture;
  std::optional<TextureView> resolve_view;
  std::optional<gpu::Color> clear_color;
  std::shared_ptr<std::atomic<bool>> is_first_call = std::make_shared<std::atomic<bool>>(true);

  // `texture` is the main one; `sampled` the multisampled one, when there is one.
  static ColorAttachment make(Texture main, std::optional<Texture> sampled, std::optional<gpu::Color> clear);
  // Renders into the multisampled view and resolves into the main one, when multisampled.
  gpu::RenderPassColorAttachment get_attachment() const;
  gpu::RenderPassColorAttachment get_unsampled_attachment() const;
  // Consumes the first-use flag: true only for the first caller after it was set.
  bool take_first_call() const { return is_first_call->exchange(false, std::memory_order_seq_cst); }
};

struct ViewTarget {
  std::shared_ptr<std::atomic<std::size_t>> main_texture = std::make_shared<std::atomic<std::size_t>>(0);
  ColorAttachment main_a;
  ColorAttachment main_b;

  const ColorAttachment& current() const {
    return main_texture->load(std::memory_order_seq_cst) == 0 ? main_a : main_b;
  }
  gpu::RenderPassColorAttachment get_color_attachment() const { return current().get_attachment(); }
  gpu::RenderPassColorAttachment get_unsampled_color_attachment() const { return current().get_unsampled_attachment(); }
};

// A growable uniform buffer of per-view records, each at a 256-byte aligned offset.
struct DynamicUniformBuffer {
  std::string label;
  gpu::BufferUsages usage = {};
  std::uint32_t alignment = 256;
  std::vector<std::byte> scratch;
  std::optional<render_resource::Buffer> buffer;
};
struct ViewUniforms {
  DynamicUniformBuffer uniforms;
};

using camera::camera::NormalizedRenderTarget;
struct OutputColorAttachment {
  TextureView view;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm;
  std::shared_ptr<std::atomic<bool>> is_first_call = std::make_shared<std::atomic<bool>>(true);
};
struct ViewTargetAttachments {
  std::map<NormalizedRenderTarget, OutputColorAttachment> attachments;
};

class ViewPlugin final : public quorvel_app::PluginBase<ViewPlugin> {
 public:
  void build(quorvel_app::App&) override {}
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_render::view

QUORVEL_TYPE(quorvel_render::view::ViewTarget);
QUORVEL_TYPE(quorvel_render::view::ViewUniforms);
QUORVEL_TYPE(quorvel_render::view::ViewTargetAttachments);
QUORVEL_TYPE(quorvel_render::view::ViewPlugin);
