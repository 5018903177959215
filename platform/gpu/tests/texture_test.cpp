/*
 * Runs texture work on a real device and compares the pixels, buffer bytes or validation messages
 * that come back. The sampling tests share one path: fill a texture with upload, describe binding
 * slots with layout, build a pipeline, then let render draw into a fresh target and read it back.
 * Tests of refused calls instead push a validation error scope, make the call, pop the scope and
 * search the message for a phrase. Pushes and pops must stay paired and tight around the call
 * under test, or an error lands in the wrong check.
 */
#include <chrono>
#include <functional>
#include <thread>

#include "gpu/stats.hpp"
#include "gpu_test_util.hpp"
#include "quorvel_utils/test_conditions.hpp"

#include "fullscreen_vert.h"
#include "sample2d_frag.h"
#include "sample_array_frag.h"
#include "sample_cube_frag.h"
#include "sample_shadow_frag.h"
#include "triangle_vert.h"

using namespace gpu;
using gpu_test::GpuTest;
using gpu_test::hex;
using gpu_test::near;
using gpu_test::rgba;

namespace {

// COPY_SRC is what lets a drawn target be read back after the pass; RENDER_ATTACHMENT alone would
// not allow the copy.
constexpr TextureUsages TEXTURE_TARGET = TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC;
// COPY_DST is needed because the sampled textures get their texels through queue.write_texture.
constexpr TextureUsages SAMPLED = TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST;

// Uniform block for the 2D sampling shader, copied to the buffer byte for byte, so member order
// and size are part of the shader interface. The eight floats make 32 bytes, a multiple of 16.
struct Params {
  // Only pad has a default, so an initialiser such as {{1, 1}, {0, 0}, 0} may stop after lod and
  // still leave the padding zeroed.
  float scale[2], bias[2], lod, pad[3] = {};
};

// Adds the steps the sampling tests have in common to the device, queue and read-back helpers
// inherited from GpuTest.
class TextureTest : public GpuTest {
 protected:
  // Fixes the slots used by the sampling tests: texture at 0, sampler at 1, uniform buffer at 2.
  // Only the expected view dimension varies, and a group whose view has another dimension is
  // refused, which ViewAndBindingMismatchesAreErrors checks.
  BindGroupLayout layout(TextureViewDimension dim) {
    // The Filtering sampler type accepts nearest samplers as well as linear ones, so one layout
    // serves every sampler case in FiltersAndAddressModes.
    return device.create_bind_group_layout(
        {"sampling",
         {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float, dim),
          BindGroupLayoutEntry::sampler_entry(1, ShaderStages::FRAGMENT, SamplerBindingType::Filtering),
          BindGroupLayoutEntry::uniform(2, ShaderStages::FRAGMENT)}});
  }

  // Builds a pipeline with bgl as group 0 and one colour target left at its defaults. That target
  // has to agree with the Rgba8Unorm texture that render attaches, so the two must be changed
  // together.
  RenderPipeline pipeline(const BindGroupLayout& bgl, const ShaderModule& vs, const ShaderModule& fs) {
    RenderPipelineDescriptor d;
    d.layout = device.create_pipeline_layout({"sampling", {bgl}});
    d.vertex.module = vs;
    d.fragment = FragmentState{fs, "main", {ColorTargetState{}}};
    return device.create_render_pipeline(d);
  }

  // Draws the fragment shader over a w x h target and returns the pixels.
  std::vector<uint32_t> render(const RenderPipeline& pipe, const BindGroup& group, uint32_t w, uint32_t h,
                               uint32_t vertices = 3) {
    // A new target per call keeps one draw from showing up in the next result. Its pixels come
    // back row by row without padding, so callers index them as y * w + x.
    auto t = device.create_texture(gpu_test::tex2d("out", w, h, TextureFormat::Rgba8Unorm, TEXTURE_TARGET));
    auto enc = device.create_command_encoder();
    {
      RenderPassColorAttachment a;
      a.view = t.create_view();
      // The pass has to end before the encoder is finished; the block also drops the pass and the
      // attachment's view before the submit.
      auto pass = enc.begin_render_pass({.color_attachments = {a}});
      pass.set_pipeline(pipe);
      pass.set_bind_group(0, group);
      pass.draw(vertices);
      pass.end();
    }
    queue.submit(enc.finish());
    return read_texture(t);
  }

  // Writes one tightly packed image of four-byte texels to a single mip level and array layer. The
  // caller must pass w * h texels, with w and h being the size of that mip rather than of the
  // texture.
  void upload(const Texture& t, const std::vector<uint32_t>& texels, uint32_t w, uint32_t h, uint32_t mip = 0,
              uint32_t layer = 0) {
    // The layer travels as the z of the origin, while the copy depth stays 1. Rows are w * 4 bytes
    // apart, with no padding between them.
    queue.write_texture({t, mip, {0, 0, layer}}, std::as_bytes(std::span(texels)), {0, w * 4, h}, {w, h, 1});
  }
};

// A 2x2 texture: red, green / blue, white.
const std::vector<uint32_t> kQuad = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 255),
                                     rgba(255, 255, 255, 255)};

// Draws one 2x2 texture through different samplers. Four flat colours make it possible to tell
// from a pixel which texel was chosen, and the checked pixels lie away from texel borders, so
// rounding cannot flip a nearest lookup.
TEST_F(TextureTest, FiltersAndAddressModes) {
  auto tex = device.create_texture(gpu_test::tex2d("quad", 2, 2, TextureFormat::Rgba8Unorm, SAMPLED));
  upload(tex, kQuad, 2, 2);
  auto bgl = layout(TextureViewDimension::D2);
  auto pipe = pipeline(bgl, shader(fullscreen_vert), shader(sample2d_frag));
  ASSERT_TRUE(pipe.valid());

  struct Case {
    const char* name;
    SamplerDescriptor sampler;
    Params params;
    // Pixels of an 8x8 output to check: (x, y, expected).
    std::vector<std::tuple<int, int, uint32_t>> expect;
  };
  // Left at its defaults, this sampler gives both nearest filtering and clamping to the edge; the
  // "clamp" case relies on the second.
  SamplerDescriptor nearest;
  SamplerDescriptor linear;
  linear.mag_filter = linear.min_filter = FilterMode::Linear;
  // The address-mode samplers start from nearest so that a wrong colour points at the wrapping and
  // not at blending.
  SamplerDescriptor repeat = nearest;
  repeat.address_mode_u = repeat.address_mode_v = AddressMode::Repeat;
  SamplerDescriptor mirror = nearest;
  mirror.address_mode_u = mirror.address_mode_v = AddressMode::MirrorRepeat;
  SamplerDescriptor border = nearest;
  border.address_mode_u = border.address_mode_v = AddressMode::ClampToBorder;
  // White is also the colour of the bottom right texel, so the border case depends on (5, 1) and
  // (1, 5): clamping would give green and blue there, the border gives white.
  border.border_color = SamplerBorderColor::OpaqueWhite;
  const uint32_t R = kQuad[0], G = kQuad[1], B = kQuad[2], W = kQuad[3];
  // With scale 2, pixel x of 8 samples u = (x + 0.5) / 4. Pixel 5 gives 1.375: repeat wraps it to
  // 0.375, the left texel, while mirror folds it to 0.625, the right one. Pixel 7 gives 1.875,
  // which becomes 0.875 for repeat and 0.125 for mirror, so the two modes differ at both pixels.
  // In the linear case the corner pixels lie outside the outermost texel centres, where clamping
  // leaves a pure colour.
  const Case cases[] = {
      {"nearest", nearest, {{1, 1}, {0, 0}, 0}, {{1, 1, R}, {6, 1, G}, {1, 6, B}, {6, 6, W}}},
      // Linear: the centre mixes all four texels equally.
      {"linear", linear, {{1, 1}, {0, 0}, 0}, {{0, 0, R}, {7, 7, W}}},
      // uv in [0, 2]: clamp repeats the edge texels, repeat tiles, mirror reflects.
      {"clamp", nearest, {{2, 2}, {0, 0}, 0}, {{1, 1, R}, {6, 1, G}, {6, 6, W}, {5, 5, W}}},
      {"repeat", repeat, {{2, 2}, {0, 0}, 0}, {{1, 1, R}, {3, 1, G}, {5, 1, R}, {7, 1, G}}},
      {"mirror", mirror, {{2, 2}, {0, 0}, 0}, {{1, 1, R}, {3, 1, G}, {5, 1, G}, {7, 1, R}}},
      {"border", border, {{2, 2}, {0, 0}, 0}, {{1, 1, R}, {5, 1, W}, {5, 5, W}, {1, 5, W}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The uniform buffer and group are rebuilt for each case, while the pipeline is shared because
    // sampler and parameters are bindings and not pipeline state.
    auto ub = buffer_with(std::as_bytes(std::span(&c.params, 1)), BufferUsages::UNIFORM);
    auto group = device.create_bind_group(
        {c.name, bgl, {{0, tex.create_view()}, {1, device.create_sampler(c.sampler)}, {2, BufferBinding{ub}}}});
    auto px = render(pipe, group, 8, 8);
    for (auto [x, y, want] : c.expect) EXPECT_EQ(px[y * 8 + x], want) << x << "," << y << ": " << hex(px[y * 8 + x]);
  }
  // The linear centre is the average of the four.
  auto ub = buffer_with(std::as_bytes(std::span(&cases[1].params, 1)), BufferUsages::UNIFORM);
  // Reuses the parameters of the linear case, so cases[1] has to remain that entry if the table is
  // reordered.
  auto group = device.create_bind_group(
      {"centre", bgl, {{0, tex.create_view()}, {1, device.create_sampler(linear)}, {2, BufferBinding{ub}}}});
  // Pixel 0 of 2 samples u = 0.25, the centre of the left texel, where linear filtering gives its
  // neighbour no weight; that is why an exact comparison works here.
  auto px = render(pipe, group, 2, 2);
  // The 2x2 output samples exactly the texel centres; a 4x4 would put one pixel between them.
  EXPECT_EQ(px[0], R);
  // Pixel (1, 1) of 4 samples u = v = 0.375, a quarter of the way from the first texel centre to
  // the second. Red, green, blue and white then weigh 9/16, 3/16, 3/16 and 1/16. The red channel
  // is 10/16 of 255, about 159, and green and blue are 4/16, about 64. The tolerance of 2 allows
  // for filter precision.
  px = render(pipe, group, 4, 4);
  // Weights 3/4 and 1/4 on each axis.
  EXPECT_TRUE(near(px[1 * 4 + 1], rgba(159, 64, 64, 255), 2)) << hex(px[5]);
}

// Gives each mip its own flat colour, so the drawn colour names the level that was read, first by
// explicit lod and then through a view that starts further down the chain.
TEST_F(TextureTest, MipLevelsAreSampledByLod) {
  const uint32_t colors[3] = {rgba(255, 0, 0, 255), rgba(0, 255, 0, 255), rgba(0, 0, 255, 255)};
  auto tex = device.create_texture(gpu_test::tex2d("mips", 4, 4, TextureFormat::Rgba8Unorm, SAMPLED, 3));
  for (uint32_t m = 0; m < 3; ++m) {
    // Level sizes are 4, 2 and 1, so the uploads hold 16, 4 and 1 texels.
    uint32_t s = 4 >> m;
    upload(tex, std::vector<uint32_t>(s * s, colors[m]), s, s, m);
  }
  auto bgl = layout(TextureViewDimension::D2);
  auto pipe = pipeline(bgl, shader(fullscreen_vert), shader(sample2d_frag));
  SamplerDescriptor sd;
  // Nearest selection between mips keeps the result an exact level colour; the lods used are whole
  // numbers.
  sd.mipmap_filter = FilterMode::Nearest;
  auto sampler = device.create_sampler(sd);
  for (uint32_t m = 0; m < 3; ++m) {
    Params p{{1, 1}, {0, 0}, float(m), {}};
    auto ub = buffer_with(std::as_bytes(std::span(&p, 1)), BufferUsages::UNIFORM);
    auto group = device.create_bind_group({"mip", bgl, {{0, tex.create_view()}, {1, sampler}, {2, BufferBinding{ub}}}});
    // Index 5 is pixel (1, 1) of the 4x4 output. Every level is flat, so the position within the
    // image has no influence on the colour.
    EXPECT_EQ(render(pipe, group, 4, 4)[5], colors[m]) << "lod " << m;
  }
  // A view starting at mip 1 sees mip 1 as its level 0.
  TextureViewDescriptor vd;
  // The lod stays 0 below, so a green result can come only from the base level of the view being
  // added to it.
  vd.base_mip_level = 1;
  Params p{{1, 1}, {0, 0}, 0, {}};
  auto ub = buffer_with(std::as_bytes(std::span(&p, 1)), BufferUsages::UNIFORM);
  auto group =
      device.create_bind_group({"mip view", bgl, {{0, tex.create_view(vd)}, {1, sampler}, {2, BufferBinding{ub}}}});
  EXPECT_EQ(render(pipe, group, 4, 4)[5], colors[1]);
}

// Reads the same six-layer texture first as a cube and then as an array, to check that both kinds
// of view map to the right layers.
TEST_F(TextureTest, CubeAndArrayViews) {
  const uint32_t faces[6] = {rgba(255, 0, 0, 255),   rgba(0, 255, 0, 255),   rgba(0, 0, 255, 255),
                             rgba(255, 255, 0, 255), rgba(0, 255, 255, 255), rgba(255, 0, 255, 255)};
  // The last three arguments are mip levels, samples and array layers; a cube view needs six
  // layers.
  auto tex = device.create_texture(gpu_test::tex2d("cube", 2, 2, TextureFormat::Rgba8Unorm, SAMPLED, 1, 1, 6));
  // Each layer is filled with one flat colour, so which texel of a face gets hit does not matter,
  // only which face.
  for (uint32_t f = 0; f < 6; ++f) upload(tex, std::vector<uint32_t>(4, faces[f]), 2, 2, 0, f);
  auto sampler = device.create_sampler();

  // Cube: +X, -X, +Y, -Y, +Z, -Z are layers 0..5.
  auto cube_bgl = layout(TextureViewDimension::Cube);
  auto cube_pipe = pipeline(cube_bgl, shader(triangle_vert), shader(sample_cube_frag));
  ASSERT_TRUE(cube_pipe.valid());
  TextureViewDescriptor cube;
  cube.dimension = TextureViewDimension::Cube;
  // Each direction points straight down one axis, in the order of the layers. The fourth float
  // pads the vector to 16 bytes for the uniform buffer.
  const float dirs[6][4] = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
  for (int f = 0; f < 6; ++f) {
    auto ub = buffer_with(std::as_bytes(std::span(dirs[f], 4)), BufferUsages::UNIFORM);
    auto group = device.create_bind_group(
        {"cube", cube_bgl, {{0, tex.create_view(cube)}, {1, sampler}, {2, BufferBinding{ub}}}});
    // Reads pixel (2, 2), next to the centre of the 4x4 target.
    EXPECT_EQ(render(cube_pipe, group, 4, 4)[2 * 4 + 2], faces[f]) << "face " << f;
  }

  // Array: a view of layers 2..4; layer index 1 of the view is layer 3 of the texture.
  auto arr_bgl = layout(TextureViewDimension::D2Array);
  auto arr_pipe = pipeline(arr_bgl, shader(triangle_vert), shader(sample_array_frag));
  TextureViewDescriptor arr;
  arr.dimension = TextureViewDimension::D2Array;
  arr.base_array_layer = 2;
  // Layers 2, 3 and 4 leave two layers out in front and one behind, so a view that ignored its
  // base would return faces[0] for index 0 instead of faces[2].
  arr.array_layer_count = 3;
  for (int l = 0; l < 3; ++l) {
    float layer[4] = {float(l), 0, 0, 0};
    auto ub = buffer_with(std::as_bytes(std::span(layer, 4)), BufferUsages::UNIFORM);
    auto group =
        device.create_bind_group({"array", arr_bgl, {{0, tex.create_view(arr)}, {1, sampler}, {2, BufferBinding{ub}}}});
    EXPECT_EQ(render(arr_pipe, group, 4, 4)[2 * 4 + 2], faces[2 + l]) << "layer " << l;
  }
}

// A bind group set in a pass uses its textures: a destroyed one refuses the submission, which
// then runs nothing.
TEST_F(TextureTest, ADestroyedTextureInABindGroupRefusesTheSubmit) {
  // Each pass kind is run with the texture alive as well as destroyed, so a refusal can be put
  // down to the destruction and not to the way the pass is set up.
  struct Case {
    const char* what;
    bool render;  // else a compute pass
    bool destroyed;
  };
  const Case cases[] = {
      {"render pass, destroyed", true, true},
      {"render pass, alive", true, false},
      {"compute pass, destroyed", false, true},
      {"compute pass, alive", false, false},
  };
  // A non-zero pattern of 64 words, 256 bytes. The encoder's clear turns it into zeros, so the
  // probe's content tells whether the command buffer ran.
  const std::vector<uint32_t> words(64, 0x55555555u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sampled = device.create_texture(gpu_test::tex2d("sampled", 4, 4, TextureFormat::Rgba8Unorm, SAMPLED));
    // The visible stage follows the pass kind. This local also hides the fixture's layout method
    // for the rest of the loop body.
    auto layout = device.create_bind_group_layout(
        {"sampled", {BindGroupLayoutEntry::texture_entry(0, c.render ? ShaderStages::FRAGMENT : ShaderStages::COMPUTE,
                                                         TextureSampleType::Float)}});
    auto group = device.create_bind_group({"sampled", layout, {{0, sampled.create_view()}}});
    ASSERT_TRUE(group.valid());
    auto probe = buffer_of(words, BufferUsages::COPY_SRC | BufferUsages::COPY_DST, "probe");
    auto target = device.create_texture(gpu_test::tex2d("target", 4, 4, TextureFormat::Rgba8Unorm,
                                                        TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC));
    // Destroyed after the group was made and found valid, but before encoding, so the group itself
    // is fine and the error has to come from its use.
    if (c.destroyed) sampled.destroy();

    device.push_error_scope(ErrorFilter::Validation);
    auto encoder = device.create_command_encoder("uses the group");
    // Recorded ahead of the pass, so if a refused submission still ran its earlier commands, the
    // probe would show zeros.
    encoder.clear_buffer(probe);
    if (c.render) {
      RenderPassColorAttachment a;
      a.view = target.create_view();
      auto pass = encoder.begin_render_pass({.color_attachments = {a}});
      // No pipeline is set and nothing is drawn: setting the group is enough to count as a use of
      // its textures.
      pass.set_bind_group(0, group);
      pass.end();
    } else {
      auto pass = encoder.begin_compute_pass();
      pass.set_bind_group(0, group);
      pass.end();
    }
    // Finish and submit both lie inside the error scope, so the error is caught whichever of the
    // two reports it.
    queue.submit(encoder.finish());
    auto err = device.pop_error_scope();
    if (c.destroyed) {
      EXPECT_TRUE(err) << "no validation error";
      if (err) {
        EXPECT_NE(err->message.find("texture \"sampled\" used by a command buffer is destroyed"), std::string::npos)
            << err->message;
      }
    } else {
      // The streamed message is evaluated only when the expectation fails, which is when err holds
      // an error, so the dereference never meets an empty result.
      EXPECT_FALSE(err) << err->message;
    }
    auto readback = device.create_buffer(
        {.label = "readback", .size = 256, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
    auto enc = device.create_command_encoder("readback");
    // The read-back goes in its own submission after the scope is closed, so it runs even when the
    // previous one was refused. The probe then still holds the pattern in the destroyed cases and
    // zeros in the others.
    enc.copy_buffer_to_buffer(probe, 0, readback, 0, 256);
    queue.submit(enc.finish());
    EXPECT_EQ(read_as<uint32_t>(readback), c.destroyed ? words : std::vector<uint32_t>(64, 0)) << "the probe";
  }
}

// Writes a 3x2 block into the middle of a 4x4 texture from a source whose offset and row pitch are
// both odd, then reads the whole texture back.
TEST_F(TextureTest, WriteTextureWithAnyRowPitchAndCopyBack) {
  // 3x2 texels with rows 13 bytes apart (no alignment), at an offset.
  std::vector<std::byte> data(5 + 13 * 2);
  const uint32_t texels[6] = {rgba(1, 2, 3, 4),     rgba(5, 6, 7, 8),     rgba(9, 10, 11, 12),
                              rgba(13, 14, 15, 16), rgba(17, 18, 19, 20), rgba(21, 22, 23, 24)};
  // Row y starts at byte 5 + 13 * y and holds 12 bytes of texels, so one spare byte follows each
  // row and the second row begins at 18.
  for (int y = 0; y < 2; ++y) std::memcpy(&data[5 + y * 13], &texels[y * 3], 12);
  auto tex =
      device.create_texture(gpu_test::tex2d("odd", 4, 4, TextureFormat::Rgba8Uint, SAMPLED | TextureUsages::COPY_SRC));
  // With the origin at (1, 2), source texel (x, y) lands at (x + 1, y + 2). For example texels[4],
  // which is column 1 of row 1, has to appear at (2, 3).
  queue.write_texture({tex, 0, {1, 2, 0}}, data, {5, 13, 2}, {3, 2, 1});
  auto px = read_texture(tex);
  EXPECT_EQ(px[2 * 4 + 1], texels[0]);
  EXPECT_EQ(px[2 * 4 + 3], texels[2]);
  EXPECT_EQ(px[3 * 4 + 2], texels[4]);
  EXPECT_EQ(px[0], 0u) << "textures start zeroed";
}

// Writes are staged some MiB at a time: rows of one image in pieces, or many images in one.
TEST_F(TextureTest, WriteTextureInPiecesAndCopyBack) {
  struct Case {
    const char* what;
    uint32_t width, height, layers;
    TextureDimension dimension;
  };
  const Case cases[] = {
      {"rows of 2d layers in pieces", 2048, 1024, 2, TextureDimension::D2},
      {"rows of 3d slices in pieces", 2048, 600, 2, TextureDimension::D3},
      {"2d layers in one piece", 8, 8, 5, TextureDimension::D2},
      {"3d slices in one piece", 16, 4, 6, TextureDimension::D3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto desc = gpu_test::tex2d("pieces", c.width, c.height, TextureFormat::Rgba8Uint,
                                TextureUsages::COPY_SRC | TextureUsages::COPY_DST, 1, 1, c.layers);
    // tex2d fills in a 2D description; switching the dimension turns the layer count into the
    // depth of a 3D texture.
    desc.dimension = c.dimension;
    auto tex = device.create_texture(desc);
    ASSERT_TRUE(tex.valid());
    // Rows 12 bytes and images 3 rows apart beyond the texels, after a 20-byte offset.
    const uint32_t bpr = c.width * 4 + 12, rpi = c.height + 3;
    std::vector<std::byte> data(20 + size_t(bpr) * rpi * c.layers);
    // The multipliers are odd, so changing one coordinate alone changes the value: a texel taken
    // from another row, column or layer is noticed. The unsigned products are meant to wrap.
    auto texel = [](uint32_t x, uint32_t y, uint32_t z) { return x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ z * 0xC2B2AE3Du; };
    for (uint32_t z = 0; z < c.layers; ++z)
      for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) {
          uint32_t v = texel(x, y, z);
          // Copied bytewise because the start offset and the padding follow the source layout and
          // not the needs of a uint32_t array.
          std::memcpy(&data[20 + (size_t(z) * rpi + y) * bpr + x * 4], &v, 4);
        }
    device.push_error_scope(ErrorFilter::Validation);
    queue.write_texture({tex}, data, {20, bpr, rpi}, {c.width, c.height, c.layers});
    auto err = device.pop_error_scope();
    EXPECT_FALSE(err) << err->message;
    for (uint32_t z = 0; z < c.layers; ++z) {
      auto px = read_texture(tex, 0, z);
      // Stops the test before the loops below index past the end of a short result.
      ASSERT_EQ(px.size(), size_t(c.width) * c.height);
      // Mismatches are counted and reported once per layer, since an expectation per texel could
      // print millions of failures.
      size_t wrong = 0;
      for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) wrong += px[size_t(y) * c.width + x] != texel(x, y, z);
      EXPECT_EQ(wrong, 0u) << "layer " << z;
    }
  }
}

// 2^31-byte rows in 2^31-row images, five of them, need 2^64 + 4 bytes; wrapped, 4 would do.
TEST_F(TextureTest, CopiesNeedingMoreThanTwoToThe64BytesAreErrors) {
  auto tex = device.create_texture(gpu_test::tex2d("layers", 4, 4, TextureFormat::Rgba8Unorm,
                                                   TextureUsages::COPY_SRC | TextureUsages::COPY_DST, 1, 1, 5));
  auto buffer =
      device.create_buffer({.label = "small", .size = 256, .usage = BufferUsages::COPY_SRC | BufferUsages::COPY_DST});
  // One image spans 2^31 * 2^31 = 2^62 bytes. The four images before the last make 2^64, and the
  // last adds one texel of 4 bytes. In 64 bits the sum wraps to 4, which would fit the 256-byte
  // source.
  const TexelCopyBufferLayout wrapping{0, 1u << 31, 1u << 31};
  const Extent3d size{1, 1, 5};
  const std::vector<std::byte> data(256);
  // The call name is used for the trace and also as the start of the expected message, so it has
  // to match the API name in the error text.
  struct Case {
    const char* call;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"copy_buffer_to_texture",
       [&] {
         auto enc = device.create_command_encoder();
         enc.copy_buffer_to_texture({buffer, wrapping}, {tex}, size);
         // Submitting inside the scope means the error is seen whether it is raised while
         // recording, at finish or at submit.
         queue.submit(enc.finish());
       }},
      {"copy_texture_to_buffer",
       [&] {
         auto enc = device.create_command_encoder();
         enc.copy_texture_to_buffer({tex}, {buffer, wrapping}, size);
         queue.submit(enc.finish());
       }},
      {"write_texture", [&] { queue.write_texture({tex}, data, wrapping, size); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    device.push_error_scope(ErrorFilter::Validation);
    c.run();
    auto err = device.pop_error_scope();
    EXPECT_TRUE(err) << "no validation error";
    // Leaves this case without touching the missing error, while the remaining calls are still
    // tested.
    if (!err) continue;
    EXPECT_NE(err->message.find(std::string(c.call) +
                                ": the copy needs 18446744073709551620 bytes from offset 0 but the buffer has 256"),
              std::string::npos)
        << err->message;
  }
}

// Depth, stencil and multisampled textures copy whole mip levels, texture to texture with every
// aspect; each case runs or is refused under the validation layer.
TEST_F(TextureTest, DepthStencilAndMultisampledCopiesTakeWholeMipLevels) {
  enum Call { TextureToTexture, BufferToTexture, TextureToBuffer, Write };
  struct Case {
    Call call;
    TextureFormat format;
    uint32_t samples;
    Extent3d size;
    TextureAspect aspect;
    const char* expect;  // empty: runs
  };
  using enum TextureFormat;
  using enum TextureAspect;
  // The expected text names the level, its size and the requested region, so it holds only for 4x4
  // textures copied at mip 0 from the origin with a size of 2x2.
  const char* partial = "must cover all of mip level 0 (4 x 4), not (0, 0) + (2 x 2)";
  // Combined depth-stencil copies between textures must name all aspects, so DepthOnly is refused
  // even at full size. Copies from a buffer go the other way and pick one aspect, here
  // StencilOnly.
  const Case cases[] = {
      {TextureToTexture, Depth32Float, 1, {4, 4, 1}, All, ""},
      {TextureToTexture, Depth32Float, 1, {2, 2, 1}, All, partial},
      {TextureToTexture, Depth24PlusStencil8, 1, {4, 4, 1}, All, ""},
      {TextureToTexture, Depth24PlusStencil8, 1, {4, 4, 1}, DepthOnly, "aspect must select all aspects"},
      {TextureToTexture, Rgba8Unorm, 4, {4, 4, 1}, All, ""},
      {TextureToTexture, Rgba8Unorm, 4, {2, 2, 1}, All, partial},
      {BufferToTexture, Depth16Unorm, 1, {4, 4, 1}, All, ""},
      {BufferToTexture, Depth16Unorm, 1, {2, 2, 1}, All, partial},
      {BufferToTexture, Depth24PlusStencil8, 1, {4, 4, 1}, StencilOnly, ""},
      {BufferToTexture, Depth24PlusStencil8, 1, {2, 2, 1}, StencilOnly, partial},
      {TextureToBuffer, Depth32Float, 1, {4, 4, 1}, All, ""},
      {TextureToBuffer, Depth32Float, 1, {2, 2, 1}, All, partial},
      {Write, Depth16Unorm, 1, {4, 4, 1}, All, ""},
      {Write, Depth16Unorm, 1, {2, 2, 1}, All, partial},
  };
  constexpr auto usage = TextureUsages::COPY_SRC | TextureUsages::COPY_DST | TextureUsages::RENDER_ATTACHMENT;
  auto buffer =
      device.create_buffer({.label = "texels", .size = 4096, .usage = BufferUsages::COPY_SRC | BufferUsages::COPY_DST});
  const std::vector<std::byte> data(4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(format_name(c.format)) + " " + std::to_string(c.size.width) + " " + c.expect);
    auto src = device.create_texture(gpu_test::tex2d("src", 4, 4, c.format, usage, 1, c.samples));
    // Source and destination share format and sample count, which leaves size and aspect as the
    // only grounds for a refusal.
    auto dst = device.create_texture(gpu_test::tex2d("dst", 4, 4, c.format, usage, 1, c.samples));
    ASSERT_TRUE(src.valid() && dst.valid());
    device.push_error_scope(ErrorFilter::Validation);
    // Rows are 256 bytes apart, so four rows need at most 1024 bytes and the 4096-byte buffer is
    // never the reason for an error.
    const TexelCopyBufferLayout layout{0, 256, {}};
    if (c.call == Write) {
      // A queue write needs no encoder; the other three calls are recorded and submitted.
      queue.write_texture({dst, 0, {}, c.aspect}, data, layout, c.size);
    } else {
      auto enc = device.create_command_encoder();
      if (c.call == TextureToTexture) enc.copy_texture_to_texture({src, 0, {}, c.aspect}, {dst, 0, {}, c.aspect}, c.size);
      if (c.call == BufferToTexture) enc.copy_buffer_to_texture({buffer, layout}, {dst, 0, {}, c.aspect}, c.size);
      if (c.call == TextureToBuffer) enc.copy_texture_to_buffer({src, 0, {}, c.aspect}, {buffer, layout}, c.size);
      queue.submit(enc.finish());
    }
    auto err = device.pop_error_scope();
    // Tests the first character: an empty string marks a case that has to run without an error.
    if (*c.expect) {
      EXPECT_TRUE(err) << "no validation error";
      if (err) {
        EXPECT_NE(err->message.find(c.expect), std::string::npos) << err->message;
      }
    } else {
      EXPECT_FALSE(err) << err->message;
    }
  }
}

// Fills all four levels of an 8x8 BC1 texture and reads the smallest one back. Levels under 4x4
// still occupy a whole block, so copy sizes are rounded up to blocks and exceed the level's own
// size.
TEST_F(TextureTest, CompressedMipsSmallerThanABlock) {
  // Block-compressed formats are an optional feature, so a device without them skips the test
  // before creating the texture.
  if (!contains(device.features(), Features::TEXTURE_COMPRESSION_BC)) QUORVEL_SKIP_NOT_APPLICABLE() << "no BC formats";
  auto tex = device.create_texture(
      gpu_test::tex2d("bc1", 8, 8, TextureFormat::Bc1RgbaUnorm, SAMPLED | TextureUsages::COPY_SRC, 4));
  ASSERT_TRUE(tex.valid());
  // BC1 block: colour0 = colour1 = pure red (565), all indices 0.
  const std::byte block[8] = {std::byte{0x00}, std::byte{0xF8}, std::byte{0x00}, std::byte{0xF8}, {}, {}, {}, {}};
  device.push_error_scope(ErrorFilter::Validation);
  for (uint32_t m = 0; m < 4; ++m) {
    // Blocks per side are 2, 1, 1 and 1 for levels 0 to 3. At level 3 the division 1 / 4 gives 0,
    // and the max raises it to the one block that is still stored.
    uint32_t blocks = std::max(1u, (8u >> m) / 4);
    std::vector<std::byte> data(blocks * blocks * 8);
    // A BC1 block takes 8 bytes, so level 0 is filled with four copies and the others with one.
    for (size_t i = 0; i < data.size(); i += 8) std::memcpy(&data[i], block, 8);
    // Mips 2 (2x2) and 3 (1x1) are copied as one whole 4x4 block.
    queue.write_texture({tex, m}, data, {0, blocks * 8, blocks}, {blocks * 4, blocks * 4, 1});
  }
  // Reading the 1x1 mip back as one block returns the block.
  auto out =
      device.create_buffer({.label = "out", .size = 256, .usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST});
  auto enc = device.create_command_encoder();
  // One block row is copied, so the 256-byte pitch only has to be valid; the 8 bytes that matter
  // sit at the start of the buffer.
  enc.copy_texture_to_buffer({tex, 3}, {out, {0, 256, 1}}, {4, 4, 1});
  queue.submit(enc.finish());
  auto err = device.pop_error_scope();
  EXPECT_FALSE(err) << err->message;
  auto bytes = read_buffer(out);
  // The comparison below reads 8 bytes, so a shorter read-back must end the test first.
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::memcmp(bytes.data(), block, 8), 0);
}

// Checks that a view which does not fit its texture comes back invalid with an error, and that a
// valid view is still refused by a layout that expects another dimension.
TEST_F(TextureTest, ViewAndBindingMismatchesAreErrors) {
  auto tex = device.create_texture(gpu_test::tex2d("t", 4, 4, TextureFormat::Rgba8Unorm, SAMPLED, 1, 1, 2));
  struct Case {
    const char* name;
    TextureViewDescriptor vd;
    const char* expect;
  };
  // Each descriptor breaks one rule against a texture with one mip and two layers: a cube needs
  // six layers, mip 1 does not exist, the sRGB format was not listed at creation, and layers 1 and
  // 2 run past the last layer, which is 1.
  TextureViewDescriptor cube;
  cube.dimension = TextureViewDimension::Cube;
  cube.array_layer_count = 2;
  TextureViewDescriptor mips;
  mips.base_mip_level = 1;
  TextureViewDescriptor fmt;
  fmt.format = TextureFormat::Rgba8UnormSrgb;
  TextureViewDescriptor layers;
  layers.base_array_layer = 1;
  layers.array_layer_count = 2;
  const Case cases[] = {
      {"cube of 2 layers", cube, "dimension Cube"},
      {"missing mip", mips, "base mip level"},
      {"format not listed", fmt, "view formats"},
      {"layers out of range", layers, "array layer range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.push_error_scope(ErrorFilter::Validation);
    auto v = tex.create_view(c.vd);
    auto err = device.pop_error_scope();
    EXPECT_FALSE(v.valid());
    // An assertion and not an expectation, because the next line dereferences the error.
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find(c.expect), std::string::npos) << err->message;
  }
  // A 2d-array view where the layout wants 2d.
  auto bgl = layout(TextureViewDimension::D2);
  auto ub = device.create_buffer({.label = "u", .size = 256, .usage = BufferUsages::UNIFORM});
  device.push_error_scope(ErrorFilter::Validation);
  auto g = device.create_bind_group(
      {"wrong view", bgl, {{0, tex.create_view()}, {1, device.create_sampler()}, {2, BufferBinding{ub}}}});
  auto err = device.pop_error_scope();
  EXPECT_FALSE(g.valid());
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("view dimension is D2Array but the layout expects D2"), std::string::npos)
      << err->message;
}

// Clears a depth texture to a known value and compares two references with it through a comparison
// sampler, for a pure depth format and for a combined one.
TEST_F(TextureTest, DepthTexturesWithComparisonSamplers) {
  for (auto format : {TextureFormat::Depth32Float, TextureFormat::Depth24PlusStencil8}) {
    SCOPED_TRACE(format_name(format));
    auto depth = device.create_texture(
        gpu_test::tex2d("shadow map", 4, 4, format, TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING));
    auto enc = device.create_command_encoder();
    {
      RenderPassDepthStencilAttachment da;
      da.view = depth.create_view();
      da.depth_load = LoadOp::Clear;
      // The pass draws nothing; the clear alone fills the map with 0.5, halfway between the two
      // references used below.
      da.depth_clear_value = 0.5f;
      da.stencil_load = LoadOp::Clear;
      auto pass = enc.begin_render_pass({.depth_stencil_attachment = da});
      pass.end();
    }
    queue.submit(enc.finish());
    // Built here and not with layout because that helper asks for Float textures and Filtering
    // samplers, while a shadow lookup needs the Depth and Comparison types.
    auto bgl = device.create_bind_group_layout(
        {"shadow",
         {BindGroupLayoutEntry::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Depth),
          BindGroupLayoutEntry::sampler_entry(1, ShaderStages::FRAGMENT, SamplerBindingType::Comparison),
          BindGroupLayoutEntry::uniform(2, ShaderStages::FRAGMENT)}});
    auto pipe = pipeline(bgl, shader(triangle_vert), shader(sample_shadow_frag));
    ASSERT_TRUE(pipe.valid());
    SamplerDescriptor sd;
    sd.compare = CompareFunction::Less;
    auto sampler = device.create_sampler(sd);
    TextureViewDescriptor vd;
    // A combined format has a stencil aspect too, and a sampled binding takes a single aspect, so
    // the view is narrowed to depth. For Depth32Float this changes nothing.
    vd.aspect = TextureAspect::DepthOnly;
    // Less: passes when the reference is below the stored 0.5.
    for (auto [ref, want] : {std::pair{0.25f, 255u}, {0.75f, 0u}}) {
      float p[4] = {ref, 0, 0, 0};
      auto ub = buffer_with(std::as_bytes(std::span(p, 4)), BufferUsages::UNIFORM);
      auto g =
          device.create_bind_group({"shadow", bgl, {{0, depth.create_view(vd)}, {1, sampler}, {2, BufferBinding{ub}}}});
      ASSERT_TRUE(g.valid());
      // 0.25 is less than 0.5, so the comparison yields 1 and red is 255; 0.75 is not, so red is
      // 0. Flat depth makes the pixel's position irrelevant.
      EXPECT_EQ(render(pipe, g, 4, 4)[2 * 4 + 2], rgba(want, 0, 0, 255)) << ref;
    }
  }
}

// A view of a texture that only copies use is made without an error, and every use of it is
// refused for the usage it lacks. Vulkan has no view of an image of transfer usages only, and the
// test device's validation layer reports a try.
TEST_F(TextureTest, ViewsOfCopyOnlyTexturesAreMadeAndRefusedWhereUsed) {
  using E = BindGroupLayoutEntry;
  struct Case {
    const char* what;
    TextureFormat format;
    TextureUsages usage;
    std::function<void(const TextureView&)> use;
    const char* expect;
  };
  // Turns a layout entry into an action that tries to bind the view at slot 0. The entry is
  // captured by value, since the returned function outlives the parameter.
  auto bind = [&](BindGroupLayoutEntry entry) {
    return [this, entry](const TextureView& view) {
      device.create_bind_group({"copy only", device.create_bind_group_layout({"one", {entry}}), {{0, view}}});
    };
  };
  // Wraps a function that describes a pass around the view. The encoder is finished but not
  // submitted, so the refusal has to come while recording or finishing.
  auto pass = [&](std::function<RenderPassDescriptor(const TextureView&)> describe) {
    return [this, describe](const TextureView& view) {
      auto encoder = device.create_command_encoder("copy only");
      encoder.begin_render_pass(describe(view)).end();
      encoder.finish();
    };
  };
  // The resolve case needs a valid four-sample source so that its target is the only fault. The
  // lambda below refers to this texture, so it must be declared ahead of the cases and outlive
  // them.
  auto multisampled = device.create_texture(
      gpu_test::tex2d("multisampled", 4, 4, TextureFormat::Rgba8Unorm, TextureUsages::RENDER_ATTACHMENT, 1, 4));
  const Case cases[] = {
      {"sampled binding", TextureFormat::Rgba8Unorm, TextureUsages::COPY_SRC | TextureUsages::COPY_DST,
       bind(E::texture_entry(0, ShaderStages::FRAGMENT, TextureSampleType::Float)),
       "binding 0: texture \"copy only\" lacks the TEXTURE_BINDING usage"},
      {"storage binding", TextureFormat::Rgba8Unorm, TextureUsages::COPY_DST,
       bind(E::storage_texture_entry(0, ShaderStages::COMPUTE, StorageTextureAccess::WriteOnly,
                                     TextureFormat::Rgba8Unorm)),
       "binding 0: texture \"copy only\" lacks the STORAGE_BINDING usage"},
      {"colour attachment", TextureFormat::Rgba8Unorm, TextureUsages::COPY_SRC,
       pass([](const TextureView& v) { return RenderPassDescriptor{.color_attachments = {RenderPassColorAttachment{v}}}; }),
       "colour attachment 0: texture \"copy only\" lacks the RENDER_ATTACHMENT usage"},
      {"resolve target", TextureFormat::Rgba8Unorm, TextureUsages::COPY_SRC | TextureUsages::COPY_DST,
       pass([&](const TextureView& v) {
         return RenderPassDescriptor{
             .color_attachments = {RenderPassColorAttachment{.view = multisampled.create_view(), .resolve_target = v}}};
       }),
       "colour attachment 0 resolve target: texture \"copy only\" lacks the RENDER_ATTACHMENT usage"},
      {"depth attachment", TextureFormat::Depth32Float, TextureUsages::COPY_SRC,
       pass([](const TextureView& v) {
         return RenderPassDescriptor{
             .depth_stencil_attachment = RenderPassDepthStencilAttachment{.view = v, .depth_load = LoadOp::Clear}};
       }),
       "the depth-stencil attachment: texture \"copy only\" lacks the RENDER_ATTACHMENT usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two separate scopes: the first shows that making the texture and view raises nothing, the
    // second catches the refusal from the use. With one scope the two could not be told apart.
    device.push_error_scope(ErrorFilter::Validation);
    // The label appears in the expected messages, so it has to stay "copy only".
    auto texture = device.create_texture(gpu_test::tex2d("copy only", 4, 4, c.format, c.usage));
    auto view = texture.create_view();
    auto made = device.pop_error_scope();
    EXPECT_FALSE(made) << made->message;
    EXPECT_TRUE(view.valid());
    device.push_error_scope(ErrorFilter::Validation);
    c.use(view);
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err) << "no validation error";
    EXPECT_NE(err->message.find(c.expect), std::string::npos) << err->message;
  }
}

// A CPU device's large textures are memory the layer maps itself: each holds what is drawn and
// written into it like any other, and gives its memory back as soon as it goes, wherever it was
// made. Small ones stay with the driver.
TEST_F(TextureTest, LargeTexturesOfACpuDeviceHoldTheirTexelsAndGiveTheirMemoryBack) {
  if (adapter.get_info().device_type != DeviceType::Cpu) QUORVEL_SKIP_NOT_APPLICABLE() << "not a CPU device";
  const size_t before = stats::host_import_count(device);
  {
    auto small = device.create_texture(gpu_test::tex2d("small", 64, 64, TextureFormat::Rgba8Unorm, TEXTURE_TARGET));
    EXPECT_EQ(stats::host_import_count(device), before) << "a 16 KiB texture";
    // Made on another thread, as a render world's compute pool makes its targets.
    Texture large;
    // Capturing by reference is sound because join waits for the thread before large is read or
    // goes out of scope.
    std::thread([&] {
      large = device.create_texture(
          gpu_test::tex2d("large", 512, 300, TextureFormat::Rgba8Unorm, TEXTURE_TARGET | TextureUsages::COPY_DST));
    }).join();
    // 512 * 300 * 4 is 614400 bytes, against 16384 for the small texture, so the size at which
    // importing starts lies between the two.
    EXPECT_EQ(stats::host_import_count(device), before + 1) << "a 600 KiB texture";
    EXPECT_EQ(read_texture(large)[512 * 299 + 511], 0u) << "textures start zeroed";
    auto enc = device.create_command_encoder();
    {
      RenderPassColorAttachment a;
      a.view = large.create_view();
      a.clear_value = {0, 0, 1, 1};
      auto pass = enc.begin_render_pass({.color_attachments = {a}});
      pass.end();
    }
    // Submitted before the queue write, so row 150 lands on top of the blue clear and is not wiped
    // by it.
    queue.submit(enc.finish());
    const std::vector<uint32_t> row(512, rgba(10, 20, 30, 40));
    queue.write_texture({large, 0, {0, 150, 0}}, std::as_bytes(std::span(row)), {0, 512 * 4, 1}, {512, 1, 1});
    // The three pixels checked are the first, one in the written row and the last, which shows
    // that the row was written where asked and that the clear reached both ends of the memory.
    const auto px = read_texture(large);
    EXPECT_EQ(px[0], rgba(0, 0, 255, 255));
    EXPECT_EQ(px[512 * 150 + 300], rgba(10, 20, 30, 40));
    EXPECT_EQ(px[512 * 299 + 511], rgba(0, 0, 255, 255));
  }
  // The last holders are the finished submissions, which the device's own thread lets go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  device.poll_wait();
  // Polls because the release happens on another thread and may come shortly after poll_wait
  // returns. The ten-second deadline turns memory that is never given back into a failed
  // expectation and not a hang.
  while (stats::host_import_count(device) != before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(stats::host_import_count(device), before);
}

}  // namespace
