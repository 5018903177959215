/*
 * Brings texture and storage buffer contents back from the GPU to main-world observers, over more
 * than one frame. `prepare_buffers` takes a pooled staging buffer per request and queues it in
 * `to_copy`, `record_readbacks` encodes the copies after the render graph, and `map_buffers`
 * starts the mapping and moves the requests to `in_flight`. The map callback sends the bytes
 * through a one-slot channel, which `sync_readbacks` polls during extraction to trigger
 * `ReadbackComplete` and recycle the buffer. A buffer must be filled before it is mapped, and
 * unmapped before it is reused.
 */
#include "quorvel_render/gpu_readback.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_render/renderer/render_system.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::gpu_readback {

namespace {
// `a` must not be zero but need not be a power of two. For 400 and 256: 655 / 256 * 256 = 512.
std::uint64_t align_up(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }
}  // namespace

// Raises the row and image pitches to usable values, then shrinks the extent until the copy fits;
// nullopt means that not even one block fits. For 100x10 texels of 4 bytes, a packed row is 400
// bytes and the pitch 512, so the full copy needs 512 * 9 + 400 = 5008 bytes.
std::optional<ClampedCopy> clamp_texture_copy(gpu::TextureFormat format, const gpu::TexelCopyBufferLayout& layout,
                                              gpu::Extent3d extent, std::uint64_t buffer_size) {
  const gpu::FormatInfo& info = gpu::format_info(format);
  std::uint64_t block = gpu::block_copy_size(format, gpu::TextureAspect::All).value_or(4);
  std::uint32_t bw = std::max(info.block_width, 1u), bh = std::max(info.block_height, 1u);
  std::uint64_t blocks_wide = (extent.width + bw - 1) / bw;
  std::uint64_t block_rows = (extent.height + bh - 1) / bh;
  // Besides refusing empty copies, this keeps `block_rows - 1` and `depth - 1` below from
  // wrapping.
  if (blocks_wide == 0 || block_rows == 0 || extent.depth_or_array_layers == 0) return std::nullopt;
  // Keeps the subtraction that gives `available` from wrapping.
  if (layout.offset >= buffer_size) return std::nullopt;
  std::uint64_t packed = blocks_wide * block;
  std::uint64_t bpr =
      align_up(std::max<std::uint64_t>(layout.bytes_per_row.value_or(0), packed), gpu::COPY_BYTES_PER_ROW_ALIGNMENT);
  std::uint64_t rows_per_image = std::max<std::uint64_t>(layout.rows_per_image.value_or(0) / bh, block_rows);
  std::uint64_t available = buffer_size - layout.offset;
  ClampedCopy out{layout, extent};
  out.layout.bytes_per_row = static_cast<std::uint32_t>(bpr);
  out.layout.rows_per_image = static_cast<std::uint32_t>(rows_per_image * bh);
  std::uint64_t image = bpr * rows_per_image;
  // The last row of the last image needs no padding after it, so it counts as `packed` rather than
  // `bpr`.
  std::uint64_t last_image = bpr * (block_rows - 1) + packed;
  std::uint64_t depth = extent.depth_or_array_layers;
  if (image * (depth - 1) + last_image <= available) return out;
  // Whole images first, then whole rows of one image, then texels of one row.
  std::uint64_t images = available >= last_image ? 1 + (available - last_image) / image : 0;
  // The first image costs `last_image` and each further one `image`. With 5008 and 5120 bytes,
  // 11000 available bytes hold 1 + 5992 / 5120 = 2 layers.
  if (images >= 1) {
    out.extent.depth_or_array_layers = static_cast<std::uint32_t>(std::min(images, depth));
    return out;
  }
  out.extent.depth_or_array_layers = 1;
  // The same count for rows: with 2000 bytes, a packed row of 400 and a pitch of 512, 1 + 1600 /
  // 512 = 4 rows fit.
  std::uint64_t rows = available >= packed ? 1 + (available - packed) / bpr : 0;
  if (rows >= 1) {
    out.extent.height = static_cast<std::uint32_t>(std::min(rows, block_rows) * bh);
    return out;
  }
  // Reached only when less than one packed row fits, so the width can only shrink. The count is in
  // blocks, hence the factor `bw` below.
  std::uint64_t texels = available / block;
  if (texels == 0) return std::nullopt;
  out.extent.height = bh;
  out.extent.width = static_cast<std::uint32_t>(texels * bw);
  return out;
}

// Leaves `to_copy` as it is, because `map_buffers` still has to drain it.
void record_readbacks(const GpuReadbacks& readbacks, gpu::CommandEncoder& encoder) {
  for (const ReadbackRequest& r : readbacks.to_copy) {
    if (const auto* t = std::get_if<TextureCopy>(&r.copy)) {
      auto clamped = clamp_texture_copy(t->texture.format(), t->layout, t->extent, r.buffer.size());
      if (!clamped) continue;
      encoder.copy_texture_to_buffer({t->texture.gpu(), 0, {}, gpu::TextureAspect::All},
                                     {r.buffer.gpu(), clamped->layout}, clamped->extent);
    } else {
      const auto& b = std::get<BufferCopy>(r.copy);
      // Both starts must lie inside their buffers, or the unsigned subtractions below would wrap.
      if (b.src_start >= b.source.size() || b.dst_start >= r.buffer.size()) continue;
      std::uint64_t size = std::min(b.source.size() - b.src_start, r.buffer.size() - b.dst_start);
      // Buffer copies must be a multiple of 4 bytes long, so a tail is dropped: 10 bytes become 8.
      size -= size % gpu::COPY_BUFFER_ALIGNMENT;
      if (size == 0) continue;
      encoder.copy_buffer_to_buffer(b.source.gpu(), b.src_start, r.buffer.gpu(), b.dst_start, size);
    }
  }
}

// ---- channel ----------------------------------------------------------------------------

namespace detail {
// Shared by both ends of the channel. The mutex guards `value` and `closed` together, so sending
// and polling may happen on different threads.
struct ResultSlot {
  std::mutex mutex;
  std::optional<ReadbackResult> value;
  bool closed = false;
};
// Its destructor closes the channel and frees an undelivered result. `slot` must be set before
// this is destroyed, since the destructor locks it unconditionally.
struct ReceiverEnd {
  std::shared_ptr<ResultSlot> slot;
  ~ReceiverEnd() {
    std::lock_guard lock(slot->mutex);
    slot->closed = true;
    slot->value.reset();
  }
};
}  // namespace detail

// Returns nothing on success. On failure the result comes back to the caller with the reason, and
// a waiting value is never overwritten.
std::optional<std::pair<ReadbackSender::Error, ReadbackResult>> ReadbackSender::try_send(ReadbackResult result) const {
  std::lock_guard lock(slot->mutex);
  if (slot->closed) return std::pair{Error::Closed, std::move(result)};
  if (slot->value) return std::pair{Error::Full, std::move(result)};
  slot->value = std::move(result);
  return std::nullopt;
}

std::optional<ReadbackResult> ReadbackReceiver::try_recv() const {
  std::lock_guard lock(end->slot->mutex);
  std::optional<ReadbackResult> out = std::move(end->slot->value);
  // A moved-from optional still holds a value. Without the reset the next poll would return a
  // hollow result and the next send would report `Full`.
  end->slot->value.reset();
  return out;
}

std::pair<ReadbackSender, ReadbackReceiver> readback_channel() {
  auto slot = std::make_shared<detail::ResultSlot>();
  // The sender gets the slot itself and not this end, so a sender that is still alive does not
  // keep the channel open.
  auto end = std::make_shared<detail::ReceiverEnd>();
  end->slot = slot;
  return {ReadbackSender{std::move(slot)}, ReadbackReceiver{std::move(end)}};
}

// ---- pool -------------------------------------------------------------------------------

Buffer GpuReadbackBufferPool::take(const renderer::RenderDevice& device, std::uint64_t size) {
  // Buffers are grouped by exact size; a larger free one is not used for a smaller request.
  std::vector<ReadbackBufferSlot>& list = buffers_[size];
  for (ReadbackBufferSlot& slot : list) {
    if (slot.in_use) continue;
    slot.in_use = true;
    slot.idle_frames = 0;
    return slot.buffer;
  }
  // `MAP_READ` may be combined only with `COPY_DST`, which is why data passes through a staging
  // buffer instead of mapping the source.
  Buffer made =
      device.create_buffer({"Readback Buffer", size, gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  list.push_back({made, true, 0});
  return made;
}

// Searches by size, then by id. A size with no list panics, while an unknown id within a known
// size only warns. `idle_frames` needs no reset here: `take` zeroed it and `age` leaves slots in
// use alone.
void GpuReadbackBufferPool::give_back(const Buffer& buffer) {
  auto it = buffers_.find(buffer.size());
  if (it == buffers_.end()) quorvel_utils::panic("Returned buffer of untracked size");
  for (ReadbackBufferSlot& slot : it->second) {
    if (slot.buffer.id() != buffer.id()) continue;
    slot.in_use = false;
    return;
  }
  QUORVEL_WARN("quorvel_render::gpu_readback", "Returned buffer that was not allocated");
}

// Counts one more idle pass for each free slot and drops those that reach `limit`. With a limit of
// 3, a slot returned just before a pass is released in the third pass; with 1, in that same pass.
void GpuReadbackBufferPool::age(std::size_t limit) {
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    std::vector<ReadbackBufferSlot>& list = it->second;
    for (ReadbackBufferSlot& slot : list)
      if (!slot.in_use) ++slot.idle_frames;
    // A slot in use is never released, whatever the limit.
    std::erase_if(list, [&](const ReadbackBufferSlot& s) { return !s.in_use && s.idle_frames >= limit; });
    // Emptied sizes are removed from the map. A buffer still in use keeps its list alive, so
    // `give_back` can find it.
    it = list.empty() ? buffers_.erase(it) : std::next(it);
  }
}

// ---- layouts ----------------------------------------------------------------------------

std::uint64_t padded_row_bytes(std::uint32_t width, std::uint32_t texel_size) {
  // Widened before the multiplication so that it cannot wrap. 65 texels of 4 bytes give 260,
  // padded to 512.
  std::uint64_t row = std::uint64_t(width) * texel_size;
  return (row + gpu::COPY_BYTES_PER_ROW_ALIGNMENT - 1) & ~std::uint64_t(0xFF);
}

std::optional<TextureReadbackLayout> texture_readback_layout(const render_resource::Texture& texture,
                                                             gpu::TextureFormat format, std::uint32_t width,
                                                             std::uint32_t height) {
  const gpu::FormatInfo& info = gpu::format_info(format);
  // The row arithmetic below takes one texel per block, which does not hold for block-compressed
  // formats.
  if (info.block_width != 1 || info.block_height != 1) return std::nullopt;
  std::optional<std::uint32_t> texel = gpu::block_copy_size(format, gpu::TextureAspect::All);
  if (!texel || *texel == 0 || width == 0 || height == 0) return std::nullopt;
  // In 64 bits: rows that do not fit a 32-bit byte count are refused, not wrapped.
  std::uint64_t padded = padded_row_bytes(width, *texel);
  if (padded > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  TextureReadbackLayout out;
  out.copy.texture = texture;
  out.copy.layout.offset = 0;
  // The pitch is required only when there is more than one row, so a single row leaves it unset.
  if (height >= 2) out.copy.layout.bytes_per_row = static_cast<std::uint32_t>(padded);
  out.copy.extent = {width, height, 1};
  // The last row is counted with its padding too: 65x3 texels of 4 bytes take 512 * 3 = 1536
  // bytes, though the copy itself needs only 1284.
  out.buffer_size = padded * height;
  return out;
}

// ---- systems ----------------------------------------------------------------------------

void extract_readbacks(quorvel_ecs::Commands commands, quorvel_ecs::Local<ReadbackCount> previous,
                       Extract<ReadbackQuery> query) {
  std::vector<std::pair<Entity, Readback>> values;
  // The previous run's count is only a capacity hint; a wrong one costs a reallocation at most.
  values.reserve(previous->value);
  // Keyed by the render-world entity, so that the batch insert lands on the counterpart of the
  // main-world one.
  for (auto [render_entity, readback] : *query) values.emplace_back(render_entity.id(), readback);
  previous->value = values.size();
  commands.insert_or_spawn_batch(std::move(values));
}

void sync_readbacks(quorvel_ecs::ResMut<MainWorld> main_world, quorvel_ecs::ResMut<GpuReadbackBufferPool> pool,
                    quorvel_ecs::ResMut<GpuReadbacks> readbacks,
                    quorvel_ecs::Res<GpuReadbackMaxUnusedFrames> max_unused_frames) {
  quorvel_ecs::World& main = main_world->get();
  std::vector<ReadbackRequest>& in_flight = readbacks->in_flight;
  // `kept` is the write position of an in-place, order-keeping compaction. If only the middle of
  // three requests is done, the third moves to index 1 and the tail is cut.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < in_flight.size(); ++i) {
    std::optional<ReadbackResult> result = in_flight[i].rx.try_recv();
    if (!result) {
      if (kept != i) in_flight[kept] = std::move(in_flight[i]);
      ++kept;
      continue;
    }
    // Only `data` is moved out, so `result->buffer` is still valid for the return to the pool. The
    // callback unmapped it before sending, so it can be handed out again.
    quorvel_ecs::observer::runner::trigger(main, ReadbackComplete{std::move(result->data)}, result->entity);
    pool->give_back(result->buffer);
  }
  in_flight.erase(in_flight.begin() + static_cast<std::ptrdiff_t>(kept), in_flight.end());
  // Runs after the returns above, so buffers freed in this pass already count as idle once.
  pool->age(max_unused_frames->value);
}

void prepare_buffers(
    quorvel_ecs::Res<renderer::RenderDevice> device, quorvel_ecs::ResMut<GpuReadbacks> readbacks,
    quorvel_ecs::ResMut<GpuReadbackBufferPool> pool,
    std::optional<quorvel_ecs::Res<render_asset::RenderAssets<texture::gpu_image::GpuImage>>> images,
    std::optional<quorvel_ecs::Res<render_asset::RenderAssets<storage::GpuShaderStorageBuffer>>> storage_buffers,
    RenderReadbackQuery query, quorvel_ecs::Local<UnreadableTextures> warned) {
  for (auto [main_entity, readback] : query) {
    std::optional<ReadbackCopy> copy;
    std::uint64_t size = 0;
    if (const auto* image = std::get_if<0>(&readback.source)) {
      const texture::gpu_image::GpuImage* gpu_image = images ? (*images)->get(image->id()) : nullptr;
      // An asset with no GPU counterpart yet is passed over for this run, without a warning.
      if (!gpu_image) continue;
      auto layout = texture_readback_layout(gpu_image->texture, gpu_image->texture_format, gpu_image->size[0],
                                            gpu_image->size[1]);
      if (!layout) {
        // `insert` reports whether the entity is new to the set, which limits the warning to one
        // per entity.
        if (warned->entities.insert(main_entity.id()).second) {
          QUORVEL_WARN("quorvel_render::gpu_readback", "Readback of ", main_entity.id().to_string(),
                       " skipped: its texture is empty, block-compressed or has no single texel size");
        }
        continue;
      }
      copy = std::move(layout->copy);
      size = layout->buffer_size;
    } else {
      const auto& handle = std::get<1>(readback.source);
      const storage::GpuShaderStorageBuffer* source = storage_buffers ? (*storage_buffers)->get(handle.id()) : nullptr;
      // An empty buffer cannot be mapped: nothing to read.
      if (!source || source->buffer.size() == 0) continue;
      copy = BufferCopy{source->buffer, 0, 0};
      size = source->buffer.size();
    }
    // Taken only after every skip above, so that a skipped request does not leave a pool slot
    // marked in use.
    Buffer buffer = pool->take(*device, size);
    auto [tx, rx] = readback_channel();
    // The request owns both ends of its channel. Dropping it closes the channel, and a late
    // callback then gets `Closed`.
    readbacks->to_copy.push_back({main_entity.id(), std::move(*copy), std::move(buffer), std::move(tx), std::move(rx)});
  }
}

// Must run after the render system has submitted the copies: a buffer with a pending map cannot be
// used in a submission.
void map_buffers(quorvel_ecs::Res<renderer::RenderDevice> device, quorvel_ecs::ResMut<GpuReadbacks> readbacks) {
  std::vector<ReadbackRequest> requests = std::move(readbacks->to_copy);
  readbacks->to_copy.clear();
  for (ReadbackRequest& request : requests) {
    Buffer buffer = request.buffer;
    // The callback holds its own copies of the buffer and sender, because `request` is moved to
    // `in_flight` while the map may still be pending.
    request.buffer.gpu().map_async(
        gpu::MapModes::READ, 0, buffer.size(),
        [entity = request.entity, buffer, tx = request.tx, gpu = device->gpu()](std::optional<std::string> error) {
          // A lost device fails every map: the render system ends the app with the loss.
          if (error && gpu.is_lost()) return;
          if (error) quorvel_utils::panic("Failed to map buffer: BufferAsyncError");
          // Texture rows come as the GPU wrote them, padding included.
          std::span<std::byte> mapped = buffer.gpu().get_mapped_range();
          // The bytes are copied out because the mapped range ends with `unmap`.
          std::vector<std::uint8_t> data(mapped.size());
          if (!mapped.empty()) std::memcpy(data.data(), mapped.data(), mapped.size());
          // Unmapping comes before the send: once the result is visible, `sync_readbacks` may put
          // the buffer back in the pool.
          buffer.gpu().unmap();
          auto failed = tx.try_send(ReadbackResult{entity, buffer, std::move(data)});
          if (failed) {
            QUORVEL_WARN("quorvel_render::gpu_readback", "Failed to send readback result: ",
                         failed->first == ReadbackSender::Error::Full ? "Full(..)" : "Closed(..)");
          }
        });
    readbacks->in_flight.push_back(std::move(request));
  }
}

// ---- plugin -----------------------------------------------------------------------------

void GpuReadbackPlugin::build(quorvel_app::App& app) {
  // Added before the render app check, so the main app gets it even when there is no render app.
  app.add_plugins(sync_world::SyncComponentPlugin<Readback>{});
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  render_app->add_systems(ExtractSchedule{}, SystemConfigs(make_system<&extract_readbacks>()));
  quorvel_ecs::World& world = render_app->world();
  if (!world.contains_resource<GpuReadbackBufferPool>()) world.insert_resource(GpuReadbackBufferPool{});
  if (!world.contains_resource<GpuReadbacks>()) world.insert_resource(GpuReadbacks{});
  // A hook rather than a system, since the copies go into the encoder passed after the graph. The
  // resource is looked up on each call, and nothing is recorded if it is gone.
  renderer::add_after_graph_hook(world, [](quorvel_ecs::World& w, gpu::CommandEncoder& encoder) {
    if (const auto* readbacks = w.get_resource<GpuReadbacks>()) record_readbacks(*readbacks, encoder);
  });
  // A limit of 0 would release buffers still in use; 1 is the least that is sound.
  world.insert_resource(GpuReadbackMaxUnusedFrames{std::max<std::size_t>(unused_frames_limit, 1)});
  // Opts out of ambiguity reports against other extraction systems; it sets no order among them.
  render_app->add_systems(ExtractSchedule{}, SystemConfigs(make_system<&sync_readbacks>()).ambiguous_with_all());
  render_app->add_systems(
      Render{},
      SystemConfigs(make_system<&prepare_buffers>()).in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources)));
  // Being in the `Render` set alone would not order this after `render_system`, so the dependency
  // is explicit.
  render_app->add_systems(Render{},
                          SystemConfigs(make_system<&map_buffers>())
                              .in_set(RenderSystemSet(RenderSystemSet::Value::Render))
                              .after(quorvel_ecs::schedule::function_sets::system_set<&renderer::render_system>()));
}

}  // namespace quorvel_render::gpu_readback
