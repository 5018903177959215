#pragma once
// The mesh pipeline's 64-bit specialisation key and the 6-bit index of the view layout it
// selects. Queue systems build keys with these; specialisation reads them back.
#include <cstddef>
#include <cstdint>

#include "gpu/gpu.hpp"

namespace quorvel_pbr::render::mesh_pipeline_key {

struct MeshVariantKey {
  std::uint64_t bits = 0;

  static constexpr std::uint64_t HDR = 1ull << 0;
  static constexpr std::uint64_t TONEMAP_IN_SHADER = 1ull << 1;
  static constexpr std::uint64_t DEBAND_DITHER = 1ull << 2;
  static constexpr std::uint64_t DEPTH_PREPASS = 1ull << 3;
  static constexpr std::uint64_t NORMAL_PREPASS = 1ull << 4;
  static constexpr std::uint64_t DEFERRED_PREPASS = 1ull << 5;
  static constexpr std::uint64_t MOTION_VECTOR_PREPASS = 1ull << 6;
  static constexpr std::uint64_t MAY_DISCARD = 1ull << 7;
  static constexpr std::uint64_t ENVIRONMENT_MAP = 1ull << 8;
  static constexpr std::uint64_t SCREEN_SPACE_AMBIENT_OCCLUSION = 1ull << 9;
  static constexpr std::uint64_t ORTHO_DEPTH_CLAMP = 1ull << 10;
  static constexpr std::uint64_t TEMPORAL_JITTER = 1ull << 11;
  static constexpr std::uint64_t SAMPLES_TRANSMISSION = 1ull << 12;
  static constexpr std::uint64_t LIGHTMAP = 1ull << 13;
  static constexpr std::uint64_t IRRADIANCE_VOLUME = 1ull << 14;
  static constexpr std::uint64_t VISIBILITY_RANGE_DITHER = 1ull << 15;
  static constexpr std::uint64_t SCREEN_SPACE_REFLECTIONS = 1ull << 16;
  static constexpr std::uint64_t HAS_PREVIOUS_SKIN = 1ull << 17;
  static constexpr std::uint64_t HAS_PREVIOUS_MORPH = 1ull << 18;
  static constexpr std::uint64_t OIT_ENABLED = 1ull << 19;
  // No shadow map of that kind of light was drawn for the view: the forward shader leaves out
  // its sampling, which a rasterizer that runs both sides of every branch would otherwise pay
  // for on each fragment.
  static constexpr std::uint64_t NO_POINT_SHADOW_MAPS = 1ull << 35;
  static constexpr std::uint64_t NO_SPOT_SHADOW_MAPS = 1ull << 36;
  static constexpr std::uint64_t NO_DIRECTIONAL_SHADOW_MAPS = 1ull << 37;
  // No shadowed light of the view has a soft shadow size: the percentage-closer soft shadow
  // path is left out for the same reason.
  static constexpr std::uint64_t NO_SOFT_SHADOWS = 1ull << 38;
  // The frame has no point (spot) light records, so no cluster lists one: the forward shader
  // leaves out that light loop, whose first trip lavapipe runs masked even when no pixel has one.
  static constexpr std::uint64_t NO_POINT_LIGHTS = 1ull << 42;
  static constexpr std::uint64_t NO_SPOT_LIGHTS = 1ull << 43;
  // The view's one shadowed point light is record 0: the forward shader looks its shadow up once
  // per fragment, before the point-light loop, instead of running the lookup in every trip
  // (masked for the lights without shadows).
  static constexpr std::uint64_t ONE_SHADOWED_POINT_LIGHT = 1ull << 44;
  // The mesh has joint attributes but its entity no joint matrices this frame (no skin):
  // specialised as not skinned, as its draw binds no joints.
  static constexpr std::uint64_t UNSKINNED = 1ull << 45;
  static constexpr std::uint64_t MORPH_TARGETS = 1ull << 63;

  static constexpr unsigned MSAA_SHIFT = 20, BLEND_SHIFT = 23, TONEMAP_METHOD_SHIFT = 26, SHADOW_FILTER_SHIFT = 29,
                            VIEW_PROJECTION_SHIFT = 31, TRANSMISSION_QUALITY_SHIFT = 33, DISTANCE_FOG_SHIFT = 39,
                            TOPOLOGY_SHIFT = 60;

  enum class Blend : std::uint8_t { Opaque = 0, PremultipliedAlpha = 1, Multiply = 2, Alpha = 3, AlphaToCoverage = 4 };
  enum class ShadowFilter : std::uint8_t { Hardware2x2 = 0, Gaussian = 1, Temporal = 2 };
  enum class ViewProjection : std::uint8_t { Nonstandard = 0, Perspective = 1, Orthographic = 2 };

  constexpr bool has(std::uint64_t flag) const { return (bits & flag) != 0; }
  constexpr std::uint32_t field(unsigned shift, std::uint64_t mask) const {
    return std::uint32_t((bits >> shift) & mask);
  }
  constexpr MeshVariantKey with(std::uint64_t flags) const { return {bits | flags}; }
  // For caches keyed by the whole key alone (the deferred lighting pipelines).
  constexpr std::size_t hash() const { return std::size_t(bits ^ (bits >> 32) * 0x9e3779b97f4a7c15ull); }

  // A sample count goes in as its log2; counts that are not powers of two round down.
  static constexpr MeshVariantKey from_msaa_samples(std::uint32_t samples) {
    std::uint64_t log2 = 0;
    while (log2 < 7 && (2u << log2) <= samples) ++log2;
    return {(log2 & 7) << MSAA_SHIFT};
  }
  static constexpr MeshVariantKey from_primitive_topology(gpu::PrimitiveTopology topology) {
    return {(std::uint64_t(topology) & 7) << TOPOLOGY_SHIFT};
  }
  static constexpr MeshVariantKey from_blend(Blend blend) { return {std::uint64_t(blend) << BLEND_SHIFT}; }
  static constexpr MeshVariantKey from_tonemap_method(std::uint32_t method) {
    return {std::uint64_t(method & 7) << TONEMAP_METHOD_SHIFT};
  }
  static constexpr MeshVariantKey from_shadow_filter(std::uint32_t method) {
    return {std::uint64_t(method & 3) << SHADOW_FILTER_SHIFT};
  }
  static constexpr MeshVariantKey from_view_projection(std::uint32_t projection) {
    return {std::uint64_t(projection & 3) << VIEW_PROJECTION_SHIFT};
  }
  static constexpr MeshVariantKey from_transmission_quality(std::uint32_t quality) {
    return {std::uint64_t(quality & 3) << TRANSMISSION_QUALITY_SHIFT};
  }
  static constexpr MeshVariantKey from_hdr(bool hdr) { return {hdr ? HDR : 0}; }
  // The view's distance fog mode (the fog record's, 0 for none) plus one; 0 leaves the choice
  // to the shader at run time, every mode compiled in.
  static constexpr MeshVariantKey from_distance_fog_mode(std::uint32_t mode) {
    return {std::uint64_t((mode + 1) & 7) << DISTANCE_FOG_SHIFT};
  }

  constexpr std::uint32_t msaa_field() const { return field(MSAA_SHIFT, 7); }
  constexpr std::uint32_t msaa_samples() const { return 1u << msaa_field(); }
  // 5 to 7 read as opaque.
  constexpr std::uint32_t blend_field() const { return field(BLEND_SHIFT, 7); }
  constexpr std::uint32_t tonemap_method() const { return field(TONEMAP_METHOD_SHIFT, 7); }
  constexpr std::uint32_t shadow_filter() const { return field(SHADOW_FILTER_SHIFT, 3); }
  constexpr std::uint32_t view_projection() const { return field(VIEW_PROJECTION_SHIFT, 3); }
  constexpr std::uint32_t transmission_quality() const { return field(TRANSMISSION_QUALITY_SHIFT, 3); }
  constexpr std::uint32_t distance_fog_field() const { return field(DISTANCE_FOG_SHIFT, 7); }
  // 5 to 7 read as a triangle list.
  constexpr gpu::PrimitiveTopology primitive_topology() const {
    const std::uint32_t t = field(TOPOLOGY_SHIFT, 7);
    return t <= 4 ? gpu::PrimitiveTopology(t) : gpu::PrimitiveTopology::TriangleList;
  }

  constexpr MeshVariantKey operator|(MeshVariantKey o) const { return {bits | o.bits}; }
  constexpr bool operator==(const MeshVariantKey&) const = default;
};

// Bit i selects one optional part of the mesh view bind group; the value indexes the 64 layouts.
struct MeshViewLayoutIndex {
  std::uint32_t bits = 0;

  static constexpr std::uint32_t MULTISAMPLED = 1, DEPTH_PREPASS = 2, NORMAL_PREPASS = 4, MOTION_VECTOR_PREPASS = 8,
                                 DEFERRED_PREPASS = 16, OIT_ENABLED = 32;
  static constexpr std::uint32_t COUNT = 64;

  static constexpr MeshViewLayoutIndex from_key(MeshVariantKey key) {
    std::uint32_t b = 0;
    if (key.msaa_field() != 0) b |= MULTISAMPLED;
    if (key.has(MeshVariantKey::DEPTH_PREPASS)) b |= DEPTH_PREPASS;
    if (key.has(MeshVariantKey::NORMAL_PREPASS)) b |= NORMAL_PREPASS;
    if (key.has(MeshVariantKey::MOTION_VECTOR_PREPASS)) b |= MOTION_VECTOR_PREPASS;
    if (key.has(MeshVariantKey::DEFERRED_PREPASS)) b |= DEFERRED_PREPASS;
    if (key.has(MeshVariantKey::OIT_ENABLED)) b |= OIT_ENABLED;
    return {b};
  }
  constexpr bool has(std::uint32_t flag) const { return (bits & flag) != 0; }
  constexpr bool operator==(const MeshViewLayoutIndex&) const = default;
};

}  // namespace quorvel_pbr::render::mesh_pipeline_key
