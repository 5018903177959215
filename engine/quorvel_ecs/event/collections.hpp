#pragma once
// The double-buffered queue of one event type: an event stays readable for two updates.
#include <cstddef>
#include <utility>
#include <vector>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::event::collections {

template <class E>
struct EventInstance {
  size_t id;
  E event;
};

template <class E>
struct EventSequence {
  std::vector<EventInstance<E>> events;
  size_t first_id = 0;
};

template <class E>
class Events {
 public:
  // Returns the id of the event.
  size_t send(E event) {
    size_t id = event_count;
    newer_events.events.push_back(EventInstance<E>{id, std::move(event)});
    event_count += 1;
    return id;
  }
  // Rotates the buffers: last update's events become the older ones, the oldest are dropped.
  void update() {
    std::swap(older_events, newer_events);
    newer_events.events.clear();  // keeps the storage
    newer_events.first_id = event_count;
  }
  size_t len() const { return older_events.events.size() + newer_events.events.size(); }
  bool is_empty() const { return len() == 0; }

  EventSequence<E> older_events;
  EventSequence<E> newer_events;
  size_t event_count = 0;
};

}  // namespace quorvel_ecs::event::collections

namespace quorvel_ecs::event {
using collections::Events;
}

QUORVEL_TYPE_TEMPLATE(quorvel_ecs::event::collections::Events);
