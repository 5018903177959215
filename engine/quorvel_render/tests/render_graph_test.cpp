// The render graph: edge checks, the walk's order, slot values, sub-graphs, and the error
// texts of every failure, including graphs that can never finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_map>

#include "graph_test_nodes.hpp"

using namespace render_test;
using quorvel_render::renderer::RenderContext;
using quorvel_render::renderer::RenderGraphRunner;

namespace {

// The nodes hold a pointer to `log`, so a fixture must not be moved once nodes are added. `log` is
// declared before `graph` and therefore outlives the nodes. The context has a default-made device,
// as these nodes record no GPU work.
struct Fixture {
  std::vector<std::string> log;
  RenderGraph graph;
  quorvel_ecs::World world;
  RenderContext context{quorvel_render::renderer::RenderDevice{}, gpu::AdapterInfo{}, std::nullopt};

  // The graph owns the node; the returned pointer is for adjusting it before a run and dangles
  // once a node with the same name replaces it. `fill` limits how many outputs the node sets: 1 on
  // a node with two outputs leaves slot 1 unset.
  LogNode* add(const std::string& name, std::vector<SlotInfo> in = {}, std::vector<SlotInfo> out = {},
               std::size_t fill = SIZE_MAX) {
    auto node = std::make_unique<LogNode>(name, &log, std::move(in), std::move(out), fill);
    LogNode* raw = node.get();
    graph.add_node(L(name), std::move(node));
    return raw;
  }
  // Runs the graph as a top-level one, without a name or a view entity, which is why errors call
  // it 'None'.
  quorvel_utils::Result<void, RenderGraphRunnerError> run(const std::vector<SlotValue>& inputs = {}) {
    return RenderGraphRunner::run_graph(graph, std::nullopt, context, world, inputs, std::nullopt);
  }
  // Gives the size of the log for an entry that is not in it, so a comparison with that size tells
  // whether a node ran.
  std::size_t pos(const std::string& entry) const {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
  }
};

const SlotInfo kEntity{"e", SlotType::Entity};
const SlotInfo kView{"view", SlotType::TextureView};

TEST(RenderGraph, RunsEveryNodeOnceAfterTheNodesThatFeedIt) {
  Fixture f;
  f.add("a");
  f.add("b");
  f.add("c");
  f.add("d");
  f.add("lonely");
  // Together with the next two edges this makes a diamond: a before b and c, and both before d.
  f.graph.add_node_edges({L("a"), L("b"), L("d")});
  f.graph.add_node_edge(L("c"), L("d"));
  f.graph.add_node_edge(L("a"), L("c"));
  ASSERT_TRUE(f.run().is_ok());
  // Needed before the position checks, since a missing node would get the position 5 and could
  // pass as running late.
  ASSERT_EQ(f.log.size(), 5u);
  EXPECT_LT(f.pos("a"), f.pos("b"));
  EXPECT_LT(f.pos("a"), f.pos("c"));
  EXPECT_LT(f.pos("b"), f.pos("d"));
  EXPECT_LT(f.pos("c"), f.pos("d"));
  EXPECT_LT(f.pos("lonely"), f.log.size());

  Fixture empty;
  EXPECT_TRUE(empty.run().is_ok());
  EXPECT_TRUE(empty.log.empty());
}

// Labels hash by their interned address, which each process lays out anew; nodes that no edge
// orders run in the order they were added, whatever their hashes, so one graph always draws
// one picture. A replaced node counts as added when it replaces.
TEST(RenderGraph, NodesNoEdgeOrdersRunInTheOrderTheyWereAdded) {
  std::vector<std::string> free;
  for (int i = 0; i < 24; ++i) free.push_back("free" + std::to_string(i));
  struct Case {
    const char* name;
    std::vector<std::string> added;
    std::vector<std::pair<std::string, std::string>> edges;
    std::vector<std::string> ran;
  };
  // In the second case z has no edges and could run right after t, yet x and y come first because
  // they were added earlier. A plain queue of ready nodes would give t, z, x, y.
  const Case cases[] = {
      {"no edges", free, {}, free},
      // t feeds the two added before it, through edges added in the other order.
      {"fed by a later node", {"x", "y", "t", "z"}, {{"t", "y"}, {"t", "x"}}, {"t", "x", "y", "z"}},
      {"one re-added", {"a", "b", "c", "a"}, {}, {"b", "c", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const std::string& name : c.added) f.add(name);
    for (const auto& [from, to] : c.edges) f.graph.add_node_edge(L(from), L(to));
    ASSERT_TRUE(f.run().is_ok());
    EXPECT_EQ(f.log, c.ran);
    std::vector<std::string> walked;
    for (const auto& [label, state] : f.graph.nodes()) walked.push_back(label->describe());
    std::vector<std::string> unique_added;
    for (const std::string& name : c.added) {
      // Moves a repeated name to the end, as replacing a node does: a, b, c, a becomes b, c, a.
      std::erase(unique_added, name);
      unique_added.push_back(name);
    }
    EXPECT_EQ(walked, unique_added);
  }
  // The labels' hashes alone would walk them in another order.
  std::unordered_map<NodeLabel, std::string, quorvel_ecs::intern::InternedLabelHash> hashed;
  for (const std::string& name : free) hashed.emplace(L(name), name);
  std::vector<std::string> hashed_order;
  for (const auto& [label, name] : hashed) hashed_order.push_back(name);
  // Guards the test itself: if the hash order happened to match the order added, the cases above
  // could pass without the graph keeping any order.
  EXPECT_NE(hashed_order, free);
}

// A node with an input slot and no edge feeding it is passed over without an error, as long as no
// other node waits for it.
TEST(RenderGraph, SlotValuesReachInputsInSlotOrderAndUnfedNodesNeverRun) {
  Fixture f;
  f.add("source", {}, {kEntity, kEntity});
  f.add("sink", {kEntity, kEntity});
  f.add("unfed", {kEntity});
  f.graph.add_slot_edge(L("source"), SlotLabel::index(1), L("sink"), SlotLabel::index(0));
  // Both outputs are called "e" and the name finds the first, index 0. The edges therefore cross:
  // input 0 gets output 1 and input 1 gets output 0, which the sink logs as 101:100.
  f.graph.add_slot_edge(L("source"), SlotLabel::name("e"), L("sink"), SlotLabel::index(1));
  ASSERT_TRUE(f.run().is_ok());
  EXPECT_EQ(f.log, (std::vector<std::string>{"source", "sink:101:100"}));
}

TEST(RenderGraph, EdgeChecksRefuseBadEdgesWithTheirErrors) {
  Fixture f;
  f.add("a", {}, {kEntity});
  f.add("b", {kEntity, kView});
  f.add("c", {}, {kEntity});
  ASSERT_TRUE(f.graph.try_add_node_edge(L("a"), L("b")).is_ok());
  // A slot edge may join two nodes that already have a node edge; only a second edge of the same
  // kind is a duplicate.
  ASSERT_TRUE(f.graph.try_add_slot_edge(L("a"), SlotLabel::index(0), L("b"), SlotLabel::index(0)).is_ok());
  struct Case {
    quorvel_utils::Result<void, RenderGraphError> result;
    std::string debug;
  };
  std::vector<Case> cases;
  // Each attempt is made while the list is built, on one graph. A refused edge leaves no trace
  // there, so the later cases still meet the state set up above.
  cases.push_back(
      {f.graph.try_add_node_edge(L("a"), L("b")), "EdgeAlreadyExists(NodeEdge { output_node: a, input_node: b })"});
  cases.push_back({f.graph.try_add_node_edge(L("a"), L("missing")), "InvalidNode(missing)"});
  cases.push_back({f.graph.try_add_slot_edge(L("c"), SlotLabel::index(0), L("b"), SlotLabel::index(0)),
                   "NodeInputSlotAlreadyOccupied { node: b, input_slot: 0, occupied_by_node: a }"});
  // Joins an entity output to a texture view input, and input 1 is still free, so the type is the
  // only thing wrong.
  cases.push_back({f.graph.try_add_slot_edge(L("c"), SlotLabel::index(0), L("b"), SlotLabel::index(1)),
                   "MismatchedNodeSlots { output_node: c, output_slot: 0, input_node: b, input_slot: 1 }"});
  cases.push_back({f.graph.try_add_slot_edge(L("c"), SlotLabel::index(3), L("b"), SlotLabel::index(1)),
                   "InvalidOutputNodeSlot(Index(3))"});
  cases.push_back({f.graph.try_add_slot_edge(L("c"), SlotLabel::index(0), L("b"), SlotLabel::name("nope")),
                   "InvalidInputNodeSlot(Name(\"nope\"))"});
  for (const Case& c : cases) {
    ASSERT_TRUE(c.result.is_err()) << c.debug;
    EXPECT_EQ(c.result.error().debug_format(), c.debug);
  }
  // Re-adding a node drops the edges of the old one.
  f.add("b", {kEntity, kView});
  EXPECT_TRUE(f.graph.try_add_node_edge(L("a"), L("b")).is_err());  // still stored on "a"
  EXPECT_TRUE(f.graph.get_node_state(L("b")).value()->input_edges.empty());
}

TEST(RenderGraph, WalkErrorsCarryTheirTexts) {
  {
    Fixture f;
    // Sets output 0 only; the walk checks the outputs once the node has run and reports the first
    // empty one.
    f.add("two", {}, {kEntity, kEntity}, 1);
    auto r = f.run();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().display_format(), "node output slot not set (index 1, name e)");
  }
  {
    Fixture f;
    f.add("a", {}, {kEntity});
    f.add("b", {kEntity, kEntity});
    // Feeds one of b's two inputs. With an incoming edge b is not passed over like a wholly unfed
    // node, so the walk reaches it and finds one value for two slots.
    f.graph.add_slot_edge(L("a"), SlotLabel::index(0), L("b"), SlotLabel::index(0));
    f.graph.add_node_edge(L("a"), L("b"));
    auto r = f.run();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().display_format(), "node (name: 'b') has 2 input slots, but was provided 1 values");
  }
  {
    Fixture f;
    // The node under this label takes the inputs given to the run, so its input slots are the ones
    // the graph requires. The first run gives no value for the slot, the second a buffer where an
    // entity is expected.
    f.graph.add_node(GraphInput{}.intern(),
                     std::make_unique<LogNode>("in", &f.log, std::vector{kEntity}, std::vector{kEntity}));
    auto r = f.run();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().display_format(), "graph 'None' could not be run because slot 'e' at index 0 has no value");
    auto typed = f.run({SlotValue(quorvel_render::render_resource::Buffer{})});
    ASSERT_TRUE(typed.is_err());
    EXPECT_EQ(typed.error().display_format(), "attempted to use the wrong type for input slot");
  }
}

TEST(RenderGraph, SubGraphsRunRightAfterTheirNodeWithInputsChecked) {
  Fixture f;
  LogNode* camera = f.add("camera");
  f.add("after");
  f.graph.add_node_edge(L("camera"), L("after"));
  RenderGraph sub;
  std::vector<std::string>* log = &f.log;
  sub.add_node(L("inner"), std::make_unique<LogNode>("inner", log));
  f.graph.add_sub_graph(S("view"), std::move(sub));
  // The node already belongs to the graph and is changed through the pointer `add` returned. The
  // entity's index 7 appears in the log as the view the inner node ran with.
  camera->sub_graphs.push_back({S("view"), quorvel_ecs::Entity::from_raw_parts(7, 1)});
  ASSERT_TRUE(f.run().is_ok());
  // "after" waits only for the camera, yet the sub-graph runs in between: what a node queues is
  // finished before the walk goes on.
  EXPECT_EQ(f.log, (std::vector<std::string>{"camera", "inner@7", "after"}));

  // A missing sub-graph: three texts down the chain.
  Fixture g;
  g.add("camera")->sub_graphs.push_back({S("nowhere"), std::nullopt});
  auto r = g.run();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"encountered an error when running a sub-graph",
                                      "encountered an error when running a sub-graph",
                                      "attempted to run sub-graph `nowhere`, but it does not exist"}));

  // Inputs to a sub-graph without an input node are refused; none are accepted.
  RenderGraph parent;
  parent.add_sub_graph(S("plain"), RenderGraph{});
  std::vector<std::optional<SlotValue>> outputs;
  // Made by hand with no node behind it, since the context is only asked to queue sub-graphs and
  // nothing is run.
  NodeState state{L("x"), "x", nullptr, {}, {}, {}, {}};
  RenderGraphContext ctx(parent, state, {}, outputs);
  auto refused = ctx.run_sub_graph(S("plain"), {SlotValue(quorvel_ecs::Entity::from_raw_parts(1, 1))}, std::nullopt);
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(refused.error().display_format(),
            "attempted to pass inputs to sub-graph `plain`, which has no input slots");
  // The same sub-graph is accepted when no inputs are passed, so the refusal above was due to the
  // value alone.
  EXPECT_TRUE(ctx.run_sub_graph(S("plain"), {}, std::nullopt).is_ok());
}

TEST(RenderGraph, SlotAccessErrorsNameTheSlot) {
  RenderGraph graph;
  // One entry for the one output slot of the state below.
  std::vector<std::optional<SlotValue>> outputs(1);
  NodeState state{L("n"), "n", nullptr, {kEntity}, {kView}, {}, {}};
  RenderGraphContext ctx(graph, state, {SlotValue(quorvel_ecs::Entity::from_raw_parts(1, 1))}, outputs);
  // The message carries both types, the one asked for and the one the slot declares, and shows the
  // label in the form the caller used, by name or by index.
  EXPECT_EQ(
      ctx.get_input_texture(SlotLabel::name("e")).error().display_format(),
      "attempted to retrieve a value of type `TextureView` from input slot `Name(\"e\")`, which has type `Entity`");
  EXPECT_EQ(ctx.get_input(SlotLabel::index(4)).error().display_format(), "input slot `Index(4)` does not exist");
  EXPECT_EQ(ctx.set_output(SlotLabel::index(0), SlotValue(quorvel_ecs::Entity::from_raw_parts(1, 1)))
                .error()
                .display_format(),
            "attempted to output a value of type `Entity` to output slot `Index(0)`, which has type `TextureView`");
  EXPECT_EQ(ctx.set_output(SlotLabel::name("x"), SlotValue(quorvel_ecs::Entity::from_raw_parts(1, 1)))
                .error()
                .display_format(),
            "output slot `Name(\"x\")` does not exist");
  EXPECT_EQ(ctx.get_input_entity(SlotLabel::index(0)).value().index(), 1u);
}

// A cycle, or a wait on a node that never runs, ends the walk with the stuck nodes named.
TEST(RenderGraph, GraphsThatCanNeverFinishAreErrorsNamingTheNodes) {
  const std::string tail =
      "] can never run: each waits for a node that does not run before it (a cycle of edges, or an input from a "
      "node that never runs)";
  {
    Fixture f;
    f.add("start");
    f.add("x");
    f.add("y");
    f.graph.add_node_edge(L("start"), L("x"));
    f.graph.add_node_edge(L("x"), L("y"));
    f.graph.add_node_edge(L("y"), L("x"));
    auto r = f.run();
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().display_format(), "render graph nodes [x, y" + tail);
    // Nodes that can run do so before the error is found, so a failed walk may already have done
    // part of its work.
    EXPECT_EQ(f.log, std::vector<std::string>{"start"});
  }
  {
    Fixture f;
    f.add("unfed", {kEntity});
    f.add("waiting");
    f.graph.add_node_edge(L("unfed"), L("waiting"));
    auto r = f.run();
    ASSERT_TRUE(r.is_err());
    // Only the waiting node is named. The unfed one is passed over and is not an error in itself;
    // it becomes one through the node that depends on it.
    EXPECT_EQ(r.error().display_format(), "render graph nodes [waiting" + tail);
  }
}

// Nodes first, then sub-graphs, each in the order added.
TEST(RenderGraph, UpdateReachesNodesOfSubGraphsInTheOrderAdded) {
  // Records only `update`; `run` has to exist but is not reached here.
  struct Logging final : RenderGraphNode {
    std::vector<std::string>* log;
    std::string name;
    Logging(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void update(quorvel_ecs::World&) override { log->push_back(name); }
    NodeResult run(RenderGraphContext&, RenderContext&, const quorvel_ecs::World&) override { return {}; }
    std::string type_name() const override { return "logging"; }
  };
  std::vector<std::string> log;
  RenderGraph graph;
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "node" + std::to_string(i);
    graph.add_node(L(name), std::make_unique<Logging>(&log, name));
    expected.push_back(name);
  }
  for (int i = 0; i < 12; ++i) {
    RenderGraph sub;
    const std::string name = "sub" + std::to_string(i);
    // The inner node logs the name of its sub-graph rather than its own label, so the expected
    // list can hold the sub-graph names in the order added.
    sub.add_node(L(name + "/inner"), std::make_unique<Logging>(&log, name));
    graph.add_sub_graph(S(name), std::move(sub));
    expected.push_back(name);
  }
  quorvel_ecs::World world;
  graph.update(world);
  // Expects node0 to node11 and then sub0 to sub11. With twelve of each, an order taken from
  // hashes, or from sorting the names as text (node10 before node2), would show.
  EXPECT_EQ(log, expected);
}

}  // namespace
