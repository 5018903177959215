#pragma once
// Per-view nodes: a node that declares a view query is run with the query item of the view
// the graph runs for, and is skipped without error for a view that does not match.
//
//   struct MyNode {
//     using ViewQuery = std::tuple<const ViewTarget&, Option<const Extra&>>;
//     NodeResult run(RenderGraphContext&, RenderContext&, ViewQueryItem<MyNode>, const World&) const;
//   };
//   graph.add_node(label, std::make_unique<ViewNodeRunner<MyNode>>(render_world));
#include <tuple>
#include <type_traits>

#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_graph/node.hpp"

namespace quorvel_render::render_graph::view_node {

using quorvel_ecs::QueryState;
using quorvel_ecs::World;
using renderer::render_context::RenderContext;

template <class N>
struct ViewFilterOf {
  using type = std::tuple<>;
};
template <class N>
requires requires { typename N::ViewFilter; }
struct ViewFilterOf<N> {
  using type = typename N::ViewFilter;
};

template <class N>
using ViewQueryItem = typename quorvel_ecs::Query<typename N::ViewQuery, typename ViewFilterOf<N>::type>::Item;

template <class N>
concept ViewNode = requires {
  typename N::ViewQuery;
};

template <class N>
class ViewNodeRunner final : public RenderGraphNodeBase<ViewNodeRunner<N>> {
  static_assert(ViewNode<N>, "a view node declares its ViewQuery");

 public:
  using Data = typename N::ViewQuery;
  using Filter = typename ViewFilterOf<N>::type;

  // Building the query state registers the queried components in `world`.
  explicit ViewNodeRunner(World& world)
      : node_(make_node(world)), state_(quorvel_ecs::system::query::make_query_state<Data, Filter>(world)) {}

  void update(World& world) override {
    state_.refresh_archetypes(world);
    if constexpr (requires { node_.update(world); }) node_.update(world);
  }

  NodeResult run(RenderGraphContext& graph, RenderContext& render_context, const World& world) override {
    state_.validate_world(world.id());
    const quorvel_ecs::Entity view = graph.view_entity();
    // The graph only reads the render world, so the view query may only read.
    quorvel_ecs::Query<Data, Filter> query(world, state_, world.last_change_tick(), world.change_tick());
    auto item = query.get(view);
    if (item.is_err()) return {};
    return node_.run(graph, render_context, item.value().get(), world);
  }

  const N& node() const { return node_; }

 private:
  static N make_node(World& world) {
    if constexpr (std::is_constructible_v<N, World&>)
      return N(world);
    else
      return N{};
  }
  N node_;
  QueryState state_;
};

}  // namespace quorvel_render::render_graph::view_node

QUORVEL_TYPE_TEMPLATE(quorvel_render::render_graph::view_node::ViewNodeRunner);

namespace quorvel_render::render_graph {
using view_node::ViewNode;
using view_node::ViewNodeRunner;
using view_node::ViewQueryItem;
}  // namespace quorvel_render::render_graph
