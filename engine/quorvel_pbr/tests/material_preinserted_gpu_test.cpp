// Material collections that hold materials before their material plugin is added: the plugin
// keeps them, and their materials reach the render world as if they had been added later; a
// material whose texture is not on the GPU yet waits for it without a word.
#include <gtest/gtest.h>

#include <tuple>
#include <utility>

#include "offscreen_draw_support.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace material_preinserted_gpu_test {
namespace {

using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_pbr::wireframe::WireframeMaterial;

class PreinsertedMaterials : public offscreen_draw::OffscreenDraw {
 protected:
  template <class M>
  bool prepared(const quorvel_asset::Handle<M>& handle) {
    return render_world().resource<quorvel_render::RenderAssets<quorvel_pbr::material::PreparedMaterial<M>>>().get(
               handle.id()) != nullptr;
  }
};

TEST_F(PreinsertedMaterials, AreKeptExtractedPreparedAndDrawn) {
  StandardMaterial red;
  red.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 0, 0, 1});
  red.unlit = true;
  quorvel_asset::Assets<StandardMaterial> standard;
  const auto red_handle = standard.add(red);
  app.insert_resource(std::move(standard));
  quorvel_asset::Handle<WireframeMaterial> wire_handle;
  start_app(8, [&](quorvel_app::App& a) {
    quorvel_asset::Assets<WireframeMaterial> wires;
    wire_handle = wires.add(WireframeMaterial{});
    a.insert_resource(std::move(wires));
    a.add_plugins(quorvel_pbr::wireframe::WireframePlugin{});
  });
  // Still the collection given, with its material.
  ASSERT_NE(app.world().resource<quorvel_asset::Assets<StandardMaterial>>().get(red_handle.id()), nullptr);
  // One added later beside it takes the same road.
  const auto later = add(red);
  app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(4.0f))},
                               quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{red_handle},
                               quorvel_transform::components::transform::Transform::from_xyz(0, 0, -5)});
  const auto pixels = frame(4);
  EXPECT_TRUE(prepared(red_handle));
  EXPECT_TRUE(prepared(later));
  EXPECT_TRUE(prepared(wire_handle));
  EXPECT_EQ(texel(pixels, size / 2, size / 2), (offscreen_draw::Rgba{255, 0, 0, 255}));
}

// A texture still on its way holds its material back quietly until the image is on the GPU.
TEST_F(PreinsertedMaterials, AMaterialWaitingForItsTextureIsRetriedSilently) {
  using quorvel_image::image::Image;
  start_app(8);
  const quorvel_asset::id::AssetId<Image> image_id(quorvel_asset::id::Uuid::from_u128(0x7e47, 0x1a7e));
  StandardMaterial m;
  m.base_color_texture = quorvel_asset::Handle<Image>::weak(image_id);
  m.unlit = true;
  const auto waiting = add(m);
  app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(4.0f))},
                               quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{waiting},
                               quorvel_transform::components::transform::Transform::from_xyz(0, 0, -5)});
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  (void)frame(3);
  EXPECT_FALSE(prepared(waiting));
  for (const auto& r : logs->records()) ADD_FAILURE() << r.target << ": " << r.message;
  app.world().get_resource_mut<quorvel_asset::Assets<Image>>()->insert(image_id, Image{});
  (void)frame(3);
  EXPECT_TRUE(prepared(waiting));
}

}  // namespace
}  // namespace material_preinserted_gpu_test
