#pragma once
// The GPU half of a batching buffer: a buffer that grows to exactly what a frame needs, is
// replaced rather than resized, and never shrinks.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "gpu/gpu.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_render::batching {

struct GrowableGpuBuffer {
  std::optional<render_resource::Buffer> buffer;
  // In elements.
  std::size_t capacity = 0;
  std::optional<std::string> label;
  gpu::BufferUsages usage = gpu::BufferUsages::STORAGE;
  // Forces the next growth check to make a new buffer.
  bool recreate = false;

  GrowableGpuBuffer() = default;
  GrowableGpuBuffer(gpu::BufferUsages usages, std::optional<std::string> name)
      : label(std::move(name)), usage(usages) {}

  // Makes a buffer of exactly `count` elements (usages plus copy-destination) when `count`
  // exceeds the capacity or a recreate is pending; returns whether a new buffer was made.
  bool reserve(const renderer::RenderDevice& device, std::size_t count, std::size_t element_size);
  // Grows for `bytes` (whole elements) and writes them at offset 0.
  void write(const renderer::RenderDevice& device, const renderer::RenderQueue& queue,
             std::span<const std::byte> bytes, std::size_t element_size);
};

}  // namespace quorvel_render::batching
