#pragma once
// A camera's bloom settings and the per-view record the bloom shader reads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_core_pipeline::bloom::settings {

struct BloomPrefilter {
  // 0 or less: no threshold.
  float threshold = 0.0f;
  // Half-width of the soft knee as a fraction of the threshold, clamped into [0, 1] when used.
  float threshold_softness = 0.0f;
  bool operator==(const BloomPrefilter&) const = default;
};

enum class BloomCompositeMode : std::uint8_t { EnergyConserving = 0, Additive = 1 };

struct Bloom {
  float intensity = 0.15f;
  float low_frequency_boost = 0.7f;
  float low_frequency_boost_curvature = 0.95f;
  float high_pass_frequency = 1.0f;
  BloomPrefilter prefilter{};
  BloomCompositeMode composite_mode = BloomCompositeMode::EnergyConserving;
  std::uint32_t max_mip_dimension = 512;
  float uv_offset = 0.004f;
  bool operator==(const Bloom&) const = default;
};

}  // namespace quorvel_core_pipeline::bloom::settings

QUORVEL_REFLECT(quorvel_core_pipeline::bloom::settings::BloomPrefilter, threshold, threshold_softness);
QUORVEL_REFLECT_ENUM(quorvel_core_pipeline::bloom::settings::BloomCompositeMode, EnergyConserving, Additive);
QUORVEL_REFLECT(quorvel_core_pipeline::bloom::settings::Bloom, intensity, low_frequency_boost,
                low_frequency_boost_curvature, high_pass_frequency, prefilter, composite_mode, max_mip_dimension,
                uv_offset);

namespace quorvel_core_pipeline::bloom::downsampling_pipeline {

// 48 bytes in the uniform layout: threshold precomputations, viewport, aspect, uv offset.
struct BloomUniforms {
  static constexpr std::size_t UNIFORM_SIZE = 48;
  std::array<float, 4> threshold_precomputations{0, 0, 0, 0};
  std::array<float, 4> viewport{0, 0, 1, 1};
  float aspect = 1.0f;
  float uv_offset = 0.004f;
  void write(std::span<std::byte> out) const;
  bool operator==(const BloomUniforms&) const = default;
};

}  // namespace quorvel_core_pipeline::bloom::downsampling_pipeline

QUORVEL_TYPE(quorvel_core_pipeline::bloom::downsampling_pipeline::BloomUniforms);

namespace quorvel_core_pipeline::bloom::settings {

using downsampling_pipeline::BloomUniforms;

// The record of a camera that gets bloom: active, HDR, with a known non-empty view and a known
// target; nothing for any other camera.
std::optional<BloomUniforms> bloom_uniforms(const Bloom& bloom, const quorvel_render::camera::Camera& camera);

// The most an intensity or a low-frequency boost may weigh the bloom by.
inline constexpr float kMaxBloomWeight = 100.0f;

// Why `bloom` cannot be drawn: its first number that is not finite (NaN or an infinity, which
// would turn the whole picture black), as "its intensity is NaN", or an intensity or boost outside
// [0, kMaxBloomWeight], as "its intensity is -1e+38, outside [0, 100]"; nothing when all are good.
std::optional<std::string> bloom_fault(const Bloom& bloom);

// Main world, beside a camera's `Bloom`: its last settings that `bloom_fault` passed, which the
// extraction sends in place of refused ones, and whether the refusal was told.
struct LastGoodBloom {
  std::optional<Bloom> good;
  bool told = false;
};

// Keeps each camera's `LastGoodBloom` up to date and warns once, naming the camera, when its
// settings turn bad; takes it away with the camera's `Bloom`.
void keep_last_good_bloom(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const Bloom&, quorvel_ecs::query::fetch::Option<LastGoodBloom&>>>
        cameras,
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::query::filter::With<LastGoodBloom>,
                                                       quorvel_ecs::query::filter::Without<Bloom>>>
        left);

}  // namespace quorvel_core_pipeline::bloom::settings

QUORVEL_TYPE(quorvel_core_pipeline::bloom::settings::LastGoodBloom);
QUORVEL_SYSTEM(quorvel_core_pipeline::bloom::settings::keep_last_good_bloom);

// `Bloom` and its `BloomUniforms` on each bloomed camera's render entity; both taken away from
// a camera that no longer qualifies. Refused settings give way to the camera's last good ones,
// or to no bloom when it never had any.
template <>
struct quorvel_render::extract_component::ExtractComponent<quorvel_core_pipeline::bloom::settings::Bloom> {
  using QueryData =
      std::tuple<const quorvel_render::camera::Camera&,
                 quorvel_ecs::query::fetch::Option<const quorvel_core_pipeline::bloom::settings::LastGoodBloom&>>;
  using Out =
      std::tuple<quorvel_core_pipeline::bloom::settings::Bloom, quorvel_core_pipeline::bloom::settings::BloomUniforms>;
  static std::optional<Out> extract_component(const quorvel_core_pipeline::bloom::settings::Bloom& bloom,
                                              const quorvel_render::camera::Camera& camera,
                                              const quorvel_core_pipeline::bloom::settings::LastGoodBloom* last) {
    const quorvel_core_pipeline::bloom::settings::Bloom* used = &bloom;
    if (quorvel_core_pipeline::bloom::settings::bloom_fault(bloom)) {
      if (!last || !last->good) return std::nullopt;
      used = &*last->good;
    }
    if (auto uniforms = quorvel_core_pipeline::bloom::settings::bloom_uniforms(*used, camera))
      return Out{*used, *uniforms};
    return std::nullopt;
  }
};

namespace quorvel_core_pipeline::bloom {
using settings::Bloom;
using settings::bloom_fault;
using settings::bloom_uniforms;
using settings::BloomCompositeMode;
using settings::BloomPrefilter;
using settings::BloomUniforms;
using settings::LastGoodBloom;
}  // namespace quorvel_core_pipeline::bloom
