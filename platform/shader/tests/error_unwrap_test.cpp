// Unwrapping a failed stage panics with the error's debug form, so the cause reaches the log.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quorvel_utils/testing.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/diagnostic.hpp"
#include "support.hpp"

using namespace shader;

namespace {

// One stage that can fail. The test calls unwrap under panic capture, and each string in expected
// has to occur somewhere in the captured text, so the parts may leave out offsets that would be
// brittle.
struct UnwrapCase {
  const char* stage;
  std::function<void()> unwrap;
  std::vector<std::string> expected;  // parts of the panic text
};

TEST(ErrorUnwrap, PanicTextNamesTheErrorAndItsMessage) {
  // Static storage lets the captureless lambda below name it.
  static const char* kOverride = "override gain: f32 = 2.0; fn f() -> f32 { return gain; }";
  const UnwrapCase cases[] = {
      {"parse",
       [] { (void)wgsl::parse("fn f( {").unwrap(); },
       {"ParseError { message: \"", "labels: [Label { span: Span { start: "}},
      {"validate",
       [] {
         // The text parses, so the failure comes from validation: a uniform array needs a stride
         // that is a multiple of 16, and array<f32, 4> has a stride of 4.
         ir::Module m =
             shader_test::parse_ok("struct U { a: array<f32, 4> }\n@group(0) @binding(0) var<uniform> u: U;");
         (void)valid::validate(m).unwrap();
       },
       {"ValidationError { message: \"Global variable [1] 'u' is invalid\"", "spans: [(Span { start: ", "causes: [\""}},
      {"spv write",
       [] {
         ir::Module m = shader_test::parse_ok("fn f() {}");
         (void)back::spv::write(m, shader_test::validate_ok(m)).unwrap();
       },
       {"Error { message: \"the module has no entry point\" }"}},
      {"wgsl write",
       [] {
         ir::Module m = shader_test::parse_ok(kOverride);
         (void)back::wgsl::write(m, shader_test::validate_ok(m)).unwrap();
       },
       {"Error { message: \"pipeline constants are not supported by this back end\" }"}},
      {"render",
       [] {
         diagnostic::Diagnostic d;
         // The label covers bytes 5..9 while the source given to render, "abc", has 3 bytes, so
         // the range check fails before there is output to return.
         d.labels.push_back(diagnostic::Label{5, 9, ""});
         (void)diagnostic::render(d, "p", "abc", false).unwrap();
       },
       {"RenderError { message: \"label range 5..9 is outside the source\" }"}},
  };
  for (const auto& c : cases) {
    auto text = quorvel_utils::testing::panic_text(c.unwrap);
    // A stage that did not panic yields no text, so the test must stop here before the loop
    // dereferences it.
    ASSERT_TRUE(text.has_value()) << c.stage;
    for (const auto& part : c.expected) EXPECT_NE(text->find(part), std::string::npos) << c.stage << ": " << *text;
  }
}

}  // namespace
