#include "quorvel_ecs/storage/table.hpp"

#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::storage::table {

Table::~Table() {
  size_t len = entities_.size();
  size_t cap = entities_.capacity();
  entities_.clear();
  for (TableColumn& c : columns_) c.dispose(cap, len);
}

void Table::add_column(ComponentId id, const component::ComponentInfo& info) {
  if (id >= sparse_.size()) sparse_.resize(id + 1, kAbsent);
  sparse_[id] = uint32_t(columns_.size());
  columns_.emplace_back(info.layout(), info.drop_fn(), info.relocate_fn());
  drop_kinds_.push_back(move_kind_of(columns_.back(), true));
  any_drop_ = any_drop_ || info.drop_fn() != nullptr;
  ids_.push_back(id);
}

void Table::finish_build() {
  columns_.shrink_to_fit();
  drop_kinds_.shrink_to_fit();
  ids_.shrink_to_fit();
  sparse_.shrink_to_fit();
}

void Table::reserve(size_t additional) {
  size_t old_capacity = entities_.capacity();
  if (old_capacity - entities_.size() >= additional) return;
  size_t required = entities_.size() + additional;
  size_t new_capacity = old_capacity * 2;
  if (new_capacity < required) new_capacity = required;
  if (new_capacity < 4) new_capacity = 4;
  entities_.reserve(new_capacity);
  new_capacity = entities_.capacity();
  size_t len = entities_.size();
  for (TableColumn& c : columns_) {
    if (old_capacity == 0)
      c.allocate(new_capacity);
    else
      c.grow(old_capacity, new_capacity, len);
  }
}

std::optional<Entity> Table::swap_remove(TableRow row) {
  size_t last = entities_.size() - 1;
  if (row == last) {
    if (any_drop_) {
      for (TableColumn& c : columns_) c.drop_last(last);
    }
  } else {
    const MoveKind* kind = drop_kinds_.data();
    for (TableColumn& c : columns_) {
      switch (*kind++) {
        case MoveKind::Bytes0: c.fill_hole_fixed<0>(row, last, 0); break;
        case MoveKind::Bytes4: c.fill_hole_fixed<4>(row, last, 4); break;
        case MoveKind::Bytes8: c.fill_hole_fixed<8>(row, last, 8); break;
        case MoveKind::Bytes12: c.fill_hole_fixed<12>(row, last, 12); break;
        case MoveKind::Bytes16: c.fill_hole_fixed<16>(row, last, 16); break;
        case MoveKind::Bytes24: c.fill_hole_fixed<24>(row, last, 24); break;
        case MoveKind::Bytes32: c.fill_hole_fixed<32>(row, last, 32); break;
        case MoveKind::General: c.drop_and_fill(row, last); break;
      }
    }
  }
  entities_[row] = entities_[last];
  entities_.pop_back();
  if (row == last) return std::nullopt;
  return entities_[row];
}

const Table::MoveMap& Table::find_move_map(const Table& destination) {
  for (const MoveMap& map : move_maps_) {
    if (map.destination == &destination) {
      last_move_map_ = &map;
      return map;
    }
  }
  MoveMap map{&destination, {}, {}};
  Table& to = const_cast<Table&>(destination);
  for (uint32_t i = 0; i < ids_.size(); ++i) {
    ComponentId id = ids_[i];
    uint32_t at = id < destination.sparse_.size() ? destination.sparse_[id] : kAbsent;
    TableColumn& column = columns_[i];
    uint32_t size = uint32_t(column.layout().size);
    if (at == kAbsent) {
      map.missing.push_back({&column, size, move_kind_of(column, true), move_kind_of(column, false)});
    } else {
      map.shared.push_back({&column, &to.columns_[at], size, move_kind_of(column, false)});
    }
  }
  move_maps_.push_back(std::move(map));
  last_move_map_ = &move_maps_.back();
  return move_maps_.back();
}

Table::MoveKind Table::move_kind_of(const TableColumn& column, bool dropping) {
  if (column.relocate_fn() || (dropping && column.drop_fn())) return MoveKind::General;
  switch (column.layout().size) {
    case 0: return MoveKind::Bytes0;
    case 4: return MoveKind::Bytes4;
    case 8: return MoveKind::Bytes8;
    case 12: return MoveKind::Bytes12;
    case 16: return MoveKind::Bytes16;
    case 24: return MoveKind::Bytes24;
    case 32: return MoveKind::Bytes32;
    default: return MoveKind::General;
  }
}

// Missing: 0 never happens (move_row_to), 1 drop, 2 forget.
// Inlined into its one caller per form: the extra call showed in every structural change.
template <int Missing>
[[gnu::always_inline]] inline RowMoveResult Table::move_row(TableRow row, Table& destination) {
  const MoveMap& map = move_map(destination);
  size_t last = entities_.size() - 1;
  Entity moving = entities_[row];
  entities_[row] = entities_[last];
  entities_.pop_back();
  if (destination.entities_.size() == destination.entities_.capacity()) destination.reserve(1);
  TableRow new_row = TableRow(destination.entities_.size());
  destination.entities_.push_back(moving);
  size_t src = row;
  size_t dst = new_row;
  for (const ColumnPair& p : map.shared) {
    TableColumn& d = *p.to;
    TableColumn& s = *p.from;
    switch (p.kind) {
      case MoveKind::Bytes0: d.move_fixed_from<0>(s, src, last, dst, p.size); break;
      case MoveKind::Bytes4: d.move_fixed_from<4>(s, src, last, dst, p.size); break;
      case MoveKind::Bytes8: d.move_fixed_from<8>(s, src, last, dst, p.size); break;
      case MoveKind::Bytes12: d.move_fixed_from<12>(s, src, last, dst, p.size); break;
      case MoveKind::Bytes16: d.move_fixed_from<16>(s, src, last, dst, p.size); break;
      case MoveKind::Bytes24: d.move_fixed_from<24>(s, src, last, dst, p.size); break;
      case MoveKind::Bytes32: d.move_fixed_from<32>(s, src, last, dst, p.size); break;
      case MoveKind::General: d.move_from(s, src, last, dst); break;
    }
  }
  if constexpr (Missing != 0) {
    for (const MissingColumn& m : map.missing) {
      TableColumn& c = *m.column;
      switch (Missing == 1 ? m.drop_kind : m.forget_kind) {
        case MoveKind::Bytes0: c.fill_hole_fixed<0>(src, last, m.size); break;
        case MoveKind::Bytes4: c.fill_hole_fixed<4>(src, last, m.size); break;
        case MoveKind::Bytes8: c.fill_hole_fixed<8>(src, last, m.size); break;
        case MoveKind::Bytes12: c.fill_hole_fixed<12>(src, last, m.size); break;
        case MoveKind::Bytes16: c.fill_hole_fixed<16>(src, last, m.size); break;
        case MoveKind::Bytes24: c.fill_hole_fixed<24>(src, last, m.size); break;
        case MoveKind::Bytes32: c.fill_hole_fixed<32>(src, last, m.size); break;
        case MoveKind::General:
          if constexpr (Missing == 1)
            c.swap_remove_and_drop(src, last);
          else
            c.swap_remove_forgotten(src, last);
          break;
      }
    }
  }
  if (row == last) return {new_row, std::nullopt};
  return {new_row, entities_[row]};
}

RowMoveResult Table::move_row_to(TableRow row, Table& destination) { return move_row<0>(row, destination); }
RowMoveResult Table::move_row_dropping_missing(TableRow row, Table& destination) {
  return move_row<1>(row, destination);
}
RowMoveResult Table::move_row_forgetting_missing(TableRow row, Table& destination) {
  return move_row<2>(row, destination);
}

void Table::check_change_ticks(Tick now) {
  for (TableColumn& c : columns_) c.clamp_ticks(now, entities_.size());
}

size_t IdListHash::operator()(const std::vector<ComponentId>& ids) const {
  uint64_t h = 0xCBF29CE484222325ull;
  for (ComponentId id : ids) h = component::detail::mix64(h ^ id);
  return size_t(h);
}

TableRegistry::TableRegistry() { tables_.emplace_back(); }

TableId TableRegistry::get_id_or_insert(const std::vector<ComponentId>& ids, const component::Components& components) {
  if (auto it = by_components_.find(ids); it != by_components_.end()) return it->second;
  Table& table = tables_.emplace_back();
  for (ComponentId id : ids) table.add_column(id, components.get_info(id));
  table.finish_build();
  TableId id = TableId(tables_.size() - 1);
  by_components_.emplace(ids, id);
  return id;
}

void TableRegistry::check_change_ticks(Tick now) {
  for (Table& t : tables_) t.check_change_ticks(now);
}

}  // namespace quorvel_ecs::storage::table
