#pragma once
// velmora::scene3d::animation_tool: the search for the entity that carries an animation player
// in a loaded model's tree.
#include <cstddef>
#include <optional>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "velmora/src/scene3d/tree_walk.hpp"

namespace velmora::scene3d::animation_tool {

// The first entity of `entity`'s subtree, depth first in pre-order (the entity, then each
// child's subtree in the order of its `Children`), that `players` matches; nothing when
// none does or `entity` no longer exists.
template <class Children, class Players>
std::optional<quorvel_ecs::Entity> find_animation_player(quorvel_ecs::Entity entity, const Children& children,
                                                         const Players& players) {
  std::optional<quorvel_ecs::Entity> found;
  tree_walk::walk_pre_order(entity, children, [&](quorvel_ecs::Entity e, std::size_t) {
    if (players.contains(e)) found = e;
    return found.has_value();
  });
  return found;
}

}  // namespace velmora::scene3d::animation_tool
