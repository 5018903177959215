// WGSL's grammar, statement placement and scopes: what the front end must refuse, each with
// a message naming the rule, and the valid neighbours it must keep accepting. Every verdict
// here was compared with a second WGSL implementation.
#include <string>
#include <vector>

#include "support.hpp"

using namespace shader;
using shader_test::describe;

namespace {

// One refused source with part of the error it must cause. Both members are bare pointers that own
// nothing, so a source built at run time has to be kept alive by the test for as long as the case
// is used.
struct Refused {
  const char* src;
  // Compared as a substring, so a row can quote the whole message or just the part that tells its
  // rule apart. A longer quote pins the wording more tightly.
  const char* message;  // occurs in the error of the parse, or of the validation after it
};

// Runs the front end the way the tests need it and folds the outcome into one string: empty means
// that both parsing and validation passed, anything else is the text of the first stage that
// failed.
std::string error_of(const char* src) {
  auto parsed = wgsl::parse(src);
  // Validation needs a parsed module, so a parse error ends the run here and anything validation
  // might have found stays unseen. A row therefore gets its message from the parser if the parser
  // objects at all. This error is described together with the source, the one from validation
  // without it.
  if (!parsed.is_ok()) return describe(parsed.error(), src);
  // All flags, all capabilities, three stages and all subgroup operations are switched on, so that
  // a source is refused for breaking a rule and not for using a feature that was left disabled.
  // The accepted sources thus have to be valid as a whole, not just in the construct under test.
  auto info = valid::validate(parsed.value(), valid::AllFlags, valid::AllCapabilities,
                              valid::StageVertex | valid::StageFragment | valid::StageCompute, valid::SubgroupAll);
  if (!info.is_ok()) return describe(info.error());
  return {};
}

// Checks that each source fails and fails for the stated reason. Testing the message as well
// matters because a typo in a source would also make it fail, and the row would then pass without
// touching its rule.
void expect_refused(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    // Puts the source into the failure output, since the line number of the assertion is the same
    // for all rows.
    SCOPED_TRACE(c.src);
    const std::string e = error_of(c.src);
    // An accepted source has no message to look at. ASSERT leaves this helper at once, so the
    // later rows of the same list are not run, but the calling test goes on with its next
    // statement.
    ASSERT_FALSE(e.empty()) << "accepted";
    // A wrong message is reported with the full error text and the loop carries on, so one run
    // shows all rows whose wording changed.
    EXPECT_NE(e.find(c.message), std::string::npos) << e;
  }
}

// Compares with the empty string instead of testing for emptiness, so that a failure prints the
// unexpected error itself.
void expect_accepted(const std::vector<const char*>& srcs) {
  for (const char* src : srcs) {
    SCOPED_TRACE(src);
    EXPECT_EQ(error_of(src), "");
  }
}

// Operators from different groups, such as bitwise with arithmetic or && with ||, may not meet
// without parentheses, and comparisons and shifts may not follow themselves. The message names the
// two operators in source order: a && b || c gives '&&' and '||', while a || b && c gives '||' and
// '&&'.
TEST(Grammar, MixingOperatorsNeedsParentheses) {
  expect_refused({
      {"fn f(x: i32) -> bool { return x == 0 | x == 1; }", "mixing '==' and '|' requires parentheses"},
      {"fn f(a: i32, b: i32, c: i32) -> i32 { return a & b | c; }", "mixing '&' and '|'"},
      {"fn f(a: i32, b: i32, c: i32) -> i32 { return a ^ b | c; }", "mixing '^' and '|'"},
      {"fn f(a: u32, b: u32, c: u32) -> u32 { return a & b + c; }", "mixing '&' and '+'"},
      {"fn f(a: u32, b: u32, c: u32) -> u32 { return a * b & c; }", "mixing '*' and '&'"},
      {"fn f(a: i32, b: i32, c: i32) -> bool { return a < b < c; }", "'<' does not chain"},
      {"fn f(a: i32, b: i32, c: bool) -> bool { return a == b == c; }", "'==' does not chain"},
      {"fn f(a: bool, b: bool) -> bool { return a != b == false; }", "mixing '!=' and '=='"},
      {"fn f(a: bool, b: bool, c: bool) -> bool { return a && b || c; }", "mixing '&&' and '||'"},
      {"fn f(a: bool, b: bool, c: bool) -> bool { return a || b && c; }", "mixing '||' and '&&'"},
      {"fn f(a: bool, b: bool, c: bool) -> bool { return a & b && c; }", "mixing '&' and '&&'"},
      {"fn f(a: bool, b: bool, c: bool) -> bool { return a && b & c; }", "mixing '&&' and '&'"},
      {"fn f(a: u32, b: u32, c: u32) -> u32 { return a << b << c; }", "'<<' does not chain"},
      {"fn f(a: u32, b: u32) -> u32 { return a >> b >> 1; }", "'>>' does not chain"},
      {"fn f(a: u32, b: u32, c: u32) -> u32 { return a << b + c; }", "mixing '<<' and '+'"},
      {"fn f(a: u32, b: u32, c: u32) -> u32 { return a + b << c; }", "mixing '+' and '<<'"},
      // In every place an expression stands: array sizes, attributes, assignments, conditions.
      {"var<private> a: array<i32, 1 << 2 << 1>;", "'<<' does not chain"},
      {"var<private> a: array<i32, 4 | 2 & 1>;", "mixing '|' and '&'"},
      {"@compute @workgroup_size(1 + 1 << 1) fn main() {}", "mixing '+' and '<<'"},
      {"fn f(a: u32, b: u32) { var x = a; x = a | b & 1; }", "mixing '|' and '&'"},
      {"fn f(a: bool, b: bool) { if a || b && true {} }", "mixing '||' and '&&'"},
  });
  // The neighbours that need no parentheses: &, ^ and || chain with themselves, and a comparison
  // may take sums, products or shifts as operands and may itself be an operand of &&. In a--b the
  // two signs are a subtraction and a negation, not a decrement, as the i32 result shows.
  expect_accepted({
      "fn f(x: i32) -> bool { return (x == 0) | (x == 1); }",
      "fn f(a: i32, b: i32, c: i32) -> i32 { return a & b & c; }",
      "fn f(a: i32, b: i32, c: i32) -> i32 { return a ^ b ^ -c; }",
      "fn f(a: bool, b: bool, c: bool) -> bool { return a || b || c; }",
      "fn f(a: i32, b: i32, c: bool) -> bool { return a + 1 < b * 2 && c; }",
      "fn f(a: i32, b: i32, c: bool) -> bool { return c && a < b && !c; }",
      "fn f(a: u32, b: u32) -> bool { return a < b << 1u; }",
      "fn f(a: u32, b: u32) -> bool { return a >> b > 1; }",
      "fn f(a: u32, b: u32) -> u32 { return ~a << (b + 1); }",
      "fn f(a: bool, b: bool) -> bool { return !a == b; }",
      "fn f(a: i32, b: i32) -> i32 { return a--b; }",
      "var<private> a: array<i32, (1 << 2) | 1>;",
  });
}

// Two word lists are told apart by the message, 'is a keyword' and 'is a reserved word', and both
// are barred wherever a name is introduced: locals, parameters, members, types, module constants,
// functions and even the rule names inside a diagnostic. A change to one place that reads names
// should be checked against the rows for the others.
TEST(Grammar, KeywordsAndReservedWordsNameNothing) {
  // The underscore rows follow two separate rules: two leading underscores are refused, and so is
  // a lone underscore. Single leading underscores and double ones further in, as in _a and a__b,
  // stay valid and are in the accepted list below.
  expect_refused({
      {"fn f() { let with = 1; }", "'with' is a reserved word and cannot be a name"},
      {"fn f() { var Self = 1; }", "'Self' is a reserved word"},
      {"fn f() { const demote = 1; }", "'demote' is a reserved word"},
      {"fn f() { for (var yield = 0; yield < 1; yield++) {} }", "'yield' is a reserved word"},
      {"fn f() { let alias = 1; }", "'alias' is a keyword and cannot be a name"},
      {"fn f() { let continuing = 1; }", "'continuing' is a keyword"},
      {"fn enable() {}", "'enable' is a keyword"},
      {"fn f(target: u32) {}", "'target' is a reserved word"},
      {"struct S { with: i32 }", "'with' is a reserved word"},
      {"struct class { a: i32 }", "'class' is a reserved word"},
      {"alias type = i32;", "'type' is a reserved word"},
      {"override requires: i32;", "'requires' is a keyword"},
      {"const NULL = 1;", "'NULL' is a reserved word"},
      {"var<private> diagnostic: i32;", "'diagnostic' is a keyword"},
      {"diagnostic(off, with);", "'with' is a reserved word"},
      {"@diagnostic(off, tool.self) fn f() {}", "'self' is a reserved word"},
      {"fn f() { let __x = 1; }", "a name must not start with two underscores: '__x'"},
      {"struct __S { a: i32 }", "two underscores"},
      {"fn f(__a: i32) {}", "two underscores"},
      {"fn f() { let _ = 1; }", "'_' alone is not a name"},
      {"const _ = 1;", "'_' alone is not a name"},
      {"struct S { _: i32 }", "'_' alone is not a name"},
  });
  // Predeclared names are no keywords: declarations may shadow them.
  expect_accepted({
      "fn f() { let binding_array = 1; let sampler = 2; let storage = 3; let read_write = 4; }",
      "fn f() { let f32 = 1; let vec2 = 2; let array = 3; let ptr = 4; let bitcast = 5; }",
      "fn f() { let handle = 1; let position = 2; let flat = 3; let _a = 4; let a__b = 5; }",
      "fn f() { _ = 1; }",
      "struct S { uniformity: i32, sample: f32 }",
  });
}

// Once any declaration has been read, enable, requires and diagnostic are refused, and
// const_assert counts as a declaration for this purpose. The attribute form of diagnostic is a
// different construct and cannot be put in front of a directive either.
TEST(Grammar, DirectivesComeBeforeDeclarations) {
  expect_refused({
      {"const a = 1;\nenable f16;", "directives must come before any declaration"},
      {"fn f() {}\nrequires readonly_and_readwrite_storage_textures;", "directives must come before any declaration"},
      {"fn f() {}\ndiagnostic(off, derivative_uniformity);", "directives must come before any declaration"},
      {"const_assert true;\nenable f16;", "directives must come before any declaration"},
      // An empty declaration is a declaration too.
      {";\nenable f16;", "directives must come before any declaration"},
      {"@diagnostic(off, derivative_uniformity) enable f16;", "a directive takes no attributes"},
  });
  // Among themselves the directives have no fixed order, and enabling f16 a second time is no
  // error. The adjacent literals form one source here, not two.
  expect_accepted({
      "enable f16;\ndiagnostic(off, derivative_uniformity);\n"
      "requires readonly_and_readwrite_storage_textures;\nenable f16;\nfn f() {}",
  });
}

// Position is checked twice over, and the messages differ. 'Only allowed' means the statement
// stands in the wrong kind of block, for instance in a while body, or in a plain block nested in a
// loop. 'Must be the last' means that the block is right but something follows, such as the let
// after continuing { }.
TEST(Grammar, ContinuingAndBreakIfStandOnlyAtTheEndOfTheirBlock) {
  expect_refused({
      // Once dropped with the code in it.
      {"@group(0) @binding(0) var<storage, read_write> sb: array<i32>;\n"
       "@compute @workgroup_size(1) fn main() { for (var i = 0; i < 2; i++) { sb[0] = i; continuing { sb[1] = 7; } } }",
       "continuing is only allowed as the last statement of a loop body"},
      {"fn f() { while true { continuing { } } }", "continuing is only allowed"},
      {"fn f() { if true { continuing { } } }", "continuing is only allowed"},
      {"fn f() { continuing { } }", "continuing is only allowed"},
      {"fn f() { loop { { continuing { } } } }", "continuing is only allowed"},
      {"fn f() { switch 1 { default { continuing {} } } }", "continuing is only allowed"},
      {"fn f() { loop { continuing { } let x = 1; } }", "continuing must be the last statement of a loop body"},
      {"fn f() { loop { break if true; } }", "'break if' is only allowed as the last statement of a continuing block"},
      {"fn f() { loop { continuing { if true { break if true; } } } }", "'break if' is only allowed"},
      {"fn f() { loop { continuing { break if true; let x = 1; } } }",
       "'break if' must be the last statement of a continuing block"},
      {"fn f() { loop { continuing { return; } } }", "return is not allowed in a continuing block"},
  });
  // Validation runs on these too, so each loop needs a way out. In the second source the outer
  // loop ends through its own break, and the inner loop, which sits in the outer continuing block,
  // ends through its own 'break if'.
  expect_accepted({
      "fn f() { loop { continuing { break if true; } } }",
      "fn f() { loop { break; continuing { loop { continuing { break if true; } } } } }",
      "fn f() { loop @diagnostic(off, derivative_uniformity) { continuing @diagnostic(off, derivative_uniformity) {"
      " break if true; } } }",
      // discard demotes the invocation and goes on: a continuing block may hold it.
      "@fragment fn f() { loop { continuing { discard; break if true; } } }",
      "@fragment fn f() { loop { continuing { if true { discard; } break if true; } } }",
  });
}

// A parameter and a local at the top level of the body live in one scope, so the second
// declaration of a name is a redefinition and not a shadowing. The message says 'parameter' when
// the earlier name was one, and leaves the word out for two locals.
TEST(Grammar, AFunctionBodySharesItsParametersScope) {
  expect_refused({
      {"fn main(i: u32) { let i = 2u; }", "redefinition of parameter 'i'"},
      {"fn main(i: u32) { var i = 2u; }", "redefinition of parameter 'i'"},
      {"fn main(a: u32, i: u32) { const i = 2u; }", "redefinition of parameter 'i'"},
      {"fn main(i: u32) { let j = 1u; let j = 2u; }", "redefinition of 'j'"},
  });
  // A nested block, a for header and a loop body each open a new scope, where the parameter's name
  // is free again. The last source shows that a parameter may also hide the function it belongs
  // to, which is declared at module scope.
  expect_accepted({
      "fn main(i: u32) { { let i = 2u; } }",
      "fn main(i: u32) { for (var i = 0u; i < 2u; i++) {} }",
      "fn main(i: u32) { loop { let i = 2u; break; } }",
      "fn main(main: u32) { let x = main; }",
  });
}

// The check follows the shape of the control flow and does not evaluate conditions. With if c and
// else if !c one branch is taken in practice, yet there is no final else, so the end of the body
// counts as reachable.
TEST(Behaviour, AFunctionWithAResultCannotReachTheEndOfItsBody) {
  // In the loop rows what matters is whether the loop can be left towards the end of the body. A
  // while, or a for with a condition, can be left when the condition fails, so while true { return
  // 1; } is still refused. A break in a switch leaves just the switch and so falls through to the
  // end too.
  expect_refused({
      {"fn f() -> i32 { }", "missing return at end of function 'f'"},
      {"fn f(c: bool) -> i32 { if (c) { return 1; } }", "missing return"},
      {"fn f(c: bool) -> i32 { if c { return 1; } else if !c { return 2; } }", "missing return"},
      {"fn f() -> i32 { loop { break; } }", "missing return"},
      {"fn f(c: bool) -> i32 { loop { if c { break; } return 1; } }", "missing return"},
      {"fn f(c: bool) -> i32 { loop { continuing { break if c; } } }", "missing return"},
      {"fn f() -> i32 { while true { return 1; } }", "missing return"},
      {"fn f() -> i32 { for (var i = 0; i < 2; i++) { return 1; } }", "missing return"},
      {"fn f() -> i32 { for (;;) { if true { break; } } }", "missing return"},
      {"fn f(x: i32) -> i32 { switch x { case 0: { return 1; } default: { } } }", "missing return"},
      {"fn f(x: i32) -> i32 { switch x { case 0: { return 1; } default: { break; } } }", "missing return"},
      // discard demotes the invocation, which goes on to the end of the body.
      {"@fragment fn f() -> @location(0) vec4f { discard; }", "missing return"},
      {"@vertex fn v() -> @builtin(position) vec4f { }", "missing return at end of function 'v'"},
      {"fn g() -> i32 { return 1; } fn f() -> i32 { _ = g(); }", "missing return at end of function 'f'"},
  });
  // A loop without break, or a for without a condition, does not let control past it, so no return
  // is needed after it, even where the return inside is conditional. Once a 'break if' gives the
  // loop an exit, the code behind it is reachable and has to return, as the return 1 in the sixth
  // source does.
  expect_accepted({
      "fn f(c: bool) -> i32 { if (c) { return 1; } else { return 2; } }",
      "fn f(c: bool) -> i32 { if c { return 1; } else if !c { return 2; } else { return 3; } }",
      "fn f() -> i32 { loop { return 1; } }",
      "fn f(c: bool) -> i32 { loop { if c { continue; } return 1; } }",
      "fn f(c: bool) -> i32 { loop { if c { return 1; } } }",
      "fn f(c: bool) -> i32 { loop { if c { return 0; } continuing { break if c; } } return 1; }",
      "fn f() -> i32 { for (;;) { return 1; } }",
      "fn f() -> i32 { for (var i = 0; ; i++) { return 1; } }",
      "fn f(x: i32) -> i32 { switch x { case 0: { return 1; } default: { return 2; } } }",
      "fn f(x: i32) -> i32 { loop { switch x { case 0: { return 1; } default: { continue; } } } }",
      "fn f() -> i32 { return 1; let x = 2; }",
      "fn f() -> i32 { { return 1; } }",
      "@fragment fn f() -> @location(0) vec4f { discard; return vec4f(); }",
  });
}

// A loop needs some way out: a break, a return, a 'break if' or a loop condition. A continue is
// none of these, since it leads back to the next round, and a conditional one changes nothing.
TEST(Behaviour, EveryLoopCanEnd) {
  expect_refused({
      {"fn f() { loop {} }", "loop does not exit"},
      {"fn f() -> i32 { loop {} }", "loop does not exit"},
      {"fn f() { for (;;) { } }", "loop does not exit"},
      {"fn f(c: bool) { if c { loop { } } }", "loop does not exit"},
      {"fn f() { loop { continue; } }", "loop does not exit"},
      {"fn f(c: bool) { loop { if c { continue; } } }", "loop does not exit"},
      {"fn f() -> i32 { loop { continuing { loop { } } } }", "loop does not exit"},
      // Unreachable code is analysed too.
      {"fn f() { return; loop {} }", "loop does not exit"},
  });
  // A while has an exit through its condition whatever its value, so while true { } passes here
  // although loop { } and for (;;) { } do not. In the last source the inner loop needs its own
  // exit; the break of the outer one would not serve it.
  expect_accepted({
      "fn f(c: bool) { loop { if c { return; } } }",
      "fn f(c: bool) { loop { continuing { break if c; } } }",
      "fn f() { while true { } }",
      "fn f(c: bool) { for (;;) { if c { return; } } }",
      "fn f(c: bool) { loop { if c { break; } loop { if c { return; } } } }",
  });
}

// Resources for the call statements below.
const std::string kCallHead =
    "enable subgroups;\n"
    "struct S { x: i32 }\n"
    "alias A = S;\n"
    "@group(0) @binding(0) var<storage, read_write> sb: array<u32>;\n"
    "@group(0) @binding(1) var t: texture_2d<f32>;\n"
    "@group(0) @binding(2) var s: sampler;\n"
    "@group(0) @binding(7) var ts: texture_storage_2d<rgba8unorm, write>;\n"
    "@group(0) @binding(8) var<storage, read_write> a: atomic<u32>;\n"
    "var<workgroup> w: u32;\n"
    "fn plain() -> i32 { return 1; }\n"
    "@must_use fn kept() -> i32 { return 1; }\n";

// A call may stand as a statement if its result may be dropped. Most built-ins that just compute a
// value refuse this, as do user functions marked @must_use, and value constructors are turned away
// with a message of their own, also when reached through an alias like A.
TEST(Grammar, OnlyFunctionsAreCalledByAStatement) {
  // Statement and expected message, without the surrounding program. The last two rows put the
  // call in the header of a for loop, where the same rule holds for the initializer and for the
  // update.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"abs(1.0);", "ignoring the result of built-in 'abs', which is @must_use"},
      {"max(1, 2);", "built-in 'max'"},
      {"arrayLength(&sb);", "built-in 'arrayLength'"},
      {"bitcast<u32>(1.0);", "built-in 'bitcast'"},
      {"textureSample(t, s, vec2f());", "built-in 'textureSample'"},
      {"textureLoad(t, vec2i(), 0);", "built-in 'textureLoad'"},
      {"dpdx(1.0);", "built-in 'dpdx'"},
      {"pack4x8unorm(vec4f());", "built-in 'pack4x8unorm'"},
      {"subgroupAdd(1.0);", "built-in 'subgroupAdd'"},
      {"quadSwapX(1.0);", "built-in 'quadSwapX'"},
      {"kept();", "ignoring the result of 'kept', which is marked @must_use"},
      {"f32();", "a value constructor is not a statement"},
      {"i32(1u);", "a value constructor is not a statement"},
      {"vec2(1, 2);", "a value constructor is not a statement"},
      {"vec2<f32>(1.0);", "a value constructor is not a statement"},
      {"mat2x2f();", "a value constructor is not a statement"},
      {"array<i32, 2>();", "a value constructor is not a statement"},
      {"array(1, 2);", "a value constructor is not a statement"},
      {"S();", "a value constructor is not a statement"},
      {"A();", "a value constructor is not a statement"},
      {"for (f32(); false; ) {}", "a value constructor is not a statement"},
      {"for (; false; max(1, 2)) {}", "built-in 'max'"},
  };
  // Owns the assembled programs. The cases hold plain pointers into these strings, so this vector
  // has to live until expect_refused has returned.
  std::vector<std::string> texts;
  // The shared head comes first because it opens with an enable directive, which is refused after
  // a declaration. For the first row the tail is '@fragment fn main() { abs(1.0); }'. A fragment
  // entry point is used since textureSample and dpdx are tied to that stage.
  for (const auto& [stmt, message] : refused)
    texts.push_back(kCallHead + "@fragment fn main() { " + stmt + " }\n");
  std::vector<Refused> cases;
  // The index ties a program to its message, so texts and refused have to stay in the same order.
  for (size_t i = 0; i < refused.size(); ++i) cases.push_back({texts[i].c_str(), refused[i].second});
  // This call is kept apart because workgroupUniformLoad and the workgroup variable it reads
  // belong to the compute stage; in the fragment template above it could be refused for the stage
  // and not for the dropped result.
  texts.push_back(kCallHead + "@compute @workgroup_size(1) fn main() { workgroupUniformLoad(&w); }\n");
  cases.push_back({texts.back().c_str(), "built-in 'workgroupUniformLoad'"});
  expect_refused(cases);
  // The attribute itself needs a result to guard, so it is refused on a function that returns
  // nothing.
  expect_refused({{"@must_use fn g() { }", "@must_use applies to functions that return a value"}});

  // Calls whose result may be dropped, or that have none. The atomic operations are allowed,
  // atomicLoad included. Barriers need a compute entry point, hence the separate program. The last
  // program shows the way round the rule: assigning to _ uses the result, so kept(), a constructor
  // or max may be called that way.
  std::vector<std::string> kept = {
      kCallHead + "@fragment fn main() { plain(); textureStore(ts, vec2i(), vec4f()); }\n",
      kCallHead + "@fragment fn main() { atomicLoad(&a); atomicStore(&a, 1u); atomicAdd(&a, 1u); atomicSub(&a, 1u);"
                  " atomicMax(&a, 1u); atomicMin(&a, 1u); atomicAnd(&a, 1u); atomicOr(&a, 1u); atomicXor(&a, 1u);"
                  " atomicExchange(&a, 1u); atomicCompareExchangeWeak(&a, 1u, 2u); }\n",
      kCallHead + "@compute @workgroup_size(1) fn main() { storageBarrier(); workgroupBarrier(); textureBarrier(); }\n",
      kCallHead + "@fragment fn main() { _ = kept(); _ = f32(); _ = S(); _ = max(1, 2); for (plain(); false; plain()) {} }\n",
  };
  std::vector<const char*> srcs;
  // All programs are already in the vector when the first pointer is taken, and nothing is added
  // afterwards.
  for (const std::string& k : kept) srcs.push_back(k.c_str());
  expect_accepted(srcs);
}

// In g(a < b, c > d) the search starting at the first '<' reaches the '>' without meeting a
// stopping token, so a<b, c> becomes a template list. What follows it is d where ')' was due, and
// that is the error expected, although a reader may see two comparisons.
TEST(Grammar, TemplateListsAreFoundBeforeParsing) {
  // Any identifier followed by '<' opens a template list when a '>' closes it at the same
  // nesting before '=', ';', '{', ':', && or || does.
  expect_refused({
      {"fn g(a: bool, b: bool) {}\nfn f(a: i32, b: i32, c: i32, d: i32) { g(a < b, c > d); }",
       "expected ')' after the arguments"},
      {"fn f(a: vec2<i32>) -> vec2<bool> { return vec2<bool>(a.x < 1, a.x > 0); }",
       "'<' after a member name opens a template list"},
      {"fn f() { let x = max<i32>(1, 2); }", "'max' takes no template arguments"},
      {"fn g() {}\nfn f() { g<i32>(); }", "function 'g' takes no template arguments"},
      {"alias A = i32;\nfn f() { var x: A<f32>; }", "'A' takes no template arguments"},
      {"struct S { a: i32 }\nfn f() { var x: S<f32>; }", "'S' takes no template arguments"},
      {"fn f(p: vec2i<function, u32>) {}", "'vec2i' takes no template arguments"},
      {"fn f() -> vec4<f32> { return vec4< >(); }", "a template list holds at least one argument"},
      {"fn keep(p: sampler_comparison<workgroup, u32>) {}", "wrong number of template arguments for 'sampler_comparison'"},
      {"fn f() { let m = mat2x2f<f32>(); }", "'mat2x2f' takes no template arguments"},
      {"fn f(a: i32, b: i32) -> i32 { let x = a<b>(1); return x; }", "cannot use parameter 'a' as a call target"},
  });
  // Here something stops the search before it succeeds: a closing parenthesis in (a < b), an || or
  // && between the comparisons, or the semicolon in the source with two statements. In 1u<x the
  // left side is a literal, so no search begins. The 2 > 1 inside select( ) is nested deeper and
  // does not close the outer array list.
  expect_accepted({
      "fn f(a: i32, b: i32, c: i32, d: i32) -> bool { return (a < b) == (c > d); }",
      "fn g(a: bool, b: bool) {}\nfn f(a: i32, b: i32, c: i32, d: i32) { g((a < b), c > d); }",
      "fn f(a: i32, b: i32) -> bool { return a < b || b > a; }",
      "fn f(a: i32, b: i32) -> bool { return a < b && b > a; }",
      "fn f(x: i32) -> bool { var a: array<i32, 2>; let b = x < a[0]; return a[1] > x; }",
      "fn f(x: i32) -> bool { var a: array<i32, 2>; return x < a[0] && a[1] > x; }",
      "fn f(x: u32) -> bool { return 1u<x && x>2u; }",
      "var<private> a: array<vec2<f32>, select(1, 2, 2 > 1)>;",
      "fn f() -> array<vec2<f32>, 2> { return array<vec2<f32>, 2>(); }",
      "fn f(a: u32) -> u32 { var x: array<u32, 1 << 2>; return x[a >> 1u]; }",
  });
}

// Names like f32, max or storage are looked up through the scopes like other names, so a
// declaration hides the built-in meaning. The message states what kind of declaration was found
// and which role it could not fill, for example a let in the place of a type.
TEST(Scopes, DeclarationsShadowPredeclaredNames) {
  // Module-scope declarations count here as well as locals and parameters, and address spaces,
  // access modes and texel formats are resolved like types and functions. The last two rows quote
  // just the name and so pin less of the wording.
  expect_refused({
      {"fn storage() {}\n@group(0) @binding(0) var<storage> s: f32;",
       "cannot use function 'storage' as an address space"},
      {"fn read() {}\n@group(0) @binding(0) var<storage, read> s: f32;", "cannot use function 'read' as an access mode"},
      {"const private = 1;\nvar<private> s: f32;", "cannot use const 'private' as an address space"},
      {"fn f() { let function = 1; var<function> x: i32; }", "cannot use let 'function' as an address space"},
      {"const rgba8unorm = 1;\n@group(0) @binding(0) var t: texture_storage_2d<rgba8unorm, write>;",
       "cannot use const 'rgba8unorm' as a texel format"},
      {"fn f() { let f32 = 1; var x: f32; }", "cannot use let 'f32' as a type"},
      {"fn f() { let i32 = 1; let x = vec2<i32>(1, 2); }", "cannot use let 'i32' as a type"},
      {"fn f() { let array = 1; var x: array<i32, 2>; }", "cannot use let 'array' as a type"},
      {"struct S { a: i32 }\nfn f() { let S = 1; var x: S; }", "cannot use let 'S' as a type"},
      {"fn f() { let f32 = 1; let y = f32(2); }", "cannot use let 'f32' as a call target"},
      {"fn f() { let max = 1; let x = max(1, 2); }", "cannot use let 'max' as a call target"},
      {"fn f(max: i32) { let x = max(1, 2); }", "cannot use parameter 'max' as a call target"},
      {"fn f() { let vec2 = 1; let x = vec2(1, 2); }", "cannot use let 'vec2' as a call target"},
      {"const max = 1;\nfn f() { let x = max(1, 2); }", "cannot use const 'max' as a call target"},
      {"fn f() { const c = 2; const d = c(1); }", "cannot use const 'c' as a call target"},
      {"fn bitcast() {}\nfn f() { let x = bitcast<f32>(1u); }", "function 'bitcast' takes no template arguments"},
      {"struct max { a: i32 }\nfn f() { let x = max(1, 2); }", "max"},
      {"var<private> sampler: i32;\n@group(0) @binding(0) var s: sampler;", "sampler"},
  });
  // Several sources pass only if the new meaning wins. With alias f32 = i32 the initializer 1i
  // would not fit a real f32, and vec4f(1) has to give a vec4<i32> to match the return type. Order
  // is also tested: a local let f32 in f does not touch the member of S, even though S is declared
  // later.
  expect_accepted({
      "fn f() { let f32 = 1; let y = f32; }",
      "struct max { a: i32 }\nfn f() { let x = max(1); }",
      "fn max(a: i32, b: i32) -> i32 { return a; }\nfn f() { let x = max(1, 2); }",
      "alias vec4f = vec4<i32>;\nfn f() -> vec4<i32> { return vec4f(1); }",
      "struct vec4f { a: i32 }\nfn f() { let x = vec4f(1); }",
      "alias f32 = i32;\nfn f() -> i32 { let x: f32 = 1i; return x; }",
      "fn f() { let read_write = 1; }\n@group(0) @binding(0) var<storage, read_write> s: f32;",
      "fn f() { let sampler = 1; }\n@group(0) @binding(0) var s: sampler;",
      // Attribute arguments such as built-in value names are no predeclared names.
      "fn position() {}\n@vertex fn v() -> @builtin(position) vec4f { return vec4f(); }",
      "fn flat() {}\n@fragment fn v(@location(0) @interpolate(flat) x: i32) { }",
      // A declaration is seen only in its own function.
      "fn f() { let f32 = 1; var s: S; }\nstruct S { a: f32 }",
      "fn f() { let storage = 1; let x = s; }\n@group(0) @binding(0) var<storage> s: f32;",
  });
}

// Two rules on where things may stand: the update part of a for loop takes no declaration, though
// the initializer does, and attributes go on compound statements but not on let, assignment,
// return or break.
TEST(Grammar, StatementForms) {
  // The bodies of the first two loops hold a break so that the loops have an exit and the
  // declaration in the update is what is left to refuse. In the last row the attribute precedes
  // the word continuing; placed after it, before the brace, it is accepted by the test on
  // continuing blocks.
  expect_refused({
      {"fn f() { for (;; let x = 1) { break; } }", "a for loop's update is an assignment, an increment or a call"},
      {"fn f() { for (;; var x = 1) { break; } }", "not a declaration"},
      {"fn f() { @diagnostic(off, derivative_uniformity) let x = 1; }",
       "only compound, if, switch, loop, for and while statements take attributes"},
      {"fn f() { var x = 1; @diagnostic(off, derivative_uniformity) x = 2; }", "only compound, if, switch, loop, for and while statements take attributes"},
      {"fn f() { @diagnostic(off, derivative_uniformity) return; }", "only compound, if, switch, loop, for and while statements take attributes"},
      {"fn f() { loop { @diagnostic(off, derivative_uniformity) break; } }", "only compound, if, switch, loop, for and while statements take attributes"},
      {"fn f() { loop { @diagnostic(off, derivative_uniformity) continuing { break if true; } } }",
       "only compound, if, switch, loop, for and while statements take attributes"},
  });
  // Initializer and update may be assignments to _ or increments, and the initializer may be a
  // const. An attribute can precede the whole statement or just the brace of a body, as with if
  // and else in the last source.
  expect_accepted({
      "fn f() { for (const x = 1; false;) { } }",
      "fn f() { var i = 0; for (_ = 1; false; _ = 2) { } for (i++; false; i--) { } }",
      "fn f() { @diagnostic(off, derivative_uniformity) { } @diagnostic(off, derivative_uniformity) if true { } }",
      "fn f() { @diagnostic(off, derivative_uniformity) for (; false;) { } "
      "@diagnostic(off, derivative_uniformity) while false { } }",
      "fn f() { @diagnostic(off, derivative_uniformity) switch 1 { default {} } "
      "@diagnostic(off, derivative_uniformity) loop { break; } }",
      "fn f() { if true @diagnostic(off, derivative_uniformity) { } else @diagnostic(off, derivative_uniformity) { } }",
  });
}

}  // namespace
