#pragma once
// The 3D camera sub-graph's label and the labels of its nodes (and of the passes other features
// insert at its anchors).
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_render/render_graph/label.hpp"

namespace quorvel_core_pipeline::core_3d::labels {

struct Core3d final : quorvel_render::render_graph::RenderSubGraphBase<Core3d> {};

class Core3dNodeLabel final : public quorvel_render::render_graph::RenderLabelBase<Core3dNodeLabel> {
 public:
  enum class Value : std::uint8_t {
    MsaaWriteback = 0,
    Prepass,
    DeferredPrepass,
    CopyDeferredLightingId,
    EndPrepasses,
    StartMainPass,
    MainOpaquePass,
    MainTransmissivePass,
    MainTransparentPass,
    EndMainPass,
    Taa,
    MotionBlur,
    Bloom,
    AutoExposure,
    DepthOfField,
    PostProcessing,
    Tonemapping,
    Fxaa,
    Smaa,
    Upscaling,
    ContrastAdaptiveSharpening,
    EndMainPassPostProcessing,
  };
  constexpr explicit Core3dNodeLabel(Value value) : value_(value) {}
  Value value() const { return value_; }
  bool operator==(const Core3dNodeLabel& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  // The variant's name.
  std::string debug_text(bool pretty) const;

 private:
  Value value_;
};

// The interned label of one node of the 3D graph.
inline quorvel_render::render_graph::NodeLabel node_3d(Core3dNodeLabel::Value value) {
  return Core3dNodeLabel(value).intern();
}

// FXAA, SMAA and sharpening, in the order they run on a view that has more than one of them
// (each reads what the one before wrote): each of their plugins orders those the graph holds.
inline std::vector<quorvel_render::render_graph::NodeLabel> anti_aliasing_order_3d() {
  return {node_3d(Core3dNodeLabel::Value::Fxaa), node_3d(Core3dNodeLabel::Value::Smaa),
          node_3d(Core3dNodeLabel::Value::ContrastAdaptiveSharpening)};
}

}  // namespace quorvel_core_pipeline::core_3d::labels

QUORVEL_TYPE_AS(quorvel_core_pipeline::core_3d::labels::Core3d, "quorvel_core_pipeline::core_3d::Core3d");
QUORVEL_TYPE_AS(quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel,
                "quorvel_core_pipeline::core_3d::Core3dNodeLabel");

namespace quorvel_core_pipeline::core_3d {
using labels::Core3d;
using labels::Core3dNodeLabel;
using labels::anti_aliasing_order_3d;
using labels::node_3d;
using Node3d = labels::Core3dNodeLabel::Value;
}  // namespace quorvel_core_pipeline::core_3d
