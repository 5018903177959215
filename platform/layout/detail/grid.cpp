// Grid layout after CSS Grid Level 1, its entry point and the order of its steps; placement,
// item contributions, track sizing and alignment are parts of their own (grid_*.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "layout/detail/grid_internal.hpp"

namespace layout::detail {
namespace grid {

namespace {

// Whether an item's width may follow from its height: a ratio, percentages of its rows, or the
// lines of a wrapping column.
bool width_follows_height(const Style& s) {
  return (s.aspect_ratio && *s.aspect_ratio > 0) || percent_height(s) || wrapping_column(s);
}

// Whether a box has an item: a child displayed and in flow (an empty wrapping column has no
// lines to break).
bool has_item(const Engine& e, NodeId n) {
  for (NodeId c : e.children(n))
    if (in_flow(e.style(c))) return true;
  return false;
}

// Whether a child's width may follow the rows it is laid out in for the count of their
// repetitions: a ratio box sized in neither axis that fills its parent's height, or a wrapping
// column of no set width with items whose height follows the parent's, stretched in it or a
// percentage of it (as both browsers count, a percentage height, a ratio box's fixed size or its
// other alignment does not, nor an empty column's or an aligned or fixed one's lines).
bool width_from_rows(const Engine& e, NodeId n, const Style& parent) {
  const Style& s = e.style(n);
  const bool fixed = s.size.width.kind == LengthPercentageAuto::Kind::Length ||
                     s.size.height.kind == LengthPercentageAuto::Kind::Length;
  const bool fills = s.align_self.value_or(parent.align_items.value_or(AlignItems::Stretch)) == AlignItems::Stretch;
  if (s.aspect_ratio && *s.aspect_ratio > 0 && !fixed && fills) return true;
  // A set width is the column's own, whatever lines its height breaks.
  if (!wrapping_column(s) || s.size.width.kind == LengthPercentageAuto::Kind::Length) return false;
  const bool stretched = fills && s.size.height.is_auto() && !s.margin.top.is_auto() && !s.margin.bottom.is_auto();
  if (!stretched && !percent_height(s)) return false;
  return has_item(e, n);
}

// Whether an item's width follows from its height only through its lines, as a wrapping column.
bool width_from_lines_only(const Style& s) {
  return wrapping_column(s) && !(s.aspect_ratio && *s.aspect_ratio > 0) && !percent_height(s);
}

}  // namespace

// Section 11, the grid layout algorithm, with 12.1, the grid sizing algorithm, as its step 3.
float GridRun::run(LayoutOutput* result, float* other_sum) {
  // The working vectors come from a pool: rows kept by an earlier run must not read as this one's.
  work.first_rows.clear();
  work.grown_rows.clear();
  // Section 11 step 1: place the items, which makes the implicit tracks.
  place_grid_items();
  // Section 11 step 2 needs the columns first: a grid of unknown width is as wide as their sum.
  // 12.1 step 1: size the columns, in the height of the rows of fixed size.
  find_tall_items();
  assume_fixed_rows();
  find_baseline_items();
  shim_column_baseline_items();
  size_grid_columns(result);
  if (answers_content_width(result, other_sum)) return content_w;
  // Section 11 step 2: the grid's inner width; its height comes from the rows' first sizing.
  inner_w = inner_w_opt.value_or(clamp_opt(content_w, clamp_min_w, clamp_max_w));
  // 12.1 step 2: size the rows in the columns as sized.
  size_grid_rows(result, 0);
  // 12.1 step 3: the columns again, once, for items whose widths follow from their rows.
  const bool resized = resize_columns();
  work.first_rows.clear();
  work.grown_rows.clear();
  if (answers_content_width_after_rows(result)) return content_w;
  // 12.1 step 4: the rows again, once, in the columns sized again; as in Chromium, also in the
  // grid's height for an item stretched in its rows whose width follows from them.
  rows_in_height = rows_follow_grid_height();
  if (resized || rows_in_height) {
    size_grid_rows(result, 1);
    work.first_rows.clear();
  }

  Size<float> node_size{inner_w + pbw, inner_h + pbh};
  if (known.width) node_size.width = *known.width;
  if (known.height) node_size.height = *known.height;
  LayoutOutput& out = *result;
  out.size = node_size;
  // A size request reads no content size, and no baseline unless it asks for one, so the items
  // need not be placed.
  if (!perform && !in.baseline) return content_w;
  // Section 11 step 4: lay the items out in their areas.
  place_children(out, node_size);
  return content_w;
}

// Section 11 step 1: the grid item placement algorithm, and the tracks of both axes.
inline __attribute__((always_inline)) void GridRun::place_grid_items() {
  col_gap = st.gap.width.resolve_or_zero(inner_w_opt);
  row_gap = st.gap.height.resolve_or_zero(pct.height);
  // Tracks kept with the placement: without automatic repetitions they follow from the styles.
  kept_tracks = memo.placed && memo.tracks && memo.lines.size() == items.size();
  ec = memo.explicit_cols, er = memo.explicit_rows;
  if (!kept_tracks) {
    work.col_defs.clear(), work.row_defs.clear(), work.col_fit.clear(), work.row_fit.clear();
    expand(col_axis, st.grid_template_columns, inner_w_opt, max_w, min_w, col_gap);
    // A height given by the parent without being definite (not stretched) repeats no more rows;
    // as in both browsers, nor does a flex column's flexed height when the grid's width is asked
    // for, though CSS makes it definite in a definite column (Flexbox 9.8).
    bool flexed_width =
        (in.height_flexed || in.height_from_line) && in.run_mode == RunMode::ComputeSize && in.axis == Axis::Width;
    // Not where an item's width may follow from the rows it is laid out in (the browsers then
    // differ from each other); a box out of flow is laid out in none, as both browsers count.
    for (NodeId c : e.children(node)) {
      if (!flexed_width) break;
      if (!in_flow(e.style(c))) continue;
      flexed_width = !width_from_rows(e, c, st);
      for (NodeId g : e.children(c))
        flexed_width = flexed_width && (!in_flow(e.style(g)) || !width_from_rows(e, g, e.style(c)));
    }
    const std::optional<float> rows_in = repeat_height ? repeat_height : flexed_width ? std::nullopt : pct.height;
    expand(row_axis, st.grid_template_rows, rows_in, rows_in ? rows_in : max_h, min_h, row_gap);
    ec = col_axis.explicit_count(), er = row_axis.explicit_count();
  }
  const bool column_flow = st.grid_auto_flow == GridAutoFlow::Column || st.grid_auto_flow == GridAutoFlow::ColumnDense;
  const bool dense = st.grid_auto_flow == GridAutoFlow::RowDense || st.grid_auto_flow == GridAutoFlow::ColumnDense;

  // Placement, in origin-zero lines; the minor axis is the one items are auto placed along.
  min_col = 0, max_col = ec, min_row = 0, max_row = er;
  // Placement depends only on the styles, the child list and the explicit track counts.
  place_items(column_flow, dense);
  // Contributions and kept steps are found again after a cleared cache.
  if (!memo.sized || memo.contributions.size() != items.size()) {
    memo.contributions.assign(items.size(), {});
    memo.column_steps = false;
    memo.row_steps = false;
    memo.tall = 0;
    memo.sized = true;
  }
  for (size_t k = 0; k < items.size(); ++k) items[k].kept = &memo.contributions[k];

  col_tracks.clear(), row_tracks.clear();
  // Whether any row is a percentage or flexible (an implicit one only when such rows exist).
  rows_read_height = false;
  if (kept_tracks) {
    for (const TrackSizing& t : memo.column_sizing) col_tracks.push_back({t});
    load_kept_rows();
    rows_read_height = memo.rows_read_height;
  } else {
    build(col_tracks, col_axis, min_col, max_col, st.grid_auto_columns, true);
    build(row_tracks, row_axis, min_row, max_row, st.grid_auto_rows, false);
    for (const Track& t : row_tracks) rows_read_height |= reads_height(t.sizing);
    if (!auto_repeats(st.grid_template_columns) && !auto_repeats(st.grid_template_rows)) {
      memo.tracks = true;
      memo.column_sizing.clear(), memo.row_sizing.clear();
      memo.column_sizing.reserve(col_tracks.size()), memo.row_sizing.reserve(row_tracks.size());
      for (const Track& t : col_tracks) memo.column_sizing.push_back(t.sizing);
      for (const Track& t : row_tracks) memo.row_sizing.push_back(t.sizing);
      memo.rows_read_height = rows_read_height;
      memo.column_percent = st.gap.width.kind == LengthPercentage::Kind::Percent;
      for (const Track& t : col_tracks) memo.column_percent |= percent(t.sizing);
      memo.row_percent = st.gap.height.kind == LengthPercentage::Kind::Percent;
      for (const Track& t : row_tracks) memo.row_percent |= percent(t.sizing);
    }
  }
  for (GridItem& it : items) {
    it.col_start -= min_col, it.col_end -= min_col;
    it.row_start -= min_row, it.row_end -= min_row;
    // Percentages of an item resolve against its grid area, unknown while columns are sized.
    it.set_box(e, {});
  }
}

// The rows' sizing functions as kept with the placement.
inline __attribute__((always_inline)) void GridRun::load_kept_rows() {
  row_tracks.clear();
  for (const TrackSizing& t : memo.row_sizing) row_tracks.push_back({t});
}

// 12.1 step 1: the track sizing algorithm over the columns, unless a layout at this width
// kept them.
inline __attribute__((always_inline)) void GridRun::size_grid_columns(LayoutOutput* result) {
  col_constraint = inner_w_opt || width_space.is_definite()               ? Constraint::None
                   : width_space.kind == AvailableSpace::Kind::MinContent ? Constraint::Min
                                                                          : Constraint::Max;
  // A layout at a known width sizes its columns as the last one at that width did, given the
  // same limits and explicit rows (which fix the placement).
  CacheKey col_key;
  cols_kept = false;
  if (result) {
    const std::optional<float> deps[] = {inner_w_opt, min_w, max_w};
    for (size_t i = 0; i < 3; ++i)
      if (deps[i]) col_key.values[i] = *deps[i] + 0.0f, col_key.flags |= 1u << i;
    col_key.values[3] = static_cast<float>(er);
    const GridMemo& kept = memo;
    cols_kept = kept.columns && kept.columns_key.flags == col_key.flags && kept.columns_key.same_sizes(col_key) &&
                kept.column_bases.size() == col_tracks.size();
    if (cols_kept)
      for (size_t i = 0; i < col_tracks.size(); ++i) col_tracks[i].base = kept.column_bases[i];
  }
  // Without percentages, the content steps give the columns the same sizes for a min-content
  // sum as at a known width, so a layout at a width starts from those of the sum.
  col_percent = memo.column_percent;
  if (!kept_tracks) {
    col_percent = st.gap.width.kind == LengthPercentage::Kind::Percent;
    for (const Track& t : col_tracks) col_percent |= percent(t.sizing);
  }
  if (columns_of && columns_of->size() == col_tracks.size()) {
    for (size_t i = 0; i < col_tracks.size(); ++i) col_tracks[i].base = (*columns_of)[i];
  } else if (!cols_kept) {
    size_columns(width_space, col_constraint);
    if (result) {
      GridMemo& kept = memo;
      kept.columns = true;
      kept.columns_key = col_key;
      kept.row_steps = false;
      kept.column_bases.clear();
      kept.column_bases.reserve(col_tracks.size());
      for (const Track& t : col_tracks) kept.column_bases.push_back(t.base);
    }
  }
  content_w = gaps_between(col_tracks, 0, static_cast<int>(col_tracks.size()), col_gap);
  for (const Track& t : col_tracks) content_w += t.base;
}

// Saves the steps' sizes when sizing for the min-content sum, else reads them when kept.
inline __attribute__((always_inline)) void GridRun::size_columns(AvailableSpace space, Constraint constraint) {
  if (col_percent || (constraint == Constraint::Max)) {
    size_tracks(col_tracks, true, inner_w_opt, space, col_gap, constraint, min_w, max_w);
  } else if (constraint == Constraint::Min) {
    constraint_minimums = false;
    size_tracks(col_tracks, true, inner_w_opt, space, col_gap, constraint, min_w, max_w, nullptr,
                &memo.column_step_sizes);
    memo.column_steps = !constraint_minimums;
    memo.column_steps_cols = ec, memo.column_steps_rows = er;
    // Items whose widths follow their rows read the height the rows' percentages resolve against.
    memo.column_steps_height = pct.height.value_or(-1);
  } else {
    const bool steps_kept = !col_percent && memo.column_steps && memo.column_steps_cols == ec &&
                            memo.column_steps_rows == er &&
                            (!any_tall || memo.column_steps_height == pct.height.value_or(-1)) &&
                            memo.column_step_sizes.size() == 2 * col_tracks.size();
    size_tracks(col_tracks, true, inner_w_opt, space, col_gap, constraint, min_w, max_w,
                steps_kept ? &memo.column_step_sizes : nullptr);
  }
}

// Items whose widths may follow from their heights (a ratio, percentages of their rows in them
// or their children, or the lines of a wrapping column), found once while the cache holds.
inline __attribute__((always_inline)) void GridRun::find_tall_items() {
  if (!memo.tall) {
    bool any = false;
    for (const GridItem& it : items) {
      any |= width_follows_height(*it.style);
      for (NodeId c : e.children(it.id)) any |= width_follows_height(e.style(c));
      if (any) break;
    }
    memo.tall = any ? 2 : 1;
  }
  any_tall = memo.tall == 2;
}

// The size-request shortcut after the columns: a request for the grid's min- or max-content
// width is answered by their sum (with the other content sum when asked), unless an item's
// width may follow from its rows, which then have to be sized too.
inline __attribute__((always_inline)) bool GridRun::answers_content_width(LayoutOutput* result, float* other_sum) {
  // As in browsers, an intrinsic width takes in the columns sized again after the rows.
  if (result) return false;
  if (any_tall) {
    // That run gives one sum only.
    if (other_sum) *other_sum = std::numeric_limits<float>::quiet_NaN();
    return false;
  }
  if (other_sum) {
    const bool min = col_constraint == Constraint::Min;
    reuse_contribs = true;
    size_columns(min ? AvailableSpace::max_content() : AvailableSpace::min_content(),
                 min ? Constraint::Max : Constraint::Min);
    reuse_contribs = false;
    *other_sum = gaps_between(col_tracks, 0, static_cast<int>(col_tracks.size()), col_gap);
    for (const Track& t : col_tracks) *other_sum += t.base;
  }
  return true;
}

// The size-request shortcut after the rows, for a content-width request that had to size them:
// later runs size their columns without the rows first.
inline __attribute__((always_inline)) bool GridRun::answers_content_width_after_rows(LayoutOutput* result) {
  if (result) return false;
  for (GridItem& it : items)
    if (it.rows_h >= 0) {
      it.rows_h = it.aligned_h = -1;
      it.contributions[1][0].set = it.contributions[1][1].set = false;
    }
  return true;
}

// Whether any item is baseline-aligned, found once while the cache holds: without such items
// the baseline passes change nothing.
inline __attribute__((always_inline)) void GridRun::find_baseline_items() {
  if (!memo.baselines) {
    memo.baselines = 1;
    for (const GridItem& it : items)
      memo.baselines |= (baseline_aligned(it) ? 2 : 0) | (justify_baseline_aligned(it) ? 4 : 0);
  }
  baselines = memo.baselines & 2;
  col_baselines = memo.baselines & 4;
}

// 12.5 step 1 along the columns: items of one start column aligned to a baseline share the
// one their left border edges give (without vertical text, none has its own), so each sits
// right of its margin by the difference from the widest left margin among them, and their
// columns grow to hold that. Percentages of margins resolve here as the columns are sized.
inline __attribute__((always_inline)) void GridRun::shim_column_baseline_items() {
  for (GridItem& it : items) it.col_shim = 0;
  if (!col_baselines) return;
  std::vector<float>& lefts = work.tops;
  lefts.assign(static_cast<size_t>(std::max(0, max_col - min_col)), -kInf);
  for (const GridItem& it : items)
    if (shares_column_baseline(it)) {
      float& l = lefts[static_cast<size_t>(it.col_start)];
      l = std::max(l, it.box->margin.left);
    }
  for (GridItem& it : items)
    if (shares_column_baseline(it)) it.col_shim = lefts[static_cast<size_t>(it.col_start)] - it.box->margin.left;
}

// 12.1 step 2 (pass 0) and step 4 (pass 1, once the columns were sized again): the track
// sizing algorithm over the rows, the items as wide as the columns make them.
inline __attribute__((always_inline)) void GridRun::size_grid_rows(LayoutOutput* result, int pass) {
  // Columns are distributed first: items' areas for the row pass include the space between.
  col_spread = offsets(col_tracks, inner_w, content_w, col_gap, st.justify_content.value_or(AlignContent::Start));
  set_item_widths();
  shim_baseline_items();
  const float rgap = row_gap;
  // The rows' content steps read only the items' widths, which follow from the columns, so a
  // layout with the kept columns starts its rows from the steps of the one that found them.
  bool row_percent = memo.row_percent;
  if (!kept_tracks || pass > 0) {
    row_percent = st.gap.height.kind == LengthPercentage::Kind::Percent;
    for (const Track& t : row_tracks) row_percent |= percent(t.sizing);
  }
  const bool rows_kept =
      pass == 0 && !row_percent && cols_kept && memo.row_steps && memo.row_step_sizes.size() == 2 * row_tracks.size();
  bool save_rows = pass == 0 && !row_percent && result && !cols_kept;
  // As in both browsers, rows of an indefinite height are maximized to their limits past the
  // grid's maximum height, where CSS Grid's maximize step stops them at it; the engine keeps
  // to it for a flex column's item (as Firefox does), and when sizing the rows again in the
  // grid's height (as Chromium does).
  const bool rows_to_max = in.height_flexed || (pass == 1 && rows_in_height);
  auto size_rows = [&](std::optional<float> room, bool to_max = true) {
    size_tracks(row_tracks, false, pct.height, room ? AvailableSpace::definite(*room) : AvailableSpace::max_content(),
                rgap, Constraint::None, min_h, rows_to_max && to_max ? max_h : std::nullopt,
                rows_kept ? &memo.row_step_sizes : nullptr, save_rows ? &memo.row_step_sizes : nullptr);
    if (save_rows) memo.row_steps = true, save_rows = false;
    content_h = gaps_between(row_tracks, 0, static_cast<int>(row_tracks.size()), rgap);
    for (const Track& t : row_tracks) content_h += t.base;
  };
  // The rows as sized, placed from the top, for the columns sized again to read.
  auto placed_rows = [&] {
    offsets(row_tracks, content_h, content_h, rgap, AlignContent::Start);
    return row_tracks;
  };
  // As in both browsers, a wrapping column's lines break, for the columns sized again, at the
  // rows grown past the maximum height of a grid flexed in an indefinite column, though the rows
  // keep to it (Chromium sizes them first past it, Firefox breaks no lines at its rows).
  work.grown_rows.clear();
  if (pass == 0 && in.height_flexed && in.height_indefinite && max_h && any_tall &&
      std::any_of(items.begin(), items.end(), [](const GridItem& it) { return width_from_lines_only(*it.style); })) {
    size_rows(std::nullopt, false);
    if (content_h > *max_h) work.grown_rows = placed_rows();
  }
  // A height given by a flex container that is only the grid's own limits applied to its
  // rows leaves the rows as sized without it (overflowing a maximum, or short of a minimum
  // that wins over it), as the grid's own auto height would.
  if (in.height_indefinite && inner_known.height &&
      ((clamp_max_h && *inner_known.height == *clamp_max_h) || (clamp_min_h && *inner_known.height == *clamp_min_h))) {
    size_rows(std::nullopt);
    if (clamp_opt(content_h, clamp_min_h, clamp_max_h) != *inner_known.height) size_rows(inner_known.height);
  } else if (pass == 0 || inner_known.height) {
    // A height flexed in a column of no definite height is not definite (CSS Flexbox 9.8): the
    // columns sized again read the rows as sized without it, as Chromium sizes them.
    if (pass == 0 && any_tall && in.height_flexed && in.height_indefinite && inner_known.height) {
      size_rows(std::nullopt);
      work.first_rows = placed_rows();
    }
    size_rows(inner_known.height);
  } else {
    // Sized again, the rows grow within the grid's height that their first sizing found (the
    // grid's size is known before its tracks are: section 11 step 2), though their contents may
    // make them overflow it.
    size_rows(inner_h);
  }
  // As in browsers, the grid's own height comes from the rows' first sizing; rows sized
  // again after the columns may overflow it.
  if (pass == 0) inner_h = inner_known.height.value_or(clamp_opt(content_h, clamp_min_h, clamp_max_h));
  size_rows_again_in_grid_height(pass);
  row_spread = offsets(row_tracks, inner_h, content_h, row_gap, st.align_content.value_or(AlignContent::Start));
}

// Each item's width in its columns, which its row contributions read.
inline __attribute__((always_inline)) void GridRun::set_item_widths() {
  for (GridItem& it : items) {
    const Track& c0 = col_tracks[static_cast<size_t>(it.col_start)];
    const Track& c1 = col_tracks[static_cast<size_t>(it.col_end - 1)];
    const float area = c1.offset + c1.base - c0.offset;
    it.area_w = area;
    it.stretched = false;
    it.set_box(e, {area, std::nullopt});
    const Style& cs = *it.style;
    std::optional<float> w = it.box->raw_size.width;
    bool auto_margins = cs.margin.left.is_auto() || cs.margin.right.is_auto();
    if (!w && !it.box->size.width) {
      if (self_align(cs, true) == AlignItems::Stretch && !auto_margins) {
        w = stretched_width(it, area);
        it.stretched = true;
      } else {
        w = e.measure_width(it.id, {}, {area, std::nullopt},
                            {AvailableSpace::definite(std::max(0.0f, area)), AvailableSpace::max_content()});
      }
    } else if (!w && !auto_margins &&
               (cs.justify_self ? *cs.justify_self : st.justify_items.value_or(AlignItems::Start)) ==
                   AlignItems::Stretch) {
      // An explicit stretch fills the area even for a ratio box with a set height.
      w = std::max(clamp_opt(area - horizontal(it.box->margin), it.box->min.width, it.box->max.width),
                   horizontal(it.box->pb));
      it.stretched = true;
    } else if (!w) {
      // Width from the ratio and the height; the item applies its automatic minimum.
      w = e.measure_width(it.id, {std::nullopt, it.box->raw_size.height}, {area, std::nullopt},
                          {AvailableSpace::definite(std::max(0.0f, area)), AvailableSpace::max_content()});
    }
    it.width = *w;
  }
}

// 12.5 step 1, shim baseline-aligned items: those of one row sit lower by the difference of
// their baselines, and their rows grow to hold that.
inline __attribute__((always_inline)) void GridRun::shim_baseline_items() {
  if (!baselines) {
    for (GridItem& it : items) it.shim = 0;
    return;
  }
  std::vector<float>& tops = work.tops;
  tops.assign(static_cast<size_t>(std::max(0, max_row - min_row)), -kInf);
  auto baseline_of = [&](GridItem& it) -> std::optional<float> {
    it.shim = 0;
    if (!baseline_aligned(it)) return std::nullopt;
    LayoutInput li{RunMode::ComputeSize,
                   SizingMode::InherentSize,
                   {it.width, std::nullopt},
                   {it.area_w, std::nullopt},
                   {AvailableSpace::definite(std::max(0.0f, it.area_w)), AvailableSpace::max_content()}};
    li.baseline = true;
    return shared_baseline(it, e.compute(it.id, li));
  };
  std::vector<float>& own = work.own;
  own.assign(items.size(), -kInf);
  for (size_t k = 0; k < items.size(); ++k)
    if (std::optional<float> b = baseline_of(items[k])) {
      own[k] = *b;
      float& t = tops[static_cast<size_t>(items[k].row_start)];
      t = std::max(t, *b);
    }
  for (size_t k = 0; k < items.size(); ++k)
    if (own[k] > -kInf) items[k].shim = tops[static_cast<size_t>(items[k].row_start)] - own[k];
}

// Percentage rows count as auto for the grid's own height, then resolve against it. As in
// browsers, flexible rows are also sized again in that height, which their first sizing
// found without the grid's limits. This runs the track sizing algorithm over the rows once
// more, past 12.1's steps, where CSS leaves a percentage of an indefinite height as auto.
inline __attribute__((always_inline)) void GridRun::size_rows_again_in_grid_height(int pass) {
  // A percentage row gap, zero for the grid's own height, resolves against it too (CSS Box
  // Alignment, gaps), as in both browsers.
  const bool gap_percent = st.gap.height.kind == LengthPercentage::Kind::Percent;
  if (pct.height || (!rows_read_height && !gap_percent)) return;
  // The rows as first sized keep the gap they were sized with, which the columns sized again
  // read: spanning them, a ratio item is no taller than the grid that gave it its height.
  if (pass == 0 && any_tall && work.first_rows.empty()) {
    offsets(row_tracks, inner_h, content_h, row_gap, st.align_content.value_or(AlignContent::Start));
    work.first_rows = row_tracks;
  }
  if (gap_percent) row_gap = st.gap.height.resolve_or_zero(inner_h);
  pct_rows_in_height = rows_read_height;
  if (kept_tracks) {
    load_kept_rows();
  } else {
    row_tracks.clear();
    build(row_tracks, row_axis, min_row, max_row, st.grid_auto_rows, false, min_row);
  }
  size_tracks(row_tracks, false, inner_h, AvailableSpace::definite(inner_h), row_gap, Constraint::None, min_h, max_h);
  content_h = gaps_between(row_tracks, 0, static_cast<int>(row_tracks.size()), row_gap);
  for (const Track& t : row_tracks) content_h += t.base;
}

// Whether an item's width may follow from the height of its rows: a ratio or percentages of
// them in it, or in its children when it is stretched across them (`fills`: by an explicit
// stretch, or by normal for a ratio box, as the item is placed).
inline __attribute__((always_inline)) bool GridRun::width_follows_rows(const GridItem& it, bool& fills) const {
  const Style& cs = *it.style;
  const bool auto_mv = cs.margin.top.is_auto() || cs.margin.bottom.is_auto();
  const bool ratio = cs.aspect_ratio && *cs.aspect_ratio > 0;
  fills = !auto_mv && (self_align(cs, false) == AlignItems::Stretch || (ratio && !cs.align_self && !st.align_items));
  bool depends = width_follows_height(cs);
  if (!depends && fills)
    for (NodeId c : e.children(it.id)) depends |= width_follows_height(e.style(c));
  return depends;
}

// The height of its rows that an item's column contributions see, and the height its alignment
// gives it there.
inline __attribute__((always_inline)) void GridRun::set_rows_height(GridItem& it, float rows_h, bool fills) {
  it.rows_h = rows_h;
  const Box& b = e.box(it.id, {std::nullopt, rows_h});
  it.aligned_h = -1;
  if (fills && !b.raw_size.height)
    it.aligned_h = std::max(clamp_opt(rows_h - vertical(b.margin), b.min.height, b.max.height), vertical(b.pb));
  it.contributions[1][0].set = it.contributions[1][1].set = false;
}

// 12.1 step 1: an item whose width may follow from its height is laid out, for the columns, in
// the height of its rows when each has a fixed maximum; under any other row its room is infinite.
inline __attribute__((always_inline)) void GridRun::assume_fixed_rows() {
  if (!any_tall) return;
  for (GridItem& it : items) {
    bool fills;
    if (!width_follows_rows(it, fills)) continue;
    if (const std::optional<float> h = fixed_cap(row_tracks, it.row_start, it.row_end, row_gap, pct.height)) {
      set_rows_height(it, *h, fills);
      it.rows_from_line = false;
    }
  }
}

// Whether, as in Chromium, the rows are sized again in the grid's height once known: for an item
// stretched in its rows (a ratio box under normal alignment too), or with a percentage height,
// whose width follows from their height through its ratio or its wrapping column's lines, or a
// child's stretched in it (in a one-line flex row or a grid) or with a percentage height, in rows
// not all of fixed maximum (or grown past them) and a column that reads its contributions.
// Firefox sizes them once.
inline __attribute__((always_inline)) bool GridRun::rows_follow_grid_height() {
  // Sized again in the height they gave the grid, the rows change only where its maximum cut
  // them short.
  if (!any_tall || !clamp_max_h || !(content_h > *clamp_max_h)) return false;
  // An auto margin across takes the free space, so the box is not stretched.
  auto stretches = [](const Style& s, std::optional<AlignItems> parent) {
    const std::optional<AlignItems> a = s.align_self ? s.align_self : parent;
    return (!a || *a == AlignItems::Stretch) && !s.margin.top.is_auto() && !s.margin.bottom.is_auto();
  };
  // Percentages of intrinsic tracks count as auto while the columns are sized.
  auto pc = [](const Dimension& d) { return d.kind == LengthPercentageAuto::Kind::Percent; };
  auto unset = [&](const Dimension& d) { return d.is_auto() || pc(d); };
  // A percentage height follows the rows however the box is aligned in them.
  auto by_height = [&](NodeId n, const Style& s, bool stretched) {
    if (!unset(s.size.width) || !unset(s.size.height) || !(stretched || pc(s.size.height))) return false;
    if (s.aspect_ratio && *s.aspect_ratio > 0) return true;
    if (!wrapping_column(s)) return false;
    return has_item(e, n);
  };
  // A column whose sizing reads the item's contributions: a scroll container's automatic
  // minimum is none, so an auto minimum alone does not.
  auto intrinsic = [](const TrackSizing& t, bool scrolls) {
    return (t.min.kind == MinTrackSizing::Kind::Auto && !scrolls) || t.min.kind == MinTrackSizing::Kind::MinContent ||
           t.min.kind == MinTrackSizing::Kind::MaxContent ||
           (t.max.kind != MaxTrackSizing::Kind::Fixed && t.max.kind != MaxTrackSizing::Kind::Fraction);
  };
  for (const GridItem& it : items) {
    const Style& cs = *it.style;
    const bool stretched = stretches(cs, st.align_items);
    bool depends = by_height(it.id, cs, stretched);
    const bool one_line_row =
        cs.display == Display::Flex && cs.flex_wrap == FlexWrap::NoWrap &&
        (cs.flex_direction == FlexDirection::Row || cs.flex_direction == FlexDirection::RowReverse);
    // A child follows the item's height stretched in it, or by a percentage height, and the
    // item's width its child's.
    const bool stretches_children = one_line_row || cs.display == Display::Grid;
    if (!depends && unset(cs.size.width) && ((stretched && cs.size.height.is_auto()) || pc(cs.size.height)))
      for (NodeId c : e.children(it.id)) {
        const Style& gs = e.style(c);
        depends = depends || (gs.position != Position::Absolute && gs.display != Display::None &&
                              by_height(c, gs, stretches_children && stretches(gs, cs.align_items)));
      }
    if (!depends) continue;
    // Rows all of a fixed maximum gave the item its height for the columns; as in Chromium, that
    // height changes only where other items grew them past those maximums.
    if (const std::optional<float> cap = fixed_cap(row_tracks, it.row_start, it.row_end, row_gap, pct.height)) {
      float spanned = gaps_between(row_tracks, it.row_start, it.row_end, row_gap);
      for (int i = it.row_start; i < it.row_end; ++i) spanned += row_tracks[static_cast<size_t>(i)].base;
      if (spanned <= *cap) continue;
    }
    // As in Chromium, not an item spanning a flexible column among others.
    const bool scrolls = is_scroll_container(cs);
    bool reads = false, flexible = false;
    for (int i = it.col_start; i < it.col_end; ++i) {
      reads |= intrinsic(col_tracks[static_cast<size_t>(i)].sizing, scrolls);
      flexible |= is_flexible(col_tracks[static_cast<size_t>(i)].sizing);
    }
    if (reads && !(flexible && it.col_end - it.col_start > 1)) return true;
  }
  return false;
}

// 12.1 step 3: once the rows are sized, items whose widths may follow from their heights (a
// ratio, or percentages of their rows, in them or their children) give the columns their
// contributions again, once; false when the columns stay the same.
inline __attribute__((always_inline)) bool GridRun::resize_columns() {
  if (!any_tall || columns_of) return false;
  bool any = false;
  for (GridItem& it : items) {
    bool fills;
    if (!width_follows_rows(it, fills)) continue;
    // As in browsers, the rows as first sized, before a percentage or flexible row is sized
    // again in the height they gave the grid.
    const std::vector<Track>& rs = !work.grown_rows.empty() && width_from_lines_only(*it.style) ? work.grown_rows
                                   : work.first_rows.empty()                                    ? row_tracks
                                                                                                : work.first_rows;
    const Track& r0 = rs[static_cast<size_t>(it.row_start)];
    const Track& r1 = rs[static_cast<size_t>(it.row_end - 1)];
    set_rows_height(it, r1.offset + r1.base - r0.offset, fills);
    it.rows_from_line = !fixed_cap(row_tracks, it.row_start, it.row_end, row_gap, pct.height);
    any = true;
  }
  if (!any) return false;
  // Percentages of items resolve against unknown areas again while columns are sized.
  for (GridItem& it : items) it.set_box(e, {});
  std::vector<float>& before = work.before;
  before.clear();
  for (const Track& t : col_tracks) before.push_back(t.base);
  size_tracks(col_tracks, true, inner_w_opt, width_space, col_gap, col_constraint, min_w, max_w);
  content_w = gaps_between(col_tracks, 0, static_cast<int>(col_tracks.size()), col_gap);
  bool changed = false;
  for (size_t i = 0; i < col_tracks.size(); ++i) {
    content_w += col_tracks[i].base;
    changed |= col_tracks[i].base != before[i];
  }
  return changed;
}

}  // namespace grid

using grid::GridItem;
using grid::GridRun;
using grid::GridWork;
using grid::GridWorkLease;

LayoutOutput grid_layout(Engine& e, NodeId node, const LayoutInput& in) {
  const Style& st = e.style(node);
  const bool perform = in.run_mode == RunMode::PerformLayout;
  BoxSlot limited;
  const Box& own_limited = e.own_box(node, in, limited);
  OptSize known = in.known;
  // Its own sizes, the ratio applied below.
  if (in.sizing_mode == SizingMode::InherentSize) {
    known.width = opt_or(known.width, own_limited.raw_size.width);
    known.height = opt_or(known.height, own_limited.raw_size.height);
  }
  std::optional<float> ratio_height;
  const Box& box = apply_ratio(e, node, in, st, own_limited, limited, known, ratio_height);
  // Its content width still has its own set height, which the rows' automatic repetitions fill
  // (moving items to other columns); that height gives no width through the ratio, which would
  // stand for the content's. As in both browsers, a height its ratio gives from its set width
  // is none: its rows and its items' percentages do not read it.
  if (in.sizing_mode == SizingMode::ContentSize && in.axis == Axis::Width)
    known.height = opt_or(known.height, own_limited.raw_size.height);
  if (in.run_mode == RunMode::ComputeSize &&
      ((known.width && known.height && !in.baseline) || (in.axis == Axis::Width && known.width))) {
    LayoutOutput o;
    o.size = {*known.width, known.height.value_or(0)};
    return o;
  }
  const float pbw = horizontal(box.pb), pbh = vertical(box.pb);
  OptSize inner_known;
  if (known.width) inner_known.width = std::max(0.0f, *known.width - pbw);
  if (known.height) inner_known.height = std::max(0.0f, *known.height - pbh);
  OptSize pct = inner_known;
  if (in.height_indefinite) pct.height.reset();
  if (ratio_height && !in.height_indefinite) pct.height = std::max(0.0f, *ratio_height - pbh);
  // The height its ratio gives from its known width is definite: its rows' automatic repetitions
  // fit it, also where its percentages resolve against nothing (a flex column's item asked for
  // its content height), as in both browsers.
  std::optional<float> repeat_height;
  if (ratio_height && in.height_indefinite) repeat_height = std::max(0.0f, *ratio_height - pbh);
  // Stretched in a flex row's line its rows made as tall as it, a ratio grid keeps the repetitions
  // its ratio's height gave, as both browsers count them (a column's flexed height is CSS's: the
  // browsers differ there).
  if (in.height_stretched && !ratio_height && !in.height_indefinite && in.known.height && known.width &&
      st.aspect_ratio && *st.aspect_ratio > 0 && st.size.height.is_auto() && st.min_size.height.is_auto() &&
      !in.baseline && auto_repeats(st.grid_template_rows)) {
    const std::optional<float> ratio_h =
        with_aspect_ratio(OptSize{known.width, std::nullopt}, st.aspect_ratio, box).height;
    if (ratio_h && *in.known.height > *ratio_h) {
      LayoutInput own = in;
      own.run_mode = RunMode::ComputeSize;
      own.known.height.reset();
      own.axis = Axis::Height;
      own.height_from_line = own.height_flexed = own.height_stretched = false;
      if (e.compute(node, own).size.height == *in.known.height) repeat_height = std::max(0.0f, *ratio_h - pbh);
    }
  }
  auto inner_of = [](std::optional<float> v, float p) {
    return v ? std::optional<float>(std::max(0.0f, *v - p)) : std::nullopt;
  };
  // A content-size request drops the grid's own limits from its size, not from the sizing of
  // its tracks: its minimum still stretches auto tracks (not flexible ones), its maximum still
  // bounds their growth, and the automatic repetitions count within both.
  const Box& own = in.sizing_mode == SizingMode::ContentSize ? e.box(node, in.parent_size) : box;
  std::optional<float> min_w = inner_of(own.min.width, pbw), max_w = inner_of(own.max.width, pbw);
  // A ratio carries its own height limits (not a floor its ratio's height put among them) over to
  // an auto width it does not know, its own limits winning: its columns repeat within them as
  // within its own. As in browsers, a percentage width that resolves against nothing counts as set.
  if (!known.width && st.size.width.is_auto() && st.aspect_ratio && *st.aspect_ratio > 0) {
    const CarriedLimits c = carried_limits(e.box(node, in.parent_size), *st.aspect_ratio, Axis::Width);
    const std::optional<float> own_min = min_w, own_max = max_w;
    if (c.max) max_w = std::max(own_min.value_or(0), std::min(own_max.value_or(kInf), *inner_of(c.max, pbw)));
    if (c.min) min_w = std::max(own_min.value_or(0), std::min(own_max.value_or(kInf), *inner_of(c.min, pbw)));
  }
  const std::optional<float> min_h = inner_of(own.min.height, pbh), max_h = inner_of(own.max.height, pbh);
  const std::optional<float> clamp_min_w = inner_of(box.min.width, pbw), clamp_max_w = inner_of(box.max.width, pbw);
  const std::optional<float> clamp_min_h = inner_of(box.min.height, pbh), clamp_max_h = inner_of(box.max.height, pbh);

  // The grid's kept data, looked up once: it stays where it is for the whole layout.
  GridMemo* memo_ptr = nullptr;
  auto grid_memo = [&]() -> GridMemo& { return memo_ptr ? *memo_ptr : *(memo_ptr = &e.grid_memo(node)); };
  // Items, gathered with the working vectors when a run first needs them: most size requests
  // are answered from the kept column sums.
  std::optional<GridWorkLease> lease;
  bool any_absolute = false;
  auto gather = [&]() -> GridWork& {
    if (lease) return **lease;
    GridWork& work = *lease.emplace();
    std::vector<GridItem>& items = work.items;
    items.clear();
    for (NodeId c : e.children(node)) {
      const Style& cs = e.style(c);
      if (cs.display == Display::None) {
        if (perform) e.hide(c);
        continue;
      }
      if (cs.position == Position::Absolute) {
        any_absolute = true;
        continue;
      }
      GridItem& it = items.emplace_back();
      it.id = c;
      it.style = &cs;
    }
    return work;
  };

  // The size the columns are laid out in: known, else shrink to fit the available width.
  // `other_sum`, for a run sizing the columns for their min- or max-content, receives the sum
  // for the other of the two as well.
  auto run = [&](std::optional<float> inner_w_opt, AvailableSpace width_space, LayoutOutput* result,
                 float* other_sum = nullptr, const std::vector<float>* columns_of = nullptr) -> float {
    GridWork& work = gather();
    GridRun r{e,           node,        in,          st,           box,         perform,     any_absolute,
              known,       inner_known, pct,         pbw,          pbh,         min_w,       max_w,
              min_h,       max_h,       clamp_min_w, clamp_max_w,  clamp_min_h, clamp_max_h, work,
              grid_memo(), inner_w_opt, width_space, repeat_height, columns_of};
    return r.run(result, other_sum);
  };

  // The columns' min- or max-content sum depends on nothing else that a request varies, so it is
  // worked out once while the cache holds.
  CacheKey key;
  {
    uint32_t present = 0;
    const std::optional<float> deps[] = {min_w, max_w, min_h, max_h, inner_known.height, pct.height};
    for (size_t i = 0; i < 6; ++i)
      if (deps[i]) key.values[i] = *deps[i] + 0.0f, present |= 1u << i;  // -0 and 0 alike
    // A content-size request leaves the minimum's floor out of its flexible columns: its sums are
    // not those of a request that keeps it.
    if (min_w && in.sizing_mode == SizingMode::ContentSize) present |= 1u << 6;
    key.flags = present;
  }
  auto kept_for = [&](size_t i) {
    const GridMemo& memo = grid_memo();
    return (memo.widths >> i & 1u) && memo.width_keys[i].flags == key.flags && memo.width_keys[i].same_sizes(key);
  };
  auto intrinsic = [&](AvailableSpace space) {
    const size_t slot = space.kind == AvailableSpace::Kind::MinContent ? 0 : 1;
    const GridMemo& memo = grid_memo();
    if (kept_for(slot)) return memo.width_values[slot];
    // The other sum is nearly always asked for too, and shares this run's placement and
    // contributions.
    const size_t other_slot = 1 - slot;
    float other = 0;
    bool both = !kept_for(other_slot);
    const float v = run(std::nullopt, space, nullptr, both ? &other : nullptr);
    both = both && !std::isnan(other);
    GridMemo& kept = grid_memo();
    kept.width_keys[slot] = key;
    kept.width_values[slot] = v;
    kept.widths |= static_cast<uint8_t>(1u << slot);
    if (both) {
      kept.width_keys[other_slot] = key;
      kept.width_values[other_slot] = other;
      kept.widths |= static_cast<uint8_t>(1u << other_slot);
    }
    return v;
  };
  std::optional<float> inner_w = inner_known.width;
  if (!inner_w) {
    AvailableSpace aw = in.available.width;
    if (aw.is_definite()) {
      float room = std::max(0.0f, aw.value - horizontal(box.margin) - pbw);
      float maxc = intrinsic(AvailableSpace::max_content());
      float w = maxc;
      if (maxc > room) w = std::max(intrinsic(AvailableSpace::min_content()), room);
      inner_w = clamp_opt(w, clamp_min_w, clamp_max_w);
    } else {
      inner_w = clamp_opt(intrinsic(aw), clamp_min_w, clamp_max_w);
      // A content-width request found the other content width too: the node's cache keeps it
      // for the request that asks it.
      const size_t other_slot = aw.kind == AvailableSpace::Kind::MinContent ? 1 : 0;
      if (in.run_mode == RunMode::ComputeSize && in.axis == Axis::Width && kept_for(other_slot))
        e.remember_width(node, in, other_slot ? AvailableSpace::max_content() : AvailableSpace::min_content(),
                         clamp_opt(grid_memo().width_values[other_slot], clamp_min_w, clamp_max_w) + pbw);
    }
  }
  LayoutOutput out;
  if (in.run_mode == RunMode::ComputeSize && in.axis == Axis::Width) {
    out.size = {*inner_w + pbw, 0};
    return out;
  }
  run(inner_w, AvailableSpace::definite(*inner_w), &out);
  // A ratio grid its content makes taller than its ratio's height is laid out again at the height
  // it gets, which its percentage tracks then resolve against (CSS Grid: against the size its
  // intrinsic sizing gives); as in browsers, its rows repeat as often as before.
  if (ratio_height && !in.height_indefinite && (perform || in.baseline) && out.size.height > *ratio_height) {
    repeat_height = pct.height;
    known.height = out.size.height;
    inner_known.height = pct.height = std::max(0.0f, out.size.height - pbh);
    // As in Chromium, the columns stay as sized at the ratio's height (Firefox lays the grid out
    // once, at that height).
    std::vector<float> columns;
    for (const grid::Track& t : gather().cols) columns.push_back(t.base);
    out = LayoutOutput{};
    run(inner_w, AvailableSpace::definite(*inner_w), &out, nullptr, &columns);
  }
  return out;
}

}  // namespace layout::detail
