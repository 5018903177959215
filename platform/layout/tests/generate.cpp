#include "generate.hpp"

#include <initializer_list>
#include <optional>
#include <random>
#include <string>

namespace oracle {

using namespace layout;

namespace {

class Generator {
 public:
  Generator(uint32_t seed, Features f) : features(f), engine_(seed) {}
  const Features features;
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
  // A ratio for a container, or none; drawn only when they are asked for.
  std::optional<float> container_ratio() {
    if (!features.ratio_containers || !chance(30)) return std::nullopt;
    return pick({0.5f, 1.0f, 2.0f, 1.5f});
  }
  bool chance(uint32_t percent) { return below(100) < percent; }
  float px(uint32_t lo, uint32_t hi) { return static_cast<float>(lo + below(hi - lo + 1)); }
  template <class T>
  T pick(std::initializer_list<T> options) {
    return *(options.begin() + below(static_cast<uint32_t>(options.size())));
  }

 private:
  std::mt19937 engine_;
};

LengthPercentageAuto gen_dimension(Generator& r, uint32_t lo, uint32_t hi, bool percent = true) {
  uint32_t k = r.below(10);
  if (k < 5) return LengthPercentageAuto::auto_();
  if (k < 8 || !percent || !r.features.percent) return LengthPercentageAuto::length(r.px(lo, hi));
  return LengthPercentageAuto::percent(r.pick({0.25f, 0.5f, 0.75f, 1.0f}));
}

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

TrackSizing gen_track(Generator& r) {
  switch (r.below(10)) {
    case 0: return TrackSizing::length(r.px(10, 60));
    case 1: return TrackSizing::percent(r.pick({0.2f, 0.25f, 0.5f}));
    case 2: return TrackSizing::auto_();
    case 3: return TrackSizing::min_content();
    case 4: return TrackSizing::max_content();
    case 5: return TrackSizing::fr(r.pick({1.0f, 2.0f, 0.5f}));
    case 6:
      return TrackSizing::minmax({MinTrackSizing::Kind::Fixed, LengthPercentage::length(r.px(5, 40))},
                                 {MaxTrackSizing::Kind::Fraction, {}, 1});
    case 7: return TrackSizing::fit_content(LengthPercentage::length(r.px(10, 50)));
    case 8:
      return TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}},
                                 {MaxTrackSizing::Kind::Fixed, LengthPercentage::length(r.px(10, 60)), 0});
    default: return TrackSizing::length(r.px(10, 40));
  }
}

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

CaseNode gen_node(Generator& r, int depth, Display parent, bool root) {
  CaseNode n;
  Style& s = n.style;
  uint32_t kind = r.below(100);
  s.display = kind < 50 ? Display::Flex : kind < 72 || !r.features.grid ? Display::Block : Display::Grid;
  const bool leaf = depth >= 3 || (!root && r.chance(45));
  if (!root) {
    if (r.chance(4)) s.display = Display::None;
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
    if (leaf && r.chance(10) && r.features.ratio) s.aspect_ratio = r.pick({0.5f, 1.0f, 2.0f});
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
  if (leaf) {
    if (r.chance(65)) n.measured = Size<float>{r.px(0, 60), r.px(0, 40)};
    return n;
  }
  if (std::optional<float> ratio = r.container_ratio()) s.aspect_ratio = ratio;
  if (s.display == Display::Flex) {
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
  uint32_t count = 1 + r.below(5);
  for (uint32_t i = 0; i < count; ++i) n.children.push_back(gen_node(r, depth + 1, s.display, false));
  return n;
}

}  // namespace

RatioContainers ratio_containers(const Case& c) {
  RatioContainers out;
  auto walk = [&](auto& self, const CaseNode& n, bool inside) -> void {
    const bool is = !n.children.empty() && n.style.aspect_ratio;
    out.count += is;
    out.nested |= is && inside;
    for (const CaseNode& k : n.children) self(self, k, inside || is);
  };
  walk(walk, c.root, false);
  return out;
}

std::vector<Case> generated_cases(uint32_t seed, int count, Features features) {
  Generator r(seed, features);
  std::vector<Case> cases;
  for (int i = 0; i < count; ++i) {
    Case c;
    c.name = "generated " + std::to_string(i);
    c.width = r.px(150, 400);
    c.height = r.px(100, 300);
    c.root = gen_node(r, 0, Display::Block, true);
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace oracle
