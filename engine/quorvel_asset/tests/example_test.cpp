// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here.
#include <gtest/gtest.h>

#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"

#include "readme/example_test_1.inc"  // the README's example 1

namespace {

TEST(ReadmeExample, AnAddedAssetIsReadBackThroughItsHandle) {
  quorvel_app::App app;
#include "readme/example_test_2.inc"  // the README's example 2
  app.init_resource<game::Library>();
  app.add_systems(quorvel_app::Startup{}, quorvel_ecs::system::make_system<&game::write_poem>());
  app.update();
  app.update();
  const game::Library& library = app.world().resource<game::Library>();
  const game::Poem* poem = app.world().resource<quorvel_asset::Assets<game::Poem>>().get(library.poem);
  ASSERT_NE(poem, nullptr);
  EXPECT_EQ(poem->text, "the moon in the well");
}

}  // namespace
