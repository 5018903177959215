/*
 * Gives the prepass tests one shared GPU device and the helpers that work on it: equipping a
 * render world, compiling WGSL, submitting command buffers and copying a texture back to bytes.
 * The helpers that touch the GPU reach it through gpu_context(), so what one makes can be used
 * with another. A test equips its world, records and submits its drawing, and then calls
 * read_texture, which submits a copy behind that work on the same queue and waits for it.
 */
#pragma once
// The render tests' lavapipe device for the prepass tests, a render world around it, and
// reading textures back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "shader/wgsl/parse.hpp"
#include "quorvel_tasks/usages.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace prepass_test {

// The render tests' device, seen through the handles these tests use.
struct Gpu {
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
};

inline Gpu& gpu_context() {
  // Made once, on the first call, and never deleted, so the handles stay valid through static
  // destruction. The translator is installed here because shader_module can only reach the device
  // through this function, hence after it.
  static Gpu* g = [] {
    const auto& r = render_test::gpu_context().resources;
    shader_gpu::install_ir_translator();
    return new Gpu{r.adapter.adapter, r.device.gpu(), r.queue.gpu()};
  }();
  return *g;
}

// A 3D camera as extraction leaves it, drawing `size` pixels into `target`.
inline quorvel_render::camera::ExtractedCamera extracted_camera(
    std::optional<quorvel_render::camera::NormalizedRenderTarget> target, std::optional<quorvel_math::UVec2> size) {
  return quorvel_render::camera::ExtractedCamera{.target = std::move(target),
                                                 .viewport = std::nullopt,
                                                 .physical_viewport_size = size,
                                                 .physical_target_size = size,
                                                 .render_graph = quorvel_core_pipeline::core_3d::Core3d{}.intern(),
                                                 .output_mode = {},
                                                 .clear_color = {}};
}

// Fails the test on validation messages or uncaptured errors seen during it.
class GpuTest : public render_test::RenderAppTest {
 protected:
  // A render world with the device, its queue and a texture cache.
  static void equip(quorvel_ecs::World& world) {
    Gpu& g = gpu_context();
    world.insert_resource(quorvel_render::renderer::RenderDevice(g.device));
    world.insert_resource(quorvel_render::renderer::RenderQueue(g.queue));
    world.insert_resource(quorvel_render::texture::texture_cache::TextureCache{});
  }
};

inline gpu::ShaderModule shader_module(const char* label, const char* wgsl) {
  return shader_gpu::create_shader_module(gpu_context().device, label, shader::wgsl::parse(wgsl).unwrap());
}

inline void submit(std::vector<gpu::CommandBuffer> buffers) {
  for (auto& b : buffers) gpu_context().queue.submit(std::move(b));
}

// The texel bytes of mip 0, rows unpadded.
inline std::vector<std::uint8_t> read_texture(const gpu::Texture& texture, std::uint32_t bytes_per_texel,
                                              gpu::TextureAspect aspect = gpu::TextureAspect::All) {
  Gpu& g = gpu_context();
  const gpu::Extent3d size = texture.size();
  const std::uint32_t row = bytes_per_texel * size.width;
  // Rows in a texture-to-buffer copy must start at multiples of 256 bytes. An 8 pixel row of
  // 4-byte texels is 32 bytes and takes 256; a row of exactly 256 stays 256.
  const std::uint32_t padded = (row + 255) / 256 * 256;
  gpu::Buffer out = g.device.create_buffer({"prepass readback", std::uint64_t(padded) * size.height,
                                            gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
  auto enc = g.device.create_command_encoder("prepass readback");
  enc.copy_texture_to_buffer({texture, 0, {0, 0, 0}, aspect}, {out, {0, padded, size.height}},
                             {size.width, size.height, 1});
  g.queue.submit(enc.finish());
  std::promise<std::optional<std::string>> done;
  auto mapped = done.get_future();
  // The mapping's outcome arrives in a callback that runs once the device is polled, so poll_wait
  // comes before the future is read. A null error string means success.
  out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
  g.device.poll_wait();
  EXPECT_EQ(mapped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(mapped.get(), std::nullopt);
  auto range = out.get_mapped_range();
  std::vector<std::uint8_t> bytes;
  // Strides by the padded row but copies only its used part, so an 8x8 texture of 4-byte texels
  // gives 256 bytes from a 2048-byte buffer.
  for (std::uint32_t y = 0; y < size.height; ++y)
    for (std::uint32_t x = 0; x < row; ++x) bytes.push_back(std::uint8_t(range[std::size_t(y) * padded + x]));
  out.unmap();
  return bytes;
}

// Copies rather than casts, which keeps clear of alignment and aliasing rules. Bytes past the last
// whole float are dropped: 10 bytes give 2 floats.
inline std::vector<float> as_floats(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

}  // namespace prepass_test
