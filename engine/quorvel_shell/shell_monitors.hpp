#pragma once
// The known displays, each with the entity that stands for it, in discovery order.
#include <optional>
#include <utility>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"
#include "shell/monitor.hpp"

namespace quorvel_shell::shell_monitors {

struct ShellMonitors {
  std::vector<std::pair<shell::MonitorHandle, quorvel_ecs::Entity>> monitors;

  // The display at a list position; nothing past the end.
  std::optional<shell::MonitorHandle> monitor_at(std::size_t index) const {
    if (index >= monitors.size()) return std::nullopt;
    return monitors[index].first;
  }
  // The display of the first pair holding `entity`.
  std::optional<shell::MonitorHandle> monitor_of(quorvel_ecs::Entity entity) const {
    for (const auto& [handle, e] : monitors)
      if (e == entity) return handle;
    return std::nullopt;
  }
};

}  // namespace quorvel_shell::shell_monitors

namespace quorvel_shell {
using shell_monitors::ShellMonitors;
}

QUORVEL_TYPE(quorvel_shell::shell_monitors::ShellMonitors);
