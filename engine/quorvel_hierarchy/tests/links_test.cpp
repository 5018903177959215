/*
 * Checks the operations that keep a child's `Parent` and its parent's `Children` list in step,
 * called directly or through a command queue. The `Links` fixture supplies two parents, `p` and
 * `q`, and twelve unlinked entities in `k`, and its helpers read back lists, events and change
 * ticks. Reading events with `sent` does not consume them, so they pile up during a test, and the
 * tests compare counts, positions or the newest entry.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/quorvel_hierarchy.hpp"
#include "quorvel_utils/testing.hpp"

namespace links_test_local {
namespace {

using namespace quorvel_hierarchy;
using namespace quorvel_hierarchy::child_builder;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::world::CommandQueue;
using Queue = quorvel_ecs::event::Events<HierarchyEvent>;

TEST(ChildList, KeepsOrderAndGrowsByPowersOfTwo) {
  struct Case {
    size_t pushed;    // one at a time
    size_t appended;  // then in one batch
    size_t capacity;
  };
  // The capacity starts at 8 and doubles. Nine single pushes reach 16 and seventeen reach 32; a
  // batch goes straight to the size it needs, so 8 + 9 = 17 entities give 32, while 3 + 5 still
  // fit in 8.
  for (Case c : std::vector<Case>{{8, 0, 8}, {9, 0, 16}, {17, 0, 32}, {3, 5, 8}, {8, 9, 32}, {0, 9, 16}}) {
    ChildList list;
    std::vector<Entity> expected;
    for (size_t i = 0; i < c.pushed; ++i) {
      expected.push_back(Entity::from_raw_parts(uint32_t(i), 1));
      list.push_back(expected.back());
    }
    std::vector<Entity> batch;
    // Indices from 100 up cannot meet those of the pushed entities, which stay below 17, so a
    // misplaced entry shows in the comparison.
    for (size_t i = 0; i < c.appended; ++i) batch.push_back(Entity::from_raw_parts(uint32_t(100 + i), 1));
    list.append(batch);
    expected.insert(expected.end(), batch.begin(), batch.end());
    EXPECT_EQ(list.capacity(), c.capacity) << c.pushed << "+" << c.appended;
    EXPECT_EQ(std::vector<Entity>(list.begin(), list.end()), expected);
    ChildList copy = list;
    ChildList moved = std::move(copy);
    EXPECT_EQ(moved, list);
    // Reads the list after it was moved from on purpose: `ChildList` has to leave its source
    // empty, which C++ does not demand of types in general.
    EXPECT_TRUE(copy.empty());
  }
}

struct Links : ::testing::Test {
  World world;
  // The initialisers of `p` and `q` use `world`, so it must stay declared above them.
  Entity p = world.spawn_empty().id();
  Entity q = world.spawn_empty().id();
  std::vector<Entity> k;
  void SetUp() override {
    // `sent` dereferences the queue without a check, so the queue has to exist before a test calls
    // it.
    add_hierarchy_events(world);
    for (int i = 0; i < 12; ++i) k.push_back(world.spawn_empty().id());
  }
  // Gives an empty result both for a missing `Children` and for an empty one; tests that care
  // about the difference ask the world for the component itself.
  std::vector<Entity> children_of(Entity e) {
    const Children* c = world.get<Children>(e);
    return c ? std::vector<Entity>(c->begin(), c->end()) : std::vector<Entity>{};
  }
  std::vector<HierarchyEvent> sent() {
    std::vector<HierarchyEvent> out;
    for (auto& i : world.get_resource<Queue>()->newer_events.events) out.push_back(i.event);
    return out;
  }
  // The entity must have a `Parent`, since its ticks are dereferenced.
  quorvel_ecs::Tick parent_changed(Entity e) {
    return world.get_ticks_by_id(e, *world.component_id<Parent>())->changed;
  }
};

TEST_F(Links, AttachChildToSameParentMovesItToTheEndWithoutEvent) {
  attach_child(world, p, k[0]);
  attach_child(world, p, k[1]);
  EXPECT_EQ(sent(), (std::vector{HierarchyEvent::attached(k[0], p), HierarchyEvent::attached(k[1], p)}));
  // With the tick moved on, a `Parent` that was merely left alone would show the older tick below.
  world.increment_change_tick();
  attach_child(world, p, k[0]);
  EXPECT_EQ(children_of(p), (std::vector{k[1], k[0]}));
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(parent_changed(k[0]), world.change_tick());  // rewritten with the same value
  EXPECT_EQ(world.get<Parent>(k[0])->parent, p);
}

TEST_F(Links, ReparentingRemovesFromOldParentAndDropsItsEmptyList) {
  attach_child(world, p, k[0]);
  // Moving the only child leaves p with nothing, so its `Children` component is removed instead of
  // staying empty.
  attach_child(world, q, k[0]);
  EXPECT_EQ(world.get<Children>(p), nullptr);
  EXPECT_EQ(children_of(q), std::vector{k[0]});
  EXPECT_EQ(sent().back(), HierarchyEvent::reparented(k[0], p, q));
  // Removal is recorded for readers of removed components.
  auto* removed = world.removed_components().get(*world.component_id<Children>());
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->newer_events.events.back().event.entity, p);
}

TEST_F(Links, AttachChildrenKeepsOthersAndAppendsInGivenOrder) {
  attach_children(world, p, std::vector{k[1], k[2], k[0]});  // B, X, A
  attach_children(world, p, std::vector{k[0], k[1]});
  // From k1, k2, k0 the named children are taken out, which leaves k2, and then k0 and k1 are
  // appended in the order of the call.
  EXPECT_EQ(children_of(p), (std::vector{k[2], k[0], k[1]}));
  EXPECT_EQ(sent().size(), 3u);  // the second call only reordered
  attach_children(world, q, k);  // grows past 8, all reparented in one batch
  EXPECT_EQ(children_of(q), k);
  EXPECT_EQ(world.get<Children>(p), nullptr);
  // Of the twelve, k0 to k2 move over from p and the other nine had no parent, so there are 3
  // reparented and 9 attached events. They follow the order of `k`: index 3 is k0, index 6 is k3.
  EXPECT_EQ(sent().size(), 3u + 12u);
  EXPECT_EQ(sent()[3], HierarchyEvent::reparented(k[0], p, q));
  EXPECT_EQ(sent()[6], HierarchyEvent::attached(k[3], q));
}

TEST_F(Links, EmptyAttachChildrenChangesNothingButItsCommandNeedsTheParent) {
  auto ticks_before = world.resource_ticks<Queue>()->changed;
  // Moving the tick makes a write to the queue visible, even one that sends no event.
  world.increment_change_tick();
  attach_children(world, p, {});
  EXPECT_EQ(world.get<Children>(p), nullptr);
  EXPECT_EQ(world.resource_ticks<Queue>()->changed, ticks_before);
  Entity gone = world.spawn_empty().id();
  world.despawn(gone);
  CommandQueue queue;
  // The command looks up its parent even with no children to attach, unlike the direct call above.
  queue.push(AttachChildren{{}, gone});
  EXPECT_PANIC(queue.apply(world), "The entity with ID " + gone.debug_format() + " does not exist.");
}

TEST_F(Links, DetachFromParent) {
  attach_children(world, p, std::vector{k[0], k[1]});
  detach_from_parent(world, k[0]);
  EXPECT_EQ(children_of(p), std::vector{k[1]});
  EXPECT_EQ(sent().back(), HierarchyEvent::detached(k[0], p));
  // Detaching the last child removes the `Children` component, whereas despawning it leaves an
  // empty list behind.
  detach_from_parent(world, k[1]);
  EXPECT_EQ(world.get<Children>(p), nullptr);
  size_t count = sent().size();
  detach_from_parent(world, k[1]);  // no parent: nothing
  EXPECT_EQ(sent().size(), count);
}

// A batch leaves each parent without the children that left it, in one walk of its list, and
// reports them in the given order; a child still listed by an entity it does not name stays there.
TEST_F(Links, DetachFromParentsEndsAsOneByOne) {
  attach_children(world, p, std::vector{k[0], k[1], k[2], k[3], k[4], k[5]});
  attach_children(world, q, std::vector{k[6], k[7], k[9]});
  world.get_mut<Children>(p)->list.push_back(k[9]);  // a stale entry, as only direct writes make
  const size_t before = sent().size();
  // Six entries give four events: k8 has no parent, and the second k1 has already lost its own. k9
  // names q as its parent, so it leaves q's list, while the stale entry in p's list stays.
  detach_from_parents(world, std::vector{k[1], k[7], k[8], k[3], k[9], k[1]});
  EXPECT_EQ(children_of(p), (std::vector{k[0], k[2], k[4], k[5], k[9]}));
  EXPECT_EQ(children_of(q), std::vector{k[6]});
  for (Entity e : {k[1], k[3], k[7], k[8], k[9]}) EXPECT_EQ(world.get<Parent>(e), nullptr);
  const std::vector<HierarchyEvent> all = sent();
  const std::vector<HierarchyEvent> events(all.begin() + std::ptrdiff_t(before), all.end());
  EXPECT_EQ(events, (std::vector{HierarchyEvent::detached(k[1], p), HierarchyEvent::detached(k[7], q),
                                 HierarchyEvent::detached(k[3], p), HierarchyEvent::detached(k[9], q)}));
  detach_from_parents(world, std::vector{k[6]});
  EXPECT_EQ(world.get<Children>(q), nullptr);
}

// Past 16 new children the existing entries are looked up hashed; the order rule is the same.
TEST_F(Links, AttachChildrenOfALongListReordersLikeAShortOne) {
  std::vector<Entity> many;
  for (int i = 0; i < 20; ++i) many.push_back(world.spawn_empty().id());
  attach_children(world, p, many);
  std::vector<Entity> again(many.rbegin() + 3, many.rend());  // the first 17, last first
  const size_t before = sent().size();
  attach_children(world, p, again);
  // The three children not named close up at the front, and the seventeen named ones follow in
  // their new order. The parent stays the same, so no event is sent.
  std::vector<Entity> expected{many[17], many[18], many[19]};
  expected.insert(expected.end(), again.begin(), again.end());
  EXPECT_EQ(children_of(p), expected);
  EXPECT_EQ(sent().size(), before);
}

TEST_F(Links, WithoutEventQueueLinksStillChange) {
  // From here `sent` must not be called, so the test looks only at the links. Under q the list
  // goes from k1, k0 to k1, k0, s, and then loses k1.
  world.remove_resource<Queue>();
  attach_child(world, p, k[0]);
  attach_children(world, q, std::vector{k[1], k[0]});
  Entity s = spawn_child(world, q, std::tuple<>{});
  detach_from_parent(world, k[1]);
  EXPECT_EQ(children_of(q), (std::vector{k[0], s}));
  EXPECT_EQ(world.get<Parent>(s)->parent, q);
  EXPECT_EQ(world.get<Children>(p), nullptr);
}

TEST_F(Links, Failures) {
  Entity gone = world.spawn_empty().id();
  world.despawn(gone);
  std::string missing = "The entity with ID " + gone.debug_format() + " does not exist.";
  EXPECT_PANIC(attach_child(world, p, p), "Cannot add entity as a child of itself.");
  // The whole batch is searched for the parent before anything is linked, so k0 stays free
  // although it comes first.
  EXPECT_PANIC(attach_children(world, p, std::vector{k[0], p}), "Cannot push entity as a child of itself.");
  EXPECT_EQ(world.get<Parent>(k[0]), nullptr);  // refused before any change
  EXPECT_PANIC(attach_child(world, p, gone), missing);
  EXPECT_PANIC(append_child_unchecked(world, gone, k[0]), missing);
  CommandQueue queue;
  quorvel_ecs::Commands commands(queue, world.entities());
  // Queuing succeeds with a missing parent; the panic comes only when the queue is applied.
  add_child(commands, gone, k[0]);
  EXPECT_PANIC(queue.apply(world), missing);
  CommandQueue partial;
  // A missing child, unlike the parent itself in the batch, is found only when its turn comes, so
  // k2 before it keeps its new link.
  partial.push(AttachChildren{{k[2], gone}, q});
  EXPECT_PANIC(partial.apply(world), missing);
  EXPECT_EQ(world.get<Parent>(k[2])->parent, q);  // linked before the missing child
  remove_from_children(world, gone, k[0]);        // quietly nothing
  remove_from_children(world, p, k[0]);
}

TEST_F(Links, SpawnChildSendsAttached) {
  attach_child(world, p, k[0]);
  Entity c = spawn_child(world, p, std::tuple<>{});
  EXPECT_EQ(children_of(p), (std::vector{k[0], c}));
  EXPECT_EQ(world.get<Parent>(c)->parent, p);
  EXPECT_EQ(sent().back(), HierarchyEvent::attached(c, p));
}

TEST_F(Links, SpawnChildrenLinksOnlyWhenTheQueueIsApplied) {
  attach_child(world, p, k[0]);
  CommandQueue queue;
  std::vector<Entity> spawned;
  quorvel_ecs::Commands commands(queue, world.entities());
  // The closure runs at once and hands out ids, so `spawned` is filled while p's list still holds
  // only k0.
  spawn_children(commands, p, [&](ChildSpawner& s) {
    for (int i = 0; i < 9; ++i) spawned.push_back(s.spawn(std::tuple<>{}).id());
  });
  EXPECT_EQ(children_of(p), std::vector{k[0]});
  queue.apply(world);
  std::vector<Entity> expected{k[0]};
  expected.insert(expected.end(), spawned.begin(), spawned.end());
  EXPECT_EQ(children_of(p), expected);
  for (Entity c : spawned) EXPECT_EQ(world.get<Parent>(c)->parent, p);
  // One event from the direct attach and one for each of the nine spawned children.
  EXPECT_EQ(sent().size(), 1u + 9u);
}

}  // namespace
}  // namespace links_test_local
