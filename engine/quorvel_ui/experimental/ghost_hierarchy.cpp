#include "quorvel_ui/experimental/ghost_hierarchy.hpp"

#include "quorvel_utils/log.hpp"

namespace quorvel_ui::experimental::ghost_hierarchy {

void warn_depth_guard(Entity entity) {
  QUORVEL_WARN_ONCE("quorvel_ui::layout", "Interface hierarchy below ", entity.to_string(), " is more than ",
                    std::to_string(kMaxUiDepth),
                    " levels deep, most likely a Parent cycle; the walk stops there and the nodes below are left out.");
}

ChildIter::ChildIter(const UiChildren& owner, Entity entity) : owner_(&owner), from_(entity) {
  auto item = owner.interface_entities_.get(entity);
  if (!item) return;
  auto [children, ghost] = item.value().get();
  (void)ghost;
  if (!children) return;
  auto span = children->span();
  for (auto it = span.rbegin(); it != span.rend(); ++it) stack_.push(*it);
}

std::optional<Entity> ChildIter::next() {
  while (!stack_.empty()) {
    Entity c = stack_.pop();
    auto item = owner_->interface_entities_.get(c);
    if (!item) continue;
    auto [children, ghost] = item.value().get();
    if (!ghost) return c;
    if (!children) continue;
    // Ghosts are spliced in without recursion, so a ghost cycle would never end on its own.
    if (++ghosts_ > kMaxUiDepth) {
      warn_depth_guard(from_);
      while (!stack_.empty()) stack_.pop();
      return std::nullopt;
    }
    auto span = children->span();
    for (auto it = span.rbegin(); it != span.rend(); ++it) stack_.push(*it);
  }
  return std::nullopt;
}

std::optional<Entity> UiChildren::ui_parent_of(Entity entity) const {
  Entity x = entity;
  for (std::size_t depth = 0; depth <= kMaxUiDepth; ++depth) {
    auto parent = parents_.get(x);
    if (!parent) return std::nullopt;
    Entity p = parent.value().get().get();
    if (!ghosts_.contains(p)) return p;
    x = p;
  }
  warn_depth_guard(entity);
  return std::nullopt;
}

template <class F>
bool UiChildren::ghosts_below_until(Entity entity, std::size_t depth, F&& f) const {
  if (depth > kMaxUiDepth) {
    warn_depth_guard(entity);
    return false;
  }
  auto children = children_.get(entity);
  if (!children) return false;
  for (Entity c : children.value().get()->span()) {
    if (!ghosts_.contains(c)) continue;
    if (f(c)) return true;
    if (ghosts_below_until(c, depth + 1, f)) return true;
  }
  return false;
}

std::vector<Entity> UiChildren::ghosts_below(Entity entity) const {
  std::vector<Entity> out;
  ghosts_below_until(entity, 0, [&](Entity g) {
    out.push_back(g);
    return false;
  });
  return out;
}

bool UiChildren::own_children_changed(Entity entity) const {
  auto children = children_.get(entity);
  return children && children.value().get().is_changed();
}

bool UiChildren::children_changed(Entity entity) const {
  if (own_children_changed(entity)) return true;
  return ghosts_below_until(entity, 0, [&](Entity g) { return own_children_changed(g); });
}

}  // namespace quorvel_ui::experimental::ghost_hierarchy
