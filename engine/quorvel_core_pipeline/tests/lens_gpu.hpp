/*
 * Lets a test run a single render node on a real device and compare the pixels it leaves with
 * expected floats. SetUp puts a pipeline cache, already holding the shared shaders, into the
 * world; a test then adds views whose targets come from view_target(), which uploads a Picture as
 * half floats. render() runs one node for such a view and submits its commands, after which
 * current_picture() reads back whichever main texture is current. Pipelines a node needs have to
 * be queued and compiled before render().
 */
#pragma once
// A render world on the tests' lavapipe device with the full-screen, view and globals shaders in
// a synchronous pipeline cache, views whose main textures and prepass images the tests fill
// themselves, and reading half-float pictures back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "prepass_gpu.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace lens_test {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::texture::texture_cache::CachedTexture;
using quorvel_render::view::view_target::ViewTarget;

// Rebiases the exponent from 127 to 15 and keeps the top 10 of 23 mantissa bits. For 1.0f the bits
// are 0x3f800000, the exponent becomes 15 and the result is 15 << 10 = 0x3c00.
inline std::uint16_t to_half(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
  std::uint32_t mantissa = bits & 0x7fffffu;
  // Magnitudes below 2^-14 become a zero of the same sign; no subnormal halves are produced.
  if (f == 0.0f || exponent <= 0) return std::uint16_t(sign);
  if (exponent >= 31) return std::uint16_t(sign | 0x7c00u);
  // Round to nearest, ties to even.
  std::uint32_t half = sign | (std::uint32_t(exponent) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1fffu;
  // The increment may carry from the mantissa into the exponent, which is still right: 65520 gives
  // 0x7bff with a rest of exactly 0x1000, and as 0x7bff is odd it becomes 0x7c00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return std::uint16_t(half);
}

inline float from_half(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
  const float sign = (h & 0x8000u) ? -1.0f : 1.0f;
  // Zero and subnormals, which have no implicit leading 1. to_half() makes no subnormals, but a
  // shader's output may hold them.
  if (exponent == 0) return sign * std::ldexp(float(mantissa), -24);
  if (exponent == 31) return sign * INFINITY;
  return sign * std::ldexp(1.0f + float(mantissa) / 1024.0f, exponent - 15);
}

// An RGBA picture in floats, row by row from the top.
struct Picture {
  // The vector must hold width * height * 4 floats; setting the sizes alone does not allocate it.
  std::uint32_t width = 0, height = 0;
  std::vector<float> rgba;
  // Points at the four channels of a texel, without a bounds check. With a width of 16, at(3, 2)
  // starts at float (2 * 16 + 3) * 4 = 140.
  float* at(std::uint32_t x, std::uint32_t y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
  const float* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

class LensGpuTest : public prepass_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    equip(world);
    // Filled as a local first and then moved into the world, so the shaders are registered before
    // a test can queue a pipeline that imports them.
    PipelineCache cache(device(), true);
    namespace fs = quorvel_core_pipeline::fullscreen_vertex_shader;
    put_shader(cache, fs::FULLSCREEN_SHADER_HANDLE, fs::fullscreen_vertex_shader::FULLSCREEN_WGSL, "fullscreen.wgsl");
    put_shader(cache, 0x1e45000001ull, quorvel_render::view::VIEW_WGSL, "view.wgsl");
    put_shader(cache, 0x1e45000002ull, quorvel_render::globals::GLOBALS_WGSL, "globals.wgsl");
    world.insert_resource(std::move(cache));
  }

  static quorvel_render::renderer::RenderDevice device() {
    return quorvel_render::renderer::RenderDevice(prepass_test::gpu_context().device);
  }
  static void put_shader(PipelineCache& cache, std::uint64_t id, std::string_view text, const char* name) {
    using namespace quorvel_render::render_resource::shader;
    cache.set_shader(internal_shader_id(id), Shader::from_wgsl(ShaderText::from_static(text), name));
  }
  PipelineCache& cache() { return world.resource<PipelineCache>(); }
  // Compiles the pipeline now; fails the test when it does not compile.
  void compile(CachedRenderPipelineId id) {
    // Waits before the state is read, so that a null pipeline below means a failure and not one
    // still compiling. The assertion returns from this function only; the calling test carries on.
    cache().block_on_render_pipeline(id);
    const auto& state = cache().get_state(id.id);
    ASSERT_NE(cache().get_render_pipeline(id), nullptr)
        << (state.error ? state.error->message + " (kind " + std::to_string(int(state.error->kind)) + ")" : "");
  }

  // Makes a new system for every call, so no system state carries over between calls. Deferred
  // commands are applied at the end, which makes spawned entities and inserted components visible
  // to the next step.
  template <auto F>
  void run_system() {
    quorvel_ecs::system::FunctionSystem<F> system;
    system.initialize(world);
    system.run(world);
    system.apply_deferred_work(world);
  }

  static CachedTexture texture(gpu::TextureFormat format, std::uint32_t w, std::uint32_t h, gpu::TextureUsages usage) {
    gpu::TextureDescriptor td;
    td.label = "lens test";
    td.size = {w, h, 1};
    td.format = format;
    td.usage = usage;
    quorvel_render::render_resource::Texture t(prepass_test::gpu_context().device.create_texture(td));
    return {t, t.create_view()};
  }
  // Lets a node draw into the texture and sample it, while the two copy usages serve
  // upload_halves() and read_picture().
  static constexpr gpu::TextureUsages kUsage = gpu::TextureUsages::RENDER_ATTACHMENT |
                                               gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_SRC |
                                               gpu::TextureUsages::COPY_DST;

  // Four halves per texel (`channels` = 4) or two (Rg16Float).
  static void upload_halves(const gpu::Texture& t, const std::vector<float>& values, std::uint32_t channels) {
    const gpu::Extent3d size = t.size();
    std::vector<std::uint16_t> halves(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) halves[i] = to_half(values[i]);
    // A row takes width * channels * 2 bytes: 128 for 16 RGBA texels, 64 for 16 of Rg16Float. The
    // values must therefore number width * height * channels.
    prepass_test::gpu_context().queue.write_texture({t, 0, {0, 0, 0}}, std::as_bytes(std::span(halves)),
                                                    {0, size.width * channels * 2, size.height}, size);
  }
  static Picture read_picture(const gpu::Texture& t) {
    const gpu::Extent3d size = t.size();
    // Eight bytes per texel means four halves, so this reads Rgba16Float textures and not the
    // two-channel ones upload_halves() can fill.
    auto bytes = prepass_test::read_texture(t, 8);
    Picture p{size.width, size.height, std::vector<float>(std::size_t(size.width) * size.height * 4)};
    for (std::size_t i = 0; i < p.rgba.size(); ++i) {
      // The low byte comes first: 0x00, 0x3c gives 0x3c00, which is 1.0.
      p.rgba[i] = from_half(std::uint16_t(bytes[i * 2] | (bytes[i * 2 + 1] << 8)));
    }
    return p;
  }
  // A depth texture cleared to one value.
  static CachedTexture depth_texture(std::uint32_t w, std::uint32_t h, float value, std::uint32_t samples = 1) {
    gpu::TextureDescriptor td;
    td.label = "lens test depth";
    td.size = {w, h, 1};
    td.format = gpu::TextureFormat::Depth32Float;
    td.sample_count = samples;
    td.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING;
    quorvel_render::render_resource::Texture t(prepass_test::gpu_context().device.create_texture(td));
    CachedTexture out{t, t.create_view()};
    auto& g = prepass_test::gpu_context();
    auto encoder = g.device.create_command_encoder("lens test depth clear");
    gpu::RenderPassDescriptor desc;
    desc.label = "lens test depth clear";
    gpu::RenderPassDepthStencilAttachment depth;
    depth.view = out.default_view.gpu();
    depth.depth_load = gpu::LoadOp::Clear;
    depth.depth_clear_value = value;
    depth.depth_store = gpu::StoreOp::Store;
    desc.depth_stencil_attachment = depth;
    // A pass without draws does the clear through its load operation. This also works for
    // multisampled textures and needs no copy usage on the texture.
    encoder.begin_render_pass(desc).end();
    g.queue.submit(encoder.finish());
    return out;
  }

  // An HDR view target whose current main texture (a) holds `picture`.
  static ViewTarget view_target(const Picture& picture) {
    ViewTarget target;
    target.main_textures.a.texture = texture(gpu::TextureFormat::Rgba16Float, picture.width, picture.height, kUsage);
    // Gets no upload, so its contents mean nothing until a node writes to it.
    target.main_textures.b.texture = texture(gpu::TextureFormat::Rgba16Float, picture.width, picture.height, kUsage);
    // Both refer to the same index, so a swap of the main textures made through one is seen
    // through the other.
    target.main_texture_index = target.main_textures.main_texture_index;
    target.main_texture_format = gpu::TextureFormat::Rgba16Float;
    upload_halves(target.main_textures.a.texture.texture.gpu(), picture.rgba, 4);
    return target;
  }
  // The view must already have a ViewTarget, as the result is dereferenced unchecked.
  const ViewTarget& target_of(Entity v) { return *world.get<ViewTarget>(v); }
  std::uint32_t index(Entity v) { return target_of(v).main_texture_index->load(); }
  Picture current_picture(Entity v) {
    const ViewTarget& t = target_of(v);
    // Chosen by the index at the time of the call: after a node that swapped the textures this is
    // its output, not the uploaded input.
    return read_picture((index(v) == 0 ? t.main_textures.a : t.main_textures.b).texture.texture.gpu());
  }

  // Runs one node of type N for view `v`, as its sub-graph would.
  template <class N>
  void render(Entity v) {
    quorvel_render::render_graph::RenderGraph graph;
    // The label is the same whatever N is. With a single node in the graph it orders nothing and
    // just serves as the node's name.
    graph.add_node(quorvel_core_pipeline::core_3d::Core3dNodeLabel(quorvel_core_pipeline::core_3d::Node3d::Bloom),
                   quorvel_render::render_graph::ViewNodeRunner<N>(world));
    graph.update(world);
    const auto& g = prepass_test::gpu_context();
    quorvel_render::renderer::RenderContext context(device(), g.adapter.get_info(), std::nullopt);
    ASSERT_TRUE(
        quorvel_render::renderer::RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {}, v).is_ok());
    // Running the graph only records commands; they reach the queue here, so a picture read
    // afterwards includes the node's work.
    prepass_test::submit(std::move(context).finish().command_buffers);
  }

  // Belongs to the fixture, so each test gets a new one, while the device behind it is shared
  // through gpu_context().
  World world;
};

}  // namespace lens_test
