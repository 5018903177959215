// Choosing a view's light probes: culling against the frustum, nearest first, at most eight
// records, and binding slots that never pass the eight texture slots.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quorvel_pbr/light_probe/light_probe.hpp"

namespace light_probe_gathering_test {
namespace {

using namespace quorvel_pbr::light_probe;
using environment_map::EnvironmentMapIds;
using environment_map::ImageId;
using quorvel_math::Vec3;
using quorvel_math::Vec4;

ImageId image(std::uint64_t n) { return ImageId(quorvel_asset::id::Uuid::from_u128(0, n)); }
EnvironmentMapIds pair(std::uint64_t n) { return {image(2 * n), image(2 * n + 1)}; }

LightProbeInfo<EnvironmentMapLight> probe_at(const Vec3& c, EnvironmentMapIds ids, float intensity = 1.0f) {
  LightProbeInfo<EnvironmentMapLight> p;
  p.world_from_light = quorvel_math::Affine3A::from_translation(c);
  p.light_from_world = quorvel_math::Mat4::from_translation({-c.x, -c.y, -c.z});
  p.intensity = intensity;
  p.texture_ids = ids;
  return p;
}

// Looking down -Z from the origin: sides at |x|, |y| = 10, near plane at z = -1, far at -100.
quorvel_render::primitives::Frustum box_frustum() {
  quorvel_render::primitives::Frustum f;
  const Vec4 planes[6] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 10}, {0, -1, 0, 10}, {0, 0, -1, -1}, {0, 0, 1, 100}};
  for (int i = 0; i < 6; ++i) f.half_spaces[std::size_t(i)] = quorvel_render::primitives::HalfSpace(planes[i]);
  return f;
}

std::vector<int> intensities(const std::vector<LightProbeInfo<EnvironmentMapLight>>& probes) {
  std::vector<int> out;
  for (const auto& p : probes) out.push_back(int(p.intensity));
  return out;
}

TEST(LightProbeGathering, KeepsProbesMeetingTheSidesAndNearPlaneNearestFirst) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<LightProbeInfo<EnvironmentMapLight>> probes = {
      probe_at({-10.3f, 0, -5}, pair(0), 0),  // straddles the left side: kept
      probe_at({0, 0, -200}, pair(1), 1),     // beyond the far plane, which is not tested: kept
      probe_at({0, 0, 2}, pair(2), 2),        // wholly in front of the near plane: left out
      probe_at({-11, 0, -5}, pair(3), 3),     // wholly outside the left side: left out
      probe_at({0, 0, -5}, pair(4), 4),       // distance 5
      probe_at({0, 0.2f, -0.6f}, pair(5), 5), // straddling the near plane: kept, nearest
      probe_at({0, 3, -4}, pair(6), 6),       // distance 5 too: after the earlier one
      probe_at({nan, 0, -5}, pair(7), 7),     // a NaN neither culls nor sorts after a number
  };
  const auto kept = visible_probes_nearest_first<EnvironmentMapLight>(probes, box_frustum(), {0, 0, 0});
  EXPECT_EQ(intensities(kept), (std::vector<int>{7, 5, 4, 6, 0, 1}));
}

TEST(LightProbeGathering, RecordsAtMostEightProbesAndNoTexturePastTheEighthSlot) {
  // Ten probes with maps of their own, nearest first, then one sharing the second probe's maps.
  std::vector<LightProbeInfo<EnvironmentMapLight>> sorted;
  for (int i = 0; i < 10; ++i) sorted.push_back(probe_at({0, 0, -float(i + 2)}, pair(std::uint64_t(10 + i)), float(i)));
  sorted.push_back(probe_at({0, 0, -20}, pair(11), 10));

  struct Case {
    const char* name;
    bool own_map;
    std::vector<int> recorded;  // intensities, which name the probes
    std::vector<std::int32_t> indices;
  };
  const Case cases[] = {
      {"without a map of the view's own", false, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
      // The view's map takes slot 0; a probe with new maps and no slot left is passed over,
      // one whose maps are already bound still finds its slot.
      {"with the view's own map", true, {0, 1, 2, 3, 4, 5, 6, 10}, {1, 2, 3, 4, 5, 6, 7, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderViewLightProbes<EnvironmentMapLight> view;
    if (c.own_map) {
      EXPECT_EQ(view.get_or_insert_texture(pair(1)), 0u);
    }
    view.gather_probes(sorted);
    EXPECT_EQ(view.binding_textures.size(), 8u);
    std::vector<int> recorded;
    std::vector<std::int32_t> indices;
    for (const GpuLightProbe& p : view.gpu_probes) {
      recorded.push_back(int(p.intensity));
      indices.push_back(p.texture_index);
      EXPECT_LT(p.texture_index, std::int32_t(MAX_VIEW_REFLECTION_PROBES));
    }
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_EQ(indices, c.indices);
  }
}

TEST(LightProbeGathering, SlotsAreDenseAndSharedByEqualPairs) {
  RenderViewLightProbes<EnvironmentMapLight> view;
  const EnvironmentMapIds a = pair(1), b = pair(2), c = pair(3);
  const EnvironmentMapIds same_diffuse{a.diffuse, image(99)};
  std::vector<std::optional<std::uint32_t>> got;
  for (const EnvironmentMapIds& ids : {a, b, a, c, same_diffuse}) got.push_back(view.get_or_insert_texture(ids));
  EXPECT_EQ(got, (std::vector<std::optional<std::uint32_t>>{0u, 1u, 0u, 2u, 3u}));
  EXPECT_EQ(view.binding_textures, (std::vector<EnvironmentMapIds>{a, b, c, same_diffuse}));

  // The record carries rows 0-2 of the world-to-probe matrix.
  view.gather_probes(std::vector{probe_at({1, 2, 3}, b, 4)});
  ASSERT_EQ(view.gpu_probes.size(), 1u);
  EXPECT_EQ(view.gpu_probes[0].texture_index, 1);
  EXPECT_EQ(view.gpu_probes[0].light_from_world_transposed[0], (Vec4{1, 0, 0, -1}));
  EXPECT_EQ(view.gpu_probes[0].light_from_world_transposed[2], (Vec4{0, 0, 1, -3}));
}

TEST(LightProbeGathering, AViewsOwnMapCountsOnceBothImagesArePrepared) {
  environment_map::GpuImages images;
  quorvel_render::texture::gpu_image::GpuImage specular;
  specular.mip_level_count = 9;
  images.insert(image(2), quorvel_render::texture::gpu_image::GpuImage{});
  images.insert(image(3), specular);
  EnvironmentMapLight light;
  light.intensity = 700;
  light.diffuse_map = quorvel_asset::handle::Handle<quorvel_image::image::Image>::weak(image(2));
  light.specular_map = quorvel_asset::handle::Handle<quorvel_image::image::Image>::weak(image(3));

  const auto ready = new_for_view(&light, images);
  EXPECT_EQ(ready.binding_textures.size(), 1u);
  EXPECT_EQ(ready.view_info.cubemap_index, 0);
  EXPECT_EQ(ready.view_info.smallest_specular_mip_level, 8u);
  EXPECT_EQ(ready.view_info.intensity, 700.0f);

  EnvironmentMapLight loading = light;
  loading.specular_map = quorvel_asset::handle::Handle<quorvel_image::image::Image>::weak(image(5));
  for (const EnvironmentMapLight* l : {static_cast<const EnvironmentMapLight*>(nullptr), static_cast<const EnvironmentMapLight*>(&loading)}) {
    const auto none = new_for_view(l, images);
    EXPECT_TRUE(none.is_empty());
    EXPECT_EQ(none.view_info.cubemap_index, -1);
    EXPECT_EQ(none.view_info.smallest_specular_mip_level, 0u);
    EXPECT_EQ(none.view_info.intensity, 1.0f);
  }
}

}  // namespace
}  // namespace light_probe_gathering_test
