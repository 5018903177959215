#pragma once
// The known displays, each with the entity that stands for it, in discovery order.
#include <utility>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"
#include "shell/monitor.hpp"

namespace quorvel_shell::shell_monitors {

struct ShellMonitors {
  std::vector<std::pair<shell::MonitorHandle, quorvel_ecs::Entity>> monitors;
};

}  // namespace quorvel_shell::shell_monitors

namespace quorvel_shell {
using shell_monitors::ShellMonitors;
}

QUORVEL_TYPE(quorvel_shell::shell_monitors::ShellMonitors);
