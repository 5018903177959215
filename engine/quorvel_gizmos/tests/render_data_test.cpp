// What extraction puts into each gizmo entity's uniform.
#include <gtest/gtest.h>

#include "quorvel_gizmos/render.hpp"

namespace render_data_test {
namespace {

using quorvel_gizmos::GizmoConfig;
using quorvel_gizmos::GizmoLineJoint;
using quorvel_gizmos::render::LineGizmoUniform;

TEST(LineGizmoUniformTest, FromConfig) {
  struct Case {
    const char* name;
    GizmoConfig config;
    // Empty means that the config gives no uniform at all, as for a disabled group.
    std::optional<LineGizmoUniform> want;
  };
  // Starts from the default config and changes only what the case is about.
  auto with = [](auto f) {
    GizmoConfig c;
    f(c);
    return c;
  };
  // Only round joints carry a resolution: round(8) gives 8, miter and bevel give 0. Zero width and
  // negative bias go through unchanged, without clamping.
  const Case cases[] = {
      {"defaults", GizmoConfig{}, LineGizmoUniform{2.0f, 0.0f, 0, 0}},
      {"round 8", with([](GizmoConfig& c) { c.line_joints = GizmoLineJoint::round(8); }), LineGizmoUniform{2.0f, 0, 8, 0}},
      {"miter", with([](GizmoConfig& c) { c.line_joints = GizmoLineJoint::miter(); }), LineGizmoUniform{2.0f, 0, 0, 0}},
      {"bevel", with([](GizmoConfig& c) { c.line_joints = GizmoLineJoint::bevel(); }), LineGizmoUniform{2.0f, 0, 0, 0}},
      {"zero width, negative bias copied",
       with([](GizmoConfig& c) {
         c.line_width = 0;
         c.depth_bias = -0.5f;
       }),
       LineGizmoUniform{0.0f, -0.5f, 0, 0}},
      {"disabled", with([](GizmoConfig& c) { c.enabled = false; }), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(quorvel_gizmos::render::line_gizmo_uniform(c.config), c.want) << c.name;
  std::array<std::byte, 16> bytes{};
  LineGizmoUniform{1.5f, 0.25f, 3, 0}.write(bytes);
  float w;
  std::uint32_t r;
  std::memcpy(&w, bytes.data(), 4);
  // The two floats before it take 4 bytes each, so the joint resolution starts at byte 8. memcpy
  // avoids reading a float or integer through a byte array.
  std::memcpy(&r, bytes.data() + 8, 4);
  EXPECT_EQ(w, 1.5f);
  EXPECT_EQ(r, 3u);
}

TEST(LineGizmoDrawFormTest, PulledOnCpuAdaptersAndQuadIndices) {
  using quorvel_gizmos::render::LineGizmoDrawForm;
  using Kind = LineGizmoDrawForm::Kind;
  for (auto [type, want] : {std::pair{gpu::DeviceType::Cpu, Kind::Pulled},
                            std::pair{gpu::DeviceType::DiscreteGpu, Kind::Instanced},
                            std::pair{gpu::DeviceType::IntegratedGpu, Kind::Instanced},
                            std::pair{gpu::DeviceType::Other, Kind::Instanced}}) {
    // Of the four types tried, only the CPU adapter takes the pulled form; an unknown kind of
    // device stays with instancing.
    EXPECT_EQ(LineGizmoDrawForm::for_adapter(type).kind, want);
  }
  struct Case {
    std::uint32_t quads;
    std::vector<std::uint16_t> want;
  };
  // Quad q owns vertices 4q to 4q + 3 and makes two triangles that share its first and third
  // vertex. The third quad, q = 2, gives 8, 9, 10 and 8, 10, 11.
  const Case cases[] = {
      {0, {}},
      {1, {0, 1, 2, 0, 2, 3}},
      {3, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11}},
  };
  for (const Case& c : cases) EXPECT_EQ(quorvel_gizmos::render::pulled_quad_indices(c.quads), c.want) << c.quads;
  const auto batch = quorvel_gizmos::render::pulled_quad_indices(quorvel_gizmos::render::PULLED_SEGMENTS_PER_INSTANCE);
  // The last index of N quads is 4N - 1. It fits in 16 bits up to N = 16384, which gives 65535; a
  // larger batch would wrap and fail here.
  EXPECT_EQ(batch.back(), 4 * quorvel_gizmos::render::PULLED_SEGMENTS_PER_INSTANCE - 1) << "u16 indices hold a batch";
}

}  // namespace
}  // namespace render_data_test
