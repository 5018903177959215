// The interface layout pass's first run over a chain of nodes, each the only child of the one
// above it, 1,000 to 100,000 deep: the work grows with the nodes, not with nodes times depth.
#include <benchmark/benchmark.h>

#include <memory>
#include <tuple>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_ui/quorvel_ui.hpp"
#include "ui_tree.hpp"

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ui::Node;
using quorvel_ui::Val;

struct Chain {
  World world;
  quorvel_ecs::system::FunctionSystem<&quorvel_ui::layout::ui_layout_system> layout;
  Entity root;
  explicit Chain(int depth) {
    ui_bench_support::insert_layout_world(world);
    Node node;
    node.padding = quorvel_ui::UiRect::all(Val::px(1));
    root = world.spawn(std::tuple{node}).id();
    Entity parent = root;
    for (int i = 1; i < depth; ++i) parent = quorvel_hierarchy::child_builder::spawn_child(world, parent, node);
    layout.initialize(world);
  }
};

void BM_UiChainFirstLayout(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto chain = std::make_unique<Chain>(int(state.range(0)));
    state.ResumeTiming();
    chain->layout.run(chain->world);
    state.PauseTiming();
    if (chain->world.get<quorvel_ui::ComputedNode>(chain->root)->size.x == 0.0f) {
      state.SkipWithError("the chain was not laid out");
      return;
    }
    chain.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UiChainFirstLayout)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
