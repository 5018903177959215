// The lookups and duplicate checks that keep the translator linear in a construct's count
// (names of locals, struct members, switch selectors, entry points, diagnostic filters,
// bindings, locations, type layouts): each still finds what it must, however far apart.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shader/valid/validator.hpp"
#include "shader/wgsl/ast.hpp"
#include "shader/wgsl/parse.hpp"
#include "support.hpp"

namespace linear_test_local {
namespace {

using namespace shader;
using namespace shader::ir;
using shader_test::describe;

// The first refusal of any stage, or "" when the text parses and validates.
std::string verdict(std::string_view src) {
  // A text that fails to parse returns here and never reaches the validator, so a refusal comes
  // from the first stage that objects. The parse error is described together with the source text,
  // the validator's error without it.
  auto m = wgsl::parse(src);
  if (!m.is_ok()) return describe(m.error(), src);
  auto v = valid::validate(m.value());
  return v.is_ok() ? "" : describe(v.error());
}

// Runs the validator alone, for modules a test has edited after parsing. As in verdict, an empty
// string stands for acceptance, so comparing with "" prints the refusal when the check fails.
std::string validated(const Module& m) {
  auto v = valid::validate(m);
  return v.is_ok() ? "" : describe(v.error());
}

// Calls item with 0 to n - 1 in order and joins the results without a separator, so each item
// brings its own comma or newline. For n = 2 a struct member item gives "  m0: u32,\n  m1:
// u32,\n".
std::string repeat(int n, const std::function<std::string(int)>& item) {
  std::string s;
  for (int i = 0; i < n; ++i) s += item(i);
  return s;
}

struct Case {
  const char* name;
  std::string src;
  const char* message;  // in the refusal; "" for a program that is accepted
};

// The message is matched as a substring, so a case may give only the telling part, such as "m0".
// It is dereferenced below and must not be null.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const std::string got = verdict(c.src);
  // Acceptance needs its own branch: searching for "" succeeds at position 0 of any text, so the
  // other branch would pass for a refused program too.
  if (*c.message == '\0') {
    EXPECT_EQ(got, "");
  } else {
    EXPECT_NE(got.find(c.message), std::string::npos) << got;
  }
}

// The types tell which declaration a name found: the wrong one does not type-check.
TEST(Linear, ANameFindsItsInnermostDeclarationAsScopesOpenAndClose) {
  // In the first case a is 1u, then 2i, then 3.0, one scope deeper each time. If closing the
  // innermost block left 3.0 visible, y: i32 would be given a float and the text refused. In the
  // case declared after the use, b must still read the outer 1u, because the inner a does not
  // exist yet.
  const Case cases[] = {
      {"three shadows, each scope's own",
       "fn f() { let a = 1u; { let a = 2i; { let a = 3.0; let x: f32 = a; } let y: i32 = a; } let z: u32 = a; }", ""},
      {"a parameter shadowed in a block", "fn f(p: u32) { { let p = 1i; let q: i32 = p; } let r: u32 = p; }", ""},
      {"a for's variable ends with it",
       "fn f() { for (var i = 0u; i < 2u; i++) { let j: u32 = i; } let i = 1i; let k: i32 = i; }", ""},
      {"continuing sees the body's locals",
       "fn f() { var n = 0u; loop { let x = n + 1u; continuing { n = x; break if n > 3u; } } }", ""},
      {"each case its own scope",
       "fn f(s: u32) { switch s { case 0u: { let x = 1u; } default: { let x = 2i; let y: i32 = x; } } }", ""},
      {"a shadowing local declared after the use",
       "fn f() { let a = 1u; { let b: u32 = a; let a = 2i; let c: i32 = a; } }", ""},
      {"redefinition once the inner scope closed", "fn f() { let a = 1u; { let a = 2u; } let a = 3u; }",
       "redefinition of 'a'"},
      {"a block's local gone after it", "fn f() { { let a = 1u; } let b = a; }",
       "no definition in scope for identifier: 'a'"},
      {"a loop body's local gone after it", "fn f() { loop { let x = 1u; break; } let y = x; }",
       "no definition in scope for identifier: 'x'"},
      {"a parameter redefined after a block shadowed it", "fn f(p: u32) { { let p = 1u; } let p = 2u; }",
       "redefinition of parameter 'p'"},
      {"a constant of the function", "fn f() { const c = 2u; { const c = 3i; let x: i32 = c; } let y: u32 = c; }", ""},
  };
  for (const Case& c : cases) check(c);
}

// Each repeated item stands behind all the distinct ones, so the two that clash are the first and
// the last. A check that compared only neighbours would miss them.
TEST(Linear, DuplicatesAreFoundHoweverFarApart) {
  constexpr int n = 300;
  const std::string out = "@group(0) @binding(0) var<storage, read_write> out: u32;\n";
  const std::string main = "@compute @workgroup_size(1) fn main() { out = 1u; }\n";
  // The argument case repeats 200 times, not n, because WGSL allows a function at most 255
  // parameters. Diagnostics differ by form: repeating a rule with the same severity is a duplicate
  // among attributes but is accepted among directives, while a different severity conflicts in
  // both.
  const Case cases[] = {
      {"struct member names",
       "struct S {\n" + repeat(n, [](int i) { return "  m" + std::to_string(i) + ": u32,\n"; }) + "  m0: u32,\n}\n",
       "m0"},
      {"struct locations",
       "struct S {\n" +
           repeat(n,
                  [](int i) { return "  @location(" + std::to_string(i) + ") m" + std::to_string(i) + ": f32,\n"; }) +
           "  @location(0) last: f32,\n}\n",
       "Location 0 is used more than once"},
      {"entry point argument locations",
       "@fragment fn fs(" +
           repeat(200, [](int i) { return "@location(" + std::to_string(i) + ") a" + std::to_string(i) + ": f32, "; }) +
           "@location(0) last: f32) {}\n",
       "Location 0 is used more than once"},
      {"switch selectors",
       out + "fn f() { switch out {\n" + repeat(n, [](int i) { return "  case " + std::to_string(i) + "u: {}\n"; }) +
           "  case 0u: {}\n  default: {}\n} }\n",
       "duplicate case selector"},
      {"diagnostic attributes of one place",
       repeat(n, [](int i) { return "@diagnostic(off, tool.rule" + std::to_string(i) + ") "; }) +
           "@diagnostic(off, tool.rule0) fn f() {}\n",
       "duplicate diagnostic attribute for 'tool.rule0'"},
      {"diagnostic attributes that conflict",
       repeat(n, [](int i) { return "@diagnostic(off, tool.rule" + std::to_string(i) + ") "; }) +
           "@diagnostic(warning, tool.rule0) fn f() {}\n",
       "conflicting diagnostic filters for 'tool.rule0'"},
      {"diagnostic directives that conflict",
       repeat(n, [](int i) { return "diagnostic(off, tool.rule" + std::to_string(i) + ");\n"; }) +
           "diagnostic(info, tool.rule0);\n" + main + out,
       "conflicting diagnostic filters for 'tool.rule0'"},
      {"diagnostic directives that agree",
       repeat(n, [](int i) { return "diagnostic(off, tool.rule" + std::to_string(i) + ");\n"; }) +
           "diagnostic(off, tool.rule0);\n" + out + main,
       ""},
      {"bindings of one entry point",
       repeat(n,
              [](int i) {
                // Variable g0 takes binding 0 and g299 takes binding 299, then last reuses binding
                // 0. The entry point writes to all of them, because the refusal is about one entry
                // point using both variables of a pair.
                return "@group(0) @binding(" + std::to_string(i) + ") var<storage, read_write> g" + std::to_string(i) +
                       ": u32;\n";
              }) +
           "@group(0) @binding(0) var<storage, read_write> last: u32;\n@compute @workgroup_size(1) fn main() {\n" +
           repeat(n, [](int i) { return "  g" + std::to_string(i) + " = 1u;\n"; }) + "  last = 1u;\n}\n",
       "uses both 'g0' and 'last', which share @group(0) @binding(0)"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Linear, AWideStructsMembersAreFoundByName) {
  // Members m0 to m39 are u32 and only w, the 41st, is i32, so a lookup that lands one member off
  // w shows up as a type error.
  const std::string s = "struct S {\n" + repeat(40, [](int i) { return "  m" + std::to_string(i) + ": u32,\n"; }) +
                        "  w: i32,\n}\n@group(0) @binding(0) var<storage, read_write> b: S;\n";
  // The constant holds 0u to 39u and then -7, so each member's value tells its position. The name
  // m40 must be refused although a member does exist at index 40, since that one is called w.
  const Case cases[] = {
      {"the last member", s + "fn f() { let x: i32 = b.w; let y: u32 = b.m39; }", ""},
      {"a constant's member",
       s + "const C = S(" + repeat(40, [](int i) { return std::to_string(i) + "u, "; }) +
           "-7);\nconst_assert C.w == -7 && C.m39 == 39u;\n",
       ""},
      {"no such member", s + "fn f() { let x = b.m40; }", "no member named 'm40'"},
  };
  for (const Case& c : cases) check(c);
}

// An element of a named constant is read where the constant is kept, not from a copy of it.
TEST(Linear, ElementsOfNamedConstantsReadInPlace) {
  // The elements of each non-zero constant differ, so const_assert notices a wrong index:
  // array(4u, 5u) must give a sum of 9 and an array size of 5. The refused cases read index 2 and
  // index 5 of a two-element array. An index known only at run time is accepted on a constant
  // array.
  const Case cases[] = {
      {"a module constant's element", "const A = array(1u, 2u, 3u);\nconst_assert A[2] == 3u;\n", ""},
      {"a concrete one's, in a function",
       "const A = array<u32, 3>(1u, 2u, 3u);\nfn f() -> u32 { const b = A[1]; const_assert b == 2u; return A[2]; }\n",
       ""},
      {"a function's constant", "fn f() { const A = array(1i, 2i); const b = A[1]; const_assert b == 2i; }\n", ""},
      {"a constant seen by a constant expression of the function",
       "fn f() { const A = array(4u, 5u); var x: array<u32, A[1]>; const_assert A[0] + A[1] == 9u; }\n", ""},
      {"a member",
       "struct S { a: u32, b: i32 }\nconst C = S(1u, -2);\nfn f() -> i32 { const_assert C.b == -2; return C.b; }\n",
       ""},
      {"a nested element", "const M = array(array(1u, 2u), array(3u, 4u));\nconst_assert M[1][0] == 3u;\n", ""},
      {"a zero array", "const Z = array<u32, 4>();\nconst_assert Z[3] == 0u;\n", ""},
      {"a runtime index", "fn f(i: u32) -> u32 { const A = array(1u, 2u); return A[i]; }\n", ""},
      {"past the end", "const A = array(1u, 2u);\nconst_assert A[2] == 0u;\n", "index 2 is out of bounds"},
      {"a function's constant past the end", "fn f() { const A = array(1u, 2u); let x = A[5]; }\n",
       "index 5 is out of bounds"},
  };
  for (const Case& c : cases) check(c);
}

// Checks the front end never reaches, on modules changed after lowering.
TEST(Linear, TheValidatorFindsDuplicatesHoweverFarApart) {
  constexpr int n = 300;
  const std::string out = "@group(0) @binding(0) var<storage, read_write> out: u32;\n";
  {
    SCOPED_TRACE("entry points");
    Module m =
        shader_test::parse_ok(out + repeat(n, [](int i) {
                                return "@compute @workgroup_size(1) fn e" + std::to_string(i) + "() { out = 1u; }\n";
                              }));
    // Confirms that back() below is one of 300 entry points, so giving it the name e0 makes it
    // clash with the first one.
    ASSERT_EQ(m.entry_points.size(), size_t(n));
    // The untouched module has to pass first. Only then does the later refusal show the effect of
    // the edit.
    EXPECT_EQ(validated(m), "");
    m.entry_points.back().name = "e0";
    EXPECT_NE(validated(m).find("Multiple entry points with the same name and stage"), std::string::npos);
  }
  {
    SCOPED_TRACE("switch selectors");
    Module m = shader_test::parse_ok(out + "@compute @workgroup_size(1) fn main() { switch out {\n" +
                                     repeat(n, [](int i) { return "  case " + std::to_string(i) + "u: {}\n"; }) +
                                     "  default: {}\n} }\n");
    ASSERT_EQ(m.entry_points.size(), 1u);
    EXPECT_EQ(validated(m), "");
    // Points into the module itself, so the change below edits the module that is validated next.
    // The search covers only the top level of the entry point's body, which is where the source
    // puts the switch.
    Statement* sw = nullptr;
    for (Statement& st : m.entry_points[0].function.body.body)
      if (st.kind == StmtKind::Switch) sw = &st;
    ASSERT_NE(sw, nullptr);
    // Requires at least 300 cases, so index 299 exists whether or not the default has an entry of
    // its own.
    ASSERT_GT(sw->cases().size(), size_t(n) - 1);
    sw->cases()[n - 1].value = 0;
    EXPECT_NE(validated(m).find("Switch has duplicate case value 0"), std::string::npos);
  }
  {
    SCOPED_TRACE("struct members");
    Module m = shader_test::parse_ok("struct S {\n" +
                                     repeat(n, [](int i) { return "  m" + std::to_string(i) + ": u32,\n"; }) + "}\n");
    EXPECT_EQ(validated(m), "");
    // Renames the last member, m299, to m0 through modify. Were no struct found, the module would
    // stay valid and the expectation after the loop would fail.
    for (size_t i = 0; i < m.types.size(); ++i)
      if (m.types[m.types.handle_at(i)].inner.kind == TypeKind::Struct)
        m.types.modify(m.types.handle_at(i), [](Type& t) { t.inner.members.back().name = "m0"; });
    EXPECT_NE(validated(m).find("Struct member 'm0' is defined twice"), std::string::npos);
  }
}

// A struct's alignment comes from its members' all the way down; an offset that ignores it
// is refused.
TEST(Linear, TheValidatorTakesAlignmentFromNestedStructs) {
  // A vec3<f32> aligns to 16 bytes, and A, B and C inherit that through nesting. So x sits at
  // offset 0, b at 16, and the array's stride is 16, the vector's 12 bytes rounded up.
  const char* src =
      "struct A { v: vec3<f32> }\nstruct B { a: A }\nstruct C { x: f32, b: B }\n"
      "var<private> arr: array<B, 2>;\n";
  struct Change {
    const char* name;
    std::function<void(TypeInner&)> change;  // on C, or on the array
    TypeKind kind;
    const char* message;
  };
  // Offset 4 is where x ends and 12 is the vector's size without padding: the values a layout
  // would get if it ignored the nested alignment.
  const Change changes[] = {
      {"a member offset", [](TypeInner& t) { t.members[1].offset = 4; }, TypeKind::Struct, "is not aligned to 16"},
      {"an array stride", [](TypeInner& t) { t.stride = 12; }, TypeKind::Array, "does not match the element layout"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // Parsed anew for each change, so that one edit cannot cause the refusal expected of the next.
    Module m = shader_test::parse_ok(src);
    EXPECT_EQ(validated(m), "");
    bool changed = false;
    for (size_t i = 0; i < m.types.size(); ++i) {
      const TypeH h = m.types.handle_at(i);
      const Type& t = m.types[h];
      // A and B have a single member, so the offset change, which writes members[1], may only run
      // on C.
      if (t.inner.kind != c.kind || (c.kind == TypeKind::Struct && t.name != "C")) continue;
      m.types.modify(h, [&](Type& x) { c.change(x.inner); });
      changed = true;
    }
    // Separates an edit that found no type to change from a validator that accepted a bad layout.
    ASSERT_TRUE(changed);
    EXPECT_NE(validated(m).find(c.message), std::string::npos) << validated(m);
  }
}

TEST(Linear, DirectivesOfTheRestAndThePrefixAgreeOrConflict) {
  struct PrefixCase {
    const char* prefix;
    const char* rest;
    bool ok;
  };
  const PrefixCase cases[] = {
      {"diagnostic(off, tool.a);\n", "diagnostic(off, tool.a);\nfn f() {}\n", true},
      {"diagnostic(error, tool.a);\n", "diagnostic(off, tool.b);\ndiagnostic(off, tool.a);\nfn f() {}\n", false},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(c.prefix);
    // The prefix's length is also the position at which rest begins in the whole text.
    const std::string whole = std::string(c.prefix) + c.rest;
    wgsl::ast::Tree tree;
    wgsl::ParseError error;
    // The rest must parse alone in both cases, since its own directives agree. A conflict can
    // arise only once the prefix joins it.
    ASSERT_TRUE(wgsl::ast::parse_tree(c.rest, tree, error)) << error.message;
    EXPECT_EQ(wgsl::ast::parse_prefix(whole, std::string(c.prefix).size(), tree, error), c.ok) << error.message;
    // Parsing the whole text at once must reach the same answer as adding the prefix to a tree of
    // the rest.
    EXPECT_EQ(wgsl::parse(whole).is_ok(), c.ok);
    if (!c.ok) {
      // In the refused case tool.a is set to error in the prefix and to off in the rest, with
      // tool.b between them, so comparing adjacent directives would not find it.
      EXPECT_NE(error.message.find("conflicting diagnostic filters for 'tool.a'"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace linear_test_local
