#pragma once
// The GPU half of a batching buffer: a buffer that grows to exactly what a frame needs, is
// replaced rather than resized, and never shrinks; it never asks for more than the device's
// max_buffer_size, and leaves out the elements past it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gpu/gpu.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_render::batching {

// An instance array cut into windows that one storage binding each can hold: a whole number of
// elements within the device's binding size, every window's byte offset a multiple of the
// storage offset alignment. Indices stay absolute on the CPU; a draw binds its instances'
// window and sees them relative to it, so a batch never crosses a window's edge. The default
// is one window of any length.
struct InstanceWindows {
  // Elements per window.
  std::uint32_t len = std::numeric_limits<std::uint32_t>::max();
  // Bytes a window's binding offset is a multiple of.
  std::uint32_t alignment = 256;
  // Elements one buffer holds within the device's max_buffer_size: the array's index past which
  // nothing is kept.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();

  // At most `max_len` elements a window (a dispatch's reach, say).
  static InstanceWindows for_binding(std::size_t element_size, const gpu::Limits& limits,
                                     std::uint32_t max_len = std::numeric_limits<std::uint32_t>::max());
  std::uint32_t window_of(std::uint32_t index) const { return index / len; }
  std::uint32_t first_of(std::uint32_t window) const { return window * len; }
  std::uint32_t relative(std::uint32_t index) const { return index % len; }
  bool holds(std::uint64_t index) const { return index < limit; }
  // Whether `index` is the first of a window after the first: no run of instances goes on through it.
  bool starts_window(std::uint32_t index) const { return index != 0 && index % len == 0; }
  // Windows of `count` elements; one at least.
  std::uint32_t count(std::uint64_t count) const;
  // Window `window` of `buffer`: the whole buffer when one binding holds it, else the window's
  // bytes (up to the buffer's end).
  gpu::BufferBinding binding(const render_resource::Buffer& buffer, std::uint32_t window,
                             std::size_t element_size) const;
  bool operator==(const InstanceWindows&) const = default;
};

// `count` elements cut to what one buffer of the device holds. The first cut since `past_limit`
// was last clear is one error naming the buffer; `past_limit` holds whether this one was cut.
std::size_t fit_buffer_limit(const renderer::RenderDevice& device, std::string_view label, std::size_t count,
                             std::size_t element_size, bool& past_limit);

struct GrowableGpuBuffer {
  std::optional<render_resource::Buffer> buffer;
  // In elements.
  std::size_t capacity = 0;
  std::optional<std::string> label;
  gpu::BufferUsages usage = gpu::BufferUsages::STORAGE;
  // Forces the next growth check to make a new buffer.
  bool recreate = false;
  // Whether the last growth asked for more than max_buffer_size; told once until it fits again.
  bool past_limit = false;

  GrowableGpuBuffer() = default;
  GrowableGpuBuffer(gpu::BufferUsages usages, std::optional<std::string> name)
      : label(std::move(name)), usage(usages) {}

  // The elements one buffer of the device holds.
  static std::size_t max_elements(const renderer::RenderDevice& device, std::size_t element_size);
  // Makes a buffer of exactly `count` elements (usages plus copy-destination) when `count`
  // exceeds the capacity or a recreate is pending; returns whether a new buffer was made. A
  // count past max_buffer_size is cut to what fits, with one error naming the buffer.
  bool reserve(const renderer::RenderDevice& device, std::size_t count, std::size_t element_size);
  // Grows for `bytes` (whole elements) and writes them, as many as the buffer holds, at offset 0.
  void write(const renderer::RenderDevice& device, const renderer::RenderQueue& queue,
             std::span<const std::byte> bytes, std::size_t element_size);
};

}  // namespace quorvel_render::batching
