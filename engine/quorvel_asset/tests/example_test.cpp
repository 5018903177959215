// The package's example as its README shows it, compiled and run here so the two stay one.
#include <gtest/gtest.h>

#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"

namespace game {
using quorvel_asset::Assets;
using quorvel_asset::Handle;

struct Poem {
  std::string text;
};
struct Library {
  Handle<Poem> poem;
};

// Adding an asset gives a strong handle: the poem lives while a handle to it does.
void write_poem(quorvel_ecs::ResMut<Assets<Poem>> poems, quorvel_ecs::ResMut<Library> library) {
  library->poem = poems->add(Poem{"the moon in the well"});
}
}  // namespace game

QUORVEL_TYPE(game::Poem);
QUORVEL_TYPE(game::Library);
QUORVEL_SYSTEM(game::write_poem);

namespace {

TEST(ReadmeExample, AnAddedAssetIsReadBackThroughItsHandle) {
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  quorvel_asset::init_asset<game::Poem>(app);  // its storage, events and systems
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
