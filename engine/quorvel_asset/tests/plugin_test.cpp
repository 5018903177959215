// AssetPlugin with its default settings and with source builders given before it builds.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quorvel_ecs/reflect/app_type_registry.hpp"

#include "server_support.hpp"

namespace server_test {
namespace {

using io_test::TempDir;
using io_test::write_file;

// The request is for "a.note" while the file is written to "assets/a.note", so the load succeeds
// only if the default source starts at the assets folder below the base and not at the base
// itself.
TEST(AssetPluginTest, DefaultSourceIsTheAssetsFolderBelowTheBase) {
  TempDir dir;
  write_file(dir.path() / "assets/a.note", "from the base");
  ::setenv("QUORVEL_ASSET_ROOT", dir.path().c_str(), 1);
  init_pool();
  quorvel_app::App app;
  // The environment variable is set just before this call and removed just after it, so the base
  // folder has to be read while the plugin is being added, not at the first load.
  app.add_plugins(AssetPlugin{});
  ::unsetenv("QUORVEL_ASSET_ROOT");
  init_asset<Note>(app);
  register_asset_loader(app, server::erase_loader(NoteLoader{}));
  AssetServer server = app.world().resource<AssetServer>();
  Handle<Note> h = server.load<Note>("a.note");
  // Gives up after 5000 turns of one update and a millisecond's sleep, so a load that never ends
  // shows as a failed check below instead of a hang.
  for (int i = 0; i < 5000 && !server.load_state(h.id()).is_loaded(); ++i) {
    app.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(app.world().resource<Assets<Note>>().get(h), nullptr);
  EXPECT_EQ(app.world().resource<Assets<Note>>().get(h)->text, "from the base");
  const auto& builders = app.world().resource<io::source::AssetSourceBuilders>();
  EXPECT_TRUE(builders.default_source.has_value());
  EXPECT_EQ(builders.sources.count(path::SharedText::from_static("embedded")), 1u);
}

TEST(AssetPluginTest, EmbeddedBuilderIsReplacedAndAGivenDefaultKept) {
  TempDir given;
  write_file(given.path() / "g.note", "given");
  init_pool();
  quorvel_app::App app;
  io::source::AssetSourceBuilders builders;
  builders.default_source = io::file::file_source_builder(given.path().string(), std::nullopt);
  io::source::AssetSourceBuilder stale;  // no reader: would build no source
  builders.insert(path::SharedText::from_static("embedded"), std::move(stale));
  // The builders have to be in the world before the plugin is added, because the plugin works from
  // the resource it finds there.
  app.insert_resource(std::move(builders));
  app.add_plugins(AssetPlugin{});
  init_asset<Note>(app);
  register_asset_loader(app, server::erase_loader(NoteLoader{}));
  auto& registry = app.world().resource<io::embedded::EmbeddedAssetRegistry>();
  std::string text = "inside";
  registry.dir.insert_asset("e.note",
                            io::memory::MemoryBytes::shared(std::vector<std::uint8_t>(text.begin(), text.end())));
  AssetServer server = app.world().resource<AssetServer>();
  Handle<Note> g = server.load<Note>("g.note");
  Handle<Note> e = server.load<Note>("embedded://e.note");
  for (int i = 0; i < 5000 && !(server.load_state(g.id()).is_loaded() && server.load_state(e.id()).is_loaded()); ++i) {
    app.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(app.world().resource<Assets<Note>>().get(g)->text, "given");
  EXPECT_EQ(app.world().resource<Assets<Note>>().get(e)->text, "inside");
}

TEST(AssetPluginTest, HandlesIdsAndPathsAreInTheTypeRegistry) {
  init_pool();
  quorvel_app::App app;
  app.add_plugins(AssetPlugin{});
  init_asset<Note>(app);
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  // init_asset is called here for Note alone, so the LoadedFolder handle has to be registered
  // without a call by the test.
  for (const std::string& path :
       {quorvel_utils::type_path<Handle<Note>>(), quorvel_utils::type_path<AssetId<Note>>(),
        quorvel_utils::type_path<Handle<folder::LoadedFolder>>(), quorvel_utils::type_path<id::AssetIndex>(),
        quorvel_utils::type_path<id::Uuid>(), quorvel_utils::type_path<path::AssetPath>()}) {
    EXPECT_NE(registry->get_with_type_path(path), nullptr) << path;
  }
}

}  // namespace
}  // namespace server_test
