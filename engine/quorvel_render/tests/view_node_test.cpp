// Per-view nodes: run with the view's query item, skipped for a view outside the query, seeing
// views of archetypes made after them once the graph's update step ran, and stopping the
// program when run against another world.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "graph_test_nodes.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_utils/testing.hpp"

namespace view_node_test {

struct Width {
  int value = 0;
};
struct Label {
  int value = 0;
};
// Has no data: its presence alone takes a view out of the query, through the node's Without
// filter.
struct Hidden {};

struct SeenRun {
  quorvel_ecs::Entity view;
  int width;
  std::optional<int> label;
};

// Records what it was run with.
struct RecordingNode {
  using ViewQuery = std::tuple<quorvel_ecs::Entity, const Width&, quorvel_ecs::query::fetch::Option<const Label&>>;
  using ViewFilter = quorvel_ecs::query::filter::Without<Hidden>;
  // Not owned. It points at the fixture's vector, which has to outlive the node.
  std::vector<SeenRun>* seen = nullptr;
  // Copies the pointer out of the world, so that resource has to be inserted before the node is
  // built.
  explicit RecordingNode(quorvel_ecs::World& world) : seen(world.resource<std::vector<SeenRun>*>()) {}
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext&,
                                               quorvel_render::renderer::RenderContext&,
                                               quorvel_render::render_graph::ViewQueryItem<RecordingNode> item,
                                               const quorvel_ecs::World&) const {
    auto [entity, width, label] = item;
    // Copies the values out of the item, so the record holds no reference into the world. A view
    // without a Label still matches and arrives with a null label, stored as nullopt. Pushing is
    // possible in a const run because the vector is reached through a pointer.
    seen->push_back({entity, width.value, label ? std::optional<int>(label->value) : std::nullopt});
    return {};
  }
};

}  // namespace view_node_test

QUORVEL_TYPE(view_node_test::Width);
QUORVEL_TYPE(view_node_test::Label);
QUORVEL_TYPE(view_node_test::Hidden);
QUORVEL_TYPE(view_node_test::RecordingNode);
QUORVEL_TYPE_AS(std::vector<view_node_test::SeenRun>*, "view_node_test::SeenLog");

namespace view_node_test_local {
namespace {

using namespace view_node_test;
using namespace render_test;
using quorvel_render::render_graph::ViewNodeRunner;
using quorvel_render::renderer::RenderContext;
using quorvel_render::renderer::RenderGraphRunner;

// The vector is declared before the graph and is therefore destroyed after it, so the node's
// pointer stays valid for the node's whole life.
struct Fixture {
  std::vector<SeenRun> seen;
  quorvel_ecs::World world;
  RenderGraph graph;
  RenderContext context{quorvel_render::renderer::RenderDevice{}, gpu::AdapterInfo{}, std::nullopt};
  Fixture() {
    // Has to come before the node is made from the world, since the node's constructor reads this
    // resource.
    world.insert_resource(&seen);
    graph.add_node(L("view"), std::make_unique<ViewNodeRunner<RecordingNode>>(world));
  }
  // Runs the graph for one view. Passing another world leaves the runner bound to the fixture's
  // own. The assertion sits in a helper, so a failure returns from here and not from the test that
  // called it.
  void run(quorvel_ecs::Entity view, quorvel_ecs::World* other = nullptr) {
    ASSERT_TRUE(RenderGraphRunner::run_graph(graph, std::nullopt, context, other ? *other : world, {}, view).is_ok());
  }
};

TEST(ViewNodeRunner, RunsWithTheViewsItemAndSkipsViewsOutsideItsQuery) {
  Fixture f;
  const auto plain = f.world.spawn(std::tuple{Width{3}}).id();
  const auto labelled = f.world.spawn(std::tuple{Width{5}, Label{7}}).id();
  const auto hidden = f.world.spawn(std::tuple{Width{9}, Hidden{}}).id();
  const auto unrelated = f.world.spawn(std::tuple{Label{1}}).id();
  // The views were spawned after the runner was built, so their archetypes reach its query through
  // this update.
  f.graph.update(f.world);
  // The hidden view has a Width but is filtered out, and the unrelated one lacks a Width. Both
  // runs still succeed without calling the node, which leaves two records in the order of this
  // list.
  for (auto view : {plain, labelled, hidden, unrelated}) f.run(view);
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_EQ(f.seen[0].view, plain);
  EXPECT_EQ(f.seen[0].width, 3);
  EXPECT_EQ(f.seen[0].label, std::nullopt);
  EXPECT_EQ(f.seen[1].view, labelled);
  EXPECT_EQ(f.seen[1].label, 7);
}

TEST(ViewNodeRunner, SeesNewArchetypesAfterTheUpdateStep) {
  Fixture f;
  const auto late = f.world.spawn(std::tuple{Width{4}, Label{2}}).id();
  // The run succeeds but skips the node: the view would match, yet its archetype is newer than the
  // query's last update.
  f.run(late);
  EXPECT_TRUE(f.seen.empty());
  f.graph.update(f.world);
  f.run(late);
  ASSERT_EQ(f.seen.size(), 1u);
  EXPECT_EQ(f.seen[0].width, 4);
}

TEST(ViewNodeRunner, StopsWhenRunAgainstAnotherWorld) {
  Fixture f;
  quorvel_ecs::World other;
  const auto view = other.spawn(std::tuple{Width{1}}).id();
  const auto text = quorvel_utils::testing::panic_text([&] { f.run(view, &other); });
  ASSERT_TRUE(text.has_value());
  // Compares just the opening of the message, so what follows "created from " may vary between
  // runs.
  EXPECT_TRUE(text->starts_with("Encountered a mismatched World. This QueryState was created from ")) << *text;
}

}  // namespace
}  // namespace view_node_test_local
