/*
 * Gives tests the contents of a GPU buffer as plain bytes: read_buffer copies it into a mappable
 * buffer, waits for the device and returns a copy, from which mat4_at picks out single matrices.
 */
#pragma once
// Copies a render buffer back to the CPU on the render tests' shared device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_render/render_resource/resource.hpp"

namespace gpu_readback {

// The source buffer must have been created with COPY_SRC usage.
inline std::vector<std::byte> read_buffer(const quorvel_render::render_resource::Buffer& buffer) {
  const gpu::Device& d = core3d_test::gpu_context().resources.device.gpu();
  gpu::Buffer out =
      d.create_buffer({"readback", buffer.size(), gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  auto enc = d.create_command_encoder("readback");
  enc.copy_buffer_to_buffer(buffer.gpu(), 0, out, 0, buffer.size());
  core3d_test::gpu_context().resources.queue.gpu().submit(enc.finish());
  std::promise<std::optional<std::string>> done;
  auto mapped = done.get_future();
  out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
  // The callback refers to a local promise, so the wait has to come before the function returns.
  d.poll_wait();
  EXPECT_EQ(mapped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(mapped.get(), std::nullopt);
  auto range = out.get_mapped_range();
  // Copied out before unmap, which ends access to the range.
  std::vector<std::byte> bytes(range.begin(), range.end());
  out.unmap();
  return bytes;
}

// Sixteen floats at `offset`, column-major.
inline std::vector<float> mat4_at(const std::vector<std::byte>& bytes, std::size_t offset) {
  std::vector<float> m(16);
  // 16 floats of 4 bytes; offset + 64 must not exceed the size of bytes.
  std::memcpy(m.data(), bytes.data() + offset, 64);
  return m;
}

}  // namespace gpu_readback
