// A mixed flex and grid tree of about 10,000 nodes, 8 levels deep: laid out from scratch (every
// leaf marked dirty, and a tree just built, which has nothing kept yet), and again after one leaf
// changes size.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "layout/tree.hpp"

namespace {

using namespace layout;

// A recursive builder makes a tree in which each inner node has three children and the leaves
// carry a fixed size that a measure callback reports. Three benchmarks lay it out in the same
// room: with its leaves dirtied, freshly built, and after one leaf's width changes. Sizes and
// styles derive from depth and index alone, so each build gives the same tree: 9,841 nodes, of
// which 6,561 are leaves.
struct Fixed : MeasureContext {
  Size<float> size;
};

// A dimension the layout has already settled wins; otherwise the leaf's own size is used, whatever
// space is available. The cast needs a Fixed context, which is what build() attaches to its
// leaves.
Size<float> measure(Size<std::optional<float>> known, Size<AvailableSpace>, NodeId, MeasureContext* ctx, const Style&) {
  auto* f = static_cast<Fixed*>(ctx);
  return {known.width.value_or(f->size.width), known.height.value_or(f->size.height)};
}

struct Scene {
  Tree tree;
  NodeId root;
  std::vector<NodeId> nodes;
  std::vector<NodeId> leaves;
};

// index is the node's position within its depth, as child i gets index * 3 + i; leaves therefore
// run from 0 to 6560.
NodeId build(Scene& s, int depth, int index) {
  Style st;
  if (depth == 8) {
    auto f = std::make_unique<Fixed>();
    // Widths cycle through 10 to 28 and heights through 8 to 16. Leaf 9 gets 10 + 2 * 3 = 16 by 8
    // + 4 * 2 = 16.
    f->size = {static_cast<float>(10 + index % 7 * 3), static_cast<float>(8 + index % 5 * 2)};
    // Divisible by three means the first child of its parent, so one leaf in each trio grows.
    st.flex_grow = index % 3 == 0 ? 1.0f : 0.0f;
    st.margin = {LengthPercentageAuto::length(1), LengthPercentageAuto::length(1), LengthPercentageAuto::length(1),
                 LengthPercentageAuto::length(1)};
    NodeId id = s.tree.new_leaf_with_measure(st, std::move(f)).unwrap();
    s.nodes.push_back(id);
    s.leaves.push_back(id);
    return id;
  }
  std::vector<NodeId> kids;
  // Children come first because the parent is created from their ids.
  for (int i = 0; i < 3; ++i) kids.push_back(build(s, depth + 1, index * 3 + i));
  // Siblings have consecutive indices, so the three inner children of a node get three different
  // kinds. The root, 0 + 0, is a wrapping flex row.
  switch ((depth + index) % 3) {
    case 0:
      st.display = Display::Flex;
      st.flex_wrap = FlexWrap::Wrap;
      st.gap = {LengthPercentage::length(2), LengthPercentage::length(2)};
      break;
    case 1:
      st.display = Display::Flex;
      st.flex_direction = FlexDirection::Column;
      st.align_items = AlignItems::Center;
      break;
    default:
      st.display = Display::Grid;
      st.grid_template_columns = {TrackDefinition::track(TrackSizing::fr(1)),
                                  TrackDefinition::track(TrackSizing::auto_()),
                                  TrackDefinition::track(TrackSizing::length(40))};
      st.gap = {LengthPercentage::length(3), LengthPercentage::length(3)};
      break;
  }
  st.padding = {LengthPercentage::length(2), LengthPercentage::length(2), LengthPercentage::length(2),
                LengthPercentage::length(2)};
  NodeId id = s.tree.new_with_children(st, std::span<const NodeId>(kids)).unwrap();
  s.nodes.push_back(id);
  return id;
}

Scene make_scene() {
  Scene s;
  s.root = build(s, 0, 0);
  return s;
}

constexpr Size<AvailableSpace> kRoom{AvailableSpace::definite(1920), AvailableSpace::definite(1080)};

void BM_LayoutFromScratch(benchmark::State& state) {
  Scene s = make_scene();
  MeasureFunction m = measure;
  for (auto _ : state) {
    state.PauseTiming();
    for (NodeId leaf : s.leaves) s.tree.mark_dirty(leaf).unwrap();
    state.ResumeTiming();
    s.tree.compute_layout(s.root, kRoom, m).unwrap();
  }
  state.counters["nodes"] = static_cast<double>(s.tree.node_count());
}
BENCHMARK(BM_LayoutFromScratch)->Unit(benchmark::kMillisecond);

// The first layout of a tree: its grids place their items and every cache is filled for the first time.
void BM_LayoutNewTree(benchmark::State& state) {
  MeasureFunction m = measure;
  double nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Held on the heap so that reset() can destroy the tree while timing is paused; a plain local
    // would be destroyed at the end of the body, with the clock running.
    auto s = std::make_unique<Scene>(make_scene());
    state.ResumeTiming();
    s->tree.compute_layout(s->root, kRoom, m).unwrap();
    state.PauseTiming();
    nodes = static_cast<double>(s->tree.node_count());
    s.reset();
    state.ResumeTiming();
  }
  state.counters["nodes"] = nodes;
}
BENCHMARK(BM_LayoutNewTree)->Unit(benchmark::kMillisecond);

void BM_LayoutAfterOneLeafChanges(benchmark::State& state) {
  Scene s = make_scene();
  MeasureFunction m = measure;
  // This untimed layout fills the caches, so the first timed pass is already a relayout after a
  // change.
  s.tree.compute_layout(s.root, kRoom, m).unwrap();
  NodeId leaf = s.leaves[s.leaves.size() / 2];
  Style st = *s.tree.style(leaf).unwrap();
  int flip = 0;
  for (auto _ : state) {
    // Alternates 24, 20, 24 and so on, so each set_style brings a width that differs from the last
    // one.
    st.size.width = Dimension::length(flip++ % 2 ? 20.0f : 24.0f);
    s.tree.set_style(leaf, st).unwrap();
    s.tree.compute_layout(s.root, kRoom, m).unwrap();
  }
}
BENCHMARK(BM_LayoutAfterOneLeafChanges)->Unit(benchmark::kMicrosecond);

}  // namespace
