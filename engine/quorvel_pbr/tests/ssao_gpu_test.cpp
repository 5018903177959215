// Ambient occlusion on lavapipe. Scenes lit by ambient light alone, drawn with and without the
// component on an otherwise equal camera (both with depth and normal prepasses): where a floor
// meets a wall the frame darkens, a plane facing the camera stays as it was. Also the
// multisampling rule (per camera) and the plugin's capability checks. The occlusion and denoise
// shaders are tuned for lavapipe; the plain forms they replaced are kept under
// tests/data/ssao_plain, and every texture the passes write must hold the same bytes with either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <cstdint>
#include <string>
#include <utility>
#include <tuple>
#include <vector>

#include "gpu_readback.hpp"
#include "kestrin/kestrin.hpp"
#include "lit_scene_support.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_pbr/ssao/pipelines.hpp"
#include "quorvel_pbr/ssao/resources.hpp"
#include "quorvel_pbr/ssao/ssao.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace ssao_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion;
using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kSsaoSize = 64;

World& ssao_render_world(quorvel_app::App& app) { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }

Entity ssao_render_entity(quorvel_app::App& app, Entity camera) {
  return app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
}

// Frames until the view's three passes can run, then two more.
void ssao_settle(quorvel_app::App& app, Entity camera) {
  for (int i = 0; i < 40; ++i) {
    app.update();
    World& rw = ssao_render_world(app);
    const auto* id = rw.get<quorvel_pbr::ssao::SsaoPipelineId>(ssao_render_entity(app, camera));
    if (id && rw.resource<quorvel_pbr::ssao::SsaoPipelines>().ready(
                  rw.resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>(), id->id)) {
      break;
    }
  }
  app.update();
  app.update();
}

class SsaoGpu : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    scene.start(kSsaoSize, kSsaoSize);
    app.insert_resource(quorvel_pbr::light::ambient_light::AmbientLight{
        quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1}), 1.0f});
    quorvel_pbr::pbr_material::StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.5f, 0.5f, 0.5f, 1});
    m.perceptual_roughness = 1.0f;
    material = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(m);
    plane = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>().add(
        lit_scene_support::facing_quad(4.0f, 4.0f));
  }

  Entity spawn_plane(Transform t) {
    return app.world()
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{plane},
                          quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                          t})
        .id();
  }

  // A wall facing the camera at z = -4 and, when asked, a floor at y = -1 meeting it.
  std::vector<std::uint8_t> render(bool floor, bool ssao) {
    std::vector<Entity> planes{spawn_plane(Transform::from_translation({0, 1, -4}))};
    if (floor) {
      planes.push_back(spawn_plane(
          Transform::from_translation({0, -1, -1}).with_rotation(quorvel_math::Quat::from_rotation_x(-1.5707964f))));
    }
    const Entity camera = scene.spawn_camera();
    app.world().entity_mut(camera).insert(
        std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{}, quorvel_core_pipeline::prepass::NormalPrepass{}});
    if (ssao) app.world().entity_mut(camera).insert(std::tuple{ScreenSpaceAmbientOcclusion{}});
    ssao_settle(app, camera);
    auto pixels = scene.read();
    for (Entity e : planes) app.world().despawn(e);
    app.world().despawn(camera);
    return pixels;
  }

  // A wall facing the camera, seen by it on a w by h target of its own; `mips` gets the levels of
  // the view's depth chain (0 without the effect).
  std::vector<std::uint8_t> render_small(std::uint32_t w, std::uint32_t h, bool ssao, std::uint32_t& mips) {
    const auto& device = core3d_test::gpu_context().resources.device;
    const auto& output = small_outputs.emplace_back(device.create_texture({"small output",
                                               {w, h, 1},
                                               1,
                                               1,
                                               gpu::TextureDimension::D2,
                                               gpu::TextureFormat::Rgba8UnormSrgb,
                                               gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
                                               {}}));
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[2] = {
        output.create_view(), w, h, gpu::TextureFormat::Rgba8UnormSrgb};
    // Wide enough for a 15 by 1 view.
    const Entity wall = spawn_plane(Transform::from_translation({0, 1, -4}).with_scale({8, 1, 1}));
    const Entity camera = scene.spawn_camera();
    app.world().get_mut<quorvel_render::camera::Camera>(camera)->target =
        quorvel_render::camera::RenderTarget::texture_view({2});
    app.world().entity_mut(camera).insert(
        std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{}, quorvel_core_pipeline::prepass::NormalPrepass{}});
    if (ssao) app.world().entity_mut(camera).insert(std::tuple{ScreenSpaceAmbientOcclusion{}});
    ssao_settle(app, camera);
    const auto* resources =
        ssao_render_world(app).get<quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionResources>(ssao_render_entity(app, camera));
    mips = resources ? resources->preprocessed_depth_texture.texture.gpu().mip_level_count() : 0;
    auto pixels = core3d_test::read_texture(output.gpu(), w, h);
    app.world().despawn(wall);
    app.world().despawn(camera);
    return pixels;
  }

  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
  quorvel_asset::Handle<quorvel_pbr::pbr_material::StandardMaterial> material;
  quorvel_asset::Handle<quorvel_mesh::mesh::Mesh> plane;
  // Kept while the manual view may still name them.
  std::vector<quorvel_render::render_resource::Texture> small_outputs;
};

// Mean red of a row band, as a fraction of the frame without occlusion.
double ssao_band_ratio(const std::vector<std::uint8_t>& with, const std::vector<std::uint8_t>& without,
                       std::uint32_t first_row, std::uint32_t rows) {
  double a = 0, b = 0;
  for (std::uint32_t y = first_row; y < first_row + rows; ++y)
    for (std::uint32_t x = 8; x < kSsaoSize - 8; ++x) {
      a += with[(y * kSsaoSize + x) * 4];
      b += without[(y * kSsaoSize + x) * 4];
    }
  return a / b;
}

TEST_F(SsaoGpu, ACornerDarkensAndAPlaneFacingTheCameraDoesNot) {
  // The floor meets the wall at y = -1 / 4 in view space: row 51 of 64 for a 45 degree view.
  const std::uint32_t corner_row = std::uint32_t(std::lround((1.0 + 0.25 / std::tan(0.3926991)) / 2.0 * kSsaoSize));
  const auto corner_off = render(true, false);
  const auto corner_on = render(true, true);
  const auto wall_off = render(false, false);
  const auto wall_on = render(false, true);
  ASSERT_GT(corner_off[(8 * kSsaoSize + 32) * 4], 60) << "the ambient light reaches the wall";

  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* with;
    const std::vector<std::uint8_t>* without;
    std::uint32_t first_row, rows;
    double min, max;
  };
  const Case cases[] = {
      // The wall's strip just above the floor: the floor rises towards the camera there.
      {"along the corner", &corner_on, &corner_off, corner_row - 5, 5, 0.0, 0.975},
      {"the wall far above the floor", &corner_on, &corner_off, 2, 8, 0.97, 1.03},
      {"the whole wall alone", &wall_on, &wall_off, 0, kSsaoSize, 0.98, 1.02},
  };
  for (const Case& c : cases) {
    const double ratio = ssao_band_ratio(*c.with, *c.without, c.first_row, c.rows);
    EXPECT_GE(ratio, c.min) << c.name;
    EXPECT_LE(ratio, c.max) << c.name;
  }
}

// A target whose larger side is under 16 pixels has fewer levels than the depth chain's five:
// the chain takes those it has, and the wall, which nothing occludes, draws as without the
// effect, at every size.
TEST_F(SsaoGpu, ATargetUnderSixteenPixelsStillDrawsItsOpenWall) {
  struct Case {
    std::uint32_t w, h, mips;
  };
  const Case cases[] = {{1, 1, 1}, {2, 2, 2}, {3, 5, 3}, {8, 8, 4}, {15, 15, 4}, {15, 1, 4}, {1, 16, 5}, {17, 9, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::uint32_t mips = 0;
    const auto without = render_small(c.w, c.h, false, mips);
    const auto with = render_small(c.w, c.h, true, mips);
    EXPECT_EQ(mips, c.mips);
    ASSERT_EQ(with.size(), std::size_t(c.w) * c.h * 4);
    for (std::size_t i = 0; i < with.size(); i += 4) {
      ASSERT_GT(without[i], 60) << "the ambient light reaches the wall at texel " << i / 4;
      EXPECT_NEAR(with[i], without[i], 3) << "texel " << i / 4;
    }
  }
}

TEST_F(SsaoGpu, AMultisampledCameraLeavesOnlyItselfWithoutOcclusion) {
  quorvel_utils::testing::ScopedLogCapture capture{quorvel_utils::log::LevelFilter::Error};
  // Two views of one target with different sample counts: no writeback between them.
  auto no_writeback = [&](Entity camera) {
    app.world().get_mut<quorvel_render::camera::Camera>(camera)->msaa_writeback = false;
  };
  const Entity multisampled = scene.spawn_camera();
  no_writeback(multisampled);
  app.world()
      .entity_mut(multisampled)
      .insert(std::tuple{ScreenSpaceAmbientOcclusion{}, quorvel_render::view::Msaa::Sample4});
  const Entity plain = scene.spawn_camera();
  no_writeback(plain);
  app.world().entity_mut(plain).insert(std::tuple{ScreenSpaceAmbientOcclusion{}});
  app.update();
  app.update();
  World& rw = ssao_render_world(app);
  EXPECT_FALSE(rw.get<ScreenSpaceAmbientOcclusion>(ssao_render_entity(app, multisampled)));
  EXPECT_TRUE(rw.get<ScreenSpaceAmbientOcclusion>(ssao_render_entity(app, plain)));
  std::size_t errors = 0;
  for (const auto& r : capture.sink().records()) {
    if (r.target == "quorvel_pbr::ssao") {
      EXPECT_EQ(r.message, "SSAO is being used which requires Msaa::Off, but Msaa is currently set to Msaa::Sample4");
      ++errors;
    }
  }
  EXPECT_EQ(errors, 2u) << "one line per frame";

  // Switching multisampling on later takes the copy away; an inactive camera loses it too.
  app.world().entity_mut(plain).insert(std::tuple{quorvel_render::view::Msaa::Sample4});
  app.update();
  EXPECT_FALSE(rw.get<ScreenSpaceAmbientOcclusion>(ssao_render_entity(app, plain)));
  EXPECT_FALSE(rw.get<quorvel_pbr::ssao::SsaoBindGroups>(ssao_render_entity(app, plain)));
  app.world().entity_mut(plain).insert(std::tuple{quorvel_render::view::Msaa::Off});
  app.update();
  EXPECT_TRUE(rw.get<ScreenSpaceAmbientOcclusion>(ssao_render_entity(app, plain)));
  app.world().get_mut<quorvel_render::camera::Camera>(plain)->is_active = false;
  app.update();
  EXPECT_FALSE(rw.get<ScreenSpaceAmbientOcclusion>(ssao_render_entity(app, plain)));
}

// A plain shader's text, read once: shader assets keep a view of their text for the run. The
// per-pixel passes now run in workgroups of 16 by 16; the plain ones index pixels by their global
// invocation id alone, so they take the same launch shape and compute what they always did.
const std::string& ssao_plain_source(const std::string& name) {
  static std::map<std::string, std::string> sources;
  auto [it, added] = sources.try_emplace(name);
  if (added) {
    std::ifstream in("tests/data/ssao_plain/" + name, std::ios::binary);
    it->second.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (name != "preprocess_depth.wgsl") {
      const std::string from = "@workgroup_size(8, 8, 1)";
      const std::size_t at = it->second.find(from);
      EXPECT_NE(at, std::string::npos) << name;
      if (at != std::string::npos) it->second.replace(at, from.size(), "@workgroup_size(16, 16, 1)");
    }
  }
  EXPECT_FALSE(it->second.empty()) << name;
  return it->second;
}

void ssao_use_plain_shaders(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  using quorvel_render::render_resource::shader::load_internal_shader;
  const std::pair<std::uint64_t, const char*> shaders[] = {
      {quorvel_pbr::ssao::PREPROCESS_DEPTH_SHADER, "preprocess_depth.wgsl"},
      {quorvel_pbr::ssao::SSAO_SHADER, "ssao.wgsl"},
      {quorvel_pbr::ssao::SPATIAL_DENOISE_SHADER, "spatial_denoise.wgsl"}};
  for (const auto& [id, name] : shaders)
    load_internal_shader(app, internal_shader_id(id), "engine/quorvel_pbr/ssao/ssao.cpp", name,
                         ssao_plain_source(name));
}

// The shipped shaders as a device without quad swaps runs them: their quad sections never compiled.
void ssao_use_shaders_without_quads(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  using quorvel_render::render_resource::shader::load_internal_shader;
  static const std::map<std::string, std::string> sources = [] {
    std::map<std::string, std::string> out;
    for (const auto& [name, text] : {std::pair{"preprocess_depth.wgsl", quorvel_pbr::ssao::preprocess_depth_wgsl()},
                                     std::pair{"ssao.wgsl", quorvel_pbr::ssao::ssao_wgsl()},
                                     std::pair{"spatial_denoise.wgsl", quorvel_pbr::ssao::spatial_denoise_wgsl()}}) {
      std::string& t = out[name];
      t = text;
      for (std::size_t at = 0; (at = t.find("#ifdef QUAD_SWAP\n", at)) != std::string::npos;)
        t.replace(at, 16, "#ifdef NO_QUAD_SWAP");
    }
    return out;
  }();
  EXPECT_NE(sources.at("preprocess_depth.wgsl"), quorvel_pbr::ssao::preprocess_depth_wgsl());
  EXPECT_NE(sources.at("spatial_denoise.wgsl"), quorvel_pbr::ssao::spatial_denoise_wgsl());
  const std::pair<std::uint64_t, const char*> shaders[] = {
      {quorvel_pbr::ssao::PREPROCESS_DEPTH_SHADER, "preprocess_depth.wgsl"},
      {quorvel_pbr::ssao::SSAO_SHADER, "ssao.wgsl"},
      {quorvel_pbr::ssao::SPATIAL_DENOISE_SHADER, "spatial_denoise.wgsl"}};
  for (const auto& [id, name] : shaders)
    load_internal_shader(app, internal_shader_id(id), "engine/quorvel_pbr/ssao/ssao.cpp", name, sources.at(name));
}

// One mip level's red channel, rows top down, as 32-bit words (floats by their bits): the
// passes' textures cannot be copied, so a compute pass loads them.
std::vector<std::uint32_t> ssao_texels(const gpu::Texture& texture, std::uint32_t level, bool uint_texels) {
  const gpu::Device& d = core3d_test::gpu_context().resources.device.gpu();
  const std::uint32_t w = std::max(texture.size().width >> level, 1u), h = std::max(texture.size().height >> level, 1u);
  const std::uint64_t bytes = std::uint64_t(w) * h * 4;
  gpu::Buffer storage =
      d.create_buffer({"ssao texels", bytes, gpu::BufferUsages::STORAGE | gpu::BufferUsages::COPY_SRC, false});
  auto layout = d.create_bind_group_layout(
      {"ssao texels",
       {gpu::BindGroupLayoutEntry::texture_entry(
            0, gpu::ShaderStages::COMPUTE,
            uint_texels ? gpu::TextureSampleType::Uint : gpu::TextureSampleType::UnfilterableFloat,
            gpu::TextureViewDimension::D2),
        gpu::BindGroupLayoutEntry::storage(1, gpu::ShaderStages::COMPUTE, false)}});
  gpu::TextureViewDescriptor view;
  view.base_mip_level = level;
  view.mip_level_count = 1;
  auto group = d.create_bind_group(
      {"ssao texels", layout, {{0, texture.create_view(view)}, {1, gpu::BufferBinding{storage}}}});
  const std::string type = uint_texels ? "u32" : "f32";
  const std::string source = "@group(0) @binding(0) var source: texture_2d<" + type + R"(>;
@group(0) @binding(1) var<storage, read_write> texels: array<u32>;
@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    let size = textureDimensions(source);
    if (id.x >= size.x || id.y >= size.y) { return; }
    texels[id.y * size.x + id.x] = bitcast<u32>(textureLoad(source, vec2<i32>(id.xy), 0).r);
}
)";
  kestrin::Composer composer;
  auto module = composer.make_final_module({source, "ssao_texels.wgsl", {}, {}});
  EXPECT_TRUE(module.is_ok()) << module.error().render_diagnostic(composer);
  gpu::ComputePipelineDescriptor cd;
  cd.layout = d.create_pipeline_layout({"ssao texels", {layout}});
  cd.compute.module = shader_gpu::create_shader_module(d, "ssao_texels.wgsl", std::move(module).unwrap(), {});
  cd.compute.entry_point = "main";
  auto pipeline = d.create_compute_pipeline(cd);
  auto enc = d.create_command_encoder("ssao texels");
  {
    auto pass = enc.begin_compute_pass();
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group);
    pass.dispatch_workgroups((w + 7) / 8, (h + 7) / 8, 1);
    pass.end();
  }
  core3d_test::gpu_context().resources.queue.gpu().submit(enc.finish());
  const auto read = gpu_readback::read_buffer(quorvel_render::render_resource::Buffer(storage, bytes));
  std::vector<std::uint32_t> words(w * h);
  std::memcpy(words.data(), read.data(), bytes);
  return words;
}

struct SsaoPlainCase {
  const char* name;
  quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel level;
  float thickness;
  bool jitter;
};

// Every texture the passes write, for each case in turn, in a scene of a wall with a floor and
// a tilted panel in front of it, the sky showing past their edges (depth 0).
enum class SsaoForm { Plain, Shipped, WithoutQuads };

std::vector<std::vector<std::uint32_t>> ssao_outputs(SsaoForm form, std::uint32_t width, std::uint32_t height,
                                                     const std::vector<SsaoPlainCase>& cases,
                                                     bool* quad_swaps = nullptr) {
  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
  scene.start(width, height, [&](quorvel_app::App& a) {
    if (form == SsaoForm::Plain) ssao_use_plain_shaders(a);
    if (form == SsaoForm::WithoutQuads) ssao_use_shaders_without_quads(a);
  });
  quorvel_pbr::pbr_material::StandardMaterial m;
  m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.5f, 0.5f, 0.5f, 1});
  const auto material = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(m);
  auto& meshes = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
  const auto wall = meshes.add(lit_scene_support::facing_quad(1.5f, 1.2f));
  const auto panel = meshes.add(lit_scene_support::facing_quad(0.6f, 0.4f));
  const std::pair<const quorvel_asset::Handle<quorvel_mesh::mesh::Mesh>*, Transform> parts[] = {
      {&wall, Transform::from_translation({-0.3f, 0.4f, -4})},
      {&wall, Transform::from_translation({-0.3f, -1, -2.8f}).with_rotation(quorvel_math::Quat::from_rotation_x(-1.5707964f))},
      {&panel, Transform::from_translation({0.5f, 0.1f, -2.5f})
                   .with_rotation(quorvel_math::Quat::from_rotation_y(0.7f) * quorvel_math::Quat::from_rotation_x(0.3f))},
  };
  for (const auto& [mesh, t] : parts) {
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{*mesh},
                                 quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                                 t});
  }
  const Entity camera = scene.spawn_camera();
  if (quad_swaps) {
    *quad_swaps = quorvel_core_pipeline::capabilities::offers_quad_swaps(
        ssao_render_world(app).resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>());
  }
  std::vector<std::vector<std::uint32_t>> out;
  for (const SsaoPlainCase& c : cases) {
    app.world().entity_mut(camera).insert(std::tuple{ScreenSpaceAmbientOcclusion{c.level, c.thickness}});
    if (c.jitter) {
      app.world().entity_mut(camera).insert(std::tuple{quorvel_render::camera::TemporalJitter{}});
    } else {
      app.world().entity_mut(camera).remove<quorvel_render::camera::TemporalJitter>();
    }
    ssao_settle(app, camera);
    // The jittered noise follows the frame count: both forms draw at the same count modulo 64.
    while (app.world().resource<quorvel_core::FrameCount>().count % 64 != 6) app.update();
    app.update();
    const auto* r = ssao_render_world(app).get<quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionResources>(
        ssao_render_entity(app, camera));
    EXPECT_TRUE(r) << c.name;
    if (!r) return {};
    // A short chain's missing levels are empty in either form.
    const auto& depth = r->preprocessed_depth_texture.texture.gpu();
    for (std::uint32_t level = 0; level < 5; ++level)
      out.push_back(level < depth.mip_level_count() ? ssao_texels(depth, level, false) : std::vector<std::uint32_t>{});
    out.push_back(ssao_texels(r->ssao_noisy_texture.texture.gpu(), 0, false));
    out.push_back(ssao_texels(r->depth_differences_texture.texture.gpu(), 0, true));
    out.push_back(ssao_texels(r->screen_space_ambient_occlusion_texture.texture.gpu(), 0, false));
  }
  return out;
}

TEST_F(SsaoGpu, TheShippedShadersWriteTheBytesOfThePlainOnes) {
  using Level = quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel;
  const std::vector<SsaoPlainCase> cases = {
      {"low", Level::low(), 0.25f, false},
      {"medium", Level::medium(), 0.25f, false},
      {"high", Level::high(), 0.25f, false},
      {"ultra", Level::ultra(), 0.25f, false},
      {"high, thick, jittered", Level::high(), 0.6f, true},
      // 32 sectors fill the mask; none or no slices hide nothing.
      {"one slice of 16 steps", Level::custom(1, 16), 0.25f, false},
      {"five slices of one step", Level::custom(5, 1), 0.25f, false},
      {"no slices", Level::custom(0, 2), 0.25f, false},
      {"no steps", Level::custom(2, 0), 0.25f, false},
  };
  const char* textures[] = {"depth mip 0", "depth mip 1", "depth mip 2", "depth mip 3",
                            "depth mip 4", "noisy",       "edges",       "final"};
  // Sizes off the 16-pixel grid leave workgroups partly outside, whose depth stores the shipped
  // shader bounds itself; 15 x 15 has a four-level chain.
  for (const auto& [w, h] : {std::pair{160u, 96u}, std::pair{93u, 51u}, std::pair{17u, 9u}, std::pair{15u, 15u}}) {
    const auto plain = ssao_outputs(SsaoForm::Plain, w, h, cases);
    ASSERT_EQ(plain.size(), cases.size() * 8);
    // The shipped shaders share texels within quads where the device offers quad swaps; their
    // other form stands in for other devices.
    bool quads = false;
    for (const SsaoForm form : {SsaoForm::Shipped, SsaoForm::WithoutQuads}) {
      if (form == SsaoForm::WithoutQuads && !quads) continue;
      const auto shipped = ssao_outputs(form, w, h, cases, &quads);
      ASSERT_EQ(plain.size(), shipped.size());
      for (std::size_t i = 0; i < shipped.size(); ++i) {
        std::size_t differing = 0;
        for (std::size_t t = 0; t < shipped[i].size(); ++t) differing += shipped[i][t] != plain[i][t];
        EXPECT_EQ(differing, 0u) << w << "x" << h << ", " << (form == SsaoForm::Shipped ? "" : "without quads, ")
                                 << cases[i / 8].name << ": " << textures[i % 8];
      }
    }
    // The scene reaches the coarse mips and both sides of the edges.
    const auto& edges = plain[6];
    EXPECT_NE(std::count(edges.begin(), edges.end(), 0xffffffffu), 0) << "flat pixels";
    EXPECT_NE(std::count_if(edges.begin(), edges.end(), [](std::uint32_t e) { return e != 0xffffffffu; }), 0)
        << "pixels at edges";
  }
}

class SsaoCapabilities : public core3d_test::Core3dAppTest {
 protected:
  static void start(quorvel_app::App& app, quorvel_core_pipeline::capabilities::MaskedCapabilities masked) {
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    ssao_render_world(app).insert_resource(std::move(masked));
    core3d_test::start(app);
  }
  quorvel_utils::testing::ScopedLogCapture capture{quorvel_utils::log::LevelFilter::Warn};
};

TEST_F(SsaoCapabilities, ThePluginLoadsOnlyWithStorageR16FloatAndFiveStorageTextures) {
  using quorvel_core_pipeline::capabilities::MaskedCapabilities;
  struct Case {
    const char* name;
    MaskedCapabilities masked;
    const char* warning;  // none: loaded
  };
  auto masked = [](std::vector<gpu::TextureFormat> formats, std::optional<std::uint32_t> storage_textures) {
    MaskedCapabilities m;
    m.formats = std::move(formats);
    m.max_storage_textures_per_shader_stage = storage_textures;
    return m;
  };
  const Case cases[] = {
      {"everything", {}, nullptr},
      {"five storage textures", masked({}, 5u), nullptr},
      // Both missing: only the first check speaks.
      {"no storage R16Float", masked({gpu::TextureFormat::R16Float}, 4u),
       "ScreenSpaceAmbientOcclusionPlugin not loaded. GPU lacks support: TextureFormat::R16Float does not support "
       "TextureUsages::STORAGE_BINDING."},
      {"four storage textures", masked({}, 4u),
       "ScreenSpaceAmbientOcclusionPlugin not loaded. GPU lacks support: Limits::max_storage_textures_per_shader_stage "
       "is less than 5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.sink().clear();
    quorvel_app::App app;
    start(app, c.masked);
    std::vector<std::string> warnings;
    for (const auto& r : capture.sink().records())
      if (r.target == "quorvel_pbr::ssao") warnings.push_back(r.message);
    World& rw = ssao_render_world(app);
    const auto* graph = rw.resource<quorvel_render::render_graph::RenderGraph>().get_sub_graph(
        quorvel_core_pipeline::core_3d::labels::Core3d{}.intern());
    ASSERT_TRUE(graph);
    const auto node = graph->get_node_state(
        quorvel_pbr::PbrNodeLabel(quorvel_pbr::PbrNodeLabel::Value::ScreenSpaceAmbientOcclusion).intern());
    if (c.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
      EXPECT_FALSE(rw.contains_resource<quorvel_pbr::ssao::SsaoPipelines>());
      EXPECT_FALSE(rw.contains_resource<quorvel_pbr::ssao::SpecializedSsaoPipelines>());
      EXPECT_TRUE(node.is_err());
    } else {
      EXPECT_TRUE(warnings.empty());
      EXPECT_TRUE(rw.contains_resource<quorvel_pbr::ssao::SsaoPipelines>());
      ASSERT_TRUE(node.is_ok());
      using quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel;
      using quorvel_core_pipeline::core_3d::labels::node_3d;
      ASSERT_EQ(node.value()->input_edges.size(), 1u);
      EXPECT_EQ(node.value()->input_edges[0].output_node(), node_3d(Core3dNodeLabel::Value::EndPrepasses));
      ASSERT_EQ(node.value()->output_edges.size(), 1u);
      EXPECT_EQ(node.value()->output_edges[0].input_node(), node_3d(Core3dNodeLabel::Value::StartMainPass));
    }
    // A camera asking for the effect draws either way.
    const Entity camera = app.world()
                              .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{},
                                                quorvel_render::view::Msaa::Off, ScreenSpaceAmbientOcclusion{}})
                              .id();
    (void)camera;
    app.update();
    app.update();
  }
}

}  // namespace
}  // namespace ssao_gpu_test
