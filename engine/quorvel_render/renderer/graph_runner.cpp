#include "quorvel_render/renderer/graph_runner.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "quorvel_utils/panic.hpp"

namespace quorvel_render::renderer::graph_runner {

using namespace quorvel_render::render_graph;
using quorvel_utils::Err;
using RE = RenderGraphRunnerError;

RunResult RenderGraphRunner::run_graph(const RenderGraph& graph, std::optional<SubGraphLabel> sub_graph,
                                       RenderContext& render_context, const quorvel_ecs::World& world,
                                       const std::vector<SlotValue>& inputs,
                                       std::optional<quorvel_ecs::Entity> view_entity) {
  std::unordered_map<NodeLabel, std::vector<SlotValue>, quorvel_ecs::intern::InternedLabelHash> outputs;
  std::deque<const NodeState*> queue;
  for (const auto& [label, state] : graph.nodes()) {
    if (state.input_slots.empty()) queue.push_back(&state);
  }

  if (const NodeState* input_node = graph.get_input_node()) {
    std::vector<SlotValue> kept;
    for (std::size_t i = 0; i < input_node->input_slots.size(); ++i) {
      const SlotInfo& slot = input_node->input_slots[i];
      if (inputs.size() < i + 1) return Err(RE{RE::MissingInput{i, slot.name, sub_graph}});
      if (inputs[i].slot_type() != slot.slot_type) {
        return Err(
            RE{RE::MismatchedInputSlotType{i, SlotLabel::name(slot.name), slot.slot_type, inputs[i].slot_type()}});
      }
      kept.push_back(inputs[i]);
    }
    outputs.insert_or_assign(input_node->label, std::move(kept));
    for (const Edge& edge : input_node->output_edges) {
      auto target = graph.get_node_state(edge.input_node());
      if (target.is_err()) quorvel_utils::panic("node exists");
      queue.push_front(target.value());
    }
  }

  // Nodes put back without any node running meanwhile; a full round of them means the rest
  // can never run.
  std::size_t waiting = 0;
  while (!queue.empty()) {
    const NodeState* node = queue.back();
    queue.pop_back();
    if (outputs.contains(node->label)) {
      waiting = 0;
      continue;
    }
    std::vector<std::pair<std::size_t, const SlotValue*>> pairs;
    bool ready = true;
    for (const Edge& edge : node->input_edges) {
      auto found = outputs.find(edge.output_node());
      if (found == outputs.end()) {
        ready = false;
        break;
      }
      if (const SlotEdge* s = edge.slot_edge()) pairs.emplace_back(s->input_index, &found->second[s->output_index]);
    }
    if (!ready) {
      queue.push_front(node);
      if (++waiting > queue.size()) {
        std::vector<std::string> names;
        for (const NodeState* n : queue) names.push_back(label::label_text(n->label));
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return Err(RE{RE::StalledNodes{std::move(names)}});
      }
      continue;
    }
    waiting = 0;
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SlotValue> node_inputs;
    node_inputs.reserve(pairs.size());
    for (auto& p : pairs) node_inputs.push_back(*p.second);
    if (node_inputs.size() != node->input_slots.size()) {
      return Err(RE{RE::MismatchedInputCount{node->label, node->input_slots.size(), node_inputs.size()}});
    }
    std::vector<std::optional<SlotValue>> node_outputs(node->output_slots.size());
    std::vector<RunSubGraph> requests;
    {
      RenderGraphContext context(graph, *node, std::move(node_inputs), node_outputs);
      if (view_entity) context.set_view_entity(*view_entity);
      auto r = node->node->run(context, render_context, world);
      if (r.is_err()) return Err(RE{std::move(r.error())});
      requests = context.finish();
    }
    for (RunSubGraph& request : requests) {
      const RenderGraph* sub = graph.get_sub_graph(request.sub_graph);
      if (!sub) quorvel_utils::panic("sub graph exists because it was validated when queued.");
      auto r = run_graph(*sub, request.sub_graph, render_context, world, request.inputs, request.view_entity);
      if (r.is_err()) return r;
    }
    std::vector<SlotValue> recorded;
    recorded.reserve(node_outputs.size());
    for (std::size_t i = 0; i < node_outputs.size(); ++i) {
      if (!node_outputs[i]) return Err(RE{RE::EmptyNodeOutputSlot{node->type_name, i, node->output_slots[i].name}});
      recorded.push_back(std::move(*node_outputs[i]));
    }
    outputs.insert_or_assign(node->label, std::move(recorded));
    for (const Edge& edge : node->output_edges) {
      auto target = graph.get_node_state(edge.input_node());
      if (target.is_err()) quorvel_utils::panic(quorvel_utils::unwrap_err_text(target.error().debug_format()));
      queue.push_front(target.value());
    }
  }
  return {};
}

}  // namespace quorvel_render::renderer::graph_runner
