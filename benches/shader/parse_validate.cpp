// Parse and validate a generated 2,000-line shader of the engine's usual shapes.
#include <benchmark/benchmark.h>

#include <string>

#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

// Builds WGSL text of an exact length and times parsing it, with and without validation after, so
// that the difference between the two benchmarks is the cost of validating. The text is made
// before the timed loop and is the same for the same target, so both measure equal input. generate
// counts lines by hand as it appends and hands the count back through lines, from which the rates
// are worked out; a change to a text literal therefore needs the matching change to its count.
std::string generate(int target_lines, int& lines) {
  std::string s =
      "struct View {\n    view_proj: mat4x4<f32>,\n    position: vec3<f32>,\n    exposure: f32,\n}\n"
      "struct Light {\n    color: vec4<f32>,\n    direction: vec3<f32>,\n    range: f32,\n}\n"
      "struct Lights {\n    count: u32,\n    items: array<Light, 16>,\n}\n"
      "@group(0) @binding(0) var<uniform> view: View;\n"
      "@group(0) @binding(1) var<storage> lights: Lights;\n"
      "@group(1) @binding(0) var base_texture: texture_2d<f32>;\n"
      "@group(1) @binding(1) var base_sampler: sampler;\n"
      "const PI: f32 = 3.141592653589793;\n";
  // The newlines in the text above: 5 for View, 5 for Light, 4 for Lights, 4 bindings and 1
  // constant.
  lines = 19;
  int n = 0;
  // A function adds 21 lines, so the loop ends at most 10 short of the target, which leaves room
  // for main. For 2000 it ends after 93 functions, at 19 + 93 * 21 = 1972.
  while (lines < target_lines - 30) {
    // The number makes the function's name unique and goes into its return expression too, so no
    // two bodies are the same.
    std::string i = std::to_string(n++);
    s += "fn shade_" + i +
         "(n: vec3<f32>, v: vec3<f32>, uv: vec2<f32>, roughness: f32) -> vec3<f32> {\n"
         "    var acc = vec3<f32>(0.0);\n"
         "    let a = roughness * roughness;\n"
         "    let a2 = a * a;\n"
         "    for (var k = 0u; k < min(lights.count, 16u); k++) {\n"
         "        let light = lights.items[k];\n"
         "        let l = normalize(-light.direction);\n"
         "        let h = normalize(l + v);\n"
         "        let n_dot_h = clamp(dot(n, h), 0.0, 1.0);\n"
         "        let d = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;\n"
         "        let ggx = a2 / (PI * d * d);\n"
         "        let f0 = vec3(0.04);\n"
         "        let fresnel = f0 + (vec3(1.0) - f0) * pow(1.0 - clamp(dot(v, h), 0.0, 1.0), 5.0);\n"
         "        if (ggx > 100.0) {\n"
         "            continue;\n"
         "        }\n"
         "        acc += light.color.rgb * ggx * fresnel * max(dot(n, l), 0.0);\n"
         "    }\n"
         "    let t = textureSampleLevel(base_texture, base_sampler, uv * 2.0 + vec2(0.5, 0.25), 0.0);\n"
         "    return acc * t.rgb * view.exposure + vec3(f32(" +
         i +
         "u) * 0.001);\n"
         "}\n";
    lines += 21;
  }
  s += "@fragment\nfn main(@location(0) n: vec3<f32>, @location(1) uv: vec2<f32>) -> @location(0) vec4<f32> {\n"
       "    var c = vec3<f32>(0.0);\n";
  lines += 3;
  // Calls fill what is left, less the 2 closing lines. For 2000 they run from 1975 to 1998, so
  // main calls the first 23 of the 93 functions; the others are still parsed and validated.
  for (int k = 0; k < n && lines < target_lines - 2; ++k) {
    s += "    c += shade_" + std::to_string(k) + "(normalize(n), normalize(view.position), uv, 0.5);\n";
    lines++;
  }
  s += "    return vec4(c, 1.0);\n}\n";
  lines += 2;
  return s;
}

void BM_ParseValidate2000Lines(benchmark::State& state) {
  int lines = 0;
  std::string src = generate(2000, lines);
  for (auto _ : state) {
    auto m = shader::wgsl::parse(src);
    if (!m.is_ok()) {
      state.SkipWithError(m.error().message.c_str());
      return;
    }
    // Validation reads the module that m owns, so m has to stay alive here.
    auto info = shader::valid::validate(m.value());
    if (!info.is_ok()) {
      state.SkipWithError(info.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(info.value().functions.size());
  }
  state.counters["lines"] = lines;
  // kIsRate divides by the time of the whole run, not of one iteration, so the lines are
  // multiplied by the iterations, whose count is final only after the loop.
  state.counters["lines_per_s"] =
      benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseValidate2000Lines)->Unit(benchmark::kMillisecond);

void BM_ParseOnly2000Lines(benchmark::State& state) {
  int lines = 0;
  std::string src = generate(2000, lines);
  for (auto _ : state) {
    auto m = shader::wgsl::parse(src);
    // Using the outcome keeps the compiler from dropping the parse as unused work.
    benchmark::DoNotOptimize(m.is_ok());
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseOnly2000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
