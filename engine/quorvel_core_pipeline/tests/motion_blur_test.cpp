// Motion blur on lavapipe over a view whose colour, motion-vector and depth images the test
// writes itself: the streak follows each pixel's motion (length from the shutter angle, along
// the motion only) as a CPU model of the kernel predicts, a still picture and switched-off
// settings leave the picture alone, and the settings road packs one record per camera.
#include <gtest/gtest.h>

#include <cmath>

#include "lens_gpu.hpp"
#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_core_pipeline/motion_blur/node.hpp"
#include "quorvel_core_pipeline/motion_blur/pipeline.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"

namespace quorvel_core_pipeline::motion_blur {
// The shader source, declared in the namespace that defines it. A const object at namespace scope
// would otherwise have internal linkage, so the extern is needed, and the type has to match the
// definition.
extern const std::string_view MOTION_BLUR_WGSL;
}  // namespace quorvel_core_pipeline::motion_blur

namespace motion_blur_test_local {
namespace {

using namespace quorvel_core_pipeline::motion_blur;
using lens_test::Entity;
using lens_test::Picture;
using quorvel_core_pipeline::prepass::ViewPrepassTextures;

// Width and height differ, so a mix-up of the axes shows. Motion is a fraction of the picture:
// 0.25 means four texels across but only two down.
constexpr std::uint32_t kW = 16, kH = 8;

// The three images of one view, stored row by row; texel (x, y) is element y * kW + x, times the
// number of channels.
struct Scene {
  Picture color;
  std::vector<float> motion;  // two per texel
  std::vector<float> depth;
};

// A curve in red across, in green down: every texel differs from its neighbours, and a
// symmetric average of neighbours differs from the texel itself.
Scene ramp_scene(float mx, float my, float depth) {
  Scene s;
  s.color = Picture{kW, kH, std::vector<float>(kW * kH * 4)};
  s.motion.assign(kW * kH * 2, 0.0f);
  s.depth.assign(kW * kH, depth);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      float* c = s.color.at(x, y);
      // At x = 8 the value is 64/256, while the average of its neighbours is (49 + 81) / 2 / 256 =
      // 65/256, so even a symmetric blur is visible. The largest value, 225/256, stays below one.
      c[0] = float(x * x) / 256.0f;
      c[1] = float(y * y) / 64.0f;
      c[2] = 0.5f;
      c[3] = 1.0f;
      s.motion[(y * kW + x) * 2] = mx;
      s.motion[(y * kW + x) * 2 + 1] = my;
    }
  return s;
}

// Interleaved gradient noise, with a result from 0 up to but not including 1. The frame number
// shifts both coordinates and wraps after 64 frames; frame 3 moves them by about 16.76. It has to
// follow the shader's formula, or the model samples other places than the GPU.
float noise_at(float x, float y, std::uint32_t frame) {
  const float px = x + 5.588238f * float(frame % 64u), py = y + 5.588238f * float(frame % 64u);
  const float inner = 0.06711056f * px + 0.00583715f * py;
  const float f = 52.9829189f * (inner - std::floor(inner));
  return f - std::floor(f);
}

// The kernel on the CPU; nullopt where a sample falls so near a texel edge that the nearest
// texel is a matter of rounding.
std::optional<std::array<float, 4>> model(const Scene& s, MotionBlur settings, std::uint32_t x, std::uint32_t y,
                                          std::uint32_t frame) {
  // Texel centres: x = 0 lies at 0.5 / 16 = 0.03125.
  const float u = (float(x) + 0.5f) / kW, v = (float(y) + 0.5f) / kH;
  const float mx = s.motion[(y * kW + x) * 2], my = s.motion[(y * kW + x) * 2 + 1];
  const float d = s.depth[y * kW + x];
  const float ex = settings.shutter_angle * mx, ey = settings.shutter_angle * my;
  const int n = int(settings.samples);
  const float noise = noise_at(float(x), float(y), frame);
  std::array<float, 4> sum{0, 0, 0, 0};
  float weights = 0.0f;
  // Takes 2n samples on both sides of the pixel, from -n to n - 1, each pushed on by the noise.
  // With a motion of 0.25, full shutter, n = 2 and noise 0.5, the last one (i = 1) lies at 0.5 *
  // 0.25 * 1.5 / 2 = 0.09375, which is one and a half texels to the right.
  for (int i = -n; i < n; ++i) {
    const float sx = 0.5f * ex * (float(i) + noise) / float(n), sy = 0.5f * ey * (float(i) + noise) / float(n);
    const float su = u + sx, sv = v + sy;
    // Samples outside the picture are left out rather than clamped to its edge. They add no
    // weight, so the average is taken over those that remain.
    if (su < 0.0f || sv < 0.0f || su > 1.0f || sv > 1.0f) continue;
    for (float t : {su * kW, sv * kH}) {
      const float f = t - std::floor(t);
      if (f < 1e-3f || f > 1.0f - 1e-3f) return std::nullopt;
    }
    const std::uint32_t tx = std::min<std::uint32_t>(std::uint32_t(su * kW), kW - 1);
    const std::uint32_t ty = std::min<std::uint32_t>(std::uint32_t(sv * kH), kH - 1);
    const float smx = s.motion[(ty * kW + tx) * 2], smy = s.motion[(ty * kW + tx) * 2 + 1];
    const float sd = s.depth[ty * kW + tx];
    float w = 1.0f;
    // Larger depth is nearer. A sample behind the pixel, or at depth 0, keeps its full weight; one
    // at the same depth or in front must pass the speed test. The scenes here have a single depth
    // of 0.5, so all of their samples take that test.
    const bool behind = sd > 0.0f && sd < d;
    if (sd != 0.0f && !behind) {
      const float frag_speed = std::hypot(sx, sy), sample_speed = std::hypot(smx, smy) / 2.0f;
      // Doubling undoes the halving in sample_speed, so the quotient below is the cosine between
      // the offset and the sample's motion. Its absolute value treats both directions along the
      // motion alike.
      const float denominator = frag_speed * sample_speed * 2.0f;
      const float similarity =
          denominator > 0.0f ? std::clamp(std::fabs((sx * smx + sy * smy) / denominator), 0.0f, 1.0f) : 0.0f;
      // A sample counts only if its own half motion reaches as far as the offset. The shutter
      // angle is not part of that reach: with a motion of 0.25 and a double shutter the offsets go
      // up to 0.25, but those beyond 0.125 are dropped.
      if (sample_speed * similarity < frag_speed) w = 0.0f;
    }
    weights += w;
    for (int c = 0; c < 4; ++c) sum[c] += w * s.color.at(tx, ty)[c];
  }
  const float px = mx * kW, py = my * kH;
  std::array<float, 4> base;
  for (int c = 0; c < 4; ++c) base[c] = s.color.at(x, y)[c];
  // The motion is measured in texels and without the shutter angle: 0.05 * 16 = 0.8 is under one
  // texel, so the pixel keeps its colour however long the shutter. The weight check also keeps the
  // division below from dividing by zero.
  if (weights <= 0.0f || px * px + py * py < 1.0f) return base;
  for (float& c : sum) c /= weights;
  return sum;
}

// Stands in for the render world around the node. A test calls view() to build a camera entity,
// prepare() to choose and compile its pipeline and upload its settings, and then renders the node
// and reads the picture back.
class MotionBlurGpu : public lens_test::LensGpuTest {
 protected:
  void SetUp() override {
    LensGpuTest::SetUp();
    put_shader(cache(), MOTION_BLUR_SHADER_HANDLE, MOTION_BLUR_WGSL, "motion_blur.wgsl");
    world.insert_resource(MotionBlurPipeline::from_world(world));
    world.insert_resource(SpecializedMotionBlurPipelines{});
    world.insert_resource(quorvel_render::render_resource::ComponentUniforms<MotionBlur>{});
    quorvel_render::globals::GlobalsBuffer globals;
    globals.value.frame_count = kFrame;
    // The frame count is the third word of the uniform record. The shader's noise depends on it,
    // so it must equal the frame handed to the model.
    const std::uint32_t record[4] = {0, 0, kFrame, 0};
    globals.buffer = device().create_buffer_with_data("globals", std::as_bytes(std::span(record)),
                                                      gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
    world.insert_resource(std::move(globals));
  }

  Entity view(const Scene& scene, MotionBlur settings) {
    auto motion = texture(gpu::TextureFormat::Rg16Float, kW, kH, kUsage);
    upload_halves(motion.texture.gpu(), scene.motion, 2);
    // Every scene here has one depth, which a clear writes exactly.
    auto depth = depth_texture(kW, kH, scene.depth[0]);
    ViewPrepassTextures textures;
    textures.motion_vectors = quorvel_render::texture::texture_attachment::ColorAttachment::make(motion, std::nullopt,
                                                                                                  std::nullopt);
    textures.depth =
        quorvel_render::texture::texture_attachment::ColorAttachment::make(depth, std::nullopt, std::nullopt);
    textures.size = {kW, kH, 1};
    quorvel_render::view::extracted_view::ExtractedView extracted;
    extracted.hdr = true;
    const Entity v =
        world.spawn(std::tuple{view_target(scene.color), textures, settings, extracted, quorvel_render::view::Msaa::Off})
            .id();
    // Entities remain listed after a test has despawned them; prepare() finds no pipeline id on
    // those and passes over them.
    views.push_back(v);
    return v;
  }

  // The render schedule's share of the effect: pipeline choice and the settings upload.
  void prepare() {
    // The pipeline ids have to be on the views before the loop below can compile them.
    run_system<&prepare_motion_blur_pipelines>();
    run_system<&quorvel_render::render_resource::component_uniforms::prepare_uniform_components<MotionBlur>>();
    for (Entity v : views)
      if (const auto* id = world.get<MotionBlurPipelineId>(v)) compile(id->id);
  }

  static constexpr std::uint32_t kFrame = 3;
  std::vector<Entity> views;
};

// Motion is given as a fraction of the picture, so the same number means twice as many texels
// across as down.
struct StreakCase {
  const char* name;
  float mx, my;
  float shutter_angle;
  std::uint32_t samples;
};

TEST_F(MotionBlurGpu, StreaksFollowEachPixelsMotionAsTheModelPredicts) {
  // The diagonal case moves 0.125 * 16 = 2 texels right and 0.25 * 8 = 2 texels up, since a
  // negative y points to the top.
  const StreakCase cases[] = {
      {"four texels right, full shutter", 0.25f, 0.0f, 1.0f, 2},
      {"four texels right, half shutter", 0.25f, 0.0f, 0.5f, 2},
      {"two texels down, double shutter", 0.0f, 0.25f, 2.0f, 3},
      {"diagonal", 0.125f, -0.25f, 1.0f, 4},
  };
  for (const StreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene = ramp_scene(c.mx, c.my, 0.5f);
    const MotionBlur settings{c.shutter_angle, c.samples};
    const Entity v = view(scene, settings);
    prepare();
    render<MotionBlurNode>(v);
    // The pass reads one main texture and writes the other, so a pass that ran leaves the index at
    // 1.
    EXPECT_EQ(index(v), 1u);
    const Picture out = current_picture(v);
    int compared = 0, changed = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        const auto want = model(scene, settings, x, y, kFrame);
        // Pixels whose nearest texel depends on rounding have no definite answer and are skipped;
        // the count after the loops makes sure that most of the picture was still compared.
        if (!want) continue;
        ++compared;
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(out.at(x, y)[ch], (*want)[ch], 2e-3f) << x << "," << y << " " << ch;
        // Only the channel that ramps along the motion can change.
        if (c.my == 0.0f) {
          // All samples of a purely horizontal streak lie in one row and share its green value, so
          // their average has to return it unchanged. The vertical case below is the same for red.
          EXPECT_FLOAT_EQ(out.at(x, y)[1], scene.color.at(x, y)[1]);
        }
        if (c.mx == 0.0f) {
          EXPECT_FLOAT_EQ(out.at(x, y)[0], scene.color.at(x, y)[0]);
        }
        changed += std::fabs(out.at(x, y)[0] - scene.color.at(x, y)[0]) > 1e-3f ||
                   std::fabs(out.at(x, y)[1] - scene.color.at(x, y)[1]) > 1e-3f;
      }
    EXPECT_GT(compared, int(kW * kH) / 2);
    // Without this a node that only copied could pass wherever the model predicts little change.
    EXPECT_GT(changed, compared / 4);
    world.despawn(v);
  }
}

TEST_F(MotionBlurGpu, ALongerShutterSpreadsTheSamePixelFurther) {
  // A single bright column moving right: its light spreads over more columns with a longer
  // shutter, never to its left beyond half the exposure.
  auto spread = [&](float shutter) {
    // A motion of 0.5 is eight texels, so a full shutter reaches four to either side.
    Scene scene = ramp_scene(0.5f, 0.0f, 0.5f);
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) scene.color.at(x, y)[0] = x == 8 ? 1.0f : 0.0f;
    const Entity v = view(scene, MotionBlur{shutter, 8});
    prepare();
    render<MotionBlurNode>(v);
    const Picture out = current_picture(v);
    int lit = 0;
    // One row is enough, as the column is lit alike in all rows. Red is the channel set to a
    // single column, so only red is counted.
    for (std::uint32_t x = 0; x < kW; ++x) lit += out.at(x, 4)[0] > 1e-3f;
    world.despawn(v);
    return lit;
  };
  const int short_streak = spread(0.25f), long_streak = spread(1.0f);
  EXPECT_GT(short_streak, 1);
  EXPECT_GT(long_streak, short_streak);
  // Column 8 can be reached from columns 4 to 12, which makes nine at most. With a quarter shutter
  // the reach is one texel, hence at most three columns.
  EXPECT_LE(long_streak, 9);
}

TEST_F(MotionBlurGpu, StillPicturesAndSwitchedOffSettingsKeepThePicture) {
  struct Case {
    const char* name;
    float mx;
    MotionBlur settings;
    std::uint32_t index;  // the current main texture afterwards
  };
  // The first two cases run the pass, which copies the picture and flips the index to 1. The other
  // three are skipped before any drawing, so the index stays at 0.
  const Case cases[] = {
      {"no motion: copied into the other texture", 0.0f, {1.0f, 4}, 1},
      {"under a pixel of motion", 0.05f, {8.0f, 4}, 1},
      {"no samples: no pass", 0.25f, {1.0f, 0}, 0},
      {"closed shutter: no pass", 0.25f, {0.0f, 4}, 0},
      {"negative shutter: no pass", 0.25f, {-1.0f, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene = ramp_scene(c.mx, 0.0f, 0.5f);
    const Entity v = view(scene, c.settings);
    prepare();
    render<MotionBlurNode>(v);
    EXPECT_EQ(index(v), c.index);
    const Picture out = current_picture(v);
    for (std::size_t i = 0; i < out.rgba.size(); ++i) {
      // The picture is stored as half floats, so the expected value makes the same round trip
      // before the comparison.
      ASSERT_FLOAT_EQ(out.rgba[i], lens_test::from_half(lens_test::to_half(scene.color.rgba[i])));
    }
    world.despawn(v);
  }
}

TEST_F(MotionBlurGpu, AViewWithoutItsPrepassTexturesOrPipelineIsLeftAlone) {
  const Scene scene = ramp_scene(0.25f, 0.0f, 0.5f);
  const Entity v = view(scene, MotionBlur{1.0f, 2});
  prepare();
  // No motion vectors (the prepass did not run for this view).
  world.get_mut<ViewPrepassTextures>(v)->motion_vectors.reset();
  render<MotionBlurNode>(v);
  EXPECT_EQ(index(v), 0u);
  // A pipeline not compiled yet.
  const Entity w = view(scene, MotionBlur{1.0f, 2});
  // The id replaces the step of prepare() that picks a pipeline, and compile() is not called for
  // it, so the pipeline is queued but not ready.
  world.entity_mut(w).insert(MotionBlurPipelineId{cache().queue_render_pipeline(
      MotionBlurPipeline::from_world(world).specialize({false, 1}))});
  // The settings record is uploaded all the same, which leaves the unready pipeline as the reason
  // the node draws nothing.
  run_system<&quorvel_render::render_resource::component_uniforms::prepare_uniform_components<MotionBlur>>();
  render<MotionBlurNode>(w);
  EXPECT_EQ(index(w), 0u);
}

TEST_F(MotionBlurGpu, EachCameraGetsItsOwnRecordAndTheKeysShareOnePipeline) {
  const Scene scene = ramp_scene(0.25f, 0.0f, 0.5f);
  const Entity a = view(scene, MotionBlur{1.0f, 2});
  const Entity b = view(scene, MotionBlur{0.5f, 7});
  prepare();
  const auto ia = world.get<quorvel_render::render_resource::DynamicUniformIndex<MotionBlur>>(a)->index;
  const auto ib = world.get<quorvel_render::render_resource::DynamicUniformIndex<MotionBlur>>(b)->index;
  const std::uint32_t stride = device().limits().min_uniform_buffer_offset_alignment;
  // A record is eight bytes, a float and an integer, but dynamic offsets must be multiples of the
  // device's alignment. With an alignment of 256 the two records lie 256 bytes apart.
  EXPECT_EQ(std::max(ia, ib) - std::min(ia, ib), std::max<std::uint32_t>(stride, 8));
  EXPECT_EQ(world.get<MotionBlurPipelineId>(a)->id, world.get<MotionBlurPipelineId>(b)->id);
  // The settings differ between the two cameras but are not part of the key, so both share a
  // single cached pipeline.
  EXPECT_EQ(world.resource<SpecializedMotionBlurPipelines>().size(), 1u);
  // A non-HDR view is another key.
  world.get_mut<quorvel_render::view::extracted_view::ExtractedView>(b)->hdr = false;
  // Running the system again replaces the id of b, whose key changed, while a finds its old
  // pipeline in the cache, which grows by one entry only.
  run_system<&prepare_motion_blur_pipelines>();
  EXPECT_NE(world.get<MotionBlurPipelineId>(a)->id, world.get<MotionBlurPipelineId>(b)->id);
  EXPECT_EQ(world.resource<SpecializedMotionBlurPipelines>().size(), 2u);
}

}  // namespace
}  // namespace motion_blur_test_local
