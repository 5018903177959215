/*
 * Gives the 2D sub-graph and its nodes typed labels. A node label wraps one enum value, compares
 * and hashes by that value alone, and `of` interns it into the `NodeLabel` form. The enumerators'
 * order sets no running order; the edges added to the graph do that.
 */
#pragma once
// The 2D camera sub-graph: its label and the labels of its nodes, the anchors other passes
// attach to.
#include <cstdint>
#include <string>

#include "quorvel_render/render_graph/label.hpp"

namespace quorvel_core_pipeline::core_2d::core_2d {

struct Core2d final : quorvel_render::render_graph::RenderSubGraphBase<Core2d> {
  std::string debug_text(bool) const { return "Core2d"; }
};

class Core2dNodeLabel final : public quorvel_render::render_graph::RenderLabelBase<Core2dNodeLabel> {
 public:
  enum class Value : std::uint8_t {
    MsaaWriteback = 0,
    StartMainPass,
    MainOpaquePass,
    MainTransparentPass,
    EndMainPass,
    Bloom,
    PostProcessing,
    Tonemapping,
    Fxaa,
    Smaa,
    Upscaling,
    ContrastAdaptiveSharpening,
    EndMainPassPostProcessing,
  };
  constexpr explicit Core2dNodeLabel(Value value) : value_(value) {}
  Value value() const { return value_; }
  bool operator==(const Core2dNodeLabel& other) const { return value_ == other.value_; }
  // Must feed the hasher what `operator==` compares, so that equal labels also hash alike.
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  // The variant's name.
  std::string debug_text(bool pretty) const;

  static quorvel_render::render_graph::NodeLabel of(Value value) { return Core2dNodeLabel(value).intern(); }

 private:
  Value value_;
};

}  // namespace quorvel_core_pipeline::core_2d::core_2d

// The registered paths leave out the inner `core_2d` namespace, as the using-declarations below
// do.
QUORVEL_TYPE_AS(quorvel_core_pipeline::core_2d::core_2d::Core2d, "quorvel_core_pipeline::core_2d::Core2d");
QUORVEL_TYPE_AS(quorvel_core_pipeline::core_2d::core_2d::Core2dNodeLabel,
                "quorvel_core_pipeline::core_2d::Core2dNodeLabel");

namespace quorvel_core_pipeline::core_2d {
using core_2d::Core2d;
using core_2d::Core2dNodeLabel;
}  // namespace quorvel_core_pipeline::core_2d
