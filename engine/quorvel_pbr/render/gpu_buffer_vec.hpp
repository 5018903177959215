#pragma once
// A growable array of plain records mirrored into one GPU buffer. The GPU buffer grows to
// exactly the element count when that exceeds its capacity and never shrinks; past the device's
// max_buffer_size it holds what fits, with one error naming it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_render/batching/gpu_buffer.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_pbr::render::gpu_buffer_vec {

template <class T>
class GpuBufferVec {
 public:
  explicit GpuBufferVec(gpu::BufferUsages usage = gpu::BufferUsages::STORAGE, std::string label = {})
      : usage_(usage | gpu::BufferUsages::COPY_DST), label_(std::move(label)) {}

  std::vector<T>& values() { return values_; }
  const std::vector<T>& values() const { return values_; }
  std::size_t len() const { return values_.size(); }
  bool is_empty() const { return values_.empty(); }
  std::size_t push(const T& v) {
    values_.push_back(v);
    return values_.size() - 1;
  }
  // The GPU buffer and capacity stay.
  void clear() { values_.clear(); }
  std::size_t capacity() const { return capacity_; }
  const std::optional<quorvel_render::render_resource::Buffer>& buffer() const { return buffer_; }
  gpu::BufferUsages usage() const { return usage_; }

  // Grows to exactly len() when needed; creates nothing for zero elements.
  void reserve(std::size_t count, const quorvel_render::renderer::RenderDevice& device) {
    count = quorvel_render::batching::fit_buffer_limit(device, label_, count, sizeof(T), past_limit_);
    if (count <= capacity_ && buffer_) return;
    if (count == 0) return;
    capacity_ = count;
    buffer_ = device.create_buffer({label_, std::uint64_t(count * sizeof(T)), usage_, false});
  }
  // Writes all values, as many as the buffer holds, at offset 0; nothing when empty.
  void write_buffer(const quorvel_render::renderer::RenderDevice& device,
                    const quorvel_render::renderer::RenderQueue& queue) {
    if (values_.empty()) return;
    reserve(values_.size(), device);
    if (!buffer_) return;
    const std::size_t kept = std::min(values_.size(), capacity_);
    queue.write_buffer(*buffer_, 0, std::as_bytes(std::span<const T>(values_).first(kept)));
  }

  friend void swap(GpuBufferVec& a, GpuBufferVec& b) noexcept {
    using std::swap;
    swap(a.values_, b.values_);
    swap(a.buffer_, b.buffer_);
    swap(a.capacity_, b.capacity_);
    swap(a.usage_, b.usage_);
    swap(a.label_, b.label_);
    swap(a.past_limit_, b.past_limit_);
  }

 private:
  std::vector<T> values_;
  std::optional<quorvel_render::render_resource::Buffer> buffer_;
  std::size_t capacity_ = 0;
  gpu::BufferUsages usage_;
  std::string label_;
  bool past_limit_ = false;
};

}  // namespace quorvel_pbr::render::gpu_buffer_vec
