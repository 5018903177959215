#pragma once
// velmora::scene3d::animation_tool: the search for the entity that carries an animation player
// in a loaded model's tree.
#include <optional>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"

namespace velmora::scene3d::animation_tool {

// The first entity of `entity`'s subtree, depth first in pre-order (the entity, then each
// child's subtree in the order of its `Children`), that `players` matches; nothing when
// none does or `entity` no longer exists.
template <class Children, class Players>
std::optional<quorvel_ecs::Entity> find_animation_player(quorvel_ecs::Entity entity, const Children& children,
                                                         const Players& players) {
  if (players.contains(entity)) return entity;
  auto list = children.get(entity);
  if (list.is_err()) return std::nullopt;
  for (quorvel_ecs::Entity child : list.value().get().span())
    if (auto found = find_animation_player(child, children, players)) return found;
  return std::nullopt;
}

}  // namespace velmora::scene3d::animation_tool
