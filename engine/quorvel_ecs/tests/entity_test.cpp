/*
 * Tests the allocator that hands out entity ids, together with the id's text, bit and hash forms.
 * An id joins an index with a generation, and freeing an index raises its generation so that old
 * ids stop matching. Allocation takes an index at once, while reservation only moves a cursor,
 * from the end of the free list and then past the last record; a later flush gives the reserved
 * ids their places. Tests store a place after allocating, since an id without one exists but
 * yields nothing from get.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/testing.hpp"

using quorvel_ecs::Entity;
using quorvel_ecs::EntityPlace;
using quorvel_ecs::PLACEHOLDER;
using quorvel_ecs::entity::AllocAtKind;
using quorvel_ecs::entity::Entities;

namespace {

// The row serves as a tag by which a test recognises the place it stored.
EntityPlace placed(uint32_t row) { return {0, row}; }

// Copies the list, so the result can be compared with a plain vector and doesn't follow later
// changes.
std::vector<uint32_t> free_list_of(const Entities& entities) {
  return {entities.free_list().begin(), entities.free_list().end()};
}

// Flushes the reserved ids with rows counted from 0. These may repeat rows given out earlier,
// which is harmless where only presence and counts are checked.
void place_all(Entities& entities) {
  uint32_t row = 0;
  entities.flush([&](Entity, EntityPlace& l) { l = placed(row++); });
}

TEST(Entities, AllocFreeSequences) {
  struct Case {
    const char* name;
    std::vector<int> ops;  // >= 0: free the entity allocated at that step; -1: allocate
    std::vector<std::string> allocated;
  };
  // In the second case steps 3 and 7 free indexes 3 and 7 in that order. The free list is used
  // from its end, so 7 returns first, as 7v2, and then 3 as 3v2.
  std::vector<Case> cases = {
      {"first is 0v1 then reused as 0v2", {-1, 0, -1}, {"0v1", "0v2"}},
      {"most recently freed reused first",
       {-1, -1, -1, -1, -1, -1, -1, -1, 3, 7, -1, -1},
       {"0v1", "1v1", "2v1", "3v1", "4v1", "5v1", "6v1", "7v1", "7v2", "3v2"}},
  };
  for (const Case& c : cases) {
    Entities entities;
    std::vector<Entity> by_step;
    std::vector<std::string> got;
    for (int op : c.ops) {
      if (op < 0) {
        Entity e = entities.alloc();
        entities.set(e.index(), placed(e.index()));
        by_step.push_back(e);
        got.push_back(e.to_string());
      } else {
        ASSERT_TRUE(entities.free(by_step[op]).has_value()) << c.name;
        // A free also fills a slot, so that a later op still finds its entity by step number.
        by_step.push_back(PLACEHOLDER);
      }
    }
    EXPECT_EQ(got, c.allocated) << c.name;
  }
}

TEST(Entities, FreeingTwiceReturnsNone) {
  Entities entities;
  Entity e = entities.alloc();
  entities.set(e.index(), placed(0));
  // The first free returns the stored place; the second finds that the generation has moved on and
  // returns nothing.
  EXPECT_EQ(entities.free(e), placed(0));
  EXPECT_EQ(entities.free(e), std::nullopt);
  EXPECT_EQ(entities.len(), 0u);
}

TEST(Entities, ReservationBeyondRecordsIsFlushedInOrder) {
  Entities entities;
  for (int i = 0; i < 10; ++i) entities.set(entities.alloc().index(), placed(i));
  std::vector<Entity> reserved = {entities.reserve_entity(), entities.reserve_entity(), entities.reserve_entity()};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reserved[i], Entity::from_raw_parts(10 + i, 1));
    EXPECT_TRUE(entities.contains(reserved[i]));
  }
  // A reserved id counts as contained before the flush, but it has no place yet.
  EXPECT_FALSE(entities.get(reserved[0]).has_value());
  std::vector<Entity> placed_order;
  entities.flush([&](Entity e, EntityPlace& l) {
    placed_order.push_back(e);
    l = placed(e.index());
  });
  EXPECT_EQ(placed_order, reserved);
  EXPECT_EQ(entities.len(), 13u);
  EXPECT_EQ(entities.total_count(), 13u);
  // The reservations drove the cursor below the empty free list; the flush brings it back to the
  // list's length, 0.
  EXPECT_EQ(entities.reserve_cursor(), 0);
}

TEST(Entities, ReservationWalksFreeListFromItsEnd) {
  Entities entities;
  std::vector<Entity> all;
  for (int i = 0; i < 10; ++i) {
    all.push_back(entities.alloc());
    entities.set(all.back().index(), placed(i));
  }
  entities.free(all[4]);
  entities.free(all[9]);
  // The free list is now 4, 9 and the cursor equals its length. Reservations take 9, then 4, and
  // with the list used up go on to the new index 10.
  ASSERT_EQ(entities.reserve_cursor(), 2);
  EXPECT_EQ(entities.reserve_entity(), Entity::from_raw_parts(9, 2));
  EXPECT_EQ(entities.reserve_entity(), Entity::from_raw_parts(4, 2));
  EXPECT_EQ(entities.reserve_entity(), Entity::from_raw_parts(10, 1));
  size_t count = 0;
  place_all(entities);
  for (uint32_t i = 0; i <= 10; ++i) count += entities.resolve_from_index(i).has_value();
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(entities.len(), 11u);
  EXPECT_TRUE(entities.free_list().empty());
}

// A mass free grows the free list past its small sizes in one step (both ways of freeing):
// the order, the reservations from its end and the reuse stay as with a few entities.
TEST(Entities, LargeFreeListsKeepTheirOrder) {
  for (bool placed_path : {false, true}) {
    SCOPED_TRACE(placed_path ? "free_placed" : "free");
    Entities entities;
    constexpr uint32_t kCount = 20000;
    std::vector<Entity> all;
    for (uint32_t i = 0; i < kCount; ++i) {
      all.push_back(entities.alloc());
      entities.set(all.back().index(), placed(i));
    }
    std::vector<uint32_t> freed;
    // Even indexes first, then odd ones, so a list that had been sorted by index would not match.
    for (uint32_t i = 0; i < kCount; i += 2) freed.push_back(i);
    for (uint32_t i = 1; i < kCount; i += 2) freed.push_back(i);
    for (uint32_t i : freed) {
      if (placed_path)
        entities.free_placed(all[i]);
      else
        ASSERT_TRUE(entities.free(all[i]).has_value());
    }
    EXPECT_EQ(free_list_of(entities), freed);
    EXPECT_EQ(entities.len(), 0u);
    EXPECT_EQ(entities.reserve_cursor(), int64_t(kCount));
    // The last index freed is 19999, and one free has raised its generation from 1 to 2.
    EXPECT_EQ(entities.reserve_entity(), Entity::from_raw_parts(freed.back(), 2));
    place_all(entities);
    EXPECT_EQ(entities.len(), 1u);
    // The flush took 19999 off the list, so the next allocation gets 19997, and 20000 - 2 entries
    // remain.
    EXPECT_EQ(entities.alloc(), Entity::from_raw_parts(freed[freed.size() - 2], 2));
    EXPECT_EQ(entities.free_list().size(), size_t(kCount - 2));
  }
}

TEST(Entities, ConcurrentReservationsAreDistinct) {
  Entities entities;
  for (int i = 0; i < 100; ++i) entities.set(entities.alloc().index(), placed(i));
  // Leaves 50 live entities and 50 free indexes, so the threads' 4000 reservations run through the
  // free list and on into new indexes.
  for (int i = 0; i < 50; ++i) entities.free(Entity::from_raw_parts(i, 1));
  // Each thread appends to its own vector, so the allocator is the only thing they share.
  std::vector<std::vector<Entity>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) got[t].push_back(entities.reserve_entity());
    });
  }
  for (auto& th : threads) th.join();
  std::vector<uint64_t> bits;
  for (auto& v : got)
    for (Entity e : v) bits.push_back(e.to_bits());
  std::sort(bits.begin(), bits.end());
  // Equal ids would be neighbours after sorting, so finding no equal pair means that all of them
  // differ.
  EXPECT_EQ(std::adjacent_find(bits.begin(), bits.end()), bits.end());
  place_all(entities);
  // 50 entities stayed alive and 4 * 1000 were reserved, which makes 4050.
  EXPECT_EQ(entities.len(), 4050u);
}

TEST(Entities, GenerationWrapWarnsOnceAndSkipsZero) {
  // One step past the largest generation gives 1, because 0 is skipped.
  EXPECT_EQ(quorvel_ecs::entity::advance_generation(0x7FFFFFFF, 1), 1u);
  // With 0 skipped there are 0x7FFFFFFF generations, so that many steps lead back to 5.
  EXPECT_EQ(quorvel_ecs::entity::advance_generation(5, 0x7FFFFFFF), 5u);
  Entities entities;
  Entity e = entities.alloc();
  entities.set(0, placed(0));
  // Index 0 has to be free before alloc_at can take it with a chosen generation.
  ASSERT_TRUE(entities.free(e));
  // Give index 0 the last generation before the wrap.
  ASSERT_EQ(entities.alloc_at(Entity::from_raw_parts(0, 0x7FFFFFFF)).kind, AllocAtKind::WasFree);
  entities.set(0, placed(0));
  quorvel_utils::testing::ScopedLogCapture capture;
  entities.free(Entity::from_raw_parts(0, 0x7FFFFFFF));
  Entity again = entities.alloc();
  entities.set(0, placed(0));
  // An ordinary step from generation 1 to 2, which must not add a second warning.
  entities.free(again);
  std::vector<std::string> warnings;
  for (const auto& r : capture->records()) warnings.push_back(r.target + "|" + r.message);
  EXPECT_EQ(again.generation(), 1u);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "quorvel_ecs::entity|Entity(0) generation wrapped on Entities::free, aliasing may occur"});
}

TEST(Entities, AllocAt) {
  Entities entities;
  for (int i = 0; i < 15; ++i) entities.set(entities.alloc().index(), placed(i));
  // Only 15 records exist, so reaching index 20 creates 15 to 19 as well. Those go on the free
  // list and the cursor rises to 5.
  auto out = entities.alloc_at(Entity::from_raw_parts(20, 7));
  EXPECT_EQ(out.kind, AllocAtKind::WasFree);
  EXPECT_EQ(free_list_of(entities), (std::vector<uint32_t>{15, 16, 17, 18, 19}));
  EXPECT_EQ(entities.reserve_cursor(), 5);
  EXPECT_TRUE(entities.contains(Entity::from_raw_parts(20, 7)));
  EXPECT_EQ(entities.len(), 16u);

  // Index 3 is alive with generation 1, so a request for generation 2 is refused and the entity
  // there keeps its place.
  auto wrong = entities.alloc_at(Entity::from_raw_parts(3, 2));
  EXPECT_EQ(wrong.kind, AllocAtKind::WrongGeneration);
  EXPECT_EQ(entities.get(Entity::from_raw_parts(3, 1)), placed(3));

  auto exists = entities.alloc_at(Entity::from_raw_parts(3, 1));
  EXPECT_EQ(exists.kind, AllocAtKind::Exists);
  EXPECT_EQ(exists.place, placed(3));

  auto from_free = entities.alloc_at(Entity::from_raw_parts(16, 3));
  EXPECT_EQ(from_free.kind, AllocAtKind::WasFree);
  // Index 16 was taken from the middle: the last entry, 19, moved into its slot, so the order of
  // the rest changes.
  EXPECT_EQ(free_list_of(entities), (std::vector<uint32_t>{15, 19, 17, 18}));
}

TEST(Entities, ReserveGenerationsOnlyForUnplaced) {
  Entities entities;
  Entity e = entities.alloc();
  // Index 0 is allocated but has no place yet, so its generation may be moved from 1 to 11.
  EXPECT_TRUE(entities.reserve_generations(0, 10));
  entities.set(0, placed(0));
  EXPECT_FALSE(entities.reserve_generations(0, 10));
  // Index 5 has no record at all, which is refused just like an index already placed.
  EXPECT_FALSE(entities.reserve_generations(5, 10));
  // The id handed out earlier is still 0v1 and has gone stale; only 0v11 reaches the place.
  EXPECT_FALSE(entities.get(e));
  EXPECT_TRUE(entities.get(Entity::from_raw_parts(0, 11)));
}

TEST(Entity, TextForms) {
  struct Case {
    uint64_t bits;
    const char* debug;
    const char* display;
  };
  // The generation is in the upper 32 bits and the index in the lower: 8589934597 is 2 *
  // 4294967296 + 5, which prints as 5v2.
  for (const Case& c : std::vector<Case>{{0x1FFFFFFFFull, "PLACEHOLDER", "PLACEHOLDER"},
                                         {8589934597ull, "5v2#8589934597", "5v2"},
                                         {0x100000000ull, "0v1#4294967296", "0v1"}}) {
    Entity e = Entity::from_bits_unchecked(c.bits);
    EXPECT_EQ(e.debug_format(), c.debug);
    EXPECT_EQ(e.to_string(), c.display);
  }
  EXPECT_EQ(PLACEHOLDER.to_bits(), 0x1FFFFFFFFull);
}

TEST(Entity, FromBits) {
  // The upper half is 0 here and in the next case, and generation 0 is not valid.
  EXPECT_EQ(Entity::try_from_bits(7), std::nullopt);
  EXPECT_EQ(Entity::try_from_bits(0xFFFFFFFFull), std::nullopt);
  EXPECT_EQ(Entity::try_from_bits(0x8000000100000000ull), std::nullopt);  // kind flag set
  EXPECT_EQ(Entity::try_from_bits(8589934597ull), Entity::from_raw_parts(5, 2));
  EXPECT_STREQ(Entity::kInvalidBitsText, "The given id is not a valid entity.");
}

TEST(Entity, HashAndOrder) {
  quorvel_ecs::entity::EntityHash h;
  Entity e = Entity::from_raw_parts(5, 2);
  // The product overflows 64 bits; unsigned arithmetic keeps the low part, and the hash is
  // expected to match it exactly.
  EXPECT_EQ(h(e), size_t(8589934597ull * 0x9E3779B900000001ull));
}

TEST(DeadIdMapper, DeadIdsNeverNameLiveEntities) {
  Entities entities;
  Entity live = entities.alloc();
  entities.set(live.index(), placed(0));
  quorvel_ecs::entity::EntityMapping map;
  std::vector<Entity> dead;
  quorvel_ecs::entity::DeadIdMapper::scope(entities, map, [&](quorvel_ecs::entity::DeadIdMapper& m) {
    dead.push_back(m.map_entity(Entity::from_raw_parts(100, 1)));
    dead.push_back(m.map_entity(Entity::from_raw_parts(101, 1)));
    // A repeat of the first id, which must map to the same dead id as before.
    dead.push_back(m.map_entity(Entity::from_raw_parts(100, 1)));
  });
  EXPECT_EQ(dead[0], dead[2]);
  EXPECT_NE(dead[0], dead[1]);
  // Both dead ids use one index and differ only in generation, so mapping many ids does not use up
  // an index for each.
  EXPECT_EQ(dead[0].index(), dead[1].index());
  Entity next = entities.alloc();
  EXPECT_EQ(next.index(), dead[0].index());
  EXPECT_NE(next, dead[0]);
  EXPECT_NE(next, dead[1]);
  // When the index is reused after the scope, its generation is already past both dead ids, so a
  // live entity can't match either of them.
  EXPECT_GT(next.generation(), dead[1].generation());
}

}  // namespace
