// Valid programs the translator once refused, each the smallest that showed it (tests/accepted):
// each validates, reads back from its written WGSL, and gives SPIR-V that spirv-val accepts for
// Vulkan 1.3, one module per entry point and one with all of them, with bounds checks and without.
#include <filesystem>

#include "spv_support.hpp"

namespace {

TEST(AcceptedPrograms, ValidateRoundTripAndPassSpirvVal) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("tests/accepted"))
    if (e.path().extension() == ".wgsl") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 24u);
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    const std::string src = shader_test::read_file(path);
    auto m = shader_test::parse_ok(src);
    if (HasFailure()) return;
    auto info = shader_test::validate_ok(m);
    if (HasFailure()) return;
    auto text = shader::back::wgsl::write(m, info, shader::back::wgsl::ExplicitTypes | shader::back::wgsl::Overrides);
    ASSERT_TRUE(text.is_ok()) << text.error().message;
    auto again = shader::wgsl::parse(text.value());
    ASSERT_TRUE(again.is_ok()) << shader_test::describe(again.error(), text.value()) << "\n" << text.value();
    shader_test::validate_ok(again.value());
    std::vector<std::optional<shader::back::spv::PipelineOptions>> runs = {std::nullopt};
    for (const auto& ep : m.entry_points) runs.push_back(shader::back::spv::PipelineOptions{ep.stage, ep.name});
    // With the default bounds checks, and with none.
    shader::back::spv::Options unchecked;
    unchecked.bounds_checks = {shader::back::spv::BoundsCheckPolicy::Unchecked,
                               shader::back::spv::BoundsCheckPolicy::Unchecked,
                               shader::back::spv::BoundsCheckPolicy::Unchecked};
    for (const auto& options : {shader::back::spv::Options{}, unchecked})
      for (const auto& run : runs) {
        auto r = shader::back::spv::write(m, info, options, run);
        ASSERT_TRUE(r.is_ok()) << r.error().message;
        auto v = spv_test::spirv_val(r.value());
        EXPECT_TRUE(v.ok) << v.output;
      }
  }
}

// The override values of the pipeline give the sizes; one below 1 is refused.
TEST(AcceptedPrograms, OverrideSizesComeFromThePipeline) {
  const char* src =
      "override n: u32 = 64;\nvar<workgroup> a: array<u32, n>;\n"
      "@compute @workgroup_size(n, 1) fn main(@builtin(local_invocation_index) i: u32) { a[i] = i; }";
  auto m = shader_test::parse_ok(src);
  auto info = shader_test::validate_ok(m);
  if (HasFailure()) return;
  shader::back::spv::Options o;
  o.override_values = {{"n", 8}};
  auto r = shader::back::spv::write(m, info, o);
  ASSERT_TRUE(r.is_ok()) << r.error().message;
  EXPECT_TRUE(spv_test::spirv_val(r.value()).ok);
  o.override_values = {{"n", 0}};
  auto zero = shader::back::spv::write(m, info, o);
  ASSERT_FALSE(zero.is_ok());
  EXPECT_NE(zero.error().message.find("at least 1"), std::string::npos) << zero.error().message;
}

}  // namespace
