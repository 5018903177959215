// The package's example as its README shows it, compiled and run here so the two stay one.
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

namespace game {
using quorvel_ui::Node;
using quorvel_ui::Val;

struct Toolbar {
  quorvel_ecs::Entity tools, canvas;
};

// A 400 by 100 pixel bar whose two children share its width one to three, a 20 pixel gap
// between them.
void setup(quorvel_ecs::Commands commands, quorvel_ecs::ResMut<Toolbar> toolbar) {
  Node bar;
  bar.width = Val::px(400);
  bar.height = Val::px(100);
  bar.column_gap = Val::px(20);
  Node tools, canvas;
  tools.flex_grow = 1;
  canvas.flex_grow = 3;
  quorvel_ecs::Entity root = commands.spawn(bar).id();
  quorvel_hierarchy::child_builder::spawn_children(commands, root, [&](auto& children) {
    toolbar->tools = children.spawn(tools).id();
    toolbar->canvas = children.spawn(canvas).id();
  });
}
}  // namespace game

QUORVEL_TYPE(game::Toolbar);
QUORVEL_SYSTEM(game::setup);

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
  app.add_systems(quorvel_app::Startup{}, quorvel_ecs::system::make_system<&game::setup>());
  app.update();
  const game::Toolbar& toolbar = app.world().resource<game::Toolbar>();
  EXPECT_EQ(app.world().get<quorvel_ui::ComputedNode>(toolbar.tools)->size, (Vec2{95, 100}));
  EXPECT_EQ(app.world().get<quorvel_ui::ComputedNode>(toolbar.canvas)->size, (Vec2{285, 100}));
}

}  // namespace
