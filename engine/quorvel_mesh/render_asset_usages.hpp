#pragma once
// In which worlds a renderable asset's data stays. Kept here until the asset package gives
// the shared home of every renderable asset's flags.
#include <cstdint>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_mesh::render_asset_usages {

struct RenderAssetUsages {
  std::uint8_t bits = 0;

  static constexpr std::uint8_t MAIN_WORLD_BIT = 1;
  static constexpr std::uint8_t RENDER_WORLD_BIT = 2;
  static const RenderAssetUsages MAIN_WORLD;
  static const RenderAssetUsages RENDER_WORLD;

  static constexpr RenderAssetUsages all() { return {MAIN_WORLD_BIT | RENDER_WORLD_BIT}; }
  static constexpr RenderAssetUsages empty() { return {0}; }
  constexpr bool contains(RenderAssetUsages o) const { return (bits & o.bits) == o.bits; }
  constexpr RenderAssetUsages operator|(RenderAssetUsages o) const { return {std::uint8_t(bits | o.bits)}; }
  constexpr bool operator==(const RenderAssetUsages&) const = default;
};
inline constexpr RenderAssetUsages RenderAssetUsages::MAIN_WORLD{RenderAssetUsages::MAIN_WORLD_BIT};
inline constexpr RenderAssetUsages RenderAssetUsages::RENDER_WORLD{RenderAssetUsages::RENDER_WORLD_BIT};

}  // namespace quorvel_mesh::render_asset_usages

QUORVEL_TYPE(quorvel_mesh::render_asset_usages::RenderAssetUsages);
