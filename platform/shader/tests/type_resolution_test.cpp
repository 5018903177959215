// Type resolutions that hold a value point into the ModuleInfo they came from: a copy of the
// info must read the same types once the original is gone.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support.hpp"

namespace {

using namespace shader::ir;
using shader::valid::ModuleInfo;

TEST(TypeResolution, ACopyOfTheInfoReadsItsValueTypesAfterTheOriginalIsGone) {
  const Module m = shader_test::parse_ok(
      "@group(0) @binding(0) var<storage, read_write> data: array<vec4<f32>>;\n"
      "fn f(i: u32) -> f32 { var p = vec3(1.0, 2.0, 3.0); let v = data[i]; data[i].y = v.x * p.z;\n"
      "  return length(v.xyz) + dot(p.xy, v.zw); }");
  auto original = std::make_unique<ModuleInfo>(shader_test::validate_ok(m));
  ASSERT_EQ(original->functions.size(), 1u);
  std::vector<TypeInner> want;
  size_t values = 0;
  for (const auto& r : original->functions[0].expressions) {
    want.push_back(r.inner(m));
    values += !r.handle();
  }
  ASSERT_GE(values, 4u);  // value pointers and swizzled vectors, not only arena types
  const ModuleInfo copy = *original;
  original.reset();
  // Fresh allocations of the freed blocks' sizes, so that a copy reading freed memory reads
  // other bytes.
  std::vector<std::vector<unsigned char>> churn;
  for (size_t n = 16; n <= 1024; n += 8) churn.emplace_back(n, 0xA5);
  ASSERT_EQ(copy.functions[0].expressions.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(copy.functions[0].expressions[i].inner(m), want[i]) << "expression " << i;
}

}  // namespace
