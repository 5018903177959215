// The passes that bring a view to its output, drawn on lavapipe into image targets: upscaling
// with each blend choice and viewport, MSAA writeback between two cameras on one target, and
// every tonemapping method against the same arithmetic done on the CPU, the tables decoded and
// filtered there too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "pipeline_app.hpp"

// Written by the build from the package's .ktx2 tables.
extern const unsigned char quorvel_tonemapping_agx_lut[];
extern const std::size_t quorvel_tonemapping_agx_lut_size;
extern const unsigned char quorvel_tonemapping_blender_filmic_lut[];
extern const std::size_t quorvel_tonemapping_blender_filmic_lut_size;
extern const unsigned char quorvel_tonemapping_tony_mc_mapface_lut[];
extern const std::size_t quorvel_tonemapping_tony_mc_mapface_lut_size;

namespace view_output_test_local {
namespace {

using namespace pipeline_test;
using quorvel_core_pipeline::msaa_writeback::MsaaWritebackBlitPipeline;
using quorvel_core_pipeline::tonemapping::Tonemapping;
using ViewSpec = PipelineApp::ViewSpec;
using camera::clear_color::ClearColorConfig;

class ViewOutput : public render_test::RenderAppTest {};

// Frames until the tonemapping pipelines compiled; the node skips views until then.
void settle(PipelineApp& p, int frames = 4) {
  // The count is fixed and nothing here checks that compiling has ended, so a pipeline still
  // missing after these frames shows up later as wrong texels or a null pipeline, not as a
  // timeout.
  for (int i = 0; i < frames; ++i) p.frame();
}

// Entry 0 is the one the tests compare with gradient(x, y); other entries are compared with a
// single flat colour.
PaintOp whole(std::uint32_t entry) { return PaintOp{0, 0, kW, kH, entry}; }

TEST_F(ViewOutput, UpscalingCopiesEachViewOntoItsOutputWithItsBlendAndViewport) {
  PipelineApp p;
  const Rgba red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1};
  for (std::uint32_t t = 1; t <= 8; ++t) p.add_target(t);
  // One times source plus one times destination, for colour and for alpha alike. Alpha therefore
  // adds up too and can pass 1, which target 4 relies on.
  gpu::BlendState additive{{gpu::BlendFactor::One, gpu::BlendFactor::One, gpu::BlendOperation::Add},
                           {gpu::BlendFactor::One, gpu::BlendFactor::One, gpu::BlendOperation::Add}};
  camera::CameraOutputMode add_mode;
  add_mode.blend_state = additive;
  camera::CameraOutputMode green_clear;
  green_clear.clear_color = ClearColorConfig::custom(quorvel_color::color::LinearRgba{0, 1, 0, 1});
  // With no clear colour the output is loaded, so texels outside the viewport keep whatever the
  // target held before the frame.
  camera::CameraOutputMode keep;
  keep.clear_color = ClearColorConfig::none();

  // 1: a plain copy; 2: a viewport on a cleared output; 3: a later camera alpha-blends;
  // 4: a later camera's own blend state; 5: a camera that skips writing neither clears nor
  // counts as a writer; 6: a viewport on an output that is loaded, never cleared; 7 and 8:
  // viewports that reach past the output (as one does when its target shrinks under it).
  p.spawn_view({.target = 1, .paint = {whole(0)}});
  // The viewport covers x 8 to 23 and y 4 to 11. The expected gradient is indexed by position on
  // the target, not by position inside the viewport, so a copy that restarts the image at the
  // viewport's corner fails.
  p.spawn_view({.target = 2,
                .viewport = camera::Viewport{{8, 4}, {16, 8}, {}},
                .output_mode = green_clear,
                .paint = {whole(0)}});
  p.spawn_view({.target = 3, .paint = {whole(1)}});
  p.spawn_view({.target = 3, .target_sort_index = 1, .paint = {whole(4)}});
  p.spawn_view({.target = 4, .paint = {whole(1)}});
  // Both cameras write the same target, and target_sort_index puts this one second. Its blend
  // state is given explicitly, so it must be used in place of the alpha blend that target 3 gets
  // by default.
  p.spawn_view({.target = 4, .target_sort_index = 1, .output_mode = add_mode, .paint = {whole(3)}});
  // If this skipped camera counted as a writer, the next one would blend over the target as on
  // target 3. Expecting its colour unblended, alpha 0.5 included, shows that it is treated as the
  // first.
  p.spawn_view({.target = 5, .output_mode = camera::CameraOutputMode::skip(), .paint = {whole(1)}});
  p.spawn_view({.target = 5, .target_sort_index = 1, .paint = {whole(4)}});
  p.spawn_view(
      {.target = 6, .viewport = camera::Viewport{{0, 0}, {16, 16}, {}}, .output_mode = keep, .paint = {whole(0)}});
  // The viewport would end at x 40 and y 24. Only the part that lies on the target can be drawn,
  // and the rest of the target must still show the green clear.
  p.spawn_view({.target = 7,
                .viewport = camera::Viewport{{24, 8}, {16, 16}, {}},
                .output_mode = green_clear,
                .paint = {whole(0)}});
  p.spawn_view({.target = 8,
                .viewport = camera::Viewport{{8, 4}, {kW, kH}, {}},
                .output_mode = green_clear,
                .paint = {whole(0)}});
  p.frame();
  // The fill has to sit between two frames. The second frame redraws only the 16 by 16 viewport of
  // target 6, so blue beyond it survives only if the output is loaded.
  p.fill_target(6, blue);
  // The second frame also checks that blending does not build up: on target 4 the first camera
  // replaces the texels again, so alpha is 2 after both frames, not 4.
  p.frame();

  struct Case {
    std::uint32_t target;
    std::function<Rgba(std::uint32_t, std::uint32_t)> want;
  };
  // Each case gives the wanted colour as a function of the texel's position, so flat results and
  // viewport cut-outs go through the same loop.
  const std::vector<Case> cases = {
      {1, [](auto x, auto y) { return gradient(x, y); }},
      {2, [&](auto x, auto y) { return x >= 8 && x < 24 && y >= 4 && y < 12 ? gradient(x, y) : green; }},
      {3,
       [](auto, auto) {
         // White with alpha 0.5 over opaque red: red is 0.5 + 0.5 * 1 = 1, green and blue are 0.5
         // + 0.5 * 0 = 0.5, and alpha is 0.5 + 0.5 * 1 = 1.
         return Rgba{1, 0.5f, 0.5f, 1};
       }},
      {4,
       [](auto, auto) {
         // Plain addition of red {1, 0, 0, 1} and blue {0, 0, 1, 1}. An alpha of 2 also shows that
         // the target does not clamp to 1.
         return Rgba{1, 0, 1, 2};
       }},
      {5,
       [](auto, auto) {
         return Rgba{1, 1, 1, 0.5f};
       }},
      {6, [&](auto x, auto y) { return x < 16 ? gradient(x, y) : blue; }},
      {7, [&](auto x, auto y) { return x >= 24 && y >= 8 ? gradient(x, y) : green; }},
      {8, [&](auto x, auto y) { return x >= 8 && y >= 4 ? gradient(x, y) : green; }},
  };
  (void)red;
  for (const Case& c : cases) {
    const std::vector<Rgba> texels = p.read_target(c.target);
    int wrong = 0;
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const Rgba got = texels[y * kW + x], want = c.want(x, y);
        // The increment runs only when the texel is off, because && stops early. At most three
        // texels per target are reported, so one broken pass does not flood the log.
        if (!near(got, want, 1.0f / 512) && wrong++ < 3) {
          ADD_FAILURE() << "target " << c.target << " at " << x << ", " << y << ": " << text(got) << " want "
                        << text(want);
        }
      }
    }
  }
}

TEST_F(ViewOutput, BlitKeysShareOnePipelinePerKey) {
  PipelineApp p;
  auto& pipelines = p.rw().resource<quorvel_core_pipeline::blit::SpecializedBlitPipelines>();
  const auto& blit = p.rw().resource<quorvel_core_pipeline::blit::BlitPipeline>();
  const auto& cache = p.rw().resource<render_resource::pipeline_cache::PipelineCache>();
  using quorvel_core_pipeline::blit::BlitKey;
  // The three keys differ from one another in a single field, blend state or sample count, so each
  // inequality below tests that field's part in the key.
  const BlitKey plain{gpu::TextureFormat::Rgba16Float, std::nullopt, 1};
  const BlitKey blended{gpu::TextureFormat::Rgba16Float, quorvel_core_pipeline::blit::alpha_blending(), 1};
  const BlitKey four{gpu::TextureFormat::Rgba16Float, std::nullopt, 4};
  const auto a = pipelines.specialize(cache, blit, plain);
  // Asking again with an equal key must hand back the cached id and not queue a second pipeline.
  EXPECT_EQ(pipelines.specialize(cache, blit, plain), a);
  EXPECT_NE(pipelines.specialize(cache, blit, blended), a);
  EXPECT_NE(pipelines.specialize(cache, blit, four), a);
  // Four calls were made with three distinct keys. The exact count holds because this test spawns
  // no view and draws no frame that could add keys of its own.
  EXPECT_EQ(pipelines.size(), 3u);

  // These calls go to the blit pipeline itself and return descriptors, so the fields can be
  // checked without waiting for anything to compile.
  const auto d_plain = blit.specialize(plain), d_blended = blit.specialize(blended), d_four = blit.specialize(four);
  EXPECT_EQ(d_plain.label, std::optional<std::string>("blit pipeline"));
  EXPECT_EQ(d_four.multisample.count, 4u);
  EXPECT_FALSE(d_plain.fragment->targets[0]->blend.has_value());
  ASSERT_TRUE(d_blended.fragment->targets[0]->blend.has_value());
  EXPECT_EQ(d_blended.fragment->targets[0]->blend->color.src_factor, gpu::BlendFactor::SrcAlpha);
  EXPECT_EQ(d_blended.vertex.entry_point, "fullscreen_vertex_shader");
  // The fullscreen vertex stage takes no vertex input, so a blit can be drawn with no vertex
  // buffer bound.
  EXPECT_TRUE(d_blended.vertex.buffers.empty());
}

TEST_F(ViewOutput, ABlitPipelineAlreadyPresentAtFinishStays) {
  render_resource::BindGroupLayoutId kept;
  // The callback gets the app while it is being built, before the plugins finish. That is the
  // moment at which a blit pipeline inserted by hand must be respected.
  PipelineApp p([&](quorvel_app::App& app) {
    World& rw = app.require_sub_app(RenderApp{}).world();
    // The renderer's device reaches the render world only when the plugins finish.
    World with_device;
    // A throwaway world holding just the device is enough for from_world, and it leaves the render
    // world without a device until the plugins put one there.
    with_device.insert_resource(render_test::gpu_context().resources.device);
    auto pipeline = quorvel_core_pipeline::blit::BlitPipeline::from_world(with_device);
    // The id is taken before the move on the next line, since the pipeline must not be read after
    // it has been moved from.
    kept = pipeline.texture_layout.id();
    rw.insert_resource(std::move(pipeline));
  });
  // Had finishing built its own blit pipeline over this one, the layout would be a new object with
  // another id.
  EXPECT_EQ(p.rw().resource<quorvel_core_pipeline::blit::BlitPipeline>().texture_layout.id(), kept);
}

TEST_F(ViewOutput, MsaaWritebackKeepsWhatAnEarlierCameraDrewOnTheTarget) {
  PipelineApp p;
  p.add_target(1);
  p.add_target(2);
  const auto blue_clear = ClearColorConfig::custom(quorvel_color::color::LinearRgba{0, 0, 1, 1});
  // The earlier camera draws the left half red; the later one the right half green over a
  // blue clear. With writeback the red survives; without, the later camera's clear covers it.
  const Entity first = p.spawn_view({.target = 1, .msaa = view::Msaa::Sample4, .paint = {{0, 0, 16, kH, 1}}});
  // PaintOp reads x, y, width, height, entry, so this paints x 16 to 31 and leaves the left half
  // to the clear or to the written-back image.
  const Entity later = p.spawn_view({.target = 1,
                                     .msaa = view::Msaa::Sample4,
                                     .target_sort_index = 1,
                                     .clear = blue_clear,
                                     .paint = {{16, 0, 16, kH, 2}}});
  // Target 2 repeats the two cameras of target 1, with writeback turned off on the later one as
  // the only difference. Any change in the left half therefore comes from the writeback.
  p.spawn_view({.target = 2, .msaa = view::Msaa::Sample4, .paint = {{0, 0, 16, kH, 1}}});
  const Entity no_writeback = p.spawn_view({.target = 2,
                                            .msaa = view::Msaa::Sample4,
                                            .target_sort_index = 1,
                                            .msaa_writeback = false,
                                            .clear = blue_clear,
                                            .paint = {{16, 0, 16, kH, 2}}});
  // A later camera that paints nothing: no pass of its own resolves the written-back samples,
  // so the copy's resolve must still be recorded before its output reads the texture.
  p.add_target(3);
  p.spawn_view({.target = 3, .msaa = view::Msaa::Sample4, .paint = {{0, 0, 16, kH, 1}}});
  // ClearColorConfig::none makes this camera load its texture, so with nothing painted its output
  // is exactly what the writeback copied: red on the left and the first camera's black background
  // on the right.
  const Entity idle = p.spawn_view({.target = 3,
                                    .msaa = view::Msaa::Sample4,
                                    .target_sort_index = 1,
                                    .clear = ClearColorConfig::none()});
  settle(p);
  // The component is expected here although the camera paints nothing: what matters is that an
  // earlier camera wrote the target, not what this one draws.
  EXPECT_NE(p.rw().get<MsaaWritebackBlitPipeline>(idle), nullptr);
  EXPECT_EQ(p.rw().get<MsaaWritebackBlitPipeline>(first), nullptr) << "the first camera on a target";
  EXPECT_NE(p.rw().get<MsaaWritebackBlitPipeline>(later), nullptr);
  EXPECT_EQ(p.rw().get<MsaaWritebackBlitPipeline>(no_writeback), nullptr);

  const Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, black{0, 0, 0, 1};
  // Left and right colours per target. On target 2 the left is the later camera's blue clear; on
  // targets 1 and 3 it is the first camera's red.
  for (auto [target, left, right] :
       {std::tuple{1u, red, green}, std::tuple{2u, blue, green}, std::tuple{3u, red, black}}) {
    const std::vector<Rgba> texels = p.read_target(target);
    // Away from the seam, where lavapipe's scissor shares the edge pixel's samples.
    for (std::uint32_t x : {0u, 7u, 14u, 17u, 31u}) {
      const Rgba want = x < 16 ? left : right;
      EXPECT_TRUE(near(texels[8 * kW + x], want, 1e-3f))
          << "target " << target << " x " << x << ": " << text(texels[8 * kW + x]);
    }
  }

  // Dropping to one sample removes the component in that frame.
  *p.rw().get_mut<view::Msaa>(later) = view::Msaa::Off;
  p.frame();
  EXPECT_EQ(p.rw().get<MsaaWritebackBlitPipeline>(later), nullptr);
}

// The multisampled texture is not cleared before the copy: every sample of every texel must
// come from this frame's copy, none from what the later camera drew there the frame before.
TEST_F(ViewOutput, MsaaWritebackReplacesEverySampleOfTheFrameBefore) {
  PipelineApp p;
  p.add_target(1);
  // Without multisampling the earlier camera leaves the later one's samples alone.
  p.spawn_view({.target = 1, .paint = {whole(1)}});
  // Clear none is essential here: a clear would wipe last frame's samples by itself and hide a
  // copy that reaches only some of them.
  const Entity later = p.spawn_view({.target = 1,
                                     .msaa = view::Msaa::Sample4,
                                     .target_sort_index = 1,
                                     .clear = ClearColorConfig::none(),
                                     .paint = {{0, 0, 8, kH, 2}}});
  settle(p);
  const Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1};
  // The later camera's green strip moves right frame by frame over the earlier camera's red.
  for (std::uint32_t strip : {8u, 16u, 24u}) {
    // Only the strip's position changes. After settling, green lies at x 0 to 7; with strip 8
    // those columns must be red again, and red can reach them only through the copy.
    p.rw().get_mut<PaintOps>(later)->ops = {{strip, 0, 8, kH, 2}};
    // Exactly one frame per position, read back at once. A second frame at the same position could
    // cover up samples left over from the position before.
    p.frame();
    const std::vector<Rgba> texels = p.read_target(1);
    int wrong = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        // Off the strip's seams, where lavapipe's scissor shares the edge pixel's samples.
        if (x + 1 == strip || x == strip || x == strip + 7 || x == strip + 8) continue;
        const Rgba want = x > strip && x < strip + 8 ? green : red;
        if (!near(texels[y * kW + x], want, 1e-3f) && wrong++ == 0)
          ADD_FAILURE() << "strip at " << strip << ", texel " << x << ", " << y << ": " << text(texels[y * kW + x]);
      }
    EXPECT_EQ(wrong, 0) << "strip at " << strip;
  }
}

// The shader's arithmetic for the methods without a table, neutral grading.
struct Vec3 {
  // Doubles keep the reference's own rounding far below the tolerances, which are sized for
  // half-float output.
  double r, g, b;
};
// The Rec. 709 weights, which add up to 1, so a grey has its own channel value as luminance.
double luminance(Vec3 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

// A built-in table decoded on the CPU: texels in x, then y, then z order.
struct Table {
  // Edge length of the cube; the same value serves for width, height and depth.
  std::uint32_t n = 0;
  std::vector<Vec3> texels;
  Vec3 texel(int x, int y, int z) const {
    // Indices outside the table are pulled to the nearest face. sample asks for -1 and n at the
    // borders, so without this it would read outside the vector.
    auto c = [&](int v) { return std::size_t(std::clamp(v, 0, int(n) - 1)); };
    // x runs fastest and z slowest. With n = 32, texel (1, 2, 3) is at (3 * 32 + 2) * 32 + 1 =
    // 3137.
    return texels[(c(z) * n + c(y)) * n + c(x)];
  }
  // Trilinear filtering with clamp to edge, as the table sampler does.
  Vec3 sample(Vec3 p) const {
    // Texel centres sit at (i + 0.5) / n, hence the half subtracted. With n = 32, a coordinate of
    // 0.5 gives 15.5, an even mix of texels 15 and 16.
    const double fx = p.r * n - 0.5, fy = p.g * n - 0.5, fz = p.b * n - 0.5;
    // floor is needed because a plain cast rounds toward zero. A coordinate of 0 gives -0.5, which
    // must start at texel -1 with weight 0.5, not at texel 0 with weight -0.5.
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy)), z0 = int(std::floor(fz));
    const double ax = fx - x0, ay = fy - y0, az = fz - z0;
    Vec3 out{0, 0, 0};
    // The three bits of k pick the near or far texel along x, y and z, so the loop visits the
    // eight corners of the cell. Their weights add up to 1.
    for (int k = 0; k < 8; ++k) {
      const int dx = k & 1, dy = k >> 1 & 1, dz = k >> 2;
      const double w = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay) * (dz ? az : 1 - az);
      const Vec3 t = texel(x0 + dx, y0 + dy, z0 + dz);
      out = {out.r + w * t.r, out.g + w * t.g, out.b + w * t.b};
    }
    return out;
  }
};
Table decode_table(const unsigned char* bytes, std::size_t size) {
  const auto image = quorvel_core_pipeline::tonemapping::tonemapping::load_tonemapping_lut({bytes, size});
  Table t;
  // Only the width is read. The table is taken to be a cube stored without padding, with its first
  // level at the start of the data.
  t.n = image.width();
  const std::size_t count = std::size_t(t.n) * t.n * t.n;
  // Rgba16Float has eight bytes per texel. Any other format is read by the else branch as four
  // bytes with a shared exponent, so a table in a third format would need a branch of its own.
  if (image.texture_descriptor.format == gpu::TextureFormat::Rgba16Float) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint16_t h[4];
      std::memcpy(h, image.data.data() + i * 8, 8);
      // The fourth half, alpha, is read along with the rest but dropped, as the tables supply
      // colour only.
      t.texels.push_back({PipelineApp::from_half(h[0]), PipelineApp::from_half(h[1]), PipelineApp::from_half(h[2])});
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t v;
      std::memcpy(&v, image.data.data() + i * 4, 4);
      // Shared-exponent texel: three 9-bit mantissas with red lowest, and a 5-bit exponent on top
      // with bias 15. The further 9 turns the mantissa into a fraction: exponent 16 with mantissa
      // 256 is 256 * 2^-8 = 1.
      const double scale = std::ldexp(1.0, int(v >> 27) - 15 - 9);
      t.texels.push_back({(v & 511) * scale, (v >> 9 & 511) * scale, (v >> 18 & 511) * scale});
    }
  }
  return t;
}
const Table& table_of(Tonemapping m) {
  // Static locals, so the first call for any table method decodes all three and later calls reuse
  // them. The returned reference stays valid until the program ends.
  static const Table agx = decode_table(quorvel_tonemapping_agx_lut, quorvel_tonemapping_agx_lut_size);
  static const Table tony = decode_table(quorvel_tonemapping_tony_mc_mapface_lut, quorvel_tonemapping_tony_mc_mapface_lut_size);
  static const Table filmic =
      decode_table(quorvel_tonemapping_blender_filmic_lut, quorvel_tonemapping_blender_filmic_lut_size);
  // Whatever is not AgX or TonyMcMapface gets the filmic table. table_reference calls this only
  // for the three table methods, so nothing else falls through.
  return m == Tonemapping::AgX ? agx : m == Tonemapping::TonyMcMapface ? tony : filmic;
}
// Maps each channel to 0..1 on a log2 scale between lo and hi stops around 0.18. For lo -10 and hi
// 6.5, an input of 0.18 has log 0 and lands at 10 / 16.5, about 0.606.
Vec3 normalized_log2(Vec3 c, double lo, double hi) {
  auto f = [&](double v) {
    v = std::max(v, 0.0);
    // Keeps log2 away from zero. An input of 0 becomes a log of about -13.5, below both lower
    // limits in use, so it clamps to lo and yields 0.
    if (v < 0.00003051757) v += 0.00001525878;
    return (std::clamp(std::log2(v / 0.18), lo, hi) - lo) / (hi - lo);
  };
  return {f(c.r), f(c.g), f(c.b)};
}
// Squeezes 0..1 onto the span between the first and last texel centres. For n = 32, 0 becomes
// 0.015625 and 1 becomes 0.984375, so the ends of the range hit the end texels exactly.
Vec3 lut_coordinate(Vec3 x, double n) {
  auto f = [&](double v) { return v * ((n - 1) / n) + 0.5 / n; };
  return {f(x.r), f(x.g), f(x.b)};
}
// The table methods: the shader's encoding of the colour, then the table sampled there.
Vec3 table_reference(Tonemapping m, Vec3 c) {
  auto sat = [](Vec3 v) { return Vec3{std::clamp(v.r, 0.0, 1.0), std::clamp(v.g, 0.0, 1.0), std::clamp(v.b, 0.0, 1.0)}; };
  switch (m) {
    case Tonemapping::AgX: {
      // Takes one matrix row and multiplies it by the captured colour. Each of the three rows adds
      // up to very nearly 1, so greys stay almost grey through the inset.
      auto dot = [&](double x, double y, double z) { return c.r * x + c.g * y + c.b * z; };
      const Vec3 inset{dot(0.84247906, 0.0784336, 0.07922375), dot(0.04232824, 0.87846864, 0.07916613),
                       dot(0.04237565, 0.0784336, 0.87914297)};
      // The 32 here, like the 48 and 64 in the cases below, has to equal the edge length of the
      // decoded table, since sample scales by that length and not by this number.
      return table_of(m).sample(lut_coordinate(sat(normalized_log2(inset, -10.0, 6.5)), 32));
    }
    case Tonemapping::TonyMcMapface: {
      // v / (v + 1) folds the open HDR range into 0..1, then the half-texel inset for 48 texels
      // follows. An input of 1 gives (23.5 + 0.5) / 48 = 0.5.
      auto f = [](double v) { return v / (v + 1) * (47.0 / 48.0) + 0.5 / 48.0; };
      return table_of(m).sample(sat({f(c.r), f(c.g), f(c.b)}));
    }
    case Tonemapping::BlenderFilmic:
      return table_of(m).sample(lut_coordinate(sat(normalized_log2(c, -11.0, 12.0)), 64));
    // A method with no encoding here yields a negative colour and never reaches table_of, which
    // would otherwise answer with the filmic table.
    default: return {-1, -1, -1};
  }
}

Vec3 reference(Tonemapping m, Vec3 c) {
  // Negative channels are cut to zero ahead of the switch, so this applies to None as well as to
  // the curves.
  c = {std::max(c.r, 0.0), std::max(c.g, 0.0), std::max(c.b, 0.0)};
  switch (m) {
    case Tonemapping::None: return c;
    case Tonemapping::Reinhard: return {c.r / (1 + c.r), c.g / (1 + c.g), c.b / (1 + c.b)};
    // The curve is applied to luminance and the channels are scaled by the ratio, which keeps
    // their proportions. White at 1 gives k = 0.5. The ratio divides by l, so colours passed here
    // need a luminance above zero.
    case Tonemapping::ReinhardLuminance: {
      const double l = luminance(c), k = (l / (1 + l)) / l;
      return {c.r * k, c.g * k, c.b * k};
    }
    // Three steps in fixed order: a matrix into the space of the curve, the curve per channel, and
    // a matrix back out.
    case Tonemapping::AcesFitted: {
      auto dot = [](Vec3 a, double x, double y, double z) { return a.r * x + a.g * y + a.b * z; };
      Vec3 v{dot(c, 0.59719, 0.35458, 0.04823), dot(c, 0.07600, 0.90834, 0.01566), dot(c, 0.02840, 0.13383, 0.83777)};
      auto fit = [](double x) {
        return (x * (x + 0.0245786) - 0.000090537) / (x * (0.983729 * x + 0.4329510) + 0.238081);
      };
      v = {fit(v.r), fit(v.g), fit(v.b)};
      Vec3 o{dot(v, 1.60475, -0.53108, -0.07367), dot(v, -0.10208, 1.10813, -0.00605),
             dot(v, -0.00327, -0.07276, 1.07602)};
      // The clamp comes last because the steps before it leave 0..1 on both sides: fit(0) is about
      // -0.0004, fit tends to 1.0165 for large inputs, and the outer matrix has negative terms.
      auto sat = [](double x) { return std::clamp(x, 0.0, 1.0); };
      return {sat(o.r), sat(o.g), sat(o.b)};
    }
    case Tonemapping::SomewhatBoringDisplayTransform: {
      const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
      // The weights of cb add up to zero, as do those of cr, so a grey has no chroma. bt is then 0
      // and the result is just the luminance curve times 0.97: an input of 1 gives about 0.613.
      const double cb = -0.1146 * c.r - 0.3854 * c.g + 0.5 * c.b;
      const double cr = 0.5 * c.r - 0.4542 * c.g - 0.0458 * c.b;
      auto curve = [](double v) { return 1 - std::exp(-v); };
      const double bt = curve(std::sqrt(cb * cb + cr * cr) * 2.4);
      // Nothing is desaturated until bt passes 0.7. As bt stays below 1, the product stays below
      // 0.24 and its square below 0.0576, so the pull toward y is always slight.
      double desat = std::max((bt - 0.7) * 0.8, 0.0);
      desat *= desat;
      const Vec3 d{c.r + (y - c.r) * desat, c.g + (y - c.g) * desat, c.b + (y - c.b) * desat};
      // The floor of 1e-5 guards the division for black: curve(0) is 0, so k becomes 0 and the
      // output is black instead of NaN.
      const double k = std::max(0.0, curve(y) / std::max(1e-5, luminance(c)));
      const Vec3 tm0{c.r * k, c.g * k, c.b * k}, tm1{curve(d.r), curve(d.g), curve(d.b)};
      // Squared chroma weight blends from tm0, which scales the colour by its luminance, to tm1,
      // which curves each channel separately. Strongly saturated colours lean toward tm1.
      const double w = bt * bt;
      return {(tm0.r + (tm1.r - tm0.r) * w) * 0.97, (tm0.g + (tm1.g - tm0.g) * w) * 0.97,
              (tm0.b + (tm1.b - tm0.b) * w) * 0.97};
    }
    default: return table_reference(m, c);
  }
}

TEST_F(ViewOutput, TonemappingMethodsMatchTheirArithmeticOnTheCpu) {
  PipelineApp p;
  const std::vector<Tonemapping> methods = {
      Tonemapping::None,          Tonemapping::Reinhard,     Tonemapping::ReinhardLuminance,
      Tonemapping::AcesFitted,    Tonemapping::AgX,          Tonemapping::SomewhatBoringDisplayTransform,
      Tonemapping::TonyMcMapface, Tonemapping::BlenderFilmic};
  // Bands of two rows of HDR colours, one view and target per method.
  const std::vector<std::uint32_t> bands = {1, 2, 3, 5, 6, 8, 9, 4};
  std::vector<Entity> views;
  for (std::size_t m = 0; m < methods.size(); ++m) {
    p.add_target(std::uint32_t(10 + m));
    std::vector<PaintOp> ops;
    for (std::uint32_t b = 0; b < bands.size(); ++b) ops.push_back({0, b * 2, kW, 2, bands[b]});
    Entity e = p.spawn_view({.target = std::uint32_t(10 + m), .paint = ops});
    // The method is set on the render-world entity itself, after the view was spawned and before
    // the first frame is drawn.
    p.rw().entity_mut(e).insert(std::tuple{methods[m]});
    views.push_back(e);
  }
  settle(p);
  for (std::size_t m = 0; m < methods.size(); ++m) {
    const std::vector<Rgba> texels = p.read_target(std::uint32_t(10 + m));
    for (std::uint32_t b = 0; b < bands.size(); ++b) {
      const Rgba in = kPalette[bands[b]];
      const Vec3 want = reference(methods[m], {in.r, in.g, in.b});
      // Reads column 3 in the second row of the band; for band 7 that is row 15.
      const Rgba got = texels[(b * 2 + 1) * kW + 3];
      // Half-float output: about three significant digits; the tables are filtered with eight
      // bits of weight.
      const float tol = 2e-3f + 1e-3f * float(std::max({want.r, want.g, want.b}));
      EXPECT_TRUE(near(got, Rgba{float(want.r), float(want.g), float(want.b), in.a}, tol))
          << quorvel_core_pipeline::tonemapping::tonemapping_name(methods[m]) << " of " << text(in) << ": got "
          << text(got) << " want (" << want.r << ", " << want.g << ", " << want.b << ")";
    }
  }
}

// A shader of another pipeline that tonemaps in its own fragment stage, with the table at
// bindings 23 and 24 of its group 0; pixel x shows colour x / 4 of the uniform array.
constexpr std::string_view kImporterWgsl = R"(
#import quorvel_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput
#import quorvel_core_pipeline::tonemapping::tone_mapping
#import quorvel_render::view::ColorGrading

@group(0) @binding(0) var<uniform> colors: array<vec4<f32>, 8>;

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    let i = min(u32(in.position.x) / 4u, 7u);
    let identity = mat3x3<f32>(vec3<f32>(1.0, 0.0, 0.0), vec3<f32>(0.0, 1.0, 0.0), vec3<f32>(0.0, 0.0, 1.0));
    let grading = ColorGrading(identity, vec3<f32>(1.0), vec3<f32>(1.0), vec3<f32>(1.0), vec3<f32>(1.0),
                               vec3<f32>(0.0), vec2<f32>(0.2, 0.7), 0.0, 0.0, 1.0);
    return tone_mapping(colors[i], grading);
}
)";
// The shader is registered under this id and the pipelines below refer to it through a weak
// handle, so both places must use the same value.
constexpr std::uint64_t kImporterShader = 0x7e57'0000'0000'0023ull;

TEST_F(ViewOutput, AnotherPipelineImportingTheModuleBindsTheViewsTableAtItsOwnSlots) {
  PipelineApp p([](quorvel_app::App& app) {
    // Registered while the app is being built, so that the module is known before any pipeline
    // naming it is queued.
    render_resource::shader::load_internal_shader(app, render_resource::shader::internal_shader_id(kImporterShader),
                                                  "engine/quorvel_core_pipeline/tests/view_output_test.cpp",
                                                  "importer.wgsl", kImporterWgsl);
  });
  namespace tm = quorvel_core_pipeline::tonemapping;
  const auto& device = p.rw().resource<renderer::RenderDevice>();
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  // Slots 23 and 24 recur in the shader definitions and in the bind group entries below. The three
  // places must agree, or the pipeline and its bind group will not match.
  const render_resource::BindGroupLayout layout = device.create_bind_group_layout(
      {"importer",
       {gpu::BindGroupLayoutEntry::uniform(0, fragment),
        gpu::BindGroupLayoutEntry::texture_entry(23, fragment, gpu::TextureSampleType::Float,
                                                 gpu::TextureViewDimension::D3),
        gpu::BindGroupLayoutEntry::sampler_entry(24, fragment, gpu::SamplerBindingType::Filtering)}});
  // Reinhard samples no table, but it shares the layout and so still needs something bound at both
  // table slots.
  const std::vector<Tonemapping> methods = {Tonemapping::AgX, Tonemapping::TonyMcMapface, Tonemapping::BlenderFilmic,
                                            Tonemapping::Reinhard};
  std::vector<render_resource::pipeline::CachedRenderPipelineId> ids;
  auto& cache = p.rw().resource<render_resource::pipeline_cache::PipelineCache>();
  for (Tonemapping m : methods) {
    render_resource::pipeline::RenderPipelineDescriptor d;
    d.label = "importer";
    d.layout = {layout};
    d.vertex = quorvel_core_pipeline::fullscreen_vertex_shader::fullscreen_vertex_stage();
    auto defs = tm::lut_binding_defs(23, 24);
    // The method is picked at compile time by one definition, so each method gets a pipeline of
    // its own from the same source.
    defs.emplace_back(std::string(tm::tonemapping_define(m)));
    d.fragment = render_resource::pipeline::FragmentState{
        render_resource::pipeline::ShaderHandle::weak(render_resource::shader::internal_shader_id(kImporterShader)),
        std::move(defs),
        "fragment",
        {gpu::ColorTargetState{gpu::TextureFormat::Rgba16Float, std::nullopt, gpu::ColorWrites::ALL}}};
    ids.push_back(cache.queue_render_pipeline(std::move(d)));
  }
  // Queued pipelines are compiled as frames go by, so their ids cannot be looked up before this.
  settle(p);
  const std::vector<std::uint32_t> entries = {1, 2, 3, 5, 6, 8, 9, 4};
  std::vector<float> colors;
  // Four floats per colour match the 16-byte stride of a vec4 array in a uniform buffer, so the
  // eight colours take 128 bytes with no padding.
  for (std::uint32_t e : entries) colors.insert(colors.end(), {kPalette[e].r, kPalette[e].g, kPalette[e].b, kPalette[e].a});
  const auto uniforms = device.create_buffer_with_data("colors", std::as_bytes(std::span(colors)),
                                                       gpu::BufferUsages::UNIFORM);
  const auto& images = p.rw().resource<render_asset::RenderAssets<texture::gpu_image::GpuImage>>();
  const auto& luts = p.rw().resource<tm::TonemappingLuts>();
  const auto& fallback = p.rw().resource<texture::fallback_image::FallbackImage>();
  for (std::size_t m = 0; m < methods.size(); ++m) {
    const std::string name(tm::tonemapping_name(methods[m]));
    const auto* pipeline = cache.get_render_pipeline(ids[m]);
    // A fatal check, because the pointer is dereferenced further down when the pass is recorded.
    ASSERT_TRUE(pipeline) << name << ": the importing shader did not compose";
    const tm::LutBindings lut = tm::get_lut_bindings(images, luts, methods[m], fallback);
    // Every method here, Reinhard included, must get a view other than the 3D fallback texture.
    EXPECT_NE(lut.view->id(), fallback.d3.texture_view.id()) << name;
    gpu::BindGroupDescriptor bind;
    bind.layout = layout.gpu();
    bind.entries = {{0, gpu::BufferBinding{uniforms.gpu(), 0, std::nullopt}}};
    for (const auto& entry : tm::lut_bind_group_entries(lut, 23, 24)) bind.entries.push_back(entry);
    const auto group = device.create_bind_group(bind);
    const std::uint32_t target = std::uint32_t(60 + m);
    p.add_target(target);
    gpu::CommandEncoder enc = device.gpu().create_command_encoder("importer");
    {
      gpu::RenderPassColorAttachment a;
      a.view = p.targets[target].create_view().gpu();
      auto pass = enc.begin_render_pass({.color_attachments = {a}});
      pass.set_pipeline(pipeline->gpu());
      pass.set_bind_group(0, group.gpu());
      pass.draw(3);
      // The pass is ended before the encoder is finished, and the enclosing block drops it, as it
      // records into that encoder.
      pass.end();
    }
    p.rw().resource<renderer::RenderQueue>().gpu().submit(enc.finish());
    const std::vector<Rgba> texels = p.read_target(target);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Rgba in = kPalette[entries[i]];
      const Vec3 want = reference(methods[m], {in.r, in.g, in.b});
      // The second pixel of each four-pixel block in row 1. For i = 3 this is x = 13, and the
      // shader computes 13 / 4 = 3, the same colour.
      const Rgba got = texels[kW + i * 4 + 1];
      const float tol = 2e-3f + 1e-3f * float(std::max({want.r, want.g, want.b}));
      EXPECT_TRUE(near(got, Rgba{float(want.r), float(want.g), float(want.b), in.a}, tol))
          << name << " of " << text(in) << ": got " << text(got) << " want (" << want.r << ", " << want.g << ", "
          << want.b << ")";
    }
  }
}

// Needs no device or app: flags are computed from the grading values alone. The comparison is
// exact, so a flag too many fails just like a missing one.
TEST(TonemappingKey, GradingSetsOnlyTheFlagsItsCodeNeeds) {
  using quorvel_core_pipeline::tonemapping::TonemappingKeyFlags;
  using view::color_grading::ColorGrading;
  struct Case {
    const char* name;
    std::function<void(ColorGrading&)> edit;
    std::uint8_t flags;
  };
  // Negative zero compares equal to 0 and must set nothing, while NaN compares unequal to every
  // number and must set its flag. A test written as a magnitude above zero would miss NaN.
  const std::vector<Case> cases = {
      {"neutral", [](ColorGrading&) {}, 0},
      {"exposure and post saturation",
       [](ColorGrading& g) {
         g.global.exposure = 2;
         g.global.post_saturation = 0.5f;
       },
       0},
      {"hue -0.0", [](ColorGrading& g) { g.global.hue = -0.0f; }, 0},
      {"hue 0.1", [](ColorGrading& g) { g.global.hue = 0.1f; }, TonemappingKeyFlags::HUE_ROTATE},
      {"hue NaN", [](ColorGrading& g) { g.global.hue = NAN; }, TonemappingKeyFlags::HUE_ROTATE},
      {"tint", [](ColorGrading& g) { g.global.tint = 0.2f; }, TonemappingKeyFlags::WHITE_BALANCE},
      {"temperature", [](ColorGrading& g) { g.global.temperature = -1; }, TonemappingKeyFlags::WHITE_BALANCE},
      {"shadows lift 0.01", [](ColorGrading& g) { g.shadows.lift = 0.01f; },
       TonemappingKeyFlags::SECTIONAL_COLOR_GRADING},
      {"highlights gain NaN", [](ColorGrading& g) { g.highlights.gain = NAN; },
       TonemappingKeyFlags::SECTIONAL_COLOR_GRADING},
  };
  for (const Case& c : cases) {
    // A fresh grading for each case, so one edit cannot leak into the next.
    ColorGrading g;
    c.edit(g);
    EXPECT_EQ(TonemappingKeyFlags::from_grading(g), c.flags) << c.name;
  }
}

TEST(TonemappingKey, DefinitionsFollowTheKeyInTheirOrder) {
  using namespace quorvel_core_pipeline::tonemapping;
  // Default constructed, with no device behind it; specialize only fills in a descriptor.
  const TonemappingPipeline pipeline;
  // Turns the definitions into strings in the order they were added, so the comparisons below
  // check order as well as content.
  auto defs = [&](TonemappingKey key) {
    std::vector<std::string> out;
    const auto descriptor = pipeline.specialize(key);
    for (const auto& d : descriptor.fragment->shader_defs) out.push_back(d.debug_format());
    return out;
  };
  using V = std::vector<std::string>;
  const std::string tex =
      render_resource::pipeline::ShaderDefVal::UInt("TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", 3).debug_format();
  const std::string smp =
      render_resource::pipeline::ShaderDefVal::UInt("TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", 4).debug_format();
  auto flag = [](const char* n) { return render_resource::pipeline::ShaderDefVal(n).debug_format(); };
  // With dithering off and no grading flags, only the two binding indices and the method remain;
  // the indices are present for any key tested here.
  EXPECT_EQ(defs({DebandDither::Disabled, Tonemapping::TonyMcMapface, 0}),
            (V{tex, smp, flag("TONEMAP_METHOD_TONY_MC_MAPFACE")}));
  // Flags value 7 sets all three grading bits at once, which fixes their order between the dither
  // and the method definitions.
  EXPECT_EQ(defs({DebandDither::Enabled, Tonemapping::Reinhard, 7}),
            (V{tex, smp, flag("DEBAND_DITHER"), flag("HUE_ROTATE"), flag("WHITE_BALANCE"),
               flag("SECTIONAL_COLOR_GRADING"), flag("TONEMAP_METHOD_REINHARD")}));
  // A folded bloom column pass adds its definitions last, by composite mode.
  for (auto [fold, want] : {std::pair{FoldedBloom::EnergyConserving, V{flag("BLOOM_COLUMNS")}},
                            std::pair{FoldedBloom::Additive, V{flag("BLOOM_COLUMNS"), flag("BLOOM_ADDITIVE")}}}) {
    TonemappingKey key{DebandDither::Disabled, Tonemapping::Reinhard, 0};
    key.bloom = fold;
    V all{tex, smp, flag("TONEMAP_METHOD_REINHARD")};
    all.insert(all.end(), want.begin(), want.end());
    EXPECT_EQ(defs(key), all) << int(fold);
    TonemappingKey plain = key;
    plain.bloom.reset();
    // Stricter than asking for unequal keys: the hash itself must take in the bloom field, so a
    // folded pipeline and a plain one do not collide in a hashed lookup.
    EXPECT_NE(key.hash(), plain.hash()) << int(fold);
  }
  // A default key is enough here, since the label, entry point and target format are read without
  // setting any field.
  const auto d = pipeline.specialize({});
  EXPECT_EQ(d.label, std::optional<std::string>("tonemapping pipeline"));
  EXPECT_EQ(d.fragment->entry_point, "fragment");
  EXPECT_EQ(d.fragment->targets[0]->format, gpu::TextureFormat::Rgba16Float);
}

TEST(TonemappingNames, VariantNamesRoundTripAndOthersAreRefused) {
  using namespace quorvel_core_pipeline::tonemapping;
  // The values 0 to 7 are cast straight to the enum, so this expects the eight methods to be
  // numbered without gaps.
  for (std::uint8_t v = 0; v < 8; ++v) {
    EXPECT_EQ(tonemapping_from_name(tonemapping_name(Tonemapping(v))), Tonemapping(v));
  }
  // Part of a name is not accepted, and the lowercase case at the end shows that matching is case
  // sensitive; both give nullopt rather than a default.
  EXPECT_EQ(tonemapping_from_name("Tony"), std::nullopt);
  EXPECT_EQ(deband_dither_from_name("Enabled"), DebandDither::Enabled);
  EXPECT_EQ(deband_dither_from_name("Disabled"), DebandDither::Disabled);
  EXPECT_EQ(deband_dither_from_name("enabled"), std::nullopt);
}

}  // namespace
}  // namespace view_output_test_local
