// Dense code: 10,000 generated functions (145,000 lines, 6 MB) of arithmetic, vectors,
// matrices, structs, arrays, loops, switches and calls, parsed and validated; and the same text
// made a module by Dawn in the same run, reported as ours per Dawn's with our peak memory.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "dawn_run.hpp"
#include "heap_count.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/ast.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

// A small deterministic generator (an LCG), so that every run measures the same text.
struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  // A float literal in [0.05, 2.05), written with two decimals.
  std::string f() {
    const uint32_t v = 5 + below(200);
    return std::to_string(v / 100) + "." + (v % 100 < 10 ? "0" : "") + std::to_string(v % 100);
  }
};

constexpr int kFunctions = 10000;
constexpr int kGroup = 25;  // calls reach back within a group, so that call chains stay short

std::string dense(int& lines) {
  std::string s;
  s.reserve(7u << 20);
  s +=
      "// Dense generated shader.\n"
      "struct Material {\n    albedo: vec4<f32>,\n    emissive: vec3<f32>,\n    roughness: f32,\n"
      "    metallic: f32,\n    flags: u32,\n}\n"
      "struct Sample {\n    color: vec3<f32>,\n    weight: f32,\n    index: u32,\n}\n"
      "struct Params {\n    transform: mat4x4<f32>,\n    materials: array<Material, 8>,\n    count: u32,\n}\n"
      "@group(0) @binding(0) var<uniform> params: Params;\n"
      "@group(0) @binding(1) var<storage, read_write> results: array<vec4<f32>>;\n"
      "const TAU: f32 = 6.283185307;\n";
  Rng r;
  for (int i = 0; i < kFunctions; ++i) {
    const std::string n = std::to_string(i);
    const int in_group = i % kGroup;
    std::string call;
    if (in_group >= 3) {
      const int callee = i - 1 - int(r.below(3));
      const char* args[] = {"pos.yzx", "pos * 0.5", "normalize(pos)"};
      call = "surface_shade_" + std::to_string(callee) + "(" + args[r.below(3)] + ", material, seed + " +
             std::to_string(1 + r.below(7)) + "u)";
    } else {
      call = "vec4<f32>(pos, " + r.f() + ")";
    }
    s += "fn surface_shade_" + n + "(pos: vec3<f32>, material: Material, seed: u32) -> vec4<f32> {\n";
    switch (r.below(4)) {
      case 0:
        s += "    var acc = vec3<f32>(0.0);\n"
             "    let d = dot(pos, material.albedo.xyz) * " + r.f() + " + f32(seed) * " + r.f() + ";\n"
             "    for (var i = 0u; i < (seed % 4u) + 1u; i++) {\n"
             "        acc += normalize(pos + vec3<f32>(f32(i), " + r.f() + ", 1.0)) * material.roughness;\n"
             "    }\n"
             "    if (d > " + r.f() + ") {\n"
             "        acc = acc * clamp(d, 0.0, 1.0) + " + call + ".xyz;\n"
             "    } else {\n"
             "        acc -= vec3<f32>(material.metallic, d, 1.0 - d);\n"
             "    }\n"
             "    let s = Sample(acc, d * " + r.f() + ", seed + " + std::to_string(r.below(100)) + "u);\n"
             "    return vec4<f32>(s.color * 0.5, s.weight);\n";
        break;
      case 1:
        s += "    var q = pos * " + r.f() + ";\n"
             "    var n = 0u;\n"
             "    while (n < 3u && length(q) > " + r.f() + ") {\n"
             "        q = (params.transform * vec4<f32>(q, 1.0)).xyz * 0.5;\n"
             "        n += 1u;\n"
             "    }\n"
             "    var w = material.albedo;\n"
             "    switch (seed & 3u) {\n"
             "        case 0u: { w = w * " + r.f() + "; }\n"
             "        case 1u, 2u: { w = vec4<f32>(q.zyx, w.a) + " + call + "; }\n"
             "        default: { w.x = max(w.x, " + r.f() + "); }\n"
             "    }\n";
        s += "    return w * f32(n + 1u) + vec4<f32>(material.emissive, 0.0);\n";
        break;
      case 2:
        s += "    var h = (seed * " + std::to_string(2 * r.below(5000) + 1) + "u) ^ (material.flags << 3u);\n"
             "    var v = array<f32, 4>(pos.x, pos.y, pos.z, " + r.f() + ");\n"
             "    for (var j = 0; j < 4; j++) {\n"
             "        h = (h ^ (h >> 13u)) * 0x5bd1e995u;\n"
             "        v[j] = v[j] * f32(h & 255u) / 255.0 + sin(v[j] * " + r.f() + ");\n"
             "    }\n"
             "    let t = select(v[0], v[1], (h & 1u) == 1u);\n"
             "    let base = params.materials[h % 8u];\n"
             "    var c = base.albedo.rgb * t + vec3<f32>(v[2], v[3], abs(t));\n"
             "    if (all(c < vec3<f32>(" + r.f() + "))) {\n"
             "        c += " + call + ".rgb;\n"
             "    }\n"
             "    return vec4<f32>(c, base.roughness * material.metallic);\n";
        break;
      default:
        s += "    var z = vec2<f32>(pos.x, pos.y + " + r.f() + ");\n"
             "    var it = 0u;\n"
             "    loop {\n"
             "        z = vec2<f32>(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y) + pos.xz;\n"
             "        if (dot(z, z) > 4.0) { break; }\n"
             "        continuing {\n"
             "            it += 1u;\n"
             "            break if it >= " + std::to_string(4 + r.below(12)) + "u;\n"
             "        }\n"
             "    }\n"
             "    let mm = mat3x3<f32>(pos, material.emissive, vec3<f32>(z, " + r.f() + "));\n"
             "    return " + call + " * 0.25 + vec4<f32>(transpose(mm) * material.albedo.xyz * f32(it), length(z) * TAU);\n";
        break;
    }
    s += "}\n";
  }
  s += "@compute @workgroup_size(64)\nfn main(@builtin(global_invocation_id) id: vec3<u32>) {\n"
       "    let material = params.materials[id.x % 8u];\n    var acc = vec4<f32>(0.0);\n";
  for (int i = kGroup - 1; i < kFunctions; i += kGroup) {
    s += "    acc += surface_shade_" + std::to_string(i) + "(vec3<f32>(id), material, id.y);\n";
  }
  s += "    results[id.x] = acc;\n}\n";
  lines = int(std::count(s.begin(), s.end(), '\n'));
  return s;
}

bool parse_validate(const std::string& src) {
  auto m = shader::wgsl::parse(src);
  if (!m.is_ok()) return false;
  auto info = shader::valid::validate(m.value());
  return info.is_ok();
}

const std::string& dense_text(int& lines) {
  static int n = 0;
  static const std::string text = dense(n);
  lines = n;
  return text;
}

// A figure of /proc/self/status (VmRSS, VmHWM), in kB; -1 when it cannot be read.
double status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::stod(line.substr(n + 1));
  return -1;
}

struct Peaks {
  double heap_mb = -1;  // the heap in use at its peak, the results included (MB, 10^6 bytes)
  double rss_mb = -1;   // how far the resident set grew above where it stood (MB); -1 unknown
};

// Both peaks while the text is parsed and validated once. The resident set's peak is reset
// first (clear_refs 5) and what earlier runs freed given back; the heap's counts what was
// asked for, pages touched or not.
Peaks peaks(const std::string& src) {
  Peaks p;
  malloc_trim(0);
  const double rss_before = status_kb("VmRSS");
  bool reset = false;
  if (std::ofstream clear("/proc/self/clear_refs"); clear) reset = bool(clear << "5" << std::flush);
  shader_bench::heap_count_start();
  const bool ok = parse_validate(src);
  const int64_t heap = shader_bench::heap_count_stop();
  const double hwm = status_kb("VmHWM");
  if (!ok) return p;
  p.heap_mb = double(heap) / 1e6;
  if (reset && rss_before >= 0 && hwm >= 0) p.rss_mb = (hwm - rss_before) * 1024 / 1e6;
  return p;
}

// What each stage holds: the syntax tree without its function bodies (as parse keeps it while
// lowering, a body at a time), the module it becomes alone, and the peak of parse, the module
// included (MB).
struct Stages {
  double tree_mb = -1;
  double module_mb = -1;
  double parse_peak_mb = -1;
};

Stages stages(const std::string& src) {
  Stages st;
  shader_bench::heap_count_start();
  {
    auto tree = std::make_unique<shader::wgsl::ast::Tree>();
    shader::wgsl::ParseError err;
    if (!shader::wgsl::ast::parse_tree_without_bodies(src, *tree, err)) {
      shader_bench::heap_count_stop();
      return st;
    }
    auto fit = [](auto& v) { v.shrink_to_fit(); };
    fit(tree->exprs);
    fit(tree->stmts);
    fit(tree->attrs);
    fit(tree->lists);
    fit(tree->decls);
    fit(tree->fields);
    const int64_t tree_bytes = shader_bench::heap_count_live();
    auto m = shader::wgsl::lower_tree_without_bodies(src, *tree);
    tree.reset();
    if (m.is_ok()) {
      st.tree_mb = double(tree_bytes) / 1e6;
      st.module_mb = double(shader_bench::heap_count_live()) / 1e6;
    }
  }
  shader_bench::heap_count_stop();
  shader_bench::heap_count_start();
  const bool parsed = shader::wgsl::parse(src).is_ok();
  const int64_t peak = shader_bench::heap_count_stop();
  if (parsed) st.parse_peak_mb = double(peak) / 1e6;
  return st;
}

void BM_ParseValidateDense(benchmark::State& state) {
  int lines = 0;
  const std::string& src = dense_text(lines);
  for (auto _ : state) {
    if (!parse_validate(src)) {
      state.SkipWithError("the dense shader is refused");
      return;
    }
  }
  state.counters["lines"] = lines;
  state.counters["bytes"] = double(src.size());
  const Peaks p = peaks(src);
  state.counters["heap_peak_mb"] = p.heap_mb;
  state.counters["rss_peak_mb"] = p.rss_mb;
  const Stages st = stages(src);
  state.counters["tree_mb"] = st.tree_mb;
  state.counters["module_mb"] = st.module_mb;
  state.counters["parse_peak_mb"] = st.parse_peak_mb;
}
BENCHMARK(BM_ParseValidateDense)->Unit(benchmark::kMillisecond);

// Both sides' least times over the same number of creations, measured in one run (the least,
// as on a machine others load it moves least); Dawn takes seconds per creation, so few.
void BM_DensePerDawn(benchmark::State& state) {
  int lines = 0;
  const std::string& src = dense_text(lines);
  constexpr int kRuns = 3;
  for (auto _ : state) {
    std::string why;
    const double dawn = shader_bench::dawn_least_ms(src, kRuns, 1, "dense shader", why);
    if (dawn < 0) {
      state.SkipWithError(why.c_str());
      return;
    }
    double least = 1e300;
    for (int i = 0; i < 1 + kRuns; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!parse_validate(src)) {
        state.SkipWithError("the dense shader is refused");
        return;
      }
      const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
      if (i >= 1) least = std::min(least, d.count());
    }
    state.counters["ours_ms"] = least;
    state.counters["dawn_ms"] = dawn;
    state.counters["ours_per_dawn"] = least / dawn;
    const Peaks p = peaks(src);
    state.counters["heap_peak_mb"] = p.heap_mb;
    state.counters["rss_peak_mb"] = p.rss_mb;
  }
}
BENCHMARK(BM_DensePerDawn)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
