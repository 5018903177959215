#pragma once
// Screen-space ambient occlusion on a 3D camera: the component an author places and its quality
// levels. Light on purpose: the material and deferred pipelines include it for their view keys.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::ssao {

// How many screen-space directions (slices) and steps per side of the pixel the occlusion
// shader takes; every step reads one depth on each side.
struct ScreenSpaceAmbientOcclusionQualityLevel {
  struct Low {
    bool operator==(const Low&) const = default;
  };
  struct Medium {
    bool operator==(const Medium&) const = default;
  };
  struct High {
    bool operator==(const High&) const = default;
  };
  struct Ultra {
    bool operator==(const Ultra&) const = default;
  };
  struct Custom {
    std::uint32_t slice_count = 0;
    std::uint32_t samples_per_slice_side = 0;
    bool operator==(const Custom&) const = default;
  };
  std::variant<Low, Medium, High, Ultra, Custom> value{High{}};

  static ScreenSpaceAmbientOcclusionQualityLevel low() { return {Low{}}; }
  static ScreenSpaceAmbientOcclusionQualityLevel medium() { return {Medium{}}; }
  static ScreenSpaceAmbientOcclusionQualityLevel high() { return {High{}}; }
  static ScreenSpaceAmbientOcclusionQualityLevel ultra() { return {Ultra{}}; }
  static ScreenSpaceAmbientOcclusionQualityLevel custom(std::uint32_t slices, std::uint32_t samples) {
    return {Custom{slices, samples}};
  }

  std::uint32_t slice_count() const;
  std::uint32_t samples_per_slice_side() const;
  // Two depth reads per step.
  std::uint32_t samples_per_pixel() const { return 2 * slice_count() * samples_per_slice_side(); }
  std::size_t hash() const;
  bool operator==(const ScreenSpaceAmbientOcclusionQualityLevel&) const = default;
};

struct ScreenSpaceAmbientOcclusion {
  ScreenSpaceAmbientOcclusionQualityLevel quality_level{};
  // View-space thickness assumed behind every visible surface, so thin objects do not hide
  // everything behind them.
  float constant_object_thickness = 0.25f;

  // The passes read both prepass textures.
  using Requires = quorvel_ecs::component::Requires<quorvel_core_pipeline::prepass::DepthPrepass,
                                                    quorvel_core_pipeline::prepass::NormalPrepass>;
  bool operator==(const ScreenSpaceAmbientOcclusion&) const = default;
};

}  // namespace quorvel_pbr::ssao

QUORVEL_REFLECT(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel::Low);
QUORVEL_REFLECT(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel::Medium);
QUORVEL_REFLECT(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel::High);
QUORVEL_REFLECT(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel::Ultra);
QUORVEL_REFLECT(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel::Custom, slice_count,
                samples_per_slice_side);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel::Custom);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel, value, Low, Medium, High,
                               Ultra, Custom);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel);
QUORVEL_REFLECT(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion, quality_level, constant_object_thickness);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion);
