// Dynamic uniform records take the device's offset alignment as their stride unit, which
// must be a power of two and at least 32.
#include <gtest/gtest.h>

#include "quorvel_render/render_resource/uniform_alignment.hpp"
#include "quorvel_utils/testing.hpp"

namespace uniform_alignment_test {
namespace {

using quorvel_render::render_resource::dynamic_uniform_stride;

TEST(DynamicUniformStride, RoundsUpToTheAlignment) {
  EXPECT_EQ(dynamic_uniform_stride(256, 752), 768u);
  EXPECT_EQ(dynamic_uniform_stride(32, 32), 32u);
  EXPECT_EQ(dynamic_uniform_stride(64, 1), 64u);
  EXPECT_EQ(dynamic_uniform_stride(256, 0), 0u);
}

TEST(DynamicUniformStride, RefusesAlignmentsTheBuffersCannotUse) {
  struct Case {
    std::uint32_t alignment;
    const char* text;
  };
  const Case cases[] = {
      {16, "Alignment must be at least 32!"},
      {1, "Alignment must be at least 32!"},
      {48, "Alignment must be a power of 2!"},
      {24, "Alignment must be a power of 2!"},
      {0, "Alignment must be a power of 2!"},
  };
  for (const Case& c : cases) {
    EXPECT_PANIC(dynamic_uniform_stride(c.alignment, 16), c.text) << c.alignment;
  }
}

}  // namespace
}  // namespace uniform_alignment_test
