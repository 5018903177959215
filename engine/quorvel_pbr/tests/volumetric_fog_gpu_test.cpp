// Volumetric fog on lavapipe. A box of fog fills the view of a camera that looks down -z; a
// volumetric spot light shines down through it. A few pixels are compared with a ray march on
// the CPU that follows the shader's formulas: the pass blends over a black clear, so a pixel is
// the in-scattered light itself, compared in sRGB 8 bits with a tolerance of 3 steps (the
// GPU's interpolated depth and its float order differ from the CPU's by far less). The shipped
// shader is tuned for lavapipe; the plain form it replaced is kept under
// tests/data/volumetric_fog_plain, and frames drawn with it must hold the same bytes, in the
// form with flat inputs and in the one for devices with fewer inter-stage components.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_pbr/volumetric_fog/render.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace volumetric_fog_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_math::Vec3;
using quorvel_pbr::volumetric_fog::FogVolume;
using quorvel_pbr::volumetric_fog::VolumetricFog;
using quorvel_pbr::volumetric_fog::VolumetricLight;
using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kSize = 48;

// The test's fog: a 6-unit box centred 6 units ahead, so every view ray enters its front face.
struct VfogSetup {
  Vec3 box_centre{0, 0, -6};
  float box_size = 6;
  Vec3 light_position{0, 2.5f, -6};
  Vec3 light_target{0.5f, -2.5f, -6};
  quorvel_pbr::light::spot_light::SpotLight spot = [] {
    quorvel_pbr::light::spot_light::SpotLight s;
    s.intensity = 6000;
    s.range = 20;
    s.outer_angle = 0.45f;
    s.inner_angle = 0.2f;
    // Only shadowed point and spot lights scatter into fog; nothing casts a shadow here.
    s.shadows_enabled = true;
    return s;
  }();
  VolumetricFog fog = [] {
    VolumetricFog f;
    f.ambient_intensity = 0.05f;
    f.step_count = 32;
    return f;
  }();
  FogVolume volume = [] {
    FogVolume v;
    v.fog_color = quorvel_color::LinearRgba{1.0f, 0.8f, 0.6f, 1};
    v.density_factor = 0.5f;
    v.absorption = 0.1f;
    v.scattering = 0.3f;
    v.light_intensity = 1.0f;
    return v;
  }();
};

// The shader's march of one pixel, in linear RGB.
Vec3 vfog_cpu_march(const VfogSetup& s, float px, float py) {
  const float f = 1.0f / std::tan(0.7853982f / 2);
  const Vec3 ray{((px + 0.5f) / kSize * 2 - 1) / f, (1 - (py + 0.5f) / kSize * 2) / f, -1};
  // The ray enters the front face at depth 3 and leaves the box where it first crosses a face.
  const float h = s.box_size / 2;
  const float start_depth = -(s.box_centre.z + h);
  float end_depth = -(s.box_centre.z - h);
  if (ray.x != 0) end_depth = std::min(end_depth, std::fabs(h / ray.x));
  if (ray.y != 0) end_depth = std::min(end_depth, std::fabs(h / ray.y));
  const float length = end_depth - start_depth;
  const float step = length / float(s.fog.step_count);
  const Vec3 origin = ray * start_depth;
  const Vec3 dir = ray.normalize();
  const FogVolume& v = s.volume;
  const float extinction = v.absorption + v.scattering;
  const auto fog = v.fog_color.to_linear();
  Vec3 color = Vec3{1, 1, 1} * (std::exp(-length * extinction) * s.fog.ambient_intensity);

  const float radius = Vec3{h, h, h}.length();
  const float per_step = std::exp(-v.density_factor * radius * extinction) * v.scattering * v.density_factor * step *
                         v.light_intensity * 0.1f;
  const float candela = s.spot.intensity / (4 * 3.14159265f);
  const Vec3 forward = (s.light_target - s.light_position).normalize();
  const float scale = 1.0f / std::max(std::cos(s.spot.inner_angle) - std::cos(s.spot.outer_angle), 0.0001f);
  const float offset = -std::cos(s.spot.outer_angle) * scale;
  float transmittance = 1;
  for (std::uint32_t i = 0; i < s.fog.step_count && transmittance >= 0.001f; ++i) {
    const Vec3 p = origin + dir * (float(i) * step);
    const Vec3 to_light = s.light_position - p;
    const float d2 = to_light.dot(to_light);
    const float window = std::clamp(1 - (d2 / (s.spot.range * s.spot.range)) * (d2 / (s.spot.range * s.spot.range)),
                                    0.0f, 1.0f);
    const float cone = std::clamp(-forward.dot(to_light.normalize()) * scale + offset, 0.0f, 1.0f);
    transmittance *= std::exp(-step * v.density_factor * extinction);
    const float light = window * window / std::max(d2, 0.0001f) * cone * cone;
    color = color + Vec3{fog.red, fog.green, fog.blue} * (candela * per_step * light * transmittance);
  }
  return color;
}

class VolumetricFogGpu : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    scene.start(kSize, kSize);
  }
  Entity spawn_volume(const VfogSetup& s) {
    Transform t = Transform::from_translation(s.box_centre);
    t.scale = {s.box_size, s.box_size, s.box_size};
    return app.world().spawn(std::tuple{s.volume, t}).id();
  }
  Entity spawn_spot(const VfogSetup& s, bool volumetric) {
    const Transform t = Transform::from_translation(s.light_position).looking_at(s.light_target, {0, 1, 0});
    auto e = app.world().spawn(std::tuple{s.spot, t});
    if (volumetric) e.insert(std::tuple{VolumetricLight{}});
    return e.id();
  }
  std::vector<std::uint8_t> frames(int n) {
    for (int i = 0; i < n; ++i) app.update();
    return scene.read();
  }

  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
};

TEST_F(VolumetricFogGpu, ASpotLightsConeScattersAsTheCpuMarchSays) {
  const VfogSetup s;
  const Entity camera = scene.spawn_camera();
  app.world().entity_mut(camera).insert(std::tuple{s.fog});
  spawn_volume(s);
  spawn_spot(s, true);
  const std::vector<std::uint8_t> pixels = frames(5);
  ASSERT_EQ(pixels.size(), std::size_t(kSize * kSize * 4));
  struct Pixel {
    const char* name;
    std::uint32_t x, y;
  };
  // The right edge's ray leaves the box through its side, before its back face.
  const Pixel probes[] = {{"centre", 24, 24}, {"under the light", 26, 30}, {"right edge", 46, 24},
                          {"top", 24, 3},     {"bottom left", 2, 45}};
  int brightest = 0, darkest = 255;
  for (const Pixel& p : probes) {
    const Vec3 want = vfog_cpu_march(s, float(p.x), float(p.y));
    const std::size_t at = (std::size_t(p.y) * kSize + p.x) * 4;
    const int rgb[3] = {lit_scene_support::to_srgb8(want.x), lit_scene_support::to_srgb8(want.y),
                        lit_scene_support::to_srgb8(want.z)};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(pixels[at + c]), rgb[c], 3) << p.name << " channel " << c;
    brightest = std::max(brightest, rgb[0]);
    darkest = std::min(darkest, rgb[0]);
  }
  // The probes see the cone and the plain ambient fog beside it.
  EXPECT_GT(brightest, 120);
  EXPECT_LT(darkest, 90);

  // Drawn by the variant with the spot light's march alone.
  const auto* lights = scene.rw().get<quorvel_pbr::render::light::ViewLightEntities>(
        app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id());
  ASSERT_NE(lights, nullptr);
  using F = quorvel_pbr::volumetric_fog::render::VolumetricFogKeyFlags;
  EXPECT_EQ(quorvel_pbr::volumetric_fog::render::volumetric_fog_light_flags(lights),
            std::uint8_t(F::NO_DIRECTIONAL_LIGHTS) | std::uint8_t(F::NO_POINT_LIGHTS));
}

// Order-independent transparency gives the view's group 0 one more dynamic offset: the fog pass
// binds the group with it, and the fog scatters as without it.
TEST_F(VolumetricFogGpu, AnOitCameraScattersAsWithoutOit) {
  const VfogSetup s;
  spawn_volume(s);
  spawn_spot(s, true);
  std::vector<std::uint8_t> frame[2];
  for (bool oit : {false, true}) {
    const Entity camera = scene.spawn_camera();
    app.world().entity_mut(camera).insert(std::tuple{s.fog});
    if (oit) {
      app.world().entity_mut(camera).insert(
          std::tuple{quorvel_core_pipeline::oit::OrderIndependentTransparencySettings{}});
    }
    frame[oit] = frames(5);
    app.world().despawn(camera);
  }
  ASSERT_GT(frame[0][(30 * kSize + 26) * 4], 120) << "the cone scatters under the light";
  EXPECT_EQ(frame[1], frame[0]);
}

// Marches of no step, one step and a few: each runs exactly its steps (none leaves only the
// ambient term), as the CPU march says; with three or more, a step lands in the cone.
TEST_F(VolumetricFogGpu, ShortMarchesRunExactlyTheirSteps) {
  VfogSetup s;
  const Entity camera = scene.spawn_camera();
  spawn_volume(s);
  spawn_spot(s, true);
  const std::uint32_t step_counts[] = {0, 1, 2, 3, 4};
  const std::uint32_t probes[][2] = {{24, 24}, {26, 30}, {46, 24}, {2, 45}};
  for (std::uint32_t steps : step_counts) {
    s.fog.step_count = steps;
    app.world().entity_mut(camera).insert(std::tuple{s.fog});
    const std::vector<std::uint8_t> pixels = frames(3);
    ASSERT_EQ(pixels.size(), std::size_t(kSize * kSize * 4));
    for (const auto& p : probes) {
      const Vec3 want = vfog_cpu_march(s, float(p[0]), float(p[1]));
      const std::size_t at = (std::size_t(p[1]) * kSize + p[0]) * 4;
      const int rgb[3] = {lit_scene_support::to_srgb8(want.x), lit_scene_support::to_srgb8(want.y),
                          lit_scene_support::to_srgb8(want.z)};
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(int(pixels[at + c]), rgb[c], 3) << steps << " steps, pixel " << p[0] << "," << p[1] << " channel " << c;
    }
  }
}

// The plain shader's text, read once: shader assets keep a view of their text for the run.
const std::string& vfog_plain_source() {
  static const std::string source = [] {
    std::ifstream in("tests/data/volumetric_fog_plain/volumetric_fog.wgsl", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  EXPECT_FALSE(source.empty());
  return source;
}

struct VfogPlainCase {
  const char* name;
  std::uint32_t steps;
  bool spot, near_point, far_point, sun;
  // The camera inside the box (drawn with the plane hull), and the box's density from a texture.
  bool inside = false, density_texture = false;
  // The volume's density factor instead of the setup's, when above 0: a dense box ends marches
  // where their transmittance runs out.
  float density = 0;
};

enum class VfogForm { Plain, Flat, Uniform };

// Whether the pipeline a view's fog draws with (with or without density texture) is its own
// variant and defines `name`.
bool vfog_view_defines(lit_scene_support::LitScene& scene, Entity camera, bool density_texture, const char* name) {
  const auto* ids = scene.rw().get<quorvel_pbr::volumetric_fog::render::ViewVolumetricFogPipelines>(
      scene.app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id());
  if (!ids) return false;
  const auto& cache = scene.rw().resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  const auto id = density_texture ? ids->with_density_texture : ids->without_density_texture;
  // Not ready yet: the view draws with the variant of every light.
  if (!cache.get_render_pipeline(id)) return false;
  const auto* d = cache.get_render_pipeline_descriptor(id);
  if (!d) return false;
  const auto& defs = d->fragment->shader_defs;
  return std::any_of(defs.begin(), defs.end(), [&](const auto& def) { return def.name == name; });
}

// The frame of each case in turn, drawn with `form` of the shader: the test's box, a quad
// casting a shadow inside it and a wall that ends some rays before the box does, under a
// shadowed spot, point and directional light that scatter into the fog as the case marks them,
// and a shadowed point light that does not. The density texture varies along every axis, so a
// lookup off by a texel or an axis shows.
// `light_inputs`, when given, gets for each case whether its frame took the light's record as
// flat inputs.
std::vector<std::vector<std::uint8_t>> vfog_frames(VfogForm form, const std::vector<VfogPlainCase>& cases,
                                                   std::vector<bool>* light_inputs = nullptr) {
  using quorvel_pbr::volumetric_fog::render::VolumetricFogPipeline;
  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
  scene.start(kSize, kSize, [&](quorvel_app::App& a) {
    if (form != VfogForm::Plain) return;
    using quorvel_render::render_resource::shader::internal_shader_id;
    quorvel_render::render_resource::shader::load_internal_shader(
        a, internal_shader_id(quorvel_pbr::volumetric_fog::VOLUMETRIC_FOG_SHADER),
        "engine/quorvel_pbr/volumetric_fog/plugin.cpp", "volumetric_fog.wgsl", vfog_plain_source());
  });
  // Lavapipe has the components for the flat inputs; the other form is forced.
  auto& fog_pipeline = *scene.rw().get_resource_mut<VolumetricFogPipeline>();
  EXPECT_TRUE(fog_pipeline.flat_view_inputs);
  EXPECT_TRUE(fog_pipeline.flat_light_inputs);
  if (form == VfogForm::Uniform) fog_pipeline.flat_view_inputs = false;
  VfogSetup s;
  const Entity camera = scene.spawn_camera();
  Transform box = Transform::from_translation(s.box_centre);
  box.scale = {s.box_size, s.box_size, s.box_size};
  const Entity volume = app.world().spawn(std::tuple{s.volume, box}).id();
  std::vector<std::uint8_t> densities(4 * 4 * 4);
  for (std::size_t i = 0; i < densities.size(); ++i) densities[i] = std::uint8_t(40 + (i * 37) % 200);
  const auto density = app.world().resource<quorvel_asset::Assets<quorvel_image::image::Image>>().add(
      quorvel_image::image::Image::new_image({4, 4, 4}, gpu::TextureDimension::D3, std::move(densities),
                                             gpu::TextureFormat::R8Unorm,
                                             quorvel_asset::render_asset::RenderAssetUsages::all()));
  const auto material = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(
      quorvel_pbr::pbr_material::StandardMaterial{});
  auto& meshes = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
  Transform caster = Transform::from_xyz(0.6f, 1.0f, -6.35f);
  caster.rotation = quorvel_math::Quat::from_rotation_x(-1.5707964f);
  const std::pair<quorvel_asset::Handle<quorvel_mesh::mesh::Mesh>, Transform> parts[] = {
      {meshes.add(lit_scene_support::facing_quad(0.25f, 0.25f)), caster},
      {meshes.add(lit_scene_support::facing_quad(1.0f, 0.8f)), Transform::from_xyz(-1.2f, -0.8f, -7.0f)},
  };
  for (const auto& [mesh, t] : parts) {
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{mesh},
                                 quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                                 t});
  }
  const Entity spot =
      app.world().spawn(std::tuple{s.spot, Transform::from_translation(s.light_position).looking_at(s.light_target, {0, 1, 0})}).id();
  quorvel_pbr::light::point_light::PointLight point;
  point.intensity = 300;
  point.range = 6;
  point.shadows_enabled = true;
  const Entity near_point = app.world().spawn(std::tuple{point, Transform::from_xyz(-1.0f, 0.5f, -5.0f)}).id();
  const Entity far_point = app.world().spawn(std::tuple{point, Transform::from_xyz(1.5f, -1.0f, -7.5f)}).id();
  quorvel_pbr::light::directional_light::DirectionalLight sun;
  sun.illuminance = 2;
  sun.shadows_enabled = true;
  const Entity sun_entity = app.world().spawn(std::tuple{sun, Transform{}.looking_at({0.3f, -1, -0.4f}, {0, 1, 0})}).id();
  std::vector<std::vector<std::uint8_t>> out;
  for (const VfogPlainCase& c : cases) {
    s.fog.step_count = c.steps;
    app.world().entity_mut(camera).insert(
        std::tuple{s.fog, c.inside ? Transform::from_xyz(0.3f, 0.2f, -4.5f) : Transform{}});
    FogVolume v = s.volume;
    if (c.density > 0) v.density_factor = c.density;
    if (c.density_texture) {
      v.density_texture = density;
      v.density_texture_offset = {0.1f, 0.2f, 0.3f};
    }
    app.world().entity_mut(volume).insert(std::tuple{v});
    for (const auto& [e, marked] : {std::pair{spot, c.spot}, std::pair{near_point, c.near_point},
                                    std::pair{far_point, c.far_point}, std::pair{sun_entity, c.sun}}) {
      if (marked) {
        app.world().entity_mut(e).insert(std::tuple{VolumetricLight{}});
      } else {
        app.world().entity_mut(e).remove<std::tuple<VolumetricLight>>();
      }
    }
    for (int i = 0; i < 5; ++i) app.update();
    out.push_back(scene.read());
    if (light_inputs) light_inputs->push_back(vfog_view_defines(scene, camera, c.density_texture, "FLAT_LIGHT_INPUTS"));
  }
  // The frames came from the form asked for.
  const auto* ids = scene.rw().get<quorvel_pbr::volumetric_fog::render::ViewVolumetricFogPipelines>(
      app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id());
  EXPECT_NE(ids, nullptr);
  if (ids && form != VfogForm::Plain) {
    const auto* d =
        scene.rw().resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>().get_render_pipeline_descriptor(
            ids->with_density_texture);
    EXPECT_NE(d, nullptr);
    if (d) {
      const auto& defs = d->fragment->shader_defs;
      const bool flat =
          std::any_of(defs.begin(), defs.end(), [](const auto& def) { return def.name == "FLAT_VIEW_INPUTS"; });
      EXPECT_EQ(flat, form == VfogForm::Flat);
    }
  }
  return out;
}

TEST_F(VolumetricFogGpu, TheShippedShaderDrawsTheBytesOfThePlainOne) {
  const std::vector<VfogPlainCase> cases = {
      {"spot", 32, true, false, false, false},
      {"near point", 32, false, true, false, false},
      {"spot and the near point, the far one unmarked", 24, true, true, false, false},
      {"every light", 16, true, true, true, true},
      {"sun", 32, false, false, false, true},
      {"sun and spot, one step", 1, true, false, false, true},
      {"every light, no steps", 0, true, true, true, true},
      {"spot, point and sun from inside the box", 32, true, true, false, true, true},
      {"sun through the density texture", 32, false, false, false, true, false, true},
      {"every light through the density texture, inside", 24, true, true, true, true, true, true},
      {"spot from inside the box", 32, true, false, false, false, true},
      {"far point and sun through the density texture, inside", 24, false, false, true, true, true, true},
      {"spot and the near point in fog dense enough to end their marches", 32, true, true, false, false, false, false,
       12.0f},
      {"spot in dense fog, inside", 32, true, false, false, false, true, false, 12.0f},
  };
  const auto plain = vfog_frames(VfogForm::Plain, cases);
  std::vector<bool> light_inputs;
  const auto shipped = vfog_frames(VfogForm::Flat, cases, &light_inputs);
  ASSERT_EQ(plain.size(), cases.size());
  const auto uniform = vfog_frames(VfogForm::Uniform, cases);
  for (const auto& [form, frames] : {std::pair{"flat inputs", &shipped}, std::pair{"uniforms", &uniform}}) {
    ASSERT_EQ(frames->size(), plain.size()) << form;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::vector<std::uint8_t>& frame = (*frames)[i];
      ASSERT_EQ(frame.size(), std::size_t(kSize * kSize * 4)) << form << ", " << cases[i].name;
      std::size_t differing = 0;
      for (std::size_t b = 0; b < frame.size(); ++b) differing += frame[b] != plain[i][b];
      EXPECT_EQ(differing, 0u) << form << ", " << cases[i].name;
    }
  }
  // A view with one volumetric point or spot light takes its record flat, others read the records.
  ASSERT_EQ(light_inputs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const int clustered = int(cases[i].spot) + int(cases[i].near_point) + int(cases[i].far_point);
    EXPECT_EQ(light_inputs[i], clustered == 1) << cases[i].name;
  }
  // Each light's fog shows: a case with one light more draws another frame.
  EXPECT_NE(shipped[0], shipped[2]) << "the point light adds to the spot's fog";
  EXPECT_NE(shipped[2], shipped[3]) << "the sun adds to the others";
  EXPECT_NE(shipped[4], shipped[5]) << "the spot adds to the sun";
  EXPECT_NE(shipped[4], shipped[8]) << "the density texture shapes the sun's fog";
  EXPECT_NE(shipped[10], shipped[13]) << "the dense box darkens the spot's fog seen from inside";
}

// Which kinds of light a view's fog marches, as the lights of the frame give them.
TEST_F(VolumetricFogGpu, AViewsFogMarchesOnlyTheKindsOfLightItHas) {
  using F = quorvel_pbr::volumetric_fog::render::VolumetricFogKeyFlags;
  EXPECT_EQ(quorvel_pbr::volumetric_fog::render::volumetric_fog_light_flags(nullptr), 0)
      << "a view whose lights are unknown keeps every kind";
  const Entity camera = scene.spawn_camera();
  app.world().entity_mut(camera).insert(std::tuple{VfogSetup{}.fog});
  quorvel_pbr::light::point_light::PointLight point;
  point.shadows_enabled = true;
  quorvel_pbr::light::directional_light::DirectionalLight sun;
  sun.shadows_enabled = true;
  struct Case {
    const char* name;
    bool volumetric_point, volumetric_sun;
    std::uint8_t flags;
  };
  const Case cases[] = {
      {"none volumetric", false, false, std::uint8_t(F::NO_DIRECTIONAL_LIGHTS) | std::uint8_t(F::NO_POINT_LIGHTS) |
                                            std::uint8_t(F::NO_SPOT_LIGHTS)},
      {"a volumetric point light", true, false,
       std::uint8_t(F::NO_DIRECTIONAL_LIGHTS) | std::uint8_t(F::NO_SPOT_LIGHTS)},
      {"a volumetric sun", false, true, std::uint8_t(F::NO_POINT_LIGHTS) | std::uint8_t(F::NO_SPOT_LIGHTS)},
  };
  for (const Case& c : cases) {
    auto p = app.world().spawn(std::tuple{point, Transform::from_xyz(0, 0, -6)});
    if (c.volumetric_point) p.insert(std::tuple{VolumetricLight{}});
    auto d = app.world().spawn(std::tuple{sun, Transform{}.looking_at({1, 1, -4}, {0, 1, 0})});
    if (c.volumetric_sun) d.insert(std::tuple{VolumetricLight{}});
    const Entity spawned[] = {p.id(), d.id()};
    (void)frames(2);
    const auto* lights = scene.rw().get<quorvel_pbr::render::light::ViewLightEntities>(
        app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id());
    ASSERT_NE(lights, nullptr) << c.name;
    EXPECT_EQ(quorvel_pbr::volumetric_fog::render::volumetric_fog_light_flags(lights), c.flags) << c.name;
    for (Entity e : spawned) app.world().despawn(e);
  }
}

// A small horizontal quad under the light, right of its axis, shadows the fog below it: the
// shadow map lookup must land where the light sees the quad, so only the right side darkens.
TEST_F(VolumetricFogGpu, AShadowCasterInTheConeDarkensOnlyTheFogBehindIt) {
  const VfogSetup s;
  const Entity camera = scene.spawn_camera();
  app.world().entity_mut(camera).insert(std::tuple{s.fog});
  spawn_volume(s);
  spawn_spot(s, true);
  const std::vector<std::uint8_t> open = frames(5);

  const auto material = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(
      quorvel_pbr::pbr_material::StandardMaterial{});
  const auto quad = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>().add(
      lit_scene_support::facing_quad(0.25f, 0.25f));
  Transform caster = Transform::from_xyz(0.6f, 1.0f, -6.35f);
  caster.rotation = quorvel_math::Quat::from_rotation_x(-1.5707964f);
  app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{quad},
                               quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                               caster});
  const std::vector<std::uint8_t> shadowed = frames(5);

  struct Probe {
    const char* name;
    std::uint32_t x, y;
    bool in_shadow;
  };
  // Picked so that a lookup mirrored in either axis of the map darkens the wrong ones.
  const Probe probes[] = {{"below the caster", 29, 18, true},
                          {"beside its shadow, nearer the light", 28, 14, false},
                          {"left of its shadow", 17, 38, false}};
  for (const Probe& p : probes) {
    const std::size_t at = (std::size_t(p.y) * kSize + p.x) * 4;
    ASSERT_GT(int(open[at]), 60) << p.name << " is lit without the caster";
    if (p.in_shadow) {
      EXPECT_LT(int(shadowed[at]) + 15, int(open[at])) << p.name;
    } else {
      EXPECT_NEAR(int(shadowed[at]), int(open[at]), 2) << p.name;
    }
  }
}

// g++ 12 at -O2 takes the material's empty texture handles for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// A frame without fog, or with fog that no light reaches, is the frame of the scene alone; it
// runs even while the hull meshes are not (or no longer) prepared.
TEST_F(VolumetricFogGpu, WithoutFogOrItsLightTheSceneDrawsUnchanged) {
  quorvel_pbr::light::directional_light::DirectionalLight sun;
  sun.illuminance = 0.5f;
  app.world().spawn(std::tuple{sun, Transform{}.looking_at({1, 1, -4}, {0, 1, 0})});
  quorvel_pbr::pbr_material::StandardMaterial m;
  m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.8f, 0.5f, 0.2f, 1});
  const auto material = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(m);
  const auto quad = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>().add(
      lit_scene_support::facing_quad(1.2f, 1.2f));
  app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{quad},
                               quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                               Transform::from_translation({0, 0, -5})});
  const Entity camera = scene.spawn_camera();
  const std::vector<std::uint8_t> plain = frames(5);
  ASSERT_GT(plain[((kSize / 2) * kSize + kSize / 2) * 4], 30);

  // The spot looks away from the quad, so it lights nothing the camera sees.
  VfogSetup s;
  s.light_position = {0, 0, 10};
  s.light_target = {0, 0, 20};
  app.world().entity_mut(camera).insert(std::tuple{s.fog});
  const Entity volume = spawn_volume(s);
  const Entity dark_spot = spawn_spot(s, false);
  EXPECT_EQ(frames(3), plain) << "fog without a volumetric light";

  app.world().despawn(dark_spot);
  app.world().entity_mut(camera).remove<std::tuple<VolumetricFog>>();
  const Entity spot = spawn_spot(s, true);
  EXPECT_EQ(frames(3), plain) << "a fog volume and a volumetric light, but no camera with fog";

  app.world().despawn(spot);
  app.world().despawn(volume);
  EXPECT_EQ(frames(2), plain) << "no fog";

  // The plane mesh gone from the prepared meshes (as while an upload budget holds it back): the
  // pipelines' system leaves every view as it is, with fog or without, and the frame goes on.
  quorvel_ecs::World& rw = scene.rw();
  auto& prepared = rw.resource<quorvel_render::render_asset::RenderAssets<quorvel_render::mesh::RenderMesh>>();
  // g++ 12 at -O2 takes the meshes handed back by the removals for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  prepared.remove(quorvel_pbr::volumetric_fog::render::plane_mesh_id());
  prepared.remove(quorvel_pbr::volumetric_fog::render::cube_mesh_id());
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  using ViewsWithData = std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&>;
  auto view_state = quorvel_ecs::system::query::make_query_state<ViewsWithData>(rw);
  std::vector<Entity> views;
  for (auto [view, extracted] : quorvel_ecs::system::query::query_view<ViewsWithData>(view_state, rw)) {
    (void)extracted;
    EXPECT_FALSE(rw.get<VolumetricFog>(view)) << "the camera lost its fog";
    views.push_back(view);
  }
  ASSERT_FALSE(views.empty());
  quorvel_ecs::system::FunctionSystem<&quorvel_pbr::volumetric_fog::render::prepare_volumetric_fog_pipelines> prepare;
  prepare.initialize(rw);
  using quorvel_pbr::volumetric_fog::render::ViewVolumetricFogPipelines;
  auto pipelines_of = [&] {
    std::vector<bool> out;
    for (Entity view : views) out.push_back(rw.get<ViewVolumetricFogPipelines>(view) != nullptr);
    return out;
  };
  const std::vector<bool> before = pipelines_of();
  for (bool with_fog : {false, true}) {
    if (with_fog)
      for (Entity view : views) rw.entity_mut(view).insert(std::tuple{s.fog});
    prepare.run(rw);
    prepare.apply_deferred_work(rw);
    EXPECT_EQ(pipelines_of(), before) << (with_fog ? "with fog" : "without fog");
  }
  for (Entity view : views) rw.entity_mut(view).remove<std::tuple<VolumetricFog>>();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The group-1 layout, the definitions and the target of each pipeline key.
TEST_F(VolumetricFogGpu, PipelineKeysPickLayoutsDefinitionsAndTarget) {
  using namespace quorvel_pbr::volumetric_fog::render;
  using MeshViewKey = quorvel_pbr::render::mesh_view_layouts::MeshViewLayoutKey;
  const auto& pipeline = scene.rw().resource<VolumetricFogPipeline>();
  const auto layout =
      plane_mesh().get_mesh_vertex_buffer_layout(scene.rw().resource<quorvel_mesh::mesh::MeshVertexBufferLayouts>());
  using F = VolumetricFogKeyFlags;
  struct Case {
    bool msaa, density, hdr;
    std::size_t group1;
    std::vector<std::string> defs;
    std::uint8_t lights = 0;
  };
  const Case cases[] = {
      {false, false, false, 0, {"SHADOW_FILTER_METHOD_HARDWARE_2X2"}},
      {true, false, true, 1, {"SHADOW_FILTER_METHOD_HARDWARE_2X2", "MULTISAMPLED"}},
      {false, true, false, 2, {"SHADOW_FILTER_METHOD_HARDWARE_2X2", "DENSITY_TEXTURE"}},
      {true, true, true, 3, {"SHADOW_FILTER_METHOD_HARDWARE_2X2", "MULTISAMPLED", "DENSITY_TEXTURE"}},
      {false, false, false, 0,
       {"SHADOW_FILTER_METHOD_HARDWARE_2X2", "NO_VOLUMETRIC_DIRECTIONAL_LIGHTS", "NO_VOLUMETRIC_POINT_LIGHTS"},
       std::uint8_t(std::uint8_t(F::NO_DIRECTIONAL_LIGHTS) | std::uint8_t(F::NO_POINT_LIGHTS))},
      {false, true, false, 2,
       {"SHADOW_FILTER_METHOD_HARDWARE_2X2", "DENSITY_TEXTURE", "NO_VOLUMETRIC_POINT_LIGHTS",
        "NO_VOLUMETRIC_SPOT_LIGHTS", "NO_VOLUMETRIC_CLUSTERED_LIGHTS"},
       std::uint8_t(std::uint8_t(F::NO_POINT_LIGHTS) | std::uint8_t(F::NO_SPOT_LIGHTS))},
      {false, false, false, 0, {"SHADOW_FILTER_METHOD_HARDWARE_2X2", "FLAT_VIEW_INPUTS"},
       std::uint8_t(F::FLAT_VIEW_INPUTS)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group1);
    MeshViewKey view_key{c.msaa ? MeshViewKey::MULTISAMPLED | MeshViewKey::DEPTH_PREPASS : MeshViewKey::DEPTH_PREPASS};
    const std::uint8_t flags = std::uint8_t((c.hdr ? 1 : 0) | (c.density ? 2 : 0) | c.lights);
    const auto d = pipeline.specialize({view_key, layout, flags});
    ASSERT_EQ(d.layout.size(), 2u);
    EXPECT_EQ(d.layout[0].id(), pipeline.mesh_view_layouts.get(view_key).id());
    EXPECT_EQ(d.layout[1].id(), pipeline.volumetric_view_bind_group_layouts[c.group1].id());
    std::vector<std::string> names;
    for (const auto& def : d.fragment->shader_defs) names.push_back(def.name);
    EXPECT_EQ(names, c.defs);
    EXPECT_EQ(d.fragment->targets[0]->format,
              c.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb);
    EXPECT_EQ(d.primitive.cull_mode, std::optional<gpu::Face>(gpu::Face::Back));
    ASSERT_EQ(d.vertex.buffers.size(), 1u);
    ASSERT_EQ(d.vertex.buffers[0].attributes.size(), 1u);
    EXPECT_EQ(d.vertex.buffers[0].attributes[0].shader_location, 0u);
  }
}

}  // namespace
}  // namespace volumetric_fog_gpu_test
