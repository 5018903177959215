#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/testing.hpp"

using namespace quorvel_ecs;
using world::component_constants::OnAdd;

namespace depth_test {
inline constexpr int kDepth = 1'000'000;

// Each added step queues the spawn of the next.
struct HookStep {
  int n = 0;
  static void register_component_hooks(component::LifecycleHooks& hooks) {
    hooks.on_add([](world::DeferredWorldView view, Entity entity, ComponentId) {
      int n = view.get<HookStep>(entity)->n;
      if (n < kDepth) view.push_command([n](World& world) { world.spawn(HookStep{n + 1}); });
    });
  }
};

struct ObservedStep {
  int n = 0;
};
void spawn_next_step(Trigger<OnAdd, ObservedStep> trigger, Query<const ObservedStep&> steps, Commands commands) {
  int n = steps.get(trigger.target())->get().n;
  if (n < kDepth) commands.spawn(ObservedStep{n + 1});
}

inline int pings = 0;
struct Ping {
  int n = 0;
};
void ping_again(Trigger<Ping> trigger, Commands commands) {
  ++pings;
  int n = trigger.event().n;
  if (n < kDepth) commands.queue([n](World& world) { observer::trigger(world, Ping{n + 1}); });
}

// Losing it despawns the entity it names, which loses its own.
struct Up {
  Entity parent = PLACEHOLDER;
  static void register_component_hooks(component::LifecycleHooks& hooks) {
    hooks.on_remove([](world::DeferredWorldView view, Entity entity, ComponentId) {
      Entity parent = view.get<Up>(entity)->parent;
      if (parent != PLACEHOLDER)
        view.push_command(system::commands::command::DespawnCommand{std::source_location::current(), parent});
    });
  }
};

// What a nested chain of commands did, in order: a level's start, its event observer, its
// OnAdd observer, its end.
enum class Effect : char { Start, Pinged, Added, End };
inline std::vector<std::pair<Effect, int>> effects;

struct Knock {
  int n = 0;
};
void on_knock(Trigger<Knock> trigger) { effects.emplace_back(Effect::Pinged, trigger.event().n); }

struct Tagged {
  int n = 0;
};
// Leaves after its one run, so that each level's spawn meets its own observer only.
void on_tagged(Trigger<OnAdd, Tagged> trigger, Query<const Tagged&> tagged, Commands commands) {
  effects.emplace_back(Effect::Added, tagged.get(trigger.target())->get().n);
  commands.despawn(trigger.observer());
}

// Each level spawns an observer of an entity of its own and flushes, triggers the event on that
// entity, spawns an OnAdd observer and then an entity it sees (the spawn flushes first), and
// queues the next level and flushes: every level nests inside the one before.
struct Level {
  int n = 0;
  int last = 0;
  void apply(World& world) {
    effects.emplace_back(Effect::Start, n);
    Entity target = world.spawn_empty().id();
    world.spawn(Observer::make<&on_knock>().watch_entity(target));
    world.flush();
    observer::trigger(world, Knock{n}, target);
    world.spawn(Observer::make<&on_tagged>());
    world.spawn(Tagged{n});
    if (n < last) world.command_queue().push(Level{n + 1, last});
    world.flush();
    effects.emplace_back(Effect::End, n);
  }
};

// Throws from the bottom of a chain of flushing commands.
struct Sinking {
  int n = 0;
  int last = 0;
  void apply(World& world) {
    if (n == last) throw std::runtime_error("bottom");
    world.command_queue().push(Sinking{n + 1, last});
    world.flush();
  }
};
}  // namespace depth_test

QUORVEL_TYPE(depth_test::Knock);
QUORVEL_TYPE(depth_test::Tagged);
QUORVEL_SYSTEM(depth_test::on_knock);
QUORVEL_SYSTEM(depth_test::on_tagged);
QUORVEL_TYPE(depth_test::HookStep);
QUORVEL_TYPE(depth_test::ObservedStep);
QUORVEL_TYPE(depth_test::Ping);
QUORVEL_TYPE(depth_test::Up);
QUORVEL_SYSTEM(depth_test::spawn_next_step);
QUORVEL_SYSTEM(depth_test::ping_again);

namespace {
using namespace depth_test;

// A worker's (and the render thread's) stack.
void on_worker_stack(const std::function<void()>& work) {
  quorvel_tasks::TaskPoolBuilder builder;
  builder.num_threads = 1;
  builder.stack_size = 2u << 20;
  quorvel_tasks::TaskPool pool(std::move(builder));
  auto task = pool.spawn([&] {
    work();
    return 0;
  });
  task.wait();
}

struct Chain {
  const char* name;
  std::function<void(World&)> start;
  std::function<void(World&)> check;
};

TEST(CommandDepth, ChainsOfFollowUpsAMillionDeepOnAWorkerStack) {
  const Chain chains[] = {
      {"an on_add hook spawns the next entity",
       [](World& world) {
         world.spawn(HookStep{0});
         world.flush();
       },
       [](World& world) { EXPECT_EQ(world.entities().len(), uint32_t(kDepth) + 1); }},
      {"an OnAdd observer spawns the next through Commands",
       [](World& world) {
         world.spawn(Observer::make<&spawn_next_step>());
         world.flush();
         world.spawn(ObservedStep{0});
         world.flush();
       },
       [](World& world) { EXPECT_EQ(world.entities().len(), uint32_t(kDepth) + 2); }},
      {"an event's observer triggers it again from a command",
       [](World& world) {
         world.spawn(Observer::make<&ping_again>());
         world.flush();
         pings = 0;
         observer::trigger(world, Ping{0});
       },
       [](World&) { EXPECT_EQ(pings, kDepth + 1); }},
      {"a remove hook despawns the parent, up the chain",
       [](World& world) {
         Entity parent = PLACEHOLDER;
         for (int i = 0; i <= kDepth; ++i) parent = world.spawn(Up{parent}).id();
         world.despawn(parent);
       },
       [](World& world) { EXPECT_EQ(world.entities().len(), 0u); }},
  };
  for (const Chain& chain : chains) {
    SCOPED_TRACE(chain.name);
    World world;
    on_worker_stack([&] { chain.start(world); });
    chain.check(world);
    EXPECT_TRUE(world.command_queue().is_empty());
  }
}

// Each command queues the next and then a mark, and ends with a flush: every command's chain
// of follow-ups runs before its mark.
TEST(CommandDepth, FollowUpsRunBeforeTheNextRecordAtEveryDepth) {
  constexpr int kChain = 192;
  std::vector<std::string> order;
  struct Step {
    std::vector<std::string>* order;
    int n;
    void apply(World& world) {
      order->push_back(std::to_string(n));
      if (n < kChain) world.command_queue().push(Step{order, n + 1});
      world.command_queue().push([order = order, n = n](World&) { order->push_back("mark " + std::to_string(n)); });
      world.flush();
    }
  };
  World world;
  world::CommandQueue queue;
  queue.push(Step{&order, 0});
  queue.push([&](World&) { order.push_back("last"); });
  queue.apply(world);
  std::vector<std::string> expected;
  for (int n = 0; n <= kChain; ++n) expected.push_back(std::to_string(n));
  for (int n = kChain; n >= 0; --n) expected.push_back("mark " + std::to_string(n));
  expected.push_back("last");
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(world.command_queue().is_empty());
}

// Commands that flush inside themselves nest one application in the next; at every depth each
// level's flushes apply what it queued before it goes on, so it sees its observers at once.
TEST(CommandDepth, NestedFlushesKeepTheOrderAtAnyDepthOnAWorkerStack) {
  for (int depth : {63, 64, 65, 200, 100'000}) {
    SCOPED_TRACE(depth);
    effects.clear();
    World world;
    on_worker_stack([&] {
      world.command_queue().push(Level{0, depth});
      world.flush();
    });
    std::vector<std::pair<Effect, int>> expected;
    for (int n = 0; n <= depth; ++n) {
      expected.emplace_back(Effect::Start, n);
      expected.emplace_back(Effect::Pinged, n);
      expected.emplace_back(Effect::Added, n);
    }
    for (int n = depth; n >= 0; --n) expected.emplace_back(Effect::End, n);
    EXPECT_TRUE(effects == expected) << "effects " << effects.size() << ", expected " << expected.size();
    EXPECT_TRUE(world.command_queue().is_empty());
  }
}

// An exception thrown deep in such a chain, on a stack other than the one the chain began on,
// reaches the code that started it, and the world's queue is usable after.
TEST(CommandDepth, AnExceptionFromDeepInANestedChainReachesTheCaller) {
  World world;
  bool caught = false;
  on_worker_stack([&] {
    world.command_queue().push(Sinking{0, 50'000});
    try {
      world.flush();
    } catch (const std::runtime_error& error) {
      caught = std::string(error.what()) == "bottom";
    }
  });
  EXPECT_TRUE(caught);
  world.command_queue().apply_or_drop(nullptr);
  int applied = 0;
  world.command_queue().push([&](World&) { ++applied; });
  world.flush();
  EXPECT_EQ(applied, 1);
}

// A flush inside a command applies the follow-ups before it returns.
TEST(CommandDepth, AFlushInsideACommandAppliesItsFollowUpsAtOnce) {
  std::vector<std::string> order;
  World world;
  world.command_queue().push([&](World& w) {
    w.command_queue().push([&](World&) { order.push_back("follow-up"); });
    w.flush();
    order.push_back("after the flush");
  });
  world.flush();
  EXPECT_EQ(order, (std::vector<std::string>{"follow-up", "after the flush"}));
}

}  // namespace
