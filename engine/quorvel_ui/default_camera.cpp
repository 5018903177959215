/*
 * Picks the camera for interface trees that name none: exactly one marked camera settles it, and
 * otherwise the cameras drawing to the primary window compete.
 */
#include "quorvel_ui/default_camera.hpp"

#include <atomic>

#include "quorvel_utils/log.hpp"

namespace quorvel_ui::ui_node {

namespace default_camera_detail {
std::atomic<bool> g_warn_marked{true};
}

std::optional<Entity> DefaultUiCamera::get() const {
  std::optional<Entity> marked;
  std::size_t count = 0;
  for (Entity e : marked_) {
    if (count++ == 0) marked = e;
  }
  if (count == 1) return marked;
  // The exchange lets only the first such call in the process log; with several marks the search
  // below runs as if none were set.
  if (count > 1 && default_camera_detail::g_warn_marked.exchange(false, std::memory_order_relaxed)) {
    QUORVEL_WARN("quorvel_ui::ui_node",
                 "Two or more Entities with IsDefaultUiCamera found when only one Camera with this marker is allowed.");
  }
  std::optional<Entity> best;
  std::int64_t best_order = 0;
  for (auto [e, camera] : cameras_) {
    const auto* ref = std::get_if<quorvel_window::window::WindowRef>(&camera.target.value);
    if (!ref) continue;
    bool on_primary = std::holds_alternative<quorvel_window::window::WindowRef::Primary>(ref->value);
    // A reference that is not Primary names a window entity, which may still be the primary
    // window.
    if (!on_primary) on_primary = primary_.contains(std::get<Entity>(ref->value));
    if (!on_primary) continue;
    if (!best || camera.order > best_order || (camera.order == best_order && e.to_bits() > best->to_bits())) {
      best = e;
      best_order = camera.order;
    }
  }
  return best;
}

}  // namespace quorvel_ui::ui_node
