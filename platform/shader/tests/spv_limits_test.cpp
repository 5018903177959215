// SPIR-V's universal limits: a module at each one is written and spirv-val takes it; one past it
// is refused with a message, never written with a count that spirv-val refuses or that wraps.
#include <algorithm>
#include <functional>

#include "spv_support.hpp"

namespace {

// Structs nested `depth` deep, S0 innermost; `space` holds a variable of the outermost.
std::string nested_structs(int depth, const char* space) {
  std::string s = "struct S0 { v: i32 }\n";
  for (int i = 1; i < depth; ++i)
    s += "struct S" + std::to_string(i) + " { a: S" + std::to_string(i - 1) + " }\n";
  const std::string top = "S" + std::to_string(depth - 1);
  if (std::string_view(space) == "private")
    return s + "var<private> p: " + top + ";\n@compute @workgroup_size(1) fn main() { var s = p; p = s; }\n";
  return s + "@group(0) @binding(0) var<storage, read_write> p: " + top +
         ";\n@compute @workgroup_size(1) fn main() { var s = p; p = s; }\n";
}

// A struct of `scalars` i32 members, then `matrices` mat2x2<f32> (two members each in uniform
// memory, where its columns are split).
std::string wide_struct(int scalars, int matrices, const char* space) {
  std::string s = "struct W {";
  for (int i = 0; i < scalars; ++i) s += " m" + std::to_string(i) + ": i32,";
  for (int i = 0; i < matrices; ++i) s += " x" + std::to_string(i) + ": mat2x2<f32>,";
  s += " }\n";
  if (std::string_view(space) == "private")
    return s + "var<private> p: W;\n@compute @workgroup_size(1) fn main() { var s = p; p = s; }\n";
  return s +
         "@group(0) @binding(0) var<uniform> u: W;\n@group(0) @binding(1) var<storage, read_write> o: i32;\n"
         "@compute @workgroup_size(1) fn main() { let w = u; o = w.m0; }\n";
}

std::string switch_of(int selectors) {
  std::string s =
      "@group(0) @binding(0) var<storage, read_write> o: i32;\n"
      "@compute @workgroup_size(1) fn main() {\n  switch o {\n";
  for (int i = 0; i < selectors; ++i) s += "    case " + std::to_string(i) + " {}\n";
  return s + "    default { o = 1; }\n  }\n}\n";
}

// OpEntryPoint of a compute entry point with no interface is 3 words and its name's.
std::string entry_named(size_t bytes) {
  return "@compute @workgroup_size(1) fn " + std::string(bytes, 'e') + "() {}\n";
}

std::string function_named(size_t bytes) {
  const std::string n(bytes, 'f');
  return "fn " + n + "() {}\n@compute @workgroup_size(1) fn main() { " + n + "(); }\n";
}

// `count` private variables, each stored by the entry point, which reads `inputs` built-ins.
std::string privates(int count, int inputs) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "var<private> p" + std::to_string(i) + ": i32;\n";
  s += "@compute @workgroup_size(1) fn main(";
  if (inputs) s += "@builtin(local_invocation_index) li: u32";
  s += ") {\n";
  for (int i = 0; i < count; ++i) s += "p" + std::to_string(i) + " = 1;\n";
  return s + "}\n";
}

// `count` function-scope variables, spread over functions of at most 65536 each, which the
// entry point calls; the count is the module's, not each function's.
std::string locals(int count) {
  std::string s, calls;
  for (int f = 0; count > 0; ++f) {
    const int here = std::min(count, 65536);
    const std::string name = "f" + std::to_string(f);
    s += "fn " + name + "() {\n";
    for (int i = 0; i < here; ++i) s += "var v" + std::to_string(i) + ": i32;\n";
    s += "}\n";
    calls += name + "(); ";
    count -= here;
  }
  return s + "@compute @workgroup_size(1) fn main() { " + calls + "}\n";
}

struct LimitCase {
  const char* name;
  std::function<std::string()> source;
  const char* refused;  // a part of the writer's message, or null: spirv-val takes the module
};

TEST(SpvLimits, AtEachLimitWrittenPastItRefused) {
  const LimitCase cases[] = {
      {"struct nesting 255", [] { return nested_structs(255, "private"); }, nullptr},
      // Deeper structs are refused by the validator (stack_budget_test.cpp).
      // The block a storage buffer's struct is wrapped in nests one deeper.
      {"struct nesting 254 in a storage block", [] { return nested_structs(254, "storage"); }, nullptr},
      {"struct nesting 255 in a storage block", [] { return nested_structs(255, "storage"); },
       "the block of 'p' nests structs 256 deep, more than SPIR-V's 255"},
      {"16383 struct members", [] { return wide_struct(16383, 0, "private"); }, nullptr},
      {"16384 struct members", [] { return wide_struct(16384, 0, "private"); },
       "struct 'W' has 16384 members in SPIR-V, more than its 16383"},
      // In uniform memory a mat2x2<f32> takes two members, one per column.
      {"16383 members as laid out in uniform memory", [] { return wide_struct(16381, 1, "uniform"); }, nullptr},
      {"16384 members as laid out in uniform memory", [] { return wide_struct(16382, 1, "uniform"); },
       "struct 'W' (as laid out in uniform memory) has 16384 members in SPIR-V, more than its 16383"},
      {"16383 case selectors", [] { return switch_of(16383); }, nullptr},
      {"16384 case selectors", [] { return switch_of(16384); },
       "a switch has 16384 case selectors, more than SPIR-V's 16383"},
      {"32767 case selectors", [] { return switch_of(32767); },
       "a switch has 32767 case selectors, more than SPIR-V's 16383"},
      // 3 + (bytes / 4 + 1) words: 65535 at 262127 bytes.
      {"an OpEntryPoint of 65535 words", [] { return entry_named(262127); }, nullptr},
      {"an OpEntryPoint of 65536 words", [] { return entry_named(262128); },
       "an OpEntryPoint would take 65536 words, more than SPIR-V's 65535"},
      {"65535 module-scope variables", [] { return privates(65535, 0); }, nullptr},
      {"65536 module-scope variables", [] { return privates(65536, 0); },
       "the module has more module-scope variables than SPIR-V's 65535"},
      // A built-in input is a module-scope variable too.
      {"65534 private variables and an input", [] { return privates(65534, 1); }, nullptr},
      {"65535 private variables and an input", [] { return privates(65535, 1); },
       "the module has more module-scope variables than SPIR-V's 65535"},
      {"524287 function-scope variables", [] { return locals(524287); }, nullptr},
      {"524288 function-scope variables", [] { return locals(524288); },
       "the module has more function-scope variables than SPIR-V's 524287"},
      // A debug name is cut to fit rather than refused.
      {"a function named with 1 MiB", [] { return function_named(size_t(1) << 20); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = c.source();
    auto parsed = shader::wgsl::parse(src);
    ASSERT_TRUE(parsed.is_ok()) << shader_test::describe(parsed.error(), src.substr(0, 200));
    const auto& m = parsed.value();
    auto vr = shader::valid::validate(m, shader::valid::AllFlags, shader::valid::AllCapabilities);
    ASSERT_TRUE(vr.is_ok()) << shader_test::describe(vr.error());
    auto r = shader::back::spv::write(m, vr.value(), {});
    if (c.refused) {
      EXPECT_FALSE(r.is_ok()) << "written";
      if (!r.is_ok()) {
        EXPECT_EQ(r.error().message, c.refused);
      }
      continue;
    }
    EXPECT_TRUE(r.is_ok()) << r.error().message;
    if (!r.is_ok()) continue;
    auto v = spv_test::spirv_val(r.value());
    EXPECT_TRUE(v.ok) << v.output.substr(0, 2000);
  }
}

}  // namespace
