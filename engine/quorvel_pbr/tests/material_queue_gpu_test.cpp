// Material queueing with two cameras that see different meshes (render layers) and two
// materials on one mesh (a standard material and its wireframe): each camera's opaque phase
// holds exactly the meshes it sees, once per material they carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "offscreen_draw_support.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace material_queue_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_render::view::visibility::RenderLayers;
using quorvel_transform::components::transform::Transform;

// Adds to the base fixture a second camera that draws into its own texture and sees only layer 1.
// The spawned meshes share one quad and one material, so only their layers and their wireframe
// decide which phases they stand in.
class MaterialQueue : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    // The base set-up comes first, because everything below works on the app it prepares.
    OffscreenDraw::SetUp();
    start_app(8, [](quorvel_app::App& a) { a.add_plugins(quorvel_pbr::wireframe::WireframePlugin{}); });
    // Nothing reads these pixels back, so being a render attachment is the only usage the texture
    // needs.
    second_output = core3d_test::gpu_context().resources.device.create_texture(
        {"second", {size, size, 1}, 1, 1, gpu::TextureDimension::D2, gpu::TextureFormat::Rgba8UnormSrgb,
         gpu::TextureUsages::RENDER_ATTACHMENT, {}});
    // The key 2 has to match the camera target a few lines down; that number is the only link
    // between the camera and this texture.
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[2] = {
        second_output.create_view(), size, size, gpu::TextureFormat::Rgba8UnormSrgb};
    quorvel_render::camera::Camera c;
    c.target = quorvel_render::camera::RenderTarget::texture_view({2});
    c.order = 1;
    second_camera = app.world()
                        .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c,
                                          quorvel_render::view::Msaa::Off, RenderLayers::layer(1)})
                        .id();
    quad = add(offscreen_draw::facing_quad(0.5f));
    material = add(quorvel_pbr::pbr_material::StandardMaterial{});
  }
  Entity spawn(float x, RenderLayers layers, bool wireframe) {
    auto e = app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{quad},
                                          quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                                          Transform::from_translation({x, 0, -5}), std::move(layers)});
    // The marker is what leads to a second material on the same mesh, so an entity spawned with it
    // is expected twice in a phase.
    if (wireframe) e.insert(std::tuple{quorvel_pbr::wireframe::Wireframe{}});
    return e.id();
  }
  // How often each main entity stands in the camera's opaque phase this frame.
  std::map<Entity, int> opaque_of(Entity camera_entity) {
    // Phases are keyed by the view's entity in the render world, so the main world's camera has to
    // be translated first.
    const Entity view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera_entity)->id();
    const auto* phase =
        render_world().resource<quorvel_render::render_phase::ViewBinnedRenderPhases<quorvel_core_pipeline::core_3d::Opaque3d>>().get(view);
    std::map<Entity, int> seen;
    // A view without a phase gives an empty map, which compares as seeing no meshes.
    if (!phase) return seen;
    // Both kinds of bin are walked, so the result does not depend on whether a mesh could be
    // batched. An entity found in two bins, one per material, ends with a count of 2.
    for (const auto& [key, bin] : phase->batchable_bins)
      for (const auto& pair : bin) ++seen[pair.main_entity.entity];
    for (const auto& [key, bin] : phase->unbatchable_bins)
      for (const auto& pair : bin.entities) ++seen[pair.main_entity.entity];
    return seen;
  }

  // These are filled in SetUp, so spawn() and the test body may use them only after it has run.
  quorvel_render::render_resource::Texture second_output;
  Entity second_camera;
  quorvel_asset::Handle<quorvel_mesh::mesh::Mesh> quad;
  quorvel_asset::Handle<quorvel_pbr::pbr_material::StandardMaterial> material;
};

TEST_F(MaterialQueue, EachViewQueuesTheMeshesItSeesOncePerMaterial) {
  const Entity first_only = spawn(-1, RenderLayers::layer(0), false);
  const Entity second_only = spawn(0, RenderLayers::layer(1), true);
  const Entity both = spawn(1, RenderLayers::from_layers({0, 1}), true);
  frame(4);
  // Whole maps are compared, so a mesh that should not be visible fails the test just as a missing
  // or doubled one does.
  EXPECT_EQ(opaque_of(camera), (std::map<Entity, int>{{first_only, 1}, {both, 2}}));
  EXPECT_EQ(opaque_of(second_camera), (std::map<Entity, int>{{second_only, 2}, {both, 2}}));
  // Moved out of the first camera's layers: gone from its phase the next frame, kept by the other.
  app.world().entity_mut(both).insert(std::tuple{RenderLayers::layer(1)});
  // One frame has to be enough: an entry left over from the previous frame would still show here
  // as two for the moved entity.
  frame(1);
  EXPECT_EQ(opaque_of(camera), (std::map<Entity, int>{{first_only, 1}}));
  EXPECT_EQ(opaque_of(second_camera), (std::map<Entity, int>{{second_only, 2}, {both, 2}}));
}

}  // namespace
}  // namespace material_queue_gpu_test
