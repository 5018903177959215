#include "quorvel_window/system.hpp"

#include <memory>
#include <unordered_set>

#include "quorvel_ecs/world.hpp"

namespace quorvel_window::system {

void close_when_requested(quorvel_ecs::system::commands::Commands commands,
                          quorvel_ecs::event::EventReader<event::WindowCloseRequested> closed,
                          Query<Entity, With<window::ClosingWindow>> closing) {
  // Despawns are queued before the marker insertions, so a request for a window despawned
  // in this same run finds no entity; that is expected and stays silent.
  auto despawned = std::make_shared<std::unordered_set<std::uint64_t>>();
  for (Entity e : closing) {
    commands.entity(e).despawn();
    despawned->insert(e.to_bits());
  }
  for (const event::WindowCloseRequested& request : closed.read()) {
    Entity window = request.window;
    commands.queue([window, despawned](quorvel_ecs::World& world) {
      if (!world.contains_entity(window)) {
        // Another system despawned the window before its close was handled: nothing to close.
        if (!despawned->contains(window.to_bits())) {
          QUORVEL_WARN("quorvel_window::system", "Skipping the close request of window ", window.to_string(),
                       ": the entity no longer exists");
        }
        return;
      }
      world.entity_mut(window).insert(std::tuple{window::ClosingWindow{}});
    });
  }
}

}  // namespace quorvel_window::system
