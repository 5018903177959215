// The nova: its countdown, shrink and explosion through the settings resource with a 50 ms
// step, the stars' easing, the reset, the removal when switched off, the bang flash's life and
// its rehearsal, and the skybox's reveal around the camera and its shadows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_audio/audio.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_image/image_loader.hpp"
#include "quorvel_image/image_texture_conversion.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "velmora/src/nova_effect.hpp"
#include "quorvel_utils/testing.hpp"
#include "velmora/src/random.hpp"
#include "velmora/tests/scene3d_app.hpp"

namespace quorvel_image::image {
// Readable failures.
inline void PrintTo(const ImageSamplerDescriptor& d, std::ostream* out) {
  const auto n = [](auto v) { return static_cast<int>(v); };
  *out << "{label " << d.label.value_or("(none)") << ", address " << n(d.address_mode_u) << n(d.address_mode_v)
       << n(d.address_mode_w) << ", filters " << n(d.mag_filter) << n(d.min_filter) << n(d.mipmap_filter) << ", lod "
       << d.lod_min_clamp << ".." << d.lod_max_clamp << ", anisotropy " << d.anisotropy_clamp << ", border "
       << (d.border_color ? n(*d.border_color) : -1) << "}";
}
}  // namespace quorvel_image::image

namespace velmora_test {
namespace {

using namespace velmora::nova;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using velmora::scene3d::components::NovaSkybox;
using velmora::scene3d::components::Scene3DCamera;

TEST(NovaStars, SpeedEasesFromFullAtTheCentreToAFifthAtTheRadius) {
  NovaConfig c;  // speed 10, radius 50, ease 0.8
  const struct {
    float dist, ease, speed;
  } cases[] = {{0.0f, 0.8f, 10.0f}, {50.0f, 0.8f, 2.0f}, {80.0f, 0.8f, 2.0f}, {50.0f, 0.0f, 10.0f}, {25.0f, 1.0f, 6.0f}};
  for (const auto& k : cases) {
    c.ease_out = k.ease;
    EXPECT_NEAR(star_speed(k.dist, c), k.speed, 1e-4f) << k.dist << " " << k.ease;
  }
  std::vector<NovaStar> stars{{{0, 0, 0}, {0, 0, 10}, 0.1f, 1.0f}, {{0, 0, 0}, {0, 0, 0}, 0.1f, 1.0f}};
  c.ease_out = 0.8f;
  move_stars(stars, c, 0.5f);
  EXPECT_NEAR(stars[0].position.z, 5.0f, 1e-4f);
  EXPECT_EQ(stars[1].position, (Vec3{0, 0, 0}));  // no direction, no motion
}

// A star is left out of the passes only while its vertices lie within a larger star's faces.
TEST(NovaStars, AStarIsLeftOutOnlyWhileWhollyInsideALargerOne) {
  auto ico = quorvel_mesh::primitives::ico_sphere_mesh(2);
  ASSERT_TRUE(ico.is_ok());
  const StarBounds real = star_bounds(ico.value());
  EXPECT_GT(real.inner, 0.9f);
  EXPECT_LT(real.inner, 1.0f);
  EXPECT_NEAR(real.outer, 1.0f, 1e-5f);
  EXPECT_FALSE(star_bounds(quorvel_mesh::mesh::Mesh{}).inner > 0.0f);
  const StarBounds b{0.9f, 1.0f};  // room for a star of size s inside one of size S: 0.8991 S - s
  const auto star = [](float x, float size) { return NovaStar{Vec3{x, 0, 0}, Vec3{}, size, 1.0f}; };
  const struct {
    const char* what;
    std::vector<NovaStar> stars;
    StarBounds bounds;
    std::vector<bool> want;
  } cases[] = {
      {"one point", {star(0, 0.1f), star(0, 0.3f)}, b, {true, false}},
      {"one point, one size", {star(0, 0.2f), star(0, 0.2f)}, b, {false, false}},
      {"nested in turn", {star(0, 0.2f), star(0, 0.1f), star(0, 0.3f)}, b, {true, true, false}},
      {"just inside", {star(0, 0.3f), star(0.169f, 0.1f)}, b, {false, true}},
      {"just out", {star(0, 0.3f), star(0.171f, 0.1f)}, b, {false, false}},
      {"too large for it", {star(0, 0.3f), star(0, 0.27f)}, b, {false, false}},
      {"no inner ball", {star(0, 0.1f), star(0, 0.3f)}, StarBounds{0.0f, 1.0f}, {false, false}},
      {"none", {}, b, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(enclosed_stars(k.stars, k.bounds), k.want) << k.what;
}

TEST(NovaBang, GrowsFadesAndEnds) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    BangFx fx;
    float age;
    float scale, alpha;
    bool done;
  } cases[] = {
      {{0, 0.25f, 0.7f, 3.0f, 1.0f}, 0.0f, 0.0f, 1.0f, false},
      {{0, 0.25f, 0.7f, 3.0f, 1.0f}, 0.25f, 3.0f, 0.0f, true},
      {{0, 0.25f, 0.7f, 3.0f, 1.0f}, 0.2125f, 3.0f * (1.0f - std::pow(2.0f, -8.5f)), 0.5f, false},
      {{0, 0.0f, 0.7f, 3.0f, 1.0f}, 0.0f, 3.0f, 0.0f, true},   // zero duration: full size, gone
      {{0, 1.0f, 1.5f, 2.0f, 0.8f}, 1.0f, 2.0f, 0.8f, true},   // never fades, ends on time
      {{0, 1.0f, 0.7f, 2.0f, 0.0f}, 0.05f, 2.0f * (1.0f - std::pow(2.0f, -0.5f)), 0.0f, true},
      {{0, inf, 0.7f, 2.0f, 1.0f}, 0.05f, 0.0f, 1.0f, false},
  };
  for (const auto& c : cases) {
    const BangFrame f = bang_frame(c.fx, c.age);
    EXPECT_NEAR(f.scale, c.scale, 1e-4f) << c.fx.duration << " " << c.age;
    EXPECT_NEAR(f.alpha, c.alpha, 1e-4f) << c.fx.duration << " " << c.age;
    EXPECT_EQ(f.done, c.done) << c.fx.duration << " " << c.age;
  }
}

TEST(SeededRng, OneSeedOneSequenceInsideTheRangeAndUnusableRangesGiveTheirLowEnd) {
  velmora::random::SeededRng a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const float x = a.range(0.1f, 0.5f);
    EXPECT_EQ(x, b.range(0.1f, 0.5f));
    EXPECT_GE(x, 0.1f);
    EXPECT_LT(x, 0.5f);
    differs = differs || x != c.range(0.1f, 0.5f);
  }
  EXPECT_TRUE(differs);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float low, high, want;
  } cases[] = {{0.5f, 0.1f, 0.5f}, {0.3f, 0.3f, 0.3f}, {0.0f, inf, 0.0f}, {nan, 1.0f, 0.0f}, {-inf, 1.0f, 0.0f}};
  for (const auto& k : cases) EXPECT_EQ(a.range(k.low, k.high), k.want) << k.low << " " << k.high;
}

class NovaTest : public Scene3DApp {
 protected:
  quorvel_ecs::Entity camera;
  // Without `sky_picture` the sky's picture is not there and its load fails; `sky_meta` is the
  // picture's meta file.
  explicit NovaTest(bool sky_picture = true, std::optional<std::string> sky_meta = std::nullopt) {
    using quorvel_app::main_schedule::Update;
    // The pictures and the sound the nova loads, with their loaders: a load that failed is
    // requested again by each burst and reset, and logs its error whenever it settles, which
    // no frame count bounds.
    std::filesystem::create_directories("assets/audio");
    std::filesystem::create_directories("assets/textures/nova");
    std::filesystem::copy_file(source_path("tests/data/tone.ogg"), "assets/audio/bang.ogg");
    const std::uint8_t white[4 * 4] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    auto png = quorvel_image::image::encode_png_rgba8(2, 2, white);
    if (png.is_err()) ADD_FAILURE() << "no picture to load";
    const std::string picture = png.is_ok() ? std::string(png.value().begin(), png.value().end()) : std::string();
    write_text("assets/textures/nova/Bang.png", picture);
    if (sky_picture) write_text("assets/textures/nova/Render.png", picture);
    if (sky_meta) write_text("assets/textures/nova/Render.png.meta", *sky_meta);
    quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(quorvel_image::image_loader::ImageLoader()));
    quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(quorvel_audio::audio_source::AudioLoader{}));
    camera = world().spawn(std::tuple{quorvel_transform::components::Transform::from_xyz(0, 0, 20), Scene3DCamera{}}).id();
    app.add_systems(quorvel_app::main_schedule::Startup{},
                    SystemConfigs::group(make_system<&setup_nova>(), make_system<&preload_nova_assets>()));
    app.add_systems(Update{}, SystemConfigs::group(make_system<&spawn_nova_on_enable>(), make_system<&despawn_nova_on_disable>(),
                                                   make_system<&update_nova_system>(), make_system<&process_nova_reset_request>(),
                                                   make_system<&motion_blur_during_nova_explosion>(),
                                                   make_system<&update_bang_fx>(),
                                                   make_system<&velmora::scene3d::systems::manage_nova_skybox>(),
                                                   make_system<&velmora::scene3d::systems::trigger_nova_reset_on_play_start>()));
    frames(1);
  }
  NovaConfig& config() { return world().resource<NovaConfig>(); }
  // Every live entity with T; indices are reused with later generations.
  template <class T>
  std::vector<quorvel_ecs::Entity> with() {
    std::vector<quorvel_ecs::Entity> out;
    for (std::uint32_t i = 0; i < 1024; ++i)
      for (std::uint32_t g = 1; g <= 16; ++g) {
        const auto e = quorvel_ecs::Entity::from_raw_parts(i, g);
        if (world().contains_entity(e) && world().get<T>(e)) out.push_back(e);
      }
    return out;
  }
  template <class T>
  int count() {
    return static_cast<int>(with<T>().size());
  }
  const NovaEffect& effect() { return get<NovaEffect>(only<NovaRenderer>()); }
  void hidden_sky_rehearsal(bool picture_loads);
  // Frames until the effect reaches `state`, at most `limit`; -1 when it does not.
  int until(NovaState state, int limit = 200) {
    for (int i = 0; i < limit; ++i) {
      if (count<NovaRenderer>() == 1 && effect().state == state) return i;
      frames(1);
    }
    return -1;
  }
};

TEST_F(NovaTest, CountsDownShrinksExplodesAndFinishes) {
  EXPECT_EQ(count<NovaRenderer>(), 0);  // off at start-up
  config().enabled = true;
  config().explosion_countdown = 0.2f;
  config().star_count = 20;
  config().nova_size = 2.0f;
  frames(1);
  EXPECT_EQ(count<CentralStar>(), 1);
  const auto central_mesh = get<quorvel_render::mesh::components::Mesh3d>(only<CentralStar>()).handle.id();
  const auto central_material =
      get<quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>>(only<CentralStar>()).handle.id();
  EXPECT_GE(until(NovaState::Shrinking), 2);
  frames(5);  // 0.25 s into the half-second shrink
  const float s = get<quorvel_transform::components::Transform>(only<CentralStar>()).scale.x;
  EXPECT_GT(s, 0.05f);
  EXPECT_LT(s, 1.0f);
  EXPECT_GE(until(NovaState::Exploding), 0);
  // Burst at one point: the stars inside a larger one are out of the passes (all but the
  // largest, unless another is nearly as large).
  const auto hidden = [&] {
    int n = 0;
    for (const auto e : with<NovaStarEntity>())
      n += get<quorvel_render::view::visibility::Visibility>(e) == quorvel_render::view::visibility::Visibility::Hidden;
    return n;
  };
  EXPECT_EQ(count<NovaStarEntity>(), 20);
  const auto inside = enclosed_stars(effect().stars, effect().star_bounds);
  EXPECT_EQ(hidden(), std::count(inside.begin(), inside.end(), true));
  EXPECT_GT(hidden(), 0);
  frames(1);
  EXPECT_EQ(count<NovaStarEntity>(), 20);
  EXPECT_EQ(count<BangFx>(), 1);
  EXPECT_EQ(count<quorvel_audio::audio::AudioPlayer<>>(), 1);
  EXPECT_FLOAT_EQ(get<quorvel_transform::components::Transform>(only<CentralStar>()).scale.x, 0.05f);
  EXPECT_GE(until(NovaState::Finished), 0);
  for (const NovaStar& star : effect().stars) EXPECT_GT(star.position.length(), 2.0f);
  // Parted: only stars still inside another stay out, as they now stay put.
  const auto still = enclosed_stars(effect().stars, effect().star_bounds);
  EXPECT_EQ(hidden(), std::count(still.begin(), still.end(), true));
  EXPECT_LT(hidden(), 10);
  // Switched off: everything of the nova goes one frame later.
  config().enabled = false;
  frames(2);
  EXPECT_EQ(count<NovaRenderer>(), 0);
  EXPECT_EQ(count<CentralStar>(), 0);
  EXPECT_EQ(count<NovaStarEntity>(), 0);
  // On again: the central star comes back with the mesh and material made at start-up.
  config().enabled = true;
  frames(1);
  const auto again = with<CentralStar>();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(get<quorvel_render::mesh::components::Mesh3d>(again[0]).handle.id(), central_mesh);
  EXPECT_EQ(get<quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>>(again[0]).handle.id(), central_material);
}

// The burst takes the stars drawn ahead at start-up (their mesh and materials made then), and a
// reset draws the next burst's. A burst drawn otherwise (an empty size range draws one number
// fewer per star) makes its own materials. Either way each star shows its own brightness.
TEST_F(NovaTest, ABurstTakesTheStarsMadeAheadAndEachStarShowsItsOwnBrightness) {
  using quorvel_pbr::pbr_material::MeshMaterial3d;
  const NovaStarsAhead* ahead = world().get_resource<NovaStarsAhead>();
  ASSERT_NE(ahead, nullptr);
  EXPECT_EQ(ahead->materials.size(), std::size_t(config().star_count));
  const struct {
    float size_min, size_max;
    bool from_ahead;
  } cases[] = {{0.1f, 0.3f, true}, {0.1f, 0.3f, true}, {0.2f, 0.2f, false}};
  config().enabled = true;
  config().explosion_countdown = 0.1f;
  config().star_count = 20;
  for (const auto& k : cases) {
    config().star_size_min = k.size_min;
    config().star_size_max = k.size_max;
    ahead = world().get_resource<NovaStarsAhead>();
    ASSERT_FALSE(ahead->used);
    const std::uint64_t seed = ahead->seed;
    const auto mesh = ahead->mesh.id();
    const auto first_material = ahead->materials[0].id();
    ASSERT_GE(until(NovaState::Exploding), 0);
    frames(1);
    EXPECT_TRUE(world().get_resource<NovaStarsAhead>()->used);
    const auto stars = with<NovaStarEntity>();
    ASSERT_EQ(stars.size(), 20u);
    int taken = 0;
    for (const auto e : stars) {
      const std::size_t i = get<NovaStarEntity>(e).index;
      const float b = effect().stars[i].brightness;
      const auto& material = get<MeshMaterial3d<StandardMaterial>>(e).handle;
      taken += material.id() == ahead->materials[i].id();
      const StandardMaterial* m = world().resource<quorvel_asset::Assets<StandardMaterial>>().get(material.id());
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->base_color, quorvel_color::Color(quorvel_color::Srgba{b, b, b, 1.0f})) << i;
      EXPECT_EQ(get<quorvel_render::mesh::components::Mesh3d>(e).handle.id(), mesh) << i;
    }
    EXPECT_EQ(taken, k.from_ahead ? 20 : 0) << k.size_min << ".." << k.size_max;
    world().resource<NovaResetRequest>().requested = true;
    frames(1);
    EXPECT_EQ(count<NovaStarEntity>(), 0);
    ahead = world().get_resource<NovaStarsAhead>();
    EXPECT_FALSE(ahead->used);
    EXPECT_NE(ahead->seed, seed);
    EXPECT_NE(ahead->materials[0].id(), first_material);
  }
}

TEST_F(NovaTest, NoStarsFinishesAtOnceAndAResetRestoresTheCentralStar) {
  config().enabled = true;
  config().explosion_countdown = 0.0f;
  config().star_count = 0;
  ASSERT_GE(until(NovaState::Finished), 0);
  EXPECT_EQ(count<BangFx>() + count<quorvel_audio::audio::AudioPlayer<>>(), 2);
  world().resource<NovaResetRequest>().requested = true;
  frames(1);
  EXPECT_FALSE(world().get_resource<NovaResetRequest>()->requested);
  EXPECT_FALSE(ui_read().nova.enabled);
  const NovaEffect& e = effect();
  EXPECT_TRUE(e.state == NovaState::Countdown || e.state == NovaState::Shrinking);
  const auto& central = get<CentralStar>(only<CentralStar>());
  EXPECT_FALSE(central.exploded);
}

TEST_F(NovaTest, APlaybackStartRequestsOneResetAndMotionBlurIsTakenOff) {
  world().entity_mut(camera).insert(std::tuple{quorvel_core_pipeline::motion_blur::MotionBlur{}});
  frames(1);
  EXPECT_EQ(world().get<quorvel_core_pipeline::motion_blur::MotionBlur>(camera), nullptr);
  world().resource<velmora::scene3d::resources::AnimationTool>().is_playing = true;
  world().resource<NovaResetRequest>().requested = false;
  frames(1);
  // Asked and carried out within the frame or the next; once only.
  frames(1);
  EXPECT_FALSE(world().get_resource<NovaResetRequest>()->requested);
  frames(3);
  EXPECT_FALSE(world().get_resource<NovaResetRequest>()->requested);
}

// Play starts a reset while the sky and the burst's stars stand: each goes once, whichever of
// the play start and the reset runs first in the frame.
TEST_F(NovaTest, APlaybackStartDespawnsTheSkyAndTheStarsOnce) {
  ui().skybox_countdown = 0.1f;
  config().enabled = true;
  config().explosion_countdown = 0.0f;
  config().star_count = 4;
  ASSERT_GE(until(NovaState::Exploding), 0);
  frames(3);
  ASSERT_EQ(count<NovaSkybox>(), 1);
  ASSERT_GT(count<NovaStarEntity>(), 0);
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  world().resource<NovaResetRequest>().requested = true;
  world().resource<velmora::scene3d::resources::AnimationTool>().is_playing = true;
  frames(2);
  for (const std::string& m : log->messages()) ADD_FAILURE() << m;
  EXPECT_EQ(count<NovaSkybox>(), 0);
  EXPECT_EQ(count<NovaStarEntity>(), 0);
}

TEST_F(NovaTest, TheSkyboxAppearsAfterItsCountdownAndGrowsAroundTheCamera) {
  // Its mesh and material, the picture's load with it, come on the first frame, before any
  // reveal: ready by the time the small sphere casts shadows.
  const auto& held = world().resource<velmora::scene3d::systems::NovaSkyboxState>();
  ASSERT_TRUE(held.mesh.is_strong());
  ASSERT_TRUE(held.material.is_strong());
  const auto held_mesh = held.mesh.id();
  const auto held_material = held.material.id();
  ui().skybox_countdown = 0.5f;
  ui().skybox_size = 200.0f;
  config().enabled = true;
  config().explosion_countdown = 100.0f;
  frames(10);  // the countdown runs out on the tenth frame
  ASSERT_EQ(count<NovaSkybox>(), 1);
  const auto box = only<NovaSkybox>();
  EXPECT_FLOAT_EQ(get<quorvel_transform::components::Transform>(box).scale.x, 0.01f);
  frames(40);  // 2 s more: fully revealed
  const auto& t = get<quorvel_transform::components::Transform>(box);
  EXPECT_FLOAT_EQ(t.scale.x, 200.0f);
  EXPECT_EQ(t.translation, (Vec3{0, 0, 20}));
  const auto mesh = get<quorvel_render::mesh::components::Mesh3d>(box).handle.id();
  const auto material = get<quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>>(box).handle.id();
  EXPECT_EQ(mesh, held_mesh);
  EXPECT_EQ(material, held_material);
  config().enabled = false;
  frames(1);
  EXPECT_EQ(count<NovaSkybox>(), 0);
  // A second reveal shows the first one's mesh and material again: nothing new to upload.
  config().enabled = true;
  frames(10);
  const auto boxes = with<NovaSkybox>();
  ASSERT_EQ(boxes.size(), 1u);
  const auto again = boxes[0];
  EXPECT_EQ(get<quorvel_render::mesh::components::Mesh3d>(again).handle.id(), mesh);
  EXPECT_EQ(get<quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>>(again).handle.id(), material);
}

// The sky stops casting shadows once grown past the shadowing lights' reach around it (the
// camera at z = 20, the light at the origin with range 20: a radius of about 42), and never
// while a directional light casts them.
TEST_F(NovaTest, TheSkyCastsShadowsOnlyWhileItCanDarkenWhatTheLightsLight) {
  using quorvel_pbr::light::NotShadowCaster;
  quorvel_pbr::light::point_light::PointLight key;
  key.shadows_enabled = true;
  key.range = 20.0f;
  world().spawn(std::tuple{key, quorvel_transform::components::GlobalTransform::from_xyz(0, 0, 0)});
  quorvel_pbr::light::directional_light::DirectionalLight sun;
  const auto sun_entity = world().spawn(std::tuple{sun}).id();
  ui().skybox_countdown = 0.5f;
  ui().skybox_size = 200.0f;
  config().enabled = true;
  config().explosion_countdown = 100.0f;
  const struct {
    int frames;
    bool caster;
  } steps[] = {{10, true}, {5, true}, {1, false}, {30, false}};  // radius 0.01, 40, 46.7, 200
  for (const auto& step : steps) {
    frames(step.frames);
    const auto boxes = with<NovaSkybox>();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(world().get<NotShadowCaster>(boxes[0]) == nullptr, step.caster)
        << get<quorvel_transform::components::Transform>(boxes[0]).scale.x;
  }
  world().get_mut<quorvel_pbr::light::directional_light::DirectionalLight>(sun_entity)->shadows_enabled = true;
  frames(2);
  EXPECT_EQ(world().get<NotShadowCaster>(with<NovaSkybox>()[0]), nullptr) << "a shadowing sun";
}

// Under the opening's black a hidden copy of the sky casts at the camera until its picture has
// settled (loaded, or failed: it never will make the material ready) for a few frames, then
// goes for good.
void NovaTest::hidden_sky_rehearsal(bool picture_loads) {
  using velmora::scene3d::systems::kSkyRehearsalFrames;
  using velmora::scene3d::systems::NovaSkyRehearsal;
  app.add_systems(quorvel_app::main_schedule::Update{},
                  SystemConfigs(make_system<&velmora::scene3d::systems::rehearse_nova_sky_shadow>()));
  // The clock stands still until the picture has settled, so the opening's cap cannot run out
  // first however long the loader takes.
  auto& step = world().resource<quorvel_time::TimeUpdateStrategy>();
  const quorvel_time::TimeUpdateStrategy moving = step;
  step = quorvel_time::TimeUpdateStrategy{quorvel_time::TimeUpdateStrategy::ByDuration{quorvel_utils::Duration::from_nanos(0)}};
  frames(1);
  ASSERT_EQ(count<NovaSkyRehearsal>(), 1);
  const auto copy = only<NovaSkyRehearsal>();
  const auto& held = world().resource<velmora::scene3d::systems::NovaSkyboxState>();
  EXPECT_EQ(get<quorvel_render::mesh::components::Mesh3d>(copy).handle.id(), held.mesh.id());
  EXPECT_EQ(get<quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>>(copy).handle.id(), held.material.id());
  const auto& t = get<quorvel_transform::components::Transform>(copy);
  EXPECT_EQ(t.translation, (Vec3{0, 0, 20}));
  EXPECT_FLOAT_EQ(t.scale.x, 0.01f);
  EXPECT_NE(world().get<quorvel_render::view::visibility::NoFrustumCulling>(copy), nullptr);
  EXPECT_EQ(world().get<quorvel_pbr::light::NotShadowCaster>(copy), nullptr);

  const auto picture = world()
                           .resource<quorvel_asset::Assets<StandardMaterial>>()
                           .get(held.material.id())
                           ->base_color_texture->id()
                           .untyped();
  const auto settled = [&] {
    const auto state = world().resource<quorvel_asset::AssetServer>().load_state(picture);
    return picture_loads ? state.is_loaded() : state.is_failed();
  };
  for (int i = 0; i < 20000 && !settled(); ++i) {
    ASSERT_EQ(count<NovaSkyRehearsal>(), 1) << "gone before its picture settled";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frames(1);
  }
  ASSERT_TRUE(settled()) << (picture_loads ? "the picture never loaded" : "the picture never failed");
  step = moving;
  // 60 frames are 3 s, inside the opening's cap.
  int gone_after = -1;
  for (int i = 1; i <= 60 && gone_after < 0; ++i) {
    frames(1);
    if (count<NovaSkyRehearsal>() == 0) gone_after = i;
  }
  ASSERT_GE(gone_after, 0) << "the copy stayed";
  EXPECT_GE(gone_after, kSkyRehearsalFrames - 1);
  EXPECT_LE(gone_after, kSkyRehearsalFrames);
  frames(20);
  EXPECT_EQ(count<NovaSkyRehearsal>(), 0) << "it came back";
}

class NovaTestWithoutSkyPicture : public NovaTest {
 protected:
  NovaTestWithoutSkyPicture() : NovaTest(false) {}
};

TEST_F(NovaTest, AHiddenSkyCastsUnderTheOpeningUntilItsPictureSettles) { hidden_sky_rehearsal(true); }
TEST_F(NovaTestWithoutSkyPicture, AHiddenSkyCastsUnderTheOpeningUntilItsPictureFails) { hidden_sky_rehearsal(false); }

// The sky's picture keeps what its meta file asks of its sampler, only its edges repeat; with
// no sampler of its own it is filtered linearly.
struct SkySamplerCase {
  const char* name;
  std::optional<quorvel_image::image::ImageSamplerDescriptor> meta;  // none: no meta file
  quorvel_image::image::ImageSamplerDescriptor expected;
};

std::vector<SkySamplerCase> sky_sampler_cases() {
  using quorvel_image::image::ImageAddressMode;
  using quorvel_image::image::ImageFilterMode;
  using quorvel_image::image::ImageSamplerDescriptor;
  ImageSamplerDescriptor linear;
  linear.mag_filter = linear.min_filter = linear.mipmap_filter = ImageFilterMode::Linear;
  ImageSamplerDescriptor own;
  own.label = "sky";
  own.address_mode_u = own.address_mode_v = ImageAddressMode::ClampToBorder;
  own.border_color = quorvel_image::image::ImageSamplerBorderColor::OpaqueWhite;
  own.mag_filter = ImageFilterMode::Linear;
  own.lod_min_clamp = 1.0f;
  own.lod_max_clamp = 6.0f;
  own.anisotropy_clamp = 4;
  std::vector<SkySamplerCase> cases{{"no meta file", std::nullopt, linear},
                                    {"default sampler", ImageSamplerDescriptor{}, ImageSamplerDescriptor{}},
                                    {"own sampler", own, own}};
  for (SkySamplerCase& c : cases) {
    c.expected.address_mode_u = c.expected.address_mode_v = c.expected.address_mode_w = ImageAddressMode::Repeat;
  }
  return cases;
}

std::optional<std::string> sky_meta_text(const std::optional<quorvel_image::image::ImageSamplerDescriptor>& d) {
  if (!d) return std::nullopt;
  quorvel_image::image_loader::ImageLoaderSettings settings;
  settings.sampler = quorvel_image::image::ImageSampler::from_descriptor(*d);
  const auto meta = quorvel_asset::meta::AssetMeta<quorvel_image::image_loader::ImageLoaderSettings>::load(
      "quorvel_image::image_loader::ImageLoader", settings);
  return quorvel_asset::meta::write_asset_meta(meta);
}

void PrintTo(const SkySamplerCase& c, std::ostream* out) { *out << c.name; }

class NovaSkySampler : public NovaTest, public ::testing::WithParamInterface<SkySamplerCase> {
 protected:
  NovaSkySampler() : NovaTest(true, sky_meta_text(GetParam().meta)) {}
};

TEST_P(NovaSkySampler, TheSkysPictureRepeatsAndKeepsItsMetaFilesSampler) {
  const auto& held = world().resource<velmora::scene3d::systems::NovaSkyboxState>();
  const auto* material = world().resource<quorvel_asset::Assets<StandardMaterial>>().get(held.material);
  ASSERT_NE(material, nullptr);
  ASSERT_TRUE(material->base_color_texture.has_value());
  const auto picture = *material->base_color_texture;
  const auto& images = world().resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
  for (int i = 0; i < 20000 && !images.get(picture); ++i) {
    ASSERT_FALSE(world().resource<quorvel_asset::AssetServer>().load_state(picture.id()).is_failed());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    frames(1);
  }
  const auto* image = images.get(picture);
  ASSERT_NE(image, nullptr) << "the picture never loaded";
  ASSERT_TRUE(image->sampler.descriptor.has_value());
  EXPECT_EQ(*image->sampler.descriptor, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NovaSkySampler, ::testing::ValuesIn(sky_sampler_cases()),
                         [](const ::testing::TestParamInfo<SkySamplerCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(NovaTest, TheBangTestSpawnsAFlashAfterEachFinishedOne) {
  app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&bang_fx_test_spawner>()));
  ui().bang_test = true;
  ui().bang_duration = 0.1f;
  int spawned = 0;
  bool had = false;
  for (int i = 0; i < 20; ++i) {
    frames(1);
    const bool has = count<BangFx>() == 1;
    if (has && !had) ++spawned;
    had = has;
    EXPECT_LE(count<BangFx>(), 1);
  }
  EXPECT_GE(spawned, 3);
  // The flash hangs in front of the camera as its child.
  for (int i = 0; i < 5 && count<BangFx>() == 0; ++i) frames(1);
  const auto flashes = with<BangFx>();
  ASSERT_EQ(flashes.size(), 1u);
  EXPECT_NE(world().get<quorvel_hierarchy::components::Parent>(flashes[0]), nullptr);
}

// Before any explosion: the burst's texture and sound are held from start-up, and one bang
// lives under the opening's black (once, however many frames pass), its texture the same.
TEST_F(NovaTest, TheBangIsRehearsedOnceAndItsTextureAndSoundAreHeldFromStartUp) {
  app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&rehearse_bang_fx>()));
  const NovaPreload* preload = world().get_resource<NovaPreload>();
  ASSERT_NE(preload, nullptr);
  EXPECT_TRUE(preload->bang_texture.is_strong());
  EXPECT_TRUE(preload->bang_sound.is_strong());
  int seen = 0;
  for (int i = 0; i < 80; ++i) {
    const auto flashes = with<BangFx>();
    EXPECT_LE(flashes.size(), 1u);
    if (!flashes.empty()) {
      ++seen;
      EXPECT_FLOAT_EQ(get<BangFx>(flashes[0]).duration, kBangRehearsalSeconds);
      const auto& material = get<quorvel_pbr::pbr_material::MeshMaterial3d<StandardMaterial>>(flashes[0]);
      const StandardMaterial* m = world().resource<quorvel_asset::Assets<StandardMaterial>>().get(material.handle.id());
      ASSERT_NE(m, nullptr);
      ASSERT_TRUE(m->base_color_texture.has_value());
      EXPECT_EQ(m->base_color_texture->id(), preload->bang_texture.id());
    }
    frames(1);
  }
  // 50 ms steps: gone once its life is over, and not spawned again.
  EXPECT_GE(seen, int(kBangRehearsalSeconds / 0.05f) - 2);
  EXPECT_LE(seen, int(kBangRehearsalSeconds / 0.05f) + 2);
  EXPECT_EQ(count<BangFx>(), 0);
}

}  // namespace
}  // namespace velmora_test
