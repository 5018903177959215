/*
 * Declares a render graph node that carries state from run to run: the last plain bind group, the
 * last method and the pipelines for drawing into outputs. The first two are shared by the views
 * the node runs for, each behind its own mutex.
 */
#pragma once
// The tonemapping pass of an HDR view: reads the current main texture, writes the other one.
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_core_pipeline/upscaling/output_pipelines.hpp"
#include "quorvel_render/render_graph/node.hpp"
#include "quorvel_render/render_resource/resource.hpp"

namespace quorvel_core_pipeline::tonemapping::node {

class TonemappingNode final : public quorvel_render::render_graph::RenderGraphNodeBase<TonemappingNode> {
 public:
  TonemappingNode() = default;
  // A mutex cannot be moved, so the new node starts with nothing cached and its first run fills
  // the state again.
  TonemappingNode(TonemappingNode&&) noexcept {}
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::node::RenderGraphContext& graph,
                                               quorvel_render::render_graph::node::RenderContext& render_context,
                                               const quorvel_ecs::World& world) override;

 private:
  // The ids say what bind_group was built from, so a later run can tell whether it still fits.
  struct Cached {
    quorvel_render::render_resource::BufferId uniforms;
    quorvel_render::render_resource::TextureViewId source;
    quorvel_render::render_resource::TextureViewId lut;
    quorvel_render::render_resource::BindGroup bind_group;
  };
  std::mutex cache_mutex_;
  std::optional<Cached> cached_;
  std::mutex method_mutex_;
  // Empty until a run gets as far as choosing a table, which then counts as a change of method.
  std::optional<tonemapping::Tonemapping> last_method_;
  // The views' pipelines that draw straight into an output.
  upscaling::OutputPipelines<tonemapping::TonemappingKey> output_pipelines_;
};

}  // namespace quorvel_core_pipeline::tonemapping::node

QUORVEL_TYPE_AS(quorvel_core_pipeline::tonemapping::node::TonemappingNode,
                "quorvel_core_pipeline::tonemapping::TonemappingNode");

namespace quorvel_core_pipeline::tonemapping {
using node::TonemappingNode;
}
