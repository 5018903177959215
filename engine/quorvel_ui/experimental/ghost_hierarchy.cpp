/*
 * Flattens the entity hierarchy into the interface tree, replacing each ghost by what lies below
 * it. Walks down pair a stack of pending entities with a WalkPath, which needs each entity's depth
 * to cut loops; the walk up in ui_parent_of keeps its own moving mark instead. Children lists are
 * pushed in reverse, so popping gives back hierarchy order.
 */
#include "quorvel_ui/experimental/ghost_hierarchy.hpp"

#include <algorithm>
#include <bit>

#include "quorvel_ecs/entity_cycle.hpp"

namespace quorvel_ui::experimental::ghost_hierarchy {

void warn_parent_cycle(WorldId world, std::span<const Entity> cycle) {
  quorvel_ecs::entity_cycle::report_cycle(world, "The interface's walk along Parent", cycle);
}

bool WalkPath::enter(Entity e, std::size_t depth) {
  // Drops the branch walked before, leaving just the ancestors of e; this holds only if its parent
  // was the last node entered at depth - 1.
  path_.resize(depth);
  if (depth > 0) {
    // The mark stays below depth, so the index is valid: depth 6 gives bit_floor(5) = 4. Going
    // round a loop A, B, C from A at depth 0, B at depth 7 is the first to equal its mark,
    // path_[4], and path_[4..6] names the loop as B, C, A. Until then the loop's nodes are entered
    // again.
    const std::size_t mark = depth == 1 ? 0 : std::bit_floor(depth - 1);
    if (path_[mark] == e) {
      warn_parent_cycle(world_, std::span<const Entity>(path_).subspan(mark));
      return false;
    }
  }
  path_.push_back(e);
  return true;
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
  // The entity's own children first, then those of the ghosts among them, depth first.
  for (;;) {
    Entity c;
    std::size_t depth;
    if (!ghost_stack_.empty()) {
      std::tie(c, depth) = ghost_stack_.back();
      ghost_stack_.pop_back();
    } else if (!stack_.empty()) {
      c = stack_.pop();
      depth = 1;
    } else {
      return std::nullopt;
    }
    auto item = owner_->interface_entities_.get(c);
    // A child with neither Node nor GhostNode fails the query, which also hides everything below
    // it from the walk.
    if (!item) continue;
    auto [children, ghost] = item.value().get();
    if (!ghost) return c;
    if (!children) continue;
    // Ghosts are spliced in without recursion, so a ghost loop would never end on its own.
    if (!ghost_path_) {
      ghost_path_.emplace(owner_->world_);
      ghost_path_->enter(from_, 0);
    }
    if (!ghost_path_->enter(c, depth)) continue;
    auto span = children->span();
    for (auto it = span.rbegin(); it != span.rend(); ++it) ghost_stack_.emplace_back(*it, depth + 1);
  }
}

std::optional<Entity> UiChildren::ui_parent_of(Entity entity) const {
  // Up through ghosts, with Brent's method against a loop of them.
  Entity x = entity, mark = entity;
  std::size_t power = 1, steps = 0;
  for (;;) {
    auto parent = parents_.get(x);
    if (!parent) return std::nullopt;
    Entity p = parent.value().get().get();
    if (!ghosts_.contains(p)) return p;
    if (p == mark) {
      // Every ghost of the loop has a parent: the walk up just went through each.
      std::vector<Entity> cycle{mark};
      for (Entity y = parents_.get(mark).value().get().get(); y != mark; y = parents_.get(y).value().get().get())
        cycle.push_back(y);
      warn_parent_cycle(world_, cycle);
      return std::nullopt;
    }
    // The mark jumps to the current ghost after 1, 2, 4 and more steps, so it ends up inside a
    // loop that was entered from outside, and then stays long enough for a full round.
    if (++steps == power) {
      mark = p;
      power *= 2;
      steps = 0;
    }
    x = p;
  }
}

template <class F>
bool UiChildren::ghosts_below_until(Entity entity, F&& f) const {
  auto children = children_.get(entity);
  if (!children) return false;
  auto span = children.value().get()->span();
  // Without a ghost among the direct children there is nothing to walk, so the stack and path are
  // not built.
  if (std::none_of(span.begin(), span.end(), [&](Entity c) { return ghosts_.contains(c); })) return false;
  std::vector<std::pair<Entity, std::size_t>> pending;
  for (auto it = span.rbegin(); it != span.rend(); ++it) pending.emplace_back(*it, 1);
  WalkPath path(world_);
  path.enter(entity, 0);
  while (!pending.empty()) {
    auto [c, depth] = pending.back();
    pending.pop_back();
    if (!ghosts_.contains(c)) continue;
    if (!path.enter(c, depth)) continue;
    if (f(c)) return true;
    auto below = children_.get(c);
    if (!below) continue;
    auto list = below.value().get()->span();
    for (auto it = list.rbegin(); it != list.rend(); ++it) pending.emplace_back(*it, depth + 1);
  }
  return false;
}

std::vector<Entity> UiChildren::ghosts_below(Entity entity) const {
  std::vector<Entity> out;
  ghosts_below_until(entity, [&](Entity g) {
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
  // A child added under a ghost alters that ghost's Children and not the entity's, so the ghosts
  // are asked in turn until one reports a change.
  return ghosts_below_until(entity, [&](Entity g) { return own_children_changed(g); });
}

}  // namespace quorvel_ui::experimental::ghost_hierarchy
