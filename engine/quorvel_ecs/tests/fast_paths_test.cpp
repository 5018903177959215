// The cached paths of typed look-ups, row moves and removal records give the same answers as
// the general ones.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorvel_ecs/removal_detection.hpp"
#include "quorvel_ecs/removal_detection/removed_components.hpp"
#include "quorvel_ecs/world.hpp"
#include "test_components.hpp"

namespace row_sizes {
// One component per way a column's value moves: each common size, an uncommon one, none, and
// one with a relocate and drop function.
template <size_t N>
struct Bytes {
  unsigned char v[N];
  static Bytes of(int seed) {
    Bytes b;
    for (size_t i = 0; i < N; ++i) b.v[i] = (unsigned char)(seed * 31 + int(i));
    return b;
  }
  bool holds(int seed) const {
    for (size_t i = 0; i < N; ++i) {
      if (v[i] != (unsigned char)(seed * 31 + int(i))) return false;
    }
    return true;
  }
};
struct Empty {};
struct Marker {
  int value = 0;
};
// Spawned and looked up while the test program's statics are initialised.
struct AtStartup {
  int value = 0;
};
// Registered only from its descriptor, and asked for by type in one test alone.
struct OnlyByDescriptor {
  int value = 0;
};
}  // namespace row_sizes

QUORVEL_TYPE(row_sizes::Bytes<4>);
QUORVEL_TYPE(row_sizes::Bytes<8>);
QUORVEL_TYPE(row_sizes::Bytes<12>);
QUORVEL_TYPE(row_sizes::Bytes<16>);
QUORVEL_TYPE(row_sizes::Bytes<20>);
QUORVEL_TYPE(row_sizes::Bytes<24>);
QUORVEL_TYPE(row_sizes::Bytes<32>);
QUORVEL_TYPE(row_sizes::Empty);
QUORVEL_TYPE(row_sizes::Marker);
QUORVEL_TYPE(row_sizes::OnlyByDescriptor);
QUORVEL_TYPE(row_sizes::AtStartup);

using namespace quorvel_ecs;
using world::detail::WorldInternals;

namespace {

// Typed look-ups may run while statics are initialised, before or after the type's slot is
// set (the language leaves the order open); before, they ask for the slot by the type's tag.
struct StartupLookUps {
  bool found = false;
  StartupLookUps() {
    World world;
    world.spawn(ecs_test::A{1});
    Entity e = world.spawn(std::tuple{ecs_test::A{2}, row_sizes::AtStartup{3}}).id();
    const row_sizes::AtStartup* value = world.get<row_sizes::AtStartup>(e);
    found = value && value->value == 3 && world.get_mut<row_sizes::AtStartup>(e) == value &&
            world.component_id<row_sizes::AtStartup>().has_value();
  }
};
const StartupLookUps startup_look_ups;

TEST(TypedIds, LookUpsWhileStaticsAreInitialisedFindTheirValues) {
  EXPECT_TRUE(startup_look_ups.found);
  EXPECT_EQ(component::detail::type_slot_of_tag(&component::detail::type_tag<row_sizes::AtStartup>),
            component::type_slot<row_sizes::AtStartup>());
  EXPECT_EQ(component::detail::type_slot_plus_one<row_sizes::AtStartup>,
            component::type_slot<row_sizes::AtStartup>() + 1);
}

TEST(TypedIds, EachWorldAnswersWithItsOwnIds) {
  World first;
  World second;
  ComponentId a1 = first.register_component<ecs_test::A>();
  ComponentId b1 = first.register_component<ecs_test::B>();
  ComponentId b2 = second.register_component<ecs_test::B>();
  ComponentId a2 = second.register_component<ecs_test::A>();
  EXPECT_EQ(first.component_id<ecs_test::A>(), a1);
  EXPECT_EQ(first.component_id<ecs_test::B>(), b1);
  EXPECT_EQ(second.component_id<ecs_test::A>(), a2);
  EXPECT_EQ(second.component_id<ecs_test::B>(), b2);
  EXPECT_NE(a1, a2);
  EXPECT_EQ(first.component_id<ecs_test::C>(), std::nullopt);
  // A resource of the same type is a different id, unknown until registered.
  EXPECT_EQ(first.components().resource_id<ecs_test::A>(), std::nullopt);
  ComponentId resource = first.register_resource<ecs_test::A>();
  EXPECT_NE(resource, a1);
  EXPECT_EQ(first.components().resource_id<ecs_test::A>(), resource);
  EXPECT_EQ(first.component_id<ecs_test::A>(), a1);
}

TEST(TypedIds, DescriptorRegistrationIsFoundByType) {
  World world;
  ComponentId id = world.components().register_component_with_descriptor(component::descriptor_of<ecs_test::D>(),
                                                                         WorldInternals::storages(world).sparse_sets);
  EXPECT_EQ(world.component_id<ecs_test::D>(), id);
  EXPECT_EQ(world.register_component<ecs_test::D>(), id);
  Entity e = world.spawn(ecs_test::D{7}).id();
  ASSERT_NE(world.get<ecs_test::D>(e), nullptr);
  EXPECT_EQ(world.get<ecs_test::D>(e)->value, 7);
}

TEST(TypedIds, GetSeesTableAndSparseComponentsAndTicksChanges) {
  World world;
  Entity both = world.spawn(std::tuple{ecs_test::A{1}, ecs_test::Sparse{2}}).id();
  Entity table_only = world.spawn(ecs_test::A{3}).id();
  Entity neither = world.spawn(ecs_test::B{4}).id();
  struct Case {
    Entity entity;
    const int* a;
    const int* sparse;
  };
  int one = 1, two = 2, three = 3;
  for (const Case& c :
       std::vector<Case>{{both, &one, &two}, {table_only, &three, nullptr}, {neither, nullptr, nullptr}}) {
    const ecs_test::A* a = world.get<ecs_test::A>(c.entity);
    const ecs_test::Sparse* s = world.get<ecs_test::Sparse>(c.entity);
    ASSERT_EQ(a != nullptr, c.a != nullptr) << c.entity.to_string();
    ASSERT_EQ(s != nullptr, c.sparse != nullptr) << c.entity.to_string();
    if (a) {
      EXPECT_EQ(a->value, *c.a);
    }
    if (s) {
      EXPECT_EQ(s->value, *c.sparse);
    }
  }
  world.despawn(table_only);
  EXPECT_EQ(world.get<ecs_test::A>(table_only), nullptr);
  world.set_change_tick(Tick(40));
  world.get_mut<ecs_test::A>(both)->value = 9;
  world.get_mut<ecs_test::Sparse>(both)->value = 8;
  ComponentId a = *world.component_id<ecs_test::A>();
  ComponentId sparse = *world.component_id<ecs_test::Sparse>();
  EXPECT_EQ(world.get_ticks_by_id(both, a)->changed.get(), 40u);
  EXPECT_EQ(world.get_ticks_by_id(both, sparse)->changed.get(), 40u);
  EXPECT_EQ(world.get_mut<ecs_test::A>(neither), nullptr);
}

// Typed look-ups read each table's per-id value pointers: they must follow the columns as
// the table grows, reach rows of an archetype that shares its table, and miss types the
// table lacks or that were registered after it was built.
TEST(TypedIds, GetFollowsGrowingAndSharedTables) {
  World world;
  std::vector<Entity> plain;
  std::vector<Entity> shared;
  for (int n : {1, 3, 4, 5, 8, 9, 64, 65, 300}) {
    while (int(plain.size()) < n) {
      int k = int(plain.size());
      plain.push_back(world.spawn(std::tuple{ecs_test::A{k}, row_sizes::Bytes<12>::of(k), row_sizes::Empty{}}).id());
      // Same table components plus a sparse one: a second archetype placing rows in that table.
      shared.push_back(world
                           .spawn(std::tuple{ecs_test::A{1000 + k}, row_sizes::Bytes<12>::of(1000 + k),
                                             row_sizes::Empty{}, ecs_test::Sparse{k}})
                           .id());
    }
    for (size_t i = 0; i < plain.size(); ++i) {
      int k = int(i);
      for (auto [e, seed] : {std::pair{plain[i], k}, std::pair{shared[i], 1000 + k}}) {
        const ecs_test::A* a = world.get<ecs_test::A>(e);
        const row_sizes::Bytes<12>* bytes = world.get<row_sizes::Bytes<12>>(e);
        ASSERT_NE(a, nullptr) << n << " " << e.to_string();
        ASSERT_NE(bytes, nullptr) << n << " " << e.to_string();
        EXPECT_EQ(a->value, seed) << n << " " << e.to_string();
        EXPECT_TRUE(bytes->holds(seed)) << n << " " << e.to_string();
        EXPECT_EQ(a, world.get_by_id(e, *world.component_id<ecs_test::A>()));
        EXPECT_NE(world.get<row_sizes::Empty>(e), nullptr);
        EXPECT_EQ(world.get<ecs_test::B>(e), nullptr);
      }
    }
  }
  // A type first seen after the tables were built has an id past their arrays.
  world.register_component<ecs_test::C>();
  EXPECT_EQ(world.get<ecs_test::C>(plain[0]), nullptr);
  EXPECT_EQ(world.get<ecs_test::D>(shared[0]), nullptr);
  world.despawn(plain[0]);
  EXPECT_EQ(world.get<ecs_test::A>(plain[0]), nullptr);
  EXPECT_EQ(world.get<ecs_test::A>(plain.back())->value, int(plain.size()) - 1);
}

// The type's first typed look-up in the process comes after the world registered it from its
// descriptor, so the type's slot is first asked for by that look-up.
TEST(TypedIds, FirstTypedLookUpFindsADescriptorRegistration) {
  World world;
  ComponentId id = world.components().register_component_with_descriptor(
      component::descriptor_of<row_sizes::OnlyByDescriptor>(), WorldInternals::storages(world).sparse_sets);
  Entity e = world.spawn_empty().id();
  row_sizes::OnlyByDescriptor five{5};
  void* values[] = {&five};
  world.entity_mut(e).insert_by_ids(std::span<const ComponentId>(&id, 1), values);
  const row_sizes::OnlyByDescriptor* value = world.get<row_sizes::OnlyByDescriptor>(e);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->value, 5);
  EXPECT_EQ(world.get_mut<row_sizes::OnlyByDescriptor>(e), value);
  EXPECT_EQ(world.component_id<row_sizes::OnlyByDescriptor>(), id);
}

// get_mut marks exactly the row it hands out, in a table its archetype owns and in one it
// shares with another archetype, across the sizes where the tables grow (the ticks move with
// the values).
TEST(TypedIds, GetMutMarksTheRowItReturns) {
  World world;
  // The second table's other archetype: its first row.
  Entity sharer = world.spawn(std::tuple{ecs_test::A{-1}, row_sizes::Empty{}, row_sizes::Bytes<4>{}}).id();
  std::vector<Entity> entities;
  for (int k = 0; k < 70; ++k) {
    entities.push_back(world.spawn(std::tuple{ecs_test::A{k}, row_sizes::Empty{}}).id());
    entities.push_back(
        world.spawn(std::tuple{ecs_test::A{1000 + k}, row_sizes::Empty{}, row_sizes::Bytes<4>{}, ecs_test::Sparse{k}})
            .id());
  }
  ASSERT_TRUE(WorldInternals::archetypes(world)[world.get_location(entities[0])->archetype_id].owns_table());
  ASSERT_FALSE(WorldInternals::archetypes(world)[world.get_location(entities[1])->archetype_id].owns_table());
  ASSERT_EQ(world.get<ecs_test::A>(sharer)->value, -1);
  ComponentId a = *world.component_id<ecs_test::A>();
  ComponentId empty = *world.component_id<row_sizes::Empty>();
  for (size_t i = 0; i < entities.size(); ++i) {
    Entity e = entities[i];
    world.set_change_tick(Tick(uint32_t(100 + i)));
    ecs_test::A* value = world.get_mut<ecs_test::A>(e);
    ASSERT_NE(value, nullptr) << i;
    EXPECT_EQ(value, world.get<ecs_test::A>(e)) << i;
    EXPECT_EQ(value->value, (i % 2 ? 1000 : 0) + int(i / 2)) << i;
    world.set_change_tick(Tick(uint32_t(5000 + i)));
    ASSERT_NE(world.get_mut<row_sizes::Empty>(e), nullptr) << i;
  }
  for (size_t i = 0; i < entities.size(); ++i) {
    EXPECT_EQ(world.get_ticks_by_id(entities[i], a)->changed.get(), 100 + i) << i;
    EXPECT_EQ(world.get_ticks_by_id(entities[i], empty)->changed.get(), 5000 + i) << i;
  }
}

// Typed look-ups of entities without a value: reserved and not yet placed, placed with no
// components, despawned, or never of this world.
TEST(TypedIds, EntitiesWithoutValuesGiveNull) {
  World world;
  Entity kept = world.spawn(ecs_test::A{1}).id();
  Entity gone = world.spawn(ecs_test::A{2}).id();
  Entity bare = world.spawn_empty().id();
  world.despawn(gone);
  Entity reserved = world.entities().reserve_entity();
  ASSERT_EQ(reserved.index(), gone.index());
  Entity foreign = Entity::from_raw_parts(8, 1);
  for (Entity e : {gone, bare, reserved, foreign}) {
    EXPECT_EQ(world.get<ecs_test::A>(e), nullptr) << e.to_string();
    EXPECT_EQ(world.get_mut<ecs_test::A>(e), nullptr) << e.to_string();
    EXPECT_EQ(world.get<ecs_test::Marker>(e), nullptr) << e.to_string();
  }
  world.flush();
  EXPECT_EQ(world.get<ecs_test::A>(reserved), nullptr);
  EXPECT_EQ(world.get<ecs_test::A>(kept)->value, 1);
}

// A command applied by despawn's opening flush may reserve entities again; despawn must place
// them before it frees its own entity, or the free list loses the reservation.
TEST(Despawn, AfterAQueuedCommandThatReservesAnEntity) {
  World world;
  Entity a = world.spawn(ecs_test::A{1}).id();
  Entity b = world.spawn(ecs_test::A{2}).id();
  Entity c = world.spawn(ecs_test::A{3}).id();
  world.despawn(a);
  std::optional<Entity> reserved;
  world.command_queue().push([&reserved](World& w) { reserved = w.entities().reserve_entity(); });
  EXPECT_TRUE(world.despawn(b));
  ASSERT_TRUE(reserved.has_value());
  EXPECT_EQ(reserved->index(), a.index());
  EXPECT_TRUE(world.contains_entity(*reserved));
  EXPECT_FALSE(world.contains_entity(b));
  EXPECT_EQ(world.get<ecs_test::A>(c)->value, 3);
  EXPECT_EQ(world.entities().len(), 2u);
  // The next two spawns take the freed index and then a new one: nothing is handed out twice.
  Entity d = world.spawn(ecs_test::A{4}).id();
  Entity e = world.spawn(ecs_test::A{5}).id();
  EXPECT_EQ(d.index(), b.index());
  for (Entity x : {*reserved, c, d}) EXPECT_NE(x.index(), e.index());
  EXPECT_EQ(world.entities().len(), 4u);
}

// An archetype keeps the edges last used by type slot; a slot read before it was set stands
// for every such type, so it is never kept.
TEST(RememberedEdges, ByTypeSlotButNotTheUnsetOne) {
  archetype::Archetype archetype(0, 0, nullptr);
  archetype::InsertEdge insert;
  archetype::RemoveEdge remove;
  // The edge kept for a slot, or null.
  auto last_insert = [&](uint32_t slot) {
    return archetype.remembers_insert(slot) ? &archetype.remembered_insert() : nullptr;
  };
  auto last_remove = [&](uint32_t slot) {
    return archetype.remembers_remove(slot) ? &archetype.remembered_remove() : nullptr;
  };
  EXPECT_EQ(last_insert(0), nullptr);
  EXPECT_EQ(last_remove(0xFFFFFFFFu), nullptr);
  archetype.remember_insert_edge(0xFFFFFFFFu, &insert);
  archetype.remember_remove_edge(0xFFFFFFFFu, &remove);
  EXPECT_EQ(last_insert(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(last_remove(0xFFFFFFFFu), nullptr);
  archetype.remember_insert_edge(3, &insert);
  archetype.remember_remove_edge(5, &remove);
  EXPECT_EQ(last_insert(3), &insert);
  EXPECT_EQ(last_insert(5), nullptr);
  EXPECT_EQ(last_remove(5), &remove);
  EXPECT_EQ(last_remove(3), nullptr);
}

// Removing what an entity lacks changes nothing, also once its edge is remembered; nor are
// removal records written.
TEST(RowMoves, RemovingAnAbsentComponentLeavesEveryEntityInPlace) {
  World world;
  std::vector<Entity> es;
  for (int i = 0; i < 4; ++i) es.push_back(world.spawn(std::tuple{ecs_test::A{i}, ecs_test::B{10 + i}}).id());
  std::vector<EntityLocation> before;
  for (Entity e : es) before.push_back(*world.get_location(e));
  for (int round = 0; round < 2; ++round) {
    for (Entity e : es) world.entity_mut(e).remove<ecs_test::C>();
  }
  for (size_t i = 0; i < es.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(*world.get_location(es[i]), before[i]);
    EXPECT_EQ(world.get<ecs_test::A>(es[i])->value, int(i));
    EXPECT_EQ(world.get<ecs_test::B>(es[i])->value, 10 + int(i));
  }
  const auto* removed = world.removed_components().get(world.register_component<ecs_test::C>());
  EXPECT_TRUE(removed == nullptr || removed->len() == 0);
}

// A removal of table and sparse-set components from many entities of one archetype (its edge
// remembered after the first) drops each sparse-set value as it goes, and a value inserted
// again is the new one.
TEST(RowMoves, RepeatedRemovalsWithASparseComponentDropEachValue) {
  ecs_test::Tracked::reset();
  World world;
  std::vector<Entity> es;
  for (int i = 0; i < 4; ++i)
    es.push_back(world.spawn(std::tuple{ecs_test::A{i}, ecs_test::TrackedSparse("s" + std::to_string(i))}).id());
  std::map<std::string, int> dropped;
  for (int i = 0; i < 4; ++i) {
    world.entity_mut(es[size_t(i)]).remove<std::tuple<ecs_test::A, ecs_test::TrackedSparse>>();
    dropped["s" + std::to_string(i)] = 1;
    EXPECT_EQ(ecs_test::Tracked::drops, dropped) << i;
  }
  for (int i = 0; i < 4; ++i) {
    world.entity_mut(es[size_t(i)]).insert(ecs_test::TrackedSparse("again" + std::to_string(i)));
    ASSERT_NE(world.get<ecs_test::TrackedSparse>(es[size_t(i)]), nullptr);
    EXPECT_EQ(world.get<ecs_test::TrackedSparse>(es[size_t(i)])->name, "again" + std::to_string(i));
    EXPECT_EQ(world.get<ecs_test::A>(es[size_t(i)]), nullptr);
  }
  EXPECT_EQ(ecs_test::Tracked::drops, dropped);
}

// One table moves rows to several destinations in turn: each move keeps values and ticks.
TEST(RowMoves, AlternatingDestinationsKeepValuesAndTicks) {
  World world;
  std::vector<Entity> es;
  for (int i = 0; i < 6; ++i) {
    world.set_change_tick(Tick(uint32_t(10 + i)));
    es.push_back(world.spawn(std::tuple{ecs_test::A{i}, ecs_test::B{100 + i}}).id());
  }
  world.set_change_tick(Tick(50));
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < es.size(); ++k) {
      if (k % 3 == 0) world.entity_mut(es[k]).insert(ecs_test::C{int(k)});
      if (k % 3 == 1) world.entity_mut(es[k]).insert(ecs_test::Tracked("t"));
      if (k % 3 == 2) world.entity_mut(es[k]).remove<ecs_test::B>();
    }
    for (size_t k = 0; k < es.size(); ++k) {
      world.entity_mut(es[k]).remove<std::tuple<ecs_test::C, ecs_test::Tracked>>();
      if (k % 3 == 2) world.entity_mut(es[k]).insert(ecs_test::B{100 + int(k)});
    }
  }
  ComponentId a = *world.component_id<ecs_test::A>();
  for (size_t k = 0; k < es.size(); ++k) {
    ASSERT_NE(world.get<ecs_test::A>(es[k]), nullptr);
    EXPECT_EQ(world.get<ecs_test::A>(es[k])->value, int(k));
    EXPECT_EQ(world.get<ecs_test::B>(es[k])->value, 100 + int(k));
    EXPECT_EQ(world.get_ticks_by_id(es[k], a)->added.get(), 10u + k);
    EXPECT_EQ(world.get<ecs_test::C>(es[k]), nullptr);
  }
}

// Moves in from the first row (the last row fills each hole), then out again, then the
// marker's removal drops one sized column and a take forgets one: every value and tick stays
// with its entity. The column with functions comes last or first (registered first), so that
// the byte columns move before it and after it.
template <bool TrackedFirst>
void check_every_column_kind() {
  using namespace row_sizes;
  World world;
  if constexpr (TrackedFirst) world.register_component<ecs_test::Tracked>();
  std::vector<Entity> es;
  constexpr int kCount = 7;
  for (int i = 0; i < kCount; ++i) {
    world.set_change_tick(Tick(uint32_t(10 + i)));
    es.push_back(world
                     .spawn(std::tuple{Bytes<4>::of(i), Bytes<8>::of(i), Bytes<12>::of(i), Bytes<16>::of(i),
                                       Bytes<20>::of(i), Bytes<24>::of(i), Bytes<32>::of(i), Empty{},
                                       ecs_test::Tracked("e" + std::to_string(i))})
                     .id());
  }
  const std::vector<ComponentId>& columns =
      WorldInternals::archetypes(world).table_of(world.get_location(es[0])->archetype_id).component_ids();
  EXPECT_EQ(TrackedFirst ? columns.front() : columns.back(), *world.component_id<ecs_test::Tracked>());
  auto check = [&](const char* step, bool with_16, bool with_32) {
    SCOPED_TRACE(step);
    for (int i = 0; i < kCount; ++i) {
      Entity e = es[size_t(i)];
      EXPECT_TRUE(world.get<Bytes<4>>(e)->holds(i));
      EXPECT_TRUE(world.get<Bytes<8>>(e)->holds(i));
      EXPECT_TRUE(world.get<Bytes<12>>(e)->holds(i));
      EXPECT_EQ(world.get<Bytes<16>>(e) != nullptr, with_16);
      if (with_16) {
        EXPECT_TRUE(world.get<Bytes<16>>(e)->holds(i));
      }
      EXPECT_TRUE(world.get<Bytes<20>>(e)->holds(i));
      EXPECT_TRUE(world.get<Bytes<24>>(e)->holds(i));
      EXPECT_EQ(world.get<Bytes<32>>(e) != nullptr, with_32);
      if (with_32) {
        EXPECT_TRUE(world.get<Bytes<32>>(e)->holds(i));
      }
      EXPECT_NE(world.get<Empty>(e), nullptr);
      EXPECT_EQ(world.get<ecs_test::Tracked>(e)->name, "e" + std::to_string(i));
      for (ComponentId c :
           {*world.component_id<Bytes<12>>(), *world.component_id<Empty>(), *world.component_id<ecs_test::Tracked>()}) {
        EXPECT_EQ(world.get_ticks_by_id(e, c)->added.get(), uint32_t(10 + i));
      }
    }
  };
  world.set_change_tick(Tick(50));
  for (Entity e : es) world.entity_mut(e).insert(Marker{1});
  check("inserted", true, true);
  for (Entity e : es) world.entity_mut(e).remove<Marker>();
  check("removed", true, true);
  for (Entity e : es) world.entity_mut(e).remove<Bytes<16>>();
  check("dropped", false, true);
  for (int i = 0; i < kCount; ++i) {
    std::optional<Bytes<32>> taken = world.entity_mut(es[size_t(i)]).take<Bytes<32>>();
    ASSERT_TRUE(taken.has_value());
    EXPECT_TRUE(taken->holds(i));
  }
  check("taken", false, false);
}

TEST(RowMoves, EveryColumnKindKeepsValuesAndTicks) {
  check_every_column_kind<false>();
  check_every_column_kind<true>();
}

// Archetypes that share a table list their own rows: a removal or insert from the middle of
// one moves that archetype's last member into the hole, and every entity keeps its place and
// values. Even entities carry a sparse-set component, so both archetypes place rows in the
// tables with and without B.
TEST(RowMoves, SharedTablesKeepEveryMembersPlace) {
  constexpr int kCount = 10;
  // Archetype rows left in this order: middle, first, last, middle.
  const std::vector<std::vector<int>> orders = {{4, 0, 8, 2, 6}, {5, 1, 9, 3, 7}};
  World world;
  std::vector<Entity> es;
  for (int i = 0; i < kCount; ++i) {
    if (i % 2 == 0)
      es.push_back(world.spawn(std::tuple{ecs_test::A{i}, ecs_test::B{100 + i}, ecs_test::Sparse{200 + i}}).id());
    else
      es.push_back(world.spawn(std::tuple{ecs_test::A{i}, ecs_test::B{100 + i}}).id());
  }
  std::vector<bool> has_b(kCount, true);
  auto check = [&] {
    for (int i = 0; i < kCount; ++i) {
      SCOPED_TRACE(i);
      Entity e = es[size_t(i)];
      ASSERT_NE(world.get<ecs_test::A>(e), nullptr);
      EXPECT_EQ(world.get<ecs_test::A>(e)->value, i);
      const ecs_test::B* b = world.get<ecs_test::B>(e);
      ASSERT_EQ(b != nullptr, has_b[size_t(i)]);
      if (b) {
        EXPECT_EQ(b->value, 100 + i);
      }
      const ecs_test::Sparse* sparse = world.get<ecs_test::Sparse>(e);
      ASSERT_EQ(sparse != nullptr, i % 2 == 0);
      if (sparse) {
        EXPECT_EQ(sparse->value, 200 + i);
      }
      EntityLocation at = *world.get_location(e);
      const auto& members = WorldInternals::archetypes(world)[at.archetype_id].members();
      ASSERT_LT(at.archetype_row, members.size());
      EXPECT_EQ(members[at.archetype_row].entity, e);
      EXPECT_EQ(members[at.archetype_row].table_row, at.table_row);
    }
  };
  for (const std::vector<int>& order : orders) {
    for (int i : order) {
      world.entity_mut(es[size_t(i)]).remove<ecs_test::B>();
      has_b[size_t(i)] = false;
      check();
    }
    for (int i : order) {
      world.entity_mut(es[size_t(i)]).insert(ecs_test::B{100 + i});
      has_b[size_t(i)] = true;
      check();
    }
  }
}

// Removes and takes a component with a drop function from the middle (the last row fills the
// hole) and from the end: the rest keep their values and ticks, a removed value is dropped
// once, a taken one only by its taker.
TEST(RowMoves, LeavingFromAnyRowKeepsTheRestAndDropsOnce) {
  using namespace row_sizes;
  constexpr int kCount = 9;
  // Rows left in this order: middle, last, first, last, middle.
  const std::vector<int> order = {4, 7, 0, 5, 2};
  for (bool take : {false, true}) {
    SCOPED_TRACE(take ? "taken" : "removed");
    ecs_test::Tracked::reset();
    World world;
    std::vector<Entity> es;
    for (int i = 0; i < kCount; ++i) {
      world.set_change_tick(Tick(uint32_t(10 + i)));
      es.push_back(world
                       .spawn(std::tuple{Bytes<12>::of(i), Bytes<16>::of(i), Empty{},
                                         ecs_test::Tracked("e" + std::to_string(i))})
                       .id());
    }
    std::map<std::string, int> dropped;
    std::vector<bool> left(kCount, false);
    for (int d : order) {
      Entity leaving = es[size_t(d)];
      if (take) {
        std::optional<ecs_test::Tracked> taken = world.entity_mut(leaving).take<ecs_test::Tracked>();
        ASSERT_TRUE(taken.has_value());
        EXPECT_EQ(taken->name, "e" + std::to_string(d));
        EXPECT_EQ(ecs_test::Tracked::drops, dropped);  // not dropped while the taker holds it
      } else {
        world.entity_mut(leaving).remove<ecs_test::Tracked>();
      }
      dropped["e" + std::to_string(d)] = 1;
      EXPECT_EQ(ecs_test::Tracked::drops, dropped);
      left[size_t(d)] = true;
      for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        Entity e = es[size_t(i)];
        EXPECT_TRUE(world.get<Bytes<12>>(e)->holds(i));
        EXPECT_TRUE(world.get<Bytes<16>>(e)->holds(i));
        EXPECT_NE(world.get<Empty>(e), nullptr);
        for (ComponentId c :
             {*world.component_id<Bytes<12>>(), *world.component_id<Bytes<16>>(), *world.component_id<Empty>()}) {
          EXPECT_EQ(world.get_ticks_by_id(e, c)->added.get(), uint32_t(10 + i));
        }
        const ecs_test::Tracked* tracked = world.get<ecs_test::Tracked>(e);
        ASSERT_EQ(tracked == nullptr, left[size_t(i)]);
        if (tracked) {
          EXPECT_EQ(tracked->name, "e" + std::to_string(i));
          EXPECT_EQ(world.get_ticks_by_id(e, *world.component_id<ecs_test::Tracked>())->added.get(), uint32_t(10 + i));
        }
      }
    }
  }
}

// Row moves keep the addresses of both tables' columns: each table grows (and its columns move)
// between moves that use one map, as a source and as a destination, and every value and tick
// lands where the table now keeps it.
TEST(RowMoves, TablesGrowingBetweenMovesKeepEveryValue) {
  using namespace row_sizes;
  World world;
  std::vector<Entity> es;
  std::vector<bool> marked;
  auto spawn = [&](int n, bool with_marker) {
    for (int k = 0; k < n; ++k) {
      int i = int(es.size());
      world.set_change_tick(Tick(uint32_t(10 + i)));
      if (with_marker)
        es.push_back(world.spawn(std::tuple{Bytes<12>::of(i), Bytes<16>::of(i), Marker{i}}).id());
      else
        es.push_back(world.spawn(std::tuple{Bytes<12>::of(i), Bytes<16>::of(i)}).id());
      marked.push_back(with_marker);
    }
  };
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    for (size_t i = 0; i < es.size(); ++i) {
      SCOPED_TRACE(i);
      Entity e = es[i];
      ASSERT_TRUE(world.get<Bytes<12>>(e)->holds(int(i)));
      ASSERT_TRUE(world.get<Bytes<16>>(e)->holds(int(i)));
      EXPECT_EQ(world.get_ticks_by_id(e, *world.component_id<Bytes<16>>())->added.get(), uint32_t(10 + i));
      const Marker* marker = world.get<Marker>(e);
      ASSERT_EQ(marker != nullptr, marked[i]);
      if (marker) {
        EXPECT_EQ(marker->value, int(i));
      }
    }
  };
  auto mark = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      world.entity_mut(es[i]).insert(Marker{int(i)});
      marked[i] = true;
    }
  };
  auto unmark = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      world.entity_mut(es[i]).remove<Marker>();
      marked[i] = false;
    }
  };
  spawn(3, false);
  mark(0, 2);    // both maps' first use
  unmark(0, 1);
  spawn(3000, false);  // the source of the insert grows
  mark(2, 2000);       // its destination grows on the way
  check("inserted");
  spawn(3000, true);   // the source of the removal grows
  unmark(0, 1500);     // and its destination again
  unmark(3003, 4500);
  check("removed");
  mark(0, 1000);
  check("inserted again");
}

// Despawns from the middle (the last row fills the hole) and from the end, in tables with and
// without a column that drops its values: the others keep their values and ticks, and each
// despawned value is dropped once.
TEST(Despawn, EveryColumnKindKeepsTheRestAndDropsOnce) {
  using namespace row_sizes;
  constexpr int kCount = 9;
  // Despawned in this order (table rows, as earlier despawns moved them): middle, last, first,
  // last again, middle.
  const std::vector<int> order = {4, 7, 0, 5, 2};
  auto values = [](int i) {
    return std::tuple{Bytes<4>::of(i),  Bytes<8>::of(i),  Bytes<12>::of(i), Bytes<16>::of(i),
                      Bytes<20>::of(i), Bytes<24>::of(i), Bytes<32>::of(i), Empty{}};
  };
  for (bool with_drop : {false, true}) {
    SCOPED_TRACE(with_drop ? "with a dropping column" : "plain columns");
    ecs_test::Tracked::reset();
    World world;
    std::vector<Entity> es;
    for (int i = 0; i < kCount; ++i) {
      world.set_change_tick(Tick(uint32_t(10 + i)));
      world::EntityWorldMut spawned = world.spawn(values(i));
      if (with_drop) spawned.insert(ecs_test::Tracked("e" + std::to_string(i)));
      es.push_back(spawned.id());
    }
    std::vector<bool> gone(kCount, false);
    for (int d : order) {
      ASSERT_TRUE(world.despawn(es[size_t(d)]));
      gone[size_t(d)] = true;
      for (int i = 0; i < kCount; ++i) {
        Entity e = es[size_t(i)];
        SCOPED_TRACE(i);
        ASSERT_EQ(world.contains_entity(e), !gone[size_t(i)]);
        if (gone[size_t(i)]) {
          EXPECT_EQ(world.get<Bytes<12>>(e), nullptr);
          continue;
        }
        EXPECT_TRUE(world.get<Bytes<4>>(e)->holds(i));
        EXPECT_TRUE(world.get<Bytes<8>>(e)->holds(i));
        EXPECT_TRUE(world.get<Bytes<12>>(e)->holds(i));
        EXPECT_TRUE(world.get<Bytes<16>>(e)->holds(i));
        EXPECT_TRUE(world.get<Bytes<20>>(e)->holds(i));
        EXPECT_TRUE(world.get<Bytes<24>>(e)->holds(i));
        EXPECT_TRUE(world.get<Bytes<32>>(e)->holds(i));
        EXPECT_NE(world.get<Empty>(e), nullptr);
        for (ComponentId c :
             {*world.component_id<Bytes<4>>(), *world.component_id<Bytes<32>>(), *world.component_id<Empty>()}) {
          EXPECT_EQ(world.get_ticks_by_id(e, c)->added.get(), uint32_t(10 + i));
        }
        if (with_drop) {
          EXPECT_EQ(world.get<ecs_test::Tracked>(e)->name, "e" + std::to_string(i));
        }
      }
    }
    if (with_drop) {
      std::map<std::string, int> dropped;
      for (int d : order) dropped["e" + std::to_string(d)] = 1;
      EXPECT_EQ(ecs_test::Tracked::drops, dropped);
    }
  }
}

using removal_detection::RemovedComponentEntity;
using Records = event::Events<RemovedComponentEntity>;

std::vector<std::pair<size_t, Entity>> contents(const Records& q) {
  std::vector<std::pair<size_t, Entity>> out;
  for (const auto* seq : {&q.older_events, &q.newer_events}) {
    for (const auto& e : seq->events) out.emplace_back(e.id, e.event.entity);
  }
  return out;
}

// Sizes around the block boundaries (512, then 2048 more, 8192 more, then a huge block).
struct Expected {
  ComponentId component;
  std::vector<Entity> entities;
};

// Each component's removal queue holds exactly these entities, in this order.
void expect_removed(World& world, const std::vector<Expected>& expected) {
  for (const Expected& x : expected) {
    const Records* records = world.removed_components().get(x.component);
    ASSERT_NE(records, nullptr) << x.component;
    std::vector<Entity> got;
    for (auto [id, e] : contents(*records)) got.push_back(e);
    EXPECT_EQ(got, x.entities) << x.component;
  }
}

TEST(RemovalRecords, ReadLikeAVectorAcrossBlocksAndUpdates) {
  for (size_t n : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(513), size_t(2560), size_t(2561),
                   size_t(10752), size_t(10753), size_t(300000)}) {
    Records q;
    for (size_t i = 0; i < n; ++i) q.send({Entity::from_raw_parts(uint32_t(i), 1)});
    ASSERT_EQ(q.newer_events.events.size(), n);
    auto all = contents(q);
    ASSERT_EQ(all.size(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(all[i].first, i) << n;
      ASSERT_EQ(all[i].second, Entity::from_raw_parts(uint32_t(i), 1)) << n;
    }
    if (n) {
      EXPECT_EQ(q.newer_events.events[n - 1].event.entity, Entity::from_raw_parts(uint32_t(n - 1), 1));
      EXPECT_EQ(q.newer_events.events.back().id, n - 1);
      EXPECT_EQ(q.newer_events.events[n / 2].id, n / 2);
    }
    // Two updates: the first keeps the records as the older ones, the second drops them;
    // records sent in between keep counting ids.
    q.update();
    q.send({Entity::from_raw_parts(7, 2)});
    EXPECT_EQ(q.len(), n + 1);
    q.update();
    EXPECT_EQ(contents(q), (std::vector<std::pair<size_t, Entity>>{{n, Entity::from_raw_parts(7, 2)}}));
    Records copy = q;
    q.update();
    q.update();
    EXPECT_TRUE(q.is_empty());
    EXPECT_EQ(contents(copy), (std::vector<std::pair<size_t, Entity>>{{n, Entity::from_raw_parts(7, 2)}}));
  }
}

TEST(RemovalRecords, DespawnsReachTheReaderInOrder) {
  World world;
  std::vector<Entity> es = world.spawn_batch(std::vector<std::tuple<ecs_test::A, ecs_test::B>>(3000));
  for (size_t k = 0; k < es.size(); k += 2) world.despawn(es[k]);
  for (size_t k = 1; k < es.size(); k += 2) world.entity_mut(es[k]).remove<ecs_test::B>();
  const Records* a = world.removed_components().get(*world.component_id<ecs_test::A>());
  const Records* b = world.removed_components().get(*world.component_id<ecs_test::B>());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::vector<Entity> expected_a, expected_b;
  for (size_t k = 0; k < es.size(); k += 2) expected_a.push_back(es[k]);
  expected_b = expected_a;
  for (size_t k = 1; k < es.size(); k += 2) expected_b.push_back(es[k]);
  std::vector<Entity> got_a, got_b;
  for (auto [id, e] : contents(*a)) got_a.push_back(e);
  for (auto [id, e] : contents(*b)) got_b.push_back(e);
  EXPECT_EQ(got_a, expected_a);
  EXPECT_EQ(got_b, expected_b);
}

// Despawns keep reaching the right queues while other queues appear between them (which may
// move every queue) and entities of several archetypes interleave.
TEST(RemovalRecords, DespawnsFollowQueuesMadeInBetween) {
  World world;
  std::vector<Entity> ab = world.spawn_batch(std::vector<std::tuple<ecs_test::A, ecs_test::B>>(4));
  std::vector<Entity> ac = world.spawn_batch(std::vector<std::tuple<ecs_test::A, ecs_test::C>>(4));
  std::vector<Entity> d = world.spawn_batch(std::vector<std::tuple<ecs_test::D, ecs_test::Sparse>>(4));
  struct Step {
    Entity entity;
    bool despawn;  // else: remove D
  };
  std::vector<Step> steps = {{ab[0], true}, {ac[0], true}, {ab[1], true}, {d[0], false},
                             {d[1], true},  {ab[2], true}, {ac[1], true}, {d[2], false}};
  for (const Step& s : steps) {
    if (s.despawn)
      world.despawn(s.entity);
    else
      world.entity_mut(s.entity).remove<ecs_test::D>();
  }
  std::vector<Expected> expected = {
      {*world.component_id<ecs_test::A>(), {ab[0], ac[0], ab[1], ab[2], ac[1]}},
      {*world.component_id<ecs_test::B>(), {ab[0], ab[1], ab[2]}},
      {*world.component_id<ecs_test::C>(), {ac[0], ac[1]}},
      {*world.component_id<ecs_test::D>(), {d[0], d[1], d[2]}},
      {*world.component_id<ecs_test::Sparse>(), {d[1]}},
  };
  expect_removed(world, expected);
  for (Entity e : {ab[3], ac[2], ac[3], d[3]}) EXPECT_TRUE(world.contains_entity(e));
  EXPECT_NE(world.get<ecs_test::D>(d[3]), nullptr);
}

// Removing one bundle again and again keeps reaching its components' queues while other
// queues appear between the removals (which may move every queue), including the sparse ones.
TEST(RemovalRecords, BundleRemovalsFollowQueuesMadeInBetween) {
  World world;
  using Bundle = std::tuple<ecs_test::A, ecs_test::Sparse>;
  std::vector<Entity> es = world.spawn_batch(std::vector<std::tuple<ecs_test::A, ecs_test::B, ecs_test::Sparse>>(4));
  Entity c = world.spawn(ecs_test::C{}).id();
  Entity d = world.spawn(ecs_test::D{}).id();
  world.entity_mut(es[0]).remove<Bundle>();
  world.entity_mut(c).remove<ecs_test::C>();
  world.entity_mut(es[1]).remove<Bundle>();
  world.despawn(d);
  world.entity_mut(es[2]).remove<Bundle>();
  world.entity_mut(es[3]).remove<ecs_test::B>();
  world.entity_mut(es[3]).remove<Bundle>();
  std::vector<Expected> expected = {
      {*world.component_id<ecs_test::A>(), {es[0], es[1], es[2], es[3]}},
      {*world.component_id<ecs_test::Sparse>(), {es[0], es[1], es[2], es[3]}},
      {*world.component_id<ecs_test::B>(), {es[3]}},
      {*world.component_id<ecs_test::C>(), {c}},
      {*world.component_id<ecs_test::D>(), {d}},
  };
  expect_removed(world, expected);
  for (size_t k = 0; k < 3; ++k) EXPECT_NE(world.get<ecs_test::B>(es[k]), nullptr);
  for (Entity e : es) EXPECT_EQ(world.get<ecs_test::A>(e), nullptr);
}

// What every removal queue must hold after a sequence of operations, kept the plain way: one
// record per removed component at the moment of removal, ids counted per component.
class RemovalModel {
 public:
  void removed(ComponentId c, Entity e) {
    Queue& q = queues_[c];
    q.newer.emplace_back(q.count++, e);
  }
  void update() {
    for (auto& [c, q] : queues_) {
      q.older = std::move(q.newer);
      q.newer.clear();
    }
  }
  void expect_matches(World& world, const std::string& when) const {
    for (const auto& [c, q] : queues_) {
      const Records* records = world.removed_components().get(c);
      ASSERT_NE(records, nullptr) << when;
      std::vector<std::pair<size_t, Entity>> want = q.older;
      want.insert(want.end(), q.newer.begin(), q.newer.end());
      EXPECT_EQ(contents(*records), want) << when << ", component " << c;
      EXPECT_EQ(records->event_count, q.count) << when << ", component " << c;
    }
  }

 private:
  struct Queue {
    std::vector<std::pair<size_t, Entity>> older, newer;
    size_t count = 0;
  };
  std::map<ComponentId, Queue> queues_;
};

// Despawns of one archetype after another are recorded together: every mix of them with
// other removals, updates, reads and queues made in between must still give each queue the
// records, order and ids of one record per removal.
TEST(RemovalRecords, DespawnRunsMatchOneRecordPerRemoval) {
  enum class Op { DespawnAB, DespawnAC, DespawnASparse, DespawnEmpty, RemoveB, RemoveD, Update, Read };
  struct Step {
    Op op;
    size_t count;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"one long run across record blocks", {{Op::DespawnAB, 3000}, {Op::Read, 1}}},
      {"archetypes alternating", {{Op::DespawnAB, 1}, {Op::DespawnAC, 1}, {Op::DespawnAB, 1}, {Op::DespawnAC, 1}}},
      {"update inside a run", {{Op::DespawnAB, 700}, {Op::Update, 1}, {Op::DespawnAB, 700}, {Op::Update, 1}}},
      {"read inside a run", {{Op::DespawnAB, 5}, {Op::Read, 1}, {Op::DespawnAB, 600}, {Op::Read, 1}}},
      {"a removal of a kept queue inside a run",
       {{Op::RemoveB, 1}, {Op::DespawnAB, 3}, {Op::RemoveB, 2}, {Op::DespawnAB, 3}, {Op::RemoveB, 1}}},
      {"a queue made inside a run", {{Op::DespawnAB, 4}, {Op::RemoveD, 1}, {Op::DespawnAB, 4}, {Op::RemoveD, 1}}},
      {"sparse components and empty entities between runs",
       {{Op::DespawnASparse, 600},
        {Op::DespawnEmpty, 2},
        {Op::DespawnASparse, 2},
        {Op::DespawnAC, 530},
        {Op::Update, 1},
        {Op::DespawnAB, 1}}},
  };
  for (const Case& c : cases) {
    World world;
    auto ab = world.spawn_batch(std::vector<std::tuple<ecs_test::A, ecs_test::B>>(4000));
    auto ac = world.spawn_batch(std::vector<std::tuple<ecs_test::A, ecs_test::C>>(2000));
    auto as = world.spawn_batch(std::vector<std::tuple<ecs_test::A, ecs_test::Sparse>>(1000));
    auto bd = world.spawn_batch(std::vector<std::tuple<ecs_test::B, ecs_test::D>>(10));
    std::vector<Entity> empty;
    for (int i = 0; i < 4; ++i) empty.push_back(world.spawn_empty().id());
    ComponentId a = *world.component_id<ecs_test::A>(), b = *world.component_id<ecs_test::B>();
    ComponentId cc = *world.component_id<ecs_test::C>(), d = *world.component_id<ecs_test::D>();
    ComponentId sparse = *world.component_id<ecs_test::Sparse>();
    RemovalModel model;
    size_t next_ab = 0, next_ac = 0, next_as = 0, next_bd = 0, next_empty = 0, next_removed_b = 0;
    auto despawn = [&](Entity e, std::vector<ComponentId> components) {
      ASSERT_TRUE(world.despawn(e));
      for (ComponentId x : components) model.removed(x, e);
    };
    for (size_t s = 0; s < c.steps.size(); ++s) {
      std::string when = std::string(c.name) + ", step " + std::to_string(s);
      for (size_t k = 0; k < c.steps[s].count; ++k) {
        switch (c.steps[s].op) {
          case Op::DespawnAB: despawn(ab[next_ab++], {a, b}); break;
          case Op::DespawnAC: despawn(ac[next_ac++], {a, cc}); break;
          case Op::DespawnASparse: despawn(as[next_as++], {a, sparse}); break;
          case Op::DespawnEmpty: despawn(empty[next_empty++], {}); break;
          case Op::RemoveB: {
            Entity e = ab[ab.size() - 1 - next_removed_b++];
            world.entity_mut(e).remove<ecs_test::B>();
            model.removed(b, e);
            break;
          }
          case Op::RemoveD: {
            Entity e = bd[next_bd++];
            world.entity_mut(e).remove<ecs_test::D>();
            model.removed(d, e);
            break;
          }
          case Op::Update:
            world.removed_components().update();
            model.update();
            break;
          case Op::Read: model.expect_matches(world, when); break;
        }
      }
    }
    model.expect_matches(world, std::string(c.name) + ", at the end");
  }
}

TEST(RemovalDetection, TheReaderIsNamedWhereItsModuleExportsIt) {
  EXPECT_EQ(quorvel_utils::type_path<removal_detection::RemovedComponents<ecs_test::A>>(),
            "quorvel_ecs::removal_detection::RemovedComponents<ecs_test::A>");
}

}  // namespace
