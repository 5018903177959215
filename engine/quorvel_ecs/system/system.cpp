/*
 * Pulls a system's last-run tick forward once it has grown too old, and words the panics for
 * systems run in a state or world they cannot work with; those functions never return, so callers
 * need no fallback after them.
 */
#include "quorvel_ecs/system/system.hpp"

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::system::system {

void check_system_change_tick(Tick& last_run, Tick now, std::string_view system_name) {
  uint32_t age = now.relative_to(last_run);
  if (age <= component::MAX_TICK_AGE) return;
  // An age of exactly the maximum passes untouched. At maximum + 5 the tick moves forward by 5, so
  // a second call with the same `now` finds the age at the limit and stays quiet.
  last_run = Tick(now.get() - component::MAX_TICK_AGE);
  // `age` was taken before the clamp, so the warning gives the real gap.
  QUORVEL_WARN("quorvel_ecs::system::system", "System '", system_name, "' has not run for ", age,
               " ticks. Changes older than ", component::MAX_TICK_AGE - 1u, " ticks will not be detected.");
}

namespace detail {

void panic_missing_param_state() {
  quorvel_utils::panic(
      "System's param_state was not found. Did you forget to initialize this system before running it?");
}

void panic_built_with_other_world(world::WorldId stored, world::WorldId given) {
  quorvel_utils::panic(
      "assertion `left == right` failed: System built with a different world than the one "
      "it was added to.\n  left: " +
      stored.debug_format() + "\n right: " + given.debug_format());
}

// `stored` may be empty, so it is printed as an optional, and `given` is wrapped in Some( ) to
// make both sides read alike.
void panic_mismatched_world(std::optional<world::WorldId> stored, world::WorldId given) {
  auto text = [](const world::WorldId& id) { return id.debug_format(); };
  quorvel_utils::panic(
      "assertion `left == right` failed: Encountered a mismatched World. A System cannot be "
      "used with Worlds other than the one it was initialized with.\n  left: " +
      quorvel_utils::debug_option(stored, text) + "\n right: Some(" + given.debug_format() + ")");
}

void panic_exclusive_on_shared_world() {
  quorvel_utils::panic("Cannot run exclusive systems with a shared World reference");
}

void panic_input_required(const std::string& system_name) {
  quorvel_utils::panic("System " + system_name + " takes an input and runs only through run_with_input");
}

}  // namespace detail
}  // namespace quorvel_ecs::system::system
