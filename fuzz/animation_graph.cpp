// Animation graph files: any text either reads into a graph or ends in an error, never a
// crash; a graph that reads writes a text that reads back to the same text, and converts and
// threads without running away on shared nodes, cycles or a root outside the graph.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorvel_animation/graph.hpp"
#include "quorvel_animation/graph_file.hpp"

namespace {

using namespace quorvel_animation;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// g++ 12 at -O2 takes the message of the empty read error built here for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto serialized = graph::read_serialized_animation_graph(text);
  if (serialized.is_err()) {
    (void)serialized.error().display_format();
    graph::AnimationGraphFileError error{graph::AnimationGraphFileError::Kind::SpannedNotation, {}, serialized.error()};
    (void)error.debug_format();
    return 0;
  }
  const std::string written = graph::write_serialized_animation_graph(serialized.value());
  auto back = graph::read_serialized_animation_graph(written);
  check(back.is_ok());
  check(graph::write_serialized_animation_graph(back.value()) == written);

  AnimationGraph g = graph::deserialize_animation_graph(
      serialized.value(), [](const quorvel_asset::path::AssetPath&) { return graph::Handle<AnimationClip>{}; });
  check(g.node_count() == serialized.value().nodes.size());
  ThreadedAnimationGraph threaded;
  threaded.rebuild(g);
  check(threaded.threaded_graph.size() <= ThreadedAnimationGraph::kMaxVisits);
  for (AnimationNodeIndex n : threaded.threaded_graph) {
    check(n < g.node_count());
    const graph::EdgeRange r = threaded.sorted_edge_ranges[n];
    check(r.start <= r.end && r.end <= threaded.sorted_edges.size());
  }
  (void)g.debug_format();
  return 0;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
