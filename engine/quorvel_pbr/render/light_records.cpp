/*
 * Turns the CPU-side light values of a view into the numbers and bytes the shaders read.
 * `cluster_factors` computes the terms that lead a fragment to its cluster, and
 * `GpuLightsData::write` lays the whole record out through the declared `record::LIGHTS`.
 */
#include "quorvel_pbr/render/light_records.hpp"

#include "quorvel_pbr/cluster/assign.hpp"

namespace quorvel_pbr::render::light_records {

// With 16 clusters across 1920 pixels, x is 16 / 1920, so pixel 960 maps to cluster 8. The
// viewport sizes must not be zero, as both are divisors.
quorvel_math::Vec4 cluster_factors(float near, float far, std::uint32_t x, std::uint32_t y, std::uint32_t z,
                                   const quorvel_math::Mat4& clip_from_view, std::uint32_t viewport_width,
                                   std::uint32_t viewport_height) {
  // The depth terms the assignment sliced with, so that fragments look in the clusters their
  // lights were listed in whatever the depths.
  const bool orthographic = clip_from_view.w_axis.w == 1.0f;
  const quorvel_math::Vec2 depth = cluster::assign::cluster_factors(near, far, static_cast<float>(z), orthographic);
  return {static_cast<float>(x) / static_cast<float>(viewport_width),
          static_cast<float>(y) / static_cast<float>(viewport_height), depth.x, depth.y};
}

// All ten light slots and all four cascades are written whatever the counts say, so the fields
// behind them keep their fixed offsets. The calls must follow the field order of the record.
void GpuLightsData::write(std::span<std::byte, layout::LIGHTS_SIZE> out) const {
  using quorvel_render::render_resource::gpu_record::Space;
  quorvel_render::render_resource::gpu_record::Writer w(record::LIGHTS, Space::Uniform, out);
  for (const GpuDirectionalLightData& d : directional_lights) {
    w.begin();
    for (const GpuCascadeData& c : d.cascades) w.begin().mat4(c.clip_from_world).f32(c.texel_size).f32(c.far_bound).end();
    w.vec4(d.color)
        .vec3(d.direction_to_light)
        .u32(d.flags)
        .f32(d.soft_shadow_size)
        .f32(d.shadow_depth_bias)
        .f32(d.shadow_normal_bias)
        .u32(d.num_cascades)
        .f32(d.cascades_overlap_proportion)
        .u32(d.depth_texture_base_index)
        .u32(d.skip);
    w.end();
  }
  w.vec4(ambient_color)
      .uvec4(cluster_dimensions[0], cluster_dimensions[1], cluster_dimensions[2], cluster_dimensions[3])
      .vec4(cluster_factors)
      .u32(n_directional_lights)
      .i32(spot_light_shadowmap_offset);
}

}  // namespace quorvel_pbr::render::light_records
