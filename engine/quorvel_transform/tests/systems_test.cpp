/*
 * Runs the two transform systems directly on a World, without an App, and compares global
 * transforms and change ticks with values worked out by hand or by a plain root-down product.
 * Systems holds the pair and runs sync before propagate; Fixture adds a world and takes the thread
 * count from the test parameter. A system reacts to what changed since its own last run, so the
 * steps inside a test build on each other and their order matters.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/quorvel_hierarchy.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_transform/quorvel_transform.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace quorvel_transform::systems_test {
// A and B hold no data. Carrying one or both puts an entity into a different archetype, which the
// forest and mixed-depth tests use to spread nodes over storage.
struct A {};
struct B {};
}  // namespace quorvel_transform::systems_test
QUORVEL_TYPE(quorvel_transform::systems_test::A);
QUORVEL_TYPE(quorvel_transform::systems_test::B);

namespace systems_test_local {
namespace {

using namespace quorvel_transform;
using namespace quorvel_hierarchy::child_builder;
using quorvel_ecs::Entity;
using quorvel_ecs::Tick;
using quorvel_ecs::World;
using quorvel_hierarchy::Children;
using quorvel_hierarchy::Parent;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_tasks::TaskPool;
using quorvel_tasks::TaskPoolBuilder;

TaskPoolBuilder threads_of(size_t n) {
  TaskPoolBuilder builder;
  builder.num_threads = n;
  return builder;
}

// Both pools are made on the first call, whichever size is asked for, and live until the program
// ends, so tests share their workers. Any count other than 1 gets the pool of eight.
const TaskPool& pool_of(size_t threads) {
  static TaskPool one(threads_of(1));
  static TaskPool eight(threads_of(8));
  return threads == 1 ? one : eight;
}

// Both systems as the transform plugin places them, run one after the other, with parallel
// query iteration on a pool of the given size.
struct Systems {
  quorvel_ecs::system::FunctionSystem<&systems::sync_simple_transforms> sync;
  quorvel_ecs::system::FunctionSystem<&systems::propagate_transforms> propagate;
  // Each system is bound to the world it is initialised with; running it on another one panics, as
  // the last part of PropagateFailures shows.
  explicit Systems(World& world) {
    sync.initialize(world);
    propagate.initialize(world);
  }
  void run(World& world, size_t threads) {
    quorvel_ecs::query::iter::TaskPoolBatchRunner runner(pool_of(threads));
    // The runner lives in this stack frame, so it is unset again below; otherwise later queries
    // would be left with a dangling pointer.
    quorvel_ecs::query::iter::set_batch_runner(&runner);
    sync.run(world);
    propagate.run(world);
    quorvel_ecs::query::iter::set_batch_runner(nullptr);
  }
};

// Each test gets a new world with freshly initialised systems, so no change history passes from
// one test to another.
struct Fixture : ::testing::TestWithParam<size_t> {
  World world;
  // Built from world, so it has to be declared after it: members are initialised in order of
  // declaration.
  Systems systems{world};
  void run() { systems.run(world, GetParam()); }
  GlobalTransform global(Entity e) { return *world.get<GlobalTransform>(e); }
  // The tick tells a rewrite from an untouched value even when the value written is equal to the
  // old one.
  Tick changed(Entity e) { return world.get_ticks_by_id(e, *world.component_id<GlobalTransform>())->changed; }
  // Gives only a Transform; global() still works on the result because Transform brings its
  // GlobalTransform along.
  Entity spawn(Vec3 t) { return world.spawn(Transform::from_translation(t)).id(); }
};

using Sync = Fixture;
using Propagate = Fixture;

TEST_P(Sync, FirstRunThenOnlyChangesAndAdditions) {
  Entity a = spawn({1, 0, 0});
  // Starts with a global that contradicts its Transform, so the first run has something to
  // correct.
  Entity b = world.spawn(std::tuple{Transform::from_xyz(2, 0, 0), GlobalTransform::from_xyz(9, 9, 9)}).id();
  // Has neither of the two transform components; the last check makes sure that the systems do not
  // add one.
  Entity no_global = world.spawn(std::tuple{}).id();
  world.entity_mut(no_global).insert(quorvel_transform::systems_test::A{});
  run();
  EXPECT_EQ(global(a).translation(), (Vec3{1, 0, 0}));
  EXPECT_EQ(global(b).translation(), (Vec3{2, 0, 0}));  // first run: every entity

  // Written by someone else and not changed since: kept, tick untouched.
  *world.get_mut<GlobalTransform>(b) = GlobalTransform::from_xyz(5, 5, 5);
  // Taken after the write by hand, so it is that write's tick that the next run must leave alone.
  Tick before = changed(b);
  run();
  EXPECT_EQ(global(b).translation(), (Vec3{5, 5, 5}));
  EXPECT_EQ(changed(b), before);

  // One change and one addition fall between the same two runs, and the next run has to pick up
  // both.
  world.get_mut<Transform>(a)->translation = Vec3{3, 0, 0};
  Entity late = spawn({4, 0, 0});
  run();
  EXPECT_EQ(global(a).translation(), (Vec3{3, 0, 0}));
  EXPECT_EQ(global(late).translation(), (Vec3{4, 0, 0}));
  EXPECT_EQ(world.get<GlobalTransform>(no_global), nullptr);
}

TEST_P(Sync, EntitiesLeavingAHierarchy) {
  Entity root = world.spawn(Transform::from_xyz(10, 0, 0)).id();
  Entity leaf = spawn({1, 0, 0});
  Entity mid = spawn({2, 0, 0});
  Entity below = spawn({3, 0, 0});
  attach_children(world, root, std::vector{leaf, mid});
  attach_child(world, mid, below);
  run();
  // 10 from the root plus its own 1.
  EXPECT_EQ(global(leaf).translation(), (Vec3{11, 0, 0}));

  detach_from_parent(world, leaf);  // no Transform change
  detach_from_parent(world, mid);   // keeps a child: becomes a root
  // Moves the change tick on by hand, so that writes of the next run can be told from earlier
  // ones. A leaf bearing this tick was rewritten in that run although its Transform stayed the
  // same.
  world.increment_change_tick();
  Tick expected = world.change_tick();
  run();
  EXPECT_EQ(global(leaf).translation(), (Vec3{1, 0, 0}));
  EXPECT_EQ(changed(leaf), expected);
  EXPECT_EQ(global(mid).translation(), (Vec3{2, 0, 0}));  // rebuilt as an orphaned root
  // Now 2 + 3 = 5; under the root it was 10 + 2 + 3 = 15.
  EXPECT_EQ(global(below).translation(), (Vec3{5, 0, 0}));

  // Lost its parent, then despawned or re-attached before the run: skipped.
  Entity x = spawn({0, 1, 0});
  attach_child(world, root, x);
  run();
  // The loss of the old parent and the new link both fall between two runs. By the time of the run
  // x has a parent again, so it is placed from mid, (2, 0, 0) + (0, 1, 0), and not at its own (0,
  // 1, 0).
  detach_from_parent(world, x);
  attach_child(world, mid, x);
  run();
  EXPECT_EQ(global(x).translation(), (Vec3{2, 1, 0}));
}

TEST_P(Propagate, TreesFollowTheirRoots) {
  Entity root = world.spawn(Transform{{10, 0, 0}, Quat::IDENTITY, Vec3::splat(2)}).id();
  Entity child = spawn({1, 0, 0});
  Entity grandchild = spawn({0, 1, 0});
  Entity sibling = spawn({0, 0, 1});
  attach_children(world, root, std::vector{child, sibling});
  attach_child(world, child, grandchild);
  run();
  // The root's scale of 2 doubles each offset below it: the child is at 10 + 2 * 1 = 12, the
  // grandchild another 2 * 1 along y, and the sibling 2 * 1 along z.
  EXPECT_EQ(global(child).translation(), (Vec3{12, 0, 0}));
  EXPECT_EQ(global(grandchild).translation(), (Vec3{12, 2, 0}));
  EXPECT_EQ(global(sibling).translation(), (Vec3{10, 0, 2}));

  // Nothing changed: every tree walked, nothing written.
  std::vector<Tick> ticks{changed(root), changed(child), changed(grandchild), changed(sibling)};
  run();
  // Equal values would not be enough here; equal ticks show that nothing was written a second
  // time.
  EXPECT_EQ((std::vector<Tick>{changed(root), changed(child), changed(grandchild), changed(sibling)}), ticks);

  // Only the changed grandchild (from the stored parent placement).
  world.get_mut<Transform>(grandchild)->translation = Vec3{0, 2, 0};
  run();
  // The child's stored scale of 2 applies to the new offset: 2 * 2 = 4.
  EXPECT_EQ(global(grandchild).translation(), (Vec3{12, 4, 0}));
  EXPECT_EQ(changed(child), ticks[1]);
  EXPECT_EQ(changed(sibling), ticks[3]);

  // Re-attached under an unchanged parent: its subtree only.
  attach_child(world, sibling, child);
  run();
  // The sibling stands at (10, 0, 2) with scale 2, so the child lands at x = 10 + 2 * 1 and takes
  // over z = 2. The grandchild keeps its y of 4 and gains the same z.
  EXPECT_EQ(global(child).translation(), (Vec3{12, 0, 2}));
  EXPECT_EQ(global(grandchild).translation(), (Vec3{12, 4, 2}));
  EXPECT_EQ(changed(sibling), ticks[3]);

  // A root change reaches the whole tree.
  world.get_mut<Transform>(root)->scale = Vec3::ONE;
  run();
  // With the scale back at 1 the offsets add up plainly: (10, 0, 0) + (0, 0, 1) + (1, 0, 0) + (0,
  // 2, 0).
  EXPECT_EQ(global(grandchild).translation(), (Vec3{11, 2, 1}));
}

TEST_P(Propagate, ChildrenWithoutTransformComponents) {
  Entity root = spawn({1, 0, 0});
  Entity no_global = world.spawn(quorvel_transform::systems_test::A{}).id();
  // Has a global transform but no local one, so there is nothing to compute its placement from.
  Entity no_transform = world.spawn(GlobalTransform::from_xyz(7, 7, 7)).id();
  Entity under = spawn({0, 1, 0});
  attach_children(world, root, std::vector{no_global, no_transform});
  attach_child(world, no_transform, under);
  run();
  EXPECT_EQ(global(root).translation(), (Vec3{1, 0, 0}));
  EXPECT_EQ(world.get<GlobalTransform>(no_global), nullptr);
  EXPECT_EQ(global(no_transform).translation(), (Vec3{7, 7, 7}));  // not updated
  // Its own y is 1, yet it keeps the identity: the walk from the root stops at the parent without
  // a Transform, and having a parent keeps it out of the sync for lone entities.
  EXPECT_EQ(global(under), GlobalTransform{});                     // not visited
}

// A forest over several tables, with random transforms, changed over three frames.
std::vector<std::pair<GlobalTransform, Tick>> forest_results(size_t threads, std::uint32_t seed) {
  World world;
  Systems systems(world);
  // All draws come from this one generator in a fixed order, so a given seed builds the same
  // forest and the same changes for either thread count.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-2, 2);
  auto random_transform = [&] {
    // Parts in braces are evaluated left to right, which fixes the order of the draws. The scale
    // stays between 0.8 and 1.2, so products over five levels neither vanish nor blow up.
    return Transform{{d(rng), d(rng), d(rng)}, Quat::from_rotation_y(d(rng)), Vec3::splat(1 + d(rng) * 0.1f)};
  };
  std::vector<Entity> all;
  for (int r = 0; r < 40; ++r) {
    Entity root = r % 3 == 0 ? world.spawn(std::tuple{random_transform(), quorvel_transform::systems_test::A{}}).id()
                             : world.spawn(random_transform()).id();
    all.push_back(root);
    std::vector<Entity> level{root};
    // Each tree has 1 + 3 + 9 + 27 + 81 = 121 nodes; forty trees and the twenty lone entities
    // below make 4860 in all.
    for (int depth = 0; depth < 4; ++depth) {
      std::vector<Entity> next;
      for (Entity p : level) {
        for (int k = 0; k < 3; ++k) {
          Entity c = k == 1
                         ? spawn_child(world, p, std::tuple{random_transform(), quorvel_transform::systems_test::B{}})
                         : spawn_child(world, p, random_transform());
          next.push_back(c);
          all.push_back(c);
        }
      }
      level = next;
    }
  }
  // Entities without parent or children, so that the sync system has work in the forest too.
  for (int i = 0; i < 20; ++i) all.push_back(world.spawn(random_transform()).id());
  systems.run(world, threads);
  for (int frame = 0; frame < 2; ++frame) {
    // The picks may repeat; the last transform written to an entity is then the one that counts.
    for (int i = 0; i < 50; ++i) *world.get_mut<Transform>(all[rng() % all.size()]) = random_transform();
    systems.run(world, threads);
  }
  std::vector<std::pair<GlobalTransform, Tick>> out;
  auto id = *world.component_id<GlobalTransform>();
  // Results follow the order of spawning, so the same index means the same entity in two calls
  // with one seed.
  for (Entity e : all) out.emplace_back(*world.get<GlobalTransform>(e), world.get_ticks_by_id(e, id)->changed);
  return out;
}

TEST(PropagateThreads, SameResultsOnOneAndEightThreads) {
  // One seed object serves both calls; forests from different seeds could not be compared.
  const quorvel_utils::testing::ChangingSeed seed;
  auto one = forest_results(1, seed);
  auto eight = forest_results(8, seed);
  ASSERT_EQ(one.size(), eight.size());
  for (size_t i = 0; i < one.size(); ++i) {
    // Compared without tolerance: the order in which factors are multiplied along a branch must
    // not depend on the threads.
    EXPECT_EQ(one[i].first, eight[i].first) << i;
    // The ticks must agree as well, which shows that the same entities were written in the same
    // runs.
    EXPECT_EQ(one[i].second, eight[i].second) << i;
  }
}

TEST_P(Propagate, DeepChainAndWideTree) {
  // A 2 MiB stack shared by 100,000 levels leaves about 21 bytes for each, too little for a walk
  // that makes a nested call per level.
  constexpr int kDepth = 100'000;
  Entity root = spawn({0, 0, 0});
  Entity last = root;
  for (int i = 1; i < kDepth; ++i) last = spawn_child(world, last, Transform::from_xyz(1, 0, 0));
  Entity wide = spawn({0, 0, 0});
  std::vector<Entity> kids;
  for (int i = 0; i < 5000; ++i) kids.push_back(spawn({0, float(i), 0}));
  // Attached in one call, so a single parent has 5000 children to go through.
  attach_children(world, wide, kids);
  run();  // on the 8-thread pool the chain may be walked on a worker's 2 MiB stack
  // Each link adds 1 and the root adds nothing, giving 99,999. Whole numbers up to 2^24 are exact
  // in float, so the sum does not drift.
  EXPECT_EQ(global(last).translation(), (Vec3{float(kDepth - 1), 0, 0}));
  EXPECT_EQ(global(kids.back()).translation(), (Vec3{0, 4999, 0}));
}

TEST_P(Propagate, AMillionDeepChain) {
  constexpr int kDepth = 1'000'000;
  Entity root = spawn({0, 0, 0});
  Entity last = root;
  for (int i = 1; i < kDepth; ++i) last = spawn_child(world, last, Transform::from_xyz(1, 0, 0));
  run();  // on the 8-thread pool the chain may be walked on a worker's 2 MiB stack
  EXPECT_EQ(global(last).translation(), (Vec3{float(kDepth - 1), 0, 0}));
  *world.get_mut<Transform>(root) = Transform::from_xyz(0, 1, 0);
  // Only the root has changed, and its new y has to travel down all 999,999 links.
  run();
  EXPECT_EQ(global(last).translation(), (Vec3{float(kDepth - 1), 1, 0}));
}

// Cycles the link operations accept have no root, so no walk reaches them: one warning names
// the entities, a link of the cycle changed again warns no more, and other trees propagate.
TEST_P(Propagate, ACycleWarnsOnceAndOtherTreesPropagate) {
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "a grandparent queued under its grandchild" : "a parent attached under its child");
    // Opened inside the loop, so each variant counts its own warnings only.
    quorvel_utils::testing::ScopedLogCapture logs;
    // A world of its own for each variant, since the links made by the first would otherwise still
    // be there in the second.
    World w;
    Systems systems(w);
    auto make = [&](Vec3 t) { return w.spawn(Transform::from_translation(t)).id(); };
    Entity r = make({0, 0, 0}), a = make({1, 0, 0}), b = make({1, 0, 0});
    Entity s = make({0, 0, 0}), t = make({0, 1, 0});
    attach_child(w, r, a);
    attach_child(w, a, b);
    attach_child(w, s, t);
    // Both trees are placed once while they are still sound, so the cycle is met as a change in a
    // later run.
    systems.run(w, GetParam());
    // Attaching a under b takes it away from r, so the cycle is a and b alone and r stays a root.
    // Queuing r under b closes r, a, b into a ring of three, which is why r is added to the list.
    std::vector<Entity> cycle{a, b};
    if (queued) {
      quorvel_ecs::world::CommandQueue queue;
      quorvel_ecs::Commands commands(queue, w.entities());
      add_child(commands, b, r);
      // The link is made here; until then add_child has only put a command in the queue.
      queue.apply(w);
      cycle.push_back(r);
    } else {
      attach_child(w, b, a);
    }
    // Frame 0 meets the new cycle, frame 1 finds its links unchanged, and frame 2 meets one marked
    // as changed.
    for (int frame = 0; frame < 3; ++frame) {
      *w.get_mut<Transform>(t) = Transform::from_xyz(0, float(frame), 0);
      if (frame == 2) w.get_mut<Parent>(a);  // marked changed: the cycle is met again
      // The time limit turns a walk that goes round the cycle for ever into a failure.
      quorvel_utils::testing::within_seconds(20, [&] { systems.run(w, GetParam()); });
      EXPECT_EQ(w.get<GlobalTransform>(t)->translation(), (Vec3{0, float(frame), 0})) << frame;
    }
    std::vector<std::string> warnings;
    for (const auto& rec : logs->records()) {
      if (rec.level == quorvel_utils::log::Level::Warn) warnings.push_back(rec.message);
    }
    // Must stop the test on a mismatch, as warnings[0] is read next.
    ASSERT_EQ(warnings.size(), 1u);
    for (Entity e : cycle) EXPECT_NE(warnings[0].find(e.debug_format()), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find(t.debug_format()), std::string::npos) << warnings[0];
  }
}

// Nodes at one depth spread over several archetypes, in varying order from tree to tree, so a
// walk's look-up starting points are often wrong: every node still gets its ancestors'
// product, computed here root down, on the first run and after changes in mid-tree.
TEST_P(Propagate, DepthsMixingArchetypes) {
  using quorvel_transform::systems_test::A;
  using quorvel_transform::systems_test::B;
  const quorvel_utils::testing::ChangingSeed seed;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-2, 2);
  auto random_transform = [&] {
    return Transform{{d(rng), d(rng), d(rng)}, Quat::from_rotation_y(d(rng)), Vec3::splat(1 + d(rng) * 0.1f)};
  };
  struct Node {
    Entity entity;
    int parent;  // index in nodes, -1 for a root
  };
  // Parents are stored ahead of their children, and check relies on that. The nodes are linked by
  // index because growing the vector may move them.
  std::vector<Node> nodes;
  for (int t = 0; t < 30; ++t) {
    nodes.push_back({world.spawn(random_transform()).id(), -1});
    std::vector<int> level{int(nodes.size()) - 1};
    for (int depth = 0; depth < 5 && !level.empty(); ++depth) {
      std::vector<int> next;
      for (int p : level) {
        // Zero to three children, so a tree can die out early; the loop above therefore also stops
        // at an empty level.
        const int kids = int(rng() % 4);
        for (int k = 0; k < kids; ++k) {
          const Entity parent = nodes[size_t(p)].entity;
          Entity c;
          // Children carry no marker, A alone, or A and B, so siblings end up in three archetypes
          // at random.
          switch (rng() % 3) {
            case 0: c = spawn_child(world, parent, random_transform()); break;
            case 1: c = spawn_child(world, parent, std::tuple{random_transform(), A{}}); break;
            default: c = spawn_child(world, parent, std::tuple{random_transform(), A{}, B{}}); break;
          }
          nodes.push_back({c, p});
          next.push_back(int(nodes.size()) - 1);
        }
      }
      level = next;
    }
  }
  auto check = [&] {
    std::vector<GlobalTransform> want(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Transform& local = *world.get<Transform>(nodes[i].entity);
      // The parent's entry is already filled in, because its index is always smaller than the
      // child's.
      want[i] = nodes[i].parent < 0 ? GlobalTransform::from_transform(local)
                                    : GlobalTransform::compose(want[size_t(nodes[i].parent)], local);
      // An ASSERT leaves only the lambda, so the test itself goes on to the next frame after a
      // mismatch.
      ASSERT_EQ(global(nodes[i].entity), want[i]) << i;
    }
  };
  run();
  check();
  for (int frame = 0; frame < 2; ++frame) {
    // Picks can hit any depth; a changed inner node must also move everything below it.
    for (int i = 0; i < 40; ++i) *world.get_mut<Transform>(nodes[rng() % nodes.size()].entity) = random_transform();
    run();
    check();
  }
}

TEST(PropagateFailures, MalformedHierarchyAndForeignWorld) {
  World world;
  quorvel_ecs::system::FunctionSystem<&systems::propagate_transforms> propagate;
  propagate.initialize(world);
  Entity root = world.spawn(Transform{}).id();
  Entity liar = world.spawn(Transform{}).id();
  Entity other = world.spawn(Transform{}).id();
  // Written by hand, past the link operations, so that the two sides disagree: root lists liar as
  // a child while liar names other as its parent.
  world.entity_mut(root).insert(Children{{liar}});
  world.entity_mut(liar).insert(Parent{other});
  // The left value is the parent that liar names, the right one the entity the walk came from.
  EXPECT_PANIC(propagate.run(world),
               "assertion `left == right` failed: Malformed hierarchy. This probably means that your hierarchy "
               "has been improperly maintained, or contains a cycle\n  left: " +
                   other.debug_format() + "\n right: " + root.debug_format());
  // Never used to initialise the system, so the run must be refused; the message gives the world
  // of initialisation first, then the one passed in.
  World another;
  EXPECT_PANIC(propagate.run(another),
               "assertion `left == right` failed: Encountered a mismatched World. A System cannot be used with "
               "Worlds other than the one it was initialized with.\n  left: Some(" +
                   world.id().debug_format() + ")\n right: Some(" + another.id().debug_format() + ")");
}

// TEST_P groups tests by the suite name as written, so both aliases of the one fixture need an
// instantiation, each with 1 and 8 threads.
INSTANTIATE_TEST_SUITE_P(Threads, Sync, ::testing::Values(size_t(1), size_t(8)));
INSTANTIATE_TEST_SUITE_P(Threads, Propagate, ::testing::Values(size_t(1), size_t(8)));

}  // namespace

namespace {

TEST(SystemForms, RunThroughFunctionSystemsOnTheComputePool) {
  using quorvel_ecs::system::FunctionSystem;
  // No batch runner is set in this test, unlike in Systems::run. The pool is made only if there is
  // none yet, so the two threads are not certain.
  quorvel_tasks::ComputeTaskPool::get_or_init([] { return TaskPool(threads_of(2)); });
  World world;
  FunctionSystem<&systems::sync_simple_transforms> sync;
  FunctionSystem<&systems::propagate_transforms> propagate;
  EXPECT_EQ(sync.name(), "quorvel_transform::systems::sync_simple_transforms");
  EXPECT_EQ(propagate.name(), "quorvel_transform::systems::propagate_transforms");
  sync.initialize(world);
  propagate.initialize(world);
  Entity lone = world.spawn(Transform::from_xyz(1, 0, 0)).id();
  Entity root = world.spawn(Transform::from_xyz(0, 2, 0)).id();
  Entity child = spawn_child(world, root, Transform::from_xyz(0, 0, 3));
  sync.run(world);
  propagate.run(world);
  // Has neither parent nor children, so it is placed by sync; the child below gets its place from
  // propagate.
  EXPECT_EQ(world.get<GlobalTransform>(lone)->translation(), (Vec3{1, 0, 0}));
  EXPECT_EQ(world.get<GlobalTransform>(child)->translation(), (Vec3{0, 2, 3}));
  // Both write GlobalTransform of disjoint entities; each reads Transform.
  auto g = *world.component_id<GlobalTransform>();
  auto t = *world.component_id<Transform>();
  // Both declare a write to the same component, so component access alone does not show that their
  // entities are disjoint.
  EXPECT_TRUE(sync.declared_access().has_component_write(g));
  EXPECT_TRUE(propagate.declared_access().has_component_write(g));
  EXPECT_TRUE(propagate.declared_access().has_component_read(t));
}

}  // namespace
}  // namespace systems_test_local
