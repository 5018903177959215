#pragma once
// Edges between render-graph nodes: ordering only, or ordering that carries a slot value.
#include <cstddef>
#include <string>
#include <variant>

#include "quorvel_render/render_graph/label.hpp"

namespace quorvel_render::render_graph::edge {

struct SlotEdge {
  NodeLabel output_node;
  std::size_t output_index;
  NodeLabel input_node;
  std::size_t input_index;
  bool operator==(const SlotEdge&) const = default;
};
struct NodeEdge {
  NodeLabel output_node;
  NodeLabel input_node;
  bool operator==(const NodeEdge&) const = default;
};

struct Edge {
  std::variant<SlotEdge, NodeEdge> value;
  bool operator==(const Edge&) const = default;
  NodeLabel output_node() const;
  NodeLabel input_node() const;
  const SlotEdge* slot_edge() const { return std::get_if<SlotEdge>(&value); }
  // "NodeEdge { output_node: A, input_node: B }" and the like.
  std::string debug_format() const;
};

}  // namespace quorvel_render::render_graph::edge

namespace quorvel_render::render_graph {
using edge::Edge;
using edge::NodeEdge;
using edge::SlotEdge;
}  // namespace quorvel_render::render_graph
