#include "quorvel_window/system.hpp"

#include "quorvel_ecs/world.hpp"

namespace quorvel_window::system {

void close_when_requested(quorvel_ecs::system::commands::Commands commands,
                          quorvel_ecs::event::EventReader<event::WindowCloseRequested> closed,
                          Query<Entity, With<window::ClosingWindow>> closing) {
  for (Entity e : closing) commands.entity(e).despawn();
  // The despawns are queued first: a request for a window despawned in this same run finds no
  // entity when its marker is applied, and is dropped without a word.
  for (const event::WindowCloseRequested& request : closed.read()) {
    Entity window = commands.entity(request.window).id();
    commands.queue([window](quorvel_ecs::World& world) {
      if (world.contains_entity(window)) world.entity_mut(window).insert(std::tuple{window::ClosingWindow{}});
    });
  }
}

}  // namespace quorvel_window::system
