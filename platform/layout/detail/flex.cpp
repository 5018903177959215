// Flex layout after CSS Flexbox Level 1's layout algorithm (its section 9 steps), with
// alignment after CSS Box Alignment.
#include <algorithm>
#include <cstring>
#include <vector>

#include "layout/detail/align.hpp"
#include "layout/detail/engine.hpp"

namespace layout::detail {
namespace {

template <class T>
T& main_of(Size<T>& s, bool row) {
  return row ? s.width : s.height;
}
template <class T>
T& cross_of(Size<T>& s, bool row) {
  return row ? s.height : s.width;
}
template <class T>
const T& main_of(const Size<T>& s, bool row) {
  return row ? s.width : s.height;
}
template <class T>
const T& cross_of(const Size<T>& s, bool row) {
  return row ? s.height : s.width;
}

struct Item {
  NodeId id{};
  const Style* style = nullptr;
  std::optional<float> size_main;  // the box's own main size, ratio applied and clamped
  AlignItems align = AlignItems::Stretch;
  // Physical margins with auto margins as 0, and which sides are auto.
  Rect<float> margin{};
  bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
  float margin_main = 0, margin_cross = 0;  // sums along each axis
  float pb_main = 0, pb_cross = 0;
  std::optional<float> min_main, max_main, min_cross, max_cross;
  std::optional<float> cross_known;  // definite style or stretched cross size
  // A row's cross size known from a height the container got from its line (`height_from_line`):
  // stretched, or a percentage of that height.
  bool cross_from_line = false;
  bool stretched = false;
  bool min_pending = false;  // the automatic minimum is not worked out yet
  bool definite_basis = false;
  // The basis came through the ratio from a definite cross size or, as in browsers, a column's
  // width however found: the height is definite.
  bool ratio_basis = false;
  bool from_content = false;  // the flex base size is the content size
  float base = 0, hypo_main = 0, target_main = 0;
  float hypo_cross = 0, target_cross = 0;
  float baseline = 0;  // from the margin box's cross-start edge
  float violation = 0;
  bool frozen = false;
  float offset_main = 0, offset_cross = 0;  // margin-box position in the line, from main/cross start
  // Its content-based main sizes once asked in this run (negative: not yet), and whether its
  // size, minimum and maximum are all auto, which makes both sizing modes ask the same (negative:
  // not looked at yet).
  float content_max = -1, content_min = -1;
  int8_t auto_sized = -1;
  uint32_t index = 0;  // among the items
  float outer_hypo_main() const { return hypo_main + margin_main; }
  float outer_target_main() const { return target_main + margin_main; }
  float outer_target_cross() const { return target_cross + margin_cross; }
};

struct FlexLine {
  size_t begin = 0, end = 0;
  float cross = 0;
  float offset = 0;
  float max_baseline = 0;
};

// One flex layout of one container, after the numbered steps of CSS Flexbox's section 9: its
// state is what the steps hand on to each other. One copy per main axis and run mode, so those
// choices fold away; the entry flattens the steps into one body. No pointer into the run is
// ever taken (std::max of a member, a lambda reading one, a member handed out by reference):
// the compiler then keeps its state in registers, as it would the locals of one function.
template <bool kRow, bool kPerform>
class FlexRun {
 public:
  FlexRun(Engine& engine, NodeId container, const LayoutInput& input, BoxSlot& limited_box)
      : e(engine),
        node(container),
        in(input),
        st(engine.style(container)),
        limited(limited_box),
        reverse(st.flex_direction == FlexDirection::RowReverse || st.flex_direction == FlexDirection::ColumnReverse),
        single_line(st.flex_wrap == FlexWrap::NoWrap),
        wrap_reverse(st.flex_wrap == FlexWrap::WrapReverse),
        known(input.known),
        box(own_sizes()) {}
  FlexRun(const FlexRun&) = delete;
  FlexRun& operator=(const FlexRun&) = delete;

  // The steps in order; a size request stops as soon as its answer is known.
  LayoutOutput run() {
    if (std::optional<LayoutOutput> o = answer_known_size()) return *o;
    available_space();
    if (std::optional<LayoutOutput> o = answer_width_request()) return *o;
    // The working vectors are borrowed only by the requests that reach the items and the lines.
    Scratch<Item> item_storage;
    items_ = &*item_storage;
    items_->reserve(e.children(node).size());
    setup_items();
    // Step 4 for a row, in the text's place; a column's waits for its lines (step 5).
    if (!inner_main && row) intrinsic_main_size();
    if (std::optional<LayoutOutput> o = answer_row_width_request()) return *o;
    resolve_percentages_against_main_size();
    Scratch<FlexLine> line_storage;
    lines_ = &*line_storage;
    collect_into_lines();
    if (!inner_main) column_main_size();
    main_size = *inner_main;
    if (std::optional<LayoutOutput> o = answer_column_height_request()) return *o;
    resolve_flexible_lengths();
    hypothetical_cross_sizes();
    line_cross_sizes();
    container_cross_size();
    if (std::optional<LayoutOutput> o = answer_sizes_only_request()) return *o;
    stretch_lines();
    // Step 10 (visibility: collapse) has no counterpart: no style collapses an item.
    used_cross_sizes();
    distribute_main_free_space();
    cross_auto_margins_and_align();
    align_lines();
    place_items();
    container_baseline();
    if (perform) finish_layout();
    out.content_size = content_extent;
    return out;
  }

 private:
  static constexpr bool row = kRow;
  static constexpr bool perform = kPerform;

  static std::optional<float> inner_limit(std::optional<float> v, float p) {
    return v ? std::optional<float>(std::max(0.0f, *v - p)) : std::nullopt;
  }
  static bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  static OptSize item_known(std::optional<float> main, std::optional<float> cross) {
    OptSize k;
    main_of(k, row) = main;
    cross_of(k, row) = cross;
    return k;
  }
  // A row's width request that may fit between content widths kept from an earlier one.
  bool fit_request() const { return !perform && in.axis == Axis::Width && row && !known.width; }
  AlignContent justify() const { return st.justify_content.value_or(AlignContent::FlexStart); }
  AlignContent align_content() const { return st.align_content.value_or(AlignContent::Stretch); }

  // The container's own sizes, its ratio applied: what it knows of itself before its items.
  const Box& own_sizes() {
    const Box& own = e.own_box(node, in, limited);
    if (in.sizing_mode == SizingMode::InherentSize) {
      known.width = opt_or(known.width, own.raw_size.width);
      known.height = opt_or(known.height, own.raw_size.height);
    }
    const Box& b = apply_ratio(e, node, in, st, own, limited, known, ratio_height);
    // As in browsers, an indefinite height it is given does not break a wrapping column's lines for
    // its width: a fixed height of its own does, or else its own limits.
    if (!perform && !row && !single_line && in.axis == Axis::Width && in.sizing_mode == SizingMode::InherentSize &&
        in.height_indefinite)
      known.height = st.size.height.kind == LengthPercentageAuto::Kind::Length ? b.size.height : std::optional<float>();
    return b;
  }

  // A size request whose answer the container's own sizes already give.
  std::optional<LayoutOutput> answer_known_size() const {
    if (!perform && ((known.width && known.height && !in.baseline) || (in.axis == Axis::Width && known.width) ||
                     (in.axis == Axis::Height && known.height && !in.baseline))) {
      LayoutOutput o;
      o.size = {known.width.value_or(0), known.height.value_or(0)};
      return o;
    }
    return std::nullopt;
  }

  // 9.2 step 2: the available main and cross space for the items, and what their percentages
  // and the gaps resolve against.
  void available_space() {
    // A column container knows its width before its items are laid out, as a
    // block-level box does: from its widest item.
    if (!known.width && !row && in.axis != Axis::Width) {
      LayoutInput w = in;
      w.run_mode = RunMode::ComputeSize;
      w.axis = Axis::Width;
      w.known = known;
      // A content-size request for the height still has the width the box's own limits give, but
      // not its own height: as in browsers, its items' percentage heights then resolve against
      // nothing for that width too.
      if (in.axis == Axis::Height && in.sizing_mode == SizingMode::ContentSize) w.height_indefinite = true;
      if (in.axis == Axis::Height) w.sizing_mode = SizingMode::InherentSize;
      known.width = e.compute(node, w).size.width;
    }
    pb = {horizontal(box.pb), vertical(box.pb)};
    pb_main = main_of(pb, row);
    pb_cross = cross_of(pb, row);
    inner_known = {known.width ? std::optional<float>(std::max(0.0f, *known.width - pb.width)) : std::nullopt,
                   known.height ? std::optional<float>(std::max(0.0f, *known.height - pb.height)) : std::nullopt};
    inner_avail = {inner_known.width ? AvailableSpace::definite(*inner_known.width)
                                     : shrink(in.available.width, horizontal(box.margin) + pb.width),
                   inner_known.height ? AvailableSpace::definite(*inner_known.height)
                                      : shrink(in.available.height, vertical(box.margin) + pb.height)};
    min_inner_main = inner_limit(main_of(box.min, row), pb_main);
    max_inner_main = inner_limit(main_of(box.max, row), pb_main);
    min_inner_cross = inner_limit(cross_of(box.min, row), pb_cross);
    max_inner_cross = inner_limit(cross_of(box.max, row), pb_cross);

    // What percentages of children resolve against: a height known only from flexing or
    // stretching inside an indefinite container stays indefinite.
    pct = inner_known;
    if (in.height_indefinite) pct.height.reset();
    if (ratio_height && !in.height_indefinite) pct.height = std::max(0.0f, *ratio_height - pb.height);
    // A content width request still has the box's own definite height for them (not one its
    // ratio would give from its width).
    if (!pct.height && !in.height_indefinite && in.axis == Axis::Width && in.sizing_mode == SizingMode::ContentSize &&
        box.raw_size.height)
      pct.height = std::max(0.0f, *box.raw_size.height - pb.height);
    gap_main = row ? st.gap.width.resolve_or_zero(pct.width) : st.gap.height.resolve_or_zero(pct.height);
    gap_cross = row ? st.gap.height.resolve_or_zero(pct.height) : st.gap.width.resolve_or_zero(pct.width);

    inner_main = main_of(inner_known, row);
    inner_cross = cross_of(inner_known, row);
    avail_main = main_of(inner_avail, row);
    avail_cross = cross_of(inner_avail, row);
  }

  // Width requests answered before any item is set up: 9.9.2's intrinsic cross size of a column
  // container, and a row's width fitted between content widths kept from an earlier request.
  std::optional<LayoutOutput> answer_width_request() {
    // In definite room a wrapping column's width fits its content between those two.
    if (!perform && in.axis == Axis::Width && !row && !single_line && !inner_known.width && avail_cross.is_definite()) {
      LayoutInput q = in;
      q.available.width = AvailableSpace::min_content();
      const float lo = e.compute(node, q).size.width;
      q.available.width = AvailableSpace::max_content();
      const float hi = e.compute(node, q).size.width;
      LayoutOutput o;
      o.size = {std::min(hi, std::max(lo, avail_cross.value + pb.width)), 0};
      return o;
    }
    // The width of a single-line column container: its widest item. So is the min-content width
    // of a wrapping one, as in browsers, while its max-content width sums its lines.
    if (!perform && in.axis == Axis::Width && !row &&
        (single_line || avail_cross.kind == AvailableSpace::Kind::MinContent)) {
      // The other content width of a single line is nearly always asked for too: found in the
      // same run and kept.
      const bool both = single_line && !avail_cross.is_definite();
      const AvailableSpace other = avail_cross.kind == AvailableSpace::Kind::MinContent ? AvailableSpace::max_content()
                                                                                        : AvailableSpace::min_content();
      float widest = 0, widest_other = 0;
      // As in a block, an item's percentage of a flexed height is one too for its width.
      const bool flexed_ref = (in.height_flexed || in.height_from_line) && in.known.height && pct.height;
      for (NodeId c : e.children(node)) {
        const Style& cs = e.style(c);
        if (!in_flow(cs)) continue;
        // What the item's box gives is read before it is asked for its width: the box may be
        // resolved again inside.
        const Box& cb = e.box(c, pct);
        const std::optional<float> lo = cb.min.width, hi = cb.max.width;
        const float pbw = horizontal(cb.pb), mw = horizontal(cb.margin);
        auto outer = [&](float w) { return std::max(clamp_opt(w, lo, hi), pbw) + mw; };
        if (cb.raw_size.width) {
          widest = std::max(widest, outer(*cb.raw_size.width));
          widest_other = std::max(widest_other, outer(*cb.raw_size.width));
          continue;
        }
        if (flexed_ref && cb.raw_size.height && cs.size.height.kind == LengthPercentageAuto::Kind::Percent) {
          const float h = *cb.raw_size.height;
          widest = std::max(widest,
                            outer(e.measure_width_at(c, h, pct, avail_cross, in.height_flexed, in.height_from_line)));
          if (both)
            widest_other = std::max(widest_other,
                                    outer(e.measure_width_at(c, h, pct, other, in.height_flexed, in.height_from_line)));
          continue;
        }
        widest = std::max(widest, outer(e.measure_width(c, {}, pct, {avail_cross, AvailableSpace::max_content()})));
        if (both)
          widest_other =
              std::max(widest_other, outer(e.measure_width(c, {}, pct, {other, AvailableSpace::max_content()})));
      }
      if (both) e.remember_width(node, in, other, clamp_opt(widest_other, min_inner_cross, max_inner_cross) + pb_cross);
      LayoutOutput o;
      o.size = {clamp_opt(widest, min_inner_cross, max_inner_cross) + pb_cross, 0};
      return o;
    }
    // A row's width in definite room fits between its min- and max-content widths, kept from an
    // earlier width request.
    if (fit_request() && avail_main.is_definite()) {
      float lo, hi;
      if (e.recall_fit(node, in, lo, hi)) {
        LayoutOutput o;
        const float room = avail_main.value;  // a copy: std::max takes the address of what it gets
        o.size = {clamp_opt(std::min(hi, std::max(lo, room)), min_inner_main, max_inner_main) + pb_main, 0};
        return o;
      }
    }
    return std::nullopt;
  }

  // An item's content-based main size (its max- or min-content size along the main axis).
  // The basis, the container's sums and the automatic minimum ask an item the same within a run:
  // the first answer stands. An auto-sized item answers both sizing modes alike, and a column's
  // heights have one content form.
  // Earlier runs of this container asked the same, unless the item's known cross size or (in a
  // column, whose items' heights read it) the cross room differs: their answers are kept too.
  float content_main(Item& it, AvailableSpace main_space, SizingMode mode = SizingMode::InherentSize) {
    float* kept = nullptr;
    float* remembered = nullptr;
    if (mode != SizingMode::ContentSize && it.auto_sized < 0) it.auto_sized = auto_sized(*it.style);
    if (mode == SizingMode::ContentSize || it.auto_sized) {
      const bool max_slot = !row || main_space.kind == AvailableSpace::Kind::MaxContent;
      kept = max_slot ? &it.content_max : &it.content_min;
      if (*kept >= 0) return *kept;
      if (!e.uses_percentages(it.id) && !it.cross_from_line) {
        if (!memo) memo = &e.flex_memo(node);
        FlexMemo::Entry& m = memo->items[it.index];
        const bool same_cross =
            m.cross.has_value() == it.cross_known.has_value() && (!m.cross || same_bits(*m.cross, *it.cross_known));
        const bool same_room = row || (m.room.kind == avail_cross.kind && same_bits(m.room.value, avail_cross.value));
        if (!same_cross || !same_room) m = {-1, -1, it.cross_known, avail_cross};
        remembered = max_slot ? &m.max : &m.min;
        if (*remembered >= 0) return *kept = *remembered;
      }
    }
    Size<AvailableSpace> av;
    main_of(av, row) = main_space;
    cross_of(av, row) = avail_cross;
    // As both browsers measure a column's grid item for its basis, its percentage height limits
    // resolve to nothing there: its rows repeat as in no definite size, and its height is flexed
    // and clamped after. So for a wrapping column item's percentage maximum: it breaks no lines
    // there (a fixed one does in Chromium, not in Firefox).
    const Style& cs = *it.style;
    auto percent = [](const Dimension& d) { return d.kind == LengthPercentageAuto::Kind::Percent; };
    const bool repeats_rows = cs.display == Display::Grid && auto_repeats(cs.grid_template_rows) &&
                              (percent(cs.min_size.height) || percent(cs.max_size.height));
    const bool breaks_lines = wrapping_column(cs) && percent(cs.max_size.height);
    OptSize parent = pct;
    if (!row && mode == SizingMode::ContentSize && (repeats_rows || breaks_lines)) parent.height = std::nullopt;
    LayoutInput q{RunMode::ComputeSize,
                  mode,
                  item_known(std::nullopt, it.cross_known),
                  parent,
                  av,
                  false,
                  row ? Axis::Width : Axis::Height};
    q.height_from_line = it.cross_from_line;
    Size<float> s = e.compute(it.id, q).size;
    if (kept) *kept = main_of(s, row);
    if (remembered) *remembered = main_of(s, row);
    return main_of(s, row);
  }

  // 4.5: the automatic minimum size of an item, worked out when first needed.
  // A main size kept to the cross axis's limits through the item's ratio, the minimum winning;
  // the cross size's padding and border count as a minimum.
  float carried_over(const Item& it, float size) {
    const Box& b = e.box(it.id, pct);
    const float r = *it.style->aspect_ratio;
    const CarriedLimits c = carried_limits(b, r, row ? Axis::Width : Axis::Height);
    if (c.max) size = std::min(size, *c.max);
    return std::max(size, std::max(c.min.value_or(0.0f),
                                   row ? width_through(vertical(b.pb), r) : height_through(horizontal(b.pb), r)));
  }

  void automatic_minimum_size(Item& it) {
    if (!it.min_pending) return;
    it.min_pending = false;
    const Style& cs = *it.style;
    const bool ratio = cs.aspect_ratio && *cs.aspect_ratio > 0;
    const bool specified =
        (row ? cs.size.width.resolve(pct.width) : cs.size.height.resolve(pct.height)) && it.size_main;
    const float specified_size = specified ? *it.size_main : 0.0f;
    float content;
    if (!row && ratio) {
      // A column's ratio item finds its content's height at its width (set, stretched, or found
      // from its content) as in an indefinite column: its children's percentages resolve against
      // nothing, and the height its ratio gives stretches none of its content, as browsers have it.
      Size<AvailableSpace> av{avail_cross, AvailableSpace::min_content()};
      content = e.compute(it.id, {RunMode::ComputeSize, SizingMode::ContentSize,
                                  item_known(std::nullopt, it.cross_known), pct, av, true, Axis::Height})
                    .size.height;
      // As in browsers, one sized in both axes has at least its content's own minimum, whatever
      // the ratio makes of its width.
      if (specified && it.cross_known) content = std::max(content, height_through(*it.cross_known, *cs.aspect_ratio));
    } else if (ratio && specified && it.cross_known) {
      // So has a row item, its content width its own, which no height limit caps through the ratio.
      content = e.measure_size(it.id, {}, pct, {AvailableSpace::min_content(), avail_cross}, SizingMode::ContentSize,
                               Axis::Both)
                    .width;
      content = std::max(content, width_through(*it.cross_known, *cs.aspect_ratio));
    } else {
      content = content_main(it, AvailableSpace::min_content(), SizingMode::ContentSize);
    }
    // A ratio carries the cross limits over to the content size, except to a row item's width
    // when its height is definite: then the content's own minimum stands, as in browsers.
    if (ratio && !(row && it.cross_known)) content = carried_over(it, content);
    if (!specified && cs.aspect_ratio && *cs.aspect_ratio > 0 && it.cross_known)
      content = std::max(content, row ? width_through(*it.cross_known, *cs.aspect_ratio)
                                      : height_through(*it.cross_known, *cs.aspect_ratio));
    float auto_min = specified ? std::min(specified_size, content) : content;
    if (it.max_main) auto_min = std::min(auto_min, *it.max_main);
    it.min_main = auto_min;
  }

  // The items and their sizes before any line: run again once a row's width is known, when an
  // item's percentages read it.
  void setup_items() {
    generate_items();
    definite_stretched_cross_sizes();
    determine_flex_base_sizes();
  }

  // 9.1 step 1: the in-flow children become the items, with the box values the steps read.
  void generate_items() {
    std::vector<Item>& items = *items_;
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
      Item& it = items.emplace_back();
      it.index = static_cast<uint32_t>(items.size() - 1);
      it.id = c;
      it.style = &cs;
      const Box& b = e.box(c, pct);
      it.size_main = main_of(b.size, row);
      it.align = cs.align_self.value_or(st.align_items.value_or(AlignItems::Stretch));
      it.margin = b.margin;
      const Rect<LengthPercentageAuto>& m = cs.margin;
      bool al = m.left.is_auto(), ar = m.right.is_auto(), at = m.top.is_auto(), ab = m.bottom.is_auto();
      it.auto_main_start = row ? (reverse ? ar : al) : (reverse ? ab : at);
      it.auto_main_end = row ? (reverse ? al : ar) : (reverse ? at : ab);
      it.auto_cross_start = row ? at : al;
      it.auto_cross_end = row ? ab : ar;
      it.margin_main = row ? horizontal(it.margin) : vertical(it.margin);
      it.margin_cross = row ? vertical(it.margin) : horizontal(it.margin);
      it.pb_main = row ? horizontal(b.pb) : vertical(b.pb);
      it.pb_cross = row ? vertical(b.pb) : horizontal(b.pb);
      it.min_main = main_of(b.min, row);
      it.max_main = main_of(b.max, row);
      it.min_cross = cross_of(b.min, row);
      it.max_cross = cross_of(b.max, row);
    }
  }

  // 9.8 item 1: the items' cross sizes known before their layout, set or stretched.
  void definite_stretched_cross_sizes() {
    // A single-line container of definite cross size gives stretched items a definite cross size,
    // also while a row's content width is asked for: its fixed height still holds (not for its
    // content height, which leaves it out). A wrapping column's lines read it.
    std::optional<float> line_cross = cross_of(pct, row);
    if (!line_cross && row && in.sizing_mode == SizingMode::ContentSize && in.axis == Axis::Width &&
        !in.height_indefinite && st.size.height.kind == LengthPercentageAuto::Kind::Length) {
      const Box& full = e.box(node, in.parent_size);
      if (full.size.height) line_cross = std::max(0.0f, *full.size.height - pb.height);
    }
    // Items take a height from a line the row has from its own along with it (`cross_from_line`),
    // and from a flexed height of the row when only its width is asked for, as both browsers ask.
    const bool from_line =
        row && pct.height &&
        (in.height_from_line || (in.height_flexed && in.run_mode == RunMode::ComputeSize && in.axis == Axis::Width));
    for (Item& it : *items_) {
      std::optional<float> cross =
          row ? it.style->size.height.resolve(pct.height) : it.style->size.width.resolve(pct.width);
      if (cross) {
        it.cross_known = std::max(clamp_opt(*cross, it.min_cross, it.max_cross), it.pb_cross);
        it.cross_from_line = from_line && it.style->size.height.kind == LengthPercentageAuto::Kind::Percent;
      } else if (single_line && line_cross && it.align == AlignItems::Stretch && !it.auto_cross_start &&
                 !it.auto_cross_end && (cross_of(pct, row) || wrapping_column(*it.style))) {
        it.cross_known = std::max(clamp_opt(*line_cross - it.margin_cross, it.min_cross, it.max_cross), it.pb_cross);
        it.cross_from_line = from_line;
      }
    }
  }

  // 9.2 step 3: the flex base size and hypothetical main size of each item.
  void determine_flex_base_sizes() {
    for (Item& it : *items_) {
      const Style& cs = *it.style;
      std::optional<float> basis = cs.flex_basis.resolve(main_of(pct, row));
      it.definite_basis = basis.has_value();
      // A percentage basis of an indefinite container means the content size.
      if (cs.flex_basis.is_auto()) basis = row ? cs.size.width.resolve(pct.width) : cs.size.height.resolve(pct.height);
      // A ratio gives the basis from a definite cross size; in a column, the width is always
      // found first, as browsers do.
      if (!basis && cs.aspect_ratio && *cs.aspect_ratio > 0 && (it.cross_known || !row)) {
        // The height gives way to the basis: a content-size request ignores the item's sizes
        // and its height limits, and still applies its width limits.
        float cross = it.cross_known ? *it.cross_known
                                     : e.measure_size(it.id, {}, pct, {avail_cross, AvailableSpace::max_content()},
                                                      SizingMode::ContentSize, Axis::Height)
                                           .width;
        // A column item's width found from its content keeps to its height's limits through the
        // ratio (its own width limits winning), as the width of a ratio box sized by its content does.
        if (!it.cross_known) cross = within_carried_width(cross, e.box(it.id, pct), *cs.aspect_ratio);
        basis = row ? width_through(cross, *cs.aspect_ratio) : height_through(cross, *cs.aspect_ratio);
        it.ratio_basis = it.cross_known.has_value() || !row;
      }
      it.from_content = !basis;
      // A row's width request reads no content-based basis: its sums ask for content sizes
      // themselves.
      if (!basis && row && !perform && in.axis == Axis::Width) basis = 0.0f;
      // The max-content size, which the item's own min and max do not limit (they clamp the
      // hypothetical size below).
      if (!basis)
        basis = content_main(it,
                             avail_main.kind == AvailableSpace::Kind::MinContent ? AvailableSpace::min_content()
                                                                                 : AvailableSpace::max_content(),
                             SizingMode::ContentSize);
      // A ratio carries the cross axis's limits over to a content-based basis: its maximum caps
      // it, its minimum, and the padding and border the cross size never goes under, floor it.
      if (it.from_content && cs.aspect_ratio && *cs.aspect_ratio > 0) basis = carried_over(it, *basis);
      it.base = std::max(*basis, it.pb_main);
      // The automatic minimum size: 0 for scroll containers, else content based.
      bool min_auto = row ? cs.min_size.width.is_auto() : cs.min_size.height.is_auto();
      it.min_pending = min_auto && !is_scroll_container(cs);
      // A content-based basis is never below the content minimum: that waits until shrinking.
      if (it.min_pending && !it.from_content) automatic_minimum_size(it);
      it.hypo_main = std::max(clamp_opt(it.base, it.min_main, it.max_main), it.pb_main);
    }
  }

  // 9.2 step 4 by 9.9.1: a row container's intrinsic main size, when not known. A width request
  // works out the min- and max-content sums together and keeps the answers it was not asked for.
  void intrinsic_main_size() {
    std::vector<Item>& items = *items_;
    const bool width_request = !perform && in.axis == Axis::Width;
    const bool max_room = avail_main.kind == AvailableSpace::Kind::MaxContent;
    float max_sum = 0, min_sum = 0, min_max = 0, largest_min = 0;
    float other_max_sum = 0, other_min_sum = 0, other_min_max = 0;  // with min-content sizes, or without
    for (Item& it : items) {
      // 9.9.3: its contributions, the larger of the content size and the preferred size; as in
      // browsers, a definite basis caps both contributions of an item that cannot grow and floors
      // those of one that cannot shrink, except the min-content contributions of a wrapping
      // container's items.
      std::optional<float> fixed = it.style->size.width.resolve(pct.width);
      // A ratio container sized by its content carries its height's limits over to its content
      // sizes (a leaf's own layout does that for it).
      const bool carries = it.style->aspect_ratio && *it.style->aspect_ratio > 0 && !it.cross_known && !fixed &&
                           (!e.children(it.id).empty() || it.style->display == Display::Grid);
      float maxc_raw = content_main(it, AvailableSpace::max_content());
      if (carries) maxc_raw = carried_over(it, maxc_raw);
      // Min-content sizes matter only when the max-content sum might not fit, or when the
      // container wraps and so is never narrower than its widest min-content item.
      const bool min_needed = !(max_room && !width_request && single_line);
      float minc_raw = min_needed ? content_main(it, AvailableSpace::min_content()) : 0;
      if (carries && min_needed) minc_raw = carried_over(it, minc_raw);
      if (!single_line) {
        float m = fixed ? std::max(minc_raw, *fixed) : minc_raw;
        largest_min =
            std::max(largest_min, std::max(clamp_opt(m, it.min_main, it.max_main), it.pb_main) + it.margin_main);
      }
      // Each lambda copies what it reads of the run, so that no pointer to the run is taken.
      auto add = [&, single_line = single_line](float maxc, float minc, float& maxs, float& mins, float& minm) {
        if (fixed) maxc = std::max(maxc, *fixed), minc = std::max(minc, *fixed);
        if (it.definite_basis && it.style->flex_grow == 0) {
          maxc = std::min(maxc, it.base);
          if (single_line) minc = std::min(minc, it.base);
        }
        if (it.definite_basis && it.style->flex_shrink == 0) {
          maxc = std::max(maxc, it.base);
          if (single_line) minc = std::max(minc, it.base);
        }
        maxc = std::max(clamp_opt(maxc, it.min_main, it.max_main), it.pb_main);
        minc = std::max(clamp_opt(minc, it.min_main, it.max_main), it.pb_main);
        if (single_line) maxc = std::max(maxc, minc);
        maxs += maxc + it.margin_main;
        mins += minc + it.margin_main;
        minm = std::max(minm, minc + it.margin_main);
      };
      add(maxc_raw, max_room ? 0 : minc_raw, max_sum, min_sum, min_max);
      if (width_request) add(maxc_raw, max_room ? minc_raw : 0, other_max_sum, other_min_sum, other_min_max);
    }
    float gaps = items.size() > 1 ? gap_main * static_cast<float>(items.size() - 1) : 0;
    // Negative margins take a sum no lower than zero: a content size is never negative.
    auto finish = [&, single_line = single_line](float& maxs, float& mins, float minm) {
      maxs = std::max(maxs + gaps, 0.0f);
      if (!single_line) maxs = std::max(maxs, largest_min);
      mins = std::max(single_line ? mins + gaps : minm, 0.0f);
    };
    finish(max_sum, min_sum, min_max);
    float v;
    if (avail_main.kind == AvailableSpace::Kind::MinContent)
      v = min_sum;
    else if (max_room)
      v = max_sum;
    else {
      const float room = avail_main.value;  // a copy: std::max takes the address of what it gets
      v = std::min(max_sum, std::max(min_sum, room));
    }
    inner_main = clamp_opt(v, min_inner_main, max_inner_main);
    if (width_request) {
      finish(other_max_sum, other_min_sum, other_min_max);
      if (fit_request())
        e.remember_fit(node, in, max_room ? other_min_sum : min_sum, max_room ? other_max_sum : max_sum);
      // The sums with real min-content sizes answer a min-content request, those without a
      // max-content one.
      const float with_min = max_room ? other_min_sum : min_sum;
      const float without_min = max_room ? max_sum : other_max_sum;
      if (avail_main.kind != AvailableSpace::Kind::MinContent)
        e.remember_width(node, in, AvailableSpace::min_content(),
                         clamp_opt(with_min, min_inner_main, max_inner_main) + pb_main);
      if (!max_room)
        e.remember_width(node, in, AvailableSpace::max_content(),
                         clamp_opt(without_min, min_inner_main, max_inner_main) + pb_main);
    }
  }

  // A row's width request needs no more than its main size.
  std::optional<LayoutOutput> answer_row_width_request() const {
    if (!perform && in.axis == Axis::Width && row) {
      LayoutOutput o;
      o.size = {known.width ? *known.width : *inner_main + pb_main, 0};
      return o;
    }
    return std::nullopt;
  }

  // After step 4 a row's width is definite, and its items' percentages resolve against it: steps
  // 1 to 3 run again when any item reads them.
  void resolve_percentages_against_main_size() {
    if (row && !pct.width) {
      pct.width = inner_main;
      // Counted as 0 for the content width, a percentage column gap resolves against the width that
      // gave, and the lines break with it.
      gap_main = st.gap.width.resolve_or_zero(pct.width);
      bool any = false;
      for (const Item& it : *items_) any |= e.uses_percentages(it.id);
      if (any) setup_items();
    }
  }

  // 9.3 step 5: the items collected into flex lines.
  void collect_into_lines() {
    std::vector<Item>& items = *items_;
    std::vector<FlexLine>& lines = *lines_;
    float limit = kInf;
    // Stretched as tall as it was, a column whose ratio gave its height keeps its lines there.
    std::optional<float> lines_height = ratio_height;
    if (in.lines_at_ratio && !row && known.width && !lines_height)
      lines_height = with_aspect_ratio(OptSize{known.width, std::nullopt}, st.aspect_ratio, box).height;
    // A column a row leaves at its content height breaks its lines as that content did, as
    // browsers lay it out at its own auto height: negative margins can take that height below
    // the lines' running sums.
    const bool content_height = !row && in.height_indefinite && !in.height_from_line && in.axis != Axis::Width;
    if (inner_main && !content_height && !(in.lines_at_ratio && lines_height)) limit = *inner_main;
    // A column whose ratio gives its height, a definite one, breaks its lines there, though its
    // content may then make it taller.
    else if (!row && lines_height)
      limit = std::max(0.0f, *lines_height - pb_main);
    else if (max_inner_main) {
      const float max_inner = *max_inner_main;  // a copy: std::max takes the address of what it gets
      limit = std::max(max_inner, min_inner_main.value_or(0.0f));
    }
    // As in browsers, a wrapping column's content height is its longest line when broken at its
    // own height, or else at its maximum height, within its limits.
    else if (in.sizing_mode == SizingMode::ContentSize && !row) {
      const Box& full = e.box(node, in.parent_size);
      std::optional<float> h = full.max.height;
      if (main_of(box.size, row) && st.size.height.kind == LengthPercentageAuto::Kind::Length) h = box.size.height;
      if (h) limit = std::max(0.0f, clamp_opt(*h, full.min.height, full.max.height) - pb_main);
    }
    // Browsers lay out in whole units (1/64 px in Chromium): an item that overflows the line by
    // less than half of one, as flexed sizes' rounding errors do, still fits.
    constexpr float kLineSlack = 1.0f / 128;
    FlexLine cur;
    float used = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      float outer = items[i].outer_hypo_main();
      if (!single_line && i > cur.begin && used + gap_main + outer > limit + kLineSlack) {
        cur.end = i;
        lines.push_back(cur);
        cur = FlexLine{};
        cur.begin = i;
        used = outer;
      } else {
        used += (i > cur.begin ? gap_main : 0) + outer;
      }
    }
    cur.end = items.size();
    lines.push_back(cur);
  }

  // 9.2 step 4 by 9.9.1 for a column of unknown height, after step 5 (unlike the text): its
  // longest line, which needs the lines.
  void column_main_size() {
    const std::vector<Item>& items = *items_;
    float longest = 0;
    for (const FlexLine& l : *lines_) {
      float s = 0;
      for (size_t i = l.begin; i < l.end; ++i) s += items[i].outer_hypo_main();
      if (l.end > l.begin) s += gap_main * static_cast<float>(l.end - l.begin - 1);
      longest = std::max(longest, s);
    }
    inner_main = clamp_opt(longest, min_inner_main, max_inner_main);
  }

  // A column's height request needs no more: flexing and the items' widths leave it as it is.
  std::optional<LayoutOutput> answer_column_height_request() const {
    if (!row && !perform && !in.baseline && in.axis == Axis::Height) {
      LayoutOutput o;
      o.size = {known.width.value_or(0), known.height.value_or(main_size + pb_main)};
      return o;
    }
    return std::nullopt;
  }

  // 9.3 step 6 by 9.7: the flexible lengths of each line's items resolved.
  void resolve_flexible_lengths() {
    std::vector<Item>& items = *items_;
    for (const FlexLine& l : *lines_) {
      size_t n = l.end - l.begin;
      float gaps = n > 1 ? gap_main * static_cast<float>(n - 1) : 0;
      // 9.7 step 1: the flex factor to use.
      float hypo_sum = gaps;
      for (size_t i = l.begin; i < l.end; ++i) hypo_sum += items[i].outer_hypo_main();
      const bool grow = hypo_sum < main_size;
      if (!grow)
        for (size_t i = l.begin; i < l.end; ++i) automatic_minimum_size(items[i]);
      // Each pass sums in item order, as the separate steps it stands for would.
      float used = gaps;
      double factors = 0, scaled_sum = 0;
      bool any = false;
      auto tally = [&](const Item& it) {
        used += (it.frozen ? it.target_main : it.base) + it.margin_main;
        if (it.frozen) return;
        any = true;
        factors += grow ? it.style->flex_grow : it.style->flex_shrink;
        if (!grow) scaled_sum += static_cast<double>(it.style->flex_shrink) * (it.base - it.pb_main);
      };
      // 9.7 steps 2 and 3: inflexible items frozen at their hypothetical sizes, and the initial
      // free space.
      for (size_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        it.target_main = it.hypo_main;
        float factor = grow ? it.style->flex_grow : it.style->flex_shrink;
        it.frozen = factor == 0 || (grow && it.base > it.hypo_main) || (!grow && it.base < it.hypo_main);
        tally(it);
      }
      const float initial_free = main_size - used;
      // 9.7 step 4, looped while any item is unfrozen.
      for (int guard = 0; guard < 64 && any; ++guard) {
        // 9.7 step 4 b: the remaining free space, in 1/64 px units as in Chromium (the part a sum
        // of factors below 1 leaves cut toward zero).
        double remaining = (static_cast<double>(main_size) - used) * 64;
        if (factors < 1) {
          const double scaled = std::trunc(static_cast<double>(initial_free) * 64 * factors);
          if (std::abs(scaled) < std::abs(remaining)) remaining = scaled;
        }
        // 9.7 steps 4 c and d: the free space distributed and the sizes clamped. As in Chromium,
        // each share is rounded to whole units, the items taken from the last: each gets its part of
        // what the later ones left, so the rounding errors pass on and the shares add up.
        double weights = grow ? factors : scaled_sum;
        float total = 0;
        for (size_t i = l.end; i-- > l.begin;) {
          Item& it = items[i];
          if (it.frozen) continue;
          const double w = grow ? static_cast<double>(it.style->flex_grow)
                                : static_cast<double>(it.style->flex_shrink) * (it.base - it.pb_main);
          const double share = weights > 0 ? std::round(remaining * w / weights) : 0;
          if (std::isfinite(share)) remaining -= share;  // unbounded room is not shared out
          weights -= w;
          it.target_main = it.base + static_cast<float>(share / 64);
          float clamped = std::max(clamp_opt(it.target_main, it.min_main, it.max_main), it.pb_main);
          it.violation = clamped - it.target_main;
          it.target_main = clamped;
        }
        for (size_t i = l.begin; i < l.end; ++i)
          if (!items[i].frozen) total += items[i].violation;
        // 9.7 step 4 e: items frozen by the total violation, and step 4 a's sums for the next pass.
        used = gaps, factors = 0, scaled_sum = 0;
        any = false;
        for (size_t i = l.begin; i < l.end; ++i) {
          Item& it = items[i];
          if (!it.frozen && (total == 0 || (total > 0 && it.violation > 0) || (total < 0 && it.violation < 0)))
            it.frozen = true;
          tally(it);
        }
      }
    }
  }

  // 9.4 step 7: the hypothetical cross size of each item, and its baseline. A wrapping column's
  // intrinsic width takes its items at their hypothetical heights, before flexing, as browsers do.
  void hypothetical_cross_sizes() {
    const bool unflexed = !perform && in.axis == Axis::Width && !row;
    for (Item& it : *items_) {
      std::optional<float> cross = it.cross_known;
      Size<AvailableSpace> av;
      main_of(av, row) = AvailableSpace::definite(main_size);
      cross_of(av, row) = inner_cross ? AvailableSpace::definite(*inner_cross) : avail_cross;
      // Items of a column have no baseline across it: theirs is synthesized at the left border edge.
      const bool row_baseline = row && it.align == AlignItems::Baseline;
      if (it.align == AlignItems::Baseline) it.baseline = row ? 0 : it.margin.left;
      auto from_cross_start = [&, wrap_reverse = wrap_reverse] {
        if (wrap_reverse && it.align == AlignItems::Baseline)
          it.baseline = it.hypo_cross + it.margin_cross - it.baseline;
      };
      if (cross && !row_baseline) {
        it.hypo_cross = *cross;
        from_cross_start();
        continue;
      }
      // There, as in browsers, an item's width follows from its own height, definite, not from its
      // basis (for a ratio item, from its own height only).
      std::optional<float> main = unflexed ? std::optional<float>(it.hypo_main) : it.target_main;
      std::optional<float> own_main;
      if (unflexed) {
        own_main = it.style->size.height.resolve(pct.height);
        if (own_main) own_main = std::max(clamp_opt(*own_main, it.min_main, it.max_main), it.pb_main);
        if (own_main || (it.style->aspect_ratio && !it.from_content)) main = own_main;
      }
      // A column's ratio item whose height only flexing gives takes its width from that height and
      // its limits alone: as in browsers, its content floors the width only under a height of its
      // own (a percentage that behaves as auto counts).
      if (!row && !unflexed && it.style->aspect_ratio && *it.style->aspect_ratio > 0 &&
          it.style->size.height.is_auto()) {
        it.hypo_cross = width_from_height(*main, *it.style->aspect_ratio, e.box(it.id, pct));
        from_cross_start();
        continue;
      }
      // As in browsers, a wrapping column's contribution to its column container's content width is
      // its own content width, its lines broken at its own limits, not at the height it would get.
      if (unflexed && wrapping_column(*it.style)) main.reset();
      LayoutInput ci{RunMode::ComputeSize, SizingMode::InherentSize, item_known(main, cross), pct, av,
                     // A column item's height is definite from a definite container (once flexed)
                     // or basis only, or through its ratio from a definite width; before flexing,
                     // from its own height only.
                     unflexed ? !own_main
                              : !row && !pct.height && !it.definite_basis && !it.ratio_basis &&
                                    !(it.style->flex_basis.is_auto() && it.style->size.height.resolve(pct.height)),
                     row_baseline ? Axis::Both : (row ? Axis::Height : Axis::Width)};
      ci.baseline = row_baseline;
      // As both browsers have it, a height of the item's own stays definite for its rows in a
      // column of a height of its own (a percentage not in one flexed, or from a flex line), and a
      // block's definite basis for its children (there the browsers differ, CSS decides).
      const bool own_height = it.style->size.height.resolve(pct.height) && box.raw_size.height &&
                              (it.style->size.height.kind == LengthPercentageAuto::Kind::Length ||
                               (!in.height_from_line && !in.height_flexed));
      ci.height_flexed = !row && !unflexed && main.has_value() && !own_height &&
                         (it.style->display == Display::Grid || !it.definite_basis);
      LayoutOutput o = e.compute(it.id, ci);
      it.hypo_cross = std::max(clamp_opt(cross_of(o.size, row), it.min_cross, it.max_cross), it.pb_cross);
      if (row_baseline) it.baseline = it.margin.top + o.first_baselines.y.value_or(o.size.height);
      from_cross_start();
    }
  }

  // 9.4 step 8: the cross size of each flex line.
  void line_cross_sizes() {
    const std::vector<Item>& items = *items_;
    std::vector<FlexLine>& lines = *lines_;
    for (FlexLine& l : lines) {
      // A baseline may lie outside its item's box, so either part may be negative.
      float max_outer = 0, above = -kInf, below = -kInf;
      for (size_t i = l.begin; i < l.end; ++i) {
        const Item& it = items[i];
        if (it.align == AlignItems::Baseline && !it.auto_cross_start && !it.auto_cross_end) {
          above = std::max(above, it.baseline);
          below = std::max(below, it.hypo_cross + it.margin_cross - it.baseline);
        } else {
          max_outer = std::max(max_outer, it.hypo_cross + it.margin_cross);
        }
      }
      l.max_baseline = above == -kInf ? 0 : above;
      l.cross = above == -kInf ? max_outer : std::max(max_outer, above + below);
    }
    if (single_line) {
      if (inner_cross)
        lines[0].cross = *inner_cross;
      else
        lines[0].cross = clamp_opt(lines[0].cross, min_inner_cross, max_inner_cross);
    }
  }

  // 9.6 step 15: the container's used cross size, worked out here, before step 9 (unlike the
  // text): stretching the lines reads it, and a size request stops here.
  void container_cross_size() {
    const std::vector<FlexLine>& lines = *lines_;
    cross_gaps = lines.size() > 1 ? gap_cross * static_cast<float>(lines.size() - 1) : 0;
    if (!inner_cross) {
      float sum = cross_gaps;
      for (const FlexLine& l : lines) sum += l.cross;
      inner_cross = clamp_opt(sum, min_inner_cross, max_inner_cross);
    }
    cross_size = *inner_cross;
    main_of(node_size, row) = main_size + pb_main;
    cross_of(node_size, row) = cross_size + pb_cross;
    if (known.width) node_size.width = *known.width;
    if (known.height) node_size.height = *known.height;
  }

  // A size request without a baseline reads no positions (nor the content's extent).
  std::optional<LayoutOutput> answer_sizes_only_request() const {
    if (!perform && !in.baseline) {
      LayoutOutput o;
      o.size = node_size;
      return o;
    }
    return std::nullopt;
  }

  // 9.4 step 9: align-content: stretch shares the cross space the lines leave among them.
  void stretch_lines() {
    std::vector<FlexLine>& lines = *lines_;
    if (!single_line && align_content() == AlignContent::Stretch) {
      float sum = cross_gaps;
      for (const FlexLine& l : lines) sum += l.cross;
      float extra = cross_size - sum;
      if (extra > 0)
        for (FlexLine& l : lines) l.cross += extra / static_cast<float>(lines.size());
    }
  }

  // 9.4 step 11: the used cross size of each item.
  void used_cross_sizes() {
    std::vector<Item>& items = *items_;
    for (FlexLine& l : *lines_) {
      for (size_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        bool cross_auto = row ? it.style->size.height.is_auto() : it.style->size.width.is_auto();
        if (it.align == AlignItems::Stretch && cross_auto && !it.auto_cross_start && !it.auto_cross_end) {
          it.target_cross = std::max(clamp_opt(l.cross - it.margin_cross, it.min_cross, it.max_cross), it.pb_cross);
          it.stretched = true;
        } else
          it.target_cross = it.hypo_cross;
      }
    }
  }

  // 9.5 step 12: the free space on the main axis given to auto margins, else shared out by
  // justify-content.
  void distribute_main_free_space() {
    std::vector<Item>& items = *items_;
    const AlignContent justify_content = justify();
    for (FlexLine& l : *lines_) {
      size_t n = l.end - l.begin;
      float used = n > 1 ? gap_main * static_cast<float>(n - 1) : 0;
      int autos = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        used += items[i].outer_target_main();
        autos += items[i].auto_main_start + items[i].auto_main_end;
      }
      float free = main_size - used;
      float start = 0, between = 0;
      if (autos > 0) {
        float each = free > 0 ? free / static_cast<float>(autos) : 0;
        for (size_t i = l.begin; i < l.end; ++i) {
          Item& it = items[i];
          // Auto margins take their share; the physical side depends on the direction.
          float s = it.auto_main_start ? each : 0, en = it.auto_main_end ? each : 0;
          it.margin_main += s + en;
          if (row) {
            (reverse ? it.margin.right : it.margin.left) += s;
            (reverse ? it.margin.left : it.margin.right) += en;
          } else {
            (reverse ? it.margin.bottom : it.margin.top) += s;
            (reverse ? it.margin.top : it.margin.bottom) += en;
          }
        }
      }
      // Auto margins absorb only positive free space; overflow is still aligned.
      const bool aligned = autos == 0 || free <= 0;
      if (aligned) {
        distribute_content(justify_content, free, n, /*flex_reversed=*/reverse, /*wrap*/ false, start, between);
      }
      // As in Chromium, centred or spaced items sit on whole 1/64 px units: the space before the
      // first on screen cut toward zero, and the spaces between rounded as they add up, so what
      // one loses passes on.
      const bool spaced =
          aligned && (justify_content == AlignContent::Center || justify_content == AlignContent::SpaceBetween ||
                      justify_content == AlignContent::SpaceAround || justify_content == AlignContent::SpaceEvenly);
      const float lead = reverse ? free - start - between * static_cast<float>(n > 0 ? n - 1 : 0) : start;
      const double lead_units = std::trunc(static_cast<double>(lead) * 64);
      float pos = start, items_before = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        if (spaced) {
          // Its index on screen, and the spaces before it there.
          const size_t k = reverse ? l.end - 1 - i : i - l.begin;
          const float space = static_cast<float>((lead_units + std::round(static_cast<double>(k) * between * 64)) / 64);
          it.offset_main = items_before + (reverse ? free - space : space);
          items_before += it.outer_target_main() + gap_main;
        } else {
          it.offset_main = pos;
          pos += it.outer_target_main() + gap_main + between;
        }
      }
    }
  }

  // 9.6 steps 13 and 14: each item placed in its line across, by its auto margins or else by
  // align-self.
  void cross_auto_margins_and_align() {
    std::vector<Item>& items = *items_;
    for (FlexLine& l : *lines_) {
      for (size_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        float free = l.cross - it.outer_target_cross();
        float off = 0;
        if (it.auto_cross_start || it.auto_cross_end) {
          if (free > 0) {
            if (it.auto_cross_start && it.auto_cross_end)
              off = free / 2;
            else if (it.auto_cross_start)
              off = free;
          }
        } else {
          switch (it.align) {
            case AlignItems::Start: off = 0; break;
            case AlignItems::End: off = free; break;
            case AlignItems::FlexStart: off = wrap_reverse ? free : 0; break;
            case AlignItems::FlexEnd: off = wrap_reverse ? 0 : free; break;
            case AlignItems::Center: off = free / 2; break;
            case AlignItems::Stretch: off = wrap_reverse ? free : 0; break;
            case AlignItems::Baseline:
              off = wrap_reverse ? free - (l.max_baseline - it.baseline) : l.max_baseline - it.baseline;
              break;
          }
        }
        it.offset_cross = off;
      }
    }
  }

  // 9.6 step 16: the lines aligned in the container by align-content.
  void align_lines() {
    std::vector<FlexLine>& lines = *lines_;
    float sum = cross_gaps;
    for (const FlexLine& l : lines) sum += l.cross;
    float free = cross_size - sum;
    float start = 0, between = 0;
    if (!single_line) distribute_content(align_content(), free, lines.size(), wrap_reverse, true, start, between);
    float pos = start;
    for (FlexLine& l : lines) {
      l.offset = pos;
      pos += l.cross + gap_cross + between;
    }
  }

  // The items at their places and used sizes, laid out (or, for a baseline, the first on screen
  // asked for its own), and the content's extent.
  void place_items() {
    std::vector<Item>& items = *items_;
    const std::vector<FlexLine>& lines = *lines_;
    out.size = node_size;
    main_origin = row ? box.pb.left : box.pb.top;
    // The item giving the container's baseline: as browsers do, the first on screen, which is the
    // last of a line in a reversed direction, of the last line when wrapping in reverse.
    lead_line = wrap_reverse ? &lines.back() : &lines[0];
    const size_t lead = reverse && lead_line->end > lead_line->begin ? lead_line->end - 1 : lead_line->begin;
    cross_origin = row ? box.pb.top : box.pb.left;
    // Kept in a local: std::max takes the address of what it gets.
    Size<float> content{0, 0};
    for (const FlexLine& l : lines) {
      for (size_t i = l.begin; i < l.end; ++i) {
        Item& it = items[i];
        float ms = row ? (reverse ? it.margin.right : it.margin.left) : (reverse ? it.margin.bottom : it.margin.top);
        float cs_ = row ? it.margin.top : it.margin.left;
        float main_pos = it.offset_main + ms;
        float line_top = wrap_reverse ? cross_size - l.offset - l.cross : l.offset;
        float cross_pos = line_top + it.offset_cross + cs_;
        if (reverse) main_pos = main_size - main_pos - it.target_main;
        Point<float> loc = row ? Point<float>{main_origin + main_pos, cross_origin + cross_pos}
                               : Point<float>{cross_origin + cross_pos, main_origin + main_pos};
        Size<float> sz;
        main_of(sz, row) = it.target_main;
        cross_of(sz, row) = it.target_cross;
        LayoutOutput co;
        const bool first = i == lead && !out.first_baselines.y;
        const bool own_baseline = row && !wrap_reverse && it.align == AlignItems::Baseline;
        if (perform || (first && in.baseline && !own_baseline)) {
          // A column item's height is definite from a definite container or a definite basis; its
          // own height counts only as its basis, which a basis that does not resolve replaces.
          const bool own_height =
              it.style->size.height.resolve(pct.height) && (row || pct.height || it.style->flex_basis.is_auto());
          // A row item's ratio gives its height from its width, which is definite, as its
          // hypothetical cross size found it: its percentages resolve against that height.
          const bool ratio_height = row && !it.stretched && !own_height && !it.cross_known && it.style->aspect_ratio &&
                                    *it.style->aspect_ratio > 0;
          const bool height_indefinite = !own_height && !ratio_height &&
                                         (row ? !it.stretched : !pct.height && !it.definite_basis && !it.ratio_basis);
          LayoutInput ci{perform ? RunMode::PerformLayout : RunMode::ComputeSize,
                         SizingMode::InherentSize,
                         {sz.width, ratio_height ? std::nullopt : std::optional<float>(sz.height)},
                         pct,
                         {AvailableSpace::definite(row ? main_size : cross_size),
                          AvailableSpace::definite(row ? cross_size : main_size)},
                         height_indefinite};
          ci.baseline = !perform;
          ci.height_flexed = !row && height_indefinite;
          // As in browsers, a ratio item its line leaves as tall as it was keeps the lines its
          // ratio's height broke, though CSS Flexbox lays it out again at the stretched height.
          ci.lines_at_ratio = row && it.stretched && !it.cross_known && it.style->aspect_ratio &&
                              *it.style->aspect_ratio > 0 && std::abs(it.target_cross - it.hypo_cross) < 1.0f / 128;
          // As both browsers take it, a height from a line or column of no definite height of its
          // own leaves a grid inside its rows' repetitions for its width (CSS Flexbox 9.8 makes
          // it definite).
          ci.height_from_line = (row ? it.stretched : true) && (!pct.height || in.height_from_line);
          ci.height_stretched = row && it.stretched;
          co = e.compute(it.id, ci);
          if (perform) e.layout(it.id).location = loc;
        }
        if (first) {
          float b = own_baseline && !perform ? it.baseline - it.margin.top : co.first_baselines.y.value_or(sz.height);
          out.first_baselines.y = loc.y + b;
        }
        content.width = std::max(content.width, loc.x + sz.width + it.margin.right);
        content.height = std::max(content.height, loc.y + sz.height + it.margin.bottom);
      }
    }
    content_extent = content;
  }

  // 8.5: the container's first baseline. A baseline-aligned item of the line first on screen
  // gives it; one with an auto margin across takes no part in baseline alignment.
  void container_baseline() {
    const std::vector<Item>& items = *items_;
    for (size_t i = lead_line->begin; i < lead_line->end; ++i) {
      const Item& it = items[i];
      if (row && it.align == AlignItems::Baseline && !it.auto_cross_start && !it.auto_cross_end) {
        float line_top = wrap_reverse ? cross_size - lead_line->offset - lead_line->cross : lead_line->offset;
        // Wrapping in reverse, the item's baseline is kept from its cross-start (bottom) edge.
        const float from_top = wrap_reverse ? it.hypo_cross + it.margin_cross - it.baseline : it.baseline;
        out.first_baselines.y = cross_origin + line_top + it.offset_cross + from_top;
        break;
      }
    }
    if (items.empty()) out.first_baselines.y.reset();
    content_extent.width += box.padding.right;
    content_extent.height += box.padding.bottom;
  }

  // 4.1: an absolutely positioned child placed as the sole item of the content box; what the
  // container's alignment gives it is linear in the free space, so one unit of free space gives
  // its share. Static, with what it reads passed in, so that no pointer to the run escapes.
  static Engine::StaticPosition static_position(const Engine& engine, const Style& container, NodeId c, bool reversed,
                                                bool wrap_reversed, Line<float> main, Line<float> cross) {
    const AlignContent justify = container.justify_content.value_or(AlignContent::FlexStart);
    const Style& cs = engine.style(c);
    float ms = 0, unused = 0;
    // As the sole item, spaced around or evenly means centred, overflowing or not.
    const bool spaced = justify == AlignContent::SpaceAround || justify == AlignContent::SpaceEvenly;
    distribute_content(spaced ? AlignContent::Center : justify, 1, 1, reversed, false, ms, unused);
    if (reversed) ms = 1 - ms;
    AlignItems a = cs.align_self.value_or(container.align_items.value_or(AlignItems::Stretch));
    float co = 0;
    switch (a) {
      case AlignItems::End: co = 1; break;
      case AlignItems::FlexEnd: co = wrap_reversed ? 0 : 1; break;
      case AlignItems::Center: co = 0.5f; break;
      case AlignItems::Start:
      case AlignItems::Baseline: co = 0; break;
      default: co = wrap_reversed ? 1 : 0; break;  // flex-start, and what falls back to it
    }
    return row ? Engine::StaticPosition{{main.start, main.end, cross.start, cross.end}, {ms, co}}
               : Engine::StaticPosition{{cross.start, cross.end, main.start, main.end}, {co, ms}};
  }

  // The absolutely positioned children laid out against the padding box, and the container's
  // own layout written.
  void finish_layout() {
    if (any_absolute) {
      const Line<float> main{main_origin, main_origin + main_size}, cross{cross_origin, cross_origin + cross_size};
      auto static_pos = [&engine = e, &container = st, reversed = reverse, wrap_reversed = wrap_reverse, main,
                         cross](NodeId c) {
        return static_position(engine, container, c, reversed, wrap_reversed, main, cross);
      };
      // Handed over in a local: a pointer into the run would keep its state in memory.
      Size<float> extent = content_extent;
      e.layout_absolute_children(node, node_size, box, static_pos, extent);
      content_extent = extent;
    }
    Layout& l = e.layout(node);
    l.size = node_size;
    l.border = box.border;
    l.padding = box.padding;
    l.content_size = content_extent;
  }

  Engine& e;
  const NodeId node;
  const LayoutInput& in;
  const Style& st;
  // The container's box without the limits a content-size request drops, kept outside the run
  // object so that no pointer into it is taken.
  BoxSlot& limited;
  const bool reverse, single_line, wrap_reverse;
  OptSize known;
  std::optional<float> ratio_height;
  const Box& box;

  // From step 2.
  Size<float> pb{};
  float pb_main = 0, pb_cross = 0;
  OptSize inner_known;
  Size<AvailableSpace> inner_avail{};
  std::optional<float> min_inner_main, max_inner_main, min_inner_cross, max_inner_cross;
  OptSize pct;
  float gap_main = 0, gap_cross = 0;
  std::optional<float> inner_main, inner_cross;
  AvailableSpace avail_main{}, avail_cross{};

  std::vector<Item>* items_ = nullptr;
  std::vector<FlexLine>* lines_ = nullptr;
  FlexMemo* memo = nullptr;
  bool any_absolute = false;  // a child laid out against the padding box

  float main_size = 0;  // from step 4
  float cross_gaps = 0, cross_size = 0;
  Size<float> node_size{};  // from step 15

  LayoutOutput out;
  Size<float> content_extent{0, 0};  // the items' margin boxes, and the end padding
  float main_origin = 0, cross_origin = 0;
  const FlexLine* lead_line = nullptr;
};

template <bool kRow, bool kPerform>
__attribute__((flatten)) LayoutOutput flex_run(Engine& e, NodeId node, const LayoutInput& in) {
  BoxSlot limited;
  return FlexRun<kRow, kPerform>(e, node, in, limited).run();
}

}  // namespace

LayoutOutput flex_layout(Engine& e, NodeId node, const LayoutInput& in) {
  const FlexDirection d = e.style(node).flex_direction;
  const bool row = d == FlexDirection::Row || d == FlexDirection::RowReverse;
  if (in.run_mode == RunMode::PerformLayout)
    return row ? flex_run<true, true>(e, node, in) : flex_run<false, true>(e, node, in);
  return row ? flex_run<true, false>(e, node, in) : flex_run<false, false>(e, node, in);
}

}  // namespace layout::detail
