#pragma once
// Tables: the rows of every entity that shares one set of table-stored components.
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/storage/table/column.hpp"

namespace quorvel_ecs::storage::table {

using entity::TableId;
using entity::TableRow;

// Eight bytes, so that it comes back in a register. When `swapped`, the source's last row
// moved into the emptied one (its entity is the source's at that row now).
struct RowMoveResult {
  TableRow new_row;
  bool swapped;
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
    for (TableColumn& c : columns_) c.ticks(row) = ComponentTicks{};
    return row;
  }
  void reserve(size_t additional);
  std::optional<Entity> swap_remove(TableRow row);
  // As swap_remove, true when the last row moved into `row`; inlined where it is hot
  // (storage/table/swap_remove.hpp).
  bool swap_remove_row(TableRow row);
  // Calls of the moves themselves (instantiated in table.cpp).
  RowMoveResult move_row_to(TableRow row, Table& destination) { return move_row<0>(row, destination); }
  RowMoveResult move_row_dropping_missing(TableRow row, Table& destination) { return move_row<1>(row, destination); }
  // The caller has already moved out the values of the columns the destination lacks.
  RowMoveResult move_row_forgetting_missing(TableRow row, Table& destination) {
    return move_row<2>(row, destination);
  }

  TableColumn* get_column(ComponentId id) {
    if (id >= sparse_.size() || sparse_[id] == kAbsent) return nullptr;
    return &columns_[sparse_[id]];
  }
  const TableColumn* get_column(ComponentId id) const {
    if (id >= sparse_.size() || sparse_[id] == kAbsent) return nullptr;
    return &columns_[sparse_[id]];
  }
  // Per component id, the first value of its column (null when the table lacks it), then per
  // id the first ticks, after a header word holding the id count. The archetype registry
  // keeps this address per archetype, so a typed look-up reaches a column in one load from
  // it. The block never moves once the table is built; its entries follow the columns.
  void* const* column_bases() const { return bases_.data() + 1; }
  static size_t column_base_count(void* const* bases) { return reinterpret_cast<uintptr_t>(bases[-1]); }
  const void* column_data(ComponentId id) const {
    void* const* bases = column_bases();
    return id < column_base_count(bases) ? bases[id] : nullptr;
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
  // How one column's value moves, resolved with the map: a byte copy of a common size known
  // at compile time, or the general way through the column's layout and functions.
  enum class MoveKind : uint8_t { Bytes0, Bytes4, Bytes8, Bytes12, Bytes16, Bytes24, Bytes32, General };
  // Consecutive columns that move the same way: the row offsets are worked out once per run
  // and the loop over them has no dispatch.
  struct KindRun {
    MoveKind kind;
    uint32_t begin;
    uint32_t end;
  };
  // One column's part of a row move: a value moved to the destination's column (`to` set), or
  // a value the destination lacks dropped or forgotten, its hole filled. Columns never move once
  // a table is built, so a step holds them directly.
  enum class StepOp : uint8_t {
    Move0,
    Move4,
    Move8,
    Move12,
    Move16,
    Move24,
    Move32,
    MoveGeneral,
    Fill0,
    Fill4,
    Fill8,
    Fill12,
    Fill16,
    Fill24,
    Fill32,
    DropGeneral,
    ForgetGeneral,
    End
  };
  struct MoveStep {
    // Where the step's code starts in the move of its form, for a row inside the table and for
    // the last row; set when that form first uses the map, so a step jumps with one load.
    const void* code[2] = {nullptr, nullptr};
    // The columns' values and ticks, kept current as either table grows: a byte step reads no
    // column.
    uint8_t* from_data = nullptr;
    ComponentTicks* from_ticks = nullptr;
    uint8_t* to_data = nullptr;
    ComponentTicks* to_ticks = nullptr;
    TableColumn* from = nullptr;
    TableColumn* to = nullptr;
    StepOp op = StepOp::End;
  };
  // Per destination table, per way of handling the columns it lacks (none, drop, forget): the
  // steps in column order, shared columns first, then an End step. The destination's columns
  // the source lacks are the caller's to write.
  struct MoveMap {
    const Table* destination;
    std::vector<MoveStep> steps[3];
    bool coded[3] = {false, false, false};
  };
  static MoveKind move_kind_of(const TableColumn& column, bool dropping);
  // The byte kinds in step form; a move's ops follow the kinds' order.
  static StepOp move_op(MoveKind kind) { return StepOp(uint8_t(kind)); }
  static StepOp fill_op(MoveKind kind) { return StepOp(uint8_t(StepOp::Fill0) + uint8_t(kind)); }
  static_assert(uint8_t(StepOp::MoveGeneral) == uint8_t(MoveKind::General) &&
                uint8_t(StepOp::Fill32) == uint8_t(StepOp::Fill0) + uint8_t(MoveKind::Bytes32));
  MoveMap& find_move_map(Table& destination);
  // This table's columns' addresses, in the steps of the maps that hold them.
  void refresh_move_steps();
  static void refresh_steps(MoveMap& map, bool from, bool to);
  // A move's source row, the source's last row and the destination row, also times 8.
  struct MoveRows {
    size_t src, last, dst;
    size_t src8, last8, dst8;
    static MoveRows of(size_t src, size_t last, size_t dst);
  };
  template <size_t N>
  static void step_move(const MoveStep& s, const MoveRows& r);
  template <size_t N>
  static void step_move_last(const MoveStep& s, const MoveRows& r);
  template <size_t N>
  static void step_fill(const MoveStep& s, const MoveRows& r);
  // The move with its map current and room in the destination; it calls nothing (anything
  // else is a tail call), so it saves few registers.
  template <int Missing>
  RowMoveResult move_row(TableRow row, Table& destination);
  // Finds (or makes) the map and codes its steps from the move's label tables, makes room,
  // then moves.
  template <int Missing>
  RowMoveResult move_row_unprepared(TableRow row, Table& destination, const void* const* ops,
                                    const void* const* last_ops);
  // The steps from `s` on, a general one first; the entities have moved already.
  static RowMoveResult finish_row_move(const MoveStep* s, size_t src, size_t last, size_t dst);

  std::vector<TableColumn> columns_;
  std::vector<ComponentId> ids_;
  std::vector<uint32_t> sparse_;
  // What column_bases() points into; set again whenever the columns move.
  std::vector<void*> bases_ = std::vector<void*>(1, nullptr);
  void refresh_column_bases();
  std::vector<Entity> entities_;
  // Per destination, boxed, as the last maps and the lists below point at them.
  std::unordered_map<const Table*, std::unique_ptr<MoveMap>> move_maps_;
  // Per form of move, the map it used last, its steps coded for that form.
  MoveMap* last_move_map_[3] = {nullptr, nullptr, nullptr};
  // The maps whose steps hold this table's column addresses, as their source and as their
  // destination: a growth rewrites these alone. A map that touches no column of a table (any
  // map from a table with no columns) is not listed there.
  std::vector<MoveMap*> maps_from_;
  std::vector<MoveMap*> maps_to_;
  // The columns in the order a removed row's hole is filled (dropping the value), grouped into
  // runs of one kind.
  std::vector<TableColumn*> fill_order_;
  std::vector<KindRun> fill_runs_;
  bool any_drop_ = false;
};

extern template RowMoveResult Table::move_row<0>(TableRow row, Table& destination);
extern template RowMoveResult Table::move_row<1>(TableRow row, Table& destination);
extern template RowMoveResult Table::move_row<2>(TableRow row, Table& destination);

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
