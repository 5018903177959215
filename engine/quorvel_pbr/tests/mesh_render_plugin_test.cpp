// The mesh render plugin in a running app: skinned and morphed entities are kept out of
// automatic batching, the skin and morph buffers are extracted and uploaded every frame, and
// the finish step leaves the 64 view layouts and the mesh pipeline in the render world.
#include <gtest/gtest.h>

#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "mesh_view_inputs.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_pbr/render/mesh_skin_morph.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_render/batching/no_automatic_batching.hpp"

namespace mesh_render_plugin_test {
namespace {

using quorvel_ecs::World;
using quorvel_render::batching::NoAutomaticBatching;

// Each test gets its own app with the core 3D setup and PbrPlugin, started before the body runs.
// SetUp works in a fixed order: the base fixture first, then the plugins, then start, and last the
// view inputs, which go into the render sub-app's world and not the main one. Tests spawn entities
// through app.world() and read results through rw() after app.update().
class MeshRenderPluginApp : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app);
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    core3d_test::start(app);
    mesh_view_inputs::insert(app.require_sub_app(quorvel_render::RenderApp{}).world());
  }
  World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  quorvel_app::App app;
};

TEST_F(MeshRenderPluginApp, InstancesAreBuiltOnTheGpuWhereTheDeviceAllowsIt) {
  const auto& support = rw().resource<quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport>();
  const auto* instances = rw().get_resource<quorvel_pbr::render::mesh_instances::RenderMeshInstances>();
  ASSERT_TRUE(instances);
  // The expected value comes from the device's own support resource, so the check holds both where
  // GPU preprocessing is available and where it is not.
  EXPECT_EQ(instances->is_gpu(), support.is_available());
  app.update();
  EXPECT_TRUE(rw().get_resource<quorvel_pbr::render::mesh_instances::RenderMeshInstances>());
}

TEST_F(MeshRenderPluginApp, DeformedMeshesAreMarkedOnceAndSkinBuffersUpload) {
  World& w = app.world();
  // The four entities cover a skin alone, morph weights alone, both together and neither. The last
  // one shows that the marker is not handed out to everything that can be visible.
  const auto skinned = w.spawn(std::tuple{quorvel_mesh::skinning::SkinnedMesh{}}).id();
  const auto morphed = w.spawn(std::tuple{quorvel_mesh::morph::MeshMorphWeights{}}).id();
  const auto both =
      w.spawn(std::tuple{quorvel_mesh::skinning::SkinnedMesh{}, quorvel_mesh::morph::MeshMorphWeights{}}).id();
  const auto plain = w.spawn(std::tuple{quorvel_render::view::visibility::ViewVisibility{}}).id();
  app.update();
  EXPECT_TRUE(w.entity_mut(skinned).contains<NoAutomaticBatching>());
  EXPECT_TRUE(w.entity_mut(morphed).contains<NoAutomaticBatching>());
  EXPECT_TRUE(w.entity_mut(both).contains<NoAutomaticBatching>());
  EXPECT_FALSE(w.entity_mut(plain).contains<NoAutomaticBatching>());

  // No visible skin: the current buffer is one zeroed window, uploaded.
  const auto& skins = rw().resource<quorvel_pbr::render::mesh_skin_morph::SkinUniforms>();
  EXPECT_EQ(skins.current_buffer.len(), 256u);
  ASSERT_TRUE(skins.current_buffer.buffer().has_value());
  // 256 matrices of 64 bytes each make 16384 bytes, so the uploaded buffer has no slack beyond the
  // one window.
  EXPECT_EQ(skins.current_buffer.buffer()->size(), 16384u);
  // The morph buffer gets no filler window of this kind: with no weights appended it stays at
  // length zero.
  EXPECT_TRUE(rw().resource<quorvel_pbr::render::mesh_skin_morph::MorphUniforms>().current_buffer.is_empty());

  EXPECT_TRUE(rw().contains_resource<quorvel_pbr::render::mesh_view_layouts::MeshPipelineViewLayouts>());
  const auto& pipeline = rw().resource<quorvel_pbr::render::mesh_pipeline::MeshPipeline>();
  // Six on/off options give 2^6 = 64 layouts.
  EXPECT_EQ(pipeline.view_layouts.layouts->size(), 64u);
  // Lavapipe has storage buffers: no per-object batches.
  EXPECT_FALSE(pipeline.instances_per_batch.has_value());
}

// The clearing step empties what the previous frame's extraction and batching left; a live
// view's list stays, emptied, and the list of an entity that is no view is dropped.
TEST_F(MeshRenderPluginApp, GpuInstanceBuffersStartEachExtractionEmpty) {
  using quorvel_pbr::render::mesh::MeshBatchedInstanceBuffers;
  const auto& device = core3d_test::gpu_context().resources.device;
  auto output = device.create_texture({"output", {4, 4, 1}, 1, 1, gpu::TextureDimension::D2,
                                       gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureUsages::RENDER_ATTACHMENT, {}});
  // The camera draws to a hand-made 4x4 texture, so no window is needed. The key 1 used here must
  // match the handle given to RenderTarget::texture_view below, or the camera has no target to
  // resolve.
  app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
      output.create_view(), 4, 4, gpu::TextureFormat::Rgba8UnormSrgb};
  quorvel_render::camera::Camera c;
  c.target = quorvel_render::camera::RenderTarget::texture_view({1});
  const auto camera = app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c}).id();
  app.update();
  app.update();
  // Work item lists are keyed by render-world entities, so the main-world camera id has to be
  // translated through its RenderEntity component first.
  const auto live = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();

  // A fresh resource replaces whatever the two frames left, so the leftovers under test are
  // exactly the ones put in below.
  rw().insert_resource(MeshBatchedInstanceBuffers{});
  auto& b = *rw().get_resource_mut<MeshBatchedInstanceBuffers>();
  b.current_inputs.resize(3);
  b.previous_inputs.resize(2);
  b.reserve_slot();
  // This id is built from raw parts and never spawned, so it stands for an entity that is not a
  // view.
  const auto stale = quorvel_ecs::Entity::from_raw_parts(77, 1);
  b.work_items_for(stale, true).push({1, 2});
  // The flag passed as true is what the gpu_culling check at the end looks for: emptying the list
  // must not lose its mode.
  b.work_items_for(live, true).push({1, 2});
  app.update();
  // The resource is looked up again after the update instead of reusing b, which was taken before
  // the frame ran.
  const auto& after = rw().resource<MeshBatchedInstanceBuffers>();
  EXPECT_TRUE(after.current_inputs.empty());
  EXPECT_TRUE(after.previous_inputs.empty());
  EXPECT_EQ(after.data_buffer_len, 0u);
  EXPECT_FALSE(after.work_item_buffers.contains(stale));
  // This is an ASSERT because the two checks after it read the entry with at(), which needs the
  // key to be present.
  ASSERT_TRUE(after.work_item_buffers.contains(live));
  EXPECT_EQ(after.work_item_buffers.at(live).len(), 0u);
  EXPECT_TRUE(after.work_item_buffers.at(live).gpu_culling);
}

}  // namespace
}  // namespace mesh_render_plugin_test
