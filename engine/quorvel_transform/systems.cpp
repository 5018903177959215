#include "quorvel_transform/systems.hpp"

#include <algorithm>

#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_transform/components.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_transform::systems {

namespace {

using components::GlobalTransform;
using components::Transform;
using detail::TableColumns;
using quorvel_ecs::storage::table::TableColumn;
using quorvel_hierarchy::components::Children;
using quorvel_hierarchy::components::Parent;

template <class T>
T& at(TableColumn* column, size_t row) {
  return *static_cast<T*>(column->get(row));
}

[[noreturn]] void panic_malformed(Entity named, Entity descended_from) {
  quorvel_utils::panic(
      "assertion `left == right` failed: Malformed hierarchy. This probably means that your hierarchy has been "
      "improperly maintained, or contains a cycle\n  left: " +
      named.debug_format() + "\n right: " + descended_from.debug_format());
}

// Walks the subtree below one root depth first, in pre-order, children in list order.
// The stack replaces recursion so that a deep chain cannot overflow a worker's stack.
class TreeWalker {
 public:
  TreeWalker(const World& world, const detail::ColumnCache& columns, Tick last_run, Tick this_run)
      : world_(&world), columns_(&columns), last_run_(last_run), this_run_(this_run) {}
  TreeWalker(const TreeWalker& other)
      : world_(other.world_), columns_(other.columns_), last_run_(other.last_run_), this_run_(other.this_run_) {}

  void walk(Entity root, const Children& children, const GlobalTransform* root_global, bool root_changed) {
    stack_.clear();
    stack_.push_back(Frame{children.begin(), children.end(), root, root_global, root_changed});
    const auto& entities = world_->entities();
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.end) {
        stack_.pop_back();
        continue;
      }
      const Entity child = *top.next++;
      const Entity from = top.entity;
      const GlobalTransform* parent_global = top.global;
      const bool parent_changed = top.changed;
      // The link: a live entity with Parent and GlobalTransform, else skipped.
      auto location = entities.get(child);
      if (!location) continue;
      const TableColumns& cols = (*columns_)[location->table_id];
      if (!cols.parent || !cols.global) continue;
      const size_t row = location->table_row;
      const Entity named = at<Parent>(cols.parent, row).parent;
      if (named != from) panic_malformed(named, from);
      const bool flag = parent_changed || cols.parent->changed_tick(row).is_newer_than(last_run_, this_run_);
      // The descent stops at an entity without a Transform.
      if (!cols.transform) continue;
      const bool changed = cols.transform->changed_tick(row).is_newer_than(last_run_, this_run_) || flag ||
                           cols.global->added_tick(row).is_newer_than(last_run_, this_run_);
      GlobalTransform& global = at<GlobalTransform>(cols.global, row);
      if (changed) {
        global = GlobalTransform::compose(*parent_global, at<Transform>(cols.transform, row));
        cols.global->changed_tick(row) = this_run_;
      }
      if (!cols.children) continue;
      const Children& grandchildren = at<Children>(cols.children, row);
      stack_.push_back(Frame{grandchildren.begin(), grandchildren.end(), child, &global, changed});
    }
  }

 private:
  struct Frame {
    const Entity* next;
    const Entity* end;
    Entity entity;
    const GlobalTransform* global;
    bool changed;
  };
  const World* world_;
  const detail::ColumnCache* columns_;
  Tick last_run_;
  Tick this_run_;
  std::vector<Frame> stack_;  // per task: copies start empty
};

}  // namespace

const TaskPool& compute_task_pool() { return quorvel_tasks::usages::ComputeTaskPool::get(); }

void SyncSimpleTransformsState::init(World& w) {
  world = w.id();
  ids.init(w);
  changed = detail::TableMatcher({ids.transform, ids.global}, {ids.parent, ids.children});
  parent_removals.init(ids.parent);
}

void PropagateTransformsState::init(World& w) {
  world = w.id();
  ids.init(w);
  roots = detail::TableMatcher({ids.children, ids.transform, ids.global}, {ids.parent});
  parent_removals.init(ids.parent);
}

void run_sync_simple_transforms(World& world, SyncSimpleTransformsState& state, Tick last_run, Tick this_run,
                                const TaskPool& pool) {
  detail::check_world(world, state.world);
  state.changed.update(world);
  state.columns.update(world, state.ids);
  const detail::ColumnCache& columns = state.columns;
  auto visit = [&columns, last_run, this_run](uint32_t table, size_t begin, size_t end) {
    const TableColumns& cols = columns[table];
    for (size_t row = begin; row < end; ++row) {
      if (cols.transform->changed_tick(row).is_newer_than(last_run, this_run) ||
          cols.global->added_tick(row).is_newer_than(last_run, this_run)) {
        at<GlobalTransform>(cols.global, row) = GlobalTransform::from_transform(at<Transform>(cols.transform, row));
        cols.global->changed_tick(row) = this_run;
      }
    }
  };
  detail::for_each_table_batch(pool, world, state.changed.tables(), visit);

  // Entities that just left a hierarchy, unless the first pass already handled them.
  state.parent_removals.read(world, [&](Entity e) {
    auto location = world.entities().get(e);
    if (!location) return;
    const TableColumns& cols = columns[location->table_id];
    if (!cols.transform || !cols.global || cols.parent || cols.children) return;
    const size_t row = location->table_row;
    if (cols.transform->changed_tick(row).is_newer_than(last_run, this_run) ||
        cols.global->added_tick(row).is_newer_than(last_run, this_run)) {
      return;
    }
    at<GlobalTransform>(cols.global, row) = GlobalTransform::from_transform(at<Transform>(cols.transform, row));
    cols.global->changed_tick(row) = this_run;
  });
}

void run_propagate_transforms(World& world, PropagateTransformsState& state, Tick last_run, Tick this_run,
                              const TaskPool& pool) {
  detail::check_world(world, state.world);
  state.roots.update(world);
  state.columns.update(world, state.ids);
  std::vector<Entity>& orphans = state.orphans;
  orphans.clear();
  state.parent_removals.read(world, [&](Entity e) { orphans.push_back(e); });
  std::sort(orphans.begin(), orphans.end());

  const detail::ColumnCache& columns = state.columns;
  const std::vector<Entity>& sorted_orphans = orphans;
  auto& tables = world.storages().tables;
  auto visit = [&columns, &sorted_orphans, &tables, walker = TreeWalker(world, columns, last_run, this_run), last_run,
                this_run](uint32_t table_id, size_t begin, size_t end) mutable {
    const TableColumns& cols = columns[table_id];
    const auto& entities = tables.get(table_id).entities();
    for (size_t row = begin; row < end; ++row) {
      const Entity root = entities[row];
      const bool changed = cols.transform->changed_tick(row).is_newer_than(last_run, this_run) ||
                           cols.global->added_tick(row).is_newer_than(last_run, this_run) ||
                           std::binary_search(sorted_orphans.begin(), sorted_orphans.end(), root);
      GlobalTransform& global = at<GlobalTransform>(cols.global, row);
      if (changed) {
        global = GlobalTransform::from_transform(at<Transform>(cols.transform, row));
        cols.global->changed_tick(row) = this_run;
      }
      walker.walk(root, at<Children>(cols.children, row), &global, changed);
    }
  };
  detail::for_each_table_batch(pool, world, state.roots.tables(), visit);
}

void sync_simple_transforms(SyncSimpleTransformsParam param) {
  run_sync_simple_transforms(*param.world, *param.state, param.last_run, param.this_run, compute_task_pool());
}

void propagate_transforms(PropagateTransformsParam param) {
  run_propagate_transforms(*param.world, *param.state, param.last_run, param.this_run, compute_task_pool());
}

}  // namespace quorvel_transform::systems

namespace quorvel_ecs::system::system_param {

namespace {
using quorvel_ecs::query::fetch::Option;
using quorvel_ecs::query::filter::With;
using quorvel_ecs::query::filter::Without;
using quorvel_hierarchy::components::Children;
using quorvel_hierarchy::components::Parent;
using quorvel_transform::components::GlobalTransform;
using quorvel_transform::components::Transform;

template <class D, class F>
void add_query(std::vector<quorvel_ecs::query::QueryState>& out, World& world, SystemMetadata& meta) {
  out.push_back(SystemParamTraits<quorvel_ecs::Query<D, F>>::init(world, meta));
}
}  // namespace

template <>
auto SystemParamTraits<quorvel_transform::systems::SyncSimpleTransformsParam>::init(World& world, SystemMetadata& meta)
    -> State {
  State state;
  add_query<std::tuple<const Transform&, Mut<GlobalTransform>>, std::tuple<Without<Parent>, Without<Children>>>(
      state.queries, world, meta);
  state.core.init(world);
  return state;
}

template <>
auto SystemParamTraits<quorvel_transform::systems::PropagateTransformsParam>::init(World& world, SystemMetadata& meta)
    -> State {
  State state;
  add_query<std::tuple<Entity, const Children&, Ref<Transform>, Mut<GlobalTransform>>, Without<Parent>>(state.queries,
                                                                                                        world, meta);
  add_query<std::tuple<Ref<Transform>, Mut<GlobalTransform>, Option<const Children&>>, With<Parent>>(state.queries,
                                                                                                     world, meta);
  add_query<std::tuple<Entity, Ref<Parent>>, With<GlobalTransform>>(state.queries, world, meta);
  state.core.init(world);
  return state;
}

}  // namespace quorvel_ecs::system::system_param
