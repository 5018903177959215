// Reading master timeline texts of N entries, as the show does at start-up: one pass over the
// entries, so the time grows with N, not N^2. 95k is about the most the file's 4 MiB holds in
// the writer's layout's compact spelling.
#include <benchmark/benchmark.h>

#include <string>

#include "velmora/src/scene3d/master_timeline.hpp"

namespace {

std::string timeline_text(int n) {
  std::string out = "{\"entries\": [";
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    out += "{\"animation_name\": \"a" + std::to_string(i % 100) + "\", \"duration\": 1.5}";
  }
  return out + "], \"total_duration\": 1.0, \"auto_play\": false}";
}

void BM_MasterTimelineParse(benchmark::State& state) {
  const std::string text = timeline_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto data = velmora::scene3d::master_timeline::parse_master_timeline_document(text);
    if (data.is_err()) state.SkipWithError(data.error().message.c_str());
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_MasterTimelineParse)->Arg(9500)->Arg(95000)->Unit(benchmark::kMillisecond);

}  // namespace
