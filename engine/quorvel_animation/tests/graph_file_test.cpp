/*
 * Checks the text form of an animation graph in both directions. Text is first read into a
 * serialized record, which is then turned into a graph, and writing runs the same two stages
 * backwards. The tests cover equality after a round trip, the variations of notation the reader
 * accepts, the exact message of each refusal, and the limit on how much a graph may expand when
 * walked from its root. UUID parsing is tested by itself at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorvel_animation/graph_file.hpp"
#include "support.hpp"

namespace graph_file_test_local {
namespace {

using namespace anim_test;
using graph::AnimationGraphEdge;
using graph::read_serialized_animation_graph;
using graph::SerializedAnimationGraph;
using graph::write_serialized_animation_graph;
using quorvel_asset::id::AssetId;

// Reads a graph file with clips given by id only (paths would need a load context).
AnimationGraph read_graph(std::string_view text) {
  auto serialized = read_serialized_animation_graph(text);
  EXPECT_TRUE(serialized.is_ok()) << (serialized.is_err() ? serialized.error().display_format() : "");
  // The callback is asked for a handle when a clip is given by path. The texts read through this
  // helper hold ids only, so a call is recorded as a failure, and an empty handle lets the test
  // run on.
  return graph::deserialize_animation_graph(serialized.value(), [](const quorvel_asset::path::AssetPath&) {
    ADD_FAILURE() << "no path expected";
    return Handle<AnimationClip>{};
  });
}

TEST(AnimationGraphFile, MinimalFileIsANewGraph) {
  // One blend node with mask 0 and weight 1 as root is exactly what a default graph holds. The
  // text has no `node_holes`, so that field may be left out, while trailing commas are accepted.
  const char* text = R"((
    graph: (
        nodes: [(node_type: Blend, mask: 0, weight: 1.0)],
        edge_property: directed,
        edges: [],
    ),
    root: 0,
    mask_groups: {},
))";
  EXPECT_EQ(read_graph(text), AnimationGraph());
}

// The graph mixes what the format has to carry: both kinds of clip id, an additive node, a node
// with two parents, and targets in several mask groups. Clip handles are weak, made from bare ids,
// so no asset has to exist.
TEST(AnimationGraphFile, GraphsWrittenAndReadBackAreEqual) {
  AnimationGraph g;
  const AnimationNodeIndex add = g.add_additive_blend(0.5f, 0);
  g.add_clip(Handle<AnimationClip>::weak(AssetId<AnimationClip>(quorvel_asset::id::AssetIndex{3, 7})), 0.25f, add);
  g.add_clip(Handle<AnimationClip>::weak(AssetId<AnimationClip>(Uuid::from_u128(0xfeed, 0xbeef))), 2.0f, 0);
  // 1e-7 has no exact binary form, so its text needs enough digits to read back as the same float,
  // or the equality checks below fail.
  const AnimationNodeIndex blend = g.add_blend(1e-7f, add);
  // With all 64 bits set, the mask would not survive a detour through a signed integer or a
  // floating-point number.
  g.get_mut(blend)->mask = 0xffffffffffffffffull;
  g.add_edge(0, blend);
  g.add_target_to_mask_group(target_id(1), 3);
  g.add_target_to_mask_group(target_id(1), 63);
  g.add_target_to_mask_group(target_id(2), 0);
  g.root = 0;

  const SerializedAnimationGraph s = graph::serialize_animation_graph(g);
  const std::string text = write_serialized_animation_graph(s);
  auto back = read_serialized_animation_graph(text);
  ASSERT_TRUE(back.is_ok()) << back.error().display_format() << "\n" << text;
  EXPECT_EQ(back.value(), s);
  EXPECT_EQ(read_graph(text), g);
  // Writing what was read must reproduce the text character for character, so the output may not
  // depend on how the record came about, for instance on the order in which mask groups were
  // added.
  EXPECT_EQ(write_serialized_animation_graph(back.value()), text);
  // Children and edge indices come out as the graph built in code has them.
  EXPECT_EQ(read_graph(text).children(0), g.children(0));
}

// One text collects the variants: nested record names, shuffled fields, a hexadecimal mask, an
// integer where a float is stored, an unknown field, and an edge without `Some`, which the
// `implicit_some` line allows. It is read twice, first with a wrong outer name and then without
// one.
TEST(AnimationGraphFile, ReaderAcceptsTheNotationsVariants) {
  const char* text = R"(#![enable(implicit_some)]
Graphfile(
    // fields in any order, names before records, unknown fields skipped
    mask_groups: {AnimationTargetId("00000000-0000-1234-0000-000000000001"): 4},
    root: 7,
    graph: Graph(
        nodes: [
            SerializedAnimationGraphNode(node_type: Add, mask: 0x10, weight: 2, colour: "red"),
            (weight: 1.0, mask: 0, node_type: Clip(AssetId(Index(index: (generation: 1, index: 2), marker: ())))),
        ],
        node_holes: [],
        edge_property: directed,
        edges: [(0, 1, ())],
    ),
))";
  auto s = read_serialized_animation_graph(text);
  ASSERT_TRUE(s.is_err());  // the top-level record's name must be its own
  std::string fixed = text;
  // Nine is the length of "Graphfile". Erasing it leaves an unnamed outer record, while the names
  // on the nested records stay and are accepted.
  fixed.replace(fixed.find("Graphfile"), 9, "");
  s = read_serialized_animation_graph(fixed);
  ASSERT_TRUE(s.is_ok()) << s.error().display_format();
  EXPECT_EQ(s.value().root, 7u);  // not checked here; threading refuses it
  EXPECT_EQ(s.value().nodes[0].mask, 16u);
  EXPECT_EQ(s.value().nodes[0].weight, 2.0f);
  EXPECT_EQ(s.value().edges, (std::vector<AnimationGraphEdge>{{0, 1}}));
  EXPECT_EQ(s.value().mask_groups.size(), 1u);
}

// g++ 12 at -O2 takes the message of the empty read error built here for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(AnimationGraphFile, RefusalsTable) {
  // Puts the pieces into an otherwise valid file with root 0 and no mask groups. `extra` is set
  // directly before `edges`, so it must be empty or end with a comma. Rows that vary the root or
  // the mask groups have to spell out their whole text.
  const auto file = [](std::string nodes, std::string extra, std::string edges) {
    return "(graph: (nodes: [" + nodes + "], " + extra + "edges: [" + edges + "]), root: 0, mask_groups: {})";
  };
  const std::string blend = "(node_type: Blend, mask: 0, weight: 1.0)";
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"node holes", file(blend, "node_holes: [1], edge_property: directed, ", ""),
       "Graph can not have holes in the node set, found non-empty node_holes"},
      {"undirected", file(blend, "edge_property: undirected, ", ""),
       "graph edge property mismatch, expected Directed, found Undirected"},
      {"edge hole", file(blend, "edge_property: directed, ", "None"),
       "Graph can not have holes in the edge set, found None, expected edge"},
      {"edge past the nodes", file(blend + "," + blend + "," + blend, "edge_property: directed, ", "Some((0, 5, ()))"),
       "invalid value: node index `5` does not exist in graph with node bound 3"},
      {"unknown node type", file("(node_type: Mix, mask: 0, weight: 1.0)", "edge_property: directed, ", ""),
       "unknown variant `Mix`, expected one of `Clip`, `Blend`, `Add`"},
      {"missing weight", file("(node_type: Blend, mask: 0)", "edge_property: directed, ", ""),
       "missing field `weight`"},
      {"missing edge property", file(blend, "", ""), "missing field `edge_property`"},
      {"duplicate root", "(graph: (nodes: [], edge_property: directed, edges: []), root: 0, root: 1, mask_groups: {})",
       "duplicate field `root`"},
      {"bad uuid",
       "(graph: (nodes: [], edge_property: directed, edges: []), root: 0, mask_groups: "
       "{AnimationTargetId(\"not-a-uuid\"): 1})",
       "invalid UUID `not-a-uuid`"},
      {"bad clip path",
       file("(node_type: Clip(AssetPath(\"a#b://c\")), mask: 0, weight: 1.0)", "edge_property: directed, ", ""),
       "invalid asset path `a#b://c`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_serialized_animation_graph(c.text);
    ASSERT_TRUE(r.is_err());
    // The whole message is compared, so the wording, the quoting and the numbers in it are part of
    // what the reader promises. The bad clip path is refused here too, before a callback could be
    // asked to load it.
    EXPECT_EQ(r.error().message, c.message);
    // The wrapping error names only the stage that failed. The detail stays in the inner error, so
    // code that shows only the outer text loses the reason.
    graph::AnimationGraphFileError error{graph::AnimationGraphFileError::Kind::SpannedNotation, {}, r.error()};
    EXPECT_EQ(error.display_format(), "RON serialization");
  }
  // The counterpart to the first row: `node_holes` itself is allowed, and only a non-empty list is
  // refused.
  EXPECT_TRUE(read_serialized_animation_graph(file(blend, "node_holes: [], edge_property: directed, ", "")).is_ok());
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Refused whole with the reader's other refusals, rather than threaded in part.
TEST(AnimationGraphFile, AGraphWhoseThreadingPassesTheCapIsRefused) {
  const std::string text = self_loop_graph_file();
  auto r = read_serialized_animation_graph(text);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().message, "graph walk from root 0 passes 1048576 node visits or listed children");
  // Without the self-loops the same fan-out threads.
  auto fans =
      read_serialized_animation_graph(text.substr(0, text.find("Some((1, 1")) + "]), root: 0, mask_groups: {})");
  ASSERT_TRUE(fans.is_ok()) << fans.error().display_format();
  EXPECT_EQ(fans.value().edges.size(), 65536u);
}

TEST(AnimationGraphFile, UuidText) {
  // The two halves have different digits throughout, so swapped halves or bytes would show in the
  // round trip.
  const Uuid u = Uuid::from_u128(0x0123456789abcdefull, 0xfedcba9876543210ull);
  EXPECT_EQ(graph::parse_uuid(u.hyphenated()), std::optional<Uuid>(u));
  // The last two texts have the full 36 characters and fail on a single one: an underscore in
  // place of a hyphen, and a `g` among the hexadecimal digits. The one before them is a digit
  // short.
  for (const char* bad : {"", "0123456789abcdef", "01234567-89ab-cdef-fedc-ba987654321",
                          "01234567-89ab-cdef-fedc_ba9876543210", "0123456g-89ab-cdef-fedc-ba9876543210"}) {
    EXPECT_FALSE(graph::parse_uuid(bad)) << bad;
  }
}

}  // namespace
}  // namespace graph_file_test_local
