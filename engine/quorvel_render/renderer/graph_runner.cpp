/*
 * Runs the nodes of a render graph in dependency order, passing slot values from each node to
 * those its edges lead to. The caller's inputs stand in as the outputs of the graph's input node;
 * then a heap hands out ready nodes, and each finished node records its outputs and offers its
 * successors. Sub graphs a node asks for run through a recursive call with their own bookkeeping,
 * sharing only the render context and the world. The first error ends the whole run.
 */
#include "quorvel_render/renderer/graph_runner.hpp"

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "quorvel_utils/panic.hpp"

namespace quorvel_render::renderer::graph_runner {

using namespace quorvel_render::render_graph;
using quorvel_utils::Err;
using RE = RenderGraphRunnerError;

RunResult RenderGraphRunner::run_graph(const RenderGraph& graph, std::optional<SubGraphLabel> sub_graph,
                                       RenderContext& render_context, const quorvel_ecs::World& world,
                                       const std::vector<SlotValue>& inputs,
                                       std::optional<quorvel_ecs::Entity> view_entity) {
  using Hash = quorvel_ecs::intern::InternedLabelHash;
  // A key here also marks its node as run, so even a node without output slots gets an entry.
  std::unordered_map<NodeLabel, std::vector<SlotValue>, Hash> outputs;
  // The nodes that may run: those without input slots, and those an edge leads to from a node
  // that ran. Which of them runs next is decided by the graph's order, never by these sets'.
  std::unordered_set<NodeLabel, Hash> queued;
  // Each node's place in the graph's order, and the queued nodes whose inputs have all run, the
  // first added on top: a node becomes ready only when another runs, so the heap holds them all.
  std::vector<const NodeState*> by_place;
  std::unordered_map<NodeLabel, std::size_t, Hash> place;
  for (const auto& [label, state] : graph.nodes()) {
    place.emplace(label, by_place.size());
    by_place.push_back(&state);
    if (state.input_slots.empty()) queued.insert(label);
  }

  // The input node is never run: its checked inputs are recorded as its outputs. Surplus inputs
  // are ignored.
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
    for (const Edge& edge : input_node->output_edges) queued.insert(edge.input_node());
  }

  auto fed = [&](const NodeState& node) {
    return std::all_of(node.input_edges.begin(), node.input_edges.end(),
                       [&](const Edge& edge) { return outputs.contains(edge.output_node()); });
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  std::vector<bool> pushed(by_place.size(), false);
  auto offer = [&](NodeLabel label) {
    const auto found = place.find(label);
    if (found == place.end()) quorvel_utils::panic("node exists");
    const std::size_t at = found->second;
    // Offering a node too early does nothing; the last of its predecessors to finish offers it
    // again. The pushed flag stops a second entry when two edges lead to the same node.
    if (!pushed[at] && queued.contains(label) && !outputs.contains(label) && fed(*by_place[at])) {
      pushed[at] = true;
      ready.push(at);
    }
  };
  for (const NodeLabel label : queued) offer(label);
  for (;;) {
    // Of the queued nodes whose inputs have all run, the one added first: nodes that no edge
    // orders run in the order they were added, the same in every run and every process.
    const NodeState* node = nullptr;
    if (!ready.empty()) {
      node = by_place[ready.top()];
      ready.pop();
    }
    if (!node) {
      // Nothing is ready: either every queued node has run, or some wait for a node that will not,
      // as in a cycle, and the run fails with their names.
      const bool waiting = std::any_of(queued.begin(), queued.end(),
                                       [&](NodeLabel label) { return !outputs.contains(label); });
      if (!waiting) break;
      std::vector<std::string> names;
      for (const auto& [label, state] : graph.nodes()) {
        if (queued.contains(label) && !outputs.contains(label)) names.push_back(label::label_text(label));
      }
      std::sort(names.begin(), names.end());
      return Err(RE{RE::StalledNodes{std::move(names)}});
    }
    std::vector<std::pair<std::size_t, const SlotValue*>> pairs;
    for (const Edge& edge : node->input_edges) {
      if (const SlotEdge* s = edge.slot_edge()) {
        // The lookup cannot miss, since a node is only ready once the sources of all its input
        // edges are in outputs.
        pairs.emplace_back(s->input_index, &outputs.find(edge.output_node())->second[s->output_index]);
      }
    }
    // Edges may be listed in any order: input indexes 1, 0 are put back to 0, 1 so that position
    // matches slot.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SlotValue> node_inputs;
    node_inputs.reserve(pairs.size());
    for (auto& p : pairs) node_inputs.push_back(*p.second);
    // An input slot that no slot edge feeds shows up here as a short count.
    if (node_inputs.size() != node->input_slots.size()) {
      return Err(RE{RE::MismatchedInputCount{node->label, node->input_slots.size(), node_inputs.size()}});
    }
    std::vector<std::optional<SlotValue>> node_outputs(node->output_slots.size());
    std::vector<RunSubGraph> requests;
    {
      // The node fills node_outputs through this context; the sub graphs it queued must be taken
      // out before the scope ends.
      RenderGraphContext context(graph, *node, std::move(node_inputs), node_outputs);
      if (view_entity) context.set_view_entity(*view_entity);
      auto r = node->node->run(context, render_context, world);
      if (r.is_err()) return Err(RE{std::move(r.error())});
      requests = context.finish();
    }
    // Sub graphs finish before this node counts as run, so its successors start after them.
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
    // Must come before the offers below, which look in outputs to see whether a successor's inputs
    // have run.
    outputs.insert_or_assign(node->label, std::move(recorded));
    for (const Edge& edge : node->output_edges) {
      queued.insert(edge.input_node());
      offer(edge.input_node());
    }
  }
  return {};
}

}  // namespace quorvel_render::renderer::graph_runner
