/*
 * Defines two separate families of label types, one for graph nodes and one for sub-graphs, each
 * with its own interned handle. A concrete label derives from its family's base template, which
 * leaves the virtual methods to LabelImpl and adds an intern() that passes the object to the
 * family's interning function. The text helpers start from such a handle and reach describe()
 * through it.
 */
#pragma once
// Node and sub-graph labels: interned values of label types, compared by identity.
//
//   enum-like: struct MyPass final : RenderLabelBase<MyPass> {};  QUORVEL_TYPE(my::MyPass);
#include <string>

#include "quorvel_ecs/intern.hpp"
#include "quorvel_ecs/label.hpp"

namespace quorvel_render::render_graph::label {

class RenderLabel : public quorvel_ecs::label::EquatableLabel {
 public:
  virtual std::string describe(bool pretty = false) const = 0;
  // Hands the caller a new owner typed to this family, so a copied node label cannot end up where
  // a sub-graph label is expected.
  virtual std::unique_ptr<RenderLabel> boxed_copy() const = 0;
  virtual const quorvel_ecs::label::EquatableLabel& equality_view() const = 0;
  virtual void hash_into(quorvel_ecs::label::LabelHasher& hasher) const = 0;
};
class RenderSubGraph : public quorvel_ecs::label::EquatableLabel {
 public:
  virtual std::string describe(bool pretty = false) const = 0;
  virtual std::unique_ptr<RenderSubGraph> boxed_copy() const = 0;
  virtual const quorvel_ecs::label::EquatableLabel& equality_view() const = 0;
  virtual void hash_into(quorvel_ecs::label::LabelHasher& hasher) const = 0;
};

using InternedRenderLabel = quorvel_ecs::intern::InternedLabel<RenderLabel>;
using InternedRenderSubGraph = quorvel_ecs::intern::InternedLabel<RenderSubGraph>;
InternedRenderLabel intern_render_label(const RenderLabel& label);
InternedRenderSubGraph intern_render_sub_graph(const RenderSubGraph& label);

// Self must be the deriving class itself, as in GraphInput, because LabelImpl is instantiated with
// it.
template <class Self>
class RenderLabelBase : public quorvel_ecs::label::detail::LabelImpl<Self, RenderLabel> {
 public:
  InternedRenderLabel intern() const { return intern_render_label(*this); }
};
template <class Self>
class RenderSubGraphBase : public quorvel_ecs::label::detail::LabelImpl<Self, RenderSubGraph> {
 public:
  InternedRenderSubGraph intern() const { return intern_render_sub_graph(*this); }
};

// The label of a graph's input node.
struct GraphInput final : RenderLabelBase<GraphInput> {};

// The debug form of a label, as the error texts print it.
inline std::string label_text(InternedRenderLabel l) { return l->describe(); }
// Default arguments follow the static type, so the interface's pretty = false applies here
// whatever default an override declares.
inline std::string label_text(InternedRenderSubGraph l) { return l->describe(); }

}  // namespace quorvel_render::render_graph::label

QUORVEL_TYPE(quorvel_render::render_graph::label::GraphInput);

namespace quorvel_render::render_graph {
using label::GraphInput;
using label::InternedRenderLabel;
using label::InternedRenderSubGraph;
using label::RenderLabelBase;
using label::RenderSubGraphBase;
using NodeLabel = label::InternedRenderLabel;
using SubGraphLabel = label::InternedRenderSubGraph;
}  // namespace quorvel_render::render_graph
