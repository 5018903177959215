#include "quorvel_render/view/window/screenshot.hpp"

#include <cstring>
#include <future>

#include "quorvel_render/view/window.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::view::window::screenshot {

namespace {
std::uint32_t padded(std::uint32_t bytes) {
  return (bytes + gpu::COPY_BYTES_PER_ROW_ALIGNMENT - 1) / gpu::COPY_BYTES_PER_ROW_ALIGNMENT *
         gpu::COPY_BYTES_PER_ROW_ALIGNMENT;
}
}  // namespace

std::uint32_t pixel_size(gpu::TextureFormat format) {
  const gpu::FormatInfo& info = gpu::format_info(format);
  if (info.block_width != 1 || info.block_height != 1) {
    quorvel_utils::panic("Using pixel_size for compressed textures is invalid");
  }
  return gpu::block_copy_size(format, gpu::TextureAspect::All).value_or(4);
}

PreparedScreenshot PreparedScreenshot::create(const renderer::RenderDevice& device, std::uint32_t width,
                                              std::uint32_t height, gpu::TextureFormat format) {
  PreparedScreenshot p;
  p.texture = device.create_texture(
      {"screenshot-capture-rendertarget",
       {width, height, 1},
       1,
       1,
       gpu::TextureDimension::D2,
       format,
       gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC | gpu::TextureUsages::TEXTURE_BINDING,
       {}});
  std::uint64_t size = std::uint64_t(padded(width * pixel_size(format))) * height;
  p.buffer = device.create_buffer(
      {"screenshot-transfer-buffer", size, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  p.width = width;
  p.height = height;
  return p;
}

quorvel_utils::Result<void, ScreenshotSendError> RenderScreenshotsSender::send(Entity entity,
                                                                               CapturedImage image) const {
  std::lock_guard lock(channel->mutex);
  if (!channel->receiver_alive) return quorvel_utils::Err(ScreenshotSendError{});
  channel->items.emplace_back(entity, std::move(image));
  return {};
}

ScreenshotReceiver::~ScreenshotReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_alive = false;
  channel_->items.clear();
}

std::optional<std::pair<Entity, CapturedImage>> ScreenshotReceiver::try_recv() const {
  std::lock_guard lock(channel_->mutex);
  if (channel_->items.empty()) return std::nullopt;
  auto out = std::move(channel_->items.front());
  channel_->items.pop_front();
  return out;
}

std::pair<RenderScreenshotsSender, ScreenshotReceiver> screenshot_channel() {
  auto channel = std::make_shared<detail::ScreenshotChannel>();
  return {RenderScreenshotsSender{channel}, ScreenshotReceiver(channel)};
}

void unpad_rows(std::vector<std::byte>& data, std::uint32_t width, std::uint32_t height, std::uint32_t pixel) {
  std::size_t packed = std::size_t(width) * pixel;
  if (data.size() != packed * height) {
    std::size_t row = padded(static_cast<std::uint32_t>(packed));
    for (std::size_t r = 1; r < height; ++r) {
      // Only the packed part moves: a whole padded row could run past the end of the data.
      if (r * row + packed > data.size()) break;
      std::memmove(data.data() + r * packed, data.data() + r * row, packed);
    }
  }
  data.resize(std::min(data.size(), packed * height));
}

void render_screenshot(gpu::CommandEncoder& encoder, const RenderScreenshotsPrepared& prepared, Entity entity,
                       std::uint32_t width, std::uint32_t height, gpu::TextureFormat format,
                       const gpu::TextureView& target) {
  auto it = prepared.prepared.find(entity);
  if (it == prepared.prepared.end()) return;
  const PreparedScreenshot& p = it->second;
  gpu::TexelCopyBufferLayout layout;
  if (height > 1) layout.bytes_per_row = padded(width * pixel_size(format));
  encoder.copy_texture_to_buffer({p.texture.gpu(), 0, {}, gpu::TextureAspect::All}, {p.buffer.gpu(), layout},
                                 {width, height, 1});
  if (!p.pipeline || !p.bind_group) return;
  gpu::RenderPassDescriptor desc;
  desc.label = "screenshot_to_screen_pass";
  desc.color_attachments.push_back(gpu::RenderPassColorAttachment{target, std::nullopt, gpu::LoadOp::Load, {}});
  gpu::RenderPass pass = encoder.begin_render_pass(desc);
  pass.set_pipeline(p.pipeline->gpu());
  pass.set_bind_group(0, p.bind_group->gpu());
  pass.draw(3, 1, 0, 0);
  pass.end();
}

void submit_screenshot_commands(quorvel_ecs::World& world, gpu::CommandEncoder& encoder) {
  const auto& targets = world.resource<RenderScreenshotTargets>();
  const auto& prepared = world.resource<RenderScreenshotsPrepared>();
  const auto& windows = world.resource<ExtractedWindows>();
  const auto& manual = world.resource<camera::manual_texture_view::ManualTextureViews>();
  for (const auto& [entity, target] : targets.targets) {
    if (const Entity* w = std::get_if<Entity>(&target.value)) {
      auto it = windows.windows.find(*w);
      if (it == windows.windows.end()) continue;
      const ExtractedWindow& window = it->second;
      if (!window.swap_chain_texture_format || !window.swap_chain_texture) continue;
      gpu::TextureView view = window.swap_chain_texture->texture.create_view();
      render_screenshot(encoder, prepared, entity, window.physical_width, window.physical_height,
                        *window.swap_chain_texture_format, view);
    } else {
      auto handle = std::get<camera::manual_texture_view::ManualTextureViewHandle>(target.value);
      const auto* view = manual.get(handle);
      if (!view) {
        QUORVEL_WARN("quorvel_render::view::window::screenshot",
                     "Unknown manual texture view for screenshot, skipping: ", handle.debug_format());
        continue;
      }
      render_screenshot(encoder, prepared, entity, view->width, view->height, view->format, view->texture_view.gpu());
    }
  }
}

void collect_screenshots(quorvel_ecs::World& world) {
  RenderScreenshotsSender sender = world.resource<RenderScreenshotsSender>();
  const auto& prepared = world.resource<RenderScreenshotsPrepared>();
  for (const auto& [entity, state] : prepared.prepared) {
    std::uint32_t width = state.width, height = state.height;
    gpu::TextureFormat format = state.texture.format();
    std::uint32_t pixel = pixel_size(format);
    render_resource::Buffer buffer = state.buffer;
    const auto& pool = quorvel_tasks::usages::AsyncComputeTaskPool::get();
    pool.spawn([entity, sender, width, height, format, pixel, buffer] {
          auto done = std::make_shared<std::promise<void>>();
          std::future<void> mapped = done->get_future();
          buffer.gpu().map_async(gpu::MapModes::READ, 0, std::nullopt, [done](std::optional<std::string> error) {
            if (error) quorvel_utils::panic(*error);
            done->set_value();
          });
          mapped.wait();
          std::span<std::byte> bytes = buffer.gpu().get_mapped_range();
          std::vector<std::byte> data(bytes.begin(), bytes.end());
          buffer.gpu().unmap();
          unpad_rows(data, width, height, pixel);
          auto sent = sender.send(entity, CapturedImage{width, height, format, std::move(data)});
          if (sent.is_err()) {
            QUORVEL_ERROR("quorvel_render::view::window::screenshot",
                          "Failed to send screenshot: ", sent.error().debug_format());
          }
        })
        .detach();
  }
}

}  // namespace quorvel_render::view::window::screenshot
