// The package's example included from its README's blocks (readme/*.inc, made by the build) and drawn here:
// a 3D camera whose HDR frame tonemapping brings back into range.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "core_3d_app.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "shader_gpu/shader_gpu.hpp"

#include "readme/example_test_1.inc"  // the README's example 1

namespace {

class ReadmeExample : public core3d_test::Core3dAppTest {};

TEST_F(ReadmeExample, TonemappingBringsAnHdrFrameIntoRange) {
  constexpr std::uint32_t kSize = 16;
  quorvel_app::App app;
  shader_gpu::install_ir_translator();
  core3d_test::add_core_3d(app, false);
#include "readme/example_test_2.inc"  // the README's example 2
  core3d_test::start(app);
  // Texture view 1: what a window or an image target would be.
  const auto& device = core3d_test::gpu_context().resources.device;
  quorvel_render::render_resource::Texture output =
      device.create_texture({"output", {kSize, kSize, 1}, 1, 1, gpu::TextureDimension::D2,
                             gpu::TextureFormat::Rgba8UnormSrgb,
                             gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC, {}});
  app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
      output.create_view(), kSize, kSize, gpu::TextureFormat::Rgba8UnormSrgb};
  auto frame = [&] {
    for (int i = 0; i < 5; ++i) app.update();  // until the pipelines compiled
    return core3d_test::read_texture(output.gpu(), kSize, kSize);
  };
  // 0.8 linear is 231 in sRGB; unmapped, the sky would clip to 255.
  const std::vector<std::uint8_t> mapped = frame();
  ASSERT_EQ(mapped.size(), std::size_t(kSize) * kSize * 4);
  EXPECT_NEAR(mapped[0], 231, 2);
  EXPECT_EQ(mapped[0], mapped[1]);
  EXPECT_EQ(mapped[0], mapped[4 * (kSize * kSize - 1)]) << "the whole frame";
}

}  // namespace
