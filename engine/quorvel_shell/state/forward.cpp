/*
 * Sends a copy of each buffered event to the queue of its own type, then moves the same events
 * into the combined queue. The copying pass must come first, because the second leaves the batch
 * moved-from.
 */
#include "quorvel_shell/state.hpp"

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_shell::state {

void forward_buffered_events(quorvel_ecs::World& world, std::vector<quorvel_window::event::WindowEvent>& buffer) {
  if (buffer.empty()) return;
  std::vector<quorvel_window::event::WindowEvent> batch;
  batch.swap(buffer);
  buffer.reserve(batch.capacity());  // the buffer keeps its capacity
  for (const auto& event : batch) {
    std::visit(
        [&](const auto& payload) {
          using E = std::decay_t<decltype(payload)>;
          // A missing typed queue costs only the typed copy; the event still reaches the combined
          // queue below.
          if (auto* queue = world.get_resource_mut<quorvel_ecs::event::Events<E>>()) {
            queue->send(payload);
          } else {
            QUORVEL_ERROR("quorvel_ecs::world", "Unable to send event `", quorvel_utils::type_path<E>(),
                          "`\n\tEvent must be added to the app with `add_event()`");
          }
        },
        event.value);
  }
  auto& all = world.resource<quorvel_ecs::event::Events<quorvel_window::event::WindowEvent>>();
  for (auto& event : batch) all.send(std::move(event));
}

}  // namespace quorvel_shell::state
