/*
 * Turns slot labels, edges and the render graph's errors into text, and resolves slot labels to
 * indices. Display texts are worded for reading, while debug texts spell out the alternative and
 * its fields in a nested form; an error that holds another builds its debug text around the inner
 * one. The longer formatters visit a variant and pick the text by type at compile time, sharing
 * the small helpers of the unnamed namespace. A node's failure is read in full through chain,
 * since its own display text names only the kind.
 */
#include "quorvel_render/render_graph/error.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_render::render_graph {

namespace slot {
std::string to_string(SlotType type) {
  switch (type) {
    case SlotType::Buffer: return "Buffer";
    case SlotType::TextureView: return "TextureView";
    case SlotType::Sampler: return "Sampler";
    case SlotType::Entity: return "Entity";
  }
  // Reached only by a value that matches no case; without it the function would run off its end,
  // which is undefined behaviour.
  return "Buffer";
}

// An index label 2 gives Index(2); a name label is passed through debug_str and wrapped in
// Name(...).
std::string SlotLabel::debug_format() const {
  if (const auto* i = std::get_if<std::size_t>(&value)) return "Index(" + std::to_string(*i) + ")";
  return "Name(" + quorvel_utils::debug_str(std::get<std::string>(value)) + ")";
}

// Turns a label into an index into slots, or nullopt when nothing matches. An index label is only
// range-checked: with 2 slots, 1 is returned and 2 is not. A name must match exactly, and when two
// slots share it the first one wins. An empty list matches no label.
std::optional<std::size_t> find_slot(const std::vector<SlotInfo>& slots, const SlotLabel& label) {
  if (const auto* i = std::get_if<std::size_t>(&label.value)) {
    if (*i < slots.size()) return *i;
    return std::nullopt;
  }
  const std::string& name = std::get<std::string>(label.value);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].name == name) return i;
  }
  return std::nullopt;
}
}  // namespace slot

namespace edge {
// Both edge kinds call the field output_node, so one generic lambda serves the two; a new edge
// kind needs the same field name and type. The label is returned by value.
NodeLabel Edge::output_node() const {
  return std::visit([](const auto& e) { return e.output_node; }, value);
}
NodeLabel Edge::input_node() const {
  return std::visit([](const auto& e) { return e.input_node; }, value);
}
std::string Edge::debug_format() const {
  if (const auto* s = slot_edge()) {
    return "SlotEdge { output_node: " + label::label_text(s->output_node) +
           ", output_index: " + std::to_string(s->output_index) + ", input_node: " + label::label_text(s->input_node) +
           ", input_index: " + std::to_string(s->input_index) + " }";
  }
  // Only NodeEdge is left once slot_edge has given null; with a third edge kind std::get would
  // throw std::bad_variant_access.
  const auto& n = std::get<NodeEdge>(value);
  return "NodeEdge { output_node: " + label::label_text(n.output_node) +
         ", input_node: " + label::label_text(n.input_node) + " }";
}
}  // namespace edge

namespace error {

namespace {
using slot::to_string;
using std::to_string;

std::string type_text(SlotType t) { return slot::to_string(t); }

std::string mismatched_debug(const MismatchedSlotType& m) {
  return "MismatchedSlotType { label: " + m.label.debug_format() + ", expected: " + type_text(m.expected) +
         ", actual: " + type_text(m.actual) + " }";
}
// Shared by the input and output slot errors, whose variants list the same alternatives in the
// same order and so are one type. The outer error's name is not added here; NodeRunError puts it
// around this text.
std::string slot_error_debug(const std::variant<InvalidSlot, MismatchedSlotType>& v) {
  if (const auto* i = std::get_if<InvalidSlot>(&v)) return "InvalidSlot(" + i->label.debug_format() + ")";
  return mismatched_debug(std::get<MismatchedSlotType>(v));
}
std::string sub(SubGraphLabel l) { return label::label_text(l); }
std::string node(NodeLabel l) { return label::label_text(l); }
}  // namespace

// Here actual is the type the caller asked for and expected the type the slot declares. Calling
// get_input_texture on a Buffer slot reports TextureView as the type retrieved and Buffer as the
// slot's type.
std::string InputSlotError::display_format() const {
  if (const auto* i = std::get_if<InvalidSlot>(&value)) {
    return "input slot `" + i->label.debug_format() + "` does not exist";
  }
  const auto& m = std::get<MismatchedSlotType>(value);
  return "attempted to retrieve a value of type `" + type_text(m.actual) + "` from input slot `" +
         m.label.debug_format() + "`, which has type `" + type_text(m.expected) + "`";
}
std::string InputSlotError::debug_format() const { return slot_error_debug(value); }

// Here actual is the type of the value handed to set_output, and expected is again the slot's
// declared type.
std::string OutputSlotError::display_format() const {
  if (const auto* i = std::get_if<InvalidSlot>(&value)) {
    return "output slot `" + i->label.debug_format() + "` does not exist";
  }
  const auto& m = std::get<MismatchedSlotType>(value);
  return "attempted to output a value of type `" + type_text(m.actual) + "` to output slot `" + m.label.debug_format() +
         "`, which has type `" + type_text(m.expected) + "`";
}
std::string OutputSlotError::debug_format() const { return slot_error_debug(value); }

// The explicit std::string return type matters: std::visit needs one return type for every
// alternative, and the last branch returns a plain literal. MissingInput means the one nested in
// this class, not the runner's type of the same name.
std::string RunSubGraphError::display_format() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // T must be the bare type here: e arrives as a const reference, and is_same_v would match
        // no alternative without decay_t.
        if constexpr (std::is_same_v<T, MissingSubGraph>) {
          return "attempted to run sub-graph `" + sub(e.sub_graph) + "`, but it does not exist";
        } else if constexpr (std::is_same_v<T, SubGraphHasNoInputs>) {
          return "attempted to pass inputs to sub-graph `" + sub(e.sub_graph) + "`, which has no input slots";
        } else if constexpr (std::is_same_v<T, MissingInput>) {
          return "sub graph (name: `" + sub(e.graph_name) + "`) could not be run because slot `" + e.slot_name +
                 "` at index " + to_string(e.slot_index) + " has no value";
        } else {
          // Chosen by elimination for MismatchedInputSlotType, so an alternative added to the
          // variant would get this text without a compile error. The slot and the two types appear
          // only in the debug form.
          return "attempted to use the wrong type for input slot";
        }
      },
      value);
}
std::string RunSubGraphError::debug_format() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, MissingSubGraph>) {
          return "MissingSubGraph(" + sub(e.sub_graph) + ")";
        } else if constexpr (std::is_same_v<T, SubGraphHasNoInputs>) {
          return "SubGraphHasNoInputs(" + sub(e.sub_graph) + ")";
        } else if constexpr (std::is_same_v<T, MissingInput>) {
          return "MissingInput { slot_index: " + to_string(e.slot_index) +
                 ", slot_name: " + quorvel_utils::debug_str(e.slot_name) + ", graph_name: " + sub(e.graph_name) + " }";
        } else {
          return "MismatchedInputSlotType { graph_name: " + sub(e.graph_name) +
                 ", slot_index: " + to_string(e.slot_index) + ", label: " + e.label.debug_format() +
                 ", expected: " + type_text(e.expected) + ", actual: " + type_text(e.actual) + " }";
        }
      },
      value);
}

std::string DrawError::display_format() const {
  if (const auto* f = std::get_if<RenderCommandFailure>(&value)) {
    return "Failed to execute render command " + quorvel_utils::debug_str(f->text);
  }
  if (std::holds_alternative<InvalidViewQuery>(value)) return "Failed to get execute view query";
  return "View entity not found";
}
std::string DrawError::debug_format() const {
  if (const auto* f = std::get_if<RenderCommandFailure>(&value)) {
    return "RenderCommandFailure(" + quorvel_utils::debug_str(f->text) + ")";
  }
  if (std::holds_alternative<InvalidViewQuery>(value)) return "InvalidViewQuery";
  return "ViewEntityNotFound";
}

// The cases follow the order of NodeRunError's variant, so reordering its alternatives changes the
// texts without a compile error. The text gives only the kind of failure; chain adds the detail.
std::string NodeRunError::display_format() const {
  switch (value.index()) {
    case 0: return "encountered an input slot error";
    case 1: return "encountered an output slot error";
    case 2: return "encountered an error when running a sub-graph";
    default: return "encountered an error when executing draw command";
  }
}
std::string NodeRunError::debug_format() const {
  // Looked up by the variant's index, so it must keep the same order and length as the
  // alternatives; a fifth one without a name here would read past the end.
  static const char* const names[] = {"InputSlotError", "OutputSlotError", "RunSubGraphError", "DrawError"};
  // An input error for a missing slot 3 becomes InputSlotError(InvalidSlot(Index(3))).
  return std::string(names[value.index()]) + "(" + std::visit([](const auto& e) { return e.debug_format(); }, value) +
         ")";
}
// Gives two entries: the kind, then the held error's own text. An InvalidSlot for input index 3
// gives the general input slot text first and then the one saying that Index(3) does not exist.
std::vector<std::string> NodeRunError::chain() const {
  return {display_format(), std::visit([](const auto& e) { return e.display_format(); }, value)};
}

// This is the text add_node_edge and add_slot_edge build their message from when they stop the
// program. A slot that was never resolved is shown through its label's debug form, a resolved one
// as a bare index.
std::string RenderGraphError::debug_format() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, InvalidNode>) {
          return "InvalidNode(" + node(e.label) + ")";
        } else if constexpr (std::is_same_v<T, InvalidOutputNodeSlot>) {
          return "InvalidOutputNodeSlot(" + e.label.debug_format() + ")";
        } else if constexpr (std::is_same_v<T, InvalidInputNodeSlot>) {
          return "InvalidInputNodeSlot(" + e.label.debug_format() + ")";
        } else if constexpr (std::is_same_v<T, WrongNodeType>) {
          return "WrongNodeType";
        } else if constexpr (std::is_same_v<T, MismatchedNodeSlots>) {
          return "MismatchedNodeSlots { output_node: " + node(e.output_node) +
                 ", output_slot: " + to_string(e.output_slot) + ", input_node: " + node(e.input_node) +
                 ", input_slot: " + to_string(e.input_slot) + " }";
        } else if constexpr (std::is_same_v<T, EdgeAlreadyExists>) {
          return "EdgeAlreadyExists(" + e.edge.debug_format() + ")";
        } else if constexpr (std::is_same_v<T, EdgeDoesNotExist>) {
          return "EdgeDoesNotExist(" + e.edge.debug_format() + ")";
        } else if constexpr (std::is_same_v<T, UnconnectedNodeInputSlot>) {
          return "UnconnectedNodeInputSlot { node: " + node(e.node) + ", input_slot: " + to_string(e.input_slot) + " }";
        } else if constexpr (std::is_same_v<T, UnconnectedNodeOutputSlot>) {
          return "UnconnectedNodeOutputSlot { node: " + node(e.node) + ", output_slot: " + to_string(e.output_slot) +
                 " }";
        } else {
          return "NodeInputSlotAlreadyOccupied { node: " + node(e.node) + ", input_slot: " + to_string(e.input_slot) +
                 ", occupied_by_node: " + node(e.occupied_by_node) + " }";
        }
      },
      value);
}

std::string RenderGraphRunnerError::display_format() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, NodeRunError>) {
          return e.display_format();
        } else if constexpr (std::is_same_v<T, EmptyNodeOutputSlot>) {
          return "node output slot not set (index " + to_string(e.slot_index) + ", name " + e.slot_name + ")";
        } else if constexpr (std::is_same_v<T, MissingInput>) {
          // The parentheses keep the conditional from swallowing the rest of the concatenation.
          // With no sub-graph label the text says None, otherwise Some(label).
          return "graph '" + (e.sub_graph ? "Some(" + sub(*e.sub_graph) + ")" : std::string("None")) +
                 "' could not be run because slot '" + e.slot_name + "' at index " + to_string(e.slot_index) +
                 " has no value";
        } else if constexpr (std::is_same_v<T, MismatchedInputSlotType>) {
          return "attempted to use the wrong type for input slot";
        } else if constexpr (std::is_same_v<T, MismatchedInputCount>) {
          return "node (name: '" + node(e.node_name) + "') has " + to_string(e.slot_count) +
                 " input slots, but was provided " + to_string(e.value_count) + " values";
        } else {
          std::string names;
          // The separator goes in front of a name once the list has content, so a and b join as
          // "a, b" with no trailing comma.
          for (const std::string& n : e.nodes) names += (names.empty() ? "" : ", ") + n;
          return "render graph nodes [" + names +
                 "] can never run: each waits for a node that does not run before it (a cycle of edges, or an "
                 "input from a node that never runs)";
        }
      },
      value);
}

std::string RenderGraphRunnerError::debug_format() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, NodeRunError>) {
          return "NodeRunError(" + e.debug_format() + ")";
        } else if constexpr (std::is_same_v<T, EmptyNodeOutputSlot>) {
          return "EmptyNodeOutputSlot { type_name: " + quorvel_utils::debug_str(e.type_name) +
                 ", slot_index: " + to_string(e.slot_index) + ", slot_name: " + quorvel_utils::debug_str(e.slot_name) +
                 " }";
        } else if constexpr (std::is_same_v<T, MissingInput>) {
          return "MissingInput { slot_index: " + to_string(e.slot_index) +
                 ", slot_name: " + quorvel_utils::debug_str(e.slot_name) +
                 ", sub_graph: " + (e.sub_graph ? "Some(" + sub(*e.sub_graph) + ")" : std::string("None")) + " }";
        } else if constexpr (std::is_same_v<T, MismatchedInputSlotType>) {
          return "MismatchedInputSlotType { slot_index: " + to_string(e.slot_index) +
                 ", label: " + e.label.debug_format() + ", expected: " + type_text(e.expected) +
                 ", actual: " + type_text(e.actual) + " }";
        } else if constexpr (std::is_same_v<T, MismatchedInputCount>) {
          return "MismatchedInputCount { node_name: " + node(e.node_name) + ", slot_count: " + to_string(e.slot_count) +
                 ", value_count: " + to_string(e.value_count) + " }";
        } else {
          std::string names;
          for (const std::string& n : e.nodes) names += (names.empty() ? "" : ", ") + n;
          return "StalledNodes { nodes: [" + names + "] }";
        }
      },
      value);
}

// Only NodeRunError has a source to follow; any other error gives a single entry, its display
// text.
std::vector<std::string> RenderGraphRunnerError::chain() const {
  std::vector<std::string> out{display_format()};
  if (const auto* n = std::get_if<NodeRunError>(&value)) {
    for (std::string& s : n->chain()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace error
}  // namespace quorvel_render::render_graph
