// The passes that bring a view to its output, drawn on lavapipe into image targets: upscaling
// with each blend choice and viewport, MSAA writeback between two cameras on one target, and
// the tonemapping methods that need no table against the same arithmetic done on the CPU.
#include <gtest/gtest.h>

#include <cmath>

#include "pipeline_app.hpp"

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
  for (int i = 0; i < frames; ++i) p.frame();
}

PaintOp whole(std::uint32_t entry) { return PaintOp{0, 0, kW, kH, entry}; }

TEST_F(ViewOutput, UpscalingCopiesEachViewOntoItsOutputWithItsBlendAndViewport) {
  PipelineApp p;
  const Rgba red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1};
  for (std::uint32_t t = 1; t <= 6; ++t) p.add_target(t);
  gpu::BlendState additive{{gpu::BlendFactor::One, gpu::BlendFactor::One, gpu::BlendOperation::Add},
                           {gpu::BlendFactor::One, gpu::BlendFactor::One, gpu::BlendOperation::Add}};
  camera::CameraOutputMode add_mode;
  add_mode.blend_state = additive;
  camera::CameraOutputMode green_clear;
  green_clear.clear_color = ClearColorConfig::custom(quorvel_color::color::LinearRgba{0, 1, 0, 1});
  camera::CameraOutputMode keep;
  keep.clear_color = ClearColorConfig::none();

  // 1: a plain copy; 2: a viewport on a cleared output; 3: a later camera alpha-blends;
  // 4: a later camera's own blend state; 5: a camera that skips writing neither clears nor
  // counts as a writer; 6: a viewport on an output that is loaded, never cleared.
  p.spawn_view({.target = 1, .paint = {whole(0)}});
  p.spawn_view({.target = 2,
                .viewport = camera::Viewport{{8, 4}, {16, 8}, {}},
                .output_mode = green_clear,
                .paint = {whole(0)}});
  p.spawn_view({.target = 3, .paint = {whole(1)}});
  p.spawn_view({.target = 3, .target_sort_index = 1, .paint = {whole(4)}});
  p.spawn_view({.target = 4, .paint = {whole(1)}});
  p.spawn_view({.target = 4, .target_sort_index = 1, .output_mode = add_mode, .paint = {whole(3)}});
  p.spawn_view({.target = 5, .output_mode = camera::CameraOutputMode::skip(), .paint = {whole(1)}});
  p.spawn_view({.target = 5, .target_sort_index = 1, .paint = {whole(4)}});
  p.spawn_view(
      {.target = 6, .viewport = camera::Viewport{{0, 0}, {16, 16}, {}}, .output_mode = keep, .paint = {whole(0)}});
  p.frame();
  p.fill_target(6, blue);
  p.frame();

  struct Case {
    std::uint32_t target;
    std::function<Rgba(std::uint32_t, std::uint32_t)> want;
  };
  const std::vector<Case> cases = {
      {1, [](auto x, auto y) { return gradient(x, y); }},
      {2, [&](auto x, auto y) { return x >= 8 && x < 24 && y >= 4 && y < 12 ? gradient(x, y) : green; }},
      {3,
       [](auto, auto) {
         return Rgba{1, 0.5f, 0.5f, 1};
       }},
      {4,
       [](auto, auto) {
         return Rgba{1, 0, 1, 2};
       }},
      {5,
       [](auto, auto) {
         return Rgba{1, 1, 1, 0.5f};
       }},
      {6, [&](auto x, auto y) { return x < 16 ? gradient(x, y) : blue; }},
  };
  (void)red;
  for (const Case& c : cases) {
    const std::vector<Rgba> texels = p.read_target(c.target);
    int wrong = 0;
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const Rgba got = texels[y * kW + x], want = c.want(x, y);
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
  const BlitKey plain{gpu::TextureFormat::Rgba16Float, std::nullopt, 1};
  const BlitKey blended{gpu::TextureFormat::Rgba16Float, quorvel_core_pipeline::blit::alpha_blending(), 1};
  const BlitKey four{gpu::TextureFormat::Rgba16Float, std::nullopt, 4};
  const auto a = pipelines.specialize(cache, blit, plain);
  EXPECT_EQ(pipelines.specialize(cache, blit, plain), a);
  EXPECT_NE(pipelines.specialize(cache, blit, blended), a);
  EXPECT_NE(pipelines.specialize(cache, blit, four), a);
  EXPECT_EQ(pipelines.size(), 3u);

  const auto d_plain = blit.specialize(plain), d_blended = blit.specialize(blended), d_four = blit.specialize(four);
  EXPECT_EQ(d_plain.label, std::optional<std::string>("blit pipeline"));
  EXPECT_EQ(d_four.multisample.count, 4u);
  EXPECT_FALSE(d_plain.fragment->targets[0]->blend.has_value());
  ASSERT_TRUE(d_blended.fragment->targets[0]->blend.has_value());
  EXPECT_EQ(d_blended.fragment->targets[0]->blend->color.src_factor, gpu::BlendFactor::SrcAlpha);
  EXPECT_EQ(d_blended.vertex.entry_point, "fullscreen_vertex_shader");
  EXPECT_TRUE(d_blended.vertex.buffers.empty());
}

TEST_F(ViewOutput, ABlitPipelineAlreadyPresentAtFinishStays) {
  render_resource::BindGroupLayoutId kept;
  PipelineApp p([&](quorvel_app::App& app) {
    World& rw = app.require_sub_app(RenderApp{}).world();
    // The renderer's device reaches the render world only when the plugins finish.
    World with_device;
    with_device.insert_resource(render_test::gpu_context().resources.device);
    auto pipeline = quorvel_core_pipeline::blit::BlitPipeline::from_world(with_device);
    kept = pipeline.texture_layout.id();
    rw.insert_resource(std::move(pipeline));
  });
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
  const Entity later = p.spawn_view({.target = 1,
                                     .msaa = view::Msaa::Sample4,
                                     .target_sort_index = 1,
                                     .clear = blue_clear,
                                     .paint = {{16, 0, 16, kH, 2}}});
  p.spawn_view({.target = 2, .msaa = view::Msaa::Sample4, .paint = {{0, 0, 16, kH, 1}}});
  const Entity no_writeback = p.spawn_view({.target = 2,
                                            .msaa = view::Msaa::Sample4,
                                            .target_sort_index = 1,
                                            .msaa_writeback = false,
                                            .clear = blue_clear,
                                            .paint = {{16, 0, 16, kH, 2}}});
  settle(p);
  EXPECT_EQ(p.rw().get<MsaaWritebackBlitPipeline>(first), nullptr) << "the first camera on a target";
  EXPECT_NE(p.rw().get<MsaaWritebackBlitPipeline>(later), nullptr);
  EXPECT_EQ(p.rw().get<MsaaWritebackBlitPipeline>(no_writeback), nullptr);

  for (auto [target, left] : {std::pair{1u, Rgba{1, 0, 0, 1}}, std::pair{2u, Rgba{0, 0, 1, 1}}}) {
    const std::vector<Rgba> texels = p.read_target(target);
    // Away from the seam, where lavapipe's scissor shares the edge pixel's samples.
    for (std::uint32_t x : {0u, 7u, 14u, 17u, 31u}) {
      const Rgba want = x < 16 ? left : Rgba{0, 1, 0, 1};
      EXPECT_TRUE(near(texels[8 * kW + x], want, 1e-3f))
          << "target " << target << " x " << x << ": " << text(texels[8 * kW + x]);
    }
  }

  // Dropping to one sample removes the component in that frame.
  *p.rw().get_mut<view::Msaa>(later) = view::Msaa::Off;
  p.frame();
  EXPECT_EQ(p.rw().get<MsaaWritebackBlitPipeline>(later), nullptr);
}

// The shader's arithmetic for the methods without a table, neutral grading.
struct Vec3 {
  double r, g, b;
};
double luminance(Vec3 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }
Vec3 reference(Tonemapping m, Vec3 c) {
  c = {std::max(c.r, 0.0), std::max(c.g, 0.0), std::max(c.b, 0.0)};
  switch (m) {
    case Tonemapping::None: return c;
    case Tonemapping::Reinhard: return {c.r / (1 + c.r), c.g / (1 + c.g), c.b / (1 + c.b)};
    case Tonemapping::ReinhardLuminance: {
      const double l = luminance(c), k = (l / (1 + l)) / l;
      return {c.r * k, c.g * k, c.b * k};
    }
    case Tonemapping::AcesFitted: {
      auto dot = [](Vec3 a, double x, double y, double z) { return a.r * x + a.g * y + a.b * z; };
      Vec3 v{dot(c, 0.59719, 0.35458, 0.04823), dot(c, 0.07600, 0.90834, 0.01566), dot(c, 0.02840, 0.13383, 0.83777)};
      auto fit = [](double x) {
        return (x * (x + 0.0245786) - 0.000090537) / (x * (0.983729 * x + 0.4329510) + 0.238081);
      };
      v = {fit(v.r), fit(v.g), fit(v.b)};
      Vec3 o{dot(v, 1.60475, -0.53108, -0.07367), dot(v, -0.10208, 1.10813, -0.00605),
             dot(v, -0.00327, -0.07276, 1.07602)};
      auto sat = [](double x) { return std::clamp(x, 0.0, 1.0); };
      return {sat(o.r), sat(o.g), sat(o.b)};
    }
    case Tonemapping::SomewhatBoringDisplayTransform: {
      const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
      const double cb = -0.1146 * c.r - 0.3854 * c.g + 0.5 * c.b;
      const double cr = 0.5 * c.r - 0.4542 * c.g - 0.0458 * c.b;
      auto curve = [](double v) { return 1 - std::exp(-v); };
      const double bt = curve(std::sqrt(cb * cb + cr * cr) * 2.4);
      double desat = std::max((bt - 0.7) * 0.8, 0.0);
      desat *= desat;
      const Vec3 d{c.r + (y - c.r) * desat, c.g + (y - c.g) * desat, c.b + (y - c.b) * desat};
      const double k = std::max(0.0, curve(y) / std::max(1e-5, luminance(c)));
      const Vec3 tm0{c.r * k, c.g * k, c.b * k}, tm1{curve(d.r), curve(d.g), curve(d.b)};
      const double w = bt * bt;
      return {(tm0.r + (tm1.r - tm0.r) * w) * 0.97, (tm0.g + (tm1.g - tm0.g) * w) * 0.97,
              (tm0.b + (tm1.b - tm0.b) * w) * 0.97};
    }
    default: return {-1, -1, -1};  // table methods: checked against the fallback instead
  }
}
bool uses_table(Tonemapping m) {
  return m == Tonemapping::AgX || m == Tonemapping::TonyMcMapface || m == Tonemapping::BlenderFilmic;
}

TEST_F(ViewOutput, TonemappingMethodsMatchTheirArithmeticOnTheCpu) {
  PipelineApp p;
  const std::vector<Tonemapping> methods = {
      Tonemapping::None,          Tonemapping::Reinhard,     Tonemapping::ReinhardLuminance,
      Tonemapping::AcesFitted,    Tonemapping::AgX,          Tonemapping::SomewhatBoringDisplayTransform,
      Tonemapping::TonyMcMapface, Tonemapping::BlenderFilmic};
  // Three bands of HDR colours, one view and target per method.
  const std::vector<std::uint32_t> bands = {5, 6, 8};
  std::vector<Entity> views;
  for (std::size_t m = 0; m < methods.size(); ++m) {
    p.add_target(std::uint32_t(10 + m));
    std::vector<PaintOp> ops;
    for (std::uint32_t b = 0; b < bands.size(); ++b) ops.push_back({0, b * 5, kW, b == 2 ? 6u : 5u, bands[b]});
    Entity e = p.spawn_view({.target = std::uint32_t(10 + m), .paint = ops});
    p.rw().entity_mut(e).insert(std::tuple{methods[m]});
    views.push_back(e);
  }
  settle(p);
  for (std::size_t m = 0; m < methods.size(); ++m) {
    const std::vector<Rgba> texels = p.read_target(std::uint32_t(10 + m));
    for (std::uint32_t b = 0; b < bands.size(); ++b) {
      const Rgba in = kPalette[bands[b]];
      const Vec3 want = reference(methods[m], {in.r, in.g, in.b});
      const Rgba got = texels[(b * 5 + 2) * kW + 3];
      if (uses_table(methods[m])) {
        // The built-in tables are loaded: a table method must not bind the white fallback, and it
        // maps each band to its own displayable colour.
        const std::string name(quorvel_core_pipeline::tonemapping::tonemapping_name(methods[m]));
        EXPECT_FALSE(near(got, Rgba{1, 1, 1, in.a}, 2e-2f)) << name << " of " << text(in) << " bound no table";
        for (float v : {got.r, got.g, got.b}) EXPECT_TRUE(v >= 0 && v <= 1.001f) << name << ": " << text(got);
        if (b > 0) {
          EXPECT_FALSE(near(got, texels[((b - 1) * 5 + 2) * kW + 3], 1e-3f)) << name << " band " << b;
        }
        continue;
      }
      // Half-float output: about three significant digits.
      const float tol = 2e-3f + 1e-3f * float(std::max({want.r, want.g, want.b}));
      EXPECT_TRUE(near(got, Rgba{float(want.r), float(want.g), float(want.b), in.a}, tol))
          << quorvel_core_pipeline::tonemapping::tonemapping_name(methods[m]) << " of " << text(in) << ": got "
          << text(got) << " want (" << want.r << ", " << want.g << ", " << want.b << ")";
    }
  }
}

TEST(TonemappingKey, GradingSetsOnlyTheFlagsItsCodeNeeds) {
  using quorvel_core_pipeline::tonemapping::TonemappingKeyFlags;
  using view::color_grading::ColorGrading;
  struct Case {
    const char* name;
    std::function<void(ColorGrading&)> edit;
    std::uint8_t flags;
  };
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
    ColorGrading g;
    c.edit(g);
    EXPECT_EQ(TonemappingKeyFlags::from_grading(g), c.flags) << c.name;
  }
}

TEST(TonemappingKey, DefinitionsFollowTheKeyInTheirOrder) {
  using namespace quorvel_core_pipeline::tonemapping;
  const TonemappingPipeline pipeline;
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
  EXPECT_EQ(defs({DebandDither::Disabled, Tonemapping::TonyMcMapface, 0}),
            (V{tex, smp, flag("TONEMAP_METHOD_TONY_MC_MAPFACE")}));
  EXPECT_EQ(defs({DebandDither::Enabled, Tonemapping::Reinhard, 7}),
            (V{tex, smp, flag("DEBAND_DITHER"), flag("HUE_ROTATE"), flag("WHITE_BALANCE"),
               flag("SECTIONAL_COLOR_GRADING"), flag("TONEMAP_METHOD_REINHARD")}));
  const auto d = pipeline.specialize({});
  EXPECT_EQ(d.label, std::optional<std::string>("tonemapping pipeline"));
  EXPECT_EQ(d.fragment->entry_point, "fragment");
  EXPECT_EQ(d.fragment->targets[0]->format, gpu::TextureFormat::Rgba16Float);
}

TEST(TonemappingNames, VariantNamesRoundTripAndOthersAreRefused) {
  using namespace quorvel_core_pipeline::tonemapping;
  for (std::uint8_t v = 0; v < 8; ++v) {
    EXPECT_EQ(tonemapping_from_name(tonemapping_name(Tonemapping(v))), Tonemapping(v));
  }
  EXPECT_EQ(tonemapping_from_name("Tony"), std::nullopt);
  EXPECT_EQ(deband_dither_from_name("Enabled"), DebandDither::Enabled);
  EXPECT_EQ(deband_dither_from_name("Disabled"), DebandDither::Disabled);
  EXPECT_EQ(deband_dither_from_name("enabled"), std::nullopt);
}

}  // namespace
}  // namespace view_output_test_local
