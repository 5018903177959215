// A lightmapped quad on lavapipe, with no lights and no ambient light: each quarter of the
// screen shows its lightmap texel times the diffuse colour and the view's exposure, the
// rectangle picks the part of the image the quad maps to, and a quad without a second uv set
// is drawn without its lightmap. Then the per-frame list itself: visibility, loaded images and
// the second uv set decide which meshes are listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/light/ambient_light.hpp"
#include "quorvel_pbr/lightmap/lightmap.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/plugins.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace lightmap_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_image::image::Image;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::lightmap::Lightmap;
using quorvel_transform::components::transform::Transform;
using Rgb = std::array<int, 3>;
// At 32 pixels a side each quarter is 16 by 16, so the sample points 8 and 24 lie well away from
// the texel borders that cross mid-screen.
constexpr std::uint32_t kSize = 32;

// 2x2: red, green / blue, half grey; sampled nearest.
Image lightmap_image() {
  // Rows run from the top, matching uv (0, 0) at the quad's top left. The format is Unorm without
  // sRGB decoding, so the byte 128 samples as 128/255, the value the test calls `grey`.
  std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 128, 128, 255};
  Image image = Image::new_image({2, 2, 1}, gpu::TextureDimension::D2, std::move(texels), gpu::TextureFormat::Rgba8Unorm,
                                 quorvel_asset::render_asset::RenderAssetUsages::all());
  // Nearest sampling keeps neighbouring texels out of the result. With the rectangle from 0.5 to
  // 1, the top left sample lands near uv 0.63, where linear filtering would mix in the other three
  // texels.
  image.sampler = quorvel_image::image::ImageSampler{quorvel_image::image::ImageSamplerDescriptor{}};
  return image;
}

class LightmapGpu : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    // Must come before the rest of the set-up: it builds the plugins whose asset resources are
    // used below and registers the texture view the camera targets.
    scene.start(kSize, kSize);
    scene.spawn_camera();
    quorvel_pbr::pbr_material::StandardMaterial m;
    // White and fully non-metallic gives a diffuse colour of 1, so the lightmap texel passes
    // through unscaled; a metal would have no diffuse part to show it.
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1});
    m.metallic = 0.0f;
    material = app.world().resource<quorvel_asset::Assets<quorvel_pbr::pbr_material::StandardMaterial>>().add(m);
    image = app.world().resource<quorvel_asset::Assets<Image>>().add(lightmap_image());
  }
  // The render world, where the extracted lightmap list lives, as opposed to the main world the
  // entities are spawned into.
  quorvel_ecs::World& rw() { return scene.rw(); }

  // Attaches the lightmap even when the mesh lacks the second uv set, so that the mesh data is the
  // only difference in that case.
  Entity spawn(bool second_uvs, quorvel_render::camera::projection::Rect rect) {
    const auto mesh = app.world().resource<quorvel_asset::Assets<Mesh>>().add(lit_scene_support::facing_quad(2, 2, second_uvs));
    return app.world()
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{mesh},
                          quorvel_pbr::material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>{material},
                          Transform::from_translation({0, 0, -5}), Lightmap{image, rect}})
        .id();
  }

  lit_scene_support::LitScene scene;
  // Refers into `scene`, which therefore has to stay declared above it. The handles below are
  // destroyed before the app they came from.
  quorvel_app::App& app = scene.app;
  quorvel_asset::Handle<quorvel_pbr::pbr_material::StandardMaterial> material;
  quorvel_asset::Handle<Image> image;
};

TEST_F(LightmapGpu, EachQuarterShowsItsTexelTimesTheDiffuseColourAndExposure) {
  const float exposure = lit_scene_support::kExposure;
  using lit_scene_support::to_srgb8;
  // Expected bytes after exposure and sRGB encoding: a full channel is 1 / 1.2 = 0.833, stored as
  // 235, and grey is 0.502 / 1.2 = 0.418, stored as 173.
  const auto lit = [&](float r, float g, float b) {
    return Rgb{to_srgb8(r * exposure), to_srgb8(g * exposure), to_srgb8(b * exposure)};
  };
  const float grey = 128.0f / 255.0f;
  struct Case {
    const char* name;
    bool second_uvs;
    quorvel_render::camera::projection::Rect rect;
    // Top left, top right, bottom left, bottom right.
    std::array<Rgb, 4> expected;
  };
  // The last case expects black because, with no lights and zero ambient brightness, the lightmap
  // is the only source of light.
  const Case cases[] = {
      {"the whole image", true, {{0, 0}, {1, 1}}, {lit(1, 0, 0), lit(0, 1, 0), lit(0, 0, 1), lit(grey, grey, grey)}},
      {"its lower right texel only", true, {{0.5f, 0.5f}, {1, 1}}, {lit(grey, grey, grey), lit(grey, grey, grey),
                                                                      lit(grey, grey, grey), lit(grey, grey, grey)}},
      {"a mesh without a second uv set", false, {{0, 0}, {1, 1}}, {Rgb{0, 0, 0}, Rgb{0, 0, 0}, Rgb{0, 0, 0}, Rgb{0, 0, 0}}},
  };
  // Centres as {x, y} with y pointing down, in the same order as `Case::expected`.
  const std::array<std::array<std::uint32_t, 2>, 4> quarters = {{{8, 8}, {24, 8}, {8, 24}, {24, 24}}};
  for (const Case& c : cases) {
    const Entity e = spawn(c.second_uvs, c.rect);
    for (int i = 0; i < 5; ++i) app.update();
    const auto p = scene.read();
    for (std::size_t q = 0; q < 4; ++q) {
      // Four bytes a pixel, rows tightly packed: (24, 8) starts at (8 * 32 + 24) * 4 = 1120.
      const std::size_t i = (quarters[q][1] * kSize + quarters[q][0]) * 4;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(int(p[i + k]), c.expected[q][k], 1) << c.name << ", quarter " << q;
    }
    // The next case's quad takes the same place at the same depth, so this one has to go first.
    app.world().despawn(e);
  }
}

TEST_F(LightmapGpu, OnlyVisibleMeshesWithALoadedImageAndASecondUvSetAreListed) {
  const Entity listed = spawn(true, {{0, 0}, {1, 1}});
  // Same image handle as `listed` but another rectangle: entries are per entity, images are
  // shared.
  const Entity shares_the_image = spawn(true, {{0, 0}, {0.5f, 0.5f}});
  const Entity no_second_uvs = spawn(false, {{0, 0}, {1, 1}});
  const Entity hidden = spawn(true, {{0, 0}, {1, 1}});
  app.world().entity_mut(hidden).insert(std::tuple{quorvel_render::view::visibility::Visibility::Hidden});
  const Entity never_loads = spawn(true, {{0, 0}, {1, 1}});
  // No image is ever added under this id, so the handle stays unresolved. It is swapped in before
  // the first update, so no frame sees this entity with the loaded image.
  app.world().get_mut<Lightmap>(never_loads)->image =
      quorvel_asset::Handle<Image>::weak(quorvel_asset::id::AssetId<Image>(quorvel_asset::id::Uuid::from_u128(0x1a, 0x7e)));
  for (int i = 0; i < 4; ++i) app.update();
  const auto& lightmaps = rw().resource<quorvel_pbr::lightmap::RenderLightmaps>();
  EXPECT_NE(lightmaps.get(listed), nullptr);
  // An assertion rather than an expectation, since the next line dereferences the pointer.
  ASSERT_NE(lightmaps.get(shares_the_image), nullptr);
  EXPECT_EQ(lightmaps.get(shares_the_image)->uv_rect.max.x, 0.5f);
  EXPECT_EQ(lightmaps.get(no_second_uvs), nullptr);
  EXPECT_EQ(lightmaps.get(hidden), nullptr);
  EXPECT_EQ(lightmaps.get(never_loads), nullptr);
  // The two entities found above and nothing else, which also rules out stray entries the lookups
  // would miss.
  EXPECT_EQ(lightmaps.lightmaps_by_entity.size(), 2u);
  // Two listed meshes with one image between them count once, and the unresolved id is absent.
  EXPECT_EQ(lightmaps.lightmap_images.size(), 1u);
}

}  // namespace
}  // namespace lightmap_gpu_test
