// A deferred 3D camera through the whole core pipeline: its multisampling is switched off in
// the main world, its view gets the prepass and lighting-id textures, and its frames run the
// prepass, G-buffer and lighting-id copy nodes without a validation error.
#include <gtest/gtest.h>

#include "core_3d_app.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"

namespace deferred_camera_test_local {
namespace {

namespace cam = quorvel_render::camera;
using namespace quorvel_core_pipeline;
using quorvel_ecs::Entity;
using quorvel_render::view::Msaa;

// Width and height differ, so a texture built with its sides swapped fails the extent checks
// below.
constexpr std::uint32_t kW = 16, kH = 8;

// Each test owns a full app with its render sub-app and one shared output texture. A camera
// reaches that texture through manual view key 1, so no window is needed.
class DeferredCamera : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, then the plugins, and start comes after both. The device taken
    // below is the one from the shared GPU context.
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(CorePipelinePlugin{});
    core3d_test::start(app);
    const auto& device = core3d_test::gpu_context().resources.device;
    output = device.create_texture({"output",
                                    {kW, kH, 1},
                                    1,
                                    1,
                                    gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb,
                                    gpu::TextureUsages::RENDER_ATTACHMENT,
                                    {}});
    // Key 1 must match the texture_view({1}) targets of both cameras in the test. The size stored
    // here is the 16 by 8 that the prepass textures are later compared with.
    app.world().get_resource_mut<cam::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), kW, kH, gpu::TextureFormat::Rgba8UnormSrgb};
  }
  // Entities of the render world have their own ids. An id from app.world() has to go through
  // RenderEntity before it is used here.
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }

  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
};

TEST_F(DeferredCamera, GetsItsTexturesAndRunsItsPassesWithoutMultisampling) {
  cam::Camera c;
  c.target = cam::RenderTarget::texture_view({1});
  // Sample4 together with DeferredPrepass is the case under test: the camera asks for
  // multisampling and is expected to lose it.
  Entity camera = app.world()
                      .spawn(std::tuple{core_3d::Camera3d{}, c, Msaa::Sample4, prepass::DepthPrepass{},
                                        prepass::NormalPrepass{}, prepass::DeferredPrepass{}})
                      .id();
  // Several updates, because the checks below need the camera extracted and the copy pipeline
  // finished, not just queued.
  for (int i = 0; i < 4; ++i) app.update();
  // Read from the main world, so the setting itself has changed and not merely the render world's
  // copy.
  EXPECT_EQ(*app.world().get<Msaa>(camera), Msaa::Off);

  const Entity view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
  const auto* textures = rw().get<prepass::ViewPrepassTextures>(view);
  ASSERT_NE(textures, nullptr);
  EXPECT_EQ(textures->size, (gpu::Extent3d{kW, kH, 1}));
  // Fatal, since the lines after it dereference these optionals.
  ASSERT_TRUE(textures->depth && textures->normal && textures->deferred && textures->deferred_lighting_pass_id);
  // The camera was spawned without a motion vector prepass, so that texture must stay absent.
  EXPECT_FALSE(textures->motion_vectors.has_value());
  // One sample follows from Msaa::Off. A 4 here would mean the textures were made from the setting
  // the camera was spawned with.
  EXPECT_EQ(textures->normal->texture.texture.gpu().sample_count(), 1u);
  EXPECT_EQ(textures->depth->texture.texture.gpu().sample_count(), 1u);
  const auto* id_depth = rw().get<deferred::copy_lighting_id::DeferredLightingIdDepthTexture>(view);
  ASSERT_NE(id_depth, nullptr);
  EXPECT_EQ(id_depth->depth_texture.texture.gpu().size(), (gpu::Extent3d{kW, kH, 1}));
  const auto& copy = rw().resource<deferred::copy_lighting_id::CopyDeferredLightingIdPipeline>();
  // The cache returns null for a pipeline that is still waiting, so a non-null result shows that
  // the copy shader compiled.
  EXPECT_NE(rw().resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>().get_render_pipeline(
                copy.cached_pipeline),
            nullptr);
  // A camera without the deferred prepass keeps its multisampling and gets no id texture.
  cam::Camera other;
  other.target = cam::RenderTarget::texture_view({1});
  // Both cameras draw to the same target, so the second gets an explicit order of its own.
  other.order = 1;
  Entity forward =
      app.world().spawn(std::tuple{core_3d::Camera3d{}, other, Msaa::Sample4, prepass::NormalPrepass{}}).id();
  // The first camera is still alive, so both views are prepared in the same frames. The sample
  // count check at the end depends on that.
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(*app.world().get<Msaa>(forward), Msaa::Sample4);
  const Entity forward_view = app.world().get<quorvel_render::sync_world::RenderEntity>(forward)->id();
  // The id texture goes with the deferred prepass; a normal prepass alone must not bring it in.
  EXPECT_EQ(rw().get<deferred::copy_lighting_id::DeferredLightingIdDepthTexture>(forward_view), nullptr);
  const auto* forward_textures = rw().get<prepass::ViewPrepassTextures>(forward_view);
  ASSERT_NE(forward_textures, nullptr);
  ASSERT_TRUE(forward_textures->normal);
  // One target, two MSAA settings: each view has a normal texture of its own sample count.
  EXPECT_EQ(forward_textures->normal->texture.texture.gpu().sample_count(), 4u);
}

}  // namespace
}  // namespace deferred_camera_test_local
