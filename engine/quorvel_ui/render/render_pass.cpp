/*
 * Sorts the transparent interface items of a camera view and draws them in one render pass. The
 * phase sort reaches sort_ui_phase through the specialization in the header, and the node's run
 * then draws the sorted list from first to last, so later items blend over earlier ones. It needs
 * the batch ranges to have been filled between the two steps.
 */
#include "quorvel_ui/render/render_pass.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel_core_pipeline/phase_pass.hpp"

namespace quorvel_ui::render::render_pass {

bool sort_key_less(const UiSortKey& a, const UiSortKey& b) {
  const bool an = std::isnan(a.order), bn = std::isnan(b.order);
  // A plain `<` is false both ways for NaN, which would give std::stable_sort an inconsistent
  // order, so NaN is settled before the numbers are compared.
  if (an != bn) return an;
  if (!an && a.order != b.order) return a.order < b.order;
  // Reached for equal orders or two NaNs: keys (3, 7) and (3, 9) sort by 7 and 9.
  return a.index < b.index;
}

void sort_ui_phase(quorvel_render::render_phase::SortedRenderPhase<TransparentUi>& phase) {
  if (phase.items.size() < 2) return;
  std::stable_sort(phase.items.begin(), phase.items.end(), [](const TransparentUi& a, const TransparentUi& b) {
    return sort_key_less(a.sort_key, b.sort_key);
  });
}

quorvel_render::render_graph::NodeResult UiPassNode::run(quorvel_render::render_graph::RenderGraphContext& graph,
                                                         quorvel_render::renderer::RenderContext& render_context,
                                                         quorvel_render::render_graph::ViewQueryItem<UiPassNode> view,
                                                         const quorvel_ecs::World& world) const {
  namespace phase_pass = quorvel_core_pipeline::phase_pass;
  const Entity view_entity = graph.view_entity();
  const auto* phase = phase_pass::view_sorted_phase<TransparentUi>(world, view_entity);
  // Returning before begin_pass means a camera without interface items costs no pass.
  if (!phase || phase->items.empty()) return {};
  const auto& [target, camera, default_view] = view;
  // Items are drawn with the interface view's uniform, into the camera's target.
  const Entity draw_view = default_view ? default_view->entity : view_entity;
  gpu::RenderPassDescriptor desc;
  desc.label = "ui_pass";
  desc.color_attachments = {target.get_single_sample_color_attachment()};
  auto pass = phase_pass::begin_pass(render_context, desc, camera.viewport, true);
  phase_pass::draw_sorted_range(*phase, 0, phase->items.size(), pass, world, draw_view,
                                "quorvel_ui::render::render_pass", "Error encountered while rendering the ui phase ");
  phase_pass::end_pass(render_context, pass, true);
  return {};
}

}  // namespace quorvel_ui::render::render_pass
