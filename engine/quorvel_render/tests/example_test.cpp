// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here:
// a component of the main world reaches the render world, where the render systems read it.
#include <gtest/gtest.h>

#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_time/time.hpp"
#include "render_app_util.hpp"

#include "readme/example_test_1.inc"  // the README's example 1

namespace {

class ReadmeExample : public render_test::RenderAppTest {};

TEST_F(ReadmeExample, AnExtractedComponentReachesTheRenderWorldEachFrame) {
  quorvel_app::App app;
  render_test::init_io_pool();
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(render_test::provided_render_plugin());
  app.add_plugins(quorvel_core::FrameCountPlugin{});
  app.init_resource<quorvel_time::Time<>>();
  app.add_systems(quorvel_app::First{}, quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
#include "readme/example_test_2.inc"  // the README's example 2
  app.init_resource<game::Lamp>();
  app.add_systems(quorvel_app::Startup{}, quorvel_ecs::system::make_system<&game::spawn_lamp>());
  render_test::start(app);
  app.update();

  const quorvel_ecs::Entity lamp = app.world().resource<game::Lamp>().entity;
  const auto* render_entity = app.world().get<quorvel_render::sync_world::RenderEntity>(lamp);
  ASSERT_NE(render_entity, nullptr) << "synced";
  const quorvel_ecs::World& render_world = app.require_sub_app(quorvel_render::RenderApp{}).world();
  const game::Glow* extracted = render_world.get<game::Glow>(render_entity->id());
  ASSERT_NE(extracted, nullptr) << "extraction copied it";
  EXPECT_EQ(extracted->strength, 2.5f);
}

}  // namespace
