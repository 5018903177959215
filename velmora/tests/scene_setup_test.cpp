// The scene set-up and the per-frame systems that follow the settings: what start-up spawns,
// the lights under the lighting switch, the camera bloom from the global preview or the
// covering snapshot, and the camera viewport over the window.
#include <gtest/gtest.h>

#include <limits>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_scene/components.hpp"
#include "velmora/src/scene3d/models.hpp"
#include "velmora/src/scene3d/setup.hpp"
#include "velmora/src/scene3d/tunel_systems.hpp"
#include "velmora/tests/scene3d_app.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d;
using quorvel_core_pipeline::bloom::settings::Bloom;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using quorvel_pbr::light::ambient_light::AmbientLight;
using quorvel_pbr::light::directional_light::DirectionalLight;
using quorvel_pbr::light::point_light::PointLight;

// Every entity's T, over the first entities of a small test world.
template <class T>
std::vector<T*> all(quorvel_ecs::World& world) {
  std::vector<T*> out;
  // Looks only at indices 0 to 255 with generation 1. An entity in a reused slot, or one past that
  // range, is not found, so keep the tests' worlds small. The pointers lead into the world's own
  // storage: use them before entities or components are added or removed.
  for (std::uint32_t i = 0; i < 256; ++i) {
    const quorvel_ecs::Entity e = quorvel_ecs::Entity::from_raw_parts(i, 1);
    if (world.contains_entity(e))
      if (T* v = world.get_mut<T>(e)) out.push_back(v);
  }
  return out;
}
template <class T>
int count(quorvel_ecs::World& world) {
  return static_cast<int>(all<T>(world).size());
}

class SceneSetupTest : public Scene3DApp {
 protected:
  // The asset stores and the tunnel plugin are added before the first frame, because the start-up
  // system runs in that frame and uses them. The scene's camera exists only after it, so the
  // camera is looked up last. Each test therefore begins with one frame already run.
  SceneSetupTest() {
    quorvel_asset::init_asset<quorvel_scene::scene::Scene>(app);
    quorvel_asset::init_asset<quorvel_animation::AnimationClip>(app);
    app.add_plugins(tunel::TunnelPlugin{});
    app.add_systems(quorvel_app::main_schedule::Startup{}, SystemConfigs(make_system<&setup::setup_scene3d>()));
    // The systems under test run on every update, so a test changes a setting, runs one frame and
    // reads the result.
    app.add_systems(quorvel_app::main_schedule::Update{},
                    SystemConfigs::group(make_system<&setup::update_scene3d_camera_viewport>(),
                                         make_system<&setup::update_lighting_system>(),
                                         make_system<&rendering::update_pixelate_settings>(),
                                         make_system<&systems::bloom_animation_system>()));
    frames(1);
    camera = only<components::Scene3DCamera>();
  }
  quorvel_ecs::Entity camera;
  Bloom& bloom() { return get<Bloom>(camera); }
  resources::AnimationTool& tool() { return world().resource<resources::AnimationTool>(); }
};

TEST_F(SceneSetupTest, StartUpSpawnsTheSceneOnce) {
  EXPECT_EQ(count<components::ToonLight>(world()), 1);
  EXPECT_EQ(count<components::ToonCamera>(world()), 1);
  EXPECT_EQ(count<components::AstronautMarker>(world()), 1);
  EXPECT_EQ(count<components::BlackHoleMarker>(world()), 1);
  EXPECT_EQ(count<components::ScalableModel>(world()), 2);
  EXPECT_EQ(count<PointLight>(world()), 2);
  EXPECT_EQ(count<tunel::Tunnel>(world()), 1);
  EXPECT_EQ(count<quorvel_scene::components::SceneRoot>(world()), 2);
  EXPECT_NE(world().get_resource<resources::AstronautAssetHandle>(), nullptr);
  EXPECT_NE(world().get_resource<resources::AstronautAnimationHandle>(), nullptr);
  EXPECT_NE(world().get_resource<resources::BlackHoleAssetHandle>(), nullptr);
  EXPECT_NE(world().get_resource<resources::BlackHoleAnimationHandle>(), nullptr);
  EXPECT_FLOAT_EQ(world().get_resource<AmbientLight>()->brightness, 0.4f);
  const auto& cam = get<quorvel_render::camera::camera::Camera>(camera);
  EXPECT_TRUE(cam.hdr);
  // With no preview and no snapshots, the bloom system leaves the camera's bloom at its defaults
  // even though it has run once.
  EXPECT_EQ(bloom(), Bloom{});
  // Looking from (5, 2, 5) at (2, 0, 0).
  const auto& t = get<quorvel_transform::components::Transform>(camera);
  // A camera looks along its local -Z axis. The wanted direction is (-3, -2, -5) scaled to length
  // 1, and a dot product above 0.9999 allows an error of about 0.8 degrees.
  const Vec3 forward = t.rotation * Vec3{0, 0, -1};
  const Vec3 want = (Vec3{2, 0, 0} - Vec3{5, 2, 5}).normalize();
  EXPECT_GT(forward.dot(want), 0.9999f);
}

TEST_F(SceneSetupTest, LightsFollowTheSettingsOnlyWhileEnabled) {
  auto& lighting = world().resource<resources::LightingSettings>();
  lighting.point_light_intensity = 1234.0f;
  lighting.directional_illuminance = 42.0f;
  lighting.ambient_brightness = 0.9f;
  // The settings have new values but the lighting switch is still off, so this frame must leave
  // the lights as they were spawned.
  frames(1);
  std::vector<float> seen;
  for (const PointLight* p : all<PointLight>(world())) seen.push_back(p->intensity);
  EXPECT_EQ(seen.size(), 2u);
  // The two point lights start at 1,000,000 and 8,000. Either order is accepted, since the order
  // of entities is not part of what is tested.
  EXPECT_TRUE((seen[0] == 1'000'000.0f && seen[1] == 8000.0f) || (seen[1] == 1'000'000.0f && seen[0] == 8000.0f));
  world().resource<resources::LightingSettings>().enabled = true;
  frames(1);
  // Once the switch is on, both point lights take the one shared intensity and their different
  // starting values are lost.
  for (const PointLight* p : all<PointLight>(world())) EXPECT_EQ(p->intensity, 1234.0f);
  for (const DirectionalLight* d : all<DirectionalLight>(world())) EXPECT_EQ(d->illuminance, 42.0f);
  EXPECT_FLOAT_EQ(world().get_resource<AmbientLight>()->brightness, 0.9f);
}

AnimationSnapshot bloom_snap(float at, bool enabled, float intensity) {
  AnimationSnapshot s;
  s.timestamp = at;
  s.bloom_config.enabled = enabled;
  s.bloom_config.intensity = intensity;
  // The threshold differs between snapshots (0.5 gives 1.5, 0.9 gives 1.9), so it shows which
  // snapshot was applied.
  s.bloom_config.threshold = intensity + 1.0f;
  s.bloom_config.knee = 0.25f;
  return s;
}

TEST_F(SceneSetupTest, TheBloomComesFromThePreviewOrTheCoveringSnapshot) {
  frames(1);
  EXPECT_EQ(bloom(), Bloom{});  // no preview, no snapshot
  // The global preview drives the bloom while no snapshot exists. It is switched off again below,
  // so that the snapshots take over.
  world().resource<resources::GlobalBloomSettings>().enabled = true;
  world().resource<resources::GlobalBloomSettings>().intensity_scale = 2.0f;
  frames(1);
  EXPECT_FLOAT_EQ(bloom().intensity, 0.6f);
  EXPECT_FLOAT_EQ(bloom().prefilter.threshold, 1.0f);
  EXPECT_FLOAT_EQ(bloom().prefilter.threshold_softness, 0.1f);
  world().resource<resources::GlobalBloomSettings>().enabled = false;
  // The first snapshot covers 0 up to 2 and the second 2 up to 4, where the total ends it. The
  // second has its bloom disabled.
  tool().animation.snapshots = {bloom_snap(0, true, 0.5f), bloom_snap(2, false, 0.9f)};
  tool().animation.total_duration = 4.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The order of the cases matters, as each frame starts from the bloom the last one left. At 2.0
  // the disabled snapshot sets the intensity to 0 but leaves the threshold at 1.5, not its own
  // 1.9. Going back to 0.0 restores 0.5, so the following times, which no snapshot covers (the end
  // itself, NaN and -1), can be seen to change nothing.
  const struct {
    float t, intensity, threshold;
  } cases[] = {{0.0f, 0.5f, 1.5f}, {1.9f, 0.5f, 1.5f}, {2.0f, 0.0f, 1.5f}, {0.0f, 0.5f, 1.5f},
               {4.0f, 0.5f, 1.5f},  // at the end: unchanged from the line before
               {nan, 0.5f, 1.5f},   {-1.0f, 0.5f, 1.5f}};
  for (const auto& c : cases) {
    tool().scrub_time = c.t;
    frames(1);
    EXPECT_FLOAT_EQ(bloom().intensity, c.intensity) << c.t;
    EXPECT_FLOAT_EQ(bloom().prefilter.threshold, c.threshold) << c.t;
    EXPECT_FLOAT_EQ(bloom().low_frequency_boost, 0.7f) << c.t;
  }
}

TEST_F(SceneSetupTest, TheViewportCoversTheWindowAndAZeroSizeKeepsTheLast) {
  frames(1);
  // Reads the camera again at each call and returns a copy, so each check sees the frame just run.
  // The viewport is optional and must be set by then, which the first frame does.
  auto viewport = [&] { return *get<quorvel_render::camera::camera::Camera>(camera).viewport; };
  EXPECT_EQ(viewport().physical_size, (quorvel_math::UVec2{1280, 720}));
  // A width of 0 alone is enough to keep the last viewport, even with a height of 300. The next
  // valid size is taken up as usual.
  win().resolution.set_physical_size(0, 300);
  frames(1);
  EXPECT_EQ(viewport().physical_size, (quorvel_math::UVec2{1280, 720}));
  win().resolution.set_physical_size(640, 360);
  frames(1);
  EXPECT_EQ(viewport().physical_size, (quorvel_math::UVec2{640, 360}));
  EXPECT_EQ(viewport().physical_position, (quorvel_math::UVec2{0, 0}));
}

TEST_F(SceneSetupTest, PixelationReachesOnlyACameraThatCarriesTheComponent) {
  world().resource<resources::PixelateSettings>().block_size = 6.0f;
  frames(1);
  // The system fills in a Pixelate component that is there but does not add one.
  EXPECT_EQ(world().get<components::Pixelate>(camera), nullptr);
  world().entity_mut(camera).insert(std::tuple{components::Pixelate{}});
  // The setting was written before the previous frame and not since, so a camera that gains the
  // component later must still receive the 6.
  frames(1);
  EXPECT_FLOAT_EQ(get<components::Pixelate>(camera).block_size, 6.0f);
}

}  // namespace
}  // namespace velmora_test
