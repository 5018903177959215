// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here: a
// WGSL compute shader parsed, validated, read for its entry point and written as SPIR-V and WGSL.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shader/back/spv/writer.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/ir.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"
#include "spv_support.hpp"

namespace {

#include "readme/example_test_1.inc"  // the README's example 1

TEST(ReadmeExample, AComputeShaderTranslatesToSpirvAndBackToWgsl) {
#include "readme/example_test_2.inc"  // the README's example 2

  EXPECT_EQ(entry.name, "double_all");
  EXPECT_EQ(entry.stage, shader::ir::ShaderStage::Compute);
  EXPECT_EQ(entry.workgroup_size[0], 64u);
  EXPECT_EQ(entry.workgroup_size[1], 1u);
  EXPECT_EQ(entry.workgroup_size[2], 1u);
  ASSERT_FALSE(spirv.empty());
  EXPECT_EQ(spirv[0], 0x07230203u) << "the SPIR-V magic number";
  const spv_test::ValResult val = spv_test::spirv_val(spirv);
  EXPECT_TRUE(val.ok) << val.output;
  EXPECT_NE(wgsl.find("fn double_all("), std::string::npos) << wgsl;
  // The written WGSL is the same program: it translates back to the same entry point and text.
  auto again = shader::wgsl::parse(wgsl);
  ASSERT_TRUE(again.is_ok()) << wgsl;
  auto again_info = shader::valid::validate(again.value());
  ASSERT_TRUE(again_info.is_ok()) << wgsl;
  ASSERT_EQ(again.value().entry_points.size(), 1u);
  EXPECT_EQ(again.value().entry_points[0].name, entry.name);
  EXPECT_EQ(again.value().entry_points[0].stage, entry.stage);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(again.value().entry_points[0].workgroup_size[k], entry.workgroup_size[k]) << k;
  EXPECT_EQ(shader::back::wgsl::write(again.value(), again_info.value()).unwrap(), wgsl);
}

}  // namespace
