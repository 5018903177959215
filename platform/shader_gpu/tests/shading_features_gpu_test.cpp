// What the physically based, prepass and shadow shaders need of the translator and the GPU
// layer, each run on lavapipe and read back: fragment built-ins, rounding and bit casts,
// depth comparisons on 2D-array and cube-array views of one layered texture written through
// per-layer views, 3D sampling at a level, multisampled depth loads, the prepass formats on a
// sparse target list, and constant and slope depth bias.
#include <cmath>
#include <cstring>

#include "gpu/tests/gpu_test_util.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

using namespace gpu;
using gpu_test::hex;
using gpu_test::rgba;

namespace shading_features_gpu_test {
namespace {

class ShadingFeatures : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    shader_gpu::install_ir_translator();
  }

  // On a parse error this records a failure and returns an empty module, so the calling test goes
  // on. `ASSERT_*` isn't possible here, because the function returns a value.
  ShaderModule module(const std::string& src) {
    auto m = shader::wgsl::parse(src);
    if (!m.is_ok()) {
      ADD_FAILURE() << m.error().message;
      return {};
    }
    return shader_gpu::create_shader_module(device, "wgsl", std::move(m.value()), {});
  }

  // Texel bytes of a whole single-layer texture.
  std::vector<std::byte> read_bytes(const Texture& tex, std::uint32_t texel_bytes, std::uint32_t layer = 0) {
    const auto size = tex.size();
    // Rows in a texture-to-buffer copy must start at multiples of 256 bytes, so the row size is
    // rounded up. Eight texels of 16 bytes are 128 bytes and take 256; eight of 1 byte take 256
    // too.
    const std::uint32_t bpr = (size.width * texel_bytes + 255) / 256 * 256;
    auto buf = device.create_buffer({.label = "readback",
                                     .size = std::uint64_t(bpr) * size.height,
                                     .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto enc = device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({tex, 0, {0, 0, layer}}, {buf, {0, bpr, size.height}}, {size.width, size.height, 1});
    queue.submit(enc.finish());
    const auto bytes = read_buffer(buf);
    // Holds the rows without padding, and starts as zeros. If the readback returns nothing, the
    // loop is skipped and the caller gets zeros of the expected size, so indexing the result stays
    // in range.
    std::vector<std::byte> out(std::size_t(size.width) * size.height * texel_bytes);
    for (std::uint32_t y = 0; y < size.height && !bytes.empty(); ++y) {
      // Source rows are `bpr` bytes apart and destination rows only width * texel_bytes, which is
      // how the padding is dropped.
      std::memcpy(&out[std::size_t(y) * size.width * texel_bytes], &bytes[std::size_t(y) * bpr],
                  std::size_t(size.width) * texel_bytes);
    }
    return out;
  }

  // A pass without a draw is enough here, because the clear happens when the attachment is loaded.
  // The view chooses what is cleared: one layer of an array, or every sample of a multisampled
  // texture.
  void clear_depth(const TextureView& view, float value) {
    auto enc = device.create_command_encoder();
    RenderPassDepthStencilAttachment d;
    d.view = view;
    d.depth_load = LoadOp::Clear;
    d.depth_clear_value = value;
    auto pass = enc.begin_render_pass({.depth_stencil_attachment = d});
    pass.end();
    queue.submit(enc.finish());
  }
};

float as_float(std::uint32_t u) {
  float f;
  // Copying the bytes keeps the bit pattern without reading an integer through a float pointer,
  // which the language doesn't allow.
  std::memcpy(&f, &u, 4);
  return f;
}

TEST_F(ShadingFeatures, FrontFacingDerivativesConstantTablesAndDiscardInLoops) {
  // The left half is two counter-clockwise triangles (front), the right half two clockwise
  // ones (back); rows 0 and 1 are discarded from inside a loop.
  const char* src = R"(
const QUAD = array<vec2<f32>, 12>(
    vec2(-1.0, -1.0), vec2(0.0, -1.0), vec2(0.0, 1.0), vec2(-1.0, -1.0), vec2(0.0, 1.0), vec2(-1.0, 1.0),
    vec2(0.0, -1.0), vec2(1.0, 1.0), vec2(1.0, -1.0), vec2(0.0, -1.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
const LEVELS = array<f32, 4>(0.0, 0.25, 0.5, 1.0);
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    return vec4(QUAD[i], 0.0, 1.0);
}
@fragment
fn fs(@builtin(position) pos: vec4<f32>, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
    for (var i = 0u; i < 8u; i += 1u) {
        if pos.y < 2.0 && i == u32(pos.x) {
            discard;
        }
    }
    let level = LEVELS[u32(pos.x) % 4u];
    return vec4(select(0.0, 1.0, front), fwidth(pos.x * 0.25), level, 1.0);
}
)";
  auto sm = module(src);
  // Culling is left at its default, and the test depends on back faces being drawn: the right half
  // is expected to have red 0 but alpha 255, which a culled triangle wouldn't write.
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({"none", {}});
  d.vertex.module = sm;
  d.vertex.entry_point = "vs";
  // The target state is left at its defaults, so its format has to agree with the Rgba8Unorm
  // texture made below.
  d.fragment = FragmentState{sm, "fs", {ColorTargetState{}}};
  device.push_error_scope(ErrorFilter::Validation);
  auto pipe = device.create_render_pipeline(d);
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  auto t = device.create_texture(gpu_test::tex2d("target", 8, 8, TextureFormat::Rgba8Unorm,
                                                 TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC));
  auto enc = device.create_command_encoder();
  {
    RenderPassColorAttachment a;
    // Load and clear values stay at their defaults. The discarded rows are expected to read 0, so
    // the pass has to start from transparent black.
    a.view = t.create_view();
    auto pass = enc.begin_render_pass({.color_attachments = {a}});
    pass.set_pipeline(pipe);
    pass.draw(12);
    pass.end();
  }
  queue.submit(enc.finish());
  const auto px = read_texture(t);
  ASSERT_EQ(px.size(), 64u);
  // The table of the shader in 8-bit form: 0.25 * 255 = 63.75 becomes 64 and 0.5 * 255 = 127.5
  // becomes 128. The comparison below goes through `near` rather than equality.
  const std::uint32_t levels[4] = {0, 64, 128, 255};
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // Pixel centres of rows 0 and 1 are at y = 0.5 and 1.5, below the 2.0 of the discard, and
      // the loop's 8 steps reach each of the 8 columns. Elsewhere green is `fwidth(pos.x * 0.25)`,
      // 0.25 in x plus 0 in y, so 64. Pixel (5, 3) is on the back half with 5 % 4 = 1 and should
      // be (0, 64, 64, 255).
      const std::uint32_t want = y < 2 ? 0u : rgba(x < 4 ? 255 : 0, 64, levels[x % 4], 255);
      EXPECT_TRUE(gpu_test::near(px[y * 8 + x], want)) << x << "," << y << ": " << hex(px[y * 8 + x]);
    }
  }
}

TEST_F(ShadingFeatures, RoundsHalfToEvenAndReinterpretsBits) {
  const char* src = R"(
@group(0) @binding(0) var<storage, read> input: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1)
fn main() {
    for (var i = 0u; i < 8u; i += 1u) {
        out[i] = bitcast<u32>(round(input[i]));
    }
    out[8] = bitcast<u32>(input[8]);
    out[9] = bitcast<u32>(bitcast<f32>(0x40490fdbu) * 1.0);
    let v = bitcast<vec2<i32>>(vec2<u32>(0xffffffffu, 7u));
    out[10] = u32(v.x + 2);
    out[11] = u32(v.y);
}
)";
  // The first eight values go through `round`; the ninth is only reinterpreted, so its bits must
  // come back as those of 1.0. The halves are what separates rounding to even from rounding away
  // from zero: 2.5 gives 2 by the first and 3 by the second.
  const std::vector<float> in = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 2.4f, -2.6f, 3.5f, 1.0f};
  std::vector<std::uint32_t> bits(in.size());
  // The input is uploaded as raw words, so the shader gets exactly these bit patterns, the sign of
  // -0.5 included.
  std::memcpy(bits.data(), in.data(), in.size() * 4);
  auto bgl = device.create_bind_group_layout({"io",
                                              {BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, true),
                                               BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, false)}});
  device.push_error_scope(ErrorFilter::Validation);
  // The module and the pipeline layout are made inside this expression, so the open error scope
  // catches their errors along with the pipeline's.
  auto pipe = device.create_compute_pipeline({"round", device.create_pipeline_layout({"io", {bgl}}), {module(src), "main"}});
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  auto inb = buffer_of(bits, BufferUsages::STORAGE, "in");
  auto out = buffer_of(std::vector<std::uint32_t>(12, 0), BufferUsages::STORAGE | BufferUsages::COPY_SRC, "out");
  // Twelve words of 4 bytes, the same 48 as in the copy below.
  auto read = device.create_buffer({.label = "read", .size = 48, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto group = device.create_bind_group({"io", bgl, {{0, BufferBinding{inb}}, {1, BufferBinding{out}}}});
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(1);
    pass.end();
  }
  enc.copy_buffer_to_buffer(out, 0, read, 0, 48);
  queue.submit(enc.finish());
  const auto got = read_as<std::uint32_t>(read);
  ASSERT_EQ(got.size(), 12u);
  const float rounded[8] = {0.0f, 2.0f, 2.0f, -0.0f, -2.0f, 2.0f, -3.0f, 4.0f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(as_float(got[i]), rounded[i]) << in[i];
  // The loop above can't see the sign of a zero, since -0.0 equals 0.0, so rounding -0.5 needs
  // this separate check.
  EXPECT_TRUE(std::signbit(as_float(got[3])));
  EXPECT_EQ(got[8], 0x3f800000u);
  // Multiplying by 1.0 makes the value pass through float arithmetic between the two casts, and
  // the bits still have to come out unchanged.
  EXPECT_EQ(got[9], 0x40490fdbu);
  // All bits set reads as -1 in an `i32`, and -1 + 2 = 1.
  EXPECT_EQ(got[10], 1u);
  EXPECT_EQ(got[11], 7u);
}

TEST_F(ShadingFeatures, ComparisonsOnArrayAndCubeArrayViewsOfOneLayeredDepthTexture) {
  // Two cubes' worth of layers, each cleared through its own view to layer / 16; then read as
  // a 2D array and as a cube array with a greater-equal comparison sampler, next to a 3D
  // texture sampled at a level and a multisampled depth texture loaded per sample.
  const char* src = R"(
@group(0) @binding(0) var layers: texture_depth_2d_array;
@group(0) @binding(1) var cubes: texture_depth_cube_array;
@group(0) @binding(2) var greater_equal: sampler_comparison;
@group(0) @binding(3) var volume: texture_3d<f32>;
@group(0) @binding(4) var nearest: sampler;
@group(0) @binding(5) var msaa_depth: texture_depth_multisampled_2d;
@group(0) @binding(6) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1)
fn main() {
    let uv = vec2(0.5, 0.5);
    out[0] = textureSampleCompareLevel(layers, greater_equal, uv, 3, 0.2);
    out[1] = textureSampleCompareLevel(layers, greater_equal, uv, 3, 0.15);
    out[2] = textureSampleCompareLevel(cubes, greater_equal, vec3(1.0, 0.0, 0.0), 1, 0.4);
    out[3] = textureSampleCompareLevel(cubes, greater_equal, vec3(1.0, 0.0, 0.0), 1, 0.35);
    out[4] = textureSampleCompareLevel(cubes, greater_equal, vec3(0.0, 0.0, -1.0), 1, 0.7);
    out[5] = textureSampleCompareLevel(cubes, greater_equal, vec3(0.0, 0.0, -1.0), 1, 0.6);
    out[6] = textureSampleCompareLevel(cubes, greater_equal, vec3(0.0, 1.0, 0.0), 0, 0.13);
    out[7] = textureSampleCompareLevel(cubes, greater_equal, vec3(0.0, 1.0, 0.0), 0, 0.12);
    let texel = textureSampleLevel(volume, nearest, vec3(0.75, 0.25, 0.75), 0.0);
    out[8] = texel.r;
    out[9] = texel.g;
    out[10] = textureLoad(msaa_depth, vec2<i32>(1, 1), 0);
    out[11] = textureLoad(msaa_depth, vec2<i32>(2, 3), 3);
}
)";
  const auto depth_usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING;
  // Twelve layers are two cubes of six faces, which a cube-array view needs: its layer count must
  // be a multiple of 6.
  auto shadow = device.create_texture(gpu_test::tex2d("layers", 4, 4, TextureFormat::Depth32Float, depth_usage, 1, 1, 12));
  for (std::uint32_t l = 0; l < 12; ++l) {
    TextureViewDescriptor one;
    one.dimension = TextureViewDimension::D2;
    one.base_array_layer = l;
    one.array_layer_count = 1;
    // Sixteenths are exact in a 32-bit float depth, so each layer holds precisely the value worked
    // out from its index.
    clear_depth(shadow.create_view(one), float(l) / 16.0f);
  }
  // Neither this view nor the cube view sets a layer range, so both cover the twelve layers that
  // were cleared one at a time. They differ only in how a layer is addressed: by its index, or by
  // a cube index and a direction.
  TextureViewDescriptor array_view;
  array_view.dimension = TextureViewDimension::D2Array;
  TextureViewDescriptor cube_view;
  cube_view.dimension = TextureViewDimension::CubeArray;

  TextureDescriptor vd = gpu_test::tex2d("volume", 2, 2, TextureFormat::Rgba8Unorm,
                                         TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST, 1, 1, 2);
  // The descriptor comes from the 2D helper, so the dimension has to be changed before the texture
  // is made; the final 2 then means depth slices instead of array layers.
  vd.dimension = TextureDimension::D3;
  auto volume = device.create_texture(vd);
  std::vector<std::uint32_t> voxels(8);
  // Voxel i lies at x + 2 * y + 4 * z. Red rises and green falls with i, so the colour read back
  // names the voxel that was sampled.
  for (std::uint32_t i = 0; i < 8; ++i) voxels[i] = rgba(i * 30, 255 - i * 30, 0, 255);
  // The layout is tightly packed: 8 bytes for a row of two texels, and two rows to a slice.
  queue.write_texture({volume, 0}, std::as_bytes(std::span(voxels)), {0, 8, 2}, {2, 2, 2});

  auto msaa = device.create_texture(gpu_test::tex2d("msaa", 4, 4, TextureFormat::Depth32Float, depth_usage, 1, 4));
  // The clear gives all four samples the same depth, so the loads of samples 0 and 3 expect one
  // value.
  clear_depth(msaa.create_view(), 0.625f);

  const auto cs = ShaderStages::COMPUTE;
  auto bgl = device.create_bind_group_layout(
      {"depth",
       {BindGroupLayoutEntry::texture_entry(0, cs, TextureSampleType::Depth, TextureViewDimension::D2Array),
        BindGroupLayoutEntry::texture_entry(1, cs, TextureSampleType::Depth, TextureViewDimension::CubeArray),
        BindGroupLayoutEntry::sampler_entry(2, cs, SamplerBindingType::Comparison),
        BindGroupLayoutEntry::texture_entry(3, cs, TextureSampleType::Float, TextureViewDimension::D3),
        BindGroupLayoutEntry::sampler_entry(4, cs, SamplerBindingType::Filtering),
        BindGroupLayoutEntry::texture_entry(5, cs, TextureSampleType::Depth, TextureViewDimension::D2, true),
        BindGroupLayoutEntry::storage(6, cs, false)}});
  device.push_error_scope(ErrorFilter::Validation);
  auto pipe = device.create_compute_pipeline({"depth", device.create_pipeline_layout({"depth", {bgl}}), {module(src), "main"}});
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  SamplerDescriptor ge;
  // The reference is on the left of the comparison, so the result is 1 when reference >= stored
  // depth. Against 0.1875 in layer 3, 0.2 gives 1 and 0.15 gives 0.
  ge.compare = CompareFunction::GreaterEqual;
  // Starting at -1, a value that neither comparison outcome produces, makes an element the shader
  // didn't write show up as a mismatch.
  auto out = buffer_of(std::vector<float>(12, -1.0f), BufferUsages::STORAGE | BufferUsages::COPY_SRC, "out");
  auto read = device.create_buffer({.label = "read", .size = 48, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  // The bind group has a scope of its own, because this is where the dimension, sample type and
  // multisampling of each view are matched with the layout.
  device.push_error_scope(ErrorFilter::Validation);
  auto group = device.create_bind_group({"depth",
                                         bgl,
                                         {{0, shadow.create_view(array_view)},
                                          {1, shadow.create_view(cube_view)},
                                          {2, device.create_sampler(ge)},
                                          {3, volume.create_view()},
                                          {4, device.create_sampler()},
                                          {5, msaa.create_view()},
                                          {6, BufferBinding{out}}}});
  err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups(1);
    pass.end();
  }
  enc.copy_buffer_to_buffer(out, 0, read, 0, 48);
  queue.submit(enc.finish());
  const auto got = read_as<float>(read);
  ASSERT_EQ(got.size(), 12u);
  // Layer 3 holds 0.1875; cube 1 is layers 6-11 (+X 6 at 0.375, -Z 11 at 0.6875); cube 0's +Y
  // is layer 2 at 0.125.
  const float want[8] = {1, 0, 1, 0, 1, 0, 1, 0};
  // References come in pairs around one stored depth, so an even element passes and the odd one
  // after it fails. For elements 2 and 3 they are 0.4 and 0.35 around 0.375; the neighbouring
  // layers, at 0.3125 and 0.4375, would give 1, 1 and 0, 0 instead.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], want[i]) << "comparison " << i;
  // Texel (1, 0, 1) is voxel 5.
  EXPECT_NEAR(got[8], 150.0f / 255.0f, 1e-6f);
  // Green of voxel 5 is 255 - 5 * 30 = 105, as its red is 5 * 30 = 150.
  EXPECT_NEAR(got[9], 105.0f / 255.0f, 1e-6f);
  // Exact equality holds because 0.625 is 5/8, which a binary float represents without rounding.
  EXPECT_EQ(got[10], 0.625f);
  EXPECT_EQ(got[11], 0.625f);
}

TEST_F(ShadingFeatures, PrepassFormatsOnASparseTargetListWithDepthBias) {
  // One draw writes the normal, motion-vector, deferred and lighting-id formats with slot 1
  // left empty; the depth-only pipelines without a fragment stage then add constant and
  // slope-scaled bias to the same plane.
  const char* src = R"(
struct Out {
    @location(0) normal: vec4<f32>,
    @location(2) motion: vec2<f32>,
    @location(3) deferred: vec4<u32>,
    @location(4) lighting_id: u32,
}
@group(0) @binding(0) var<uniform> ramp: vec4<f32>;
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var corners = array(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    let p = corners[i];
    // Depth ramp.x at the left edge, rising by ramp.y per unit of clip x.
    return vec4(p, ramp.x + (p.x + 1.0) * ramp.y, 1.0);
}
@fragment
fn fs() -> Out {
    var o: Out;
    o.normal = vec4(0.25, 0.5, 0.75, 1.0);
    o.motion = vec2(0.5, -2.0);
    o.deferred = vec4(1u, 2u, 3u, 0xffffffffu);
    o.lighting_id = 200u;
    return o;
}
)";
  auto sm = module(src);
  // Only the vertex stage reads the uniform. It is a `vec4`, so the buffers bound to it need 16
  // bytes, which is why four floats are passed to each draw although the shader uses two.
  auto bgl = device.create_bind_group_layout({"ramp", {BindGroupLayoutEntry::uniform(0, ShaderStages::VERTEX)}});
  auto layout = device.create_pipeline_layout({"ramp", {bgl}});
  // The index in this list is the fragment output's location. The entry for slot 1 is used only to
  // make a texture that stays unattached.
  const TextureFormat formats[5] = {TextureFormat::Rgb10a2Unorm, TextureFormat::Rgba8Unorm, TextureFormat::Rg16Float,
                                    TextureFormat::Rgba32Uint, TextureFormat::R8Uint};
  // With no fragment stage the pipeline writes depth alone. Errors are expected, not asserted,
  // since the lambda has to return the pipeline.
  auto make = [&](bool with_fragment, DepthBiasState bias) {
    RenderPipelineDescriptor d;
    d.layout = layout;
    d.vertex.module = sm;
    d.vertex.entry_point = "vs";
    if (with_fragment) {
      FragmentState f{sm, "fs", {}};
      for (int i = 0; i < 5; ++i) {
        if (i == 1) {
          // An empty entry instead of a shorter list keeps the later formats at slots 2 to 4,
          // where the shader's `@location` numbers look for them.
          f.targets.push_back(std::nullopt);
        } else {
          f.targets.push_back(ColorTargetState{formats[i]});
        }
      }
      d.fragment = f;
    }
    DepthStencilState ds;
    ds.depth_write_enabled = true;
    // The depth test passes whatever is stored, so the depth read back is the one this draw
    // produced, with its bias.
    ds.depth_compare = CompareFunction::Always;
    // The three members are the constant bias, the slope scale and the clamp. The clamp is 0 in
    // each pipeline here, which means the bias isn't limited.
    ds.bias = bias;
    d.depth_stencil = ds;
    device.push_error_scope(ErrorFilter::Validation);
    auto pipe = device.create_render_pipeline(d);
    auto err = device.pop_error_scope();
    EXPECT_FALSE(err) << err->message;
    return pipe;
  };
  const auto target = TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC;
  // `colors` is read only when `with_targets` is true, so the depth-only draws may pass null. That
  // flag has to match the pipeline's `with_fragment`, because a pass and its pipeline must agree
  // on their targets.
  auto draw = [&](const RenderPipeline& pipe, bool with_targets, std::vector<float> ramp, Texture& depth,
                  std::vector<Texture>* colors) {
    auto ub = buffer_of(ramp, BufferUsages::UNIFORM, "ramp");
    auto group = device.create_bind_group({"ramp", bgl, {{0, BufferBinding{ub}}}});
    RenderPassDescriptor rp;
    if (with_targets) {
      for (int i = 0; i < 5; ++i) {
        if (i == 1) {
          // The pass needs the same gap as the pipeline's target list, or the two would not be
          // compatible.
          rp.color_attachments.push_back(std::nullopt);
          continue;
        }
        RenderPassColorAttachment a;
        a.view = (*colors)[i].create_view();
        rp.color_attachments.push_back(a);
      }
    }
    RenderPassDepthStencilAttachment z;
    z.view = depth.create_view();
    // The depth texture is shared by the draws in this test, so each one starts by clearing what
    // the draw before it left.
    z.depth_load = LoadOp::Clear;
    z.depth_clear_value = 1.0f;
    rp.depth_stencil_attachment = z;
    auto enc = device.create_command_encoder();
    {
      auto pass = enc.begin_render_pass(rp);
      pass.set_pipeline(pipe);
      pass.set_bind_group(0, group);
      pass.draw(3);
      pass.end();
    }
    queue.submit(enc.finish());
  };
  // Row 4 stands for any row, as the ramp changes only along x. The texture comes back as 32-bit
  // words, whose bits are the depth as a float.
  auto depth_at = [&](Texture& depth, std::uint32_t x) {
    const auto px = read_texture(depth);
    return as_float(px[4 * 8 + x]);
  };

  std::vector<Texture> colors;
  for (auto f : formats) colors.push_back(device.create_texture(gpu_test::tex2d("prepass", 8, 8, f, target)));
  auto depth = device.create_texture(gpu_test::tex2d("depth", 8, 8, TextureFormat::Depth32Float, target));
  auto with_targets = make(true, {});
  // With a rise of 0 the plane lies at depth 0.5 everywhere.
  draw(with_targets, true, {0.5f, 0.0f, 0.0f, 0.0f}, depth, &colors);

  const auto normal = read_texture(colors[0]);
  const std::uint32_t n = normal[3 * 8 + 3];
  // Red is in the lowest ten bits, then green, then blue, with the two alpha bits on top. The
  // expected values are 255.75 rounded to 256, 511.5 to 512 and 767.25 to 767; alpha 1.0 fills its
  // two bits, giving 3.
  EXPECT_EQ(n & 1023u, std::uint32_t(std::lround(0.25 * 1023))) << hex(n);
  EXPECT_EQ((n >> 10) & 1023u, std::uint32_t(std::lround(0.5 * 1023))) << hex(n);
  EXPECT_EQ((n >> 20) & 1023u, std::uint32_t(std::lround(0.75 * 1023))) << hex(n);
  EXPECT_EQ(n >> 30, 3u);
  const auto motion = read_texture(colors[2]);
  EXPECT_EQ(motion[3 * 8 + 3], 0xc0003800u) << hex(motion[3 * 8 + 3]);  // half floats 0.5 and -2.0
  // These texels are 16 bytes wide, so they are read as bytes. Pixel (3, 3) is texel 3 * 8 + 3 =
  // 27 and starts at byte 432 of the unpadded result.
  const auto deferred = read_bytes(colors[3], 16);
  std::uint32_t words[4];
  std::memcpy(words, deferred.data() + (3 * 8 + 3) * 16, 16);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 3u);
  // The largest `u32` checks that the integer target keeps all 32 bits, with no clamping or
  // conversion through a float.
  EXPECT_EQ(words[3], 0xffffffffu);
  const auto ids = read_bytes(colors[4], 1);
  EXPECT_EQ(std::uint8_t(ids[3 * 8 + 3]), 200u);
  EXPECT_FLOAT_EQ(depth_at(depth, 3), 0.5f);

  // Constant bias on a depth-32 float target: units of 2^(e - 23) for the plane's largest
  // exponent e, here 2^-24 at depth 0.5, so 2^16 units add 2^-8.
  auto constant = make(false, {65536, 0.0f, 0.0f});
  draw(constant, false, {0.5f, 0.0f, 0.0f, 0.0f}, depth, nullptr);
  // The expected shift is 65536 / 2^24 = 0.00390625, about forty times the tolerance, so a bias
  // that had no effect would fail.
  EXPECT_NEAR(depth_at(depth, 3), 0.5f + 1.0f / 256.0f, 1e-4f);

  // Slope bias: the ramp rises 0.2 per unit of clip x, 0.05 per pixel of an 8-pixel target.
  auto sloped = make(false, {0, 1.0f, 0.0f});
  // An unbiased pipeline over the same ramp gives the value to subtract, so the check doesn't
  // depend on the exact depth at the sampled pixel.
  auto flat = make(false, {});
  // Column 3 has its centre at clip x = 3.5 / 8 * 2 - 1 = -0.125, so its depth is 0.2 + 0.875 *
  // 0.2 = 0.375. The vertex at clip x = 3 gets 0.2 + 4 * 0.2 = 1.0, the far end of the depth
  // range; a steeper ramp would have part of the triangle clipped.
  draw(flat, false, {0.2f, 0.2f, 0.0f, 0.0f}, depth, nullptr);
  const float unbiased = depth_at(depth, 3);
  draw(sloped, false, {0.2f, 0.2f, 0.0f, 0.0f}, depth, nullptr);
  // A pixel is 2 / 8 = 0.25 wide in clip x, so depth rises 0.25 * 0.2 = 0.05 from one pixel to the
  // next, and a slope scale of 1 adds that amount once.
  EXPECT_NEAR(depth_at(depth, 3) - unbiased, 0.05f, 0.005f);
}

}  // namespace
}  // namespace shading_features_gpu_test
