// A lit plane under a floating cube, drawn through PbrPlugin with a shadow-casting point, spot
// or directional light (with cascades), read back on lavapipe: points the cube hides from the
// light are dark, points beside the shadow are lit. The camera looks straight down from
// y = 10; the light stands off to -x, so the shadow falls to +x of the cube, where the camera
// sees the plane past the cube.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mesh_view_inputs.hpp"
#include "offscreen_draw_support.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/light/cascade.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/render/light/shadow_reads.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"
#include "scene_meshes.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace shadowed_plane_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_math::Vec3;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;
namespace light = quorvel_pbr::light;

constexpr std::uint32_t kSize = 96;
constexpr float kCameraHeight = 10.0f;
const Vec3 kLightPosition{-3.0f, 5.0f, 0.0f};

// The shadowed point and spot lights of the tests, at kLightPosition; the spot aimed past the cube.
light::point_light::PointLight shadowed_point_light() {
  light::point_light::PointLight l;
  l.intensity = 2000.0f;
  l.shadows_enabled = true;
  return l;
}
light::spot_light::SpotLight shadowed_spot_light() {
  light::spot_light::SpotLight l;
  l.intensity = 2000.0f;
  l.shadows_enabled = true;
  l.outer_angle = 0.9f;
  l.inner_angle = 0.8f;
  return l;
}

class ShadowedPlane : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    app.insert_resource(light::ambient_light::AmbientLight{quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1}), 0.0f});
    app.insert_resource(light::PointLightShadowMap{256});
    app.insert_resource(light::DirectionalLightShadowMap{512});
    core3d_test::start(app);
    mesh_view_inputs::insert(app.require_sub_app(quorvel_render::RenderApp{}).world());
    const auto& device = core3d_test::gpu_context().resources.device;
    output = device.create_texture({"output",
                                    {kSize, kSize, 1},
                                    1,
                                    1,
                                    gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb,
                                    gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
                                    {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), kSize, kSize, gpu::TextureFormat::Rgba8UnormSrgb};
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({1});
    c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
        quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 1}));
    // Straight down, +x to the right and +z down the image.
    camera = app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c,
                                 Transform::from_xyz(0, kCameraHeight, 0).looking_at({0, 0, 0}, {0, 0, -1}),
                                 quorvel_render::view::Msaa::Off, quorvel_core_pipeline::tonemapping::Tonemapping::None,
                                 quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                                 quorvel_render::camera::Exposure{0.0f}}).id();
    auto& meshes = app.world().resource<quorvel_asset::Assets<Mesh>>();
    cube = meshes.add(scene_meshes::cube(0.5f));
    auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
    StandardMaterial white;
    white.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1});
    white.perceptual_roughness = 1.0f;
    opaque = materials.add(white);
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes.add(scene_meshes::plane(8.0f))},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{opaque}, Transform{}});
  }
  Entity spawn_cube(Vec3 at, const quorvel_asset::Handle<StandardMaterial>& material) {
    return app.world()
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{cube}, quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                          Transform::from_translation(at)})
        .id();
  }

  // The mean red value (0-255) of the 3x3 texels around where the camera sees a plane point.
  struct Frame {
    std::vector<std::uint8_t> pixels;
    double at(float x, float z) const {
      const float half = kCameraHeight * std::tan(float(M_PI) / 8.0f);
      const int px = int((x / half + 1.0f) * 0.5f * kSize);
      const int py = int((z / half + 1.0f) * 0.5f * kSize);
      double sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += pixels[((py + dy) * kSize + (px + dx)) * 4];
      return sum / 9.0;
    }
  };
  Frame draw() {
    for (int i = 0; i < 5; ++i) app.update();
    return {core3d_test::read_texture(output.gpu(), kSize, kSize)};
  }

  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }

  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
  Entity camera;
  quorvel_asset::Handle<Mesh> cube;
  quorvel_asset::Handle<StandardMaterial> opaque;
};

// Where a plane point lies for each light: behind the cube from the light, or in the light.
struct Point {
  const char* name;
  float x, z;
  bool shadowed;
};

TEST_F(ShadowedPlane, EachShadowedLightDarkensThePlaneBehindTheCubeOnly) {
  spawn_cube({0, 1.5f, 0}, opaque);
  const Transform aimed = Transform::from_translation(kLightPosition).looking_at({1.5f, 0, 0}, {0, 1, 0});
  struct Case {
    const char* name;
    std::function<Entity()> spawn;
    std::vector<Point> points;
  };
  // The cube spans x, z in -0.5..0.5 and y in 1..2. From the point or spot light at (-3, 5, 0)
  // its shadow on the plane spans x in 0.125..2.83; along the directional light's (3, -5, 0)
  // it spans x in 0.1..1.7.
  const std::vector<Point> near_light = {{"behind the cube", 2.0f, 0.0f, true},
                                         {"past the shadow's far edge", 3.4f, 0.0f, false},
                                         {"beside the shadow", 2.0f, 1.6f, false},
                                         {"between the light and the cube", -1.5f, 0.0f, false}};
  const std::vector<Point> far_light = {{"behind the cube", 1.2f, 0.0f, true},
                                        {"past the shadow's far edge", 2.4f, 0.0f, false},
                                        {"beside the shadow", 1.2f, 1.3f, false},
                                        {"between the light and the cube", -1.5f, 0.0f, false}};
  const std::vector<Case> cases = {
      {"point light",
       [&] {
         return app.world().spawn(std::tuple{shadowed_point_light(), Transform::from_translation(kLightPosition)}).id();
       },
       near_light},
      {"spot light",
       [&] { return app.world().spawn(std::tuple{shadowed_spot_light(), aimed}).id(); },
       near_light},
      {"directional light in the second of three cascades",
       [&] {
         light::directional_light::DirectionalLight l;
         l.illuminance = 3.0f;
         l.shadows_enabled = true;
         // The plane lies about 10 from the camera: past the first cascade's far bound.
         return app.world()
             .spawn(std::tuple{l, Transform::from_translation(kLightPosition).looking_at({0, 0, 0}, {0, 1, 0}),
                               light::cascade::CascadeShadowConfig({6.0f, 14.0f, 30.0f}, 0.2f, 0.1f)})
             .id();
       },
       far_light},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Entity l = c.spawn();
    const Frame frame = draw();
    for (const Point& p : c.points) {
      const double v = frame.at(p.x, p.z);
      if (p.shadowed) {
        EXPECT_LT(v, 4.0) << p.name;
      } else {
        EXPECT_GT(v, 60.0) << p.name;
      }
    }
    app.world().despawn(l);
  }
}

// Two shadowed point lights on either side of the cube and one without shadows, spawned in
// several orders so that the shadowed ones sit at different places of the cluster's list: each
// light's shadow takes away that light alone, whatever the others are and wherever it is listed.
TEST_F(ShadowedPlane, PointShadowsDarkenOnlyTheirOwnLightAmongOthers) {
  spawn_cube({0, 1.5f, 0}, opaque);
  auto spawn = [&](Vec3 at, bool shadows) {
    light::point_light::PointLight l;
    l.intensity = 400.0f;  // the three together stay below white
    l.shadows_enabled = shadows;
    return app.world().spawn(std::tuple{l, Transform::from_translation(at)}).id();
  };
  // The light at -x shadows x in 0.125..2.83 on the plane, the one at +x its mirror image.
  const Vec3 left = kLightPosition, right{3.0f, 5.0f, 0.0f}, unshadowed{0.0f, 5.0f, -3.0f};
  struct Case {
    const char* name;
    std::vector<int> order;  // 0 left, 1 right, 2 unshadowed
  };
  const std::vector<Case> cases = {
      {"shadowed lights first", {0, 1, 2}},
      {"the unshadowed light between them", {0, 2, 1}},
      {"the unshadowed light first", {2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entity lights[3];
    for (int which : c.order) lights[which] = spawn(which == 0 ? left : which == 1 ? right : unshadowed, which != 2);
    const Frame all = draw();
    for (int gone : {0, 1}) {
      SCOPED_TRACE(gone == 0 ? "without the left light" : "without the right light");
      app.world().despawn(lights[gone]);
      const Frame rest = draw();
      const float x = gone == 0 ? 2.0f : -2.0f;
      EXPECT_GT(rest.at(x, 0.0f), 30.0) << "the other two light the shadow";
      EXPECT_NEAR(all.at(x, 0.0f), rest.at(x, 0.0f), 1.0) << "the light adds nothing in its shadow";
      EXPECT_LT(rest.at(-x, 0.0f), all.at(-x, 0.0f) - 10.0) << "but does in the other light's shadow";
      lights[gone] = spawn(gone == 0 ? left : right, true);
    }
    for (Entity l : lights) app.world().despawn(l);
  }
}

// A depth prepass draws the same meshes first; the main pass then tests against its depth, so
// a prepass phase that was never batched would leave the frame without its meshes.
TEST_F(ShadowedPlane, ACameraWithADepthPrepassDrawsTheSameShadowedFrame) {
  spawn_cube({0, 1.5f, 0}, opaque);
  light::point_light::PointLight l;
  l.intensity = 2000.0f;
  l.shadows_enabled = true;
  app.world().spawn(std::tuple{l, Transform::from_translation(kLightPosition)});
  const Frame without = draw();
  app.world().entity_mut(camera).insert(std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{}});
  const Frame with = draw();
  for (auto [x, z] : {std::pair{2.0f, 0.0f}, {3.4f, 0.0f}, {-1.5f, 0.0f}, {0.0f, 0.0f}}) {
    EXPECT_NEAR(with.at(x, z), without.at(x, z), 1.0) << "at x " << x << ", z " << z;
  }
  using quorvel_core_pipeline::prepass::Opaque3dPrepass;
  const auto& phases = rw().resource<quorvel_render::render_phase::ViewBinnedRenderPhases<Opaque3dPrepass>>().phases;
  ASSERT_EQ(phases.size(), 1u);
  const auto& phase = phases.begin()->second;
  EXPECT_FALSE(phase.batchable_keys.empty()) << "the plane and the cube";
  EXPECT_EQ(phase.bin_batches.size(), phase.batchable_keys.size()) << "every prepass bin is batched";
}

// With `ShadowMapsWhenRead` a frame draws the shadow maps only when something it draws reads
// them: the lit plane and cube do (the maps of the lights they are made for: the point lights'
// cube maps, or the array of the spot and directional lights), the same meshes unlit do not.
// Either way the frame is byte for byte the one drawn with every map drawn, also after the cube
// moves; the maps of a frame that reads them follow the cube, and maps nothing reads keep what
// the frame before left there.
TEST_F(ShadowedPlane, ShadowMapsNothingReadsAreLeftUndrawnForTheSameFrame) {
  namespace rl = quorvel_pbr::render::light;
  enum class Kind { Point, Spot, Directional };
  struct Case {
    const char* name;
    Kind kind;
    bool lit;
    rl::ShadowMapReads reads;
  };
  const Case cases[] = {
      {"a point light on the lit plane", Kind::Point, true, {true, false}},
      {"a point light on unlit meshes", Kind::Point, false, {false, false}},
      {"a spot light on the lit plane", Kind::Spot, true, {false, true}},
      {"a spot light on unlit meshes", Kind::Spot, false, {false, false}},
      {"a directional light on the lit plane", Kind::Directional, true, {false, true}},
      {"a directional light on unlit meshes", Kind::Directional, false, {false, false}},
  };
  auto spawn_light = [&](Kind kind) {
    const Transform aimed = Transform::from_translation(kLightPosition).looking_at({1.5f, 0, 0}, {0, 1, 0});
    if (kind == Kind::Point)
      return app.world().spawn(std::tuple{shadowed_point_light(), Transform::from_translation(kLightPosition)}).id();
    if (kind == Kind::Spot) return app.world().spawn(std::tuple{shadowed_spot_light(), aimed}).id();
    light::directional_light::DirectionalLight l;
    l.illuminance = 3.0f;
    l.shadows_enabled = true;
    return app.world()
        .spawn(std::tuple{l, Transform::from_translation(kLightPosition).looking_at({0, 0, 0}, {0, 1, 0})})
        .id();
  };
  auto map = [&](Kind kind) {
    const Entity view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
    const auto* bindings = rw().get<rl::ViewShadowBindings>(view);
    EXPECT_TRUE(bindings);
    if (!bindings) return std::vector<std::uint32_t>{};
    return offscreen_draw::read_depth_layer_bits(kind == Kind::Point ? bindings->point_shadow_texture.gpu()
                                                                     : bindings->directional_shadow_texture.gpu());
  };
  auto when_read = [&](bool on) { app.insert_resource(light::ShadowMapsWhenRead{on}); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
    materials.get_mut(opaque.id())->unlit = !c.lit;
    StandardMaterial grey;
    grey.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.3f, 0.3f, 0.3f, 1});
    grey.unlit = !c.lit;
    const Entity cube_entity = spawn_cube({0, 1.5f, 0}, materials.add(grey));
    const Entity l = spawn_light(c.kind);
    when_read(false);
    const Frame every = draw();
    const std::vector<std::uint32_t> before = map(c.kind);
    when_read(true);
    const Frame read = draw();
    EXPECT_EQ(read.pixels, every.pixels);
    const rl::ShadowMapReads reads = rl::shadow_map_reads(rw());
    EXPECT_EQ(reads.point, c.reads.point);
    EXPECT_EQ(reads.directional, c.reads.directional);
    // Moved along the plane, the cube's shadow moves in every map drawn.
    app.world().get_mut<Transform>(cube_entity)->translation = Vec3{-0.5f, 1.5f, 1.0f};
    const Frame moved_read = draw();
    const std::vector<std::uint32_t> after = map(c.kind);
    when_read(false);
    const Frame moved_every = draw();
    EXPECT_EQ(moved_read.pixels, moved_every.pixels);
    EXPECT_NE(moved_every.pixels, every.pixels) << "the cube moved in the picture";
    EXPECT_EQ(after == before, !c.lit) << "the map is drawn only where it is read";
    EXPECT_NE(map(c.kind), before) << "drawn again, the map follows the cube";
    app.world().despawn(l);
    app.world().despawn(cube_entity);
  }
}

// Three cubes share one mesh: an opaque one and two masked ones whose alpha is above and below
// their cutoff everywhere. The two masked casters share a pipeline and differ only in their
// material, so only a shadow pass that binds each caster's own material casts the right shadows.
TEST_F(ShadowedPlane, MaskedCastersSharingAMeshCastByTheirOwnMaterials) {
  auto masked = [&](float alpha) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, alpha});
    m.alpha_mode = quorvel_render::alpha::AlphaMode::Mask(0.5f);
    return app.world().resource<quorvel_asset::Assets<StandardMaterial>>().add(m);
  };
  spawn_cube({0, 1.5f, -2.5f}, opaque);
  spawn_cube({0, 1.5f, 0.0f}, masked(0.9f));
  spawn_cube({0, 1.5f, 2.5f}, masked(0.1f));
  light::directional_light::DirectionalLight l;
  l.illuminance = 3.0f;
  l.shadows_enabled = true;
  app.world().spawn(std::tuple{l, Transform::from_translation(kLightPosition).looking_at({0, 0, 0}, {0, 1, 0})});
  const Frame frame = draw();
  EXPECT_LT(frame.at(1.2f, -2.5f), 4.0) << "behind the opaque cube";
  EXPECT_LT(frame.at(1.2f, 0.0f), 4.0) << "behind the masked cube that keeps its texels";
  EXPECT_GT(frame.at(1.2f, 2.5f), 60.0) << "behind the masked cube that discards them all";
  EXPECT_GT(frame.at(0.0f, 2.5f), 60.0) << "the discarding cube is not drawn either";
}

// Shadow maps past what the device's memory gives them: the frame still draws, the shadows that
// fit are right, and one warning names the setting that cost the rest, however many frames.
TEST_F(ShadowedPlane, ShadowMapsPastTheDevicesMemoryDrawFewerShadowsWithOneWarning) {
  const std::uint64_t limit = core3d_test::gpu_context().resources.device.gpu().texture_memory_limit(
      gpu::TextureFormat::Depth32Float, gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING);
  // 341 cubes of 1024 (the layer limit's budget) take 8 GiB, four 16384 layers 4 GiB.
  if (limit == 0 || limit / 2 >= (4ull << 30)) QUORVEL_SKIP_NOT_APPLICABLE() << "this device has memory for every shadow map";
  spawn_cube({0, 1.5f, 0}, opaque);
  struct Case {
    const char* name;
    std::function<void()> set_up;
    const char* warning;
    std::vector<Point> points;
  };
  const std::vector<Point> near_light = {{"behind the cube", 2.0f, 0.0f, true},
                                         {"beside the shadow", 2.0f, 1.6f, false},
                                         {"between the light and the cube", -1.5f, 0.0f, false}};
  const std::vector<Point> far_light = {{"behind the cube", 1.2f, 0.0f, true},
                                        {"beside the shadow", 1.2f, 1.3f, false},
                                        {"between the light and the cube", -1.5f, 0.0f, false}};
  std::vector<Entity> spawned;
  const std::vector<Case> cases = {
      {"500 shadowed point lights at the default size",
       [&] {
         app.insert_resource(light::PointLightShadowMap{});
         // Spawned first, on a fresh index, the lit light sorts first among the shadow casters.
         spawned.push_back(
             app.world().spawn(std::tuple{shadowed_point_light(), Transform::from_translation(kLightPosition)}).id());
         for (int i = 0; i < 499; ++i) {
           light::point_light::PointLight dark;
           dark.intensity = 0.0f;
           dark.range = 0.1f;
           dark.shadows_enabled = true;
           spawned.push_back(app.world()
                                 .spawn(std::tuple{dark, Transform::from_xyz(float(i % 10) * 0.1f - 0.45f,
                                                                             6.0f + float(i / 100) * 0.5f,
                                                                             float(i / 10 % 10) * 0.1f - 0.45f)})
                                 .id());
         }
       },
       "500 shadow-casting point lights, and the device's memory for shadow maps holds", near_light},
      {"a 16384 directional shadow map",
       [&] {
         app.insert_resource(light::DirectionalLightShadowMap{16384});
         light::directional_light::DirectionalLight l;
         l.illuminance = 3.0f;
         l.shadows_enabled = true;
         spawned.push_back(
             app.world()
                 .spawn(std::tuple{l, Transform::from_translation(kLightPosition).looking_at({0, 0, 0}, {0, 1, 0}),
                                   light::cascade::CascadeShadowConfig({6.0f, 14.0f, 30.0f}, 0.2f, 0.1f)})
                 .id());
       },
       "DirectionalLightShadowMap size 16384 does not fit", far_light},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel_utils::testing::ScopedLogCapture capture;
    c.set_up();
    const Frame first = draw();
    const Frame frame = draw();
    EXPECT_EQ(first.pixels, frame.pixels);
    for (const Point& p : c.points) {
      const double v = frame.at(p.x, p.z);
      if (p.shadowed) {
        EXPECT_LT(v, 4.0) << p.name;
      } else {
        EXPECT_GT(v, 60.0) << p.name;
      }
    }
    const auto messages = capture->messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.find(c.warning) != std::string::npos; }),
              1)
        << c.warning;
    for (Entity e : spawned) app.world().despawn(e);
    spawned.clear();
  }
}

// Two of twelve shadowed point lights switching their shadows every frame change the shadow
// map's layer count each frame: a texture of each count is reused or let go, so what the cache
// holds stays level.
TEST_F(ShadowedPlane, ShadowsSwitchedEveryFrameKeepTheShadowMapsLevel) {
  spawn_cube({0, 1.5f, 0}, opaque);
  std::vector<Entity> lights;
  for (int i = 0; i < 12; ++i) {
    light::point_light::PointLight l;
    l.intensity = 100.0f;
    l.shadows_enabled = true;
    lights.push_back(
        app.world().spawn(std::tuple{l, Transform::from_xyz(float(i % 4) - 1.5f, 5.0f, float(i / 4) - 1.0f)}).id());
  }
  auto held = [&] {
    const auto& cache = rw().resource<quorvel_render::texture::texture_cache::TextureCache>();
    std::size_t slots = 0;
    for (std::uint32_t n = 10; n <= 12; ++n) {
      gpu::TextureDescriptor d;
      d.label = "point_light_shadow_map_texture";
      d.size = {256, 256, 6 * n};
      d.mip_level_count = 1;
      d.sample_count = 1;
      d.dimension = gpu::TextureDimension::D2;
      d.format = gpu::TextureFormat::Depth32Float;
      d.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING;
      slots += cache.slots(d).size();
    }
    return slots;
  };
  std::size_t early = 0;
  for (int frame = 0; frame < 300; ++frame) {
    // One light, then the other: 12, 11, 10, 11, 12, ... shadow casters.
    const Entity l = lights[frame % 4 < 2 ? 0 : 1];
    auto* pl = app.world().get_mut<light::point_light::PointLight>(l);
    pl->shadows_enabled = !pl->shadows_enabled;
    app.update();
    if (frame == 49) early = held();
  }
  EXPECT_GT(early, 0u);
  EXPECT_EQ(held(), early);
  EXPECT_LE(early, 3u) << "one texture for each of the three layer counts";
}

}  // namespace
}  // namespace shadowed_plane_gpu_test
