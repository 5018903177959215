// WGSL's uniformity analysis, rule by rule: each case is the smallest program that shows one
// rule (behaviours of statements, tags of functions and parameters, diagnostic filters).
#include <string>

#include "support.hpp"

using namespace shader;
using shader_test::describe;

namespace {

// A fragment stage with a texture, a uniform and a read_write buffer; `uv` varies.
const char* const kFragment =
    "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
    "struct U { mode: i32, n: u32, x: f32 }\n@group(0) @binding(2) var<uniform> u: U;\n";
// `before` goes ahead of all declarations, since WGSL wants directives such as `diagnostic(...)`
// first. Helper functions can go there too, although they use `t` and `s` from kFragment, because
// module-scope names may be used before they are declared. `attrs` lands on the entry point
// itself. The body may use `c`, and needs no return of its own because the shell ends with `return
// c`.
std::string fragment(const std::string& body, const std::string& before = "", const std::string& attrs = "") {
  return before + kFragment + attrs + "@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n" +
         "  var c = vec4(0.0);\n" + body + "\n  return c;\n}\n";
}
// A compute stage; `i` varies, `g` (the workgroup id) does not.
std::string compute(const std::string& body, const std::string& before = "") {
  // As in fragment(), `before` comes first so that it can hold directives as well as helper
  // functions and workgroup variables. With a workgroup size of 64, `i` runs from 0 to 63, so a
  // test such as `i == 0u` splits the workgroup, while one on `g.x` or `u.n` sends all its
  // invocations the same way.
  return before +
         "struct U { n: u32 }\n@group(0) @binding(0) var<uniform> u: U;\n"
         "@group(0) @binding(1) var<storage, read_write> rw: array<u32>;\n"
         "@compute @workgroup_size(64) fn cs(@builtin(local_invocation_index) i: u32, "
         "@builtin(workgroup_id) g: vec3<u32>) {\n" +
         body + "\n}\n";
}
// Samples with an implicit level, so it needs uniform control flow. It is a plain pointer: a
// caller joining it to a string literal wraps one of them in std::string first, as `+` does not
// join two pointers.
const char* const kSample = "c += textureSample(t, s, uv);";

// Accept means valid with no warnings at all, and Refuse means a validation error. Warning and
// Info both mean valid with exactly one diagnostic, of that severity.
enum class Expect { Accept, Refuse, Warning, Info };

// One program and its verdict, run by check(). `text` is read for each verdict but Accept.
struct UniformityCase {
  const char* name;
  std::string src;
  Expect expect;
  const char* text;  // in the error's causes, or in the warning's
};

// Hands back the Result itself, where shader_test::validate_ok would fail the test on an error:
// here the error is often what a case is after, and the warnings of a valid module sit in its
// ModuleInfo.
quorvel_utils::Result<valid::ModuleInfo, valid::ValidationError> validate_all(const ir::Module& m) {
  return valid::validate(m, valid::AllFlags, valid::AllCapabilities,
                         valid::StageVertex | valid::StageFragment | valid::StageCompute, valid::SubgroupAll);
}

// Searches the causes only, not the error's own message, so an expected text must come from the
// explanation of the failure. One cause that contains it is enough.
bool mentions(const valid::ValidationError& e, const char* text) {
  for (const auto& c : e.causes)
    if (c.find(text) != std::string::npos) return true;
  return false;
}

// Takes one case through parsing, validation, writing and a second validation. The ASSERT macros
// return from this function only, so after a failed case the loops over the tables go on with the
// next. The two traces put the case's name and source into each failure message.
void check(const UniformityCase& c) {
  SCOPED_TRACE(c.name);
  SCOPED_TRACE(c.src);
  auto parsed = wgsl::parse(c.src);
  ASSERT_TRUE(parsed.is_ok()) << describe(parsed.error(), c.src);
  auto info = validate_all(parsed.value());
  // A refused module has no ModuleInfo to write from, so the case ends here. The text check makes
  // sure that it was refused for the expected reason and not for another mistake in the program.
  if (c.expect == Expect::Refuse) {
    ASSERT_FALSE(info.is_ok()) << "validated";
    EXPECT_TRUE(mentions(info.error(), c.text)) << describe(info.error());
    return;
  }
  ASSERT_TRUE(info.is_ok()) << describe(info.error());
  const auto& warnings = info.value().warnings;
  if (c.expect == Expect::Accept) {
    // GoogleTest evaluates the streamed part only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(warnings.empty()) << describe(warnings.front().diagnostic);
  } else {
    // Fatal, because the lines below index the first warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].severity,
              c.expect == Expect::Warning ? ir::DiagnosticSeverity::Warning : ir::DiagnosticSeverity::Info);
    EXPECT_TRUE(mentions(warnings[0].diagnostic, c.text)) << describe(warnings[0].diagnostic);
  }
  // The written form validates again.
  auto text = back::wgsl::write(parsed.value(), info.value(), back::wgsl::ExplicitTypes);
  // The writer has to keep the diagnostic filters for this to pass: a program accepted only thanks
  // to `@diagnostic(off, derivative_uniformity)` would be refused the second time if the attribute
  // were lost.
  ASSERT_TRUE(text.is_ok()) << text.error().message;
  auto again = wgsl::parse(text.value());
  ASSERT_TRUE(again.is_ok()) << describe(again.error(), text.value()) << "\n" << text.value();
  auto info2 = validate_all(again.value());
  // Asks only that the written text is valid; its warnings are not compared with those of the
  // first run.
  EXPECT_TRUE(info2.is_ok()) << describe(info2.error()) << "\n" << text.value();
}

// Control flow after a statement is uniform again when the statement can only fall through;
// code nothing falls through to is not analysed.
TEST(Uniformity, FollowsTheBehavioursOfStatements) {
  // Only invocations with uv.x > 0.5 enter this branch, which would make the sample an error, but
  // the `return c;` in front of it means that nothing reaches it.
  const std::string ret = std::string("if uv.x > 0.5 { return c; ") + kSample + " }";
  // Many cases come in pairs that differ in one thing. A `break` ends at its loop, so control flow
  // is uniform again after the loop, but a `return` leaves the function and splits what follows.
  // Loops also carry effects back to their start: a barrier written before `if i == 0u { break; }`
  // is refused because invocation 0 is missing from the second iteration. Values split too: in the
  // loop that sets `x = 1u` after a non-uniform break, invocation 0 leaves with x == 0 and the
  // others with 1, so `if x == 0u` is no longer uniform.
  const UniformityCase cases[] = {
      {"after an if that only falls through", fragment("if uv.x > 0.5 { c = vec4(1.0); }\n" + std::string(kSample)),
       Expect::Accept, ""},
      {"sample after a return, in the same branch", fragment(ret), Expect::Accept, ""},
      {"barrier after a return, in the same branch", compute("if i == 0u { return; workgroupBarrier(); }"),
       Expect::Accept, ""},
      {"after an if whose branches both return",
       fragment("if uv.x > 0.5 { return c; } else { return vec4(1.0); }\n" + std::string(kSample)), Expect::Accept, ""},
      {"barrier after a non-uniform return", compute("if i == 0u { return; }\nworkgroupBarrier();"), Expect::Refuse,
       "barriers"},
      {"barrier after a uniform return", compute("if u.n == 0u { return; }\nworkgroupBarrier();"), Expect::Accept, ""},
      {"after a loop with a non-uniform break",
       fragment("loop { if uv.x > 0.5 { break; } c.x += 1.0; if c.x > 4.0 { break; } }\n" + std::string(kSample)),
       Expect::Accept, ""},
      {"barrier after a loop with a non-uniform break",
       compute("var k = 0u; loop { if k == i { break; } k++; if k > 8u { break; } }\nworkgroupBarrier();"),
       Expect::Accept, ""},
      {"after a for loop with a non-uniform condition",
       fragment("for (var k = 0.0; k < uv.x; k += 1.0) { c.x += 1.0; }\n" + std::string(kSample)), Expect::Accept, ""},
      {"after a while loop with a non-uniform condition",
       fragment("var k = 0.0; while k < uv.y { k += 1.0; }\n" + std::string(kSample)), Expect::Accept, ""},
      {"inside a loop after a non-uniform break",
       fragment("loop { if uv.x > 0.5 { break; } " + std::string(kSample) + " break; }"), Expect::Refuse,
       "implicit-level texture sampling"},
      {"barrier in the iteration after a non-uniform break",
       compute("loop { workgroupBarrier(); if i == 0u { break; } }"), Expect::Refuse, "barriers"},
      {"barrier after a loop that returns under a non-uniform condition",
       compute("loop { if i == 0u { return; } break; }\nworkgroupBarrier();"), Expect::Refuse, "barriers"},
      {"barrier after a non-uniform continue",
       compute("for (var k = 0u; k < 4u; k++) { if k == i { continue; } workgroupBarrier(); }"), Expect::Refuse,
       "barriers"},
      {"barrier in a loop left by a non-uniform break-if",
       compute("loop { workgroupBarrier(); continuing { break if i == 0u; } }"), Expect::Refuse, "barriers"},
      {"barrier in a loop left by a uniform break-if",
       compute("var k = 0u; loop { workgroupBarrier(); continuing { k++; break if k > u.n; } }"), Expect::Accept, ""},
      {"barrier under a variable written later in the loop",
       compute("var x = 0u; loop { if x == 1u { workgroupBarrier(); } x = i; if x > 5u { break; } }"), Expect::Refuse,
       "barriers"},
      {"variable made uniform again before the branch",
       fragment("var x = uv.x; x = u.x; if x > 0.5 { " + std::string(kSample) + " }"), Expect::Accept, ""},
      {"variable written under a non-uniform branch",
       fragment("var x = 0.0; if uv.x > 0.5 { x = 1.0; } if x > 0.5 { " + std::string(kSample) + " }"), Expect::Refuse,
       "implicit-level texture sampling"},
      {"variable after a loop that changes it before a non-uniform break",
       compute("var x = 0u; loop { if i == 0u { break; } x = 1u; break; }\nif x == 0u { workgroupBarrier(); }"),
       Expect::Refuse, "barriers"},
      {"uniform condition inside a non-uniform branch", compute("if i == 0u { if u.n > 0u { workgroupBarrier(); } }"),
       Expect::Refuse, "barriers"},
      {"after discard in a non-uniform branch", fragment("if uv.x > 0.5 { discard; }\n" + std::string(kSample)),
       Expect::Accept, ""},
      {"sample on the right of a non-uniform &&",
       fragment("if uv.x > 0.5 && textureSample(t, s, uv).x > 0.5 { c.x = 1.0; }"), Expect::Refuse,
       "implicit-level texture sampling"},
      {"sample on the right of a uniform ||",
       fragment("if u.x > 0.5 || textureSample(t, s, uv).x > 0.5 { c.x = 1.0; }"), Expect::Accept, ""},
  };
  // Refused cases stop after the first validation; the accepted ones also go through the writer,
  // so this table covers its loops, switches and `continuing` blocks as far as they appear in
  // accepted programs.
  for (const auto& c : cases) check(c);
}

// A switch adds two questions to those of an `if`: whether its selector is uniform, and where a
// `break` inside a case ends.
TEST(Uniformity, SwitchCasesFollowTheirSelector) {
  // A `break` leaves the switch and no more. With `case 0u: { if i == 0u { break; } }`, invocation
  // 0 meets the others again right after the switch, so a barrier there is accepted, while one
  // later in the same case is refused. A `return` in a case of `switch i` does not meet them
  // again: invocation 0 is gone, and the barrier after the switch is refused.
  const UniformityCase cases[] = {
      {"sample in a case of a uniform selector",
       fragment("switch u.mode { case 0: { " + std::string(kSample) + " } default: {} }"), Expect::Accept, ""},
      {"barrier in a case of a uniform selector, after a uniform break",
       compute("switch u.n { case 1u, 2u: { if g.x == 0u { break; } workgroupBarrier(); } default: {} }"),
       Expect::Accept, ""},
      {"barrier after a switch with a non-uniform break",
       compute("switch u.n { case 0u: { if i == 0u { break; } } default: {} }\nworkgroupBarrier();"), Expect::Accept,
       ""},
      {"barrier in a case after a non-uniform break",
       compute("switch u.n { case 0u: { if i == 0u { break; } workgroupBarrier(); } default: {} }"), Expect::Refuse,
       "barriers"},
      {"sample in a case of a non-uniform selector",
       fragment("switch i32(uv.x) { case 0: { " + std::string(kSample) + " } default: {} }"), Expect::Refuse,
       "implicit-level texture sampling"},
      {"barrier after a switch that returns under a non-uniform selector",
       compute("switch i { case 0u: { return; } default: {} }\nworkgroupBarrier();"), Expect::Refuse, "barriers"},
  };
  for (const auto& c : cases) check(c);
}

// Uniformity rules for function calls: derivatives and implicit-level samples have the tag
// ReturnValueMayBeNonUniform, whatever their derivative_uniformity severity.
TEST(Uniformity, DerivativeAndSampleResultsMayBeNonUniform) {
  // Uses group 1 because kFragment already takes bindings 0 to 2 of group 0.
  const std::string depth =
      "@group(1) @binding(0) var d: texture_depth_2d;\n@group(1) @binding(1) var sc: sampler_comparison;\n";
  // Makes `value` the condition around a sample. The sample is what turns a non-uniform condition
  // into an error; branching on such a value is no error in itself, as the last case of the table
  // shows. The depth declarations go into each program built here, used or not.
  auto branch_on = [&](const std::string& value) {
    return fragment("if " + value + " > 0.5 { " + kSample + " }", depth);
  };
  // Placed in front of the helper `f`, so it covers the dpdx inside `f` but not the sample in the
  // entry point, which keeps its default severity.
  const std::string off = "@diagnostic(off, derivative_uniformity) ";
  // The arguments are built from `u.x` and constants, so they are uniform, and each built-in is
  // called in uniform control flow. A refusal can therefore come only from the tag on the result.
  // The two Level variants take no derivatives and carry no such tag, so their results stay as
  // uniform as their arguments.
  const UniformityCase cases[] = {
      {"dpdx", branch_on("dpdx(u.x)"), Expect::Refuse, "the result of a derivative"},
      {"fwidth", branch_on("fwidth(u.x)"), Expect::Refuse, "the result of a derivative"},
      {"dpdyFine", branch_on("dpdyFine(u.x)"), Expect::Refuse, "the result of a derivative"},
      {"textureSample", branch_on("textureSample(t, s, vec2(u.x)).x"), Expect::Refuse, "implicit-level sampling"},
      {"textureSampleBias", branch_on("textureSampleBias(t, s, vec2(u.x), 1.0).x"), Expect::Refuse,
       "implicit-level sampling"},
      {"textureSampleCompare", branch_on("textureSampleCompare(d, sc, vec2(u.x), 0.5)"), Expect::Refuse,
       "implicit-level sampling"},
      {"through a let", fragment("let k = dpdx(u.x); if k > 0.5 { " + std::string(kSample) + " }"), Expect::Refuse,
       "the result of a derivative"},
      {"through a call's result",
       fragment("if f(u.x) > 0.5 { " + std::string(kSample) + " }", "fn f(x: f32) -> f32 { return dpdx(x); }\n"),
       Expect::Refuse, "the result of 'f' may be non-uniform"},
      {"derivative filtered off, its result still non-uniform",
       fragment("if f(u.x) > 0.5 { " + std::string(kSample) + " }", off + "fn f(x: f32) -> f32 { return dpdx(x); }\n"),
       Expect::Refuse, "the result of 'f' may be non-uniform"},
      {"textureSampleLevel stays uniform", branch_on("textureSampleLevel(t, s, vec2(u.x), 0.0).x"), Expect::Accept, ""},
      {"textureSampleCompareLevel stays uniform", branch_on("textureSampleCompareLevel(d, sc, vec2(u.x), 0.5)"),
       Expect::Accept, ""},
      {"a derivative's result branched on with no sample inside", fragment("if dpdx(u.x) > 0.5 { c.x = 1.0; }"),
       Expect::Accept, ""},
  };
  for (const auto& c : cases) check(c);
}

// A function's tags: its call site, its parameters and its result.
TEST(Uniformity, CallsApplyTheTagsOfTheirCallee) {
  // `pick` samples under a branch on `x`, so each caller must pass a uniform `x`, even when the
  // call itself stands in uniform control flow.
  const char* const sampler_fn =
      "fn pick(x: f32) -> vec4<f32> { if x > 0.5 { return textureSample(t, s, vec2(x)); } return vec4(0.0); }\n";
  const std::string with_sampler = std::string(kFragment) + sampler_fn;
  // Unlike fragment(), this shell declares no `c` and adds no return, so `body` must return the
  // colour itself.
  auto frag_after = [&](const std::string& body) {
    return with_sampler + "@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n" + body + "\n}\n";
  };
  // Pointer parameters are tracked by what they point to, both into and out of the call. Starting
  // from `var x = i`, store_one overwrites the contents with 1, so x is uniform afterwards; keep
  // writes nothing, so x still holds `i`. In the other direction, put stores `i` into an x that
  // began as 0. For `wait`, the demand falls on the contents of `p`, not on the pointer.
  // workgroupUniformLoad gives all invocations of the workgroup the same value, which may decide a
  // barrier, but it synchronises like one and so needs uniform control flow itself.
  const UniformityCase cases[] = {
      {"derivative through a call in non-uniform flow",
       fragment("if uv.x > 0.5 { c.x = d(uv.x); }", "fn d(x: f32) -> f32 { return dpdx(x); }\n"), Expect::Refuse,
       "the call to 'd'"},
      {"derivative through a call in uniform flow",
       fragment("c.x = d(uv.x);", "fn d(x: f32) -> f32 { return dpdx(x); }\n"), Expect::Accept, ""},
      {"parameter that must be uniform, given a uniform value", frag_after("return pick(u.x);"), Expect::Accept, ""},
      {"parameter that must be uniform, given a literal", frag_after("return pick(0.75);"), Expect::Accept, ""},
      {"parameter that must be uniform, given a non-uniform value", frag_after("return pick(uv.x);"), Expect::Refuse,
       "the argument for parameter 'x' of 'pick'"},
      {"result that may be non-uniform",
       compute("if h() == 0u { workgroupBarrier(); }",
               "fn h() -> u32 { return 0u; }\n"
               "fn k() {}\n"),
       Expect::Accept, ""},
      {"result read from read_write storage",
       compute("if h() == 0u { workgroupBarrier(); }", "fn h() -> u32 { return rw[0]; }\n"), Expect::Refuse,
       "the result of 'h' may be non-uniform"},
      {"result that follows its argument, given a uniform one",
       compute("if same(g.x) == 0u { workgroupBarrier(); }", "fn same(x: u32) -> u32 { return x; }\n"), Expect::Accept,
       ""},
      {"result that follows its argument, given a non-uniform one",
       compute("if same(i) == 0u { workgroupBarrier(); }", "fn same(x: u32) -> u32 { return x; }\n"), Expect::Refuse,
       "barriers"},
      {"pointer parameter overwritten with a uniform value",
       compute("var x = i; store_one(&x); if x == 0u { workgroupBarrier(); }",
               "fn store_one(p: ptr<function, u32>) { *p = 1u; }\n"),
       Expect::Accept, ""},
      {"pointer parameter left as it was",
       compute("var x = i; keep(&x); if x == 0u { workgroupBarrier(); }", "fn keep(p: ptr<function, u32>) {}\n"),
       Expect::Refuse, "barriers"},
      {"pointer parameter given a non-uniform value",
       compute("var x = 0u; put(&x, i); if x == 0u { workgroupBarrier(); }",
               "fn put(p: ptr<function, u32>, v: u32) { *p = v; }\n"),
       Expect::Refuse, "barriers"},
      {"pointer parameter whose contents decide a barrier, given uniform contents",
       compute("var x = g.x; wait(&x);", "fn wait(p: ptr<function, u32>) { if *p == 0u { workgroupBarrier(); } }\n"),
       Expect::Accept, ""},
      {"pointer parameter whose contents decide a barrier, given non-uniform contents",
       compute("var x = i; wait(&x);", "fn wait(p: ptr<function, u32>) { if *p == 0u { workgroupBarrier(); } }\n"),
       Expect::Refuse, "what the argument points to for parameter 'p' of 'wait'"},
      {"workgroupUniformLoad decides a barrier",
       compute("let f = workgroupUniformLoad(&flag); if f == 1u { workgroupBarrier(); }",
               "var<workgroup> flag: u32;\n"),
       Expect::Accept, ""},
      {"workgroupUniformLoad in non-uniform flow",
       compute("if i == 0u { let f = workgroupUniformLoad(&flag); _ = f; }", "var<workgroup> flag: u32;\n"),
       Expect::Refuse, "workgroupUniformLoad"},
  };
  for (const auto& c : cases) check(c);
}

// The filter that counts is the innermost one around the derivative or sample: a statement's
// attribute overrides the function's, and the function's overrides a directive.
TEST(Uniformity, DiagnosticFiltersSetTheSeverityOfDerivatives) {
  // Refused when no filter applies, as the first case checks, so a different outcome below is the
  // work of the filter.
  const std::string branch = "if uv.x > 0.5 { " + std::string(kSample) + " }";
  // Ends in a space so that it can stand directly in front of a statement, a block or a function.
  const std::string off = "@diagnostic(off, derivative_uniformity) ";
  // Attributes are tried on each place that can hold one: function, compound statement, branch or
  // loop body, case body, `continuing` block. A filter works where the derivative is written, not
  // where it is called from: `off` on the callee `d` removes the demand on its callers, and
  // `warning` on `d` is reported at the call. An `off` on a neighbouring block leaves the sample
  // in the branch an error. A filter for `other.rule` changes nothing for derivative_uniformity,
  // and an unknown rule is accepted without a warning from the validator.
  const UniformityCase cases[] = {
      {"no filter", fragment(branch), Expect::Refuse, "implicit-level texture sampling"},
      {"off on the function", fragment(branch, "", off + "\n"), Expect::Accept, ""},
      {"off on a compound statement", fragment("if uv.x > 0.5 { " + off + "{ " + kSample + " } }"), Expect::Accept, ""},
      {"off on the if statement", fragment(off + branch), Expect::Accept, ""},
      {"off on the if's body", fragment("if uv.x > 0.5 " + off + "{ " + kSample + " }"), Expect::Accept, ""},
      {"off on a case body", fragment("switch i32(uv.x) { case 0: " + off + "{ " + kSample + " } default: {} }"),
       Expect::Accept, ""},
      {"off on the switch statement",
       fragment(off + "switch i32(uv.x) { case 0: { " + std::string(kSample) + " } default: {} }"), Expect::Accept, ""},
      {"off on a loop", fragment(off + "loop { if uv.x > 0.5 { break; } " + std::string(kSample) + " break; }"),
       Expect::Accept, ""},
      {"off on a loop's body",
       fragment("loop " + off + "{ if uv.x > 0.5 { break; } " + std::string(kSample) + " break; }"), Expect::Accept,
       ""},
      {"off on a for loop", fragment(off + "for (var k = 0.0; k < uv.x; k += 1.0) { " + std::string(kSample) + " }"),
       Expect::Accept, ""},
      {"off on a while loop's body", fragment("var k = 0.0; while k < uv.x " + off + "{ k += 1.0; c += dpdx(c); }"),
       Expect::Accept, ""},
      {"off on a continuing block",
       fragment("var k = 0.0; loop { if k > uv.x { break; } continuing " + off + "{ k += 1.0; c += dpdy(c); } }"),
       Expect::Accept, ""},
      {"off by a directive", fragment(branch, "diagnostic(off, derivative_uniformity);\n"), Expect::Accept, ""},
      {"error on the function below an off directive",
       fragment(branch, "diagnostic(off, derivative_uniformity);\n", "@diagnostic(error, derivative_uniformity)\n"),
       Expect::Refuse, "implicit-level texture sampling"},
      {"error on a statement inside a function that is off",
       fragment("@diagnostic(error, derivative_uniformity) " + branch, "", off + "\n"), Expect::Refuse,
       "implicit-level texture sampling"},
      {"off on a statement that does not hold the sample", fragment(off + "{ c.x = 1.0; }\n" + branch), Expect::Refuse,
       "implicit-level texture sampling"},
      {"warning on the function", fragment(branch, "", "@diagnostic(warning, derivative_uniformity)\n"),
       Expect::Warning, "implicit-level texture sampling"},
      {"info on the function",
       fragment("if uv.x > 0.5 { c.x = fwidth(uv.x); }", "", "@diagnostic(info, derivative_uniformity)\n"),
       Expect::Info, "derivatives"},
      {"off in the callee",
       fragment("if uv.x > 0.5 { c.x = d(uv.x); }", off + "fn d(x: f32) -> f32 { return dpdx(x); }\n"), Expect::Accept,
       ""},
      {"warning in the callee",
       fragment("if uv.x > 0.5 { c.x = d(uv.x); }",
                "@diagnostic(warning, derivative_uniformity) fn d(x: f32) -> f32 { return dpdx(x); }\n"),
       Expect::Warning, "the call to 'd'"},
      {"a rule of another tool", fragment(branch, "", "@diagnostic(off, other.rule)\n"), Expect::Refuse,
       "implicit-level texture sampling"},
      {"an unknown rule", fragment("c.x = 1.0;", "diagnostic(warning, no_such_rule);\n"), Expect::Accept, ""},
      {"barriers are not filtered",
       compute("@diagnostic(off, derivative_uniformity) if i == 0u { workgroupBarrier(); }"), Expect::Refuse,
       "barriers"},
  };
  // The second validation in check() matters most here: `off`, `warning` and `info` all have to
  // survive being written out as text, or the default error comes back.
  for (const auto& c : cases) check(c);
}

// These mistakes are found while parsing, so the programs never reach the validator and need no
// entry point.
TEST(Uniformity, MalformedFiltersAreRefused) {
  struct Bad {
    const char* name;
    const char* src;
    // Looked for in the parse error's message, not in a list of causes as in UniformityCase.
    const char* message;
  };
  // Two errors are told apart: one rule with two severities in the same place is a conflict, and
  // the same filter repeated on one function or statement is a duplicate. In the last case `info,
  // x` stands between the two `off, a.b`, so comparing neighbours alone would miss the repeat.
  const Bad cases[] = {
      {"conflicting attributes",
       "@diagnostic(off, derivative_uniformity) @diagnostic(error, derivative_uniformity) fn f() {}",
       "conflicting diagnostic filters for 'derivative_uniformity'"},
      {"conflicting directives", "diagnostic(off, derivative_uniformity);\ndiagnostic(info, derivative_uniformity);",
       "conflicting diagnostic filters for 'derivative_uniformity'"},
      {"unknown severity", "@diagnostic(loud, derivative_uniformity) fn f() {}", "unknown diagnostic severity 'loud'"},
      {"unknown severity in a directive", "diagnostic(loud, derivative_uniformity);\nfn f() {}",
       "unknown diagnostic severity 'loud'"},
      {"missing rule", "fn f() { @diagnostic(off) {} }", "takes a severity and a rule name"},
      {"number for a rule", "@diagnostic(off, 3) fn f() {}", "expected a diagnostic rule name"},
      {"one filter twice on a function",
       "@diagnostic(off, derivative_uniformity) @diagnostic(off, derivative_uniformity) fn f() {}",
       "duplicate diagnostic attribute for 'derivative_uniformity'"},
      {"one filter twice on a statement",
       "fn f() { @diagnostic(off, a.b) @diagnostic(info, x) @diagnostic(off, a.b) {} }",
       "duplicate diagnostic attribute for 'a.b'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = wgsl::parse(c.src);
    // Stands in the test body itself, so a program that parses by mistake ends the whole test
    // here, not just its case.
    ASSERT_FALSE(parsed.is_ok());
    EXPECT_NE(parsed.error().message.find(c.message), std::string::npos) << describe(parsed.error(), c.src);
  }
  // The same directive twice is no conflict, nor are filters of one rule in different places.
  for (const char* src :
       {"diagnostic(off, derivative_uniformity);\ndiagnostic(off, derivative_uniformity);",
        "@diagnostic(off, derivative_uniformity) fn f() { @diagnostic(off, derivative_uniformity) loop "
        "@diagnostic(error, derivative_uniformity) { break; } }"}) {
    // In the second program the function, the loop and the loop's body each hold one filter, so
    // the `error` on the body overrides the `off` outside it and does not conflict with it.
    auto same = wgsl::parse(src);
    EXPECT_TRUE(same.is_ok()) << describe(same.error(), src);
  }
}

// A refusal names what needs uniformity, the branch it sits under and the non-uniform value.
TEST(Uniformity, RefusalNamesTheBranchAndTheValue) {
  // Kept in a variable because the error's spans are offsets into this exact text and are cut out
  // of it below.
  std::string src = compute("let k = rw[0];\nif k == 3u {\n  workgroupBarrier();\n}");
  auto parsed = wgsl::parse(src);
  ASSERT_TRUE(parsed.is_ok());
  auto info = validate_all(parsed.value());
  ASSERT_FALSE(info.is_ok());
  const auto& e = info.error();
  // The causes explain the refusal step by step: what needs uniformity, the condition that
  // controls it, and where the non-uniform value comes from. The last one names `rw`, although the
  // condition reads `k`, so the analysis has to follow the `let` back to the storage read.
  EXPECT_TRUE(mentions(e, "Required uniformity of control flow for barriers")) << describe(e);
  EXPECT_TRUE(mentions(e, "control flow depends on this value")) << describe(e);
  EXPECT_TRUE(mentions(e, "reading 'rw' (a read_write storage buffer) may give a non-uniform value")) << describe(e);
  // One span must cover the condition exactly. Start is inclusive and end exclusive, so `k == 3u`
  // is a span of 7 characters; one that took in the `if` or the brace would not match.
  bool condition_labelled = false;
  for (const auto& [span, text] : e.spans)
    if (src.substr(span.start, span.end - span.start) == "k == 3u") condition_labelled = true;
  EXPECT_TRUE(condition_labelled) << describe(e);

  // Through a call: the argument, and what in the callee needs it.
  std::string call = std::string(kFragment) +
                     "fn pick(x: f32) -> vec4<f32> { if x > 0.5 { return textureSample(t, s, vec2(x)); } "
                     "return vec4(0.0); }\n"
                     "@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> { return pick(uv.x); }\n";
  // Here the call stands in uniform control flow and only its argument varies, so the refusal has
  // to be about parameter `x` and not about the call site.
  auto parsed_call = wgsl::parse(call);
  ASSERT_TRUE(parsed_call.is_ok());
  auto info_call = validate_all(parsed_call.value());
  ASSERT_FALSE(info_call.is_ok());
  const auto& ec = info_call.error();
  // The chain crosses the call: the demand on the argument, then the sample inside `pick` that
  // causes it, then the shader input that breaks it. Without the middle part, the caller would not
  // learn why `x` has to be uniform.
  EXPECT_TRUE(mentions(ec, "Required uniformity of the argument for parameter 'x' of 'pick'")) << describe(ec);
  EXPECT_TRUE(mentions(ec, "'pick' needs uniform control flow for implicit-level texture sampling")) << describe(ec);
  EXPECT_TRUE(mentions(ec, "the shader input 'uv' differs between invocations")) << describe(ec);
}

}  // namespace
