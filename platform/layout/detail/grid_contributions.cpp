// Grid item contributions: what an item asks of the tracks it spans, kept for the whole of one
// layout and, while the grid's cache holds, across layouts.
#include <algorithm>
#include <optional>
#include <vector>

#include "layout/detail/grid_internal.hpp"

namespace layout::detail::grid {

// Along an axis; for rows the width is the item's column area.
float GridRun::contribution_of(GridItem& it, bool is_col, AvailableSpace kind, float area_w) {
  const Style& cs = *it.style;
  if (is_col) {
    std::optional<float> w = cs.size.width.resolve(std::nullopt);
    OptSize known, parent;
    if (it.aligned_h >= 0) known.height = it.aligned_h;
    if (it.rows_h >= 0) parent.height = it.rows_h;
    const Box& b = *it.box;
    // As in browsers, a ratio item of auto size that fills its row's height (under normal or
    // stretch alignment) gives its columns at least its content's min-content width as its
    // automatic minimum, which its minimum height (or the height its row gives it) passes through
    // the ratio but its maximum height does not cap (it is laid out under that maximum all the
    // same); its max-content width is capped as usual. Before its rows are known there is no
    // height to fill: it gives the width its maximum height caps, which the grid's height follows.
    const bool ratio = cs.aspect_ratio && *cs.aspect_ratio > 0;
    const bool fills = (!cs.align_self && !st.align_items) || self_align(cs, false) == AlignItems::Stretch;
    float v;
    if (!w && ratio && fills && it.rows_h >= 0 && b.max.height && cs.size.height.is_auto() &&
        cs.min_size.width.is_auto() && !is_scroll_container(cs) && !cs.margin.top.is_auto() &&
        !cs.margin.bottom.is_auto()) {
      v = e.measure_size(it.id, {}, parent, {AvailableSpace::min_content(), AvailableSpace::max_content()},
                         SizingMode::ContentSize, Axis::Both)
              .width;
      if (kind.kind == AvailableSpace::Kind::MaxContent)
        v = std::max(v, e.measure_width(it.id, known, parent, {kind, AvailableSpace::max_content()}));
      const float h = std::max({b.min.height.value_or(0), vertical(b.pb), known.height.value_or(0)});
      v = std::max(v, clamp_opt(width_through(h, *cs.aspect_ratio), std::nullopt, b.max.width));
    } else if (w) {
      v = *w;
    } else {
      LayoutInput q{
          RunMode::ComputeSize, SizingMode::InherentSize, known, parent, {kind, AvailableSpace::max_content()}, false,
          Axis::Width};
      // A percentage height of those rows is one too, handed over as the known height it gives.
      if (it.rows_from_line && !known.height && cs.size.height.kind == LengthPercentageAuto::Kind::Percent)
        q.known.height = e.box(it.id, parent).raw_size.height;
      q.height_from_line = it.rows_from_line && q.known.height;
      v = e.compute(it.id, q).size.width;
    }
    v = std::max(clamp_opt(v, b.min.width, b.max.width), horizontal(b.pb));
    return v + horizontal(b.margin);
  }
  std::optional<float> h = cs.size.height.resolve(std::nullopt);
  float v;
  if (h) {
    v = *h;
  } else {
    std::optional<float> w = it.width > 0 || area_w >= 0 ? std::optional<float>(it.width) : std::nullopt;
    v = e.measure_height(it.id, {w, std::nullopt}, {it.area_w, std::nullopt}, {AvailableSpace::definite(area_w), kind});
  }
  v = std::max(clamp_opt(v, it.box->min.height, it.box->max.height), vertical(it.box->pb));
  return v + vertical(it.box->margin);
}

inline __attribute__((always_inline)) float GridRun::contribution(GridItem& it, bool is_col, AvailableSpace kind,
                                                                  float area_w) {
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
  memo = {true, area_w, it.width, it.area_w, value + (is_col ? it.col_shim : it.shim)};
  return memo.value;
}

// Spanned tracks whose maximums are all fixed bound what an item may ask of them.
std::optional<float> GridRun::fixed_cap(const std::vector<Track>& ts, int s0, int s1, float gap,
                                        std::optional<float> inner) {
  float cap = gaps_between(ts, s0, s1, gap);
  for (int i = s0; i < s1; ++i) {
    const MaxTrackSizing& mx = ts[static_cast<size_t>(i)].sizing.max;
    std::optional<float> v;
    if (mx.kind == MaxTrackSizing::Kind::Fixed)
      v = mx.fixed.resolve(inner);
    if (!v) return std::nullopt;
    cap += *v;
  }
  return cap;
}

// The smallest outer size an item may take: its used minimum as its preferred size when that
// is auto or a percentage, else its min-content contribution.
float GridRun::min_contribution(GridItem& it, bool is_col, const std::vector<Track>& ts, int s0, int s1, float gap,
                                std::optional<float> inner, float area_w) {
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
  // A baseline shim counts as margin: the automatic minimum fits what the cap leaves beside it,
  // and the shim is added past the cap, as both browsers grow the row for it.
  const float shim = is_col ? it.col_shim : it.shim;
  if (std::optional<float> cap = fixed_cap(ts, s0, s1, gap, inner))
    v = std::min(v - shim, std::max(*cap - shim, pb + margins)) + shim;
  return v;
}

float GridRun::work_out(size_t k, Want w, const std::vector<Track>& ts, bool is_col, float gap,
                        std::optional<float> inner, Constraint constraint) {
  // Used in the row pass, once the columns are placed.
  auto area_width = [&](GridItem& it) {
    const Track& c0 = col_tracks[static_cast<size_t>(it.col_start)];
    const Track& c1 = col_tracks[static_cast<size_t>(it.col_end - 1)];
    return c1.offset + c1.base - c0.offset;
  };
  std::vector<StepContribution>& contribs = work.contribs;
  const std::vector<ItemSpan>& spans = work.spans;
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
  if (c.minimum < 0) {
    c.minimum = min_contribution(it, is_col, ts, s0, s1, gap, inner, aw());
    // Sized for its min- or max-content, a grid gives its intrinsic minimums the limited
    // min-content contributions of the items that clip along the axis (and scroll along the
    // other) with an automatic minimum instead, as CSS Grid has it: one whose automatic minimum
    // is none then widens its tracks by its content, as both browsers do across several tracks
    // and Chromium across one. Both keep the minimum of one of a single track that scrolls along
    // it, and a minimum size of its own.
    const Style& cs = *it.style;
    const Overflow along = is_col ? cs.overflow.x : cs.overflow.y;
    const bool auto_min = is_col ? cs.min_size.width.is_auto() : cs.min_size.height.is_auto();
    if (constraint != Constraint::None && along == Overflow::Clip && auto_min) {
      float limited = c.minc;
      if (std::optional<float> cap = fixed_cap(ts, s0, s1, gap, inner)) limited = std::min(limited, *cap);
      if (limited > c.minimum) c.minimum = limited, constraint_minimums = true;
    }
  }
  return c.minimum;
}

}  // namespace layout::detail::grid
