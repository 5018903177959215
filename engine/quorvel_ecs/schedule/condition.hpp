#pragma once
// Run conditions every application needs, as plain systems returning a truth value.
//
//   SystemConfigs(make_system<&recolour>()).run_if(make_system<&resource_changed<Palette>>())
#include "quorvel_ecs/change_detection.hpp"

namespace quorvel_ecs::schedule::condition::common_conditions {

// True when R was inserted or written since the condition last ran; a condition that never ran
// counts every earlier change.
template <class R>
bool resource_changed(Res<R> resource) {
  return resource.is_changed();
}

}  // namespace quorvel_ecs::schedule::condition::common_conditions
