#pragma once
// The system-type set of a system function, for ordering against it:
//
//   schedule.add_systems(SystemConfigs(make_system<&b>()).after(system_set<&a>()));
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"

namespace quorvel_ecs::schedule::function_sets {

template <auto F>
set::InternedSystemSet system_set() {
  return set::intern_system_set(set::SystemTypeSet<system::SystemOf<F>>());
}

}  // namespace quorvel_ecs::schedule::function_sets
