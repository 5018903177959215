/*
 * Builds the render graph, checks its edges and serves a running node's slot reads, writes and
 * sub-graph requests. A node is stored together with its slot lists; an edge is validated against
 * those lists and then recorded on both of its nodes, so nodes must be added before the edges that
 * join them. During a run the context resolves labels against the same lists, and queues a
 * sub-graph after checking the inputs against the slots of that sub-graph's input node. Refusals
 * come back as Result errors, while add_node_edge, add_slot_edge and view_entity stop the program.
 */
#include "quorvel_render/render_graph/graph.hpp"

#include <algorithm>

#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::render_graph {

namespace label {
InternedRenderLabel intern_render_label(const RenderLabel& label) {
  // Never destroyed, so handles stay valid for the whole run.
  static auto* const interner = new quorvel_ecs::intern::LabelInterner<RenderLabel>();
  return interner->intern(label);
}
InternedRenderSubGraph intern_render_sub_graph(const RenderSubGraph& label) {
  static auto* const interner = new quorvel_ecs::intern::LabelInterner<RenderSubGraph>();
  return interner->intern(label);
}
}  // namespace label

namespace node {
// Queues the sub-graph for this view rather than running it, so success here only means the
// request was accepted. No inputs are passed: a sub-graph whose input node declares slots fails
// with MissingInput at index 0. view_entity stops the program when the context has none.
NodeResult RunGraphOnViewNode::run(RenderGraphContext& graph, RenderContext&, const World&) {
  auto r = graph.run_sub_graph(sub_graph_, {}, graph.view_entity());
  if (r.is_ok()) return {};
  NodeRunError error{r.error()};
  return quorvel_utils::Err(std::move(error));
}
}  // namespace node

namespace graph {

using quorvel_utils::Err;
using E = RenderGraphError;

// The map sits behind a pointer because its values are graphs themselves. The pointer must never
// be null, as the look-ups dereference it unchecked.
RenderGraph::RenderGraph() : sub_graphs_(std::make_unique<SubGraphMap>()) {}
RenderGraph::RenderGraph(RenderGraph&& other) noexcept
    : nodes_(std::move(other.nodes_)), sub_graphs_(std::move(other.sub_graphs_)) {
  // The move left this pointer null; a fresh map keeps the moved-from graph usable.
  other.sub_graphs_ = std::make_unique<SubGraphMap>();
}
RenderGraph& RenderGraph::operator=(RenderGraph&& other) noexcept {
  nodes_ = std::move(other.nodes_);
  // Swapping keeps both pointers non-null; other ends up with this graph's old sub-graphs.
  std::swap(sub_graphs_, other.sub_graphs_);
  return *this;
}
RenderGraph::~RenderGraph() = default;

void RenderGraph::add_node(NodeLabel label, std::unique_ptr<RenderGraphNode> node) {
  // Reads everything from node before the pointer is moved into the state on the next line; moving
  // first would leave node null for these calls.
  NodeState state{label, node->type_name(), nullptr, node->input(), node->output(), {}, {}};
  state.node = std::move(node);
  nodes_.replace(label, std::move(state));
}

// Checks an edge without adding it. An ordering edge is only tested for being a duplicate, so a
// missing node passes here and is caught by add_edge. A slot edge also needs both nodes, indices
// in range, a free input slot and equal slot types, checked in that order.
EdgeResult RenderGraph::validate_edge(const Edge& edge) const {
  auto out_it = nodes_.find(edge.output_node());
  auto in_it = nodes_.find(edge.input_node());
  if (out_it != nodes_.end() && in_it != nodes_.end()) {
    const auto& oe = out_it->second.output_edges;
    const auto& ie = in_it->second.input_edges;
    // Comes before the occupied-slot test, which would otherwise report a repeated slot edge as
    // blocked by its own output node.
    if (std::find(oe.begin(), oe.end(), edge) != oe.end() && std::find(ie.begin(), ie.end(), edge) != ie.end()) {
      return Err(E{E::EdgeAlreadyExists{edge}});
    }
  }
  const SlotEdge* s = edge.slot_edge();
  if (!s) return {};
  if (out_it == nodes_.end()) return Err(E{E::InvalidNode{s->output_node}});
  if (in_it == nodes_.end()) return Err(E{E::InvalidNode{s->input_node}});
  const NodeState& out = out_it->second;
  const NodeState& in = in_it->second;
  // With 2 slots only 0 and 1 pass. The type comparison further down indexes with both values, so
  // the range tests must come first.
  if (s->output_index >= out.output_slots.size()) {
    return Err(E{E::InvalidOutputNodeSlot{SlotLabel::index(s->output_index)}});
  }
  if (s->input_index >= in.input_slots.size()) {
    return Err(E{E::InvalidInputNodeSlot{SlotLabel::index(s->input_index)}});
  }
  // An input slot takes at most one slot edge, whatever node it comes from; an output slot may
  // feed several. Ordering edges in the list are skipped.
  for (const Edge& existing : in.input_edges) {
    if (const SlotEdge* o = existing.slot_edge(); o && o->input_index == s->input_index) {
      return Err(E{E::NodeInputSlotAlreadyOccupied{s->input_node, s->input_index, o->output_node}});
    }
  }
  if (out.output_slots[s->output_index].slot_type != in.input_slots[s->input_index].slot_type) {
    return Err(E{E::MismatchedNodeSlots{s->output_node, s->output_index, s->input_node, s->input_index}});
  }
  return {};
}

EdgeResult RenderGraph::add_edge(Edge edge) {
  auto v = validate_edge(edge);
  if (v.is_err()) return v;
  auto out_it = nodes_.find(edge.output_node());
  if (out_it == nodes_.end()) return Err(E{E::InvalidNode{edge.output_node()}});
  auto in_it = nodes_.find(edge.input_node());
  if (in_it == nodes_.end()) return Err(E{E::InvalidNode{edge.input_node()}});
  auto& oe = out_it->second.output_edges;
  if (std::find(oe.begin(), oe.end(), edge) != oe.end()) return Err(E{E::EdgeAlreadyExists{edge}});
  auto& ie = in_it->second.input_edges;
  if (std::find(ie.begin(), ie.end(), edge) != ie.end()) return Err(E{E::EdgeAlreadyExists{edge}});
  // Both lists are written only after every check has passed, so a refused edge leaves the graph
  // unchanged.
  oe.push_back(edge);
  ie.push_back(edge);
  return {};
}

EdgeResult RenderGraph::try_add_node_edge(NodeLabel output_node, NodeLabel input_node) {
  return add_edge(Edge{NodeEdge{output_node, input_node}});
}

void RenderGraph::add_node_edge(NodeLabel output_node, NodeLabel input_node) {
  auto r = try_add_node_edge(output_node, input_node);
  if (r.is_err()) quorvel_utils::panic(quorvel_utils::unwrap_err_text(r.error().debug_format()));
}

EdgeResult RenderGraph::try_add_slot_edge(NodeLabel output_node, const SlotLabel& output_slot, NodeLabel input_node,
                                          const SlotLabel& input_slot) {
  auto out_it = nodes_.find(output_node);
  if (out_it == nodes_.end()) return Err(E{E::InvalidNode{output_node}});
  auto in_it = nodes_.find(input_node);
  if (in_it == nodes_.end()) return Err(E{E::InvalidNode{input_node}});
  // Names become indices here, so an edge made by name equals one made by position. With output
  // slots a and b, the name b and the index 1 both store 1.
  auto oi = slot::find_slot(out_it->second.output_slots, output_slot);
  if (!oi) return Err(E{E::InvalidOutputNodeSlot{output_slot}});
  auto ii = slot::find_slot(in_it->second.input_slots, input_slot);
  if (!ii) return Err(E{E::InvalidInputNodeSlot{input_slot}});
  return add_edge(Edge{SlotEdge{output_node, *oi, input_node, *ii}});
}

void RenderGraph::add_slot_edge(NodeLabel output_node, const SlotLabel& output_slot, NodeLabel input_node,
                                const SlotLabel& input_slot) {
  auto r = try_add_slot_edge(output_node, output_slot, input_node, input_slot);
  if (r.is_err()) quorvel_utils::panic(quorvel_utils::unwrap_err_text(r.error().debug_format()));
}

void RenderGraph::add_node_edges(const std::vector<NodeLabel>& chain) {
  // Starting at 1 makes a list of none or one a no-op; A, B, C gives A before B and B before C.
  for (std::size_t i = 1; i < chain.size(); ++i) add_node_edge(chain[i - 1], chain[i]);
}

quorvel_utils::Result<const NodeState*, RenderGraphError> RenderGraph::get_node_state(NodeLabel label) const {
  auto it = nodes_.find(label);
  if (it == nodes_.end()) return Err(E{E::InvalidNode{label}});
  return &it->second;
}

NodeState* RenderGraph::node_state_mut(NodeLabel label) {
  auto it = nodes_.find(label);
  return it == nodes_.end() ? nullptr : &it->second;
}

const NodeState* RenderGraph::get_input_node() const {
  auto it = nodes_.find(GraphInput{}.intern());
  return it == nodes_.end() ? nullptr : &it->second;
}

const RenderGraph* RenderGraph::get_sub_graph(SubGraphLabel label) const {
  auto it = sub_graphs_->find(label);
  return it == sub_graphs_->end() ? nullptr : &it->second;
}
RenderGraph* RenderGraph::sub_graph_mut(SubGraphLabel label) {
  auto it = sub_graphs_->find(label);
  return it == sub_graphs_->end() ? nullptr : &it->second;
}
void RenderGraph::add_sub_graph(SubGraphLabel label, RenderGraph graph) {
  sub_graphs_->replace(label, std::move(graph));
}

void RenderGraph::update(quorvel_ecs::World& world) {
  for (auto& [label, state] : nodes_) state.node->update(world);
  // Recurses through nested sub-graphs; it ends because graphs hold their sub-graphs by value and
  // so cannot contain themselves.
  for (auto& [label, graph] : *sub_graphs_) graph.update(world);
}

}  // namespace graph

namespace context {

using quorvel_utils::Err;

quorvel_utils::Result<const SlotValue*, InputSlotError> RenderGraphContext::get_input(const SlotLabel& label) const {
  auto i = slot::find_slot(node_->input_slots, label);
  // A declared slot that has no value counts as InvalidSlot too; the size test keeps the index
  // below within inputs_.
  if (!i || *i >= inputs_.size()) return Err(InputSlotError{error::InvalidSlot{label}});
  return &inputs_[*i];
}

quorvel_utils::Result<const SlotValue*, InputSlotError> RenderGraphContext::typed_input(const SlotLabel& label,
                                                                                        SlotType type) const {
  auto v = get_input(label);
  if (v.is_err()) return v;
  auto i = slot::find_slot(node_->input_slots, label);
  // Dereferencing i needs no check, because get_input succeeded with the same label and slot list.
  SlotType expected = node_->input_slots[*i].slot_type;
  if (expected != type) return Err(InputSlotError{error::MismatchedSlotType{label, expected, type}});
  return v;
}

quorvel_utils::Result<const render_resource::TextureView*, InputSlotError> RenderGraphContext::get_input_texture(
    const SlotLabel& label) const {
  auto v = typed_input(label, SlotType::TextureView);
  if (v.is_err()) return Err(std::move(v.error()));
  return v.value()->get<render_resource::TextureView>();
}
quorvel_utils::Result<const render_resource::Buffer*, InputSlotError> RenderGraphContext::get_input_buffer(
    const SlotLabel& label) const {
  auto v = typed_input(label, SlotType::Buffer);
  if (v.is_err()) return Err(std::move(v.error()));
  return v.value()->get<render_resource::Buffer>();
}
quorvel_utils::Result<const render_resource::Sampler*, InputSlotError> RenderGraphContext::get_input_sampler(
    const SlotLabel& label) const {
  auto v = typed_input(label, SlotType::Sampler);
  if (v.is_err()) return Err(std::move(v.error()));
  return v.value()->get<render_resource::Sampler>();
}
quorvel_utils::Result<quorvel_ecs::Entity, InputSlotError> RenderGraphContext::get_input_entity(
    const SlotLabel& label) const {
  auto v = typed_input(label, SlotType::Entity);
  if (v.is_err()) return Err(std::move(v.error()));
  return *v.value()->get<quorvel_ecs::Entity>();
}

// Setting a slot twice keeps the later value; a type mismatch leaves the earlier one in place.
quorvel_utils::Result<void, OutputSlotError> RenderGraphContext::set_output(const SlotLabel& label, SlotValue value) {
  auto i = slot::find_slot(node_->output_slots, label);
  if (!i) return Err(OutputSlotError{error::InvalidSlot{label}});
  SlotType expected = node_->output_slots[*i].slot_type;
  if (expected != value.slot_type()) {
    return Err(OutputSlotError{error::MismatchedSlotType{label, expected, value.slot_type()}});
  }
  (*outputs_)[*i] = std::move(value);
  return {};
}

quorvel_utils::Result<void, RunSubGraphError> RenderGraphContext::run_sub_graph(
    SubGraphLabel sub_graph, std::vector<SlotValue> inputs, std::optional<quorvel_ecs::Entity> view_entity) {
  using R = RunSubGraphError;
  const graph::RenderGraph* sub = graph_->get_sub_graph(sub_graph);
  if (!sub) return Err(R{R::MissingSubGraph{sub_graph}});
  if (const NodeState* input_node = sub->get_input_node()) {
    const auto& slots = input_node->input_slots;
    // Types are compared first, over the slots that have an input, so a wrong type is reported
    // ahead of a missing value. With 3 slots and 1 good input, this passes index 0 and the size
    // test below reports index 1.
    for (std::size_t i = 0; i < inputs.size() && i < slots.size(); ++i) {
      if (inputs[i].slot_type() != slots[i].slot_type) {
        return Err(R{R::MismatchedInputSlotType{sub_graph, i, SlotLabel::name(slots[i].name), slots[i].slot_type,
                                                inputs[i].slot_type()}});
      }
    }
    if (inputs.size() < slots.size()) {
      return Err(R{R::MissingInput{inputs.size(), slots[inputs.size()].name, sub_graph}});
    }
  } else if (!inputs.empty()) {
    return Err(R{R::SubGraphHasNoInputs{sub_graph}});
  }
  run_sub_graphs_.push_back(RunSubGraph{sub_graph, std::move(inputs), view_entity});
  return {};
}

quorvel_ecs::Entity RenderGraphContext::view_entity() const {
  if (!view_entity_) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
  return *view_entity_;
}

}  // namespace context
}  // namespace quorvel_render::render_graph
