/*
 * Exercises a World through its public calls and through WorldInternals: where entities sit in
 * archetypes and tables, which ticks a write leaves behind, and when stored values are dropped.
 * Several tests change the component set of a few entities and then call expect_consistent, which
 * compares the entity record, the archetype member and the table row. Drop counts come from
 * Tracked, whose counters are static, so a test that reads them resets them first and lets the
 * World leave its scope before the final counts. The error page test changes a process-wide
 * setting too and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using ecs_test::Tracked;
using ecs_test::TrackedSparse;
using world::detail::WorldInternals;

namespace world_test {
// Requires B, so inserting NeedsB alone must also construct a B. The insert_by_ids test relies on
// that.
struct NeedsB {
  using Requires = component::Requires<ecs_test::B>;
  int value = 0;
};
// Wraps a Tracked so that dropping the resource shows up in Tracked::drops.
struct HeldResource {
  Tracked value;
};
// Same idea as HeldResource, but a type of its own, so that the non-send storage is checked
// separately from the ordinary resources.
struct HeldNonSend {
  Tracked value;
};
}  // namespace world_test
QUORVEL_TYPE(world_test::NeedsB);
QUORVEL_TYPE(world_test::HeldResource);
QUORVEL_TYPE(world_test::HeldNonSend);

namespace {
using world_test::NeedsB;

// A location holds the archetype id and two rows but the table is reached through the archetype,
// since several archetypes can share one table.
entity::TableId table_id(const World& world, EntityLocation location) {
  return WorldInternals::archetypes(world)[location.archetype_id].table_id();
}

// Every entity's record, archetype member and table row agree.
void expect_consistent(World& world, const std::vector<Entity>& entities) {
  for (Entity e : entities) {
    auto loc = world.get_location(e);
    // Entities without a location are skipped, so callers may leave despawned handles in their
    // list.
    if (!loc) continue;
    const auto& archetype = WorldInternals::archetypes(world)[loc->archetype_id];
    // The fatal form leaves this helper before the row is used as an index below. It does not end
    // the calling test, only marks it as failed.
    ASSERT_LT(loc->archetype_row, archetype.len());
    EXPECT_EQ(archetype.members()[loc->archetype_row].entity, e);
    EXPECT_EQ(archetype.members()[loc->archetype_row].table_row, loc->table_row);
    // With one archetype on the table, both lists grow and swap-remove in step, so the two rows
    // must be equal. On a shared table they may differ.
    if (archetype.owns_table()) {
      EXPECT_EQ(loc->archetype_row, loc->table_row);
    }
    EXPECT_EQ(archetype.table().entities()[loc->table_row], e);
    EXPECT_EQ(&WorldInternals::archetypes(world).table_of(loc->archetype_id), &archetype.table());
  }
}

TEST(World, CreationIdsClockAndTriggerComponents) {
  World first;
  World second;
  // World ids come from a counter shared by the process. Comparing the two ids with each other
  // keeps the check independent of worlds created by earlier tests.
  EXPECT_EQ(second.id().value, first.id().value + 1);
  EXPECT_EQ(world::WorldId{0}.debug_format(), "WorldId(0)");
  EXPECT_EQ(world::WorldId{3}.debug_format(true), "WorldId(\n    3,\n)");
  const char* names[] = {
      "quorvel_ecs::world::component_constants::OnAdd", "quorvel_ecs::world::component_constants::OnInsert",
      "quorvel_ecs::world::component_constants::OnReplace", "quorvel_ecs::world::component_constants::OnRemove"};
  // The World constructor registers the four trigger components before anything else, so they hold
  // ids 0 to 3 in the order of names.
  for (ComponentId id = 0; id < 4; ++id) {
    EXPECT_EQ(second.components().get_info(id).name(), names[id]);
    EXPECT_EQ(second.components().get_info(id).storage_kind(), StorageKind::SparseSet);
    EXPECT_NE(WorldInternals::storages(second).sparse_sets.get(id), nullptr);
  }
  EXPECT_EQ(first.change_tick().get(), 1u);
  // increment_change_tick returns the tick from before the step: it gives 1 here, and the clock
  // then reads 2.
  EXPECT_EQ(first.increment_change_tick().get(), 1u);
  EXPECT_EQ(first.change_tick().get(), 2u);
  EXPECT_EQ(first.last_change_tick().get(), 0u);
  // Archetype 0 is the empty one, and it sits on table 0. Entities without components land there.
  const auto& empty = WorldInternals::archetypes(first)[0];
  EXPECT_EQ(empty.table_id(), 0u);
  EXPECT_EQ(empty.component_count(), 0u);
  EXPECT_EQ(empty.flags(), 0u);
}

TEST(World, ClearAllDropsEntitiesThenResourcesAndStaysUsable) {
  Tracked::reset();
  {
    World world;
    world.spawn(std::tuple{Tracked{"table"}, ecs_test::A{1}});
    world.spawn(std::tuple{TrackedSparse{"sparse"}});
    world.spawn_empty();
    // Reserved but not placed yet. clear_all has to flush it into the empty archetype before it
    // can be despawned with the others.
    Entity reserved = world.entities().reserve_entity();
    world.insert_resource(world_test::HeldResource{Tracked{"resource"}});
    world.insert_non_send_resource(world_test::HeldNonSend{Tracked{"non-send"}});
    world.clear_all();
    EXPECT_EQ(Tracked::live, 0);
    // Comparing the whole map also catches a second drop of a value or a drop under an unexpected
    // name.
    EXPECT_EQ(Tracked::drops, (std::map<std::string, int>{{"non-send", 1}, {"resource", 1}, {"sparse", 1}, {"table", 1}}));
    EXPECT_FALSE(world.contains_entity(reserved));
    EXPECT_EQ(world.entities().len(), 0u);
    EXPECT_FALSE(world.contains_resource<world_test::HeldResource>());
    EXPECT_EQ(world.get_non_send_resource<world_test::HeldNonSend>(), nullptr);
    Entity again = world.spawn(ecs_test::A{2}).id();
    EXPECT_EQ(world.get<ecs_test::A>(again)->value, 2);
    // Left in the world on purpose: the live count after the scope shows that the destructor drops
    // it.
    world.insert_resource(world_test::HeldResource{Tracked{"resource"}});
    EXPECT_TRUE(world.contains_resource<world_test::HeldResource>());
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(World, SpawnEmptyPlacesReservedEntitiesFirst) {
  World world;
  Entity r0 = world.entities().reserve_entity();
  Entity r1 = world.entities().reserve_entity();
  Entity r2 = world.entities().reserve_entity();
  // A reservation is known to the entity allocator at once, but the world does not count the
  // entity as contained until a flush has given it a row.
  EXPECT_TRUE(world.entities().contains(r0));
  EXPECT_FALSE(world.contains_entity(r0));
  // spawn_empty flushes before it allocates. The reservations hold indices 0, 1 and 2, so the new
  // entity gets index 3, and the empty archetype ends up with four members.
  Entity e = world.spawn_empty().id();
  EXPECT_EQ(e.index(), 3u);
  for (Entity r : {r0, r1, r2}) {
    ASSERT_TRUE(world.contains_entity(r));
    EXPECT_EQ(world.get_location(r)->archetype_id, 0u);
  }
  EXPECT_EQ(WorldInternals::archetypes(world)[0].len(), 4u);
  expect_consistent(world, {r0, r1, r2, e});
}

TEST(World, EntityAccessTexts) {
  World world;
  // The number after the hash packs both parts: generation 2 in the upper 32 bits and index 5 in
  // the lower, 2 * 4294967296 + 5 = 8589934597.
  Entity e = Entity::from_raw_parts(5, 2);
  world::EntityAccessError missing{world::EntityAccessErrorKind::NoSuchEntity, e};
  EXPECT_EQ(missing.display_format(), "The entity with ID 5v2#8589934597 does not exist.");
  EXPECT_EQ(missing.debug_format(), "NoSuchEntity(5v2#8589934597)");
  EXPECT_EQ(missing.debug_format(true), "NoSuchEntity(\n    5v2#8589934597,\n)");
  world::EntityAccessError aliased{world::EntityAccessErrorKind::AliasedMutability, e};
  EXPECT_EQ(aliased.display_format(), "The entity with ID 5v2#8589934597 was requested mutably more than once.");
  // entity_mut and entity refuse the same missing entity with different texts, so both are pinned.
  EXPECT_PANIC(world.entity_mut(e), "The entity with ID 5v2#8589934597 does not exist.");
  EXPECT_PANIC(world.entity(e), "Entity 5v2#8589934597 does not exist");
  Entity f = world.spawn(std::tuple{ecs_test::A{}, ecs_test::Sparse{}}).id();
  world::QueryEntityError mismatch{world::QueryEntityErrorKind::QueryDoesNotMatch, f};
  // Naming the components needs the world, because the error itself carries just the entity. The
  // names are shortened and follow the archetype's order, table components before sparse-set ones.
  EXPECT_EQ(mismatch.debug_format(world), "QueryDoesNotMatch(0v1 with components A, Sparse)");
}

TEST(World, StructuralChangesKeepLocationsConsistent) {
  World world;
  std::vector<Entity> es;
  for (int i = 0; i < 3; ++i) es.push_back(world.spawn(ecs_test::A{i}).id());
  // This reference is read again after another archetype has been created, so the test also
  // depends on archetypes keeping their address.
  const auto& only_a = WorldInternals::archetypes(world)[world.get_location(es[0])->archetype_id];
  EXPECT_TRUE(only_a.owns_table());
  // The last row fills the hole; a new entity takes the row after it.
  world.despawn(es[0]);
  // The rows were e0, e1, e2. Despawning e0 moves e2 into row 0, so its handle now takes slot 0 of
  // the list, and the next spawn gets row 2.
  es[0] = es[2];
  es[2] = world.spawn(ecs_test::A{0}).id();
  EXPECT_EQ(world.get_location(es[0])->table_row, 0u);
  EXPECT_EQ(world.get_location(es[2])->table_row, 2u);
  expect_consistent(world, es);
  // One more entity shares the table through a sparse-set component (another archetype).
  es.push_back(world.spawn(std::tuple{ecs_test::A{3}, ecs_test::Sparse{}}).id());
  // The second archetype on the same table ends sole ownership. From here archetype rows and table
  // rows may drift apart.
  EXPECT_FALSE(only_a.owns_table());
  expect_consistent(world, es);
  auto loc0 = *world.get_location(es[0]);
  auto loc3 = *world.get_location(es[3]);
  // The fatal checks state what the next step needs: one table, two archetypes. Without that, the
  // row that moves would not belong to another archetype.
  ASSERT_EQ(table_id(world, loc0), table_id(world, loc3));
  ASSERT_NE(loc0.archetype_id, loc3.archetype_id);
  // Moving the first row out makes the table's last entity (of the other archetype) fill it.
  world.entity_mut(es[0]).insert(ecs_test::B{7});
  // The entity with Sparse sat in row 3, the last one, and fills row 0. Its own archetype has to
  // learn the new row although the move began in a different archetype.
  EXPECT_EQ(world.get_location(es[3])->table_row, 0u);
  expect_consistent(world, es);
  EXPECT_EQ(world.get<ecs_test::A>(es[3])->value, 3);
  // Slot 0 holds the entity spawned third, with A{2}, since the handles were swapped around above.
  EXPECT_EQ(world.get<ecs_test::A>(es[0])->value, 2);
  EXPECT_EQ(world.get<ecs_test::B>(es[0])->value, 7);
  // The table for A and B was made by this insertion and has one archetype so far.
  EXPECT_TRUE(WorldInternals::archetypes(world)[world.get_location(es[0])->archetype_id].owns_table());
  // Only sparse-set components: new archetype, same table row.
  auto before = *world.get_location(es[1]);
  world.entity_mut(es[1]).insert(ecs_test::Sparse{4});
  auto after = *world.get_location(es[1]);
  EXPECT_NE(after.archetype_id, before.archetype_id);
  EXPECT_EQ(table_id(world, after), table_id(world, before));
  EXPECT_EQ(after.table_row, before.table_row);
  world.entity_mut(es[1]).remove<ecs_test::Sparse>();
  // Taking the sparse-set component away again goes back to the first archetype without touching
  // the table row.
  EXPECT_EQ(world.get_location(es[1])->table_row, before.table_row);
  EXPECT_EQ(world.get<ecs_test::Sparse>(es[1]), nullptr);
  expect_consistent(world, es);
  // Despawn the first of three rows of a table.
  world.despawn(es[2]);
  // The despawned handle stays in the list, and the consistency check passes over it.
  EXPECT_FALSE(world.contains_entity(es[2]));
  expect_consistent(world, es);
  // Losing every component lands in the empty archetype (and its table 0).
  world.entity_mut(es[1]).remove<ecs_test::A>();
  EXPECT_EQ(world.get_location(es[1])->archetype_id, 0u);
  EXPECT_EQ(table_id(world, *world.get_location(es[1])), 0u);
  // Losing the last table component into an archetype not seen before: a column-less
  // table other than table 0.
  es.push_back(world.spawn(std::tuple{ecs_test::A{}, ecs_test::SparseMarker{}}).id());
  world.entity_mut(es.back()).remove<ecs_test::A>();
  auto bare = *world.get_location(es.back());
  EXPECT_NE(table_id(world, bare), 0u);
  // The column list is what makes the table bare. Its id still differs from the one the empty
  // archetype uses.
  EXPECT_EQ(WorldInternals::storages(world).tables.get(table_id(world, bare)).component_ids().size(), 0u);
  EXPECT_NE(world.get<ecs_test::SparseMarker>(es.back()), nullptr);
  expect_consistent(world, es);
}

TEST(World, EdgesAreCachedIncludingNoChange) {
  World world;
  Entity e = world.spawn(ecs_test::A{}).id();
  // The edges are stored on the archetype an operation starts from, so its id is kept for the
  // look-ups below.
  auto source = world.get_location(e)->archetype_id;
  world.entity_mut(e).insert(ecs_test::A{2});  // in place
  EXPECT_EQ(world.get_location(e)->archetype_id, source);
  // Registering the same bundle type again yields the id under which the insertion cached its
  // edge.
  auto id = bundle::register_bundle<ecs_test::A>(WorldInternals::bundles(world), world.components(),
                                                 WorldInternals::storages(world).sparse_sets);
  // Overwriting an existing component adds nothing, so the cached edge points back at its own
  // source.
  EXPECT_EQ(WorldInternals::archetypes(world)[source].edges().get_insert(id)->target, source);
  world.entity_mut(e).remove<std::tuple<ecs_test::B, ecs_test::C>>();
  auto none = bundle::register_bundle<std::tuple<ecs_test::B, ecs_test::C>>(
      WorldInternals::bundles(world), world.components(), WorldInternals::storages(world).sparse_sets);
  // remove takes whatever is present. Neither component is, so the edge leads to the source and
  // the entity stays put.
  EXPECT_EQ(WorldInternals::archetypes(world)[source].edges().get_remove(none), source);
  EXPECT_EQ(world.get_location(e)->archetype_id, source);
  // take needs the whole bundle. B is missing, so nothing is taken and A stays on the entity.
  EXPECT_EQ((world.entity_mut(e).take<std::tuple<ecs_test::A, ecs_test::B>>()), std::nullopt);
  auto ab = bundle::register_bundle<std::tuple<ecs_test::A, ecs_test::B>>(
      WorldInternals::bundles(world), world.components(), WorldInternals::storages(world).sparse_sets);
  EXPECT_EQ(WorldInternals::archetypes(world)[source].edges().get_take(ab), archetype::ArchetypeEdges::kNotPossible);
  // The second attempt is answered from the cached kNotPossible and must give the same result as
  // the first.
  EXPECT_EQ((world.entity_mut(e).take<std::tuple<ecs_test::A, ecs_test::B>>()), std::nullopt);
  EXPECT_NE(world.get<ecs_test::A>(e), nullptr);
}

TEST(World, ArchetypeComponentIdsAndIndex) {
  World world;
  // Archetype component ids are handed out from a running count, so the expected ids are relative
  // to this start.
  size_t c = WorldInternals::archetypes(world).archetype_component_count();
  // The tuple order differs from the expected order below, which shows that the order inside the
  // bundle does not decide the layout.
  Entity e = world.spawn(std::tuple{ecs_test::Sparse{}, ecs_test::B{}, ecs_test::A{}}).id();
  const auto& arch = WorldInternals::archetypes(world)[world.get_location(e)->archetype_id];
  ComponentId a = *world.component_id<ecs_test::A>();
  ComponentId b = *world.component_id<ecs_test::B>();
  ComponentId s = *world.component_id<ecs_test::Sparse>();
  // Table components ascending, then sparse-set ones.
  EXPECT_EQ(arch.component_ids(), (std::vector<ComponentId>{std::min(a, b), std::max(a, b), s}));
  EXPECT_EQ(arch.get_archetype_component_id(std::min(a, b)), c);
  EXPECT_EQ(arch.get_archetype_component_id(std::max(a, b)), c + 1);
  EXPECT_EQ(arch.get_archetype_component_id(s), c + 2);
  EXPECT_EQ(WorldInternals::archetypes(world).archetype_component_count(), c + 3);
  // With two table components sorted by id, the larger one is in column 1. The sparse-set
  // component is indexed under the archetype too, but without a column.
  EXPECT_EQ(WorldInternals::archetypes(world).archetypes_with(std::max(a, b))->at(arch.id()),
            archetype::ArchetypeColumn(1));
  EXPECT_EQ(WorldInternals::archetypes(world).archetypes_with(s)->at(arch.id()), std::nullopt);
}

TEST(World, TicksOfInsertions) {
  World world;
  Entity e = world.spawn(ecs_test::A{1}).id();
  ComponentId a = *world.component_id<ecs_test::A>();
  world.increment_change_tick();  // now 2
  // A is overwritten and B is new. A keeps its added tick 1 and gets changed tick 2, while B is
  // added at 2.
  world.entity_mut(e).insert(std::tuple{ecs_test::A{2}, ecs_test::B{3}});
  auto ta = *world.get_ticks_by_id(e, a);
  auto tb = *world.get_ticks_by_id(e, *world.component_id<ecs_test::B>());
  EXPECT_EQ(ta.added.get(), 1u);
  EXPECT_EQ(ta.changed.get(), 2u);
  EXPECT_EQ(tb.added.get(), 2u);
  EXPECT_EQ(world.get<ecs_test::A>(e)->value, 2);
  world.increment_change_tick();  // now 3
  // insert_if_new keeps the present value, so neither the value nor its changed tick may move,
  // although the clock reads 3.
  world.entity_mut(e).insert_if_new(ecs_test::A{9});
  EXPECT_EQ(world.get<ecs_test::A>(e)->value, 2);
  EXPECT_EQ(world.get_ticks_by_id(e, a)->changed.get(), 2u);
  // Access through get_mut stamps the current tick, which is why changed becomes 3.
  world.get_mut<ecs_test::A>(e)->value = 5;
  EXPECT_EQ(world.get_ticks_by_id(e, a)->changed.get(), 3u);
}

TEST(World, EveryValueIsDroppedExactlyOnce) {
  Tracked::reset();
  {
    World world;
    Entity e = world.spawn(std::tuple{Tracked("t1"), TrackedSparse("s1")}).id();
    world.entity_mut(e).insert(Tracked("t2"));               // replaces t1
    world.entity_mut(e).insert_if_new(Tracked("kept-out"));  // dropped, t2 stays
    world.entity_mut(e).insert(TrackedSparse("s2"));         // replaces s1
    Entity f = world.spawn(std::tuple{Tracked("f-t"), ecs_test::A{}}).id();
    // take moves the value out of the world. It must not count as dropped until the returned
    // optional is reset.
    auto taken = world.entity_mut(f).take<Tracked>();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->name, "f-t");
    EXPECT_EQ(Tracked::drops.count("f-t"), 0u);
    taken.reset();
    Entity g = world.spawn(std::tuple{Tracked("g-t"), TrackedSparse("g-s")}).id();
    // Asks for the components in another order than they were spawned in, and from both storage
    // kinds. Each value must still land in its own tuple element.
    auto both = world.entity_mut(g).take<std::tuple<TrackedSparse, Tracked>>();
    ASSERT_TRUE(both);
    EXPECT_EQ(std::get<0>(*both).name, "g-s");
    EXPECT_EQ(std::get<1>(*both).name, "g-t");
    both.reset();
    Entity h = world.spawn(std::tuple{Tracked("h-t"), TrackedSparse("h-s")}).id();
    // The table value goes with remove and the sparse-set value with the despawn, so neither path
    // may drop the other's value again.
    world.entity_mut(h).remove<Tracked>();
    world.despawn(h);
    for (int i = 0; i < 20; ++i) world.spawn(Tracked("many" + std::to_string(i)));  // table growth relocates
    world.insert_resource(Tracked("res1"));
    // Inserting over a present resource drops res1, and remove_resource then hands out res2.
    world.insert_resource(Tracked("res2"));
    auto removed = world.remove_resource<Tracked>();
    EXPECT_EQ(removed->name, "res2");
    removed.reset();
    world.insert_resource(Tracked("res3"));
    // This command is not applied before the world ends. Its captured value must still be dropped
    // when the queue is destroyed.
    world.command_queue().push([v = std::make_shared<Tracked>("queued")](World&) {});
  }
  // This loop finds values dropped more than once. A value that was not dropped at all has no
  // entry here, so the named list below looks for those, as operator[] yields 0 for a missing
  // name.
  for (const auto& [name, count] : Tracked::drops) EXPECT_EQ(count, 1) << name;
  for (const char* n : {"t1", "t2", "kept-out", "s1", "s2", "f-t", "g-t", "g-s", "h-t", "h-s", "many0", "many19",
                        "res1", "res2", "res3", "queued"}) {
    EXPECT_EQ(Tracked::drops[n], 1) << n;
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(World, InsertByIdsMovesOnceReplacesAndAddsRequirements) {
  Tracked::reset();
  {
    World world;
    Entity e = world.spawn(Tracked("old")).id();
    // Moves the clock past the spawn, so that an added tick kept from the spawn can be told from
    // one written by the insertion.
    world.increment_change_tick();
    const Tick tick = world.change_tick();
    ComponentId needs = world.register_component<NeedsB>();
    ComponentId tracked = world.register_component<Tracked>();
    ComponentId sparse = world.register_component<TrackedSparse>();
    // Raw buffers, because insert_by_ids relocates the values out of them. The world owns the
    // values afterwards, and running destructors here would drop them twice.
    alignas(Tracked) unsigned char t[sizeof(Tracked)];
    alignas(TrackedSparse) unsigned char s[sizeof(TrackedSparse)];
    alignas(NeedsB) unsigned char n[sizeof(NeedsB)];
    ::new (t) Tracked("new");
    ::new (s) TrackedSparse("sparse");
    ::new (n) NeedsB{4};
    // Ids and values are matched by position. The order mixes table and sparse-set components on
    // purpose.
    std::vector<ComponentId> ids = {needs, tracked, sparse};
    std::vector<void*> values = {n, t, s};
    size_t archetypes = WorldInternals::archetypes(world).len();
    auto entity = world.entity_mut(e);
    entity.insert_by_ids(ids, values);
    // One new archetype means that the entity went straight to its final component set, with no
    // stop for each component and none for the required B.
    EXPECT_EQ(WorldInternals::archetypes(world).len(), archetypes + 1);
    // The handle must follow the move, or its next operation would use the old row.
    EXPECT_EQ(entity.location(), *world.get_location(e));
    expect_consistent(world, {e});
    EXPECT_EQ(world.get<NeedsB>(e)->value, 4);
    EXPECT_EQ(world.get<ecs_test::B>(e)->value, 0);  // the requirement
    EXPECT_EQ(world.get<Tracked>(e)->name, "new");
    EXPECT_EQ(world.get<TrackedSparse>(e)->name, "sparse");
    // The old Tracked is dropped when it is overwritten. The relocated values are not counted, as
    // relocation ends no value's life.
    EXPECT_EQ(Tracked::drops, (std::map<std::string, int>{{"old", 1}}));
    auto replaced = world.get_ticks_by_id(e, tracked);
    EXPECT_EQ(replaced->changed, tick);
    // A replaced component keeps the added tick of its first insertion.
    EXPECT_NE(replaced->added, tick);
    EXPECT_EQ(world.get_ticks_by_id(e, needs)->added, tick);
    EXPECT_EQ(world.get_ticks_by_id(e, sparse)->changed, tick);

    // A list naming a component twice is refused before anything moves.
    std::vector<ComponentId> twice = {needs, needs};
    // Both pointers name a buffer whose value has already been relocated away. That is harmless
    // because the call panics before it reads any value.
    std::vector<void*> two = {n, n};
    EXPECT_PANIC(entity.insert_by_ids(twice, two),
                 "Bundle (" + quorvel_utils::type_path<NeedsB>() + ", " + quorvel_utils::type_path<NeedsB>() +
                     ") has duplicate components: " + quorvel_utils::type_path<NeedsB>());
  }
  for (const char* name : {"old", "new", "sparse"}) EXPECT_EQ(Tracked::drops[name], 1) << name;
  EXPECT_EQ(Tracked::live, 0);
}

TEST(World, MarkersAllocateNothing) {
  World world;
  std::vector<Entity> es;
  for (int i = 0; i < 100; ++i) es.push_back(world.spawn(ecs_test::Marker{}).id());
  ComponentId m = *world.component_id<ecs_test::Marker>();
  auto loc = *world.get_location(es[50]);
  const auto& table = WorldInternals::storages(world).tables.get(table_id(world, loc));
  // A type of size zero needs no column memory, so a row in the middle gives the shared zero-size
  // address.
  EXPECT_EQ(table.get_column(m)->get(loc.table_row), storage::zero_size_address());
  EXPECT_EQ(world.components().get_info(m).layout().size, 0u);
  EXPECT_NE(world.get<ecs_test::Marker>(es[3]), nullptr);
  // Rows are still tracked for markers: entity 3 leaves, the last row fills its place, and the
  // records must agree although no bytes moved.
  world.entity_mut(es[3]).remove<ecs_test::Marker>();
  EXPECT_EQ(world.get<ecs_test::Marker>(es[3]), nullptr);
  expect_consistent(world, es);
}

TEST(World, RemovalEventsPerComponent) {
  World world;
  Entity e = world.spawn(std::tuple{ecs_test::A{}, ecs_test::B{}}).id();
  // A is present and C is not, so one event is sent for A and none for C. The despawn that follows
  // then reports just B.
  world.entity_mut(e).remove<std::tuple<ecs_test::A, ecs_test::C>>();
  world.despawn(e);
  ComponentId a = *world.component_id<ecs_test::A>();
  ComponentId b = *world.component_id<ecs_test::B>();
  // C has an id although no entity held it, because the remove call registered its bundle.
  ComponentId c = *world.component_id<ecs_test::C>();
  ASSERT_NE(world.removed_components().get(a), nullptr);
  EXPECT_EQ(world.removed_components().get(a)->newer_events.events.size(), 1u);
  EXPECT_EQ(world.removed_components().get(b)->newer_events.events[0].event.entity, e);
  // A component that was never removed from an entity has no event queue at all.
  EXPECT_EQ(world.removed_components().get(c), nullptr);
}

TEST(World, CheckChangeTicks) {
  World world;
  Entity e = world.spawn(ecs_test::A{}).id();
  ComponentId a = *world.component_id<ecs_test::A>();
  // One tick short of the interval, so the check returns early and last_check_tick stays 0.
  world.set_change_tick(Tick(component::TICK_CHECK_INTERVAL - 1));
  world.check_change_ticks();
  EXPECT_EQ(world.last_check_tick().get(), 0u);
  world.set_change_tick(Tick(3'300'000'001u));
  world.check_change_ticks();
  EXPECT_EQ(world.last_check_tick().get(), 3'300'000'001u);
  // The component was added at tick 1 and is far older than the limit, so its tick is pulled up to
  // the oldest age allowed.
  EXPECT_EQ(world.get_ticks_by_id(e, a)->added.get(), 3'300'000'001u - component::MAX_TICK_AGE);
  // Exactly one interval after the last check is enough, since the early return needs a strictly
  // smaller distance.
  world.set_change_tick(Tick(3'300'000'001u + component::TICK_CHECK_INTERVAL));
  // Static, so that the lambda can count without a capture.
  static int clamps = 0;
  world.set_schedule_tick_clamp([](World&, Tick) { ++clamps; });
  world.check_change_ticks();
  // The callback was installed after the previous check, so it has run once.
  EXPECT_EQ(clamps, 1);
}

// A coded message names its page: the host, /learn/errors/ and the code in lower case; by
// default a file of the tree that opens on the code, and the host is a project's to set.
TEST(World, ErrorPagesAreFilesOfTheTree) {
  for (const char* code : {"b0001", "b0002", "b0003", "b0004", "b0006", "B0003"}) {
    SCOPED_TRACE(code);
    const std::string page = world::error_page_url(code);
    std::string lower(code), upper(code);
    // The remaining characters are digits, so changing the first letter is all it takes to get
    // both spellings.
    lower[0] = 'b';
    upper[0] = 'B';
    EXPECT_TRUE(page.ends_with("/docs/learn/errors/" + lower)) << page;
    std::ifstream in(page);
    std::string first;
    // Reading a line also fails when the file could not be opened, so this covers a missing page
    // and an empty one.
    ASSERT_TRUE(std::getline(in, first)) << "no file " << page;
    EXPECT_TRUE(first.starts_with("# " + upper + ": ")) << first;
  }
  const std::string tree = world::error_page_url("b0001");
  world::set_error_page_host("https://example.org");
  EXPECT_EQ(world::error_page_url("b0003"), "https://example.org/learn/errors/b0003");
  // The host setting is shared by the process. Cutting the page path off the saved address gives
  // the default host back, so that later callers see it again.
  world::set_error_page_host(tree.substr(0, tree.size() - std::string("/learn/errors/b0001").size()));
  EXPECT_EQ(world::error_page_url("b0001"), tree);
}

}  // namespace
