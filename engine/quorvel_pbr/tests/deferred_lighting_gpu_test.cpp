// Deferred lighting on lavapipe: one lit quad under a directional light, drawn by a
// forward camera and by a deferred camera (depth prepass + G-buffer, then the lighting pass),
// compared texel by texel. The G-buffer stores base colour, roughness, reflectance and metallic
// in 8 bits and the normal in 24, so the two images may differ by a few 8-bit steps; the
// tolerance is 3 of 255 per channel of the sRGB output. Lighting pass ids that differ between
// camera and material leave the pixels at the clear colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/deferred/deferred_lighting.hpp"
#include "quorvel_pbr/fog.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/ssao/ssao.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_utils/testing.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace deferred_lighting_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_mesh::mesh::Mesh;
namespace markers = quorvel_core_pipeline::prepass;
using quorvel_pbr::material::OpaqueRendererMethod;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;
constexpr std::uint32_t kSize = 32;

class DeferredLightingGpu : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    scene.start(kSize, kSize);
    // Light from the upper left on a smooth surface: the highlight follows the view vector, so
    // both the normal and the world position rebuilt from depth shape the result.
    quorvel_pbr::light::directional_light::DirectionalLight sun;
    sun.illuminance = 0.4f;
    app.world().spawn(std::tuple{sun, Transform::from_translation({0, 0, 0}).looking_at({1, 1, -4}, {0, 1, 0})});
    quad = app.world().resource<quorvel_asset::Assets<Mesh>>().add(lit_scene_support::facing_quad(1.5f, 1.5f));
  }

  // The frame of a camera looking down -z at the quad at z = -5.
  std::vector<std::uint8_t> render(bool deferred, std::uint8_t material_pass_id,
                                   std::optional<std::uint32_t> camera_pass_id,
                                   const std::optional<quorvel_pbr::fog::DistanceFog>& fog = std::nullopt,
                                   bool material_fog = true) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.9f, 0.45f, 0.1f, 1});
    m.perceptual_roughness = 0.4f;
    m.metallic = 0.2f;
    m.opaque_render_method = deferred ? OpaqueRendererMethod::Deferred : OpaqueRendererMethod::Forward;
    m.deferred_lighting_pass_id = material_pass_id;
    m.fog_enabled = material_fog;
    const auto material = app.world().resource<quorvel_asset::Assets<StandardMaterial>>().add(m);
    const Entity mesh = app.world()
                            .spawn(std::tuple{quorvel_render::mesh::Mesh3d{quad},
                                              quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                                              Transform::from_translation({0, 0, -5})})
                            .id();
    const Entity camera_entity = scene.spawn_camera();
    auto camera = app.world().entity_mut(camera_entity);
    if (deferred) {
      camera.insert(std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{},
                               quorvel_core_pipeline::prepass::DeferredPrepass{}});
    }
    if (camera_pass_id) camera.insert(std::tuple{quorvel_pbr::deferred::PbrDeferredLightingDepthId{*camera_pass_id}});
    if (fog) camera.insert(std::tuple{*fog});
    if (oit) camera.insert(std::tuple{quorvel_core_pipeline::oit::OrderIndependentTransparencySettings{}});
    for (int i = 0; i < 5; ++i) app.update();
    auto pixels = scene.read();
    app.world().despawn(mesh);
    app.world().despawn(camera_entity);
    return pixels;
  }

  // The quad with a material of `method` (the same surface as `render`'s), seen by a camera
  // that `setup` equips; `before(i, camera)` runs ahead of frame i (from 0). Every frame is read
  // back; the quad and the camera are despawned at the end.
  template <class Setup, class Before>
  std::vector<std::vector<std::uint8_t>> frames(OpaqueRendererMethod method, int count, Setup setup, Before before) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.9f, 0.45f, 0.1f, 1});
    m.perceptual_roughness = 0.4f;
    m.metallic = 0.2f;
    m.opaque_render_method = method;
    const auto material = app.world().resource<quorvel_asset::Assets<StandardMaterial>>().add(m);
    const Entity mesh = app.world()
                            .spawn(std::tuple{quorvel_render::mesh::Mesh3d{quad},
                                              quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                                              Transform::from_translation({0, 0, -5})})
                            .id();
    const Entity camera = scene.spawn_camera();
    setup(app.world().entity_mut(camera));
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < count; ++i) {
      before(i, camera);
      app.update();
      out.push_back(scene.read());
    }
    app.world().despawn(mesh);
    app.world().despawn(camera);
    app.update();
    return out;
  }
  // Whether the camera's render-world view carries exactly the camera's prepass markers, and
  // what the view holds for its prepasses and deferred lighting only while it has them.
  template <class C>
  bool on_view(Entity camera) {
    return scene.rw().get<C>(app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id()) != nullptr;
  }
  template <class Marker>
  bool view_agrees(Entity camera) {
    return (app.world().get<Marker>(camera) != nullptr) == on_view<Marker>(camera);
  }
  void expect_view_follows(Entity camera, int frame) {
    EXPECT_TRUE(view_agrees<markers::DepthPrepass>(camera) && view_agrees<markers::NormalPrepass>(camera) &&
                view_agrees<markers::MotionVectorPrepass>(camera) && view_agrees<markers::DeferredPrepass>(camera))
        << "after frame " << frame;
    if (!on_view<markers::DeferredPrepass>(camera)) {
      EXPECT_FALSE(on_view<quorvel_pbr::deferred::DeferredLightingPipeline>(camera)) << "after frame " << frame;
      EXPECT_FALSE(on_view<quorvel_core_pipeline::deferred::copy_lighting_id::DeferredLightingIdDepthTexture>(camera))
          << "after frame " << frame;
      if (!on_view<markers::DepthPrepass>(camera) && !on_view<markers::NormalPrepass>(camera) &&
          !on_view<markers::MotionVectorPrepass>(camera)) {
        EXPECT_FALSE(on_view<markers::ViewPrepassTextures>(camera)) << "after frame " << frame;
      }
    }
  }

  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
  quorvel_asset::Handle<Mesh> quad;
  // Whether the cameras `render` spawns have order-independent transparency.
  bool oit = false;
};

int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

TEST_F(DeferredLightingGpu, TheGBufferSceneMatchesTheForwardOneAndOnlyItsOwnPassIdIsLit) {
  const std::vector<std::uint8_t> forward = render(false, 1, std::nullopt);
  ASSERT_EQ(forward.size(), std::size_t(kSize * kSize * 4));
  // The scene is lit, unevenly: the comparison below is not between two black frames.
  const std::size_t centre = ((kSize / 2) * kSize + kSize / 2) * 4;
  ASSERT_GT(forward[centre], 40);
  ASSERT_NE(forward[centre], forward[(kSize / 2) * kSize * 4 + 10 * 4]);
  const std::vector<std::uint8_t> black = [] {
    std::vector<std::uint8_t> p(kSize * kSize * 4, 0);
    for (std::size_t i = 3; i < p.size(); i += 4) p[i] = 255;
    return p;
  }();

  struct Case {
    const char* name;
    std::uint8_t material_id;
    std::optional<std::uint32_t> camera_id;
    bool lit;
  };
  const Case cases[] = {
      {"a camera id past the G-buffer's 8 bits", 1, 256u + 1u, false},
      {"a camera of id 5 over a material of id 1", 1, 5u, false},
      {"the default id on both sides", 1, std::nullopt, true},
      {"id 5 on both sides", 5, 5u, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> got = render(true, c.material_id, c.camera_id);
    ASSERT_EQ(got.size(), forward.size()) << c.name;
    EXPECT_LE(max_difference(got, c.lit ? forward : black), c.lit ? 3 : 0) << c.name;
  }
}

// Each fog mode on a quad 5 units away, the last one also brightened towards the sun: the
// deferred pixels are fogged as the forward ones, within the G-buffer's tolerance, and a
// material with fog turned off stays clear in either road.
TEST_F(DeferredLightingGpu, DistanceFogFallsOnDeferredPixelsAsOnForwardOnes) {
  using quorvel_pbr::fog::DistanceFog;
  using quorvel_pbr::fog::FogFalloff;
  const std::vector<std::uint8_t> clear_air = render(false, 1, std::nullopt);
  auto fog_of = [](FogFalloff falloff, float sun_strength) {
    DistanceFog fog;
    fog.color = quorvel_color::Color(quorvel_color::LinearRgba{0.2f, 0.3f, 0.6f, 1});
    fog.directional_light_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 0.9f, 0.7f, sun_strength});
    fog.falloff = falloff;
    return fog;
  };
  struct Case {
    const char* name;
    DistanceFog fog;
  };
  const Case cases[] = {
      {"linear", fog_of({FogFalloff::Linear{0, 10}}, 0)},
      {"exponential", fog_of({FogFalloff::Exponential{0.15f}}, 0)},
      {"exponential squared", fog_of({FogFalloff::ExponentialSquared{0.15f}}, 0)},
      {"atmospheric, with sun scattering",
       fog_of({FogFalloff::Atmospheric{{0.1f, 0.15f, 0.2f}, {0.15f, 0.1f, 0.05f}}}, 0.5f)},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> forward = render(false, 1, std::nullopt, c.fog);
    const std::vector<std::uint8_t> deferred = render(true, 1, std::nullopt, c.fog);
    ASSERT_EQ(deferred.size(), forward.size()) << c.name;
    EXPECT_GT(max_difference(forward, clear_air), 20) << c.name << ": the fog shows";
    EXPECT_LE(max_difference(deferred, forward), 3) << c.name;
    EXPECT_LE(max_difference(render(true, 1, std::nullopt, c.fog, false), clear_air), 3) << c.name << ", fog off";
  }
}

// Order-independent transparency gives the view's group 0 one more dynamic offset; the lighting
// pass binds the group with it, and lights the frame it lights without (no transparent mesh).
TEST_F(DeferredLightingGpu, AnOitCameraLightsItsDeferredPixelsAsWithoutOit) {
  const std::vector<std::uint8_t> plain = render(true, 1, std::nullopt);
  ASSERT_GT(plain[((kSize / 2) * kSize + kSize / 2) * 4], 40) << "the quad is lit";
  oit = true;
  EXPECT_EQ(max_difference(render(true, 1, std::nullopt), plain), 0);
}

// Prepass markers taken off a camera while it runs: its view loses them in the same frame, with
// the phases, textures and pipelines that follow them, so every frame still shows the quad lit
// as the forward road lights it, and the validation layer (checked after each test) stays quiet.
// A deferred material left without the deferred prepass is drawn forward, with one warning each
// time that begins.
TEST_F(DeferredLightingGpu, PrepassMarkersTakenOffARunningCameraLeaveItsViewInTheSameFrame) {
  const std::vector<std::uint8_t> forward = render(false, 1, std::nullopt);
  using quorvel_core_pipeline::motion_blur::MotionBlur;
  using quorvel_utils::log::Level;
  using quorvel_utils::log::LevelFilter;
  using Change = void (*)(quorvel_ecs::world::EntityWorldMut&);
  const Change depth = [](quorvel_ecs::world::EntityWorldMut& e) { e.remove<std::tuple<markers::DepthPrepass>>(); };
  const Change normal = [](quorvel_ecs::world::EntityWorldMut& e) { e.remove<std::tuple<markers::NormalPrepass>>(); };
  const Change motion = [](quorvel_ecs::world::EntityWorldMut& e) {
    e.remove<std::tuple<markers::MotionVectorPrepass>>();
  };
  const Change deferred = [](quorvel_ecs::world::EntityWorldMut& e) {
    e.remove<std::tuple<markers::DeferredPrepass>>();
  };
  const Change deferred_back = [](quorvel_ecs::world::EntityWorldMut& e) {
    e.insert(std::tuple{markers::DeferredPrepass{}});
  };
  struct Case {
    const char* name;
    OpaqueRendererMethod method;
    bool deferred_camera, motion_blur, reflections;
    std::vector<Change> changes;  // one a frame from frame 3 on
    std::size_t warnings;
  };
  const Case cases[] = {
      {"a deferred camera losing DeferredPrepass on frame 3",
       OpaqueRendererMethod::Deferred,
       true,
       false,
       false,
       {deferred},
       1},
      {"a deferred camera losing DeferredPrepass twice",
       OpaqueRendererMethod::Deferred,
       true,
       false,
       false,
       {deferred, deferred_back, deferred},
       2},
      {"a motion-blur camera losing one marker a frame",
       OpaqueRendererMethod::Forward,
       false,
       true,
       false,
       {normal, depth, motion},
       0},
      {"a deferred motion-blur camera losing one marker a frame",
       OpaqueRendererMethod::Deferred,
       true,
       true,
       false,
       {normal, motion, deferred, depth},
       1},
      {"a camera with screen-space reflections losing DeferredPrepass",
       OpaqueRendererMethod::Deferred,
       true,
       false,
       true,
       {deferred},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
    const int count = 3 + int(c.changes.size()) + 2;
    const auto got = frames(
        c.method, count,
        [&](quorvel_ecs::world::EntityWorldMut camera) {
          camera.insert(std::tuple{markers::DepthPrepass{}, markers::NormalPrepass{}});
          if (c.deferred_camera) camera.insert(std::tuple{markers::DeferredPrepass{}});
          if (c.motion_blur) camera.insert(std::tuple{MotionBlur{}});
          if (c.reflections) camera.insert(std::tuple{quorvel_pbr::ssr::ScreenSpaceReflections{}});
        },
        [&](int i, Entity camera) {
          if (i > 0) expect_view_follows(camera, i - 1);
          if (i >= 3 && std::size_t(i - 3) < c.changes.size()) {
            auto e = app.world().entity_mut(camera);
            c.changes[std::size_t(i - 3)](e);
          }
        });
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(max_difference(got[i], forward), 3) << "frame " << i;
    const auto records = logs->records();
    EXPECT_EQ(records.size(), c.warnings);
    for (const auto& r : records) EXPECT_EQ(r.level, Level::Warn) << r.message;
  }
}

// What a camera's sky and ambient occlusion hold for its prepasses goes with the markers: from
// the frame a sky camera drops its motion-vector prepass it draws as a sky camera set up without
// it, and an occlusion camera that drops its normal prepass (which occlusion requires, so the
// camera set up without it has no occlusion) as a camera with the depth prepass alone; the
// validation layer stays quiet.
TEST_F(DeferredLightingGpu, TheSkyAndOcclusionOfACameraLeaveWithThePrepassesTheyRead) {
  // One even colour on all six faces of a cube.
  auto sky = [&] {
    std::vector<std::uint8_t> texels;
    for (int face = 0; face < 6; ++face)
      for (std::uint8_t c : {std::uint8_t(40), std::uint8_t(90), std::uint8_t(160), std::uint8_t(255)})
        texels.push_back(c);
    auto image = quorvel_image::image::Image::new_image({1, 1, 6}, gpu::TextureDimension::D2, std::move(texels),
                                                        gpu::TextureFormat::Rgba8UnormSrgb,
                                                        quorvel_asset::render_asset::RenderAssetUsages::all());
    gpu::TextureViewDescriptor cube;
    cube.dimension = gpu::TextureViewDimension::Cube;
    image.texture_view_descriptor = cube;
    quorvel_core_pipeline::skybox::Skybox skybox;
    skybox.image = app.world().resource<quorvel_asset::Assets<quorvel_image::image::Image>>().add(std::move(image));
    skybox.brightness = 1000.0f;
    return skybox;
  }();
  using Change = void (*)(quorvel_ecs::world::EntityWorldMut&);
  struct Case {
    const char* name;
    std::function<void(quorvel_ecs::world::EntityWorldMut&)> setup;  // the camera's components
    std::vector<Change> markers;  // its prepass markers from the start
    Change change;                // taken off on frame 3
    std::vector<Change> reference;  // the markers of the camera set up without it
    bool reference_setup;         // whether that camera has the components too
  };
  const Change depth = [](quorvel_ecs::world::EntityWorldMut& e) { e.insert(std::tuple{markers::DepthPrepass{}}); };
  const Change normal = [](quorvel_ecs::world::EntityWorldMut& e) { e.insert(std::tuple{markers::NormalPrepass{}}); };
  const Change motion = [](quorvel_ecs::world::EntityWorldMut& e) {
    e.insert(std::tuple{markers::MotionVectorPrepass{}});
  };
  const Change no_normal = [](quorvel_ecs::world::EntityWorldMut& e) {
    e.remove<std::tuple<markers::NormalPrepass>>();
  };
  const Change no_motion = [](quorvel_ecs::world::EntityWorldMut& e) {
    e.remove<std::tuple<markers::MotionVectorPrepass>>();
  };
  const Case cases[] = {
      {"a sky camera losing its motion-vector prepass",
       [&](quorvel_ecs::world::EntityWorldMut& e) { e.insert(std::tuple{sky}); },
       {depth, normal, motion},
       no_motion,
       {depth, normal},
       true},
      {"an occlusion camera losing its normal prepass",
       [](quorvel_ecs::world::EntityWorldMut& e) { e.insert(std::tuple{quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion{}}); },
       {depth, normal},
       no_normal,
       {depth},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto equip = [&](const std::vector<Change>& with, bool components) {
      return [&, with, components](quorvel_ecs::world::EntityWorldMut camera) {
        if (components) c.setup(camera);
        for (Change m : with) m(camera);
      };
    };
    const auto reference = frames(OpaqueRendererMethod::Forward, 6, equip(c.reference, c.reference_setup), [](int, Entity) {});

    const auto got = frames(OpaqueRendererMethod::Forward, 8, equip(c.markers, true), [&](int i, Entity camera) {
      if (i == 3) {
        auto e = app.world().entity_mut(camera);
        c.change(e);
      }
    });
    for (std::size_t i = 3; i < got.size(); ++i) EXPECT_EQ(got[i], reference.back()) << "frame " << i;
  }
}

// Deferred setups that would lose their pixels: a camera without the deferred prepass draws
// deferred materials forward, and a deferred camera without the depth prepass (which lighting
// rebuilds positions from) is given one. Either way every frame shows the quad lit as the
// forward road lights it, with one warning naming the camera, however many frames it stays so.
TEST_F(DeferredLightingGpu, DeferredSetupsMissingAPrepassStillDrawTheQuadLitWithOneWarning) {
  const std::vector<std::uint8_t> forward = render(false, 1, std::nullopt);
  using quorvel_pbr::material::DefaultOpaqueRendererMethod;
  using quorvel_utils::log::Level;
  using quorvel_utils::log::LevelFilter;
  struct Case {
    const char* name;
    OpaqueRendererMethod default_method, method;
    bool depth, deferred;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"deferred by default, a camera without prepasses", OpaqueRendererMethod::Deferred, OpaqueRendererMethod::Auto,
       false, false, 1},
      {"deferred by default, a camera with the depth prepass alone", OpaqueRendererMethod::Deferred,
       OpaqueRendererMethod::Auto, true, false, 1},
      {"a deferred camera without the depth prepass", OpaqueRendererMethod::Forward, OpaqueRendererMethod::Deferred,
       false, true, 1},
      {"a deferred camera with both prepasses", OpaqueRendererMethod::Deferred, OpaqueRendererMethod::Auto, true, true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.world().resource<DefaultOpaqueRendererMethod>().method = c.default_method;
    quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
    Entity seen;
    const auto got = frames(
        c.method, 6,
        [&](quorvel_ecs::world::EntityWorldMut camera) {
          seen = camera.id();
          if (c.depth) camera.insert(std::tuple{markers::DepthPrepass{}});
          if (c.deferred) camera.insert(std::tuple{markers::DeferredPrepass{}});
        },
        [&](int i, Entity camera) {
          if (i == 0) return;
          expect_view_follows(camera, i - 1);
          // The camera given a depth prepass keeps it.
          EXPECT_EQ(app.world().get<markers::DepthPrepass>(camera) != nullptr, c.depth || c.deferred);
        });
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(max_difference(got[i], forward), 3) << "frame " << i;
    const auto records = logs->records();
    EXPECT_EQ(records.size(), c.warnings);
    for (const auto& r : records) {
      EXPECT_EQ(r.level, Level::Warn) << r.message;
      EXPECT_NE(r.message.find("Camera " + seen.to_string() + " "), std::string::npos) << r.message;
    }
  }
  app.world().resource<DefaultOpaqueRendererMethod>().method = OpaqueRendererMethod::Forward;
}

TEST_F(DeferredLightingGpu, ADeferredCameraGetsTheDefaultPassIdAndKeepsItsOwn) {
  const Entity plain = app.world()
                           .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{},
                                             quorvel_core_pipeline::prepass::DeferredPrepass{}})
                           .id();
  const Entity own = app.world()
                         .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{},
                                           quorvel_core_pipeline::prepass::DeferredPrepass{},
                                           quorvel_pbr::deferred::PbrDeferredLightingDepthId{5}})
                         .id();
  const Entity forward = app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}}).id();
  app.update();
  using quorvel_pbr::deferred::PbrDeferredLightingDepthId;
  ASSERT_NE(app.world().get<PbrDeferredLightingDepthId>(plain), nullptr);
  EXPECT_EQ(app.world().get<PbrDeferredLightingDepthId>(plain)->depth_id, 1u);
  EXPECT_EQ(app.world().get<PbrDeferredLightingDepthId>(own)->depth_id, 5u);
  EXPECT_EQ(app.world().get<PbrDeferredLightingDepthId>(forward), nullptr);
}

// The key of a view's features and the definitions and target its pipeline gets.
TEST_F(DeferredLightingGpu, ViewFeaturesGiveTheKeyAndTheKeyTheDefinitions) {
  using quorvel_core_pipeline::tonemapping::DebandDither;
  using quorvel_core_pipeline::tonemapping::Tonemapping;
  using quorvel_pbr::deferred::DeferredViewFeatures;
  using quorvel_pbr::light::ShadowFilteringMethod;
  const auto& layout = app.require_sub_app(quorvel_render::RenderApp{}).world().resource<quorvel_pbr::deferred::DeferredLightingLayout>();
  const Tonemapping none = Tonemapping::None, agx = Tonemapping::AgX;
  const DebandDither dither = DebandDither::Enabled;
  const ShadowFilteringMethod gaussian = ShadowFilteringMethod::Gaussian, hardware = ShadowFilteringMethod::Hardware2x2;
  struct Case {
    const char* name;
    DeferredViewFeatures view;
    std::vector<std::string> defs_in_order;  // among the key's own definitions
    std::vector<std::string> absent;
    gpu::TextureFormat format;
  };
  DeferredViewFeatures hdr;
  hdr.hdr = true;
  hdr.tonemapping = &agx;
  hdr.deband_dither = &dither;
  DeferredViewFeatures dither_only;
  dither_only.deband_dither = &dither;
  DeferredViewFeatures tonemap_none;
  tonemap_none.tonemapping = &none;
  tonemap_none.deband_dither = &dither;
  tonemap_none.depth_prepass = true;
  tonemap_none.environment_map = true;
  tonemap_none.shadow_filter = &hardware;
  // Shadow views of point lights only, none of them soft, in a frame without spot lights: the
  // other fetches, the soft path and the spot light loop go.
  quorvel_pbr::render::light::ViewLightEntities points_only;
  points_only.point = true;
  points_only.spot_lights = false;
  DeferredViewFeatures point_shadows;
  point_shadows.light_views = &points_only;
  quorvel_pbr::fog::DistanceFog thick_air;
  thick_air.falloff.value = quorvel_pbr::fog::FogFalloff::Exponential{0.2f};
  DeferredViewFeatures fogged;
  fogged.distance_fog = &thick_air;
  const Case cases[] = {
      {"exponential fog compiles in that mode alone", fogged, {"DEFERRED_PREPASS", "DISTANCE_FOG_EXPONENTIAL"},
       {"NO_DISTANCE_FOG", "DISTANCE_FOG_LINEAR"}, gpu::TextureFormat::Rgba8UnormSrgb},
      {"point shadows only", point_shadows,
       {"DEFERRED_PREPASS", "NO_SPOT_SHADOW_MAPS", "NO_DIRECTIONAL_SHADOW_MAPS", "NO_SOFT_SHADOWS", "NO_SPOT_LIGHTS"},
       {"NO_POINT_SHADOW_MAPS", "NO_POINT_LIGHTS"}, gpu::TextureFormat::Rgba8UnormSrgb},
      {"HDR drops tonemapping and dithering; unprepared lights keep every fetch", hdr,
       {"DEFERRED_LIGHTING_PIPELINE", "DEFERRED_PREPASS", "SHADOW_FILTER_METHOD_GAUSSIAN"},
       {"TONEMAP_IN_SHADER", "DEBAND_DITHER", "NO_POINT_SHADOW_MAPS", "NO_SPOT_SHADOW_MAPS",
        "NO_DIRECTIONAL_SHADOW_MAPS", "NO_SOFT_SHADOWS", "NO_POINT_LIGHTS", "NO_SPOT_LIGHTS"},
       gpu::TextureFormat::Rgba16Float},
      {"dithering without tonemapping, no fog", dither_only,
       {"DEFERRED_LIGHTING_PIPELINE", "DEFERRED_PREPASS", "NO_DISTANCE_FOG"},
       {"TONEMAP_IN_SHADER", "DEBAND_DITHER"}, gpu::TextureFormat::Rgba8UnormSrgb},
      {"tonemapping None still tonemaps in the shader", tonemap_none,
       {"DEFERRED_LIGHTING_PIPELINE", "TONEMAP_IN_SHADER", "TONEMAP_METHOD_NONE", "DEBAND_DITHER", "ENVIRONMENT_MAP",
        "DEPTH_PREPASS", "DEFERRED_PREPASS", "SHADOW_FILTER_METHOD_HARDWARE_2X2"},
       {}, gpu::TextureFormat::Rgba8UnormSrgb},
  };
  for (const Case& c : cases) {
    const auto key = quorvel_pbr::deferred::deferred_lighting_key(c.view);
    const auto d = layout.specialize(key);
    std::vector<std::string> names;
    for (const auto& def : d.fragment->shader_defs) names.push_back(def.name);
    std::size_t at = 0;
    for (const std::string& want : c.defs_in_order) {
      auto it = std::find(names.begin() + at, names.end(), want);
      ASSERT_NE(it, names.end()) << c.name << ": " << want;
      at = std::size_t(it - names.begin()) + 1;
    }
    for (const std::string& gone : c.absent) EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << c.name;
    EXPECT_EQ(d.fragment->targets[0]->format, c.format) << c.name;
    EXPECT_EQ(d.depth_stencil->depth_compare, gpu::CompareFunction::Equal) << c.name;
    EXPECT_FALSE(d.depth_stencil->depth_write_enabled) << c.name;
  }
  // No filter component and Gaussian make one key; bit 2 is set even without tonemapping.
  DeferredViewFeatures plain, explicit_gaussian;
  explicit_gaussian.shadow_filter = &gaussian;
  EXPECT_EQ(quorvel_pbr::deferred::deferred_lighting_key(plain), quorvel_pbr::deferred::deferred_lighting_key(explicit_gaussian));
  EXPECT_TRUE(quorvel_pbr::deferred::deferred_lighting_key(dither_only).has(quorvel_pbr::deferred::MeshVariantKey::DEBAND_DITHER));
}

}  // namespace
}  // namespace deferred_lighting_gpu_test
