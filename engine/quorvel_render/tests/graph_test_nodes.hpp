#pragma once
// Labels named at run time and a node that logs its runs and fills its outputs with entities.
#include <string>
#include <vector>

#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"

namespace render_test {

using namespace quorvel_render::render_graph;

struct Node final : RenderLabelBase<Node> {
  std::string name;
  explicit Node(std::string n) : name(std::move(n)) {}
  bool operator==(const Node& o) const { return name == o.name; }
  void hash_fields(quorvel_ecs::label::LabelHasher& h) const { h.write(std::string_view(name)); }
  std::string debug_text(bool) const { return name; }
};
struct Sub final : RenderSubGraphBase<Sub> {
  std::string name;
  explicit Sub(std::string n) : name(std::move(n)) {}
  bool operator==(const Sub& o) const { return name == o.name; }
  void hash_fields(quorvel_ecs::label::LabelHasher& h) const { h.write(std::string_view(name)); }
  std::string debug_text(bool) const { return name; }
};
inline NodeLabel L(const std::string& n) { return Node(n).intern(); }
inline SubGraphLabel S(const std::string& n) { return Sub(n).intern(); }

class LogNode final : public RenderGraphNodeBase<LogNode> {
 public:
  LogNode(std::string name, std::vector<std::string>* log, std::vector<SlotInfo> in = {},
          std::vector<SlotInfo> out = {}, std::size_t fill = SIZE_MAX)
      : name_(std::move(name)), log_(log), in_(std::move(in)), out_(std::move(out)), fill_(fill) {}
  std::vector<SlotInfo> input() const override { return in_; }
  std::vector<SlotInfo> output() const override { return out_; }
  // g++ 12 at -O2 takes the slot error's string carried into the node error for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  NodeResult run(RenderGraphContext& graph, quorvel_render::renderer::RenderContext&,
                 const quorvel_ecs::World&) override {
    std::string entry = name_;
    for (const SlotValue& v : graph.inputs()) {
      if (const auto* e = v.get<quorvel_ecs::Entity>()) entry += ":" + std::to_string(e->index());
    }
    if (graph.get_view_entity()) entry += "@" + std::to_string(graph.view_entity().index());
    log_->push_back(entry);
    for (std::size_t i = 0; i < out_.size() && i < fill_; ++i) {
      auto r = graph.set_output(SlotLabel::index(i),
                                SlotValue(quorvel_ecs::Entity::from_raw_parts(static_cast<uint32_t>(100 + i), 1)));
      if (r.is_err()) return quorvel_utils::Err(NodeRunError{r.error()});
    }
    for (auto& [sub, view] : sub_graphs) {
      auto r = graph.run_sub_graph(sub, {}, view);
      if (r.is_err()) return quorvel_utils::Err(NodeRunError{r.error()});
    }
    return {};
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  std::vector<std::pair<SubGraphLabel, std::optional<quorvel_ecs::Entity>>> sub_graphs;

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::vector<SlotInfo> in_;
  std::vector<SlotInfo> out_;
  std::size_t fill_;
};

}  // namespace render_test

QUORVEL_TYPE(render_test::LogNode);
