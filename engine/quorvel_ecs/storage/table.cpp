#include "quorvel_ecs/storage/table.hpp"

#include "quorvel_ecs/storage/table/swap_remove.hpp"

#include <algorithm>
#include <iterator>

#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::storage::table {

namespace {
// Orders `items` by kind, keeping the order within a kind (drops and moves with functions
// run in column order), and records the runs.
template <class Item, class Kind, class Run>
void group_by_kind(std::vector<std::pair<Kind, Item>> tagged, std::vector<Item>& items, std::vector<Run>& runs) {
  std::stable_sort(tagged.begin(), tagged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < tagged.size(); ++i) {
    if (runs.empty() || runs.back().kind != tagged[i].first)
      runs.push_back({tagged[i].first, uint32_t(i), uint32_t(i)});
    runs.back().end = uint32_t(i + 1);
    items.push_back(tagged[i].second);
  }
}
}  // namespace

Table::~Table() {
  size_t len = entities_.size();
  size_t cap = entities_.capacity();
  entities_.clear();
  for (TableColumn& c : columns_) c.dispose(cap, len);
}

void Table::add_column(ComponentId id, const component::ComponentInfo& info) {
  if (id >= sparse_.size()) {
    sparse_.resize(id + 1, kAbsent);
  }
  sparse_[id] = uint32_t(columns_.size());
  columns_.emplace_back(info.layout(), info.drop_fn(), info.relocate_fn());
  any_drop_ = any_drop_ || info.drop_fn() != nullptr;
  ids_.push_back(id);
}

void Table::finish_build() {
  columns_.shrink_to_fit();
  ids_.shrink_to_fit();
  sparse_.shrink_to_fit();
  size_t count = sparse_.size();
  bases_.assign(1 + 2 * count, nullptr);
  bases_[0] = reinterpret_cast<void*>(uintptr_t(count));
  refresh_column_bases();
  std::vector<std::pair<MoveKind, TableColumn*>> fills;
  for (TableColumn& c : columns_) fills.push_back({move_kind_of(c, true), &c});
  fill_order_.clear();
  fill_runs_.clear();
  group_by_kind(std::move(fills), fill_order_, fill_runs_);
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
  refresh_column_bases();
}

void Table::refresh_column_bases() {
  void** bases = bases_.data() + 1;
  size_t count = column_base_count(bases);
  for (size_t i = 0; i < columns_.size(); ++i) {
    bases[ids_[i]] = columns_[i].data();
    bases[count + ids_[i]] = columns_[i].ticks();
  }
}

const Table::MoveMap& Table::find_move_map(const Table& destination) {
  for (const MoveMap& map : move_maps_) {
    if (map.destination == &destination) {
      last_move_map_ = &map;
      return map;
    }
  }
  MoveMap map{&destination, {}};
  Table& to = const_cast<Table&>(destination);
  std::vector<MoveStep> dropped;
  std::vector<MoveStep> forgotten;
  for (uint32_t i = 0; i < ids_.size(); ++i) {
    ComponentId id = ids_[i];
    uint32_t at = id < destination.sparse_.size() ? destination.sparse_[id] : kAbsent;
    TableColumn& column = columns_[i];
    if (at == kAbsent) {
      MoveKind drop_kind = move_kind_of(column, true);
      MoveKind forget_kind = move_kind_of(column, false);
      dropped.push_back({drop_kind == MoveKind::General ? StepOp::DropGeneral : fill_op(drop_kind), &column, nullptr});
      forgotten.push_back(
          {forget_kind == MoveKind::General ? StepOp::ForgetGeneral : fill_op(forget_kind), &column, nullptr});
    } else {
      map.steps[0].push_back({move_op(move_kind_of(column, false)), &column, &to.columns_[at]});
    }
  }
  map.steps[1] = map.steps[0];
  map.steps[1].insert(map.steps[1].end(), dropped.begin(), dropped.end());
  map.steps[2] = map.steps[0];
  map.steps[2].insert(map.steps[2].end(), forgotten.begin(), forgotten.end());
  for (std::vector<MoveStep>& steps : map.steps) steps.push_back({StepOp::End, nullptr, nullptr});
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

std::optional<Entity> Table::swap_remove(TableRow row) {
  if (!swap_remove_row(row)) return std::nullopt;
  return entities_[row];
}

namespace {
// A row move from the last row: nothing fills its place, so the source is only read (its
// rows there are about to be abandoned, and writing them would dirty their lines for nothing).
template <size_t N>
[[gnu::always_inline]] inline void move_last_fixed(const TableColumn& from, TableColumn& to, size_t src, size_t dst) {
  ComponentTicks* from_ticks = from.ticks();
  ComponentTicks* to_ticks = to.ticks();
  if constexpr (N != 0) {
    // Read into locals first: the byte copy may alias any memory.
    const uint8_t* from_data = static_cast<const uint8_t*>(from.data());
    uint8_t* to_data = static_cast<uint8_t*>(to.data());
    to_ticks[dst] = from_ticks[src];
    copy_fixed<N>(to_data + dst * N, from_data + src * N);
  } else {
    to_ticks[dst] = from_ticks[src];
  }
}
}  // namespace

// Missing: 0 never happens (move_row_to), 1 drop, 2 forget.
// Each step jumps straight to the next step's code (the plan ends with an End step): a loop
// with a switch costs four more instructions per column. Code that takes label addresses is
// never inlined, so each form calls this once. A general step (a function to call) hands the
// rest of the move to finish_row_move.
template <int Missing>
RowMoveResult Table::move_row(TableRow row, Table& destination) {
  const MoveMap* map = last_move_map_;
  if (!map || map->destination != &destination ||
      destination.entities_.size() == destination.entities_.capacity()) [[unlikely]]
    return move_row_unprepared<Missing>(row, destination);
  size_t last = entities_.size() - 1;
  Entity moving = entities_[row];
  bool fill = row != last;
  if (fill) entities_[row] = entities_[last];
  entities_.pop_back();
  TableRow new_row = TableRow(destination.entities_.size());
  // Checked above; said again so that no growth (and no call) is compiled in.
  if (destination.entities_.size() == destination.entities_.capacity()) __builtin_unreachable();
  destination.entities_.push_back(moving);
  size_t src = row;
  size_t dst = new_row;
  const MoveStep* s = map->steps[Missing].data();
#define QUORVEL_NEXT_STEP(ops) goto* ops[uint8_t((++s)->op)]
  if (fill) [[likely]] {
    static const void* const kOps[] = {
        &&move0,  &&move4,  &&move8,  &&move12, &&move16, &&move24, &&move32, &&general, &&fill0,
        &&fill4,  &&fill8,  &&fill12, &&fill16, &&fill24, &&fill32, &&general, &&general, &&done};
    static_assert(std::size(kOps) == size_t(StepOp::End) + 1);
    goto* kOps[uint8_t(s->op)];
  move0:
    s->to->move_fixed_from<0>(*s->from, src, last, dst);
    QUORVEL_NEXT_STEP(kOps);
  move4:
    s->to->move_fixed_from<4>(*s->from, src, last, dst);
    QUORVEL_NEXT_STEP(kOps);
  move8:
    s->to->move_fixed_from<8>(*s->from, src, last, dst);
    QUORVEL_NEXT_STEP(kOps);
  move12:
    s->to->move_fixed_from<12>(*s->from, src, last, dst);
    QUORVEL_NEXT_STEP(kOps);
  move16:
    s->to->move_fixed_from<16>(*s->from, src, last, dst);
    QUORVEL_NEXT_STEP(kOps);
  move24:
    s->to->move_fixed_from<24>(*s->from, src, last, dst);
    QUORVEL_NEXT_STEP(kOps);
  move32:
    s->to->move_fixed_from<32>(*s->from, src, last, dst);
    QUORVEL_NEXT_STEP(kOps);
  fill0:
    s->from->fill_hole_fixed<0>(src, last);
    QUORVEL_NEXT_STEP(kOps);
  fill4:
    s->from->fill_hole_fixed<4>(src, last);
    QUORVEL_NEXT_STEP(kOps);
  fill8:
    s->from->fill_hole_fixed<8>(src, last);
    QUORVEL_NEXT_STEP(kOps);
  fill12:
    s->from->fill_hole_fixed<12>(src, last);
    QUORVEL_NEXT_STEP(kOps);
  fill16:
    s->from->fill_hole_fixed<16>(src, last);
    QUORVEL_NEXT_STEP(kOps);
  fill24:
    s->from->fill_hole_fixed<24>(src, last);
    QUORVEL_NEXT_STEP(kOps);
  fill32:
    s->from->fill_hole_fixed<32>(src, last);
    QUORVEL_NEXT_STEP(kOps);
  } else {
    // A byte value or a forgotten one leaves nothing to do at the last row.
    static const void* const kLastOps[] = {
        &&last_move0, &&last_move4, &&last_move8, &&last_move12, &&last_move16, &&last_move24,
        &&last_move32, &&general,   &&last_skip,  &&last_skip,   &&last_skip,   &&last_skip,
        &&last_skip,   &&last_skip, &&last_skip,  &&general,     &&last_skip,   &&done};
    static_assert(std::size(kLastOps) == size_t(StepOp::End) + 1);
    goto* kLastOps[uint8_t(s->op)];
  last_move0:
    move_last_fixed<0>(*s->from, *s->to, src, dst);
    QUORVEL_NEXT_STEP(kLastOps);
  last_move4:
    move_last_fixed<4>(*s->from, *s->to, src, dst);
    QUORVEL_NEXT_STEP(kLastOps);
  last_move8:
    move_last_fixed<8>(*s->from, *s->to, src, dst);
    QUORVEL_NEXT_STEP(kLastOps);
  last_move12:
    move_last_fixed<12>(*s->from, *s->to, src, dst);
    QUORVEL_NEXT_STEP(kLastOps);
  last_move16:
    move_last_fixed<16>(*s->from, *s->to, src, dst);
    QUORVEL_NEXT_STEP(kLastOps);
  last_move24:
    move_last_fixed<24>(*s->from, *s->to, src, dst);
    QUORVEL_NEXT_STEP(kLastOps);
  last_move32:
    move_last_fixed<32>(*s->from, *s->to, src, dst);
    QUORVEL_NEXT_STEP(kLastOps);
  last_skip:
    QUORVEL_NEXT_STEP(kLastOps);
  }
#undef QUORVEL_NEXT_STEP
general:
  return finish_row_move(s, src, last, dst);
done:
  return {new_row, fill};
}

template <int Missing>
[[gnu::noinline]] RowMoveResult Table::move_row_unprepared(TableRow row, Table& destination) {
  move_map(destination);
  if (destination.entities_.size() == destination.entities_.capacity()) destination.reserve(1);
  return move_row<Missing>(row, destination);
}

// Columns with functions to call: each step is as cheap as the call it makes allows.
[[gnu::noinline]] RowMoveResult Table::finish_row_move(const MoveStep* s, size_t src, size_t last, size_t dst) {
  bool fill = src != last;
  for (;; ++s) {
    switch (s->op) {
      case StepOp::Move0: fill ? s->to->move_fixed_from<0>(*s->from, src, last, dst)
                               : move_last_fixed<0>(*s->from, *s->to, src, dst); break;
      case StepOp::Move4: fill ? s->to->move_fixed_from<4>(*s->from, src, last, dst)
                               : move_last_fixed<4>(*s->from, *s->to, src, dst); break;
      case StepOp::Move8: fill ? s->to->move_fixed_from<8>(*s->from, src, last, dst)
                               : move_last_fixed<8>(*s->from, *s->to, src, dst); break;
      case StepOp::Move12: fill ? s->to->move_fixed_from<12>(*s->from, src, last, dst)
                                : move_last_fixed<12>(*s->from, *s->to, src, dst); break;
      case StepOp::Move16: fill ? s->to->move_fixed_from<16>(*s->from, src, last, dst)
                                : move_last_fixed<16>(*s->from, *s->to, src, dst); break;
      case StepOp::Move24: fill ? s->to->move_fixed_from<24>(*s->from, src, last, dst)
                                : move_last_fixed<24>(*s->from, *s->to, src, dst); break;
      case StepOp::Move32: fill ? s->to->move_fixed_from<32>(*s->from, src, last, dst)
                                : move_last_fixed<32>(*s->from, *s->to, src, dst); break;
      case StepOp::MoveGeneral: s->to->move_from(*s->from, src, last, dst); break;
      case StepOp::Fill0: if (fill) s->from->fill_hole_fixed<0>(src, last); break;
      case StepOp::Fill4: if (fill) s->from->fill_hole_fixed<4>(src, last); break;
      case StepOp::Fill8: if (fill) s->from->fill_hole_fixed<8>(src, last); break;
      case StepOp::Fill12: if (fill) s->from->fill_hole_fixed<12>(src, last); break;
      case StepOp::Fill16: if (fill) s->from->fill_hole_fixed<16>(src, last); break;
      case StepOp::Fill24: if (fill) s->from->fill_hole_fixed<24>(src, last); break;
      case StepOp::Fill32: if (fill) s->from->fill_hole_fixed<32>(src, last); break;
      case StepOp::DropGeneral: s->from->swap_remove_and_drop(src, last); break;
      case StepOp::ForgetGeneral: if (fill) s->from->swap_remove_forgotten(src, last); break;
      case StepOp::End: return {TableRow(dst), fill};
    }
  }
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
