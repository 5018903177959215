/*
 * Carries a node's inputs, its output slots and its queue of sub-graph requests through a run.
 * Slot labels are resolved against the slot lists in the node's state, and the resulting index
 * picks the value out of the inputs or outputs. Sub-graph requests are checked when made but only
 * gathered here; the owner of the context collects them with finish. The view entity starts unset
 * and must be given through set_view_entity before view_entity is called.
 */
#pragma once
// What a node sees while it runs: its inputs, its outputs to fill, and the sub-graphs it
// asks to run after it.
#include <optional>
#include <vector>

#include "quorvel_render/render_graph/graph.hpp"

namespace quorvel_render::render_graph::context {

struct RunSubGraph {
  SubGraphLabel sub_graph;
  std::vector<SlotValue> inputs;
  std::optional<quorvel_ecs::Entity> view_entity;
};

class RenderGraphContext {
 public:
  // Keeps the addresses of the graph, the node state and the outputs, so all three must outlive
  // the context. The outputs need one element per output slot beforehand, because set_output
  // indexes them without growing the vector.
  RenderGraphContext(const graph::RenderGraph& graph, const NodeState& node, std::vector<SlotValue> inputs,
                     std::vector<std::optional<SlotValue>>& outputs)
      : graph_(&graph), node_(&node), inputs_(std::move(inputs)), outputs_(&outputs) {}

  const std::vector<SlotValue>& inputs() const { return inputs_; }
  quorvel_utils::Result<const SlotValue*, InputSlotError> get_input(const SlotLabel& label) const;
  quorvel_utils::Result<const render_resource::TextureView*, InputSlotError> get_input_texture(
      const SlotLabel& label) const;
  quorvel_utils::Result<const render_resource::Buffer*, InputSlotError> get_input_buffer(const SlotLabel& label) const;
  quorvel_utils::Result<const render_resource::Sampler*, InputSlotError> get_input_sampler(
      const SlotLabel& label) const;
  quorvel_utils::Result<quorvel_ecs::Entity, InputSlotError> get_input_entity(const SlotLabel& label) const;
  quorvel_utils::Result<void, OutputSlotError> set_output(const SlotLabel& label, SlotValue value);

  // Checked against the running graph's sub-graphs; runs after the node returns.
  quorvel_utils::Result<void, RunSubGraphError> run_sub_graph(SubGraphLabel sub_graph, std::vector<SlotValue> inputs,
                                                              std::optional<quorvel_ecs::Entity> view_entity);
  // Stops the program when the context has no view entity.
  quorvel_ecs::Entity view_entity() const;
  std::optional<quorvel_ecs::Entity> get_view_entity() const { return view_entity_; }
  void set_view_entity(quorvel_ecs::Entity e) { view_entity_ = e; }
  // Moves the queue out and leaves it empty, so a second call returns nothing unless more
  // sub-graphs were asked for.
  std::vector<RunSubGraph> finish() { return std::move(run_sub_graphs_); }

 private:
  quorvel_utils::Result<const SlotValue*, InputSlotError> typed_input(const SlotLabel& label, SlotType type) const;
  const graph::RenderGraph* graph_;
  const NodeState* node_;
  std::vector<SlotValue> inputs_;
  std::vector<std::optional<SlotValue>>* outputs_;
  std::vector<RunSubGraph> run_sub_graphs_;
  std::optional<quorvel_ecs::Entity> view_entity_;
};

}  // namespace quorvel_render::render_graph::context

namespace quorvel_render::render_graph {
using context::RenderGraphContext;
using context::RunSubGraph;
}  // namespace quorvel_render::render_graph
