/*
 * Works out on the CPU what the lights of a frame may use and how they are laid out for the GPU.
 * The order of calls matters: sizes are clamped to the device, the budgets are counted from them,
 * the lists are sorted, and the records and the directional template are then built from sorted
 * lists and budgets. The budgets are bare counts, so a light's place in its sorted list decides
 * whether it gets shadows or volumetrics, and an unsorted list would hand them to the wrong
 * lights.
 */
#include "quorvel_pbr/render/light/prepare.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_pbr::render::light {

using cluster::buffers::GpuClusterableObjectData;
using light_records::DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT;
using light_records::DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT;
using light_records::MAX_CASCADES_PER_LIGHT;
using light_records::MAX_DIRECTIONAL_LIGHTS;

// GreaterEqual passes where the reference depth is at least the stored one, which fits maps in
// which nearer surfaces have larger depths.
gpu::SamplerDescriptor shadow_sampler_descriptor() {
  gpu::SamplerDescriptor d;
  d.address_mode_u = d.address_mode_v = d.address_mode_w = gpu::AddressMode::ClampToEdge;
  d.mag_filter = gpu::FilterMode::Linear;
  d.min_filter = gpu::FilterMode::Linear;
  d.mipmap_filter = gpu::FilterMode::Nearest;
  d.lod_min_clamp = 0.0f;
  d.lod_max_clamp = 32.0f;
  d.compare = gpu::CompareFunction::GreaterEqual;
  d.anisotropy_clamp = 1;
  return d;
}

void init_shadow_samplers(quorvel_ecs::World& render_world) {
  if (render_world.contains_resource<ShadowSamplers>()) return;
  const auto& device = render_world.resource<quorvel_render::renderer::RenderDevice>();
  const gpu::SamplerDescriptor d = shadow_sampler_descriptor();
  render_world.insert_resource(ShadowSamplers{device.create_sampler(d), device.create_sampler(d)});
}

namespace {
constexpr std::uint64_t kDepthTexelBytes = 4;  // depth32float

// The largest side s whose s x s x layers texels fit the bytes (0 when not even 1 x 1 does).
std::uint64_t side_for(std::uint64_t bytes, std::uint64_t layers) {
  // The division rounds down, so a partly held texel never counts: with 6 layers a texel costs 24
  // bytes, so 2400 bytes give 100 texels and side 10, while 2399 give 99 and side 9.
  const std::uint64_t texels = bytes / (layers * kDepthTexelBytes);
  // A double holds 53 bits exactly, so for larger counts the root may be slightly off and the two
  // loops settle it. The squares cannot overflow, because dividing by at least 4 keeps the texels
  // below 2^62.
  auto s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(texels)));
  while (s > 0 && s * s > texels) --s;
  while ((s + 1) * (s + 1) <= texels) ++s;
  return s;
}
}  // namespace

ShadowMapSizes clamp_shadow_map_sizes(std::uint64_t point, std::uint64_t directional, const gpu::Limits& limits,
                                      std::uint64_t texture_bytes) {
  const std::uint64_t max = limits.max_texture_dimension_2d;
  const std::uint64_t layers = limits.max_texture_array_layers;
  const std::uint64_t half = texture_bytes / 2;
  ShadowMapSizes sizes;
  // A side of 0 makes no texture at all: 1 is the least there is.
  std::uint64_t p = std::max<std::uint64_t>(std::min(point, max), 1);
  std::uint64_t d = std::max<std::uint64_t>(std::min(directional, max), 1);
  // The flag reports the memory limit alone: a side already cut by the device's 2D limit leaves it
  // false. The floor of 1 also keeps the divisions below from dividing by zero.
  if (const std::uint64_t fit = std::max<std::uint64_t>(side_for(half, 6), 1); p > fit) {
    p = fit;
    sizes.point_clamped_by_memory = true;
  }
  if (const std::uint64_t fit = std::max<std::uint64_t>(side_for(half, light_records::MAX_CASCADES_PER_LIGHT), 1);
      d > fit) {
    d = fit;
    sizes.directional_clamped_by_memory = true;
  }
  sizes.point = static_cast<std::uint32_t>(p);
  sizes.directional = static_cast<std::uint32_t>(d);
  // Counted with the final sides. Of 256 MiB each texture gets 128: a cube of side 1024 takes 24
  // MiB, so 5 fit, and a layer of side 2048 takes 16 MiB, so 8 fit.
  const std::uint64_t cubes_by_bytes = half / (p * p * 6 * kDepthTexelBytes);
  const std::uint64_t layers_by_bytes = half / (d * d * kDepthTexelBytes);
  // One cube and one layer are granted even where the bytes hold none, so the device can still
  // refuse the texture and the caller has to handle that.
  sizes.max_point_cubes = static_cast<std::uint32_t>(std::max<std::uint64_t>(std::min(layers / 6, cubes_by_bytes), 1));
  sizes.max_directional_layers = static_cast<std::uint32_t>(std::max<std::uint64_t>(std::min(layers, layers_by_bytes), 1));
  return sizes;
}

// For callers with no memory bound: a cube takes six layers, so 256 layers give 42 cubes.
LightBudgets light_budgets(const std::vector<PointLightEntry>& points, const std::vector<DirectionalLightEntry>& dirs,
                           std::uint32_t max_texture_array_layers) {
  return light_budgets(points, dirs, max_texture_array_layers / 6, max_texture_array_layers);
}

// The last parameter is the number of layers the directional texture may have, which can be below
// the device's own limit.
LightBudgets light_budgets(const std::vector<PointLightEntry>& points, const std::vector<DirectionalLightEntry>& dirs,
                           std::uint32_t max_point_cubes, std::uint32_t max_texture_array_layers) {
  LightBudgets b;
  b.max_texture_cubes = max_point_cubes;
  std::size_t point_volumetric = 0, point_shadows = 0, spots = 0, spot_volumetric = 0, spot_shadows = 0;
  for (const PointLightEntry& e : points) {
    if (e.light->spot_light_angles) {
      ++spots;
      spot_volumetric += e.light->volumetric;
      spot_shadows += e.light->shadows_enabled;
    } else {
      ++b.point_light_count;
      point_volumetric += e.light->volumetric;
      point_shadows += e.light->shadows_enabled;
    }
  }
  // Volumetric lights are counted here even if they cast no shadows; the record builder asks for
  // both before it sets the bit.
  b.point_light_volumetric_count = std::min<std::size_t>(point_volumetric, b.max_texture_cubes);
  b.point_light_shadow_maps_count = std::min<std::size_t>(point_shadows, b.max_texture_cubes);
  std::size_t dir_volumetric = 0, dir_shadows = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(dirs.size(), MAX_DIRECTIONAL_LIGHTS); ++i) {
    dir_volumetric += dirs[i].light->volumetric;
    dir_shadows += dirs[i].light->shadows_enabled;
  }
  // Every shadowed directional light is budgeted the full MAX_CASCADES_PER_LIGHT, however few it
  // has, so a granted light always has room for all its cascades.
  const std::size_t per_cascade_layers = max_texture_array_layers / MAX_CASCADES_PER_LIGHT;
  b.directional_volumetric_count = std::min(dir_volumetric, per_cascade_layers);
  b.directional_shadow_maps_count = std::min(dir_shadows, per_cascade_layers);
  // Spot lights live in the same texture and get what remains. The subtraction cannot wrap, since
  // the count above is at most the layers divided by the cascades per light.
  const std::size_t left = max_texture_array_layers - MAX_CASCADES_PER_LIGHT * b.directional_shadow_maps_count;
  b.clamped_spot_light_count = std::min(spots, left);
  b.spot_light_volumetric_count = std::min(spot_volumetric, left);
  b.spot_light_shadow_maps_count = std::min(spot_shadows, left);
  return b;
}

// The index tests in clusterable_object_records and prepare_lights rest on this order: the first
// point_light_count entries are the point lights, and in each group the casters lead, so a budget
// cuts off only the tail. The entity bits make the order independent of how the lights were
// gathered.
void sort_point_and_spot_lights(std::vector<PointLightEntry>& lights) {
  std::stable_sort(lights.begin(), lights.end(), [](const PointLightEntry& a, const PointLightEntry& b) {
    const bool a_spot = a.light->spot_light_angles.has_value(), b_spot = b.light->spot_light_angles.has_value();
    if (a_spot != b_spot) return !a_spot;
    if (a.light->shadows_enabled != b.light->shadows_enabled) return a.light->shadows_enabled;
    if (a.light->volumetric != b.light->volumetric) return a.light->volumetric;
    return a.entity.to_bits() < b.entity.to_bits();
  });
}

void sort_directional_lights(std::vector<DirectionalLightEntry>& lights) {
  std::stable_sort(lights.begin(), lights.end(), [](const DirectionalLightEntry& a, const DirectionalLightEntry& b) {
    if (a.light->volumetric != b.light->volumetric) return a.light->volumetric;
    if (a.light->shadows_enabled != b.light->shadows_enabled) return a.light->shadows_enabled;
    return a.entity.to_bits() < b.entity.to_bits();
  });
}

std::vector<GpuClusterableObjectData> clusterable_object_records(
    const std::vector<PointLightEntry>& sorted, const LightBudgets& b,
    std::unordered_map<Entity, std::size_t, quorvel_ecs::entity::EntityHash>& object_indices) {
  using namespace cluster::buffers;
  std::vector<GpuClusterableObjectData> records;
  records.reserve(sorted.size());
  object_indices.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const ExtractedPointLight& l = *sorted[i].light;
    const bool spot = l.spot_light_angles.has_value();
    // Spot positions count from the first spot light; unsigned wrap keeps point lights out.
    const std::size_t s = i - b.point_light_count;
    GpuClusterableObjectData r;
    // The point shadow count never exceeds point_light_count, so the first test can hold for point
    // lights only. With 3 point lights, index 4 is spot position 1, while index 1 wraps to a huge
    // number.
    if (l.shadows_enabled && (i < b.point_light_shadow_maps_count || (spot && s < b.spot_light_shadow_maps_count))) {
      r.flags |= POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT;
    }
    if (l.shadows_enabled && l.volumetric &&
        (i < b.point_light_volumetric_count || (spot && s < b.spot_light_volumetric_count))) {
      r.flags |= POINT_LIGHT_FLAGS_VOLUMETRIC_BIT;
    }
    if (spot) {
      const auto [inner, outer] = *l.spot_light_angles;
      const quorvel_math::Vec3 forward = -l.transform.affine().matrix3.z_axis.to_vec3().normalize();
      // The cosine of the angle to the axis, times scale plus offset, is 1 at the inner cone and 0
      // at the outer. With cosines 1 and 0.5, scale is 2 and offset -1. The floor of 0.0001
      // prevents a division by zero when both angles are equal.
      const float scale = 1.0f / std::fmax(std::cos(inner) - std::cos(outer), 0.0001f);
      const float offset = -std::cos(outer) * scale;
      r.light_custom_data = {forward.x, forward.z, scale, offset};
      r.spot_light_tan_angle = std::tan(outer);
      // Only x and z of the direction are stored; y follows from the unit length except for its
      // sign, which this bit keeps.
      if (std::signbit(forward.y)) r.flags |= POINT_LIGHT_FLAGS_SPOT_LIGHT_Y_NEGATIVE;
    } else {
      r.light_custom_data = {0.0f, -1.0f, l.shadow_map_near_z, 0.0f};
    }
    r.color_inverse_square_range = {l.color.red * l.intensity, l.color.green * l.intensity,
                                    l.color.blue * l.intensity, 1.0f / (l.range * l.range)};
    const quorvel_math::Vec3 p = l.transform.translation();
    r.position_radius = {p.x, p.y, p.z, l.radius};
    r.shadow_depth_bias = l.shadow_depth_bias;
    r.shadow_normal_bias = l.shadow_normal_bias;
    r.soft_shadow_size = l.soft_shadows_enabled ? l.radius : 0.0f;
    r.shadow_map_near_z = l.shadow_map_near_z;
    records.push_back(r);
    // Every light pushes exactly one record, so the index stored is also its place in the buffer.
    // Old entries are not removed here: the caller clears the map first.
    object_indices.insert_or_assign(sorted[i].entity, i);
  }
  return records;
}

DirectionalTemplate directional_template(const std::vector<DirectionalLightEntry>& sorted, const LightBudgets& b) {
  DirectionalTemplate t;
  // Slots go by rank among casters and not by index, because a volumetric light without shadows
  // can sort ahead of a caster. With a budget of 1, a caster at index 1 still has rank 0 and gets
  // its slot.
  std::size_t shadow_rank = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(sorted.size(), MAX_DIRECTIONAL_LIGHTS); ++i) {
    const ExtractedDirectionalLight& l = *sorted[i].light;
    light_records::GpuDirectionalLightData& d = t.lights[i];
    const std::uint32_t cascades =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(l.cascade_shadow_config.bounds.size()), MAX_CASCADES_PER_LIGHT);
    // Only shadow casters take layers, the first ones in sorted order.
    const bool has_slot = l.shadows_enabled && shadow_rank < b.directional_shadow_maps_count;
    if (l.volumetric && l.shadows_enabled && i < b.directional_volumetric_count) {
      d.flags |= DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT;
    }
    if (has_slot) d.flags |= DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT;
    d.num_cascades = cascades;
    d.color = {l.color.red * l.illuminance, l.color.green * l.illuminance, l.color.blue * l.illuminance,
               l.color.alpha * l.illuminance};
    d.direction_to_light = l.transform.affine().matrix3.z_axis.to_vec3().normalize();
    d.soft_shadow_size = l.soft_shadow_size.value_or(0.0f);
    d.shadow_depth_bias = l.shadow_depth_bias;
    d.shadow_normal_bias = l.shadow_normal_bias;
    d.cascades_overlap_proportion = l.cascade_shadow_config.overlap_proportion;
    // The base is the sum of the layers taken so far: casters with 2 and 1 cascades get bases 0
    // and 2, and the count ends at 3. A light without a slot also gets a base, but its shadow bit
    // is clear.
    d.depth_texture_base_index = t.directional_cascades_count;
    if (has_slot) {
      t.directional_cascades_count += cascades;
      ++shadow_rank;
    }
  }
  return t;
}

}  // namespace quorvel_pbr::render::light
