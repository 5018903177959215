#pragma once
// A camera's multisample setting: the stored byte is the sample count.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <span>

#include "gpu/gpu.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::view::msaa {

struct Msaa {
  std::uint8_t value = 4;  // Sample4

  static const Msaa Off;
  static const Msaa Sample2;
  static const Msaa Sample4;
  static const Msaa Sample8;

  constexpr std::uint32_t samples() const { return value; }
  // Off, Sample2, Sample4, Sample8 for 1, 2, 4, 8; another count is no setting.
  static std::optional<Msaa> from_samples(std::uint32_t samples);
  // The nearest count among `supported` (ties to the lower); `supported` is not empty.
  Msaa clamped_to(std::uint32_t supported_mask) const;
  // The variant index: trailing zero bits of the count.
  std::size_t variant_index() const { return std::size_t(__builtin_ctz(value)); }
  std::string_view variant_name() const;
  std::string debug_format() const { return std::string(variant_name()); }
  constexpr bool operator==(const Msaa&) const = default;
};
inline constexpr Msaa Msaa::Off{1};
inline constexpr Msaa Msaa::Sample2{2};
inline constexpr Msaa Msaa::Sample4{4};
inline constexpr Msaa Msaa::Sample8{8};

// The sample counts (a mask of 1, 2, 4, 8) the adapter offers for every one of `formats`.
std::uint32_t supported_sample_counts(const gpu::Adapter& adapter, std::span<const gpu::TextureFormat> formats);
// `requested` when every format supports it; else the nearest supported count, with a warning
// logged once per requested count and format set.
Msaa clamp_to_adapter(Msaa requested, const gpu::Adapter& adapter, std::span<const gpu::TextureFormat> formats);

}  // namespace quorvel_render::view::msaa

// The setting is named under the view module.
namespace quorvel_render::view {
using msaa::clamp_to_adapter;
using msaa::Msaa;
using msaa::supported_sample_counts;
}  // namespace quorvel_render::view

QUORVEL_REFLECT_ENUM(quorvel_render::view::Msaa, Off, Sample2, Sample4, Sample8);
QUORVEL_REFLECT_DEFAULT(quorvel_render::view::Msaa);
