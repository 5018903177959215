// Grid placement: the explicit grid with repeat(), auto-fill and auto-fit, line resolution and
// auto placement (sparse and dense), and the tracks the placement spans.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "layout/detail/grid_internal.hpp"

namespace layout::detail::grid {
namespace {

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

float track_fixed(const TrackSizing& t, bool use_max, std::optional<float> inner) {
  float min = -1;
  if (t.min.kind == MinTrackSizing::Kind::Fixed) min = t.min.fixed.resolve(inner).value_or(-1);
  // A definite maximum is floored by a definite minimum, as CSS Grid counts repetitions.
  if (use_max && t.max.kind == MaxTrackSizing::Kind::Fixed)
    if (const std::optional<float> max = t.max.fixed.resolve(inner)) return std::max(*max, min);
  return min;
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

// At least one repetition (also where the room is not a number), and in a vast room no more
// tracks than Firefox has lines, so that a room past the int range or of millions of pixels
// neither overflows the count nor exhausts memory.
int repetitions(float fit, int tracks) {
  constexpr float kMostTracks = 10000;
  if (!(fit >= 1)) return 1;
  return static_cast<int>(std::min(fit, std::max(1.0f, std::floor(kMostTracks / static_cast<float>(tracks)))));
}

}  // namespace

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
      // As many repetitions as fit the definite (or maximum) size, at least one; without
      // either, as few as fill the minimum. Percentages resolve against the definite size, else
      // the minimum (also beside a maximum). A minimum over the maximum wins, as it does for the
      // size.
      std::optional<float> room = inner ? inner : max_inner;
      if (!inner && room && min_inner && *min_inner > *room) room = min_inner;
      const std::optional<float> ref = inner ? inner : min_inner;
      float fixed_others = 0;
      int others = 0;
      for (const TrackDefinition& o : defs) {
        if (&o == &d) continue;
        if (o.kind == TrackDefinition::Kind::Single) {
          float f = track_fixed(o.single, true, ref);
          fixed_others += std::max(0.0f, f);
          ++others;
        } else if (o.repetition == TrackDefinition::Repetition::Count) {
          for (const TrackSizing& t : o.tracks) fixed_others += std::max(0.0f, track_fixed(t, true, ref)) * o.count;
          others += static_cast<int>(o.tracks.size()) * o.count;
        }
      }
      // Each repeated track counts at least 1 px, the floor CSS Grid suggests and both browsers
      // take, so that tracks of no size (or a percentage of nothing) do not repeat by gaps alone.
      float per = 0;
      for (const TrackSizing& t : d.tracks) per += std::max(1.0f, track_fixed(t, true, ref));
      int n = static_cast<int>(d.tracks.size());
      count = 1;
      if (n > 0 && per + gap * static_cast<float>(n) > 0) {
        if (room) {
          float avail = *room - fixed_others - gap * static_cast<float>(others);
          // Each repetition adds its tracks and their gaps.
          count = repetitions(std::floor((avail + gap) / (per + gap * static_cast<float>(n))), n);
        } else if (min_inner) {
          float avail = *min_inner - fixed_others - gap * static_cast<float>(others);
          count = repetitions(std::ceil((avail + gap) / (per + gap * static_cast<float>(n))), n);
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

void GridRun::place_items(bool column_flow, bool dense) {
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
      int c =
          dense ? min_minor : std::max(min_minor, cursor_of(major_start(it)) ? *cursor_of(major_start(it)) : min_minor);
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
}

void GridRun::build(std::vector<Track>& ts, const TrackAxis& a, int lo, int hi, const std::vector<TrackSizing>& autos,
                    bool is_col, int shift) {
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
        int s = (is_col ? it.col_start : it.row_start) + shift, en = (is_col ? it.col_end : it.row_end) + shift;
        used |= s <= i && i < en;
      }
      t.collapsed = !used;
      any_collapsed |= !used;
    }
    ts.push_back(t);
  }
}

}  // namespace layout::detail::grid
