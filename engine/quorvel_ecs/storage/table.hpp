#pragma once
// Tables: the rows of every entity that shares one set of table-stored components.
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/storage/table/column.hpp"

namespace quorvel_ecs::storage::table {

using entity::TableId;
using entity::TableRow;

struct RowMoveResult {
  TableRow new_row;
  std::optional<Entity> swapped_entity;
};

class Table {
 public:
  Table() = default;
  Table(Table&&) noexcept = default;
  Table(const Table&) = delete;
  ~Table();

  TableRow allocate(Entity entity) {
    if (entities_.size() == entities_.capacity()) reserve(1);
    TableRow row = TableRow(entities_.size());
    entities_.push_back(entity);
    // The caller initialises every column of the row before anything reads it.
    for (TableColumn& c : columns_) {
      c.added_tick(row) = Tick(0);
      c.changed_tick(row) = Tick(0);
    }
    return row;
  }
  void reserve(size_t additional);
  std::optional<Entity> swap_remove(TableRow row);
  RowMoveResult move_row_to(TableRow row, Table& destination);
  RowMoveResult move_row_dropping_missing(TableRow row, Table& destination);
  // The caller has already moved out the values of the columns the destination lacks.
  RowMoveResult move_row_forgetting_missing(TableRow row, Table& destination);

  TableColumn* get_column(ComponentId id) {
    if (id >= sparse_.size() || sparse_[id] == kAbsent) return nullptr;
    return &columns_[sparse_[id]];
  }
  const TableColumn* get_column(ComponentId id) const {
    if (id >= sparse_.size() || sparse_[id] == kAbsent) return nullptr;
    return &columns_[sparse_[id]];
  }
  // Unchecked: the caller knows the table has the column.
  TableColumn& column_unchecked(ComponentId id) { return columns_[sparse_[id]]; }
  bool has_column(ComponentId id) const { return get_column(id) != nullptr; }
  const std::vector<ComponentId>& component_ids() const { return ids_; }
  std::vector<TableColumn>& columns() { return columns_; }

  size_t entity_count() const { return entities_.size(); }
  size_t capacity() const { return entities_.capacity(); }
  bool is_empty() const { return entities_.empty(); }
  const std::vector<Entity>& entities() const { return entities_; }
  void check_change_ticks(Tick now);

  // Built by the registry only.
  void add_column(ComponentId id, const component::ComponentInfo& info);
  void finish_build();

 private:
  static constexpr uint32_t kAbsent = 0xFFFFFFFFu;
  // Per destination table: the column pairs both tables have, the source's columns the
  // destination lacks, and the destination's columns no source column fills.
  struct ColumnPair {
    uint32_t from;
    uint32_t to;
  };
  struct MoveMap {
    const Table* destination;
    std::vector<ColumnPair> shared;
    std::vector<uint32_t> missing;
    std::vector<uint32_t> unfilled;
  };
  const MoveMap& move_map(const Table& destination) {
    if (last_move_map_ < move_maps_.size() && move_maps_[last_move_map_].destination == &destination) [[likely]] {
      return move_maps_[last_move_map_];
    }
    return find_move_map(destination);
  }
  const MoveMap& find_move_map(const Table& destination);
  template <int Missing>
  RowMoveResult move_row(TableRow row, Table& destination);

  std::vector<TableColumn> columns_;
  std::vector<ComponentId> ids_;
  std::vector<uint32_t> sparse_;
  std::vector<Entity> entities_;
  std::vector<MoveMap> move_maps_;
  size_t last_move_map_ = 0;
};

struct IdListHash {
  size_t operator()(const std::vector<ComponentId>& ids) const;
};

class TableRegistry {
 public:
  TableRegistry();
  TableId get_id_or_insert(const std::vector<ComponentId>& ids, const component::Components& components);
  Table& get(TableId id) { return tables_[id]; }
  const Table& get(TableId id) const { return tables_[id]; }
  size_t len() const { return tables_.size(); }
  void check_change_ticks(Tick now);
  auto begin() { return tables_.begin(); }
  auto end() { return tables_.end(); }

 private:
  std::deque<Table> tables_;
  std::unordered_map<std::vector<ComponentId>, TableId, IdListHash> by_components_;
};

}  // namespace quorvel_ecs::storage::table
