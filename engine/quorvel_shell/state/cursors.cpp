/*
 * Hands queued cursor requests to the OS windows, building and caching custom cursors on the way.
 * Entities with a request are gathered first, then each request is taken out and applied according
 * to its kind. A NewCustom request fills the cache under its key, which is where a later
 * CachedCustom request looks, so the build must have come first.
 */
#include "quorvel_shell/state.hpp"

#include <vector>

#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_shell/shell_windows.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_shell::state {

void apply_pending_cursors(quorvel_ecs::world::World& world, const BuildCustomCursor& build) {
  using quorvel_ecs::Entity;
  using quorvel_ecs::system::query::make_query_state;
  using quorvel_ecs::system::query::query_view;
  auto* windows = world.get_non_send_resource<ShellWindows>();
  auto* cache = world.get_resource_mut<CustomCursorCache>();
  if (!windows || !cache)
    quorvel_utils::panic(std::string("quorvel_shell::state::apply_pending_cursors could not access system parameter ") +
                         (windows ? "ResMut<CustomCursorCache>" : "NonSendMut<ShellWindows>"));
  auto q = make_query_state<Entity, quorvel_ecs::With<PendingCursor>>(world);
  std::vector<Entity> pending;
  for (Entity e : query_view<Entity, quorvel_ecs::With<PendingCursor>>(q, world))
    if (world.get<PendingCursor>(e)->request) pending.push_back(e);
  for (Entity e : pending) {
    shell::Window* os = windows->get_window(e);
    if (!os) continue;  // applied once the OS window exists
    // Taken out before it is applied, so each request is tried once: after a cache miss or a
    // failed build it is gone, and the window keeps the cursor it had.
    std::optional<CursorRequest> request = std::exchange(world.get_mut<PendingCursor>(e)->request, std::nullopt);
    if (auto* cached = std::get_if<CursorRequest::CachedCustom>(&request->value)) {
      auto it = cache->cursors.find(cached->key);
      if (it == cache->cursors.end()) {
        QUORVEL_ERROR("quorvel_shell::state", "Cursor should have been cached, but was not found");
        continue;
      }
      os->set_cursor(it->second);
    } else if (auto* custom = std::get_if<CursorRequest::NewCustom>(&request->value)) {
      auto made = build(custom->source);
      if (!made) {
        QUORVEL_ERROR("quorvel_shell::state", "Could not build the custom cursor: ", made.error().debug_format());
        continue;
      }
      // Replaces an entry already under this key, so later cached requests get the newest build.
      cache->cursors.insert_or_assign(custom->key, *made);
      os->set_cursor(*made);
    } else {
      os->set_cursor(std::get<CursorRequest::System>(request->value).icon);
    }
  }
}

}  // namespace quorvel_shell::state
