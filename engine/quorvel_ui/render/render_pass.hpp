#pragma once
// The transparent interface phase and the pass that draws it: one sorted list of items per
// camera view, drawn into the camera's main texture after its post-processing, with the
// camera's interface view (its own projection) inside the camera's viewport.
#include <cstdint>
#include <tuple>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_phase/sort.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_ui::render::render_pass {

using quorvel_ecs::Entity;
using quorvel_render::render_phase::DrawExtraIndex;
using quorvel_render::render_phase::DrawFunctionId;
using quorvel_render::render_phase::EntityPair;
using quorvel_render::render_phase::InstanceRange;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

// Draw order: the float (stack position) first, NaN below every number, then the integer (the
// index of the item's render-world entity).
struct UiSortKey {
  float order = 0.0f;
  std::uint32_t index = 0;
};
bool sort_key_less(const UiSortKey& a, const UiSortKey& b);

// One interface item. `instance_range` is the batch range: producers queue 0..0, the prepare
// steps give the first item of each batch the count of the items it draws.
struct TransparentUi {
  EntityPair entity;
  UiSortKey sort_key;
  CachedRenderPipelineId pipeline;
  DrawFunctionId draw_function;
  InstanceRange instance_range{0, 0};
  DrawExtraIndex extra_index = DrawExtraIndex::none();
};

// On a camera's render entity: the render entity of the camera's interface view.
struct DefaultCameraView {
  Entity entity;
};

struct SubGraphUi final : quorvel_render::render_graph::label::RenderSubGraphBase<SubGraphUi> {};
struct UiPass final : quorvel_render::render_graph::label::RenderLabelBase<UiPass> {};

// Draws a camera view's interface phase in the pass "ui_pass"; an empty phase begins no pass.
struct UiPassNode {
  using ViewQuery =
      std::tuple<const quorvel_render::view::view_target::ViewTarget&, const quorvel_render::camera::ExtractedCamera&,
                 quorvel_ecs::Option<const DefaultCameraView&>>;
  using ViewFilter = quorvel_ecs::With<quorvel_render::view::extracted_view::ExtractedView>;
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<UiPassNode> view,
                                               const quorvel_ecs::World& world) const;
};

// The order of `sort_key_less`, stable.
void sort_ui_phase(quorvel_render::render_phase::SortedRenderPhase<TransparentUi>& phase);

}  // namespace quorvel_ui::render::render_pass

// The generic phase sort orders by one float; interface items carry a pair.
template <>
inline void quorvel_render::render_phase::sort::sort_phase<quorvel_ui::render::render_pass::TransparentUi>(
    SortedRenderPhase<quorvel_ui::render::render_pass::TransparentUi>& phase) {
  quorvel_ui::render::render_pass::sort_ui_phase(phase);
}

QUORVEL_TYPE(quorvel_ui::render::render_pass::TransparentUi);
QUORVEL_TYPE(quorvel_ui::render::render_pass::DefaultCameraView);
QUORVEL_TYPE(quorvel_ui::render::render_pass::SubGraphUi);
QUORVEL_TYPE(quorvel_ui::render::render_pass::UiPass);
QUORVEL_TYPE(quorvel_ui::render::render_pass::UiPassNode);
