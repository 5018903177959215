// The lighting-id copy plugin in a render application: its shader in the main world, its
// pipeline made once in the finish step and compiled by the pipeline cache, and the per-view
// depth textures prepared every frame for deferred views only.
#include <gtest/gtest.h>

#include "prepass_gpu.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_render/tests/render_app_util.hpp"

namespace copy_lighting_id_plugin_test_local {
namespace {

using namespace quorvel_core_pipeline::deferred::copy_lighting_id;
using quorvel_ecs::Entity;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::render_resource::shader::Shader;

// Runs the plugin once inside a started render application and once on a bare app. The fixture
// adds assets, rendering, frame count and time, loads the fullscreen shader, adds the plugin, and
// only then starts the app and takes `rw`. `rw` points into `app` and owns nothing, so it must not
// outlive it. The first test spawns cameras straight into that render world and drives frames with
// `app.update()`; the second calls `build` and `finish` by hand.
class CopyLightingIdPlugin : public render_test::RenderAppTest {
 protected:
  void SetUp() override {
    RenderAppTest::SetUp();
    render_test::init_io_pool();
    app.add_plugins(quorvel_asset::AssetPlugin{});
    app.add_plugins(render_test::provided_render_plugin());
    app.add_plugins(quorvel_core::FrameCountPlugin{});
    app.init_resource<quorvel_time::Time<>>();
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    quorvel_core_pipeline::fullscreen_vertex_shader::load_fullscreen_shader(app);
    app.add_plugins(CopyDeferredLightingIdPlugin{});
    render_test::start(app);
    rw = &app.require_sub_app(quorvel_render::RenderApp{}).world();
  }
  quorvel_app::App app;
  quorvel_ecs::World* rw = nullptr;
};

TEST_F(CopyLightingIdPlugin, MakesItsPipelineOnceAndTexturesForDeferredViews) {
  const auto& shaders = app.world().resource<quorvel_asset::Assets<Shader>>();
  EXPECT_NE(shaders.get(quorvel_asset::id::AssetId<Shader>(COPY_DEFERRED_LIGHTING_ID_SHADER_UUID)), nullptr);
  ASSERT_TRUE(rw->contains_resource<CopyDeferredLightingIdPipeline>());
  // Copied by value, so it can still be compared after the second `finish` at the end.
  const auto id = rw->resource<CopyDeferredLightingIdPipeline>().cached_pipeline;

  auto camera = [&](std::uint32_t window) {
    return prepass_test::extracted_camera(
        quorvel_render::camera::NormalizedRenderTarget::window(Entity::from_raw_parts(window, 1)),
        quorvel_math::UVec2{8, 8});
  };
  // Both cameras have the same window and the same 8x8 size. The forward one has a depth prepass
  // but no `DeferredPrepass`, and must end up without the texture.
  const Entity deferred = rw->spawn(std::tuple{camera(1), quorvel_core_pipeline::prepass::DeferredPrepass{}}).id();
  const Entity forward = rw->spawn(std::tuple{camera(1), quorvel_core_pipeline::prepass::DepthPrepass{},
                                              quorvel_render::view::Msaa::Sample4})
                             .id();
  // The cache takes queued pipelines in at its first processing, in the first frame.
  app.update();
  // The pipeline may need several frames to become ready. At most 20 more updates run, 21 in all,
  // so a pipeline that never compiles fails the next check instead of hanging the test.
  for (int i = 0; i < 20 && !rw->resource<PipelineCache>().get_render_pipeline(id); ++i) app.update();
  EXPECT_NE(rw->resource<PipelineCache>().get_render_pipeline(id), nullptr);
  // Looked up after the last update, because the component is added while frames run.
  const auto* texture = rw->get<DeferredLightingIdDepthTexture>(deferred);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->depth_texture.texture.gpu().size(), (gpu::Extent3d{8, 8, 1}));
  EXPECT_EQ(rw->get<DeferredLightingIdDepthTexture>(forward), nullptr);

  // A second finish keeps the resource it made.
  CopyDeferredLightingIdPlugin{}.finish(app);
  EXPECT_EQ(rw->resource<CopyDeferredLightingIdPipeline>().cached_pipeline, id);
}

// No asset plugin is added here, so the shader collection has to be inserted before `build`.
// `finish` must also return normally when there is no render sub-app.
TEST(CopyLightingIdPluginByItself, WithoutARenderApplicationOnlyTheShaderIsInserted) {
  quorvel_app::App app;
  app.init_resource<quorvel_asset::Assets<Shader>>();
  CopyDeferredLightingIdPlugin plugin;
  plugin.build(app);
  plugin.finish(app);
  EXPECT_NE(app.world().resource<quorvel_asset::Assets<Shader>>().get(
                quorvel_asset::id::AssetId<Shader>(COPY_DEFERRED_LIGHTING_ID_SHADER_UUID)),
            nullptr);
  EXPECT_EQ(app.sub_app_by_label(quorvel_render::RenderApp{}), nullptr);
}

}  // namespace
}  // namespace copy_lighting_id_plugin_test_local
