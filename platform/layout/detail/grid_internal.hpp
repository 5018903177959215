// Internal to grid layout: what its parts (one .cpp per concern: placement, item
// contributions, track sizing, alignment, and the entry point) share. Helpers that run inside
// the track sizing loops stay inline here, as they were within one file.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "layout/detail/engine.hpp"

namespace layout::detail::grid {

struct Track {
  TrackSizing sizing{};
  float base = 0;
  float limit = 0;  // growth limit; kInf for none
  bool collapsed = false;
  float offset = 0;  // from the content box start
};

// One track's share of a spread: `inc` grows toward `cap` from `size` while `extra` lasts, in the
// same float steps as a spread over several tracks, so both give the same bits.
inline void grow_one(float size, float cap, float& inc, float& extra) {
  if (!(size + inc < cap)) return;
  while (extra > 1e-6f) {
    const float add = std::min(extra / 1.0f, cap - size - inc);
    inc += add;
    extra -= add;
    if (!(size + inc < cap)) return;
  }
}

struct GridItem {
  NodeId id{};
  const Style* style = nullptr;
  // Placement in origin-zero lines, then shifted to track indices; set by the placement.
  int col_start, col_end, row_start, row_end;
  bool col_auto, row_auto;
  int col_span, row_span;
  // Its box model: the node's own when no percentage in it reads the area, else a copy in
  // `held`, since the node's own is resolved again against other references in nested calls.
  const Box* box = nullptr;
  BoxSlot held;
  float width = 0;         // used border-box width
  float area_w = -1;       // the width of its columns, once sized
  bool stretched = false;  // its width fills its area
  float shim = 0;          // room above it that its row's shared baseline needs
  float col_shim = 0;      // room left of it that its column's shared baseline needs
  // Once rows are sized: the height of its rows and the height its alignment gives it, which
  // its column contributions then see (negative: none).
  float rows_h = -1, aligned_h = -1;
  // Those rows are sized from their content (none of a fixed maximum), as a flex line is
  // (`LayoutInput::height_from_line`).
  bool rows_from_line = false;
  // Contributions already worked out in this layout, [row/column][min/max-content], with the
  // widths a row contribution depends on.
  struct Contribution {
    bool set = false;
    float area_w, width, item_area_w, value;  // read only once set
  };
  Contribution contributions[2][2];
  // The same kept while the grid's cache holds, across its layouts: its row contributions without
  // the shim, its column ones while its rows do not bear on them.
  std::array<GridContribution, 4>* kept = nullptr;
  // Not value-initialised as a whole: `held` stays unset until used.
  GridItem() {}
  // Points `box` at the item's box model against `area`.
  void set_box(Engine& e, OptSize area) {
    if (box && box != &held.box) return;  // the node's own, which reads no area
    const Box& b = e.box(id, area);
    if (e.uses_percentages(id))
      box = ::new (static_cast<void*>(&held.box)) Box(b);
    else
      box = &b;
  }
};

inline bool is_flexible(const TrackSizing& t) { return t.max.kind == MaxTrackSizing::Kind::Fraction; }
inline bool percent(const TrackSizing& t) {
  return (t.min.kind == MinTrackSizing::Kind::Fixed && t.min.fixed.kind == LengthPercentage::Kind::Percent) ||
         ((t.max.kind == MaxTrackSizing::Kind::Fixed || t.max.kind == MaxTrackSizing::Kind::FitContent) &&
          t.max.fixed.kind == LengthPercentage::Kind::Percent);
}

// Percentage and flexible rows are sized again once the grid's height is known.
inline bool reads_height(const TrackSizing& t) { return percent(t) || is_flexible(t); }

struct TrackAxis {
  std::vector<TrackSizing>& explicit_tracks;
  std::vector<bool>& auto_fit;  // per explicit track: from an auto-fit repeat
  int explicit_count() const { return static_cast<int>(explicit_tracks.size()); }
};

// An item's contributions as one sizing of its tracks asks for them.
struct StepContribution {
  float minc = -1, maxc = -1, minimum = -1;
};
struct ItemSpan {
  int s0, s1;
  uint8_t all, flex;  // the kinds of its spanned tracks, and of the flexible ones among them
};
// The working vectors of one grid layout, lent from a thread-local stack of spares as one block
// (grids nest, so each level has its own), so the runs of a layout reuse their storage.
struct GridWork {
  std::vector<GridItem> items;
  std::vector<TrackSizing> col_defs, row_defs;
  std::vector<bool> col_fit, row_fit;
  std::vector<Track> cols, rows;
  std::vector<Track> first_rows;  // the rows' first sizing, when they are sized again in the height found
  std::vector<Track> grown_rows;  // the rows grown past a maximum height their first sizing kept to
  std::vector<StepContribution> contribs;
  std::vector<float> planned, incr, before, tops, own, ascent, row_baseline, col_baseline;
  std::vector<uint8_t> flags, kinds;
  std::vector<size_t> group, targets, open, touched;
  std::vector<ItemSpan> spans;
  std::vector<std::pair<int, size_t>> by_span;
  std::vector<uint8_t> inflexible;
  std::vector<int> run_of;  // per track, the run its free space is shared in
  // Per track, the first track of the set it shares space in (`sharing_sets`); the tracks in
  // order of their sets; a spanning item's targets so ordered; the room of each set.
  std::vector<size_t> set_of, set_order, members, set_period;
  std::vector<float> set_rooms;
};
class GridWorkLease {
 public:
  GridWorkLease() {
    auto& p = pool();
    if (p.empty()) {
      work_ = std::make_unique<GridWork>();
    } else {
      work_ = std::move(p.back());
      p.pop_back();
    }
  }
  ~GridWorkLease() { pool().push_back(std::move(work_)); }
  GridWorkLease(const GridWorkLease&) = delete;
  GridWorkLease& operator=(const GridWorkLease&) = delete;
  GridWork& operator*() { return *work_; }

 private:
  static std::vector<std::unique_ptr<GridWork>>& pool() {
    thread_local std::vector<std::unique_ptr<GridWork>> spares;
    return spares;
  }
  std::unique_ptr<GridWork> work_;
};

enum class Constraint : uint8_t { None, Min, Max };
// What each sizing step looks for in a track, as bits, so a step finds its tracks and items
// without testing every track's kinds again.
enum : uint8_t {
  kIntrinsicMin = 1,
  kContentMin = 2,     // min-content or max-content minimum
  kMaxContentMin = 4,  // max-content minimum
  kIntrinsicMax = 8,
  kMaxContentMax = 16,  // max-content, auto or fit-content() maximum
  kFlexible = 32,
};
// What a sizing step asks of an item.
enum class Want : uint8_t { Minimum, MinContent, MaxContent };
// Beyond the limits, base sizes grow the tracks of `beyond` (intrinsic or max-content
// maximums), growth limits grow all; a fit-content() track counts only below its limit.
enum class Beyond : uint8_t { IntrinsicMax, MaxContentMax, All };

// One sizing of one axis's tracks: what the steps of `GridRun::size_tracks` share.
struct AxisSizing {
  std::vector<Track>& ts;
  bool is_col;
  std::optional<float> inner;  // the axis's definite size, which percentages resolve against
  AvailableSpace space;
  float gap;
  Constraint constraint;
  std::optional<float> min_inner, max_inner;
  // The sizes after the content steps, read instead of running them, or saved once run.
  const std::vector<float>* load_steps;
  std::vector<float>* save_steps;
  size_t n;                        // tracks
  float gaps_all;                  // between all the live tracks
  std::optional<float> free_room;  // the definite size, else the definite available space
};

// Resolves the explicit tracks of one axis from its definitions (placement).
void expand(TrackAxis& a, const std::vector<TrackDefinition>& defs, std::optional<float> inner,
            std::optional<float> max_inner, std::optional<float> min_inner, float gap);

// One run of the grid's layout: its columns laid out in a known width or sized for their
// content, then the rows, then (for a layout) the items placed.
struct GridRun {
  // The grid's, for the whole layout.
  Engine& e;
  NodeId node;
  const LayoutInput& in;
  const Style& st;
  const Box& box;
  bool perform;
  bool any_absolute;
  OptSize known, inner_known, pct;
  float pbw, pbh;
  // The limits its tracks are sized within, and those its own size keeps to (none on the axis a
  // content-size request asks for).
  std::optional<float> min_w, max_w, min_h, max_h;
  std::optional<float> clamp_min_w, clamp_max_w, clamp_min_h, clamp_max_h;
  GridWork& work;
  GridMemo& memo;
  // The size the columns are laid out in: known, else shrink to fit the available width.
  std::optional<float> inner_w_opt;
  AvailableSpace width_space;
  // The height the rows' automatic repetitions fill, when not the one percentages resolve against.
  std::optional<float> repeat_height = std::nullopt;
  // The columns as a run at the ratio's height sized them, kept when laid out again taller.
  const std::vector<float>* columns_of = nullptr;

  // This run's.
  std::vector<GridItem>& items = work.items;
  std::vector<Track>& col_tracks = work.cols;
  std::vector<Track>& row_tracks = work.rows;
  float col_gap = 0, row_gap = 0;
  Line<float> col_spread{}, row_spread{};  // the columns' and rows' offsets(), as last laid out
  int ec = 0, er = 0;                      // explicit column and row counts
  int min_col = 0, max_col = 0, min_row = 0, max_row = 0;
  bool any_collapsed = false;  // only an automatic fit collapses any
  // Set while sizing the columns for the other content sum, whose steps ask the same of the
  // items as the sizing just before.
  bool reuse_contribs = false;
  // Set when a sizing under a content constraint gave an item a minimum other than its own, so
  // its steps' sizes are no stand-in for those at a known width.
  bool constraint_minimums = false;
  bool baselines = false;      // any item aligned to a baseline along its row
  bool col_baselines = false;  // any along its column
  // Between the steps of `run`.
  TrackAxis col_axis{work.col_defs, work.col_fit}, row_axis{work.row_defs, work.row_fit};
  bool kept_tracks = false;         // the tracks kept with the placement
  bool rows_read_height = false;    // any percentage or flexible row
  bool pct_rows_in_height = false;  // percentage rows sized again in the height found for the grid
  bool col_percent = false;         // a percentage bears on the columns
  bool cols_kept = false;           // the columns' sizes kept from the last layout at this width
  bool any_tall = false;            // an item whose width may follow from its height
  bool rows_in_height = false;      // rows sized again in the grid's height, as in Chromium
  Constraint col_constraint = Constraint::None;
  float content_w = 0, content_h = 0;  // the tracks' sums
  float inner_w = 0, inner_h = 0;      // the grid's inner size

  // `other_sum`, for a run sizing the columns for their min- or max-content, receives the sum
  // for the other of the two as well.
  float run(LayoutOutput* result, float* other_sum);
  // Its steps, defined inline in grid.cpp, which alone calls them.
  inline void place_grid_items();
  inline void size_grid_columns(LayoutOutput* result);
  inline void size_columns(AvailableSpace space, Constraint constraint);
  inline void find_tall_items();
  inline bool answers_content_width(LayoutOutput* result, float* other_sum);
  inline bool answers_content_width_after_rows(LayoutOutput* result);
  inline void find_baseline_items();
  inline void size_grid_rows(LayoutOutput* result, int pass);
  inline void set_item_widths();
  inline void shim_baseline_items();
  inline void shim_column_baseline_items();
  inline void load_kept_rows();
  inline void size_rows_again_in_grid_height(int pass);
  inline bool resize_columns();
  inline bool width_follows_rows(const GridItem& it, bool& fills) const;
  inline void set_rows_height(GridItem& it, float rows_h, bool fills);
  inline void assume_fixed_rows();
  inline bool rows_follow_grid_height();

  // Placement (grid_placement.cpp).
  void place_items(bool column_flow, bool dense);
  // `shift`: the items' lines in this axis are already less by it.
  void build(std::vector<Track>& ts, const TrackAxis& a, int lo, int hi, const std::vector<TrackSizing>& autos,
             bool is_col, int shift = 0);

  // Item contributions (grid_contributions.cpp).
  float contribution_of(GridItem& it, bool is_col, AvailableSpace kind, float area_w);
  float contribution(GridItem& it, bool is_col, AvailableSpace kind, float area_w);
  std::optional<float> fixed_cap(const std::vector<Track>& ts, int s0, int s1, float gap, std::optional<float> inner);
  float min_contribution(GridItem& it, bool is_col, const std::vector<Track>& ts, int s0, int s1, float gap,
                         std::optional<float> inner, float area_w);
  // What a sizing step of `ts` wants of item `k`, worked out and kept in its step contribution.
  __attribute__((noinline)) float work_out(size_t k, Want w, const std::vector<Track>& ts, bool is_col, float gap,
                                           std::optional<float> inner, Constraint constraint);

  // Track sizing (grid_track_sizing.cpp), one function a step of CSS's track sizing algorithm.
  void size_tracks(std::vector<Track>& ts, bool is_col, std::optional<float> inner, AvailableSpace space, float gap,
                   Constraint constraint, std::optional<float> min_inner, std::optional<float> max_inner,
                   const std::vector<float>* load_steps = nullptr, std::vector<float>* save_steps = nullptr);
  // Its steps, defined inline in grid_track_sizing.cpp, which alone calls them.
  inline void initialize_track_sizes(AxisSizing& a);
  inline void resolve_intrinsic_track_sizes(AxisSizing& a);
  inline void gather_item_spans(const AxisSizing& a);
  inline void fit_non_spanning_items(AxisSizing& a);
  inline void accommodate_spanning_items(AxisSizing& a);
  inline void accommodate_flexible_items(AxisSizing& a);
  inline void accommodate_span_group(AxisSizing& a, bool flexible);
  inline void distribute_extra_space(AxisSizing& a, uint8_t bit, Want want, bool limits, Beyond beyond, bool flexible,
                                     bool mark_growable);
  inline float wanted(const AxisSizing& a, size_t k, Want w);
  inline float sum_base(const AxisSizing& a) const;
  inline void maximize_tracks(AxisSizing& a);
  static constexpr int kUnknownRun = std::numeric_limits<int>::min();
  inline bool track_runs(const AxisSizing& a, std::vector<int>& run, std::vector<size_t>& period) const;
  inline void item_edges(const AxisSizing& a, std::vector<uint8_t>& edge) const;
  inline bool unsplit_runs(const AxisSizing& a, std::vector<size_t>& runs);
  inline void sharing_sets(const AxisSizing& a);
  inline bool maximize_in_units(AxisSizing& a, float& free);
  inline void expand_flexible_tracks(AxisSizing& a);
  inline float find_fr_size(const AxisSizing& a, int s0, int s1, float fill, bool of_item = false);
  inline void stretch_auto_tracks(AxisSizing& a);

  // Alignment and positioning (grid_alignment.cpp).
  // Returns the space distributed before the first track and between two live tracks.
  Line<float> offsets(std::vector<Track>& ts, float size, float used, float gap, AlignContent mode) const;
  void place_children(LayoutOutput& out, Size<float> node_size);

  float gaps_between(const std::vector<Track>& ts, int s, int en, float gap) const {
    if (en - s <= 1) return 0.0f;  // most items span one track
    if (!any_collapsed) return gap * static_cast<float>(en - s - 1);
    int n = 0;
    for (int i = s; i < en; ++i) n += !ts[static_cast<size_t>(i)].collapsed;
    return n > 1 ? gap * static_cast<float>(n - 1) : 0.0f;
  }
  // The width of an item stretched across its area. As in browsers, under normal alignment a
  // ratio carries the height limits over when the height is auto, the maximum first and the
  // minimum (at least the padding and border) winning, itself under the width's own maximum, and
  // a maximum carried over under the width's own minimum; an explicit stretch in either axis
  // fills the area (in height, unless an auto margin there keeps it from that).
  float stretched_width(const GridItem& it, float area) const {
    const Style& cs = *it.style;
    const bool fills_height =
        self_align(cs, false) == AlignItems::Stretch && !cs.margin.top.is_auto() && !cs.margin.bottom.is_auto();
    const bool carried = cs.aspect_ratio && *cs.aspect_ratio > 0 && !cs.justify_self && !st.justify_items &&
                         !it.box->raw_size.height && !fills_height;
    return detail::stretched_width(area, *it.box, carried ? cs.aspect_ratio : std::optional<float>{});
  }
  AlignItems self_align(const Style& cs, bool is_col) const {
    std::optional<AlignItems> a = is_col ? cs.justify_self : cs.align_self;
    if (!a) a = is_col ? st.justify_items : st.align_items;
    // Normal stretches, except that a ratio box takes its height from its width.
    if (!a) return (!is_col && cs.aspect_ratio && *cs.aspect_ratio > 0) ? AlignItems::Start : AlignItems::Stretch;
    return *a;
  }
  // Baseline alignment asked for, with no auto margin across.
  bool baseline_aligned(const GridItem& it) const {
    const Style& cs = *it.style;
    return self_align(cs, false) == AlignItems::Baseline && !cs.margin.top.is_auto() && !cs.margin.bottom.is_auto();
  }
  // Baseline alignment asked for along the column, with no auto margin along the row.
  bool justify_baseline_aligned(const GridItem& it) const {
    const Style& cs = *it.style;
    return self_align(cs, true) == AlignItems::Baseline && !cs.margin.left.is_auto() && !cs.margin.right.is_auto();
  }
  // Likewise along a column: an item whose width (or a width limit) is a percentage of columns
  // not all of fixed size takes no part, and has no baseline of its own to fall back on, as
  // Chromium drops it (Firefox differs on such trees).
  // Whether tracks [s0, s1) all have fixed minimums and maximums, each of them `fixed`.
  template <class Fixed>
  static bool fixed_tracks(const std::vector<Track>& ts, int s0, int s1, Fixed fixed) {
    for (int i = s0; i < s1; ++i) {
      const TrackSizing& t = ts[static_cast<size_t>(i)].sizing;
      if (t.min.kind != MinTrackSizing::Kind::Fixed || t.max.kind != MaxTrackSizing::Kind::Fixed ||
          !fixed(t.min.fixed) || !fixed(t.max.fixed))
        return false;
    }
    return true;
  }
  bool shares_column_baseline(const GridItem& it) const {
    if (!justify_baseline_aligned(it)) return false;
    const Style& cs = *it.style;
    auto pc = [](const Dimension& d) { return d.kind == LengthPercentageAuto::Kind::Percent; };
    if (!pc(cs.size.width) && !pc(cs.min_size.width) && !pc(cs.max_size.width)) return true;
    auto fixed = [&](const LengthPercentage& l) { return l.kind == LengthPercentage::Kind::Length || inner_w_opt; };
    return fixed_tracks(col_tracks, it.col_start, it.col_end, fixed);
  }
  // An item whose height is a percentage of intrinsically sized rows depends on the rows its
  // baseline would size (a cycle), so a baseline synthesized from its edges takes no part in
  // baseline alignment and falls back to start; as in both browsers, one its content gives is
  // still shared (CSS Grid drops the item whatever its baseline).
  bool cyclic_height(const GridItem& it) const {
    const Style& cs = *it.style;
    if (!percent_height(cs)) return false;
    // As in both browsers, a percentage row sized again in the grid's height is fixed in it.
    auto fixed = [&](const LengthPercentage& l) {
      return l.kind == LengthPercentage::Kind::Length || pct.height || pct_rows_in_height;
    };
    return !fixed_tracks(row_tracks, it.row_start, it.row_end, fixed);
  }
  // The distance from the item's margin-box top to the baseline it shares, if it shares one.
  std::optional<float> shared_baseline(const GridItem& it, const LayoutOutput& o) const {
    if (!o.first_baselines.y && cyclic_height(it)) return std::nullopt;
    return it.box->margin.top + o.first_baselines.y.value_or(o.size.height);
  }
};

}  // namespace layout::detail::grid
