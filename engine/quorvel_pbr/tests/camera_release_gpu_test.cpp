// A camera that stops drawing lets its view textures go: made inactive, or with its target
// removed (as a closed window's camera is left), what was prepared for it (main and depth
// textures, the view's bind groups) is released within the texture cache's upkeep, while the
// reference camera goes on drawing. Textures of 256 KiB or more are the GPU layer's own host
// mappings on lavapipe, so their count is what the camera holds.
#include <gtest/gtest.h>

#include <functional>

#include "gpu/stats.hpp"
#include "offscreen_draw_support.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_utils/test_conditions.hpp"

namespace camera_release_gpu_test {
namespace {

using quorvel_pbr::pbr_material::MeshMaterial3d;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::camera::Camera;
using quorvel_render::camera::RenderTarget;
using quorvel_transform::components::transform::Transform;

constexpr std::uint32_t kSize = 16, kLarge = 512;

class CameraRelease : public offscreen_draw::OffscreenDraw {};

TEST_F(CameraRelease, ACameraThatStopsDrawingReleasesItsViewTextures) {
  const gpu::Device& device = core3d_test::gpu_context().resources.device.gpu();
  {
    const std::size_t none = gpu::stats::host_import_count(device);
    gpu::Texture probe = device.create_texture({"probe",
                                                {kLarge, kLarge, 1},
                                                1,
                                                1,
                                                gpu::TextureDimension::D2,
                                                gpu::TextureFormat::Rgba8Unorm,
                                                gpu::TextureUsages::TEXTURE_BINDING,
                                                {}});
    if (gpu::stats::host_import_count(device) == none)
      QUORVEL_SKIP_NOT_APPLICABLE() << "the device makes no host mappings of its own";
  }
  struct Case {
    const char* name;
    std::function<void(quorvel_app::App&, quorvel_ecs::Entity)> stop;
  };
  const Case cases[] = {
      {"made inactive",
       [](quorvel_app::App& app, quorvel_ecs::Entity c) { app.world().get_mut<Camera>(c)->is_active = false; }},
      {"its target removed",
       [](quorvel_app::App& app, quorvel_ecs::Entity) {
         app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views.erase(
             2);
       }},
  };
  start_app(kSize);
  quorvel_pbr::light::point_light::PointLight light;
  light.intensity = 100000.0f;
  light.shadows_enabled = true;
  app.world().spawn(std::tuple{light, Transform::from_xyz(0, 1, -2)});
  StandardMaterial red;
  red.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 0, 0, 1});
  red.unlit = true;
  app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(2.0f))},
                               MeshMaterial3d<StandardMaterial>{add(red)}, Transform::from_translation({0, 0, -5})});
  const offscreen_draw::Rgba reference = texel(frame(4), kSize / 2, kSize / 2);
  ASSERT_EQ(reference, (offscreen_draw::Rgba{255, 0, 0, 255}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = gpu::stats::host_import_count(device);
    quorvel_render::render_resource::Texture target = core3d_test::gpu_context().resources.device.create_texture(
        {"large",
         {kLarge, kLarge, 1},
         1,
         1,
         gpu::TextureDimension::D2,
         gpu::TextureFormat::Rgba8UnormSrgb,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
         {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[2] = {
        target.create_view(), kLarge, kLarge, gpu::TextureFormat::Rgba8UnormSrgb};
    Camera camera;
    camera.order = 1;
    camera.target = RenderTarget::texture_view({2});
    const quorvel_ecs::Entity second =
        app.world()
            .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, camera,
                              quorvel_render::view::Msaa::Off, quorvel_core_pipeline::tonemapping::Tonemapping::None,
                              quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                              quorvel_render::camera::Exposure{0.0f}})
            .id();
    frame(4);
    // Its target, its two main textures and its depth.
    EXPECT_GE(gpu::stats::host_import_count(device), before + 4);
    c.stop(app, second);
    // The cache lets a texture go at the third upkeep without a hand-out.
    EXPECT_EQ(texel(frame(5), kSize / 2, kSize / 2), reference);
    device.poll_wait();
    EXPECT_EQ(gpu::stats::host_import_count(device), before + 1) << "only the target the test holds is left";
    app.world().despawn(second);
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views.erase(2);
    frame(1);
  }
}

}  // namespace
}  // namespace camera_release_gpu_test
