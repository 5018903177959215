/*
 * Works out how an element array is split into bindable windows and manages buffers that grow on
 * demand. A write first reserves room, which cuts the count to the device limit and replaces the
 * buffer if it is too small, and then uploads what fits.
 */
#include "quorvel_render/batching/gpu_buffer.hpp"

#include <algorithm>
#include <numeric>

#include "quorvel_utils/log.hpp"

namespace quorvel_render::batching {

InstanceWindows InstanceWindows::for_binding(std::size_t element_size, const gpu::Limits& limits,
                                             std::uint32_t max_len) {
  InstanceWindows w;
  // At least 1, since this is used as a divisor and in the gcd below.
  w.alignment = std::max<std::uint32_t>(limits.min_storage_buffer_offset_alignment, 1);
  const std::uint64_t size = std::max<std::size_t>(element_size, 1);
  // The fewest elements whose bytes are a multiple of the alignment.
  const std::uint64_t step = w.alignment / std::gcd<std::uint64_t>(size, w.alignment);
  std::uint64_t len = std::min<std::uint64_t>(limits.max_storage_buffer_binding_size, limits.max_buffer_size) / size;
  len = std::min<std::uint64_t>(len, max_len);
  // Rounds down to whole steps. For 48-byte elements and an alignment of 256 the gcd is 16, so a
  // step is 16 elements (768 bytes), and a length of 1000 becomes 992.
  if (len > step) len -= len % step;
  w.limit = limits.max_buffer_size / size;
  // Below one step a window cannot follow another at an aligned offset; a binding still holds it.
  w.len = std::uint32_t(std::clamp<std::uint64_t>(len, 1, std::numeric_limits<std::uint32_t>::max()));
  return w;
}

// Rounds up: with a `len` of 992, 2000 elements need 3 windows. Zero elements still give 1.
std::uint32_t InstanceWindows::count(std::uint64_t elements) const {
  return elements <= len ? 1 : std::uint32_t((elements + len - 1) / len);
}

gpu::BufferBinding InstanceWindows::binding(const render_resource::Buffer& buffer, std::uint32_t window,
                                            std::size_t element_size) const {
  const std::uint64_t bytes = std::uint64_t(len) * element_size;
  if (window == 0 && buffer.size() <= bytes) return {buffer.gpu(), 0, std::nullopt};
  // Capped at the buffer's size so that the subtraction below cannot wrap for a window starting
  // past the end.
  const std::uint64_t offset = std::min<std::uint64_t>(std::uint64_t(window) * bytes, buffer.size());
  return {buffer.gpu(), offset, std::min<std::uint64_t>(bytes, buffer.size() - offset)};
}

std::size_t GrowableGpuBuffer::max_elements(const renderer::RenderDevice& device, std::size_t element_size) {
  return std::size_t(std::min<std::uint64_t>(device.limits().max_buffer_size / std::max<std::size_t>(element_size, 1),
                                             std::numeric_limits<std::size_t>::max()));
}

std::size_t fit_buffer_limit(const renderer::RenderDevice& device, std::string_view label, std::size_t count,
                             std::size_t element_size, bool& past_limit) {
  const std::size_t max = GrowableGpuBuffer::max_elements(device, element_size);
  if (count <= max) {
    past_limit = false;
    return count;
  }
  if (!past_limit) {
    QUORVEL_ERROR("quorvel_render::batching", "Buffer \"", label, "\": ", count, " elements of ", element_size,
                  " bytes exceed the limit max_buffer_size ", device.limits().max_buffer_size, "; the ", count - max,
                  " past the first ", max, " are left out");
  }
  past_limit = true;
  return max;
}

bool GrowableGpuBuffer::reserve(const renderer::RenderDevice& device, std::size_t count, std::size_t element_size) {
  // Cut before the capacity check, so a request that stays too large does not make a new buffer
  // each time: with room for 1000, asking for 1200 twice compares 1000 with 1000 the second time.
  count = fit_buffer_limit(device, label.value_or(""), count, element_size, past_limit);
  if (count <= capacity && !recreate) return false;
  capacity = count;
  gpu::BufferDescriptor desc;
  desc.label = label.value_or("");
  desc.size = std::uint64_t(count) * element_size;
  desc.usage = usage | gpu::BufferUsages::COPY_DST;
  // The old contents are not copied over, so whoever reserves must write the data again when this
  // returns true.
  buffer = device.create_buffer(desc);
  recreate = false;
  return true;
}

void GrowableGpuBuffer::write(const renderer::RenderDevice& device, const renderer::RenderQueue& queue,
                              std::span<const std::byte> bytes, std::size_t element_size) {
  if (bytes.empty()) return;
  const std::size_t count = bytes.size() / element_size;
  reserve(device, count, element_size);
  // There is still no buffer if the limit holds not even one element, as `reserve` then compares 0
  // with a capacity of 0. Otherwise the smaller of count and capacity keeps the write inside the
  // buffer.
  if (buffer) queue.write_buffer(*buffer, 0, bytes.first(std::min(count, capacity) * element_size));
}

}  // namespace quorvel_render::batching
