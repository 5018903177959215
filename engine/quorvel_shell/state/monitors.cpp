/*
 * Brings the Monitor entities in line with the displays the OS lists now. Listed displays are
 * matched to known ones by handle equality, unmatched ones are spawned, and known ones that were
 * not listed are despawned. The stored list is then replaced, and last of all the surviving
 * entities get fresh descriptions where something differs. With A and B known and B and C listed,
 * A is despawned, B keeps its entity and C gets a new one.
 */
#include "quorvel_shell/shell_monitors.hpp"
#include "quorvel_shell/state.hpp"

#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_window/monitor.hpp"

namespace quorvel_shell::state {

namespace {
quorvel_window::monitor::Monitor describe(const shell::MonitorHandle& m) {
  quorvel_window::monitor::Monitor monitor;
  monitor.name = m.name();
  monitor.physical_height = m.size().height;
  monitor.physical_width = m.size().width;
  monitor.physical_position = {m.position().x, m.position().y};
  monitor.refresh_rate_millihertz = m.refresh_rate_millihertz();
  monitor.scale_factor = m.scale_factor();
  for (const shell::VideoModeHandle& v : m.video_modes())
    monitor.video_modes.push_back({{v.size.width, v.size.height}, v.bit_depth, v.refresh_rate_millihertz});
  return monitor;
}
}  // namespace

void create_monitors(quorvel_ecs::World& world, const std::vector<shell::MonitorHandle>& available,
                     const std::optional<shell::MonitorHandle>& primary) {
  if (!world.contains_resource<ShellMonitors>()) world.init_resource<ShellMonitors>();
  auto& known = world.resource<ShellMonitors>().monitors;
  std::vector<bool> seen(known.size(), false);
  // A known display keeps its entity; its bounds and modes may have moved since.
  std::vector<std::optional<shell::MonitorHandle>> now(known.size());
  std::vector<std::pair<shell::MonitorHandle, quorvel_ecs::Entity>> added;
  for (const shell::MonitorHandle& m : available) {
    bool found = false;
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (known[i].first == m) {
        // The first listing of a display supplies its handle; a repeat of it in the same listing
        // is ignored.
        if (!seen[i]) now[i] = m;
        seen[i] = true;
        found = true;
        break;
      }
    }
    // A display listed twice in one listing is one display.
    for (const auto& a : added) found = found || a.first == m;
    if (found) continue;
    auto entity = world.spawn(std::tuple{describe(m)});
    if (primary && *primary == m) entity.insert(std::tuple{quorvel_window::monitor::PrimaryMonitor{}});
    // Collected apart from the known list, because seen and now are indexed by that list's length
    // at the start.
    added.emplace_back(m, entity.id());
  }
  auto& list = world.resource<ShellMonitors>().monitors;  // the spawns may have moved resources
  std::vector<std::pair<shell::MonitorHandle, quorvel_ecs::Entity>> kept;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (seen[i]) {
      // Pairs the newly listed handle with the old entity; now[i] holds a value whenever seen[i]
      // is set.
      kept.emplace_back(*now[i], list[i].second);
    } else {
      QUORVEL_INFO("quorvel_shell::system", "Monitor removed ", list[i].second.debug_format());
      // Something else may have despawned the monitor entity already.
      if (world.contains_entity(list[i].second)) world.despawn(list[i].second);
    }
  }
  // New displays go at the end, which lets the next step cut them off by count: with three kept
  // and one added, the first two are the known ones.
  for (auto& a : added) kept.push_back(std::move(a));
  std::vector<std::pair<shell::MonitorHandle, quorvel_ecs::Entity>> known_now(
      kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(added.size()));
  world.resource<ShellMonitors>().monitors = std::move(kept);
  // Written only where it changed, so change detection stays meaningful.
  for (const auto& [m, e] : known_now) {
    // The entity may have been despawned elsewhere or have lost its Monitor; it is then passed
    // over, not given a new one.
    const auto* current = world.contains_entity(e) ? world.get<quorvel_window::monitor::Monitor>(e) : nullptr;
    if (!current) continue;
    auto fresh = describe(m);
    if (!(*current == fresh)) *world.get_mut<quorvel_window::monitor::Monitor>(e) = std::move(fresh);
  }
}

}  // namespace quorvel_shell::state
