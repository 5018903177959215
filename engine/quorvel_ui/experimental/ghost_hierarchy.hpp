#pragma once
// The interface tree as the entity hierarchy restricted to interface entities (`Node` or
// `GhostNode`), with ghosts passed through: a ghost's children count as children of its
// nearest interface ancestor. `UiRootNodes` and `UiChildren` are read-only system parameters.
//
// Hierarchies can hold cycles (edited by hand, or joined into a loop through the hierarchy):
// every walk here, and every walk down the tree (`UiChildren::walk`), keeps no call per level
// and leaves a loop out with one warning naming it.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_ui/ui_node.hpp"

namespace quorvel_ui::experimental::ghost_hierarchy {

using quorvel_ecs::Entity;
using quorvel_ecs::Has;
using quorvel_ecs::Option;
using quorvel_ecs::Query;
using quorvel_ecs::Ref;
using quorvel_ecs::With;
using quorvel_ecs::Without;
using quorvel_hierarchy::components::children::Children;
using quorvel_hierarchy::components::parent::Parent;

using quorvel_ecs::world::WorldId;

// Logs, once per world and loop, that the hierarchy loops through `cycle` (in walk order).
void warn_parent_cycle(WorldId world, std::span<const Entity> cycle);

// The path of a walk down from its start. Each node entered is compared with the one at the
// last power-of-two depth above it (Brent's method), so a loop on the path is found within a
// few of its lengths, at no cost per level beyond one comparison.
class WalkPath {
 public:
  explicit WalkPath(WorldId world) : world_(world) {}
  // Enters `e` `depth` levels below the start, its parent being the node last entered one level
  // up; false, with the loop warned of, when `e` is already on the path.
  bool enter(Entity e, std::size_t depth);
  bool empty() const { return path_.empty(); }

 private:
  WorldId world_;
  std::vector<Entity> path_;
};

using NodeOrGhostQuery = Query<std::tuple<Option<const Children&>, Has<GhostNode>>,
                               quorvel_ecs::query::filter::Or<With<ui_node::Node>, With<GhostNode>>>;
using ChildrenRefQuery = Query<Ref<Children>>;
using GhostQuery = Query<Entity, With<GhostNode>>;
using ParentQuery = Query<const Parent&>;

// Pending entities of a walk, room for 8 before it moves to the heap.
class EntityStack {
 public:
  void push(Entity e) {
    if (size_ < inline_.size() && heap_.empty()) {
      inline_[size_++] = e;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + size_);
    heap_.push_back(e);
    ++size_;
  }
  Entity pop() {
    --size_;
    if (heap_.empty()) return inline_[size_];
    Entity e = heap_.back();
    heap_.pop_back();
    return e;
  }
  bool empty() const { return size_ == 0; }
  bool spilled() const { return !heap_.empty(); }

 private:
  std::array<Entity, 8> inline_{};
  std::vector<Entity> heap_;
  std::size_t size_ = 0;
};

class UiChildren;

// A node's interface children in hierarchy order, ghosts replaced by their own.
class ChildIter {
 public:
  ChildIter(const UiChildren& owner, Entity entity);
  std::optional<Entity> next();

 private:
  const UiChildren* owner_;
  Entity from_;
  EntityStack stack_;
  // Ghosts nested below `from_`: their depths, and their path once one is met.
  std::vector<std::pair<Entity, std::size_t>> ghost_stack_;
  std::optional<WalkPath> ghost_path_;
};

class UiChildren {
 public:
  UiChildren(NodeOrGhostQuery interface_entities, ChildrenRefQuery children, GhostQuery ghosts, ParentQuery parents,
             WorldId world = {0})
      : interface_entities_(std::move(interface_entities)),
        children_(std::move(children)),
        ghosts_(std::move(ghosts)),
        parents_(std::move(parents)),
        world_(world) {}

  ChildIter children_of(Entity entity) const { return ChildIter(*this, entity); }
  ChildIter flattened_children(Entity entity) const { return children_of(entity); }
  template <class F>
  void for_each_child(Entity entity, F&& f) const {
    ChildIter it = children_of(entity);
    while (auto c = it.next()) f(*c);
  }
  std::vector<Entity> children_list(Entity entity) const {
    std::vector<Entity> out;
    for_each_child(entity, [&](Entity c) { out.push_back(c); });
    return out;
  }
  // The nearest ancestor that is not a ghost (not necessarily an interface entity).
  std::optional<Entity> ui_parent_of(Entity entity) const;
  std::optional<Entity> interface_parent(Entity entity) const { return ui_parent_of(entity); }
  // The ghosts between the entity and its interface children, in pre-order.
  std::vector<Entity> ghosts_below(Entity entity) const;
  std::vector<Entity> ghost_descendants(Entity entity) const { return ghosts_below(entity); }
  bool children_changed(Entity entity) const;
  bool is_ghost(Entity entity) const { return ghosts_.contains(entity); }
  bool is_interface_entity(Entity entity) const { return interface_entities_.contains(entity); }
  WorldId world() const { return world_; }

  // Pre-order from `root` with an explicit stack, so any depth the memory holds is walked.
  // `visit(entity, state, emit)` calls `emit(child, child_state)` for the children to walk
  // below the entity, in order; a child already on the path (a loop) is left out.
  template <class S, class F>
  void walk(Entity root, S state, F&& visit) const {
    struct Pending {
      Entity entity;
      std::size_t depth;
      S state;
    };
    std::vector<Pending> pending, emitted;
    pending.push_back({root, 0, std::move(state)});
    WalkPath path(world_);
    while (!pending.empty()) {
      Pending p = std::move(pending.back());
      pending.pop_back();
      if (!path.enter(p.entity, p.depth)) continue;
      visit(p.entity, p.state, [&](Entity child, S child_state) {
        emitted.push_back({child, p.depth + 1, std::move(child_state)});
      });
      while (!emitted.empty()) {
        pending.push_back(std::move(emitted.back()));
        emitted.pop_back();
      }
    }
  }

 private:
  friend class ChildIter;
  bool own_children_changed(Entity entity) const;
  template <class F>
  bool ghosts_below_until(Entity entity, F&& f) const;

  NodeOrGhostQuery interface_entities_;
  ChildrenRefQuery children_;
  GhostQuery ghosts_;
  ParentQuery parents_;
  WorldId world_;
};

using RootNodeQuery = Query<Entity, std::tuple<With<ui_node::Node>, Without<Parent>>>;
using RootGhostQuery = Query<Entity, std::tuple<With<GhostNode>, Without<Parent>>>;
using AllNodesQuery = Query<Entity, With<ui_node::Node>>;

class UiRootNodes {
 public:
  UiRootNodes(RootNodeQuery roots, RootGhostQuery ghost_roots, AllNodesQuery nodes, UiChildren children)
      : roots_(std::move(roots)),
        ghost_roots_(std::move(ghost_roots)),
        nodes_(std::move(nodes)),
        children_(std::move(children)) {}
  // Parentless nodes, then the node children of parentless ghosts.
  template <class F>
  void for_each_root(F&& f) const {
    for (Entity e : roots_) f(e);
    for (Entity g : ghost_roots_) {
      children_.for_each_child(g, [&](Entity c) {
        if (nodes_.contains(c)) f(c);
      });
    }
  }
  std::vector<Entity> roots() const {
    std::vector<Entity> out;
    for_each_root([&](Entity e) { out.push_back(e); });
    return out;
  }
  const UiChildren& ui_children() const { return children_; }

 private:
  RootNodeQuery roots_;
  RootGhostQuery ghost_roots_;
  AllNodesQuery nodes_;
  UiChildren children_;
};

}  // namespace quorvel_ui::experimental::ghost_hierarchy

namespace quorvel_ui {
using experimental::ghost_hierarchy::UiChildren;
using experimental::ghost_hierarchy::UiRootNodes;
}  // namespace quorvel_ui

QUORVEL_TYPE(quorvel_ui::experimental::ghost_hierarchy::UiChildren);
QUORVEL_TYPE(quorvel_ui::experimental::ghost_hierarchy::UiRootNodes);

namespace quorvel_ecs::system::system_param {
template <class P, class Members>
struct UiGroupParamTraits {
  using Inner = SystemParamTraits<Members>;
  using State = typename Inner::State;
  static constexpr bool kHasCheck = Inner::kHasCheck;
  static constexpr bool kHasDeferred = false;
  static constexpr bool kSeesArchetypes = true;
  static State init(World& world, SystemMetadata& meta) { return Inner::init(world, meta); }
  static void new_archetype(State& s, const Archetype& a, SystemMetadata& meta) { Inner::new_archetype(s, a, meta); }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    return Inner::check(s, meta, world);
  }
  static P fetch(State& s, const SystemMetadata& meta, SharedWorldView world, Tick this_run) {
    if constexpr (std::is_same_v<P, quorvel_ui::UiChildren>) {
      return std::apply([&](auto&&... m) { return P(std::move(m)..., world.id()); },
                        Inner::fetch(s, meta, world, this_run));
    } else {
      return std::make_from_tuple<P>(Inner::fetch(s, meta, world, this_run));
    }
  }
  static void apply(State&, const SystemMetadata&, World&) {}
  static void queue(State&, const SystemMetadata&, DeferredWorldView) {}
};
template <>
struct SystemParamTraits<quorvel_ui::UiChildren>
    : UiGroupParamTraits<quorvel_ui::UiChildren, std::tuple<quorvel_ui::experimental::ghost_hierarchy::NodeOrGhostQuery,
                                                            quorvel_ui::experimental::ghost_hierarchy::ChildrenRefQuery,
                                                            quorvel_ui::experimental::ghost_hierarchy::GhostQuery,
                                                            quorvel_ui::experimental::ghost_hierarchy::ParentQuery>> {};
template <>
struct SystemParamTraits<quorvel_ui::UiRootNodes>
    : UiGroupParamTraits<quorvel_ui::UiRootNodes,
                         std::tuple<quorvel_ui::experimental::ghost_hierarchy::RootNodeQuery,
                                    quorvel_ui::experimental::ghost_hierarchy::RootGhostQuery,
                                    quorvel_ui::experimental::ghost_hierarchy::AllNodesQuery, quorvel_ui::UiChildren>> {
};
}  // namespace quorvel_ecs::system::system_param
