// Chromatic aberration on lavapipe over a picture the test writes: each channel is taken from
// its own distance along the streak towards the centre at the edges, as a CPU model of the
// kernel predicts, and nothing moves at the centre; a lookup texture dark in one channel keeps
// that channel instead of dividing by nothing; a lookup image not on the GPU skips the pass.
// Where the device has quad operations, the form whose lanes share the lookup columns is
// checked against the model too, and must give the bytes of the form that loads them.
#include <gtest/gtest.h>

#include <cmath>

#include "lens_gpu.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/post_process.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_utils/test_conditions.hpp"

namespace quorvel_core_pipeline::post_process {
// A const at namespace scope has internal linkage unless declared extern, so the keyword is what
// lets these names reach definitions in another translation unit.
extern const std::string_view POST_PROCESS_WGSL;
extern const std::string_view CHROMATIC_ABERRATION_WGSL;
}  // namespace quorvel_core_pipeline::post_process

namespace chromatic_aberration_test_local {
namespace {

using namespace quorvel_core_pipeline::post_process;
using lens_test::Entity;
using lens_test::from_half;
using lens_test::Picture;
using lens_test::to_half;
using quorvel_render::texture::gpu_image::GpuImage;

// model() divides by these two constants, not by the size of the picture it is given, so its
// predictions hold only for pictures of kW x kH.
constexpr std::uint32_t kW = 64, kH = 32;

// Every channel the same ramp across: a channel taken further towards the centre reads more.
Picture ramp(std::uint32_t w = kW, std::uint32_t h = kH) {
  Picture p{w, h, std::vector<float>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // The trip through half precision leaves a value a 16-bit float holds exactly, so storing
      // the picture as half floats adds no further error. At the default size values run from 0 to
      // 63/64 + 31/128, about 1.23, so part of the ramp lies above 1.
      const float v = from_half(to_half(float(x) / float(w) + float(y) / float(4 * h)));
      float* c = p.at(x, y);
      c[0] = c[1] = c[2] = v;
      // Deliberately not 1: the pass is expected to write an alpha of 1, which could not be told
      // from a copied alpha if the input were opaque.
      c[3] = 0.5f;
    }
  return p;
}

// Filters as a linear sampler that clamps at the edges. Texel centres sit at half steps, hence the
// 0.5 taken off: at width 64, u = 32.5/64 gives sx = 32 and ax = 0, which is texel 32 alone.
std::array<float, 3> bilinear(const Picture& p, float u, float v) {
  const float sx = u * float(p.width) - 0.5f, sy = v * float(p.height) - 0.5f;
  // floor, not a cast, because coordinates left of the first centre are negative: sx = -0.25 needs
  // fx = -1 and ax = 0.75, where truncation would give texel 0 with a negative weight.
  const float fx = std::floor(sx), fy = std::floor(sy), ax = sx - fx, ay = sy - fy;
  auto texel = [&](int x, int y) {
    // The clamp works on signed values and must come before the cast, or -1 would wrap to a huge
    // index.
    return p.at(std::uint32_t(std::clamp(x, 0, int(p.width) - 1)), std::uint32_t(std::clamp(y, 0, int(p.height) - 1)));
  };
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const float top = texel(int(fx), int(fy))[c] * (1 - ax) + texel(int(fx) + 1, int(fy))[c] * ax;
    const float bottom = texel(int(fx), int(fy) + 1)[c] * (1 - ax) + texel(int(fx) + 1, int(fy) + 1)[c] * ax;
    out[c] = top * (1 - ay) + bottom * ay;
  }
  return out;
}

// `lut` holds linear tints, left to right.
std::array<float, 3> model(const Picture& p, const std::vector<std::array<float, 3>>& lut, float intensity,
                           std::uint32_t max_samples, std::uint32_t x, std::uint32_t y) {
  const float su = (float(x) + 0.5f) / kW, sv = (float(y) + 0.5f) / kH;
  // The streak ends a fraction `intensity` of the way from the pixel to the centre, so its length
  // shrinks to nothing towards the middle of the picture.
  const float eu = su + intensity * (0.5f - su), ev = sv + intensity * (0.5f - sv);
  const float length = std::hypot((eu - su) * kW, (ev - sv) * kH);
  // One sample per pixel of streak, rounded up and capped. With intensity 0.1, pixel (0, 16) has a
  // streak of about 3.15 pixels and takes 4 samples; pixel (32, 16) has one of 0.07 and takes 1.
  const std::uint32_t count = std::min(std::uint32_t(std::ceil(length)), max_samples);
  const auto own = bilinear(p, su, sv);
  // A single sample would sit at t = 0.5, halfway along the streak, and shift the pixel, so short
  // streaks return the pixel unchanged. This also covers a count of 0, which a zero intensity
  // gives.
  if (count <= 1) return own;
  // Half a texel of the lookup. It maps t = 0 and t = 1 to the centres of the first and last
  // columns, so s below comes to t * (columns - 1). For three columns and four samples, s is 0.25,
  // 0.75, 1.25 and 1.75.
  const float offset = 0.5f / float(lut.size());
  std::array<float, 3> color{}, tint_sum{};
  for (std::uint32_t i = 0; i < count; ++i) {
    const float t = (float(i) + 0.5f) / float(count);
    const auto c = bilinear(p, su + t * (eu - su), sv + t * (ev - sv));
    const float s = (offset + t * (1 - 2 * offset)) * float(lut.size()) - 0.5f;
    const float f = std::floor(s), a = s - f;
    // The clamps matter for a lookup of one column, where s is 0 and the right-hand neighbour
    // would be column 1, past the end.
    const auto& l0 = lut[std::size_t(std::clamp(int(f), 0, int(lut.size()) - 1))];
    const auto& l1 = lut[std::size_t(std::clamp(int(f) + 1, 0, int(lut.size()) - 1))];
    for (int k = 0; k < 3; ++k) {
      const float tint = l0[k] * (1 - a) + l1[k] * a;
      color[k] += c[k] * tint;
      tint_sum[k] += tint;
    }
  }
  // Dividing by the summed tints keeps brightness whatever the lookup holds. For red, green, blue
  // columns and four samples the sums are 1, 2 and 1, so green is not twice as bright. A channel
  // whose sum is practically zero falls back to the pixel's own value.
  for (int k = 0; k < 3; ++k) color[k] = tint_sum[k] > 1e-6f ? color[k] / tint_sum[k] : own[k];
  return color;
}

// Fixture that runs the pass on one or more views. A test spawns a view with view(), calls
// prepare() to pick and compile pipelines and fill the uniforms, then render(), and reads the
// result with current_picture(). Lookup images must be added with add_lut() before the pass is
// drawn, as a missing one makes it skip.
class ChromaticAberrationGpu : public lens_test::LensGpuTest {
 protected:
  void SetUp() override {
    LensGpuTest::SetUp();
    put_shader(cache(), POST_PROCESS_SHADER_UUID, POST_PROCESS_WGSL, "post_process.wgsl");
    put_shader(cache(), ABERRATION_SHADER_UUID, CHROMATIC_ABERRATION_WGSL, "chromatic_aberration.wgsl");
    world.insert_resource(PostProcessingPipeline::from_world(world));
    world.insert_resource(SpecializedPostProcessingPipelines{});
    world.insert_resource(PostProcessingUniformBuffers{});
    world.insert_resource(quorvel_render::render_asset::RenderAssets<GpuImage>{});
    // Has to follow the insertion of RenderAssets, which add_lut writes to. Settings that leave
    // color_lut alone point at this id, and without the entry their pass would be skipped.
    add_lut(default_aberration_lut_id(), default_aberration_lut());
  }

  // The image on the GPU as the image plugin would prepare it.
  void add_lut(quorvel_asset::id::AssetId<quorvel_image::image::Image> id, const quorvel_image::image::Image& image) {
    // Size, format and usage come from the image, so an sRGB lookup is decoded to linear when the
    // shader reads it; the model therefore takes linear tints.
    gpu::TextureDescriptor td = image.texture_descriptor;
    td.label = "lens test lut";
    GpuImage gpu_image;
    gpu_image.texture = quorvel_render::render_resource::Texture(prepass_test::gpu_context().device.create_texture(td));
    gpu_image.texture_view = gpu_image.texture.create_view();
    gpu_image.texture_format = td.format;
    gpu_image.size = {td.size.width, td.size.height};
    // The row pitch is width * 4, so this upload fits only formats of four bytes a texel, with
    // rows tightly packed in image.data.
    prepass_test::gpu_context().queue.write_texture({gpu_image.texture.gpu(), 0, {0, 0, 0}},
                                                    std::as_bytes(std::span(image.data)),
                                                    {0, td.size.width * 4, td.size.height}, td.size);
    gpu_image.sampler = device().create_sampler({});
    world.resource<quorvel_render::render_asset::RenderAssets<GpuImage>>().insert(id, std::move(gpu_image));
  }

  Entity view(const Picture& picture, ChromaticAberration settings) {
    quorvel_render::view::extracted_view::ExtractedView extracted;
    // prepare() specialises its chosen form for Rgba16Float, so a view has to be HDR for that
    // pipeline to match its target.
    extracted.hdr = true;
    const Entity v = world.spawn(std::tuple{view_target(picture), std::move(settings), extracted}).id();
    views.push_back(v);
    return v;
  }
  // Covers the views in `views`, so it can be called again after a setting changes. The systems
  // run first because they attach the pipeline id that the loop then replaces.
  void prepare() {
    run_system<&prepare_post_processing_pipelines>();
    run_system<&prepare_post_processing_uniforms>();
    for (Entity v : views) {
      // `quad` is tested for being set, not for its value: false still replaces the id, with the
      // form that loads the lookup columns. Views that were given no pipeline are left alone.
      if (quad && world.get<PostProcessingPipelineId>(v)) {
        const CachedRenderPipelineId id = world.resource<SpecializedPostProcessingPipelines>().specialize(
            cache(), world.resource<PostProcessingPipeline>(), {gpu::TextureFormat::Rgba16Float, *quad});
        world.get_mut<PostProcessingPipelineId>(v)->id = id;
      }
      if (const auto* id = world.get<PostProcessingPipelineId>(v)) compile(id->id);
    }
  }
  // The forms this device runs: lookup columns loaded by every lane, then shared in quads.
  std::vector<bool> forms() {
    // The loading form comes first and is present on every device, so a size below 2 means there
    // is no quad form to compare with.
    std::vector<bool> out{false};
    if (quorvel_core_pipeline::capabilities::offers_quad_swaps(cache())) out.push_back(true);
    return out;
  }
  // The picture through the pass in one form; the view is gone afterwards.
  Picture aberrated(bool quad_form, const Picture& picture, const ChromaticAberration& settings) {
    quad = quad_form;
    const Entity v = view(picture, settings);
    prepare();
    render<PostProcessingNode>(v);
    // The picture is read back before the view and its target are despawned.
    Picture out = current_picture(v);
    world.despawn(v);
    // Empties the whole list, so views spawned earlier by hand are no longer handled by prepare().
    // `quad` keeps the form set here.
    views.clear();
    return out;
  }
  std::vector<Entity> views;
  // The form to draw with; unset, the one the prepare system picks.
  std::optional<bool> quad;
};

// The default lookup as linear tints. Its bytes are 0 and 255, which sRGB decoding leaves at
// exactly 0 and 1, so no conversion is needed.
const std::vector<std::array<float, 3>> kRgb = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST_F(ChromaticAberrationGpu, ChannelsSpreadTowardsTheCentreAtTheEdgesAndNotAtTheCentre) {
  const Picture picture = ramp();
  struct Case {
    float intensity;
    std::uint32_t max_samples;
  };
  // The three cases take different paths. At 0.1 the edge pixels take several samples below the
  // cap. At 0.02 even a corner's streak is about 0.7 pixels, so the whole picture keeps its own
  // values. At 0.3 the left edge wants 10 samples and is capped at 3.
  for (const bool form : forms())
  for (const Case c : {Case{0.1f, 8}, Case{0.02f, 8}, Case{0.3f, 3}}) {
    SCOPED_TRACE(std::to_string(c.intensity) + (form ? " quads" : " loads"));
    quad = form;
    ChromaticAberration settings;
    settings.intensity = c.intensity;
    settings.max_samples = c.max_samples;
    const Entity v = view(picture, settings);
    prepare();
    render<PostProcessingNode>(v);
    // The index moves to 1 once the pass has drawn into the other main texture; a skipped pass
    // leaves it at 0.
    EXPECT_EQ(index(v), 1u);
    const Picture out = current_picture(v);
    for (std::uint32_t y : {0u, 5u, 16u, 31u})
      for (std::uint32_t x : {0u, 1u, 10u, 31u, 32u, 50u, 63u}) {
        const auto want = model(picture, kRgb, c.intensity, c.max_samples, x, y);
        // The tolerance is below the ramp's step of 1/64, about 0.0156, so a channel taken a whole
        // pixel too far across fails.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.at(x, y)[k], want[k], 1e-2f) << x << "," << y << " ch " << k;
        EXPECT_EQ(out.at(x, y)[3], 1.0f);
      }
    if (c.intensity == 0.1f) {
      // At the left edge red comes from the pixel, blue from nearest the centre.
      const float* left = out.at(0, 16);
      // The four tint weights place red about 0.6 pixels along, green 1.6 and blue 2.6.
      // Neighbouring channels thus differ by roughly 0.015, far more than the margin of 0.001.
      EXPECT_LT(left[0] + 1e-3f, left[1]);
      EXPECT_LT(left[1] + 1e-3f, left[2]);
      // At the right edge the centre lies to the left: the order turns round.
      const float* right = out.at(63, 16);
      EXPECT_GT(right[0], right[2] + 1e-3f);
      // The centre pixel has no streak to speak of.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.at(32, 16)[k], picture.at(32, 16)[k], 1e-3f);
    }
    world.despawn(v);
  }
}

TEST_F(ChromaticAberrationGpu, AChannelTheLookupLeavesDarkKeepsThePixelsOwnValue) {
  // Yellow everywhere: blue has no tint to divide by.
  const auto yellow_id =
      quorvel_asset::id::AssetId<quorvel_image::image::Image>(quorvel_asset::id::Uuid::from_u128(0, 0x7e11));
  auto yellow = default_aberration_lut();
  // Only the bytes change; the descriptor still says 3x1, so there must be exactly twelve of them.
  yellow.data = {255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255};
  add_lut(yellow_id, yellow);
  ChromaticAberration settings;
  settings.color_lut = quorvel_asset::handle::Handle<quorvel_image::image::Image>::weak(yellow_id);
  settings.intensity = 0.2f;
  const Picture picture = ramp();
  for (const bool form : forms()) {
    SCOPED_TRACE(form ? "quads" : "loads");
    const Picture out = aberrated(form, picture, settings);
    const std::vector<std::array<float, 3>> lut(3, {1, 1, 0});
    for (std::uint32_t x : {0u, 20u, 63u}) {
      const float* px = out.at(x, 3);
      // Checked first and fatally, so that a division of zero by zero is reported as such and not
      // as a value out of tolerance.
      ASSERT_TRUE(std::isfinite(px[2])) << x;
      const auto own = bilinear(picture, (float(x) + 0.5f) / kW, 3.5f / kH);
      // Tighter than the red check because nothing is blended here: at a pixel's centre the filter
      // weights reduce to that one texel.
      EXPECT_NEAR(px[2], own[2], 1e-3f) << x;
      EXPECT_NEAR(px[0], model(picture, lut, 0.2f, 8, x, 3)[0], 1e-2f) << x;
    }
  }
}

TEST_F(ChromaticAberrationGpu, LookupImagesOfAnyWidthAndHeightTintAsAFilteredReadAtTheirMiddle) {
  // Narrow images are read once per pixel, wider ones at each tap; an even height reads the
  // mean of its two middle rows.
  struct Size {
    std::uint32_t width, height;
  };
  std::uint64_t next_id = 0x7e20;
  for (const Size size : {Size{1, 1}, Size{2, 1}, Size{4, 1}, Size{5, 1}, Size{7, 2}, Size{3, 3}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    auto image = default_aberration_lut();
    image.texture_descriptor.size = {size.width, size.height, 1};
    // Sets alpha to 255 throughout; the loops below overwrite just the three colour bytes.
    image.data.assign(std::size_t(size.width) * size.height * 4, 255);
    auto level = [&size](std::uint32_t x, std::uint32_t y, int k) -> std::uint8_t {
      // Of an even height, the even rows are black: a read of one middle row alone shows.
      if (size.height % 2 == 0 && y % 2 == 0) return 0;
      // Levels are 0 or 255 so that they decode to exactly 0 and 1 and can be averaged without an
      // sRGB step. Some columns are dark in a channel: the 1x1 image has no red, so red there must
      // fall back to the pixel's own value.
      return ((x * 7 + y * 3 + std::uint32_t(k) * 5) % 4) ? 255 : 0;
    };
    for (std::uint32_t y = 0; y < size.height; ++y)
      for (std::uint32_t x = 0; x < size.width; ++x)
        for (int k = 0; k < 3; ++k) image.data[(std::size_t(y) * size.width + x) * 4 + k] = level(x, y, k);
    std::vector<std::array<float, 3>> lut(size.width);
    // The two rows a filtered read at mid height blends. Heights 1 and 3 give the same row twice,
    // 0 and 1 respectively; height 2 gives rows 0 and 1. The sum of two levels is divided by 510,
    // so a lit texel over a black one makes 0.5.
    const std::uint32_t row_a = (size.height - 1) / 2, row_b = size.height / 2;
    for (std::uint32_t x = 0; x < size.width; ++x)
      for (int k = 0; k < 3; ++k) lut[x][k] = (level(x, row_a, k) + level(x, row_b, k)) / 510.0f;
    const auto id = quorvel_asset::id::AssetId<quorvel_image::image::Image>(quorvel_asset::id::Uuid::from_u128(0, next_id++));
    add_lut(id, image);
    ChromaticAberration settings;
    settings.color_lut = quorvel_asset::handle::Handle<quorvel_image::image::Image>::weak(id);
    settings.intensity = 0.6f;
    const Picture picture = ramp();
    for (const bool form : forms()) {
      SCOPED_TRACE(form ? "quads" : "loads");
      const Picture out = aberrated(form, picture, settings);
      for (std::uint32_t y : {0u, 3u, 31u})
        for (std::uint32_t x : {0u, 9u, 20u, 63u}) {
          const auto want = model(picture, lut, 0.6f, 8, x, y);
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.at(x, y)[k], want[k], 1e-2f) << x << "," << y << " ch " << k;
        }
    }
  }
}

TEST_F(ChromaticAberrationGpu, AWideLookupImageTintsFewSamplesFromColumnsFarApart) {
  // Sixteen columns of mid tones for at most five samples: neighbouring samples fall between
  // columns several texels apart, and near the centre streaks take two to four samples.
  auto image = default_aberration_lut();
  constexpr std::uint32_t kWidth = 16;
  image.texture_descriptor.size = {kWidth, 1, 1};
  image.data.assign(kWidth * 4, 255);
  std::vector<std::array<float, 3>> lut(kWidth);
  // The sRGB transfer function. Unlike the lookups of 0 and 255, mid tones change when the texture
  // is read, so the model needs them decoded.
  auto decode = [](std::uint8_t level) {
    const float c = float(level) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  };
  for (std::uint32_t x = 0; x < kWidth; ++x)
    for (int k = 0; k < 3; ++k) {
      // A step of 53 modulo 256 makes neighbouring columns differ strongly, so reading a wrong
      // column shows. Red runs 40, 93, 146, and blue wraps from 222 to 19.
      const auto level = std::uint8_t((x * 53 + std::uint32_t(k) * 91 + 40) % 256);
      image.data[x * 4 + k] = level;
      lut[x][k] = decode(level);
    }
  const auto id = quorvel_asset::id::AssetId<quorvel_image::image::Image>(quorvel_asset::id::Uuid::from_u128(0, 0x7e40));
  add_lut(id, image);
  for (const bool form : forms())
  for (const std::uint32_t max_samples : {2u, 3u, 5u}) {
    SCOPED_TRACE(std::to_string(max_samples) + (form ? " quads" : " loads"));
    ChromaticAberration settings;
    settings.color_lut = quorvel_asset::handle::Handle<quorvel_image::image::Image>::weak(id);
    settings.intensity = 0.6f;
    settings.max_samples = max_samples;
    const Picture picture = ramp();
    const Picture out = aberrated(form, picture, settings);
    // At the left edge with five samples, s is 1.5, 4.5, 7.5, 10.5 and 13.5: three columns apart
    // and midway between two. In row 16 with the cap at 5, x = 26 takes four samples, x = 28 three
    // and x = 30 one.
    for (std::uint32_t y : {0u, 14u, 16u})
      for (std::uint32_t x : {0u, 26u, 28u, 30u, 33u, 36u, 63u}) {
        const auto want = model(picture, lut, 0.6f, max_samples, x, y);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.at(x, y)[k], want[k], 1e-2f) << x << "," << y << " ch " << k;
      }
  }
}

TEST_F(ChromaticAberrationGpu, QuadSharedLookupColumnsGiveTheBytesOfLoadedOnes) {
  if (forms().size() < 2) QUORVEL_SKIP_NOT_APPLICABLE() << "no quad operations on this device";
  // Lookup images of one window of columns and of several, of one row and of two.
  struct Lut {
    std::uint32_t width, height;
  };
  std::uint64_t next_id = 0x7e60;
  std::vector<quorvel_asset::handle::Handle<quorvel_image::image::Image>> luts{
      quorvel_asset::handle::Handle<quorvel_image::image::Image>::weak(default_aberration_lut_id())};
  for (const Lut size : {Lut{5, 1}, Lut{16, 1}, Lut{4, 2}}) {
    auto image = default_aberration_lut();
    image.texture_descriptor.size = {size.width, size.height, 1};
    image.data.resize(std::size_t(size.width) * size.height * 4);
    // Compared with the other form and not with the model, so the bytes need no linear
    // counterpart; alpha varies too.
    for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = std::uint8_t((i * 67 + 30) % 256);
    const auto id = quorvel_asset::id::AssetId<quorvel_image::image::Image>(quorvel_asset::id::Uuid::from_u128(0, next_id++));
    add_lut(id, image);
    luts.push_back(quorvel_asset::handle::Handle<quorvel_image::image::Image>::weak(id));
  }
  struct Case {
    float intensity;
    std::uint32_t max_samples;
  };
  // An odd size leaves quads half outside the picture.
  for (const auto& [w, h] : {std::pair{64u, 32u}, std::pair{63u, 31u}})
    for (std::size_t l = 0; l < luts.size(); ++l)
      for (const Case c : {Case{0.02f, 8}, Case{0.1f, 8}, Case{0.3f, 3}, Case{0.6f, 12}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " lut " + std::to_string(l) + " intensity " +
                     std::to_string(c.intensity) + " samples " + std::to_string(c.max_samples));
        ChromaticAberration settings;
        settings.color_lut = luts[l];
        settings.intensity = c.intensity;
        settings.max_samples = c.max_samples;
        Picture out[2];
        // The bool is the index: out[0] holds the loading form, out[1] the quad form. The model
        // plays no part, as it could not predict the 63x31 picture.
        for (const bool form : {false, true}) out[form] = aberrated(form, ramp(w, h), settings);
        std::size_t differing = 0;
        // Exact comparison without tolerance. A NaN differs from itself, so one in either picture
        // also counts as a difference.
        for (std::size_t i = 0; i < out[0].rgba.size(); ++i) differing += out[0].rgba[i] != out[1].rgba[i];
        EXPECT_EQ(differing, 0u);
      }
}

TEST_F(ChromaticAberrationGpu, ALookupImageNotOnTheGpuSkipsThePass) {
  ChromaticAberration settings;
  // This id is never passed to add_lut, so the handle is valid but finds no entry in RenderAssets.
  settings.color_lut = quorvel_asset::handle::Handle<quorvel_image::image::Image>::weak(
      quorvel_asset::id::AssetId<quorvel_image::image::Image>(quorvel_asset::id::Uuid::from_u128(0, 0xab5e47)));
  const Entity v = view(ramp(), settings);
  prepare();
  render<PostProcessingNode>(v);
  EXPECT_EQ(index(v), 0u);
}

TEST_F(ChromaticAberrationGpu, RecordsOfTwoViewsSitAt256ByteSteps) {
  ChromaticAberration one, two;
  two.intensity = 0.5f;
  two.max_samples = 3;
  const Entity a = view(ramp(), one);
  const Entity b = view(ramp(), two);
  prepare();
  const auto oa = world.get<PostProcessingUniformBufferOffsets>(a)->chromatic_aberration;
  const auto ob = world.get<PostProcessingUniformBufferOffsets>(b)->chromatic_aberration;
  // Which view gets the first record depends on the order the system meets them, so the test
  // accepts either.
  EXPECT_EQ(std::min(oa, ob), 0u);
  EXPECT_EQ(std::max(oa, ob), 256u);
  const auto& storage = world.resource<PostProcessingUniformBuffers>().chromatic_aberration;
  // 256 bytes up to the second record plus its own 16; the last record is not padded to a full
  // step.
  EXPECT_EQ(storage.staging.size(), 272u);
  float intensity;
  std::uint32_t samples, unused;
  // Read at b's own offset, whichever that is: the float intensity, then the sample count, then a
  // word that must be zero.
  std::memcpy(&intensity, storage.staging.data() + ob, 4);
  std::memcpy(&samples, storage.staging.data() + ob + 4, 4);
  std::memcpy(&unused, storage.staging.data() + ob + 8, 4);
  EXPECT_EQ(intensity, 0.5f);
  EXPECT_EQ(samples, 3u);
  EXPECT_EQ(unused, 0u);
  // Both HDR: one pipeline; a standard view gets the other.
  EXPECT_EQ(world.resource<SpecializedPostProcessingPipelines>().size(), 1u);
  world.get_mut<quorvel_render::view::extracted_view::ExtractedView>(b)->hdr = false;
  prepare();
  EXPECT_EQ(world.resource<SpecializedPostProcessingPipelines>().size(), 2u);
}

TEST(DefaultAberrationLut, IsRedGreenBlueInOneRow) {
  const auto image = default_aberration_lut();
  EXPECT_EQ(image.data, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}));
  EXPECT_EQ(image.width(), 3u);
  EXPECT_EQ(image.height(), 1u);
  EXPECT_EQ(image.texture_descriptor.format, gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(image.texture_descriptor.usage, gpu::TextureUsages::COPY_DST | gpu::TextureUsages::TEXTURE_BINDING);
  EXPECT_EQ(image.asset_usage, quorvel_asset::render_asset::RenderAssetUsages::RENDER_WORLD);
  const ChromaticAberration settings;
  EXPECT_EQ(settings.color_lut.id(), default_aberration_lut_id());
  EXPECT_EQ(settings.intensity, 0.02f);
  // Tests that leave max_samples alone pass 8 to model(), so a change of this default has to be
  // carried over to them.
  EXPECT_EQ(settings.max_samples, 8u);
}

}  // namespace
}  // namespace chromatic_aberration_test_local
