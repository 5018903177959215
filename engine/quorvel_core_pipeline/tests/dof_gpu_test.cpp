// Depth of field on lavapipe over a view whose picture and depth the test writes itself: a sharp
// edge blurred by the Gaussian and bokeh kernels as CPU models of them predict, for a table of
// apertures, focal distances and caps; the pixel in focus stays sharp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "lens_gpu.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"

namespace quorvel_core_pipeline::dof {
// A const at namespace scope is local to its file by default. The extern makes this name refer to
// the shader text linked in from the module.
extern const std::string_view DOF_WGSL;
}  // namespace quorvel_core_pipeline::dof

namespace dof_gpu_test_local {
namespace {

using namespace quorvel_core_pipeline::dof;
using lens_test::Entity;
using lens_test::from_half;
using lens_test::Picture;
using lens_test::to_half;
using lens_test::ViewTarget;

// The height also enters the model: circle_of_confusion multiplies by kH to get pixels. The width
// puts the edge of edge_picture at x = 16.
constexpr std::uint32_t kW = 32, kH = 16;
constexpr float kFov = std::numbers::pi_v<float> / 4.0f;

// A round trip through half precision, so model values lose the same bits as values stored in an
// Rgba16Float texture.
float quantize(float v) { return from_half(to_half(v)); }

// A vertical edge in red, a ramp in blue, a constant green.
Picture edge_picture() {
  Picture p{kW, kH, std::vector<float>(kW * kH * 4)};
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x) {
      float* c = p.at(x, y);
      // Pixels 0 to 15 are black in red and 16 to 31 are full, so columns 15 and 16 are the ones
      // that show a blur first.
      c[0] = x >= kW / 2 ? 1.0f : 0.0f;
      c[1] = 0.25f;
      // The ramp makes a shift visible that a constant channel would hide, while the constant
      // green shows weights that do not sum to one.
      c[2] = quantize(float(x) / float(kW));
      c[3] = 1.0f;
    }
  return p;
}

// Bilinear, clamped to the edge, as the linear sampler reads.
std::array<float, 3> sample(const Picture& p, float u, float v) {
  // Texel centres lie at half positions, hence the 0.5. On 32 texels u = 15.5 / 32 gives sx = 15
  // and reads texel 15 alone, while u = 0.5 gives 15.5 and mixes texels 15 and 16 equally.
  const float sx = u * float(p.width) - 0.5f, sy = v * float(p.height) - 0.5f;
  // Floor and not a cast: left of the first centre sx is negative, and -0.25 has to give texel -1,
  // which the clamp then turns into 0.
  const float fx = std::floor(sx), fy = std::floor(sy);
  const float ax = sx - fx, ay = sy - fy;
  auto texel = [&](int x, int y) {
    x = std::clamp(x, 0, int(p.width) - 1);
    y = std::clamp(y, 0, int(p.height) - 1);
    return p.at(std::uint32_t(x), std::uint32_t(y));
  };
  // Alpha is left out, since pass() sets it to 1 itself.
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const float top = texel(int(fx), int(fy))[c] * (1 - ax) + texel(int(fx) + 1, int(fy))[c] * ax;
    const float bottom = texel(int(fx), int(fy) + 1)[c] * (1 - ax) + texel(int(fx) + 1, int(fy) + 1)[c] * ax;
    out[c] = top * (1 - ay) + bottom * ay;
  }
  return out;
}

// Gives the blur diameter in pixels for a depth in metres. With the default record (scale
// 0.0271896, focus 10, focal length 0.0225246) a depth of 2 gives 0.0271896 * 8 / (2 * 9.97748),
// about 0.0109 of the height, or 0.17 pixels at 16 rows.
float circle_of_confusion(const DepthOfFieldUniform& u, float depth) {
  const float d = std::min(depth, u.max_depth);
  const float candidate = u.coc_scale_factor * std::fabs(d - u.focal_distance) / (d * (u.focal_distance - u.focal_length));
  // The candidate is a fraction of the picture height, so it is scaled to pixels before the cap,
  // which is itself in pixels.
  return std::clamp(candidate * float(kH), 0.0f, u.max_circle_of_confusion_diameter);
}

// One pass of a kernel over the whole picture, stored as the half-float target stores it.
template <class Kernel>
Picture pass(const Picture& in, Kernel kernel) {
  // Writes to a new picture, so the kernel reads unblurred neighbours throughout, as a shader does
  // with separate source and target.
  Picture out{in.width, in.height, std::vector<float>(in.rgba.size())};
  for (std::uint32_t y = 0; y < in.height; ++y)
    for (std::uint32_t x = 0; x < in.width; ++x) {
      // Kernels get pixel centres, the same coordinates a fragment shader receives as its
      // position.
      const std::array<float, 3> c = kernel(float(x) + 0.5f, float(y) + 0.5f);
      // Rounding belongs to each pass, not just to the end: the second pass on the GPU reads
      // values already stored as half floats.
      for (int k = 0; k < 3; ++k) out.at(x, y)[k] = quantize(c[k]);
      out.at(x, y)[3] = 1.0f;
    }
  return out;
}

// One direction of a separable Gaussian; (dx, dy) is (1, 0) or (0, 1) in pixels. With coc 0 the
// support is 0, the loop does not run, the infinite k goes unused and the pixel comes back
// unchanged.
std::array<float, 3> gaussian(const Picture& p, float px, float py, float coc, float dx, float dy) {
  const float sigma = coc * 0.25f;
  // For coc 6, sigma is 1.5 and support is ceil(2.25) = 3.
  const int support = int(std::ceil(sigma * 1.5f));
  const float u = px / float(p.width), v = py / float(p.height);
  const float ox = dx / float(p.width), oy = dy / float(p.height);
  const float k = -1.0f / (2.0f * sigma * sigma);
  std::array<float, 3> sum = sample(p, u, v);
  float weight_sum = 1.0f;
  // Steps by two because each turn covers offsets i and i + 1. Support 3 runs i = 1 and i = 3 and
  // so reaches offset 4, one past the support.
  for (int i = 1; i <= support; i += 2) {
    const float j = float(i);
    const float w0 = std::exp(k * j * j), w1 = std::exp(k * (j + 1) * (j + 1));
    // A linear read at t returns the two texels mixed as w0 to w1, and multiplying by their sum
    // restores both weights. For sigma 1.5 and j = 1 the weights are 0.801 and 0.411, so t is
    // about 1.339 and w about 1.212.
    const float t = j + w1 / (w0 + w1), w = w0 + w1;
    const auto a = sample(p, u + ox * t, v + oy * t), b = sample(p, u - ox * t, v - oy * t);
    for (int c = 0; c < 3; ++c) sum[c] += (a[c] + b[c]) * w;
    // Twice, since the pair is taken on both sides of the pixel.
    weight_sum += 2 * w;
  }
  for (float& c : sum) c /= weight_sum;
  return sum;
}

// An average along a ray that starts at the pixel and runs one way along (dx, dy), unlike the
// Gaussian, which looks both ways.
std::array<float, 3> box(const Picture& p, float px, float py, float coc, float dx, float dy) {
  // nearbyint in its default mode rounds halves to even, as WGSL round does: coc 5 gives 2.5 and
  // support 2, where std::round would give 3.
  const int support = int(std::nearbyint(coc * 0.5f));
  const float u = px / float(p.width), v = py / float(p.height);
  const float ox = dx / float(p.width), oy = dy / float(p.height);
  std::array<float, 3> sum{};
  for (int i = 0; i <= support; ++i) {
    const auto s = sample(p, u + ox * float(i), v + oy * float(i));
    for (int c = 0; c < 3; ++c) sum[c] += s[c];
  }
  // The pixel itself is tap 0, so support 2 averages three taps and support 0 returns the pixel.
  for (float& c : sum) c /= float(1 + support);
  return sum;
}

// Does by hand what the render app would do: SetUp inserts the resources, set_depth and view()
// supply the inputs, and prepare() runs the preparation systems. A test calls them in that order
// and then renders the node.
class DepthOfFieldGpu : public lens_test::LensGpuTest {
 protected:
  void SetUp() override {
    LensGpuTest::SetUp();
    // The shader must be in the cache under its handle before prepare() compiles pipelines that
    // name it.
    put_shader(cache(), DOF_SHADER_HANDLE, DOF_WGSL, "dof.wgsl");
    world.insert_resource(DepthOfFieldGlobalBindGroupLayout::from_world(world));
    // This and the next two start out empty and are filled by the systems that prepare() runs.
    world.insert_resource(SpecializedDepthOfFieldPipelines{});
    world.insert_resource(DepthOfFieldGlobalBindGroup{});
    world.insert_resource(DepthOfFieldUniforms{});
  }

  // Every pixel at `depth` metres: the inverse projection sends any depth value to -depth.
  void set_depth(float depth) {
    std::vector<float> record(quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE / 4, 0.0f);
    // The matrix starts at byte 384 of the record, which is float 96.
    float* view_from_clip = record.data() + 384 / 4;
    // Elements 14 and 15 are z and w of the last column in column-major order. With the rest zero,
    // each clip position maps to (0, 0, -depth, 1), so the stored depth has no influence.
    view_from_clip[14] = -depth;
    view_from_clip[15] = 1.0f;
    quorvel_render::view::uniforms::ViewUniforms uniforms;
    uniforms.uniforms.buffer = device().create_buffer_with_data(
        "view uniforms", std::as_bytes(std::span(record)), gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
    world.insert_resource(std::move(uniforms));
  }

  Entity view(const Picture& picture, const DepthOfField& settings) {
    // The 0.5 is arbitrary, as set_depth's matrix cancels it.
    auto depth = depth_texture(kW, kH, 0.5f);
    quorvel_render::view::extracted_view::ExtractedView extracted;
    extracted.hdr = true;
    // The uniform is computed here from the settings, in place of an extraction step. Changing the
    // settings later does not update it.
    const Entity v =
        world
            .spawn(std::tuple{quorvel_render::view::uniforms::ViewUniformOffset{}, view_target(picture),
                              quorvel_render::view::ViewDepthTexture(depth.texture, depth.default_view, 0.0f),
                              settings, depth_of_field_uniform(settings, kFov), extracted,
                              quorvel_render::view::Msaa::Off})
            .id();
    // Ids stay in this list after a view is despawned; the pipelines lookup in prepare() passes
    // over entities that have none.
    views.push_back(v);
    return v;
  }

  // The render schedule's share: auxiliary texture, layouts, pipelines, uniforms, bind group.
  void prepare() {
    // The order matters: pipelines are specialised from the view's layouts, and the global bind
    // group needs the uniform buffer that the step before it has written.
    run_system<&prepare_auxiliary_depth_of_field_textures>();
    run_system<&prepare_depth_of_field_view_bind_group_layouts>();
    run_system<&prepare_depth_of_field_pipelines>();
    run_system<&quorvel_render::render_resource::component_uniforms::prepare_uniform_components<DepthOfFieldUniform>>();
    run_system<&prepare_depth_of_field_global_bind_group>();
    for (Entity v : views)
      if (const auto* ids = world.get<DepthOfFieldPipelines>(v)) {
        // Finishes both pipelines now, since the node stops at a pass whose pipeline is still
        // compiling.
        compile(ids->first);
        compile(ids->second);
      }
  }

  std::vector<Entity> views;
};

// One row of lens settings. A smaller f-number gives a wider blur, and max_coc limits its diameter
// in pixels.
struct LensCase {
  const char* name;
  float aperture_f_stops;
  float focal_distance;
  float max_coc;
};
constexpr float kDepth = 2.0f;
// The f-numbers are far below those of real lenses because the picture has just 16 rows, and an
// ordinary aperture would blur by less than a pixel. The last row focuses exactly at kDepth, for a
// diameter of 0.
const LensCase kCases[] = {
    {"wide open, far focus", 0.05f, 10.0f, 64.0f},
    {"stopped down, far focus", 0.1f, 10.0f, 64.0f},
    {"near focus behind the scene", 0.05f, 1.0f, 64.0f},
    {"capped", 0.02f, 10.0f, 6.0f},
    {"in focus", 0.05f, kDepth, 64.0f},
};

TEST_F(DepthOfFieldGpu, GaussianBlursTheEdgeAsTheModelPredicts) {
  set_depth(kDepth);
  const Picture picture = edge_picture();
  for (const LensCase& c : kCases) {
    SCOPED_TRACE(c.name);
    DepthOfField settings;
    settings.mode = DepthOfFieldMode::Gaussian;
    settings.aperture_f_stops = c.aperture_f_stops;
    settings.focal_distance = c.focal_distance;
    settings.max_circle_of_confusion_diameter = c.max_coc;
    // A new view for each case, because view() is where the settings become a uniform.
    const Entity v = view(picture, settings);
    prepare();
    render<DepthOfFieldNode>(v);
    // Two flips: the result is back in the texture that was current.
    EXPECT_EQ(index(v), 0u);
    // A Gaussian view has one output per pass and must not be given the second texture.
    EXPECT_EQ(world.get<AuxiliaryDepthOfFieldTexture>(v), nullptr);

    const float coc = circle_of_confusion(depth_of_field_uniform(settings, kFov), kDepth);
    const Picture horizontal = pass(picture, [&](float x, float y) { return gaussian(picture, x, y, coc, 1, 0); });
    // The vertical pass reads the rounded horizontal result, not the original picture, just as the
    // node's second pass reads the texture the first has written.
    const Picture want = pass(horizontal, [&](float x, float y) { return gaussian(horizontal, x, y, coc, 0, 1); });
    const Picture out = current_picture(v);
    // The top, a middle and the bottom row, so that vertical taps clamped at both borders are
    // compared too. Columns 8 to 23 surround the edge at 16.
    for (std::uint32_t y : {0u, 7u, 15u})
      for (std::uint32_t x = 8; x < 24; ++x)
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_NEAR(out.at(x, y)[ch], want.at(x, y)[ch], 3e-3f) << x << "," << y << " ch " << ch << " coc " << coc;
    if (c.focal_distance == kDepth) {
      // Exactly zero, because the difference between depth and focal distance is zero before any
      // scaling.
      EXPECT_EQ(coc, 0.0f);
      EXPECT_FLOAT_EQ(out.at(15, 7)[0], 0.0f);
      EXPECT_FLOAT_EQ(out.at(16, 7)[0], 1.0f);
    } else {
      // Guards the comparison above: if model and shader both left the picture alone they would
      // agree, and the test would show nothing.
      EXPECT_GT(coc, 1.0f);
      EXPECT_GT(out.at(15, 7)[0], 0.01f);
      EXPECT_LT(out.at(16, 7)[0], 0.99f);
    }
    if (c.max_coc < 64.0f) {
      // The clamp returns the bound itself, so exact equality shows that this row really reaches
      // its cap.
      EXPECT_EQ(coc, c.max_coc);
    }
    // Removed so that the next prepare() does not handle this view again.
    world.despawn(v);
  }
}

TEST_F(DepthOfFieldGpu, BokehSpreadsTheEdgeAlongItsThreeRays) {
  set_depth(kDepth);
  const Picture picture = edge_picture();
  DepthOfField settings;  // bokeh by default
  settings.aperture_f_stops = 0.05f;
  const Entity v = view(picture, settings);
  prepare();
  // Without this texture the node would draw nothing, so the check comes before the render.
  ASSERT_NE(world.get<AuxiliaryDepthOfFieldTexture>(v), nullptr);
  render<DepthOfFieldNode>(v);
  EXPECT_EQ(index(v), 0u);

  const float coc = circle_of_confusion(depth_of_field_uniform(settings, kFov), kDepth);
  // A diameter above 2 gives a support of at least 1, so each ray takes at least one tap beyond
  // the pixel.
  ASSERT_GT(coc, 2.0f);
  // The cosine of 30 degrees. The rays (0, 1), (c6, -0.5) and (-c6, -0.5) have unit length and
  // stand 120 degrees apart.
  const float c6 = 0.8660254037844387f;
  // The first pass has two outputs: out0 is the vertical blur alone, and out1 is the mean of the
  // vertical and the first diagonal blur.
  const Picture out0 = pass(picture, [&](float x, float y) { return box(picture, x, y, coc, 0, 1); });
  const Picture out1 = pass(picture, [&](float x, float y) {
    const auto vertical = box(picture, x, y, coc, 0, 1), diagonal = box(picture, x, y, coc, c6, -0.5f);
    return std::array<float, 3>{(vertical[0] + diagonal[0]) / 2, (vertical[1] + diagonal[1]) / 2,
                                (vertical[2] + diagonal[2]) / 2};
  });
  // The second pass blurs out0 along one diagonal and out1 along the other, then averages the two.
  // Exchanging the inputs would change the picture.
  const Picture want = pass(out0, [&](float x, float y) {
    const auto a = box(out0, x, y, coc, c6, -0.5f), b = box(out1, x, y, coc, -c6, -0.5f);
    return std::array<float, 3>{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
  });
  const Picture out = current_picture(v);
  for (std::uint32_t y : {2u, 8u, 13u})
    for (std::uint32_t x = 8; x < 24; ++x)
      for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(out.at(x, y)[ch], want.at(x, y)[ch], 3e-3f) << x << "," << y;
  // The rays reach only to the upper right and upper left: the edge spreads both ways.
  EXPECT_GT(out.at(15, 8)[0], 0.01f);
  EXPECT_LT(out.at(16, 8)[0], 0.99f);
}

// The kernel as one pixel alone would run it, every tap its own two loads.
constexpr std::string_view kLoneGaussian = R"(fn gaussian_blur(frag_coord: vec4<f32>, coc: f32, frag_offset: vec2<f32>) -> vec3<f32> {
    let sigma = coc * 0.25;
    let support = i32(ceil(sigma * 1.5));
    let taps = (support + 1) / 2 * 2;
    let last = vec2<i32>(textureDimensions(color_texture_a)) - vec2<i32>(1, 1);
    let center = vec2<i32>(floor(frag_coord.xy));
    let stride = vec2<i32>(frag_offset);
    let exp_factor = -1.0 / (2.0 * sigma * sigma);
    var sum = textureLoad(color_texture_a, center, 0).rgb;
    var weight_sum = 1.0;
    for (var i = 1; i <= taps; i += 1) {
        let j = f32(i);
        let weight = exp(exp_factor * j * j);
        let forward = clamp(center + stride * i, vec2<i32>(0, 0), last);
        let backward = clamp(center - stride * i, vec2<i32>(0, 0), last);
        sum += (textureLoad(color_texture_a, forward, 0).rgb + textureLoad(color_texture_a, backward, 0).rgb) * weight;
        weight_sum += weight * 2.0;
    }
    return sum / weight_sum;
}
)";

// Also reads each pixel's depth with a plain load.
std::string lone_gaussian_shader() {
  // Splices the simple kernel into the shipped shader, so the remaining code, such as the blur
  // size and the entry points, is the same in both runs.
  const std::string text(DOF_WGSL);
  const std::size_t begin = text.find("fn gaussian_blur(");
  // The function ends at the first closing brace standing alone at the start of a line. The 3
  // steps over newline, brace and newline.
  const std::size_t end = text.find("\n}\n", begin) + 3;
  std::string lone = text.substr(0, begin) + std::string(kLoneGaussian) + text.substr(end);
  const std::string gather = "textureGather(depth_texture, color_texture_sampler, corner).w";
  const std::size_t at = lone.find(gather);
  // The depth read is replaced as well, so the reference shares neither its colour loads nor its
  // depth load with neighbouring pixels.
  if (at != std::string::npos) lone.replace(at, gather.size(), "textureLoad(depth_texture, vec2<i32>(frag_coord.xy), 0)");
  return lone;
}

// Neighbours share their loads: a wrong partner, parity or edge shows as changed bytes. Blur
// sizes vary from pixel to pixel, odd sizes leave a quad half outside the picture, and
// half-float values of every magnitude sit side by side.
TEST_F(DepthOfFieldGpu, SharedTapsGiveTheBytesOfEachPixelTakingItsOwn) {
  static const std::string lone = lone_gaussian_shader();
  // If the replacement had changed nothing, the shipped shader would be compared with itself.
  ASSERT_NE(lone, DOF_WGSL);
  // The shipped kernel swaps through quad operations where the device offers them; the
  // derivative form stands in elsewhere, so it runs here too.
  static const std::string derivatives = [] {
    // Renames the tested macro so that the other branch is compiled. The 16 characters replaced
    // leave the newline in place, and the new text does not match the search, so the loop moves on
    // to the next occurrence.
    std::string text(DOF_WGSL);
    for (std::size_t at = 0; (at = text.find("#ifdef QUAD_SWAP\n", at)) != std::string::npos;)
      text.replace(at, 16, "#ifdef NO_QUAD_SWAP");
    return text;
  }();
  ASSERT_NE(derivatives, DOF_WGSL);
  // The lone kernel must stay first, because run 0 is the reference for the others.
  const std::string_view kernels[] = {lone, DOF_WGSL, derivatives};
  struct Case {
    bool hdr;
    std::uint32_t width, height;
  };
  // A fixed seed makes failures repeatable. It is not reset between cases, so each gets different
  // data.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of a generator with a power-of-two modulus repeat after short periods, so the
    // lowest eight are dropped.
    return seed >> 8;
  };
  // Sizes 33 and 17 are odd, so the last column and row belong to quads that lie partly outside
  // the picture. The 40 by 22 case has whole quads throughout.
  for (const Case c : {Case{true, 33, 17}, Case{false, 33, 17}, Case{true, 40, 22}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.hdr ? " hdr" : " sdr"));
    ViewTarget target;
    const auto format = c.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
    target.main_textures.a.texture = texture(format, c.width, c.height, kUsage);
    target.main_textures.b.texture = texture(format, c.width, c.height, kUsage);
    target.main_texture_index = target.main_textures.main_texture_index;
    target.main_texture_format = format;
    const std::uint32_t bytes_per_texel = c.hdr ? 8 : 4;
    std::vector<std::uint8_t> texels(std::size_t(c.width) * c.height * bytes_per_texel);
    // Two bytes a turn: one half float, or two 8-bit channels. Both texel sizes are even, so i + 1
    // stays in range.
    for (std::size_t i = 0; i < texels.size(); i += 2) {
      // Halves from subnormals to 2^15 of either sign (no infinities), or any bytes.
      const std::uint32_t r = next();
      // The exponent field runs from 0 to 29. Field 31, which would encode infinities and NaNs,
      // cannot occur; a NaN would spread through the blur and hide differences.
      const std::uint16_t half = std::uint16_t(((r % 30) << 10) | ((r >> 5) & 0x3ff) | ((r & 0x10000) ? 0x8000 : 0));
      texels[i] = c.hdr ? std::uint8_t(half) : std::uint8_t(r);
      texels[i + 1] = c.hdr ? std::uint8_t(half >> 8) : std::uint8_t(r >> 11);
    }
    // Depth from 1 m to 9 m, so the blur diameter changes between neighbours.
    std::vector<std::uint16_t> depths(std::size_t(c.width) * c.height);
    for (auto& d : depths) d = std::uint16_t(next());
    const auto depth = texture(gpu::TextureFormat::Depth16Unorm, c.width, c.height,
                               gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST);
    prepass_test::gpu_context().queue.write_texture({depth.texture.gpu(), 0, {0, 0, 0}},
                                                    std::as_bytes(std::span(depths)), {0, c.width * 2, c.height},
                                                    {c.width, c.height, 1});
    std::vector<float> record(quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE / 4, 0.0f);
    float* view_from_clip = record.data() + 384 / 4;
    // Element 10 scales the stored depth and 14 offsets it, so z = -8 * d - 1 and the distance is
    // 8 * d + 1: 0 gives 1 m, 0.5 gives 5 m and 1 gives 9 m.
    view_from_clip[10] = -8.0f;
    view_from_clip[14] = -1.0f;
    view_from_clip[15] = 1.0f;
    quorvel_render::view::uniforms::ViewUniforms uniforms;
    uniforms.uniforms.buffer = device().create_buffer_with_data(
        "view uniforms", std::as_bytes(std::span(record)), gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
    world.insert_resource(std::move(uniforms));

    DepthOfField settings;
    settings.mode = DepthOfFieldMode::Gaussian;
    settings.aperture_f_stops = 0.03f;
    settings.max_circle_of_confusion_diameter = 20.0f;
    quorvel_render::view::extracted_view::ExtractedView extracted;
    extracted.hdr = c.hdr;
    const Entity v = world
                         .spawn(std::tuple{quorvel_render::view::uniforms::ViewUniformOffset{}, target,
                                           quorvel_render::view::ViewDepthTexture(depth.texture, depth.default_view, 0.0f),
                                           settings, depth_of_field_uniform(settings, kFov), extracted,
                                           quorvel_render::view::Msaa::Off})
                         .id();
    // Replaces the list, so prepare() compiles for this view alone.
    views = {v};
    std::vector<std::uint8_t> out[std::size(kernels)];
    for (std::size_t run = 0; run < std::size(kernels); ++run) {
      // The new text goes in under the same handle, and prepare() below then compiles the view's
      // pipelines again before drawing. The source texels are also uploaded anew, as the run
      // before has overwritten them.
      put_shader(cache(), DOF_SHADER_HANDLE, kernels[run], "dof.wgsl");
      cache().process_queue();
      // The blur ends in the texture it started from.
      prepass_test::gpu_context().queue.write_texture({target.main_textures.a.texture.texture.gpu(), 0, {0, 0, 0}},
                                                      std::as_bytes(std::span(texels)),
                                                      {0, c.width * bytes_per_texel, c.height}, {c.width, c.height, 1});
      prepare();
      render<DepthOfFieldNode>(v);
      // The read that follows takes texture a, which holds the result only if both passes flipped.
      ASSERT_EQ(index(v), 0u);
      out[run] = prepass_test::read_texture(target.main_textures.a.texture.texture.gpu(), bytes_per_texel);
    }
    // The blur did something: most pixels changed.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < texels.size(); i += bytes_per_texel)
      changed += std::memcmp(&texels[i], &out[0][i], bytes_per_texel) != 0;
    // Byte equality would also hold for kernels that merely copy their input, so at least the
    // reference must have changed more than half of the pixels.
    EXPECT_GT(changed, texels.size() / bytes_per_texel / 2);
    // Compares bytes with no tolerance: sharing loads between neighbours may change how a texel is
    // fetched, but not a single bit of the result.
    for (std::size_t run = 1; run < std::size(kernels); ++run)
      for (std::size_t i = 0; i < out[0].size(); i += bytes_per_texel)
        ASSERT_EQ(std::memcmp(&out[0][i], &out[run][i], bytes_per_texel), 0)
            << "kernel " << run << " pixel " << (i / bytes_per_texel) % c.width << "," << (i / bytes_per_texel) / c.width;
    world.despawn(v);
  }
}

// A bokeh view that cannot run its second pass keeps the first pass's picture as current: the
// check comes before the flip.
TEST_F(DepthOfFieldGpu, ABokehPassWithoutItsSecondInputDoesNotFlip) {
  set_depth(kDepth);
  DepthOfField settings;
  settings.aperture_f_stops = 0.05f;
  const Entity v = view(edge_picture(), settings);
  prepare();
  // After prepare(), which would otherwise put the layout back. The pipelines are ready and the
  // auxiliary texture exists, so the layout is all that the second pass lacks.
  world.get_mut<ViewDepthOfFieldBindGroupLayouts>(v)->dual_input.reset();
  render<DepthOfFieldNode>(v);
  // One flip, from the first pass. A second flip would make the unblurred input current again.
  EXPECT_EQ(index(v), 1u);
  const Picture out = current_picture(v);
  EXPECT_GT(out.at(15, 8)[0] + out.at(16, 8)[0], 0.0f);
}

TEST_F(DepthOfFieldGpu, LayoutsPipelinesAndAuxiliaryTextureFollowTheMode) {
  set_depth(kDepth);
  DepthOfField gaussian;
  gaussian.mode = DepthOfFieldMode::Gaussian;
  // Two views with different modes in one world, so state leaking from one to the other would
  // show.
  const Entity g = view(edge_picture(), gaussian);
  const Entity b = view(edge_picture(), DepthOfField{});
  prepare();
  EXPECT_FALSE(world.get<ViewDepthOfFieldBindGroupLayouts>(g)->dual_input);
  EXPECT_TRUE(world.get<ViewDepthOfFieldBindGroupLayouts>(b)->dual_input);
  EXPECT_EQ(world.get<DepthOfFieldPipelines>(g)->mode, DepthOfFieldMode::Gaussian);
  EXPECT_EQ(world.get<DepthOfFieldPipelines>(b)->mode, DepthOfFieldMode::Bokeh);
  const auto* aux = world.get<AuxiliaryDepthOfFieldTexture>(b);
  ASSERT_NE(aux, nullptr);
  EXPECT_EQ(aux->texture.texture.gpu().size().width, kW);
  EXPECT_EQ(aux->texture.texture.gpu().format(), gpu::TextureFormat::Rgba16Float);
  // Two modes with two passes each make four specialised pipelines.
  EXPECT_EQ(world.resource<SpecializedDepthOfFieldPipelines>().size(), 4u);
  ASSERT_TRUE(world.resource<DepthOfFieldGlobalBindGroup>().bind_group);
  // Switching to Gaussian keeps the last auxiliary texture and changes the pipelines at once.
  world.get_mut<DepthOfField>(b)->mode = DepthOfFieldMode::Gaussian;
  // The second run has to revise components that already exist, not just add missing ones.
  prepare();
  EXPECT_EQ(world.get<DepthOfFieldPipelines>(b)->mode, DepthOfFieldMode::Gaussian);
  // Equal ids show that view b reuses the pipeline specialised for view g and does not queue a
  // duplicate.
  EXPECT_EQ(world.get<DepthOfFieldPipelines>(b)->first, world.get<DepthOfFieldPipelines>(g)->first);
  EXPECT_NE(world.get<AuxiliaryDepthOfFieldTexture>(b), nullptr);
  EXPECT_FALSE(world.get<ViewDepthOfFieldBindGroupLayouts>(b)->dual_input);
}

TEST(DepthOfFieldUniformRecord, DefaultsGiveTheThinLensValues) {
  const DepthOfFieldUniform u = depth_of_field_uniform(DepthOfField{}, kFov);
  EXPECT_FLOAT_EQ(u.focal_distance, 10.0f);
  EXPECT_NEAR(u.focal_length, 0.0225246f, 1e-6f);
  EXPECT_NEAR(u.coc_scale_factor, 0.0271896f, 1e-6f);
  // An infinite maximum leaves the depth unlimited, since the minimum of a depth and infinity is
  // the depth.
  EXPECT_TRUE(std::isinf(u.max_depth));
  std::array<std::byte, 32> bytes;
  // Filled with ones beforehand, so padding that write() skipped would show as non-zero.
  bytes.fill(std::byte{0xff});
  u.write(bytes);
  float max_coc;
  std::uint32_t pads[3];
  std::memcpy(&max_coc, bytes.data() + 12, 4);
  // Bytes 20 to 31 are padding after five 4-byte fields, the fourth of which, at offset 12, is the
  // maximum diameter.
  std::memcpy(pads, bytes.data() + 20, 12);
  EXPECT_EQ(max_coc, 64.0f);
  EXPECT_EQ(pads[0] | pads[1] | pads[2], 0u);
  // Unchecked settings: a zero f-number is an infinite scale, still written.
  DepthOfField zero;
  zero.aperture_f_stops = 0.0f;
  EXPECT_TRUE(std::isinf(depth_of_field_uniform(zero, kFov).coc_scale_factor));
  // The component's own default mode and the named default constant differ, and both values are
  // pinned here.
  EXPECT_EQ(DepthOfField{}.mode, DepthOfFieldMode::Bokeh);
  EXPECT_EQ(DEFAULT_DEPTH_OF_FIELD_MODE, DepthOfFieldMode::Gaussian);
}

}  // namespace
}  // namespace dof_gpu_test_local
