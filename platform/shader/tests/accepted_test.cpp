// Valid programs the translator once refused, each the smallest that showed it (tests/accepted):
// each validates, reads back from its written WGSL, and gives SPIR-V that spirv-val accepts for
// Vulkan 1.3, one module per entry point and one with all of them.
#include <filesystem>

#include "spv_support.hpp"

namespace {

TEST(AcceptedPrograms, ValidateRoundTripAndPassSpirvVal) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator("tests/accepted"))
    if (e.path().extension() == ".wgsl") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 14u);
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    const std::string src = shader_test::read_file(path);
    auto m = shader_test::parse_ok(src);
    if (HasFailure()) return;
    auto info = shader_test::validate_ok(m);
    if (HasFailure()) return;
    auto text = shader::back::wgsl::write(m, info, shader::back::wgsl::ExplicitTypes);
    ASSERT_TRUE(text.is_ok()) << text.error().message;
    auto again = shader::wgsl::parse(text.value());
    ASSERT_TRUE(again.is_ok()) << shader_test::describe(again.error(), text.value()) << "\n" << text.value();
    shader_test::validate_ok(again.value());
    std::vector<std::optional<shader::back::spv::PipelineOptions>> runs = {std::nullopt};
    for (const auto& ep : m.entry_points) runs.push_back(shader::back::spv::PipelineOptions{ep.stage, ep.name});
    for (const auto& run : runs) {
      auto r = shader::back::spv::write(m, info, {}, run);
      ASSERT_TRUE(r.is_ok()) << r.error().message;
      auto v = spv_test::spirv_val(r.value());
      EXPECT_TRUE(v.ok) << v.output;
    }
  }
}

}  // namespace
