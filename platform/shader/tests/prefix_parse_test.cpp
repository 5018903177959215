// A text's rest parsed first and its prefix parsed in front of it later must lower exactly as
// the whole text parsed at once: same items in the same order, same spans, same errors.
#include <gtest/gtest.h>

#include <string>

#include "shader/wgsl/ast.hpp"
#include "shader/wgsl/parse.hpp"

namespace prefix_parse_test_local {
namespace {

using namespace shader;

// Checks that WGSL taken through the front end in pieces gives what it gives in one go. The
// PrefixParse tests parse the rest into a tree, let parse_prefix add the declarations in front,
// and set the lowered tree or the error against parse on the whole text. The BodiesParsedAgain
// tests set parse against whole_tree, which builds a full tree before lowering it. Lowered results
// meet in expect_same, which matches two errors label by label or two modules part by part and
// takes the source positions from spans_of.
std::string spans_of(const ir::Module& m) {
  std::string out;
  for (size_t i = 0; i < m.types.size(); ++i) out += m.types.span(m.types.handle_at(i)).debug_format();
  // The bar marks where one list of spans ends, so a span that moves from the types to the global
  // variables changes the text.
  out += "|";
  for (size_t i = 0; i < m.global_variables.size(); ++i)
    out += m.global_variables.span(m.global_variables.handle_at(i)).debug_format();
  out += "|";
  auto fn = [&](const ir::Function& f) {
    for (size_t i = 0; i < f.expressions.size(); ++i)
      out += f.expressions.span(f.expressions.handle_at(i)).debug_format();
    for (const Span s : f.body.spans) out += s.debug_format();
    out += ";";
  };
  for (size_t i = 0; i < m.functions.size(); ++i) {
    out += m.functions.span(m.functions.handle_at(i)).debug_format();
    fn(m.functions.items()[i]);
  }
  // An entry point carries its own function, which the loop over m.functions does not reach.
  for (const auto& ep : m.entry_points) fn(ep.function);
  return out;
}

// An ASSERT that fails in here leaves only this helper; the calling test goes on with its next
// row.
void expect_same(const quorvel_utils::Result<ir::Module, wgsl::ParseError>& a,
                 const quorvel_utils::Result<ir::Module, wgsl::ParseError>& b) {
  // Must stop on a mismatch: from here on the state of a stands for both, and b.error() or
  // b.value() is read without another check.
  ASSERT_EQ(a.is_ok(), b.is_ok());
  if (a.is_err()) {
    EXPECT_EQ(a.error().message, b.error().message);
    // Equal counts are needed before the loop, which indexes b's labels with a's size.
    ASSERT_EQ(a.error().labels.size(), b.error().labels.size());
    for (size_t i = 0; i < a.error().labels.size(); ++i) EXPECT_EQ(a.error().labels[i], b.error().labels[i]);
    return;
  }
  const ir::Module &x = a.value(), &y = b.value();
  EXPECT_TRUE(x.types == y.types);
  EXPECT_TRUE(x.special_types == y.special_types);
  EXPECT_TRUE(x.constants == y.constants);
  EXPECT_TRUE(x.overrides == y.overrides);
  EXPECT_TRUE(x.global_variables == y.global_variables);
  EXPECT_TRUE(x.global_expressions == y.global_expressions);
  EXPECT_TRUE(x.functions == y.functions);
  EXPECT_TRUE(x.entry_points == y.entry_points);
  // Compared as text apart from the items, so that equal items at shifted source positions still
  // fail.
  EXPECT_EQ(spans_of(x), spans_of(y));
}

// Each row is split by hand into prefix and rest. The order is fixed: parse_tree fills the tree
// from the rest alone, then parse_prefix extends that same tree, and only then is it lowered
// against the whole text.
TEST(PrefixParse, LowersAsTheWholeText) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* rest;
  };
  // The rows with errors hold mistakes of meaning, not of syntax: an unknown member and a name
  // declared twice. Both halves therefore still parse, and the error comes out of lowering, where
  // expect_same can compare it.
  const Case cases[] = {
      {"empty prefix", "", "fn f(x: f32) -> f32 { return x * 2.0; }\n"},
      {"declarations used by the rest",
       "struct S {\n    a: vec4<f32>,\n    b: f32,\n}\nconst K: f32 = 2.0;\nfn g(s: S) -> f32 { return s.b; }\n",
       "@group(0) @binding(0) var<uniform> u: S;\nfn f(x: f32) -> vec4<f32> {\n  var acc = u.a * K;\n"
       "  for (var i = 0u; i < 3u; i++) { if (x > 0.0) { acc += vec4(g(u)); } else { break; } }\n"
       "  switch (u32(x)) { case 1u: { acc = -acc; } default: {} }\n  return acc;\n}\n"
       "@compute @workgroup_size(1)\nfn main() { _ = f(1.0); }\n"},
      {"the rest declares what the prefix uses", "fn g() -> f32 { return later(); }\n",
       "fn later() -> f32 { return 1.0; }\n"},
      {"an error in the rest", "struct S { a: f32, }\n", "fn f(s: S) -> f32 { return s.b; }\n"},
      {"a redefinition across the two", "const A = 1;\n", "const A = 2;\n"},
      {"attributes and comments", "// lead\n@group(1) @binding(2) var<storage> d: array<u32>;\n",
       "/* rest */ fn f() -> u32 { return arrayLength(&d); }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rest = c.rest;
    const std::string whole = std::string(c.prefix) + rest;
    wgsl::ast::Tree tree;
    wgsl::ParseError error;
    ASSERT_TRUE(wgsl::ast::parse_tree(rest, tree, error)) << error.message;
    // The length tells where the rest begins in the whole text. For the redefinition row the
    // prefix is 13 bytes, so a span at offset 6 of the rest, its name A, has to come out at offset
    // 19 to match the direct parse.
    ASSERT_TRUE(wgsl::ast::parse_prefix(whole, std::string(c.prefix).size(), tree, error)) << error.message;
    expect_same(wgsl::lower_tree(whole, tree), wgsl::parse(whole));
  }
}

// The struct's brace is missing, so the prefix fails on its own account and has to be refused with
// a message.
TEST(PrefixParse, PrefixErrorsAreReported) {
  const std::string prefix = "struct S { a: f32 \n";
  const std::string whole = prefix + "fn f() {}\n";
  wgsl::ast::Tree tree;
  wgsl::ParseError error;
  // The rest has to parse alone first; otherwise the failure below could not be put down to the
  // prefix.
  ASSERT_TRUE(wgsl::ast::parse_tree("fn f() {}\n", tree, error));
  EXPECT_FALSE(wgsl::ast::parse_prefix(whole, prefix.size(), tree, error));
  EXPECT_FALSE(error.message.empty());
}

// WGSL wants its directives ahead of all declarations. A rest that opens with a directive is fine
// alone and becomes wrong only through what stands before it, so parse_prefix has to notice.
TEST(PrefixParse, DirectivesOfTheRestFollowNoDeclarationOfThePrefix) {
  struct Case {
    const char* prefix;
    const char* rest;
    bool ok;
  };
  // A lone semicolon in the prefix is enough to refuse a later directive, while another directive
  // or a comment is not.
  const Case cases[] = {
      {"const A = 1;\n", "enable f16;\nfn f() {}\n", false},
      {"fn g() {}\n", "  diagnostic(off, derivative_uniformity);\n", false},
      {";\n", "requires readonly_and_readwrite_storage_textures;\n", false},
      {"enable f16;\n", "diagnostic(off, derivative_uniformity);\nfn f() {}\n", true},
      {"// nothing but a comment\n", "enable f16;\nfn f() {}\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + c.rest);
    const std::string whole = std::string(c.prefix) + c.rest;
    wgsl::ast::Tree tree;
    wgsl::ParseError error;
    // Passes for the refused rows too, as the rest by itself starts with its directive.
    ASSERT_TRUE(wgsl::ast::parse_tree(c.rest, tree, error)) << error.message;
    const bool ok = wgsl::ast::parse_prefix(whole, std::string(c.prefix).size(), tree, error);
    EXPECT_EQ(ok, c.ok) << error.message;
    auto direct = wgsl::parse(whole);
    EXPECT_EQ(direct.is_ok(), c.ok);
    // Both errors exist only if both routes refused; a disagreement has already been reported by
    // the two checks above.
    if (!ok && direct.is_err()) {
      // The same refusal, at the same directive, as the whole text gets.
      EXPECT_EQ(error.message, direct.error().message);
      ASSERT_EQ(error.labels.size(), 1u);
      EXPECT_EQ(error.labels[0], direct.error().labels[0]);
    }
  }
}

// parse holds one function body at a time, parsing each again as it lowers it: it must give
// exactly what lowering the whole tree gives, module or error.
quorvel_utils::Result<ir::Module, wgsl::ParseError> whole_tree(const std::string& text) {
  // The reference route: the tree of the complete text, every body included, exists before any
  // lowering starts, so a syntax error anywhere in the text is returned first.
  wgsl::ast::Tree tree;
  wgsl::ParseError error;
  if (!wgsl::ast::parse_tree(text, tree, error)) return quorvel_utils::Err(std::move(error));
  return wgsl::lower_tree(text, tree);
}

// The rows vary what a second parse of a body could get wrong: names that are hidden or declared
// later, angle brackets that are templates or comparisons, and an attribute between the return
// type and the brace.
TEST(BodiesParsedAgain, LowerAsTheWholeTree) {
  struct Case {
    const char* name;
    const char* text;
  };
  // No row says whether it should succeed; the check is only that both routes agree, down to the
  // message and labels of an error.
  const Case cases[] = {
      {"callers first, names hidden by parameters and locals",
       "fn a(x: f32) -> f32 { let b = x; return b + c(x); }\n"
       "fn b() -> f32 { return 1.0; }\n"
       "fn c(b: f32) -> f32 { { let K = 2.0; _ = K; } var t = K * b; for (var K = 0; K < 2; K++) { t += 1.0; }"
       " return t; }\n"
       "const K: f32 = 3.0;\n"},
      {"templates and comparisons in bodies",
       "fn f(a: i32, b: i32) -> bool {\n  var v: array<vec2<f32>, 4>;\n  let m = mat2x2<f32>(v[0], v[1]);\n"
       "  return (a < b) == (b > a) && m[0].x <= 1.0 && a >> 1u < b;\n}\n"
       "fn g() -> bool { return f(1, 2) && array<i32, 2>(1, 2)[1] > 1; }\n"},
      {"attributes before a body's brace",
       "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "var<private> p: f32;\n"
       "fn f() -> vec4<f32> @diagnostic(off, derivative_uniformity) {\n"
       "  if (p > 0.0) { return textureSample(t, s, vec2(0.5)); }\n  return vec4(0.0);\n}\n"
       "@fragment fn main() -> @location(0) vec4<f32> { return f(); }\n"},
      {"switch, loops and entry points",
       "@group(0) @binding(0) var<storage, read_write> o: array<u32>;\n"
       "@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i: u32) {\n"
       "  switch (i) { case 0u, 1u: { o[i] = h(i); } default: { loop { if (o[0] > 3u) { break; }"
       " continuing { o[0] += 1u; break if o[0] > 9u; } } } }\n  while (o[1] < 4u) { o[1]++; }\n}\n"
       "fn h(x: u32) -> u32 { return x * 2u; }\n"},
      {"a lowering error in a body", "fn f() -> f32 { return g(); }\nfn g() -> i32 { return 1; }\n"},
      {"a lowering error before a later body's parse error", "fn f() -> f32 { return 1; }\nfn g() { let x = ; }\n"},
      {"a parse error in the last body", "fn f() {}\nfn g() -> f32 { return 1.0 }\n"},
      {"a missing return", "fn f(x: f32) -> f32 { if (x > 0.0) { return x; } }\nfn g() {}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(wgsl::parse(c.text), whole_tree(c.text));
  }
}

// A thread's tree, kept for the next text, holds nothing of the last one's bodies.
TEST(BodiesParsedAgain, TheNextTextOnTheThreadLowersAlike) {
  const std::string first = "fn f() -> f32 { var a = 1.0; a += 2.0; return a * 3.0; }\n";
  const std::string second = "fn g(x: u32) -> u32 { return x + 1u; }\nfn h() -> u32 { return g(2u); }\n";
  // Run for what it leaves behind on this thread; the next text has other functions and other
  // expressions, so leftovers would show in the comparison.
  ASSERT_TRUE(wgsl::parse(first).is_ok());
  expect_same(wgsl::parse(second), whole_tree(second));
  // Stops inside a body, so the text after it also follows a parse that was cut short.
  EXPECT_TRUE(wgsl::parse("fn g() { let x = ; }\n").is_err());
  expect_same(wgsl::parse(first), whole_tree(first));
}

}  // namespace
}  // namespace prefix_parse_test_local
