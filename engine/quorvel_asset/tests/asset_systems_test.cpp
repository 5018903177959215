// The per-type systems inside an application: drops become Unreferenced and Removed in the
// next update, events are published in `Last` in the order they were queued.
#include <gtest/gtest.h>

#include "quorvel_ecs/world/missing_resource.hpp"
#include "server_support.hpp"

namespace server_test {
namespace {

using Kind = AssetEvent<Note>::Kind;

TEST(AssetSystemsTest, EventsOfOneUpdateArriveInQueueOrderAndDropsFreeNextUpdate) {
  io_test::TempDir dir;
  AssetApp a(dir.path());
  a.update();
  Handle<Note> first = a.notes().add(Note{"a"});
  Handle<Note> second = a.notes().add(Note{"b"});
  Handle<Note> third = a.notes().add(Note{"c"});
  a.notes().get_mut(second);
  a.notes().remove(third);
  a.update();
  EXPECT_EQ(a.log.events, (std::vector{AssetEvent<Note>::added(first.id()), AssetEvent<Note>::added(second.id()),
                                       AssetEvent<Note>::added(third.id()), AssetEvent<Note>::modified(second.id()),
                                       AssetEvent<Note>::removed(third.id())}));
  a.log.events.clear();

  AssetId<Note> id = first.id();
  first = Handle<Note>();
  EXPECT_NE(a.notes().get(id), nullptr);  // freed only by the next update's drain
  a.update();
  EXPECT_EQ(a.notes().get(id), nullptr);
  EXPECT_EQ(a.log.events, (std::vector{AssetEvent<Note>::unreferenced(id), AssetEvent<Note>::removed(id)}));
  Handle<Note> reused = a.notes().add(Note{"d"});
  EXPECT_EQ(reused.id(), AssetId<Note>(AssetIndex{1, id.key.index.index}));
}

TEST(AssetSystemsTest, UpdateWithoutChangesSendsNothing) {
  io_test::TempDir dir;
  AssetApp a(dir.path());
  a.update();
  a.update();
  EXPECT_TRUE(a.log.events.empty());
  const auto& queue = a.app.world().resource<quorvel_ecs::event::Events<AssetEvent<Note>>>();
  EXPECT_EQ(queue.event_count, 0u);
}

TEST(AssetSystemsTest, SystemNamesAndPluginTypes) {
  EXPECT_EQ(quorvel_ecs::system::make_system<&track_assets<Note>>()->name(),
            "quorvel_asset::assets::Assets<server_test::Note>::track_assets");
  EXPECT_EQ(quorvel_ecs::system::make_system<&asset_events<LoadedFolder>>()->name(),
            "quorvel_asset::assets::Assets<quorvel_asset::folder::LoadedFolder>::asset_events");
  EXPECT_EQ(quorvel_ecs::system::make_system<&asset_events_condition<std::tuple<>>>()->name(),
            "quorvel_asset::assets::Assets<()>::asset_events_condition");
  io_test::TempDir dir;
  AssetApp a(dir.path());
  auto& world = a.app.world();
  EXPECT_TRUE(world.contains_resource<Assets<LoadedFolder>>());
  EXPECT_TRUE(world.contains_resource<Assets<LoadedUntypedAsset>>());
  EXPECT_TRUE(world.contains_resource<Assets<std::tuple<>>>());
  EXPECT_TRUE(world.contains_resource<quorvel_ecs::event::Events<UntypedAssetLoadFailedEvent>>());
  EXPECT_TRUE(world.contains_resource<io::embedded::EmbeddedAssetRegistry>());
  EXPECT_EQ(AssetPlugin().name(), "quorvel_asset::AssetPlugin");
  // The typed failure queue, named as a missing resource is.
  quorvel_ecs::World bare;
  EXPECT_PANIC((void)bare.resource<quorvel_ecs::event::Events<quorvel_asset::event::AssetLoadFailedEvent<Note>>>(),
               quorvel_ecs::world::missing_resource_text(
                   "quorvel_ecs::event::collections::Events<quorvel_asset::event::AssetLoadFailedEvent<"
                   "server_test::Note>>"));
}

TEST(AssetSystemsTest, RegisteringTwiceReplacesTheStorageAndKeepsTheQueues) {
  io_test::TempDir dir;
  AssetApp a(dir.path());
  Handle<Note> h = a.notes().add(Note{"a"});
  a.update();
  std::size_t sent = a.app.world().resource<quorvel_ecs::event::Events<AssetEvent<Note>>>().event_count;
  init_asset<Note>(a.app);
  EXPECT_EQ(a.notes().get(h), nullptr);
  EXPECT_EQ(a.app.world().resource<quorvel_ecs::event::Events<AssetEvent<Note>>>().event_count, sent);
}

TEST(AssetSystemsTest, UninitialisedTypeStopsTheRequest) {
  io_test::TempDir dir;
  AssetApp a(dir.path());
  EXPECT_TRUE(quorvel_utils::testing::expect_panic(
      [&] { (void)a.server().load<Unregistered>("x.other"); },
      "Cannot allocate an Asset Handle of type 'server_test::Unregistered' because the asset type has not been "
      "initialized. Make sure you have called `app.init_asset::<server_test::Unregistered>()`"));
}

}  // namespace
}  // namespace server_test

namespace server_test {
namespace {

// Clones dropped on several threads while updates drain the channel, and loads requested
// from several threads meanwhile: every asset is freed exactly once.
TEST(AssetSystemsTest, DropsAndRequestsFromManyThreadsDuringUpdates) {
  constexpr int kAssets = 400;
  constexpr int kThreads = 6;
  io_test::TempDir dir;
  for (int i = 0; i < 20; ++i) io_test::write_file(dir.path() / ("n" + std::to_string(i) + ".note"), "x");
  AssetApp a(dir.path());
  a.with_loaders();
  std::vector<Handle<Note>> handles;
  for (int i = 0; i < kAssets; ++i) handles.push_back(a.notes().add(Note{std::to_string(i)}));
  std::vector<std::vector<Handle<Note>>> per_thread(kThreads, handles);
  std::vector<AssetId<Note>> ids;
  for (const auto& h : handles) ids.push_back(h.id());
  handles.clear();
  a.update();
  std::atomic<int> running{kThreads};
  AssetServer server = a.server();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto& list = per_thread[t];
      for (std::size_t i = 0; i < list.size(); ++i) {
        list[i] = Handle<Note>();
        if (i % 40 == 0) {
          Handle<Note> loaded = server.load<Note>("n" + std::to_string((i / 40 + t) % 20) + ".note");
        }
      }
      running.fetch_sub(1);
    });
  }
  while (running.load() > 0) a.update();
  for (auto& th : threads) th.join();
  for (int i = 0; i < 3; ++i) a.update();
  for (AssetId<Note> id : ids) {
    EXPECT_EQ(a.notes().get(id), nullptr);
    EXPECT_EQ(std::count(a.log.events.begin(), a.log.events.end(), AssetEvent<Note>::removed(id)), 1);
    EXPECT_EQ(std::count(a.log.events.begin(), a.log.events.end(), AssetEvent<Note>::unreferenced(id)), 1);
  }
}

}  // namespace
}  // namespace server_test
