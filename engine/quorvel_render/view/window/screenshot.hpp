#pragma once
// The render side of screenshots: the capture texture is copied into a read-back buffer and
// redrawn onto its target; after submission a detached task per capture reads the buffer,
// removes the row padding and sends the image to the main world.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_render::view::window::screenshot {

using quorvel_ecs::Entity;

// Set by extraction once the render world has taken the request up.
struct Capturing {};
// Set when the image was delivered; the entity is despawned in the next `First`.
struct Captured {};
// Triggered at the request entity with the captured pixels.
struct ScreenshotCaptured {
  quorvel_image::image::Image image;
};
// Triggered at the request entity instead when its pixels could not be copied or read back.
struct ScreenshotFailed {
  std::string error;
};

// Window (by entity) or a manual texture view. Image targets come with the image assets.
struct ScreenshotTarget {
  std::variant<Entity, camera::manual_texture_view::ManualTextureViewHandle> value;
};
struct RenderScreenshotTargets {
  quorvel_ecs::entity::EntityHashMap<ScreenshotTarget> targets;
};

struct PreparedScreenshot {
  render_resource::Texture texture;
  render_resource::Buffer buffer;
  std::optional<render_resource::BindGroup> bind_group;
  // The screenshot-to-screen pipeline once it exists; the copy alone is recorded until then.
  std::optional<render_resource::RenderPipeline> pipeline;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // A capture texture (render attachment, copy source, sampled) and its padded buffer.
  static PreparedScreenshot create(const renderer::RenderDevice& device, std::uint32_t width, std::uint32_t height,
                                   gpu::TextureFormat format);
};
struct RenderScreenshotsPrepared {
  quorvel_ecs::entity::EntityHashMap<PreparedScreenshot> prepared;
};

// Tightly packed rows, top row first.
struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm;
  std::vector<std::byte> data;
};

namespace detail {
struct ScreenshotChannel {
  std::mutex mutex;
  std::deque<std::pair<Entity, CapturedImage>> items;
  bool receiver_alive = true;
};
}  // namespace detail

// "SendError { .. }"
struct ScreenshotSendError {
  std::string debug_format() const { return "SendError { .. }"; }
};
struct RenderScreenshotsSender {
  std::shared_ptr<detail::ScreenshotChannel> channel;
  quorvel_utils::Result<void, ScreenshotSendError> send(Entity entity, CapturedImage image) const;
};
class ScreenshotReceiver {
 public:
  explicit ScreenshotReceiver(std::shared_ptr<detail::ScreenshotChannel> channel) : channel_(std::move(channel)) {}
  ScreenshotReceiver(ScreenshotReceiver&&) noexcept = default;
  ScreenshotReceiver& operator=(ScreenshotReceiver&&) noexcept = default;
  ~ScreenshotReceiver();
  std::optional<std::pair<Entity, CapturedImage>> try_recv() const;

 private:
  std::shared_ptr<detail::ScreenshotChannel> channel_;
};
std::pair<RenderScreenshotsSender, ScreenshotReceiver> screenshot_channel();

// Bytes per pixel of an uncompressed format; a compressed one ends the program.
std::uint32_t pixel_size(gpu::TextureFormat format);
// Removes the 256-byte row padding from mapped bytes, in place.
void unpad_rows(std::vector<std::byte>& data, std::uint32_t width, std::uint32_t height, std::uint32_t pixel);

void render_screenshot(gpu::CommandEncoder& encoder, const RenderScreenshotsPrepared& prepared, Entity entity,
                       std::uint32_t width, std::uint32_t height, gpu::TextureFormat format,
                       const gpu::TextureView& target);
void submit_screenshot_commands(quorvel_ecs::World& world, gpu::CommandEncoder& encoder);
void collect_screenshots(quorvel_ecs::World& world);

}  // namespace quorvel_render::view::window::screenshot

QUORVEL_TYPE(quorvel_render::view::window::screenshot::Capturing);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::Captured);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::ScreenshotCaptured);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::ScreenshotFailed);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::RenderScreenshotTargets);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::RenderScreenshotsPrepared);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::RenderScreenshotsSender);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::ScreenshotReceiver);
