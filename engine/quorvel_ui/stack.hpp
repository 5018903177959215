/*
 * Declares the stacking system with its result, its scratch storage and its queries. The root
 * query takes both indices as optional, so a root without them still gets an entry. The global and
 * child queries split the nodes that have a `ComputedNode` by whether they carry a `GlobalZIndex`,
 * so a lifted node is not also listed under its parent.
 */
#pragma once
// `UiStack`: every stacked interface node once, back to front, rebuilt each run from the
// interface roots, `ZIndex` among siblings and `GlobalZIndex` lifting subtrees to the top level.
#include <cstdint>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ui/experimental/ghost_hierarchy.hpp"
#include "quorvel_ui/ui_node.hpp"

namespace quorvel_ui::stack {

using quorvel_ecs::Entity;
using quorvel_ecs::Option;
using quorvel_ecs::Query;

struct UiStack {
  std::vector<Entity> nodes;  // back (index 0) to front
};

// Spare (child, z) buffers, each emptied before it is put back. A visit takes one out and returns
// it after emitting its children, so their capacity is reused.
struct ChildBufferCache {
  std::vector<std::vector<std::pair<Entity, std::int32_t>>> inner;
};
// Top-level entries as (entity, (global, z)). The inner pair's own ordering is the sort key. The
// system appends without clearing first, so it must leave this empty when it ends.
struct StackRootList {
  std::vector<std::pair<Entity, std::pair<std::int32_t, std::int32_t>>> entries;
};
// Holds just the entities entered as roots in the current run, to keep them from being entered
// again as global nodes.
struct StackVisitedRoots {
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> set;
};

using StackRootQuery = Query<std::tuple<Entity, Option<const ui_node::GlobalZIndex&>, Option<const ui_node::ZIndex&>>>;
using StackGlobalQuery = Query<std::tuple<Entity, const ui_node::GlobalZIndex&, Option<const ui_node::ZIndex&>>,
                               quorvel_ecs::With<ui_node::ComputedNode>>;
using StackChildQuery = Query<Option<const ui_node::ZIndex&>, std::tuple<quorvel_ecs::With<ui_node::ComputedNode>,
                                                                         quorvel_ecs::Without<ui_node::GlobalZIndex>>>;
using StackUpdateQuery = Query<quorvel_ecs::Mut<ui_node::ComputedNode>>;

void ui_stack_system(quorvel_ecs::Local<ChildBufferCache> cache, quorvel_ecs::Local<StackRootList> root_list,
                     quorvel_ecs::Local<StackVisitedRoots> visited, quorvel_ecs::ResMut<UiStack> ui_stack,
                     UiRootNodes roots, StackRootQuery root_query, StackGlobalQuery global_query, UiChildren children,
                     StackChildQuery child_query, StackUpdateQuery update_query);

}  // namespace quorvel_ui::stack

QUORVEL_TYPE(quorvel_ui::stack::UiStack);
QUORVEL_TYPE(quorvel_ui::stack::ChildBufferCache);
QUORVEL_TYPE(quorvel_ui::stack::StackRootList);
QUORVEL_TYPE(quorvel_ui::stack::StackVisitedRoots);
QUORVEL_SYSTEM(quorvel_ui::stack::ui_stack_system);
