#include "quorvel_shell/shell_windows.hpp"

namespace quorvel_shell {

const std::shared_ptr<shell::Window>& ShellWindows::insert(quorvel_ecs::Entity entity,
                                                           std::unique_ptr<shell::Window> window) {
  shell::WindowId id = window->id();
  // A window entity that is given a new OS window gives up its old one.
  if (auto old = entity_to_id_.find(entity); old != entity_to_id_.end()) {
    windows_.erase(old->second);
    id_to_entity_.erase(old->second);
  }
  auto& slot = windows_[id];
  slot = std::shared_ptr<shell::Window>(std::move(window));
  entity_to_id_[entity] = id;
  id_to_entity_[id] = entity;
  return slot;
}

shell::Window* ShellWindows::get_window(quorvel_ecs::Entity entity) const {
  auto id = entity_to_id_.find(entity);
  if (id == entity_to_id_.end()) return nullptr;
  auto w = windows_.find(id->second);
  return w == windows_.end() ? nullptr : w->second.get();
}

std::optional<quorvel_ecs::Entity> ShellWindows::get_window_entity(shell::WindowId id) const {
  auto it = id_to_entity_.find(id);
  if (it == id_to_entity_.end()) return std::nullopt;
  return it->second;
}

std::shared_ptr<shell::Window> ShellWindows::remove_entity_window(quorvel_ecs::Entity entity) {
  auto it = entity_to_id_.find(entity);
  if (it == entity_to_id_.end()) return nullptr;
  shell::WindowId id = it->second;
  entity_to_id_.erase(it);
  id_to_entity_.erase(id);
  auto w = windows_.find(id);
  if (w == windows_.end()) return nullptr;
  std::shared_ptr<shell::Window> out = std::move(w->second);
  windows_.erase(w);
  return out;
}

std::vector<shell::Window*> ShellWindows::windows() const {
  std::vector<shell::Window*> out;
  out.reserve(windows_.size());
  for (const auto& [id, w] : windows_) out.push_back(w.get());
  return out;
}

void ShellWindows::clear() {
  windows_.clear();
  entity_to_id_.clear();
  id_to_entity_.clear();
}

}  // namespace quorvel_shell
