// SPIR-V translation time for the shader test corpus (all entry points of each module),
// reported per thousand source lines. Run from the repository root.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shader/back/spv/writer.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

// Times the SPIR-V writer alone over a directory of WGSL files. The first call of corpus loads,
// parses and validates them and keeps each module with its validation info, the pair the writer
// takes; later calls return the same data. The benchmark fetches it before its timed loop, so an
// iteration is one pass of writing over all kept modules.
struct Item {
  shader::ir::Module module;
  shader::valid::ModuleInfo info;
};

// lines covers just the sources whose modules are in items, so that time and lines describe the
// same work.
struct Corpus {
  std::vector<Item> items;
  size_t lines = 0;
};

const Corpus& corpus() {
  static Corpus c = [] {
    Corpus c;
    const char* dir = "platform/shader/tests/data";
    // The path is relative to the working directory; when it is absent the corpus stays empty and
    // the benchmark reports an error.
    if (!std::filesystem::exists(dir)) return c;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".wgsl") files.push_back(e.path().string());
    // Directory iteration has no specified order; sorting gives the same order in every run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f);
      std::stringstream ss;
      ss << in.rdbuf();
      std::string src = ss.str();
      auto m = shader::wgsl::parse(src);
      // Files that do not parse or validate are left out before their lines are counted.
      if (!m.is_ok()) continue;
      auto info = shader::valid::validate(
          m.value(), shader::valid::AllFlags, shader::valid::AllCapabilities,
          shader::valid::StageVertex | shader::valid::StageFragment | shader::valid::StageCompute,
          shader::valid::SubgroupAll);
      if (!info.is_ok()) continue;
      c.lines += size_t(std::count(src.begin(), src.end(), '\n'));
      // The module is moved last, since validation reads it in place.
      c.items.push_back({std::move(m.value()), std::move(info.value())});
    }
    return c;
  }();
  return c;
}

void BM_TranslateCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.items.empty()) {
    state.SkipWithError("no corpus: run from the repository root");
    return;
  }
  size_t words = 0;
  // With 5,000 lines and 10 ms a pass, per_kline comes to 0.002 s.
  for (auto _ : state) {
    for (const auto& it : c.items) {
      auto r = shader::back::spv::write(it.module, it.info);
      if (r.is_ok()) words += r.value().size();
      benchmark::DoNotOptimize(words);
    }
  }
  // Seconds per thousand lines (shown as time per iteration of one kline).
  state.counters["per_kline"] = benchmark::Counter(
      double(c.lines) / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["lines"] = double(c.lines);
}
BENCHMARK(BM_TranslateCorpus)->Unit(benchmark::kMicrosecond);

}  // namespace
