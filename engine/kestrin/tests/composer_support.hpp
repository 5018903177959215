// A small module graph shared by the composer's tests: a nested path, an alias, item imports,
// a virtual function overridden by the top-level shader, and `modf` inside an imported function.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kestrin/kestrin.hpp"

namespace composer_test {

inline const char* kMath = R"(#define_import_path util::math
const PI: f32 = 3.0;
struct Pair { a: f32, b: f32, }
fn half(x: f32) -> f32 { return x * 0.5; }
fn split(x: f32) -> Pair {
  let m = modf(x);
  return Pair(m.fract, m.whole);
}
)";

inline const char* kShading = R"(#define_import_path shading
#import util::math as m
#import util::math::{half, Pair}
virtual fn light(x: f32) -> f32 { return half(x); }
fn shade(x: f32) -> f32 {
#ifdef BRIGHT
  return light(x) + m::PI + 10.0;
#else
  return light(x) + m::PI;
#endif
}
fn both(x: f32) -> Pair { return Pair(shade(x), m::split(x).a); }
)";

// shade(3) = light(3) * 2 + 3 = 6 with the override; both(2.5).b = fract(2.5) = 0.5.
inline const char* kTop = R"(#import shading
#import util::math::split
@group(0) @binding(1) var<storage, read_write> output: array<f32>;
override fn shading::light(x: f32) -> f32 { return shading::light(x) * 2.0; }
@compute @workgroup_size(1)
fn main() {
  output[0] = shading::shade(3.0);
  output[1] = shading::both(2.5).b;
  output[2] = split(7.25).a;
}
)";

inline std::string describe(const kestrin::ComposerError& e, const kestrin::Composer& c) {
  return e.render_diagnostic(c);
}

inline void add(kestrin::Composer& c, const char* source, const char* path) {
  auto r = c.add_module_definition({source, path, std::nullopt, {}, {}});
  ASSERT_TRUE(r.is_ok()) << describe(r.error(), c);
}

inline void add_graph(kestrin::Composer& c) {
  add(c, kMath, "math.wgsl");
  add(c, kShading, "shading.wgsl");
}

// A module with pipeline-overridable constants, one read directly by its importers, one
// through its function, one by nobody; `mid` reaches them through its own import.
inline const char* kTuning = R"(#define_import_path tuning
@id(7) override gain: f32 = 1.0;
override bias = 0.5;
override unused: u32 = 3u;
fn scaled(x: f32) -> f32 { return x * gain + bias; }
)";
inline const char* kMid = R"(#define_import_path mid
#import tuning
fn twice() -> f32 { return tuning::gain * 2.0; }
)";
// With gain g and bias b: scaled(2) = 2g + b, then g, then 2g.
inline const char* kTunedTop = R"(#import tuning
#import mid
@group(0) @binding(1) var<storage, read_write> output: array<f32>;
@compute @workgroup_size(1)
fn main() {
  output[0] = tuning::scaled(2.0);
  output[1] = tuning::gain;
  output[2] = mid::twice();
}
)";

inline void add_tuning(kestrin::Composer& c) {
  add(c, kTuning, "tuning.wgsl");
  add(c, kMid, "mid.wgsl");
}

}  // namespace composer_test
