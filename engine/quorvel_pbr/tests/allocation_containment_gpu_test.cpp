// What the device cannot hold, beside the offscreen fixture's reference camera (an unlit red quad
// read back): instances past max_buffer_size on a device whose limit is lowered, a camera whose
// main textures or depth texture the device refuses to make, and an image whose texture it
// refuses. Each costs only itself: the reference draws,
// the GPU layer sees no call it refuses (the fixture fails a test on any), and one error names
// the bad item however many frames it stays bad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gpu/stats.hpp"
#include "offscreen_draw_support.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace allocation_containment_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::camera::Camera;
using quorvel_render::camera::RenderTarget;
using quorvel_render::view::visibility::RenderLayers;
using quorvel_transform::components::transform::Transform;
using quorvel_utils::log::Level;
using quorvel_utils::log::LevelFilter;
constexpr std::uint32_t kSize = 16;
constexpr offscreen_draw::Rgba kRed{255, 0, 0, 255};
constexpr offscreen_draw::Rgba kGreen{0, 255, 0, 255};

class AllocationContainment : public offscreen_draw::OffscreenDraw {
 protected:
  void TearDown() override {
    gpu::stats::set_allocation_cap(core3d_test::gpu_context().resources.device.gpu(), std::nullopt);
    OffscreenDraw::TearDown();
  }
  // The reference camera sees the red quad on layer 0.
  void start(const std::function<void(quorvel_app::App&)>& plugins = {}) {
    start_app(kSize, plugins);
    app.world().entity_mut(camera).insert(RenderLayers::layer(0));
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(2.0f))},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{add(unlit(1, 0, 0))},
                                 Transform::from_translation({0, 0, -5}), RenderLayers::layer(0)});
  }
  StandardMaterial unlit(float r, float g, float b) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{r, g, b, 1});
    m.unlit = true;
    return m;
  }
  // A square texture of `side` as manual view `id`, for a camera to draw into.
  quorvel_render::render_resource::Texture target(std::uint32_t id, std::uint32_t side) {
    auto texture = core3d_test::gpu_context().resources.device.create_texture(
        {"target",
         {side, side, 1},
         1,
         1,
         gpu::TextureDimension::D2,
         gpu::TextureFormat::Rgba8UnormSrgb,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC,
         {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[id] = {
        texture.create_view(), side, side, gpu::TextureFormat::Rgba8UnormSrgb};
    return texture;
  }
  // A camera of order 1 at the origin looking down -z into `into`, seeing `layer`.
  Entity spawn_second(std::uint32_t id, RenderLayers layer) {
    return spawn_second(RenderTarget::texture_view({id}), std::move(layer));
  }
  Entity spawn_second(RenderTarget into, RenderLayers layer) {
    Camera c;
    c.order = 1;
    c.target = std::move(into);
    c.clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
        quorvel_color::Color(quorvel_color::LinearRgba{0, 0, 0, 1}));
    return app.world()
        .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c, quorvel_render::view::Msaa::Off,
                          quorvel_core_pipeline::tonemapping::Tonemapping::None,
                          quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                          quorvel_render::camera::Exposure{0.0f}, std::move(layer)})
        .id();
  }
  offscreen_draw::Rgba reference_centre(int updates) { return texel(frame(updates), kSize / 2, kSize / 2); }
  static offscreen_draw::Rgba texel_of(const quorvel_render::render_resource::Texture& t, std::uint32_t x,
                                       std::uint32_t y) {
    const std::uint32_t side = t.gpu().size().width;
    const auto pixels = core3d_test::read_texture(t.gpu(), side, side);
    const std::size_t i = (std::size_t(y) * side + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
};

// Buffers of 4 MiB hold 26,214 instance records of 160 bytes: the reference quad and 26,213 of
// the 32,400 squares, one on each texel of a 180 x 180 target.
constexpr std::uint64_t kBufferLimit = 4 << 20;
constexpr std::uint32_t kSide = 180;
constexpr std::uint32_t kKept = std::uint32_t(kBufferLimit / 160) - 1;

enum class Mode { Gpu, GpuCulling, Cpu };
class InstanceLimit : public AllocationContainment, public ::testing::WithParamInterface<Mode> {};

TEST_P(InstanceLimit, InstancesPastOneBufferAreLeftOutWithOneErrorAndTheRestDraw) {
  render_test::device_limits_override() = [](gpu::Limits& limits) {
    limits.max_buffer_size = kBufferLimit;
    limits.max_storage_buffer_binding_size =
        std::min<std::uint32_t>(limits.max_storage_buffer_binding_size, std::uint32_t(kBufferLimit));
  };
  if (core3d_test::gpu_context().resources.device.limits().max_buffer_size != kBufferLimit) {
    QUORVEL_SKIP_NOT_APPLICABLE() << "the shared device was made before this test (run it in a process of its own)";
  }
  start([](quorvel_app::App& app) {
    using quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport;
    if (GetParam() == Mode::Cpu) {
      app.require_sub_app(quorvel_render::RenderApp{})
          .world()
          .insert_resource(GpuPreprocessingSupport{GpuPreprocessingSupport::Level::Unsupported});
    }
  });
  const auto squares = target(2, kSide);
  const Entity second = spawn_second(2, RenderLayers::layer(1));
  if (GetParam() == Mode::GpuCulling) {
    for (Entity e : {camera, second})
      app.world().entity_mut(e).insert(quorvel_render::view::extracted_view::GpuCulling{});
  }
  const float texel = 2.0f * 5.0f * std::tan(float(M_PI) / 8.0f) / float(kSide);
  const auto square = add(offscreen_draw::facing_quad(0.4f * texel));
  const auto green = add(unlit(0, 1, 0));
  for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
    app.world().spawn(std::tuple{
        quorvel_render::mesh::Mesh3d{square}, quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{green},
        Transform::from_translation(offscreen_draw::on_plane(float(i % kSide), float(i / kSide), kSide, 5.0f)),
        RenderLayers::layer(1)});
  }
  quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
  EXPECT_EQ(reference_centre(4), kRed);
  EXPECT_EQ(reference_centre(2), kRed);
  const auto pixels = core3d_test::read_texture(squares.gpu(), kSide, kSide);
  std::uint32_t drawn = 0;
  for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
    drawn += offscreen_draw::Rgba{pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2], pixels[i * 4 + 3]} == kGreen;
  }
  EXPECT_EQ(drawn, kKept);
  const auto records = logs->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Error);
  EXPECT_NE(records[0].message.find("Not rendering " + std::to_string(kSide * kSide - kKept) + " instances"),
            std::string::npos)
      << records[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, InstanceLimit, ::testing::Values(Mode::Gpu, Mode::GpuCulling, Mode::Cpu), [](const auto& info) {
      return std::string(info.param == Mode::Gpu ? "Gpu" : info.param == Mode::GpuCulling ? "GpuCulling" : "Cpu");
    });

// A camera on a 4096 x 4096 target while the device makes nothing past 32 MiB (the shadow maps
// of a view take 24): its main textures (64 MiB each) are refused, the camera is named once and
// left out, and only a new target tries it again.
TEST_F(AllocationContainment, ACameraWhoseTexturesTheDeviceRefusesCostsOnlyItselfUntilItsTargetChanges) {
  start();
  const auto large = target(2, 4096);
  const auto small = target(3, kSize);
  quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
  gpu::stats::set_allocation_cap(core3d_test::gpu_context().resources.device.gpu(), 32u << 20);
  const Entity second = spawn_second(2, RenderLayers::layer(0));
  EXPECT_EQ(reference_centre(4), kRed);
  auto records = logs->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Error);
  EXPECT_NE(records[0].message.find("Camera " + second.to_string() + " "), std::string::npos) << records[0].message;

  // Memory to spare again, but the target is the one that failed: the camera stays out.
  gpu::stats::set_allocation_cap(core3d_test::gpu_context().resources.device.gpu(), std::nullopt);
  EXPECT_EQ(reference_centre(3), kRed);
  EXPECT_NE(texel_of(large, 2048, 2048), kRed);

  app.world().get_mut<Camera>(second)->target = RenderTarget::texture_view({3});
  EXPECT_EQ(reference_centre(4), kRed);
  EXPECT_EQ(texel_of(small, kSize / 2, kSize / 2), kRed);
  EXPECT_EQ(logs->records().size(), 1u);
}

// An image of 4096 x 4096 (64 MiB) as a camera's target while the device makes nothing past
// 32 MiB: its texture is refused, so the image is not prepared (one error naming it) and its
// camera has nothing to draw into; memory to spare again does not retry it, a change does.
TEST_F(AllocationContainment, AnImageWhoseTextureTheDeviceRefusesCostsOnlyItselfUntilItChanges) {
  start();
  auto image_of = [](std::uint32_t side) {
    const std::uint8_t grey[] = {90, 90, 90, 255};
    quorvel_image::image::Image image = quorvel_image::image::Image::new_fill(
        {side, side, 1}, gpu::TextureDimension::D2, grey, gpu::TextureFormat::Rgba8UnormSrgb,
        quorvel_asset::render_asset::RenderAssetUsages::all());
    image.texture_descriptor.usage = gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST |
                                     gpu::TextureUsages::COPY_SRC | gpu::TextureUsages::RENDER_ATTACHMENT;
    return image;
  };
  const auto image = add(image_of(4096));
  quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
  gpu::stats::set_allocation_cap(core3d_test::gpu_context().resources.device.gpu(), 32u << 20);
  spawn_second(RenderTarget::image(image), RenderLayers::layer(0));
  EXPECT_EQ(reference_centre(4), kRed);
  auto records = logs->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Error);
  EXPECT_NE(records[0].message.find("GpuImage for " + image.id().debug_format() + " cannot be prepared: "),
            std::string::npos)
      << records[0].message;
  EXPECT_NE(records[0].message.find("its texture (4096 x 4096 x 1 Rgba8UnormSrgb) was refused by the device: "),
            std::string::npos)
      << records[0].message;

  using quorvel_render::texture::gpu_image::GpuImage;
  auto prepared = [&] { return render_world().resource<quorvel_render::RenderAssets<GpuImage>>().get(image.id()); };
  gpu::stats::set_allocation_cap(core3d_test::gpu_context().resources.device.gpu(), std::nullopt);
  EXPECT_EQ(reference_centre(3), kRed);
  EXPECT_EQ(prepared(), nullptr) << "an unchanged image is not tried again";

  *app.world().get_resource_mut<quorvel_asset::Assets<quorvel_image::image::Image>>()->get_mut(image.id()) =
      image_of(kSize);
  EXPECT_EQ(reference_centre(4), kRed);
  ASSERT_NE(prepared(), nullptr);
  EXPECT_EQ(texel_of(prepared()->texture, kSize / 2, kSize / 2), kRed);
  EXPECT_EQ(logs->records().size(), 1u);
}

// A camera whose depth texture the device refuses (usages its format does not take: storage)
// costs only itself, named once, until its target changes; a camera sharing nothing with it
// draws the frame meanwhile.
TEST_F(AllocationContainment, ACameraWhoseDepthTextureTheDeviceRefusesCostsOnlyItselfUntilItsTargetChanges) {
  start();
  const auto refused = target(2, kSize);
  const auto fresh = target(3, kSize);
  quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
  const Entity second = spawn_second(2, RenderLayers::layer(0));
  quorvel_core_pipeline::core_3d::camera_3d::Camera3d storage_depth;
  storage_depth.depth_texture_usages.value =
      std::uint32_t(gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::STORAGE_BINDING);
  app.world().entity_mut(second).insert(storage_depth);
  EXPECT_EQ(reference_centre(4), kRed);
  EXPECT_EQ(reference_centre(2), kRed);
  auto records = logs->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Error);
  EXPECT_NE(records[0].message.find("Camera " + second.to_string() + " "), std::string::npos) << records[0].message;
  EXPECT_NE(records[0].message.find("depth texture"), std::string::npos) << records[0].message;
  EXPECT_NE(texel_of(refused, kSize / 2, kSize / 2), kRed);

  // Usages the format takes, on the same target: it stays out until the target changes.
  app.world().entity_mut(second).insert(quorvel_core_pipeline::core_3d::camera_3d::Camera3d{});
  EXPECT_EQ(reference_centre(3), kRed);
  EXPECT_NE(texel_of(refused, kSize / 2, kSize / 2), kRed);
  app.world().get_mut<Camera>(second)->target = RenderTarget::texture_view({3});
  EXPECT_EQ(reference_centre(4), kRed);
  EXPECT_EQ(texel_of(fresh, kSize / 2, kSize / 2), kRed);
  EXPECT_EQ(logs->records().size(), 1u);
}

// A camera on a 2048 x 2048 target that takes up, while the device makes nothing past 4 MiB, an
// effect whose view textures it has not made yet: its prepass textures, its deferred G-buffer or
// its occlusion textures are refused, so it is left out with one error naming it and the
// texture, however many frames follow, and the reference draws the frame it draws alone.
TEST_F(AllocationContainment, ACameraWhoseEffectTexturesTheDeviceRefusesCostsOnlyItself) {
  using Equip = void (*)(quorvel_ecs::world::EntityWorldMut&);
  namespace markers = quorvel_core_pipeline::prepass;
  struct Case {
    const char* name;
    Equip before;      // drawn with for a few frames, its textures made
    Equip refused;     // then taken up under the cap
    std::string what;  // the start of the refused texture's name
  };
  const Case cases[] = {
      {"depth and normal prepasses", [](quorvel_ecs::world::EntityWorldMut&) {},
       [](quorvel_ecs::world::EntityWorldMut& e) { e.insert(std::tuple{markers::DepthPrepass{}, markers::NormalPrepass{}}); },
       "prepass_depth_texture"},
      {"the deferred prepass",
       [](quorvel_ecs::world::EntityWorldMut& e) { e.insert(std::tuple{markers::DepthPrepass{}}); },
       [](quorvel_ecs::world::EntityWorldMut& e) { e.insert(std::tuple{markers::DeferredPrepass{}}); },
       "prepass_deferred_texture"},
      {"ambient occlusion",
       [](quorvel_ecs::world::EntityWorldMut& e) { e.insert(std::tuple{markers::DepthPrepass{}, markers::NormalPrepass{}}); },
       [](quorvel_ecs::world::EntityWorldMut& e) { e.insert(std::tuple{quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion{}}); },
       "ssao_"},
  };
  start();
  const std::vector<std::uint8_t> alone = frame(4);
  ASSERT_EQ(texel(alone, kSize / 2, kSize / 2), kRed);
  std::uint32_t id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto large = target(id, 2048);
    const Entity second = spawn_second(id++, RenderLayers::layer(0));
    {
      auto e = app.world().entity_mut(second);
      c.before(e);
    }
    EXPECT_EQ(frame(3), alone);
    EXPECT_EQ(texel_of(large, 1024, 1024), kRed) << "drawn before the cap";

    quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
    gpu::stats::set_allocation_cap(core3d_test::gpu_context().resources.device.gpu(), 4u << 20);
    {
      auto e = app.world().entity_mut(second);
      c.refused(e);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(1), alone) << "frame " << i;
    gpu::stats::set_allocation_cap(core3d_test::gpu_context().resources.device.gpu(), std::nullopt);
    const auto records = logs->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Error);
    EXPECT_NE(records[0].message.find("Camera " + second.to_string() + " is not drawn: the device could not make its " +
                                      c.what),
              std::string::npos)
        << records[0].message;
    app.world().despawn(second);
  }
}

// A second camera's small grey quad and two shadowing point lights over a grey wall, their shadow
// maps then grown to 2048 texels a side (192 MiB) while the device makes nothing past 32 MiB: the
// maps are refused, so the frame is the one drawn with the shadows off, one error says so for as
// long as they stay refused, the first camera draws, and the shadows come back once the maps can
// be made.
TEST_F(AllocationContainment, ShadowMapsTheDeviceRefusesCostOnlyTheShadows) {
  start();
  const auto lit = target(2, kSize);
  spawn_second(2, RenderLayers::layer(1));
  auto seen = [&](int updates) {
    for (int i = 0; i < updates; ++i) app.update();
    return core3d_test::read_texture(lit.gpu(), kSize, kSize);
  };
  StandardMaterial grey;
  grey.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.8f, 0.8f, 0.8f, 1.0f});
  const auto grey_material = add(grey);
  app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(0.5f))},
                               quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{grey_material},
                               Transform::from_xyz(0.5f, 0.3f, -4.0f), RenderLayers::layer(1)});
  quorvel_pbr::light::PointLight key;
  key.intensity = 1000.0f;
  key.range = 20.0f;
  key.shadows_enabled = true;
  // Two, so that the maps would have two cubes.
  const Entity lights[] = {
      app.world().spawn(std::tuple{key, Transform::from_xyz(1.5f, 1.0f, -2.0f), RenderLayers::layer(1)}).id(),
      app.world().spawn(std::tuple{key, Transform::from_xyz(-1.5f, -1.0f, -3.0f), RenderLayers::layer(1)}).id()};
  app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(4.0f))},
                               quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{grey_material},
                               Transform::from_xyz(0.0f, 0.0f, -9.0f), RenderLayers::layer(1)});
  auto shadows = [&](bool on) {
    for (Entity light : lights) app.world().get_mut<quorvel_pbr::light::PointLight>(light)->shadows_enabled = on;
  };
  shadows(false);
  const std::vector<std::uint8_t> unshadowed = seen(4);
  shadows(true);
  const std::vector<std::uint8_t> shadowed = seen(4);
  ASSERT_NE(shadowed, unshadowed) << "the quad's shadow falls on the wall";

  quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
  gpu::stats::set_allocation_cap(core3d_test::gpu_context().resources.device.gpu(), 32u << 20);
  app.world().resource<quorvel_pbr::light::PointLightShadowMap>().size = 2048;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen(1), unshadowed) << "frame " << i;
    EXPECT_EQ(texel(frame(0), kSize / 2, kSize / 2), kRed) << "frame " << i;
  }
  gpu::stats::set_allocation_cap(core3d_test::gpu_context().resources.device.gpu(), std::nullopt);
  app.world().resource<quorvel_pbr::light::PointLightShadowMap>().size = 1024;
  EXPECT_EQ(seen(4), shadowed);
  const auto records = logs->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Error);
  EXPECT_NE(records[0].message.find("Lights are drawn without shadows: the device could not make the shadow maps"),
            std::string::npos)
      << records[0].message;
}

}  // namespace
}  // namespace allocation_containment_gpu_test
