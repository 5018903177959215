// Order-independent transparency's data side: the shared lists exist from the start and grow
// to the largest camera, each camera's settings get an aligned record, and MSAA is refused.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core_3d_app.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_utils/testing.hpp"

namespace oit_test {
namespace {

using quorvel_core_pipeline::oit::OitBuffers;
using quorvel_core_pipeline::oit::OrderIndependentTransparencySettings;
using quorvel_core_pipeline::oit::OrderIndependentTransparencySettingsOffset;
using quorvel_ecs::Entity;
using quorvel_ecs::World;

class Oit : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app);
    app.add_plugins(quorvel_core_pipeline::oit::OrderIndependentTransparencyPlugin{});
    core3d_test::start(app);
  }
  World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  const OitBuffers& buffers() { return rw().resource<OitBuffers>(); }
  Entity camera(std::uint32_t w, std::uint32_t h, std::int32_t layers) {
    const quorvel_render::camera::ExtractedCamera c{.target = std::nullopt,
                                                   .viewport = std::nullopt,
                                                   .physical_viewport_size = std::nullopt,
                                                   .physical_target_size = quorvel_math::UVec2{w, h},
                                                   .render_graph = quorvel_core_pipeline::core_3d::Core3d{}.intern(),
                                                   .output_mode = {},
                                                   .clear_color = {}};
    return rw().spawn(std::tuple{c, OrderIndependentTransparencySettings{layers, 0.5f}}).id();
  }
  std::uint32_t offset_of(Entity e) { return rw().get<OrderIndependentTransparencySettingsOffset>(e)->offset; }
  quorvel_app::App app;
};

TEST_F(Oit, ListsGrowToTheLargestCameraAndEachCameraGetsItsRecord) {
  app.update();
  // Nobody uses it: one-element lists, no settings buffer.
  EXPECT_EQ(buffers().layers.buffer->size(), 8u);
  EXPECT_EQ(buffers().layer_ids.buffer->size(), 4u);
  EXPECT_FALSE(buffers().settings.buffer);

  const Entity big = camera(64, 32, 8);
  const Entity small = camera(16, 16, 2);
  app.update();
  EXPECT_EQ(buffers().layers.capacity, 64u * 32u * 8u);
  EXPECT_EQ(buffers().layers.buffer->size(), 64u * 32u * 8u * 8u);
  EXPECT_EQ(buffers().layer_ids.buffer->size(), 64u * 32u * 4u);
  const std::uint32_t alignment =
      rw().resource<quorvel_render::renderer::RenderDevice>().limits().min_uniform_buffer_offset_alignment;
  const std::uint32_t stride = (8 + alignment - 1) / alignment * alignment;
  EXPECT_EQ((std::set<std::uint32_t>{offset_of(big), offset_of(small)}), (std::set<std::uint32_t>{0, stride}));
  EXPECT_EQ(buffers().settings.buffer->size(), 2u * stride);

  // One camera left: the buffer keeps its size and the camera takes the first slot.
  rw().despawn(big);
  app.update();
  EXPECT_EQ(offset_of(small), 0u);
  EXPECT_EQ(buffers().settings.buffer->size(), 2u * stride);
  EXPECT_EQ(buffers().layers.capacity, 64u * 32u * 8u) << "the lists never shrink";
}

TEST_F(Oit, NewThreeDCamerasOnATransparencyTargetGetABindableDepthTexture) {
  using quorvel_core_pipeline::core_3d::camera_3d::Camera3d;
  using quorvel_render::camera::Camera;
  using quorvel_render::camera::RenderTarget;
  World& main = app.world();
  main.spawn(std::tuple{quorvel_window::window::PrimaryWindow{}});
  const Entity existing = main.spawn(std::tuple{Camera3d{}}).id();
  app.update();
  // The camera with the settings draws to the primary window; the new cameras on it, with the
  // settings or not, get the usages; one drawing to an image does not.
  const Entity oit = main.spawn(std::tuple{Camera3d{}, quorvel_render::view::Msaa::Off,
                                           OrderIndependentTransparencySettings{}}).id();
  const Entity same_window = main.spawn(std::tuple{Camera3d{}}).id();
  Camera to_image;
  to_image.target = RenderTarget::image({});
  const Entity elsewhere = main.spawn(std::tuple{Camera3d{}, to_image}).id();
  app.update();
  const std::uint32_t bindable = std::uint32_t(gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING);
  const std::uint32_t plain = std::uint32_t(gpu::TextureUsages::RENDER_ATTACHMENT);
  for (auto [e, usages] : {std::pair{oit, bindable}, std::pair{same_window, bindable}, std::pair{elsewhere, plain},
                           std::pair{existing, plain}}) {
    EXPECT_EQ(main.get<Camera3d>(e)->depth_texture_usages.value, usages) << e.to_string();
  }
}

TEST(OitSettings, TheLayersThatFitStayWithinOneStorageBindingAndTheResolvesList) {
  using quorvel_core_pipeline::oit::layers_that_fit;
  constexpr std::uint64_t kU32Max = 0xffffffffull;
  constexpr std::int32_t kMost = OrderIndependentTransparencySettings::MAX_LAYER_COUNT;
  struct Case {
    std::uint64_t pixels, limit;
    std::int32_t fit;
  };
  const Case cases[] = {
      {64 * 64, 64 << 10, 2},            // 32 KiB a layer
      {64 * 64, (64 << 10) - 1, 1},      // a byte short of the second
      {128 * 128, 64 << 10, 0},          // not one layer
      {1920 * 1080, 128 << 20, 8},       // lavapipe's binding at 1080p: the default count fits
      {1920 * 1200, 128 << 20, 7},       // and at 1920x1200 it does not
      {1, kU32Max, kMost},               // never past what the resolve sorts
      {0, 0, kMost},                     // a target of no pixels takes nothing
      {kU32Max * kU32Max, kU32Max, 0},   // the largest target a camera can name
      {4096, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pixels) + " pixels, " + std::to_string(c.limit) + " bytes");
    EXPECT_EQ(layers_that_fit(c.pixels, c.limit), c.fit);
  }
}

TEST(OitSettings, MoreThanOneSampleIsRefused) {
  World world;
  world.spawn(std::tuple{quorvel_render::view::Msaa::Off, OrderIndependentTransparencySettings{}});
  auto check = quorvel_ecs::system::make_system<&quorvel_core_pipeline::oit::check_msaa>();
  check->initialize(world);
  check->run(world);
  world.spawn(std::tuple{quorvel_render::view::Msaa::Sample4, OrderIndependentTransparencySettings{}});
  EXPECT_PANIC(check->run(world), "MSAA is not supported when using OrderIndependentTransparency");
}

}  // namespace
}  // namespace oit_test
