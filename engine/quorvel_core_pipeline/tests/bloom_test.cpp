// Bloom: the mip chain's sizes, the per-pass blend factors, the per-view uniforms and pipeline
// keys, the plugin's place in both camera graphs, and on lavapipe the whole chain over a single
// bright pixel against the same chain computed on the CPU, in both composite modes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "pipeline_app.hpp"
#include "quorvel_core_pipeline/bloom/bloom.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_reflect/type_registry.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/testing.hpp"

namespace bloom_test_local {
namespace {

using namespace pipeline_test;
namespace bl = quorvel_core_pipeline::bloom;
using bl::Bloom;
using bl::BloomCompositeMode;

TEST(BloomChain, SizeAndLevelsFollowTheViewportAndTheMaxDimension) {
  struct Case {
    std::uint32_t w, h, d;
    bl::BloomChainSize want;
    std::uint32_t limit = std::numeric_limits<std::uint32_t>::max();  // the device's largest 2D texture
  };
  const Case cases[] = {
      {1920, 1080, 512, {910, 512, 8}}, {1280, 720, 512, {910, 512, 8}}, {1080, 1920, 512, {288, 512, 8}},
      {1280, 720, 4, {7, 4, 1}},        {1280, 720, 7, {12, 7, 1}},      {1280, 720, 8, {14, 8, 2}},
      {1280, 720, 15, {27, 15, 2}},     {1280, 720, 16, {28, 16, 3}},    {1280, 720, 1000, {1778, 1000, 8}},
      {640, 0, 512, {1, 1, 8}},         {64, 32, 32, {64, 32, 4}},
      // 0 has no logarithm: it counts as 1.
      {1280, 720, 0, {2, 1, 1}},        {1280, 720, 1, {2, 1, 1}},
      // Past the limit (a window more than 32 times wider than tall, at D 512) the longer side is
      // the limit and the other keeps the ratio; within it nothing changes.
      {1280, 39, 512, {16384, 499, 8}, 16384}, {1920, 8, 512, {16384, 68, 8}, 16384},
      {1280, 1, 512, {16384, 13, 8}, 16384},   {1, 1280, 512, {1, 512, 8}, 16384},
      {1280, 40, 512, {16384, 512, 8}, 16384}, {1920, 1080, 512, {910, 512, 8}, 16384},
      {1280, 39, 512, {8192, 250, 8}, 8192},   {1920, 8, 512, {64, 1, 7}, 64},
      // Taller than the most a chain is made with: made that high.
      {1280, 720, 4096, {7282, 4096, 11}},     {1280, 720, 4097, {7282, 4096, 11}},
      {1280, 720, 0xFFFFFFFEu, {7282, 4096, 11}}, {1280, 720, 0xFFFFFFFFu, {7282, 4096, 11}},
      {1280, 720, 0xFFFFFFFFu, {4096, 2304, 11}, 4096},
  };
  for (const Case& c : cases) {
    const bl::BloomChainSize got = bl::bloom_chain_size({c.w, c.h}, c.d, c.limit);
    EXPECT_EQ(got, c.want) << c.w << "x" << c.h << " D " << c.d << " limit " << c.limit << ": " << got.width << "x"
                           << got.height << ", "
                           << got.mip_levels << " levels";
  }
}

TEST(BloomBlend, FactorsPerMipFollowBoostAndHighPass) {
  Bloom defaults;
  Bloom additive;
  additive.composite_mode = BloomCompositeMode::Additive;
  Bloom high_pass;
  high_pass.high_pass_frequency = 0.5f;
  // A frequency of 0 or below cuts nothing, as one of 1 or more: no 0 / 0 for the final pass.
  Bloom no_high_pass;
  no_high_pass.high_pass_frequency = 0.0f;
  Bloom below_zero;
  below_zero.high_pass_frequency = -0.5f;
  struct Case {
    const char* name;
    const Bloom* bloom;
    // Mips 7 down to 1, then the final pass (mip 0).
    std::array<float, 8> want;
  };
  const Case cases[] = {
      {"energy conserving", &defaults, {0.745f, 0.745f, 0.745f, 0.745f, 0.745f, 0.744f, 0.718f, 0.15f}},
      {"additive", &additive, {0.85f, 0.85f, 0.85f, 0.85f, 0.85f, 0.849f, 0.818f, 0.15f}},
      {"high pass 0.5", &high_pass, {0.0f, 0.213f, 0.426f, 0.639f, 0.745f, 0.744f, 0.718f, 0.15f}},
      {"high pass 0", &no_high_pass, {0.745f, 0.745f, 0.745f, 0.745f, 0.745f, 0.744f, 0.718f, 0.15f}},
      {"high pass -0.5", &below_zero, {0.745f, 0.745f, 0.745f, 0.745f, 0.745f, 0.744f, 0.718f, 0.15f}},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 8; ++i) {
      const float mip = float(7 - i);
      EXPECT_NEAR(bl::upsample_blend_factor(*c.bloom, mip, 7.0f), c.want[i], 6e-4f) << c.name << " mip " << mip;
    }
  }
  // A chain of one level blends its only pass with the intensity, not 0 / 0.
  for (const Bloom* b : {&defaults, &additive}) {
    const float f = bl::upsample_blend_factor(*b, 0.0f, 0.0f);
    EXPECT_FALSE(std::isnan(f));
    EXPECT_FLOAT_EQ(f, b->intensity);
  }
}

// Energy-conserving composition weighs the destination by one minus the factor: never below
// zero, which would subtract the picture from its bloom. Additive keeps its weight of one.
TEST(BloomBlend, TheDestinationNeverWeighsBelowZero) {
  auto with = [](float intensity, float boost, BloomCompositeMode mode = BloomCompositeMode::EnergyConserving) {
    Bloom b;
    b.intensity = intensity;
    b.low_frequency_boost = boost;
    b.composite_mode = mode;
    return b;
  };
  struct Case {
    const char* name;
    Bloom bloom;
    float final_factor;  // the pass onto the view
  };
  const Case cases[] = {
      {"intensity 2", with(2.0f, 0.7f), 1.0f},
      {"intensity 20 (the panel's preview at most)", with(20.0f, 0.7f), 1.0f},
      {"just above 1", with(1.01f, 0.7f), 1.0f},
      {"exactly 1", with(1.0f, 0.7f), 1.0f},
      {"below 1 with a boost above 1", with(0.5f, 2.0f), 0.5f},
      {"additive at intensity 2", with(2.0f, 0.7f, BloomCompositeMode::Additive), 2.0f},
      // 100 + 100 (1 - 100) at the last mip: the boost would take the factor far below zero.
      {"intensity and boost at their most", with(100.0f, 100.0f), 1.0f},
  };
  for (const Case& c : cases) {
    const bool additive = c.bloom.composite_mode == BloomCompositeMode::Additive;
    for (int mip = 0; mip <= 7; ++mip) {
      const float f = bl::upsample_blend_factor(c.bloom, float(mip), 7.0f);
      EXPECT_GE(additive ? 1.0f : 1.0f - f, 0.0f) << c.name << " mip " << mip << ": factor " << f;
      EXPECT_GE(f, 0.0f) << c.name << " mip " << mip;
    }
    EXPECT_FLOAT_EQ(bl::upsample_blend_factor(c.bloom, 0.0f, 7.0f), c.final_factor) << c.name;
  }
  // The boost's share below 1 is the formula's own.
  EXPECT_NEAR(bl::upsample_blend_factor(with(0.5f, 0.7f), 7.0f, 7.0f), 0.85f, 1e-5f);
}

// Finite settings far out of range still give every pass a finite constant, which the GPU takes:
// a pass whose factor would be no number adds nothing.
TEST(BloomBlend, FiniteSettingsGiveFiniteFactors) {
  Bloom curved;
  curved.low_frequency_boost_curvature = 1.5f;  // (1 - t)^-2: infinite at the last mip
  Bloom huge = curved;
  huge.low_frequency_boost_curvature = 0.95f;
  huge.intensity = 3e38f;
  huge.low_frequency_boost = 3e38f;
  huge.composite_mode = BloomCompositeMode::Additive;
  Bloom tiny;
  tiny.high_pass_frequency = 1e-45f;
  for (const Bloom* b : {&curved, &huge, &tiny}) {
    for (int mip = 0; mip <= 7; ++mip) {
      const float f = bl::upsample_blend_factor(*b, float(mip), 7.0f);
      EXPECT_TRUE(std::isfinite(f)) << "curvature " << b->low_frequency_boost_curvature << " mip " << mip << ": " << f;
    }
  }
  EXPECT_EQ(bl::upsample_blend_factor(curved, 7.0f, 7.0f), 0.0f);
}

TEST(BloomSettings, EveryNumberThatIsNotFiniteIsAFault) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  struct Case {
    void (*set)(Bloom&, float);
    float value;
    const char* fault;
  };
  const Case cases[] = {
      {[](Bloom& b, float v) { b.intensity = v; }, nan, "its intensity is NaN"},
      {[](Bloom& b, float v) { b.intensity = v; }, inf, "its intensity is infinite"},
      {[](Bloom& b, float v) { b.intensity = v; }, -inf, "its intensity is -infinite"},
      {[](Bloom& b, float v) { b.low_frequency_boost = v; }, nan, "its low_frequency_boost is NaN"},
      {[](Bloom& b, float v) { b.low_frequency_boost_curvature = v; }, inf,
       "its low_frequency_boost_curvature is infinite"},
      {[](Bloom& b, float v) { b.high_pass_frequency = v; }, inf, "its high_pass_frequency is infinite"},
      {[](Bloom& b, float v) { b.prefilter.threshold = v; }, nan, "its prefilter threshold is NaN"},
      {[](Bloom& b, float v) { b.prefilter.threshold_softness = v; }, -inf,
       "its prefilter threshold_softness is -infinite"},
      {[](Bloom& b, float v) { b.uv_offset = v; }, nan, "its uv_offset is NaN"},
      // Finite weights far out of range blow the blend up just the same.
      {[](Bloom& b, float v) { b.intensity = v; }, -1e38f, "its intensity is -1e+38, outside [0, 100]"},
      {[](Bloom& b, float v) { b.intensity = v; }, 1e38f, "its intensity is 1e+38, outside [0, 100]"},
      {[](Bloom& b, float v) { b.intensity = v; }, -1.0f, "its intensity is -1, outside [0, 100]"},
      {[](Bloom& b, float v) { b.low_frequency_boost = v; }, -1e38f,
       "its low_frequency_boost is -1e+38, outside [0, 100]"},
      {[](Bloom& b, float v) { b.low_frequency_boost = v; }, 1e38f,
       "its low_frequency_boost is 1e+38, outside [0, 100]"},
  };
  for (const Case& c : cases) {
    Bloom b;
    c.set(b, c.value);
    EXPECT_EQ(bl::bloom_fault(b), std::optional<std::string>(c.fault)) << c.fault;
  }
  Bloom extreme;
  extreme.intensity = 100.0f;
  extreme.low_frequency_boost = 0.0f;
  extreme.high_pass_frequency = 0.0f;
  extreme.prefilter.threshold = -1.0f;
  EXPECT_EQ(bl::bloom_fault(Bloom{}), std::nullopt);
  EXPECT_EQ(bl::bloom_fault(extreme), std::nullopt);
}

quorvel_render::camera::Camera camera_on(std::uint32_t w, std::uint32_t h) {
  quorvel_render::camera::Camera c;
  c.hdr = true;
  c.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{w, h}, 1.0f};
  return c;
}

// The four-tap tent is only right where no pixel's three taps reach a fifth texel.
TEST(BloomTent, TwoTapsPerAxisOnlyWhereTheTapsTouchFourTexels) {
  const struct {
    float spacing;
    std::uint32_t in, out;
    bool want;
  } cases[] = {
      {0.0f, 7, 14, true},
      {0.5f, 227, 455, true},
      {0.9995f, 10, 10, true},
      // The default chain at 1280x720: mip 1 onto mip 0, and mip 0 onto the view.
      {0.004f / (1280.0f / 720.0f) * 455.0f, 455, 910, true},
      {0.004f * 256.0f, 256, 512, true},
      {0.004f / (1280.0f / 720.0f) * 910.0f, 910, 1280, false},
      // Spacings of one to one and a half texels: the pixels' fractions decide.
      {1.1f, 20, 10, true},
      {1.2f, 10, 10, false},
      {1.01f, 10, 10, false},
      // Taps that start on a texel centre could round either way.
      {1.0f, 10, 10, false},
      {1.5f, 10, 10, false},
      {std::nanf(""), 10, 10, false},
      {-1.0f, 10, 10, false},
      {0.5f, 0, 10, false},
      {0.5f, 10, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bl::tent_fits_two_taps(c.spacing, c.in, c.out), c.want) << c.spacing << " " << c.in << " " << c.out;
  }
  // Wherever it holds, every pixel's taps touch at most four texels.
  for (std::uint32_t in : {3u, 7u, 13u, 56u, 113u, 227u, 455u}) {
    for (std::uint32_t out : {in, in * 2, in * 2 + 1, (in * 3) / 2}) {
      for (float d = 0.0f; d < 1.6f; d += 0.01f) {
        if (!bl::tent_fits_two_taps(d, in, out)) continue;
        for (std::uint32_t x = 0; x < out; ++x) {
          const double p = (x + 0.5) / out * in;
          const double texels = std::floor(p + d - 0.5) - std::floor(p - d - 0.5) + 2;
          ASSERT_LE(texels, 4.0) << d << " " << in << " " << out << " " << x;
        }
      }
    }
  }
}

TEST(BloomUniforms, OnlyActiveHdrCamerasWithAViewGetThem) {
  Bloom bloom;
  const auto plain = bl::bloom_uniforms(bloom, camera_on(1280, 720));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->viewport, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(plain->aspect, 1280.0f / 720.0f);
  EXPECT_EQ(plain->threshold_precomputations, (std::array<float, 4>{0, 0, 0, 0.25f / 0.00001f}));
  EXPECT_EQ(plain->uv_offset, 0.004f);

  auto with_viewport = camera_on(800, 600);
  with_viewport.viewport = quorvel_render::camera::Viewport{{100, 50}, {400, 300}, {}};
  const auto sub = bl::bloom_uniforms(bloom, with_viewport);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->viewport, (std::array<float, 4>{0.125f, 50.0f / 600.0f, 0.5f, 0.5f}));
  EXPECT_EQ(sub->aspect, 400.0f / 300.0f);

  auto ldr = camera_on(64, 64);
  ldr.hdr = false;
  auto inactive = camera_on(64, 64);
  inactive.is_active = false;
  auto no_target = camera_on(64, 64);
  no_target.computed.target_info.reset();
  auto zero_width = camera_on(64, 64);
  zero_width.viewport = quorvel_render::camera::Viewport{{0, 0}, {0, 10}, {}};
  for (const auto* c : {&ldr, &inactive, &no_target, &zero_width}) EXPECT_FALSE(bl::bloom_uniforms(bloom, *c));

  struct Threshold {
    float t, softness;
    std::array<float, 4> want;
  };
  const Threshold thresholds[] = {
      {1.0f, 0.5f, {1.0f, 0.5f, 1.0f, 0.25f / (0.5f + 0.00001f)}},
      {1.0f, 3.0f, {1.0f, 0.0f, 2.0f, 0.25f / (1.0f + 0.00001f)}},
      {1.0f, -1.0f, {1.0f, 1.0f, 0.0f, 0.25f / 0.00001f}},
  };
  for (const Threshold& t : thresholds) {
    Bloom b;
    b.prefilter = {t.t, t.softness};
    EXPECT_EQ(bl::bloom_uniforms(b, camera_on(64, 64))->threshold_precomputations, t.want) << t.softness;
  }
  std::array<std::byte, 48> bytes;
  bytes.fill(std::byte{0xff});
  sub->write(bytes);
  float back[12];
  std::memcpy(back, bytes.data(), 48);
  EXPECT_EQ(back[4], 0.125f);
  EXPECT_EQ(back[8], 400.0f / 300.0f);
  EXPECT_EQ(back[9], 0.004f);
  EXPECT_EQ(back[10], 0.0f);
  EXPECT_EQ(back[11], 0.0f);
}

TEST(BloomPipelines, KeysChooseDefinitionsEntryPointsFormatsAndBlend) {
  const bl::BloomDownsamplingPipeline down;
  const bl::BloomUpsamplingPipeline up;
  auto defs = [](const auto& d) {
    std::vector<std::string> out;
    for (const auto& v : d.fragment->shader_defs) out.push_back(v.debug_format());
    return out;
  };
  using V = std::vector<std::string>;
  auto flag = [](const char* n) { return quorvel_render::render_resource::pipeline::ShaderDefVal(n).debug_format(); };
  const auto first = down.specialize({true, true});
  EXPECT_EQ(first.label, std::optional<std::string>("bloom_downsampling_pipeline_first"));
  EXPECT_EQ(first.fragment->entry_point, "downsample_first");
  EXPECT_EQ(defs(first), (V{flag("FIRST_DOWNSAMPLE"), flag("USE_THRESHOLD")}));
  const auto plain = down.specialize({true, false});
  EXPECT_EQ(plain.label, std::optional<std::string>("bloom_downsampling_pipeline"));
  EXPECT_EQ(plain.fragment->entry_point, "downsample");
  EXPECT_EQ(defs(plain), (V{flag("USE_THRESHOLD")}));
  EXPECT_EQ(defs(down.specialize({false, true})), (V{flag("FIRST_DOWNSAMPLE")}));
  // Quad sharing is for the passes after the first only.
  EXPECT_EQ(defs(down.specialize({true, false, true})), (V{flag("USE_THRESHOLD"), flag("SHARE_QUAD")}));
  EXPECT_EQ(defs(down.specialize({false, true, true})), (V{flag("FIRST_DOWNSAMPLE")}));
  for (const auto& d : {first, plain}) {
    EXPECT_EQ(d.fragment->targets[0]->format, gpu::TextureFormat::Rg11b10Ufloat);
    EXPECT_FALSE(d.fragment->targets[0]->blend);
  }
  // The packed format everywhere but on a CPU adapter; the pipelines draw into the chosen one.
  for (auto [type, want] : {std::pair{gpu::DeviceType::Cpu, gpu::TextureFormat::Rgba16Float},
                            std::pair{gpu::DeviceType::DiscreteGpu, gpu::TextureFormat::Rg11b10Ufloat},
                            std::pair{gpu::DeviceType::IntegratedGpu, gpu::TextureFormat::Rg11b10Ufloat},
                            std::pair{gpu::DeviceType::VirtualGpu, gpu::TextureFormat::Rg11b10Ufloat},
                            std::pair{gpu::DeviceType::Other, gpu::TextureFormat::Rg11b10Ufloat}}) {
    EXPECT_EQ(bl::bloom_texture_format(type), want) << int(type);
  }
  {
    bl::BloomDownsamplingPipeline half_down;
    half_down.texture_format = gpu::TextureFormat::Rgba16Float;
    bl::BloomUpsamplingPipeline half_up;
    half_up.texture_format = gpu::TextureFormat::Rgba16Float;
    EXPECT_EQ(half_down.specialize({false, true}).fragment->targets[0]->format, gpu::TextureFormat::Rgba16Float);
    EXPECT_EQ(half_up.specialize({BloomCompositeMode::Additive, false}).fragment->targets[0]->format,
              gpu::TextureFormat::Rgba16Float);
  }
  struct Case {
    BloomCompositeMode mode;
    bool final_pass;
    gpu::TextureFormat format;
    gpu::BlendFactor dst;
  };
  const Case cases[] = {
      {BloomCompositeMode::EnergyConserving, false, gpu::TextureFormat::Rg11b10Ufloat,
       gpu::BlendFactor::OneMinusConstant},
      {BloomCompositeMode::EnergyConserving, true, gpu::TextureFormat::Rgba16Float, gpu::BlendFactor::OneMinusConstant},
      {BloomCompositeMode::Additive, false, gpu::TextureFormat::Rg11b10Ufloat, gpu::BlendFactor::One},
      {BloomCompositeMode::Additive, true, gpu::TextureFormat::Rgba16Float, gpu::BlendFactor::One},
  };
  for (const Case& c : cases) {
    const auto d = up.specialize({c.mode, c.final_pass});
    EXPECT_EQ(d.label, std::optional<std::string>("bloom_upsampling_pipeline"));
    EXPECT_EQ(d.fragment->entry_point, "upsample");
    EXPECT_TRUE(d.fragment->shader_defs.empty());
    const auto& target = *d.fragment->targets[0];
    EXPECT_EQ(target.format, c.format);
    ASSERT_TRUE(target.blend);
    EXPECT_EQ(target.blend->color.src_factor, gpu::BlendFactor::Constant);
    EXPECT_EQ(target.blend->color.dst_factor, c.dst);
    EXPECT_EQ(target.blend->alpha.src_factor, gpu::BlendFactor::Zero);
    EXPECT_EQ(target.blend->alpha.dst_factor, gpu::BlendFactor::One);
  }
  // The final tent's halves: the rows into the chain's format unblended, the columns onto the view.
  const auto rows = up.specialize({BloomCompositeMode::Additive, true, false, bl::TentHalf::Rows});
  EXPECT_EQ(defs(rows), (V{flag("TENT_ROWS")}));
  EXPECT_EQ(rows.fragment->targets[0]->format, up.texture_format);
  EXPECT_FALSE(rows.fragment->targets[0]->blend);
  const auto columns = up.specialize({BloomCompositeMode::Additive, true, false, bl::TentHalf::Columns});
  EXPECT_EQ(defs(columns), (V{flag("TENT_COLUMNS")}));
  EXPECT_EQ(columns.fragment->targets[0]->format, gpu::TextureFormat::Rgba16Float);
  ASSERT_TRUE(columns.fragment->targets[0]->blend);
  EXPECT_EQ(columns.fragment->targets[0]->blend->color.dst_factor, gpu::BlendFactor::One);
  EXPECT_FALSE(up.split_final_tent);
}

// ---- on lavapipe ----

struct BloomLabel final : render_graph::RenderLabelBase<BloomLabel> {};

class BloomGpu : public render_test::RenderAppTest {};

// The bloom plugin, with the node in the test graph between the paint and tonemapping nodes.
void add_bloom(quorvel_app::App& app) {
  app.add_plugins(bl::BloomPlugin{});
  quorvel_app::SubApp& render = app.require_sub_app(RenderApp{});
  auto* sub = render.world().resource<render_graph::RenderGraph>().sub_graph_mut(TestGraph{}.intern());
  sub->add_node(BloomLabel{}.intern(), std::make_unique<render_graph::ViewNodeRunner<bl::BloomNode>>(render.world()));
  sub->add_node_edge(PaintLabel{}.intern(), BloomLabel{}.intern());
  sub->add_node_edge(BloomLabel{}.intern(), TonemapLabel{}.intern());
}

Entity spawn_bloomed(PipelineApp& p, std::uint32_t target, const Bloom& bloom, std::vector<PaintOp> paint) {
  p.add_target(target);
  const Entity e = p.spawn_view({.target = target, .paint = std::move(paint)});
  p.rw().get_mut<camera::ExtractedCamera>(e)->physical_viewport_size = quorvel_math::UVec2{p.w, p.h};
  p.rw().entity_mut(e).insert(std::tuple{bloom, *bl::bloom_uniforms(bloom, camera_on(p.w, p.h))});
  return e;
}

TEST_F(BloomGpu, PluginJoinsBothCameraGraphsBetweenTheMainPassesAndTonemapping) {
  bool refused_twice = false;
  PipelineApp p(
      [&](quorvel_app::App& app) {
        app.add_plugins(bl::BloomPlugin{});
        refused_twice = quorvel_utils::testing::expect_panic(
            [&] { app.add_plugins(bl::BloomPlugin{}); },
            "Error adding plugin quorvel_core_pipeline::bloom::BloomPlugin: : plugin was already added in application");
      },
      true);
  EXPECT_TRUE(refused_twice);
  const auto& graph = p.rw().resource<render_graph::RenderGraph>();
  using quorvel_core_pipeline::core_2d::Node2d;
  using quorvel_core_pipeline::core_3d::Node3d;
  struct Case {
    const char* name;
    render_graph::SubGraphLabel sub;
    render_graph::NodeLabel end, bloom, tonemapping;
  };
  const Case cases[] = {
      {"3d", quorvel_core_pipeline::core_3d::Core3d{}.intern(), quorvel_core_pipeline::core_3d::node_3d(Node3d::EndMainPass),
       quorvel_core_pipeline::core_3d::node_3d(Node3d::Bloom),
       quorvel_core_pipeline::core_3d::node_3d(Node3d::Tonemapping)},
      {"2d", quorvel_core_pipeline::core_2d::Core2d{}.intern(), quorvel_core_pipeline::core_2d::node_2d(Node2d::EndMainPass),
       quorvel_core_pipeline::core_2d::node_2d(Node2d::Bloom),
       quorvel_core_pipeline::core_2d::node_2d(Node2d::Tonemapping)},
  };
  for (const Case& c : cases) {
    const auto* sub = graph.get_sub_graph(c.sub);
    ASSERT_TRUE(sub) << c.name;
    auto state = sub->get_node_state(c.bloom);
    ASSERT_TRUE(state.is_ok()) << c.name;
    ASSERT_EQ(state.value()->input_edges.size(), 1u) << c.name;
    ASSERT_EQ(state.value()->output_edges.size(), 1u) << c.name;
    EXPECT_EQ(state.value()->input_edges[0].output_node(), c.end) << c.name;
    EXPECT_EQ(state.value()->output_edges[0].input_node(), c.tonemapping) << c.name;
  }
  EXPECT_TRUE(p.rw().contains_resource<bl::BloomDownsamplingPipeline>());
  EXPECT_TRUE(p.rw().contains_resource<bl::BloomUpsamplingPipeline>());
  EXPECT_TRUE(p.rw().contains_resource<bl::SpecializedBloomDownsamplingPipelines>());
  EXPECT_TRUE(p.rw().contains_resource<bl::SpecializedBloomUpsamplingPipelines>());
  const auto types = p.app->world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  for (const char* path : {"quorvel_core_pipeline::bloom::settings::Bloom",
                           "quorvel_core_pipeline::bloom::settings::BloomPrefilter",
                           "quorvel_core_pipeline::bloom::settings::BloomCompositeMode"})
    EXPECT_TRUE(types->get_with_type_path(path)) << path;
  const auto& shaders = p.app->world().resource<quorvel_asset::assets::Assets<render_resource::shader::Shader>>();
  EXPECT_TRUE(shaders.get(render_resource::shader::internal_shader_id(bl::BLOOM_SHADER_HANDLE)));
}

// ---- the chain on the CPU ----

struct Img {
  std::uint32_t w = 0, h = 0;
  std::vector<std::array<double, 3>> px;
  Img(std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_), px(std::size_t(w_) * h_, {0, 0, 0}) {}
  std::array<double, 3>& at(std::uint32_t x, std::uint32_t y) { return px[std::size_t(y) * w + x]; }
  const std::array<double, 3>& at(std::uint32_t x, std::uint32_t y) const { return px[std::size_t(y) * w + x]; }
};
using C3 = std::array<double, 3>;
C3 add(C3 a, C3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
C3 mul(C3 a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }

// Linear filtering with clamp to edge.
C3 bilinear(const Img& img, double u, double v) {
  const double x = u * img.w - 0.5, y = v * img.h - 0.5;
  const double fx = std::floor(x), fy = std::floor(y);
  const double ax = x - fx, ay = y - fy;
  auto texel = [&](double tx, double ty) {
    const auto cx = std::uint32_t(std::clamp(tx, 0.0, double(img.w - 1)));
    const auto cy = std::uint32_t(std::clamp(ty, 0.0, double(img.h - 1)));
    return img.at(cx, cy);
  };
  return add(add(mul(texel(fx, fy), (1 - ax) * (1 - ay)), mul(texel(fx + 1, fy), ax * (1 - ay))),
             add(mul(texel(fx, fy + 1), (1 - ax) * ay), mul(texel(fx + 1, fy + 1), ax * ay)));
}

double karis(C3 c) {
  const double l = 0.2126 * std::pow(c[0], 1 / 2.2) + 0.7152 * std::pow(c[1], 1 / 2.2) + 0.0722 * std::pow(c[2], 1 / 2.2);
  return 1 / (1 + l / 4);
}

Img downsample(const Img& in, std::uint32_t w, std::uint32_t h, bool first) {
  Img out(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      auto t = [&](int dx, int dy) { return bilinear(in, u + double(dx) / in.w, v + double(dy) / in.h); };
      const C3 a = t(-2, 2), b = t(0, 2), c = t(2, 2), d = t(-2, 0), e = t(0, 0), f = t(2, 0), g = t(-2, -2),
               hh = t(0, -2), i = t(2, -2), j = t(-1, 1), k = t(1, 1), l = t(-1, -1), m = t(1, -1);
      C3 s;
      if (first) {
        const C3 groups[5] = {mul(add(add(a, b), add(d, e)), 0.03125), mul(add(add(b, c), add(e, f)), 0.03125),
                              mul(add(add(d, e), add(g, hh)), 0.03125), mul(add(add(e, f), add(hh, i)), 0.03125),
                              mul(add(add(j, k), add(l, m)), 0.125)};
        s = {0, 0, 0};
        for (const C3& grp : groups) s = add(s, mul(grp, karis(grp)));
        for (double& ch : s) ch = std::max(ch, 0.0001);
      } else {
        s = add(add(mul(add(add(a, c), add(g, i)), 0.03125), mul(add(add(b, d), add(f, hh)), 0.0625)),
                mul(add(add(add(e, j), add(k, l)), m), 0.125));
      }
      out.at(x, y) = s;
    }
  }
  return out;
}

// Blends the tent-filtered `src` into `dst` with the constant c.
void upsample_into(Img& dst, const Img& src, double c, bool additive, double ox, double oy) {
  for (std::uint32_t y = 0; y < dst.h; ++y) {
    for (std::uint32_t x = 0; x < dst.w; ++x) {
      const double u = (x + 0.5) / dst.w, v = (y + 0.5) / dst.h;
      C3 s{0, 0, 0};
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          s = add(s, mul(bilinear(src, u + dx * ox, v + dy * oy), (dx == 0 ? 0.5 : 0.25) * (dy == 0 ? 0.5 : 0.25)));
      dst.at(x, y) = add(mul(dst.at(x, y), additive ? 1.0 : 1.0 - c), mul(s, c));
    }
  }
}

Img cpu_bloom(const Img& main, const Bloom& bloom) {
  const bl::BloomChainSize size = bl::bloom_chain_size({main.w, main.h}, bloom.max_mip_dimension);
  std::vector<Img> mips;
  mips.push_back(downsample(main, size.width, size.height, true));
  for (std::uint32_t m = 1; m < size.mip_levels; ++m) {
    mips.push_back(downsample(mips.back(), std::max(1u, size.width >> m), std::max(1u, size.height >> m), false));
  }
  const bool additive = bloom.composite_mode == BloomCompositeMode::Additive;
  const double oy = bloom.uv_offset, ox = bloom.uv_offset / (double(main.w) / main.h);
  const float max_mip = float(size.mip_levels - 1);
  for (std::uint32_t m = size.mip_levels - 1; m >= 1; --m) {
    upsample_into(mips[m - 1], mips[m], bl::upsample_blend_factor(bloom, float(m), max_mip), additive, ox, oy);
  }
  Img out = main;
  upsample_into(out, mips[0], bl::upsample_blend_factor(bloom, 0.0f, max_mip), additive, ox, oy);
  return out;
}

double energy(const Img& img) {
  double e = 0;
  for (const C3& c : img.px) e += c[0] + c[1] + c[2];
  return e;
}
// The root of the energy-weighted mean square distance from (cx, cy), the pixel itself left out.
double radius(const Img& img, std::uint32_t cx, std::uint32_t cy) {
  double sum = 0, moment = 0;
  for (std::uint32_t y = 0; y < img.h; ++y)
    for (std::uint32_t x = 0; x < img.w; ++x) {
      if (x == cx && y == cy) continue;
      const double v = img.at(x, y)[1];
      const double dx = double(x) - cx, dy = double(y) - cy;
      sum += v;
      moment += v * (dx * dx + dy * dy);
    }
  return std::sqrt(moment / sum);
}

TEST_F(BloomGpu, ABrightPixelSpreadsAsTheCpuChainInBothCompositeModes) {
  PipelineApp p(add_bloom);
  p.w = 64;
  p.h = 32;
  const std::uint32_t px = 20, py = 12;
  Bloom energy_conserving;
  energy_conserving.intensity = 0.3f;
  energy_conserving.max_mip_dimension = 32;
  energy_conserving.uv_offset = 0.02f;
  Bloom additive = energy_conserving;
  additive.composite_mode = BloomCompositeMode::Additive;
  // A chain of one level: its only upsampling pass blends with the intensity.
  Bloom one_level = energy_conserving;
  one_level.max_mip_dimension = 4;
  // Level 0 at 52x26 of the 64x32 view and a 13x6 last level: the taps fall between texels
  // at fractions other than 0 and 1/2.
  Bloom fractional = energy_conserving;
  fractional.max_mip_dimension = 26;
  // Taps about two texels apart on level 0: the last pass samples all nine, the others four.
  Bloom wide = energy_conserving;
  wide.uv_offset = 0.06f;
  // Above 1 the picture would weigh below zero and come out inverted.
  Bloom doubled = energy_conserving;
  doubled.intensity = 2.0f;
  // A high-pass frequency of 0 cuts nothing: the chain of the default frequency, 1.
  Bloom no_high_pass = energy_conserving;
  no_high_pass.high_pass_frequency = 0.0f;
  const std::vector<PaintOp> paint = {{px, py, 1, 1, 9}};
  // Groups far above 1 on the first pass, each channel at its own scale.
  const std::vector<PaintOp> blazing = {{px, py, 1, 1, 10}};
  const Entity views[] = {spawn_bloomed(p, 40, energy_conserving, paint),
                          spawn_bloomed(p, 41, additive, paint),
                          spawn_bloomed(p, 43, one_level, paint),
                          spawn_bloomed(p, 44, fractional, paint),
                          spawn_bloomed(p, 45, wide, paint),
                          spawn_bloomed(p, 46, energy_conserving, blazing),
                          spawn_bloomed(p, 47, doubled, paint),
                          spawn_bloomed(p, 49, no_high_pass, paint)};
  for (int i = 0; i < 6; ++i) p.frame();

  const auto* texture = p.rw().get<bl::BloomTexture>(views[0]);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->mip_levels, 4u);
  EXPECT_EQ(texture->chain_texture.texture.size().width, 64u);
  EXPECT_EQ(texture->chain_texture.texture.size().height, 32u);
  EXPECT_EQ(texture->chain_texture.texture.mip_level_count(), 4u);
  // lavapipe is a CPU adapter: the chain is kept in half floats there.
  EXPECT_EQ(texture->chain_texture.texture.format(), bl::bloom_texture_format(p.rw()));
  EXPECT_EQ(texture->chain_texture.texture.format(), gpu::TextureFormat::Rgba16Float);
  ASSERT_TRUE(p.rw().get<bl::BloomTexture>(views[2]));
  EXPECT_EQ(p.rw().get<bl::BloomTexture>(views[2])->mip_levels, 1u);
  EXPECT_EQ(p.rw().get<bl::BloomTexture>(views[2])->chain_texture.texture.size().width, 8u);

  struct Case {
    const char* name;
    std::uint32_t target;
    const Bloom* bloom;
    C3 pixel = {8, 8, 8};
  };
  const Case cases[] = {{"energy conserving", 40, &energy_conserving},
                        {"additive", 41, &additive},
                        {"one level", 43, &one_level},
                        {"fractional", 44, &fractional},
                        {"wide", 45, &wide},
                        {"blazing", 46, &energy_conserving, {3000, 400, 50}},
                        {"intensity 2", 47, &doubled},
                        {"high pass 0", 49, &energy_conserving}};
  double energies[std::size(cases)] = {};
  auto check = [&](std::size_t ci) {
    const Case& c = cases[ci];
    Img main(p.w, p.h);
    main.at(px, py) = c.pixel;
    const Img want = cpu_bloom(main, *c.bloom);
    const std::vector<Rgba> texels = p.read_target(c.target);
    Img got(p.w, p.h);
    for (std::uint32_t i = 0; i < texels.size(); ++i) got.px[i] = {texels[i].r, texels[i].g, texels[i].b};
    energies[ci] = energy(got);
    EXPECT_NEAR(energy(got) / energy(want), 1.0, 0.03) << c.name << ": energy " << energy(got) << " want " << energy(want);
    EXPECT_NEAR(radius(got, px, py) / radius(want, px, py), 1.0, 0.03)
        << c.name << ": radius " << radius(got, px, py) << " want " << radius(want, px, py);
    // Rg11b10 keeps six mantissa bits (five in blue), lavapipe eight bits of filter weight.
    double peak = 0;
    for (const C3& v : want.px) peak = std::max(peak, v[1]);
    int bad = 0;
    for (std::uint32_t y = 0; y < p.h; ++y)
      for (std::uint32_t x = 0; x < p.w; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          const double g = got.at(x, y)[ch], w = want.at(x, y)[ch];
          if (std::fabs(g - w) > 0.04 * w + 2e-3 * peak && bad++ < 5)
            ADD_FAILURE() << c.name << " at " << x << "," << y << " channel " << ch << ": " << g << " want " << w;
        }
    EXPECT_EQ(got.at(0, 0)[0] > 0, true) << c.name << ": the chain's floor reaches every pixel";
    int negative = 0;
    for (const C3& v : got.px)
      for (double ch : v)
        if (ch < 0 && negative++ < 3) ADD_FAILURE() << c.name << ": a channel below zero, " << ch;
    EXPECT_FLOAT_EQ(texels[py * p.w + px].a, 1.0f) << c.name << ": alpha stays";
  };
  for (std::size_t ci = 0; ci < std::size(cases); ++ci) check(ci);
  {
    const std::vector<Rgba> cut_nothing = p.read_target(49), default_frequency = p.read_target(40);
    EXPECT_EQ(std::memcmp(cut_nothing.data(), default_frequency.data(), cut_nothing.size() * sizeof(Rgba)), 0)
        << "a high-pass frequency of 0 draws as one of 1";
  }
  // Additive keeps the source at full strength and adds to it.
  EXPECT_GT(energies[1], energies[0]);
  // On lavapipe the wide tent, which four taps cannot give, went onto the view in two halves.
  ASSERT_TRUE(p.rw().resource<bl::BloomUpsamplingPipeline>().split_final_tent);
  EXPECT_TRUE(p.rw().get<bl::BloomTexture>(views[4])->final_rows);
  EXPECT_FALSE(p.rw().get<bl::BloomTexture>(views[0])->final_rows);
  // Without the split, all nine taps in one pass.
  p.rw().get_resource_mut<bl::BloomUpsamplingPipeline>()->split_final_tent = false;
  for (int i = 0; i < 3; ++i) p.frame();
  EXPECT_FALSE(p.rw().get<bl::BloomTexture>(views[4])->final_rows);
  check(4);
}

// On lavapipe the tonemapping pass blends the final tent's column half itself when it is the next
// to read the main texture, rounding as the half-float texture would: the output must not change
// by a bit, whether tonemapping draws into the main texture (a later view reads it) or onto the
// output, and for a view whose viewport covers its whole target. A view with a smaller viewport or
// without tonemapping keeps bloom's own pass.
TEST_F(BloomGpu, TonemappingAddsTheFinalColumnsAsTheirOwnPassWould) {
  PipelineApp p(add_bloom);
  p.w = 64;
  p.h = 32;
  Bloom halves;
  halves.intensity = 0.3f;
  halves.max_mip_dimension = 26;
  halves.uv_offset = 0.06f;
  Bloom additive = halves;
  additive.composite_mode = BloomCompositeMode::Additive;
  const std::vector<PaintOp> paint = {{0, 0, 64, 32, 0}, {20, 12, 1, 1, 9}, {0, 0, 2, 3, 10},
                                      {63, 31, 1, 1, 6}, {40, 5, 3, 2, 5},  {10, 29, 1, 3, 10}};
  using quorvel_core_pipeline::tonemapping::Tonemapping;
  const struct {
    const char* name;
    std::uint32_t target;
    const Bloom* bloom;
    std::optional<Tonemapping> method;
    std::optional<camera::Viewport> viewport = std::nullopt;
    std::uint64_t sort = 0;
  } cases[] = {
      {"energy conserving", 70, &halves, Tonemapping::TonyMcMapface},
      {"additive", 71, &additive, Tonemapping::Reinhard},
      {"read by a later view", 72, &halves, Tonemapping::AcesFitted},
      {"the later view", 72, &additive, Tonemapping::Reinhard, std::nullopt, 1},
      {"no tonemapping", 73, &halves, std::nullopt},
      {"viewport", 74, &halves, Tonemapping::Reinhard, camera::Viewport{{8, 0}, {48, 32}, {}}},
      {"whole-target viewport", 75, &halves, Tonemapping::TonyMcMapface, camera::Viewport{{0, 0}, {64, 32}, {}}},
  };
  std::set<std::uint32_t> targets;
  for (const auto& c : cases) {
    if (targets.insert(c.target).second) p.add_target(c.target);
    const Entity e =
        p.spawn_view({.target = c.target, .target_sort_index = c.sort, .viewport = c.viewport, .paint = paint});
    const quorvel_math::UVec2 size = c.viewport ? c.viewport->physical_size : quorvel_math::UVec2{p.w, p.h};
    p.rw().get_mut<camera::ExtractedCamera>(e)->physical_viewport_size = size;
    quorvel_render::camera::Camera cam = camera_on(p.w, p.h);
    cam.viewport = c.viewport;
    p.rw().entity_mut(e).insert(std::tuple{*c.bloom, *bl::bloom_uniforms(*c.bloom, cam)});
    if (c.method) p.rw().entity_mut(e).insert(std::tuple{*c.method});
  }
  // Whether bloom's final pass ran in the frames drawn, from their pass spans.
  namespace diagnostic = quorvel_render::diagnostic;
  auto final_passes_ran = [&] {
    World& rw = p.rw();
    rw.insert_resource(diagnostic::DiagnosticsRecorder(rw.resource<renderer::RenderDevice>(),
                                                       rw.resource<renderer::RenderQueue>().gpu().get_timestamp_period()));
    rw.insert_resource(diagnostic::RenderDiagnosticsMutex{});
    int spans = 0, frames = 0;
    for (int i = 0; i < 40 && frames < 2; ++i) {
      p.frame();
      auto values = rw.resource<diagnostic::RenderDiagnosticsMutex>().take();
      if (!values) continue;
      ++frames;
      for (const auto& v : *values)
        if (v.path.path.find(bl::FINAL_PASS_LABEL) != std::string::npos && v.path.path.ends_with("/elapsed_gpu")) ++spans;
    }
    rw.remove_resource<diagnostic::DiagnosticsRecorder>();
    rw.remove_resource<diagnostic::RenderDiagnosticsMutex>();
    EXPECT_EQ(frames, 2);
    return spans / std::max(frames, 1);
  };
  auto outputs = [&] {
    std::map<std::uint32_t, std::vector<Rgba>> out;
    for (std::uint32_t t : targets) out[t] = p.read_target(t);
    return out;
  };
  ASSERT_TRUE(p.rw().resource<bl::BloomUpsamplingPipeline>().fold_final_columns);
  for (int i = 0; i < 6; ++i) p.frame();
  // Bloom's own final pass only for the last two views.
  EXPECT_EQ(final_passes_ran(), 2);
  const auto folded = outputs();
  p.rw().get_resource_mut<bl::BloomUpsamplingPipeline>()->fold_final_columns = false;
  EXPECT_EQ(final_passes_ran(), int(std::size(cases)));
  const auto drawn = outputs();
  for (const auto& c : cases) {
    if (c.sort) continue;
    ASSERT_TRUE(p.rw().get<bl::BloomTexture>(p.rw().resource<TestViews>().views[&c - cases])->final_rows) << c.name;
    const auto& got = folded.at(c.target);
    const auto& want = drawn.at(c.target);
    int bad = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const float g[4] = {got[i].r, got[i].g, got[i].b, got[i].a};
      const float w[4] = {want[i].r, want[i].g, want[i].b, want[i].a};
      for (int ch = 0; ch < 4; ++ch)
        if (std::memcmp(&g[ch], &w[ch], sizeof(float)) != 0 && bad++ < 5)
          ADD_FAILURE() << c.name << " at " << i % p.w << "," << i / p.w << " channel " << ch << ": " << g[ch]
                        << " want " << w[ch];
    }
  }
}

// Only the final passes are limited to the viewport; in both tent forms the rectangle gets the
// chain of its own pixels and the rest of the target stays.
TEST_F(BloomGpu, AViewportBloomsItsRectangleOnly) {
  PipelineApp p(add_bloom);
  p.w = 64;
  p.h = 32;
  const camera::Viewport rect{{16, 0}, {32, 32}, {}};
  const std::uint32_t px = 30, py = 12;
  Bloom narrow;
  narrow.intensity = 0.3f;
  narrow.max_mip_dimension = 32;
  narrow.uv_offset = 0.02f;
  Bloom wide = narrow;
  wide.uv_offset = 0.06f;
  // What the rest of the target holds without bloom.
  Bloom off = narrow;
  off.intensity = 0.0f;
  const struct {
    const char* name;
    std::uint32_t target;
    const Bloom* bloom;
    bool halves;
  } cases[] = {{"off", 52, &off, false}, {"four taps", 50, &narrow, false}, {"halves", 51, &wide, true}};
  std::vector<Entity> views;
  for (const auto& c : cases) {
    p.add_target(c.target);
    const Entity e = p.spawn_view({.target = c.target, .viewport = rect, .paint = {{px, py, 1, 1, 9}}});
    p.rw().get_mut<camera::ExtractedCamera>(e)->physical_viewport_size = rect.physical_size;
    quorvel_render::camera::Camera cam = camera_on(p.w, p.h);
    cam.viewport = rect;
    p.rw().entity_mut(e).insert(std::tuple{*c.bloom, *bl::bloom_uniforms(*c.bloom, cam)});
    views.push_back(e);
  }
  for (int i = 0; i < 6; ++i) p.frame();
  Img main(32, 32);
  main.at(px - 16, py) = {8, 8, 8};
  const std::vector<Rgba> unbloomed = p.read_target(cases[0].target);
  for (std::size_t ci = 1; ci < std::size(cases); ++ci) {
    const auto& c = cases[ci];
    EXPECT_EQ(bool(p.rw().get<bl::BloomTexture>(views[ci])->final_rows), c.halves) << c.name;
    const Img want = cpu_bloom(main, *c.bloom);
    double peak = 0;
    for (const C3& v : want.px) peak = std::max(peak, v[1]);
    const std::vector<Rgba> texels = p.read_target(c.target);
    int bad = 0;
    for (std::uint32_t y = 0; y < p.h; ++y)
      for (std::uint32_t x = 0; x < p.w; ++x) {
        const Rgba& g = texels[y * p.w + x];
        const bool inside = x >= 16 && x < 48;
        const double w = inside ? want.at(x - 16, y)[1] : unbloomed[y * p.w + x].g;
        if (std::fabs(g.g - w) > 0.04 * w + 2e-3 * peak && bad++ < 5)
          ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << g.g << " want " << w;
      }
  }
}

// The shader as it was before its loaded forms, read once: shader assets keep a view of their
// text for the run.
const std::string& plain_bloom_source() {
  static const std::string text = [] {
    std::ifstream in("tests/data/bloom_plain/bloom.wgsl", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  EXPECT_FALSE(text.empty());
  return text;
}

// The downsampling passes sum their taps as they come in: every view must come out with the
// plain shader's bytes (tests/data/bloom_plain), over chains of exact halves (whose passes after
// the first share their taps) and of uneven ones (which sample all thirteen), with and without
// the threshold, whether bloom draws its last pass or tonemapping folds it in.
TEST_F(BloomGpu, SummedTapsGiveThePlainShadersBytes) {
  Bloom tall;
  tall.intensity = 0.3f;
  tall.max_mip_dimension = 32;
  tall.uv_offset = 0.06f;
  Bloom small = tall;
  small.max_mip_dimension = 16;
  small.uv_offset = 0.11f;
  small.composite_mode = BloomCompositeMode::Additive;
  small.prefilter.threshold = 0.6f;
  small.prefilter.threshold_softness = 0.5f;
  Bloom uneven = tall;
  uneven.max_mip_dimension = 26;
  Bloom narrow = uneven;
  narrow.uv_offset = 0.004f;
  using quorvel_core_pipeline::tonemapping::Tonemapping;
  const struct {
    const char* name;
    const Bloom* bloom;
    std::optional<Tonemapping> method;
  } cases[] = {
      {"halves", &tall, std::nullopt},
      {"halves, tonemapped", &tall, Tonemapping::TonyMcMapface},
      {"halves, additive, threshold", &small, Tonemapping::Reinhard},
      {"uneven", &uneven, std::nullopt},
      {"uneven, four-tap tent", &narrow, Tonemapping::AcesFitted},
  };
  const std::vector<PaintOp> paint = {{0, 0, 64, 32, 0}, {20, 12, 1, 1, 9}, {0, 0, 2, 3, 10},
                                      {63, 31, 1, 1, 6}, {40, 5, 3, 2, 5},  {10, 29, 1, 3, 10}};
  auto run = [&](bool plain) {
    PipelineApp p([&](quorvel_app::App& app) {
      add_bloom(app);
      if (plain) {
        render_resource::shader::load_internal_shader(
            app, render_resource::shader::internal_shader_id(bl::BLOOM_SHADER_HANDLE),
            "engine/quorvel_core_pipeline/bloom/bloom.cpp", "bloom.wgsl", plain_bloom_source());
      }
    });
    p.w = 64;
    p.h = 32;
    for (const auto& c : cases) {
      const std::uint32_t target = 80 + std::uint32_t(&c - cases);
      p.add_target(target);
      const Entity e = p.spawn_view({.target = target, .paint = paint});
      p.rw().get_mut<camera::ExtractedCamera>(e)->physical_viewport_size = quorvel_math::UVec2{p.w, p.h};
      p.rw().entity_mut(e).insert(std::tuple{*c.bloom, *bl::bloom_uniforms(*c.bloom, camera_on(p.w, p.h))});
      if (c.method) p.rw().entity_mut(e).insert(std::tuple{*c.method});
    }
    for (int i = 0; i < 6; ++i) p.frame();
    std::vector<std::vector<Rgba>> out;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) out.push_back(p.read_target(80 + i));
    return out;
  };
  const auto shipped = run(false);
  const auto plain = run(true);
  for (const auto& c : cases) {
    const auto& got = shipped[&c - cases];
    const auto& want = plain[&c - cases];
    ASSERT_EQ(got.size(), want.size()) << c.name;
    int bad = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
      if (std::memcmp(&got[i], &want[i], sizeof(Rgba)) != 0 && bad++ < 5)
        ADD_FAILURE() << c.name << " at " << i % 64 << "," << i / 64 << ": " << got[i].r << " " << got[i].g << " "
                      << got[i].b << " want " << want[i].r << " " << want[i].g << " " << want[i].b;
  }
}

// A window more than 32 times wider than tall: level 0, 512 high with the view's ratio, would be
// wider than the device allows and the frame would be lost; it is held to the limit and the view
// blooms. Any GPU error fails the test.
TEST_F(BloomGpu, AViewFarWiderThanTallKeepsTheChainWithinTheDeviceAndBlooms) {
  struct Case {
    std::uint32_t w, h, px, py;
  };
  for (const Case& c : {Case{1280, 39, 640, 19}, Case{1920, 8, 960, 4}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    PipelineApp p(add_bloom);
    p.w = c.w;
    p.h = c.h;
    Bloom bloom;
    ASSERT_EQ(bloom.max_mip_dimension, 512u);
    const Entity view = spawn_bloomed(p, 48, bloom, {{c.px, c.py, 1, 1, 9}});
    for (int i = 0; i < 3; ++i) p.frame();
    const std::uint32_t limit = p.rw().resource<renderer::RenderDevice>().limits().max_texture_dimension_2d;
    const auto* texture = p.rw().get<bl::BloomTexture>(view);
    ASSERT_TRUE(texture);
    const auto size = texture->chain_texture.texture.size();
    EXPECT_LE(size.width, limit);
    EXPECT_LE(size.height, limit);
    EXPECT_EQ(texture->chain_texture.texture.mip_level_count(), 8u);
    const std::vector<Rgba> texels = p.read_target(48);
    // The pixel's light reaches its neighbours on both sides, and the view's far end.
    EXPECT_GT(texels[c.py * p.w + c.px - 2].g, 0.0f);
    EXPECT_GT(texels[c.py * p.w + c.px + 2].g, 0.0f);
    EXPECT_GT(texels[0].g, 0.0f);
  }
}

TEST_F(BloomGpu, ZeroIntensityDrawsNothing) {
  PipelineApp p(add_bloom);
  p.w = 64;
  p.h = 32;
  Bloom off;
  off.intensity = 0.0f;
  off.max_mip_dimension = 32;
  spawn_bloomed(p, 42, off, {{20, 12, 1, 1, 9}});
  for (int i = 0; i < 6; ++i) p.frame();
  const std::vector<Rgba> texels = p.read_target(42);
  for (std::uint32_t i = 0; i < texels.size(); ++i) {
    const float want = i == 12 * p.w + 20 ? 8.0f : 0.0f;
    ASSERT_EQ(texels[i].g, want) << i;
  }
}

}  // namespace
}  // namespace bloom_test_local

QUORVEL_TYPE(bloom_test_local::BloomLabel);
