// A 7,440-line, 1.5 MB shader that is mostly comments (line comments, nested block comments,
// non-ASCII text), parsed and validated; and the same text made a module by Dawn in the same
// run, reported as ours per Dawn's.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

extern char** environ;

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

// Dawn's least time over `runs` creations, in ms, or a negative value with `why` set.
double dawn_median_ms(const std::string& src, int runs, std::string& why) {
  char text_path[] = "/tmp/shader_bench_XXXXXX";
  char out_path[] = "/tmp/shader_bench_out_XXXXXX";
  const int tfd = mkstemp(text_path);
  const int ofd = mkstemp(out_path);
  if (tfd < 0 || ofd < 0) {
    why = "cannot create temporary files";
    return -1;
  }
  const ssize_t written = ::write(tfd, src.data(), src.size());
  ::close(tfd);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, ofd, 1);
  std::string a0 = "node", a1 = std::string(SHADER_BENCH_DIR) + "/dawn_module.mjs", a2 = text_path,
              a3 = std::to_string(runs);
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = 0;
  const int rc = written == ssize_t(src.size()) ? posix_spawnp(&pid, "node", &fa, nullptr, argv, environ) : -1;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  ::close(ofd);
  std::ifstream in(out_path);
  std::stringstream answer;
  answer << in.rdbuf();
  ::unlink(text_path);
  ::unlink(out_path);
  const std::string a = answer.str();
  const size_t k = a.find("\"min_ms\":");
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || k == std::string::npos) {
    why = "Dawn did not run (node, and webgpu in build-tools/ from scripts/install-deps)";
    return -1;
  }
  if (a.find("\"ok\":true") == std::string::npos) {
    why = "Dawn refuses the comment-heavy shader";
    return -1;
  }
  return std::stod(a.substr(k + 9));
}

// Both sides' least times over the same number of creations, measured in one run (the least,
// as on a machine others load it moves least).
void BM_CommentHeavyPerDawn(benchmark::State& state) {
  int lines = 0;
  const std::string src = comment_heavy(lines);
  constexpr int kRuns = 30;
  for (auto _ : state) {
    std::string why;
    const double dawn = dawn_median_ms(src, kRuns, why);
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
