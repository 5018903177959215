#pragma once
// `RemovedComponents<T>`: a system parameter reading, oldest first, the entities that lost a
// `T` since the system last read. It declares no access: the removal records change only
// during structural operations, which never overlap a running system.
#include "quorvel_ecs/system/system_param.hpp"

namespace quorvel_ecs::removal_detection::removed_components {

struct RemovedReaderState {
  ComponentId component = 0;
  size_t position = 0;
};

template <class T>
class RemovedComponents {
 public:
  RemovedComponents(World& world, RemovedReaderState& state) : world_(&world), state_(&state) {}

  // Calls `f(entity)` for every record not read before, then marks them read.
  template <class F>
  void read(F&& f) {
    const auto* queue = world_->removed_components().get(state_->component);
    if (!queue) return;
    for (const auto* seq : {&queue->older_events, &queue->newer_events}) {
      for (const auto& e : seq->events) {
        if (e.id >= state_->position) f(e.event.entity);
      }
    }
    state_->position = queue->event_count;
  }

 private:
  World* world_;
  RemovedReaderState* state_;
};

}  // namespace quorvel_ecs::removal_detection::removed_components

namespace quorvel_ecs::removal_detection {
using removed_components::RemovedComponents;
}

// Named where the module re-exports it.
QUORVEL_TYPE_TEMPLATE_AS(quorvel_ecs::removal_detection::removed_components::RemovedComponents,
                         "quorvel_ecs::removal_detection::RemovedComponents");

namespace quorvel_ecs::system::system_param {
template <class T>
struct SystemParamTraits<removal_detection::RemovedComponents<T>> : ParamDefaults {
  using State = removal_detection::removed_components::RemovedReaderState;
  static State init(World& world, SystemMetadata&) { return State{world.register_component<T>(), 0}; }
  static removal_detection::RemovedComponents<T> fetch(State& s, const SystemMetadata&, SharedWorldView world, Tick) {
    return removal_detection::RemovedComponents<T>(world.world_unchecked(), s);
  }
};
}  // namespace quorvel_ecs::system::system_param
