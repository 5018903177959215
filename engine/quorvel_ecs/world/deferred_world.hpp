#pragma once
// The world as hooks and observers see it: values of existing entities can be read and
// changed, structural changes are queued as commands.
#include <utility>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/world/command_queue.hpp"

namespace quorvel_ecs::world {
class World;
}

namespace quorvel_ecs::world::deferred_world {

class DeferredWorldView {
 public:
  explicit DeferredWorldView(World& world) : world_(&world) {}

  template <class T>
  const T* get(Entity entity) const;
  // Marks the value changed at the world's current change tick.
  template <class T>
  T* get_mut(Entity entity);
  void* get_mut_by_id(Entity entity, ComponentId id);
  const void* get_by_id(Entity entity, ComponentId id) const;
  bool contains_entity(Entity entity) const;
  template <class T>
  std::optional<ComponentId> component_id() const;

  Entity reserve_entity();
  // Queues on the world's own command queue; applied at the next flush.
  template <command_queue::Command C>
  void push_command(C&& command);

  Tick change_tick() const;
  uint64_t trigger_counter() const;
  const World& world() const { return *world_; }
  // For the observer machinery, which keeps to the same rules.
  World& world_mut_unchecked() { return *world_; }

 private:
  World* world_;
};

}  // namespace quorvel_ecs::world::deferred_world

namespace quorvel_ecs::world {
using deferred_world::DeferredWorldView;
}
