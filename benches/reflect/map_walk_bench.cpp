// Walks over a reflected std::map of N entries (debug print, clone, equality, apply, and the
// conversion back): each is one pass over the entries, so the time grows with N, not N^2.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "quorvel_reflect/reflect.hpp"

namespace {

namespace qr = quorvel_reflect;

// Each benchmark fills its maps before the timed loop with keys 0 to N-1, then walks them through
// reflected views rather than as plain maps. Reporting N items per iteration makes the two sizes
// comparable: with linear work the item rate stays about level from 4,000 to 40,000 entries, while
// quadratic work would cut it to a tenth.
std::map<int, int> table(int n) {
  std::map<int, int> m;
  for (int i = 0; i < n; ++i) m.emplace(i, i * 7);
  return m;
}

// The cast is unchecked, so the value passed in must really be a reflected map.
const qr::Map& as_map(const qr::ReflectedValue& v) { return static_cast<const qr::Map&>(v); }

void BM_MapDebug(benchmark::State& state) {
  std::map<int, int> m = table(static_cast<int>(state.range(0)));
  qr::Box view = qr::reflect_view(&m);
  for (auto _ : state) benchmark::DoNotOptimize(view->debug_format());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapDebug)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_MapCloneDynamic(benchmark::State& state) {
  std::map<int, int> m = table(static_cast<int>(state.range(0)));
  qr::Box view = qr::reflect_view(&m);
  for (auto _ : state) benchmark::DoNotOptimize(as_map(*view).clone_dynamic());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapCloneDynamic)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_MapEquality(benchmark::State& state) {
  std::map<int, int> a = table(static_cast<int>(state.range(0)));
  std::map<int, int> b = a;
  qr::Box va = qr::reflect_view(&a);
  qr::Box vb = qr::reflect_view(&b);
  // The maps hold equal entries, so no mismatch can end the comparison early and all N entries
  // count.
  for (auto _ : state) benchmark::DoNotOptimize(va->equals_value(*vb));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapEquality)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_MapApplyAndConvert(benchmark::State& state) {
  std::map<int, int> a = table(static_cast<int>(state.range(0)));
  std::map<int, int> b = a;
  qr::Box va = qr::reflect_view(&a);
  qr::Box vb = qr::reflect_view(&b);
  for (auto _ : state) {
    // Both maps have the same keys and values, so applying one to the other leaves its content as
    // it was and each iteration starts from the same state.
    va->apply(*vb);
    benchmark::DoNotOptimize(qr::from_reflect<std::map<int, int>>(*vb));
  }
  // N is counted once per iteration although both the apply and the conversion walk the map.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapApplyAndConvert)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
