// The queue: writes, staged writes and submission.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"

namespace gpu {

using namespace detail;

// ---------------------------------------------------------------- queue

namespace {
// A queue write also needs the buffer unmapped, which recording into a command buffer does not
// (a submission checks it then). Requires queue_mutex: a map takes it after it goes pending to
// submit the pending writes, so a write checked here is queued before that submission.
std::optional<validation::BufferFacts> write_facts(const Buffer& buffer) {
  auto facts = buffer_facts(buffer);
  if (facts) {
    std::lock_guard lk(impl_of(buffer)->map_mutex);
    facts->map_state = impl_of(buffer)->state;
  }
  return facts;
}
}  // namespace

void Queue::write_buffer(const Buffer& buffer, uint64_t offset, std::span<const std::byte> data) const {
  if (!impl_of(*this)) return;  // an empty handle has no device
  auto& d = *impl_of(*this);
  if (!impl_of(buffer)) return d.validation("write_buffer: no buffer");
  if (auto other = foreign(d, buffer)) return d.validation("write_buffer: " + *other);
  std::string error;
  ErrorFilter type = ErrorFilter::Validation;
  {
    // Checked and queued under one lock: a map made between the two would have the write land
    // under it.
    std::lock_guard lk(d.queue_mutex);
    if (auto r = validation::buffer_write(write_facts(buffer), offset, data.size()); r.is_err()) {
      error = "write_buffer: " + r.error().message;
    } else if (data.empty()) {
    } else if (auto st = d.stage(data.size(), 16); !st) {
      type = ErrorFilter::OutOfMemory;
      error = "write_buffer: no staging memory for " + std::to_string(data.size()) + " bytes";
    } else {
      std::memcpy(st->ptr, data.data(), data.size());
      VkBufferCopy region{st->offset, offset, data.size()};
      d.order_pending_write(impl_of(buffer)->buffer, offset, data.size());
      vkCmdCopyBuffer(d.pending_cmd(), st->buffer, impl_of(buffer)->buffer, 1, &region);
      d.pending_refs.push_back(impl_of(buffer));
    }
  }
  // Reported outside the lock: an error handler may use the queue.
  if (!error.empty()) d.report(type, std::move(error));
}

Result<void> Queue::write_buffer_with(const Buffer& buffer, uint64_t offset, uint64_t size, StagedFill fill) const {
  if (!impl_of(*this)) return quorvel_utils::Err(Error{ErrorFilter::Validation, "the device is empty"});
  auto& d = *impl_of(*this);
  ErrorFilter type = ErrorFilter::Validation;
  auto refuse = [&](std::string msg) -> Result<void> {
    d.report(type, msg);
    return quorvel_utils::Err(Error{type, std::move(msg)});
  };
  if (!impl_of(buffer)) return refuse("write_buffer_with: no buffer");
  if (auto other = foreign(d, buffer)) return refuse("write_buffer_with: " + *other);
  std::string error;
  {
    std::lock_guard lk(d.queue_mutex);
    if (auto r = validation::buffer_write(write_facts(buffer), offset, size); r.is_err()) {
      error = "write_buffer_with: " + r.error().message;
    } else if (size == 0) {
    } else if (auto st = d.stage(size, 16); !st) {
      type = ErrorFilter::OutOfMemory;
      error = "write_buffer_with: no staging memory for " + std::to_string(size) + " bytes";
    } else {
      fill.call(fill.fill, std::span<std::byte>(st->ptr, size));
      VkBufferCopy region{st->offset, offset, size};
      d.order_pending_write(impl_of(buffer)->buffer, offset, size);
      vkCmdCopyBuffer(d.pending_cmd(), st->buffer, impl_of(buffer)->buffer, 1, &region);
      d.pending_refs.push_back(impl_of(buffer));
    }
  }
  if (!error.empty()) return refuse(std::move(error));
  return {};
}

void Queue::write_texture(const TexelCopyTextureInfo& dst, std::span<const std::byte> data,
                          const TexelCopyBufferLayout& layout, Extent3d size) const {
  if (!impl_of(*this)) return;  // an empty handle has no device
  auto& d = *impl_of(*this);
  if (auto other = foreign(d, dst.texture)) return d.validation("write_texture: " + *other);
  const auto held = hold_images({impl_of(dst.texture).get()});  // as checked (destroyed or not) until recorded
  auto plan = validation::texture_write(copy_facts(dst), data.size(), layout, size);
  if (plan.is_err()) return d.validation("write_texture: " + plan.error().message);
  const auto& p = plan.value();
  if (p.empty) return;
  const auto& tex = *impl_of(dst.texture);
  const auto& info = format_info(tex.desc.format);
  const bool volume = tex.desc.dimension == TextureDimension::D3;
  const uint64_t blocks_w = size.width / info.block_width, blocks_h = size.height / info.block_height;
  const uint64_t layers = size.depth_or_array_layers;
  // The plan fitted every byte read below into `data`.
  const uint64_t row = blocks_w * p.block_size, bpr = p.bytes_per_row, image = bpr * p.rows_per_image;
  // Rows are packed tightly in the staging memory, whatever the caller's row pitch, and staged
  // some MiB at a time in whole rows, or whole images where they fit: one staging allocation as
  // large as the write could be more than one Vulkan allocation may be.
  constexpr uint64_t kPiece = 4u << 20;
  const uint64_t piece_rows = std::min(blocks_h, std::max<uint64_t>(1, kPiece / row));
  const uint64_t piece_images = piece_rows == blocks_h ? std::max<uint64_t>(1, kPiece / (row * blocks_h)) : 1;
  const VkBufferImageCopy whole = texel_copy_region(dst, layout, {size.width, size.height, 1}, p);
  struct Piece {
    uint64_t z, nz, y, ny;
    StagingAlloc st;
  };
  std::vector<Piece> pieces;
  bool staged = true;
  {
    std::lock_guard lk(d.queue_mutex);
    // Every piece is staged before any is recorded, so a write that runs out of staging memory
    // part of the way records nothing. What was staged goes back with the next submission.
    for (uint64_t z = 0; staged && z < layers; z += piece_images)
      for (uint64_t y = 0; staged && y < blocks_h; y += piece_rows) {
        const uint64_t nz = std::min(piece_images, layers - z), ny = std::min(piece_rows, blocks_h - y);
        auto st = d.stage(nz * ny * row, 16);
        if (st)
          pieces.push_back({z, nz, y, ny, *st});
        else
          staged = false;
      }
    if (!staged) pieces.clear();
    VkImageSubresourceLayers last = whole.imageSubresource;  // the layers of the last piece
    if (!volume) {
      last.baseArrayLayer += static_cast<uint32_t>(layers - 1);
      last.layerCount = 1;
    }
    const CopiedImage copied = copied_image(tex.image, tex.vk_format, whole.imageSubresource, last, true);
    if (staged) begin_image_copies(d.pending_cmd(), {copied});
    for (const auto& [z, nz, y, ny, st] : pieces) {
      for (uint64_t i = 0; i < nz; ++i)
        for (uint64_t r = 0; r < ny; ++r)
          std::memcpy(st.ptr + (i * ny + r) * row, data.data() + layout.offset + (z + i) * image + (y + r) * bpr, row);
      VkBufferImageCopy region = whole;
      region.bufferOffset = st.offset;
      region.bufferRowLength = size.width;
      region.bufferImageHeight = static_cast<uint32_t>(ny * info.block_height);
      const uint32_t top = static_cast<uint32_t>(y * info.block_height);
      region.imageOffset.y += int32_t(top);
      region.imageExtent.height = std::min(region.bufferImageHeight, whole.imageExtent.height - top);
      if (volume) {
        region.imageOffset.z += int32_t(z);
        region.imageExtent.depth = static_cast<uint32_t>(nz);
      } else {
        region.imageSubresource.baseArrayLayer += static_cast<uint32_t>(z);
        region.imageSubresource.layerCount = static_cast<uint32_t>(nz);
      }
      vkCmdCopyBufferToImage(d.pending_cmd(), st.buffer, tex.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }
    if (staged) {
      end_image_copies(d.pending_cmd(), {copied});
      d.pending_written.clear();  // the full barrier ends the batch of buffer writes
      d.pending_refs.push_back(impl_of(dst.texture));
    }
  }
  // Reported outside the lock: an error handler may use the queue.
  if (!staged)
    d.report(ErrorFilter::OutOfMemory, "write_texture: no staging memory for the texture " + quoted(tex.desc.label));
}

SubmissionIndex Queue::submit(std::span<const CommandBuffer> buffers) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  auto& d = *impl_of(*this);
  std::optional<std::string> error;
  uint64_t value;
  {
    // Checked and claimed under the queue's lock: a command buffer goes to the GPU once, so its
    // command pool is handed back once, whichever threads submit it.
    std::lock_guard lk(d.queue_mutex);
    std::vector<const CommandBufferImpl*> seen;
    for (auto& cb : buffers) {
      if (!impl_of(cb)) {
        error = "a command buffer is empty";
        break;
      }
      if (auto other = foreign(d, cb)) {
        error = *other;
        break;
      }
      auto& c = *impl_of(cb);
      if (c.error) {
        error = "a command buffer is invalid: " + *c.error;
        break;
      }
      if (c.submitted || std::find(seen.begin(), seen.end(), &c) != seen.end()) {
        error = "a command buffer was already submitted";
        break;
      }
      seen.push_back(&c);
      for (auto& b : c.buffers) {
        if (b->destroyed) {
          error = "buffer " + quoted(b->label) + " used by a command buffer is destroyed";
          break;
        }
        std::lock_guard ml(b->map_mutex);
        if (b->state != MapState::Unmapped) {
          error = "buffer " + quoted(b->label) + " used by a command buffer is mapped";
          break;
        }
      }
      if (error) break;
      for (auto& t : c.textures)
        if (t->destroyed) {
          error = "texture " + quoted(t->desc.label) + " used by a command buffer is destroyed";
          break;
        }
      if (error) break;
    }
    Submission sub;
    std::vector<VkCommandBuffer> cmds;
    if (error) {
      // As in WebGPU, a refused submission invalidates every command buffer in it: none runs later.
      for (auto& cb : buffers)
        if (impl_of(cb) && owner(*impl_of(cb)) == &d && !impl_of(cb)->submitted && !impl_of(cb)->error)
          impl_of(cb)->error = "it was in a refused submission";
    } else {
      for (auto& cb : buffers) {
        auto& c = *impl_of(cb);
        c.submitted = true;
        if (!c.query_resets.empty()) {
          // Right before the buffer, so that no buffer before it in the list writes them again.
          CmdSlot resets = d.acquire_cmd();
          VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
          bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
          vkBeginCommandBuffer(resets.cmd, &bi);
          for (const auto& [q, index] : c.query_resets) vkCmdResetQueryPool(resets.cmd, q->pool, index, 1);
          vkEndCommandBuffer(resets.cmd);
          cmds.push_back(resets.cmd);
          sub.cmds.push_back(resets);
          for (auto& [q, index] : c.query_resets) sub.refs.push_back(std::move(q));
          c.query_resets.clear();
        }
        cmds.push_back(c.slot.cmd);
        sub.cmds.push_back(c.slot);
        for (auto& r : c.refs) sub.refs.push_back(std::move(r));
        for (auto& b : c.buffers) sub.refs.push_back(std::move(b));
        for (auto& t : c.textures) sub.refs.push_back(std::move(t));
        c.refs.clear();
        c.buffers.clear();
        c.textures.clear();
      }
    }
    value = d.submit_locked(std::move(cmds), std::move(sub), VK_NULL_HANDLE);
  }
  // Another device's command buffers in it are invalidated under their own device's lock.
  if (error)
    for (auto& cb : buffers)
      if (const auto& c = impl_of(cb); c && owner(*c) != &d) {
        std::lock_guard lk(c->device->queue_mutex);
        if (!c->submitted && !c->error) c->error = "it was in a refused submission";
      }
  // Reported outside the lock: an error handler may use the queue.
  if (error) d.validation("submit: " + *error);
  return value;
}

void Queue::on_submitted_work_done(std::function<void()> callback) const {
  if (!impl_of(*this)) {
    // No work and no waiter thread, as an empty buffer's map_async: called here.
    if (callback) callback();
    return;
  }
  uint64_t value;
  {
    std::lock_guard lk(impl_of(*this)->queue_mutex);
    value = impl_of(*this)->last_submitted;
  }
  impl_of(*this)->add_callback(value, std::move(callback));
}

float Queue::get_timestamp_period() const {
  return impl_of(*this) ? impl_of(*this)->adapter->props.limits.timestampPeriod : 0.0f;
}

}  // namespace gpu
