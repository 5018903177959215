/*
 * Deletes a table row by moving the last row into its place, so the rows stay dense and the order
 * of rows is not kept. Columns are walked in runs that share one move kind, so the kind is tested
 * once per run and not once per column. The entity list follows after the columns.
 */
#pragma once
// Removing a table row, for the few callers where it is hot enough to inline.
#include "quorvel_ecs/storage/table.hpp"

namespace quorvel_ecs::storage::table {

namespace detail {
template <size_t N>
[[gnu::always_inline]] inline void fill_run(TableColumn* const* c, TableColumn* const* end, size_t row, size_t last) {
  for (; c != end; ++c) (*c)->fill_hole_fixed<N>(row, last);
}
}  // namespace detail

[[gnu::always_inline]] inline bool Table::swap_remove_row(TableRow row) {
  // The table must hold at least one row, since a size of 0 would wrap `last` around.
  size_t last = entities_.size() - 1;
  // No row has to move here, so the columns are visited just to drop their values.
  if (row == last) {
    if (any_drop_) {
      for (TableColumn& c : columns_) c.drop_last(last);
    }
    entities_.pop_back();
    return false;
  }
  TableColumn* const* base = fill_order_.data();
  for (const KindRun& run : fill_runs_) {
    TableColumn* const* c = base + run.begin;
    TableColumn* const* end = base + run.end;
    switch (run.kind) {
      case MoveKind::Bytes0: detail::fill_run<0>(c, end, row, last); break;
      case MoveKind::Bytes4: detail::fill_run<4>(c, end, row, last); break;
      case MoveKind::Bytes8: detail::fill_run<8>(c, end, row, last); break;
      case MoveKind::Bytes12: detail::fill_run<12>(c, end, row, last); break;
      case MoveKind::Bytes16: detail::fill_run<16>(c, end, row, last); break;
      case MoveKind::Bytes24: detail::fill_run<24>(c, end, row, last); break;
      case MoveKind::Bytes32: detail::fill_run<32>(c, end, row, last); break;
      case MoveKind::General:
        for (; c != end; ++c) (*c)->drop_and_fill(row, last);
        break;
    }
  }
  entities_[row] = entities_[last];
  entities_.pop_back();
  // True means another entity now sits at `row`: with 5 rows, removing row 1 brings the entity of
  // row 4 there, and its recorded location must follow.
  return true;
}

}  // namespace quorvel_ecs::storage::table
