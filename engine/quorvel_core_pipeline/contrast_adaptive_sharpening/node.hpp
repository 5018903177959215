/*
 * Declares the graph node that sharpens a view, along with what it keeps from one run to the next.
 * The query state belongs to the world the node was built from, is refreshed in `update` and is
 * checked against the world's id in `run`. A one-entry bind-group cache sits beside it under its
 * own mutex.
 */
#pragma once
// The sharpening pass of one view: reads the current main texture, writes the other one.
#include <mutex>
#include <optional>
#include <tuple>

#include "quorvel_core_pipeline/contrast_adaptive_sharpening/contrast_adaptive_sharpening.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/render_graph/node.hpp"
#include "quorvel_render/render_resource/dynamic_uniform_index.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::contrast_adaptive_sharpening::node {

class CasNode final : public quorvel_render::render_graph::RenderGraphNodeBase<CasNode> {
 public:
  using Data = std::tuple<const quorvel_render::view::view_target::ViewTarget&, const ViewCasPipeline&,
                          const quorvel_render::render_resource::DynamicUniformIndex<CasUniform>&>;
  using Filter = quorvel_ecs::query::filter::With<quorvel_render::view::extracted_view::ExtractedView>;

  explicit CasNode(quorvel_ecs::World& world);
  // The bind-group cache is not carried over.
  CasNode(CasNode&& other) noexcept : state_(std::move(other.state_)) {}
  void update(quorvel_ecs::World& world) override;
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::node::RenderGraphContext& graph,
                                               quorvel_render::render_graph::node::RenderContext& render_context,
                                               const quorvel_ecs::World& world) override;

 private:
  // The ids record what `bind_group` was built from; it may be used only while both still match.
  struct Cached {
    quorvel_render::render_resource::BufferId buffer;
    quorvel_render::render_resource::TextureViewId source;
    quorvel_render::render_resource::BindGroup bind_group;
  };
  quorvel_ecs::QueryState state_;
  // Guards `cached_` alone. A mutex cannot be moved, hence the hand-written move constructor,
  // which takes only `state_`.
  std::mutex cache_mutex_;
  // Empty until the first draw, and again in a node that was just moved into.
  std::optional<Cached> cached_;
};

}  // namespace quorvel_core_pipeline::contrast_adaptive_sharpening::node

QUORVEL_TYPE(quorvel_core_pipeline::contrast_adaptive_sharpening::node::CasNode);
