// Module traits read from parsed WGSL: what a fragment stage may do besides its colour outputs,
// and the highest bind group a module declares.
#include <gtest/gtest.h>

#include <string>

#include "quorvel_render/render_resource/shader_traits.hpp"
#include "shader/ir.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

using quorvel_render::render_resource::shader_traits::shader_traits;

TEST(ShaderTraits, ATableOfFragmentModules) {
  struct Case {
    const char* name;
    std::string source;
    bool writes_only_outputs;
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
    ASSERT_TRUE(module.is_ok());
    const auto t = shader_traits(module.value());
    EXPECT_EQ(t.writes_only_outputs, c.writes_only_outputs);
    EXPECT_EQ(t.max_group, c.max_group);
  }
}

}  // namespace
