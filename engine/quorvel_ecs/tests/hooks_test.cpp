/*
 * Checks which lifecycle hooks and observers run when components are added, overwritten or
 * removed, in what order, and which value each one sees. The hook functions and the observer
 * callback append short strings such as "add HA=1" to one shared log, and the tests compare that
 * log with the exact expected sequence. Hooks come from the component types themselves, while
 * observers are attached by the fixture straight to the world's registry. Since setup also writes
 * to the log, a test has to clear it after preparing its entities and before the change it
 * measures. Some tests also read archetype flag bits, which decide whether a hook or observer
 * moment is run.
 */
#include <gtest/gtest.h>

#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using component::LifecycleHooks;
using observer::ObserverWatchSet;
using observer::TriggerContext;
using world::DeferredWorldView;
using world::detail::WorldInternals;
namespace constants = world::component_constants;
namespace flags = archetype::trigger_flags;

namespace hooked {
// Outlives the World of each test, so the fixture empties it in SetUp; otherwise entries from one
// test would show up in the next.
inline std::vector<std::string> log;

// The name comes from this world's component registry, so the id must already be registered there.
// The namespace is dropped: hooked::HA is logged as HA.
std::string name_of(DeferredWorldView w, ComponentId id) {
  return quorvel_utils::short_type_name(w.world().components().get_info(id).name());
}
template <class T>
std::string value_of(DeferredWorldView w, Entity e) {
  // Decided at compile time, so the same hook templates also accept types without a value member,
  // such as AddOnly, which log a bare name.
  if constexpr (requires(const T& t) { t.value; }) {
    const T* v = w.get<T>(e);
    // A missing component gives "=?" instead of a null dereference. An expected "remove HA=1"
    // therefore also proves that the value is still readable while the remove hook runs.
    return v ? "=" + std::to_string(v->value) : "=?";
  } else {
    return "";
  }
}
template <class T>
void on_add(DeferredWorldView w, Entity e, ComponentId id) {
  log.push_back("add " + name_of(w, id) + value_of<T>(w, e));
}
template <class T>
void on_insert(DeferredWorldView w, Entity e, ComponentId id) {
  log.push_back("insert " + name_of(w, id) + value_of<T>(w, e));
}
// Logs the outgoing value, because this moment comes before the overwrite or the removal:
// inserting HA{2} over HA{1} gives "replace HA=1".
template <class T>
void on_replace(DeferredWorldView w, Entity e, ComponentId id) {
  log.push_back("replace " + name_of(w, id) + value_of<T>(w, e));
}
template <class T>
void on_remove(DeferredWorldView w, Entity e, ComponentId id) {
  log.push_back("remove " + name_of(w, id) + value_of<T>(w, e));
}
template <class T>
void all_hooks(LifecycleHooks& h) {
  h.on_add(&on_add<T>).on_insert(&on_insert<T>).on_replace(&on_replace<T>).on_remove(&on_remove<T>);
}

struct HA {
  int value = 0;
  static void register_component_hooks(LifecycleHooks& h) { all_hooks<HA>(h); }
};
struct HB {
  int value = 0;
  static void register_component_hooks(LifecycleHooks& h) { all_hooks<HB>(h); }
};
struct HS {
  static constexpr StorageKind STORAGE = StorageKind::SparseSet;
  int value = 0;
  static void register_component_hooks(LifecycleHooks& h) { all_hooks<HS>(h); }
};
// Spawning or inserting HReq alone also brings in a default HB with value 0, unless the entity
// already has an HB.
struct HReq {
  int value = 0;
  using Requires = component::Requires<HB>;
  static void register_component_hooks(LifecycleHooks& h) { all_hooks<HReq>(h); }
};
struct AddOnly {
  static void register_component_hooks(LifecycleHooks& h) { h.on_add(&on_add<AddOnly>); }
};
struct Plain {};

struct SpawnLater {};
// A remove hook that asks for a structural change: it is queued, not done in place.
struct QueuesOnRemove {
  static void register_component_hooks(LifecycleHooks& h) {
    h.on_remove([](DeferredWorldView w, Entity, ComponentId) {
      log.push_back("remove hook queues");
      // The command receives a full World& and may spawn, which the hook itself leaves to the
      // queue. The two log entries differ so that a test can tell queueing from running.
      w.push_command([](World& world) {
        log.push_back("queued command runs");
        world.spawn(SpawnLater{});
      });
    });
  }
};

// Prints the whole component list of the trigger, not just the component this observer was
// registered for. An observer of HA alone can thus log "[HA,HB]", and an empty list prints "[]".
void observe(DeferredWorldView w, TriggerContext ctx, void*, bool*) {
  std::string comps;
  for (ComponentId c : ctx.components) comps += (comps.empty() ? "" : ",") + name_of(w, c);
  log.push_back("obs " + name_of(w, ctx.trigger) + "[" + comps + "] by " + ctx.observer.to_string());
}
}  // namespace hooked

QUORVEL_TYPE(hooked::HA);
QUORVEL_TYPE(hooked::HB);
QUORVEL_TYPE(hooked::HS);
QUORVEL_TYPE(hooked::HReq);
QUORVEL_TYPE(hooked::AddOnly);
QUORVEL_TYPE(hooked::Plain);
QUORVEL_TYPE(hooked::QueuesOnRemove);
QUORVEL_TYPE(hooked::SpawnLater);

namespace hooks_test_local {
namespace {
using namespace hooked;
using Log = std::vector<std::string>;

struct Hooks : ::testing::Test {
  World world;
  void SetUp() override { log.clear(); }
  Entity observer_entity() { return world.spawn_empty().id(); }
  // Attaches the callback directly under a fresh empty entity, whose id is what tells observers
  // apart in the log. An empty components list means any component, and an empty entities list
  // means any entity.
  Entity watch(ComponentId trigger, std::vector<ComponentId> components, std::vector<Entity> entities = {}) {
    Entity o = observer_entity();
    world.observers().attach_entries(WorldInternals::archetypes(world),
                                     ObserverWatchSet{{trigger}, components, entities}, o, &observe);
    return o;
  }
  // Can be called before or after the type is first used: registering again gives the id the type
  // already has, which tests rely on when they attach observers late.
  template <class T>
  ComponentId id() {
    return world.register_component<T>();
  }
  // The flags belong to the archetype, so they are shared by entities with the same component set.
  // Call this again after an insert or removal, which may move the entity. The entity must be
  // alive, as its location is dereferenced.
  uint32_t flags_of(Entity e) { return WorldInternals::archetypes(world)[world.get_location(e)->archetype_id].flags(); }
};

TEST_F(Hooks, InsertMomentsInOrder) {
  struct Case {
    const char* name;
    std::function<void(World&, Entity)> act;
    Log expected;
  };
  std::vector<Case> cases = {
      {"existing under Replace: replace sees the old value, insert the new one, no add",
       [](World& w, Entity e) { w.entity_mut(e).insert(HA{2}); },
       {"replace HA=1", "insert HA=2"}},
      {"existing under Keep: nothing runs", [](World& w, Entity e) { w.entity_mut(e).insert_if_new(HA{3}); }, {}},
      {"one new and one existing under Replace",
       [](World& w, Entity e) {
         // The order covers the whole bundle: replace for what is overwritten, then add for what
         // is new, then insert for both. HB has no replace entry and HA no add entry.
         w.entity_mut(e).insert(std::tuple{HB{5}, HA{6}});
       },
       {"replace HA=1", "add HB=5", "insert HB=5", "insert HA=6"}},
      {"one new and one existing under Keep: moments for the new one only",
       [](World& w, Entity e) {
         w.entity_mut(e).insert_if_new(std::tuple{HB{5}, HA{6}});
       },
       {"add HB=5", "insert HB=5"}},
      {"sparse-set component", [](World& w, Entity e) { w.entity_mut(e).insert(HS{4}); }, {"add HS=4", "insert HS=4"}},
  };
  for (const Case& c : cases) {
    // Each case needs its own entity holding HA{1}, since the actions change it. The clear that
    // follows drops the "add HA=1" and "insert HA=1" of this spawn.
    Entity e = world.spawn(HA{1}).id();
    log.clear();
    c.act(world, e);
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

TEST_F(Hooks, SpawnSeesExplicitThenRequired) {
  world.spawn(HReq{1});
  // Both adds come before the first insert, and within each moment the explicit HReq precedes the
  // HB it requires.
  EXPECT_EQ(log, (Log{"add HReq=1", "add HB=0", "insert HReq=1", "insert HB=0"}));
}

TEST_F(Hooks, BatchSpawnFiresPerEntity) {
  std::vector<HA> values = {HA{1}, HA{2}};
  auto spawned = world.spawn_batch(values);
  EXPECT_EQ(spawned.size(), 2u);
  // Moments are grouped by entity here, so the second entity's add follows the first one's insert.
  EXPECT_EQ(log, (Log{"add HA=1", "insert HA=1", "add HA=2", "insert HA=2"}));
  EXPECT_EQ(world.get<HA>(spawned[1])->value, 2);
}

TEST_F(Hooks, InsertOrSpawnBatchFiresPerPairInListOrder) {
  Entity has = world.spawn(HA{1}).id();
  Entity lacks = world.spawn(HB{2}).id();
  // An id this world has not handed out, so its pair takes the spawn path and logs add and insert
  // like a new entity.
  Entity free = Entity::from_raw_parts(9, 1);
  log.clear();
  // The entity in has is listed twice on purpose. Pairs are applied one at a time, so its second
  // replace sees 10, left by the first pair, and not the original 1.
  std::vector<std::pair<Entity, HA>> pairs = {{lacks, HA{20}}, {has, HA{10}}, {free, HA{90}}, {has, HA{11}}};
  EXPECT_TRUE(world.insert_or_spawn_batch(std::move(pairs)).empty());
  EXPECT_EQ(log, (Log{"add HA=20", "insert HA=20", "replace HA=1", "insert HA=10", "add HA=90", "insert HA=90",
                      "replace HA=10", "insert HA=11"}));
  EXPECT_EQ(world.get<HA>(has)->value, 11);
  EXPECT_EQ(world.get<HA>(free)->value, 90);
}

TEST_F(Hooks, RequiredComponentTheEntityHasFiresNothing) {
  Entity e = world.spawn(HB{7}).id();
  log.clear();
  world.entity_mut(e).insert(HReq{2});
  EXPECT_EQ(log, (Log{"add HReq=2", "insert HReq=2"}));
  // The requirement is already met, so the default HB{0} does not overwrite the existing 7.
  EXPECT_EQ(world.get<HB>(e)->value, 7);
}

TEST_F(Hooks, RemovalAndDespawnMoments) {
  Entity e = world.spawn(std::tuple{HA{1}, HS{2}, HB{3}}).id();
  log.clear();
  // Plain is not on the entity; naming it in the bundle does not stop HA from being removed.
  world.entity_mut(e).remove<std::tuple<HA, Plain>>();
  EXPECT_EQ(log, (Log{"replace HA=1", "remove HA=1"}));
  log.clear();
  world.despawn(e);
  // Table components ascending, then sparse-set ones.
  EXPECT_EQ(log, (Log{"replace HB=3", "replace HS=2", "remove HB=3", "remove HS=2"}));
}

TEST_F(Hooks, OnlyTheSlotsThatAreSetRun) {
  Entity e = world.spawn(std::tuple{Plain{}, AddOnly{}}).id();
  EXPECT_TRUE(flags_of(e) & flags::ADD_HOOK);
  EXPECT_FALSE(flags_of(e) & flags::INSERT_HOOK);
  EXPECT_EQ(log, (Log{"add AddOnly"}));
  // With neither hooks nor observers in play, no bit is set at all.
  EXPECT_EQ(flags_of(world.spawn(Plain{}).id()), 0u);
}

TEST_F(Hooks, ObserversRunAfterTheHooksOfTheirMoment) {
  ComponentId ha = id<HA>();
  // The id must exist before the spawn so that the observer is in place when HA is added.
  Entity o = watch(constants::ON_ADD, {ha});
  Entity any = watch(constants::ON_INSERT, {});
  log.clear();
  Entity e = world.spawn(std::tuple{HA{1}, HB{2}}).id();
  EXPECT_EQ(log, (Log{"add HA=1", "add HB=2", "obs OnAdd[HA,HB] by " + o.to_string(), "insert HA=1", "insert HB=2"}));
  // The any-target OnInsert observer sets no bit: it runs only where a component-targeted
  // OnInsert observer sets INSERT_OBSERVER.
  EXPECT_FALSE(flags_of(e) & flags::INSERT_OBSERVER);
  // Attaching also updates archetypes that already exist, so the entity spawned above now gets the
  // bit. The next insert touches only HA, so this HB observer stays silent while the any-target
  // one runs.
  watch(constants::ON_INSERT, {id<HB>()});
  log.clear();
  world.entity_mut(e).insert(HA{3});
  EXPECT_EQ(log, (Log{"replace HA=1", "insert HA=3", "obs OnInsert[HA] by " + any.to_string()}));
}

// Observers attached after an insert and a removal were done once still see the next ones,
// which find the same edges.
TEST_F(Hooks, ObserversAttachedAfterAChangeSeeItsRepeats) {
  Entity first = world.spawn(Plain{}).id();
  // Starts in the same archetype as the first entity, so its insert and removal go over the edges
  // the first one already created.
  Entity second = world.spawn(Plain{}).id();
  world.entity_mut(first).insert(SpawnLater{});
  world.entity_mut(first).remove<SpawnLater>();
  ComponentId later = id<SpawnLater>();
  Entity added = watch(constants::ON_ADD, {later});
  Entity removed = watch(constants::ON_REMOVE, {later});
  log.clear();
  world.entity_mut(second).insert(SpawnLater{});
  world.entity_mut(second).remove<SpawnLater>();
  EXPECT_EQ(log, (Log{"obs OnAdd[SpawnLater] by " + added.to_string(),
                      "obs OnRemove[SpawnLater] by " + removed.to_string()}));
}

TEST_F(Hooks, TriggerWithEmptyListStillRunsWhenItsBitIsSet) {
  // Needed only for its side effect: a component-targeted observer sets REPLACE_OBSERVER on
  // archetypes containing HA.
  Entity o = watch(constants::ON_REPLACE, {id<HA>()});
  Entity any = watch(constants::ON_REPLACE, {});
  Entity e = world.spawn(HA{1}).id();
  ASSERT_TRUE(flags_of(e) & flags::REPLACE_OBSERVER);
  log.clear();
  world.entity_mut(e).insert(Plain{});
  // Inserting Plain overwrites nothing, so the list is empty. The HA observer has no component to
  // match, while the any-target one is still called.
  EXPECT_EQ(log, (Log{"obs OnReplace[] by " + any.to_string()}));
  (void)o;
}

TEST_F(Hooks, ObserverBitsFollowAttachAndDetach) {
  ComponentId ha = id<HA>();
  ComponentId hb = id<HB>();
  Entity a_only = world.spawn(HA{}).id();
  Entity both = world.spawn(std::tuple{HA{}, HB{}}).id();
  Entity o1 = world.spawn_empty().id();
  Entity o2 = world.spawn_empty().id();
  Entity ob = world.spawn_empty().id();
  // The same watch set is passed to attach and later to detach, so the detach names exactly the
  // entries that were added.
  ObserverWatchSet on_a{{constants::ON_REMOVE}, {ha}, {}};
  ObserverWatchSet on_b{{constants::ON_REMOVE}, {hb}, {}};
  auto& observers = world.observers();
  observers.attach_entries(WorldInternals::archetypes(world), on_a, o1, &observe);
  EXPECT_TRUE(flags_of(a_only) & flags::REMOVE_OBSERVER);
  EXPECT_TRUE(flags_of(both) & flags::REMOVE_OBSERVER);
  observers.attach_entries(WorldInternals::archetypes(world), on_a, o2, &observe);
  observers.attach_entries(WorldInternals::archetypes(world), on_b, ob, &observe);
  observers.detach_entries(WorldInternals::archetypes(world), on_a, o1);
  // One of two observers of HA is gone, but the bit must stay until the last one is detached.
  EXPECT_TRUE(flags_of(a_only) & flags::REMOVE_OBSERVER);
  observers.detach_entries(WorldInternals::archetypes(world), on_a, o2);
  EXPECT_FALSE(flags_of(a_only) & flags::REMOVE_OBSERVER);
  EXPECT_TRUE(flags_of(both) & flags::REMOVE_OBSERVER);  // HB still observed
  // Archetypes created later compute the bit from the registry.
  Entity later = world.spawn(std::tuple{HB{}, Plain{}}).id();
  EXPECT_TRUE(flags_of(later) & flags::REMOVE_OBSERVER);
}

TEST_F(Hooks, InvokeGroupsAndTriggerCounter) {
  ComponentId ha = id<HA>();
  ComponentId hb = id<HB>();
  Entity target = world.spawn_empty().id();
  Entity other = world.spawn_empty().id();
  // An ordinary component id serves as the trigger, which is why the log shows the name D.
  ComponentId custom = world.register_component<ecs_test::D>();
  Entity g1 = watch(custom, {});
  Entity g2 = watch(custom, {}, {target});
  Entity g3a = watch(custom, {hb});
  Entity g3b = watch(custom, {ha}, {target});
  // Watches both listed components, so one invoke with HA and HB calls it twice, once per
  // component.
  Entity twice = watch(custom, {ha, hb});
  DeferredWorldView view(world);
  std::vector<ComponentId> list = {ha, hb};
  bool propagate = false;
  log.clear();
  uint32_t counter = world.trigger_counter();
  observer::Observers::invoke(view, custom, target, list, nullptr, &propagate);
  // The counter moves once per invoke, however many observers run; here six calls add 1.
  EXPECT_EQ(world.trigger_counter(), counter + 1);
  // One from g1, one from g2, then two for HA (twice, g3b) and two for HB (g3a, twice).
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "obs D[HA,HB] by " + g1.to_string());
  EXPECT_EQ(log[1], "obs D[HA,HB] by " + g2.to_string());
  // Group 3 per component in list order: HA's any-entity, then HA's target map, then HB's.
  EXPECT_EQ(log[2], "obs D[HA,HB] by " + twice.to_string());
  EXPECT_EQ(log[3], "obs D[HA,HB] by " + g3b.to_string());
  // The two HB observers sit in the same group, and their order within it is not part of the
  // check, so both sides are sorted before comparing.
  std::vector<std::string> hb_group(log.begin() + 4, log.end());
  std::sort(hb_group.begin(), hb_group.end());
  std::vector<std::string> expected_hb = {"obs D[HA,HB] by " + g3a.to_string(), "obs D[HA,HB] by " + twice.to_string()};
  std::sort(expected_hb.begin(), expected_hb.end());
  EXPECT_EQ(hb_group, expected_hb);
  log.clear();
  // With no components and a target nobody watches, only the observer without any restriction is
  // left.
  observer::Observers::invoke(view, custom, PLACEHOLDER, {}, nullptr, &propagate);
  EXPECT_EQ(log, (Log{"obs D[] by " + g1.to_string()}));
  log.clear();
  // A different target drops g2 and g3b, which are bound to the first one, and leaving HB out of
  // the list drops g3a.
  observer::Observers::invoke(view, custom, other, std::vector<ComponentId>{ha}, nullptr, &propagate);
  EXPECT_EQ(log, (Log{"obs D[HA] by " + g1.to_string(), "obs D[HA] by " + twice.to_string()}));
  counter = world.trigger_counter();
  // No observer here watches this trigger id, yet the counter still advances.
  observer::Observers::invoke(view, 999, target, {}, nullptr, &propagate);
  EXPECT_EQ(world.trigger_counter(), counter + 1);
}

TEST_F(Hooks, HookInstallationRules) {
  LifecycleHooks hooks;
  hooks.on_add(&on_add<HA>).on_remove(&on_remove<HA>);
  // Each slot can be filled once; even setting the same function again panics.
  EXPECT_PANIC(hooks.on_add(&on_add<HA>), "Component already has an on_add hook");
  EXPECT_PANIC(hooks.on_remove(&on_remove<HA>), "Component already has an on_remove hook");
  world.register_component<ecs_test::C>();
  // Works only between registration and first use: once the spawn below puts C into an archetype,
  // asking for its hooks panics.
  world.component_hooks_mut<ecs_test::C>().on_add(&on_add<ecs_test::C>);
  EXPECT_TRUE(world.components().get_info(*world.component_id<ecs_test::C>()).hooks().get_on_add());
  world.spawn(ecs_test::C{});
  EXPECT_EQ(log, (Log{"add C=0"}));
  EXPECT_PANIC(world.component_hooks_mut<ecs_test::C>(),
               "Components hooks cannot be modified if the component already exists in an archetype, use "
               "register_component if ecs_test::C may already be in use");
}

TEST_F(Hooks, QueuedWorkWaitsForTheNextFlush) {
  Entity e = world.spawn(QueuesOnRemove{}).id();
  world.entity_mut(e).remove<QueuesOnRemove>();
  // Removal does not flush.
  EXPECT_EQ(log, (Log{"remove hook queues"}));
  // Runs the command queued by the remove hook, which until now had only been stored.
  world.flush();
  EXPECT_EQ(log, (Log{"remove hook queues", "queued command runs"}));
  log.clear();
  Entity f = world.spawn(QueuesOnRemove{}).id();
  log.clear();
  world.despawn(f);
  // Despawn flushes at its end.
  EXPECT_EQ(log, (Log{"remove hook queues", "queued command runs"}));
  // The flush inside despawn leaves nothing pending, so no later flush would run the command a
  // second time.
  EXPECT_TRUE(world.command_queue().is_empty());
}

}  // namespace
}  // namespace hooks_test_local
