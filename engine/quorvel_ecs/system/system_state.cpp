/*
 * Builds the starting metadata of a cached parameter state and words the panic raised when that
 * state meets another world.
 */
#include "quorvel_ecs/system/system_state.hpp"

#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::system::system_state::detail {

SystemMetadata new_metadata(const World& world, std::string_view name) {
  SystemMetadata meta = SystemMetadata::with_name(name);
  // With so old a last run, changes made before the state existed still count as changed on the
  // first fetch.
  meta.last_run = Tick(world.change_tick().get() - component::MAX_TICK_AGE);
  return meta;
}

void panic_mismatched_world(world::WorldId state, world::WorldId given) {
  quorvel_utils::panic("Encountered a mismatched World. This SystemState was created from " + state.debug_format() +
                       ", but a method was called using " + given.debug_format() + ".");
}

}  // namespace quorvel_ecs::system::system_state::detail
