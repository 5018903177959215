// FXAA, SMAA and contrast-adaptive sharpening, each node run on lavapipe over a test image and
// its output read back: a hard diagonal edge is softened and flat areas stay as they were,
// SMAA's three passes write the edges, weights and blend expected on known edges, and
// sharpening raises a peak by the amount its strength sets, without NaN on black.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "post_gpu.hpp"
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/contrast_adaptive_sharpening.hpp"
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/node.hpp"
#include "quorvel_core_pipeline/fxaa/fxaa.hpp"
#include "quorvel_core_pipeline/fxaa/node.hpp"
#include "quorvel_core_pipeline/smaa/smaa.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "shader/valid/validator.hpp"

namespace anti_aliasing_test {
namespace {

using post_gpu::Picture;
using post_gpu::Rgba;
using quorvel_ecs::Entity;
using quorvel_render::render_graph::ViewNodeRunner;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::view::view_target::ViewTarget;

constexpr std::uint32_t kSize = 16;

// White above the diagonal (x > y), black below it, opaque.
Picture diagonal() {
  Picture p = Picture::filled(kSize, kSize, {0, 0, 0, 1});
  for (std::uint32_t y = 0; y < kSize; ++y)
    for (std::uint32_t x = 0; x < kSize; ++x)
      if (x > y) p.at(x, y) = {1, 1, 1, 1};
  return p;
}

bool same(const Rgba& a, const Rgba& b, float tolerance = 0.0f) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

// Pixels at least `margin` from the diagonal are unchanged; along it, at least `softened`
// pixels now lie strictly between black and white.
void expect_softened_diagonal(const Picture& in, const Picture& out, std::uint32_t margin, std::uint32_t softened) {
  std::uint32_t between = 0;
  for (std::uint32_t y = 0; y < kSize; ++y)
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const int distance = std::abs(int(x) - int(y));
      if (distance >= int(margin)) {
        EXPECT_TRUE(same(in.at(x, y), out.at(x, y))) << "changed far from the edge at " << x << "," << y;
      }
      if (out.at(x, y).g > 0.05f && out.at(x, y).g < 0.95f) ++between;
      EXPECT_EQ(out.at(x, y).a, 1.0f);
    }
  EXPECT_GE(between, softened);
}

// Opaque noise with edges everywhere, as the texture holds it.
Picture noise(std::uint32_t width, std::uint32_t height) {
  Picture in = Picture::filled(width, height, {});
  std::uint32_t state = width * 977u + height;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1u << 24);
  };
  for (Rgba& t : in.texels) t = {next(), next(), next() * next(), 1.0f};
  return post_gpu::quantized(in);
}

class Fxaa : public post_gpu::PostGpuTest {
 protected:
  void SetUp() override {
    PostGpuTest::SetUp();
    namespace fxaa = quorvel_core_pipeline::fxaa;
    add_shader(fxaa::FXAA_SHADER_HANDLE, fxaa::FXAA_WGSL, "fxaa.wgsl");
    world.insert_resource(fxaa::FxaaPipeline::from_world(world));
    const bool quad_swap = (world.resource<PipelineCache>().shader_capabilities() & shader::valid::Subgroup) != 0;
    for (bool quad : {false, true}) {
      if (quad && !quad_swap) continue;
      const fxaa::FxaaPipelineKey key{fxaa::Sensitivity::High, fxaa::Sensitivity::High,
                                      gpu::TextureFormat::Rgba16Float, quad, std::nullopt};
      forms.push_back(
          world.resource<PipelineCache>().queue_render_pipeline(world.resource<fxaa::FxaaPipeline>().specialize(key)));
      compile(forms.back());
    }
  }
  // Each form the device can run: fine derivatives, then quad swaps where it offers them.
  std::vector<Picture> run_on(const Picture& in, bool enabled = true) { return run_forms(forms, in, enabled); }
  std::vector<Picture> run_forms(const std::vector<CachedRenderPipelineId>& pipelines, const Picture& in,
                                 bool enabled = true) {
    namespace fxaa = quorvel_core_pipeline::fxaa;
    fxaa::Fxaa settings;
    settings.enabled = enabled;
    std::vector<Picture> outs;
    for (CachedRenderPipelineId pipeline : pipelines) {
      view = world.spawn(std::tuple{post_gpu::view_target(in), fxaa::CameraFxaaPipeline{pipeline}, settings}).id();
      run(ViewNodeRunner<fxaa::node::FxaaNode>(world), view);
      outs.push_back(post_gpu::current(world, view));
    }
    return outs;
  }
  std::vector<CachedRenderPipelineId> forms;
  Entity view;
};

TEST_F(Fxaa, SoftensAHardDiagonalAndLeavesTheRestAsItWas) {
  const Picture in = diagonal();
  for (const Picture& out : run_on(in)) {
    EXPECT_EQ(world.get<ViewTarget>(view)->main_texture_index->load(), 1u);
    expect_softened_diagonal(in, out, 3, kSize / 2);
  }
}

TEST_F(Fxaa, AFlatPictureComesOutExactlyAsSampledAlphaIncluded) {
  const Picture in = post_gpu::quantized(Picture::filled(kSize, kSize, {0.3f, 0.5f, 0.7f, 0.25f}));
  for (const Picture& out : run_on(in))
    for (std::size_t i = 0; i < in.texels.size(); ++i)
      ASSERT_TRUE(same(in.texels[i], out.texels[i]))
          << i << ": " << out.texels[i].r << " " << out.texels[i].g << " " << out.texels[i].b << " " << out.texels[i].a;
}

// A shallow staircase: white above row 5 on the left half and above row 6 on the right, black
// below. Softening its rows takes the walk along the edge to the ends of each eight-pixel run.
// Transposed, the same walk runs down a steep edge and leaves the same values in its columns.
TEST_F(Fxaa, WalksAShallowEdgeToTheEndsOfItsRuns) {
  for (const bool transposed : {false, true}) {
    SCOPED_TRACE(transposed ? "steep" : "shallow");
    const auto at = [transposed](Picture& p, std::uint32_t x, std::uint32_t y) -> post_gpu::Rgba& {
      return transposed ? p.at(y, x) : p.at(x, y);
    };
    Picture in = Picture::filled(kSize, kSize, {0, 0, 0, 1});
    for (std::uint32_t y = 0; y < kSize; ++y)
      for (std::uint32_t x = 0; x < kSize; ++x)
        if (y < 5 + x / 8) at(in, x, y) = {1, 1, 1, 1};
    // Rows 4 to 6 as the walk of the full algorithm leaves them; the rest stays as it was.
    constexpr float kRows[3][kSize] = {
        {0.9492f, 0.9492f, 0.9492f, 0.9492f, 0.9492f, 0.9492f, 0.9492f, 0.9814f,
         1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f, 1.0000f},
        {0.2571f, 0.3030f, 0.3030f, 0.3411f, 0.3687f, 0.3982f, 0.4297f, 0.4636f,
         0.5361f, 0.5698f, 0.6016f, 0.6309f, 0.6587f, 0.6968f, 0.7427f, 0.7427f},
        {0.0000f, 0.0000f, 0.0000f, 0.0000f, 0.0000f, 0.0000f, 0.0000f, 0.0000f,
         0.0183f, 0.0504f, 0.0504f, 0.0504f, 0.0504f, 0.0504f, 0.0504f, 0.0504f},
    };
    for (Picture& out : run_on(in))
      for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) {
          if (y >= 4 && y <= 6) {
            EXPECT_NEAR(at(out, x, y).g, kRows[y - 4][x], 0.002f) << x << "," << y;
          } else {
            EXPECT_TRUE(same(at(in, x, y), at(out, x, y))) << x << "," << y;
          }
        }
  }
}

TEST_F(Fxaa, ADisabledViewIsNotFlipped) {
  run_on(diagonal(), false);
  EXPECT_EQ(world.get<ViewTarget>(view)->main_texture_index->load(), 0u);
}

// Lumas swapped within quads are those each pixel would read itself, over noise with edges
// everywhere and odd sizes whose last quads hang over the right and bottom edges; the
// derivative transfer can round a partner's luma by a step, so it is only run.
TEST_F(Fxaa, QuadSwapsGiveTheBytesOfNineReads) {
  namespace fxaa = quorvel_core_pipeline::fxaa;
  if (forms.size() < 2) QUORVEL_SKIP_NOT_APPLICABLE() << "no quad operations on this device";
  static const std::string lone = [] {
    std::string text(fxaa::FXAA_WGSL);
    const std::pair<const char*, const char*> reads[] = {
        {"quadSwapX(lumaCenter)", "rgb2luma(neighbour(texel, vec2<i32>(-away.x, 0), last))"},
        {"quadSwapX(lumaAwayY)", "rgb2luma(neighbour(texel, vec2<i32>(-away.x, away.y), last))"},
        {"quadSwapY(lumaCenter)", "rgb2luma(neighbour(texel, vec2<i32>(0, -away.y), last))"},
        {"quadSwapY(lumaAwayX)", "rgb2luma(neighbour(texel, vec2<i32>(away.x, -away.y), last))"},
        {"quadSwapDiagonal(lumaCenter)", "rgb2luma(neighbour(texel, -away, last))"}};
    for (const auto& [from, to] : reads) {
      const std::size_t at = text.find(from);
      if (at != std::string::npos) text.replace(at, std::strlen(from), to);
    }
    return text;
  }();
  ASSERT_EQ(lone.find("quadSwap"), std::string::npos);
  for (const auto& [width, height] : {std::pair{kSize, kSize}, std::pair{13u, 7u}, std::pair{1u, 3u}}) {
    const Picture in = noise(width, height);
    add_shader(fxaa::FXAA_SHADER_HANDLE, fxaa::FXAA_WGSL, "fxaa.wgsl");
    compile(forms[1]);
    const Picture swapped = run_on(in)[1];
    add_shader(fxaa::FXAA_SHADER_HANDLE, lone, "fxaa.wgsl");
    compile(forms[1]);
    const Picture read = run_on(in)[1];
    std::size_t changed = 0;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        changed += !same(in.at(x, y), read.at(x, y));
        ASSERT_EQ(std::memcmp(&read.at(x, y), &swapped.at(x, y), sizeof(Rgba)), 0)
            << width << "x" << height << " at " << x << "," << y;
      }
    EXPECT_GT(changed, 0u);
  }
}

// Each side's pair of corner lumas is added before it is placed; placing the four corners
// first and adding them after gives the same bytes, in each form, over noise and odd sizes.
TEST_F(Fxaa, CornerPairsAddedBeforePlacingGiveTheBytesOfPlacedCorners) {
  namespace fxaa = quorvel_core_pipeline::fxaa;
  static const std::string placed = [] {
    std::string text(fxaa::FXAA_WGSL);
    const std::string pairs =
        "    let lumaLeftCorners = select(awayColumnCorners, partnerColumnCorners, odd.x);\n"
        "    let lumaRightCorners = select(partnerColumnCorners, awayColumnCorners, odd.x);\n"
        "    let lumaDownCorners = select(awayRowCorners, partnerRowCorners, odd.y);\n"
        "    let lumaUpCorners = select(partnerRowCorners, awayRowCorners, odd.y);\n";
    const std::string corners = R"(    let awayRowLow = select(lumaAwayXY, lumaPartnerXAwayY, odd.x);
    let awayRowHigh = select(lumaPartnerXAwayY, lumaAwayXY, odd.x);
    let partnerRowLow = select(lumaPartnerYAwayX, lumaPartnerXY, odd.x);
    let partnerRowHigh = select(lumaPartnerXY, lumaPartnerYAwayX, odd.x);
    let lumaDownLeft = select(awayRowLow, partnerRowLow, odd.y);
    let lumaDownRight = select(awayRowHigh, partnerRowHigh, odd.y);
    let lumaUpLeft = select(partnerRowLow, awayRowLow, odd.y);
    let lumaUpRight = select(partnerRowHigh, awayRowHigh, odd.y);
    let lumaLeftCorners = lumaDownLeft + lumaUpLeft;
    let lumaDownCorners = lumaDownLeft + lumaDownRight;
    let lumaRightCorners = lumaDownRight + lumaUpRight;
    let lumaUpCorners = lumaUpRight + lumaUpLeft;
)";
    const std::size_t at = text.find(pairs);
    if (at != std::string::npos) text.replace(at, pairs.size(), corners);
    return text;
  }();
  ASSERT_NE(placed.find("lumaDownLeft + lumaUpLeft"), std::string::npos);
  for (const auto& [width, height] : {std::pair{kSize, kSize}, std::pair{13u, 7u}, std::pair{1u, 3u}}) {
    const Picture in = noise(width, height);
    std::vector<Picture> outs[2];
    for (int reference = 0; reference < 2; ++reference) {
      add_shader(fxaa::FXAA_SHADER_HANDLE, reference ? std::string_view(placed) : fxaa::FXAA_WGSL, "fxaa.wgsl");
      for (CachedRenderPipelineId form : forms) compile(form);
      outs[reference] = run_on(in);
    }
    for (std::size_t form = 0; form < forms.size(); ++form) {
      std::size_t changed = 0;
      for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
          changed += !same(in.at(x, y), outs[0][form].at(x, y));
          ASSERT_EQ(std::memcmp(&outs[0][form].at(x, y), &outs[1][form].at(x, y), sizeof(Rgba)), 0)
              << "form " << form << ", " << width << "x" << height << " at " << x << "," << y;
        }
      EXPECT_GT(changed, 0u);
    }
  }
}

// The form that draws into a view's output writes what the half-float main texture would hold,
// so into a half-float target it gives the bytes of the pass into the main texture: over noise
// whose green, a few thousandths of the rest, reaches below the smallest normal half, and odd
// sizes, in each form.
TEST_F(Fxaa, DrawnForAnOutputItWritesWhatTheMainTextureWouldHold) {
  namespace fxaa = quorvel_core_pipeline::fxaa;
  if (!fxaa::stores_half_toward_zero(prepass_test::gpu_context().adapter.get_info()))
    QUORVEL_SKIP_NOT_APPLICABLE() << "the half-float rounding of this device is not known";
  std::vector<CachedRenderPipelineId> onto_output;
  for (bool quad : {false, true}) {
    if (quad && forms.size() < 2) continue;
    const fxaa::FxaaPipelineKey key{fxaa::Sensitivity::High, fxaa::Sensitivity::High, gpu::TextureFormat::Rgba16Float,
                                    quad, quorvel_core_pipeline::blit::BlitKey{gpu::TextureFormat::Rgba16Float, std::nullopt, 1}};
    onto_output.push_back(
        world.resource<PipelineCache>().queue_render_pipeline(world.resource<fxaa::FxaaPipeline>().specialize(key)));
    compile(onto_output.back());
  }
  for (const auto& [width, height] : {std::pair{64u, 64u}, std::pair{13u, 7u}}) {
    Picture in = noise(width, height);
    for (Rgba& t : in.texels) t.g *= 1.5e-4f;
    in = post_gpu::quantized(in);
    const std::vector<Picture> into_texture = run_on(in);
    const std::vector<Picture> into_output = run_forms(onto_output, in);
    for (std::size_t form = 0; form < forms.size(); ++form) {
      std::size_t changed = 0, faint = 0;
      for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
          const Rgba& out = into_output[form].at(x, y);
          changed += !same(in.at(x, y), out);
          faint += out.g != in.at(x, y).g && out.g > 0.0f && out.g < 6.103515625e-5f;
          ASSERT_EQ(std::memcmp(&into_texture[form].at(x, y), &out, sizeof(Rgba)), 0)
              << "form " << form << ", " << width << "x" << height << " at " << x << "," << y;
        }
      EXPECT_GT(changed, width * height / 4);
      EXPECT_GT(faint, 0u);
    }
  }
}

TEST(FxaaPipelineKey, SensitivitiesNameTheirDefinitions) {
  namespace fxaa = quorvel_core_pipeline::fxaa;
  EXPECT_EQ(fxaa::sensitivity_word(fxaa::Sensitivity::Low), "LOW");
  EXPECT_EQ(fxaa::sensitivity_word(fxaa::Sensitivity::Extreme), "EXTREME");
}

class Cas : public post_gpu::PostGpuTest {
 protected:
  void SetUp() override {
    PostGpuTest::SetUp();
    namespace cas = quorvel_core_pipeline::contrast_adaptive_sharpening;
    add_shader(cas::CAS_SHADER_HANDLE, cas::CAS_WGSL, "robust_contrast_adaptive_sharpening.wgsl");
    world.insert_resource(cas::CasPipeline::from_world(world));
    quad_swap = (world.resource<PipelineCache>().shader_capabilities() & shader::valid::Subgroup) != 0;
    for (bool denoise : {false, true})
      for (bool quad : {false, true}) {
        if (quad && !quad_swap) continue;
        pipelines[denoise][quad] = world.resource<PipelineCache>().queue_render_pipeline(
            world.resource<cas::CasPipeline>().specialize({gpu::TextureFormat::Rgba16Float, denoise, quad}));
        compile(pipelines[denoise][quad]);
      }
  }
  // The form the device runs unless `quad` says otherwise.
  Picture run_on(const Picture& in, float sharpness, bool denoise = false, std::optional<bool> quad = std::nullopt) {
    namespace cas = quorvel_core_pipeline::contrast_adaptive_sharpening;
    const quorvel_render::renderer::RenderDevice device(prepass_test::gpu_context().device);
    quorvel_render::render_resource::ComponentUniforms<cas::CasUniform> uniforms;
    uniforms.buffer = device.create_buffer({"cas test", 256, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST, false});
    prepass_test::gpu_context().queue.write_buffer(uniforms.buffer->gpu(), 0,
                                                   std::as_bytes(std::span<const float>(&sharpness, 1)));
    world.insert_resource(std::move(uniforms));
    const Entity view =
        world
            .spawn(std::tuple{post_gpu::view_target(in), quorvel_render::view::extracted_view::ExtractedView{},
                              cas::ViewCasPipeline{pipelines[denoise][quad.value_or(quad_swap)]},
                              quorvel_render::render_resource::DynamicUniformIndex<cas::CasUniform>{0}})
            .id();
    run(cas::node::CasNode(world), view, quorvel_core_pipeline::core_3d::Node3d::ContrastAdaptiveSharpening);
    return post_gpu::current(world, view);
  }
  CachedRenderPipelineId pipelines[2][2];
  bool quad_swap = false;
};

// A grey ring of 0.5 around a 0.6 peak; the rest of the picture is the ring's grey.
Picture peak(float ring, float centre) {
  Picture p = Picture::filled(5, 5, {ring, ring, ring, 0.75f});
  p.at(2, 2) = {centre, centre, centre, 0.5f};
  return p;
}

TEST_F(Cas, RaisesAPeakByTheSetStrength) {
  struct Case {
    float sharpness;
    float expected;
  };
  for (const Case c : {Case{1.0f, 0.9f}, Case{0.5f, 0.66f}, Case{0.0f, 0.6f}}) {
    const Picture out = run_on(peak(0.5f, 0.6f), c.sharpness);
    EXPECT_NEAR(out.at(2, 2).r, c.expected, 0.002f) << "sharpness " << c.sharpness;
    EXPECT_NEAR(out.at(2, 2).b, c.expected, 0.002f);
    EXPECT_EQ(out.at(2, 2).a, 0.5f);
  }
}

TEST_F(Cas, FlatAndBlackNeighbourhoodsComeOutUnchangedWithoutNaN) {
  for (bool denoise : {false, true}) {
    const Picture flat = run_on(Picture::filled(5, 5, {0.4f, 0.4f, 0.4f, 1.0f}), 1.0f, denoise);
    for (const Rgba& c : flat.texels) EXPECT_NEAR(c.r, 0.4f, 0.001f);
    // A black ring makes the limiter divide by zero.
    const Picture black = run_on(peak(0.0f, 0.5f), 1.0f, denoise);
    EXPECT_FALSE(std::isnan(black.at(2, 2).r));
    EXPECT_NEAR(black.at(2, 2).r, 0.5f, 0.001f);
    for (const Rgba& c : black.texels) EXPECT_FALSE(std::isnan(c.g));
  }
}

// The sharpening steps on the CPU, in the order they are written down, the ring clamped at the
// border; a zero divisor limits nothing.
Rgba cas_reference(const Picture& in, std::uint32_t x, std::uint32_t y, float sharpness, bool denoise) {
  auto at = [&](int dx, int dy) {
    const int cx = std::clamp(int(x) + dx, 0, int(in.width) - 1), cy = std::clamp(int(y) + dy, 0, int(in.height) - 1);
    return in.at(std::uint32_t(cx), std::uint32_t(cy));
  };
  const Rgba b = at(0, -1), d = at(-1, 0), e = at(0, 0), f = at(1, 0), h = at(0, 1);
  auto channel = [](const Rgba& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : c.b; };
  float lobe_rgb = -INFINITY;
  for (int i = 0; i < 3; ++i) {
    const float mn4 = std::min(std::min(channel(b, i), channel(d, i)), std::min(channel(f, i), channel(h, i)));
    const float mx4 = std::max(std::max(channel(b, i), channel(d, i)), std::max(channel(f, i), channel(h, i)));
    const float hit_min = mx4 == 0.0f ? 0.0f : mn4 / (4.0f * mx4);
    const float hit_max = (10.0f - mx4) / (-40.0f + 4.0f * mn4);
    lobe_rgb = std::max(lobe_rgb, std::max(-hit_min, hit_max));
  }
  float lobe = std::max(-0.1875f, std::min(0.0f, lobe_rgb)) * sharpness;
  if (denoise) {
    auto luma = [](const Rgba& c) { return c.b * 0.5f + (c.r * 0.5f + c.g); };
    const float bl = luma(b), dl = luma(d), el = luma(e), fl = luma(f), hl = luma(h);
    const float ring = std::max(std::max(bl, dl), std::max(fl, hl)) - std::min(std::min(bl, dl), std::min(fl, hl));
    const float noise = std::abs(0.25f * bl + 0.25f * dl + 0.25f * fl + 0.25f * hl - el);
    lobe = lobe * (-0.5f * (ring == 0.0f ? 0.0f : std::clamp(noise / ring, 0.0f, 1.0f)) + 1.0f);
  }
  Rgba out;
  float* o[3] = {&out.r, &out.g, &out.b};
  for (int i = 0; i < 3; ++i)
    *o[i] = (lobe * channel(b, i) + lobe * channel(d, i) + lobe * channel(f, i) + lobe * channel(h, i) + channel(e, i)) /
            (4.0f * lobe + 1.0f);
  out.a = e.a;
  return post_gpu::quantized(Picture{1, 1, {out}}).texels[0];
}

// Whether a half-float value is within one step of the reference, or of 2^-12 where the
// weighted sum cancels to near zero: lavapipe's quotients and products are not always the
// nearest float, which moves some results by one step.
bool within_one_half_step(float got, float want) {
  const float step = want == 0.0f ? 0.0f : std::ldexp(1.0f, std::ilogb(want) - 10);
  return std::abs(got - want) <= std::max(step, std::ldexp(1.0f, -12));
}

// Every pixel of a picture of noise, black texels and a flat patch, borders included, comes out
// as the steps give it, to within one step of the half-float target.
TEST_F(Cas, EveryPixelFollowsTheSteps) {
  Picture in = Picture::filled(kSize, kSize, {});
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / float(1u << 24);
  };
  for (std::uint32_t y = 0; y < kSize; ++y)
    for (std::uint32_t x = 0; x < kSize; ++x) {
      Rgba& c = in.at(x, y);
      c = {next(), next() * next(), next() < 0.2f ? 0.0f : next(), next()};
      if (x >= 10 && y >= 10) c = {0.3f, 0.7f, 0.2f, 1.0f};
      if ((x + 3 * y) % 11 == 0) c = {0.0f, 0.0f, 0.0f, c.a};
    }
  in = post_gpu::quantized(in);
  for (bool denoise : {false, true})
    for (float sharpness : {1.0f, 0.6f, 0.25f}) {
      const Picture out = run_on(in, sharpness, denoise);
      for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) {
          const Rgba want = cas_reference(in, x, y, sharpness, denoise);
          const Rgba got = out.at(x, y);
          EXPECT_TRUE(within_one_half_step(got.r, want.r) && within_one_half_step(got.g, want.g) &&
                      within_one_half_step(got.b, want.b) && got.a == want.a)
              << "at " << x << "," << y << " sharpness " << sharpness << " denoise " << denoise << ": got "
              << got.r << " " << got.g << " " << got.b << ", want " << want.r << " "
              << want.g << " " << want.b;
        }
    }
}

// Partners handing each other their centres give the bytes of every pixel taking its five
// taps, odd sizes included, where a quad hangs over the right or bottom edge.
TEST_F(Cas, QuadSwapsGiveTheBytesOfFiveTaps) {
  if (!quad_swap) QUORVEL_SKIP_NOT_APPLICABLE() << "no quad operations on this device";
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case c : {Case{kSize, kSize}, Case{13, 7}, Case{1, 1}, Case{2, 3}, Case{5, 2}}) {
    Picture in = Picture::filled(c.width, c.height, {});
    std::uint32_t state = c.width * 977u + c.height;
    auto next = [&] {
      state = state * 1664525u + 1013904223u;
      return float(state >> 8) / float(1u << 24);
    };
    for (Rgba& t : in.texels) t = {next(), next(), next() * next(), next()};
    in = post_gpu::quantized(in);
    for (bool denoise : {false, true}) {
      const Picture five = run_on(in, 0.8f, denoise, false), swapped = run_on(in, 0.8f, denoise, true);
      for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x)
          ASSERT_EQ(std::memcmp(&five.at(x, y), &swapped.at(x, y), sizeof(Rgba)), 0)
              << c.width << "x" << c.height << " at " << x << "," << y << " denoise " << denoise;
    }
  }
}

TEST(CasExtraction, StrengthIsClampedAndZeroOrDisabledIsOff) {
  namespace cas = quorvel_core_pipeline::contrast_adaptive_sharpening;
  struct Case {
    bool enabled;
    float strength;
    std::optional<float> sharpness;
  };
  for (const Case c : {Case{true, 0.6f, 0.6f}, Case{true, 3.0f, 1.0f}, Case{true, -0.5f, 0.0f},
                       Case{true, 0.0f, std::nullopt}, Case{true, -0.0f, std::nullopt},
                       Case{false, 0.6f, std::nullopt}}) {
    cas::ContrastAdaptiveSharpening settings{c.enabled, c.strength, true};
    const auto out = cas::extract_cas(settings);
    ASSERT_EQ(out.has_value(), c.sharpness.has_value()) << c.strength;
    if (out) {
      EXPECT_EQ(std::get<1>(*out).sharpness, *c.sharpness);
      EXPECT_TRUE(std::get<0>(*out).value);
    }
  }
}

class Smaa : public post_gpu::PostGpuTest {
 protected:
  void SetUp() override {
    PostGpuTest::SetUp();
    namespace smaa = quorvel_core_pipeline::smaa;
    add_shader(smaa::SMAA_SHADER_HANDLE, smaa::SMAA_WGSL, "smaa.wgsl");
    quad_swap = (world.resource<PipelineCache>().shader_capabilities() & shader::valid::Subgroup) != 0;
    use_form(quad_swap);
    world.insert_resource(smaa::SmaaInfoUniformBuffer{});
    quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage> images;
    images.insert(smaa::smaa_area_lut_id(), post_gpu::gpu_image_of(smaa::load_smaa_area_lut(), 2));
    images.insert(smaa::smaa_search_lut_id(), post_gpu::gpu_image_of(smaa::load_smaa_search_lut(), 1));
    world.insert_resource(std::move(images));
  }
  // Edge detection by quad swaps or through fine derivatives.
  void use_form(bool quad) {
    namespace smaa = quorvel_core_pipeline::smaa;
    const quorvel_render::renderer::RenderDevice device(prepass_test::gpu_context().device);
    world.insert_resource(smaa::SmaaPipelines::create(device, gpu::TextureFormat::Stencil8, quad));
    world.insert_resource(smaa::SmaaSpecializedRenderPipelines{});
  }
  bool quad_swap = false;
  // Runs the three preparation systems and the node for one view of `in`.
  Picture run_on(const Picture& in,
                 quorvel_core_pipeline::smaa::SmaaPreset preset = quorvel_core_pipeline::smaa::SmaaPreset::High);
  Entity view;
};

namespace smaa = quorvel_core_pipeline::smaa;

// Runs a system once and applies its commands.
template <auto F>
void run_system(quorvel_ecs::World& world) {
  auto system = quorvel_ecs::system::make_system<F>();
  system->initialize(world);
  system->run(world);
  system->apply_deferred_work(world);
}

Picture Smaa::run_on(const Picture& in, quorvel_core_pipeline::smaa::SmaaPreset preset) {
  quorvel_render::view::extracted_view::ExtractedView extracted;
  extracted.hdr = true;
  extracted.viewport = {0, 0, in.width, in.height};
  view = world
             .spawn(std::tuple{post_gpu::view_target(in), extracted,
                               prepass_test::extracted_camera(std::nullopt, quorvel_math::UVec2{in.width, in.height}),
                               smaa::Smaa{preset}})
             .id();
  run_system<&smaa::prepare_smaa_pipelines>(world);
  run_system<&smaa::prepare_smaa_textures>(world);
  {
    // The same textures, readable by the test.
    const auto& made = *world.get<smaa::SmaaTextures>(view);
    const gpu::Extent3d size = made.blend_texture.texture.gpu().size();
    EXPECT_EQ(size.width, in.width);
    const auto usage = gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::RENDER_ATTACHMENT |
                       gpu::TextureUsages::COPY_SRC;
    smaa::SmaaTextures readable{post_gpu::texture(in.width, in.height, gpu::TextureFormat::Rg8Unorm, usage),
                                made.edge_detection_stencil_texture,
                                post_gpu::texture(in.width, in.height, gpu::TextureFormat::Rgba8Unorm, usage)};
    world.entity_mut(view).insert(std::tuple{std::move(readable)});
  }
  run_system<&smaa::prepare_smaa_uniforms>(world);
  run_system<&smaa::prepare_smaa_bind_groups>(world);
  const auto& ids = *world.get<smaa::ViewSmaaPipelines>(view);
  compile(ids.edge_detection_pipeline_id);
  compile(ids.blending_weight_calculation_pipeline_id);
  compile(ids.neighborhood_blending_pipeline_id);
  run(ViewNodeRunner<smaa::SmaaNode>(world), view, quorvel_core_pipeline::core_3d::Node3d::Smaa);
  return post_gpu::current(world, view);
}

// RG8 and RGBA8 texels as floats.
std::vector<std::array<float, 4>> unorm(const gpu::Texture& t, std::uint32_t channels) {
  const auto bytes = prepass_test::read_texture(t, channels);
  std::vector<std::array<float, 4>> out(bytes.size() / channels);
  for (std::size_t i = 0; i < out.size(); ++i)
    for (std::uint32_t c = 0; c < channels; ++c) out[i][c] = float(bytes[i * channels + c]) / 255.0f;
  return out;
}

TEST_F(Smaa, SoftensAHardDiagonalAndLeavesTheRestAsItWas) {
  const Picture in = diagonal();
  const Picture out = run_on(in);
  EXPECT_EQ(world.get<ViewTarget>(view)->main_texture_index->load(), 1u);
  expect_softened_diagonal(in, out, 2, kSize / 2);
}

TEST_F(Smaa, AFlatPictureHasNoEdgesNoWeightsAndComesOutUnchanged) {
  const Picture in = post_gpu::quantized(Picture::filled(kSize, kSize, {0.2f, 0.4f, 0.6f, 0.5f}));
  const Picture out = run_on(in);
  const auto& textures = *world.get<smaa::SmaaTextures>(view);
  for (const auto& e : unorm(textures.edge_detection_color_texture.texture.gpu(), 2)) ASSERT_EQ(e[0] + e[1], 0.0f);
  for (const auto& w : unorm(textures.blend_texture.texture.gpu(), 4)) ASSERT_EQ(w[0] + w[1] + w[2] + w[3], 0.0f);
  for (std::size_t i = 0; i < in.texels.size(); ++i) ASSERT_TRUE(same(in.texels[i], out.texels[i]));
}

TEST_F(Smaa, AVerticalStepMarksLeftEdgesWeightsThemAndBlendsAcrossIt) {
  // Black left half, white right half, with a one-pixel jog in the middle so the line has ends.
  Picture in = Picture::filled(kSize, kSize, {0, 0, 0, 1});
  for (std::uint32_t y = 0; y < kSize; ++y)
    for (std::uint32_t x = (y < kSize / 2 ? 8u : 9u); x < kSize; ++x) in.at(x, y) = {1, 1, 1, 1};
  const Picture out = run_on(in, smaa::SmaaPreset::Low);
  const auto& textures = *world.get<smaa::SmaaTextures>(view);
  const auto edges = unorm(textures.edge_detection_color_texture.texture.gpu(), 2);
  const auto weights = unorm(textures.blend_texture.texture.gpu(), 4);
  auto at = [](const auto& v, std::uint32_t x, std::uint32_t y) { return v[std::size_t(y) * kSize + x]; };
  // The edge sits on the left side of the first white pixel of each row, and nowhere else in
  // the row; no top edges except where the jog is.
  for (std::uint32_t y = 1; y < kSize; ++y) {
    const std::uint32_t first_white = y < kSize / 2 ? 8u : 9u;
    for (std::uint32_t x = 1; x < kSize; ++x) {
      EXPECT_EQ(at(edges, x, y)[0], x == first_white ? 1.0f : 0.0f) << x << "," << y;
      if (y != kSize / 2) {
        EXPECT_EQ(at(edges, x, y)[1], 0.0f) << x << "," << y;
      }
    }
  }
  // Pixels next to the jog get vertical-line weights (blue, alpha); pixels away from edges none.
  float jog_weights = 0;
  for (std::uint32_t y = kSize / 2 - 2; y < kSize / 2 + 2; ++y) jog_weights += at(weights, 9, y)[2] + at(weights, 9, y)[3];
  jog_weights += at(weights, 8, kSize / 2 - 1)[2] + at(weights, 8, kSize / 2 - 1)[3];
  EXPECT_GT(jog_weights, 0.0f);
  for (std::uint32_t y = 0; y < kSize; ++y) EXPECT_EQ(at(weights, 3, y)[0] + at(weights, 3, y)[2], 0.0f);
  // Far from the step nothing changes; near the jog the step is blended.
  for (std::uint32_t y = 0; y < kSize; ++y) {
    EXPECT_TRUE(same(out.at(2, y), in.at(2, y)));
    EXPECT_TRUE(same(out.at(13, y), in.at(13, y)));
  }
  bool blended = false;
  for (std::uint32_t y = kSize / 2 - 3; y < kSize / 2 + 3; ++y)
    for (std::uint32_t x = 7; x < 11; ++x) blended |= out.at(x, y).g > 0.02f && out.at(x, y).g < 0.98f;
  EXPECT_TRUE(blended);
}

// A pixel with an edge at its top and one at its left lies on two lines, and is weighted for both.
TEST_F(Smaa, ACornerPixelIsWeightedForBothItsLines) {
  Picture in = Picture::filled(kSize, kSize, {0, 0, 0, 1});
  for (std::uint32_t y = 4; y < 12; ++y)
    for (std::uint32_t x = 4; x < 12; ++x) in.at(x, y) = {1, 1, 1, 1};
  for (const auto preset : {smaa::SmaaPreset::Low, smaa::SmaaPreset::High}) {
    (void)run_on(in, preset);
    const auto& textures = *world.get<smaa::SmaaTextures>(view);
    const auto edges = unorm(textures.edge_detection_color_texture.texture.gpu(), 2);
    const auto weights = unorm(textures.blend_texture.texture.gpu(), 4);
    const std::size_t corner = 4 * kSize + 4;
    ASSERT_EQ(edges[corner][0], 1.0f);
    ASSERT_EQ(edges[corner][1], 1.0f);
    EXPECT_GT(weights[corner][0] + weights[corner][1], 0.0f) << int(preset);
    EXPECT_GT(weights[corner][2] + weights[corner][3], 0.0f) << int(preset);
  }
}

// Every pixel of an odd-sized picture of greys gets the edges the luma rule gives it, in every
// position within a 2x2 quad and along the borders (which repeat the outermost texels). The
// greys' differences, and their doubles, stay well apart from each other and the thresholds.
TEST_F(Smaa, EdgesFollowTheLumaRuleAtEveryPixel) {
  constexpr std::uint32_t w = 13, h = 11;
  const float greys[] = {0.0f, 0.23f, 0.51f, 0.92f};
  Picture in = Picture::filled(w, h, {});
  std::uint32_t seed = 7;
  for (Rgba& c : in.texels) {
    seed = seed * 1103515245u + 12345u;
    const float g = greys[(seed >> 16) % 4];
    c = {g, g, g, 1};
  }
  in = post_gpu::quantized(in);
  auto luma = [&](int x, int y) { return in.at(std::clamp(x, 0, int(w) - 1), std::clamp(y, 0, int(h) - 1)).r; };
  struct Case {
    smaa::SmaaPreset preset;
    float threshold;
  };
  for (const bool quad : {false, true}) {
    if (quad && !quad_swap) continue;
    use_form(quad);
    for (const Case c : {Case{smaa::SmaaPreset::Low, 0.15f}, Case{smaa::SmaaPreset::Ultra, 0.05f}}) {
      (void)run_on(in, c.preset);
      const auto edges = unorm(world.get<smaa::SmaaTextures>(view)->edge_detection_color_texture.texture.gpu(), 2);
      for (int y = 0; y < int(h); ++y)
        for (int x = 0; x < int(w); ++x) {
          const float l = luma(x, y);
          const float left = std::abs(l - luma(x - 1, y)), top = std::abs(l - luma(x, y - 1));
          const float most =
              std::max({left, top, std::abs(l - luma(x + 1, y)), std::abs(l - luma(x, y + 1)),
                        std::abs(luma(x - 1, y) - luma(x - 2, y)), std::abs(luma(x, y - 1) - luma(x, y - 2))});
          const float expected[2] = {left >= c.threshold && most <= 2 * left ? 1.0f : 0.0f,
                                     top >= c.threshold && most <= 2 * top ? 1.0f : 0.0f};
          const auto& got = edges[std::size_t(y) * w + x];
          ASSERT_EQ(got[0], expected[0]) << x << "," << y << " preset " << int(c.preset) << " quad " << quad;
          ASSERT_EQ(got[1], expected[1]) << x << "," << y << " preset " << int(c.preset) << " quad " << quad;
        }
    }
  }
}

// The passes draw over the whole of their textures, which have the target's size: a viewport
// smaller than the target still gets the target's metrics.
TEST_F(Smaa, MetricsComeFromTheTargetSizeNotTheViewport) {
  quorvel_render::view::extracted_view::ExtractedView extracted;
  extracted.viewport = {0, 0, 640, 360};
  const Entity small = world
                           .spawn(std::tuple{extracted,
                                             prepass_test::extracted_camera(std::nullopt, quorvel_math::UVec2{1280, 720}),
                                             smaa::Smaa{}})
                           .id();
  const Entity unsized =
      world.spawn(std::tuple{extracted, prepass_test::extracted_camera(std::nullopt, std::nullopt), smaa::Smaa{}}).id();
  run_system<&smaa::prepare_smaa_uniforms>(world);
  const auto& buffer = world.resource<smaa::SmaaInfoUniformBuffer>();
  ASSERT_TRUE(buffer.buffer);
  auto metrics = [&](Entity e) {
    std::array<float, 4> m;
    std::memcpy(m.data(), buffer.staging.data() + world.get<smaa::SmaaInfoUniformOffset>(e)->offset, 16);
    return m;
  };
  EXPECT_EQ(metrics(small), (std::array<float, 4>{1.0f / 1280.0f, 1.0f / 720.0f, 1280.0f, 720.0f}));
  // A target without a size yet falls back to the viewport.
  EXPECT_EQ(metrics(unsized), (std::array<float, 4>{1.0f / 640.0f, 1.0f / 360.0f, 640.0f, 360.0f}));
}

TEST(SmaaInfo, MetricsAndOffsetsOfTwoViews) {
  const smaa::SmaaInfo info = smaa::smaa_info(640, 360);
  EXPECT_EQ(info.rt_metrics[0], 1.0f / 640.0f);
  EXPECT_EQ(info.rt_metrics[1], 1.0f / 360.0f);
  EXPECT_EQ(info.rt_metrics[2], 640.0f);
  EXPECT_EQ(info.rt_metrics[3], 360.0f);
  smaa::SmaaInfoUniformBuffer buffer;
  EXPECT_EQ(buffer.push(info), 0u);
  EXPECT_EQ(buffer.push(info), 256u);
  EXPECT_EQ(buffer.staging.size(), 256u + 16u);
  buffer.clear();
  EXPECT_EQ(buffer.push(info), 0u);
}

}  // namespace
}  // namespace anti_aliasing_test
