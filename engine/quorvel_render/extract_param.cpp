/*
 * Finds the main world through the id registered for `MainWorld`, so a missing id, a missing
 * resource and a null pointer all end in the same panic.
 */
#include "quorvel_render/extract_param.hpp"

#include "quorvel_app/world_ops.hpp"

namespace quorvel_render::extract_param::detail {
quorvel_ecs::World& lent_main_world(quorvel_ecs::World& render_world) {
  const auto id = render_world.components().resource_id<MainWorld>();
  auto handle = id ? render_world.get_resource_mut_by_id(*id) : std::nullopt;
  quorvel_ecs::World* main = handle ? static_cast<MainWorld*>(handle->value)->world : nullptr;
  if (!main) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<MainWorld>());
  *handle->changed = render_world.change_tick();
  // Returned only after the change mark is set.
  return *main;
}
}  // namespace quorvel_render::extract_param::detail
