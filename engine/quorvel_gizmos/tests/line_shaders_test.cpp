// Both line shaders compose over the view module with every combination of their
// definitions (the pulled form's with its batch size), validate and give SPIR-V that spirv-val
// accepts.
#include <gtest/gtest.h>

#include "kestrin/kestrin.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_render/view.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/tests/spv_support.hpp"
#include "shader/valid/validator.hpp"

namespace line_shaders_test {
namespace {

// Each combination passes through four stages, composing, validating, writing and spirv-val, and
// each stage needs the result of the one before.
TEST(LineShaders, ComposeValidateAndWriteSpirv) {
  struct Source {
    std::string_view text;
    const char* path;
  };
  const Source sources[] = {{quorvel_gizmos::LINES_WGSL, "lines.wgsl"},
                            {quorvel_gizmos::LINE_JOINTS_WGSL, "line_joints.wgsl"}};
  for (const Source& s : sources) {
    // Five definitions, one bit each, give 32 combinations. Mask 10 is 8 + 2: LINE_STRIP with
    // PERSPECTIVE.
    for (int mask = 0; mask < 32; ++mask) {
      SCOPED_TRACE(std::string(s.path) + " defs " + std::to_string(mask));
      // A new composer for each combination, so no module or definition carries over from the last
      // one.
      kestrin::Composer c;
      auto r = c.add_module_definition({quorvel_render::view::VIEW_WGSL, "view.wgsl", std::nullopt, {}, {}});
      ASSERT_TRUE(r.is_ok()) << r.error().render_diagnostic(c);
      // Both helper modules have to be known before the final module is made, which may import
      // them. This one is added for every mask, also without PULLED_VERTICES.
      r = c.add_module_definition({quorvel_gizmos::LINE_WINDOWS_WGSL, "line_windows.wgsl", std::nullopt, {}, {}});
      ASSERT_TRUE(r.is_ok()) << r.error().render_diagnostic(c);
      kestrin::ShaderDefs defs;
      if (mask & 1) defs.emplace("SIXTEEN_BYTE_ALIGNMENT", kestrin::ShaderDefValue::Bool(true));
      if (mask & 2) defs.emplace("PERSPECTIVE", kestrin::ShaderDefValue::Bool(true));
      if (mask & 4) defs.emplace("NO_DOT_COORDINATE", kestrin::ShaderDefValue::Bool(true));
      if (mask & 8) defs.emplace("LINE_STRIP", kestrin::ShaderDefValue::Bool(true));
      // One bit sets both definitions, because the pulled form needs its batch size; neither is
      // tried alone.
      if (mask & 16) {
        defs.emplace("PULLED_VERTICES", kestrin::ShaderDefValue::Bool(true));
        defs.emplace("SEGMENTS_PER_INSTANCE", kestrin::ShaderDefValue::UInt(32));
      }
      auto module = c.make_final_module({s.text, s.path, defs, {}});
      ASSERT_TRUE(module.is_ok()) << module.error().render_diagnostic(c);
      auto info = shader::valid::validate(module.value());
      ASSERT_TRUE(info.is_ok()) << info.error().message;
      auto words = shader::back::spv::write(module.value(), info.value(), {}, std::nullopt);
      ASSERT_TRUE(words.is_ok()) << words.error().message;
      auto val = spv_test::spirv_val(words.value());
      // The last check does not stop the test, so one rejected module still lets the other
      // combinations run.
      EXPECT_TRUE(val.ok) << val.output;
    }
  }
}

}  // namespace
}  // namespace line_shaders_test
