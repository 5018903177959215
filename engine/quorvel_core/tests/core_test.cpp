/*
 * Tests the thread split, the frame counter, the creation of the global pools and the link between
 * a name's text and its hash. The split and the name are checked as plain values, while the
 * counter and the pools are driven through an App with the plugin added.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/testing.hpp"

namespace core_test_local {
namespace {

using namespace quorvel_core;
using Counts = std::array<std::size_t, 3>;

TEST(TaskPoolOptions, DefaultSplitByProcessorCount) {
  struct Case {
    std::size_t processors;
    Counts counts;
  };
  // With 10 processors, IO rounds 2.5 up to 3, async compute takes 3 of the remaining 7, and
  // compute gets the last 4. With 32, the quarter share of 8 is capped at 4 twice, leaving 24.
  const Case cases[] = {{0, {1, 1, 1}},  {1, {1, 1, 1}},  {4, {1, 1, 2}},  {8, {2, 2, 4}},
                        {10, {3, 3, 4}}, {16, {4, 4, 8}}, {32, {4, 4, 24}}};
  for (const Case& c : cases) EXPECT_EQ(TaskPoolOptions{}.thread_counts(c.processors), c.counts) << c.processors;
}

TEST(TaskPoolOptions, TotalBoundsAndMinimumsWin) {
  TaskPoolOptions capped;
  capped.max_total_threads = 2;
  // The three minimums of 1 exceed the capped total of 2, and the minimums win.
  EXPECT_EQ(capped.thread_counts(8), (Counts{1, 1, 1}));
  TaskPoolOptions raised;
  raised.min_total_threads = 3;
  EXPECT_EQ(raised.thread_counts(1), (Counts{1, 1, 1}));
  TaskPoolOptions none;
  // A minimum of 0 is needed here as well as a zero share, since the default minimum would raise
  // the count to 1.
  none.io = {0, 4, 0.0f};
  EXPECT_EQ(none.thread_counts(8)[0], 0u);
}

TEST(TaskPoolOptions, InvalidOptionsPanic) {
  TaskPoolOptions reversed;
  reversed.min_total_threads = 5;
  reversed.max_total_threads = 2;
  // This fails while the total is worked out, before a policy is consulted; the cases below fail
  // inside their own policy.
  EXPECT_PANIC(reversed.thread_counts(8), "assertion failed: min <= max");
  TaskPoolOptions negative;
  negative.async_compute.percent = -0.5f;
  EXPECT_PANIC(negative.thread_counts(8), "assertion failed: self.percent >= 0.0");
  TaskPoolOptions nan;
  nan.compute.percent = std::numeric_limits<float>::quiet_NaN();
  EXPECT_PANIC(nan.thread_counts(8), "assertion failed: self.percent >= 0.0");
  TaskPoolOptions bad_pool;
  bad_pool.io = {5, 2, 0.25f};
  EXPECT_PANIC(bad_pool.thread_counts(8), "assertion failed: min <= max");
}

// Inserts the starting value before the plugin is added, so the tests can tell whether the
// plugin's init_resource leaves an existing counter alone.
std::uint32_t count_after(std::optional<std::uint32_t> start, int updates) {
  quorvel_app::App app;
  if (start) app.insert_resource(FrameCount{*start});
  app.add_plugins(FrameCountPlugin{});
  app.finish();
  app.cleanup();
  for (int i = 0; i < updates; ++i) app.update();
  return app.world().get_resource<FrameCount>()->count;
}

TEST(FrameCount, CountsUpdatesWrapsAndKeepsAnInsertedValue) {
  EXPECT_EQ(count_after(std::nullopt, 0), 0u);
  EXPECT_EQ(count_after(std::nullopt, 3), 3u);
  // 4294967295 is the largest 32-bit unsigned value, so one more update wraps to 0.
  EXPECT_EQ(count_after(4294967295u, 1), 0u);
  EXPECT_EQ(count_after(100u, 1), 101u);
}

TEST(TaskPoolPlugin, CreatesThePoolsAndTicksInLast) {
  quorvel_app::App app;
  app.add_plugins(TaskPoolPlugin{});
  // The pools are looked up before run, since adding the plugin is what must create them.
  EXPECT_NE(quorvel_tasks::usages::ComputeTaskPool::try_get(), nullptr);
  EXPECT_NE(quorvel_tasks::usages::IoTaskPool::try_get(), nullptr);
  EXPECT_NE(quorvel_tasks::usages::AsyncComputeTaskPool::try_get(), nullptr);
  EXPECT_EQ(app.run(), quorvel_app::AppExit::success());
}

TEST(Name, HashFollowsTheText) {
  Name a(std::string("Cube"));
  Name b = Name::from_static("Cube");
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_TRUE(b.is_borrowed());
  EXPECT_FALSE(a.is_borrowed());
  EXPECT_EQ(a, b);
  // A one-letter change is enough to expect another hash.
  EXPECT_NE(a.hash(), Name(std::string("Cubf")).hash());
  Name empty;
  EXPECT_EQ(empty.as_str(), "");
  EXPECT_EQ(empty.hash(), name::hash_name_text(""));
  EXPECT_EQ(Name(std::string("say \"hi\"\n")).debug_format(), "\"say \\\"hi\\\"\\n\"");
}

TEST(Name, ReflectedNamesRecomputeTheirHash) {
  using F = Name::ReflectedField;
  const F only_name[] = {{"name", std::string("Lamp")}};
  auto n = Name::from_reflect(true, only_name);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->as_str(), "Lamp");
  EXPECT_EQ(n->hash(), Name(std::string("Lamp")).hash());
  // The stored 42 must be ignored in favour of the hash of "Lamp", and the unknown field skipped.
  // The text arrives as a string_view, so the name stays borrowed.
  const F stale[] = {{"hash", std::uint64_t{42}}, {"name", std::string_view("Lamp")}, {"other", std::monostate{}}};
  auto m = Name::from_reflect(true, stale);
  EXPECT_EQ(m->hash(), n->hash());
  EXPECT_TRUE(m->is_borrowed());
  EXPECT_FALSE(Name::from_reflect(false, only_name).has_value());
  // Applying to an existing name must replace both text and hash, or the equality below would
  // fail.
  Name existing(std::string("Old"));
  EXPECT_TRUE(existing.apply_reflect(true, only_name));
  EXPECT_EQ(existing, *n);
}

}  // namespace
}  // namespace core_test_local
