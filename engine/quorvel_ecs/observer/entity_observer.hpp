#pragma once
// `ObservedBy`: on a watched entity, the observers whose watch set names it. When the entity
// loses it (usually on despawn), each such observer counts one watched entity gone and
// despawns itself once all of them are.
#include <vector>

#include "quorvel_ecs/component.hpp"

namespace quorvel_ecs::observer::entity_observer {

struct ObservedBy {
  static constexpr StorageKind STORAGE = StorageKind::SparseSet;
  std::vector<Entity> entities;
  static void register_component_hooks(component::LifecycleHooks& hooks);
};

}  // namespace quorvel_ecs::observer::entity_observer

QUORVEL_TYPE(quorvel_ecs::observer::entity_observer::ObservedBy);
