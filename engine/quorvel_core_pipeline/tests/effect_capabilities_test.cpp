// The effect plugins on a device that lacks what they need: each such plugin warns once with
// its text and leaves its render-side systems and resources out, and the application still
// draws frames. The capabilities are taken away through `MaskedCapabilities`.
#include <gtest/gtest.h>

#include <algorithm>

#include "core_3d_app.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/oit/resolve/resolve.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"
#include "quorvel_core_pipeline/smaa/smaa.hpp"
#include "quorvel_utils/testing.hpp"

namespace effect_capabilities_test {
namespace {

using quorvel_core_pipeline::capabilities::MaskedCapabilities;
using quorvel_ecs::World;

// Runs the core pipeline on a render device whose reported abilities are cut down, then checks
// which render-world resources exist and which warnings were logged. A test calls start() with a
// mask naming what to take away, which builds the app and lets its plugins finish. It then looks
// into the render world through rw() and counts log records with warnings(). Where frames follow,
// they show that the application keeps updating after an effect was left out.
class EffectCapabilities : public core3d_test::Core3dAppTest {
 protected:
  // The whole core pipeline with `masked` taken away before the plugins finish.
  void start(MaskedCapabilities masked) {
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    // The mask goes in after the plugins are added but before core3d_test::start finishes them.
    // Inserted later, it would come after the plugins had made their choice.
    rw().insert_resource(std::move(masked));
    core3d_test::start(app);
  }
  World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  std::size_t warnings(const std::string& target, std::string_view text) {
    std::size_t n = 0;
    // Level, target and whole text must match, so a reworded message counts as 0 and one logged
    // twice as 2. Comparing the count with 1 thus covers both a missing and a repeated warning.
    for (const auto& r : capture.sink().records())
      if (r.level == quorvel_utils::log::Level::Warn && r.target == target && r.message == text) ++n;
    return n;
  }
  // Declared before app, so it is constructed first and destroyed last, and capturing spans the
  // whole life of the application.
  quorvel_utils::testing::ScopedLogCapture capture{quorvel_utils::log::LevelFilter::Warn};
  quorvel_app::App app;
};

TEST_F(EffectCapabilities, EveryEffectLoadsOnADeviceWithEverything) {
  start({});
  EXPECT_TRUE(rw().contains_resource<quorvel_core_pipeline::oit::resolve::OitResolvePipeline>());
  ASSERT_TRUE(rw().contains_resource<quorvel_core_pipeline::smaa::SmaaPipelines>());
  EXPECT_EQ(rw().resource<quorvel_core_pipeline::smaa::SmaaPipelines>().edge_detection.stencil_format,
            gpu::TextureFormat::Stencil8);
  EXPECT_TRUE(rw().contains_resource<quorvel_core_pipeline::skybox::SkyboxPipeline>());
  // Checks for no captured record at all, so an unrelated warning during start-up fails the test
  // too.
  EXPECT_TRUE(capture.sink().records().empty());
  app.update();
  app.update();
}

TEST_F(EffectCapabilities, WithoutFragmentStorageWritesTheResolveIsLeftOutWithItsWarning) {
  start({.downlevel = gpu::DownlevelFlags::FRAGMENT_WRITABLE_STORAGE});
  EXPECT_EQ(warnings("quorvel_core_pipeline::oit::resolve",
                     "OrderIndependentTransparencyPlugin not loaded. GPU lacks support: "
                     "DownlevelFlags::FRAGMENT_WRITABLE_STORAGE."),
            1u);
  EXPECT_FALSE(rw().contains_resource<quorvel_core_pipeline::oit::resolve::OitResolvePipeline>());
  // The data side stays: the mesh view bind groups still bind the lists.
  EXPECT_TRUE(rw().contains_resource<quorvel_core_pipeline::oit::OitBuffers>());
  // The frames run before the bind group check, because a bind group would be made while
  // rendering, not at start-up.
  app.update();
  app.update();
  EXPECT_FALSE(rw().contains_resource<quorvel_core_pipeline::oit::resolve::OitResolveBindGroup>());
}

TEST_F(EffectCapabilities, SmaaWithoutStencil8UsesACombinedDepthStencil) {
  start({.formats = {gpu::TextureFormat::Stencil8}});
  const auto& pipelines = rw().resource<quorvel_core_pipeline::smaa::SmaaPipelines>();
  EXPECT_EQ(pipelines.edge_detection.stencil_format, gpu::TextureFormat::Depth24PlusStencil8);
  EXPECT_EQ(pipelines.blending_weight_calculation.stencil_format, gpu::TextureFormat::Depth24PlusStencil8);
  // The chosen format must also reach the specialized descriptor, since that is what a pipeline is
  // created from.
  EXPECT_EQ(pipelines.edge_detection.specialize(quorvel_core_pipeline::smaa::SmaaPreset::High).depth_stencil->format,
            gpu::TextureFormat::Depth24PlusStencil8);
  EXPECT_TRUE(capture.sink().records().empty());
}

TEST_F(EffectCapabilities, SmaaWithoutAnyStencilFormatIsLeftOutWithItsWarning) {
  // Masking Stencil8 alone leads to the fallback of the previous test, so the combined formats are
  // masked as well.
  start({.formats = {gpu::TextureFormat::Stencil8, gpu::TextureFormat::Depth24PlusStencil8,
                     gpu::TextureFormat::Depth32FloatStencil8}});
  EXPECT_EQ(warnings("quorvel_core_pipeline::smaa", quorvel_core_pipeline::smaa::SMAA_NOT_LOADED_WARNING), 1u);
  EXPECT_FALSE(rw().contains_resource<quorvel_core_pipeline::smaa::SmaaPipelines>());
  app.update();
  app.update();
}

TEST_F(EffectCapabilities, WithoutCubeTexturesTheSkyIsLeftOutWithItsWarning) {
  // Fields of the mask name what is missing: true here takes cube textures away.
  start({.cube_textures = true});
  EXPECT_EQ(warnings("quorvel_core_pipeline::skybox", quorvel_core_pipeline::skybox::SKYBOX_NOT_LOADED_WARNING), 1u);
  EXPECT_FALSE(rw().contains_resource<quorvel_core_pipeline::skybox::SkyboxPipeline>());
  app.update();
  app.update();
}

}  // namespace
}  // namespace effect_capabilities_test
