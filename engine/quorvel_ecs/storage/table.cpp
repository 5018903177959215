/*
 * Stores component values in parallel columns, one row per entity, and moves rows between tables.
 * A move follows a plan cached per destination: shared columns are copied across, columns the
 * destination lacks are dropped or forgotten, and the source's last row fills the hole.
 * Byte-copied columns run through label jumps in move_row, and the first column that needs a
 * function call passes the rest to finish_row_move. Plans hold raw column addresses, so reserve
 * rewrites them after growth. The registry adds a table's columns and then calls finish_build,
 * after which the set of columns stays fixed.
 */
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
    // A run is the half-open range [begin, end) in items. Columns of kinds Bytes8, General, Bytes8
    // become the order 0, 2, 1 with the runs Bytes8 [0, 2) and General [2, 3).
    if (runs.empty() || runs.back().kind != tagged[i].first)
      runs.push_back({tagged[i].first, uint32_t(i), uint32_t(i)});
    runs.back().end = uint32_t(i + 1);
    items.push_back(tagged[i].second);
  }
}
}  // namespace

Table::~Table() {
  // The columns are told their length and capacity from the entity list, so both are read before
  // the list is cleared.
  size_t len = entities_.size();
  size_t cap = entities_.capacity();
  entities_.clear();
  for (TableColumn& c : columns_) c.dispose(cap, len);
}

// Appending may relocate columns_, so no pointer to a column may be taken until finish_build. Each
// id is added once, as sparse_ holds a single position per id.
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
  // Shrinking can move the columns, so it comes before their addresses are recorded in fill_order_
  // below.
  columns_.shrink_to_fit();
  ids_.shrink_to_fit();
  sparse_.shrink_to_fit();
  size_t count = sparse_.size();
  // One header word, then count value pointers, then count tick pointers. With ids 1 and 3 the
  // count is 4 and the block has 9 words; seen from column_bases(), values sit at 1 and 3 and
  // ticks at 5 and 7, the rest staying null.
  bases_.assign(1 + 2 * count, nullptr);
  // The count must be stored before refresh_column_bases, which reads it back to find where the
  // ticks start.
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
  // Doubles, but goes no lower than the request or 4: a full table of 4 rows grows to 8 for one
  // more row, and to 14 for ten more.
  size_t new_capacity = old_capacity * 2;
  if (new_capacity < required) new_capacity = required;
  if (new_capacity < 4) new_capacity = 4;
  entities_.reserve(new_capacity);
  // The vector may allocate more than it was asked for. The columns have no capacity check of
  // their own here, so they take the real figure and stay in step with entities_.
  new_capacity = entities_.capacity();
  size_t len = entities_.size();
  for (TableColumn& c : columns_) {
    if (old_capacity == 0)
      c.allocate(new_capacity);
    else
      c.grow(old_capacity, new_capacity, len);
  }
  // Growth may have given the columns new blocks, so each stored copy of their addresses is
  // renewed: the bases block first, then the steps of the move plans, in both directions.
  refresh_column_bases();
  refresh_move_steps();
}

void Table::refresh_steps(MoveMap& map, bool from, bool to) {
  // All three forms are updated, including those not yet used, since a form coded later does not
  // fetch its addresses again. End steps have neither column and drop or forget steps have no
  // destination, hence the null tests.
  for (std::vector<MoveStep>& steps : map.steps) {
    for (MoveStep& s : steps) {
      if (from && s.from) {
        s.from_data = static_cast<uint8_t*>(s.from->data());
        s.from_ticks = s.from->ticks();
      }
      if (to && s.to) {
        s.to_data = static_cast<uint8_t*>(s.to->data());
        s.to_ticks = s.to->ticks();
      }
    }
  }
}

void Table::refresh_move_steps() {
  for (MoveMap* map : maps_from_) refresh_steps(*map, true, false);
  for (MoveMap* map : maps_to_) refresh_steps(*map, false, true);
}

void Table::refresh_column_bases() {
  void** bases = bases_.data() + 1;
  size_t count = column_base_count(bases);
  for (size_t i = 0; i < columns_.size(); ++i) {
    bases[ids_[i]] = columns_[i].data();
    bases[count + ids_[i]] = columns_[i].ticks();
  }
}

Table::MoveMap& Table::find_move_map(Table& destination) {
  auto [slot, made] = move_maps_.try_emplace(&destination);
  // A plan is built once per destination and reused for good, which holds because neither table's
  // columns change after finish_build.
  if (!made) return *slot->second;
  slot->second = std::make_unique<MoveMap>();
  MoveMap* map = slot->second.get();
  map->destination = &destination;
  std::vector<MoveStep> dropped;
  std::vector<MoveStep> forgotten;
  auto step = [](StepOp op, TableColumn* from, TableColumn* to) {
    MoveStep s;
    s.op = op;
    s.from = from;
    s.to = to;
    return s;
  };
  for (uint32_t i = 0; i < ids_.size(); ++i) {
    ComponentId id = ids_[i];
    uint32_t at = id < destination.sparse_.size() ? destination.sparse_[id] : kAbsent;
    TableColumn& column = columns_[i];
    if (at == kAbsent) {
      // The two kinds can differ: an 8-byte column with a drop function but no relocate function
      // needs DropGeneral when its value is dropped, yet a plain Fill8 when it is forgotten.
      MoveKind drop_kind = move_kind_of(column, true);
      MoveKind forget_kind = move_kind_of(column, false);
      dropped.push_back(step(drop_kind == MoveKind::General ? StepOp::DropGeneral : fill_op(drop_kind), &column, nullptr));
      forgotten.push_back(
          step(forget_kind == MoveKind::General ? StepOp::ForgetGeneral : fill_op(forget_kind), &column, nullptr));
    } else {
      // A moved value lives on in the destination, so its drop function does not run and does not
      // rule out a byte copy.
      map->steps[0].push_back(step(move_op(move_kind_of(column, false)), &column, &destination.columns_[at]));
    }
  }
  // If the source has A, B and C and the destination has A and C, the plans are A, C for form 0;
  // A, C, drop B for form 1; and A, C, forget B for form 2, each closed by an End step.
  map->steps[1] = map->steps[0];
  map->steps[1].insert(map->steps[1].end(), dropped.begin(), dropped.end());
  map->steps[2] = map->steps[0];
  map->steps[2].insert(map->steps[2].end(), forgotten.begin(), forgotten.end());
  // Tested before the End step is added, which would make the list non-empty in every case.
  bool shares = !map->steps[0].empty();
  for (std::vector<MoveStep>& steps : map->steps) steps.push_back(step(StepOp::End, nullptr, nullptr));
  if (!columns_.empty()) maps_from_.push_back(map);
  if (shares) destination.maps_to_.push_back(map);
  refresh_steps(*map, true, true);
  return *map;
}

Table::MoveKind Table::move_kind_of(const TableColumn& column, bool dropping) {
  // Functions are checked before the size, as a column that needs a call cannot be byte copied
  // however small its values are.
  if (column.relocate_fn() || (dropping && column.drop_fn())) return MoveKind::General;
  switch (column.layout().size) {
    case 0: return MoveKind::Bytes0;
    case 4: return MoveKind::Bytes4;
    case 8: return MoveKind::Bytes8;
    case 12: return MoveKind::Bytes12;
    case 16: return MoveKind::Bytes16;
    case 24: return MoveKind::Bytes24;
    case 32: return MoveKind::Bytes32;
    // Sizes without a fixed copy, such as 20 bytes, also take the general way.
    default: return MoveKind::General;
  }
}

std::optional<Entity> Table::swap_remove(TableRow row) {
  if (!swap_remove_row(row)) return std::nullopt;
  return entities_[row];
}

namespace {
// A row's value at N bytes a value; `row8` is the row times 8, through which a 16- or 32-byte
// value's address is one addressing mode instead of a shift and an add.
template <size_t N>
[[gnu::always_inline]] inline size_t value_offset(size_t row, size_t row8) {
  // For N = 16 and row 3, row8 is 24 and the offset is 24 * 2 = 48, the same as 3 * 16.
  if constexpr (N == 16 || N == 32)
    return row8 * (N / 8);
  else
    return row * N;
}

// A row's ticks, at its offset in words.
[[gnu::always_inline]] inline ComponentTicks& ticks_at(ComponentTicks* ticks, size_t row8) {
  // The offset is in bytes, so this relies on ComponentTicks being eight bytes long.
  return *reinterpret_cast<ComponentTicks*>(reinterpret_cast<uint8_t*>(ticks) + row8);
}
}  // namespace

// Each step's values and ticks are read into locals first: the byte copies may alias any
// memory, and would otherwise make the compiler reload each address.
template <size_t N>
[[gnu::always_inline]] inline void Table::step_move(const MoveStep& s, const MoveRows& r) {
  ComponentTicks* from_ticks = s.from_ticks;
  ComponentTicks* to_ticks = s.to_ticks;
  // Both ticks are read before either is written, because the source row is a destination as well:
  // it receives the last row's ticks.
  ComponentTicks moved = ticks_at(from_ticks, r.src8);
  ComponentTicks filled = ticks_at(from_ticks, r.last8);
  ticks_at(to_ticks, r.dst8) = moved;
  ticks_at(from_ticks, r.src8) = filled;
  if constexpr (N != 0) {
    uint8_t* from = s.from_data;
    uint8_t* to = s.to_data;
    uint8_t* hole = from + value_offset<N>(r.src, r.src8);
    // The value must leave the hole before the last row's value overwrites it. With src 2, last 9
    // and dst 5, source row 2 goes to destination row 5, then source row 9 goes to source row 2.
    copy_fixed<N>(to + value_offset<N>(r.dst, r.dst8), hole);
    copy_fixed<N>(hole, from + value_offset<N>(r.last, r.last8));
  }
}

// A row move from the last row: nothing fills its place, so the source is only read (its
// rows there are about to be abandoned, and writing them would dirty their lines for nothing).
template <size_t N>
[[gnu::always_inline]] inline void Table::step_move_last(const MoveStep& s, const MoveRows& r) {
  ticks_at(s.to_ticks, r.dst8) = ticks_at(s.from_ticks, r.src8);
  if constexpr (N != 0) {
    const uint8_t* from = s.from_data;
    uint8_t* to = s.to_data;
    copy_fixed<N>(to + value_offset<N>(r.dst, r.dst8), from + value_offset<N>(r.src, r.src8));
  }
}

// Fills the hole in a column the destination lacks. The old value is overwritten without any call,
// so this serves only values that need no drop or have already been moved out.
template <size_t N>
[[gnu::always_inline]] inline void Table::step_fill(const MoveStep& s, const MoveRows& r) {
  ComponentTicks* ticks = s.from_ticks;
  ticks_at(ticks, r.src8) = ticks_at(ticks, r.last8);
  if constexpr (N != 0) {
    uint8_t* data = s.from_data;
    copy_fixed<N>(data + value_offset<N>(r.src, r.src8), data + value_offset<N>(r.last, r.last8));
  }
}

[[gnu::always_inline]] inline Table::MoveRows Table::MoveRows::of(size_t src, size_t last, size_t dst) {
  MoveRows r{src, last, dst, src * 8, last * 8, dst * 8};
  // Opaque to the compiler, which would otherwise fold them back into the rows.
  asm("" : "+r"(r.src8), "+r"(r.last8), "+r"(r.dst8));
  return r;
}

// Missing: 0 never happens (move_row_to), 1 drop, 2 forget.
// Each step jumps straight to the next step's code, whose address it holds (the plan ends with
// an End step): a loop with a switch costs four more instructions per column. Code that takes
// label addresses is never inlined, so each form calls this once. A general step (a function
// to call) hands the rest of the move to finish_row_move.
template <int Missing>
RowMoveResult Table::move_row(TableRow row, Table& destination) {
  // The code of each op, for a row inside the table and for the last row (which a byte value
  // or a forgotten one leaves with nothing to do at the source).
  static const void* const kOps[] = {
      &&move0,  &&move4,  &&move8,  &&move12, &&move16, &&move24, &&move32, &&general, &&fill0,
      &&fill4,  &&fill8,  &&fill12, &&fill16, &&fill24, &&fill32, &&general, &&general, &&done};
  // DropGeneral still goes to general here, since the value in the last row has to be dropped even
  // though nothing fills its place.
  static const void* const kLastOps[] = {
      &&last_move0, &&last_move4, &&last_move8, &&last_move12, &&last_move16, &&last_move24,
      &&last_move32, &&general,   &&last_skip,  &&last_skip,   &&last_skip,   &&last_skip,
      &&last_skip,   &&last_skip, &&last_skip,  &&general,     &&last_skip,   &&done};
  // This checks the table lengths only. The entries must also follow the order of StepOp, which
  // indexes them.
  static_assert(std::size(kOps) == size_t(StepOp::End) + 1 && std::size(kLastOps) == size_t(StepOp::End) + 1);
  const MoveMap* map = last_move_map_[Missing];
  // The quick path needs a plan for this destination, already coded for this form, and a free row
  // there. A plan is put in last_move_map_ only after coding, so the pointer also vouches for its
  // labels.
  if (!map || map->destination != &destination ||
      destination.entities_.size() == destination.entities_.capacity()) [[unlikely]]
    return move_row_unprepared<Missing>(row, destination, kOps, kLastOps);
  // The row must be in use: on an empty table this subtraction would wrap around.
  size_t last = entities_.size() - 1;
  Entity moving = entities_[row];
  bool fill = row != last;
  // The entity lists are settled before any column is touched; the steps work from the row numbers
  // kept in r and do not consult the lists.
  if (fill) entities_[row] = entities_[last];
  entities_.pop_back();
  TableRow new_row = TableRow(destination.entities_.size());
  // Checked above; said again so that no growth (and no call) is compiled in.
  if (destination.entities_.size() == destination.entities_.capacity()) __builtin_unreachable();
  destination.entities_.push_back(moving);
  MoveRows r = MoveRows::of(row, last, new_row);
  const MoveStep* s = map->steps[Missing].data();
// Advances to the next step and jumps to its code. The form, 0 to fill the hole and 1 for the last
// row, stays the same through the whole move.
#define QUORVEL_NEXT_STEP(form) goto*(++s)->code[form]
  // The first step is entered without advancing. A plan with no columns starts at its End step and
  // goes straight to done.
  if (fill) [[likely]]
    goto* s->code[0];
  goto* s->code[1];
// Zero-sized values have no bytes to copy, but their ticks still move.
move0:
  step_move<0>(*s, r);
  QUORVEL_NEXT_STEP(0);
move4:
  step_move<4>(*s, r);
  QUORVEL_NEXT_STEP(0);
move8:
  step_move<8>(*s, r);
  QUORVEL_NEXT_STEP(0);
move12:
  step_move<12>(*s, r);
  QUORVEL_NEXT_STEP(0);
move16:
  step_move<16>(*s, r);
  QUORVEL_NEXT_STEP(0);
move24:
  step_move<24>(*s, r);
  QUORVEL_NEXT_STEP(0);
move32:
  step_move<32>(*s, r);
  QUORVEL_NEXT_STEP(0);
// From here on the fill steps touch the source alone, as the destination has no such column.
fill0:
  step_fill<0>(*s, r);
  QUORVEL_NEXT_STEP(0);
fill4:
  step_fill<4>(*s, r);
  QUORVEL_NEXT_STEP(0);
fill8:
  step_fill<8>(*s, r);
  QUORVEL_NEXT_STEP(0);
fill12:
  step_fill<12>(*s, r);
  QUORVEL_NEXT_STEP(0);
fill16:
  step_fill<16>(*s, r);
  QUORVEL_NEXT_STEP(0);
fill24:
  step_fill<24>(*s, r);
  QUORVEL_NEXT_STEP(0);
fill32:
  step_fill<32>(*s, r);
  QUORVEL_NEXT_STEP(0);
last_move0:
  step_move_last<0>(*s, r);
  QUORVEL_NEXT_STEP(1);
last_move4:
  step_move_last<4>(*s, r);
  QUORVEL_NEXT_STEP(1);
last_move8:
  step_move_last<8>(*s, r);
  QUORVEL_NEXT_STEP(1);
last_move12:
  step_move_last<12>(*s, r);
  QUORVEL_NEXT_STEP(1);
last_move16:
  step_move_last<16>(*s, r);
  QUORVEL_NEXT_STEP(1);
last_move24:
  step_move_last<24>(*s, r);
  QUORVEL_NEXT_STEP(1);
last_move32:
  step_move_last<32>(*s, r);
  QUORVEL_NEXT_STEP(1);
// The entity list has already been shortened, so the abandoned row needs no work in this column.
last_skip:
  QUORVEL_NEXT_STEP(1);
#undef QUORVEL_NEXT_STEP
// s still points at the general step, which has not run yet, so finish_row_move begins with it and
// repeats none of the earlier ones.
general:
  return finish_row_move(s, r.src, r.last, r.dst);
done:
  return {new_row, fill};
}

template <int Missing>
[[gnu::noinline]] RowMoveResult Table::move_row_unprepared(TableRow row, Table& destination, const void* const* ops,
                                                           const void* const* last_ops) {
  MoveMap& map = find_move_map(destination);
  // Label addresses belong to one instantiation of move_row, so each form codes its own step list
  // and must not jump through another's.
  if (!map.coded[Missing]) {
    for (MoveStep& s : map.steps[Missing]) {
      s.code[0] = ops[uint8_t(s.op)];
      s.code[1] = last_ops[uint8_t(s.op)];
    }
    map.coded[Missing] = true;
  }
  last_move_map_[Missing] = &map;
  // With the map set and room made, the call below passes the check at the top of move_row and
  // does not come back here. Growing also refreshes the destination addresses held in the plan's
  // steps.
  if (destination.entities_.size() == destination.entities_.capacity()) destination.reserve(1);
  return move_row<Missing>(row, destination);
}

// Columns with functions to call: each step is as cheap as the call it makes allows.
[[gnu::noinline]] RowMoveResult Table::finish_row_move(const MoveStep* s, size_t src, size_t last, size_t dst) {
  bool fill = src != last;
  MoveRows r = MoveRows::of(src, last, dst);
  // Byte steps that follow a general one are run here too; control does not return to the label
  // code. The End step is what stops the loop.
  for (;; ++s) {
    switch (s->op) {
#define QUORVEL_BYTE_CASES(N)                                  \
  case StepOp::Move##N:                                        \
    fill ? step_move<N>(*s, r) : step_move_last<N>(*s, r); \
    break;                                                     \
  case StepOp::Fill##N:                                        \
    if (fill) step_fill<N>(*s, r);                     \
    break;
      QUORVEL_BYTE_CASES(0)
      QUORVEL_BYTE_CASES(4)
      QUORVEL_BYTE_CASES(8)
      QUORVEL_BYTE_CASES(12)
      QUORVEL_BYTE_CASES(16)
      QUORVEL_BYTE_CASES(24)
      QUORVEL_BYTE_CASES(32)
#undef QUORVEL_BYTE_CASES
      case StepOp::MoveGeneral: s->to->move_from(*s->from, src, last, dst); break;
      // Runs for the last row as well, because the value must be dropped either way. A forgotten
      // value has already been moved out, so the next case has work only when there is a hole to
      // fill.
      case StepOp::DropGeneral: s->from->swap_remove_and_drop(src, last); break;
      case StepOp::ForgetGeneral:
        if (fill) s->from->swap_remove_forgotten(src, last);
        break;
      case StepOp::End: return {TableRow(dst), fill};
    }
  }
}

// The header declares these instantiations extern and the template's body is in this file, so each
// form used elsewhere must be listed here.
template RowMoveResult Table::move_row<0>(TableRow row, Table& destination);
template RowMoveResult Table::move_row<1>(TableRow row, Table& destination);
template RowMoveResult Table::move_row<2>(TableRow row, Table& destination);

void Table::check_change_ticks(Tick now) {
  // Only rows in use are passed on; the spare capacity beyond them holds no ticks to clamp.
  for (TableColumn& c : columns_) c.clamp_ticks(now, entities_.size());
}

size_t IdListHash::operator()(const std::vector<ComponentId>& ids) const {
  uint64_t h = 0xCBF29CE484222325ull;
  // Each id is folded into the running hash, so order counts, as it does when the map compares
  // keys: {1, 2} and {2, 1} name different tables. Callers need one consistent order to reach the
  // same table.
  for (ComponentId id : ids) h = component::detail::mix64(h ^ id);
  return size_t(h);
}

// Table 0 exists from the start and has no columns. It skips finish_build, and the null header
// word its bases_ starts with reads as a count of zero.
TableRegistry::TableRegistry() { tables_.emplace_back(); }

TableId TableRegistry::get_id_or_insert(const std::vector<ComponentId>& ids, const component::Components& components) {
  if (auto it = by_components_.find(ids); it != by_components_.end()) return it->second;
  // A deque keeps its elements in place when it grows at the end, which the move plans need: they
  // are keyed by table address and point into other tables' columns.
  Table& table = tables_.emplace_back();
  for (ComponentId id : ids) table.add_column(id, components.get_info(id));
  table.finish_build();
  // The id is the table's position in tables_, so tables must not be removed or reordered.
  TableId id = TableId(tables_.size() - 1);
  by_components_.emplace(ids, id);
  return id;
}

void TableRegistry::check_change_ticks(Tick now) {
  for (Table& t : tables_) t.check_change_ticks(now);
}

}  // namespace quorvel_ecs::storage::table
