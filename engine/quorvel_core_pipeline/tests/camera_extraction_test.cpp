// What the core pipeline copies from cameras into the render world, and what it leaves on
// entities that carry the same components without a `Camera`.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core_3d_app.hpp"
#include "quorvel_core_pipeline/bloom/settings.hpp"
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/contrast_adaptive_sharpening.hpp"
#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_core_pipeline/post_process.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/sync_world.hpp"

namespace camera_extraction_test_local {
namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
namespace cam = quorvel_render::camera;
namespace mb = quorvel_core_pipeline::motion_blur;
namespace pp = quorvel_core_pipeline::post_process;
namespace tm = quorvel_core_pipeline::tonemapping;
using quorvel_core_pipeline::core_2d::Camera2d;
using quorvel_core_pipeline::core_3d::Camera3d;

// Fixture shared by the tests here. Entities are spawned and edited in the main world, an update
// runs the extraction, and the results are read from the render world through the entity link that
// view_of follows.
class CameraExtraction : public core3d_test::Core3dAppTest {
 protected:
  // The base fixture is set up first, and both sets of plugins are added before the app is
  // started. Tests spawn their entities only after that.
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    core3d_test::start(app);
  }
  // The render world belongs to the RenderApp sub-app and has its own entities, so an id from the
  // main world must go through view_of before it is used here.
  World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  // Follows the RenderEntity link stored on the main-world entity. A missing link records a
  // failure and yields PLACEHOLDER, because a fatal ASSERT cannot be used in a function that
  // returns a value.
  Entity view_of(Entity e) {
    const auto* render = app.world().get<quorvel_render::sync_world::RenderEntity>(e);
    EXPECT_TRUE(render);
    return render ? render->id() : quorvel_ecs::PLACEHOLDER;
  }
  // Camera3d, Camera2d, Tonemapping, DebandDither, MotionBlur, ChromaticAberration.
  std::array<bool, 6> copies_on(Entity view) {
    // The order of these six flags is the order of the expected rows in the first test, so a new
    // component must be added to both in the same place.
    return {rw().get<Camera3d>(view) != nullptr,        rw().get<Camera2d>(view) != nullptr,
            rw().get<tm::Tonemapping>(view) != nullptr, rw().get<tm::DebandDither>(view) != nullptr,
            rw().get<mb::MotionBlur>(view) != nullptr,  rw().get<pp::ChromaticAberration>(view) != nullptr};
  }
  // Inactive, so nothing is drawn; its components are copied all the same.
  static cam::Camera idle_camera() {
    cam::Camera c;
    c.is_active = false;
    return c;
  }
  // Removes only Camera and leaves the rest of what the spawn put on the entity. It is called
  // before the next update, so the extraction first meets the entity already stripped.
  Entity without_camera(Entity e) {
    app.world().entity_mut(e).remove<cam::Camera>();
    return e;
  }
  // GoogleTest builds a new fixture object for each test, so worlds and entities are not carried
  // from one test to the next.
  quorvel_app::App app;
};

TEST_F(CameraExtraction, OnlyCamerasHandTheirComponentsToTheRenderWorld) {
  World& main = app.world();
  // Neither camera names Tonemapping or DebandDither in its tuple, yet both are expected in the
  // render world: they come along with Camera3d and Camera2d.
  const Entity camera_3d =
      main.spawn(std::tuple{Camera3d{}, idle_camera(), mb::MotionBlur{0.5f, 2}, pp::ChromaticAberration{}}).id();
  const Entity camera_2d = main.spawn(std::tuple{Camera2d{}, idle_camera(), pp::ChromaticAberration{}}).id();
  const Entity stripped_3d = without_camera(
      main.spawn(std::tuple{Camera3d{}, idle_camera(), mb::MotionBlur{0.5f, 2}, pp::ChromaticAberration{}}).id());
  const Entity stripped_2d = without_camera(main.spawn(std::tuple{Camera2d{}, idle_camera()}).id());
  // Every one of these asks to be mirrored in the render world, camera or not.
  const Entity plain = main.spawn(std::tuple{tm::Tonemapping::AgX, tm::DebandDither::Enabled, mb::MotionBlur{0.5f, 2},
                                             pp::ChromaticAberration{}})
                           .id();
  app.update();
  app.update();

  using Copies = std::array<bool, 6>;
  // Empty braces zero the array, so those rows expect all six flags to be false. The 2D camera row
  // has false for motion blur because that entity was spawned without it.
  const std::vector<std::tuple<const char*, Entity, Copies>> cases = {
      {"3D camera", camera_3d, {true, false, true, true, true, true}},
      {"2D camera", camera_2d, {false, true, true, true, false, true}},
      {"3D camera without its Camera", stripped_3d, {}},
      {"2D camera without its Camera", stripped_2d, {}},
      {"not a camera", plain, {}},
  };
  for (const auto& [name, entity, expected] : cases) {
    SCOPED_TRACE(name);
    // view_of also checks that the entity has a render counterpart, so an all-false row means
    // mirrored but given none of the six components, not absent altogether.
    EXPECT_EQ(copies_on(view_of(entity)), expected);
  }
  // The test sets neither value, so these two lines pin the defaults that the cameras bring with
  // them.
  EXPECT_EQ(*rw().get<tm::Tonemapping>(view_of(camera_3d)), tm::Tonemapping::TonyMcMapface);
  EXPECT_EQ(*rw().get<tm::DebandDither>(view_of(camera_2d)), tm::DebandDither::Disabled);

  // Giving the entity a camera again brings its components along from the next extraction.
  main.entity_mut(stripped_3d).insert(std::tuple{idle_camera()});
  app.update();
  EXPECT_EQ(copies_on(view_of(stripped_3d)), (Copies{true, false, true, true, true, true}));
}

TEST_F(CameraExtraction, LensSettingsGoThroughTheGenericExtraction) {
  const auto& names = app.main().plugin_names();
  for (const char* type :
       {"quorvel_core_pipeline::motion_blur::MotionBlur", "quorvel_core_pipeline::post_process::ChromaticAberration"}) {
    SCOPED_TRACE(type);
    // Plugins are looked up by full type name including the template argument, so renaming or
    // moving one of these types means updating the strings above.
    EXPECT_TRUE(names.contains(std::string("quorvel_render::extract_component::ExtractComponentPlugin<") + type + ">"));
    EXPECT_TRUE(names.contains(std::string("quorvel_render::sync_component::SyncComponentPlugin<") + type + ">"));
  }

  // The aberration's rule: copied while its intensity is above 0, taken off the render entity
  // otherwise, from one extraction to the next.
  const Entity camera = app.world().spawn(std::tuple{Camera3d{}, idle_camera(), pp::ChromaticAberration{}}).id();
  app.update();
  // Taken once before the steps, so that each later lookup can be compared with it.
  const Entity view = view_of(camera);
  // The steps alternate so that each one flips the component's presence. NaN counts as off because
  // every ordered comparison with it is false, so it is not above 0.
  const std::vector<std::pair<float, bool>> steps = {
      {0.0f, false}, {0.5f, true}, {-1.0f, false}, {0.02f, true}, {std::numeric_limits<float>::quiet_NaN(), false},
      {1.5f, true}};
  for (const auto& [intensity, copied] : steps) {
    SCOPED_TRACE(intensity);
    app.world().get_mut<pp::ChromaticAberration>(camera)->intensity = intensity;
    app.update();
    // The same render entity all along: only the component comes and goes.
    EXPECT_EQ(view_of(camera), view);
    const auto* copy = rw().get<pp::ChromaticAberration>(view);
    // Presence is settled first. The intensity is then compared exactly, as it should arrive
    // unchanged; the NaN step never gets that far, which matters because NaN does not equal
    // itself.
    ASSERT_EQ(copy != nullptr, copied);
    if (copy) {
      EXPECT_EQ(copy->intensity, intensity);
    }
  }
}

// Sharpening, bloom and the sky each put their own rule's output on the render entity.
TEST_F(CameraExtraction, SharpeningBloomAndTheSkyGoThroughTheGenericExtraction) {
  namespace cas = quorvel_core_pipeline::contrast_adaptive_sharpening;
  namespace bl = quorvel_core_pipeline::bloom;
  namespace sky = quorvel_core_pipeline::skybox;
  const auto& names = app.main().plugin_names();
  for (const char* type : {"quorvel_core_pipeline::bloom::settings::Bloom",
                           "quorvel_core_pipeline::contrast_adaptive_sharpening::ContrastAdaptiveSharpening",
                           "quorvel_core_pipeline::skybox::Skybox"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(names.contains(std::string("quorvel_render::extract_component::ExtractComponentPlugin<") + type + ">"));
  }

  sky::Skybox sky_of_camera;
  sky_of_camera.brightness = 1000.0f;
  // Same sky with a different brightness, 500 against 1000, so a mix-up between the two entities
  // would show in the uniform.
  sky::Skybox sky_of_plain = sky_of_camera;
  sky_of_plain.brightness = 500.0f;
  const Entity camera = app.world()
                            .spawn(std::tuple{Camera3d{}, idle_camera(), cas::ContrastAdaptiveSharpening{}, bl::Bloom{},
                                              sky_of_camera, cam::Exposure{1.0f}})
                            .id();
  // Has no Camera and no Exposure, so its sky is expected to use the default linear exposure.
  const Entity plain = app.world().spawn(std::tuple{cas::ContrastAdaptiveSharpening{}, sky_of_plain}).id();
  app.update();
  app.update();
  const Entity view = view_of(camera);
  // The sky reaches every entity that has one, with the uniform from its own exposure.
  for (const auto& [entity, brightness] : {std::pair{view, cam::Exposure{1.0f}.linear_exposure() * 1000.0f},
                                           std::pair{view_of(plain), cam::camera::DEFAULT_LINEAR_EXPOSURE * 500.0f}}) {
    ASSERT_NE(rw().get<sky::Skybox>(entity), nullptr);
    ASSERT_NE(rw().get<sky::SkyboxUniforms>(entity), nullptr);
    // Exact float equality holds only while the extraction computes the same single product,
    // linear exposure times brightness.
    EXPECT_EQ(rw().get<sky::SkyboxUniforms>(entity)->brightness, brightness);
  }
  // An inactive camera is not bloomed.
  EXPECT_EQ(rw().get<bl::Bloom>(view), nullptr);
  EXPECT_EQ(rw().get<bl::BloomUniforms>(view), nullptr);
  // Sharpening: cameras only, the two records while it is on, neither once it is off.
  EXPECT_EQ(rw().get<cas::CasUniform>(view_of(plain)), nullptr);
  // One setting of the sharpening component and its outcome. An empty sharpness means that both
  // render-world records must be absent.
  struct Step {
    bool enabled;
    float strength;
    bool denoise;
    std::optional<float> sharpness;
  };
  // Strength 0.6 passes through, while 2.0 is capped to 1.0. Strength 0 counts as off even when
  // enabled is true. Each off step follows an on step, so it checks that existing records are
  // removed.
  const Step steps[] = {{true, 0.6f, false, 0.6f},
                        {false, 0.6f, false, std::nullopt},
                        {true, 2.0f, true, 1.0f},
                        {true, 0.0f, false, std::nullopt}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.strength);
    *app.world().get_mut<cas::ContrastAdaptiveSharpening>(camera) = {step.enabled, step.strength, step.denoise};
    app.update();
    // Looked up again after each update, since the steps take these records off the entity and put
    // them back.
    const auto* uniform = rw().get<cas::CasUniform>(view);
    const auto* denoise = rw().get<cas::DenoiseCas>(view);
    ASSERT_EQ(uniform != nullptr, step.sharpness.has_value());
    // The denoise record is present whenever sharpening is on, even with denoise false; the choice
    // itself is in its value.
    ASSERT_EQ(denoise != nullptr, step.sharpness.has_value());
    if (uniform) {
      EXPECT_EQ(uniform->sharpness, *step.sharpness);
      EXPECT_EQ(denoise->value, step.denoise);
    }
  }
}

}  // namespace
}  // namespace camera_extraction_test_local
