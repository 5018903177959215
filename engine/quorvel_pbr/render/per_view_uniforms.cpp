/*
 * Stages per-view records in memory and uploads them together. A producer calls make, then for
 * each view fills slot, notes offset and calls advance, and ends with upload, before which no
 * record reaches the GPU.
 */
#include "quorvel_pbr/render/per_view_uniforms.hpp"

#include "quorvel_render/render_resource/uniform_alignment.hpp"

namespace quorvel_pbr::render::per_view_uniforms {

std::uint64_t record_stride(const quorvel_render::renderer::RenderDevice& device, std::uint32_t record_size) {
  const std::uint32_t alignment = device.limits().min_uniform_buffer_offset_alignment;
  return quorvel_render::render_resource::dynamic_uniform_stride(alignment, record_size);
}

std::optional<RecordWriter> RecordWriter::make(DynamicUniformBuffer& buffer,
                                               const quorvel_render::renderer::RenderDevice& device,
                                               std::uint32_t record_size, std::size_t count) {
  const std::uint64_t stride = record_stride(device, record_size);
  const std::uint64_t needed = stride * count;
  const std::uint64_t have = buffer.buffer ? buffer.buffer->size() : 0;
  // With an alignment of 256, an 80-byte record has a stride of 256, so three views need 768
  // bytes. A larger buffer is kept, and a change mark waits until records are needed.
  if (have < needed || (buffer.changed && needed > 0)) {
    buffer.buffer = device.create_buffer({buffer.label, needed, buffer.usage, false});
    buffer.changed = false;
  }
  if (!buffer.buffer || buffer.buffer->size() == 0) return std::nullopt;
  return RecordWriter(*buffer.buffer, stride, record_size);
}

std::span<std::byte> RecordWriter::slot() {
  if (at_ + size_ > staged_.size()) quorvel_utils::panic("a per-view record was written past its buffer");
  return std::span<std::byte>(staged_).subspan(at_, size_);
}

// Covers the whole buffer, so slots not filled this time are overwritten with zeros.
void RecordWriter::upload(const quorvel_render::renderer::RenderQueue& queue) const {
  queue.write_buffer(buffer_, 0, staged_);
}

}  // namespace quorvel_pbr::render::per_view_uniforms
