// Buffers and their mapping.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

#include "gpu/buffer_fill.hpp"
#include "gpu/internal.hpp"
#include "gpu/validation.hpp"
#include "quorvel_utils/checked.hpp"

namespace gpu {

namespace detail {
std::optional<validation::BufferFacts> buffer_facts(const Buffer& b) {
  if (!b.valid()) return std::nullopt;
  const auto& i = *impl_of(b);
  return validation::BufferFacts{i.label, i.size, i.usage, i.destroyed};
}
}  // namespace detail

using namespace detail;

BufferImpl::~BufferImpl() {
  report_release(stats::ObjectKind::Buffer);
  if (buffer) vkDestroyBuffer(device->dev, buffer, nullptr);
  device->free_memory(memory);
}

// ---------------------------------------------------------------- buffers

namespace {
// Zeroing a large mapping faults in every 4 KiB page one by one, which dominates the creation of
// a big buffer on a CPU device; huge pages cut the number of faults by 512.
void advise_huge_pages(std::byte* host, uint64_t size) {
  constexpr uint64_t kHuge = 2u << 20;
  if (size < 2 * kHuge) return;
  auto begin = (reinterpret_cast<uintptr_t>(host) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<uintptr_t>(host) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

namespace {
// `filled`: the caller writes every byte of a mapped-at-creation host mapping at once, so zeroing
// it first would be a second pass over (and the first fault of) every page.
Buffer make_buffer(const Device& device, const BufferDescriptor& desc, bool filled) {
  if (!impl_of(device)) return {};  // an empty handle has no device
  auto& d = *impl_of(device);
  auto b = std::make_shared<BufferImpl>();
  b->device = impl_of(device);
  b->size = desc.size;
  b->usage = desc.usage;
  b->label = desc.label;
  auto fail = [&](std::string msg) {
    b->invalid = true;
    d.validation("Buffer " + quoted(desc.label) + ": " + msg);
    return wrap<Buffer>(b);
  };
  if (auto r = validation::buffer_descriptor(desc, d.features, d.limits); r.is_err()) return fail(r.error().message);
  bool map_read = contains(desc.usage, BufferUsages::MAP_READ),
       map_write = contains(desc.usage, BufferUsages::MAP_WRITE);

  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = std::max<uint64_t>(desc.size, 16);  // Vulkan has no empty buffers
  bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (contains(desc.usage, BufferUsages::INDEX)) bi.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (contains(desc.usage, BufferUsages::VERTEX)) bi.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (contains(desc.usage, BufferUsages::UNIFORM)) bi.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (contains(desc.usage, BufferUsages::STORAGE)) bi.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (contains(desc.usage, BufferUsages::INDIRECT)) bi.usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  if (vkCreateBuffer(d.dev, &bi, nullptr, &b->buffer) != VK_SUCCESS) {
    b->buffer = VK_NULL_HANDLE;
    b->invalid = true;
    d.report(ErrorFilter::OutOfMemory, "Buffer " + quoted(desc.label) + ": creation failed");
    return wrap<Buffer>(b);
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d.dev, b->buffer, &req);
  VkMemoryPropertyFlags want = 0, prefer = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, got = 0;
  if (map_read || map_write) {
    want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    prefer = map_read ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : 0;
  }
  b->memory = d.allocate(req, want, prefer, &got);
  if (!b->memory) {
    b->invalid = true;
    d.report(ErrorFilter::OutOfMemory,
             "Buffer " + quoted(desc.label) + ": out of memory for " + std::to_string(desc.size) + " bytes");
    return wrap<Buffer>(b);
  }
  vkBindBufferMemory(d.dev, b->buffer, b->memory, 0);
  if (got & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* p = nullptr;
    vkMapMemory(d.dev, b->memory, 0, VK_WHOLE_SIZE, 0, &p);
    b->host = static_cast<std::byte*>(p);
  }
  d.set_name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(b->buffer), desc.label);

  // WebGPU buffers start zeroed.
  if (b->host && !(got & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) b->host = nullptr;
  if (b->host) {
    advise_huge_pages(b->host, bi.size);
    if (!(filled && desc.mapped_at_creation)) std::memset(b->host, 0, bi.size);
  } else if (!desc.mapped_at_creation) {
    std::lock_guard lk(d.queue_mutex);
    d.order_pending_write(b->buffer, 0, bi.size);
    vkCmdFillBuffer(d.pending_cmd(), b->buffer, 0, VK_WHOLE_SIZE, 0);
    d.pending_refs.push_back(b);
  }
  if (desc.mapped_at_creation) {
    b->state = MapState::Mapped;
    b->map_mode = MapModes::WRITE;
    b->map_offset = 0;
    b->map_size = desc.size;
    if (!b->host) b->shadow.assign(desc.size, std::byte{0});
  }
  return wrap<Buffer>(b);
}
}  // namespace

Buffer Device::create_buffer(const BufferDescriptor& desc) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  return make_buffer(*this, desc, false);
}

Buffer create_buffer_filled(const Device& device, std::string label, uint64_t size, BufferUsages usage,
                            const std::function<void(std::span<std::byte>)>& fill) {
  // A size with no multiple of 4 below 2^64 is far past any limit: left as it is, the descriptor's
  // size rule refuses it with the caller's number.
  const auto up = quorvel_utils::checked_add(size, uint64_t{3});
  const uint64_t padded = up ? *up / 4 * 4 : size;
  auto b = make_buffer(device, {std::move(label), padded, usage, true}, true);
  if (!b.valid()) return b;
  fill(b.get_mapped_range());
  b.unmap();
  return b;
}

Buffer Device::create_buffer_init(std::string label, std::span<const std::byte> contents, BufferUsages usage) const {
  if (!impl_of(*this)) return {};  // an empty handle has no device
  return create_buffer_filled(*this, std::move(label), contents.size(), usage, [&](std::span<std::byte> range) {
    if (range.size() < contents.size()) return;  // the mapping failed and was reported
    if (!contents.empty()) std::memcpy(range.data(), contents.data(), contents.size());
    if (range.size() > contents.size()) std::memset(range.data() + contents.size(), 0, range.size() - contents.size());
  });
}

// An empty handle has no device to report to: its getters give nothing and its methods do nothing.
uint64_t Buffer::size() const { return impl_of(*this) ? impl_of(*this)->size : 0; }
BufferUsages Buffer::usage() const { return impl_of(*this) ? impl_of(*this)->usage : BufferUsages{}; }
const std::string& Buffer::label() const {
  static const std::string none;
  return impl_of(*this) ? impl_of(*this)->label : none;
}
MapState Buffer::map_state() const {
  if (!impl_of(*this)) return MapState::Unmapped;
  std::lock_guard lk(impl_of(*this)->map_mutex);
  return impl_of(*this)->state;
}

void Buffer::map_async(MapModes mode, uint64_t offset, std::optional<uint64_t> size, MapCallback callback) const {
  auto b = impl_of(*this);
  if (!b) {
    // No waiter thread to run it: here, so that nothing of the caller's is used once it returns.
    if (callback) callback("map_async: the buffer is empty");
    return;
  }
  auto& d = *b->device;
  std::optional<std::string> error;
  uint64_t request = 0;
  {
    std::lock_guard lk(b->map_mutex);
    // A map while one is pending is refused like any other: WebGPU's early rejection of every
    // state but unmapped raises a validation error, and the pending map goes on.
    if (auto r = validation::map_request(
            {{b->label, b->size, b->usage, b->destroyed}, b->invalid, b->state, b->host != nullptr}, mode, offset,
            size);
        r.is_err()) {
      error = std::move(r.error().message);
    } else {
      b->state = MapState::Pending;
      b->map_mode = mode;
      b->map_offset = offset;
      b->map_size = r.value();
      request = ++b->map_requests;
    }
  }
  if (error) {
    d.validation(*error);
    // Failures are reported through the callback too, never from inside this call.
    d.add_callback(0, [callback = std::move(callback), error] {
      if (callback) callback(error);
    });
    return;
  }
  // The map resolves after every queue operation issued before it, queue writes still waiting
  // in the pending writes included; the host barrier makes what the GPU wrote visible to the
  // host's reads (and orders the GPU's writes before the host's). Mappable buffers have
  // host-coherent memory, so nothing needs invalidating.
  uint64_t after;
  {
    std::lock_guard lk(d.queue_mutex);
    if (d.pending_open || d.host_barrier_at != d.last_submitted) {
      memory_barrier(d.pending_cmd(), VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT,
                     VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT | VK_ACCESS_2_HOST_WRITE_BIT);
      d.host_barrier_at = d.submit_locked({}, {}, VK_NULL_HANDLE);
    }
    after = d.last_submitted;
  }
  d.add_callback(after, [b, request, callback = std::move(callback)] {
    std::optional<std::string> err;
    {
      std::lock_guard lk(b->map_mutex);
      // Pending with a later request's number: this one was cancelled and the buffer mapped again.
      const bool mine = b->state == MapState::Pending && b->map_requests == request;
      // A lost device maps nothing, whether its work finished or not (WebGPU rejects pending maps).
      if (b->device->is_lost()) {
        if (mine) b->state = MapState::Unmapped;
        err = "The mapping failed: the device is lost";
      } else if (mine) {
        b->state = MapState::Mapped;
        b->handed_out.clear();
      } else {
        err = "The mapping was aborted: the buffer was unmapped or destroyed first";
      }
    }
    if (callback) callback(err);
  });
}

std::span<std::byte> Buffer::get_mapped_range(uint64_t offset, std::optional<uint64_t> size) const {
  if (!impl_of(*this)) return {};
  auto& b = *impl_of(*this);
  std::string error;
  {
    std::lock_guard lk(b.map_mutex);
    auto r = validation::mapped_range(b.label, b.state, b.map_offset, b.map_size, b.handed_out, offset, size);
    if (r.is_err()) {
      error = std::move(r.error().message);
    } else {
      b.handed_out.push_back({offset, r.value()});
      if (!b.shadow.empty() || (b.size == 0 && !b.host))
        return std::span<std::byte>(b.shadow.data() + offset, r.value());
      return std::span<std::byte>(b.host + offset, r.value());
    }
  }
  b.device->validation(error);
  return {};
}

void Buffer::unmap() const {
  auto b = impl_of(*this);
  if (!b) return;
  auto& d = *b->device;
  std::vector<std::byte> shadow;
  {
    std::lock_guard lk(b->map_mutex);
    if (b->state == MapState::Unmapped) return;
    b->state = MapState::Unmapped;
    b->handed_out.clear();
    shadow.swap(b->shadow);
  }
  if (shadow.empty() || b->destroyed) return;
  {
    std::lock_guard lk(d.queue_mutex);
    if (auto st = d.stage(shadow.size(), 16)) {
      std::memcpy(st->ptr, shadow.data(), shadow.size());
      VkBufferCopy region{st->offset, 0, shadow.size()};
      d.order_pending_write(b->buffer, 0, shadow.size());
      vkCmdCopyBuffer(d.pending_cmd(), st->buffer, b->buffer, 1, &region);
      d.pending_refs.push_back(b);
      d.submit_unowned_writes();  // a buffer can outlive its device's handles
      return;
    }
  }
  // Reported outside the lock: an error handler may use the queue. The buffer keeps what it held.
  d.report(ErrorFilter::OutOfMemory, "unmap: no staging memory for the " + std::to_string(shadow.size()) +
                                         " bytes written to " + quoted(b->label));
}

void Buffer::destroy() const {
  // The memory is released when the last reference (ours or a submission's) goes.
  if (!impl_of(*this)) return;
  std::lock_guard lk(impl_of(*this)->map_mutex);
  impl_of(*this)->destroyed = true;
  impl_of(*this)->state = MapState::Unmapped;
  impl_of(*this)->handed_out.clear();
  impl_of(*this)->shadow.clear();
}

}  // namespace gpu
