/*
 * Checks when observers run and what reaches them. An observer is an entity spawned from
 * Observer::make with a callback registered as a system; it reacts to components being added or
 * removed, or to an event sent with observer::trigger. Events of type Bubble also walk from entity
 * to entity along Link components. The tests flush the world after spawning an observer and before
 * the action under test. Most callbacks append to one global list, so a test clears it just before
 * the step it measures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// A game includes the observer header, which gives the trigger and the observer component.
#include "quorvel_ecs/observer.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using ecs_test::A;
using ecs_test::B;
using world::component_constants::OnAdd;
using world::component_constants::OnRemove;
using world::detail::WorldInternals;

namespace obs_test {
struct Hit {
  int damage = 0;
};
// One step of a Bubble's way. An entity without a Link is where the walk ends.
struct Link {
  Entity next;
};
// The event names the component to follow and how to read the next entity from it.
struct Bubble {
  using Traversal = Link;
  static Entity traverse(const Link& link) { return link.next; }
  // Compared by on_bubble with the A value of the entity visited. That callback uses -1 for an
  // entity without an A, so with the default the walk also ends at such an entity.
  int stop_at = -1;
};

inline std::vector<std::string> observed;

void on_add_a_or_b(Trigger<OnAdd, std::tuple<A, B>> trigger) {
  // Logs how many of the watched components this one call covers, which tells one call for two
  // components from two calls.
  observed.push_back("add " + std::to_string(trigger.components().size()));
}
void on_hit(Trigger<Hit> trigger, Query<A&> values, Commands commands) {
  observed.push_back("hit " + std::to_string(trigger.event().damage));
  // The lookup fails for a target without an A, and then only the log entry and the queued spawn
  // remain.
  if (auto a = values.get(trigger.target()); a.is_ok()) a->get()->value -= trigger.event().damage;
  // Queued rather than done at once; the new B carries the damage so that the test can find it.
  commands.spawn(std::tuple{B{trigger.event().damage}});
}
void on_bubble(Trigger<Bubble> trigger, Query<const A&> ids) {
  auto a = ids.get(trigger.target());
  int id = a.is_ok() ? a->get().value : -1;
  observed.push_back("bubble " + std::to_string(id));
  // Comes after the log entry, so the entity that stops the walk is still listed: stop_at 2 gives
  // 1, 2 but not 3.
  if (id == trigger.event().stop_at) trigger.propagate(false);
}
// As a hover highlight does: each visit queues a command.
inline size_t bubble_visits = 0;
// Counts every visit but logs only entities that have an A. The long chain below has a single A,
// so its million visits add one log entry.
void on_bubble_queueing(Trigger<Bubble> trigger, Query<const A&> ids, Commands commands) {
  ++bubble_visits;
  auto a = ids.get(trigger.target());
  if (a.is_ok()) observed.push_back("bubble " + std::to_string(a->get().value));
  commands.spawn(std::tuple{B{}});
}
void on_remove_a(Trigger<OnRemove, A> trigger) { observed.push_back("remove " + trigger.target().to_string()); }
}  // namespace obs_test

QUORVEL_TYPE(obs_test::Hit);
QUORVEL_TYPE(obs_test::Link);
QUORVEL_TYPE(obs_test::Bubble);
QUORVEL_SYSTEM(obs_test::on_add_a_or_b);
QUORVEL_SYSTEM(obs_test::on_hit);
QUORVEL_SYSTEM(obs_test::on_bubble);
QUORVEL_SYSTEM(obs_test::on_remove_a);
QUORVEL_SYSTEM(obs_test::on_bubble_queueing);

namespace observer_runner_test_local {
namespace {
using namespace obs_test;

TEST(ObserverRunner, TwoWatchedComponentsRunTheCallbackOnce) {
  World world;
  world.spawn(std::tuple{Observer::make<&on_add_a_or_b>()});
  world.flush();
  observed.clear();
  // Both components arrive in one spawn, so one call reports two. No flush is needed before the
  // check.
  world.spawn(std::tuple{A{}, B{}});
  EXPECT_EQ(observed, (std::vector<std::string>{"add 2"}));
}

TEST(ObserverRunner, TypedEventReachesTargetObserversAndQueuesCommands) {
  World world;
  Entity target = world.spawn(std::tuple{A{10}}).id();
  Entity other = world.spawn(std::tuple{A{10}}).id();
  world.spawn(std::tuple{Observer::make<&on_hit>().watch_entity(target)});
  world.flush();
  // Watching leaves an ObservedBy component on the target once the world has been flushed.
  ASSERT_NE(world.get<observer::ObservedBy>(target), nullptr);
  observed.clear();
  observer::trigger(world, Hit{3}, other);  // not watched
  observer::trigger(world, Hit{4}, target);
  EXPECT_EQ(observed, (std::vector<std::string>{"hit 4"}));
  EXPECT_EQ(world.get<A>(target)->value, 6);
  // The B spawned through Commands is already there although the test has not flushed: the trigger
  // applied the observer's queue before it returned.
  query::QueryState bs = system::query::make_query_state<const B&>(world);
  std::vector<int> spawned;
  for (const B& b : system::query::query_view<const B&>(bs, world)) spawned.push_back(b.value);
  EXPECT_EQ(spawned, std::vector<int>{4});
}

TEST(ObserverRunner, PropagationFollowsTheChainUntilStopped) {
  World world;
  // Built from the far end, because a Link needs the id of an entity that already exists.
  Entity c = world.spawn(std::tuple{A{3}}).id();
  Entity b = world.spawn(std::tuple{A{2}, Link{c}}).id();
  Entity a = world.spawn(std::tuple{A{1}, Link{b}}).id();
  world.spawn(std::tuple{Observer::make<&on_bubble>()});
  world.flush();
  observed.clear();
  observer::trigger(world, Bubble{}, a);
  EXPECT_EQ(observed, (std::vector<std::string>{"bubble 1", "bubble 2", "bubble 3"}));
  observed.clear();
  observer::trigger(world, Bubble{2}, a);
  EXPECT_EQ(observed, (std::vector<std::string>{"bubble 1", "bubble 2"}));
}

// A chain that comes back on itself: each entity's observers run once, the walk ends with
// one warning naming the entities of the cycle, the next trigger warns no more.
TEST(ObserverRunner, PropagationEndsOnACycleWithOneWarning) {
  struct Case {
    const char* what;
    std::vector<int> links;  // entity i links to entity links[i] (-1: no link)
    // Indices of the entities the warning must name; those leading into the cycle must be left
    // out.
    std::vector<int> cycle;
  };
  // In the last case the links give 0 to 1, 1 to 2, 2 to 3 and 3 back to 1, so entity 0 is only
  // the tail.
  const Case cases[] = {
      {"an entity linking to itself", {0}, {0}},
      {"two linking to each other", {1, 0}, {0, 1}},
      {"a tail into a cycle of three", {1, 2, 3, 1}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One capture spans both rounds of a case, so a single warning in it also shows that the
    // second trigger stayed silent.
    quorvel_utils::testing::ScopedLogCapture logs;
    World world;
    std::vector<Entity> chain;
    // All entities are spawned before any is linked, since a link may point to a later one. The A
    // value is the index that the callback logs.
    for (size_t i = 0; i < c.links.size(); ++i) chain.push_back(world.spawn(std::tuple{A{int(i)}}).id());
    for (size_t i = 0; i < c.links.size(); ++i) {
      if (c.links[i] >= 0) world.entity_mut(chain[i]).insert(std::tuple{Link{chain[size_t(c.links[i])]}});
    }
    world.spawn(std::tuple{Observer::make<&on_bubble_queueing>()});
    world.flush();
    std::vector<std::string> want;
    for (size_t i = 0; i < c.links.size(); ++i) want.push_back("bubble " + std::to_string(i));
    for (int round = 0; round < 2; ++round) {
      observed.clear();
      // Sets a limit of 20 seconds, as a walk round a cycle could otherwise go on without end.
      quorvel_utils::testing::within_seconds(20, [&] { observer::trigger(world, Bubble{}, chain[0]); });
      EXPECT_EQ(observed, want) << round;
    }
    // The chain, the observer and what each visit queued.
    EXPECT_EQ(world.entities().len(), c.links.size() + 1 + 2 * c.links.size());
    std::vector<std::string> warnings;
    for (const auto& r : logs->records()) {
      if (r.level == quorvel_utils::log::Level::Warn) warnings.push_back(r.message);
    }
    // Fatal on mismatch, because the checks below read warnings[0].
    ASSERT_EQ(warnings.size(), 1u);
    for (int i : c.cycle)
      EXPECT_NE(warnings[0].find(chain[size_t(i)].debug_format()), std::string::npos) << warnings[0];
    for (size_t i = 0; i < chain.size(); ++i) {
      if (std::find(c.cycle.begin(), c.cycle.end(), int(i)) == c.cycle.end()) {
        EXPECT_EQ(warnings[0].find(chain[i].debug_format()), std::string::npos) << warnings[0];
      }
    }
  }
}

// A worker's stack is 2 MiB: an event bubbles up a million links on one.
TEST(ObserverRunner, PropagationUpAMillionLinksOnAWorkerStack) {
  constexpr size_t kDepth = 1'000'000;
  World world;
  Entity next = world.spawn(std::tuple{A{}}).id();
  // Each new entity links to the one before, so after the loop `next` is the far end of the chain
  // and the walk finishes at the first entity spawned.
  for (size_t i = 1; i < kDepth; ++i) next = world.spawn(std::tuple{Link{next}}).id();
  world.spawn(std::tuple{Observer::make<&on_bubble_queueing>()});
  world.flush();
  bubble_visits = 0;
  quorvel_tasks::TaskPoolBuilder builder;
  builder.num_threads = 1;
  builder.stack_size = 2u << 20;
  quorvel_tasks::TaskPool pool(std::move(builder));
  // The task uses locals of this test by reference, so it has to be waited for before the world or
  // the counter is read.
  auto task = pool.spawn([&] {
    observer::trigger(world, Bubble{}, next);
    return 0;
  });
  task.wait();
  EXPECT_EQ(bubble_visits, kDepth);
  // One million chain entities, one million spawned by the visits and the observer give 2,000,001.
  EXPECT_EQ(world.entities().len(), 2 * kDepth + 1);  // and the entities the visits queued
}

TEST(ObserverRunner, DespawningAllWatchedEntitiesDespawnsTheObserver) {
  World world;
  Entity w1 = world.spawn(std::tuple{A{}}).id();
  Entity w2 = world.spawn(std::tuple{A{}}).id();
  Entity o = world.spawn(std::tuple{Observer::make<&on_remove_a>().watch_entity(w1).watch_entity(w2)}).id();
  world.flush();
  observed.clear();
  world.despawn(w1);
  world.flush();
  // The observer survives while one watched entity is left; it only counts the loss.
  ASSERT_NE(world.get<observer::ObserverState>(o), nullptr);
  EXPECT_EQ(world.get<observer::ObserverState>(o)->despawned_watched, 1u);
  EXPECT_EQ(observed, (std::vector<std::string>{"remove " + w1.to_string()}));
  world.despawn(w2);
  world.flush();
  // The second loss brings the count to the number of watched entities, and the observer goes with
  // it.
  EXPECT_FALSE(world.contains_entity(o));
  // Detached: a new entity with A no longer reaches it.
  observed.clear();
  Entity w3 = world.spawn(std::tuple{A{}}).id();
  world.despawn(w3);
  EXPECT_TRUE(observed.empty());
}

TEST(ObserverRunner, DetachClearsTheArchetypeObserverBit) {
  World world;
  Entity holder = world.spawn(std::tuple{A{}}).id();
  Entity o = world.spawn(std::tuple{Observer::make<&on_remove_a>()}).id();
  world.flush();
  auto flag = archetype::trigger_flags::REMOVE_OBSERVER;
  // The flag belongs to the archetype, not the entity: `holder` has an A, so an observer of A's
  // removal marks its archetype.
  EXPECT_TRUE(WorldInternals::archetypes(world)[world.get_location(holder)->archetype_id].has(flag));
  world.despawn(o);
  world.flush();
  // That was the only such observer, so the mark must go with it.
  EXPECT_FALSE(WorldInternals::archetypes(world)[world.get_location(holder)->archetype_id].has(flag));
}

}  // namespace
}  // namespace observer_runner_test_local
