// Entity sync between the worlds: counterparts follow spawns, despawns, marker and mirrored
// component removals, and a reused main-world id is never matched to the old counterpart.
#include <gtest/gtest.h>

#include <functional>

#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/testing.hpp"

namespace render_test {
struct Mirrored {
  int value = 0;
};
struct AlsoMirrored {};
}  // namespace render_test
QUORVEL_TYPE(render_test::Mirrored);
QUORVEL_TYPE(render_test::AlsoMirrored);

namespace sync_world_test_local {
namespace {

using namespace quorvel_render::sync_world;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using render_test::AlsoMirrored;
using render_test::Mirrored;

// Holds the main world inside an app and the render world as a separate object the app does not
// know. Nothing is synced until a test calls sync(), so tests can inspect the queue first.
struct Worlds {
  quorvel_app::App app = quorvel_app::App::empty();
  World render;
  Worlds() {
    app.add_plugins(SyncWorldPlugin{});
    app.add_plugins(SyncComponentPlugin<Mirrored>{});
    app.add_plugins(SyncComponentPlugin<AlsoMirrored>{});
  }
  World& main() { return app.world(); }
  void sync() { apply_pending_sync(main(), render); }
  // Empty when the entity carries no link. The result is a copy, so it stays usable after the link
  // or the main entity is gone.
  std::optional<Entity> counterpart(Entity e) {
    const RenderEntity* r = main().get<RenderEntity>(e);
    return r ? std::optional(r->entity) : std::nullopt;
  }
  // Every live render entity's main entity.
  std::vector<Entity> mirrored() {
    // The query state is built anew on each call. The order of the result is the query's own, so
    // the tests compare lists of one entity and otherwise only the size.
    auto state = quorvel_ecs::system::query::make_query_state<const MainEntity&>(render);
    std::vector<Entity> out;
    for (const MainEntity& m : quorvel_ecs::system::query::query_view<const MainEntity&>(state, render)) {
      out.push_back(m.entity);
    }
    return out;
  }
};

TEST(SyncWorld, CounterpartsFollowSpawnAndDespawn) {
  Worlds w;
  Entity a = w.main().spawn(std::tuple{SyncToRenderWorld{}}).id();
  Entity b = w.main().spawn(std::tuple{Mirrored{1}}).id();  // the marker comes as a requirement
  Entity brief = w.main().spawn(std::tuple{SyncToRenderWorld{}}).id();
  // Spawned and despawned before any sync, so brief must leave nothing behind; the size of 2
  // checked below counts only a and b.
  w.main().despawn(brief);
  w.sync();
  ASSERT_TRUE(w.counterpart(a) && w.counterpart(b));
  EXPECT_EQ(w.render.get<MainEntity>(*w.counterpart(a))->entity, a);
  EXPECT_EQ(w.render.get<MainEntity>(*w.counterpart(b))->entity, b);
  EXPECT_EQ(w.mirrored().size(), 2u);
  EXPECT_TRUE(w.main().get_resource<PendingSyncEntity>()->queue.empty());

  // Inserting the marker again writes no record.
  w.main().entity_mut(a).insert(std::tuple{SyncToRenderWorld{}});
  EXPECT_TRUE(w.main().get_resource<PendingSyncEntity>()->queue.empty());

  // Read before the despawn, because the link is a component of a and goes with it.
  Entity ra = *w.counterpart(a);
  w.main().despawn(a);
  w.sync();
  EXPECT_FALSE(w.render.contains_entity(ra));
  EXPECT_EQ(w.mirrored(), std::vector<Entity>{b});

  // An empty queue changes nothing.
  w.sync();
  EXPECT_EQ(w.mirrored(), std::vector<Entity>{b});
}

TEST(SyncWorld, RecordsApplyInQueueOrderAcrossRunsOfAdditions) {
  Worlds w;
  Entity a = w.main().spawn(std::tuple{SyncToRenderWorld{}}).id();
  w.sync();
  Entity ra = *w.counterpart(a);
  // Added, removed, added: the second addition sees the index the removal freed.
  Entity b = w.main().spawn(std::tuple{SyncToRenderWorld{}}).id();
  w.main().despawn(a);
  Entity c = w.main().spawn(std::tuple{Mirrored{3}}).id();
  // The queue holds the addition of b, the removal of a and the addition of c, in that order; the
  // index checks below rest on it.
  ASSERT_EQ(w.main().get_resource<PendingSyncEntity>()->queue.size(), 3u);
  w.sync();
  ASSERT_TRUE(w.counterpart(b) && w.counterpart(c));
  // The counterpart of b is made while the old one still occupies its index. Doing all removals
  // first, or all additions first, would break one of these two index checks.
  EXPECT_NE(w.counterpart(b)->index(), ra.index());
  EXPECT_EQ(w.counterpart(c)->index(), ra.index());
  // Equal index but a different entity: the generation tells the new counterpart from the
  // despawned one, so a stale copy of ra does not match it.
  EXPECT_NE(*w.counterpart(c), ra);
  EXPECT_EQ(w.render.get<MainEntity>(*w.counterpart(c))->entity, c);
  EXPECT_EQ(w.mirrored().size(), 2u);
}

// Runs once with the reused id synced and once without, as a wrong match by index alone could show
// either as a missing counterpart or as one that should not exist.
TEST(SyncWorld, AReusedMainIdIsAnotherEntity) {
  for (bool new_one_synced : {true, false}) {
    Worlds w;
    Entity old = w.main().spawn(std::tuple{SyncToRenderWorld{}}).id();
    w.sync();
    Entity old_counterpart = *w.counterpart(old);
    w.main().despawn(old);
    Entity reused = new_one_synced ? w.main().spawn(std::tuple{SyncToRenderWorld{}}).id()
                                   : w.main().spawn(std::tuple{Mirrored{}}).id();
    // Mirrored brought the marker in by requirement, so taking the marker off leaves a living
    // entity with a mirrored component and no claim to a counterpart.
    if (!new_one_synced) w.main().entity_mut(reused).remove<SyncToRenderWorld>();
    // Checks the premise of the test: the index came back with another generation. Without that
    // reuse, the rest would prove nothing.
    ASSERT_EQ(reused.index(), old.index());
    ASSERT_NE(reused, old);
    w.sync();
    EXPECT_FALSE(w.render.contains_entity(old_counterpart));
    for (Entity m : w.mirrored()) EXPECT_NE(m, old);
    if (new_one_synced) {
      ASSERT_TRUE(w.counterpart(reused));
      EXPECT_EQ(w.render.get<MainEntity>(*w.counterpart(reused))->entity, reused);
      EXPECT_EQ(w.mirrored(), std::vector<Entity>{reused});
    } else {
      EXPECT_FALSE(w.counterpart(reused));
      EXPECT_TRUE(w.mirrored().empty());
    }
  }
}

TEST(SyncWorld, RemovingAMirroredComponentReplacesTheCounterpart) {
  Worlds w;
  Entity e = w.main().spawn(std::tuple{Mirrored{}, AlsoMirrored{}}).id();
  w.sync();
  Entity first = *w.counterpart(e);
  w.main().entity_mut(e).remove<Mirrored>();
  w.main().entity_mut(e).remove<AlsoMirrored>();
  // Two resets are queued for one entity, and the single entry expected at the end shows that the
  // second one leaves no extra counterpart behind.
  ASSERT_EQ(w.main().get_resource<PendingSyncEntity>()->queue.size(), 2u);
  w.sync();
  // The link has to be read again after the sync, since first names an entity that no longer
  // exists.
  Entity now = *w.counterpart(e);
  EXPECT_NE(now, first);
  EXPECT_FALSE(w.render.contains_entity(first));
  EXPECT_EQ(w.render.get<MainEntity>(now)->entity, e);
  EXPECT_EQ(w.mirrored(), std::vector<Entity>{e});
}

TEST(SyncWorld, RemovingTheMarkerReleasesTheCounterpartAndTheLink) {
  Worlds w;
  Entity e = w.main().spawn(std::tuple{SyncToRenderWorld{}}).id();
  w.sync();
  Entity r = *w.counterpart(e);
  w.main().entity_mut(e).remove<SyncToRenderWorld>();
  w.sync();
  EXPECT_FALSE(w.render.contains_entity(r));
  // Both sides are cleared: the render entity is gone and the main entity no longer has a link,
  // which lets the marker be added again below.
  EXPECT_FALSE(w.counterpart(e));
  // The marker can come back.
  w.main().entity_mut(e).insert(std::tuple{SyncToRenderWorld{}});
  w.sync();
  ASSERT_TRUE(w.counterpart(e));
  EXPECT_EQ(w.mirrored(), std::vector<Entity>{e});

  // Added and removed within one frame: no counterpart.
  Entity f = w.main().spawn_empty().id();
  w.main().entity_mut(f).insert(std::tuple{SyncToRenderWorld{}});
  w.main().entity_mut(f).remove<SyncToRenderWorld>();
  w.sync();
  // The addition record finds an entity that has lost its marker by the time it is applied, so no
  // link may be written.
  EXPECT_FALSE(w.counterpart(f));
}

TEST(SyncWorld, TheMarkerAddedAgainWithinAFrameLeavesOneCounterpart) {
  // Makes a panic an exception that the test framework reports as a failure of this test, so a
  // repeated addition taken for a second sync would be seen here.
  quorvel_utils::ScopedPanicThrows throws;
  using Step = std::function<void(World&, Entity)>;
  const Step add = [](World& m, Entity e) { m.entity_mut(e).insert(std::tuple{SyncToRenderWorld{}}); };
  const Step remove = [](World& m, Entity e) { m.entity_mut(e).remove<SyncToRenderWorld>(); };
  const Step add_mirrored = [](World& m, Entity e) { m.entity_mut(e).insert(std::tuple{Mirrored{}}); };
  const Step remove_mirrored = [](World& m, Entity e) { m.entity_mut(e).remove<Mirrored>(); };
  struct Case {
    const char* what;
    std::vector<Step> earlier_frame;  // synced before the frame under test when not empty
    std::vector<Step> frame;
  };
  const std::vector<Case> cases = {
      {"added, removed, added", {}, {add, remove, add}},
      {"added and re-added twice", {}, {add, remove, add, remove, add}},
      {"re-added twice after an earlier sync", {add}, {remove, add, remove, add}},
      // A reset record sits between the two additions.
      {"added with a mirrored component, reset, re-added", {}, {add_mirrored, remove_mirrored, remove, add}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Worlds w;
    Entity e = w.main().spawn_empty().id();
    // Stays empty for rows without an earlier frame; only with a value is there an old counterpart
    // whose removal can be checked.
    std::optional<Entity> before;
    if (!c.earlier_frame.empty()) {
      for (const Step& step : c.earlier_frame) step(w.main(), e);
      w.sync();
      before = w.counterpart(e);
      ASSERT_TRUE(before);
    }
    for (const Step& step : c.frame) step(w.main(), e);
    // The whole sequence is applied in one go. For added, removed, added, the first addition's
    // record meets an entity that already bears the marker from the last step, yet the three
    // records must end in one counterpart.
    w.sync();
    ASSERT_TRUE(w.counterpart(e));
    EXPECT_EQ(w.render.get<MainEntity>(*w.counterpart(e))->entity, e);
    EXPECT_EQ(w.mirrored(), std::vector<Entity>{e});
    if (before) {
      EXPECT_FALSE(w.render.contains_entity(*before));
    }
  }
}

// Something in the render world may despawn a counterpart: the next application replaces it as
// a reset would, with one warning naming the entity, or drops the link of an entity that lost
// its marker too. The sync's own despawns are not taken for such losses.
TEST(SyncWorld, ACounterpartDespawnedInTheRenderWorldIsReplaced) {
  quorvel_app::App app = quorvel_app::App::empty();
  // The render sub-app exists before SyncWorldPlugin is added, unlike in Worlds, so here the
  // plugin can find the render world.
  app.insert_sub_app(quorvel_render::RenderApp{}, quorvel_app::SubApp{});
  app.add_plugins(SyncWorldPlugin{});
  app.add_plugins(SyncComponentPlugin<Mirrored>{});
  World& main = app.world();
  World& render = app.require_sub_app(quorvel_render::RenderApp{}).world();
  const auto sync = [&] { apply_pending_sync(main, render); };
  // Dereferences the link without a test, so it may only be called for an entity that has one. The
  // unmarked entity is checked through main.get instead once its link is dropped.
  const auto counterpart = [&](Entity e) { return main.get<RenderEntity>(e)->entity; };
  const Entity kept = main.spawn(std::tuple{Mirrored{}}).id();
  const Entity unmarked = main.spawn(std::tuple{SyncToRenderWorld{}}).id();
  const Entity despawned = main.spawn(std::tuple{SyncToRenderWorld{}}).id();
  const Entity reset = main.spawn(std::tuple{Mirrored{}}).id();
  sync();
  const Entity lost = counterpart(kept);

  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  // Four entities meet four fates: kept loses only its counterpart, unmarked also its marker,
  // despawned is gone in both worlds, and reset loses its mirrored component. Only the first is a
  // loss to be reported.
  ASSERT_TRUE(render.despawn(lost));
  ASSERT_TRUE(render.despawn(counterpart(unmarked)));
  main.entity_mut(unmarked).remove<SyncToRenderWorld>();
  ASSERT_TRUE(render.despawn(counterpart(despawned)));
  main.despawn(despawned);
  // Reset by the sync itself: replaced once, and not again as a loss.
  const Entity before_reset = counterpart(reset);
  main.entity_mut(reset).remove<Mirrored>();
  sync();
  const Entity now = counterpart(kept);
  EXPECT_NE(now, lost);
  ASSERT_TRUE(render.contains_entity(now));
  EXPECT_EQ(render.get<MainEntity>(now)->entity, kept);
  EXPECT_FALSE(main.get<RenderEntity>(unmarked));
  const Entity after_reset = counterpart(reset);
  EXPECT_NE(after_reset, before_reset);
  const auto records = logs->records();
  // One record for four changed entities shows that the dropped link, the double despawn and the
  // sync's own reset all pass without a warning.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Warn);
  EXPECT_NE(records[0].message.find(kept.to_string()), std::string::npos) << records[0].message;
  EXPECT_NE(records[0].message.find(lost.to_string()), std::string::npos) << records[0].message;

  // Nothing else was lost: a further application changes nothing.
  sync();
  EXPECT_EQ(counterpart(kept), now);
  EXPECT_EQ(counterpart(reset), after_reset);
  // The count is still 1, so the replacements made by the previous application were not taken for
  // further losses.
  EXPECT_EQ(logs->records().size(), 1u);
  // The marker can come back to the entity whose link was dropped.
  main.entity_mut(unmarked).insert(std::tuple{SyncToRenderWorld{}});
  sync();
  ASSERT_TRUE(main.get<RenderEntity>(unmarked));
  EXPECT_EQ(render.get<MainEntity>(counterpart(unmarked))->entity, unmarked);
}

TEST(SyncWorld, ASecondSyncOfOneEntityIsAProgrammingError) {
  Worlds w;
  Entity e = w.main().spawn(std::tuple{SyncToRenderWorld{}}).id();
  // Puts a link on the entity by hand while its addition record is still queued. When the record
  // is applied it finds a link already there, which is the state that must panic.
  w.main().entity_mut(e).insert(std::tuple{RenderEntity{Entity::from_raw_parts(9, 1)}});
  quorvel_utils::ScopedPanicThrows throws;
  try {
    w.sync();
    // Reached only if the sync returned normally, and then ends the test as failed.
    FAIL() << "no panic";
  } catch (const quorvel_utils::PanicError& error) {
    EXPECT_STREQ(error.what(), "Attempting to synchronize an entity that has already been synchronized!");
  }
}

TEST(SyncWorld, WithoutARenderSubAppTheQueueIsEmptiedEveryUpdate) {
  for (bool with_render_app : {false, true}) {
    SCOPED_TRACE(with_render_app ? "with a render sub-app" : "without");
    quorvel_app::App app;
    if (with_render_app) app.insert_sub_app(quorvel_render::RenderApp{}, quorvel_app::SubApp{});
    app.add_plugins(SyncWorldPlugin{});
    for (int frame = 0; frame < 3; ++frame) {
      app.world().spawn(std::tuple{SyncToRenderWorld{}});
      app.update();
    }
    // With a render sub-app the records wait for its extract step, which this bare one lacks.
    EXPECT_EQ(app.world().resource<PendingSyncEntity>().queue.size(), with_render_app ? 3u : 0u);
  }
}

TEST(SyncWorld, TemporaryEntitiesGoHighestIndexFirstSoLowIndicesComeBackFirst) {
  World world;
  std::vector<Entity> spawned;
  for (int i = 0; i < 8; ++i) spawned.push_back(world.spawn(std::tuple{MainEntity{}}).id());
  // Marked in the order 7, 3, 5, so an order of despawning taken from the insertions would not
  // pass by chance; it has to be sorted by index.
  for (int i : {7, 3, 5}) world.entity_mut(spawned[i]).insert(std::tuple{TemporaryRenderEntity{}});
  auto system = quorvel_ecs::system::make_system<&despawn_temporary_render_entities>();
  system->initialize(world);
  system->run(world);
  for (int i : {3, 5, 7}) EXPECT_FALSE(world.contains_entity(spawned[i]));
  EXPECT_TRUE(world.contains_entity(spawned[4]));
  std::vector<std::uint32_t> reused;
  for (int i = 0; i < 3; ++i) reused.push_back(world.spawn(std::tuple{MainEntity{}}).id().index());
  // Freed indices come back last in, first out: despawning 7, then 5, then 3 hands out 3, 5, 7.
  // The check also relies on the fresh world giving spawned[i] the index i.
  EXPECT_EQ(reused, (std::vector<std::uint32_t>{3, 5, 7}));
  system->run(world);  // none left: nothing changes
  EXPECT_TRUE(world.contains_entity(spawned[0]));
}

}  // namespace
}  // namespace sync_world_test_local
