/*
 * Turns a render node label into its name for debug output; the name table is indexed by the
 * enum's number, so both must keep the same order.
 */
#include "quorvel_pbr/render/node_labels.hpp"

#include <array>
#include <string_view>

namespace quorvel_pbr::render::node_labels {

std::string PbrNodeLabel::debug_text(bool) const {
  static constexpr std::array<std::string_view, 5> kNames = {"ShadowPass", "ScreenSpaceAmbientOcclusion",
                                                             "DeferredLightingPass", "VolumetricFog",
                                                             "ScreenSpaceReflections"};
  return std::string(kNames[static_cast<std::size_t>(value_)]);
}

}  // namespace quorvel_pbr::render::node_labels
