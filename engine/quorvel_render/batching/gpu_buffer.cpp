#include "quorvel_render/batching/gpu_buffer.hpp"

namespace quorvel_render::batching {

bool GrowableGpuBuffer::reserve(const renderer::RenderDevice& device, std::size_t count, std::size_t element_size) {
  if (count <= capacity && !recreate) return false;
  capacity = count;
  gpu::BufferDescriptor desc;
  desc.label = label.value_or("");
  desc.size = std::uint64_t(count) * element_size;
  desc.usage = usage | gpu::BufferUsages::COPY_DST;
  buffer = device.create_buffer(desc);
  recreate = false;
  return true;
}

void GrowableGpuBuffer::write(const renderer::RenderDevice& device, const renderer::RenderQueue& queue,
                              std::span<const std::byte> bytes, std::size_t element_size) {
  if (bytes.empty()) return;
  const std::size_t count = bytes.size() / element_size;
  reserve(device, count, element_size);
  if (buffer) queue.write_buffer(*buffer, 0, bytes.first(count * element_size));
}

}  // namespace quorvel_render::batching
