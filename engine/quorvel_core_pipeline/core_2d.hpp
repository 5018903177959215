#pragma once
// The 2D camera sub-graph: its label and the labels of its nodes (the anchors other passes
// attach to), and the items of its three phases.
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"

namespace quorvel_core_pipeline::core_2d {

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
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  // The variant's name.
  std::string debug_text(bool pretty) const;

  static quorvel_render::render_graph::NodeLabel of(Value value) { return Core2dNodeLabel(value).intern(); }

 private:
  Value value_;
};

using quorvel_render::render_phase::DrawExtraIndex;
using quorvel_render::render_phase::DrawFunctionId;
using quorvel_render::render_phase::EntityPair;
using quorvel_render::render_phase::InstanceRange;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

// 2D meshes bin by the same pipeline, draw function, mesh and material as 3D ones.
using Binned2dKey = prepass::MaterialMeshBinKey;

struct Opaque2d : quorvel_render::render_phase::BinnedPhaseItem<Opaque2d, Binned2dKey> {};
struct AlphaMask2d : quorvel_render::render_phase::BinnedPhaseItem<AlphaMask2d, Binned2dKey> {};

// Ordered by `sort_key` (ascending, stable); `instance_range` is the item's batch.
struct Transparent2d {
  static constexpr bool ALLOWS_AUTO_BATCHING = true;
  EntityPair entity;
  CachedRenderPipelineId pipeline;
  DrawFunctionId draw_function;
  float sort_key_value = 0.0f;
  InstanceRange instance_range{0, 1};
  DrawExtraIndex extra_index = DrawExtraIndex::none();

  float sort_key() const { return sort_key_value; }
  quorvel_render::sync_world::MainEntity main_entity() const { return entity.main_entity; }
  CachedRenderPipelineId cached_pipeline() const { return pipeline; }
};

}  // namespace quorvel_core_pipeline::core_2d

QUORVEL_TYPE(quorvel_core_pipeline::core_2d::Core2d);
QUORVEL_TYPE(quorvel_core_pipeline::core_2d::Core2dNodeLabel);

QUORVEL_TYPE(quorvel_core_pipeline::core_2d::Opaque2d);
QUORVEL_TYPE(quorvel_core_pipeline::core_2d::AlphaMask2d);
QUORVEL_TYPE(quorvel_core_pipeline::core_2d::Transparent2d);

namespace quorvel_core_pipeline::core_2d {
using Node2d = Core2dNodeLabel::Value;
inline quorvel_render::render_graph::NodeLabel node_2d(Node2d value) { return Core2dNodeLabel(value).intern(); }
// FXAA, SMAA and sharpening in the order they run on a view that has more than one of them.
inline std::vector<quorvel_render::render_graph::NodeLabel> anti_aliasing_order_2d() {
  return {node_2d(Node2d::Fxaa), node_2d(Node2d::Smaa), node_2d(Node2d::ContrastAdaptiveSharpening)};
}
}  // namespace quorvel_core_pipeline::core_2d
