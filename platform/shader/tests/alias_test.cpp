// WGSL's alias analysis: pointer arguments of one call that share a root, or that point into a
// module-scope variable the callee names itself, where one of the accesses writes.
#include "support.hpp"

using namespace shader;
using shader_test::describe;
using shader_test::parse_ok;

namespace {

// Each row of a table is one WGSL program that is parsed, validated with all flags and
// capabilities, and compared with the verdict the row expects. A refused row must produce an error
// that blames the calling function `g` and contains the row's cause. Many rows start with the
// shared prelude `kWrites`, whose functions differ only in how they use their two pointers: `both`
// writes both, `copy` writes `p` and reads `q`, `second` writes only `q`, and `sum` only reads. A
// row that uses the prelude must not declare those names, or the private variable `x`, again.
constexpr const char* kWrites =
    "var<private> x: i32;\n"
    "fn both(p: ptr<function, i32>, q: ptr<function, i32>) { *p = 1; *q = 2; }\n"
    "fn copy(p: ptr<function, i32>, q: ptr<function, i32>) { *p = *q; }\n"
    "fn second(p: ptr<function, i32>, q: ptr<function, i32>) { *q = 1; }\n"
    "fn sum(p: ptr<function, i32>, q: ptr<function, i32>) -> i32 { return *p + *q; }\n";

// `src` owns its text because many rows build it by appending to the prelude, while the other two
// members point at literals. `cause` is searched for as a substring, so a row can quote just the
// part of the message it is about.
struct AliasCase {
  const char* name;
  std::string src;
  const char* cause;  // nullptr: the module is valid
};

// The rows pin down that aliasing is judged by the root variable, not by the place inside it:
// `&a[0]` and `&a[1]` can never overlap, yet both count as `a` and the call is refused. Accesses
// also carry through calls. `chain` dereferences nothing itself, but it hands `p` to `copy`, which
// writes it, so `chain(&a, &a)` is reported as a write through the `p` of `chain`. Every refused
// program puts the offending call in a function named `g`, which the checks below the table rely
// on.
TEST(AliasAnalysis, RefusesAliasedWritesAndKeepsTheRest) {
  const std::string w = kWrites;
  const AliasCase cases[] = {
      {"one private variable twice",
       "var<private> pa: i32;\n"
       "fn f(p: ptr<private, i32>, q: ptr<private, i32>) { *p = 1; *q = 2; }\n"
       "fn g() { f(&pa, &pa); }",
       "Arguments 0 and 1 of 'f' both point into 'pa', and 'f' writes through parameter 'p'"},
      {"one function variable twice", w + "fn g() { var a = 0; both(&a, &a); }", "both point into 'a'"},
      // WGSL's rule refuses it though the other parameter is never accessed.
      {"only the second parameter written, the first unused", w + "fn g() { var a = 0; second(&a, &a); }",
       "writes through parameter 'q', though it never accesses 'p'"},
      {"two elements of one array", w + "fn g() { var a: array<i32, 4>; second(&a[0], &a[1]); }",
       "both point into 'a'"},
      {"an element at a run-time index", w + "fn g(i: i32) { var a: array<i32, 4>; copy(&a[i], &a[0]); }",
       "both point into 'a'"},
      {"two members of one structure",
       w + "struct S { u: i32, v: i32 }\nfn g() { var s: S; copy(&s.u, &s.v); }", "both point into 's'"},
      {"a let of a pointer", w + "fn g() { var a = 0; let p = &a; let r = p; copy(r, &a); }",
       "both point into 'a'"},
      {"a pointer parameter passed twice", w + "fn g(p: ptr<function, i32>) { copy(p, p); }",
       "both point into 'p'"},
      {"a call chain",
       w + "fn chain(p: ptr<function, i32>, q: ptr<function, i32>) { copy(p, q); }\n"
           "fn g() { var a = 0; chain(&a, &a); }",
       "Arguments 0 and 1 of 'chain' both point into 'a', and 'chain' writes through parameter 'p'"},
      {"atomics",
       "var<workgroup> t: atomic<u32>;\n"
       "fn f(p: ptr<workgroup, atomic<u32>>, q: ptr<workgroup, atomic<u32>>) -> u32 {\n"
       "  return atomicAdd(p, 1u) + atomicLoad(q); }\n"
       "fn g() { _ = f(&t, &t); }",
       "both point into 't'"},
      {"an atomic store",
       "var<workgroup> t: atomic<u32>;\n"
       "fn f(p: ptr<workgroup, atomic<u32>>, q: ptr<workgroup, atomic<u32>>) -> u32 {\n"
       "  atomicStore(p, 1u); return atomicLoad(q); }\n"
       "fn g() { _ = f(&t, &t); }",
       "both point into 't'"},
      {"elements of one storage buffer",
       "@group(0) @binding(0) var<storage, read_write> b: array<i32>;\n"
       "fn f(p: ptr<storage, i32, read_write>, q: ptr<storage, i32, read_write>) { *p = *q; }\n"
       "fn g() { f(&b[0], &b[1]); }",
       "both point into 'b'"},
      {"written through the parameter, the global read",
       w + "fn f(p: ptr<private, i32>) { *p = x; }\nfn g() { f(&x); }",
       "Argument 0 of 'f' points into 'x', which 'f' also reads as a module-scope variable, and 'f' writes through "
       "parameter 'p'"},
      {"read through the parameter, the global written",
       w + "fn f(p: ptr<private, i32>) { x = *p; }\nfn g() { f(&x); }",
       "which 'f' also writes as a module-scope variable, and 'f' reads through parameter 'p'"},
      {"written both ways", w + "fn f(p: ptr<private, i32>) { *p = 1; x = 2; }\nfn g() { f(&x); }",
       "also writes as a module-scope variable, and 'f' writes through"},
      {"the global written by a callee",
       w + "fn put() { x = 1; }\nfn f(p: ptr<private, i32>) -> i32 { put(); return *p; }\nfn g() { _ = f(&x); }",
       "which 'f' also writes"},
      {"the global written through a callee's pointer parameter",
       w + "fn put(p: ptr<private, i32>) { *p = 1; }\n"
           "fn f(p: ptr<private, i32>) -> i32 { put(&x); return *p; }\nfn g() { _ = f(&x); }",
       "which 'f' also writes"},
      {"the global read by workgroupUniformLoad",
       "var<workgroup> v: i32;\n"
       "fn f(p: ptr<workgroup, i32>) -> i32 { *p = 1; return workgroupUniformLoad(&v); }\n"
       "fn g() { _ = f(&v); }",
       "which 'f' also reads"},
      // Allowed: reads only, distinct roots, values.
      {"two reads of one variable", w + "fn g() { var a = 0; _ = sum(&a, &a); }", nullptr},
      {"two reads of one global",
       "var<private> pa: i32;\n"
       "fn f(p: ptr<private, i32>, q: ptr<private, i32>) -> i32 { return *p + *q; }\n"
       "fn g() { _ = f(&pa, &pa); }",
       nullptr},
      {"distinct variables", w + "fn g() { var a = 0; var b = 0; both(&a, &b); copy(&b, &a); }", nullptr},
      {"distinct parameters", w + "fn g(p: ptr<function, i32>, q: ptr<function, i32>) { copy(p, q); }", nullptr},
      {"the global read both ways", w + "fn f(p: ptr<private, i32>) -> i32 { return x + *p; }\nfn g() { _ = f(&x); }",
       nullptr},
      {"the global untouched by the callee",
       w + "fn put(p: ptr<private, i32>) { *p = 1; }\nfn g() { put(&x); x = 2; put(&x); }", nullptr},
      {"a loaded value beside the pointer",
       w + "fn f(p: ptr<private, i32>, v: i32) { *p = v; }\nfn g() { f(&x, x); }", nullptr},
      {"two atomic loads",
       "var<workgroup> t: atomic<u32>;\n"
       "fn f(p: ptr<workgroup, atomic<u32>>, q: ptr<workgroup, atomic<u32>>) -> u32 {\n"
       "  return atomicLoad(p) + atomicLoad(q); }\n"
       "fn g() { _ = f(&t, &t); }",
       nullptr},
  };
  // The trace adds the row's name to any failure inside the loop, since the assertions themselves
  // are the same for every row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refused programs have to parse as well: they are well-formed WGSL, and the verdict under
    // test is the one `validate` gives on the module.
    ir::Module m = parse_ok(c.src);
    auto v = valid::validate(m, valid::AllFlags, valid::AllCapabilities);
    if (!c.cause) {
      // The streamed text is evaluated only when the expectation fails, so `error()` is not called
      // on a successful result.
      EXPECT_TRUE(v.is_ok()) << describe(v.error());
      continue;
    }
    // A fatal assertion here would leave the whole test and hide the remaining rows. Recording the
    // failure and continuing keeps them running, and also keeps the lines below from asking a
    // successful result for its error.
    if (v.is_ok()) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    // The message itself has to name the caller `g`, because the callee is valid on its own and
    // only this call makes it alias.
    EXPECT_NE(v.error().message.find("'g' is invalid"), std::string::npos) << describe(v.error());
    // The cause is looked up in the described error rather than in `message`, which the check
    // above uses.
    EXPECT_NE(describe(v.error()).find(c.cause), std::string::npos) << describe(v.error());
  }
}

}  // namespace
