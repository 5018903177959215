#pragma once
// Per component, the entities that lost it, for the readers of removed components.
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/storage/sparse_set.hpp"

namespace quorvel_ecs::removal_detection {

struct RemovedComponentEntity {
  Entity entity;
  bool operator==(const RemovedComponentEntity&) const = default;
};

class RemovedComponentQueues {
 public:
  void send(ComponentId component, Entity entity) {
    queues_.get_or_insert_with(component, [] { return event::Events<RemovedComponentEntity>{}; })
        .send(RemovedComponentEntity{entity});
  }
  const event::Events<RemovedComponentEntity>* get(ComponentId component) const { return queues_.get(component); }
  event::Events<RemovedComponentEntity>* get_mut(ComponentId component) { return queues_.get_mut(component); }
  void update() {
    for (auto& q : queues_.values_mut()) q.update();
  }

 private:
  storage::sparse_set::SparseSet<ComponentId, event::Events<RemovedComponentEntity>> queues_;
};

}  // namespace quorvel_ecs::removal_detection

QUORVEL_TYPE(quorvel_ecs::removal_detection::RemovedComponentEntity);
