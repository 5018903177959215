/*
 * Pairs four empty tag types, stored in sparse sets rather than tables, with compile-time ids, so
 * that code can name a trigger without looking its id up.
 */
#pragma once
// The four built-in trigger components; world creation gives them ids 0 to 3.
#include "quorvel_ecs/component.hpp"

namespace quorvel_ecs::world::component_constants {

struct OnAdd {
  static constexpr StorageKind STORAGE = StorageKind::SparseSet;
};
struct OnInsert {
  static constexpr StorageKind STORAGE = StorageKind::SparseSet;
};
struct OnReplace {
  static constexpr StorageKind STORAGE = StorageKind::SparseSet;
};
struct OnRemove {
  static constexpr StorageKind STORAGE = StorageKind::SparseSet;
};

// Nothing here ties a constant to its type: registration has to hand out ids in this order, OnAdd
// first, or a constant would name another component.
inline constexpr ComponentId ON_ADD = 0;
inline constexpr ComponentId ON_INSERT = 1;
inline constexpr ComponentId ON_REPLACE = 2;
inline constexpr ComponentId ON_REMOVE = 3;

}  // namespace quorvel_ecs::world::component_constants

QUORVEL_TYPE(quorvel_ecs::world::component_constants::OnAdd);
QUORVEL_TYPE(quorvel_ecs::world::component_constants::OnInsert);
QUORVEL_TYPE(quorvel_ecs::world::component_constants::OnReplace);
QUORVEL_TYPE(quorvel_ecs::world::component_constants::OnRemove);
