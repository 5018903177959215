// Grid alignment and positioning: content distribution of the tracks, self alignment of the
// items in their areas (baselines shared along a row and along a column), and absolutely
// positioned children against the lines they name.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "layout/detail/align.hpp"
#include "layout/detail/grid_internal.hpp"

namespace layout::detail::grid {

// Track offsets after content distribution.
Line<float> GridRun::offsets(std::vector<Track>& ts, float size, float used, float gap, AlignContent mode) const {
  // As in browsers, collapsed tracks take no share of the distribution, nor gutters.
  size_t live = ts.size();
  if (any_collapsed) {
    live = 0;
    for (const Track& t : ts) live += !t.collapsed;
  }
  const bool skip = live > 0 && live < ts.size();
  float start = 0, between = 0;
  if (ts.empty()) {
    // A grid without tracks has its one line at the start edge, whatever the alignment.
    mode = AlignContent::Start;
  } else if (live == 0) {
    // Without a live track to distribute space to, a distribution falls back to its alignment:
    // spaced around or evenly means centred, spaced between or stretched the start.
    if (mode == AlignContent::SpaceAround || mode == AlignContent::SpaceEvenly) mode = AlignContent::Center;
    if (mode == AlignContent::SpaceBetween || mode == AlignContent::Stretch) mode = AlignContent::Start;
  }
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
  return {start, between};
}

void GridRun::place_children(LayoutOutput& out, Size<float> node_size) {
  Size<float> content{0, 0};
  // The area, margins, known height and alignment of an item, its width set for the area.
  struct Placing {
    float area_w, area_h;
    Rect<float> m;
    std::optional<float> h;
    AlignItems va, ha;
    bool baseline;
    // `h` is stretched, or a percentage, in rows sized from their content, whether or not the
    // grid's height is definite (`LayoutInput::height_from_line`).
    bool from_line;
  };
  auto prepare = [&](GridItem& it) {
    const Style& cs = *it.style;
    const Track& c0 = col_tracks[static_cast<size_t>(it.col_start)];
    const Track& c1 = col_tracks[static_cast<size_t>(it.col_end - 1)];
    const Track& r0 = row_tracks[static_cast<size_t>(it.row_start)];
    const Track& r1 = row_tracks[static_cast<size_t>(it.row_end - 1)];
    Placing p{c1.offset + c1.base - c0.offset, r1.offset + r1.base - r0.offset, {}, {}, {}, {}, false, false};
    it.set_box(e, {p.area_w, p.area_h});
    p.m = it.box->margin;
    p.h = it.box->raw_size.height;
    if (!p.h && it.box->size.height && !(cs.aspect_ratio && it.box->raw_size.width)) p.h = it.box->size.height;
    const bool rows_from_line = !fixed_cap(row_tracks, it.row_start, it.row_end, row_gap, pct.height);
    p.from_line = rows_from_line && p.h && cs.size.height.kind == LengthPercentageAuto::Kind::Percent;
    const bool auto_mv = cs.margin.top.is_auto() || cs.margin.bottom.is_auto();
    p.va = self_align(cs, false);
    p.ha = self_align(cs, true);
    p.baseline = baseline_aligned(it);
    const bool ratio = cs.aspect_ratio && *cs.aspect_ratio > 0;
    // The item's width at a height its area gives it, handed on as the height is.
    auto width_at = [&](float h, SizingMode mode = SizingMode::InherentSize) {
      return e.measure_width_at(it.id, h, {p.area_w, p.area_h}, AvailableSpace::definite(std::max(0.0f, p.area_w)),
                                false, p.from_line, mode);
    };
    // As in browsers, a height stretched explicitly is the item's own, which its maximum height
    // does not reach through the ratio to cap its automatic minimum width (the content-size request
    // keeps it so, the width's limits applied here).
    auto width_at_own_height = [&](float h) {
      return std::max(clamp_opt(width_at(h, SizingMode::ContentSize), it.box->min.width, it.box->max.width),
                      horizontal(it.box->pb));
    };
    // An explicit stretch fills the area even for a ratio box (normal does not, see self_align).
    if (!p.h && p.va == AlignItems::Stretch && !auto_mv) {
      p.h = std::max(clamp_opt(p.area_h - vertical(p.m), it.box->min.height, it.box->max.height), vertical(it.box->pb));
      p.from_line = rows_from_line;
      // A ratio box not stretched across takes its width from the stretched height.
      if (ratio && !it.stretched && !it.box->raw_size.width) it.width = width_at_own_height(*p.h);
    }
    // As in browsers, normal alignment fills the area's height with a ratio box not stretched
    // across; its width follows from that height within its limits, and its height from the width.
    if (!p.h && ratio && !cs.align_self && !st.align_items && !auto_mv && !it.stretched && !it.box->raw_size.width) {
      const float h =
          std::max(clamp_opt(p.area_h - vertical(p.m), it.box->min.height, it.box->max.height), vertical(it.box->pb));
      it.width = width_from_height(h, *cs.aspect_ratio, *it.box);
    }
    // As in browsers, a ratio box whose height is set (a percentage of its area, or an explicit
    // stretch) takes its width from that height under normal inline alignment, and so does one
    // not stretched across whose height is a percentage.
    const bool height_wins = ratio && p.h && !it.box->raw_size.width &&
                             (it.stretched ? !cs.justify_self && !st.justify_items
                                           : cs.size.height.kind == LengthPercentageAuto::Kind::Percent);
    // The item applies its automatic minimum to that width.
    if (height_wins) it.width = it.stretched ? width_at_own_height(*p.h) : width_at(*p.h);
    // As in both browsers, a percentage maximum height resolves against the area once the rows
    // are sized, and a ratio box's width follows from the height it caps.
    else if (ratio && p.h && !it.stretched && !it.box->raw_size.width &&
             cs.max_size.height.kind == LengthPercentageAuto::Kind::Percent && it.box->max.height &&
             *p.h >= *it.box->max.height)
      it.width = width_at(*p.h);
    // Of no height, the width its content gave the columns is capped by that maximum carried
    // over (floored by its minimum height and its padding and border), content minimum and all,
    // as both browsers cap it.
    else if (ratio && !p.h && !it.stretched && !it.box->raw_size.width &&
             cs.max_size.height.kind == LengthPercentageAuto::Kind::Percent && it.box->max.height)
      it.width = std::min(
          it.width,
          width_from_height(std::max({*it.box->max.height, it.box->min.height.value_or(0), vertical(it.box->pb)}),
                            *cs.aspect_ratio, *it.box));
    // As in both browsers, a percentage minimum height resolves against the area too, and the
    // width it gives through the ratio floors one fitted to its content or taken from its height
    // (its own maximum width winning).
    if (ratio && !it.stretched && !it.box->raw_size.width &&
        cs.min_size.height.kind == LengthPercentageAuto::Kind::Percent && it.box->min.height)
      it.width = std::max(
          it.width, clamp_opt(width_through(*it.box->min.height, *cs.aspect_ratio), std::nullopt, it.box->max.width));
    // As in browsers, an item fitting its content across takes in the height its area gives its
    // percentage height or a wrapping column's lines, or, stretched in height, the height its
    // children's ratios or percentage heights read.
    auto children_read_height = [&] {
      for (NodeId c : e.children(it.id)) {
        const Style& s = e.style(c);
        if ((s.aspect_ratio && *s.aspect_ratio > 0) || s.size.height.kind == LengthPercentageAuto::Kind::Percent)
          return true;
      }
      return false;
    };
    if (!ratio && !it.stretched && !it.box->raw_size.width && !it.box->size.width && p.h &&
        (cs.size.height.kind == LengthPercentageAuto::Kind::Percent || wrapping_column(cs) ||
         (p.va == AlignItems::Stretch && !it.box->raw_size.height && children_read_height())))
      it.width = width_at(*p.h);
    // As in both browsers, a set height that percentage limits move once they resolve against
    // the area is the one its children's ratios or percentage heights read for its width.
    else if (!ratio && !it.stretched && !it.box->raw_size.width && !it.box->size.width && p.h &&
             it.box->raw_size.height &&
             (cs.min_size.height.kind == LengthPercentageAuto::Kind::Percent ||
              cs.max_size.height.kind == LengthPercentageAuto::Kind::Percent) &&
             children_read_height())
      it.width = width_at(*p.h);
    // A stretched item fills its area as distributed, spaces between its tracks included.
    // Percentages resolve against the area as distributed too.
    if (cs.size.width.kind == LengthPercentageAuto::Kind::Percent && it.box->raw_size.width)
      it.width = *it.box->raw_size.width;
    if (it.stretched && !height_wins) it.width = stretched_width(it, p.area_w);
    return p;
  };
  // Baseline-aligned items of a row share the baseline furthest from its top; those of a
  // start column the left border edge furthest from its start, their margins resolved against
  // their areas.
  std::vector<float>& ascent = work.ascent;
  std::vector<float>& row_baseline = work.row_baseline;
  std::vector<float>& col_baseline = work.col_baseline;
  ascent.assign(items.size(), -kInf);  // -inf: shares no baseline
  row_baseline.assign(row_tracks.size(), -kInf);
  col_baseline.assign(col_baselines ? col_tracks.size() : 0, -kInf);
  for (size_t k = 0; (baselines || col_baselines) && k < items.size(); ++k) {
    GridItem& it = items[k];
    // Only baseline-aligned items need their area now; the others are prepared when placed.
    const bool along_row = baselines && baseline_aligned(it);
    const bool along_col = col_baselines && shares_column_baseline(it);
    if (!along_row && !along_col) continue;
    const Placing p = prepare(it);
    if (along_col) {
      float& cb = col_baseline[static_cast<size_t>(it.col_start)];
      cb = std::max(cb, p.m.left);
    }
    if (!along_row) continue;
    LayoutInput li{RunMode::ComputeSize,
                   SizingMode::InherentSize,
                   {it.width, p.h},
                   {p.area_w, p.area_h},
                   {AvailableSpace::definite(p.area_w), AvailableSpace::definite(p.area_h)}};
    li.baseline = true;
    li.height_from_line = p.from_line;
    const std::optional<float> b = shared_baseline(it, e.compute(it.id, li));
    if (!b) continue;
    ascent[k] = *b;
    float& rb = row_baseline[static_cast<size_t>(it.row_start)];
    rb = std::max(rb, ascent[k]);
  }
  // The grid's baseline comes from the first row holding items, as in browsers (an empty
  // first row gives none): from its shared baseline, else from its first item in grid order.
  size_t lead = items.size();
  for (size_t k = 0; k < items.size(); ++k)
    if (lead == items.size() || items[k].row_start < items[lead].row_start ||
        (items[k].row_start == items[lead].row_start && items[k].col_start < items[lead].col_start))
      lead = k;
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
    {
      LayoutInput li{perform ? RunMode::PerformLayout : RunMode::ComputeSize,
                     SizingMode::InherentSize,
                     {it.width, p.h},
                     {area_w, area_h},
                     av};
      li.height_from_line = p.from_line;
      // The item that may give the grid its baseline is asked for its own.
      li.baseline = !perform && in.baseline && k == lead;
      const LayoutOutput r = e.compute(it.id, li);
      sz = r.size;
      if (perform || li.baseline) co = r;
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
    float x = place_axis(p.ha, area_w, sz.width, m.left, m.right, cs.margin.left.is_auto(), cs.margin.right.is_auto());
    float y = place_axis(p.va, area_h, sz.height, m.top, m.bottom, cs.margin.top.is_auto(), cs.margin.bottom.is_auto());
    if (p.baseline && ascent[k] > -kInf) y += row_baseline[static_cast<size_t>(it.row_start)] - ascent[k];
    if (col_baselines && shares_column_baseline(it)) x = col_baseline[static_cast<size_t>(it.col_start)];
    Point<float> loc{box.pb.left + c0.offset + x, box.pb.top + r0.offset + y};
    if (perform) e.layout(it.id).location = loc;
    if (k == lead) out.first_baselines.y = loc.y + co.first_baselines.y.value_or(sz.height);
    content.width = std::max(content.width, loc.x + sz.width + m.right);
    content.height = std::max(content.height, loc.y + sz.height + m.bottom);
  }
  if (lead < items.size()) {
    const size_t r = static_cast<size_t>(items[lead].row_start);
    if (row_baseline[r] > -kInf) out.first_baselines.y = box.pb.top + row_tracks[r].offset + row_baseline[r];
  }
  content.width += box.padding.right;
  content.height += box.padding.bottom;
  if (perform) {
    // An absolutely positioned child's containing block is the area between the grid lines it
    // names; an auto line, or one outside the grid, is the padding edge.
    // Line k starts track k and ends track k - 1. Between collapsed tracks, as in browsers, a
    // line ends the last live track before it and starts one gutter (with its share of the
    // distributed space) past that, or at the first track when no live one comes before; the
    // last line ends the last live track. A grid without live tracks has all its lines where the
    // distribution puts them.
    auto edges = [](Line<GridLine> l, int explicit_tracks, int lo, const std::vector<Track>& ts, float origin,
                    Line<float> spread, float gap, float& start, float& end) {
      const int n = static_cast<int>(ts.size());
      auto to_index = [&](int16_t v) { return (v > 0 ? v - 1 : explicit_tracks + 1 + v) - lo; };
      constexpr int kNone = INT32_MIN;
      int s0 = kNone, s1 = kNone;
      if (l.start.kind == GridLine::Kind::Line) s0 = to_index(l.start.value);
      if (l.end.kind == GridLine::Kind::Line) s1 = to_index(l.end.value);
      if (s0 != kNone && s1 != kNone && s0 > s1) std::swap(s0, s1);
      if (s0 != kNone && s0 == s1) s1 = s0 + 1;
      if (s0 != kNone && s1 == kNone && l.end.kind == GridLine::Kind::Span) s1 = s0 + std::max<int>(1, l.end.value);
      if (s1 != kNone && s0 == kNone && l.start.kind == GridLine::Kind::Span) s0 = s1 - std::max<int>(1, l.start.value);
      auto inside = [&](int& v) {
        if (v != kNone && (v < 0 || v > n)) v = kNone;
      };
      inside(s0);
      inside(s1);
      // Where line k ends the track before it: the end of the last live track before it.
      auto line_end = [&](int k) {
        for (int i = k - 1; i >= 0; --i)
          if (!ts[static_cast<size_t>(i)].collapsed)
            return ts[static_cast<size_t>(i)].offset + ts[static_cast<size_t>(i)].base;
        return n == 0 ? spread.start : ts[0].offset;
      };
      auto line_start = [&](int k) {
        if (k == n) return line_end(k);
        const Track& t = ts[static_cast<size_t>(k)];
        if (!t.collapsed) return t.offset;
        for (int i = k - 1; i >= 0; --i)
          if (!ts[static_cast<size_t>(i)].collapsed) return line_end(k) + gap + spread.end;
        return t.offset;
      };
      if (s0 != kNone) start = origin + line_start(s0);
      if (s1 != kNone) end = origin + line_end(s1);
    };
    auto area = [&](NodeId c) {
      const Style& cs = e.style(c);
      Rect<float> a{box.border.left, node_size.width - box.border.right, box.border.top,
                    node_size.height - box.border.bottom};
      edges(cs.grid_column, ec, min_col, col_tracks, box.pb.left, col_spread, col_gap, a.left, a.right);
      edges(cs.grid_row, er, min_row, row_tracks, box.pb.top, row_spread, row_gap, a.top, a.bottom);
      return a;
    };
    // Without insets, the child is aligned in that area by its self-alignment.
    auto static_pos = [&](NodeId c) {
      const Style& cs = e.style(c);
      const Rect<float> a = area(c);
      auto share = [](std::optional<AlignItems> al) {
        if (al == AlignItems::End || al == AlignItems::FlexEnd) return 1.0f;
        if (al == AlignItems::Center) return 0.5f;
        return 0.0f;
      };
      // Self-alignment defaults to the grid's item alignment.
      return Engine::StaticPosition{{a.left, std::max(a.left, a.right), a.top, std::max(a.top, a.bottom)},
                                    {share(cs.justify_self ? cs.justify_self : st.justify_items),
                                     share(cs.align_self ? cs.align_self : st.align_items)}};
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
}

}  // namespace layout::detail::grid
