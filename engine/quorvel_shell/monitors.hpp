#pragma once
// The known displays, each with the entity that stands for it, in discovery order.
#include <utility>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"
#include "shell/monitor.hpp"

namespace quorvel_ecs::world {
class World;
}

namespace quorvel_shell {

struct ShellMonitors {
  std::vector<std::pair<shell::MonitorHandle, quorvel_ecs::Entity>> monitors;
};

namespace state {
// Keeps one Monitor entity per display the OS reports: new displays are spawned (the primary
// one marked PrimaryMonitor), vanished ones despawned.
void create_monitors(quorvel_ecs::world::World& world, const std::vector<shell::MonitorHandle>& available,
                     const std::optional<shell::MonitorHandle>& primary);
}  // namespace state

}  // namespace quorvel_shell

QUORVEL_TYPE(quorvel_shell::ShellMonitors);
