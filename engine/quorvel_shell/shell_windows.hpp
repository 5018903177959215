#pragma once
// The OS windows of the window entities, with the pairings between entities and OS window
// ids. A main-thread (non-send) resource: OS windows are touched on the loop's thread only.
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"
#include "shell/window.hpp"

namespace quorvel_shell::shell_windows {

class ShellWindows {
 public:
  // Takes ownership of the OS window and pairs it with the entity.
  const std::shared_ptr<shell::Window>& insert(quorvel_ecs::Entity entity, std::unique_ptr<shell::Window> window);
  shell::Window* get_window(quorvel_ecs::Entity entity) const;
  std::optional<quorvel_ecs::Entity> get_window_entity(shell::WindowId id) const;
  // Drops both pairings and hands out the OS window; nothing when the entity had none.
  std::shared_ptr<shell::Window> remove_entity_window(quorvel_ecs::Entity entity);
  std::vector<shell::Window*> windows() const;
  bool empty() const { return windows_.empty(); }
  void clear();

 private:
  std::map<shell::WindowId, std::shared_ptr<shell::Window>> windows_;
  std::map<quorvel_ecs::Entity, shell::WindowId> entity_to_id_;
  std::map<shell::WindowId, quorvel_ecs::Entity> id_to_entity_;
};

}  // namespace quorvel_shell::shell_windows

namespace quorvel_shell {
using shell_windows::ShellWindows;
}

QUORVEL_TYPE(quorvel_shell::shell_windows::ShellWindows);
