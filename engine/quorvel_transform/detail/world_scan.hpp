#pragma once
// What the transform systems need of queries, over the world's tables directly: matched
// tables in archetype order, per-table columns of the four transform and link components,
// the reader of removed `Parent`s and the default batching of parallel iteration.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_tasks/task_pool.hpp"

namespace quorvel_transform::detail {

using quorvel_ecs::ComponentId;
using quorvel_ecs::Entity;
using quorvel_ecs::Tick;
using quorvel_ecs::World;
using quorvel_ecs::storage::table::TableColumn;

// The transform components' ids in one world.
struct TransformIds {
  ComponentId transform = 0;
  ComponentId global = 0;
  ComponentId parent = 0;
  ComponentId children = 0;
  void init(World& world);
};

// The columns of one table (null when the table lacks the component).
struct TableColumns {
  TableColumn* transform = nullptr;
  TableColumn* global = nullptr;
  TableColumn* parent = nullptr;
  TableColumn* children = nullptr;
};

// Table ids whose archetypes have every `with` id and no `without` id, in the order the
// archetypes were created; each table once. Brought up to date before each run.
class TableMatcher {
 public:
  TableMatcher() = default;
  TableMatcher(std::vector<ComponentId> with, std::vector<ComponentId> without)
      : with_(std::move(with)), without_(std::move(without)) {}
  void update(const World& world);
  std::span<const uint32_t> tables() const { return tables_; }

 private:
  std::vector<ComponentId> with_;
  std::vector<ComponentId> without_;
  uint32_t seen_ = 0;
  std::vector<uint32_t> tables_;
};

// The columns of every table, grown as tables appear (table and column addresses are stable).
class ColumnCache {
 public:
  void update(World& world, const TransformIds& ids);
  const TableColumns& operator[](uint32_t table) const { return tables_[table]; }

 private:
  std::vector<TableColumns> tables_;
};

// Reads, oldest first, the entities that lost one component since this reader last read.
class RemovedReader {
 public:
  void init(ComponentId component) { component_ = component; }
  template <class F>
  void read(World& world, F&& f) {
    auto* queue = world.removed_components().get(component_);
    if (!queue) return;
    for (const auto* seq : {&queue->older_events, &queue->newer_events}) {
      for (const auto& e : seq->events) {
        if (e.id >= position_) f(e.event.entity);
      }
    }
    position_ = queue->event_count;
  }

 private:
  ComponentId component_ = 0;
  size_t position_ = 0;
};

// Refuses a state made for another world.
void check_world(const World& world, quorvel_ecs::world::WorldId state_world);

// Calls `visit(table, begin, end)` over every matched table's rows, as parallel query
// iteration batches them: below two threads all on this thread; otherwise the largest
// table divided by the thread count (rounded up, at least 1) is the batch size B, tables of
// at least B rows split into ranges of B, smaller ones gathered into tasks of at least B
// rows or 128 tables. Every task has its own copy of `visit`.
template <class F>
void for_each_table_batch(const quorvel_tasks::task_pool::TaskPool& pool, World& world,
                          std::span<const uint32_t> matched, F visit) {
  auto& tables = world.storages().tables;
  const size_t threads = pool.thread_num();
  if (threads < 2) {
    for (uint32_t id : matched) visit(id, size_t(0), tables.get(id).entity_count());
    return;
  }
  pool.scope([&](quorvel_tasks::task_pool::Scope<void>& scope) {
    size_t largest = 0;
    for (uint32_t id : matched) largest = std::max(largest, tables.get(id).entity_count());
    const size_t batch = std::max<size_t>(1, (largest + threads - 1) / threads);
    std::array<uint32_t, 128> pending;
    size_t count = 0, sum = 0;
    auto spawn_pending = [&] {
      scope.spawn([visit, &tables, pending, count]() mutable {
        for (size_t i = 0; i < count; ++i) visit(pending[i], size_t(0), tables.get(pending[i]).entity_count());
      });
      count = 0;
      sum = 0;
    };
    for (uint32_t id : matched) {
      const size_t rows = tables.get(id).entity_count();
      if (rows == 0) continue;
      if (rows >= batch) {
        for (size_t begin = 0; begin < rows; begin += batch) {
          size_t end = std::min(rows, begin + batch);
          scope.spawn([visit, id, begin, end]() mutable { visit(id, begin, end); });
        }
        continue;
      }
      pending[count++] = id;
      sum += rows;
      if (sum >= batch || count == pending.size()) spawn_pending();
    }
    if (count) spawn_pending();
  });
}

}  // namespace quorvel_transform::detail
