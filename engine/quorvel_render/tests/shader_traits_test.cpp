// Module traits read from parsed WGSL: what a fragment stage may do besides its colour outputs,
// the highest bind group a module declares, and the bindings its entry points' code reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_render/render_resource/shader_traits.hpp"
#include "shader/ir.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

using quorvel_render::render_resource::shader_traits::shader_traits;

// Parses each row's WGSL and compares two traits of the result. The two discard rows that share
// the function cut differ only in whether fs calls it, so they pin that an effect counts when an
// entry point's code reaches it, not when it is merely declared.
TEST(ShaderTraits, ATableOfFragmentModules) {
  struct Case {
    const char* name;
    std::string source;
    // False as soon as a fragment stage can discard, output a depth or sample mask, or declare
    // writable storage that it uses. Reading does not count: the uniform and the read-only storage
    // buffer both leave it true.
    bool writes_only_outputs;
    // Signed, because -1 stands for a module that declares no bindings and 0 is a real group. The
    // uniform in group 2 gives 2, although groups 0 and 1 are not declared.
    int max_group;
  };
  const std::string plain_out = "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }\n";
  const Case cases[] = {
      {"colour only", plain_out, true, -1},
      {"a uniform in group 2",
       "@group(2) @binding(0) var<uniform> c: vec4<f32>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return c; }\n",
       true, 2},
      {"discard in a called function",
       "fn cut(a: f32) { if a < 0.5 { discard; } }\n"
       "@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> { cut(p.x); return vec4<f32>(1.0); }\n",
       false, -1},
      {"discard in a function no entry point calls",
       "fn cut(a: f32) { if a < 0.5 { discard; } }\n" + plain_out, true, -1},
      {"discard in a loop",
       "@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {\n"
       "  for (var i = 0; i < 2; i++) { if p.x > f32(i) { discard; } }\n  return vec4<f32>(1.0);\n}\n",
       false, -1},
      {"a depth output",
       "struct Out { @location(0) c: vec4<f32>, @builtin(frag_depth) d: f32 }\n"
       "@fragment fn fs() -> Out { return Out(vec4<f32>(1.0), 0.5); }\n",
       false, -1},
      {"a sample mask output",
       "@fragment fn fs() -> @builtin(sample_mask) u32 { return 1u; }\n", false, -1},
      {"a read-write storage buffer",
       "@group(0) @binding(3) var<storage, read_write> n: array<u32>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { n[0] = 1u; return vec4<f32>(1.0); }\n",
       false, 0},
      {"a read-only storage buffer",
       "@group(1) @binding(0) var<storage, read> n: array<f32>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(n[0]); }\n",
       true, 1},
      {"a storage texture",
       "@group(0) @binding(0) var t: texture_storage_2d<rgba8unorm, write>;\n"
       "@fragment fn fs() -> @location(0) vec4<f32> { textureStore(t, vec2<i32>(0), vec4<f32>(1.0)); return vec4<f32>(1.0); }\n",
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = shader::wgsl::parse(c.source);
    // An assertion and not an expectation, since value() below needs a successful parse. It ends
    // the whole test, so the rows after a failed one are not run.
    ASSERT_TRUE(module.is_ok());
    const auto t = shader_traits(module.value());
    EXPECT_EQ(t.writes_only_outputs, c.writes_only_outputs);
    EXPECT_EQ(t.max_group, c.max_group);
  }
}

// Only globals named by code an entry point reaches count; a module imports far more bindings
// than any one stage samples (the view's shadow maps in an unlit material's module).
TEST(ShaderTraits, TheBindingsAnEntryPointReaches) {
  struct Case {
    const char* name;
    std::string source;
    // Compared element by element, so order and duplicates matter. The rows list keys in ascending
    // order whatever order the code names them in: the two-levels-down row reads c first, yet
    // group 0's bindings 2 and 3 come before group 1's.
    std::vector<std::uint64_t> reached;  // group << 32 | binding
  };
  // Put in front of every row's code, so the four declarations stay the same and only the function
  // bodies decide what is reached.
  const std::string decls =
      "@group(0) @binding(2) var shadows: texture_depth_2d;\n"
      "@group(0) @binding(3) var cmp: sampler_comparison;\n"
      "@group(1) @binding(0) var<uniform> c: vec4<f32>;\n"
      "@group(2) @binding(5) var<storage, read> n: array<f32>;\n";
  // A single call that names two globals, the texture and its comparison sampler, so reaching lit
  // adds both keys 2 and 3.
  const std::string lookup = "fn lit(p: vec2<f32>) -> f32 { return textureSampleCompare(shadows, cmp, p, 0.5); }\n";
  // The group sits in the upper 32 bits and the binding in the lower. The value is widened before
  // the shift, as shifting a 32-bit integer by 32 is undefined. Group 2, binding 5 becomes 2 *
  // 2^32 + 5.
  const std::uint64_t g0b2 = 2, g0b3 = 3, g1b0 = std::uint64_t(1) << 32, g2b5 = (std::uint64_t(2) << 32) | 5;
  const Case cases[] = {
      {"declared, never named", decls + "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }\n", {}},
      {"named by the entry point", decls + "@fragment fn fs() -> @location(0) vec4<f32> { return c; }\n", {g1b0}},
      {"through a called function", decls + lookup +
           "@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> { return vec4<f32>(lit(p.xy)); }\n",
       {g0b2, g0b3}},
      {"in a function no entry point calls", decls + lookup +
           "@fragment fn fs() -> @location(0) vec4<f32> { return c; }\n",
       {g1b0}},
      {"a call two levels down, inside a branch and a loop", decls + lookup +
           "fn twice(p: vec2<f32>) -> f32 { var s = 0.0; for (var i = 0; i < 2; i++) { s += lit(p); } return s; }\n"
           "@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {\n"
           "  var v = c;\n  if p.x > 1.0 { v.x = twice(p.xy) + n[0]; }\n  return v;\n}\n",
       {g0b2, g0b3, g1b0, g2b5}},
      {"two entry points, each its own", decls + lookup +
           "@vertex fn vs() -> @builtin(position) vec4<f32> { return vec4<f32>(n[1]); }\n"
           "@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> { return vec4<f32>(lit(p.xy)); }\n",
       {g0b2, g0b3, g2b5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto module = shader::wgsl::parse(c.source);
    ASSERT_TRUE(module.is_ok());
    const auto t = shader_traits(module.value());
    EXPECT_EQ(t.reached_bindings, c.reached);
    // Asks about all four declared bindings in every row, so the ones not reached must answer
    // false as surely as the reached ones answer true.
    for (const std::uint64_t b : {g0b2, g0b3, g1b0, g2b5}) {
      const bool listed = std::find(c.reached.begin(), c.reached.end(), b) != c.reached.end();
      // Splits the key again: the shift leaves the group, and the narrowing cast drops the upper
      // half and leaves the binding. For g2b5 that asks about group 2, binding 5.
      EXPECT_EQ(t.reaches_binding(std::uint32_t(b >> 32), std::uint32_t(b)), listed) << b;
    }
  }
  // Traits of no module read may reach anything.
  const quorvel_render::render_resource::shader_traits::ShaderTraits unknown;
  // A default-constructed value differs from a parsed module that reaches nothing: the first row
  // answers false for these same four keys.
  for (const std::uint64_t b : {g0b2, g0b3, g1b0, g2b5})
    EXPECT_TRUE(unknown.reaches_binding(std::uint32_t(b >> 32), std::uint32_t(b))) << b;
}

}  // namespace
