/*
 * Exercises deferred world changes, and the resources and events that live in a world. Commands
 * are pushed into a queue and take effect in push order when the queue is applied, with whatever a
 * command adds to the world's own queue running before the next record. The tests then compare
 * world contents, change ticks, captured log records and panic texts with exact expectations.
 * Those that check ownership count drops through Tracked's static counters, which they reset first
 * because the counters outlive a test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "quorvel_ecs/event/update.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/commands/command.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using world::detail::WorldInternals;
using namespace quorvel_ecs::system::commands::command;
using ecs_test::Tracked;
using world::CommandQueue;

namespace {

// Run log that the commands below append to. It is shared by the tests, so one that reads it has
// to clear it first.
std::vector<std::string> order;

struct Named {
  char name;
  void apply(World&) { order.push_back(std::string(1, name)); }
};
// Pushes onto the world's queue and not onto the one being applied, which is how a running command
// adds follow-up work.
struct QueuesFollowUp {
  void apply(World& world) {
    order.push_back("B");
    world.command_queue().push(Named{'D'});
  }
};
struct NoData {
  void apply(World&) { order.push_back("empty"); }
};

TEST(CommandQueue, FollowUpsRunDepthFirst) {
  World world;
  CommandQueue queue;
  order.clear();
  queue.push(Named{'A'});
  queue.push(QueuesFollowUp{});
  queue.push(Named{'C'});
  queue.apply(world);
  // D is pushed last, while B runs, but it lands in the world's queue, and that queue is drained
  // before C gets its turn.
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "D", "C"}));
  EXPECT_TRUE(queue.is_empty());
  EXPECT_TRUE(world.command_queue().is_empty());
}

TEST(CommandQueue, RecordsArePackedAndCapacityIsKept) {
  World world;
  CommandQueue queue;
  queue.push(NoData{});
  // A command without members stores no payload, so its record is a single pointer wide.
  EXPECT_EQ(queue.len(), sizeof(void*));
  queue.push(Named{'x'});
  // The second record adds another pointer and one char with no padding: with 8-byte pointers, 8 +
  // 8 + 1 = 17 bytes.
  EXPECT_EQ(queue.len(), 2 * sizeof(void*) + sizeof(Named));
  size_t capacity = queue.capacity();
  queue.apply(world);
  EXPECT_EQ(queue.len(), 0u);
  EXPECT_EQ(queue.capacity(), capacity);
  queue.push(NoData{});
  queue.push(Named{'x'});
  // The same two records fit in the buffer kept from the first round, so pushing them again must
  // not grow it.
  EXPECT_EQ(queue.capacity(), capacity);
  queue.apply(world);
}

TEST(CommandQueue, EmptyQueueStillFlushesReservedEntities) {
  World world;
  // A reserved id becomes an entity at a flush, and applying a queue with no records in it must
  // still do that flush.
  Entity reserved = world.entities().reserve_entity();
  CommandQueue queue;
  queue.apply(world);
  EXPECT_TRUE(world.contains_entity(reserved));
}

TEST(CommandQueue, DroppedUnappliedWarnsAndDropsValuesOnce) {
  Tracked::reset();
  quorvel_utils::testing::ScopedLogCapture capture;
  {
    World world;
    // Declared after the world and therefore destroyed before it, with both records still pending.
    CommandQueue queue;
    queue.push(InsertBundleCommand<Tracked>{world.spawn_empty().id(), Tracked("bundle")});
    queue.push(InsertResourceCommand<Tracked>{Tracked("resource")});
  }
  // Drops are counted by name, so moving a value into its command and on into the queue must not
  // show up as an extra drop.
  EXPECT_EQ(Tracked::drops, (std::map<std::string, int>{{"bundle", 1}, {"resource", 1}}));
  EXPECT_EQ(Tracked::live, 0);
  auto records = capture->records();
  // Two commands were pending but one warning is expected: it is logged for the queue, not for
  // each record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "quorvel_ecs::world::command_queue");
  EXPECT_EQ(records[0].message,
            "CommandQueue has un-applied commands being dropped. Did you forget to call SystemState::apply?");
}

TEST(CommandQueue, WorldDropDiscardsItsQueueSilently) {
  Tracked::reset();
  quorvel_utils::testing::ScopedLogCapture capture;
  {
    World world;
    // Stays pending in the world's own queue, which drops its contents along with the world and
    // without the warning that a standalone queue logs.
    world.command_queue().push(InsertResourceCommand<Tracked>{Tracked("pending")});
  }
  EXPECT_EQ(Tracked::drops["pending"], 1);
  EXPECT_TRUE(capture->records().empty());
  EXPECT_EQ(Tracked::live, 0);
}

TEST(Commands, SpawnThroughAReservedEntity) {
  World world;
  CommandQueue queue;
  Entity e = world.entities().reserve_entity();
  // The id is only reserved when this command is recorded; the entity has to exist by the time the
  // insert runs.
  queue.push(InsertBundleCommand<std::tuple<ecs_test::A, ecs_test::B>>{e, {ecs_test::A{1}, ecs_test::B{2}}});
  queue.apply(world);
  ASSERT_TRUE(world.contains_entity(e));
  EXPECT_EQ(world.get<ecs_test::B>(e)->value, 2);
}

TEST(Commands, InsertIntoMissingEntityStopsWithB0003) {
  World world;
  Entity e = world.spawn_empty().id();
  world.despawn(e);
  // Takes over the freed index under another generation, so e now shares its index with a live
  // entity and only the generation tells them apart.
  Entity reused = world.spawn(ecs_test::A{}).id();
  ASSERT_EQ(reused.index(), e.index());
  CommandQueue queue;
  // Captured once and handed to the command, so the expected message can quote the same file, line
  // and column.
  auto here = std::source_location::current();
  queue.push(InsertBundleCommand<std::tuple<ecs_test::A, ecs_test::B>>{e, {}, InsertPolicy::Replace, here});
  std::string expected =
      "error[B0003]: " + std::string(here.file_name()) + ":" + std::to_string(here.line()) + ":" +
      std::to_string(here.column()) + ": Could not insert a bundle (of type `(ecs_test::A, ecs_test::B)`) for entity " +
      e.debug_format() + " because it doesn't exist in this World. See: " + world::error_page_url("b0003");
  EXPECT_PANIC(queue.apply(world), expected);
  // The live entity at the reused index must not receive the bundle meant for the old id.
  EXPECT_EQ(world.get<ecs_test::B>(reused), nullptr);
}

TEST(Commands, RemoveAndDespawnOfMissingEntities) {
  World world;
  Entity e = world.spawn(ecs_test::A{}).id();
  CommandQueue queue;
  auto here = std::source_location::current();
  // The first despawn succeeds, the remove then finds no entity and stays quiet, and the second
  // despawn produces the one log record checked below.
  queue.push(DespawnCommand{here, e});
  queue.push(RemoveBundleCommand<ecs_test::A>{e});
  queue.push(DespawnCommand{here, e});
  quorvel_utils::testing::ScopedLogCapture capture;
  queue.apply(world);
  EXPECT_FALSE(world.contains_entity(e));
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "quorvel_ecs::world");
  EXPECT_EQ(records[0].message, "error[B0003]: " + caller_text(here) + ": Could not despawn entity " +
                                    e.debug_format() +
                                    " because it doesn't exist in this World. See: " +
                                    world::error_page_url("b0003"));
}

TEST(Commands, EntityCommandsOnlyForEntitiesTheAllocatorKnows) {
  World world;
  Entity live = world.spawn(ecs_test::A{}).id();
  Entity gone = world.spawn_empty().id();
  world.despawn(gone);
  Entity reserved = world.entities().reserve_entity();
  CommandQueue queue;
  system::commands::Commands commands(queue, world.entities());
  EXPECT_EQ(commands.entity(live).id(), live);
  EXPECT_EQ(commands.entity(reserved).id(), reserved);  // reserved ids count before the flush
  // Three ways for an id to be unknown: its entity was despawned, its index was never handed out,
  // or its index is live under a different generation.
  const Entity missing[] = {gone, Entity::from_raw_parts(40, 1), Entity::from_raw_parts(live.index(), 7)};
  for (Entity e : missing) {
    EXPECT_PANIC(commands.entity(e),
                 "Attempting to create an EntityCommands for entity " + e.debug_format() + ", which doesn't exist.");
  }
  // The number after the hash is the id as one 64-bit value with the generation in the high half:
  // 1 * 4294967296 + 40 = 4294967336.
  EXPECT_PANIC(commands.entity(Entity::from_raw_parts(40, 1)),
               "Attempting to create an EntityCommands for entity 40v1#4294967336, which doesn't exist.");
}

TEST(Commands, KeepPolicyAndResourceReplacement) {
  World world;
  Entity e = world.spawn(ecs_test::A{1}).id();
  CommandQueue queue;
  // Under Keep, a component the entity already has wins over the one in the bundle, so A stays 1.
  queue.push(InsertBundleCommand<ecs_test::A>{e, ecs_test::A{2}, InsertPolicy::Keep});
  queue.push(InsertResourceCommand<ecs_test::C>{ecs_test::C{1}});
  queue.apply(world);
  EXPECT_EQ(world.get<ecs_test::A>(e)->value, 1);
  world.increment_change_tick();
  queue.push(InsertResourceCommand<ecs_test::C>{ecs_test::C{2}});
  queue.apply(world);
  EXPECT_EQ(world.get_resource<ecs_test::C>()->value, 2);
  // Replacing a resource moves only its changed tick: added stays at 1 from the first insert,
  // while changed becomes 2 after the increment.
  EXPECT_EQ(world.resource_ticks<ecs_test::C>()->added.get(), 1u);
  EXPECT_EQ(world.resource_ticks<ecs_test::C>()->changed.get(), 2u);
}

TEST(Commands, InsertOrSpawnBatchInsertsSpawnsAndReportsInvalidIds) {
  using Bundle = std::tuple<ecs_test::A, Tracked>;
  Tracked::reset();
  {
    World world;
    Entity plain = world.spawn(ecs_test::A{1}).id();
    Entity tracked = world.spawn(Bundle{ecs_test::A{2}, Tracked("old")}).id();
    Entity freed = world.spawn_empty().id();
    Entity stale = world.spawn_empty().id();
    world.despawn(stale);
    Entity reuser = world.spawn(ecs_test::B{5}).id();
    ASSERT_EQ(reuser.index(), stale.index());
    // Despawned only after reuser was spawned. In the other order reuser could take this index,
    // and the batch would no longer find it free.
    world.despawn(freed);
    const Entity beyond = Entity::from_raw_parts(40, 3);
    // Moves the tick past the spawns above, so that added and changed can be told apart on the
    // entity whose components are replaced.
    world.increment_change_tick();
    const Tick applied = world.change_tick();

    struct Case {
      const char* name;
      Entity entity;
      int value;  // of A afterwards; 0 when the pair is refused
      const char* tracked;
    };
    std::vector<Case> cases = {
        {"alive, gains the component it lacks", plain, 10, "one"},
        {"alive, its components replaced", tracked, 20, "two"},
        {"index freed: spawned at that id", freed, 30, "three"},
        {"index never allocated: spawned at that id", beyond, 40, "four"},
        {"index alive under another generation: refused", stale, 0, "stale"},
        {"the same entity again: the later pair wins", plain, 11, "five"},
    };
    std::vector<std::pair<Entity, Bundle>> pairs;
    // Keeps the order of the cases, which matters because plain comes first and last: it gets 10
    // and "one", then 11 and "five".
    for (const Case& c : cases) pairs.emplace_back(c.entity, Bundle{ecs_test::A{c.value}, Tracked(c.tracked)});
    CommandQueue queue;
    queue.push(InsertOrSpawnBatchCommand<Bundle>{std::move(pairs)});
    quorvel_utils::testing::ScopedLogCapture capture;
    queue.apply(world);

    for (const Case& c : cases) {
      if (c.value == 0) continue;
      ASSERT_TRUE(world.contains_entity(c.entity)) << c.name;
      // Whether an entity was alive, freed or never allocated, it must end with both A and Tracked
      // and so share plain's archetype.
      EXPECT_EQ(world.get_location(c.entity)->archetype_id, world.get_location(plain)->archetype_id) << c.name;
    }
    EXPECT_EQ(world.get<ecs_test::A>(plain)->value, 11);
    EXPECT_EQ(world.get<Tracked>(plain)->name, "five");
    EXPECT_EQ(world.get<ecs_test::A>(tracked)->value, 20);
    EXPECT_EQ(world.get<ecs_test::A>(freed)->value, 30);
    EXPECT_EQ(world.get<Tracked>(beyond)->name, "four");
    auto ticks = world.get_ticks_by_id(tracked, *world.component_id<ecs_test::A>());
    // The replaced A carries the tick at which the batch ran, but keeps the added tick from its
    // original spawn.
    EXPECT_EQ(ticks->changed, applied);
    EXPECT_LT(ticks->added.get(), applied.get());
    // The refused pair leaves the entity that holds its index alone.
    EXPECT_EQ(world.get<ecs_test::A>(reuser), nullptr);
    EXPECT_EQ(world.get<ecs_test::B>(reuser)->value, 5);
    // Replaced and refused values are dropped once, at once.
    EXPECT_EQ(Tracked::drops, (std::map<std::string, int>{{"old", 1}, {"one", 1}, {"stale", 1}}));

    auto records = capture->records();
    // The refused pair sits before the last one, and that last pair was still applied, so a bad id
    // is reported without stopping the batch.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Error);
    EXPECT_EQ(records[0].target, "quorvel_ecs::system::commands");
    EXPECT_EQ(records[0].message,
              "Failed to 'insert or spawn' bundle of type (ecs_test::A, ecs_test::Tracked) into the following invalid "
              "entities: [" +
                  stale.debug_format() + "]");

    // An empty batch changes nothing and logs nothing.
    queue.push(InsertOrSpawnBatchCommand<Bundle>{});
    queue.apply(world);
    EXPECT_EQ(capture->records().size(), 1u);
  }
  // Checked once the world is gone, so the values its entities still held are covered too.
  EXPECT_EQ(Tracked::live, 0);
}

// ---- resources ----------------------------------------------------------------------------

struct FromWorld {
  int seen_entities = 0;
  // Records the entity count at creation, which lets a test tell that the value was built from the
  // world it was given and not by default.
  static FromWorld from_world(World& w) { return FromWorld{int(w.entities().len())}; }
};
struct LocalValue {
  int value = 0;
};

}  // namespace

QUORVEL_TYPE(FromWorld);
QUORVEL_TYPE(LocalValue);

namespace {

TEST(Resources, InsertReplaceInitAndRemove) {
  Tracked::reset();
  World world;
  ComponentId id = world.register_resource<Tracked>();
  // Registering a type again returns the id it already has.
  EXPECT_EQ(world.register_resource<Tracked>(), id);
  world.insert_resource(Tracked("first"));
  world.increment_change_tick();
  world.insert_resource(Tracked("second"));
  // Replacing drops the old value straight away, and the new one is still alive.
  EXPECT_EQ(Tracked::drops, (std::map<std::string, int>{{"first", 1}}));
  EXPECT_EQ(world.resource_ticks<Tracked>()->added.get(), 1u);
  EXPECT_EQ(world.resource_ticks<Tracked>()->changed.get(), 2u);
  world.increment_change_tick();
  // The resource is already present, so this must change nothing: the name stays "second" and the
  // changed tick stays 2, although the world's tick is now 3.
  world.init_resource<Tracked>();
  EXPECT_EQ(world.get_resource<Tracked>()->name, "second");
  EXPECT_EQ(world.resource_ticks<Tracked>()->changed.get(), 2u);
  // Gives from_world one entity to count, so a result of 1 differs from the member's default of 0.
  world.spawn_empty();
  world.init_resource<FromWorld>();
  EXPECT_EQ(world.get_resource<FromWorld>()->seen_entities, 1);
  auto handle = world.resource_mut_or_init<LocalValue>();
  EXPECT_EQ(handle.this_run, world.change_tick());
  EXPECT_EQ(handle.last_run, world.last_change_tick());
  // The handle's value points at the stored resource itself, so a write through it is visible to
  // the next ordinary read.
  static_cast<LocalValue*>(handle.value)->value = 3;
  EXPECT_EQ(world.resource<LocalValue>().value, 3);
  auto removed = world.remove_resource<LocalValue>();
  EXPECT_EQ(removed->value, 3);
  EXPECT_FALSE(world.contains_resource<LocalValue>());
  EXPECT_EQ(world.get_resource<LocalValue>(), nullptr);
  EXPECT_PANIC(world.resource<LocalValue>(),
               "Requested resource LocalValue does not exist in the `World`.\n"
               "                Did you forget to add it using `app.insert_resource` / `app.init_resource`?\n"
               "                Resources are also implicitly added via `app.add_event`,\n"
               "                and can be added by plugins.");
}

TEST(Resources, SlotsShareTheArchetypeComponentCounter) {
  World world;
  size_t before = WorldInternals::archetypes(world).archetype_component_count();
  world.insert_resource(LocalValue{});
  EXPECT_EQ(WorldInternals::archetypes(world).archetype_component_count(), before + 1);
  // Inserting over an existing resource reuses its slot, so two inserts of one type raise the
  // counter by one in total.
  world.insert_resource(LocalValue{1});
  EXPECT_EQ(WorldInternals::archetypes(world).archetype_component_count(), before + 1);
  // Leaves no id to hand out. The insert that follows uses a type this world has not stored yet,
  // because a replacement would not touch the counter.
  WorldInternals::archetypes(world).set_archetype_component_count(SIZE_MAX);
  EXPECT_PANIC(world.insert_resource(ecs_test::A{}), "archetype_component_count overflow");
}

TEST(Resources, ZeroSizeResourceIsPresentWithoutAllocating) {
  World world;
  world.insert_resource(ecs_test::Marker{});
  EXPECT_TRUE(world.contains_resource<ecs_test::Marker>());
  ComponentId id = *world.components().resource_id<ecs_test::Marker>();
  // A type without data needs no allocation, so its slot points at the fixed zero-size address
  // instead.
  EXPECT_EQ(WorldInternals::storages(world).resources.get(id)->value().data(), storage::zero_size_address());
}

TEST(Resources, NonSendStaysOnItsThread) {
  World world;
  world.insert_non_send_resource(LocalValue{1});
  EXPECT_EQ(world.get_non_send_resource<LocalValue>()->value, 1);
  std::optional<std::string> from_other;
  std::thread([&] {
    // The access is made on a second thread, where it must stop; the text is carried back and
    // checked after the join.
    from_other = quorvel_utils::testing::panic_text([&] { world.get_non_send_resource<LocalValue>(); });
  }).join();
  ASSERT_TRUE(from_other.has_value());
  // Thread ids can differ from run to run, so only the text on either side of them is compared.
  EXPECT_TRUE(from_other->starts_with("Attempted to access or drop non-send resource LocalValue from thread Some(ThreadId("))
      << *from_other;
  EXPECT_TRUE(from_other->ends_with("). This is not allowed. Aborting.")) << *from_other;
  // An ordinary insertion of a type first registered as non-send stops.
  EXPECT_PANIC(world.insert_resource(LocalValue{2}),
               "Send + Sync resource LocalValue initialized as non_send. It may have been inserted via "
               "World::insert_non_send_resource by accident. Try using World::insert_resource instead.");
  // A non-send insertion of an ordinary resource type is accepted.
  world.insert_resource(ecs_test::B{});
  world.insert_non_send_resource(ecs_test::B{4});
  EXPECT_EQ(world.get_non_send_resource<ecs_test::B>()->value, 4);
}

TEST(Resources, EmptyNonSendSlotReadsAsNoneFromAnyThread) {
  World world;
  world.insert_non_send_resource(LocalValue{1});
  // Empties the slot through the storage but leaves the type registered, which gives a slot that
  // exists and holds no value. With nothing to protect, reading it must not trigger the thread
  // check.
  WorldInternals::storages(world)
      .non_send_resources.get_mut(*world.components().resource_id<LocalValue>())
      ->remove_and_drop();
  // Starts as a non-null dummy that is never dereferenced, so the null found later must have come
  // from the call on the other thread.
  LocalValue* seen = reinterpret_cast<LocalValue*>(1);
  std::thread([&] { seen = world.get_non_send_resource<LocalValue>(); }).join();
  EXPECT_EQ(seen, nullptr);
}

TEST(Resources, UnwindingWorldLeaksNonSendValues) {
  Tracked::reset();
  try {
    // Declared inside the try block, so the throw below destroys it during stack unwinding.
    World world;
    world.insert_non_send_resource(Tracked("leaked"));
    world.insert_resource(ecs_test::TrackedSparse("dropped"));
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  // The ordinary resource is dropped as usual, while the non-send value is never destroyed and so
  // has no entry here.
  EXPECT_EQ(Tracked::drops, (std::map<std::string, int>{{"dropped", 1}}));
}

// ---- events -------------------------------------------------------------------------------

struct Ev {
  int n;
};
}  // namespace
QUORVEL_TYPE(Ev);
namespace {

TEST(Events, UpdateRotatesBuffers) {
  World world;
  world.init_resource<event::Events<Ev>>();
  ComponentId id = *world.components().resource_id<event::Events<Ev>>();
  // This reference is used across both updates, which rotate the buffers inside the resource and
  // do not replace it.
  auto& events = *world.get_resource_mut<event::Events<Ev>>();
  events.send(Ev{1});
  size_t capacity = events.newer_events.events.capacity();
  // Moves the world's tick to 2, so a change mark left by the update would differ from the 1
  // expected below.
  world.increment_change_tick();
  event::update_events<Ev>(world, id);
  EXPECT_EQ(world.resource_ticks<event::Events<Ev>>()->changed.get(), 1u);  // not marked changed
  EXPECT_EQ(events.older_events.events.size(), 1u);
  EXPECT_EQ(events.older_events.events[0].id, 0u);
  EXPECT_TRUE(events.newer_events.events.empty());
  // The sent event had id 0 and now sits in the older buffer, so the emptied newer buffer starts
  // at the next id, 1.
  EXPECT_EQ(events.newer_events.first_id, 1u);
  // The second rotation discards the event. Nothing was sent in between, so both buffers are empty
  // and both start at id 1.
  event::update_events<Ev>(world, id);
  EXPECT_TRUE(events.older_events.events.empty());
  EXPECT_EQ(events.older_events.first_id, 1u);
  EXPECT_EQ(events.newer_events.first_id, 1u);
  // After two rotations the buffer that first held the event is the newer one again, cleared but
  // with its capacity intact.
  EXPECT_EQ(events.newer_events.events.capacity(), capacity);  // storage reused
}

}  // namespace
