// The glTF node order with N skinned nodes whose one skin lists X joints, the last D of them a
// chain D deep: every skinned node waits for the whole chain. Linear in nodes plus joints.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gltf/document.hpp"
#include "quorvel_gltf/loader/context.hpp"

namespace {

gltf::Document skinned_on_a_chain(std::size_t skinned, std::size_t leaves, std::size_t chain) {
  gltf::Document doc;
  doc.nodes.resize(skinned + leaves + chain);
  gltf::Skin skin;
  for (std::size_t i = 0; i < skinned; ++i) doc.nodes[i].skin = 0;
  for (std::size_t j = skinned; j < doc.nodes.size(); ++j) skin.joints.push_back(gltf::Index(j));
  for (std::size_t k = skinned + leaves; k + 1 < doc.nodes.size(); ++k) doc.nodes[k].children = {gltf::Index(k + 1)};
  doc.skins.push_back(std::move(skin));
  return doc;
}

// Args: skinned nodes N, joints X (leaves and chain), chain depth D.
void SkinnedNodesOnAChain(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0)), x = std::size_t(state.range(1)), d = std::size_t(state.range(2));
  const gltf::Document doc = skinned_on_a_chain(n, x - d, d);
  for (auto _ : state) {
    auto order = quorvel_gltf::loader::context::gltf_node_order(doc);
    if (order.is_err() || order.value().size() != doc.nodes.size()) state.SkipWithError("no order");
    benchmark::DoNotOptimize(order);
  }
  state.counters["per_node"] = benchmark::Counter(
      double(doc.nodes.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(SkinnedNodesOnAChain)
    ->ArgNames({"skinned", "joints", "depth"})
    ->Args({1000, 10000, 10})
    ->Args({1000, 10000, 250})
    ->Args({1000, 10000, 1000})
    ->Args({1000, 100000, 1000})
    // Everything grown together, from 8,000 to 128,000 nodes.
    ->Args({2000, 6000, 1000})
    ->Args({8000, 24000, 1000})
    ->Args({32000, 96000, 1000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
