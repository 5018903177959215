#pragma once
// Writing one fixed-size record per view into a shared dynamic uniform buffer, whose views
// select their record by offset.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/uniforms.hpp"

namespace quorvel_pbr::render::per_view_uniforms {

using quorvel_render::view::uniforms::DynamicUniformBuffer;

// The record size rounded up to the device's minimum uniform offset alignment, which must be
// a power of two of at least 32.
std::uint64_t record_stride(const quorvel_render::renderer::RenderDevice& device, std::uint32_t record_size);

class RecordWriter {
 public:
  // Grows the GPU buffer to `count` records when it is smaller (or marked changed and records
  // are needed); none when there is still no GPU buffer, as before any frame had a view.
  static std::optional<RecordWriter> make(DynamicUniformBuffer& buffer,
                                          const quorvel_render::renderer::RenderDevice& device,
                                          std::uint32_t record_size, std::size_t count);

  // The next slot: its offset in the buffer and its bytes (zeroed). Panics past the buffer.
  std::uint32_t offset() const { return std::uint32_t(at_); }
  std::span<std::byte> slot();
  void advance() { at_ += stride_; }
  std::uint64_t stride() const { return stride_; }
  // One staged write of the whole buffer.
  void upload(const quorvel_render::renderer::RenderQueue& queue) const;

 private:
  RecordWriter(const quorvel_render::render_resource::Buffer& buffer, std::uint64_t stride, std::uint32_t size)
      : buffer_(buffer), staged_(buffer.size()), stride_(stride), size_(size) {}
  quorvel_render::render_resource::Buffer buffer_;
  std::vector<std::byte> staged_;
  std::uint64_t stride_ = 0;
  std::uint32_t size_ = 0;
  std::uint64_t at_ = 0;
};

}  // namespace quorvel_pbr::render::per_view_uniforms
