/*
 * Renders small scenes into offscreen textures through the gpu API and compares the texels read
 * back with values worked out by hand. Other tests record calls that must be refused and match the
 * text of the validation error. The usual path is buffers and pipeline, then an encoder, a pass
 * that is ended, finish, submit and read_texture. Tests that look for errors push a validation
 * scope before the pass begins and pop it after finish, so that what recording and finishing
 * report lands in that scope. The fixture supplies the targets, the clears and one pipeline whose
 * two vertex slots match the plain structs below.
 */
#include <cmath>
#include <limits>

#include "gpu_test_util.hpp"


#include "fullscreen_vert.h"
#include "instance_id_frag.h"
#include "instance_id_vert.h"
#include "red_frag.h"
#include "solid_frag.h"
#include "triangle_vert.h"
#include "vertex_color_frag.h"
#include "vertex_color_vert.h"

using namespace gpu;
using gpu_test::GpuTest;
using gpu_test::hex;
using gpu_test::near;
using gpu_test::rgba;

namespace {

// COPY_SRC is what lets read_texture copy the rendered image out; RENDER_ATTACHMENT alone would
// allow drawing but no readback.
constexpr TextureUsages TARGET = TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC;

// Slot 0 data, 12 bytes per vertex with no padding. The byte counts in the expected out-of-range
// messages follow from this size: 8 vertices make 96 bytes.
struct Vertex {
  float x, y, z;
};
// Slot 1 data, 24 bytes per instance: the offset at byte 0 and the colour at byte 8. The attribute
// offsets in the pipeline descriptors are written as plain numbers, so reordering or adding fields
// means changing them and the expected messages too.
struct PerInstance {
  float dx, dy;
  float r, g, b, a;
};

// Holds no state of its own; the device, queue and readback helpers come from GpuTest. The helpers
// here only keep descriptors consistent, so that a pipeline's format and sample count agree with
// the texture it draws to.
class RenderTest : public GpuTest {
 protected:
  // A multisampled target gets no COPY_SRC, because WebGPU does not copy such textures to buffers.
  // A test with samples above 1 therefore has to resolve into a second, single-sample target and
  // read that one.
  Texture target(uint32_t w, uint32_t h, uint32_t samples = 1, TextureFormat f = TextureFormat::Rgba8Unorm) {
    return device.create_texture(
        gpu_test::tex2d("target", w, h, f, samples > 1 ? TextureUsages::RENDER_ATTACHMENT : TARGET, 1, samples));
  }
  // Sets only the view and the clear colour. The load and store operations keep their defaults,
  // and the tests count on those being a clear and a store; the multisample passes override the
  // store and add a resolve target on the returned struct.
  RenderPassColorAttachment clear_to(const Texture& t, Color c) {
    RenderPassColorAttachment a;
    a.view = t.create_view();
    a.clear_value = c;
    return a;
  }
  PipelineLayout empty_layout() { return device.create_pipeline_layout({}); }

  // Pipeline drawing vertex_color with a per-vertex and a per-instance buffer.
  RenderPipeline color_pipeline(std::optional<DepthStencilState> depth = {}, std::optional<BlendState> blend = {},
                                uint32_t samples = 1) {
    // The optional arguments cover what the tests vary. Creation does not check the result here,
    // so callers assert valid() where a broken pipeline would otherwise show up only as wrong
    // pixels.
    RenderPipelineDescriptor d;
    d.label = "vertex colour";
    // The layout has no bind groups: position, offset and colour all arrive through the vertex
    // buffers, so a draw needs no binding besides slots 0 and 1.
    d.layout = empty_layout();
    d.vertex.module = shader(vertex_color_vert);
    // Each attribute is format, byte offset, shader location. Location 0 is the position from slot
    // 0, stepping per vertex; locations 1 and 2 are the offset and the colour from slot 1,
    // stepping per instance. The colour starts at 8 because two floats precede it.
    d.vertex.buffers = {
        {sizeof(Vertex), VertexStepMode::Vertex, {{VertexFormat::Float32x3, 0, 0}}},
        {sizeof(PerInstance),
         VertexStepMode::Instance,
         {{VertexFormat::Float32x2, 0, 1}, {VertexFormat::Float32x4, 8, 2}}},
    };
    // WebGPU requires the pipeline's depth format to match the pass, so a pipeline built with a
    // depth state only fits passes that have a depth attachment, and one built without it only
    // fits passes that have none.
    d.depth_stencil = depth;
    // This has to equal the sample count of the colour and depth attachments, or the pipeline
    // cannot be used in the pass.
    d.multisample.count = samples;
    // The colour format is fixed, so this pipeline suits targets made with the default format of
    // target() and not ones made with another.
    d.fragment = FragmentState{shader(vertex_color_frag), "main", {ColorTargetState{TextureFormat::Rgba8Unorm, blend}}};
    return device.create_render_pipeline(d);
  }
};

// Depth written and tested so that the nearer fragment wins.
DepthStencilState nearer_wins() {
  DepthStencilState ds;
  ds.format = TextureFormat::Depth32Float;
  ds.depth_write_enabled = true;
  // Less is strict: a fragment at exactly the stored depth loses, so between equal depths the
  // earlier draw stays. Passes using this clear depth to 1.0, which lets any fragment nearer than
  // the far plane through at first.
  ds.depth_compare = CompareFunction::Less;
  return ds;
}

TEST_F(RenderTest, ClearFillsEveryPixel) {
  // The odd size matters for the readback: a row is 7 * 4 = 28 bytes, while WebGPU copies to
  // buffers use rows aligned to 256, so padding taken for pixels would show up as a wrong colour.
  auto t = target(7, 5);
  auto enc = device.create_command_encoder("clear");
  {
    auto pass = enc.begin_render_pass({.label = "clear", .color_attachments = {clear_to(t, {0.0, 1.0, 0.0, 1.0})}});
    // The pass is ended, and its object goes out of scope, before finish: an encoder with a pass
    // still open cannot be finished into a valid command buffer.
    pass.end();
  }
  queue.submit(enc.finish());
  // ASSERT rather than EXPECT stops at the first wrong pixel instead of printing the same failure
  // for the whole image.
  for (uint32_t px : read_texture(t)) ASSERT_EQ(px, rgba(0, 255, 0, 255)) << hex(px);
}

TEST_F(RenderTest, TriangleCoversTheExpectedPixels) {
  RenderPipelineDescriptor d;
  d.layout = empty_layout();
  d.vertex.module = shader(triangle_vert);
  // Culling makes the winding part of the test: if the y flip between clip space and the
  // framebuffer also swapped front and back, the triangle would vanish and the red checks would
  // fail.
  d.primitive.cull_mode = Face::Back;  // counter-clockwise in y-up clip space is the front
  // The default target state is used, so its format has to agree with the Rgba8Unorm that target()
  // picks by default.
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  auto t = target(20, 20);
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 1, 1})}});
    pass.set_pipeline(pipe);
    pass.draw(3);
    pass.end();
  }
  queue.submit(enc.finish());
  // Pixels come row by row from the top, so (x, y) is index y * 20 + x. A pixel centre at row y
  // has clip y = 1 - 2 * (y + 0.5) / 20: row 3 is 0.65, just under the apex, row 16 is -0.65 and
  // row 19 is -0.95.
  auto px = read_texture(t);
  const uint32_t red = rgba(255, 0, 0, 255), blue = rgba(0, 0, 255, 255);
  // The apex (clip y = 0.8) is near the top row: the image is not upside down.
  EXPECT_EQ(px[3 * 20 + 10], red) << hex(px[3 * 20 + 10]);
  EXPECT_EQ(px[16 * 20 + 10], red);
  EXPECT_EQ(px[16 * 20 + 3], red);
  // The same row as the apex check but far to the left, at clip x = -0.75: the triangle is narrow
  // up here, so an image that had its wide side at the top would be caught.
  EXPECT_EQ(px[3 * 20 + 2], blue);
  EXPECT_EQ(px[19 * 20 + 10], blue);
  EXPECT_EQ(px[0], blue);
}

TEST_F(RenderTest, IndexedInstancedDrawWithBaseVertexAndFirstInstance) {
  // Two quads' worth of vertices; the draw uses the second through base_vertex = 4.
  std::vector<Vertex> verts = {{9, 9, 0},   {9, 9, 0},  {9, 9, 0}, {9, 9, 0},
                               {-1, -1, 0}, {0, -1, 0}, {0, 0, 0}, {-1, 0, 0}};
  // From first_index = 3 the six indices used are 0 1 2 0 2 3, two triangles of a quad. With
  // base_vertex = 4 added they fetch vertices 4 to 7. Were the base ignored, they would fetch four
  // copies of (9, 9), which have no area and draw nothing.
  std::vector<uint16_t> idx = {0, 0, 0, 0, 1, 2, 0, 2, 3, 0};  // first_index = 3 skips the dummy
  // The quad spans -1 to 0 on both axes, the bottom-left quarter. The offset moves it by a whole
  // quarter: (0, 1) gives top-left, (1, 1) top-right and (1, 0) bottom-right.
  std::vector<PerInstance> inst = {{0, 0, 0, 0, 0, 1}, {0, 1, 1, 0, 0, 1}, {1, 1, 0, 1, 0, 1}, {1, 0, 1, 1, 0, 1}};
  auto vb = buffer_of(verts, BufferUsages::VERTEX, "verts");
  auto ib = buffer_of(idx, BufferUsages::INDEX, "indices");
  auto instb = buffer_of(inst, BufferUsages::VERTEX, "instances");
  auto pipe = color_pipeline();
  ASSERT_TRUE(pipe.valid());
  auto t = target(16, 16);
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 0, 1})}});
    pass.set_pipeline(pipe);
    pass.set_vertex_buffer(0, vb);
    pass.set_vertex_buffer(1, instb);
    pass.set_index_buffer(ib, IndexFormat::Uint16);
    // The arguments are index count, instance count, first index, base vertex and first instance.
    // Were the first instance taken as 0, instances 0 to 2 would be drawn and the yellow one,
    // number 3, would be missing from the bottom-right.
    pass.draw_indexed(6, 3, 3, 4, 1);  // instances 1..3: top-left red, top-right green, bottom-right yellow
    pass.end();
  }
  queue.submit(enc.finish());
  auto px = read_texture(t);
  EXPECT_EQ(px[2 * 16 + 2], rgba(255, 0, 0, 255)) << hex(px[2 * 16 + 2]);
  EXPECT_EQ(px[2 * 16 + 13], rgba(0, 255, 0, 255)) << hex(px[2 * 16 + 13]);
  EXPECT_EQ(px[13 * 16 + 13], rgba(255, 255, 0, 255)) << hex(px[13 * 16 + 13]);
  EXPECT_EQ(px[13 * 16 + 2], rgba(0, 0, 0, 255)) << "instance 0 must not be drawn";
}

TEST_F(RenderTest, DepthTestKeepsTheNearerTriangle) {
  // Full-screen quads at depth 0.7 (red, drawn first) and 0.3 (green) then 0.5 (blue).
  std::vector<Vertex> verts;
  // The nearest triangle is the middle one on purpose: neither the first nor the last draw wins by
  // order alone. One triangle reaching to 3 on both axes covers the whole clip square, so there is
  // no inner edge to go wrong.
  for (float z : {0.7f, 0.3f, 0.5f})
    for (auto [x, y] : {std::pair{-1.f, -1.f}, {3.f, -1.f}, {-1.f, 3.f}}) verts.push_back({x, y, z});
  // The offsets are zero and the colours are in draw order, so instance i colours the triangle
  // made of vertices 3i to 3i + 2.
  std::vector<PerInstance> colors = {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 1, 1}};
  auto vb = buffer_of(verts, BufferUsages::VERTEX);
  auto instb = buffer_of(colors, BufferUsages::VERTEX);
  const DepthStencilState ds = nearer_wins();
  auto pipe = color_pipeline(ds);
  ASSERT_TRUE(pipe.valid());
  auto t = target(8, 8);
  auto depth = device.create_texture(gpu_test::tex2d("depth", 8, 8, TextureFormat::Depth32Float,
                                                     TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC));
  auto enc = device.create_command_encoder();
  {
    RenderPassDepthStencilAttachment da;
    da.view = depth.create_view();
    da.depth_load = LoadOp::Clear;
    da.depth_clear_value = 1.0f;
    auto pass =
        enc.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 0, 1})}, .depth_stencil_attachment = da});
    pass.set_pipeline(pipe);
    pass.set_vertex_buffer(0, vb);
    pass.set_vertex_buffer(1, instb);
    // Draw i starts at vertex 3i and instance i. Depth goes 1.0 to 0.7 with red, then 0.3 with
    // green; blue at 0.5 fails against 0.3. If depth were tested but not written, blue would pass
    // against 1.0 and end up on top.
    for (uint32_t i = 0; i < 3; ++i) pass.draw(3, 1, i * 3, i);
    pass.end();
  }
  queue.submit(enc.finish());
  for (uint32_t px : read_texture(t)) ASSERT_EQ(px, rgba(0, 255, 0, 255)) << hex(px);
  // The depth buffer holds the winner's depth and can be read back.
  auto d = read_texture(depth);
  float z;
  // read_texture hands back 32-bit words, and a Depth32Float texel is the bits of a float. Copying
  // the bytes reinterprets them without breaking the aliasing rules; converting the integer would
  // give a different number.
  std::memcpy(&z, &d[0], 4);
  EXPECT_FLOAT_EQ(z, 0.3f);
}

TEST_F(RenderTest, BlendingCombinesWithTheTarget) {
  // One blend state with the colour already in the target, the colour drawn over it and the packed
  // result. The colours are given as 0 to 1 and the result as bytes.
  struct Case {
    const char* name;
    BlendState blend;
    Color clear, src;
    uint32_t expect;
  };
  // The results are worked out per channel and scaled by 255. Alpha: red is 1 * 0.5 and blue 1 *
  // (1 - 0.5), both 128. Additive: 0.25 + 0.5 = 0.75 gives 191. Max takes the larger of each pair,
  // so 0.6, 0.8 and 0.2 give 153, 204 and 51. Constant multiplies white by 0.25, 0.5 and 0.75,
  // while its alpha factor One keeps the source alpha.
  const Case cases[] = {
      {"alpha", BlendState::alpha_blending(), {0, 0, 1, 1}, {1, 0, 0, 0.5}, rgba(128, 0, 128, 255)},
      {"additive",
       {{BlendFactor::One, BlendFactor::One, BlendOperation::Add},
        {BlendFactor::One, BlendFactor::One, BlendOperation::Add}},
       {0.25, 0.5, 0, 0.5},
       {0.5, 0.25, 0.5, 0.25},
       rgba(191, 191, 128, 191)},
      {"max",
       {{BlendFactor::One, BlendFactor::One, BlendOperation::Max},
        {BlendFactor::One, BlendFactor::One, BlendOperation::Max}},
       {0.2, 0.8, 0.2, 1},
       {0.6, 0.4, 0.0, 0.0},
       rgba(153, 204, 51, 255)},
      {"constant",
       {{BlendFactor::Constant, BlendFactor::Zero, BlendOperation::Add},
        {BlendFactor::One, BlendFactor::Zero, BlendOperation::Add}},
       {0, 0, 0, 0},
       {1, 1, 1, 1},
       rgba(64, 128, 191, 255)},
  };
  std::vector<Vertex> verts = {{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}};
  auto vb = buffer_of(verts, BufferUsages::VERTEX);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PerInstance> col = {{0, 0, float(c.src.r), float(c.src.g), float(c.src.b), float(c.src.a)}};
    auto instb = buffer_of(col, BufferUsages::VERTEX);
    auto pipe = color_pipeline({}, c.blend);
    auto t = target(4, 4);
    auto enc = device.create_command_encoder();
    {
      auto pass = enc.begin_render_pass({.color_attachments = {clear_to(t, c.clear)}});
      pass.set_pipeline(pipe);
      // Set in each case, though only the one with BlendFactor::Constant reads it; the other blend
      // states must come out the same regardless.
      pass.set_blend_constant({0.25, 0.5, 0.75, 1.0});
      pass.set_vertex_buffer(0, vb);
      pass.set_vertex_buffer(1, instb);
      pass.draw(3);
      pass.end();
    }
    queue.submit(enc.finish());
    auto px = read_texture(t);
    // Compared with near and not for equality because values such as 0.5 * 255 = 127.5 lie between
    // two bytes and may round either way. Any texel would do, since the triangle covers all 16.
    EXPECT_TRUE(near(px[5], c.expect)) << hex(px[5]) << " vs " << hex(c.expect);
  }
}

// WebGPU takes a blend constant only as finite numbers, and Vulkan only as f32s: NaN, either
// infinity and what rounds past f32's range are validation errors, and the pass records nothing
// of it; a finite constant blends as given (the largest value that rounds to f32's largest too).
TEST_F(RenderTest, BlendConstantsMustBeFiniteF32s) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // Colour is source times constant, so drawing white shows the constant itself. Alpha uses One
  // and Zero and ignores the constant's alpha, which lets a case put a huge value there and still
  // expect 255.
  const BlendState constant{{BlendFactor::Constant, BlendFactor::Zero, BlendOperation::Add},
                            {BlendFactor::One, BlendFactor::Zero, BlendOperation::Add}};
  struct Case {
    const char* name;
    Color constant;
    const char* expect;  // none: the draw runs, giving `pixel`
    uint32_t pixel = 0;
  };
  // The largest f32 is 0x1.fffffep127. The double 0x1.ffffffp127 lies halfway between it and
  // 2^128, and ties round to even, which here means up and out of range. The next double below
  // rounds down to the largest f32 and has to be accepted. Together the two cases pin the limit to
  // a single step of double.
  const Case cases[] = {
      {"NaN", {nan, 0.5, 0.5, 1}, "set_blend_constant: the blend constant's r component is nan"},
      {"+inf", {0.5, inf, 0.5, 1}, "set_blend_constant: the blend constant's g component is inf"},
      {"-inf", {0.5, 0.5, -inf, 1}, "set_blend_constant: the blend constant's b component is -inf"},
      {"1e300",
       {0.5, 0.5, 0.5, 1e300},
       "set_blend_constant: the blend constant's a component 1.0000000000000001e+300 is outside the range of f32"},
      {"just past f32", {0x1.ffffffp127, 0, 0, 1}, "is outside the range of f32"},
      {"finite", {0.25, 0.5, 0.75, 1}, nullptr, rgba(64, 128, 191, 255)},
      {"just below 2^128", {0, 0, 0.5, std::nextafter(0x1.ffffffp127, 0.0)}, nullptr, rgba(0, 0, 128, 255)},
  };
  std::vector<Vertex> verts = {{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}};
  auto vb = buffer_of(verts, BufferUsages::VERTEX);
  std::vector<PerInstance> white = {{0, 0, 1, 1, 1, 1}};
  auto instb = buffer_of(white, BufferUsages::VERTEX);
  auto pipe = color_pipeline({}, constant);
  ASSERT_TRUE(pipe.valid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = target(4, 4);
    auto enc = device.create_command_encoder(c.name);
    // Opened per case and before the pass, so an error belongs to the case named in the trace and
    // cannot leak into the next one.
    device.push_error_scope(ErrorFilter::Validation);
    {
      auto pass = enc.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 0, 1})}});
      pass.set_pipeline(pipe);
      pass.set_blend_constant(c.constant);
      pass.set_vertex_buffer(0, vb);
      pass.set_vertex_buffer(1, instb);
      pass.draw(3);
      pass.end();
    }
    auto cb = enc.finish();
    auto err = device.pop_error_scope();
    if (c.expect) {
      // A missing error is mapped to npos, so the check fails both when nothing was reported and
      // when the message differs; the streamed text tells the two apart.
      EXPECT_NE(err ? err->message.find(c.expect) : std::string::npos, std::string::npos)
          << (err ? err->message : "no error");
      // A command buffer from a failed recording still exists as an object; submitting it has to
      // raise a second validation error instead of running. That needs a scope of its own, since
      // the first one has been popped.
      device.push_error_scope(ErrorFilter::Validation);
      queue.submit(cb);
      EXPECT_TRUE(device.pop_error_scope());
      continue;
    }
    // Failing and moving on, where an ASSERT would return from the whole test, lets the remaining
    // cases still run.
    if (err) {
      ADD_FAILURE() << err->message;
      continue;
    }
    queue.submit(cb);
    const auto px = read_texture(t);
    EXPECT_TRUE(near(px[5], c.pixel)) << hex(px[5]) << " vs " << hex(c.pixel);
  }
}

TEST_F(RenderTest, MultisampleResolveAveragesEdgeSamples) {
  ASSERT_TRUE(adapter.get_texture_format_features(TextureFormat::Rgba8Unorm).sample_count_supported(4));
  // Half-plane x < y (in pixels): pixels on the diagonal get a partial coverage.
  std::vector<Vertex> verts = {{-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}};
  std::vector<PerInstance> col = {{0, 0, 1, 1, 1, 1}};
  auto vb = buffer_of(verts, BufferUsages::VERTEX);
  auto instb = buffer_of(col, BufferUsages::VERTEX);
  auto pipe = color_pipeline({}, {}, 4);
  ASSERT_TRUE(pipe.valid());
  auto ms = target(8, 8, 4);
  auto resolved = target(8, 8);
  auto enc = device.create_command_encoder();
  {
    auto att = clear_to(ms, {0, 0, 0, 1});
    // The four samples are averaged into this single-sample view at the end of the pass. That is
    // also why the multisampled texture can be discarded: its contents are not needed once
    // resolved.
    att.resolve_target = resolved.create_view();
    att.store = StoreOp::Discard;
    auto pass = enc.begin_render_pass({.color_attachments = {att}});
    pass.set_pipeline(pipe);
    pass.set_vertex_buffer(0, vb);
    pass.set_vertex_buffer(1, instb);
    pass.draw(3);
    pass.end();
  }
  queue.submit(enc.finish());
  auto px = read_texture(resolved);
  EXPECT_EQ(px[7 * 8 + 0], rgba(255, 255, 255, 255));  // bottom-left: inside
  EXPECT_EQ(px[0 * 8 + 7], rgba(0, 0, 0, 255));        // top-right: outside
  int partial = 0;
  for (int i = 0; i < 8; ++i) {
    int v = gpu_test::channel(px[i * 8 + i], 0);
    // With one, two or three of four samples white, the average is about 64, 128 or 191, all well
    // inside 10 to 245. Rendering with one sample would give only 0 or 255 and a count of zero.
    if (v > 10 && v < 245) ++partial;
  }
  EXPECT_EQ(partial, 8) << "every diagonal pixel is partly covered";
}

TEST_F(RenderTest, DrawsHandedToTheRasteriserInChunksGiveTheBytesOfTheWholePass) {
  // 300 overlapping triangles at scattered depths, each its own draw, depth-tested and resolved
  // from 4x MSAA: the pass whole, then in chunks of one draw (more than a pass hands over), of
  // seven, and of more draws than it holds.
  ASSERT_TRUE(adapter.get_texture_format_features(TextureFormat::Rgba8Unorm).sample_count_supported(4));
  constexpr uint32_t kTriangles = 300, kSize = 64;
  // A fixed seed keeps the scene the same from run to run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The top 24 bits are
    // kept because a float holds 24-bit integers exactly, so the quotient lies in 0 up to but not
    // including 1 without rounding up to 1.
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  std::vector<Vertex> verts;
  std::vector<PerInstance> colors;
  for (uint32_t i = 0; i < kTriangles; ++i) {
    // The order of the next() calls fixes the scene. Separate declarators and braced lists are
    // evaluated left to right, so this does not depend on the compiler; the same calls as plain
    // function arguments would.
    const float cx = next() * 2 - 1, cy = next() * 2 - 1, z = next();
    // Corners lie within 0.4 of the centre on each axis, and the three share one depth. Depth
    // stays below 1, so it always passes against the cleared value.
    for (int k = 0; k < 3; ++k) verts.push_back({cx + next() * 0.8f - 0.4f, cy + next() * 0.8f - 0.4f, z});
    colors.push_back({0, 0, next(), next(), next(), 1});
  }
  auto vb = buffer_of(verts, BufferUsages::VERTEX);
  auto instb = buffer_of(colors, BufferUsages::VERTEX);
  const DepthStencilState ds = nearer_wins();
  auto pipe = color_pipeline(ds, {}, 4);
  ASSERT_TRUE(pipe.valid());
  // Renders the same scene into fresh textures, so that nothing carries over between runs and the
  // chunk size is the only thing that varies.
  auto draw = [&](uint32_t chunk) {
    auto ms = target(kSize, kSize, 4);
    auto resolved = target(kSize, kSize);
    auto depth = device.create_texture(
        gpu_test::tex2d("depth", kSize, kSize, TextureFormat::Depth32Float, TextureUsages::RENDER_ATTACHMENT, 1, 4));
    auto enc = device.create_command_encoder();
    {
      auto att = clear_to(ms, {0, 0, 0, 1});
      att.resolve_target = resolved.create_view();
      att.store = StoreOp::Discard;
      RenderPassDepthStencilAttachment da;
      da.view = depth.create_view();
      da.depth_load = LoadOp::Clear;
      da.depth_clear_value = 1.0f;
      auto pass = enc.begin_render_pass(
          {.color_attachments = {att}, .depth_stencil_attachment = da, .cpu_raster_chunk = chunk});
      pass.set_pipeline(pipe);
      pass.set_vertex_buffer(0, vb);
      pass.set_vertex_buffer(1, instb);
      // One draw per triangle gives the pass 300 draws to divide: chunks of 7 leave a remainder of
      // 6, and 1000 is more than there are.
      for (uint32_t i = 0; i < kTriangles; ++i) pass.draw(3, 1, i * 3, i);
      pass.end();
    }
    queue.submit(enc.finish());
    return read_texture(resolved);
  };
  // Zero is the reference run, the pass handed over whole; the other sizes are compared with it
  // word for word and without tolerance.
  const auto whole = draw(0);
  int covered = 0;
  for (uint32_t px : whole) covered += px != rgba(0, 0, 0, 255);
  // Keeps the comparison below from passing on empty images: more than 3686 of the 4096 pixels
  // must differ from the clear colour. The cast avoids comparing signed with unsigned.
  ASSERT_GT(covered, int(kSize * kSize * 9 / 10)) << "the triangles cover most of the target";
  for (uint32_t chunk : {1u, 7u, 1000u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(draw(chunk), whole);
  }
}

// A pass given an area clears, draws and resolves only inside it; one without covers all.
TEST_F(RenderTest, ALimitedPassClearsAndResolvesOnlyInsideItsArea) {
  ASSERT_TRUE(adapter.get_texture_format_features(TextureFormat::Rgba8Unorm).sample_count_supported(4));
  struct Case {
    const char* name;
    uint32_t samples;
    RenderArea area;
  };
  const Case cases[] = {{"one sample", 1, {2, 1, 3, 4}}, {"resolved", 4, {3, 2, 4, 3}}, {"whole", 4, {0, 0, 8, 6}}};
  for (const Case& c : cases) {
    auto resolved = target(8, 6);
    // With one sample the pass draws straight into the texture that is read, so both names have to
    // refer to the same one. With four, the result arrives through the resolve.
    auto ms = c.samples > 1 ? target(8, 6, c.samples) : resolved;
    auto enc = device.create_command_encoder();
    {
      // Red everywhere first, in both textures.
      auto att = clear_to(ms, {1, 0, 0, 1});
      if (c.samples > 1) att.resolve_target = resolved.create_view();
      auto pass = enc.begin_render_pass({.color_attachments = {att}});
      pass.end();
    }
    {
      auto att = clear_to(ms, {0, 1, 0, 1});
      if (c.samples > 1) att.resolve_target = resolved.create_view();
      // The second pass clears to green with no draws, so what changes is due to the clear and the
      // resolve alone. Outside the area, red from the first pass has to remain.
      auto pass = enc.begin_render_pass({.color_attachments = {att}, .render_area = c.area});
      pass.end();
    }
    queue.submit(enc.finish());
    const auto px = read_texture(resolved);
    ASSERT_EQ(px.size(), 48u) << c.name;
    for (uint32_t y = 0; y < 6; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        // The area is half-open: {2, 1, 3, 4} covers columns 2 to 4 and rows 1 to 4. The
        // whole-target case has no outside and must come out entirely green.
        const bool inside =
            x >= c.area.x && x < c.area.x + c.area.width && y >= c.area.y && y < c.area.y + c.area.height;
        EXPECT_EQ(px[y * 8 + x], inside ? rgba(0, 255, 0, 255) : rgba(255, 0, 0, 255))
            << c.name << " at " << x << ", " << y << ": " << hex(px[y * 8 + x]);
      }
  }
  // An area outside the attachments fails the pass; the next pass, given none, is whole.
  auto t = target(4, 4);
  device.push_error_scope(ErrorFilter::Validation);
  auto enc = device.create_command_encoder();
  {
    // Only the x extent is wrong: 2 + 3 = 5 passes the width of 4, while rows 2 to 3 fit. The
    // error is looked for after finish, with no submission.
    auto pass = enc.begin_render_pass(
        {.color_attachments = {clear_to(t, {0, 0, 1, 1})}, .render_area = RenderArea{2, 2, 3, 1}});
    pass.end();
  }
  (void)enc.finish();
  EXPECT_TRUE(device.pop_error_scope().has_value()) << "an area past the edge";
  auto again = device.create_command_encoder();
  {
    auto pass = again.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 1, 1})}});
    pass.end();
  }
  queue.submit(again.finish());
  for (uint32_t p : read_texture(t)) EXPECT_EQ(p, rgba(0, 0, 255, 255)) << hex(p);
}

TEST_F(RenderTest, IndirectDrawsHonourFirstInstance) {
  // In WebGPU a first instance other than zero in indirect arguments needs this feature, and the
  // records below depend on it.
  ASSERT_TRUE(contains(device.features(), Features::INDIRECT_FIRST_INSTANCE));
  RenderPipelineDescriptor d;
  d.layout = empty_layout();
  d.vertex.module = shader(instance_id_vert);
  d.fragment = FragmentState{shader(instance_id_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  // draw: (vertex count, instance count, first vertex, first instance); indexed: 5 words.
  std::vector<uint32_t> args = {6, 2, 0, 3, /* multi */ 6, 1, 0, 6, 6, 1, 0, 7};
  // The indexed form has a fifth word: index count, instance count, first index, base vertex,
  // first instance. The first instance is therefore the last word here too, at position 4 instead
  // of 3.
  std::vector<uint32_t> iargs = {6, 1, 0, 0, 1};
  std::vector<uint16_t> idx = {0, 1, 2, 3, 4, 5};
  auto ab = buffer_of(args, BufferUsages::INDIRECT);
  auto iab = buffer_of(iargs, BufferUsages::INDIRECT);
  auto ib = buffer_of(idx, BufferUsages::INDEX);
  auto t = target(8, 1);
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 0, 1})}});
    pass.set_pipeline(pipe);
    pass.draw_indirect(ab, 0);            // instances 3, 4
    pass.multi_draw_indirect(ab, 16, 2);  // instances 6, 7
    pass.set_index_buffer(ib, IndexFormat::Uint16);
    pass.draw_indexed_indirect(iab, 0);  // instance 1
    pass.end();
  }
  queue.submit(enc.finish());
  auto px = read_texture(t);
  // Instance n is expected to fill column n with red value n, so a wrong first instance shows up
  // both as a gap and as a misplaced or miscoloured column. Minus one marks a column that no draw
  // touches.
  const int expect[8] = {-1, 1, -1, 3, 4, -1, 6, 7};
  for (int i = 0; i < 8; ++i) {
    uint32_t want = expect[i] < 0 ? rgba(0, 0, 0, 255) : rgba(uint32_t(expect[i]), 0, 0, 255);
    EXPECT_EQ(px[i], want) << "column " << i << ": " << hex(px[i]);
  }
}

TEST_F(RenderTest, DepthOnlyPipelineWithoutFragmentStage) {
  std::vector<Vertex> verts = {{-1, -1, 0.25f}, {3, -1, 0.25f}, {-1, 3, 0.25f}};
  std::vector<PerInstance> col = {{0, 0, 1, 1, 1, 1}};
  auto vb = buffer_of(verts, BufferUsages::VERTEX);
  auto instb = buffer_of(col, BufferUsages::VERTEX);
  // Built by hand because color_pipeline always adds a fragment stage. The buffer layout has to
  // stay the same as there, since it feeds the same vertex shader from the same structs.
  RenderPipelineDescriptor d;
  d.layout = empty_layout();
  d.vertex.module = shader(vertex_color_vert);
  d.vertex.buffers = {
      {sizeof(Vertex), VertexStepMode::Vertex, {{VertexFormat::Float32x3, 0, 0}}},
      {sizeof(PerInstance),
       VertexStepMode::Instance,
       {{VertexFormat::Float32x2, 0, 1}, {VertexFormat::Float32x4, 8, 2}}},
  };
  DepthStencilState ds;
  ds.format = TextureFormat::Depth32Float;
  ds.depth_write_enabled = true;
  // With Always the comparison cannot reject the triangle, so this checks depth writing alone. The
  // clear value of 1.0 differs from 0.25, which proves that the value read back came from the
  // draw.
  ds.depth_compare = CompareFunction::Always;
  ds.bias.constant = 0;
  d.depth_stencil = ds;
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  auto depth = device.create_texture(gpu_test::tex2d("depth", 4, 4, TextureFormat::Depth32Float,
                                                     TextureUsages::RENDER_ATTACHMENT | TextureUsages::COPY_SRC));
  auto enc = device.create_command_encoder();
  {
    RenderPassDepthStencilAttachment da;
    da.view = depth.create_view();
    da.depth_load = LoadOp::Clear;
    da.depth_clear_value = 1.0f;
    // No colour attachments are given: the pass has depth only, matching a pipeline without colour
    // targets.
    auto pass = enc.begin_render_pass({.depth_stencil_attachment = da});
    pass.set_pipeline(pipe);
    pass.set_vertex_buffer(0, vb);
    pass.set_vertex_buffer(1, instb);
    pass.draw(3);
    pass.end();
  }
  queue.submit(enc.finish());
  auto px = read_texture(depth);
  float z;
  std::memcpy(&z, &px[5], 4);
  EXPECT_FLOAT_EQ(z, 0.25f);
}

TEST_F(RenderTest, LinePolygonModeDrawsOnlyEdges) {
  ASSERT_TRUE(contains(device.features(), Features::POLYGON_MODE_LINE));
  RenderPipelineDescriptor d;
  d.layout = empty_layout();
  d.vertex.module = shader(triangle_vert);
  d.primitive.polygon_mode = PolygonMode::Line;
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  auto t = target(20, 20);
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 0, 1})}});
    pass.set_pipeline(pipe);
    pass.draw(3);
    pass.end();
  }
  queue.submit(enc.finish());
  auto px = read_texture(t);
  // Row 12, column 10 lies at clip (0.05, -0.25), well away from the edges; filled polygons would
  // make it red.
  EXPECT_EQ(px[12 * 20 + 10], rgba(0, 0, 0, 255)) << "the inside stays clear";
  // Two rows are accepted because the boundary between rows 17 and 18 is at clip y = 1 - 2 * 18 /
  // 20 = -0.8, and a line lying on it may be rasterised to either side. The or counts a column
  // once even if both rows are red, and ten of twenty columns are enough.
  int red_on_bottom_edge = 0;
  for (int x = 0; x < 20; ++x)
    red_on_bottom_edge += px[17 * 20 + x] == rgba(255, 0, 0, 255) || px[18 * 20 + x] == rgba(255, 0, 0, 255);
  EXPECT_GE(red_on_bottom_edge, 10);
}

TEST_F(RenderTest, DrawsPastTheBoundVerticesOrInstancesFailAfterDrawsThatFit) {
  // 8 vertices and 4 instances bound; the first draw of each case fits, the second does not.
  auto vb = buffer_of(std::vector<Vertex>(8), BufferUsages::VERTEX, "verts");
  auto instb = buffer_of(std::vector<PerInstance>(4), BufferUsages::VERTEX, "instances");
  auto ib = buffer_of(std::vector<uint16_t>(6), BufferUsages::INDEX, "indices");
  auto pipe = color_pipeline();
  ASSERT_TRUE(pipe.valid());
  struct Case {
    const char* name;
    std::function<void(RenderPass&)> draws;
    const char* expect;
  };
  // The bytes needed are the end of the range times the stride: vertices 6..9 need 9 * 12 = 108
  // and instances 3..5 need 5 * 24 = 120. For the last vertex, UINT32_MAX + 2 is 4294967297; in 32
  // bits it would wrap to 1 and seem to fit. The fitting draw comes first so that checking only
  // the first draw of a pass would not be enough.
  const std::vector<Case> cases = {
      {"fits", [](RenderPass& p) { p.draw(8, 4); }, nullptr},
      {"vertices", [](RenderPass& p) { p.draw(3, 1, 5); p.draw(3, 1, 6); },
       "the vertex range 6..9 needs 108 bytes of vertex buffer slot 0, which has 96"},
      {"instances", [](RenderPass& p) { p.draw(3, 2, 0, 2); p.draw(3, 2, 0, 3); },
       "the instance range 3..5 needs 120 bytes of vertex buffer slot 1, which has 96"},
      {"indexed instances", [](RenderPass& p) { p.draw_indexed(6, 4); p.draw_indexed(6, 5); },
       "the instance range 0..5 needs 120 bytes of vertex buffer slot 1, which has 96"},
      {"indices", [](RenderPass& p) { p.draw_indexed(6); p.draw_indexed(6, 1, 1); },
       "indices 1..7 are past the end of the index buffer (6 indices)"},
      // The 32-bit firsts and counts add up past 2^32 without wrapping round to the start.
      {"last vertex", [](RenderPass& p) { p.draw(1, 1, 7); p.draw(2, 1, UINT32_MAX); },
       "the vertex range 4294967295..4294967297 needs 51539607564 bytes of vertex buffer slot 0, which has 96"},
      {"last instance", [](RenderPass& p) { p.draw(3, 1, 0, 3); p.draw(3, UINT32_MAX, 0, UINT32_MAX); },
       "the instance range 4294967295..8589934590 needs 206158430160 bytes of vertex buffer slot 1, which has 96"},
      {"last index", [](RenderPass& p) { p.draw_indexed(1, 1, 5); p.draw_indexed(UINT32_MAX, 1, UINT32_MAX); },
       "indices 4294967295..8589934590 are past the end of the index buffer (6 indices)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = target(4, 4);
    auto enc = device.create_command_encoder(c.name);
    device.push_error_scope(ErrorFilter::Validation);
    {
      auto pass = enc.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 0, 1})}});
      pass.set_pipeline(pipe);
      pass.set_vertex_buffer(0, vb);
      pass.set_vertex_buffer(1, instb);
      pass.set_index_buffer(ib, IndexFormat::Uint16);
      c.draws(pass);
      pass.end();
    }
    auto cb = enc.finish();
    auto err = device.pop_error_scope();
    if (!c.expect) {
      // The message is read only when the check fails, since gtest evaluates streamed operands on
      // failure alone; err holds a value in that case.
      EXPECT_FALSE(err) << err->message;
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err->message.find(c.expect), std::string::npos) << err->message;
    }
  }
}

TEST_F(RenderTest, AttachmentsRenderToDisjointLayers) {
  // Two layers of one texture are two attachments; one view given twice is refused.
  auto t = device.create_texture(gpu_test::tex2d("layers", 4, 4, TextureFormat::Rgba8Unorm, TARGET, 1, 1, 2));
  // Each view is narrowed to a single layer. Overlap is judged by mip level and layer, so two such
  // views of one texture may be attached together as long as the layers differ.
  auto layer = [&](uint32_t i, Color c) {
    RenderPassColorAttachment a;
    a.view = t.create_view({.dimension = TextureViewDimension::D2, .base_array_layer = i, .array_layer_count = 1});
    a.clear_value = c;
    return a;
  };
  auto enc = device.create_command_encoder("layers");
  device.push_error_scope(ErrorFilter::Validation);
  enc.begin_render_pass({.color_attachments = {layer(0, {1, 0, 0, 1}), layer(1, {0, 0, 1, 1})}}).end();
  auto cb = enc.finish();
  auto err = device.pop_error_scope();
  EXPECT_FALSE(err) << err->message;
  queue.submit(cb);
  // The last two arguments are the mip level and the layer. Reading both layers shows that each
  // attachment reached its own layer and did not overwrite the other.
  EXPECT_EQ(read_texture(t, 0, 0)[0], rgba(255, 0, 0, 255));
  EXPECT_EQ(read_texture(t, 0, 1)[0], rgba(0, 0, 255, 255));

  auto twice = device.create_command_encoder("twice");
  // Attachment 0 uses layer 0 and is fine; the same view then fills slots 1 and 2. The expected
  // message names the later slot first, then the one it collides with.
  auto one = layer(1, {});
  device.push_error_scope(ErrorFilter::Validation);
  twice.begin_render_pass({.label = "same view", .color_attachments = {layer(0, {}), one, one}}).end();
  auto bad = twice.finish();
  err = device.pop_error_scope();
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("begin_render_pass \"same view\": colour attachment 2 overlaps colour attachment 1 "
                              "(mip level 0, layer 1 of texture \"layers\")"),
            std::string::npos)
      << err->message;
  device.push_error_scope(ErrorFilter::Validation);
  queue.submit(bad);
  EXPECT_TRUE(device.pop_error_scope());
}

TEST_F(RenderTest, ViewportsStayInTheDeviceRangeAndScissorRectanglesInsideTheAttachments) {
  RenderPipelineDescriptor d;
  d.layout = empty_layout();
  d.vertex.module = shader(fullscreen_vert);
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  struct Case {
    const char* name;
    std::function<void(RenderPass&)> set;
    const char* expect;  // none: the draw runs, red where `red` says
    bool red = false;
  };
  // A null message means the draw must run. In the wrapping case, x + width is 2147483647 +
  // 2147483651 = 4294967298, which is 2 in 32 bits and would look as if it fitted a width of 4. An
  // x of 2^31 turns negative when read as a signed 32-bit offset. The empty scissor at (4, 4)
  // touches the corner without leaving the attachments, so it is valid.
  const std::vector<Case> cases = {
      {"whole", [](RenderPass&) {}, nullptr, true},
      // Vulkan takes no viewport of zero area: it draws nothing.
      {"empty viewport", [](RenderPass& p) { p.set_viewport(0, 0, 0, 4, 0, 1); }, nullptr, false},
      {"empty scissor", [](RenderPass& p) { p.set_scissor_rect(4, 4, 0, 0); }, nullptr, false},
      // A viewport may reach past the attachments: the full-screen triangle still covers texel 0.
      {"viewport past the edge", [](RenderPass& p) { p.set_viewport(-2, -2, 8, 8, 0, 1); }, nullptr, true},
      {"viewport off the attachments", [](RenderPass& p) { p.set_viewport(100, 100, 4, 4, 0, 1); }, nullptr, false},
      {"huge viewport", [](RenderPass& p) { p.set_viewport(0, 0, 1e30f, 4, 0, 1); },
       "set_viewport: the viewport is larger than the limit"},
      {"viewport past the range", [](RenderPass& p) { p.set_viewport(-1e9f, 0, 4, 4, 0, 1); },
       "set_viewport: the viewport leaves the range"},
      {"viewport not a number", [](RenderPass& p) { p.set_viewport(std::nanf(""), 0, 4, 4, 0, 1); },
       "set_viewport: the viewport is not finite"},
      {"scissor past 2^31", [](RenderPass& p) { p.set_scissor_rect(1u << 31, 0, 4, 4); },
       "set_scissor_rect: the rectangle at 2147483648, 0 of 4 x 4 leaves the attachments of 4 x 4"},
      {"scissor wrapping", [](RenderPass& p) { p.set_scissor_rect(INT32_MAX, 0, INT32_MAX + 4u, 4); },
       "set_scissor_rect: the rectangle at 2147483647, 0 of 2147483651 x 4 leaves the attachments of 4 x 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = target(4, 4);
    auto enc = device.create_command_encoder(c.name);
    device.push_error_scope(ErrorFilter::Validation);
    {
      auto pass = enc.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 0, 1})}});
      pass.set_pipeline(pipe);
      // Applied after the pipeline and before the draw, so the draw sees the changed state; the
      // first case changes nothing and shows the default covers the target.
      c.set(pass);
      pass.draw(3);
      pass.end();
    }
    auto cb = enc.finish();
    auto err = device.pop_error_scope();
    if (c.expect) {
      EXPECT_NE(err ? err->message.find(c.expect) : std::string::npos, std::string::npos)
          << (err ? err->message : "no error");
      continue;
    }
    if (err) {
      ADD_FAILURE() << err->message;
      continue;
    }
    queue.submit(cb);
    const auto px = read_texture(t);
    // One texel is enough: the full-screen triangle either reaches the top-left corner or is kept
    // off the target altogether.
    EXPECT_EQ(px[0], c.red ? rgba(255, 0, 0, 255) : rgba(0, 0, 0, 255)) << hex(px[0]);
  }
}

TEST_F(RenderTest, IndirectOffsetsWhoseEndPassesTwoToTheSixtyFourAreRejected) {
  // offset + the arguments' size wraps round to a few bytes into the buffer: the driver would
  // read 2^64 - 4 bytes past its start.
  constexpr uint64_t offset = UINT64_MAX - 3;
  auto ind = device.create_buffer({.label = "args", .size = 64, .usage = BufferUsages::INDIRECT});
  auto ib = buffer_of(std::vector<uint16_t>(6), BufferUsages::INDEX, "indices");
  RenderPipelineDescriptor d;
  d.layout = empty_layout();
  d.vertex.module = shader(triangle_vert);
  d.fragment = FragmentState{shader(red_frag), "main", {ColorTargetState{}}};
  auto pipe = device.create_render_pipeline(d);
  ASSERT_TRUE(pipe.valid());
  struct Case {
    const char* name;
    std::function<void(RenderPass&)> draw;
    const char* expect;
  };
  const bool multi = contains(device.features(), Features::MULTI_DRAW_INDIRECT);
  // The expected ends exceed 2^64, so they cannot be printed from a plain 64-bit sum. They are the
  // offset plus 16 bytes for a draw, 20 for an indexed draw with its fifth word, and 2 * 16 = 32
  // for two draws.
  std::vector<Case> cases = {
      {"draw_indirect", [&](RenderPass& p) { p.draw_indirect(ind, offset); },
       "draw_indirect: the indirect range 18446744073709551612..18446744073709551628 is past the end of buffer "
       "\"args\" of size 64"},
      {"draw_indexed_indirect", [&](RenderPass& p) { p.draw_indexed_indirect(ind, offset); },
       "draw_indexed_indirect: the indirect range 18446744073709551612..18446744073709551632 is past the end of buffer "
       "\"args\""},
  };
  // Added only where the device has the feature, so that the error matched is the one about the
  // range.
  if (multi)
    cases.push_back({"multi_draw_indirect", [&](RenderPass& p) { p.multi_draw_indirect(ind, offset, 2); },
                     "multi_draw_indirect: the indirect range 18446744073709551612..18446744073709551644 is past the "
                     "end of buffer \"args\""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = target(4, 4);
    auto enc = device.create_command_encoder(c.name);
    device.push_error_scope(ErrorFilter::Validation);
    {
      auto pass = enc.begin_render_pass({.color_attachments = {clear_to(t, {0, 0, 0, 1})}});
      // The index buffer is bound for all cases, though only the indexed draw needs it; without it
      // that draw could fail for a different reason.
      pass.set_pipeline(pipe);
      pass.set_index_buffer(ib, IndexFormat::Uint16);
      c.draw(pass);
      pass.end();
    }
    auto cb = enc.finish();
    auto err = device.pop_error_scope();
    ASSERT_TRUE(err);
    EXPECT_NE(err->message.find(c.expect), std::string::npos) << err->message;
    // The invalid buffer never reaches the driver.
    device.push_error_scope(ErrorFilter::Validation);
    queue.submit(cb);
    EXPECT_TRUE(device.pop_error_scope());
    device.poll_wait();
  }
}

}  // namespace
