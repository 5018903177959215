#pragma once
// velmora::scene3d::tree_walk: the depth-first walk of an entity's tree that the model set-up
// systems share.
#include <cstddef>
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/entity.hpp"

namespace velmora::scene3d::tree_walk {

// Visits `root`, then each child's subtree in the order of its `Children` (pre-order), with
// each entity's depth below `root`, until `visit` returns true; says whether it did. An
// explicit stack, as a tree may be far deeper than a thread's stack holds frames; an entity
// met again (Children lists that loop) is passed over, so every walk ends.
template <class ChildrenQuery, class Visit>
bool walk_pre_order(quorvel_ecs::Entity root, const ChildrenQuery& children, Visit&& visit) {
  using quorvel_ecs::Entity;
  struct Pending {
    const Entity* next;
    const Entity* end;
  };
  std::vector<Pending> stack;
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> seen{root};
  auto enter = [&](Entity e) {
    if (visit(e, stack.size())) return true;
    if (auto list = children.get(e); list.is_ok()) {
      const auto span = list.value().get().span();
      stack.push_back({span.data(), span.data() + span.size()});
    }
    return false;
  };
  if (enter(root)) return true;
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const Entity child = *top.next++;
    if (!seen.insert(child).second) continue;
    if (enter(child)) return true;
  }
  return false;
}

}  // namespace velmora::scene3d::tree_walk
