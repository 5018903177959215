#pragma once
// Batching when the CPU builds every per-instance record: each drawn instance is pushed into one
// per-frame array, in storage form (one growing array) or uniform form (fixed-size batches at
// dynamic offsets, for devices without storage buffers).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quorvel_render/batching/gpu_buffer.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::batching::no_gpu_preprocessing {

using render_phase::BinnedBatch;
using render_phase::DrawExtraIndex;
using render_phase::EntityPair;
using render_phase::InstanceRange;

struct PushedIndex {
  std::uint32_t index = 0;
  std::optional<std::uint32_t> dynamic_offset;
  bool operator==(const PushedIndex&) const = default;
};

// T gives SIZE and encode(std::byte*).
template <typename T>
class BatchedInstanceBuffer {
 public:
  enum class Form : std::uint8_t { Storage, Uniform };

  static BatchedInstanceBuffer storage() { return BatchedInstanceBuffer(Form::Storage, 0, 1); }
  // Storage form over windows that one binding each holds; indices stay absolute.
  static BatchedInstanceBuffer storage(InstanceWindows windows) {
    BatchedInstanceBuffer b(Form::Storage, 0, 1);
    b.windows_ = windows;
    return b;
  }
  // `alignment` is the device's dynamic-offset alignment, a power of two.
  static BatchedInstanceBuffer uniform(std::size_t capacity, std::uint32_t alignment) {
    return BatchedInstanceBuffer(Form::Uniform, capacity, alignment);
  }

  Form form() const { return form_; }
  // The storage form's windows; the uniform form's batches are its own.
  const InstanceWindows& windows() const { return windows_; }

  // Whether the next push stays within what one buffer of the device holds (the storage form's
  // windows know it); counts the instance left out otherwise.
  bool keeps() {
    if (form_ != Form::Storage || windows_.holds(bytes_.size() / T::SIZE)) return true;
    ++left_out_;
    return false;
  }

  PushedIndex push(const T& value) {
    if (form_ == Form::Storage) {
      std::size_t at = bytes_.size();
      bytes_.resize(at + T::SIZE);
      value.encode(&bytes_[at]);
      return {static_cast<std::uint32_t>(at / T::SIZE), std::nullopt};
    }
    PushedIndex result{static_cast<std::uint32_t>(batch_.size()), current_offset_};
    batch_.push_back(value);
    if (batch_.size() >= capacity_) flush();
    return result;
  }

  // Writes the current uniform batch out; the next push starts a new batch at index 0.
  void flush() {
    if (form_ != Form::Uniform) return;
    std::size_t c = capacity_ == 0 ? 1 : capacity_;
    if (c > SIZE_MAX / T::SIZE) overflow();
    std::size_t size = c * T::SIZE;
    std::size_t at = write_position_;
    if (bytes_.size() < at + size) bytes_.resize(at + size);
    for (std::size_t i = 0; i < batch_.size(); ++i) batch_[i].encode(&bytes_[at + i * T::SIZE]);
    std::size_t step = ((size - 1) | (alignment_ - 1)) + 1;
    write_position_ += step;
    current_offset_ += static_cast<std::uint32_t>(step);
    batch_.clear();
  }

  void clear() {
    bytes_.clear();
    batch_.clear();
    left_out_ = 0;
    write_position_ = 0;
    current_offset_ = 0;
  }

  // The bytes written so far (storage: every element; uniform: every flushed batch).
  const std::vector<std::byte>& bytes() const { return bytes_; }
  std::size_t capacity() const { return capacity_; }

  // The GPU half: storage form, a buffer of exactly the frame's elements, grown when needed;
  // uniform form, the open batch is closed first, and a buffer too small (or none yet) is
  // replaced by one made with the bytes in it, else the bytes are written at offset 0.
  GrowableGpuBuffer gpu;
  const std::optional<render_resource::Buffer>& buffer() const { return gpu.buffer; }
  void write_buffer(const renderer::RenderDevice& device, const renderer::RenderQueue& queue) {
    if (form_ == Form::Storage) {
      // Told once until a frame leaves none out.
      if (left_out_ > 0 && !told_left_out_) {
        QUORVEL_ERROR("quorvel_render::batching", "Not rendering ", left_out_, " instances: the instance buffer holds ",
                      windows_.limit, " within the limit max_buffer_size ", device.limits().max_buffer_size);
      }
      told_left_out_ = left_out_ > 0;
      gpu.usage = gpu::BufferUsages::STORAGE;
      gpu.write(device, queue, bytes_, T::SIZE);
      return;
    }
    if (!batch_.empty()) flush();
    gpu.usage = gpu::BufferUsages::UNIFORM;
    const bool empty = bytes_.empty();
    if ((!gpu.buffer && !empty) || (gpu.buffer && gpu.buffer->size() < bytes_.size()) || (!empty && gpu.recreate)) {
      gpu.buffer = device.create_buffer_with_data(gpu.label.value_or(""), bytes_, gpu.usage | gpu::BufferUsages::COPY_DST);
      gpu.capacity = bytes_.size();
      gpu.recreate = false;
      return;
    }
    if (gpu.buffer && !empty) queue.write_buffer(*gpu.buffer, 0, bytes_);
  }

 private:
  BatchedInstanceBuffer(Form form, std::size_t capacity, std::uint32_t alignment)
      : form_(form), capacity_(capacity), alignment_(alignment == 0 ? 1 : alignment) {}
  [[noreturn]] static void overflow() { quorvel_utils::panic("uniform batch size overflows"); }

  Form form_;
  std::size_t capacity_;
  std::uint32_t alignment_;
  std::vector<std::byte> bytes_;
  std::vector<T> batch_;
  std::size_t write_position_ = 0;
  std::uint32_t current_offset_ = 0;
  InstanceWindows windows_;
  std::size_t left_out_ = 0;
  bool told_left_out_ = false;
};

inline DrawExtraIndex extra_of(const PushedIndex& pushed) {
  return pushed.dynamic_offset ? DrawExtraIndex::dynamic_offset(*pushed.dynamic_offset) : DrawExtraIndex::none();
}

namespace detail {
// Each view's phase: in `views`' order when given, else in the map's.
template <typename Phases, typename Fn>
void for_each_phase(Phases& phases, std::optional<std::span<const quorvel_ecs::Entity>> views, Fn&& fn) {
  if (!views) {
    for (auto& [view, phase] : phases.phases) fn(phase);
    return;
  }
  for (const quorvel_ecs::Entity view : *views) {
    if (auto* phase = phases.get(view)) fn(*phase);
  }
}
}  // namespace detail

// Provider: Param; get_binned_batch_data(param, main) -> optional<Instance>.
template <typename P, typename Provider, typename T>
void batch_binned_phases(BatchedInstanceBuffer<T>& buffer, render_phase::ViewBinnedRenderPhases<P>& phases,
                         const typename Provider::Param& param,
                         std::optional<std::span<const quorvel_ecs::Entity>> views = std::nullopt) {
  detail::for_each_phase(phases, views, [&](auto& phase) {
    for (const auto& key : phase.batchable_keys) {
      const std::vector<EntityPair>& bin = phase.batchable_bin(key);
      std::vector<BinnedBatch> batches;
      for (const EntityPair& entity : bin) {
        std::optional<T> data = Provider::get_binned_batch_data(param, entity.main_entity);
        if (!data || !buffer.keeps()) continue;
        PushedIndex pushed = buffer.push(*data);
        DrawExtraIndex extra = extra_of(pushed);
        if (!batches.empty() && batches.back().instance_range.end == pushed.index &&
            batches.back().extra_index == extra && !buffer.windows().starts_window(pushed.index)) {
          batches.back().instance_range.end = pushed.index + 1;
        } else {
          batches.push_back(BinnedBatch{entity, {pushed.index, pushed.index + 1}, extra});
        }
      }
      phase.bin_batches.push_back(std::move(batches));
    }
    for (const auto& key : phase.unbatchable_keys) {
      render_phase::UnbatchableBin& bin = phase.unbatchable_bin(key);
      for (const EntityPair& entity : bin.entities) {
        std::optional<T> data = Provider::get_binned_batch_data(param, entity.main_entity);
        if (!data || !buffer.keeps()) continue;
        PushedIndex pushed = buffer.push(*data);
        bin.indices.add({pushed.index, extra_of(pushed)});
      }
    }
  });
}

// Provider: get_batch_data(param, main) -> optional<pair<Instance, optional<CompareData>>>.
// P::ALLOWS_AUTO_BATCHING: whether consecutive equal items may merge.
template <typename P, typename Provider, typename T>
void batch_sorted_phases(BatchedInstanceBuffer<T>& buffer, render_phase::ViewSortedRenderPhases<P>& phases,
                         const typename Provider::Param& param,
                         std::optional<std::span<const quorvel_ecs::Entity>> views = std::nullopt) {
  using Compare = typename Provider::CompareData;
  struct Key {
    decltype(P::pipeline) pipeline;
    decltype(P::draw_function) draw_function;
    std::optional<std::uint32_t> dynamic_offset;
    Compare compare;
    bool operator==(const Key&) const = default;
  };
  detail::for_each_phase(phases, views, [&](auto& phase) {
    std::size_t head = 0;
    std::optional<Key> head_key;
    for (std::size_t i = 0; i < phase.items.size(); ++i) {
      P& item = phase.items[i];
      std::optional<Key> key;
      auto data = Provider::get_batch_data(param, item.entity.main_entity);
      if (data && !buffer.keeps()) {
        data.reset();
        item.instance_range = InstanceRange{0, 0};
        item.extra_index = DrawExtraIndex::none();
      }
      if (data) {
        PushedIndex pushed = buffer.push(data->first);
        item.instance_range = InstanceRange{pushed.index, pushed.index + 1};
        item.extra_index = extra_of(pushed);
        if (data->second && P::ALLOWS_AUTO_BATCHING) {
          std::optional<std::uint32_t> offset;
          if (item.extra_index.is_dynamic_offset()) offset = item.extra_index.low_bits();
          key = Key{item.pipeline, item.draw_function, offset, *data->second};
        }
      }
      if (i > 0 && key && head_key && *key == *head_key && !buffer.windows().starts_window(item.instance_range.start)) {
        phase.items[head].instance_range.end = item.instance_range.end;
      } else {
        head = i;
        head_key = key;
      }
    }
  });
}

}  // namespace quorvel_render::batching::no_gpu_preprocessing

QUORVEL_TYPE_TEMPLATE(quorvel_render::batching::no_gpu_preprocessing::BatchedInstanceBuffer);
