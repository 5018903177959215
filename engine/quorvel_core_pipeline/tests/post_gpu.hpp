/*
 * Carries pictures to the GPU and back around a single render node. A test makes a Picture, wraps
 * it with view_target, spawns an entity holding that target in the fixture's world, adds the
 * effect's shaders and compiles its pipelines, then calls run and reads the outcome with current.
 * The world holds the pipeline cache that add_shader and compile work on, while device and queue
 * come from the shared prepass_test::gpu_context(). Texels are converted to half floats on upload
 * and back on download, so an untouched picture should be compared with quantized() of the input,
 * not with the input itself.
 */
#pragma once
// Running one effect node on lavapipe against a render world built by hand: test images as
// half-float textures, a view target around them, the effect's pipelines compiled at once,
// and the result read back as floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "prepass_gpu.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view/view_target.hpp"
#include "quorvel_image/image.hpp"

namespace post_gpu {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::texture::texture_cache::CachedTexture;

// Alpha defaults to 1, so a colour given by three components is opaque.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};
// Row-major, top row first.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<Rgba> texels;
  // There is no bounds check: x must be below width, since a larger x silently lands in a later
  // row or past the end.
  Rgba& at(std::uint32_t x, std::uint32_t y) { return texels[std::size_t(y) * width + x]; }
  const Rgba& at(std::uint32_t x, std::uint32_t y) const { return texels[std::size_t(y) * width + x]; }
  static Picture filled(std::uint32_t w, std::uint32_t h, Rgba c) { return {w, h, std::vector<Rgba>(std::size_t(w) * h, c)}; }
};

// Converts by moving bits: the exponent is rebased from 127 to 15 and the mantissa cut from 23 to
// 10 bits. Magnitudes below 2^-14 become a zero of the same sign, so no subnormals are produced.
// Those from 65536 up become infinity, as does a NaN.
inline std::uint16_t to_half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000;
  const int exponent = int((x >> 23) & 0xff) - 127 + 15;
  std::uint32_t mantissa = x & 0x7fffff;
  if (exponent <= 0) return std::uint16_t(sign);
  if (exponent >= 31) return std::uint16_t(sign | 0x7c00);
  // Round to nearest.
  mantissa += 0x1000;
  // The rounding above adds half of the last kept bit, 0x1000 of 0x2000, and may carry out of the
  // mantissa. The largest float below 2 has mantissa 0x7fffff, which becomes 0x800fff, so the
  // exponent steps from 15 to 16 and the result is 0x4000, exactly 2. A carry from exponent 30
  // gives infinity.
  if (mantissa & 0x800000) return std::uint16_t(sign | ((exponent + 1) << 10));
  return std::uint16_t(sign | (exponent << 10) | (mantissa >> 13));
}
inline float from_half(std::uint16_t h) {
  const int exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  // Subnormals: dividing by 1024 and 16384 scales by 2^-24. to_half never makes them, but a
  // texture written by the GPU can hold them.
  if (exponent == 0) return sign * float(mantissa) / 1024.0f / 16384.0f;
  if (exponent == 31) return mantissa ? NAN : sign * INFINITY;
  return sign * std::ldexp(1.0f + float(mantissa) / 1024.0f, exponent - 15);
}

// The picture as a half-float texture holds it.
inline Picture quantized(Picture p) {
  // For instance 0.1 becomes 1638 / 16384, about 0.099976. p is the function's own copy, so the
  // caller's picture stays as it was.
  for (Rgba& c : p.texels)
    for (float* v : {&c.r, &c.g, &c.b, &c.a}) *v = from_half(to_half(*v));
  return p;
}

// The default usages cover a full round trip: filled by upload, sampled and drawn to by the
// effect, copied out by download. A caller passing its own usage has to keep the copy flags it
// relies on.
inline CachedTexture texture(std::uint32_t w, std::uint32_t h, gpu::TextureFormat format,
                             gpu::TextureUsages usage = gpu::TextureUsages::RENDER_ATTACHMENT |
                                                        gpu::TextureUsages::TEXTURE_BINDING |
                                                        gpu::TextureUsages::COPY_SRC | gpu::TextureUsages::COPY_DST) {
  gpu::TextureDescriptor d;
  d.label = "post test";
  d.size = {w, h, 1};
  d.format = format;
  d.usage = usage;
  quorvel_render::render_resource::Texture t(prepass_test::gpu_context().device.create_texture(d));
  return {t, t.create_view()};
}

// Writes the picture at the texture's origin in the given layer of mip 0. The texture has to be a
// four-channel half-float one, 8 bytes a texel, and at least as large as the picture. Rows are
// tightly packed at any width, as queue writes do not need the 256-byte row alignment of buffer
// copies.
inline void upload(const gpu::Texture& t, const Picture& p, std::uint32_t layer = 0) {
  std::vector<std::uint16_t> halves;
  for (const Rgba& c : p.texels)
    for (float v : {c.r, c.g, c.b, c.a}) halves.push_back(to_half(v));
  prepass_test::gpu_context().queue.write_texture({t, 0, {0, 0, layer}, gpu::TextureAspect::All},
                                                  std::as_bytes(std::span<const std::uint16_t>(halves)),
                                                  {0, p.width * 8, p.height}, {p.width, p.height, 1});
}

// Takes the size from the texture and reads 8 bytes a texel, so it suits the same format as
// upload.
inline Picture download(const gpu::Texture& t) {
  const gpu::Extent3d size = t.size();
  const auto bytes = prepass_test::read_texture(t, 8);
  Picture p = Picture::filled(size.width, size.height, {});
  for (std::size_t i = 0; i < p.texels.size(); ++i) {
    std::uint16_t h[4];
    std::memcpy(h, bytes.data() + i * 8, 8);
    p.texels[i] = {from_half(h[0]), from_half(h[1]), from_half(h[2]), from_half(h[3])};
  }
  return p;
}

// An HDR view target whose current main texture (a) holds `input`.
inline quorvel_render::view::view_target::ViewTarget view_target(const Picture& input) {
  quorvel_render::view::view_target::ViewTarget target;
  target.main_textures.a.texture = texture(input.width, input.height, gpu::TextureFormat::Rgba16Float);
  // b matches a in size and format but gets no upload, so its contents do not come from the input.
  target.main_textures.b.texture = texture(input.width, input.height, gpu::TextureFormat::Rgba16Float);
  target.main_texture_index = target.main_textures.main_texture_index;
  target.main_texture_format = gpu::TextureFormat::Rgba16Float;
  upload(target.main_textures.a.texture.texture.gpu(), input);
  return target;
}

// Asks the target which main texture is current, so it still finds the result if the node switched
// between a and b. The entity must have a ViewTarget, as the pointer is not checked.
inline Picture current(const World& world, Entity view) {
  const auto* target = world.get<quorvel_render::view::view_target::ViewTarget>(view);
  return download(target->current().texture.texture.gpu());
}

class PostGpuTest : public prepass_test::GpuTest {
 protected:
  // A render world with the device, a synchronous pipeline cache holding the full-screen and
  // view shaders, and `shaders` under their fixed ids.
  void SetUp() override {
    GpuTest::SetUp();
    equip(world);
    PipelineCache cache(quorvel_render::renderer::RenderDevice(prepass_test::gpu_context().device), true);
    using quorvel_render::render_resource::shader::internal_shader_id;
    using quorvel_render::render_resource::shader::Shader;
    using quorvel_render::render_resource::shader::ShaderText;
    namespace fvs = quorvel_core_pipeline::fullscreen_vertex_shader;
    cache.set_shader(internal_shader_id(fvs::FULLSCREEN_SHADER_HANDLE),
                     Shader::from_wgsl(ShaderText::from_static(fvs::fullscreen_vertex_shader::FULLSCREEN_WGSL),
                                       "fullscreen.wgsl"));
    cache.set_shader(quorvel_render::render_resource::shader::internal_shader_id(0x7e57'0001),
                     Shader::from_wgsl(ShaderText::from_static(quorvel_render::view::VIEW_WGSL), "view.wgsl"));
    // The cache is moved into the world once the common shaders are in; from here on it is reached
    // through the world, as add_shader and compile do.
    world.insert_resource(std::move(cache));
  }
  // Call this before compiling a pipeline that uses or imports the shader. The text is passed on
  // as static text, so give it a literal or a constant that outlives the cache.
  void add_shader(std::uint64_t handle, std::string_view text, const char* path) {
    using quorvel_render::render_resource::shader::Shader;
    using quorvel_render::render_resource::shader::ShaderText;
    world.resource<PipelineCache>().set_shader(quorvel_render::render_resource::shader::internal_shader_id(handle),
                                               Shader::from_wgsl(ShaderText::from_static(text), path));
  }
  // Compiles every queued pipeline now; fails the test on one that does not compile.
  void compile(quorvel_render::render_resource::pipeline::CachedRenderPipelineId id) {
    auto& cache = world.resource<PipelineCache>();
    cache.block_on_render_pipeline(id);
    cache.process_queue();
    // A fatal assertion ends only this function, so the calling test carries on after a failure
    // unless it checks for one.
    ASSERT_NE(cache.get_render_pipeline(id), nullptr) << "pipeline " << id.id << " did not compile";
  }
  // Runs one node of a graph of its own for `view` and submits what it recorded.
  template <class N>
  void run(N node, Entity view,
           quorvel_core_pipeline::core_3d::Node3d label = quorvel_core_pipeline::core_3d::Node3d::Fxaa) {
    // The graph holds just this node and no edges, so the label only names it and the default
    // serves any effect. The graph is updated from the world before the run, and the commands are
    // submitted only if the run succeeded.
    quorvel_render::render_graph::RenderGraph graph;
    graph.add_node(quorvel_core_pipeline::core_3d::Core3dNodeLabel(label), std::move(node));
    graph.update(world);
    const auto& g = prepass_test::gpu_context();
    quorvel_render::renderer::RenderContext context(quorvel_render::renderer::RenderDevice(g.device),
                                                    g.adapter.get_info(), std::nullopt);
    ASSERT_TRUE(
        quorvel_render::renderer::RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {}, view).is_ok());
    prepass_test::submit(std::move(context).finish().command_buffers);
  }

  World world;
};

}  // namespace post_gpu

namespace post_gpu {

// The image's texels as a GPU image with a linear sampler; `view_dimension` Cube for a cube map
// of six layers.
inline quorvel_render::texture::gpu_image::GpuImage gpu_image_of(
    const quorvel_image::image::Image& image, std::uint32_t bytes_per_texel,
    gpu::TextureViewDimension view_dimension = gpu::TextureViewDimension::D2) {
  // Uploads mip 0 of the image with its own descriptor, except for the usage, which is cut to
  // sampling and copying. The data must be uncompressed and tightly packed with the layers back to
  // back: a cube of 4 x 4 faces at 8 bytes a texel has rows of 32 bytes, faces of 128 and 768
  // bytes in total.
  const auto& g = prepass_test::gpu_context();
  gpu::TextureDescriptor d = image.texture_descriptor;
  d.usage = gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST;
  quorvel_render::render_resource::Texture t(g.device.create_texture(d));
  g.queue.write_texture({t.gpu(), 0, {0, 0, 0}, gpu::TextureAspect::All}, std::as_bytes(std::span(image.data)),
                        {0, d.size.width * bytes_per_texel, d.size.height}, d.size);
  gpu::TextureViewDescriptor vd;
  vd.dimension = view_dimension;
  quorvel_render::texture::gpu_image::GpuImage out;
  out.texture_view = t.create_view(vd);
  out.texture = t;
  out.texture_format = d.format;
  // The facts repeat the dimension given to the view and the sample count of the texture, and have
  // to agree with both.
  out.view_facts.dimension = view_dimension;
  out.view_facts.sample_count = d.sample_count;
  gpu::SamplerDescriptor s;
  s.mag_filter = gpu::FilterMode::Linear;
  s.min_filter = gpu::FilterMode::Linear;
  out.sampler = quorvel_render::renderer::RenderDevice(g.device).create_sampler(s);
  out.size = {d.size.width, d.size.height};
  return out;
}

}  // namespace post_gpu

namespace post_gpu {

// A view uniform buffer holding one record.
inline quorvel_render::view::uniforms::ViewUniforms view_uniforms(const quorvel_render::view::uniforms::ViewUniform& u) {
  const quorvel_render::renderer::RenderDevice device(prepass_test::gpu_context().device);
  // The bytes start at zero, so anything the record's write leaves untouched, such as padding, has
  // a fixed value. The vector has exactly the length that the fixed-size span below requires.
  std::vector<std::byte> bytes(quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE);
  u.write(std::span<std::byte, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE>(bytes.data(), bytes.size()));
  quorvel_render::view::uniforms::ViewUniforms out;
  // The buffer is exactly one record long and the record sits at offset 0, so a view using it
  // needs a dynamic offset of 0.
  out.uniforms.buffer = device.create_buffer(
      {"view uniforms", bytes.size(), gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST, false});
  prepass_test::gpu_context().queue.write_buffer(out.uniforms.buffer->gpu(), 0, bytes);
  return out;
}

// Runs a system once and applies its commands.
template <auto F>
void run_system_once(World& world) {
  // A new system is made for each call, so no system state carries over from one call to the next.
  // Initialization has to come before the run, and without the last step the commands the system
  // queued would not reach the world.
  auto system = quorvel_ecs::system::make_system<F>();
  system->initialize(world);
  system->run(world);
  system->apply_deferred_work(world);
}

}  // namespace post_gpu
