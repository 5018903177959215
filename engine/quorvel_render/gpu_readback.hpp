#pragma once
// GPU readback: a `Readback` on a main-world entity asks, every frame while it stays, for the
// contents of a GPU texture or storage buffer. The render world copies the source into a
// pooled mappable buffer, maps it without waiting, and the mapping's completion (on whatever
// thread the GPU layer runs it) sends the bytes over a channel of its own; the next extract
// step triggers `ReadbackComplete` with them on the entity.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/gpu_image.hpp"

namespace quorvel_render::gpu_readback {

using quorvel_ecs::Entity;
using render_resource::Buffer;

struct Readback {
  std::variant<quorvel_asset::Handle<quorvel_image::image::Image>, quorvel_asset::Handle<storage::ShaderStorageBuffer>>
      source;

  static Readback texture(quorvel_asset::Handle<quorvel_image::image::Image> image) {
    return Readback{std::move(image)};
  }
  static Readback buffer(quorvel_asset::Handle<storage::ShaderStorageBuffer> buffer) {
    return Readback{std::move(buffer)};
  }
};

// The bytes of one request: the whole readback buffer. For a texture that is its rows top to
// bottom as the GPU wrote them, each padded to a multiple of 256 bytes (`padded_row_bytes`):
// width × texel size bytes of texels, then bytes that carry none.
struct ReadbackComplete {
  static constexpr quorvel_ecs::component::StorageKind STORAGE = quorvel_ecs::component::StorageKind::SparseSet;
  std::vector<std::uint8_t> data;
};

struct GpuReadbackMaxUnusedFrames {
  std::size_t value = 10;
};

struct ReadbackBufferSlot {
  Buffer buffer;
  bool in_use = false;
  std::size_t idle_frames = 0;
};

// Mappable buffers kept by exact size and reused across frames.
class GpuReadbackBufferPool {
 public:
  Buffer take(const renderer::RenderDevice& device, std::uint64_t size);
  void give_back(const Buffer& buffer);
  // Counts one idle frame on every free slot and releases those idle for `limit` frames.
  void age(std::size_t limit);

  const std::unordered_map<std::uint64_t, std::vector<ReadbackBufferSlot>>& buffers() const { return buffers_; }

 private:
  std::unordered_map<std::uint64_t, std::vector<ReadbackBufferSlot>> buffers_;
};

struct TextureCopy {
  render_resource::Texture texture;
  gpu::TexelCopyBufferLayout layout;
  gpu::Extent3d extent;
};
struct BufferCopy {
  Buffer source;
  std::uint64_t src_start = 0;
  std::uint64_t dst_start = 0;
};
using ReadbackCopy = std::variant<TextureCopy, BufferCopy>;

struct ReadbackResult {
  Entity entity;
  Buffer buffer;
  std::vector<std::uint8_t> data;
};

namespace detail {
struct ResultSlot;
struct ReceiverEnd;
}  // namespace detail

// One end of a request's channel, which has room for one result.
class ReadbackSender {
 public:
  enum class Error : std::uint8_t { Full, Closed };
  // Never waits; the result comes back when it cannot be sent.
  std::optional<std::pair<Error, ReadbackResult>> try_send(ReadbackResult result) const;
  std::shared_ptr<detail::ResultSlot> slot;
};
// Dropping the last copy closes the channel.
class ReadbackReceiver {
 public:
  std::optional<ReadbackResult> try_recv() const;
  std::shared_ptr<detail::ReceiverEnd> end;
};
std::pair<ReadbackSender, ReadbackReceiver> readback_channel();

struct ReadbackRequest {
  Entity entity;
  ReadbackCopy copy;
  Buffer buffer;
  ReadbackSender tx;
  ReadbackReceiver rx;
};

struct GpuReadbacks {
  std::vector<ReadbackRequest> to_copy;
  std::vector<ReadbackRequest> in_flight;
};

class GpuReadbackPlugin final : public quorvel_app::PluginBase<GpuReadbackPlugin> {
 public:
  std::size_t unused_frames_limit = 10;
  void build(quorvel_app::App& app) override;
};

// A texture readback's copy and buffer size: rows of width × texel size bytes padded to 256;
// nothing for formats without a 1×1 block and one copy size, or for an empty texture.
struct TextureReadbackLayout {
  TextureCopy copy;
  std::uint64_t buffer_size = 0;
};
std::optional<TextureReadbackLayout> texture_readback_layout(const render_resource::Texture& texture,
                                                             gpu::TextureFormat format, std::uint32_t width,
                                                             std::uint32_t height);
// Bytes of one texture readback row: width × texel size rounded up to a multiple of 256.
std::uint64_t padded_row_bytes(std::uint32_t width, std::uint32_t texel_size);

// The layout and extent of a texture-to-buffer copy that stays inside a buffer of
// `buffer_size` bytes: rows padded to 256 bytes, only as many rows (or, for a single row, as
// many texels) as fit. Nothing when not one texel fits.
struct ClampedCopy {
  gpu::TexelCopyBufferLayout layout;
  gpu::Extent3d extent;
};
std::optional<ClampedCopy> clamp_texture_copy(gpu::TextureFormat format, const gpu::TexelCopyBufferLayout& layout,
                                              gpu::Extent3d extent, std::uint64_t buffer_size);

// Records the copy of every request made this frame; a copy is cut to what both sides hold.
void record_readbacks(const GpuReadbacks& readbacks, gpu::CommandEncoder& encoder);

struct ReadbackCount {
  std::size_t value = 0;
};
// Main-world entities already warned about a texture readback cannot do.
struct UnreadableTextures {
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> entities;
};
using ReadbackQuery = quorvel_ecs::Query<std::tuple<const sync_world::RenderEntity&, const Readback&>>;
using RenderReadbackQuery = quorvel_ecs::Query<std::tuple<const sync_world::MainEntity&, const Readback&>>;

void extract_readbacks(quorvel_ecs::Commands commands, quorvel_ecs::Local<ReadbackCount> previous,
                       Extract<ReadbackQuery> query);
void sync_readbacks(quorvel_ecs::ResMut<MainWorld> main_world, quorvel_ecs::ResMut<GpuReadbackBufferPool> pool,
                    quorvel_ecs::ResMut<GpuReadbacks> readbacks,
                    quorvel_ecs::Res<GpuReadbackMaxUnusedFrames> max_unused_frames);
void prepare_buffers(
    quorvel_ecs::Res<renderer::RenderDevice> device, quorvel_ecs::ResMut<GpuReadbacks> readbacks,
    quorvel_ecs::ResMut<GpuReadbackBufferPool> pool,
    std::optional<quorvel_ecs::Res<render_asset::RenderAssets<texture::gpu_image::GpuImage>>> images,
    std::optional<quorvel_ecs::Res<render_asset::RenderAssets<storage::GpuShaderStorageBuffer>>> storage_buffers,
    RenderReadbackQuery query, quorvel_ecs::Local<UnreadableTextures> warned);
void map_buffers(quorvel_ecs::Res<renderer::RenderDevice> device, quorvel_ecs::ResMut<GpuReadbacks> readbacks);

}  // namespace quorvel_render::gpu_readback

QUORVEL_TYPE(quorvel_render::gpu_readback::Readback);
QUORVEL_TYPE(quorvel_render::gpu_readback::ReadbackComplete);
QUORVEL_TYPE(quorvel_render::gpu_readback::GpuReadbackMaxUnusedFrames);
QUORVEL_TYPE(quorvel_render::gpu_readback::GpuReadbackBufferPool);
QUORVEL_TYPE(quorvel_render::gpu_readback::GpuReadbacks);
QUORVEL_TYPE(quorvel_render::gpu_readback::GpuReadbackPlugin);
QUORVEL_TYPE(quorvel_render::gpu_readback::ReadbackCount);
QUORVEL_TYPE(quorvel_render::gpu_readback::UnreadableTextures);
QUORVEL_SYSTEM(quorvel_render::gpu_readback::extract_readbacks);
QUORVEL_SYSTEM(quorvel_render::gpu_readback::sync_readbacks);
QUORVEL_SYSTEM(quorvel_render::gpu_readback::prepare_buffers);
QUORVEL_SYSTEM(quorvel_render::gpu_readback::map_buffers);

namespace quorvel_render {
using gpu_readback::GpuReadbackPlugin;
using gpu_readback::Readback;
using gpu_readback::ReadbackComplete;
}  // namespace quorvel_render
