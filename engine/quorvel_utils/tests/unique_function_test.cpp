/*
 * Checks that UniqueFunction owns its callable through moves, replacement and clearing, and
 * destroys each capture once. Static counters in Probe follow the captures, and the typed tests
 * run with a small and a large one so that both sizes are covered. A last test covers empty
 * functions, argument passing, calls through const and swapping.
 */
#include "quorvel_utils/unique_function.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "quorvel_utils/testing.hpp"

namespace qu = quorvel_utils;
using qu::UniqueFunction;

namespace {
// Counts live instances and calls so that every construction is matched by one destruction.
struct Probe {
  // Shared by Probe and BigProbe alike, so SetUp() zeroes the counters before each typed test.
  static inline int alive = 0;
  static inline int destroyed = 0;
  std::array<char, 8> pad{};
  Probe() { ++alive; }
  // A move adds a second live object; the source still counts until its own destructor runs.
  Probe(Probe&&) noexcept { ++alive; }
  Probe(const Probe&) = delete;
  ~Probe() {
    --alive;
    ++destroyed;
  }
};
struct BigProbe : Probe {
  std::array<char, 256> big{};
};

template <class P>
class UniqueFunctionStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    Probe::alive = 0;
    Probe::destroyed = 0;
  }
};
using Sizes = ::testing::Types<Probe, BigProbe>;
TYPED_TEST_SUITE(UniqueFunctionStorage, Sizes);
}  // namespace

TYPED_TEST(UniqueFunctionStorage, MovesAndDestroysEachCaptureOnce) {
  {
    TypeParam probe;
    auto token = std::make_unique<int>(41);
    UniqueFunction<int(int)> f = [p = std::move(probe), t = std::move(token)](int d) { return *t + d; };
    EXPECT_EQ(f(1), 42);
    UniqueFunction<int(int)> g = std::move(f);
    EXPECT_FALSE(f);
    ASSERT_TRUE(g);
    EXPECT_EQ(g(2), 43);
    UniqueFunction<int(int)> h;
    h = std::move(g);
    EXPECT_EQ(h(0), 41);
    std::vector<UniqueFunction<int(int)>> many;
    many.push_back(std::move(h));
    // Growing the vector moves the functions it already holds, so the capture in many[0] must
    // survive several relocations.
    for (int i = 0; i < 20; ++i) many.emplace_back([q = TypeParam()](int d) { return d; });
    EXPECT_EQ(many[0](1), 42);
    EXPECT_EQ(Probe::alive, 22);  // the moved-from `probe` plus 21 held ones
  }
  EXPECT_EQ(Probe::alive, 0);
}

TYPED_TEST(UniqueFunctionStorage, ResetAndReassignDestroyTheOldCallable) {
  UniqueFunction<void()> f = [p = TypeParam()] {};
  // Temporaries from the construction above may already have been destroyed, so the later check
  // compares with this count instead of 0.
  int destroyed_before = Probe::destroyed;
  EXPECT_EQ(Probe::alive, 1);
  f = [p = TypeParam()] {};
  EXPECT_EQ(Probe::alive, 1);
  f = nullptr;
  EXPECT_EQ(Probe::alive, 0);
  EXPECT_FALSE(f);
  EXPECT_GT(Probe::destroyed, destroyed_before);
}

TEST(UniqueFunction, EmptyStatesAndCalls) {
  UniqueFunction<int()> empty;
  EXPECT_FALSE(empty);
  EXPECT_PANIC((void)empty(), "called an empty UniqueFunction");
  int (*null_fn)() = nullptr;
  UniqueFunction<int()> from_null = null_fn;
  // A null function pointer counts as no callable, so the result is empty.
  EXPECT_FALSE(from_null);
  UniqueFunction<std::string(std::string&&, const std::string&)> join = [](std::string&& a, const std::string& b) {
    return std::move(a) + b;
  };
  EXPECT_EQ(join("a", "b"), "ab");
  int counter = 0;
  UniqueFunction<void()> inc = [&counter]() mutable { ++counter; };
  const auto& cref = inc;
  // Calling through const works even though the lambda is mutable.
  cref();
  inc();
  EXPECT_EQ(counter, 2);
  UniqueFunction<void()> other = [&counter] { counter += 10; };
  inc.swap(other);
  inc();
  other();
  // After the swap, inc adds 10 and other adds 1: 2 + 10 + 1 = 13.
  EXPECT_EQ(counter, 13);
}
