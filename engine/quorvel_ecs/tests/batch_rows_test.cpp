/*
 * Checks batched iteration over a query: which rows each batch holds, and how a change filter
 * applies to them. The batch runner is swapped for one that walks the jobs backwards on the
 * calling thread, so results are sorted before they are compared. That runner lives on the test's
 * stack, which is why it is uninstalled at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using namespace ecs_test;

namespace {

// Runs the batches in reverse: nothing may depend on their order.
struct ReverseRunner final : query::iter::BatchRunner {
  void run(size_t count, const std::function<void(size_t)>& job) override {
    // Testing i before the decrement keeps the unsigned index from wrapping: a count of 3 runs
    // jobs 2, 1, 0 and a count of 0 runs none.
    for (size_t i = count; i-- > 0;) job(i);
  }
};

TEST(QueryBatchRows, BatchesCoverEveryRowOnceAndSeeTheRowFilters) {
  World world;
  std::vector<Entity> entities;
  for (int i = 0; i < 11; ++i) entities.push_back(world.spawn(std::tuple{A{i}}).id());
  for (int i = 0; i < 4; ++i) entities.push_back(world.spawn(std::tuple{A{100 + i}, B{}}).id());
  QueryState all = system::query::make_query_state<std::tuple<Entity, const A&>>(world);
  QueryState changed = system::query::make_query_state<std::tuple<Entity, const A&>, Changed<A>>(world);

  ReverseRunner runner;
  query::iter::set_batch_runner(&runner);
  std::vector<size_t> lengths;
  std::map<uint32_t, int> seen;
  std::mutex mutex;
  auto q = system::query::query_view<std::tuple<Entity, const A&>>(all, world);
  q.par_for_each_batch(4, [&](const auto& rows) {
    std::lock_guard lock(mutex);
    lengths.push_back(rows.len());
    for (size_t i = 0; i < rows.len(); ++i) {
      ASSERT_TRUE(rows.passes(i));
      auto [entity, a] = rows.item(i);
      ++seen[entity.index()];
      // Rows of one batch are consecutive rows of one table.
      if (i > 0) {
        EXPECT_EQ(a.value, std::get<1>(rows.item(i - 1)).value + 1);
      }
    }
  });
  std::sort(lengths.begin(), lengths.end());
  // A batch does not span two tables: the 11 rows with A alone split into 4, 4 and 3, and the 4
  // rows with A and B make one more.
  EXPECT_EQ(lengths, (std::vector<size_t>{3, 4, 4, 4}));
  EXPECT_EQ(seen.size(), entities.size());
  for (const auto& [index, count] : seen) EXPECT_EQ(count, 1) << index;

  // Only rows changed since the view's last run pass a change filter.
  world.increment_change_tick();
  const Tick since = world.change_tick();
  world.increment_change_tick();
  // Stores the value the row already holds, so it counts as changed through mutable access, not
  // through a comparison.
  world.get_mut<A>(entities[2])->value = 2;
  world.get_mut<A>(entities[12])->value = 102;
  auto cq = system::query::Query<std::tuple<Entity, const A&>, Changed<A>>(world, changed, since, world.change_tick());
  std::vector<uint32_t> passing;
  cq.par_for_each_batch(100, [&](const auto& rows) {
    for (size_t i = 0; i < rows.len(); ++i)
      if (rows.passes(i)) passing.push_back(std::get<0>(rows.item(i)).index());
  });
  std::sort(passing.begin(), passing.end());
  EXPECT_EQ(passing, (std::vector<uint32_t>{entities[2].index(), entities[12].index()}));
  query::iter::set_batch_runner(nullptr);
}

}  // namespace
