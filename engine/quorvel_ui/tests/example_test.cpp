// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here.
#include <gtest/gtest.h>

#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "quorvel_window/plugin.hpp"

#include "readme/example_test_1.inc"  // the README's example 1

namespace {

using quorvel_math::Vec2;

TEST(ReadmeExample, ANodeTreeIsLaidOutInTheFrameItIsSpawned) {
  quorvel_app::App app;
  // What DefaultPlugins brings before the interface, less the renderer.
  app.add_plugins(quorvel_core::TaskPoolPlugin{});
  app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
  app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
  app.add_plugins(quorvel_input::InputPlugin{});
  app.add_plugins(quorvel_window::WindowPlugin{});
  app.init_resource<quorvel_asset::Assets<quorvel_image::image::Image>>();
  app.init_resource<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>>();
  app.add_plugins(quorvel_ui::UiPlugin{});
  // The camera the interface lays out for, its target size given as the renderer would.
  quorvel_render::camera::camera::Camera camera;
  camera.computed.target_info = quorvel_render::camera::camera::RenderTargetInfo{{640, 480}, 1.0f};
  app.world().spawn(std::tuple{std::move(camera)});

  app.init_resource<game::Toolbar>();
#include "readme/example_test_2.inc"  // the README's example 2
}

}  // namespace
