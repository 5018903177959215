/*
 * Builds pseudo-random layout trees from a seed and reports which style values a tree really
 * holds. A single Generator supplies every draw for a batch of cases, so each tree depends on the
 * draws made before it. One of two recursive builders makes the trees: a modest one steered by
 * feature switches, or a broad one that draws from weight tables. A separate walk over a finished
 * tree turns its styles into short text names, which a hand-built list of names mirrors. Builder,
 * walk and list have to agree on the reachable values and on the exact spelling of the names.
 */
#include "generate.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>

namespace oracle {

using namespace layout;

namespace {

// Wraps the random engine together with the switches and the two per-tree flags, and is passed by
// reference so that all helpers advance the same sequence.
class Generator {
 public:
  Generator(uint32_t seed, Features f) : features(f), engine_(seed) {}
  // Const, so the switches cannot change halfway through a batch.
  const Features features;
  // Takes the raw engine output modulo n, because the standard distributions may give different
  // numbers in different standard libraries while mt19937 itself is fully specified. n must not be
  // zero.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
  // A ratio for a container, or none; drawn only when they are asked for.
  std::optional<float> container_ratio() {
    // The feature test comes first, so with ratio containers off no number is drawn and the rest
    // of the sequence is the same as if this call were not there.
    if (!features.ratio_containers || !chance(30)) return std::nullopt;
    return pick({0.5f, 1.0f, 2.0f, 1.5f});
  }
  // Whether the tree being drawn may hold large lengths, and lengths past the float range.
  bool large = false, past_range = false;
  // True for percent values out of 100: chance(30) holds when the draw is 0 to 29. chance(0) never
  // holds, yet it still uses up a draw.
  bool chance(uint32_t percent) { return below(100) < percent; }
  // Both ends are included: px(10, 60) adds below(51), that is 0 to 50, to 10. The results are
  // whole pixels, and hi must not be less than lo, since the subtraction is unsigned.
  float px(uint32_t lo, uint32_t hi) { return static_cast<float>(lo + below(hi - lo + 1)); }
  // Uniform over the positions of the list, so a value written twice is twice as likely. An empty
  // list would ask below for a number modulo zero.
  template <class T>
  T pick(std::initializer_list<T> options) {
    return *(options.begin() + below(static_cast<uint32_t>(options.size())));
  }

 private:
  // Each draw advances this engine, so adding, removing or reordering a draw anywhere changes
  // everything generated after it for the same seed.
  std::mt19937 engine_;
};

// Of ten equal outcomes five are auto, three a length and two a percentage. Where percentages are
// not allowed, those last two become lengths as well, so the share of auto stays at half.
LengthPercentageAuto gen_dimension(Generator& r, uint32_t lo, uint32_t hi, bool percent = true) {
  uint32_t k = r.below(10);
  if (k < 5) return LengthPercentageAuto::auto_();
  if (k < 8 || !percent || !r.features.percent) return LengthPercentageAuto::length(r.px(lo, hi));
  return LengthPercentageAuto::percent(r.pick({0.25f, 0.5f, 0.75f, 1.0f}));
}

// Half the time no value is set, which is a different case from drawing an explicit one.
std::optional<AlignItems> gen_align(Generator& r) {
  if (r.chance(50)) return std::nullopt;
  return r.pick({AlignItems::Start, AlignItems::End, AlignItems::FlexStart, AlignItems::FlexEnd, AlignItems::Center,
                 AlignItems::Baseline, AlignItems::Stretch});
}
std::optional<AlignContent> gen_content(Generator& r) {
  if (r.chance(40)) return std::nullopt;
  return r.pick({AlignContent::Start, AlignContent::End, AlignContent::FlexStart, AlignContent::FlexEnd,
                 AlignContent::Center, AlignContent::Stretch, AlignContent::SpaceBetween, AlignContent::SpaceEvenly,
                 AlignContent::SpaceAround});
}

// Ten equally likely forms. The default branch takes the draw of 9, a second plain length beside
// case 0, so fixed tracks come up twice as often as any other form.
TrackSizing gen_track(Generator& r) {
  switch (r.below(10)) {
    case 0: return TrackSizing::length(r.px(10, 60));
    case 1: return TrackSizing::percent(r.pick({0.2f, 0.25f, 0.5f}));
    case 2: return TrackSizing::auto_();
    case 3: return TrackSizing::min_content();
    case 4: return TrackSizing::max_content();
    case 5: return TrackSizing::fr(r.pick({1.0f, 2.0f, 0.5f}));
    case 6:
      // The third member of the maximum is its fr factor, so this is minmax(length, 1fr).
      return TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(r.px(5, 40))},
                                 {MaxTrackSizing::Kind::Fraction, {}, 1});
    case 7: return TrackSizing::fit_content(LengthPercentage::length(r.px(10, 50)));
    case 8:
      return TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                 {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(r.px(10, 60)), 0});
    default: return TrackSizing::length(r.px(10, 40));
  }
}

// Draws zero to three entries: six in ten single tracks, two in ten counted repeats and two in ten
// automatic repeats. The result can be shorter than the number drawn, as a second automatic repeat
// is dropped.
std::vector<TrackDefinition> gen_template(Generator& r) {
  std::vector<TrackDefinition> defs;
  uint32_t n = r.below(4);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t k = r.below(10);
    if (k < 6) {
      defs.push_back(TrackDefinition::track(gen_track(r)));
    } else if (k < 8) {
      defs.push_back(TrackDefinition::repeat(static_cast<uint16_t>(1 + r.below(3)), {gen_track(r)}));
    } else {
      // One automatic repeat at most, of fixed tracks.
      bool has = false;
      for (const TrackDefinition& d : defs) has |= d.repetition != TrackDefinition::Repetition::Count;
      // The dropped entry is not drawn again. With n = 3 and draws of 8, 9 and 2, the list ends up
      // as an auto-fill repeat and one single track.
      if (has) continue;
      std::vector<TrackSizing> ts{TrackSizing::length(r.px(15, 50))};
      defs.push_back(k == 8 ? TrackDefinition::auto_fill(ts) : TrackDefinition::auto_fit(ts));
    }
  }
  return defs;
}

GridLine gen_line(Generator& r) {
  uint32_t k = r.below(10);
  if (k < 5) return GridLine::auto_();
  if (k < 8) return GridLine::line(static_cast<int16_t>(r.pick({1, 2, 3, -1, -2, 4})));
  return GridLine::span(static_cast<int16_t>(1 + r.below(2)));
}

// Draws a node's own style first and then its children, depth first. The root sits at depth 0 and
// nodes at depth 3 are always leaves, so a tree has at most four levels. The parent's display is
// passed down because the item properties depend on it.
CaseNode gen_node(Generator& r, int depth, Display parent, bool root) {
  CaseNode n;
  Style& s = n.style;
  uint32_t kind = r.below(100);
  // Gives 50% flex, 22% block and 28% grid. With grid switched off its share goes to block: a draw
  // of 80 becomes Block instead of Grid, without an extra draw.
  s.display = kind < 50 ? Display::Flex : kind < 72 || !r.features.grid ? Display::Block : Display::Grid;
  const bool leaf = depth >= 3 || (!root && r.chance(45));
  if (!root) {
    if (r.chance(4)) s.display = Display::None;
    // The chance is drawn before the switch is looked at, so turning absolute boxes off still uses
    // this draw but skips the inset draws that would follow.
    if (r.chance(8) && r.features.absolute) {
      s.position = Position::Absolute;
      s.inset.left = gen_dimension(r, 0, 30);
      s.inset.top = gen_dimension(r, 0, 30);
      if (r.chance(40)) s.inset.right = gen_dimension(r, 0, 30);
      if (r.chance(40)) s.inset.bottom = gen_dimension(r, 0, 30);
    }
    s.size.width = gen_dimension(r, 0, 120);
    s.size.height = gen_dimension(r, 0, 80);
    if (r.chance(20)) s.min_size.width = LengthPercentageAuto::length(r.px(0, 80));
    if (r.chance(15)) s.min_size.height = LengthPercentageAuto::length(r.px(0, 60));
    if (r.chance(20)) s.max_size.width = LengthPercentageAuto::length(r.px(10, 120));
    if (r.chance(15)) s.max_size.height = LengthPercentageAuto::length(r.px(10, 80));
    // Covers leaves alone. Ratios on boxes with children are drawn further down by container_ratio
    // and have a switch of their own.
    if (leaf && r.chance(10) && r.features.ratio) s.aspect_ratio = r.pick({0.5f, 1.0f, 2.0f});
    // Placement properties are drawn only for children of a grid, and the flex factors and basis
    // below only for children of a flex box.
    if (parent == Display::Grid) {
      s.grid_row = {gen_line(r), gen_line(r)};
      s.grid_column = {gen_line(r), gen_line(r)};
      s.align_self = gen_align(r);
      if (r.chance(40))
        s.justify_self = r.pick({AlignItems::Start, AlignItems::End, AlignItems::Center, AlignItems::Stretch});
    }
    if (parent == Display::Flex) {
      if (r.chance(50)) s.flex_grow = r.pick({0.0f, 1.0f, 2.0f, 0.5f});
      if (r.chance(40)) s.flex_shrink = r.pick({0.0f, 1.0f, 3.0f});
      if (r.chance(30)) s.flex_basis = gen_dimension(r, 0, 100);
      s.align_self = gen_align(r);
    }
    // One side's margin: six in ten zero, two in ten a small length. A draw of 8 gives auto unless
    // the parent is a block or the switch is off, in which case it falls through and shares the
    // outcome of 9: 10%, or 3 px without percentages.
    auto margin = [&]() {
      uint32_t k = r.below(10);
      if (k < 6) return LengthPercentageAuto::length(0);
      if (k < 8) return LengthPercentageAuto::length(r.px(0, 12));
      if (k < 9 && parent != Display::Block && r.features.auto_margin) return LengthPercentageAuto::auto_();
      if (!r.features.percent) return LengthPercentageAuto::length(3);
      return LengthPercentageAuto::percent(0.1f);
    };
    if (r.chance(40)) s.margin = {margin(), margin(), margin(), margin()};
    if (r.chance(10) && r.features.overflow)
      s.overflow = {r.pick({Overflow::Hidden, Overflow::Visible, Overflow::Scroll}), Overflow::Hidden};
  } else {
    // The root gets either a definite size or auto, never a percentage, and it skips margins,
    // insets, limits and overflow altogether.
    s.size.width = r.chance(50) ? LengthPercentageAuto::length(r.px(100, 300)) : LengthPercentageAuto::auto_();
    s.size.height = r.chance(50) ? LengthPercentageAuto::length(r.px(60, 200)) : LengthPercentageAuto::auto_();
  }
  if (r.chance(30)) {
    auto p = [&]() { return LengthPercentage::length(r.px(0, 8)); };
    s.padding = {p(), p(), p(), p()};
  }
  if (r.chance(25)) {
    auto b = [&]() { return LengthPercentage::length(r.px(0, 4)); };
    s.border = {b(), b(), b(), b()};
  }
  // Leaves return here, so the container properties below are never set on a node without
  // children. About a third of the leaves have no measured content and are sized by their style
  // alone.
  if (leaf) {
    if (r.chance(65)) n.measured = Size<float>{r.px(0, 60), r.px(0, 40)};
    return n;
  }
  if (std::optional<float> ratio = r.container_ratio()) s.aspect_ratio = ratio;
  if (s.display == Display::Flex) {
    // Row is listed twice, and NoWrap below it likewise, to favour the common settings.
    s.flex_direction = r.pick({FlexDirection::Row, FlexDirection::Row, FlexDirection::Column, FlexDirection::RowReverse,
                               FlexDirection::ColumnReverse});
    s.flex_wrap = r.pick({FlexWrap::NoWrap, FlexWrap::NoWrap, FlexWrap::Wrap, FlexWrap::WrapReverse});
    s.align_items = gen_align(r);
    s.align_content = gen_content(r);
    s.justify_content = gen_content(r);
    if (r.chance(30)) s.gap = {LengthPercentage::length(r.px(0, 10)), LengthPercentage::length(r.px(0, 10))};
  }
  if (s.display == Display::Grid) {
    s.grid_template_columns = gen_template(r);
    s.grid_template_rows = gen_template(r);
    if (r.chance(30)) s.grid_auto_columns = {gen_track(r)};
    if (r.chance(30)) s.grid_auto_rows = {gen_track(r)};
    s.grid_auto_flow = r.pick({GridAutoFlow::Row, GridAutoFlow::Row, GridAutoFlow::Column, GridAutoFlow::RowDense,
                               GridAutoFlow::ColumnDense});
    if (r.chance(40))
      s.align_items = r.pick({AlignItems::Start, AlignItems::End, AlignItems::Center, AlignItems::Stretch});
    if (r.chance(40))
      s.justify_items = r.pick({AlignItems::Start, AlignItems::End, AlignItems::Center, AlignItems::Stretch});
    s.align_content = gen_content(r);
    s.justify_content = gen_content(r);
    if (r.chance(30)) s.gap = {LengthPercentage::length(r.px(0, 10)), LengthPercentage::length(r.px(0, 10))};
  }
  // One to five children. A node that gets this far therefore always has at least one, which code
  // telling containers from leaves by their child list relies on.
  uint32_t count = 1 + r.below(5);
  for (uint32_t i = 0; i < count; ++i) n.children.push_back(gen_node(r, depth + 1, s.display, false));
  return n;
}

// The trees of every style. Each choice is a table of weights, so that every value turns up in
// some hundreds of trees while the common ones keep most trees close to what interfaces use.
class Weighted {
 public:
  // Holds no state beyond the reference, so building one costs no draw. Several may exist side by
  // side and all advance the same generator.
  explicit Weighted(Generator& r) : r_(r) {}
  template <class T>
  T operator()(std::initializer_list<std::pair<uint32_t, T>> options) {
    // The weights need not add up to 100; each one counts against the sum of the list. At least
    // one must be above zero, or below would divide by zero.
    uint32_t total = 0;
    for (const auto& o : options) total += o.first;
    uint32_t x = r_.below(total);
    // Walks the list and takes each weight off the draw. With weights 40, 35 and 18 the draw is 0
    // to 92; a draw of 50 passes the first option, becomes 10, and 10 is below 35, so the second
    // is returned. An option of weight 0 can never be returned, which is how callers switch one
    // off.
    for (const auto& o : options) {
      if (x < o.first) return o.second;
      x -= o.first;
    }
    // Not reached, as the draw is below the sum of the weights and the loop must return; it gives
    // the function a value on every path.
    return options.begin()->second;
  }

 private:
  Generator& r_;
};

// Lengths large for a UI but inside the range the engine keeps whole units in, and past it (for
// the engine alone to come through without a negative or non-finite size).
float large_px(Generator& r) { return r.pick({5000.0f, 40000.0f, 100000.0f}); }
// Each value lies above kFloatRange, while those of large_px lie between kLarge and kFloatRange.
// length_used depends on that split to tell the two groups apart.
float past_range_px(Generator& r) { return r.pick({1.0e6f, 4.0e6f, 1.0e7f}); }

// The kinds of length a weight table can choose between. form_value turns the chosen kind into a
// number, so the tables hold no numbers of their own.
enum class Form : uint8_t { Zero, Auto, Px, Percent, Negative, Large, PastRange };

// Percentages are fractions of one: 0.25f is 25% and 1.5f is 150%, which overflows the box it
// refers to.
float percent_value(Generator& r) { return r.pick({0.05f, 0.1f, 0.25f, 1.0f / 3, 0.5f, 0.75f, 1.0f, 1.5f}); }

// lo and hi bound the Px form alone; the other forms bring their own values. No value is drawn
// until the form is known, so forms that are not chosen use no draws.
LengthPercentageAuto form_value(Generator& r, Form f, uint32_t lo, uint32_t hi) {
  switch (f) {
    case Form::Zero: return LengthPercentageAuto::length(0);
    case Form::Auto: return LengthPercentageAuto::auto_();
    case Form::Px: return LengthPercentageAuto::length(r.px(lo, hi));
    case Form::Percent: return LengthPercentageAuto::percent(percent_value(r));
    case Form::Negative:
      // Negative lengths run from -40 to -1 px, so this form never yields zero.
      return r.chance(70) ? LengthPercentageAuto::length(-r.px(1, 40))
                          : LengthPercentageAuto::percent(-r.pick({0.05f, 0.1f, 0.25f}));
    case Form::Large: return LengthPercentageAuto::length(large_px(r));
    case Form::PastRange: return LengthPercentageAuto::length(past_range_px(r));
  }
  // Reached only if f holds none of the listed values.
  return LengthPercentageAuto::auto_();
}
// Converts to the type that has no auto, turning auto into a zero length. every_spacing never asks
// for auto, so there this case does not come up.
LengthPercentage no_auto(LengthPercentageAuto v) {
  return v.kind == LengthPercentageAuto::Kind::Percent ? LengthPercentage::percent(v.value)
                                                       : LengthPercentage::length(v.is_auto() ? 0 : v.value);
}

// In an ordinary tree the last two weights are 0 and the sum is 93, so auto comes up in 40 of 93
// draws. With large lengths allowed the sum is 95, which barely shifts the other shares.
LengthPercentageAuto every_size(Generator& r, uint32_t hi) {
  Weighted w(r);
  return form_value(r,
                    w({std::pair{40u, Form::Auto},
                       {35u, Form::Px},
                       {18u, Form::Percent},
                       {r.large ? 2u : 0u, Form::Large},
                       {r.past_range ? 1u : 0u, Form::PastRange}}),
                    0, hi);
}
// A minimum or maximum size: auto (none) most of the time.
LengthPercentageAuto every_limit(Generator& r, uint32_t lo, uint32_t hi) {
  Weighted w(r);
  return form_value(r,
                    w({std::pair{72u, Form::Auto},
                       {14u, Form::Px},
                       {10u, Form::Percent},
                       {r.large ? 2u : 0u, Form::Large},
                       {r.past_range ? 1u : 0u, Form::PastRange}}),
                    lo, hi);
}
// The pixel range starts at 1 because zero has a weight of its own. Together with negative and
// auto this covers more forms than any other table here.
LengthPercentageAuto every_margin(Generator& r) {
  Weighted w(r);
  return form_value(r,
                    w({std::pair{45u, Form::Zero},
                       {20u, Form::Px},
                       {8u, Form::Percent},
                       {12u, Form::Negative},
                       {8u, Form::Auto},
                       {r.large ? 1u : 0u, Form::Large},
                       {r.past_range ? 1u : 0u, Form::PastRange}}),
                    1, 16);
}
// Unlike sizes, insets may be negative, which moves a box outside the edge it is measured from.
LengthPercentageAuto every_inset(Generator& r) {
  Weighted w(r);
  return form_value(r,
                    w({std::pair{30u, Form::Auto},
                       {35u, Form::Px},
                       {15u, Form::Percent},
                       {15u, Form::Negative},
                       {r.large ? 2u : 0u, Form::Large},
                       {r.past_range ? 1u : 0u, Form::PastRange}}),
                    0, 40);
}
// Padding, borders and gaps take no negative values and borders no percentages in CSS.
LengthPercentage every_spacing(Generator& r, uint32_t hi, bool percent) {
  // The percent flag is false for borders and also withholds lengths past the float range from
  // them. Large lengths stay possible for borders.
  Weighted w(r);
  return no_auto(form_value(r,
                            w({std::pair{70u, Form::Px},
                               {percent ? 25u : 0u, Form::Percent},
                               {r.large ? 2u : 0u, Form::Large},
                               {percent && r.past_range ? 1u : 0u, Form::PastRange}}),
                            0, hi));
}

// With justify set, the flex-start and flex-end values are left out, matching the five names in
// kJustifies. Both forms leave the property unset in 40% of the calls.
std::optional<AlignItems> every_align(Generator& r, bool justify) {
  Weighted w(r);
  if (r.chance(40)) return std::nullopt;
  if (justify)
    return w({std::pair{1u, AlignItems::Start},
              {1u, AlignItems::End},
              {1u, AlignItems::Center},
              {1u, AlignItems::Baseline},
              {1u, AlignItems::Stretch}});
  return r.pick({AlignItems::Start, AlignItems::End, AlignItems::FlexStart, AlignItems::FlexEnd, AlignItems::Center,
                 AlignItems::Baseline, AlignItems::Stretch});
}

// Five equally likely minimums. There is no fr among them, as CSS does not allow a flexible
// minimum.
MinTrackSizing every_min_track(Generator& r) {
  switch (r.below(5)) {
    case 0: return {MinTrackSizing::Kind::Fixed, LengthPercentage::length(r.px(0, 60))};
    case 1: return {MinTrackSizing::Kind::Fixed, LengthPercentage::percent(r.pick({0.1f, 0.2f, 0.5f}))};
    case 2: return {MinTrackSizing::Kind::MinContent, {}};
    case 3: return {MinTrackSizing::Kind::MaxContent, {}};
    default: return {MinTrackSizing::Kind::Auto, {}};
  }
}
// Six equally likely maximums. Combined with the five minimums of every_min_track they can produce
// all 30 pairs that every_style_name lists.
MaxTrackSizing every_max_track(Generator& r) {
  switch (r.below(6)) {
    case 0: return {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(r.px(0, 80)), 0};
    case 1: return {MaxTrackSizing::Kind::Fixed, LengthPercentage::percent(r.pick({0.1f, 0.25f, 0.5f})), 0};
    case 2: return {MaxTrackSizing::Kind::MinContent, {}, 0};
    case 3: return {MaxTrackSizing::Kind::MaxContent, {}, 0};
    case 4: return {MaxTrackSizing::Kind::Auto, {}, 0};
    default: return {MaxTrackSizing::Kind::Fraction, {}, r.pick({0.0f, 0.25f, 1.0f, 2.0f})};
  }
}
// The factors below 0.5 are there because fr tracks whose factors add up to less than 1 do not
// take all the free space. 1.0f is listed twice to make it more common.
float fr_value(Generator& r) { return r.pick({0.0f, 0.1f, 0.25f, 0.4f, 0.5f, 1.0f, 1.0f, 2.0f, 3.0f}); }

enum class TrackForm : uint8_t { Px, Percent, Auto, MinContent, MaxContent, Fr, FitPx, FitPercent, Minmax, Large };

// A track of any function; minmax(x, fit-content(y)) is no CSS, so fit-content keeps an auto minimum.
TrackSizing every_track(Generator& r) {
  Weighted w(r);
  switch (w({std::pair{12u, TrackForm::Px},
             {8u, TrackForm::Percent},
             {8u, TrackForm::Auto},
             {6u, TrackForm::MinContent},
             {6u, TrackForm::MaxContent},
             {12u, TrackForm::Fr},
             {5u, TrackForm::FitPx},
             {5u, TrackForm::FitPercent},
             {30u, TrackForm::Minmax},
             {r.large ? 1u : 0u, TrackForm::Large}})) {
    case TrackForm::Px: return TrackSizing::length(r.px(5, 80));
    case TrackForm::Percent: return TrackSizing::percent(r.pick({0.1f, 0.2f, 0.25f, 1.0f / 3, 0.5f}));
    case TrackForm::Auto: return TrackSizing::auto_();
    case TrackForm::MinContent: return TrackSizing::min_content();
    case TrackForm::MaxContent: return TrackSizing::max_content();
    case TrackForm::Fr: return TrackSizing::fr(fr_value(r));
    case TrackForm::FitPx: return TrackSizing::fit_content(LengthPercentage::length(r.px(0, 60)));
    case TrackForm::FitPercent: return TrackSizing::fit_content(LengthPercentage::percent(r.pick({0.1f, 0.25f, 0.5f})));
    case TrackForm::Minmax: return TrackSizing::minmax(every_min_track(r), every_max_track(r));
    case TrackForm::Large: return TrackSizing::length(large_px(r));
  }
  return TrackSizing::auto_();
}
// A track an automatic repeat may hold, and the tracks beside one: a fixed minimum or maximum.
TrackSizing every_fixed_track(Generator& r) {
  // Draws whole tracks and throws them away until one has a fixed side, so the accepted tracks
  // keep the relative weights of every_track. The number of draws used varies, and there is no
  // upper limit on the rounds.
  for (;;) {
    TrackSizing t = every_track(r);
    if (t.min.kind == MinTrackSizing::Kind::Fixed) {
      // A length of no room would repeat without end; CSS takes one repetition, so keep to sizes.
      if (t.min.fixed.kind == LengthPercentage::Kind::Length) t.min.fixed.value = std::max(t.min.fixed.value, 5.0f);
      return t;
    }
    // Reached when only the maximum is fixed. A minmax(auto, 0px) leaves here as minmax(auto,
    // 5px), while percentages are left as drawn.
    if (t.max.kind == MaxTrackSizing::Kind::Fixed) {
      if (t.max.fixed.kind == LengthPercentage::Kind::Length) t.max.fixed.value = std::max(t.max.fixed.value, 5.0f);
      return t;
    }
  }
}
std::vector<TrackSizing> every_tracks(Generator& r, bool fixed) {
  Weighted w(r);
  // The weighted draw is the vector's size, 1, 2 or 3; the loop below then overwrites every
  // element. The list is never empty, which matters to node_used, as it reads the first track of
  // an automatic repeat.
  std::vector<TrackSizing> ts(w({std::pair{60u, 1u}, {25u, 2u}, {15u, 3u}}));
  for (TrackSizing& t : ts) t = fixed ? every_fixed_track(r) : every_track(r);
  return ts;
}

// First settles the length, the rule the list follows and the position of its automatic repeat,
// then fills in the entries in order. An empty list is one of the outcomes.
std::vector<TrackDefinition> every_template(Generator& r) {
  Weighted w(r);
  std::vector<TrackDefinition> defs;
  const uint32_t n = w({std::pair{15u, 0u}, {20u, 1u}, {20u, 2u}, {18u, 3u}, {12u, 4u}, {10u, 6u}, {5u, 9u}});
  // A list with an automatic repeat holds fixed tracks beside it, as CSS asks; a few break that
  // rule, which makes the list invalid in browsers and the engine alike.
  const uint32_t kind = w({std::pair{72u, 0u}, {25u, 1u}, {3u, 2u}});
  // Kind 0 has no automatic repeat, kind 1 has one among fixed tracks, and kind 2 has one among
  // tracks of any form. With n = 0 there is nowhere to put a repeat, whatever the kind.
  const bool automatic = kind != 0 && n > 0, fixed = kind == 1;
  // Without an automatic repeat the position is n, which the loop index never reaches, so the test
  // in the loop needs no second condition.
  const uint32_t at = automatic ? r.below(n) : n;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == at) {
      // The tracks inside the automatic repeat are fixed even for kind 2; in that kind just the
      // neighbours may break the rule.
      std::vector<TrackSizing> ts = every_tracks(r, true);
      defs.push_back(r.chance(50) ? TrackDefinition::auto_fill(std::move(ts))
                                  : TrackDefinition::auto_fit(std::move(ts)));
      continue;
    }
    if (r.chance(75)) {
      defs.push_back(TrackDefinition::track(fixed ? every_fixed_track(r) : every_track(r)));
      continue;
    }
    // Both candidates are drawn before the weights choose between them, so this always takes three
    // draws. The count is 1 to 3 in 70% of the cases and 4 to 8 in the rest.
    const uint16_t count = static_cast<uint16_t>(w({std::pair{70u, 1 + r.below(3)}, {30u, 4 + r.below(5)}}));
    defs.push_back(TrackDefinition::repeat(count, every_tracks(r, fixed)));
  }
  return defs;
}

// The weights add up to 100. Small line numbers and spans are common, while far lines, up to 100
// either way, and spans up to 30 are rare because they make the implicit grid grow.
GridLine every_line(Generator& r) {
  Weighted w(r);
  switch (w({std::pair{45u, 0}, {16u, 1}, {10u, 2}, {8u, 3}, {2u, 4}, {12u, 5}, {6u, 6}, {1u, 7}})) {
    case 0: return GridLine::auto_();
    case 1: return GridLine::line(static_cast<int16_t>(1 + r.below(4)));
    // The cast to int comes before the subtraction; with the unsigned draw the result would wrap
    // instead of going down from -1 to -4.
    case 2: return GridLine::line(static_cast<int16_t>(-1 - static_cast<int>(r.below(4))));
    case 3: return GridLine::line(static_cast<int16_t>((r.chance(50) ? 1 : -1) * static_cast<int>(5 + r.below(16))));
    case 4: return GridLine::line(static_cast<int16_t>((r.chance(50) ? 1 : -1) * static_cast<int>(21 + r.below(80))));
    case 5: return GridLine::span(static_cast<int16_t>(1 + r.below(2)));
    case 6: return GridLine::span(static_cast<int16_t>(3 + r.below(6)));
    default: return GridLine::span(static_cast<int16_t>(9 + r.below(22)));
  }
}

// One object per tree, passed by reference through the whole recursion, so the node count covers
// all branches and not just the path to the current node.
struct Budget {
  int depth = 3;  // the deepest a node may sit
  int nodes = 0;  // drawn so far
};
// Needed because a tree may be six levels deep with up to ten children a node, which could
// otherwise reach a million nodes at the lowest level.
constexpr int kMaxNodes = 120;

// Draws a node and everything beneath it. Below the root the chance of a leaf is 45% plus 8 per
// level: 53% at depth 1, 69% at depth 3. Apart from the large and past_range flags it reads no
// switches, so turning features off has no effect on these trees.
CaseNode every_node(Generator& r, Budget& b, int depth, Display parent, bool root) {
  Weighted w(r);
  CaseNode n;
  Style& s = n.style;
  // Counted before the leaf decision, so the node that brings the count to kMaxNodes becomes a
  // leaf itself.
  ++b.nodes;
  s.display = w({std::pair{40u, Display::Flex}, {30u, Display::Grid}, {25u, Display::Block}});
  // Leaves grow likelier deeper down, so that deep trees stay narrow.
  const bool leaf = depth >= b.depth || b.nodes >= kMaxNodes ||
                    (!root && r.chance(std::min(45u + 8u * static_cast<uint32_t>(depth), 90u)));
  if (!root) {
    // Replaces the display drawn above. The node still gets its item properties and may still have
    // children, so hidden subtrees are part of the generated trees.
    if (r.chance(5)) s.display = Display::None;
    if (r.chance(10)) {
      s.position = Position::Absolute;
      s.inset = {every_inset(r), every_inset(r), every_inset(r), every_inset(r)};
    }
    s.size = {every_size(r, 140), every_size(r, 90)};
    s.min_size = {every_limit(r, 0, 90), every_limit(r, 0, 70)};
    s.max_size = {every_limit(r, 5, 140), every_limit(r, 5, 90)};
    // The parent's display decides which item properties are drawn. Under a block or hidden parent
    // neither group is set.
    if (parent == Display::Grid) {
      s.grid_row = {every_line(r), every_line(r)};
      s.grid_column = {every_line(r), every_line(r)};
      s.align_self = every_align(r, false);
      s.justify_self = every_align(r, true);
    }
    if (parent == Display::Flex) {
      if (r.chance(55)) s.flex_grow = r.pick({0.0f, 0.1f, 0.25f, 0.5f, 1.0f, 1.0f, 2.0f, 3.0f});
      if (r.chance(45)) s.flex_shrink = r.pick({0.0f, 0.25f, 0.5f, 1.0f, 3.0f});
      if (r.chance(35)) s.flex_basis = every_size(r, 110);
      s.align_self = every_align(r, false);
    }
    if (r.chance(45)) s.margin = {every_margin(r), every_margin(r), every_margin(r), every_margin(r)};
    if (r.chance(18)) {
      // Called once for each axis, so mixed pairs such as visible with scroll occur as well.
      auto o = [&]() {
        return w({std::pair{35u, Overflow::Visible},
                  {20u, Overflow::Clip},
                  {22u, Overflow::Hidden},
                  {23u, Overflow::Scroll}});
      };
      s.overflow = {o(), o()};
    }
  } else {
    // All options in the list are evaluated before one is chosen. The root's width thus takes
    // three draws whichever option wins: the length, the percentage and the weight.
    s.size.width = w({std::pair{45u, LengthPercentageAuto::length(r.px(100, 320))},
                      {45u, LengthPercentageAuto::auto_()},
                      {10u, LengthPercentageAuto::percent(r.pick({0.5f, 0.8f, 1.0f}))}});
    s.size.height = w({std::pair{45u, LengthPercentageAuto::length(r.px(60, 220))},
                       {45u, LengthPercentageAuto::auto_()},
                       {10u, LengthPercentageAuto::percent(r.pick({0.5f, 0.8f, 1.0f}))}});
  }
  if (r.chance(30)) {
    auto p = [&]() { return every_spacing(r, 12, true); };
    s.padding = {p(), p(), p(), p()};
  }
  if (r.chance(25)) {
    // The false keeps percentages away from borders, whereas padding above passes true.
    auto e = [&]() { return every_spacing(r, 6, false); };
    s.border = {e(), e(), e(), e()};
  }
  if (leaf) {
    if (!root && r.chance(12)) s.aspect_ratio = r.pick({0.25f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f});
    if (r.chance(65)) n.measured = Size<float>{r.px(0, 70), r.px(0, 50)};
    return n;
  }
  if (r.chance(12)) s.aspect_ratio = r.pick({0.25f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f});
  // Block containers have no gap drawn. The display test comes first, so they use no draw for it
  // either.
  if (s.display != Display::Block && r.chance(35)) s.gap = {every_spacing(r, 16, true), every_spacing(r, 16, true)};
  if (s.display == Display::Flex) {
    s.flex_direction =
        r.pick({FlexDirection::Row, FlexDirection::Column, FlexDirection::RowReverse, FlexDirection::ColumnReverse});
    s.flex_wrap = r.pick({FlexWrap::NoWrap, FlexWrap::Wrap, FlexWrap::WrapReverse});
    s.align_items = every_align(r, false);
    s.align_content = gen_content(r);
    s.justify_content = gen_content(r);
  }
  if (s.display == Display::Grid) {
    s.grid_template_columns = every_template(r);
    s.grid_template_rows = every_template(r);
    // Gives no tracks in 55% of the calls, one in 30% and two to four in 15%. The lists of several
    // tracks are what the two "several tracks" names stand for.
    auto autos = [&]() {
      std::vector<TrackSizing> ts;
      const uint32_t k = w({std::pair{55u, 0u}, {30u, 1u}, {15u, 2u + r.below(3)}});
      for (uint32_t i = 0; i < k; ++i) ts.push_back(every_track(r));
      return ts;
    };
    s.grid_auto_columns = autos();
    s.grid_auto_rows = autos();
    s.grid_auto_flow =
        r.pick({GridAutoFlow::Row, GridAutoFlow::Column, GridAutoFlow::RowDense, GridAutoFlow::ColumnDense});
    s.align_items = every_align(r, false);
    s.justify_items = every_align(r, true);
    s.align_content = gen_content(r);
    s.justify_content = gen_content(r);
  }
  // One to five children in 92% of the cases, otherwise six to ten.
  const uint32_t count = w({std::pair{92u, 1 + r.below(5)}, {8u, 6 + r.below(5)}});
  // The budget is checked again before each child, since the previous child's subtree may have
  // used it up. The first child is always drawn, because a node that finds the budget spent has
  // already returned as a leaf.
  for (uint32_t i = 0; i < count && b.nodes < kMaxNodes; ++i)
    n.children.push_back(every_node(r, b, depth + 1, s.display, false));
  return n;
}

CaseNode every_tree(Generator& r) {
  Weighted w(r);
  Budget b;
  // The depth limit is drawn per tree: 3 in 70% of them, up to 6 in 6%.
  b.depth = w({std::pair{70u, 3}, {15u, 4}, {9u, 5}, {6u, 6}});
  // Large lengths come a few to a tree, in a few trees, so that the others stay in a UI's range.
  r.large = r.chance(8);
  // Both flags are set anew for every tree, so none carries over from the one before. They only
  // make such lengths possible: a flagged tree may still end up without one, which is why
  // past_float_range looks at the values themselves.
  r.past_range = r.chance(4);
  return every_node(r, b, 0, Display::Block, true);
}

}  // namespace

// Counts the nodes that have both children and an aspect ratio, and notes whether one of them lies
// beneath another.
RatioContainers ratio_containers(const Case& c) {
  RatioContainers out;
  // A lambda cannot name itself, so it receives itself as its first argument.
  auto walk = [&](auto& self, const CaseNode& n, bool inside) -> void {
    const bool is = !n.children.empty() && n.style.aspect_ratio;
    out.count += is;
    out.nested |= is && inside;
    // The flag stays set all the way down, so nesting is found across plain nodes in between: a
    // ratio box, a plain box and a ratio box inside that gives a count of 2 and nested true. A
    // leaf with a ratio adds nothing.
    for (const CaseNode& k : n.children) self(self, k, inside || is);
  };
  walk(walk, c.root, false);
  return out;
}

namespace {

// Lengths from here on are past the range of whole 1/64 px units in a float.
constexpr float kFloatRange = 262144.0f;
// The smallest value large_px can return, so each length drawn there is recorded as large.
constexpr float kLarge = 5000.0f;

// The tables that node_used indexes with an enum value must list their names in the order of that
// enum's enumerators; a new enumerator in the middle needs its name at the same place.
const char* const kDisplays[] = {"flex", "grid", "block", "none"};
const char* const kOverflows[] = {"visible", "clip", "hidden", "scroll"};
const char* const kDirections[] = {"row", "column", "row-reverse", "column-reverse"};
const char* const kWraps[] = {"nowrap", "wrap", "wrap-reverse"};
const char* const kAligns[] = {"start", "end", "flex-start", "flex-end", "center", "baseline", "stretch"};
// Used just to build the list of names. node_used spells justify values through kAligns, so these
// five must match the spelling there.
const char* const kJustifies[] = {"start", "end", "center", "baseline", "stretch"};
const char* const kContents[] = {"start",   "end",           "flex-start",   "flex-end",    "center",
                                 "stretch", "space-between", "space-evenly", "space-around"};
const char* const kFlows[] = {"row", "column", "row dense", "column dense"};
// These two tables are not indexed by an enum. They repeat the texts that min_track and max_track
// return, apart from fit-content, which has names of its own.
const char* const kMinTracks[] = {"px", "%", "min-content", "max-content", "auto"};
const char* const kMaxTracks[] = {"px", "%", "min-content", "max-content", "auto", "fr"};
// The order has to match the left, right, top, bottom arrays in node_used, which share an index
// with this table.
const char* const kSides[] = {"left", "right", "top", "bottom"};

// Reduces a value to its kind and sign: -12 px gives "negative px" and 0 gives "px". The size of
// the number is recorded separately by length_used.
std::string form(LengthPercentageAuto v) {
  if (v.is_auto()) return "auto";
  if (v.value < 0) return v.kind == LengthPercentageAuto::Kind::Percent ? "negative %" : "negative px";
  return v.kind == LengthPercentageAuto::Kind::Percent ? "%" : "px";
}
// Has no negative forms, because paddings, borders, gaps and fixed track sizes are never drawn
// below zero.
std::string form(LengthPercentage v) { return v.kind == LengthPercentage::Kind::Percent ? "%" : "px"; }

std::string min_track(const MinTrackSizing& m) {
  switch (m.kind) {
    case MinTrackSizing::Kind::Fixed: return form(m.fixed);
    case MinTrackSizing::Kind::MinContent: return "min-content";
    case MinTrackSizing::Kind::MaxContent: return "max-content";
    case MinTrackSizing::Kind::Auto: return "auto";
  }
  return "auto";
}
std::string max_track(const MaxTrackSizing& m) {
  switch (m.kind) {
    case MaxTrackSizing::Kind::Fixed: return form(m.fixed);
    case MaxTrackSizing::Kind::MinContent: return "min-content";
    case MaxTrackSizing::Kind::MaxContent: return "max-content";
    case MaxTrackSizing::Kind::FitContent: return "fit-content(" + form(m.fixed) + ")";
    case MaxTrackSizing::Kind::Auto: return "auto";
    case MaxTrackSizing::Kind::Fraction: return "fr";
  }
  return "auto";
}

// Records a track as its pair of minimum and maximum. A minmax(10px, 0.4fr) adds "track:
// minmax(px, fr)" and also "track: fr below 0.5". Its lengths are not checked for size, and the
// largest that every_track draws is 100000 px.
void track_used(const TrackSizing& t, std::set<std::string>& out) {
  // fit-content is recorded without its minimum, which is auto by definition, so it does not show
  // up as one of the minmax pairs.
  if (t.max.kind == MaxTrackSizing::Kind::FitContent) {
    out.insert("track: " + max_track(t.max));
    return;
  }
  out.insert("track: minmax(" + min_track(t.min) + ", " + max_track(t.max) + ")");
  if (t.max.kind == MaxTrackSizing::Kind::Fraction)
    out.insert(t.max.fraction < 0.5f ? "track: fr below 0.5" : "track: fr of 0.5 and more");
}

void length_used(float v, std::set<std::string>& out) {
  // The bound is 2^18 px; in units of 1/64 px that is 2^24, beyond which a float no longer holds
  // every whole number. So 40000 px counts as large and 1000000 px as past the range, while a
  // usual length adds nothing.
  if (std::abs(v) >= kFloatRange)
    out.insert("value: past 2^18 px");
  else if (std::abs(v) >= kLarge)
    out.insert("value: large (5000 px and more)");
}

// Adds a name only where the property can matter: item properties depend on the parent's display,
// container properties on having children. The parent is null for the root. As names go into a
// set, a value used by many nodes still counts once.
void node_used(const CaseNode& n, const CaseNode* parent, int depth, std::set<std::string>& out) {
  const Style& s = n.style;
  const std::string d = kDisplays[static_cast<int>(s.display)];
  out.insert("display: " + d);
  if (n.measured) out.insert("content: measured");
  if (depth > 3) out.insert("tree: deeper than 3");
  if (n.children.size() > 5) out.insert("tree: more than 5 children");
  if (s.position == Position::Absolute) {
    out.insert("position: absolute");
    const LengthPercentageAuto insets[] = {s.inset.left, s.inset.right, s.inset.top, s.inset.bottom};
    for (int i = 0; i < 4; ++i) {
      out.insert(std::string("inset-") + kSides[i] + ": " + form(insets[i]));
      if (!insets[i].is_auto() && insets[i].kind == LengthPercentageAuto::Kind::Length)
        length_used(insets[i].value, out);
    }
  }
  out.insert(std::string("overflow-x: ") + kOverflows[static_cast<int>(s.overflow.x)]);
  out.insert(std::string("overflow-y: ") + kOverflows[static_cast<int>(s.overflow.y)]);
  // An auto margin on an absolutely positioned box is resolved by other rules, so it does not
  // count towards the "flow" names below.
  const bool in_flow = parent && s.position != Position::Absolute;
  const LengthPercentageAuto margins[] = {s.margin.left, s.margin.right, s.margin.top, s.margin.bottom};
  for (int i = 0; i < 4; ++i) {
    // The root has no margins drawn, so none are recorded for it.
    if (!parent) break;
    // A zero margin is left out, so "margin-left: px" means that a real length was used.
    if (margins[i] != LengthPercentageAuto::length(0))
      out.insert(std::string("margin-") + kSides[i] + ": " + form(margins[i]));
    // The first two sides are left and right, so only horizontal auto margins are recorded per
    // kind of parent.
    if (margins[i].is_auto() && in_flow && i < 2) {
      const Display p = parent->style.display;
      out.insert(std::string("margin: auto in ") +
                 (p == Display::Flex   ? "flex"
                  : p == Display::Grid ? "grid"
                                       : "block") +
                 " flow");
    }
    if (margins[i].kind == LengthPercentageAuto::Kind::Length) length_used(margins[i].value, out);
  }
  const LengthPercentage paddings[] = {s.padding.left, s.padding.right, s.padding.top, s.padding.bottom};
  const LengthPercentage borders[] = {s.border.left, s.border.right, s.border.top, s.border.bottom};
  for (int i = 0; i < 4; ++i) {
    // As with margins, zero does not count: a padding drawn as 0 px leaves no "px" entry for that
    // side.
    if (paddings[i].value != 0) out.insert(std::string("padding-") + kSides[i] + ": " + form(paddings[i]));
    if (borders[i].value != 0) out.insert(std::string("border-") + kSides[i] + ": " + form(borders[i]));
    if (paddings[i].kind == LengthPercentage::Kind::Length) length_used(paddings[i].value, out);
    length_used(borders[i].value, out);
  }
  const std::pair<const char*, Dimension> sizes[] = {
      {"width", s.size.width},           {"height", s.size.height},       {"min-width", s.min_size.width},
      {"min-height", s.min_size.height}, {"max-width", s.max_size.width}, {"max-height", s.max_size.height}};
  for (const auto& [name, v] : sizes) {
    // Below the root each size is recorded, auto included. For the root an auto size is skipped
    // and just the ones that were set count.
    if (parent || !v.is_auto()) out.insert(std::string(name) + ": " + form(v));
    if (v.kind == LengthPercentageAuto::Kind::Length) length_used(v.value, out);
  }
  // Decided by the presence of children, the same test as in ratio_containers, and not by the
  // display.
  if (s.aspect_ratio) out.insert(n.children.empty() ? "aspect-ratio: leaf" : "aspect-ratio: container");
  const bool container = !n.children.empty();
  // Gaps and alignment on a box without children would have nothing to act on, so they are not
  // counted there.
  if (container && s.display != Display::Block) {
    if (s.gap.width.value != 0) out.insert("column-gap: " + form(s.gap.width));
    if (s.gap.height.value != 0) out.insert("row-gap: " + form(s.gap.height));
    // No check of the kind is needed here: a percentage is stored as a fraction, such as 0.25, and
    // stays far below the 5000 at which length_used starts to record.
    length_used(s.gap.width.value, out);
    length_used(s.gap.height.value, out);
    if (s.align_items) out.insert(std::string("align-items: ") + kAligns[static_cast<int>(*s.align_items)]);
    if (s.align_content) out.insert(std::string("align-content: ") + kContents[static_cast<int>(*s.align_content)]);
    if (s.justify_content)
      out.insert(std::string("justify-content: ") + kContents[static_cast<int>(*s.justify_content)]);
  }
  if (container && s.display == Display::Flex) {
    out.insert(std::string("flex-direction: ") + kDirections[static_cast<int>(s.flex_direction)]);
    out.insert(std::string("flex-wrap: ") + kWraps[static_cast<int>(s.flex_wrap)]);
  }
  // These factors are recorded even where the style kept its default, since a flex parent uses
  // them in any case.
  if (parent && parent->style.display == Display::Flex) {
    out.insert(s.flex_grow == 0 ? "flex-grow: 0" : s.flex_grow < 1 ? "flex-grow: below 1" : "flex-grow: 1 and more");
    out.insert(s.flex_shrink == 0  ? "flex-shrink: 0"
               : s.flex_shrink < 1 ? "flex-shrink: below 1"
                                   : "flex-shrink: 1 and more");
    out.insert("flex-basis: " + form(s.flex_basis));
    if (s.flex_basis.kind == LengthPercentageAuto::Kind::Length) length_used(s.flex_basis.value, out);
  }
  if (parent && parent->style.display != Display::Block) {
    if (s.align_self) out.insert(std::string("align-self: ") + kAligns[static_cast<int>(*s.align_self)]);
  }
  if (container && s.display == Display::Grid) {
    if (s.justify_items) out.insert(std::string("justify-items: ") + kAligns[static_cast<int>(*s.justify_items)]);
    out.insert(std::string("grid-auto-flow: ") + kFlows[static_cast<int>(s.grid_auto_flow)]);
    // Going over pointers avoids copying the two lists, and lets the size of the whole list be
    // read inside the inner loop.
    for (const auto* defs : {&s.grid_template_columns, &s.grid_template_rows}) {
      for (const TrackDefinition& t : *defs) {
        if (t.kind == TrackDefinition::Kind::Single) {
          track_used(t.single, out);
          continue;
        }
        for (const TrackSizing& k : t.tracks) track_used(k, out);
        if (t.repetition == TrackDefinition::Repetition::Count) {
          out.insert(t.count > 3 ? "repeat: a count above 3" : "repeat: a count of 1 to 3");
        } else {
          out.insert(t.repetition == TrackDefinition::Repetition::AutoFill ? "repeat: auto-fill" : "repeat: auto-fit");
          // Needs a repeat with at least one track, which both template builders provide.
          const TrackSizing& first = t.tracks.front();
          // True for the plain case, a single track whose minimum and maximum are the same length,
          // as in repeat(auto-fill, 30px). A minmax(5px, 30px) or a percentage counts as "other
          // than one length".
          const bool one_length = t.tracks.size() == 1 && first.min.kind == MinTrackSizing::Kind::Fixed &&
                                  first.max.kind == MaxTrackSizing::Kind::Fixed && first.min.fixed == first.max.fixed &&
                                  first.min.fixed.kind == LengthPercentage::Kind::Length;
          if (t.tracks.size() > 1) out.insert("repeat: automatic, of several tracks");
          if (!one_length) out.insert("repeat: automatic, of other than one length");
          // Looks at the template's entries and not at the tracks within the repeat, so "several
          // tracks" and "beside other tracks" can occur independently.
          if (defs->size() > 1) out.insert("repeat: automatic, beside other tracks");
        }
      }
      if (defs->size() > 3) out.insert("grid-template: more than 3 entries");
    }
    for (const auto* autos : {&s.grid_auto_columns, &s.grid_auto_rows}) {
      for (const TrackSizing& t : *autos) track_used(t, out);
      if (autos->size() > 1)
        out.insert(autos == &s.grid_auto_columns ? "grid-auto-columns: several tracks"
                                                 : "grid-auto-rows: several tracks");
    }
  }
  if (parent && parent->style.display == Display::Grid) {
    if (s.justify_self) out.insert(std::string("justify-self: ") + kAligns[static_cast<int>(*s.justify_self)]);
    // All four ends are looked at separately, so one item can add up to four of these names.
    for (GridLine l : {s.grid_row.start, s.grid_row.end, s.grid_column.start, s.grid_column.end}) {
      if (l.kind == GridLine::Kind::Auto) out.insert("grid line: auto");
      if (l.kind == GridLine::Kind::Line)
        out.insert(std::abs(l.value) > 4 ? "grid line: beyond +-4"
                   : l.value < 0         ? "grid line: negative, to -4"
                                         : "grid line: positive, to 4");
      if (l.kind == GridLine::Kind::Span)
        out.insert(l.value > 2 ? "grid line: span above 2" : "grid line: span 1 or 2");
    }
  }
  // Hidden nodes are walked like the others, so styles inside a display: none subtree are recorded
  // too.
  for (const CaseNode& k : n.children) node_used(k, &n, depth + 1, out);
}

}  // namespace

// Starts at the root with no parent and depth 0, so "tree: deeper than 3" first applies to a node
// four levels below the root.
std::set<std::string> styles_used(const Case& c) {
  std::set<std::string> out;
  node_used(c.root, nullptr, 0, out);
  return out;
}

// Lists the names that node_used can record for the generated trees. The strings are built
// separately from those there, so a new value or a changed wording has to be made in both places.
// The list is built on the first call and shared by later ones, so the reference stays valid.
const std::vector<std::string>& every_style_name() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const char* d : kDisplays) v.push_back(std::string("display: ") + d);
    v.push_back("position: absolute");
    v.push_back("content: measured");
    v.push_back("tree: deeper than 3");
    v.push_back("tree: more than 5 children");
    for (const char* side : kSides) {
      // Insets and margins take all five forms; padding below has no auto or negative ones, and
      // borders have px alone.
      for (const char* f : {"auto", "px", "%", "negative px", "negative %"}) {
        v.push_back(std::string("inset-") + side + ": " + f);
        v.push_back(std::string("margin-") + side + ": " + f);
      }
      for (const char* f : {"px", "%"}) v.push_back(std::string("padding-") + side + ": " + f);
      v.push_back(std::string("border-") + side + ": px");
    }
    // Written out here because the code that records these names also spells them out and does not
    // use kDisplays.
    for (const char* flow : {"flex", "grid", "block"}) v.push_back(std::string("margin: auto in ") + flow + " flow");
    for (const char* o : kOverflows) {
      v.push_back(std::string("overflow-x: ") + o);
      v.push_back(std::string("overflow-y: ") + o);
    }
    for (const char* name : {"width", "height", "min-width", "min-height", "max-width", "max-height"})
      for (const char* f : {"auto", "px", "%"}) v.push_back(std::string(name) + ": " + f);
    v.push_back("aspect-ratio: leaf");
    v.push_back("aspect-ratio: container");
    for (const char* f : {"px", "%"}) {
      v.push_back(std::string("column-gap: ") + f);
      v.push_back(std::string("row-gap: ") + f);
    }
    for (const char* d : kDirections) v.push_back(std::string("flex-direction: ") + d);
    for (const char* w : kWraps) v.push_back(std::string("flex-wrap: ") + w);
    for (const char* g : {"0", "below 1", "1 and more"}) {
      v.push_back(std::string("flex-grow: ") + g);
      v.push_back(std::string("flex-shrink: ") + g);
    }
    for (const char* f : {"auto", "px", "%"}) v.push_back(std::string("flex-basis: ") + f);
    for (const char* a : kAligns) {
      v.push_back(std::string("align-items: ") + a);
      v.push_back(std::string("align-self: ") + a);
    }
    // Shorter than the align list above, as flex-start and flex-end are never drawn for the
    // justify properties.
    for (const char* a : kJustifies) {
      v.push_back(std::string("justify-items: ") + a);
      v.push_back(std::string("justify-self: ") + a);
    }
    for (const char* a : kContents) {
      v.push_back(std::string("align-content: ") + a);
      v.push_back(std::string("justify-content: ") + a);
    }
    for (const char* f : kFlows) v.push_back(std::string("grid-auto-flow: ") + f);
    // Five minimums times six maximums give 30 names, each of which every_track can reach through
    // its Minmax form.
    for (const char* mn : kMinTracks)
      for (const char* mx : kMaxTracks) v.push_back(std::string("track: minmax(") + mn + ", " + mx + ")");
    v.push_back("track: fit-content(px)");
    v.push_back("track: fit-content(%)");
    v.push_back("track: fr below 0.5");
    v.push_back("track: fr of 0.5 and more");
    // The first four describe the repeat itself; the last three describe what an automatic repeat
    // holds or stands next to, and may apply to the same one together.
    for (const char* r :
         {"a count of 1 to 3", "a count above 3", "auto-fill", "auto-fit", "automatic, of several tracks",
          "automatic, of other than one length", "automatic, beside other tracks"})
      v.push_back(std::string("repeat: ") + r);
    v.push_back("grid-template: more than 3 entries");
    v.push_back("grid-auto-columns: several tracks");
    v.push_back("grid-auto-rows: several tracks");
    for (const char* l : {"auto", "positive, to 4", "negative, to -4", "beyond +-4", "span 1 or 2", "span above 2"})
      v.push_back(std::string("grid line: ") + l);
    v.push_back("value: large (5000 px and more)");
    v.push_back("value: past 2^18 px");
    return v;
  }();
  return names;
}

const std::vector<std::string>& styles_left_out() {
  // Each entry is a full sentence of explanation and not a name from every_style_name. The first
  // two literals have no comma between them and join into a single entry.
  static const std::vector<std::string> out = {
      "minmax(x, fit-content(y)) with x not auto: CSS has no such track (fit-content() is a track of "
      "its own, with an auto minimum), and browsers drop the declaration",
      "border widths in %: CSS border widths take no percentages",
      "a scroll bar's width: CSS gives no box a scroll bar of a set width (the pages have none)",
      "insets of a box not absolutely positioned: the engine leaves relative boxes where they are",
  };
  return out;
}

// Searches for the exact text that length_used inserts; if the wording changed in one place alone,
// this would always return false. It walks the whole tree and builds the full set on each call.
bool past_float_range(const Case& c) { return styles_used(c).count("value: past 2^18 px") != 0; }

// All cases come from one generator in order. The same seed and features with a larger count begin
// with the same cases, but a later case can be reproduced only by drawing those before it. A count
// of zero or less gives an empty list.
std::vector<Case> generated_cases(uint32_t seed, int count, Features features) {
  Generator r(seed, features);
  std::vector<Case> cases;
  for (int i = 0; i < count; ++i) {
    Case c;
    c.name = "generated " + std::to_string(i);
    // Width and height are drawn before the tree, so their draws are part of the sequence that the
    // tree depends on.
    c.width = r.px(150, 400);
    c.height = r.px(100, 300);
    // The parent display passed here is never read, as both builders look at it only below the
    // root.
    c.root = features.every_style ? every_tree(r) : gen_node(r, 0, Display::Block, true);
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace oracle
