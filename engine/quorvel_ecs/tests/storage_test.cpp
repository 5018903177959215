/*
 * Tests the storage layer under the world: tick ages, the untyped vector, sparse sets, tables and
 * the table registry. Some tests call the containers directly, reaching a world's storages through
 * WorldInternals, while the growth tests go through the public World calls. Values for untyped
 * containers are built in raw aligned buffers and handed over, after which the container owns them
 * and the buffer must not be destroyed. Tracked counts drops by name in static state, so tests
 * that check drops reset it first. The larger tests derive each value and tick from an entity's
 * index, so a misplaced row or column shows up at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvel_ecs/storage/blob_vec.hpp"
#include "quorvel_ecs/storage/sparse_set.hpp"
#include "quorvel_ecs/storage/table.hpp"
#include "quorvel_ecs/world.hpp"
#include "test_components.hpp"

namespace growth_test {
// Stricter alignment than ordinary heap blocks promise, so its column has to keep the alignment
// through every reallocation.
struct alignas(64) Wide {
  int value = 0;
};
// Holds a std::string, which cannot be moved by copying its bytes, so its column needs a real move
// for each value when it grows.
struct Named {
  std::string name;
};
}  // namespace growth_test
QUORVEL_TYPE(growth_test::Wide);
QUORVEL_TYPE(growth_test::Named);

using namespace quorvel_ecs;
using ecs_test::Tracked;
using storage::BlobVec;
using world::detail::WorldInternals;

namespace {

// An age is this_run minus the tick, modulo 2^32, capped at MAX_TICK_AGE. A stored tick is newer
// only when its age is strictly smaller than the age of the last run.
TEST(Tick, NewerThan) {
  struct Case {
    uint32_t stored, last_run, this_run;
    bool newer;
  };
  // In the first row the ages are 10 - 5 = 5 and 10 - 3 = 7, so the tick is newer. In the fourth
  // both are 1, and a tie is not newer. In the wrapped row the ages are 3 and 21.
  std::vector<Case> cases = {
      {5, 3, 10, true},
      {4, 6, 10, false},
      {10, 9, 10, true},
      {9, 9, 10, false},
      {10, 10, 10, false},
      // wrapped: stored just after the wrap, last run just before it
      {2, 0xFFFFFFF0u, 5, true},
      // both ages beyond MAX_TICK_AGE compare equal after clamping
      {0, 1, 0xF0000000u, false},
      // ages at and around MAX_TICK_AGE, with this run near the wrap
      {1, 0, component::MAX_TICK_AGE, true},
      {0, 0xFFFFFFFFu, component::MAX_TICK_AGE, false},
      {0, 0xFFFFFFFFu, component::MAX_TICK_AGE - 1, true},
      {0xFFFFFFFFu - component::MAX_TICK_AGE, 0xFFFFFFFFu - component::MAX_TICK_AGE - 1, 0xFFFFFFFFu, false},
      {1, 0, component::MAX_TICK_AGE + 1, false},
      {2, 0, component::MAX_TICK_AGE + 1, true},
      {0x80000000u, 0x80000000u - component::MAX_TICK_AGE - 7, 0x80000000u, true},
      // a tick written after this run (age wraps to nearly 2^32) is never newer
      {11, 3, 10, false},
      {11, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tick(c.stored).is_newer_than(Tick(c.last_run), Tick(c.this_run)), c.newer)
        << c.stored << " " << c.last_run << " " << c.this_run;
    // A run's ticks, their clamp taken once, answer the same.
    EXPECT_EQ(RunTicks(Tick(c.last_run), Tick(c.this_run)).is_newer(Tick(c.stored)), c.newer)
        << c.stored << " " << c.last_run << " " << c.this_run;
  }
}

// Both ages clamped to MAX_TICK_AGE, compared: the rule the test above pins down, checked over
// ages straddling the clamp and this runs straddling the wrap.
TEST(Tick, NewerThanMatchesClampedAges) {
  constexpr uint32_t M = component::MAX_TICK_AGE;
  // Picked on both sides of the cap and of the middle and end of the 32-bit range, where an
  // off-by-one or a signed comparison would give a different answer.
  const uint32_t ages[] = {0, 1, 2, 1000, M - 2, M - 1, M, M + 1, M + 2, 0x7FFFFFFFu, 0x80000000u,
                           0xFFFFFFFEu, 0xFFFFFFFFu};
  const uint32_t this_runs[] = {0, 1, M, 0x80000000u, 0xFFFFFFFFu};
  for (uint32_t now : this_runs) {
    for (uint32_t age : ages) {
      for (uint32_t since_last : ages) {
        // For since_last = M + 1 and age = M both sides become M, so the tick is not newer,
        // although unclamped ages would say it is.
        bool expected = std::min(since_last, M) > std::min(age, M);
        // Unsigned subtraction wraps, so every age is reachable from every now: with now = 0 and
        // age = 1 the stored tick is 0xFFFFFFFF.
        EXPECT_EQ(Tick(now - age).is_newer_than(Tick(now - since_last), Tick(now)), expected)
            << now << " " << age << " " << since_last;
        EXPECT_EQ(RunTicks(Tick(now - since_last), Tick(now)).is_newer(Tick(now - age)), expected)
            << now << " " << age << " " << since_last;
      }
    }
  }
}

TEST(Tick, Clamp) {
  uint32_t now = 4'000'000'000u;
  // The tick is 700,000,000, with an age above MAX_TICK_AGE. Clamping pulls it forward to exactly
  // the maximum age, 741,832,704, and returns true because the tick changed.
  Tick old(now - 3'300'000'000u);
  EXPECT_TRUE(old.clamp(Tick(now)));
  EXPECT_EQ(old.get(), now - component::MAX_TICK_AGE);
  Tick recent(now - 1000);
  EXPECT_FALSE(recent.clamp(Tick(now)));
  EXPECT_EQ(recent.get(), now - 1000);
  // clamped value is now + 1,036,800,000 modulo 2^32
  Tick wrapped(5);
  // The age of 3,499,999,995 is over the limit. The sum below passes 2^32 and wraps to
  // 241,832,704, which is why it is cast back to 32 bits.
  EXPECT_TRUE(wrapped.clamp(Tick(3'500'000'000u)));
  EXPECT_EQ(wrapped.get(), uint32_t(3'500'000'000u + 1'036'800'000u));
}

// int needs neither a drop nor a relocate function, so both are null.
BlobVec int_vec(size_t capacity) { return BlobVec(storage::layout_of<int>(), nullptr, nullptr, capacity); }

TEST(BlobVec, GrowthRule) {
  struct Case {
    size_t capacity, len, reserve, expected;
  };
  // Growth goes to the larger of twice the capacity and len + reserve, and only if the request
  // does not fit. For {8, 5, 10} that is max(16, 15) = 16; for {8, 5, 3} the 8 slots are just
  // enough, so nothing changes.
  for (const Case& c : std::vector<Case>{{64, 64, 1, 128}, {0, 0, 1, 1}, {8, 5, 10, 16}, {8, 5, 3, 8}}) {
    BlobVec v = int_vec(c.capacity);
    for (size_t i = 0; i < c.len; ++i) {
      int x = int(i);
      v.push(&x);
    }
    // Filling up to the given capacity must not grow the vector, or the reserve below would start
    // from a different number than the case states.
    ASSERT_EQ(v.capacity(), c.capacity);
    v.reserve(c.reserve);
    EXPECT_EQ(v.capacity(), c.expected);
    for (size_t i = 0; i < c.len; ++i) EXPECT_EQ(*static_cast<int*>(v.get(i)), int(i));
  }
}

TEST(BlobVec, ZeroSizeNeverAllocates) {
  BlobVec v(storage::layout_of<ecs_test::Marker>(), nullptr, nullptr, 10);
  // The requested 10 is ignored. Zero-size values take no room, so the capacity is reported as
  // unlimited and only the length is tracked.
  EXPECT_EQ(v.capacity(), SIZE_MAX);
  ecs_test::Marker m;
  for (int i = 0; i < 100; ++i) v.push(&m);
  EXPECT_EQ(v.len(), 100u);
  // Still the shared placeholder address after 100 pushes, which shows that no block was
  // allocated.
  EXPECT_EQ(v.data(), storage::zero_size_address());
  v.swap_remove_and_drop(3);
  EXPECT_EQ(v.len(), 99u);
}

TEST(BlobVec, ValuesAreDroppedExactlyOnce) {
  Tracked::reset();
  {
    // Starts at capacity 0 so that the five pushes force several growths, each of which relocates
    // the values already stored.
    BlobVec v(storage::layout_of<Tracked>(), storage::drop_fn_of<Tracked>(), storage::relocate_fn_of<Tracked>(), 0);
    // The first name is too long for the string's inline buffer and the others fit in it, so
    // relocation is tried with both heap and inline text.
    for (const char* n : {"a-long-name-beyond-small-buffer", "b", "c", "d", "e"}) {
      alignas(Tracked) unsigned char buf[sizeof(Tracked)];
      new (buf) Tracked(n);
      // push takes over the value in buf. Destroying it here as well would count a second drop.
      v.push(buf);  // grows several times: values are relocated, never copied bytewise
    }
    alignas(Tracked) unsigned char buf[sizeof(Tracked)];
    new (buf) Tracked("b2");
    // The old value is dropped at once, while the new one moves into the slot without a drop.
    v.replace(1, buf);
    EXPECT_EQ(Tracked::drops["b"], 1);
    v.swap_remove_and_drop(0);  // "e" moves into slot 0
    EXPECT_EQ(static_cast<Tracked*>(v.get(0))->name, "e");
    alignas(Tracked) unsigned char out[sizeof(Tracked)];
    // Slot 1 is refilled by the last value, "d", leaving e, d, c. The removed value is moved to
    // out undropped, and from then on the caller must destroy it.
    v.swap_remove_and_forget_into(1, out);  // b2 handed over
    Tracked* taken = reinterpret_cast<Tracked*>(out);
    EXPECT_EQ(taken->name, "b2");
    EXPECT_EQ(Tracked::drops.count("b2"), 0u);
    // Without this explicit call "b2" would never be dropped, and the final map and live count
    // would both be wrong.
    taken->~Tracked();
  }
  std::map<std::string, int> once = {
      {"a-long-name-beyond-small-buffer", 1}, {"b", 1}, {"b2", 1}, {"c", 1}, {"d", 1}, {"e", 1}};
  EXPECT_EQ(Tracked::drops, once);
  // The last three values went when the vector left its scope, so nothing may still be alive here.
  EXPECT_EQ(Tracked::live, 0);
}

TEST(SparseSet, GenericKeyedSet) {
  storage::sparse_set::SparseSet<size_t, std::string> set;
  set.insert(7, "seven");
  set.insert(2, "two");
  // Inserting an existing key replaces the value where it stands, so the length stays 2 and 7
  // keeps position 0 in the insertion order checked below.
  set.insert(7, "SEVEN");
  EXPECT_EQ(set.len(), 2u);
  EXPECT_EQ(*set.get(7), "SEVEN");
  // 3 lies below the largest key used and 100 well above it. Both must give null, the second
  // without reading past the sparse index.
  EXPECT_EQ(set.get(3), nullptr);
  EXPECT_EQ(set.get(100), nullptr);
  EXPECT_EQ(set.indices(), (std::vector<size_t>{7, 2}));
  EXPECT_EQ(*set.position(7), 0u);
}

struct SparseSetFixture : ::testing::Test {
  World world;
  ComponentId id = world.register_component<ecs_test::TrackedSparse>();
  // Looked up again on each call, so no test holds a reference into the world's storages.
  storage::sparse_set::ComponentSparseSet& set() { return *WorldInternals::storages(world).sparse_sets.get_mut(id); }
  // The set takes over the value built in buf. All entities here have generation 1, so lookups
  // must use 1 as well.
  void insert(uint32_t index, const char* name, uint32_t tick) {
    alignas(ecs_test::TrackedSparse) unsigned char buf[sizeof(ecs_test::TrackedSparse)];
    new (buf) ecs_test::TrackedSparse(name);
    set().insert(Entity::from_raw_parts(index, 1), buf, Tick(tick));
  }
  std::string name_at(uint32_t index) {
    return static_cast<ecs_test::TrackedSparse*>(set().get(Entity::from_raw_parts(index, 1)))->name;
  }
  // TrackedSparse drops are counted in Tracked's static maps, so counts left by an earlier test
  // would spoil the checks.
  void SetUp() override { Tracked::reset(); }
};

TEST_F(SparseSetFixture, PreparedAtRegistrationWithRoomFor64) {
  EXPECT_TRUE(set().is_empty());
  EXPECT_EQ(set().value_capacity(), 64u);
  // Only the value column is prepared in advance. The sparse index stays empty until an insert
  // needs it.
  EXPECT_EQ(set().sparse_len(), 0u);
}

TEST_F(SparseSetFixture, InsertFarIndexGrowsSparse) {
  insert(1000, "x", 3);
  // Slot 1000 has to exist, so the index needs at least 1001 entries, while the dense side holds a
  // single entity. Slot 999 is then in range but vacant, and must read as absent.
  EXPECT_GE(set().sparse_len(), 1001u);
  EXPECT_FALSE(set().contains(Entity::from_raw_parts(999, 1)));
  EXPECT_EQ(set().entities(), std::vector<uint32_t>{1000});
}

TEST_F(SparseSetFixture, InsertTwiceKeepsAddedTick) {
  insert(4, "first", 3);
  // Overwriting drops the first value and moves only the changed tick. The added tick stays at 3,
  // since the entity had the component all along.
  insert(4, "second", 9);
  EXPECT_EQ(set().len(), 1u);
  EXPECT_EQ(Tracked::drops["first"], 1);
  auto ticks = set().get_ticks(Entity::from_raw_parts(4, 1));
  EXPECT_EQ(ticks->added.get(), 3u);
  EXPECT_EQ(ticks->changed.get(), 9u);
}

TEST_F(SparseSetFixture, SwapRemoveRepointsMovedEntity) {
  insert(10, "p0", 1);
  insert(11, "p1", 2);
  insert(12, "p2", 3);
  // Entity 12, the last in the dense array, fills the hole at position 0. Its sparse entry must be
  // pointed there too, or the lookups below would go to its old position.
  EXPECT_TRUE(set().remove(Entity::from_raw_parts(10, 1)));
  EXPECT_EQ(Tracked::drops["p0"], 1);
  EXPECT_EQ(set().entities(), (std::vector<uint32_t>{12, 11}));
  EXPECT_EQ(name_at(12), "p2");
  EXPECT_EQ(set().get_ticks(Entity::from_raw_parts(12, 1))->added.get(), 3u);
  EXPECT_TRUE(set().remove(Entity::from_raw_parts(12, 1)));
  EXPECT_TRUE(set().remove(Entity::from_raw_parts(11, 1)));
  EXPECT_TRUE(set().is_empty());
  // Removing an entity that is already gone reports false and drops nothing.
  EXPECT_FALSE(set().remove(Entity::from_raw_parts(11, 1)));
}

TEST(ComponentSparseSet, ZeroSizeTracksEntitiesAndTicks) {
  World world;
  ComponentId id = world.register_component<ecs_test::SparseMarker>();
  auto& set = *WorldInternals::storages(world).sparse_sets.get_mut(id);
  ecs_test::SparseMarker m;
  set.insert(Entity::from_raw_parts(3, 1), &m, Tick(7));
  EXPECT_TRUE(set.contains(Entity::from_raw_parts(3, 1)));
  EXPECT_EQ(set.get_ticks(Entity::from_raw_parts(3, 1))->added.get(), 7u);
  // The values take no memory, but the entity list and ticks are still kept for each entry.
  EXPECT_EQ(set.column().data().capacity(), SIZE_MAX);
}

struct TableFixture : ::testing::Test {
  World world;
  ComponentId a = world.register_component<ecs_test::A>();
  ComponentId tracked = world.register_component<Tracked>();
  ComponentId c = world.register_component<ecs_test::C>();
  // Refers into world, so world must be declared before it; members are initialized in the order
  // of declaration.
  storage::table::TableRegistry& tables = WorldInternals::storages(world).tables;
  void SetUp() override { Tracked::reset(); }

  void fill(storage::table::Table& t, Entity e, int value, const char* name) {
    // allocate adds a row whose values are not yet written. Each column the table has must be
    // initialized before anything reads or drops the row, and this helper covers only a and
    // tracked.
    auto row = t.allocate(e);
    if (auto* col = t.get_column(a)) {
      ecs_test::A v{value};
      col->initialize(row, &v, Tick(uint32_t(value)));
    }
    if (auto* col = t.get_column(tracked)) {
      alignas(Tracked) unsigned char buf[sizeof(Tracked)];
      new (buf) Tracked(name);
      // The value also serves as the tick, so a test can tell from the tick alone which row it is
      // looking at.
      col->initialize(row, buf, Tick(uint32_t(value)));
    }
  }
};

TEST_F(TableFixture, CapacityGrowsFromZeroToFourThenEight) {
  auto& t = tables.get(tables.get_id_or_insert({a, tracked}, world.components()));
  EXPECT_EQ(t.capacity(), 0u);
  for (int i = 0; i < 4; ++i) fill(t, Entity::from_raw_parts(i, 1), i, "x");
  EXPECT_EQ(t.capacity(), 4u);
  fill(t, Entity::from_raw_parts(4, 1), 4, "y");
  EXPECT_EQ(t.capacity(), 8u);
  // Row 3 was written before the growth from 4 to 8, so this shows that the old values were
  // carried over.
  EXPECT_EQ(static_cast<ecs_test::A*>(t.get_column(a)->get(3))->value, 3);
}

// Past the heap's mapping threshold columns grow in place or are remapped; over-aligned and
// non-trivially movable values take the copying path. Every value and tick must survive.
TEST(TableGrowth, LargeColumnsKeepValuesTicksAndAlignment) {
  World world;
  constexpr int kCount = 70000;
  std::vector<Entity> es;
  for (int i = 0; i < kCount; ++i) {
    // Moves the tick on once every 1000 entities, so entity i was added i / 1000 ticks after the
    // first one.
    if (i > 0 && i % 1000 == 0) world.increment_change_tick();
    es.push_back(world
                     .spawn(std::tuple{ecs_test::A{i}, growth_test::Wide{-i},
                                       growth_test::Named{std::to_string(i) + "-long-enough-to-allocate"}})
                     .id());
  }
  for (int i = 0; i < kCount; i += 7) {
    ASSERT_EQ(world.get<ecs_test::A>(es[i])->value, i);
    const growth_test::Wide* wide = world.get<growth_test::Wide>(es[i]);
    ASSERT_EQ(wide->value, -i);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
    ASSERT_EQ(world.get<growth_test::Named>(es[i])->name, std::to_string(i) + "-long-enough-to-allocate");
  }
  ComponentId a = *world.component_id<ecs_test::A>();
  auto added = [&](Entity e) {
    EntityLocation at = *world.get_location(e);
    // Goes from the entity's archetype to its table and reads the added tick from the column
    // itself, at the row where the entity sits now.
    auto& table = WorldInternals::storages(world).tables.get(WorldInternals::archetypes(world)[at.archetype_id].table_id());
    return table.get_column(a)->added_tick(at.table_row).get();
  };
  EXPECT_EQ(added(es[0]), added(es[999]));
  EXPECT_LT(added(es[0]), added(es[1000]));
  // 69999 / 1000 gives 69 steps between the first and the last entity.
  EXPECT_EQ(added(es[kCount - 1]) - added(es[0]), uint32_t((kCount - 1) / 1000));
}

// Rows spawned and moved into large tables past a capacity reserved exactly (not a power of
// two) and past later growth keep their values and ticks, and so do the rows moved out again.
TEST(TableGrowth, LargeTablesFilledPastExactCapacitiesKeepValuesAndTicks) {
  World world;
  constexpr int kBatch = 50000;
  constexpr int kCount = 70000;
  // Spawned with default values in one batch, then given values by index below, so that a lost or
  // swapped row can be seen.
  std::vector<Entity> es = world.spawn_batch(std::vector<std::tuple<ecs_test::A, ecs_test::B>>(kBatch));
  for (int i = 0; i < kBatch; ++i) {
    world.get_mut<ecs_test::A>(es[size_t(i)])->value = i;
    world.get_mut<ecs_test::B>(es[size_t(i)])->value = -i;
  }
  // Goes on one entity at a time past the batch, so the A and B table has to grow while it is
  // already large.
  for (int i = kBatch; i < kCount; ++i) es.push_back(world.spawn(std::tuple{ecs_test::A{i}, ecs_test::B{-i}}).id());
  for (int i = 0; i < kCount; ++i) {
    if (i > 0 && i % 1000 == 0) world.increment_change_tick();
    // Adding a component moves the entity's row to the table that also has Wide. Another row may
    // fill the gap left behind, so values are always looked up by entity and not by position.
    world.entity_mut(es[size_t(i)]).insert(growth_test::Wide{2 * i});
    // Done after the first insert, when entity 0 already sits in the table with Wide. Room for
    // 49,999 more makes 50,000 in all, so the later inserts must grow it again.
    if (i == 0) world.entity_mut(es[0]).reserve_alike(kBatch - 1);
  }
  ComponentId wide = *world.component_id<growth_test::Wide>();
  auto added = [&](Entity e) { return world.get_ticks_by_id(e, wide)->added.get(); };
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(world.get<ecs_test::A>(es[size_t(i)])->value, i);
    ASSERT_EQ(world.get<ecs_test::B>(es[size_t(i)])->value, -i);
    ASSERT_EQ(world.get<growth_test::Wide>(es[size_t(i)])->value, 2 * i);
    ASSERT_EQ(added(es[size_t(i)]) - added(es[0]), uint32_t(i / 1000));
  }
  // Moves every row back to the table without Wide. A and B must come through this second move
  // unchanged.
  for (int i = 0; i < kCount; ++i) world.entity_mut(es[size_t(i)]).remove<growth_test::Wide>();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(world.get<ecs_test::A>(es[size_t(i)])->value, i);
    ASSERT_EQ(world.get<ecs_test::B>(es[size_t(i)])->value, -i);
    ASSERT_EQ(world.get<growth_test::Wide>(es[size_t(i)]), nullptr);
  }
}

TEST_F(TableFixture, RegistryFindsTablesByExactList) {
  auto t1 = tables.get_id_or_insert({a, tracked}, world.components());
  EXPECT_EQ(tables.get_id_or_insert({a, tracked}, world.components()), t1);
  EXPECT_NE(tables.get_id_or_insert({a, c}, world.components()), t1);
  size_t before = tables.len();
  auto empty = tables.get_id_or_insert({}, world.components());
  // A request for no components is not answered with table 0. It gets a new entry at the end, and
  // that entry is found again on the next request.
  EXPECT_NE(empty, 0u);
  EXPECT_EQ(empty, before);
  EXPECT_EQ(tables.get_id_or_insert({}, world.components()), empty);
}

TEST_F(TableFixture, SwapRemove) {
  auto& t = tables.get(tables.get_id_or_insert({a, tracked}, world.components()));
  fill(t, Entity::from_raw_parts(0, 1), 10, "r0");
  fill(t, Entity::from_raw_parts(1, 1), 11, "r1");
  fill(t, Entity::from_raw_parts(2, 1), 12, "r2");
  // Returns the entity that was moved into the freed row, so that the caller can update its stored
  // location.
  EXPECT_EQ(t.swap_remove(0), Entity::from_raw_parts(2, 1));
  // The whole map is compared, so a drop of the moved "r2" would fail here as well.
  EXPECT_EQ(Tracked::drops, (std::map<std::string, int>{{"r0", 1}}));
  EXPECT_EQ(static_cast<ecs_test::A*>(t.get_column(a)->get(0))->value, 12);
  EXPECT_EQ(t.get_column(a)->added_tick(0).get(), 12u);
  // The removed row is the last one, so nothing moves and there is no entity to report.
  EXPECT_EQ(t.swap_remove(1), std::nullopt);
  EXPECT_EQ(t.swap_remove(0), std::nullopt);
  EXPECT_TRUE(t.is_empty());
  // Emptying a table does not give its memory back.
  EXPECT_EQ(t.capacity(), 4u);
}

TEST_F(TableFixture, MoveRowDroppingMissing) {
  auto& from = tables.get(tables.get_id_or_insert({a, tracked}, world.components()));
  auto& to = tables.get(tables.get_id_or_insert({a, c}, world.components()));
  fill(from, Entity::from_raw_parts(0, 1), 5, "moved-away");
  fill(from, Entity::from_raw_parts(1, 1), 6, "stays");
  // The target has a but not tracked, so the A value and its ticks move over while the Tracked
  // value is dropped. The column for c in the new row is left for the caller to fill.
  auto result = from.move_row_dropping_missing(0, to);
  EXPECT_EQ(result.new_row, 0u);
  // Entity 1 took over row 0 of the source, so its recorded location would now be out of date.
  EXPECT_TRUE(result.swapped);
  EXPECT_EQ(from.entities()[0], Entity::from_raw_parts(1, 1));
  EXPECT_EQ(static_cast<ecs_test::A*>(to.get_column(a)->get(0))->value, 5);
  EXPECT_EQ(to.get_column(a)->added_tick(0).get(), 5u);
  EXPECT_EQ(Tracked::drops, (std::map<std::string, int>{{"moved-away", 1}}));
  EXPECT_EQ(static_cast<Tracked*>(from.get_column(tracked)->get(0))->name, "stays");
  EXPECT_EQ(from.entity_count(), 1u);
}

// One table's moves to a thousand others, reached again in another order after the tables at
// both ends grew: each move lands every value (and its ticks) in its own column.
TEST(TableMoves, ManyDestinationsKeepTheirColumnsAsBothEndsGrow) {
  World world;
  // The descriptors take the address of each name, so the strings must not move or die before the
  // world does.
  static const std::string names[10] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"};
  std::vector<ComponentId> kinds;
  for (const std::string& name : names) {
    component::ComponentDescriptor d{&name, StorageKind::Table, true, std::nullopt, storage::ItemLayout{4, 4}};
    kinds.push_back(
        world.components().register_component_with_descriptor(d, WorldInternals::storages(world).sparse_sets));
  }
  storage::table::TableRegistry& tables = WorldInternals::storages(world).tables;
  // Bit k of set selects kinds[k]: table_of(5) is the table with k0 and k2. Asking again for the
  // same set gives the same table.
  auto table_of = [&](unsigned set) -> storage::table::Table& {
    std::vector<ComponentId> ids;
    for (unsigned k = 0; k < kinds.size(); ++k)
      if (set & (1u << k)) ids.push_back(kinds[k]);
    return tables.get(tables.get_id_or_insert(ids, world.components()));
  };
  // Each value names its entity and its kind; so does its added tick.
  auto put = [&](storage::table::Table& t, uint32_t index) {
    storage::table::TableRow row = t.allocate(Entity::from_raw_parts(index, 1));
    for (uint32_t k = 0; k < kinds.size(); ++k) {
      // k stays below 16, so no two pairs of entity and kind share a number: entity 3 with kind 2
      // gives 50.
      uint32_t v = index * 16 + k;
      if (auto* column = t.get_column(kinds[k])) column->initialize(row, &v, Tick(v));
    }
  };
  // Works out the expected values from the entity stored in the row, so it can check a row
  // wherever it has been moved.
  auto holds = [&](const storage::table::Table& t, size_t row) -> ::testing::AssertionResult {
    uint32_t index = t.entities()[row].index();
    for (uint32_t k = 0; k < kinds.size(); ++k) {
      const storage::table::TableColumn* column = t.get_column(kinds[k]);
      if (!column) continue;
      uint32_t value = *static_cast<const uint32_t*>(column->get(row));
      if (value != index * 16 + k || column->added_tick(row).get() != index * 16 + k)
        return ::testing::AssertionFailure() << "row " << row << " of entity " << index << ": " << names[k] << " holds "
                                             << value << ", tick " << column->added_tick(row).get();
    }
    return ::testing::AssertionSuccess();
  };
  storage::table::Table& full = table_of(1023);
  storage::table::Table& one = table_of(1u << 2);
  std::vector<storage::table::Table*> others;
  // The pointers, like full and one above, are kept while about a thousand tables are registered,
  // so the registry must not move a table once it exists. Set 4 is the same table as one.
  for (unsigned set = 1; set < 1023; ++set) others.push_back(&table_of(set));
  uint32_t next = 0;
  // A starting stock of rows, so that taking row 0 out of full always has a last row to move into
  // its place.
  for (int i = 0; i < 8; ++i) put(full, next++);
  for (int round = 0; round < 3; ++round) {
    for (size_t n = 0; n < others.size(); ++n) {
      // The middle round visits the targets backwards, so anything remembered about a pair of
      // tables is used again in a different order.
      storage::table::Table& to = *others[round == 1 ? others.size() - 1 - n : n];
      put(full, next++);
      auto moved = full.move_row_dropping_missing(storage::table::TableRow(0), to);
      ASSERT_TRUE(moved.swapped);
      ASSERT_TRUE(holds(to, moved.new_row)) << "round " << round;
      // Row 0 of full now holds the row that filled the gap, and it must still match its own
      // entity.
      ASSERT_TRUE(holds(full, 0)) << "round " << round;
      // one can pass its k2 value only to a table that has that column, and it cannot be moved
      // into itself.
      if (!to.has_column(kinds[2]) || &to == &one) continue;
      put(one, next++);
      auto added = one.move_row_to(storage::table::TableRow(0), to);
      // The columns the source lacks are the caller's to write.
      for (uint32_t k = 0; k < kinds.size(); ++k) {
        if (one.has_column(kinds[k]) || !to.has_column(kinds[k])) continue;
        uint32_t v = to.entities()[added.new_row].index() * 16 + k;
        to.get_column(kinds[k])->initialize(added.new_row, &v, Tick(v));
      }
      ASSERT_TRUE(holds(to, added.new_row)) << "round " << round;
      if (added.swapped) {
        // Checked only after a swap, because otherwise the row that left may have been the last
        // one and row 0 would not exist.
        ASSERT_TRUE(holds(one, 0)) << "round " << round;
      }
    }
    // Both sources grow before the next round.
    for (int i = 0; i < (64 << round); ++i) {
      put(full, next++);
      put(one, next++);
    }
  }
  // A last pass over every row of every target, so that rows which were right on arrival but
  // damaged by later growth are found too.
  for (storage::table::Table* t : others)
    for (size_t row = 0; row < t->entity_count(); ++row) ASSERT_TRUE(holds(*t, row));
}

}  // namespace
