// A 7,440-line, 1.5 MB shader that is mostly comments (line comments, nested block comments,
// non-ASCII text), parsed and validated; and the same text made a module by Dawn in the same
// run, reported as ours per Dawn's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "dawn_run.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

std::string comment_heavy(int& lines) {
  const std::string lead =
      " the light's contribution is summed over every cluster of the view, then weighted by its range and"
      " attenuated by distance before the shadow term";
  const std::string words =
      " \xE2\x80\x94 a r\xC3\xA9sum\xC3\xA9 of the BRDF terms, Fresnel first, then the microfacet distribution"
      " and visibility, each weighed against the others as the cluster list is read back";
  std::string s = "// Comment-heavy shader.\n@group(0) @binding(0) var<storage, read_write> out: array<f32>;\n";
  lines = 2;
  int fn = 0;
  while (lines < 7440 - 8) {
    for (int k = 0; k < 9; ++k) {
      s += "//" + lead.substr(0, 40 + (k * 17) % 100) + words + "\n";
      ++lines;
    }
    s += "/* a block comment /* nested */" + words + "\n   over two lines */\n";
    lines += 2;
    s += "fn scale_" + std::to_string(fn++) + "(x: f32) -> f32 { return x * 2.0 + 1.0; } // trailing" + words + "\n";
    ++lines;
  }
  s += "@compute @workgroup_size(1) fn main() {\n  out[0] = scale_0(out[1]);\n}\n";
  lines += 3;
  return s;
}

bool parse_validate(const std::string& src) {
  auto m = shader::wgsl::parse(src);
  if (!m.is_ok()) return false;
  auto info = shader::valid::validate(m.value());
  return info.is_ok();
}

void BM_ParseValidateCommentHeavy(benchmark::State& state) {
  int lines = 0;
  const std::string src = comment_heavy(lines);
  for (auto _ : state) {
    if (!parse_validate(src)) {
      state.SkipWithError("the comment-heavy shader is refused");
      return;
    }
  }
  state.counters["lines"] = lines;
  state.counters["bytes"] = double(src.size());
}
BENCHMARK(BM_ParseValidateCommentHeavy)->Unit(benchmark::kMillisecond);

// Both sides' least times over the same number of creations, measured in one run (the least,
// as on a machine others load it moves least).
void BM_CommentHeavyPerDawn(benchmark::State& state) {
  int lines = 0;
  const std::string src = comment_heavy(lines);
  constexpr int kRuns = 30;
  for (auto _ : state) {
    std::string why;
    const double dawn = shader_bench::dawn_least_ms(src, kRuns, 3, "comment-heavy shader", why);
    if (dawn < 0) {
      state.SkipWithError(why.c_str());
      return;
    }
    std::vector<double> ours;
    for (int i = 0; i < 3 + kRuns; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!parse_validate(src)) {
        state.SkipWithError("the comment-heavy shader is refused");
        return;
      }
      const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
      if (i >= 3) ours.push_back(d.count());
    }
    const double least = *std::min_element(ours.begin(), ours.end());
    state.counters["ours_ms"] = least;
    state.counters["dawn_ms"] = dawn;
    state.counters["ours_per_dawn"] = least / dawn;
  }
}
BENCHMARK(BM_CommentHeavyPerDawn)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
