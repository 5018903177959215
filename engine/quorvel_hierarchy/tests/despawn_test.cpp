/*
 * Checks tree despawns: the order in which entities go, what stays in parents' lists, what is
 * logged for missing entities and cycles, and that depth does not exhaust a worker's stack.
 * Entities made by a test's `spawn` carry `Tag`, so the removal records of `Tag`, read back by
 * `despawned`, give the order of despawning. `Link` and `MarksSibling` push commands from their
 * remove hooks, which lets the last test start despawns from within despawns. Tests with a log
 * capture also count its records, so an extra message fails them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/quorvel_hierarchy.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/testing.hpp"

namespace quorvel_hierarchy::despawn_test {
// Empty marker whose removal record shows that an entity was despawned, and when relative to the
// others.
struct Tag {};

// Losing it despawns the next link, or, on the last, queues the despawn of a tree.
struct Link {
  // `PLACEHOLDER` here marks the end of the chain; `tree` is used only then.
  quorvel_ecs::Entity next = quorvel_ecs::PLACEHOLDER;
  quorvel_ecs::Entity tree = quorvel_ecs::PLACEHOLDER;
  static void register_component_hooks(quorvel_ecs::component::LifecycleHooks& hooks) {
    hooks.on_remove([](quorvel_ecs::world::DeferredWorldView view, quorvel_ecs::Entity entity, quorvel_ecs::ComponentId) {
      // The component can still be read while its own remove hook runs, and the copy decides which
      // of the two commands is pushed.
      const Link link = *view.get<Link>(entity);
      if (link.next != quorvel_ecs::PLACEHOLDER)
        view.push_command(quorvel_ecs::system::commands::command::DespawnCommand{std::source_location::current(), link.next});
      else
        view.push_command(hierarchy::DespawnTree{link.tree, true});
    });
  }
};

// Arrives on a sibling by command. Its removal record later proves that the sibling was still
// alive when that command ran.
struct Mark {};
// Losing it marks the sibling it names.
struct MarksSibling {
  quorvel_ecs::Entity sibling = quorvel_ecs::PLACEHOLDER;
  static void register_component_hooks(quorvel_ecs::component::LifecycleHooks& hooks) {
    hooks.on_remove([](quorvel_ecs::world::DeferredWorldView view, quorvel_ecs::Entity entity, quorvel_ecs::ComponentId) {
      view.push_command(quorvel_ecs::system::commands::command::InsertBundleCommand<Mark>{
          view.get<MarksSibling>(entity)->sibling, Mark{}});
    });
  }
};
}  // namespace quorvel_hierarchy::despawn_test
QUORVEL_TYPE(quorvel_hierarchy::despawn_test::Tag);
QUORVEL_TYPE(quorvel_hierarchy::despawn_test::Link);
QUORVEL_TYPE(quorvel_hierarchy::despawn_test::Mark);
QUORVEL_TYPE(quorvel_hierarchy::despawn_test::MarksSibling);

namespace despawn_test_local {
namespace {

using namespace quorvel_hierarchy;
using namespace quorvel_hierarchy::child_builder;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::world::CommandQueue;
using quorvel_hierarchy::despawn_test::Tag;
using quorvel_utils::log::Level;
using quorvel_utils::testing::ScopedLogCapture;

struct Despawn : ::testing::Test {
  World world;
  Entity spawn() { return world.spawn(Tag{}).id(); }
  // Entities in the order they were despawned.
  std::vector<Entity> despawned() {
    // The id of `Tag` is dereferenced, so a `Tag` must have been spawned before this is called. A
    // null queue gives an empty result. Only `newer_events` is read, which is enough because no
    // test here updates the queues between a despawn and this call.
    std::vector<Entity> out;
    auto* queue = world.removed_components().get(*world.component_id<Tag>());
    if (queue) {
      for (auto& e : queue->newer_events.events) out.push_back(e.event.entity);
    }
    return out;
  }
};

TEST_F(Despawn, PostOrderChildrenInListOrderRootLast) {
  Entity root = spawn(), a = spawn(), a1 = spawn(), b = spawn();
  attach_children(world, root, std::vector{a, b});
  attach_child(world, a, a1);
  hierarchy::despawn_tree(world, root, true);
  // The root lists a and b, and a lists a1. The walk goes down to a1 first, comes back to a, moves
  // on to b and ends with the root.
  EXPECT_EQ(despawned(), (std::vector{a1, a, b, root}));
  EXPECT_EQ(world.entities().len(), 0u);
}

TEST_F(Despawn, ChildLeavesParentWithRemainingOrAnEmptyList) {
  Entity p = spawn(), a = spawn(), b = spawn(), c = spawn();
  attach_children(world, p, std::vector{a, b, c});
  // Moves the tick past the one of the attach, so that the check below can only pass if the
  // despawn itself marks the list as changed.
  world.increment_change_tick();
  hierarchy::despawn_tree(world, b, true);
  EXPECT_EQ(std::vector<Entity>(world.get<Children>(p)->begin(), world.get<Children>(p)->end()), (std::vector{a, c}));
  EXPECT_EQ(world.get_ticks_by_id(p, *world.component_id<Children>())->changed, world.change_tick());
  hierarchy::despawn_tree(world, a, true);
  hierarchy::despawn_tree(world, c, true);
  ASSERT_NE(world.get<Children>(p), nullptr);  // kept, empty
  EXPECT_TRUE(world.get<Children>(p)->empty());
}

// The walk follows `Children` lists, not `Parent`: x was attached to `other`, yet goes with p
// because p lists it. Only the list of the despawned root's own parent is edited, so `other` keeps
// an id that no longer exists.
TEST_F(Despawn, ForeignChildIsTakenAndOtherListKeepsTheDeadId) {
  Entity p = spawn(), other = spawn(), x = spawn();
  attach_child(world, other, x);
  world.entity_mut(p).insert(Children{ChildList{x}});  // bypasses the link operations
  hierarchy::despawn_tree(world, p, true);
  EXPECT_FALSE(world.contains_entity(x));
  EXPECT_EQ(world.get<Children>(other)->span()[0], x);
}

TEST_F(Despawn, MissingEntitiesWarnAndTheWalkGoesOn) {
  ScopedLogCapture logs;
  Entity p = spawn(), a = spawn(), b = spawn();
  attach_children(world, p, std::vector{a, b});
  world.despawn(a);  // dead id left in the list
  hierarchy::despawn_tree(world, p, true);
  // The first entry comes from the direct despawn of a, not from the walk, which adds only b and
  // p.
  EXPECT_EQ(despawned(), (std::vector{a, b, p}));
  auto records = logs->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].target, "quorvel_ecs::world");
  EXPECT_NE(records[0].message.find("error[B0003]: "), std::string::npos);
  EXPECT_NE(records[0].message.find("hierarchy.cpp"), std::string::npos);
  EXPECT_EQ(records[1].level, Level::Debug);
  EXPECT_EQ(records[1].target, "quorvel_hierarchy::hierarchy");
  EXPECT_EQ(records[1].message, "Failed to despawn entity " + a.debug_format());

  logs->clear();
  // Now p itself is the missing entity, so this also covers a root that is already gone.
  hierarchy::despawn_tree(world, p, false);  // quiet form: the debug line only
  ASSERT_EQ(logs->records().size(), 1u);
  EXPECT_EQ(logs->records()[0].level, Level::Debug);
}

TEST_F(Despawn, QueuedTwiceSecondOnlyWarns) {
  ScopedLogCapture logs;
  Entity p = spawn();
  CommandQueue queue;
  quorvel_ecs::Commands commands(queue, world.entities());
  hierarchy::despawn_tree(commands, p);
  hierarchy::despawn_tree(commands, p);
  queue.apply(world);
  EXPECT_FALSE(world.contains_entity(p));
  // Both records come from the second command, the warning and the debug line of a missing entity;
  // the first command logs nothing.
  EXPECT_EQ(logs->records().size(), 2u);
}

// The warnings naming a cycle, each with every entity of `cycle` in it.
std::vector<std::string> cycle_warnings(ScopedLogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs->records()) {
    if (r.level == Level::Warn && r.target == "quorvel_ecs::entity_cycle") out.push_back(r.message);
  }
  return out;
}
// Looks for each entity's debug text separately, so the order in which a message names the cycle
// does not matter.
bool names_all(const std::string& message, const std::vector<Entity>& cycle) {
  for (Entity e : cycle) {
    if (message.find(e.debug_format()) == std::string::npos) return false;
  }
  return true;
}

TEST_F(Despawn, CyclesEnd) {
  ScopedLogCapture logs;
  Entity a = spawn(), b = spawn();
  // Only the lists are written, with no `Parent` on either side. The walk goes from a to b, finds
  // a again in b's list, warns and finishes b before a.
  world.entity_mut(a).insert(Children{ChildList{b}});
  world.entity_mut(b).insert(Children{ChildList{a}});
  hierarchy::despawn_tree(world, a, true);
  EXPECT_EQ(despawned(), (std::vector{b, a}));  // a, met again, is not despawned twice
  ASSERT_EQ(logs->records().size(), 1u);
  ASSERT_EQ(cycle_warnings(logs).size(), 1u);
  EXPECT_TRUE(names_all(cycle_warnings(logs)[0], {a, b})) << cycle_warnings(logs)[0];
}

// Cycles the link operations accept: each despawn ends with one warning naming the cycle,
// every entity of it gone and the world usable.
TEST_F(Despawn, ACycleMadeByTheLinkOperationsEndsWithOneWarning) {
  struct Case {
    const char* what;
    bool queued;
  };
  for (const Case c :
       {Case{"a parent attached under its child", false}, Case{"a grandparent queued under its grandchild", true}}) {
    SCOPED_TRACE(c.what);
    // A capture of its own for each case keeps the warning count from adding up, while the world
    // is shared by both.
    ScopedLogCapture logs;
    Entity root = spawn(), a = spawn(), b = spawn();
    attach_child(world, root, a);
    attach_child(world, a, b);
    std::vector<Entity> cycle;
    CommandQueue queue;
    quorvel_ecs::Commands commands(queue, world.entities());
    // From root, a, b in a line, the queued case puts root under b and closes a cycle of three.
    // The other case moves a under b, which takes a out of root's list, so the cycle is only a and
    // b and root stays outside it.
    if (c.queued) {
      add_child(commands, b, root);
      cycle = {root, a, b};
    } else {
      attach_child(world, b, a);
      cycle = {a, b};
    }
    hierarchy::despawn_tree(commands, a);
    // The queue holds the link command, if there is one, before the despawn, so the cycle is
    // closed by the time the walk starts.
    queue.apply(world);
    const std::vector<std::string> warnings = cycle_warnings(logs);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(names_all(warnings[0], cycle)) << warnings[0];
    for (Entity e : cycle) EXPECT_FALSE(world.contains_entity(e));
    EXPECT_EQ(logs->records().size(), 1u);
    EXPECT_TRUE(world.contains_entity(spawn()));
  }
}

// A worker's stack is 2 MiB: a million-deep tree despawns on one, the children first.
TEST_F(Despawn, AMillionDeepChainOnAWorkerStack) {
  constexpr int kDepth = 1'000'000;
  std::vector<Entity> chain{spawn()};
  for (int i = 1; i < kDepth; ++i) chain.push_back(spawn_child(world, chain.back(), Tag{}));
  quorvel_tasks::TaskPoolBuilder builder;
  builder.num_threads = 1;
  // 2 << 20 is 2,097,152 bytes, about two bytes per level for a million levels. A walk that took a
  // stack frame per level would overflow, so this passes only if the pending entities are kept
  // elsewhere.
  builder.stack_size = 2u << 20;
  quorvel_tasks::TaskPool pool(std::move(builder));
  auto task = pool.spawn([&] {
    hierarchy::despawn_tree(world, chain.front(), true);
    return 0;
  });
  // The task uses `world` and `chain` by reference, so nothing may read them here until it has
  // finished.
  task.wait();
  std::vector<Entity> order = despawned();
  ASSERT_EQ(order.size(), size_t(kDepth));
  EXPECT_EQ(order.front(), chain.back());
  EXPECT_EQ(order.back(), chain.front());
  EXPECT_EQ(world.entities().len(), 0u);
}

// A chain of remove hooks each despawning the next link, the last queuing a tree's despawn in
// which the first child's remove hook marks its sibling: every despawn flushes at its end, so
// the sibling is marked before the walk reaches it, however deep the chain has nested.
TEST(DeepDespawn, ATreeDespawnAtTheEndOfADeepHookChainFlushesAfterEachChild) {
  using quorvel_hierarchy::despawn_test::Link;
  using quorvel_hierarchy::despawn_test::Mark;
  using quorvel_hierarchy::despawn_test::MarksSibling;
  // Lets a panic be caught as a `PanicError` inside the task, whose text is then compared on the
  // test's own thread.
  quorvel_utils::ScopedPanicThrows panics;
  for (int links : {63, 64, 65, 200, 100'000}) {
    SCOPED_TRACE(links);
    World world;
    auto spawn = [&] { return world.spawn(Tag{}).id(); };
    Entity p = spawn(), a = spawn(), b = spawn();
    attach_children(world, p, std::vector{a, b});
    world.entity_mut(a).insert(MarksSibling{b});
    std::vector<Entity> chain(size_t(links), quorvel_ecs::PLACEHOLDER);
    // Built from the back, because a link must name one that already exists. With three links,
    // number 2 is spawned first with no next, then 1 naming 2, then 0 naming 1. Each one carries
    // p, but only the last uses it.
    for (int i = links - 1; i >= 0; --i)
      chain[size_t(i)] = world.spawn(std::tuple{Tag{}, Link{i + 1 < links ? chain[size_t(i) + 1] : quorvel_ecs::PLACEHOLDER, p}}).id();
    std::string panic;
    quorvel_tasks::TaskPoolBuilder builder;
    builder.num_threads = 1;
    builder.stack_size = 2u << 20;
    quorvel_tasks::TaskPool pool(std::move(builder));
    auto task = pool.spawn([&] {
      try {
        // One call sets off everything: each link's hook despawns the next, the last queues the
        // tree of p, and within that tree the removal of a marks b before b goes.
        world.despawn(chain.front());
      } catch (const quorvel_utils::PanicError& error) {
        panic = error.what();
      }
      return 0;
    });
    task.wait();
    EXPECT_EQ(panic, "");
    // The links go from front to back, each before the one it names, and the tree follows in its
    // usual order, children before p.
    std::vector<Entity> expected = chain;
    expected.insert(expected.end(), {a, b, p});
    std::vector<Entity> despawned;
    for (auto& e : world.removed_components().get(*world.component_id<Tag>())->newer_events.events)
      despawned.push_back(e.event.entity);
    EXPECT_TRUE(despawned == expected);
    // One removal of `Mark`, on b, shows that the mark arrived while b was alive. Had the command
    // waited until the walk was over, b would have gone without it.
    auto* marks = world.removed_components().get(*world.component_id<Mark>());
    ASSERT_NE(marks, nullptr);
    ASSERT_EQ(marks->newer_events.events.size(), 1u);
    EXPECT_EQ(marks->newer_events.events[0].event.entity, b);
    EXPECT_EQ(world.entities().len(), 0u);
  }
}

}  // namespace
}  // namespace despawn_test_local
