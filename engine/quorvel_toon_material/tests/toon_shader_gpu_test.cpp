// The toon fragment shader run on lavapipe over probes of known normals, for a table of light
// directions with and without bands, against its evaluation on the CPU. Each probe is a small
// triangle over one pixel whose vertices carry the same surface data, so the pixel sees it
// exactly; probes whose colour would jump within a hair of their normal (a band edge, the
// highlight's edge) are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpu/tests/gpu_test_util.hpp"
#include "kestrin/kestrin.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_render/texture/fallback_image.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_toon_material/toon_material.hpp"
#include "shader_gpu/shader_gpu.hpp"
#include "toon_shading_reference.hpp"

namespace toon_shader_gpu_test {
namespace {

using quorvel_math::Vec3;
using quorvel_toon_material::ToonMaterial;

// Draws one triangle per probe, three vertices each, with clip space split into as many columns as
// there are probes. With 28 probes a column is 2/28 wide and probe 0 is centred at about -0.964.
// The base at y = -1 spans 0.9 of a column and the apex is at y = 3, so at the pixel row's centre,
// y = 0, the triangle is still 0.45 of a column wide around the pixel centre and touches no
// neighbouring centre.
constexpr const char* kProbeVertex = R"(
struct Probe {
    normal: vec4<f32>,
    position: vec4<f32>,
}
@group(0) @binding(0) var<storage, read> probes: array<Probe>;

@vertex
fn probe_vertex(@builtin(vertex_index) index: u32) -> VertexOutput {
    let probe = index / 3u;
    let width = 2.0 / f32(arrayLength(&probes));
    let centre = (f32(probe) + 0.5) * width - 1.0;
    var corner = vec2<f32>(centre, 3.0);
    if index % 3u == 0u { corner = vec2<f32>(centre - 0.45 * width, -1.0); }
    if index % 3u == 1u { corner = vec2<f32>(centre + 0.45 * width, -1.0); }
    var out: VertexOutput;
    out.position = vec4<f32>(corner, 0.5, 1.0);
    out.world_position = probes[probe].position;
    out.world_normal = probes[probe].normal.xyz;
    return out;
}
)";

// CPU side of the WGSL struct of the same name: two vec4, 32 bytes per element. The fields must
// keep that order and size, since the vector is uploaded as it stands and indexed by the shader.
struct Probe {
  float normal[4];
  float position[4];
};

Vec3 unit(Vec3 v) { return toon_reference::normalize(v); }

// What an 8-bit unorm target stores for a shader output: clamped first, then rounded to the
// nearest step, so 0.5 becomes 127.5 and then 128.
std::uint8_t unorm(float v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

class ToonShaderGpu : public gpu_test::GpuTest {
 protected:
  // Runs once before the suite's first test, so the translator is in place before any shader
  // module is created.
  static void SetUpTestSuite() { shader_gpu::install_ir_translator(); }
};

// Draws all probes into a target one pixel high, one pixel per probe, once per light case, and
// compares each pixel with toon_reference::shade for the same normal. The pipeline, the probe
// buffer and the texture are shared by the cases; the uniform buffer, its bind group and the
// target are made anew for each.
TEST_F(ToonShaderGpu, BandsHighlightAndRimMatchTheCpuForATableOfLightDirections) {
  kestrin::Composer c;
  ASSERT_TRUE(c.add_module_definition(
                   {quorvel_pbr::render::mesh_shaders::FORWARD_IO_WGSL, "forward_io.wgsl", std::nullopt, {}, {}})
                  .is_ok());
  // The vertex stage is appended to the toon source, so one module holds both entry points and
  // VertexOutput is the same type on both sides.
  const std::string source = std::string(quorvel_toon_material::TOON_WGSL) + kProbeVertex;
  auto composed = c.make_final_module({source, "toon.wgsl", {}, {}});
  ASSERT_TRUE(composed.is_ok()) << composed.error().render_diagnostic(c);

  // Normals swept from the light-facing pole to the far side, in two planes.
  std::vector<Probe> probes;
  std::vector<Vec3> normals;
  // Degrees away from +Z. Each of the 14 angles gives two normals, 28 probes in all; 60 degrees
  // gives (0.866, 0, 0.5) and (0, -0.693, 0.4).
  for (float degrees : {0.f, 15.f, 30.f, 42.f, 50.f, 60.f, 67.f, 75.f, 82.f, 87.f, 95.f, 120.f, 150.f, 180.f}) {
    const float a = degrees * 3.14159265f / 180.0f;
    normals.push_back({std::sin(a), 0.0f, std::cos(a)});
    normals.push_back({0.0f, -std::sin(a) * 0.8f, std::cos(a) * 0.8f});  // not unit: the shader normalises
  }
  // Shared by all probes, so within a case the view vector is constant and only the normal varies
  // from pixel to pixel.
  const Vec3 position{0.2f, -0.1f, 0.0f};
  // Probe i, normals[i] and pixel i belong together; the comparison loop relies on that index.
  for (const Vec3& n : normals) probes.push_back({{n.x, n.y, n.z, 0}, {position.x, position.y, position.z, 1}});
  const auto width = std::uint32_t(probes.size());

  using E = gpu::BindGroupLayoutEntry;
  auto probe_layout = device.create_bind_group_layout({"probes", {E::storage(0, gpu::ShaderStages::VERTEX, true)}});
  // Takes up group 1, so that the material's bindings land in group 2 of the pipeline layout.
  auto empty_layout = device.create_bind_group_layout({"empty", {}});
  auto material_layout = device.create_bind_group_layout({"ToonMaterial", ToonMaterial::bind_group_layout_entries()});
  auto probe_buffer = buffer_of(probes, gpu::BufferUsages::STORAGE, "probes");
  auto probe_group = device.create_bind_group({"probes", probe_layout, {{0, gpu::BufferBinding{probe_buffer}}}});
  auto empty_group = device.create_bind_group({"empty", empty_layout, {}});

  // A one-texel texture, so the sample at (1, 1) is known.
  auto texture = device.create_texture(gpu_test::tex2d("texel", 1, 1, gpu::TextureFormat::Rgba8Unorm,
                                                       gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST));
  // Divided by 255 these are 1, 0.8, 0.6 and 1, the values of texel_colour below. The format is
  // plain unorm, so no sRGB decoding comes between; changing one means changing the other.
  const std::uint8_t texel[4] = {255, 204, 153, 255};
  queue.write_texture({texture}, std::as_bytes(std::span(texel)), {0, 4, 1}, {1, 1, 1});
  auto sampler = device.create_sampler({.label = "toon", .mag_filter = gpu::FilterMode::Linear,
                                        .min_filter = gpu::FilterMode::Linear});
  const toon_reference::Rgba texel_colour = {1.0f, 0.8f, 0.6f, 1.0f};

  gpu::RenderPipelineDescriptor pd;
  pd.label = "toon probes";
  pd.layout = device.create_pipeline_layout({"toon", {probe_layout, empty_layout, material_layout}});
  // Opened before the module and the pipeline are created and popped after both, so a validation
  // error in either ends the test with its message.
  device.push_error_scope(gpu::ErrorFilter::Validation);
  auto module = shader_gpu::create_shader_module(device, "toon", std::move(composed.value()), {});
  pd.vertex.module = module;
  pd.vertex.entry_point = "probe_vertex";
  pd.fragment = gpu::FragmentState{module, "fragment", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
  auto pipeline = device.create_render_pipeline(pd);
  auto err = device.pop_error_scope();
  ASSERT_FALSE(err) << err->message;

  // Light directions go through unit() where they are not already of length one, because the
  // shading takes light_direction as given. The grazing one becomes about (0.949, 0, 0.316).
  const struct {
    const char* name;
    Vec3 light;
    std::uint32_t bands;
  } cases[] = {
      {"overhead, sharp edge", {0, 0, 1}, 0},
      {"overhead, three bands", {0, 0, 1}, 3},
      {"oblique, two bands", unit({1, 1, 1}), 2},
      {"grazing, five bands", unit({0.9f, 0, 0.3f}), 5},
      {"from below, sharp edge", unit({0, -1, 0.3f}), 0},
  };
  // Counts the probes that pass the steadiness filter over all cases, at most 5 x 28 = 140. The
  // final check on it keeps the test from passing because nearly everything was skipped.
  int compared = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ToonMaterial m;
    // The colours are chosen low enough that no channel saturates, so an error in any term stays
    // visible. With every term at full strength red is 0.5 * (0.1 + 0.4 + 0.9 + 0.3) = 0.85, and
    // alpha is 0.25 * (0.25 + 0.25 + 1 + 0.25) = 0.4375.
    m.base_color = {0.5f, 0.6f, 0.7f, 0.25f};
    m.light_direction = k.light;
    m.light_color = {0.4f, 0.3f, 0.2f, 0.25f};
    m.camera_position = {0.0f, 0.5f, 4.0f};
    m.ambient_color = {0.1f, 0.15f, 0.2f, 0.25f};
    m.rim_amount = 0.5f;
    m.rim_color = {0.3f, 0.2f, 0.1f, 0.25f};
    m.rim_threshold = 0.2f;
    m.band_count = k.bands;
    const auto bytes = m.uniform_bytes();
    auto uniform = buffer_with(bytes, gpu::BufferUsages::UNIFORM, "ToonMaterial");
    auto material_group = device.create_bind_group(
        {"ToonMaterial", material_layout,
         {{0, gpu::BufferBinding{uniform}}, {1, texture.create_view()}, {2, sampler}}});

    auto target = device.create_texture(gpu_test::tex2d("target", width, 1, gpu::TextureFormat::Rgba8Unorm,
                                                        gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC));
    auto enc = device.create_command_encoder();
    {
      gpu::RenderPassColorAttachment a;
      a.view = target.create_view();
      a.clear_value = {0, 0, 0, 0};
      auto pass = enc.begin_render_pass({.color_attachments = {a}});
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, probe_group, {});
      pass.set_bind_group(1, empty_group, {});
      pass.set_bind_group(2, material_group, {});
      // Three vertices per probe in a single instance; the vertex shader recovers the probe as
      // index / 3.
      pass.draw(3 * width, 1, 0, 0);
      pass.end();
    }
    queue.submit(enc.finish());
    const auto px = read_texture(target);
    ASSERT_EQ(px.size(), width);

    for (std::uint32_t i = 0; i < width; ++i) {
      const Vec3 n = normals[i];
      const auto expected = toon_reference::shade(m, position, n, texel_colour);
      // Left out where a nudge of the normal changes the colour: the GPU's rounding may fall
      // either side of an edge there.
      bool steady = true;
      // With zero bands the terminator rises over n·l from 0 to 0.01, so a nudge of 0.001 there
      // can move the intensity by up to about 0.15, far above one 8-bit step. Well inside a band
      // it moves nothing.
      for (const Vec3& d : {Vec3{1e-3f, 0, 0}, Vec3{-1e-3f, 0, 0}, Vec3{0, 1e-3f, 0}, Vec3{0, -1e-3f, 0}}) {
        const auto nudged = toon_reference::shade(m, position, {n.x + d.x, n.y + d.y, n.z + d.z}, texel_colour);
        // A change of one 8-bit step in a single channel, under any of the four nudges, is enough
        // to drop the probe.
        for (int ch = 0; ch < 4; ++ch) steady = steady && std::abs(nudged[ch] - expected[ch]) < 1.0f / 255.0f;
      }
      if (!steady) continue;
      ++compared;
      for (int ch = 0; ch < 4; ++ch) {
        // Two steps of 255 are allowed for differences in precision and rounding between the GPU
        // and the CPU.
        EXPECT_NEAR(gpu_test::channel(px[i], ch), unorm(expected[ch]), 2)
            << "probe " << i << " channel " << ch << " normal (" << n.x << ", " << n.y << ", " << n.z << ")";
      }
    }
  }
  // Most probes sit away from every edge.
  EXPECT_GT(compared, 100);
}

// Calls as_bind_group directly, without drawing, for a table of image formats. It tells three
// outcomes apart: bound, refused for good, and to be retried because the image is not there yet.
// The last part covers a material that names no texture.
TEST_F(ToonShaderGpu, BindGroupTakesTheTextureOrTheFallbackAndRefusesNonFilterableFormats) {
  namespace rr = quorvel_render::render_resource;
  using quorvel_render::texture::gpu_image::GpuImage;
  const quorvel_render::renderer::RenderDevice render_device(device);
  // Each call makes its own texture, view and sampler, so the material's image and the fallback
  // are distinct objects when the bindings are compared. The texture itself stays Rgba8Unorm
  // whatever format is claimed.
  auto make_image = [&](gpu::TextureFormat format) {
    auto t = device.create_texture(gpu_test::tex2d("image", 1, 1, gpu::TextureFormat::Rgba8Unorm,
                                                   gpu::TextureUsages::TEXTURE_BINDING));
    GpuImage image;
    image.texture = rr::Texture(t);
    image.texture_view = image.texture.create_view();
    image.sampler = rr::Sampler(device.create_sampler({}));
    // Only the format is read before binding; the view stays a plain colour one.
    image.texture_format = format;
    return image;
  };
  quorvel_render::texture::fallback_image::FallbackImage fallback;
  fallback.d2 = make_image(gpu::TextureFormat::Rgba8UnormSrgb);
  quorvel_render::RenderAssets<GpuImage> images;
  quorvel_render::RenderAssets<quorvel_render::storage::GpuShaderStorageBuffer> buffers;
  // Built once, before the loop fills images and before the fallback's format is changed, so it
  // has to see those later changes.
  const quorvel_pbr::material::MaterialBindGroupParams params{images, fallback, buffers};
  const rr::BindGroupLayout layout(device.create_bind_group_layout({"ToonMaterial", ToonMaterial::bind_group_layout_entries()}));

  using quorvel_asset::id::AssetId;
  using quorvel_asset::id::Uuid;
  using quorvel_image::image::Image;
  // Filtering 32-bit float textures is an optional device feature, so the last row of the table
  // expects acceptance or refusal according to the device.
  const bool float32_filterable = gpu::contains(device.features(), gpu::Features::FLOAT32_FILTERABLE);
  // refused_as is the sample type reported for the format. A combined depth and stencil format has
  // no single sample type until one aspect is chosen, hence "None".
  const struct {
    const char* name;
    std::optional<gpu::TextureFormat> format;  // none: the texture is still loading
    const char* refused_as;                    // null: accepted
  } cases[] = {
      {"srgb colour", gpu::TextureFormat::Rgba8UnormSrgb, nullptr},
      {"half float", gpu::TextureFormat::Rgba16Float, nullptr},
      {"still loading", std::nullopt, nullptr},
      {"unsigned integer", gpu::TextureFormat::Rgba8Uint, "Uint"},
      {"depth", gpu::TextureFormat::Depth32Float, "Depth"},
      {"depth and stencil", gpu::TextureFormat::Depth24PlusStencil8, "None"},
      {"four 32-bit floats", gpu::TextureFormat::Rgba32Float,
       float32_filterable ? nullptr : "Float { filterable: false }"},
  };
  std::uint64_t next = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id for each case, so the one still loading cannot find an image inserted by an
    // earlier case.
    const AssetId<Image> id(Uuid::from_u128(7, next++));
    GpuImage image = make_image(c.format.value_or(gpu::TextureFormat::Rgba8Unorm));
    // Leaving the image out of the store is what stands for a texture that is still loading.
    if (c.format) images.insert(id, image);
    ToonMaterial m;
    m.texture = quorvel_asset::Handle<Image>::weak(id);
    auto out = m.as_bind_group(layout, render_device, params);
    if (!c.format) {
      ASSERT_TRUE(out.is_err());
      // The image may turn up later, so the caller is told to try again.
      EXPECT_TRUE(out.error().retry);
      continue;
    }
    if (c.refused_as) {
      ASSERT_TRUE(out.is_err());
      // Waiting would not change the format, so this error is final. It names binding 2, the
      // sampler, rather than the texture's binding 1.
      EXPECT_FALSE(out.error().retry);
      EXPECT_EQ(out.error().error.binding, 2u);
      EXPECT_EQ(out.error().error.sampler, c.refused_as);
      EXPECT_EQ(out.error().error.expected, "[Float { filterable: true }]");
      continue;
    }
    ASSERT_TRUE(out.is_ok());
    const auto& bindings = out.value().bindings;
    ASSERT_EQ(bindings.size(), 3u);
    // The list runs sampler, texture, uniform, so a position in it is not the binding number:
    // entry 0 is binding 2 and entry 2 is binding 0.
    EXPECT_EQ(bindings[0].first, 2u);
    EXPECT_EQ(std::get<rr::Sampler>(bindings[0].second), image.sampler);
    EXPECT_EQ(bindings[1].first, 1u);
    EXPECT_EQ(std::get<rr::TextureView>(bindings[1].second), image.texture_view);
    EXPECT_EQ(bindings[2].first, 0u);
    EXPECT_EQ(std::get<rr::Buffer>(bindings[2].second).size(), ToonMaterial::UNIFORM_SIZE);
  }
  // Without a texture the fallback's view and sampler are bound, with no format check.
  fallback.d2.texture_format = gpu::TextureFormat::Depth24PlusStencil8;
  // A default ToonMaterial holds no texture handle. The same format was refused in the table when
  // it came from the material's own image, so success here shows that the fallback skips the
  // check.
  auto plain = ToonMaterial{}.as_bind_group(layout, render_device, params);
  ASSERT_TRUE(plain.is_ok());
  EXPECT_EQ(std::get<rr::Sampler>(plain.value().bindings[0].second), fallback.d2.sampler);
  EXPECT_EQ(std::get<rr::TextureView>(plain.value().bindings[1].second), fallback.d2.texture_view);
}

}  // namespace
}  // namespace toon_shader_gpu_test
