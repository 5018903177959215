// Module-scope order is free: chains of declarations go through every stage, declared user
// first or dependency first, on the front end's promised stack.
#include <algorithm>
#include <functional>

#include "shader/back/wgsl/writer.hpp"
#include "spv_support.hpp"
#include "support.hpp"

using namespace shader;

namespace {

using shader_test::on_stack;

// A chain of n declarations: link(k, n) declares link k, which refers to link k + 1 (the last
// to none); tail is the rest of the module. Caller first writes link 0 first.
std::string chain(int n, bool caller_first, const std::function<std::string(int, int)>& link, const std::string& tail) {
  std::string src = tail;
  for (int i = 0; i < n; ++i) src += link(caller_first ? i : n - 1 - i, n);
  return src;
}

std::string s(int k) { return std::to_string(k); }

struct Chain {
  const char* name;
  int size;
  std::function<std::string(int, int)> link;
  std::string tail;
  bool write_at_size = true;  // the WGSL writer, slow on a long chain of calls with values, only at kShort
};

// spirv-val takes seconds on 10,000 functions: it runs over chains this long.
constexpr int kShort = 1000;

const std::vector<Chain>& chains() {
  static const std::vector<Chain> all = {
      {"pointer passed down calls", 10000,
       [](int k, int n) {
         return k + 1 < n ? "fn f" + s(k) + "(p: ptr<function, i32>) { f" + s(k + 1) + "(p); }\n"
                          : "fn f" + s(k) + "(p: ptr<function, i32>) { *p = *p + 1; }\n";
       },
       "@compute @workgroup_size(1) fn main() { var x = 0; f0(&x); }\n"},
      {"workgroupBarrier at the bottom of a call chain", 10000,
       [](int k, int n) {
         return k + 1 < n ? "fn f" + s(k) + "() { f" + s(k + 1) + "(); }\n"
                          : "fn f" + s(k) + "() { workgroupBarrier(); }\n";
       },
       "@compute @workgroup_size(1) fn main() { f0(); }\n"},
      {"calls with values", 10000,
       [](int k, int n) {
         return k + 1 < n ? "fn f" + s(k) + "(a: i32) -> i32 { let b = f" + s(k + 1) + "(a + 1) * 2; return b; }\n"
                          : "fn f" + s(k) + "(a: i32) -> i32 { return a; }\n";
       },
       "@group(0) @binding(0) var<storage, read_write> out: i32;\n"
       "@compute @workgroup_size(1) fn main() { out = f0(1); }\n",
       false},
      {"const chain", 10000,
       [](int k, int n) {
         return k + 1 < n ? "const c" + s(k) + " = c" + s(k + 1) + " + 1;\n" : "const c" + s(k) + " = 1;\n";
       },
       "@group(0) @binding(0) var<storage, read_write> out: i32;\n"
       "@compute @workgroup_size(1) fn main() { out = c0; }\n"},
      {"override chain", 10000,
       [](int k, int n) {
         return k + 1 < n ? "override o" + s(k) + " = o" + s(k + 1) + " + 1;\n" : "override o" + s(k) + ": i32 = 1;\n";
       },
       "@group(0) @binding(0) var<storage, read_write> out: i32;\n"
       "@compute @workgroup_size(1) fn main() { out = o0; }\n"},
      {"alias chain", 100000,
       [](int k, int n) {
         return "alias A" + s(k) + " = " + (k + 1 < n ? "A" + s(k + 1) : std::string("i32")) + ";\n";
       },
       "@group(0) @binding(0) var<storage, read_write> out: A0;\n"
       "@compute @workgroup_size(1) fn main() { out = A0(3); }\n"},
      {"struct chain", 200,
       [](int k, int n) {
         return "struct S" + s(k) + " { m: " + (k + 1 < n ? "S" + s(k + 1) : std::string("i32")) + " }\n";
       },
       "@group(0) @binding(0) var<storage, read_write> out: S0;\n"
       "@compute @workgroup_size(1) fn main() { var x: S0; out = x; }\n"},
  };
  return all;
}

// What every stage makes of a module: empty when it goes through all of them, else the first
// stage's message.
std::string verdict(const std::string& src, bool spirv_val, bool write) {
  auto m = wgsl::parse(src);
  if (!m.is_ok()) return "parse: " + m.error().message;
  auto info = valid::validate(m.value(), valid::AllFlags, valid::AllCapabilities);
  if (!info.is_ok()) return "validate: " + info.error().message;
  auto words = back::spv::write(m.value(), info.value(), {});
  if (!words.is_ok()) return "spv: " + words.error().message;
  if (spirv_val)
    if (auto val = spv_test::spirv_val(words.value()); !val.ok) return "spirv-val: " + val.output;
  if (!write) return {};
  auto text = back::wgsl::write(m.value(), info.value(), back::wgsl::Overrides);
  if (!text.is_ok()) return "wgsl: " + text.error().message;
  auto again = wgsl::parse(text.value());
  if (!again.is_ok()) return "read back: " + again.error().message;
  auto again_info = valid::validate(again.value(), valid::AllFlags, valid::AllCapabilities);
  if (!again_info.is_ok()) return "read back: " + again_info.error().message;
  return {};
}

TEST(DeclOrder, LongChainsGoThroughEveryStageInEitherOrder) {
  for (const Chain& c : chains()) {
    for (bool caller_first : {true, false}) {
      for (int n : {c.size, std::min(c.size, kShort)}) {
        SCOPED_TRACE(std::string(c.name) + " of " + s(n) + (caller_first ? ", user first" : ", dependency first"));
        const std::string src = chain(n, caller_first, c.link, c.tail);
        const bool whole = n <= kShort;
        std::string v = "not run";
        on_stack(wgsl::kStackNeeded, [&] { v = verdict(src, whole, whole || c.write_at_size); });
        EXPECT_EQ(v, "");
      }
    }
  }
}

// A fault at a chain's far end is refused with one message, the same in either order.
TEST(DeclOrder, AFaultAtTheEndOfAChainIsNamedInEitherOrder) {
  auto link = [](int k, int n) {
    return k + 1 < n ? "override o" + s(k) + " = o" + s(k + 1) + " + 1;\n" : "override o" + s(k) + ": i32;\n";
  };
  const std::string tail =
      "@group(0) @binding(0) var<storage, read_write> out: i32;\n"
      "@compute @workgroup_size(1) fn main() { out = o0; }\n";
  for (bool caller_first : {true, false}) {
    SCOPED_TRACE(caller_first ? "user first" : "dependency first");
    const std::string src = chain(10000, caller_first, link, tail);
    std::string v = "not run";
    on_stack(wgsl::kStackNeeded, [&] { v = verdict(src, false, false); });
    EXPECT_NE(v.find("spv: "), std::string::npos) << v;
    EXPECT_NE(v.find("the override 'o9999' has no value and no initialiser"), std::string::npos) << v;
  }
}

// Past the nesting SPIR-V takes, lowering still reads a struct chain in either order.
TEST(DeclOrder, DeepStructChainsLowerInEitherOrder) {
  const Chain& c = chains().back();
  for (bool caller_first : {true, false}) {
    SCOPED_TRACE(caller_first ? "user first" : "dependency first");
    const std::string src = chain(10000, caller_first, c.link, c.tail);
    on_stack(wgsl::kStackNeeded, [&] {
      auto m = wgsl::parse(src);
      EXPECT_TRUE(m.is_ok()) << m.error().message;
    });
  }
}

// A shallow expression in each link is no deep expression, however long the chain above it.
TEST(DeclOrder, ExpressionDepthIsCountedPerDeclaration) {
  for (int n : {201, 450}) {
    for (const Chain& c : chains()) {
      SCOPED_TRACE(std::string(c.name) + " of " + s(n));
      const std::string src = chain(n, true, c.link, c.tail);
      auto m = wgsl::parse(src);
      EXPECT_TRUE(m.is_ok()) << m.error().message;
    }
  }
}

TEST(DeclOrder, CyclesAreRefusedNamingADeclarationOfTheCycle) {
  struct Case {
    const char* name;
    std::string src;
    const char* decl;  // the declaration the message names
  };
  const Case cases[] = {
      {"two functions", "fn a() { b(); }\nfn b() { a(); }\n", "a"},
      {"a function calling itself", "fn a() { if (false) { a(); } }\n", "a"},
      {"constants", "const x = y + 1;\nconst y = x;\n", "x"},
      {"overrides", "override x = y + 1;\noverride y: i32 = x;\n", "x"},
      {"aliases", "alias X = array<Y, 2>;\nalias Y = X;\n", "X"},
      {"a struct through an alias", "struct S { m: T }\nalias T = S;\n", "S"},
      {"a long call cycle",
       chain(
           10000, true, [](int k, int n) { return "fn f" + s(k) + "() { f" + s((k + 1) % n) + "(); }\n"; }, ""),
       "f0"},
      {"a long constant cycle",
       chain(
           10000, false, [](int k, int n) { return "const c" + s(k) + " = c" + s((k + 1) % n) + ";\n"; }, ""),
       "c9999"},
  };
  on_stack(wgsl::kStackNeeded, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto m = wgsl::parse(c.src);
      ASSERT_FALSE(m.is_ok());
      EXPECT_EQ(m.error().message, "declaration of '" + std::string(c.decl) + "' is cyclic");
      ASSERT_FALSE(m.error().labels.empty());
      const Span sp = m.error().labels[0].span;
      EXPECT_EQ(c.src.substr(sp.start, sp.end - sp.start), c.decl);
    }
  });
}

// A name means what is in scope where it is written: a local hides a declaration, and a
// caller's locals do not reach its callee, wherever the callee is declared.
TEST(DeclOrder, NamesResolveWhereTheyAreWritten) {
  const char* cases[] = {
      "alias T = i32;\nfn caller() -> i32 { const T = 1; return g(T); }\nfn g(a: T) -> T { return a; }\n",
      "const N = 2;\nfn caller() -> i32 { const N = 3; var a: array<i32, N>; return g(array<i32, 2>()); }\n"
      "fn g(a: array<i32, N>) -> i32 { return a[1]; }\n",
      "fn g() -> i32 { let g = 2; return g; }\n",
      "fn h(h: i32) -> i32 { return h; }\n",
      "const c = 1;\nfn f() -> i32 { let c = c + 1; return c; }\n",
      "fn f() -> i32 { { let f = 1; } for (var f = 0; f < 2; f++) { } return 3; }\nfn k() -> i32 { return f(); }\n",
      "struct S { m: i32 }\nfn S2() -> i32 { const S = 3; return S; }\n",
      "fn f() -> i32 { var x = 1; loop { let f = x; continuing { x = f + 1; break if x > 3; } } return x; }\n",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    auto m = wgsl::parse(c);
    EXPECT_TRUE(m.is_ok()) << m.error().message;
  }
}

}  // namespace
