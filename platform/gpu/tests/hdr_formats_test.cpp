// The HDR formats post-processing relies on: a packed float mip chain drawn level by level
// (reading one level while writing another) with constant blending and linear filtering, and
// 3D half-float and shared-exponent tables sampled with linear filtering.
#include "gpu_test_util.hpp"

#include "fullscreen_vert.h"
#include "sample2d_frag.h"
#include "sample3d_frag.h"

using namespace gpu;
using gpu_test::GpuTest;

namespace {

// Helpers encode texels on the CPU in the HDR layouts, so the tests can upload known values and
// compare what the GPU makes of them with results worked out by hand. One test asks the adapter
// whether each format allows the uses it is checked for. The other two write a texture through the
// queue, sample it in a fragment shader into a render target, submit, and read the target back,
// which waits for the GPU. Where an error is expected or ruled out, an error scope is pushed
// before the calls and popped after them.
constexpr TextureUsages SAMPLED = TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST;

// Unsigned float with a 5-bit exponent (bias 15) and `bits` of mantissa.
uint32_t to_small_float(float v, int bits) {
  // The format has no sign bit, so negative input becomes 0 like zero itself.
  if (v <= 0) return 0;
  int e;
  const float m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
  // m * 2 - 1 drops the implicit leading one and leaves the fraction in [0, 1). For v = 2 and 6
  // bits, frexp gives m = 0.5 and e = 2, so the mantissa is 0 and the stored exponent is 16,
  // giving 16 << 6 = 1024.
  const uint32_t mant = uint32_t(std::lround((m * 2 - 1) * float(1 << bits)));
  return uint32_t(e - 1 + 15) << bits | mant;
}
float from_small_float(uint32_t x, int bits) {
  const uint32_t e = x >> bits, m = x & ((1u << bits) - 1);
  // Exponent 0 marks zero and the denormals, which have no implicit one: the value is m * 2^-14 /
  // 2^bits.
  if (e == 0) return std::ldexp(float(m), -14 - bits);
  return std::ldexp(1.0f + float(m) / float(1 << bits), int(e) - 15);
}
// Red and green take 11 bits each (5 exponent, 6 mantissa) and blue the top 10 (5 and 5), which is
// why blue is packed with one bit less.
uint32_t pack_rg11b10(float r, float g, float b) {
  return to_small_float(r, 6) | to_small_float(g, 6) << 11 | to_small_float(b, 5) << 22;
}
std::array<float, 3> unpack_rg11b10(uint32_t v) {
  // The shift binds tighter than the mask, so green is (v >> 11) & 0x7ff. Blue needs no mask
  // because only its 10 bits are left after the shift.
  return {from_small_float(v & 0x7ff, 6), from_small_float(v >> 11 & 0x7ff, 6), from_small_float(v >> 22, 5)};
}
// Shared exponent (bias 15), nine mantissa bits per channel without an implicit one.
uint32_t pack_rgb9e5(float r, float g, float b) {
  // The largest channel sets the exponent for all three, so smaller channels lose precision but
  // none overflows its field through a larger exponent of its own.
  const float m = std::max({r, g, b});
  if (m <= 0) return 0;
  int e;
  std::frexp(m, &e);
  const int shared = e + 15;
  // A channel is stored as c * 2^(9 - e). For (1, 0.25, 0) the maximum 1 gives e = 1, so the
  // shared exponent is 16 and the mantissas are 256, 64 and 0; decoding red gives 256 * 2^(16 - 15
  // - 9) = 1.
  auto q = [&](float c) { return uint32_t(std::lround(std::ldexp(c, 9 - e))); };
  return q(r) | q(g) << 9 | q(b) << 18 | uint32_t(shared) << 27;
}
uint16_t half(float v) {
  // frexp returns 0 for zero, which would turn the m * 2 - 1 below into -1, so zero leaves early.
  if (v == 0) return 0;
  int e;
  const float m = std::frexp(v, &e);
  // The sign bit is left clear, so this is for values that are not negative. For 0.25, m = 0.5 and
  // e = -1, which gives 13 << 10.
  return uint16_t(uint32_t(e - 1 + 15) << 10 | uint32_t(std::lround((m * 2 - 1) * 1024)));
}

class HdrFormats : public GpuTest {};

TEST_F(HdrFormats, FormatFeaturesCoverTheirUse) {
  struct Case {
    TextureFormat format;
    TextureUsages usages;
    TextureFormatFeatureFlags flags;
  };
  const Case cases[] = {
      {TextureFormat::Rg11b10Ufloat, TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING,
       TextureFormatFeatureFlags::BLENDABLE | TextureFormatFeatureFlags::FILTERABLE},
      {TextureFormat::Rgba16Float, TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING,
       TextureFormatFeatureFlags::BLENDABLE | TextureFormatFeatureFlags::FILTERABLE},
      {TextureFormat::Rgb9e5Ufloat, TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST,
       TextureFormatFeatureFlags::FILTERABLE},
  };
  for (const Case& c : cases) {
    const auto f = adapter.get_texture_format_features(c.format);
    // The adapter may offer more than asked: only the listed bits must be present. The format's
    // number is printed to tell which case failed.
    EXPECT_TRUE(contains(f.allowed_usages, c.usages)) << int(c.format);
    EXPECT_TRUE(contains(f.flags, c.flags)) << int(c.format);
  }
}

// Level 0 (2x2: red 0 on the left, 1 on the right) is filtered into level 1 (1x1) through a
// view of each single level, blended with a constant: src * c + dst * (1 - c).
TEST_F(HdrFormats, PackedFloatMipLevelDrawnFromTheLevelAboveWithConstantBlend) {
  auto tex = device.create_texture(gpu_test::tex2d(
      "chain", 2, 2, TextureFormat::Rg11b10Ufloat,
      TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_SRC |
          TextureUsages::COPY_DST,
      2));
  const std::vector<uint32_t> level0 = {pack_rg11b10(0, 2, 0), pack_rg11b10(1, 2, 4), pack_rg11b10(0, 2, 0),
                                        pack_rg11b10(1, 2, 4)};
  // Rows are 8 bytes apart, two texels of 4 bytes, and the image has 2 rows.
  queue.write_texture({tex, 0, {0, 0, 0}}, std::as_bytes(std::span(level0)), {0, 8, 2}, {2, 2, 1});
  auto bgl = device.create_bind_group_layout(
      {"sampling",
       {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float),
        BindGroupLayoutEntry::sampler_entry(1, ShaderStages::FRAGMENT, SamplerBindingType::Filtering),
        BindGroupLayoutEntry::uniform(2, ShaderStages::FRAGMENT)}});
  BlendState blend;
  blend.color = {BlendFactor::Constant, BlendFactor::OneMinusConstant, BlendOperation::Add};
  blend.alpha = {BlendFactor::Zero, BlendFactor::One, BlendOperation::Add};
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({"sampling", {bgl}});
  d.vertex.module = shader(fullscreen_vert);
  d.fragment = FragmentState{shader(sample2d_frag), "main", {ColorTargetState{TextureFormat::Rg11b10Ufloat, blend}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  SamplerDescriptor linear;
  linear.mag_filter = linear.min_filter = FilterMode::Linear;
  struct Params {
    float scale[2], bias[2], lod, pad[3];
  } params{{1, 1}, {0, 0}, 0, {}};
  auto ub = buffer_with(std::as_bytes(std::span(&params, 1)), BufferUsages::UNIFORM);
  // Each view covers a single level, so the level being sampled and the level being drawn never
  // overlap although they belong to one texture.
  TextureViewDescriptor top, bottom;
  top.mip_level_count = 1;
  bottom.base_mip_level = 1;
  bottom.mip_level_count = 1;
  auto group = device.create_bind_group(
      {"level 0", bgl, {{0, tex.create_view(top)}, {1, device.create_sampler(linear)}, {2, BufferBinding{ub}}}});
  device.push_error_scope(ErrorFilter::Validation);
  auto enc = device.create_command_encoder();
  {
    RenderPassColorAttachment a;
    a.view = tex.create_view(bottom);
    // The clear colour is the destination of the blend, so its red 1 and blue 0.5 reappear in the
    // expected sums below.
    a.clear_value = {1, 0, 0.5, 1};
    auto pass = enc.begin_render_pass({.color_attachments = {a}});
    pass.set_pipeline(pipe);
    pass.set_bind_group(0, group);
    // Green gets a different constant from red and blue, so a constant applied to the wrong
    // channel would show in the result.
    pass.set_blend_constant({0.5, 0.25, 0.5, 1});
    pass.draw(3);
    pass.end();
  }
  queue.submit(enc.finish());
  auto err = device.pop_error_scope();
  // The message is streamed only when the expectation fails, so an empty err is not dereferenced.
  EXPECT_FALSE(err) << err->message;
  const auto got = unpack_rg11b10(read_texture(tex, 1)[0]);
  // Filtered source (0.5, 2, 2); red 0.5 * 0.5 + 1 * 0.5, green 2 * 0.25 + 0, blue 2 * 0.5 + 0.5 * 0.5.
  EXPECT_NEAR(got[0], 0.75f, 0.01f);
  EXPECT_NEAR(got[1], 0.5f, 0.01f);
  // Blue has a 5-bit mantissa, so neighbouring values from 1 to 2 are 1/32 = 0.031 apart and the
  // tolerance must exceed that. Red and green step by 1/128 = 0.008 between 0.5 and 1, so 0.01 is
  // enough for them.
  EXPECT_NEAR(got[2], 1.25f, 0.04f);
  // The same level sampled and drawn in one pass stays an error.
  device.push_error_scope(ErrorFilter::Validation);
  auto same = device.create_bind_group(
      {"level 1", bgl, {{0, tex.create_view(bottom)}, {1, device.create_sampler(linear)}, {2, BufferBinding{ub}}}});
  auto enc2 = device.create_command_encoder();
  {
    RenderPassColorAttachment a;
    a.view = tex.create_view(bottom);
    auto pass = enc2.begin_render_pass({.color_attachments = {a}});
    // No pipeline is set and nothing is drawn: binding the group in this pass is enough to raise
    // the error.
    pass.set_bind_group(0, same);
    pass.end();
  }
  // Finishing comes before the pop so that errors reported here also land in the scope. The result
  // is dropped and never submitted.
  enc2.finish();
  auto feedback = device.pop_error_scope();
  ASSERT_TRUE(feedback);
  EXPECT_NE(feedback->message.find("is also an attachment of this render pass"), std::string::npos);
}

// Two texels along x (0 then 1 in red) in 2x2x2 tables: linear filtering halfway gives 0.5.
TEST_F(HdrFormats, ThreeDimensionalTablesFilterLinearly) {
  auto bgl = device.create_bind_group_layout(
      {"table",
       {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float,
                                            TextureViewDimension::D3),
        BindGroupLayoutEntry::sampler_entry(1, ShaderStages::FRAGMENT, SamplerBindingType::Filtering),
        BindGroupLayoutEntry::uniform(2, ShaderStages::FRAGMENT)}});
  RenderPipelineDescriptor d;
  d.layout = device.create_pipeline_layout({"table", {bgl}});
  d.vertex.module = shader(fullscreen_vert);
  d.fragment = FragmentState{shader(sample3d_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  SamplerDescriptor linear;
  linear.mag_filter = linear.min_filter = linear.mipmap_filter = FilterMode::Linear;
  auto sampler = device.create_sampler(linear);

  struct Case {
    const char* name;
    TextureFormat format;
    // Texels are kept as raw bytes so that both formats go through the same upload and probe loop.
    std::vector<std::byte> texels;
    uint32_t bytes_per_texel;
  };
  auto bytes_of = [](const auto& v) {
    auto b = std::as_bytes(std::span(v));
    return std::vector<std::byte>(b.begin(), b.end());
  };
  std::vector<uint16_t> halves;
  std::vector<uint32_t> shared;
  for (int i = 0; i < 8; ++i) {
    // Texels are laid out with x running fastest, so the lowest bit of i is x; the other two bits
    // are y and z, and the values do not depend on them.
    const float r = float(i & 1);
    for (float c : {r, 0.25f, 0.0f, 1.0f}) halves.push_back(half(c));
    shared.push_back(pack_rgb9e5(r, 0.25f, 0.0f));
  }
  const Case cases[] = {{"Rgba16Float", TextureFormat::Rgba16Float, bytes_of(halves), 8},
                        {"Rgb9e5Ufloat", TextureFormat::Rgb9e5Ufloat, bytes_of(shared), 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextureDescriptor td;
    td.label = c.name;
    td.size = {2, 2, 2};
    td.dimension = TextureDimension::D3;
    td.format = c.format;
    td.usage = SAMPLED;
    auto tex = device.create_texture(td);
    // The row pitch follows the format, 16 bytes for the half floats and 8 for the shared
    // exponent, with 2 rows per slice and 2 slices.
    queue.write_texture({tex, 0, {0, 0, 0}}, c.texels, {0, 2 * c.bytes_per_texel, 2}, {2, 2, 2});
    struct Probe {
      float x;
      uint32_t red;
    };
    // With two texels along x the centres lie at 0.25 and 0.75, where filtering returns the texel
    // itself, 0 or 255. At 0.5 both weigh the same, so red is 0.5 * 255 = 127.5, about 128;
    // nearest filtering would give 0 or 255 there.
    for (const Probe probe : {Probe{0.25f, 0}, Probe{0.5f, 128}, Probe{0.75f, 255}}) {
      const float coord[4] = {probe.x, 0.5f, 0.5f, 0};
      auto ub = buffer_with(std::as_bytes(std::span(coord)), BufferUsages::UNIFORM);
      auto group =
          device.create_bind_group({c.name, bgl, {{0, tex.create_view()}, {1, sampler}, {2, BufferBinding{ub}}}});
      auto out = device.create_texture(gpu_test::tex2d("out", 1, 1, TextureFormat::Rgba8Unorm,
                                                       TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC));
      auto enc = device.create_command_encoder();
      {
        RenderPassColorAttachment a;
        a.view = out.create_view();
        auto pass = enc.begin_render_pass({.color_attachments = {a}});
        pass.set_pipeline(pipe);
        pass.set_bind_group(0, group);
        pass.draw(3);
        pass.end();
      }
      queue.submit(enc.finish());
      const uint32_t px = read_texture(out)[0];
      EXPECT_NEAR(int(gpu_test::channel(px, 0)), int(probe.red), 1) << "x " << probe.x;
      // Green is 0.25 in every texel, so it must stay at 0.25 * 255 = 63.75, about 64, wherever
      // the probe lies.
      EXPECT_NEAR(gpu_test::channel(px, 1), 64, 1) << "x " << probe.x;
    }
  }
}

}  // namespace
