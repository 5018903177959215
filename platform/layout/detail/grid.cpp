// Grid layout after CSS Grid Level 1: the explicit grid with repeat(), auto-fill and auto-fit,
// line resolution and auto placement (sparse and dense), the track sizing algorithm, content
// distribution of tracks and self alignment of items in their areas.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "layout/detail/align.hpp"
#include "layout/detail/engine.hpp"

namespace layout::detail {
namespace {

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
  // Once rows are sized: the height of its rows and the height its alignment gives it, which
  // its column contributions then see (negative: none).
  float rows_h = -1, aligned_h = -1;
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

bool is_flexible(const TrackSizing& t) { return t.max.kind == MaxTrackSizing::Kind::Fraction; }
// Browsers size tracks in whole layout units (1/64 px), dropping what is left of a share.
float layout_units(float v) { return std::floor(v * 64.0f) / 64.0f; }

// Resolves one axis' line pair to origin-zero lines; `auto_span` > 0 when auto placed.
void resolve_lines(Line<GridLine> l, int explicit_lines, int& start, int& end, bool& is_auto, int& span) {
  // Lines count from 1 at the start, from -1 at the end of the explicit grid's lines.
  auto to_oz = [&](int16_t v) { return v > 0 ? v - 1 : explicit_lines + 1 + v; };
  is_auto = false;
  span = 1;
  const GridLine s = l.start, e = l.end;
  if (s.kind == GridLine::Kind::Line && e.kind == GridLine::Kind::Line) {
    start = to_oz(s.value);
    end = to_oz(e.value);
    if (start > end) std::swap(start, end);
    if (start == end) end = start + 1;
  } else if (s.kind == GridLine::Kind::Line) {
    start = to_oz(s.value);
    end = start + (e.kind == GridLine::Kind::Span ? std::max<int>(1, e.value) : 1);
  } else if (e.kind == GridLine::Kind::Line) {
    end = to_oz(e.value);
    start = end - (s.kind == GridLine::Kind::Span ? std::max<int>(1, s.value) : 1);
  } else {
    is_auto = true;
    span = s.kind == GridLine::Kind::Span ? std::max<int>(1, s.value)
                                          : (e.kind == GridLine::Kind::Span ? std::max<int>(1, e.value) : 1);
    start = 0;
    end = span;
  }
  if (!is_auto) span = end - start;
}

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
  std::vector<StepContribution> contribs;
  std::vector<float> planned, incr, before, tops, own, ascent, row_baseline;
  std::vector<uint8_t> flags, kinds;
  std::vector<size_t> group, targets, open, touched;
  std::vector<ItemSpan> spans;
  std::vector<std::pair<int, size_t>> by_span;
  std::vector<uint8_t> inflexible;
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

float track_fixed(const TrackSizing& t, bool use_max, std::optional<float> inner) {
  if (use_max && t.max.kind == MaxTrackSizing::Kind::Fixed) return t.max.fixed.resolve(inner).value_or(-1);
  if (t.min.kind == MinTrackSizing::Kind::Fixed) return t.min.fixed.resolve(inner).value_or(-1);
  return -1;
}

void expand(TrackAxis& a, const std::vector<TrackDefinition>& defs, std::optional<float> inner,
            std::optional<float> max_inner, std::optional<float> min_inner, float gap) {
  // A list with an automatic repeat holds only fixed sizes and one such repeat, as in CSS;
  // any other list is invalid and gives no explicit tracks.
  auto fixed_size = [](const TrackSizing& t) {
    return t.min.kind == MinTrackSizing::Kind::Fixed || t.max.kind == MaxTrackSizing::Kind::Fixed;
  };
  int auto_repeats = 0;
  bool all_fixed = true;
  for (const TrackDefinition& d : defs) {
    if (d.kind == TrackDefinition::Kind::Single) {
      all_fixed &= fixed_size(d.single);
      continue;
    }
    auto_repeats += d.repetition != TrackDefinition::Repetition::Count;
    for (const TrackSizing& t : d.tracks) all_fixed &= fixed_size(t);
  }
  if (auto_repeats > 1 || (auto_repeats == 1 && !all_fixed)) return;
  for (const TrackDefinition& d : defs) {
    if (d.kind == TrackDefinition::Kind::Single) {
      a.explicit_tracks.push_back(d.single);
      a.auto_fit.push_back(false);
      continue;
    }
    int count = d.count;
    if (d.repetition != TrackDefinition::Repetition::Count) {
      // As many repetitions as fit the definite (or maximum) size, at least one.
      float fixed_others = 0;
      int others = 0;
      for (const TrackDefinition& o : defs) {
        if (&o == &d) continue;
        if (o.kind == TrackDefinition::Kind::Single) {
          float f = track_fixed(o.single, true, inner);
          fixed_others += std::max(0.0f, f);
          ++others;
        } else if (o.repetition == TrackDefinition::Repetition::Count) {
          for (const TrackSizing& t : o.tracks) fixed_others += std::max(0.0f, track_fixed(t, true, inner)) * o.count;
          others += static_cast<int>(o.tracks.size()) * o.count;
        }
      }
      float per = 0;
      for (const TrackSizing& t : d.tracks) per += std::max(0.0f, track_fixed(t, true, inner));
      int n = static_cast<int>(d.tracks.size());
      std::optional<float> room = inner ? inner : max_inner;
      count = 1;
      if (n > 0 && per + gap * static_cast<float>(n) > 0) {
        if (room) {
          float avail = *room - fixed_others - gap * static_cast<float>(others);
          // Each repetition adds its tracks and their gaps.
          int k = static_cast<int>(std::floor((avail + gap) / (per + gap * static_cast<float>(n))));
          count = std::max(1, k);
        } else if (min_inner) {
          float avail = *min_inner - fixed_others - gap * static_cast<float>(others);
          int k = static_cast<int>(std::ceil((avail + gap) / (per + gap * static_cast<float>(n))));
          count = std::max(1, k);
        }
      }
    }
    for (int i = 0; i < count; ++i)
      for (const TrackSizing& t : d.tracks) {
        a.explicit_tracks.push_back(t);
        a.auto_fit.push_back(d.repetition == TrackDefinition::Repetition::AutoFit);
      }
  }
}

TrackSizing implicit_track(const std::vector<TrackSizing>& autos, int index_from_explicit_end, bool before) {
  if (autos.empty()) return TrackSizing::auto_();
  int n = static_cast<int>(autos.size());
  if (before) {
    int k = ((-index_from_explicit_end - 1) % n + n) % n;  // counts backwards from the last
    return autos[static_cast<size_t>(n - 1 - k)];
  }
  return autos[static_cast<size_t>(index_from_explicit_end % n)];
}

// Occupied cells over a growing range of major tracks; minor tracks are bounded.
class Occupancy {
 public:
  Occupancy(int minor_lo, int minor_hi) : lo_(minor_lo), width_(std::max(1, minor_hi - minor_lo)) {}
  bool free(int r0, int r1, int c0, int c1) const {
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c)
        if (taken(r, c)) return false;
    return true;
  }
  void mark(int r0, int r1, int c0, int c1) {
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c) {
        if (c < lo_ || c >= lo_ + width_) {
          extra_.push_back({r, c});
          continue;
        }
        if (r < base_ || rows_.empty()) grow_front(r);
        while (r - base_ >= static_cast<int>(rows_.size() / static_cast<size_t>(width_)))
          rows_.resize(rows_.size() + static_cast<size_t>(width_), 0);
        rows_[static_cast<size_t>((r - base_) * width_ + (c - lo_))] = 1;
      }
  }

 private:
  void grow_front(int r) {
    if (rows_.empty()) {
      base_ = r;
      return;
    }
    int add = base_ - r;
    rows_.insert(rows_.begin(), static_cast<size_t>(add * width_), uint8_t{0});
    base_ = r;
  }
  bool taken(int r, int c) const {
    if (c < lo_ || c >= lo_ + width_) {
      for (const auto& [er, ec] : extra_)
        if (er == r && ec == c) return true;
      return false;
    }
    int row = r - base_;
    if (rows_.empty() || row < 0 || row >= static_cast<int>(rows_.size() / static_cast<size_t>(width_))) return false;
    return rows_[static_cast<size_t>(row * width_ + (c - lo_))] != 0;
  }
  int lo_, width_, base_ = 0;
  Scratch<uint8_t> rows_storage_;  // bytes, not bits: cheaper to grow and test
  Scratch<std::pair<int, int>> extra_storage_;
  std::vector<uint8_t>& rows_ = *rows_storage_;
  std::vector<std::pair<int, int>>& extra_ = *extra_storage_;
};

}  // namespace

LayoutOutput grid_layout(Engine& e, NodeId node, const LayoutInput& in) {
  const Style& st = e.style(node);
  const bool perform = in.run_mode == RunMode::PerformLayout;
  BoxSlot limited;
  const Box& box = e.own_box(node, in, limited);
  OptSize known = in.known;
  if (in.sizing_mode == SizingMode::InherentSize) {
    known.width = opt_or(known.width, box.size.width);
    known.height = opt_or(known.height, box.size.height);
  }
  known = with_aspect_ratio(known, st.aspect_ratio);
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
  auto inner_of = [](std::optional<float> v, float p) {
    return v ? std::optional<float>(std::max(0.0f, *v - p)) : std::nullopt;
  };
  const std::optional<float> min_w = inner_of(box.min.width, pbw), max_w = inner_of(box.max.width, pbw);
  const std::optional<float> min_h = inner_of(box.min.height, pbh), max_h = inner_of(box.max.height, pbh);
  // As in browsers, the number of automatic repetitions follows the grid's own limits also when
  // its content size is asked for.
  std::optional<float> rep_min_w = min_w, rep_max_w = max_w, rep_min_h = min_h, rep_max_h = max_h;
  // Such a count is not among what the kept column sums are keyed by.
  bool repeat_limits_apart = false;
  if (in.sizing_mode == SizingMode::ContentSize) {
    auto auto_repeat = [](const std::vector<TrackDefinition>& defs) {
      for (const TrackDefinition& d : defs)
        if (d.repetition != TrackDefinition::Repetition::Count) return true;
      return false;
    };
    if (auto_repeat(st.grid_template_columns) || auto_repeat(st.grid_template_rows)) {
      const Box& own = e.box(node, in.parent_size);
      rep_min_w = inner_of(own.min.width, pbw), rep_max_w = inner_of(own.max.width, pbw);
      rep_min_h = inner_of(own.min.height, pbh), rep_max_h = inner_of(own.max.height, pbh);
      repeat_limits_apart = rep_min_w != min_w || rep_max_w != max_w || rep_min_h != min_h || rep_max_h != max_h;
    }
  }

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
                 float* other_sum = nullptr) -> float {
    GridWork& work = gather();
    std::vector<GridItem>& items = work.items;
    const float col_gap = st.gap.width.resolve_or_zero(inner_w_opt);
    const float row_gap = st.gap.height.resolve_or_zero(pct.height);
    GridMemo& memo = grid_memo();
    // Tracks kept with the placement: without automatic repetitions they follow from the styles.
    const bool kept_tracks = memo.placed && memo.tracks && memo.lines.size() == items.size();
    TrackAxis cols{work.col_defs, work.col_fit}, rows{work.row_defs, work.row_fit};
    int ec = memo.explicit_cols, er = memo.explicit_rows;
    if (!kept_tracks) {
      work.col_defs.clear(), work.row_defs.clear(), work.col_fit.clear(), work.row_fit.clear();
      expand(cols, st.grid_template_columns, inner_w_opt, rep_max_w, rep_min_w, col_gap);
      // A height given by the parent without being definite (not stretched) repeats no more rows.
      expand(rows, st.grid_template_rows, pct.height, pct.height ? pct.height : rep_max_h, rep_min_h, row_gap);
      ec = cols.explicit_count(), er = rows.explicit_count();
    }
    const bool column_flow =
        st.grid_auto_flow == GridAutoFlow::Column || st.grid_auto_flow == GridAutoFlow::ColumnDense;
    const bool dense = st.grid_auto_flow == GridAutoFlow::RowDense || st.grid_auto_flow == GridAutoFlow::ColumnDense;

    // Placement, in origin-zero lines; the minor axis is the one items are auto placed along.
    int min_col = 0, max_col = ec, min_row = 0, max_row = er;
    // Placement depends only on the styles, the child list and the explicit track counts.
    if (memo.placed && memo.explicit_cols == ec && memo.explicit_rows == er && memo.lines.size() == items.size()) {
      min_col = memo.min_col, max_col = memo.max_col, min_row = memo.min_row, max_row = memo.max_row;
      for (size_t k = 0; k < items.size(); ++k) {
        const std::array<int, 4>& l = memo.lines[k];
        items[k].col_start = l[0], items[k].col_end = l[1], items[k].row_start = l[2], items[k].row_end = l[3];
      }
    } else {
      for (GridItem& it : items) {
        resolve_lines(it.style->grid_column, ec, it.col_start, it.col_end, it.col_auto, it.col_span);
        resolve_lines(it.style->grid_row, er, it.row_start, it.row_end, it.row_auto, it.row_span);
        if (!it.col_auto) min_col = std::min(min_col, it.col_start), max_col = std::max(max_col, it.col_end);
        if (!it.row_auto) min_row = std::min(min_row, it.row_start), max_row = std::max(max_row, it.row_end);
      }
      // Work in "major/minor" terms: for row flow the minor axis is columns.
      auto minor_start = [&](GridItem& it) -> int& { return column_flow ? it.row_start : it.col_start; };
      auto minor_end = [&](GridItem& it) -> int& { return column_flow ? it.row_end : it.col_end; };
      auto major_start = [&](GridItem& it) -> int& { return column_flow ? it.col_start : it.row_start; };
      auto major_end = [&](GridItem& it) -> int& { return column_flow ? it.col_end : it.row_end; };
      auto minor_auto = [&](const GridItem& it) { return column_flow ? it.row_auto : it.col_auto; };
      auto major_auto = [&](const GridItem& it) { return column_flow ? it.col_auto : it.row_auto; };
      auto minor_span = [&](const GridItem& it) { return column_flow ? it.row_span : it.col_span; };
      auto major_span = [&](const GridItem& it) { return column_flow ? it.col_span : it.row_span; };
      int& min_minor = column_flow ? min_row : min_col;
      int& max_minor = column_flow ? max_row : max_col;
      int& min_major = column_flow ? min_col : min_row;
      int& max_major = column_flow ? max_col : max_row;
      for (GridItem& it : items)
        if (minor_auto(it)) max_minor = std::max(max_minor, min_minor + minor_span(it));
      Occupancy occ(min_minor, max_minor);
      auto place = [&](GridItem& it) {
        occ.mark(major_start(it), major_end(it), minor_start(it), minor_end(it));
        min_major = std::min(min_major, major_start(it));
        max_major = std::max(max_major, major_end(it));
      };
      for (GridItem& it : items)
        if (!minor_auto(it) && !major_auto(it)) place(it);
      // Items locked to a major track.
      // Per major track, where its next item may start; few items are locked to a track.
      Scratch<std::pair<int, int>> cursor_storage;
      std::vector<std::pair<int, int>>& row_cursor = *cursor_storage;
      auto cursor_of = [&](int major) -> int* {
        for (auto& [m, c] : row_cursor)
          if (m == major) return &c;
        return nullptr;
      };
      for (GridItem& it : items) {
        if (major_auto(it) || !minor_auto(it)) continue;
        int span = minor_span(it);
        int c = dense ? min_minor
                      : std::max(min_minor, cursor_of(major_start(it)) ? *cursor_of(major_start(it)) : min_minor);
        while (!occ.free(major_start(it), major_end(it), c, c + span)) ++c;
        minor_start(it) = c;
        minor_end(it) = c + span;
        max_minor = std::max(max_minor, c + span);
        if (int* cur = cursor_of(major_start(it)))
          *cur = c + span;
        else
          row_cursor.emplace_back(major_start(it), c + span);
        place(it);
      }
      // The rest.
      int cur_major = min_major, cur_minor = min_minor;
      for (GridItem& it : items) {
        if (!major_auto(it)) continue;
        int mspan = major_span(it);
        if (!minor_auto(it)) {
          int c = minor_start(it);
          if (dense) {
            cur_major = min_major;
          } else if (c < cur_minor) {
            ++cur_major;
          }
          while (!occ.free(cur_major, cur_major + mspan, c, minor_end(it))) ++cur_major;
          cur_minor = c;
        } else {
          int span = minor_span(it);
          if (dense) cur_major = min_major, cur_minor = min_minor;
          while (true) {
            if (cur_minor + span > max_minor) {
              ++cur_major;
              cur_minor = min_minor;
              continue;
            }
            if (occ.free(cur_major, cur_major + mspan, cur_minor, cur_minor + span)) break;
            ++cur_minor;
          }
          minor_start(it) = cur_minor;
          minor_end(it) = cur_minor + span;
        }
        major_start(it) = cur_major;
        major_end(it) = cur_major + mspan;
        if (!dense) cur_minor = minor_end(it);
        place(it);
      }
      // As in browsers, an axis without explicit tracks ends at its items when they all end
      // before its one line.
      if ((ec == 0 || er == 0) && !items.empty()) {
        int last_col = items[0].col_end, last_row = items[0].row_end;
        for (const GridItem& it : items)
          last_col = std::max(last_col, it.col_end), last_row = std::max(last_row, it.row_end);
        if (ec == 0 && last_col < 0) max_col = last_col;
        if (er == 0 && last_row < 0) max_row = last_row;
      }
      memo.placed = true;
      memo.explicit_cols = ec, memo.explicit_rows = er;
      memo.min_col = min_col, memo.max_col = max_col, memo.min_row = min_row, memo.max_row = max_row;
      memo.lines.clear();
      memo.lines.reserve(items.size());
      for (const GridItem& it : items) memo.lines.push_back({it.col_start, it.col_end, it.row_start, it.row_end});
      memo.sized = false;
      memo.tracks = false;
      memo.baselines = 0;
    }
    // Contributions and kept steps are found again after a cleared cache.
    if (!memo.sized || memo.contributions.size() != items.size()) {
      memo.contributions.assign(items.size(), {});
      memo.column_steps = false;
      memo.row_steps = false;
      memo.tall = 0;
      memo.sized = true;
    }
    for (size_t k = 0; k < items.size(); ++k) items[k].kept = &memo.contributions[k];

    // Tracks; only an automatic fit collapses any.
    bool any_collapsed = false;
    auto build = [&](std::vector<Track>& ts, const TrackAxis& a, int lo, int hi, const std::vector<TrackSizing>& autos,
                     bool is_col) {
      for (int i = lo; i < hi; ++i) {
        Track t;
        if (i >= 0 && i < a.explicit_count())
          t.sizing = a.explicit_tracks[static_cast<size_t>(i)];
        else if (i < 0)
          t.sizing = implicit_track(autos, i, true);
        else
          t.sizing = implicit_track(autos, i - a.explicit_count(), false);
        if (i >= 0 && i < a.explicit_count() && a.auto_fit[static_cast<size_t>(i)]) {
          bool used = false;
          for (GridItem& it : items) {
            int s = is_col ? it.col_start : it.row_start, en = is_col ? it.col_end : it.row_end;
            used |= s <= i && i < en;
          }
          t.collapsed = !used;
          any_collapsed |= !used;
        }
        ts.push_back(t);
      }
    };
    std::vector<Track>& col_tracks = work.cols;
    std::vector<Track>& row_tracks = work.rows;
    auto percent = [](const TrackSizing& t) {
      return (t.min.kind == MinTrackSizing::Kind::Fixed && t.min.fixed.kind == LengthPercentage::Kind::Percent) ||
             ((t.max.kind == MaxTrackSizing::Kind::Fixed || t.max.kind == MaxTrackSizing::Kind::FitContent) &&
              t.max.fixed.kind == LengthPercentage::Kind::Percent);
    };
    auto kept_rows = [&] {
      row_tracks.clear();
      for (const TrackSizing& t : memo.row_sizing) row_tracks.push_back({t});
    };
    col_tracks.clear(), row_tracks.clear();
    if (kept_tracks) {
      for (const TrackSizing& t : memo.column_sizing) col_tracks.push_back({t});
      kept_rows();
    } else {
      build(col_tracks, cols, min_col, max_col, st.grid_auto_columns, true);
      build(row_tracks, rows, min_row, max_row, st.grid_auto_rows, false);
      auto auto_repeat = [](const std::vector<TrackDefinition>& defs) {
        for (const TrackDefinition& d : defs)
          if (d.repetition != TrackDefinition::Repetition::Count) return true;
        return false;
      };
      if (!auto_repeat(st.grid_template_columns) && !auto_repeat(st.grid_template_rows)) {
        memo.tracks = true;
        memo.column_sizing.clear(), memo.row_sizing.clear();
        memo.column_sizing.reserve(col_tracks.size()), memo.row_sizing.reserve(row_tracks.size());
        for (const Track& t : col_tracks) memo.column_sizing.push_back(t.sizing);
        for (const Track& t : row_tracks) memo.row_sizing.push_back(t.sizing);
        memo.percent_rows = false;
        for (const TrackSizing& t : rows.explicit_tracks) memo.percent_rows |= percent(t);
        for (const TrackSizing& t : st.grid_auto_rows) memo.percent_rows |= percent(t);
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

    auto gaps_between = [&any_collapsed](const std::vector<Track>& ts, int s, int en, float gap) {
      if (en - s <= 1) return 0.0f;  // most items span one track
      if (!any_collapsed) return gap * static_cast<float>(en - s - 1);
      int n = 0;
      for (int i = s; i < en; ++i) n += !ts[static_cast<size_t>(i)].collapsed;
      return n > 1 ? gap * static_cast<float>(n - 1) : 0.0f;
    };

    // Item contributions along an axis; for rows the width is the item's column area.
    auto contribution_of = [&](GridItem& it, bool is_col, AvailableSpace kind, float area_w) -> float {
      const Style& cs = *it.style;
      if (is_col) {
        std::optional<float> w = cs.size.width.resolve(std::nullopt);
        OptSize known, parent;
        if (it.aligned_h >= 0) known.height = it.aligned_h;
        if (it.rows_h >= 0) parent.height = it.rows_h;
        float v = w ? *w : e.measure_width(it.id, known, parent, {kind, AvailableSpace::max_content()});
        v = std::max(clamp_opt(v, it.box->min.width, it.box->max.width), horizontal(it.box->pb));
        return v + horizontal(it.box->margin);
      }
      std::optional<float> h = cs.size.height.resolve(std::nullopt);
      float v;
      if (h) {
        v = *h;
      } else {
        std::optional<float> w = it.width > 0 || area_w >= 0 ? std::optional<float>(it.width) : std::nullopt;
        v = e.measure_height(it.id, {w, std::nullopt}, {it.area_w, std::nullopt},
                             {AvailableSpace::definite(area_w), kind});
      }
      v = std::max(clamp_opt(v, it.box->min.height, it.box->max.height), vertical(it.box->pb));
      return v + vertical(it.box->margin);
    };
    auto contribution = [&](GridItem& it, bool is_col, AvailableSpace kind, float area_w) __attribute__((always_inline)) -> float {
      // A column contribution depends on nothing that changes within this layout; a row one on
      // the item's widths. The box it reads is resolved the same way for each. Heights have no
      // distinct min- and max-content forms (the engine answers both alike), so rows keep one.
      const size_t kind_index = is_col && kind.kind == AvailableSpace::Kind::MaxContent ? 1 : 0;
      GridItem::Contribution& memo = it.contributions[is_col][kind_index];
      if (memo.set && (is_col || (memo.area_w == area_w && memo.width == it.width && memo.item_area_w == it.area_w)))
        return memo.value;
      GridContribution* kept =
          it.kept && (!is_col || (it.aligned_h < 0 && it.rows_h < 0)) ? &(*it.kept)[is_col * 2 + kind_index] : nullptr;
      float value;
      if (kept && kept->set &&
          (is_col || (kept->area_w == area_w && kept->width == it.width && kept->item_area_w == it.area_w))) {
        value = kept->value;
      } else {
        value = contribution_of(it, is_col, kind, area_w);
        if (kept) *kept = {area_w, it.width, it.area_w, value, true};
      }
      memo = {true, area_w, it.width, it.area_w, is_col ? value : value + it.shim};
      return memo.value;
    };
    // Spanned tracks whose maximums are all fixed (a fit-content() limit counts when `fit`) bound
    // what an item may ask of them.
    auto fixed_cap = [&](const std::vector<Track>& ts, int s0, int s1, float gap, std::optional<float> inner,
                         bool fit) -> std::optional<float> {
      float cap = gaps_between(ts, s0, s1, gap);
      for (int i = s0; i < s1; ++i) {
        const MaxTrackSizing& mx = ts[static_cast<size_t>(i)].sizing.max;
        std::optional<float> v;
        if (mx.kind == MaxTrackSizing::Kind::Fixed || (fit && mx.kind == MaxTrackSizing::Kind::FitContent))
          v = mx.fixed.resolve(inner);
        if (!v) return std::nullopt;
        cap += *v;
      }
      return cap;
    };
    // The smallest outer size an item may take: its used minimum as its preferred size when that
    // is auto or a percentage, else its min-content contribution.
    auto min_contribution = [&](GridItem& it, bool is_col, const std::vector<Track>& ts, int s0, int s1, float gap,
                                std::optional<float> inner, float area_w) -> float {
      const Style& cs = *it.style;
      const Dimension& pref = is_col ? cs.size.width : cs.size.height;
      if (pref.kind == LengthPercentageAuto::Kind::Length)
        return contribution(it, is_col, AvailableSpace::min_content(), area_w);
      const float margins = is_col ? horizontal(it.box->margin) : vertical(it.box->margin);
      const float pb = is_col ? horizontal(it.box->pb) : vertical(it.box->pb);
      const Dimension& mn = is_col ? cs.min_size.width : cs.min_size.height;
      if (!mn.is_auto()) return std::max(mn.resolve(std::nullopt).value_or(0), pb) + margins;
      // The automatic minimum is the content's only in an auto-minimum track, and never across
      // several tracks one of which is flexible.
      bool spans_auto = false, spans_flex = false;
      for (int i = s0; i < s1; ++i) {
        const TrackSizing& t = ts[static_cast<size_t>(i)].sizing;
        spans_auto |= t.min.kind == MinTrackSizing::Kind::Auto;
        spans_flex |= is_flexible(t);
      }
      if (is_scroll_container(cs) || !spans_auto || (s1 - s0 > 1 && spans_flex)) return pb + margins;
      float v = contribution(it, is_col, AvailableSpace::min_content(), area_w);
      if (std::optional<float> cap = fixed_cap(ts, s0, s1, gap, inner, false))
        v = std::min(v, std::max(*cap, pb + margins));
      return v;
    };

    enum class Constraint : uint8_t { None, Min, Max };
    std::vector<StepContribution>& contribs = work.contribs;
    // Set while sizing the columns for the other content sum, whose steps ask the same of the
    // items as the sizing just before.
    bool reuse_contribs = false;
    std::vector<float>& planned = work.planned;
    std::vector<float>& incr = work.incr;
    std::vector<uint8_t>& flags = work.flags;  // bit 0: touched in this step, bit 1: infinitely growable
    std::vector<size_t>& group = work.group;
    std::vector<size_t>& targets = work.targets;
    std::vector<size_t>& open = work.open;
    std::vector<size_t>& touched = work.touched;
    // What each sizing step looks for in a track, as bits, so a step finds its tracks and items
    // without testing every track's kinds again.
    enum : uint8_t {
      kIntrinsicMin = 1,
      kContentMin = 2,     // min-content or max-content minimum
      kAutoOrMaxMin = 4,   // auto or max-content minimum
      kMaxContentMin = 8,  // max-content minimum
      kIntrinsicMax = 16,
      kMaxContentMax = 32,  // max-content, auto or fit-content() maximum
      kFlexible = 64,
    };
    std::vector<uint8_t>& kinds = work.kinds;  // per track; 0 when collapsed
    std::vector<ItemSpan>& spans = work.spans;
    std::vector<std::pair<int, size_t>>& by_span = work.by_span;

    auto size_tracks = [&](std::vector<Track>& ts, bool is_col, std::optional<float> inner, AvailableSpace space,
                           float gap, Constraint constraint, std::optional<float> min_inner,
                           std::optional<float> max_inner, const std::vector<float>* load_steps = nullptr,
                           std::vector<float>* save_steps = nullptr) __attribute__((flatten)) {
      using K = MinTrackSizing::Kind;
      using M = MaxTrackSizing::Kind;
      static_assert(static_cast<int>(K::Auto) == 3 && static_cast<int>(M::Fraction) == 5);
      static constexpr uint8_t kMinKinds[] = {0, kIntrinsicMin | kContentMin,
                                              kIntrinsicMin | kContentMin | kAutoOrMaxMin | kMaxContentMin,
                                              kIntrinsicMin | kAutoOrMaxMin};
      static constexpr uint8_t kMaxKinds[] = {0,
                                              kIntrinsicMax,
                                              kIntrinsicMax | kMaxContentMax,
                                              kIntrinsicMax | kMaxContentMax,
                                              kIntrinsicMax | kMaxContentMax,
                                              kFlexible};
      const size_t n = ts.size();
      kinds.resize(n);
      for (size_t i = 0; i < n; ++i) {
        Track& t = ts[i];
        if (t.collapsed) {
          t.base = t.limit = 0;
          kinds[i] = 0;
          continue;
        }
        // A percentage of an indefinite size behaves as auto.
        if (t.sizing.min.kind == MinTrackSizing::Kind::Fixed && !t.sizing.min.fixed.resolve(inner))
          t.sizing.min.kind = MinTrackSizing::Kind::Auto;
        if (t.sizing.max.kind == MaxTrackSizing::Kind::Fixed && !t.sizing.max.fixed.resolve(inner))
          t.sizing.max.kind = MaxTrackSizing::Kind::Auto;
        const TrackSizing& s = t.sizing;
        t.base = 0;
        if (s.min.kind == MinTrackSizing::Kind::Fixed) t.base = *s.min.fixed.resolve(inner);
        t.limit = kInf;
        if (s.max.kind == MaxTrackSizing::Kind::Fixed) t.limit = std::max(t.base, *s.max.fixed.resolve(inner));
        kinds[i] = kMinKinds[static_cast<size_t>(s.min.kind)] | kMaxKinds[static_cast<size_t>(s.max.kind)];
      }
      // Only the content steps use these, and each step sets a track's entries before reading them.
      if (!load_steps) {
        planned.resize(n);
        incr.resize(n);
        flags.assign(n, 0);
      }
      // Kept steps read the items only to size flexible tracks in an indefinite size.
      auto span_items = [&] {
        if (!reuse_contribs || contribs.size() != items.size()) contribs.assign(items.size(), {});
        spans.resize(items.size());
        for (size_t k = 0; k < items.size(); ++k) {
          ItemSpan& sp = spans[k];
          sp.s0 = is_col ? items[k].col_start : items[k].row_start;
          sp.s1 = is_col ? items[k].col_end : items[k].row_end;
          sp.all = sp.flex = 0;
          for (int i = sp.s0; i < sp.s1; ++i) {
            const uint8_t m = kinds[static_cast<size_t>(i)];
            sp.all |= m;
            if (m & kFlexible) sp.flex |= m;
          }
        }
      };
      if (!load_steps) span_items();
      auto fit_arg = [&](const Track& t) {
        return t.sizing.max.kind == MaxTrackSizing::Kind::FitContent ? t.sizing.max.fixed.resolve(inner).value_or(kInf)
                                                                     : kInf;
      };
      // Used in the row pass, once the columns are placed.
      auto area_width = [&](GridItem& it) {
        const Track& c0 = col_tracks[static_cast<size_t>(it.col_start)];
        const Track& c1 = col_tracks[static_cast<size_t>(it.col_end - 1)];
        return c1.offset + c1.base - c0.offset;
      };
      enum class Want : uint8_t { Minimum, MinContent, MaxContent, LimitedMax };
      auto work_out = [&](size_t k, Want w) __attribute__((noinline))->float {
        GridItem& it = items[k];
        StepContribution& c = contribs[k];
        const int s0 = spans[k].s0, s1 = spans[k].s1;
        // The column area is measured only when a contribution is first asked for.
        float area = -1;
        auto aw = [&] { return area >= 0 ? area : (area = is_col ? 0 : area_width(it)); };
        if (c.minc < 0) c.minc = contribution(it, is_col, AvailableSpace::min_content(), aw());
        if (w == Want::MinContent) return c.minc;
        if (c.maxc < 0) c.maxc = contribution(it, is_col, AvailableSpace::max_content(), aw());
        if (w == Want::MaxContent) return c.maxc;
        if (c.minimum < 0) c.minimum = min_contribution(it, is_col, ts, s0, s1, gap, inner, aw());
        if (w == Want::Minimum) return c.minimum;
        // Limited by fixed maximums (fit-content() limits included), floored by the minimum.
        float v = c.maxc;
        if (std::optional<float> cap = fixed_cap(ts, s0, s1, gap, inner, true)) v = std::min(v, *cap);
        return std::max(v, c.minimum);
      };
      // Asked for again and again as the steps go: what is known already comes without a call.
      auto wanted = [&](size_t k, Want w) -> float {
        const StepContribution& c = contribs[k];
        if (c.minc >= 0) {
          if (w == Want::MinContent) return c.minc;
          if (c.maxc >= 0) {
            if (w == Want::MaxContent) return c.maxc;
            if (w == Want::Minimum && c.minimum >= 0) return c.minimum;
          }
        }
        return work_out(k, w);
      };
      // Beyond the limits, base sizes grow the tracks of `beyond` (intrinsic or max-content
      // maximums), growth limits grow all; a fit-content() track counts only below its limit.
      enum class Beyond : uint8_t { IntrinsicMax, MaxContentMax, All };
      // Spreads what the group's items want over their spanned tracks of the kind `bit` (and
      // flexible, when `flexible`), each track taking the largest increase any one item asks of it.
      auto distribute = [&](uint8_t bit, Want want, bool limits, Beyond beyond, bool flexible, bool mark_growable) {
        auto size_of = [&](size_t i) {
          return limits && ts[i].limit == kInf ? ts[i].base : limits ? ts[i].limit : ts[i].base;
        };
        const uint8_t need = flexible ? static_cast<uint8_t>(bit | kFlexible) : bit;
        auto affects = [&](size_t k) { return ((flexible ? spans[k].flex : spans[k].all) & bit) != 0; };
        touched.clear();
        // A fit-content() track's growth limit stops at its argument.
        auto fit_cap = [&](size_t i) { return std::max(fit_arg(ts[i]), size_of(i)); };
        auto limit_cap = [&](size_t i) {
          if (!limits) return ts[i].limit;
          return std::min((ts[i].limit == kInf || (flags[i] & 2)) ? kInf : ts[i].limit, fit_cap(i));
        };
        for (size_t k : group) {
          if (!affects(k)) continue;
          const int s0 = spans[k].s0, s1 = spans[k].s1;
          if (s1 - s0 == 1) {
            // One track: the same steps as below, without the lists.
            const size_t u = static_cast<size_t>(s0);
            const float have = 0.0f + size_of(u);
            float inc = 0;
            if (!(flags[u] & 1)) flags[u] |= 1, planned[u] = 0, touched.push_back(u);
            float extra = wanted(k, want) - have;
            if (extra > 0) {
              if (flexible) {
                const float factors = 0.0f + ts[u].sizing.max.fraction;
                inc = factors > 0 ? extra * ts[u].sizing.max.fraction / factors : extra / 1.0f;
                extra = 0;
              }
              grow_one(size_of(u), limit_cap(u), inc, extra);
              if (extra > 1e-6f) grow_one(size_of(u), limits ? fit_cap(u) : kInf, inc, extra);
            }
            incr[u] = inc;
            planned[u] = std::max(planned[u], inc);
            continue;
          }
          targets.clear();
          float have = gaps_between(ts, s0, s1, gap);
          for (int i = s0; i < s1; ++i) {
            const size_t u = static_cast<size_t>(i);
            have += size_of(u);
            if ((kinds[u] & need) == need) targets.push_back(u);
          }
          for (size_t i : targets) {
            incr[i] = 0;
            if (!(flags[i] & 1)) flags[i] |= 1, planned[i] = 0, touched.push_back(i);
          }
          float extra = wanted(k, want) - have;
          if (extra > 0) {
            if (flexible) {
              float factors = 0;
              for (size_t i : targets) factors += ts[i].sizing.max.fraction;
              for (size_t i : targets)
                incr[i] = factors > 0 ? extra * ts[i].sizing.max.fraction / factors
                                      : extra / static_cast<float>(targets.size());
              extra = 0;
            }
            // Evenly up to each track's limit, freezing tracks as they reach it.
            auto spread = [&](auto cap) {
              open.clear();
              for (size_t i : targets)
                if (size_of(i) + incr[i] < cap(i)) open.push_back(i);
              while (extra > 1e-6f && !open.empty()) {
                float share = extra / static_cast<float>(open.size());
                size_t kept = 0;
                for (size_t j = 0; j < open.size(); ++j) {
                  const size_t i = open[j];
                  float add = std::min(share, cap(i) - size_of(i) - incr[i]);
                  incr[i] += add;
                  extra -= add;
                  if (size_of(i) + incr[i] < cap(i)) open[kept++] = i;
                }
                open.resize(kept);
              }
            };
            spread(limit_cap);
            if (extra > 1e-6f) {
              auto picked = [&](size_t i) {
                if (beyond == Beyond::All) return true;
                return (kinds[i] & (beyond == Beyond::IntrinsicMax ? kIntrinsicMax : kMaxContentMax)) != 0;
              };
              bool any = false;
              for (size_t i : targets) any |= picked(i);
              spread([&](size_t i) {
                if (any && !picked(i)) return size_of(i) + incr[i];
                return limits ? fit_cap(i) : kInf;
              });
            }
          }
          for (size_t i : targets) planned[i] = std::max(planned[i], incr[i]);
        }
        for (size_t i : touched) {
          flags[i] &= 2;
          if (!limits) {
            ts[i].base += planned[i];
          } else if (ts[i].limit == kInf) {
            ts[i].limit = ts[i].base + planned[i];
            if (mark_growable) flags[i] |= 2;
          } else {
            ts[i].limit += planned[i];
          }
        }
      };
      auto steps = [&](bool flexible) {
        uint8_t reach = 0;  // the kinds of tracks the group's items span
        for (size_t k : group) reach |= flexible ? spans[k].flex : spans[k].all;
        // A step no item's track takes part in changes nothing.
        auto step = [&](uint8_t bit, Want want, bool limits, Beyond beyond, bool mark_growable) {
          if (reach & bit) distribute(bit, want, limits, beyond, flexible, mark_growable);
        };
        // Also when sized for its own min- or max-content, as in browsers.
        step(kIntrinsicMin, Want::Minimum, false, Beyond::IntrinsicMax, false);
        step(kContentMin, Want::MinContent, false, Beyond::IntrinsicMax, false);
        // Flexible tracks get the max-content share through their flex fraction instead.
        if (constraint == Constraint::Max && !flexible)
          step(kAutoOrMaxMin, Want::LimitedMax, false, Beyond::MaxContentMax, false);
        step(kMaxContentMin, Want::MaxContent, false, Beyond::MaxContentMax, false);
        if (flexible) return;
        for (Track& t : ts)
          if (t.limit != kInf && t.limit < t.base) t.limit = t.base;
        step(kIntrinsicMax, Want::MinContent, true, Beyond::All, true);
        step(kMaxContentMax, Want::MaxContent, true, Beyond::All, false);
        for (size_t i = 0; i < n; ++i) flags[i] &= 1;
      };
      auto crosses_flex = [&](size_t k) { return (spans[k].all & kFlexible) != 0; };
      auto all_single = [&] {
        for (size_t k = 0; k < items.size(); ++k)
          if (spans[k].s1 - spans[k].s0 != 1) return false;
        return true;
      };
      if (load_steps) {
        for (size_t i = 0; i < n; ++i) ts[i].base = (*load_steps)[2 * i], ts[i].limit = (*load_steps)[2 * i + 1];
      } else {
        if (all_single()) {
          // Every item spans one track, so the steps of a track read only its own items: the same
          // steps and sums as below, track by track, without the lists.
          targets.assign(n + 1, 0);
          for (size_t k = 0; k < items.size(); ++k) ++targets[static_cast<size_t>(spans[k].s0) + 1];
          for (size_t i = 0; i < n; ++i) targets[i + 1] += targets[i];
          open.assign(targets.begin(), targets.end() - 1);
          group.resize(items.size());
          for (size_t k = 0; k < items.size(); ++k) group[open[static_cast<size_t>(spans[k].s0)]++] = k;
          for (size_t u = 0; u < n; ++u) {
            const bool flexible = (kinds[u] & kFlexible) != 0;
            if (targets[u] == targets[u + 1] || !(kinds[u] & (flexible ? kFlexible : kIntrinsicMin | kIntrinsicMax)))
              continue;
            Track& t = ts[u];
            bool growable = false;
            auto size_of = [&](bool limits) { return limits && t.limit == kInf ? t.base : limits ? t.limit : t.base; };
            auto fit_cap = [&](bool limits) { return std::max(fit_arg(t), size_of(limits)); };
            auto step = [&](Want want, bool limits, bool mark_growable) {
              float planned_u = 0;
              for (size_t j = targets[u]; j < targets[u + 1]; ++j) {
                const size_t k = group[j];
                const float have = 0.0f + size_of(limits);
                float inc = 0;
                float extra = wanted(k, want) - have;
                if (extra > 0) {
                  if (flexible) {
                    const float factors = 0.0f + t.sizing.max.fraction;
                    inc = factors > 0 ? extra * t.sizing.max.fraction / factors : extra / 1.0f;
                    extra = 0;
                  }
                  grow_one(
                      size_of(limits),
                      !limits ? t.limit : std::min((t.limit == kInf || growable) ? kInf : t.limit, fit_cap(limits)),
                      inc, extra);
                  if (extra > 1e-6f) grow_one(size_of(limits), limits ? fit_cap(limits) : kInf, inc, extra);
                }
                planned_u = std::max(planned_u, inc);
              }
              if (!limits) {
                t.base += planned_u;
              } else if (t.limit == kInf) {
                t.limit = t.base + planned_u;
                growable |= mark_growable;
              } else {
                t.limit += planned_u;
              }
            };
            // Steps that no kind of the track takes part in change nothing.
            const uint8_t m = kinds[u];
            if (m & kIntrinsicMin) step(Want::Minimum, false, false);
            if (m & kContentMin) step(Want::MinContent, false, false);
            if (constraint == Constraint::Max && !flexible && (m & kAutoOrMaxMin)) step(Want::LimitedMax, false, false);
            if (m & kMaxContentMin) step(Want::MaxContent, false, false);
            if (flexible) continue;
            if (t.limit != kInf && t.limit < t.base) t.limit = t.base;
            if (m & kIntrinsicMax) step(Want::MinContent, true, true);
            if (m & kMaxContentMax) step(Want::MaxContent, true, false);
          }
        } else {
          // Items grouped by span, fewest tracks first (in item order within a span); then together
          // all that cross a flexible track.
          by_span.clear();
          for (size_t k = 0; k < items.size(); ++k)
            if (!crosses_flex(k) && (spans[k].all & (kIntrinsicMin | kIntrinsicMax)))
              by_span.emplace_back(spans[k].s1 - spans[k].s0, k);
          std::sort(by_span.begin(), by_span.end());
          for (size_t a = 0; a < by_span.size();) {
            group.clear();
            size_t b = a;
            for (; b < by_span.size() && by_span[b].first == by_span[a].first; ++b) group.push_back(by_span[b].second);
            steps(false);
            a = b;
          }
          group.clear();
          for (size_t k = 0; k < items.size(); ++k)
            if (crosses_flex(k)) group.push_back(k);
          if (!group.empty()) steps(true);
        }
        for (Track& t : ts)
          if (t.limit == kInf || t.limit < t.base) t.limit = t.base;
        if (save_steps) {
          save_steps->clear();
          save_steps->reserve(2 * ts.size());
          for (const Track& t : ts) save_steps->push_back(t.base), save_steps->push_back(t.limit);
        }
      }

      float gaps_all = gaps_between(ts, 0, static_cast<int>(n), gap);
      auto sum_base = [&]() {
        float s = gaps_all;
        for (const Track& t : ts) s += t.base;
        return s;
      };
      // Maximise: grow every base towards its limit in the free space, which a max-content
      // constraint or an indefinite size leaves unbounded, up to a maximum width if there is
      // one. As in browsers, rows of an indefinite height grow past a maximum height.
      std::optional<float> free_room = inner;
      if (!free_room && space.is_definite()) free_room = space.value;
      std::optional<float> room = free_room;
      if (!room && constraint != Constraint::Min && is_col) {
        float limits = gaps_all;
        for (const Track& t : ts) limits += t.limit;
        if (max_inner && limits > *max_inner) room = max_inner;
      }
      if (room) {
        float free = *room - sum_base();
        open.clear();
        for (size_t i = 0; i < n; ++i)
          if (ts[i].base < ts[i].limit) open.push_back(i);
        while (free > 1e-6f && !open.empty()) {
          float share = free / static_cast<float>(open.size());
          size_t kept = 0;
          for (size_t j = 0; j < open.size(); ++j) {
            const size_t i = open[j];
            float add = std::min(share, ts[i].limit - ts[i].base);
            ts[i].base += add;
            free -= add;
            if (ts[i].base < ts[i].limit) open[kept++] = i;
          }
          open.resize(kept);
        }
      } else if (constraint != Constraint::Min) {
        for (Track& t : ts) t.base = t.limit;
      }
      // Flexible tracks.
      bool any_flex = false;
      for (const Track& t : ts) any_flex |= is_flexible(t.sizing) && !t.collapsed;
      if (any_flex && constraint != Constraint::Min) {
        // The size of one fr over tracks s0..s1 filling `space`, leaving out flexible tracks
        // whose share would fall below their base.
        auto fr_size = [&](int s0, int s1, float fill) {
          std::vector<uint8_t>& inflexible = work.inflexible;
          inflexible.assign(n, 0);
          float fr = 0;
          for (int guard = 0; guard <= s1 - s0; ++guard) {
            float rest = fill - gaps_between(ts, s0, s1, gap), factors = 0;
            for (int i = s0; i < s1; ++i) {
              const Track& t = ts[static_cast<size_t>(i)];
              if (is_flexible(t.sizing) && !inflexible[static_cast<size_t>(i)] && !t.collapsed)
                factors += t.sizing.max.fraction;
              else
                rest -= t.base;
            }
            fr = rest / std::max(factors, 1.0f);
            bool changed = false;
            for (int i = s0; i < s1; ++i) {
              const Track& t = ts[static_cast<size_t>(i)];
              if (is_flexible(t.sizing) && !inflexible[static_cast<size_t>(i)] && !t.collapsed &&
                  t.sizing.max.fraction * fr < t.base) {
                inflexible[static_cast<size_t>(i)] = 1;
                changed = true;
              }
            }
            if (!changed) break;
          }
          return fr;
        };
        float fr = 0;
        if (free_room) {
          fr = fr_size(0, static_cast<int>(n), *free_room);
        } else {
          for (const Track& t : ts)
            if (is_flexible(t.sizing) && !t.collapsed) {
              float f = t.sizing.max.fraction;
              fr = std::max(fr, f > 1 ? t.base / f : t.base);
            }
          if (load_steps) span_items();
          for (size_t k = 0; k < items.size(); ++k) {
            if (!crosses_flex(k)) continue;
            fr = std::max(fr, fr_size(spans[k].s0, spans[k].s1, wanted(k, Want::MaxContent)));
          }
          // Within the container's own limits.
          auto total = [&](float f) {
            float s = gaps_all;
            for (const Track& t : ts)
              s += is_flexible(t.sizing) && !t.collapsed ? std::max(t.base, f * t.sizing.max.fraction) : t.base;
            return s;
          };
          if (max_inner && total(fr) > *max_inner) fr = fr_size(0, static_cast<int>(n), *max_inner);
          if (min_inner && total(fr) < *min_inner) fr = fr_size(0, static_cast<int>(n), *min_inner);
        }
        for (Track& t : ts)
          if (is_flexible(t.sizing) && !t.collapsed)
            t.base = std::max(t.base, layout_units(fr * t.sizing.max.fraction));
      }
      // Stretch auto tracks into what is left, of the definite size or else the minimum.
      const AlignContent dist = is_col ? st.justify_content.value_or(AlignContent::Stretch)
                                       : st.align_content.value_or(AlignContent::Stretch);
      std::optional<float> stretch_room = free_room ? free_room : min_inner;
      if (dist == AlignContent::Stretch && stretch_room) {
        float free = *stretch_room - sum_base();
        int autos = 0;
        for (const Track& t : ts) autos += t.sizing.max.kind == MaxTrackSizing::Kind::Auto && !t.collapsed;
        // Shares in whole layout units; the last auto track takes what is left over.
        if (free > 0 && autos > 0) {
          const float share = layout_units(free / static_cast<float>(autos));
          int seen = 0;
          for (Track& t : ts)
            if (t.sizing.max.kind == MaxTrackSizing::Kind::Auto && !t.collapsed)
              t.base += ++seen == autos ? free - share * static_cast<float>(autos - 1) : share;
        }
      }
    };

    const Constraint col_constraint = inner_w_opt || width_space.is_definite()               ? Constraint::None
                                      : width_space.kind == AvailableSpace::Kind::MinContent ? Constraint::Min
                                                                                             : Constraint::Max;
    // A layout at a known width sizes its columns as the last one at that width did, given the
    // same limits and explicit rows (which fix the placement).
    CacheKey col_key;
    bool cols_kept = false;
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
    bool col_percent = memo.column_percent;
    if (!kept_tracks) {
      col_percent = st.gap.width.kind == LengthPercentage::Kind::Percent;
      for (const Track& t : col_tracks) col_percent |= percent(t.sizing);
    }
    GridMemo& steps_memo = memo;
    auto steps_kept = [&] {
      return !col_percent && steps_memo.column_steps && steps_memo.column_steps_cols == ec &&
             steps_memo.column_steps_rows == er && steps_memo.column_step_sizes.size() == 2 * col_tracks.size();
    };
    // Saves the steps' sizes when sizing for the min-content sum, else reads them when kept.
    auto size_columns = [&](AvailableSpace space, Constraint constraint) {
      if (col_percent || (constraint == Constraint::Max)) {
        size_tracks(col_tracks, true, inner_w_opt, space, col_gap, constraint, min_w, max_w);
      } else if (constraint == Constraint::Min) {
        size_tracks(col_tracks, true, inner_w_opt, space, col_gap, constraint, min_w, max_w, nullptr,
                    &steps_memo.column_step_sizes);
        steps_memo.column_steps = true;
        steps_memo.column_steps_cols = ec, steps_memo.column_steps_rows = er;
      } else {
        size_tracks(col_tracks, true, inner_w_opt, space, col_gap, constraint, min_w, max_w,
                    steps_kept() ? &steps_memo.column_step_sizes : nullptr);
      }
    };
    if (!cols_kept) {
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
    float content_w = gaps_between(col_tracks, 0, static_cast<int>(col_tracks.size()), col_gap);
    for (const Track& t : col_tracks) content_w += t.base;
    // Items whose widths may follow from their heights (a ratio, or percentages of their rows,
    // in them or their children).
    auto tall = [](const Style& s) {
      auto pc = [](const Dimension& d) { return d.kind == LengthPercentageAuto::Kind::Percent; };
      return (s.aspect_ratio && *s.aspect_ratio > 0) || pc(s.size.height) || pc(s.min_size.height) ||
             pc(s.max_size.height);
    };
    GridMemo& tall_memo = memo;
    if (!tall_memo.tall) {
      bool any = false;
      for (const GridItem& it : items) {
        any |= tall(*it.style);
        for (NodeId c : e.children(it.id)) any |= tall(e.style(c));
        if (any) break;
      }
      tall_memo.tall = any ? 2 : 1;
    }
    const bool any_tall = tall_memo.tall == 2;
    // As in browsers, an intrinsic width takes in the columns sized again after the rows.
    if (!result) {
      if (any_tall) {
        // That run gives one sum only.
        if (other_sum) *other_sum = std::numeric_limits<float>::quiet_NaN();
      } else {
        if (other_sum) {
          const bool min = col_constraint == Constraint::Min;
          reuse_contribs = true;
          size_columns(min ? AvailableSpace::max_content() : AvailableSpace::min_content(),
                       min ? Constraint::Max : Constraint::Min);
          reuse_contribs = false;
          *other_sum = gaps_between(col_tracks, 0, static_cast<int>(col_tracks.size()), col_gap);
          for (const Track& t : col_tracks) *other_sum += t.base;
        }
        return content_w;
      }
    }
    float inner_w = inner_w_opt.value_or(clamp_opt(content_w, min_w, max_w));

    // Track offsets after content distribution.
    auto offsets = [&any_collapsed](std::vector<Track>& ts, float size, float used, float gap, AlignContent mode) {
      // As in browsers, collapsed tracks take no share of the distribution, nor gutters.
      size_t live = ts.size();
      if (any_collapsed) {
        live = 0;
        for (const Track& t : ts) live += !t.collapsed;
      }
      const bool skip = live > 0 && live < ts.size();
      float start = 0, between = 0;
      distribute_content(mode, size - used, skip ? live : ts.size(), false, true, start, between);
      // Shares of the free space are whole layout units (1/64 px), as in browsers.
      auto units = [](float v) { return std::trunc(v * 64.0f) / 64.0f; };
      between = units(between);
      if (mode == AlignContent::SpaceAround)
        start = units(between / 2);
      else if (mode == AlignContent::SpaceEvenly)
        start = between;
      else
        start = units(start);
      float pos = start;
      bool seen = false;
      for (size_t i = 0; i < ts.size(); ++i) {
        Track& t = ts[i];
        if (skip ? !t.collapsed && seen : i > 0) pos += between;
        if (!t.collapsed && seen) pos += gap;
        seen |= !t.collapsed;
        t.offset = pos;
        pos += t.base;
      }
    };
    auto self_align = [&](const Style& cs, bool is_col) {
      std::optional<AlignItems> a = is_col ? cs.justify_self : cs.align_self;
      if (!a) a = is_col ? st.justify_items : st.align_items;
      // Normal stretches, except that a ratio box takes its height from its width.
      if (!a) return (!is_col && cs.aspect_ratio && *cs.aspect_ratio > 0) ? AlignItems::Start : AlignItems::Stretch;
      return *a;
    };
    // Baseline alignment, except that an item whose height is a percentage of intrinsically
    // sized rows takes no part in it (a cycle) and falls back to start.
    auto baseline_aligned = [&](const GridItem& it) {
      const Style& cs = *it.style;
      if (self_align(cs, false) != AlignItems::Baseline || cs.margin.top.is_auto() || cs.margin.bottom.is_auto())
        return false;
      auto pc = [](const Dimension& d) { return d.kind == LengthPercentageAuto::Kind::Percent; };
      if (!pc(cs.size.height) && !pc(cs.min_size.height) && !pc(cs.max_size.height)) return true;
      auto fixed = [&](const LengthPercentage& l) { return l.kind == LengthPercentage::Kind::Length || pct.height; };
      for (int i = it.row_start; i < it.row_end; ++i) {
        const TrackSizing& t = row_tracks[static_cast<size_t>(i)].sizing;
        if (t.min.kind != MinTrackSizing::Kind::Fixed || t.max.kind != MaxTrackSizing::Kind::Fixed ||
            !fixed(t.min.fixed) || !fixed(t.max.fixed))
          return false;
      }
      return true;
    };
    if (!memo.baselines) {
      bool any = false;
      for (const GridItem& it : items) {
        const Style& cs = *it.style;
        any |= self_align(cs, false) == AlignItems::Baseline && !cs.margin.top.is_auto() && !cs.margin.bottom.is_auto();
      }
      memo.baselines = any ? 2 : 1;
    }
    // Without baseline-aligned items the baseline passes change nothing.
    const bool baselines = memo.baselines == 2;
    // Once the rows are sized, items whose widths may follow from their heights (a ratio, or
    // percentages of their rows, in them or their children) give the columns their
    // contributions again, once, as the CSS steps ask; false when the columns stay the same.
    auto resize_columns = [&]() {
      if (!any_tall) return false;
      bool any = false;
      for (GridItem& it : items) {
        const Style& cs = *it.style;
        const bool auto_mv = cs.margin.top.is_auto() || cs.margin.bottom.is_auto();
        const AlignItems va = self_align(cs, false);
        const bool ratio = cs.aspect_ratio && *cs.aspect_ratio > 0;
        // Stretched in the block axis, by an explicit stretch or by normal for a ratio box, as
        // the item is placed.
        const bool fills = !auto_mv && (va == AlignItems::Stretch || (ratio && !cs.align_self && !st.align_items));
        bool depends = tall(cs);
        if (!depends && fills)
          for (NodeId c : e.children(it.id)) depends |= tall(e.style(c));
        if (!depends) continue;
        const Track& r0 = row_tracks[static_cast<size_t>(it.row_start)];
        const Track& r1 = row_tracks[static_cast<size_t>(it.row_end - 1)];
        it.rows_h = r1.offset + r1.base - r0.offset;
        const Box& b = e.box(it.id, {std::nullopt, it.rows_h});
        it.aligned_h = -1;
        if (fills && !b.raw_size.height)
          it.aligned_h =
              std::max(clamp_opt(it.rows_h - vertical(b.margin), b.min.height, b.max.height), vertical(b.pb));
        it.contributions[1][0].set = it.contributions[1][1].set = false;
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
    };
    float content_h = 0, inner_h = 0;
    for (int pass = 0;; ++pass) {
      // Columns are distributed first: items' areas for the row pass include the space between.
      offsets(col_tracks, inner_w, content_w, col_gap, st.justify_content.value_or(AlignContent::Start));

      // Item widths for the row pass.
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
            w = std::max(clamp_opt(area - horizontal(it.box->margin), it.box->min.width, it.box->max.width),
                         horizontal(it.box->pb));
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
      // Baseline-aligned items of one row sit lower by the difference of their baselines, and
      // their rows grow to hold that.
      if (!baselines) {
        for (GridItem& it : items) it.shim = 0;
      } else {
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
          const LayoutOutput o = e.compute(it.id, li);
          return it.box->margin.top + o.first_baselines.y.value_or(o.size.height);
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
      const float rgap = row_gap;
      // The rows' content steps read only the items' widths, which follow from the columns, so a
      // layout with the kept columns starts its rows from the steps of the one that found them.
      bool row_percent = memo.row_percent;
      if (!kept_tracks || pass > 0) {
        row_percent = st.gap.height.kind == LengthPercentage::Kind::Percent;
        for (const Track& t : row_tracks) row_percent |= percent(t.sizing);
      }
      GridMemo& row_memo = memo;
      const bool rows_kept = pass == 0 && !row_percent && cols_kept && row_memo.row_steps &&
                             row_memo.row_step_sizes.size() == 2 * row_tracks.size();
      bool save_rows = pass == 0 && !row_percent && result && !cols_kept;
      auto size_rows = [&](std::optional<float> room) {
        size_tracks(row_tracks, false, pct.height,
                    room ? AvailableSpace::definite(*room) : AvailableSpace::max_content(), rgap, Constraint::None,
                    min_h, max_h, rows_kept ? &row_memo.row_step_sizes : nullptr,
                    save_rows ? &row_memo.row_step_sizes : nullptr);
        if (save_rows) row_memo.row_steps = true, save_rows = false;
        content_h = gaps_between(row_tracks, 0, static_cast<int>(row_tracks.size()), rgap);
        for (const Track& t : row_tracks) content_h += t.base;
      };
      // As in browsers, a height given by a flex container that is only the grid's own maximum,
      // its rows asking for more, leaves the rows as sized without it, overflowing the grid.
      if (in.height_indefinite && inner_known.height && max_h && *inner_known.height == *max_h) {
        size_rows(std::nullopt);
        if (!(content_h > *max_h)) size_rows(inner_known.height);
      } else {
        size_rows(inner_known.height);
      }
      // As in browsers, the grid's own height comes from the rows' first sizing; rows sized
      // again after the columns may overflow it.
      if (pass == 0) inner_h = inner_known.height.value_or(clamp_opt(content_h, min_h, max_h));
      // Percentage rows count as auto for the grid's own height, then resolve against it.
      if (!pct.height) {
        bool any = false;
        if (kept_tracks) {
          any = memo.percent_rows;
        } else {
          for (const TrackSizing& t : rows.explicit_tracks) any |= percent(t);
          for (const TrackSizing& t : st.grid_auto_rows) any |= percent(t);
        }
        if (any) {
          if (kept_tracks) {
            kept_rows();
          } else {
            row_tracks.clear();
            build(row_tracks, rows, min_row, max_row, st.grid_auto_rows, false);
          }
          size_tracks(row_tracks, false, inner_h, AvailableSpace::definite(inner_h), rgap, Constraint::None, min_h,
                      max_h);
          content_h = gaps_between(row_tracks, 0, static_cast<int>(row_tracks.size()), rgap);
          for (const Track& t : row_tracks) content_h += t.base;
        }
      }

      offsets(row_tracks, inner_h, content_h, rgap, st.align_content.value_or(AlignContent::Start));
      const bool resized = pass == 0 && resize_columns();
      if (!result) {
        // Later runs size their columns without the rows first.
        for (GridItem& it : items)
          if (it.rows_h >= 0) {
            it.rows_h = it.aligned_h = -1;
            it.contributions[1][0].set = it.contributions[1][1].set = false;
          }
        return content_w;
      }
      if (!resized) break;
    }

    Size<float> node_size{inner_w + pbw, inner_h + pbh};
    if (known.width) node_size.width = *known.width;
    if (known.height) node_size.height = *known.height;
    LayoutOutput& out = *result;
    out.size = node_size;
    // A size request reads no content size, and no baseline unless it asks for one, so the items
    // need not be placed.
    if (!perform && !in.baseline) return content_w;
    Size<float> content{0, 0};
    // The area, margins, known height and alignment of an item, its width set for the area.
    struct Placing {
      float area_w, area_h;
      Rect<float> m;
      std::optional<float> h;
      AlignItems va, ha;
      bool baseline;
    };
    auto prepare = [&](GridItem& it) {
      const Style& cs = *it.style;
      const Track& c0 = col_tracks[static_cast<size_t>(it.col_start)];
      const Track& c1 = col_tracks[static_cast<size_t>(it.col_end - 1)];
      const Track& r0 = row_tracks[static_cast<size_t>(it.row_start)];
      const Track& r1 = row_tracks[static_cast<size_t>(it.row_end - 1)];
      Placing p{c1.offset + c1.base - c0.offset, r1.offset + r1.base - r0.offset, {}, {}, {}, {}, false};
      it.set_box(e, {p.area_w, p.area_h});
      p.m = it.box->margin;
      p.h = it.box->raw_size.height;
      if (!p.h && it.box->size.height && !(cs.aspect_ratio && it.box->raw_size.width)) p.h = it.box->size.height;
      const bool auto_mv = cs.margin.top.is_auto() || cs.margin.bottom.is_auto();
      p.va = self_align(cs, false);
      p.ha = self_align(cs, true);
      p.baseline = p.va == AlignItems::Baseline && !auto_mv && baseline_aligned(it);
      if (p.va == AlignItems::Baseline && !p.baseline) p.va = AlignItems::Start;
      const bool ratio = cs.aspect_ratio && *cs.aspect_ratio > 0;
      // An explicit stretch fills the area even for a ratio box (normal does not, see self_align).
      if (!p.h && p.va == AlignItems::Stretch && !auto_mv) {
        p.h =
            std::max(clamp_opt(p.area_h - vertical(p.m), it.box->min.height, it.box->max.height), vertical(it.box->pb));
        // A ratio box not stretched across takes its width from the stretched height.
        if (ratio && !it.stretched && !it.box->raw_size.width)
          it.width = std::max(clamp_opt(*p.h * *cs.aspect_ratio, it.box->min.width, it.box->max.width),
                              horizontal(it.box->pb));
      }
      // As in browsers, normal alignment fills the area's height with a ratio box not stretched
      // across; its width follows from that height within its limits, and its height from the width.
      if (!p.h && ratio && !cs.align_self && !st.align_items && !auto_mv && !it.stretched && !it.box->raw_size.width) {
        const float h =
            std::max(clamp_opt(p.area_h - vertical(p.m), it.box->min.height, it.box->max.height), vertical(it.box->pb));
        it.width =
            std::max(clamp_opt(h * *cs.aspect_ratio, it.box->min.width, it.box->max.width), horizontal(it.box->pb));
      }
      // As in browsers, a ratio box whose height is set (a percentage of its area, or an explicit
      // stretch) takes its width from that height under normal inline alignment, and so does one
      // not stretched across whose height is a percentage.
      const bool height_wins = ratio && p.h && !it.box->raw_size.width &&
                               (it.stretched ? !cs.justify_self && !st.justify_items
                                             : cs.size.height.kind == LengthPercentageAuto::Kind::Percent);
      // The item applies its automatic minimum to that width.
      if (height_wins)
        it.width = e.measure_width(it.id, {std::nullopt, p.h}, {p.area_w, p.area_h},
                                   {AvailableSpace::definite(std::max(0.0f, p.area_w)), AvailableSpace::max_content()});
      // As in browsers, an item fitting its content across takes in the height its area gives
      // its percentage height.
      if (!ratio && !it.stretched && !it.box->raw_size.width && !it.box->size.width && p.h &&
          cs.size.height.kind == LengthPercentageAuto::Kind::Percent)
        it.width = e.measure_width(it.id, {std::nullopt, p.h}, {p.area_w, p.area_h},
                                   {AvailableSpace::definite(std::max(0.0f, p.area_w)), AvailableSpace::max_content()});
      // A stretched item fills its area as distributed, spaces between its tracks included.
      // Percentages resolve against the area as distributed too.
      if (cs.size.width.kind == LengthPercentageAuto::Kind::Percent && it.box->raw_size.width)
        it.width = *it.box->raw_size.width;
      if (it.stretched && !height_wins)
        it.width = std::max(clamp_opt(p.area_w - horizontal(p.m), it.box->min.width, it.box->max.width),
                            horizontal(it.box->pb));
      return p;
    };
    // Baseline-aligned items of a row share the baseline furthest from its top.
    std::vector<float>& ascent = work.ascent;
    std::vector<float>& row_baseline = work.row_baseline;
    ascent.assign(items.size(), 0);
    row_baseline.assign(row_tracks.size(), -kInf);
    for (size_t k = 0; baselines && k < items.size(); ++k) {
      GridItem& it = items[k];
      // Only baseline-aligned items need their area now; the others are prepared when placed.
      if (!baseline_aligned(it)) continue;
      const Placing p = prepare(it);
      LayoutInput li{RunMode::ComputeSize,
                     SizingMode::InherentSize,
                     {it.width, p.h},
                     {p.area_w, p.area_h},
                     {AvailableSpace::definite(p.area_w), AvailableSpace::definite(p.area_h)}};
      li.baseline = true;
      const LayoutOutput o = e.compute(it.id, li);
      ascent[k] = p.m.top + o.first_baselines.y.value_or(o.size.height);
      float& rb = row_baseline[static_cast<size_t>(it.row_start)];
      rb = std::max(rb, ascent[k]);
    }
    for (size_t k = 0; k < items.size(); ++k) {
      GridItem& it = items[k];
      const Style& cs = *it.style;
      const Track& c0 = col_tracks[static_cast<size_t>(it.col_start)];
      const Track& r0 = row_tracks[static_cast<size_t>(it.row_start)];
      Placing p = prepare(it);
      const float area_w = p.area_w, area_h = p.area_h;
      Rect<float> m = p.m;
      Size<AvailableSpace> av{AvailableSpace::definite(area_w), AvailableSpace::definite(area_h)};
      LayoutOutput co;
      Size<float> sz;
      if (perform) {
        co = e.perform(it.id, {it.width, p.h}, {area_w, area_h}, av);
        sz = co.size;
      } else if (in.baseline && !out.first_baselines.y && it.row_start == 0) {
        // The item that may give the grid its baseline is asked for its own.
        LayoutInput li{RunMode::ComputeSize, SizingMode::InherentSize, {it.width, p.h}, {area_w, area_h}, av};
        li.baseline = true;
        co = e.compute(it.id, li);
        sz = co.size;
      } else {
        sz = e.measure_size(it.id, {it.width, p.h}, {area_w, area_h}, av);
      }
      auto place_axis = [](AlignItems a, float area, float size, float& ms, float& me, bool auto_s, bool auto_e) {
        float free = area - size - ms - me;
        if (auto_s || auto_e) {
          if (free > 0) {
            if (auto_s && auto_e)
              ms += free / 2;
            else if (auto_s)
              ms += free;
          }
          return ms;
        }
        switch (a) {
          case AlignItems::End:
          case AlignItems::FlexEnd: return ms + free;
          case AlignItems::Center: return ms + free / 2;
          default: return ms;
        }
      };
      float x =
          place_axis(p.ha, area_w, sz.width, m.left, m.right, cs.margin.left.is_auto(), cs.margin.right.is_auto());
      float y =
          place_axis(p.va, area_h, sz.height, m.top, m.bottom, cs.margin.top.is_auto(), cs.margin.bottom.is_auto());
      if (p.baseline) y += row_baseline[static_cast<size_t>(it.row_start)] - ascent[k];
      Point<float> loc{box.pb.left + c0.offset + x, box.pb.top + r0.offset + y};
      if (perform) e.layout(it.id).location = loc;
      if (!out.first_baselines.y && it.row_start == 0)
        out.first_baselines.y = loc.y + co.first_baselines.y.value_or(sz.height);
      content.width = std::max(content.width, loc.x + sz.width + m.right);
      content.height = std::max(content.height, loc.y + sz.height + m.bottom);
    }
    // A baseline shared in the first row is the grid's own.
    if (!row_tracks.empty() && row_baseline[0] > -kInf)
      out.first_baselines.y = box.pb.top + row_tracks[0].offset + row_baseline[0];
    content.width += box.padding.right;
    content.height += box.padding.bottom;
    if (perform) {
      // An absolutely positioned child's containing block is the area between the grid lines it
      // names; an auto line, or one outside the grid, is the padding edge.
      auto edges = [](Line<GridLine> l, int explicit_tracks, int lo, const std::vector<Track>& ts, float origin,
                      float& start, float& end) {
        const int n = static_cast<int>(ts.size());
        auto to_index = [&](int16_t v) { return (v > 0 ? v - 1 : explicit_tracks + 1 + v) - lo; };
        constexpr int kNone = INT32_MIN;
        int s0 = kNone, s1 = kNone;
        if (l.start.kind == GridLine::Kind::Line) s0 = to_index(l.start.value);
        if (l.end.kind == GridLine::Kind::Line) s1 = to_index(l.end.value);
        if (s0 != kNone && s1 != kNone && s0 > s1) std::swap(s0, s1);
        if (s0 != kNone && s0 == s1) s1 = s0 + 1;
        if (s0 != kNone && s1 == kNone && l.end.kind == GridLine::Kind::Span) s1 = s0 + std::max<int>(1, l.end.value);
        if (s1 != kNone && s0 == kNone && l.start.kind == GridLine::Kind::Span)
          s0 = s1 - std::max<int>(1, l.start.value);
        auto inside = [&](int& v) {
          if (v != kNone && (v < 0 || v > n)) v = kNone;
        };
        inside(s0);
        inside(s1);
        // A grid without tracks still has its first line, at the content edge.
        auto line_end = [&](int k) { return ts[static_cast<size_t>(k)].offset + ts[static_cast<size_t>(k)].base; };
        if (s0 != kNone) start = origin + (n == 0 ? 0 : s0 < n ? ts[static_cast<size_t>(s0)].offset : line_end(n - 1));
        if (s1 != kNone) end = origin + (n == 0 ? 0 : s1 > 0 ? line_end(s1 - 1) : ts[0].offset);
      };
      auto area = [&](NodeId c) {
        const Style& cs = e.style(c);
        Rect<float> a{box.border.left, node_size.width - box.border.right, box.border.top,
                      node_size.height - box.border.bottom};
        edges(cs.grid_column, ec, min_col, col_tracks, box.pb.left, a.left, a.right);
        edges(cs.grid_row, er, min_row, row_tracks, box.pb.top, a.top, a.bottom);
        return a;
      };
      // Without insets, the child is aligned in that area by its self-alignment.
      auto static_pos = [&](NodeId c, Size<float> outer) {
        const Style& cs = e.style(c);
        const Rect<float> a = area(c);
        auto shift = [](std::optional<AlignItems> al, float free) {
          if (al == AlignItems::End || al == AlignItems::FlexEnd) return free;
          if (al == AlignItems::Center) return free / 2;
          return 0.0f;
        };
        // Self-alignment defaults to the grid's item alignment.
        return Point<float>{a.left + shift(cs.justify_self ? cs.justify_self : st.justify_items,
                                           std::max(0.0f, a.right - a.left) - outer.width),
                            a.top + shift(cs.align_self ? cs.align_self : st.align_items,
                                          std::max(0.0f, a.bottom - a.top) - outer.height)};
      };
      const FunctionRef<Rect<float>(NodeId)> area_ref(area);
      if (any_absolute) e.layout_absolute_children(node, node_size, box, static_pos, content, &area_ref);
      Layout& l = e.layout(node);
      l.size = node_size;
      l.border = box.border;
      l.padding = box.padding;
      l.content_size = content;
    }
    out.content_size = content;
    return content_w;
  };

  // The columns' min- or max-content sum depends on nothing else that a request varies, so it is
  // worked out once while the cache holds.
  CacheKey key;
  {
    uint32_t present = 0;
    const std::optional<float> deps[] = {min_w, max_w, min_h, max_h, inner_known.height, pct.height};
    for (size_t i = 0; i < 6; ++i)
      if (deps[i]) key.values[i] = *deps[i] + 0.0f, present |= 1u << i;  // -0 and 0 alike
    key.flags = present;
  }
  auto kept_for = [&](size_t i) {
    const GridMemo& memo = grid_memo();
    return (memo.widths >> i & 1u) && memo.width_keys[i].flags == key.flags && memo.width_keys[i].same_sizes(key);
  };
  auto intrinsic = [&](AvailableSpace space) {
    const size_t slot = space.kind == AvailableSpace::Kind::MinContent ? 0 : 1;
    const GridMemo& memo = grid_memo();
    if (repeat_limits_apart) return run(std::nullopt, space, nullptr);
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
      inner_w = clamp_opt(w, min_w, max_w);
    } else {
      inner_w = clamp_opt(intrinsic(aw), min_w, max_w);
      // A content-width request found the other content width too: the node's cache keeps it
      // for the request that asks it.
      const size_t other_slot = aw.kind == AvailableSpace::Kind::MinContent ? 1 : 0;
      if (in.run_mode == RunMode::ComputeSize && in.axis == Axis::Width && !repeat_limits_apart &&
          kept_for(other_slot))
        e.remember_width(node, in, other_slot ? AvailableSpace::max_content() : AvailableSpace::min_content(),
                         clamp_opt(grid_memo().width_values[other_slot], min_w, max_w) + pbw);
    }
  }
  LayoutOutput out;
  if (in.run_mode == RunMode::ComputeSize && in.axis == Axis::Width) {
    out.size = {*inner_w + pbw, 0};
    return out;
  }
  run(inner_w, AvailableSpace::definite(*inner_w), &out);
  return out;
}

}  // namespace layout::detail
