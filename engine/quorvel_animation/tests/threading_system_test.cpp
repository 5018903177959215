/*
 * Drives thread_animation_graphs on a bare world and checks how the threaded graphs follow the
 * asset events of AnimationGraph. ThreadingWorld holds the stored graphs, the threaded ones and
 * the event queue. Tests change the stored graphs directly and then send the matching event by
 * hand, before the run that should see it.
 */
#include <gtest/gtest.h>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"

namespace threading_system_test_local {
namespace {

using namespace anim_test;
using Event = quorvel_asset::AssetEvent<AnimationGraph>;

struct ThreadingWorld {
  World world;
  quorvel_ecs::system::FunctionSystem<&graph::thread_animation_graphs> system;
  // The resources are inserted before the system is initialized against the world.
  ThreadingWorld() {
    world.insert_resource(quorvel_asset::Assets<AnimationGraph>{});
    world.insert_resource(ThreadedAnimationGraphs{});
    world.insert_resource(quorvel_ecs::event::Events<Event>{});
    system.initialize(world);
  }
  void send(Event e) { world.resource<quorvel_ecs::event::Events<Event>>().send(e); }
  void run() {
    // Each run gets a new change tick. Without that, a write in a later run would carry the same
    // tick as an earlier one, and the unchanged-tick check below would prove nothing.
    world.increment_change_tick();
    system.run(world);
  }
  ThreadedAnimationGraphs& threaded() { return world.resource<ThreadedAnimationGraphs>(); }
  quorvel_ecs::Tick changed() { return world.resource_ticks<ThreadedAnimationGraphs>()->changed; }
};

TEST(AnimationThreadingSystem, FollowsTheGraphsAssetEvents) {
  ThreadingWorld w;
  auto& graphs = w.world.resource<quorvel_asset::Assets<AnimationGraph>>();
  AnimationGraph g;
  // Node 1 under root 0. Threading puts children before their parent, giving {1, 0}.
  g.add_blend(1.0f, 0);
  const auto id = graphs.add(std::move(g)).id();
  const auto absent = quorvel_asset::id::AssetId<AnimationGraph>(Uuid::from_u128(9, 9));

  w.send(Event::added(id));
  w.send(Event::added(absent));  // not stored: ignored
  w.run();
  ASSERT_NE(w.threaded().get(id), nullptr);
  EXPECT_EQ(w.threaded().get(id)->threaded_graph, (std::vector<AnimationNodeIndex>{1, 0}));
  EXPECT_EQ(w.threaded().graphs.size(), 1u);

  // A modified graph is rethreaded in place.
  graphs.get_mut(id)->add_blend(1.0f, 0);
  w.send(Event::modified(id));
  w.run();
  EXPECT_EQ(w.threaded().get(id)->threaded_graph, (std::vector<AnimationNodeIndex>{2, 1, 0}));

  // An unused graph changes nothing, not even the change tick.
  const quorvel_ecs::Tick before = w.changed();
  w.send(Event::unreferenced(id));
  w.run();
  EXPECT_EQ(w.changed(), before);

  w.send(Event::removed(id));
  // Removing a graph that was never threaded is a no-op.
  w.send(Event::removed(absent));
  w.run();
  EXPECT_TRUE(w.threaded().graphs.empty());
}

// A graph built in code that passes the threading cap is threaded in part, with one warning
// naming it per event that threads it.
TEST(AnimationThreadingSystem, AGraphPastTheCapIsThreadedInPartWithOneWarning) {
  ThreadingWorld w;
  AnimationGraph g = AnimationGraph::empty();
  for (int i = 0; i < 2; ++i) g.add_node({});
  for (int i = 0; i < 65536; ++i) g.add_edge(0, 1);
  for (int i = 0; i < 16384; ++i) g.add_edge(1, 1);
  const auto id = w.world.resource<quorvel_asset::Assets<AnimationGraph>>().add(std::move(g)).id();
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  w.send(Event::added(id));
  w.run();
  // The second run finds no new event, so it must not warn again.
  w.run();
  const ThreadedAnimationGraph* t = w.threaded().get(id);
  ASSERT_NE(t, nullptr);
  // The full list would hold 65,536 times 16,384 edges, over a billion; it is cut exactly at the
  // cap.
  EXPECT_EQ(t->sorted_edges.size(), ThreadedAnimationGraph::kMaxVisits);
  ASSERT_EQ(log.sink().messages().size(), 1u);
  EXPECT_NE(log.sink().messages()[0].find(id.debug_format()), std::string::npos) << log.sink().messages()[0];
}

}  // namespace
}  // namespace threading_system_test_local
