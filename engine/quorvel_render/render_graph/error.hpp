/*
 * Gives each stage of the render graph its own error struct, wrapping a std::variant of small
 * records with the labels, indices and types involved in the failure. The errors nest in the
 * direction control returns: a node meets slot, sub-graph or draw errors, NodeRunError holds
 * whichever it was, and RenderGraphRunnerError holds that or a failure of the walk itself. The
 * records own their strings, so they do not depend on the graph or context they describe. A new
 * alternative also needs handling in the formatters, which choose their text by type or by
 * position.
 */
#pragma once
// Every error of the render graph: edge checks, node runs and the graph walk. Display texts
// are fixed; `chain` lists an error's display text followed by those of its sources.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvel_render/render_graph/edge.hpp"
#include "quorvel_render/render_graph/slot.hpp"

namespace quorvel_render::render_graph::error {

struct InvalidSlot {
  SlotLabel label;
};
// Used for reads and writes alike: expected is what the slot declares, actual is the type asked
// for on a read or offered on a write.
struct MismatchedSlotType {
  SlotLabel label;
  SlotType expected;
  SlotType actual;
};

struct InputSlotError {
  std::variant<InvalidSlot, MismatchedSlotType> value;
  std::string display_format() const;
  std::string debug_format() const;
};
struct OutputSlotError {
  std::variant<InvalidSlot, MismatchedSlotType> value;
  std::string display_format() const;
  std::string debug_format() const;
};

struct RunSubGraphError {
  struct MissingSubGraph {
    SubGraphLabel sub_graph;
  };
  struct SubGraphHasNoInputs {
    SubGraphLabel sub_graph;
  };
  // slot_index is the first slot left without a value; the inputs before it were supplied.
  struct MissingInput {
    std::size_t slot_index;
    std::string slot_name;
    SubGraphLabel graph_name;
  };
  struct MismatchedInputSlotType {
    SubGraphLabel graph_name;
    std::size_t slot_index;
    // Made from the slot's name, while slot_index holds its position.
    SlotLabel label;
    SlotType expected;
    SlotType actual;
  };
  std::variant<MissingSubGraph, SubGraphHasNoInputs, MissingInput, MismatchedInputSlotType> value;
  std::string display_format() const;
  std::string debug_format() const;
};

struct DrawError {
  struct RenderCommandFailure {
    std::string text;
  };
  struct InvalidViewQuery {};
  struct ViewEntityNotFound {};
  std::variant<RenderCommandFailure, InvalidViewQuery, ViewEntityNotFound> value;
  std::string display_format() const;
  std::string debug_format() const;
};

struct NodeRunError {
  // The order matters: NodeRunError's formatters go by index, so display_format and the name table
  // in debug_format must change with it.
  std::variant<InputSlotError, OutputSlotError, RunSubGraphError, DrawError> value;
  std::string display_format() const;
  std::string debug_format() const;
  // This error's text, then its source's.
  std::vector<std::string> chain() const;
};

// The edge operations' errors; a debug form only.
struct RenderGraphError {
  struct InvalidNode {
    NodeLabel label;
  };
  struct InvalidOutputNodeSlot {
    SlotLabel label;
  };
  struct InvalidInputNodeSlot {
    SlotLabel label;
  };
  struct WrongNodeType {};
  struct MismatchedNodeSlots {
    NodeLabel output_node;
    std::size_t output_slot;
    NodeLabel input_node;
    std::size_t input_slot;
  };
  struct EdgeAlreadyExists {
    Edge edge;
  };
  struct EdgeDoesNotExist {
    Edge edge;
  };
  struct UnconnectedNodeInputSlot {
    NodeLabel node;
    std::size_t input_slot;
  };
  struct UnconnectedNodeOutputSlot {
    NodeLabel node;
    std::size_t output_slot;
  };
  // node and input_slot give the contested input; occupied_by_node is the output side of the edge
  // that already fills it.
  struct NodeInputSlotAlreadyOccupied {
    NodeLabel node;
    std::size_t input_slot;
    NodeLabel occupied_by_node;
  };
  std::variant<InvalidNode, InvalidOutputNodeSlot, InvalidInputNodeSlot, WrongNodeType, MismatchedNodeSlots,
               EdgeAlreadyExists, EdgeDoesNotExist, UnconnectedNodeInputSlot, UnconnectedNodeOutputSlot,
               NodeInputSlotAlreadyOccupied>
      value;
  std::string debug_format() const;
};

struct RenderGraphRunnerError {
  struct EmptyNodeOutputSlot {
    // Shown only in the debug form; the display text gives the slot's index and name.
    std::string type_name;
    std::size_t slot_index;
    std::string slot_name;
  };
  struct MissingInput {
    std::size_t slot_index;
    std::string slot_name;
    // Printed as None when empty and as Some(label) when set.
    std::optional<SubGraphLabel> sub_graph;
  };
  struct MismatchedInputSlotType {
    std::size_t slot_index;
    SlotLabel label;
    SlotType expected;
    SlotType actual;
  };
  struct MismatchedInputCount {
    NodeLabel node_name;
    std::size_t slot_count;
    std::size_t value_count;
  };
  // Nodes that wait for each other or for a node that never runs; sorted by name.
  struct StalledNodes {
    std::vector<std::string> nodes;
  };
  std::variant<NodeRunError, EmptyNodeOutputSlot, MissingInput, MismatchedInputSlotType, MismatchedInputCount,
               StalledNodes>
      value;
  std::string display_format() const;
  std::string debug_format() const;
  std::vector<std::string> chain() const;
};

}  // namespace quorvel_render::render_graph::error

namespace quorvel_render::render_graph {
using error::DrawError;
using error::InputSlotError;
using error::NodeRunError;
using error::OutputSlotError;
using error::RenderGraphError;
using error::RenderGraphRunnerError;
using error::RunSubGraphError;
}  // namespace quorvel_render::render_graph
