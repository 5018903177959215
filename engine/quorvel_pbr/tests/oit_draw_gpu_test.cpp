// The transparency draw module on lavapipe: fragments land in their pixel's list, counted
// from the view's own viewport, and a full list drops the rest.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/tests/gpu_test_util.hpp"
#include "kestrin/kestrin.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_pbr/render/mesh_view_types.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace oit_draw_gpu_test {
namespace {

using namespace gpu;

// Supplies the bindings under the import path the draw module is composed against. The numbers 0
// and 31 to 33 must match the bind group layout and the bind group made in the test. The counters
// are atomic because fragments of one pixel may run at the same time.
constexpr const char* kBindings = R"(#define_import_path quorvel_pbr::mesh_view_bindings
#import quorvel_pbr::mesh_view_types as types
#import quorvel_render::view::View
@group(0) @binding(0) var<uniform> view: View;
#ifdef OIT_ENABLED
@group(0) @binding(31) var<storage, read_write> oit_layers: array<vec2<u32>>;
@group(0) @binding(32) var<storage, read_write> oit_layer_ids: array<atomic<i32>>;
@group(0) @binding(33) var<uniform> oit_settings: types::OrderIndependentTransparencySettings;
#endif
)";
// Packs red alone, so the colour (1, 0, 0) becomes u32(1.0 * 255.0) = 255, a number the checks at
// the end can compare exactly.
constexpr const char* kRgb9e5 = R"(#define_import_path quorvel_pbr::rgb9e5
fn vec3_to_rgb9e5_(rgb: vec3<f32>) -> u32 { return u32(rgb.r * 255.0); }
)";
// One full-screen triangle at depth 0.5, drawn `instances` times.
constexpr const char* kShader = R"(
#import quorvel_core_pipeline::oit::oit_draw
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let uv = vec2<f32>(f32(i >> 1u), f32(i & 1u)) * 2.0;
    return vec4<f32>(uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0), 0.5, 1.0);
}
@fragment
fn fs(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    oit_draw(position, vec4<f32>(1.0, 0.0, 0.0, 1.0));
    discard;
    // discard demotes the invocation, which goes on: the body must still return.
    return vec4<f32>(0.0);
}
)";

class OitDraw : public gpu_test::GpuTest {
 protected:
  // The base set-up runs first. The translator has to be installed before the test body, which
  // creates its shader module from composed IR and not from source text.
  void SetUp() override {
    GpuTest::SetUp();
    shader_gpu::install_ir_translator();
  }
};

TEST_F(OitDraw, APixelsSlotIsCountedInsideItsViewportAndAFullListDropsTheRest) {
  kestrin::Composer c;
  // The order matters: the bindings import the view and the view types, so both are registered
  // before them, and the draw module comes last.
  for (auto [source, path] : {std::pair<std::string_view, const char*>{quorvel_render::view::VIEW_WGSL, "view.wgsl"},
                              {quorvel_pbr::render::mesh_view_types::MESH_VIEW_TYPES_WGSL, "types.wgsl"},
                              {kBindings, "bindings.wgsl"},
                              {kRgb9e5, "rgb9e5.wgsl"},
                              {quorvel_core_pipeline::oit::OIT_DRAW_WGSL, "oit_draw.wgsl"}}) {
    auto r = c.add_module_definition({source, path, std::nullopt, {}, kestrin::ShaderDefs{{"AVAILABLE_STORAGE_BUFFER_BINDINGS", kestrin::ShaderDefValue::UInt(3)}, {"MAX_DIRECTIONAL_LIGHTS", kestrin::ShaderDefValue::UInt(10)}, {"MAX_CASCADES_PER_LIGHT", kestrin::ShaderDefValue::UInt(4)}}});
    ASSERT_TRUE(r.is_ok()) << r.error().render_diagnostic(c);
  }
  kestrin::ShaderDefs defs = kestrin::ShaderDefs{{"AVAILABLE_STORAGE_BUFFER_BINDINGS", kestrin::ShaderDefValue::UInt(3)}, {"MAX_DIRECTIONAL_LIGHTS", kestrin::ShaderDefValue::UInt(10)}, {"MAX_CASCADES_PER_LIGHT", kestrin::ShaderDefValue::UInt(4)}};
  // Switches on the three storage and settings bindings in kBindings. The modules above were
  // registered without it, so it enters with the final composition.
  defs.emplace("OIT_ENABLED", kestrin::ShaderDefValue::Bool(true));
  auto module = c.make_final_module({kShader, "oit_test.wgsl", defs, {}});
  ASSERT_TRUE(module.is_ok()) << module.error().render_diagnostic(c);

  // A 16x8 target whose view is its right half, 8x8 from x = 8.
  constexpr std::uint32_t kW = 16, kH = 8, kViewX = 8, kViewW = 8;
  // 16 * 8 = 128 pixels, of which the view covers 64. The other half of the counters is there to
  // show writes that use the target's size in place of the view's.
  constexpr std::uint32_t kPixels = kW * kH;
  quorvel_render::view::uniforms::ViewUniform view;
  // Must be the same rectangle as the pass's set_viewport below. Counted by rows from its corner,
  // target pixel (8, 0) is slot 0 and (15, 7) is slot 7 * 8 + 7 = 63; counted over the whole
  // target, the latter would be 7 * 16 + 15 = 127.
  view.viewport = {float(kViewX), 0, float(kViewW), float(kH)};
  std::vector<std::byte> view_bytes(quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE);
  // A span of fixed extent must be given exactly that many elements, which holds because the
  // vector was sized with the same constant.
  view.write(std::span<std::byte, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE>(view_bytes.data(),
                                                                                     view_bytes.size()));
  // An integer array can carry the float threshold because integer 0 and 0.0f have the same bits;
  // another threshold would need its float bits here.
  const std::int32_t settings[2] = {2, 0};  // two layers, alpha threshold 0.0
  auto view_buffer = buffer_with(view_bytes, BufferUsages::UNIFORM, "view");
  auto settings_buffer = buffer_with(std::as_bytes(std::span(settings)), BufferUsages::UNIFORM, "oit settings");
  // Sized for the whole target, as the shared buffers are.
  auto layers = buffer_of(std::vector<std::uint32_t>(2 * 2 * kPixels, 0), BufferUsages::STORAGE | BufferUsages::COPY_SRC);
  // One counter per target pixel, starting at 0 so that the first fragment takes layer 0. COPY_SRC
  // lets the result be copied out for reading.
  auto ids = buffer_of(std::vector<std::int32_t>(kPixels, 0), BufferUsages::STORAGE | BufferUsages::COPY_SRC);

  const ShaderStages fragment = ShaderStages::FRAGMENT;
  // Both storage entries are writable, as the shader declares them read_write. Only the fragment
  // stage sees the group, since the vertex stage works from the vertex index alone.
  auto bgl = device.create_bind_group_layout(
      {"mesh view", {BindGroupLayoutEntry::uniform(0, fragment), BindGroupLayoutEntry::storage(31, fragment, false),
                     BindGroupLayoutEntry::storage(32, fragment, false), BindGroupLayoutEntry::uniform(33, fragment)}});
  auto group = device.create_bind_group({"mesh view",
                                         bgl,
                                         {{0, BufferBinding{view_buffer}},
                                          {31, BufferBinding{layers}},
                                          {32, BufferBinding{ids}},
                                          {33, BufferBinding{settings_buffer}}}});
  // The scope spans the shader module, the pipeline layout and the pipeline, so a validation error
  // in one of them fails the test with its message. It has to be popped before the assertion.
  device.push_error_scope(ErrorFilter::Validation);
  auto shader_module = shader_gpu::create_shader_module(device, "oit draw", std::move(module).unwrap(), {});
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({"mesh view", {bgl}});
  d.vertex.module = shader_module;
  d.vertex.entry_point = "vs";
  // The fragment shader returns a colour, so the pipeline has a target although the fragments are
  // discarded. Its format has to agree with that of the texture attached below.
  d.fragment = FragmentState{shader_module, "fs", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;

  auto target = device.create_texture(
      gpu_test::tex2d("target", kW, kH, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT));
  auto enc = device.create_command_encoder();
  {
    RenderPassColorAttachment a;
    a.view = target.create_view();
    auto pass = enc.begin_render_pass({.color_attachments = {a}});
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, group);
    // Confines the full-screen triangle to columns 8 to 15. The depth range 0 to 1 leaves the
    // triangle's depth at 0.5, which the packed entries are checked against.
    pass.set_viewport(float(kViewX), 0, float(kViewW), float(kH), 0, 1);
    pass.draw(3, 3);  // three fragments on every pixel of the view
    // The pass must end before the encoder can record the copies below.
    pass.end();
  }
  auto ids_out = device.create_buffer({"ids out", kPixels * 4, BufferUsages::MAP_READ | BufferUsages::COPY_DST, false});
  auto layers_out =
      device.create_buffer({"layers out", 2 * 2 * kPixels * 4, BufferUsages::MAP_READ | BufferUsages::COPY_DST, false});
  enc.copy_buffer_to_buffer(ids, 0, ids_out, 0, kPixels * 4);
  // Two layers of two 32-bit words for 128 pixels: 2 * 2 * 128 * 4 = 2048 bytes.
  enc.copy_buffer_to_buffer(layers, 0, layers_out, 0, 2 * 2 * kPixels * 4);
  queue.submit(enc.finish());

  // The view's 64 pixels fill the first 64 counters, each at the layer count; the rest stay 0.
  const auto counters = read_as<std::int32_t>(ids_out);
  // Three fragments reached each pixel, yet the counter must read 2, so a dropped fragment may not
  // leave its increment behind.
  for (std::uint32_t p = 0; p < kPixels; ++p) EXPECT_EQ(counters[p], p < kViewW * kH ? 2 : 0) << p;
  // Both planes hold an entry for each of those pixels: depth 0.5 and alpha 1 packed.
  const auto entries = read_as<std::uint32_t>(layers_out);
  // Layers lie one view apart, not one target apart: pixel p of layer k is entry p + k * 64, and
  // an entry is two words.
  const std::uint32_t plane = kViewW * kH;
  for (std::uint32_t k = 0; k < 2; ++k) {
    for (std::uint32_t p = 0; p < plane; ++p) {
      EXPECT_EQ(entries[2 * (p + k * plane)], 255u) << k << "," << p;
      // The top byte 0xFF is alpha 1.0, and the low 24 bits 0x800000 are 0.5 * 0xFFFFFF rounded
      // up.
      EXPECT_EQ(entries[2 * (p + k * plane) + 1], 0xFF800000u) << k << "," << p;
    }
  }
  // Word 257 is the depth word of entry 128, where a third layer of pixel 0 would begin. It would
  // be non-zero if the third fragment had been stored.
  EXPECT_EQ(entries[2 * 2 * plane + 1], 0u) << "nothing past the view's planes";
}

}  // namespace
}  // namespace oit_draw_gpu_test
