#pragma once
// Render-graph nodes: objects that record a pass's commands, with their input and output
// slots; the two built-in kinds are an ordering anchor and a sub-graph runner.
#include <memory>
#include <string>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_graph/edge.hpp"
#include "quorvel_render/render_graph/error.hpp"
#include "quorvel_render/render_graph/slot.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_render::renderer::render_context {
class RenderContext;
}

namespace quorvel_render::render_graph {
namespace context {
class RenderGraphContext;
}

namespace node {

using context::RenderGraphContext;
using quorvel_ecs::World;
using renderer::render_context::RenderContext;
using NodeResult = quorvel_utils::Result<void, NodeRunError>;

class RenderGraphNode {
 public:
  virtual ~RenderGraphNode() = default;
  virtual std::vector<SlotInfo> input() const { return {}; }
  virtual std::vector<SlotInfo> output() const { return {}; }
  virtual void update(World& /*world*/) {}
  virtual NodeResult run(RenderGraphContext& graph, RenderContext& render_context, const World& world) = 0;
  // The node type's full path.
  virtual std::string type_name() const = 0;
};

template <class Self>
class RenderGraphNodeBase : public RenderGraphNode {
 public:
  std::string type_name() const override { return quorvel_utils::type_path<Self>(); }
};

class EmptyNode final : public RenderGraphNodeBase<EmptyNode> {
 public:
  NodeResult run(RenderGraphContext&, RenderContext&, const World&) override { return {}; }
};

// Asks for its sub-graph to run for the context's view entity.
class RunGraphOnViewNode final : public RenderGraphNodeBase<RunGraphOnViewNode> {
 public:
  explicit RunGraphOnViewNode(SubGraphLabel sub_graph) : sub_graph_(sub_graph) {}
  NodeResult run(RenderGraphContext& graph, RenderContext& render_context, const World& world) override;

 private:
  SubGraphLabel sub_graph_;
};

struct NodeState {
  NodeLabel label;
  std::string type_name;
  std::unique_ptr<RenderGraphNode> node;
  std::vector<SlotInfo> input_slots;
  std::vector<SlotInfo> output_slots;
  std::vector<Edge> input_edges;
  std::vector<Edge> output_edges;
};

}  // namespace node
}  // namespace quorvel_render::render_graph

QUORVEL_TYPE(quorvel_render::render_graph::node::EmptyNode);
QUORVEL_TYPE(quorvel_render::render_graph::node::RunGraphOnViewNode);

namespace quorvel_render::render_graph {
using node::EmptyNode;
using node::NodeResult;
using node::NodeState;
using node::RenderGraphNode;
using node::RenderGraphNodeBase;
using node::RunGraphOnViewNode;
}  // namespace quorvel_render::render_graph
