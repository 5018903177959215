// The frame's light decisions: order, budgets within the texture limits, clusterable-object
// records and the directional template; shadow-map sizes and the shadow sampler settings.
#include <gtest/gtest.h>

#include <cmath>

#include "quorvel_pbr/render/light/prepare.hpp"

namespace light_prepare_test_local {
namespace {

using namespace quorvel_pbr::render::light;
using namespace quorvel_pbr::cluster::buffers;
using quorvel_ecs::Entity;
using quorvel_math::Mat4;
using quorvel_math::Vec4;
using quorvel_pbr::render::light_records::DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT;
using quorvel_pbr::render::light_records::DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT;

// Makes an id without a world. The functions under test use it only as a sort key and a map key,
// so nothing has to be spawned.
Entity entity(std::uint32_t i) { return Entity::from_raw_parts(i, 1); }

// The color channels differ so that a swapped channel would show. With intensity 10 and range 2
// the record should hold 10, 5, 2.5 and an inverse square range of 1 / 4.
ExtractedPointLight point(bool shadows, bool volumetric = false) {
  ExtractedPointLight l;
  l.shadows_enabled = shadows;
  l.volumetric = volumetric;
  l.range = 2.0f;
  l.intensity = 10.0f;
  l.color = {1, 0.5f, 0.25f, 1};
  return l;
}
// Points and spots share one record type, and the presence of the angles is what makes a spot.
ExtractedPointLight spot(bool shadows, float inner = 0.1f, float outer = 0.5f) {
  ExtractedPointLight l = point(shadows);
  l.spot_light_angles = std::pair{inner, outer};
  return l;
}
ExtractedDirectionalLight directional(bool shadows, bool volumetric, std::size_t cascades) {
  ExtractedDirectionalLight l;
  l.shadows_enabled = shadows;
  l.volumetric = volumetric;
  l.illuminance = 2.0f;
  l.color = {1, 1, 1, 1};
  // The number of bounds sets how many cascades the light asks for. Their values are all alike, as
  // these tests look at the count alone.
  l.cascade_shadow_config.bounds.assign(cascades, 1.0f);
  return l;
}

TEST(LightOrder, PointsThenSpotsShadowCastersAndVolumetricFirstThenEntity) {
  const ExtractedPointLight a = point(false), b = point(true), c = point(true, true), s = spot(true);
  // The entries start out of order and point at the locals above, which must outlive them. Entity
  // 1 ends up third and entity 3 first, so shadows and volumetric outrank the entity, which can
  // only break ties.
  std::vector<PointLightEntry> lights = {{entity(4), &s}, {entity(1), &a}, {entity(2), &b}, {entity(3), &c}};
  // The budgets are taken before sorting, which is fine because they count lights. The records
  // further down do depend on the sorted order, since a light's position decides whether it gets a
  // shadow map.
  const LightBudgets budgets = light_budgets({lights}, {}, 256);
  sort_point_and_spot_lights(lights);
  ASSERT_EQ(lights[0].light, &c);
  EXPECT_EQ(lights[1].light, &b);
  EXPECT_EQ(lights[2].light, &a);
  EXPECT_EQ(lights[3].light, &s);
  EXPECT_EQ(budgets.point_light_count, 3u);
  std::unordered_map<Entity, std::size_t, quorvel_ecs::entity::EntityHash> indices;
  const auto records = clusterable_object_records(lights, budgets, indices);
  EXPECT_EQ(records[0].flags, POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT | POINT_LIGHT_FLAGS_VOLUMETRIC_BIT);
  EXPECT_EQ(records[1].flags, POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT);
  EXPECT_EQ(records[2].flags, 0u);
  // A spot's shadow slot is its index less the number of point lights: index 3 minus 3 points is
  // slot 0, below the single spot shadow map.
  EXPECT_TRUE(records[3].flags & POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) << "3 - 3 < 1";
  // The map leads from an entity to its place in the sorted records, not to its place in the
  // input.
  EXPECT_EQ(indices.at(entity(4)), 3u);
  EXPECT_EQ(records[1].light_custom_data, (Vec4{0, -1, 0.0f, 0}));
  EXPECT_EQ(records[1].color_inverse_square_range, (Vec4{10, 5, 2.5f, 0.25f}));
}

TEST(LightOrder, TexturesLimitTheShadowedPointLights) {
  // The vector gets its full size at once, because the entries keep pointers into it and growth
  // would leave them dangling.
  std::vector<ExtractedPointLight> store(43, point(true));
  std::vector<PointLightEntry> lights;
  for (std::uint32_t i = 0; i < 43; ++i) lights.push_back({entity(i), &store[i]});
  const LightBudgets budgets = light_budgets(lights, {}, 256);
  // A cube takes six layers, so 256 / 6 = 42 with four layers left over. The light at index 41 is
  // the last to get a cube, and the one at index 42 stays in the records without its shadow flag.
  EXPECT_EQ(budgets.max_texture_cubes, 42u);
  sort_point_and_spot_lights(lights);
  std::unordered_map<Entity, std::size_t, quorvel_ecs::entity::EntityHash> indices;
  const auto records = clusterable_object_records(lights, budgets, indices);
  EXPECT_TRUE(records[41].flags & POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT);
  EXPECT_FALSE(records[42].flags & POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT);
}

TEST(SpotRecord, ForwardAndConeTermsAndTheSignOfY) {
  struct Case {
    const char* what;
    quorvel_math::Quat rotation;
    bool y_negative;
  };
  // A light looks along -Z, and a turn of -pi / 2 about X takes that to -Y. Up and down both store
  // about 0 in the first two terms, so the flag alone tells them apart.
  const Case cases[] = {
      {"straight down", quorvel_math::Quat::from_rotation_x(-1.5707964f), true},
      {"straight up", quorvel_math::Quat::from_rotation_x(1.5707964f), false},
  };
  for (const Case& c : cases) {
    ExtractedPointLight s = spot(false, 0.3f, 0.3f);
    s.transform = GlobalTransform::from_rotation(c.rotation);
    std::vector<PointLightEntry> lights = {{entity(1), &s}};
    std::unordered_map<Entity, std::size_t, quorvel_ecs::entity::EntityHash> indices;
    // The record is copied out by value, because the returned records are gone at the end of this
    // statement.
    const auto r = clusterable_object_records(lights, light_budgets(lights, {}, 256), indices)[0];
    EXPECT_NEAR(r.light_custom_data.x, 0.0f, 1e-6f) << c.what;
    EXPECT_NEAR(r.light_custom_data.y, 0.0f, 1e-6f) << c.what;
    // Inner and outer angle are equal, so the difference of their cosines is 0. It is held to at
    // least 0.0001 before the division, giving 1 / 0.0001 = 10000 instead of an infinity.
    EXPECT_FLOAT_EQ(r.light_custom_data.z, 10000.0f) << c.what << ": equal angles";
    EXPECT_EQ((r.flags & POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE) != 0, c.y_negative) << c.what;
    EXPECT_NEAR(r.spot_light_tan_angle, std::tan(0.3f), 1e-6f);
  }
}

TEST(DirectionalTemplate, ShadowLayersGoToShadowCastersInSortedOrder) {
  struct Case {
    const char* what;
    std::vector<ExtractedDirectionalLight> lights;
    // These two lists follow the sorted order, not the order of the lights above. In the second
    // case the volumetric light, given second, comes first.
    std::vector<std::uint32_t> base_index;
    std::vector<bool> shadowed;
    std::uint32_t cascades_count;
  };
  // In the first case the lights take layers 0 to 3 and 4 to 5, six in all. In the second the
  // light without shadows uses no layers, so the caster behind it still starts at 0.
  const Case cases[] = {
      {"four and two cascades", {directional(true, false, 4), directional(true, false, 2)}, {0, 4}, {true, true}, 6},
      // A volumetric light without shadows sorts first but takes no shadow slot.
      {"volumetric without shadows, then a shadow caster",
       {directional(true, false, 4), directional(false, true, 4)},
       {0, 0},
       {false, true},
       4},
      {"six bounds use four cascades", {directional(true, false, 6)}, {0}, {true}, 4},
  };
  for (const Case& c : cases) {
    std::vector<DirectionalLightEntry> entries;
    for (std::uint32_t i = 0; i < c.lights.size(); ++i) entries.push_back({entity(i + 1), &c.lights[i]});
    const LightBudgets budgets = light_budgets({}, entries, 256);
    sort_directional_lights(entries);
    // The layers are handed out by walking the entries in order, so they must be sorted first.
    const DirectionalTemplate t = directional_template(entries, budgets);
    EXPECT_EQ(t.directional_cascades_count, c.cascades_count) << c.what;
    for (std::size_t i = 0; i < c.base_index.size(); ++i) {
      EXPECT_EQ(t.lights[i].depth_texture_base_index, c.base_index[i]) << c.what << " " << i;
      EXPECT_EQ((t.lights[i].flags & DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0, c.shadowed[i]) << c.what << " " << i;
      EXPECT_LE(t.lights[i].num_cascades, 4u);
      // Each channel is 1 x illuminance 2, and alpha is scaled along with the rest.
      EXPECT_EQ(t.lights[i].color, (Vec4{2, 2, 2, 2}));
    }
    // Slots past the last light still hold an identity matrix in their first cascade.
    for (std::size_t i = c.lights.size(); i < t.lights.size(); ++i) {
      EXPECT_EQ(t.lights[i].cascades[0].clip_from_world, Mat4::IDENTITY);
    }
  }
  // The volumetric flag needs shadows too.
  const ExtractedDirectionalLight v = directional(true, true, 4);
  std::vector<DirectionalLightEntry> one = {{entity(1), &v}};
  // The flags are compared whole, so no further bit may be set.
  EXPECT_EQ(directional_template(one, light_budgets({}, one, 256)).lights[0].flags,
            DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT | DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT);
}

TEST(ShadowMaps, SizesAreClampedOnceToTheDeviceAndSamplersCompareGreaterEqual) {
  gpu::Limits limits;
  limits.max_texture_dimension_2d = 4096;
  // Both requests exceed the limit of 4096 and come down to it. The later call with 1024 and 2048
  // shows that sizes within the limit are left alone.
  const ShadowMapSizes sizes = clamp_shadow_map_sizes(8192, 16384, limits);
  EXPECT_EQ(sizes.point, 4096u);
  EXPECT_EQ(sizes.directional, 4096u);
  EXPECT_EQ(clamp_shadow_map_sizes(1024, 2048, limits).directional, 2048u);
  const gpu::SamplerDescriptor d = shadow_sampler_descriptor();
  EXPECT_EQ(d.label, "");
  EXPECT_EQ(d.address_mode_u, gpu::AddressMode::ClampToEdge);
  EXPECT_EQ(d.address_mode_w, gpu::AddressMode::ClampToEdge);
  EXPECT_EQ(d.mag_filter, gpu::FilterMode::Linear);
  EXPECT_EQ(d.min_filter, gpu::FilterMode::Linear);
  EXPECT_EQ(d.mipmap_filter, gpu::FilterMode::Nearest);
  EXPECT_EQ(d.lod_max_clamp, 32.0f);
  // The depth of the shaded point is compared with the stored one and passes when it is greater or
  // equal, which fits maps where nearer means greater.
  EXPECT_EQ(d.compare, gpu::CompareFunction::GreaterEqual);
  EXPECT_EQ(d.anisotropy_clamp, 1);
}

// Each shadow-map texture takes at most half of what one texture may take on the device: a side
// shrinks until a cube, or a light's four cascades, fits, and the layers stop where the bytes do.
TEST(ShadowMaps, SizesAndLayersStayWithinTheDevicesMemoryForOneTexture) {
  gpu::Limits limits;
  limits.max_texture_dimension_2d = 16384;
  limits.max_texture_array_layers = 2048;
  constexpr std::uint64_t GiB = 1ull << 30;
  struct Case {
    const char* name;
    // The requests are 64 bits wide so that a side such as 1 << 40 arrives whole and is clamped,
    // not truncated.
    std::uint64_t point, directional, bytes;
    std::uint32_t point_side, directional_side, cubes, layers;
    bool point_clamped, directional_clamped;
  };
  // A texel takes 4 bytes and each texture gets half the bytes. With 2 GiB, a 1024 cube takes 24
  // MiB, so 1024 MiB holds 42, and a 2048 layer takes 16 MiB, so it holds 64. Four layers of 16384
  // would need 4 GiB, hence 8192; the largest cube side is the root of 2^30 / 24, rounded down to
  // 6688.
  const Case cases[] = {
      {"no memory limit: the layer limit alone", 1024, 2048, UINT64_MAX, 1024, 2048, 341, 2048, false, false},
      {"2 GiB: 42 cubes of 1024 and 64 layers of 2048", 1024, 2048, 2 * GiB, 1024, 2048, 42, 64, false, false},
      {"2 GiB: a 16384 directional map shrinks to four layers' worth", 1024, 16384, 2 * GiB, 1024, 8192, 42, 4, false,
       true},
      {"2 GiB: a 16384 point map shrinks to one cube's worth", 16384, 2048, 2 * GiB, 6688, 2048, 1, 64, true, false},
      {"bytes just past one 1024 cube at each half", 1024, 1024, 2 * (6ull << 22) + 2, 1024, 1024, 1, 6, false, false},
      {"bytes just short of one 1024 cube", 1024, 1024, 2 * (6ull << 22) - 2, 1023, 1024, 1, 5, true, false},
      {"a side of 0 is 1", 0, 0, UINT64_MAX, 1, 1, 341, 2048, false, false},
      {"sides past the dimension limit", 1ull << 40, 1ull << 40, UINT64_MAX, 16384, 16384, 341, 2048, false, false},
      {"bytes for nothing: still one texel, one cube, one layer", 1024, 1024, 0, 1, 1, 1, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShadowMapSizes s = clamp_shadow_map_sizes(c.point, c.directional, limits, c.bytes);
    EXPECT_EQ(s.point, c.point_side);
    EXPECT_EQ(s.directional, c.directional_side);
    EXPECT_EQ(s.max_point_cubes, c.cubes);
    EXPECT_EQ(s.max_directional_layers, c.layers);
    EXPECT_EQ(s.point_clamped_by_memory, c.point_clamped);
    EXPECT_EQ(s.directional_clamped_by_memory, c.directional_clamped);
    // Zero bytes are left out because the minimum of one texel still takes some memory, and
    // UINT64_MAX stands for no limit.
    if (c.bytes != UINT64_MAX && c.bytes > 0) {
      // The side is widened before multiplying, so a result that is too large cannot wrap round
      // and pass.
      EXPECT_LE(std::uint64_t(s.point) * s.point * 4 * 6 * s.max_point_cubes, c.bytes / 2);
      EXPECT_LE(std::uint64_t(s.directional) * s.directional * 4 * s.max_directional_layers, c.bytes / 2);
    }
  }
}

// The cubes and layers the memory leaves are the budgets' bounds: shadow casters past them cast
// no shadows, and spot lights have the layers the cascades leave.
TEST(LightBudgets, MemoryBoundsTheShadowedLights) {
  std::vector<ExtractedPointLight> storage(10, point(true));
  // Entities 0 to 5 stay points and 6 to 9 become spots, so each kind has more casters than the
  // limits allow.
  for (std::size_t i = 6; i < 10; ++i) storage[i].spot_light_angles = std::pair{0.1f, 0.2f};
  std::vector<PointLightEntry> lights;
  for (std::size_t i = 0; i < storage.size(); ++i) lights.push_back({entity(std::uint32_t(i)), &storage[i]});
  ExtractedDirectionalLight d;
  d.shadows_enabled = true;
  std::vector<DirectionalLightEntry> dirs = {{entity(20), &d}, {entity(21), &d}};
  // This form takes cubes and layers separately, here 4 and 6. Four of the six points get cubes.
  // One directional light takes four layers, the second no longer fits, and the two layers left go
  // to two of the four spots.
  const LightBudgets b = light_budgets(lights, dirs, 4, 6);
  EXPECT_EQ(b.max_texture_cubes, 4u);
  EXPECT_EQ(b.point_light_shadow_maps_count, 4u);
  EXPECT_EQ(b.directional_shadow_maps_count, 1u);
  EXPECT_EQ(b.spot_light_shadow_maps_count, 2u);
  EXPECT_EQ(b.clamped_spot_light_count, 2u);
}

}  // namespace
}  // namespace light_prepare_test_local
