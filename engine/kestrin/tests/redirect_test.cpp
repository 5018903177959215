// Function redirection over parsed modules: signature checks, which calls move, and the
// rebuilt order.
#include <gtest/gtest.h>

#include "kestrin/redirect.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

using kestrin::redirect::RedirectError;
using kestrin::redirect::Redirector;

// A parse failure is recorded against the running test and an empty module is returned, so the
// caller carries on without touching a missing value.
shader::ir::Module parse(const char* src) {
  auto r = shader::wgsl::parse(src);
  EXPECT_TRUE(r.is_ok()) << src << ": " << (r.is_ok() ? "" : r.error().message);
  return r.is_ok() ? std::move(r.value()) : shader::ir::Module{};
}

// The writer needs the validator's info, so validation comes first. That also checks that a
// rebuilt module is still valid. On failure the text is empty, and the searches in it then fail
// too.
std::string wgsl(const shader::ir::Module& m) {
  auto info = shader::valid::validate(m);
  EXPECT_TRUE(info.is_ok()) << (info.is_ok() ? "" : info.error().message);
  if (info.is_err()) return {};
  return shader::back::wgsl::write(m, info.value()).unwrap();
}

// g has the signature of f and calls f itself; "other" differs in its argument type and "none" in
// its return type. The remaining functions reach f directly or, like kept2, through another
// function.
constexpr const char* kFunctions =
    "fn f(x: f32) -> f32 { return x; }\n"
    "fn g(x: f32) -> f32 { return f(x) + 1.0; }\n"
    "fn kept(x: f32) -> f32 { return f(x); }\n"
    "fn moved(x: f32) -> f32 { return f(x); }\n"
    "fn none(x: f32) { }\n"
    "fn other(y: i32) -> f32 { return 0.0; }\n"
    "fn kept2(x: f32) -> f32 { return kept(x); }\n"
    "@compute @workgroup_size(1) fn kept3() { _ = f(1.0); }\n";

TEST(Redirector, SignatureErrorsLeaveTheModuleAlone) {
  // The function to be replaced is looked up before its replacement: with both missing, the first
  // row names the first. "none" fails in either direction on the return type, as its argument
  // matches that of f.
  const std::vector<std::tuple<const char*, const char*, std::string>> cases = {
      {"missing", "also_missing", "can't find function missing for redirection"},
      {"f", "also_missing", "can't find function also_missing for redirection"},
      {"f", "other", "f cannot override other due to argument mismatch"},
      {"f", "none", "f cannot override none due to return type mismatch"},
      {"none", "f", "none cannot override f due to return type mismatch"},
  };
  for (const auto& [from, to, text] : cases) {
    Redirector r(parse(kFunctions));
    const auto before = r.module().functions.items();
    auto e = r.redirect_function(from, to, {});
    ASSERT_TRUE(e.is_err()) << from << " -> " << to;
    EXPECT_EQ(e.error().display_format(), text);
    // A refused redirect must leave the function list as it was before the call.
    EXPECT_TRUE(r.module().functions.items() == before);
  }
}

TEST(Redirector, CallsMoveExceptInTheReplacementAndOmittedFunctions) {
  Redirector r(parse(kFunctions));
  // g keeps its own call to f, since turning that into a call to g would make it call itself.
  auto h = r.redirect_function("f", "g", {"kept", "kept3"});
  ASSERT_TRUE(h.is_ok());
  const std::string text = wgsl(std::move(r).into_module().unwrap());
  auto body = [&](const std::string& fn) {
    // The "(" keeps "kept" from matching "kept2" or "kept3". The slice ends at the first closing
    // brace that starts a line, and a function not found gives an empty body.
    const size_t at = text.find("fn " + fn + "(");
    return at == std::string::npos ? std::string{} : text.substr(at, text.find("\n}", at) - at);
  };
  EXPECT_NE(body("g").find("f(x)"), std::string::npos) << text;
  EXPECT_NE(body("kept").find("f(x)"), std::string::npos) << text;
  EXPECT_NE(body("moved").find("g(x)"), std::string::npos) << text;
  EXPECT_NE(body("kept3").find("g(1f)"), std::string::npos) << text;  // entry points are never omitted
  EXPECT_NE(text.find("fn f("), std::string::npos);                   // still there, if unused
  // Every function follows its callees.
  EXPECT_LT(text.find("fn g("), text.find("fn moved("));
  // g still calls f, so f has to come first; moved now calls g, so g comes before it.
  EXPECT_LT(text.find("fn f("), text.find("fn g("));
}

TEST(Redirector, CycleIsReported) {
  Redirector r(parse("fn c() {}\nfn a() { c(); }\nfn b() { a(); }\n"));
  // The redirect itself succeeds, though a now calls b while b calls a. The loop shows up when
  // into_module looks for an order.
  ASSERT_TRUE(r.redirect_function("c", "b", {}).is_ok());
  auto m = std::move(r).into_module();
  ASSERT_TRUE(m.is_err());
  // The numbers are positions in the source order, counted from 0: a is 1 and b is 2. c, at 0, is
  // not part of the loop.
  EXPECT_EQ(m.error().display_format(), "circular reference; can't find an order for : [\n    [1],\n    [2],\n]");
}

TEST(Redirector, ModuleWithoutFunctionsKeepsItsEntryPoints) {
  Redirector r(parse("@compute @workgroup_size(1) fn main() {}\n"));
  auto m = std::move(r).into_module();
  ASSERT_TRUE(m.is_ok());
  EXPECT_EQ(m.value().entry_points.size(), 1u);
  // Entry points are held apart from ordinary functions, so rebuilding an empty function list must
  // not lose them.
  EXPECT_TRUE(m.value().functions.empty());
}

}  // namespace
