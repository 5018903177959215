/*
 * Gives the physically based render nodes a label type that is identified by one enum value;
 * equality and hashing use that value alone, so equal labels hash alike.
 */
#pragma once
// The render-graph node labels of physically based rendering.
#include <cstdint>
#include <string>

#include "quorvel_render/render_graph/label.hpp"

namespace quorvel_pbr::render::node_labels {

class PbrNodeLabel final : public quorvel_render::render_graph::RenderLabelBase<PbrNodeLabel> {
 public:
  // Values run from 0 without gaps because debug_text indexes its five names with them; a new
  // label needs a name at the same position.
  enum class Value : std::uint8_t {
    ShadowPass = 0,
    ScreenSpaceAmbientOcclusion,
    DeferredLightingPass,
    VolumetricFog,
    ScreenSpaceReflections
  };
  constexpr explicit PbrNodeLabel(Value value) : value_(value) {}
  Value value() const { return value_; }
  bool operator==(const PbrNodeLabel& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  // The variant's name.
  std::string debug_text(bool pretty) const;

 private:
  Value value_;
};

}  // namespace quorvel_pbr::render::node_labels

QUORVEL_TYPE_AS(quorvel_pbr::render::node_labels::PbrNodeLabel, "quorvel_pbr::PbrNodeLabel");

namespace quorvel_pbr {
using render::node_labels::PbrNodeLabel;
}  // namespace quorvel_pbr
