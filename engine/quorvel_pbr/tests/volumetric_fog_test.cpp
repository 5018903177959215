// Volumetric fog records: the byte layout the shader reads, and how a view sees a volume
// (inside or outside, hull transform, back-face planes, bounding radius).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "flat_inputs.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_pbr/volumetric_fog/render.hpp"

namespace volumetric_fog_test {
namespace {

using namespace quorvel_pbr::volumetric_fog::render;
using quorvel_math::Mat4;
using quorvel_math::Vec3;
using quorvel_math::Vec4;

// Three tests drive the fog code on the CPU. The first fills a uniform record, writes it to bytes
// and reads single values back through this helper, which copies four bytes because the buffer
// holds no float objects; an offset must leave four bytes before the end. The second passes a
// volume and a camera to volume_geometry and compares the result with transforms worked out
// separately. The third checks the device limits at which flat inputs are chosen, and ties their
// constants to the shader's text.
float vfog_f32_at(const std::vector<std::byte>& bytes, std::size_t offset) {
  float v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

TEST(VolumetricFogRecord, FieldsLandAtTheShadersOffsets) {
  // Nearly every number set here is different, so a value read at an offset shows which field
  // landed there; small whole numbers are exact as floats, which allows plain equality.
  VolumetricFogUniform u;
  u.clip_from_local = Mat4::from_translation({1, 2, 3});
  u.uvw_from_world = Mat4::from_translation({4, 5, 6});
  u.far_planes[2] = {7, 8, 9, 10};
  u.fog_color = {11, 12, 13};
  u.light_tint = {14, 15, 16};
  u.ambient_color = {17, 18, 19};
  u.ambient_intensity = 20;
  u.step_count = 21;
  u.bounding_radius = 22;
  u.absorption = 23;
  u.scattering = 24;
  u.density_factor = 25;
  u.density_texture_offset = {26, 27, 28};
  u.scattering_asymmetry = 29;
  u.light_intensity = 30;
  u.jitter_strength = 31;
  u.volumetric_light = 32;
  // The vector starts zeroed, so a gap that write skips reads as 0.
  std::vector<std::byte> bytes(VOLUMETRIC_FOG_UNIFORM_SIZE);
  u.write(bytes);
  EXPECT_EQ(VOLUMETRIC_FOG_UNIFORM_SIZE, 288u);
  struct Case {
    std::size_t offset;
    float value;
  };
  // A matrix is stored by columns, so its translation starts 48 bytes in: 48 for the first, 64 +
  // 48 = 112 for the second. Plane 2 starts at 128 + 2 * 16 = 160. The zeros at 188, 244 and 284
  // are padding; the one at 244 comes before a vector that starts at 256.
  const Case cases[] = {{48, 1},   {112, 4},  {160, 7},  {172, 10}, {176, 11}, {184, 13}, {192, 14}, {208, 17},
                        {220, 20}, {228, 22}, {232, 23}, {236, 24}, {240, 25}, {256, 26}, {264, 28}, {268, 29},
                        {272, 30}, {276, 31}, {188, 0},  {244, 0},  {284, 0}};
  for (const Case& c : cases) EXPECT_EQ(vfog_f32_at(bytes, c.offset), c.value) << "offset " << c.offset;
  std::uint32_t steps;
  // The step count and the light index are integers, so their bits are compared as such and not
  // through the float helper.
  std::memcpy(&steps, bytes.data() + 224, 4);
  EXPECT_EQ(steps, 21u);
  std::uint32_t light;
  std::memcpy(&light, bytes.data() + 280, 4);
  EXPECT_EQ(light, 32u);
}

// A reversed-depth infinite perspective with near plane 0.1.
Mat4 vfog_projection() { return Mat4::from_cols({2.4f, 0, 0, 0}, {0, 2.4f, 0, 0}, {0, 0, 0, -1}, {0, 0, 0.1f, 0}); }

TEST(VolumetricFogRecord, AViewSeesTheVolumeFromInsideOrOutside) {
  const Mat4 projection = vfog_projection();
  struct Case {
    const char* name;
    Mat4 world_from_local;
    Vec3 camera;
    bool exterior;
    float bounding_radius;
    std::vector<Vec4> planes;  // the stored ones; the rest are zero
  };
  // Planes are in view space. From z = 5 the unit cube's back face at z = -0.5 lies at view z =
  // -5.5, giving z + 5.5 = 0; scaled by two it lies at -1, giving 6. The radius is sqrt(3 *
  // 0.5^2), or sqrt(3 * 1^2) when scaled.
  const Case cases[] = {
      {"a camera in front of the +Z face", Mat4::IDENTITY, {0, 0, 5}, true, std::sqrt(0.75f), {{0, 0, 1, 5.5f}}},
      {"a camera on the +X face counts as inside", Mat4::IDENTITY, {0.5f, 0, 0}, false, std::sqrt(0.75f), {}},
      {"a scale of two doubles the half diagonal", Mat4::from_scale({2, 2, 2}), {0, 0, 5}, true, std::sqrt(3.0f),
       {{0, 0, 1, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat4 world_from_view = Mat4::from_translation(c.camera);
    const VolumeGeometry g = volume_geometry(c.world_from_local.inverse(), world_from_view, projection);
    EXPECT_EQ(g.exterior, c.exterior);
    EXPECT_NEAR(g.bounding_radius, c.bounding_radius, 1e-5f);
    for (std::size_t i = 0; i < c.planes.size(); ++i) {
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(g.far_planes[i][k], c.planes[i][k], 1e-5f) << i << "," << k;
    }
    if (c.exterior) {
      // The cube's vertices go where the view's projection puts them.
      const Vec4 corner = g.clip_from_local * Vec4{0.5f, 0.5f, 0.5f, 1};
      // For the first case the corner is at view z = -4.5, so both sides come to (1.2, 1.2, 0.1,
      // 4.5).
      const Vec4 want = projection * (world_from_view.inverse() * (c.world_from_local * Vec4{0.5f, 0.5f, 0.5f, 1}));
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(corner[k], want[k], 1e-4f);
    } else {
      // The plane mesh covers the screen at NDC depth 1.
      const Vec4 corner = g.clip_from_local * Vec4{1, -1, 0, 1};
      // Depth is reversed, so 1 is the near plane.
      EXPECT_NEAR(corner.x / corner.w, 1, 1e-6f);
      EXPECT_NEAR(corner.y / corner.w, -1, 1e-6f);
      EXPECT_NEAR(corner.z / corner.w, 1, 1e-6f);
    }
    // Texture space maps the box's local cube onto [0, 1]^3.
    const Vec4 uvw = g.uvw_from_world * (c.world_from_local * Vec4{-0.5f, 0.5f, 0.5f, 1});
    EXPECT_NEAR(uvw.x, 0, 1e-5f);
    EXPECT_NEAR(uvw.y, 1, 1e-5f);
  }
}

// The shader's flat inputs only where the device has the inter-stage components they take, and
// the count those inputs really take in the shader's text.
TEST(VolumetricFogPipelineChoice, FlatInputsNeedTheirInterStageComponents) {
  struct Case {
    std::uint32_t components;
    bool flat_view, flat_light;
  };
  // The pairs 101/102 and 118/119 straddle the two thresholds: view inputs fit from 102
  // components, light inputs as well from 119.
  const Case cases[] = {{60, false, false}, {101, false, false}, {102, true, false},
                        {118, true, false}, {119, true, true},   {124, true, true}};
  for (const Case& c : cases) {
    gpu::Limits limits;
    limits.max_inter_stage_shader_components = c.components;
    EXPECT_EQ(volumetric_fog_fits_flat_view_inputs(limits), c.flat_view) << c.components;
    EXPECT_EQ(volumetric_fog_fits_flat_light_inputs(limits), c.flat_light) << c.components;
  }
  // A flat input added to or removed from the shader has to be matched in these constants, or this
  // sum fails.
  EXPECT_EQ(pbr_test::flat_input_components("volumetric_fog/volumetric_fog.wgsl"),
            VOLUMETRIC_FOG_FLAT_VIEW_INPUT_COMPONENTS + VOLUMETRIC_FOG_FLAT_LIGHT_INPUT_COMPONENTS);
}

}  // namespace
}  // namespace volumetric_fog_test
