#pragma once
// Moves the runner's buffered events into the world: each into its typed queue, then the
// whole batch, in the same order, into the WindowEvent queue.
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_window/event.hpp"

namespace quorvel_shell::state {

void forward_buffered_events(quorvel_ecs::World& world, std::vector<quorvel_window::event::WindowEvent>& buffer);

}  // namespace quorvel_shell::state
