/*
 * Both functions stop PushChildrenCommand::apply before it changes any link: for a missing parent,
 * or one listed among its own children.
 */
#include "quorvel_ecs/hierarchy/push_children.hpp"

#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::hierarchy {

void panic_no_such_entity(Entity entity) {
  quorvel_utils::panic(world::EntityAccessError{world::EntityAccessErrorKind::NoSuchEntity, entity}.display_format());
}

void panic_child_of_itself() { quorvel_utils::panic("Cannot push entity as a child of itself."); }

}  // namespace quorvel_ecs::hierarchy
