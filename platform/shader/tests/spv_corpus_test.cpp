// Every module of the test corpus translates to SPIR-V that spirv-val accepts for Vulkan 1.3,
// one module per entry point and one with all of them; one that enables f16 is refused for it.
#include <filesystem>

#include "spv_support.hpp"

namespace {

using shader::back::spv::PipelineOptions;

// Translates the .wgsl files under tests/data to SPIR-V and has spirv-val judge the result. corpus
// lists the files for both tests, which then parse, validate and write each one in that order,
// since the writer needs the validator's info. The first test uses the default options and goes
// through the entry points singly and together; the second turns off bounds checks and workgroup
// zeroing and writes the whole module once. These are the stages both tests pass to the validator.
constexpr uint8_t kStages = shader::valid::StageVertex | shader::valid::StageFragment | shader::valid::StageCompute;

// The path is relative, so the tests must run from the directory that holds tests/data; if it is
// missing, the iterator throws. Sorting gives a fixed order, which directory iteration does not
// promise.
std::vector<std::string> corpus() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator("tests/data"))
    if (e.is_regular_file() && e.path().extension() == ".wgsl") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(SpvCorpus, EveryEntryPointPassesSpirvVal) {
  auto files = corpus();
  // Keeps the test from passing on an empty or nearly empty directory.
  ASSERT_GE(files.size(), 4u);
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    std::string src = shader_test::read_file(path);
    auto m = shader_test::parse_ok(src);
    auto vr = shader::valid::validate(m, shader::valid::AllFlags, shader::valid::AllCapabilities, kStages,
                                      shader::valid::SubgroupAll);
    if (!vr.is_ok()) {
      ADD_FAILURE() << shader_test::describe(vr.error());
      continue;
    }
    const auto& info = vr.value();
    const bool f16 = src.find("enable f16;") != std::string::npos;
    // The empty option asks for all entry points in one module, so a file with two entry points is
    // written three times.
    std::vector<std::optional<PipelineOptions>> runs = {std::nullopt};
    for (const auto& ep : m.entry_points) runs.push_back(PipelineOptions{ep.stage, ep.name});
    for (const auto& run : runs) {
      SCOPED_TRACE(run ? run->entry_point : std::string("all entry points"));
      auto r = shader::back::spv::write(m, info, {}, run);
      if (f16) {
        ASSERT_FALSE(r.is_ok());
        EXPECT_EQ(r.error().message, "f16 is not supported by this back end");
        continue;
      }
      if (!r.is_ok()) {
        ADD_FAILURE() << r.error().message;
        continue;
      }
      auto v = spv_test::spirv_val(r.value());
      EXPECT_TRUE(v.ok) << v.output;
    }
  }
}

TEST(SpvCorpus, UncheckedPoliciesAndNoZeroingAlsoValidate) {
  shader::back::spv::Options o;
  o.bounds_checks = {shader::back::spv::BoundsCheckPolicy::Unchecked, shader::back::spv::BoundsCheckPolicy::Unchecked,
                     shader::back::spv::BoundsCheckPolicy::Unchecked};
  o.zero_initialize_workgroup_memory = false;
  for (const auto& path : corpus()) {
    SCOPED_TRACE(path);
    const std::string src = shader_test::read_file(path);
    // The writer refuses these modules whatever the options, as the test above checks.
    if (src.find("enable f16;") != std::string::npos) continue;
    auto m = shader_test::parse_ok(src);
    auto info = shader::valid::validate(m, shader::valid::AllFlags, shader::valid::AllCapabilities, kStages,
                                        shader::valid::SubgroupAll);
    ASSERT_TRUE(info.is_ok()) << shader_test::describe(info.error());
    auto r = shader::back::spv::write(m, info.value(), o);
    ASSERT_TRUE(r.is_ok()) << r.error().message;
    const auto& words = r.value();
    auto v = spv_test::spirv_val(words);
    EXPECT_TRUE(v.ok) << v.output;
  }
}

}  // namespace
