// Pointer parameters in every address space WGSL allows them, to whole variables and to parts
// of them: each validates and its SPIR-V passes spirv-val.
#include "spv_support.hpp"

namespace {

// Feeds small compute shaders that pass pointers to functions through parsing, validation, writing
// and spirv-val. The first test walks a table of address spaces and pointer targets, one row of
// this type per shader. The second builds its shaders with wide_call to press against the limit of
// 255 parameters, where an index that has to travel with a pointer competes with the ordinary
// arguments. Both hand their sources to expect_valid_spirv, which checks that the SPIR-V is valid
// but does not run it.
struct SpvPointerArgsCase {
  const char* name;
  const char* src;
};

TEST(SpvPointerArguments, EachPassesSpirvVal) {
  // Each shader writes to o, mostly something read back through or after the call, so the
  // pointer's target is in use. In the row passed on through a pointer parameter, main hands a to
  // f, f hands it to g with index 1, g stores 1 in a[1], and main copies that to o[0]. The rows on
  // parts point at a matrix column, an array element and a struct member instead of a whole
  // variable.
  const SpvPointerArgsCase cases[] = {
      {"function, whole local",
       "@group(0) @binding(0) var<storage, read_write> o: array<f32, 4>;\n"
       "fn f(p: ptr<function, vec4<f32>>) -> f32 { (*p).x = 2.0; return (*p).y; }\n"
       "@compute @workgroup_size(1) fn main() { var v = vec4(1.0); o[0] = f(&v); }"},
      {"function, through a let",
       "@group(0) @binding(0) var<storage, read_write> o: array<i32, 4>;\n"
       "fn f(p: ptr<function, i32>) { *p += 1; }\n"
       "@compute @workgroup_size(1) fn main() { var v = 1; let q = &v; f(q); o[0] = v; }"},
      {"function, passed on through a pointer parameter",
       "@group(0) @binding(0) var<storage, read_write> o: array<i32, 4>;\n"
       "fn g(p: ptr<function, array<i32, 3>>, i: i32) { (*p)[i] = i; }\n"
       "fn f(p: ptr<function, array<i32, 3>>) { g(p, 1); }\n"
       "@compute @workgroup_size(1) fn main() { var a: array<i32, 3>; f(&a); o[0] = a[1]; }"},
      {"private, whole struct",
       "struct S { a: vec4<f32>, m: mat2x2<f32> }\nvar<private> s: S;\n"
       "@group(0) @binding(0) var<storage, read_write> o: array<f32, 4>;\n"
       "fn f(p: ptr<private, S>) -> f32 { (*p).m[1] = vec2(3.0); return (*p).a.x + (*p).m[1].y; }\n"
       "@compute @workgroup_size(1) fn main() { o[0] = f(&s); }"},
      {"private, passed on",
       "var<private> n: u32;\n@group(0) @binding(0) var<storage, read_write> o: array<u32, 4>;\n"
       "fn g(p: ptr<private, u32>) { *p = 7u; }\nfn f(p: ptr<private, u32>) { g(p); }\n"
       "@compute @workgroup_size(1) fn main() { f(&n); o[0] = n; }"},
      {"workgroup",
       "var<workgroup> w: array<u32, 4>;\n@group(0) @binding(0) var<storage, read_write> o: array<u32, 4>;\n"
       "fn f(p: ptr<workgroup, array<u32, 4>>) -> u32 { (*p)[0] = 1u; return (*p)[1]; }\n"
       "@compute @workgroup_size(1) fn main() { o[0] = f(&w); }"},
      {"uniform",
       "struct U { a: vec4<f32> }\n@group(0) @binding(0) var<uniform> u: U;\n"
       "@group(0) @binding(1) var<storage, read_write> o: array<vec4<f32>, 4>;\n"
       "fn f(p: ptr<uniform, U>) -> vec4<f32> { return (*p).a; }\n"
       "@compute @workgroup_size(1) fn main() { o[0] = f(&u); }"},
      {"uniform, matrix of two rows",
       "@group(0) @binding(0) var<uniform> u: mat2x2<f32>;\n"
       "@group(0) @binding(1) var<storage, read_write> o: vec2<f32>;\n"
       "fn first(p: ptr<uniform, mat2x2<f32>>) -> vec2<f32> { return (*p)[0]; }\n"
       "@compute @workgroup_size(1) fn main() { o = first(&u); }"},
      {"storage, read",
       "@group(0) @binding(0) var<storage, read> s: array<u32, 4>;\n"
       "@group(0) @binding(1) var<storage, read_write> o: array<u32, 4>;\n"
       "fn f(p: ptr<storage, array<u32, 4>, read>) -> u32 { return (*p)[2]; }\n"
       "@compute @workgroup_size(1) fn main() { o[0] = f(&s); }"},
      {"storage, read_write, runtime-sized",
       "@group(0) @binding(0) var<storage, read_write> o: array<u32>;\n"
       "fn f(p: ptr<storage, array<u32>, read_write>) { (*p)[0] = arrayLength(p); }\n"
       "@compute @workgroup_size(1) fn main() { f(&o); }"},
      {"part of a local",
       "@group(0) @binding(0) var<storage, read_write> o: array<f32, 4>;\n"
       "fn h(p: ptr<function, vec4<f32>>) { (*p).z = 3.0; }\n"
       "@compute @workgroup_size(1) fn main() { var m = mat2x4(vec4(1.0), vec4(2.0)); h(&m[1]); o[0] = m[1].z; }"},
      {"element of a private array",
       "var<private> a: array<f32, 4>;\n"
       "@group(0) @binding(0) var<storage, read_write> o: array<f32, 4>;\n"
       "fn h(p: ptr<private, f32>) { *p = 3.0; }\n"
       "@compute @workgroup_size(1) fn main() { h(&a[1]); o[0] = a[1]; }"},
      {"member through a pointer parameter",
       "struct S { a: i32, b: i32 }\n"
       "@group(0) @binding(0) var<storage, read_write> o: array<i32, 4>;\n"
       "fn g(p: ptr<function, i32>) { *p = 2; }\nfn f(p: ptr<function, S>) { g(&(*p).b); }\n"
       "@compute @workgroup_size(1) fn main() { var s: S; f(&s); o[0] = s.b; }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spv_test::expect_valid_spirv(c.src);
  }
}

// WGSL's limits: a function takes at most 255 parameters. SPIR-V's OpTypeFunction takes as many,
// so a call whose pointers' routes would pass more keeps its constant indices in the route and
// passes its values in one struct past that.
std::string wide_call(int params, const char* pointer, const char* pointer_type = "ptr<function, i32>") {
  // The pointer itself counts towards params, so the loop adds params - 1 integers. With params 3
  // and pointer &a[2] the strings become fn f(p: ptr<function, i32>, x1: i32, x2: i32 and f(&a[2],
  // 1, 2, both still open; the closing parenthesis is added below. The body reads x1, so params
  // must be at least 2.
  std::string decl = std::string("fn f(p: ") + pointer_type, call = std::string("f(") + pointer;
  for (int i = 1; i < params; ++i) {
    decl += ", x" + std::to_string(i) + ": i32";
    call += ", " + std::to_string(i);
  }
  // The names a, k and g are declared in every shader, so the pointer argument may use each of
  // them, as long as pointer_type names the matching address space: function for a, private for g.
  // The call is written twice, giving f two call sites with the same arguments.
  return decl +
         ") -> i32 { return *p + x1; }\n"
         "var<private> g: array<i32, 4>;\n"
         "@group(0) @binding(0) var<storage, read_write> o: array<i32, 4>;\n"
         "@compute @workgroup_size(1) fn main() {\n"
         "  var a: array<i32, 4>; var k = 1;\n"
         "  o[0] = " +
         call + ");\n  o[1] = " + call + ");\n}\n";
}

// With 255 parameters there is no room left for a separate index, whether the element is constant
// or chosen by k at run time. With 254 exactly one more value fits, which covers the last count
// before the limit.
TEST(SpvPointerArguments, CallsKeepWithinSpirvsParameterLimit) {
  const struct {
    const char* name;
    std::string src;
  } cases[] = {
      {"constant element of a local", wide_call(255, "&a[2]")},
      {"dynamic element of a local", wide_call(255, "&a[k]")},
      {"dynamic element of a private array", wide_call(255, "&g[k]", "ptr<private, i32>")},
      {"one short of the limit", wide_call(254, "&a[k]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spv_test::expect_valid_spirv(c.src);
  }
  // One parameter too many is refused by the parser already, so this source never gets to the
  // validator or the writer.
  auto over = shader::wgsl::parse(wide_call(256, "&a[2]"));
  ASSERT_FALSE(over.is_ok());
  // Looks for a part of the message only, so text around it may change.
  EXPECT_NE(over.error().message.find("a function takes at most 255 parameters"), std::string::npos)
      << over.error().message;
}

}  // namespace
