// Twenty generated modules of a few hundred lines each, every one importing the one before:
// registering them, and composing a shader that imports all of them.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"

// Bytes asked of operator new, to report what a variant allocates.
namespace {
std::atomic<size_t> g_allocated{0};
std::atomic<long> g_live_blocks{0};
}  // namespace

// Out of line, so that the compiler does not pair its malloc with the deletes' free.
[[gnu::noinline]] void* operator new(size_t n) {
  g_allocated.fetch_add(n, std::memory_order_relaxed);
  g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p) g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
  if (p) g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

namespace {

constexpr int kModules = 20;

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Per variant: bytes allocated, blocks and bytes still held after it (the cached variants),
// and pages first touched.
struct MemoryCounters {
  size_t allocated = g_allocated;
  long live_blocks = g_live_blocks;
  size_t held = mallinfo2().uordblks;
  long faults = minor_faults();
  void report(benchmark::State& state) const {
    const double n = double(state.iterations());
    if (n == 0) return;
    state.counters["alloc_bytes"] = double(g_allocated - allocated) / n;
    state.counters["kept_blocks"] = double(g_live_blocks - live_blocks) / n;
    state.counters["kept_bytes"] = (double(mallinfo2().uordblks) - double(held)) / n;
    state.counters["faults"] = double(minor_faults() - faults) / n;
  }
};

std::string module_name(int m) { return "bench::lib" + std::to_string(m); }

// About 300 lines: structs, constants, a uniform, and functions under a def that every
// module tests, so a new value of it makes a new variant of each.
std::string generate_module(int m) {
  std::string s = "#define_import_path " + module_name(m) + "\n";
  if (m > 0) s += "#import " + module_name(m - 1) + "::mix_" + std::to_string(m - 1) + "_0\n";
  if (m > 0) s += "#import " + module_name(0) + "::Surface\n";
  if (m == 0) s += "struct Surface {\n    color: vec4<f32>,\n    normal: vec3<f32>,\n    roughness: f32,\n}\n";
  s += "struct Params" + std::to_string(m) + " {\n    scale: vec4<f32>,\n    bias: vec4<f32>,\n    count: u32,\n}\n";
  s += "const GAIN: f32 = " + std::to_string(m + 1) + ".0;\n";
  s += "@group(" + std::to_string(m % 4) + ") @binding(" + std::to_string(m) + ") var<uniform> params: Params" +
       std::to_string(m) + ";\n";
  for (int f = 0; f < 24; ++f) {
    const std::string n = std::to_string(m) + "_" + std::to_string(f);
    s += "fn mix_" + n + "(a: vec4<f32>, b: vec4<f32>, t: f32) -> vec4<f32> {\n";
    s += "    var acc = a * params.scale + params.bias;\n";
    s += "#ifdef QUALITY\n";
    s += "    for (var i = 0u; i < params.count; i++) {\n        acc = mix(acc, b, t * GAIN);\n    }\n";
    s += "#else\n";
    s += "    acc = mix(acc, b, t);\n";
    s += "#endif\n";
    if (m > 0 && f == 0) s += "    acc = acc + mix_" + std::to_string(m - 1) + "_0(a, b, t);\n";
    if (f > 0) s += "    acc = acc + mix_" + std::to_string(m) + "_" + std::to_string(f - 1) + "(a, b, t) * 0.5;\n";
    s += "    let k = #LEVEL;\n";
    s += "    return acc * f32(k);\n}\n";
  }
  s += "fn surface_" + std::to_string(m) + "(s: Surface) -> vec4<f32> {\n    return mix_" + std::to_string(m) +
       "_23(s.color, vec4(s.normal, 1.0), s.roughness);\n}\n";
  return s;
}

std::string generate_top() {
  std::string s;
  for (int m = 0; m < kModules; ++m) s += "#import " + module_name(m) + "\n";
  s += "@group(3) @binding(20) var<storage, read_write> output: array<vec4<f32>>;\n";
  s += "@compute @workgroup_size(64)\nfn main(@builtin(global_invocation_id) id: vec3<u32>) {\n";
  s += "    var acc = vec4<f32>(0.0);\n";
  for (int m = 0; m < kModules; ++m)
    s += "    acc = acc + lib" + std::to_string(m) + "::mix_" + std::to_string(m) + "_23(acc, vec4(1.0), 0.5);\n";
  s += "    output[id.x] = acc;\n}\n";
  return s;
}

const std::vector<std::string>& modules() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (int m = 0; m < kModules; ++m) v.push_back(generate_module(m));
    return v;
  }();
  return all;
}

void add_all(kestrin::Composer& c) {
  for (int m = 0; m < kModules; ++m) {
    auto r = c.add_module_definition({modules()[m], "lib.wgsl", std::nullopt, {}, {}});
    if (r.is_err()) throw std::runtime_error(r.error().render_diagnostic(c));
  }
}

void BM_AddTwentyModules(benchmark::State& state) {
  size_t lines = 0;
  for (const auto& m : modules()) lines += size_t(std::count(m.begin(), m.end(), '\n'));
  for (auto _ : state) {
    state.PauseTiming();
    kestrin::Composer c;
    state.ResumeTiming();
    add_all(c);
    benchmark::DoNotOptimize(c.module_sets.size());
  }
  state.counters["lines_per_module"] = double(lines) / kModules;
}
BENCHMARK(BM_AddTwentyModules)->Unit(benchmark::kMillisecond);

// Every iteration asks for a value of LEVEL never asked before: all twenty modules compile anew.
void BM_ComposeNewVariant(benchmark::State& state) {
  kestrin::Composer c = state.range(0) ? kestrin::Composer() : kestrin::Composer::non_validating();
  add_all(c);
  const std::string top = generate_top();
  uint32_t level = 1;
  const MemoryCounters memory;
  for (auto _ : state) {
    kestrin::ShaderDefs defs{{"LEVEL", kestrin::ShaderDefValue::UInt(level++)}};
    auto r = c.make_final_module({top, "top.wgsl", std::move(defs), {}});
    if (r.is_err()) {
      state.SkipWithError(r.error().render_diagnostic(c).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value().functions.size());
  }
  memory.report(state);
}
BENCHMARK(BM_ComposeNewVariant)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The modules' variants exist: only the top-level shader is built and merged. Argument 1:
// the final module is validated; 0: not, as the engine's composer does.
void BM_ComposeCachedImports(benchmark::State& state) {
  kestrin::Composer c = state.range(0) ? kestrin::Composer() : kestrin::Composer::non_validating();
  add_all(c);
  const std::string top = generate_top();
  const kestrin::ShaderDefs defs{{"LEVEL", kestrin::ShaderDefValue::UInt(1)}};
  for (auto _ : state) {
    auto r = c.make_final_module({top, "top.wgsl", defs, {}});
    if (r.is_err()) {
      state.SkipWithError(r.error().render_diagnostic(c).c_str());
      break;
    }
    benchmark::DoNotOptimize(r.value().functions.size());
  }
}
BENCHMARK(BM_ComposeCachedImports)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// As the engine runs it: with the compute pool, which the composer preprocesses on. Registered
// last, since the pool then stays for the rest of the process.
void BM_ComposeNewVariantOnPool(benchmark::State& state) {
  (void)quorvel_tasks::ComputeTaskPool::get_or_init([] { return quorvel_tasks::TaskPoolBuilder{}.build(); });
  BM_ComposeNewVariant(state);
}
BENCHMARK(BM_ComposeNewVariantOnPool)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
