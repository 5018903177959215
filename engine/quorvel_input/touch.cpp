/*
 * Folds touch events into per-id state. A start puts the id into the pressed map, moves update it
 * there, and an end or cancel takes it out into the matching just map. The just maps gather
 * transitions until they are cleared, so the clearing has to precede an update's events.
 */
#include "quorvel_input/touch.hpp"

namespace quorvel_input::touch {

bool Touches::clear_just() {
  bool changed = false;
  for (Map* map : {&just_pressed, &just_released, &just_canceled}) {
    if (!map->empty()) {
      map->clear();
      changed = true;
    }
  }
  return changed;
}

void Touches::begin_events() {
  for (auto& [id, touch] : pressed) {
    touch.previous_position = touch.position;
    touch.previous_force = touch.force;
  }
}

void Touches::process_event(const TouchInput& event) {
  switch (event.phase) {
    case TouchPhase::Started: {
      Touch t = Touch::from_event(event);
      pressed.insert_or_assign(event.id, t);
      just_pressed.insert_or_assign(event.id, t);
      break;
    }
    case TouchPhase::Moved:
      if (auto it = pressed.find(event.id); it != pressed.end()) {
        it->second.position = event.position;
        it->second.force = event.force;
      }
      break;
    case TouchPhase::Ended:
    case TouchPhase::Canceled: {
      Map& target = event.phase == TouchPhase::Ended ? just_released : just_canceled;
      // The extracted touch keeps its start and last recorded position; an id that was not pressed
      // is built from the event alone.
      if (auto node = pressed.extract(event.id)) {
        target.insert_or_assign(event.id, node.mapped());
      } else {
        target.insert_or_assign(event.id, Touch::from_event(event));
      }
      break;
    }
  }
}

const Touch* Touches::get_pressed(std::uint64_t id) const {
  auto it = pressed.find(id);
  return it == pressed.end() ? nullptr : &it->second;
}

}  // namespace quorvel_input::touch
