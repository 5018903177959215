// Style conversion and content measures as pure functions, against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quorvel_ui/layout/convert.hpp"
#include "quorvel_ui/measurement.hpp"

namespace ui_measure_convert_test {
namespace {

using layout::AvailableSpace;
using quorvel_math::Vec2;
using quorvel_ui::Val;
using quorvel_ui::layout::convert::ViewportMetrics;
using namespace quorvel_ui::measurement;
namespace convert = quorvel_ui::layout::convert;
namespace ui_node = quorvel_ui::ui_node;

TEST(StyleConversion, ValuesResolveAgainstTheViewport) {
  // Scale factor 2 over a viewport of 1280 x 720 physical pixels.
  const auto m = ViewportMetrics::of(2.0f, {1280, 720});
  struct Case {
    Val v;
    layout::LengthPercentageAuto::Kind kind;
    float value;
  };
  using K = layout::LengthPercentageAuto::Kind;
  // Only px is multiplied by the scale: 10 becomes 20. Viewport units are shares of a size that is
  // already physical, so 50 vw is 640, and 10 vmin and 10 vmax take the 720 and 1280 sides for 72
  // and 128. Percentages stay relative and turn into fractions.
  const std::vector<Case> cases = {
      {Val::px(10), K::Length, 20},      {Val::percent(50), K::Percent, 0.5f}, {Val::vw(50), K::Length, 640},
      {Val::vh(10), K::Length, 72},      {Val::vmin(10), K::Length, 72},       {Val::vmax(10), K::Length, 128},
      {Val::auto_(), K::Auto, 0},
  };
  for (const auto& c : cases) {
    const auto r = convert::to_length_percentage_auto(c.v, m);
    EXPECT_EQ(r.kind, c.kind) << int(c.v.kind);
    EXPECT_FLOAT_EQ(r.value, c.value) << int(c.v.kind);
  }
  // The fallback has no viewport: viewport units vanish and pixels keep their number.
  EXPECT_EQ(convert::to_length_percentage_auto(Val::vw(30), ViewportMetrics::FALLBACK).value, 0.0f);
  EXPECT_EQ(convert::to_length_percentage_auto(Val::px(7), ViewportMetrics::FALLBACK).value, 7.0f);
  // Auto is no length where only lengths are allowed.
  const auto lp = convert::to_length_percentage(Val::auto_(), m);
  EXPECT_EQ(lp, layout::LengthPercentage::length(0));
}

TEST(StyleConversion, NodeFields) {
  ui_node::Node node;
  node.border = quorvel_ui::UiRect::all(Val::px(5));
  node.padding = quorvel_ui::UiRect::all(Val::px(3));
  node.margin = quorvel_ui::UiRect::auto_();
  node.row_gap = Val::auto_();
  node.align_items = ui_node::AlignItems::Center;
  node.justify_self = ui_node::JustifySelf::Stretch;
  node.align_content = ui_node::AlignContent::SpaceEvenly;
  const auto m = ViewportMetrics::of(1.0f, {100, 100});
  const layout::Style plain = convert::style_from_node(node, m, false);
  EXPECT_EQ(plain.border.left, layout::LengthPercentage::length(5));
  EXPECT_TRUE(plain.margin.top.is_auto());
  // A row gap is the vertical distance between rows, hence gap.height; its auto value falls back
  // to 0.
  EXPECT_EQ(plain.gap.height, layout::LengthPercentage::length(0));
  EXPECT_EQ(plain.align_items, layout::AlignItems::Center);
  EXPECT_EQ(plain.justify_self, layout::AlignItems::Stretch);
  EXPECT_EQ(plain.align_content, layout::AlignContent::SpaceEvenly);
  // A field left at its default reaches the engine as an empty optional, not as some chosen
  // alignment.
  EXPECT_FALSE(plain.justify_content.has_value());
  // The flag marks a node whose size comes from a content measure. The same node then loses its
  // border of 5 in the converted style but keeps its padding of 3.
  const layout::Style measured = convert::style_from_node(node, m, true);
  EXPECT_EQ(measured.border.left, layout::LengthPercentage::length(0));
  EXPECT_EQ(measured.padding.left, layout::LengthPercentage::length(3));
}

TEST(StyleConversion, GridTracksAndPlacements) {
  const auto m = ViewportMetrics::of(2.0f, {400, 200});
  using D = layout::TrackDefinition::Kind;
  EXPECT_EQ(convert::to_track_definition(ui_node::RepeatedGridTrack::single(ui_node::GridTrack::px(10)), m).kind, D::Single);
  EXPECT_EQ(convert::to_track_definition(ui_node::RepeatedGridTrack::repeat(2, {ui_node::GridTrack::px(10)}), m).kind,
            D::Repeat);
  // Two tracks repeated once still have to be a Repeat, with both tracks kept in order.
  const auto two =
      convert::to_track_definition(ui_node::RepeatedGridTrack::repeat(1, {ui_node::GridTrack::px(10), ui_node::GridTrack::fr(1)}), m);
  ASSERT_EQ(two.kind, D::Repeat);
  ASSERT_EQ(two.tracks.size(), 2u);
  EXPECT_EQ(two.tracks[0].min.fixed, layout::LengthPercentage::length(20));
  EXPECT_EQ(two.tracks[1].max.kind, layout::MaxTrackSizing::Kind::Fraction);
  const auto vw = convert::to_track_sizing({{ui_node::MinTrackSizingFunction::Kind::Vw, 10},
                                            {ui_node::MaxTrackSizingFunction::Kind::VMax, 10}},
                                           m);
  // 10% of the width 400 is 40, and vmax picks the same side. The scale of 2 is not applied to
  // either, unlike the px track above, which went from 10 to 20.
  EXPECT_EQ(vw.min.fixed, layout::LengthPercentage::length(40));
  EXPECT_EQ(vw.max.fixed, layout::LengthPercentage::length(40));

  struct Case {
    ui_node::GridPlacement p;
    layout::GridLine start, end;
  };
  // The braces hold start, span and end, with 0 for a start or end that is not set. When both
  // lines are given the span is dropped, as in {2, 5, 4}; with one line missing the span takes its
  // place, so {0, 2, -1} is span 2 up to line -1.
  const std::vector<Case> cases = {
      {ui_node::GridPlacement::span_of(3), layout::GridLine::span(3), layout::GridLine::auto_()},
      {{2, 5, 4}, layout::GridLine::line(2), layout::GridLine::line(4)},
      {{2, 5, 0}, layout::GridLine::line(2), layout::GridLine::span(5)},
      {{0, 2, -1}, layout::GridLine::span(2), layout::GridLine::line(-1)},
  };
  for (const auto& c : cases) {
    const auto l = convert::to_line_placement(c.p);
    EXPECT_EQ(l.start, c.start);
    EXPECT_EQ(l.end, c.end);
  }
}

// Equality is not memberwise: a zero matches a zero of another unit, while other numbers need the
// same unit too. Auto is not a zero, even though it converts to 0 where only lengths are allowed.
TEST(ValEquality, ZerosOfAnyUnitAreEqual) {
  EXPECT_EQ(Val::px(0), Val::percent(0));
  EXPECT_NE(Val::px(1), Val::percent(1));
  EXPECT_NE(Val::auto_(), Val::px(0));
  EXPECT_EQ(Val::vw(3), Val::vw(3));
}

// A block whose lines wrap at a width: two lines of 18.5 and a widest line of 73.4.
struct TwoLineBlocks final : TextBlocks {
  // Counts the lookups, so the test can tell that the size came from the block.
  int calls = 0;
  std::optional<Vec2> wrapped_size(quorvel_ecs::Entity, float) override {
    ++calls;
    return Vec2{73.4f, 37.0f};
  }
};
struct NoBlocks final : TextBlocks {
  // Answers as a block that cannot be found would.
  std::optional<Vec2> wrapped_size(quorvel_ecs::Entity, float) override { return std::nullopt; }
};

TEST(ContentMeasures, Text) {
  // Min-content size first (narrow and tall), then max-content size (wide and flat).
  const TextContent text{{{40, 60}, {120, 20}, quorvel_ecs::Entity{}}};
  struct Case {
    std::optional<float> kw, kh;
    AvailableSpace aw;
    Vec2 expected;
  };
  // A definite width is held between 40 and 120: 80 stays, 10 rises to 40 and 500 drops to 120.
  // Known sizes win over the room and are rounded up, so 100.2 by 20.1 gives 101 by 21. The
  // definite rows without a known width fix the height at 30, so they need no text block.
  const std::vector<Case> cases = {
      {{}, {}, AvailableSpace::min_content(), {40, 60}},  {{}, {}, AvailableSpace::max_content(), {120, 20}},
      {{}, 30, AvailableSpace::definite(80), {80, 30}},   {{}, 30, AvailableSpace::definite(10), {40, 30}},
      {{}, 30, AvailableSpace::definite(500), {120, 30}}, {100.2f, 20.1f, AvailableSpace::definite(5), {101, 21}},
  };
  for (const auto& c : cases) {
    MeasureInputs in{c.kw, c.kh, c.aw, AvailableSpace::max_content(), nullptr};
    EXPECT_EQ(measure_text(text, in), c.expected) << c.aw.value;
  }
  // Crossed bounds: the max-content width wins.
  MeasureInputs crossed{{}, 10.0f, AvailableSpace::definite(125), AvailableSpace::max_content(), nullptr};
  // The minimum of 130 exceeds the maximum of 120: 125 is first raised to 130, then cut to 120.
  // Applying the bounds in the other order would give 130.
  EXPECT_EQ(measure_text({{{130, 10}, {120, 10}, {}}}, crossed), (Vec2{120, 10}));
  // A definite width without a known height asks the block, through the callback.
  TwoLineBlocks blocks;
  auto node = std::make_unique<NodeMeasure>(ContentMeasure{text});
  const auto size = measure_node_content({{}, {}}, {AvailableSpace::definite(80), AvailableSpace::max_content()}, node.get(),
                                         layout::Style{}, &blocks);
  // The block's 73.4 is rounded up to 74; rounding down would leave less room than the widest line
  // needs.
  EXPECT_EQ(size, (layout::Size<float>{74, 37}));
  EXPECT_EQ(blocks.calls, 1);
  NoBlocks none;
  // A block without an answer gives a zero size, not the min-content or max-content one.
  EXPECT_EQ(measure_node_content({{}, {}}, {AvailableSpace::definite(80), AvailableSpace::max_content()}, node.get(),
                                 layout::Style{}, &none),
            (layout::Size<float>{0, 0}));
}

TEST(ContentMeasures, FixedCustomAndNone) {
  // The size comes back as given: neither cut to the available width of 1 nor rounded up as text
  // is.
  auto fixed = std::make_unique<NodeMeasure>(ContentMeasure{FixedSize{{10.5f, 3.25f}}});
  EXPECT_EQ(measure_node_content({{}, {}}, {AvailableSpace::definite(1), AvailableSpace::min_content()}, fixed.get(), {},
                                 nullptr),
            (layout::Size<float>{10.5f, 3.25f}));
  struct Custom final : ContentMeasurer {
    bool saw_blocks = false;
    Vec2 measure(const MeasureInputs& in, const layout::Style&) override {
      saw_blocks = in.text_blocks != nullptr;
      return {1.5f, 2.25f};
    }
  };
  auto custom = std::make_unique<Custom>();
  // The measurer is about to be moved into the node, so this plain pointer is the way to look at
  // it later; it is valid only while the node lives.
  Custom* seen = custom.get();
  auto node = std::make_unique<NodeMeasure>(ContentMeasure{CustomMeasurer{std::move(custom)}});
  TwoLineBlocks blocks;
  EXPECT_EQ(measure_node_content({{}, {}}, {AvailableSpace::definite(80), AvailableSpace::max_content()}, node.get(), {},
                                 &blocks),
            (layout::Size<float>{1.5f, 2.25f}));
  // Blocks were passed to the call, but a custom measurer is not handed them.
  EXPECT_FALSE(seen->saw_blocks);
  // A leaf without a measure context has no content and takes no room.
  EXPECT_EQ(measure_node_content({{}, {}}, {}, nullptr, {}, nullptr), (layout::Size<float>{0, 0}));
}

TEST(ContentMeasures, Image) {
  const ImageContent image{{200, 100}};
  // Starts from a default style and changes only what the given function sets, so each row below
  // shows just the fields that matter to it.
  auto style = [](auto f) {
    layout::Style s;
    f(s);
    return s;
  };
  using D = layout::Dimension;
  struct Case {
    const char* name;
    std::optional<float> kw, kh;
    AvailableSpace aw;
    layout::Style s;
    Vec2 expected;
  };
  // The natural size is 200 x 100, and a width settled by a known value, a percentage or a minimum
  // sets the height by the ratio: 100 gives 50. A maximum is applied after that and leaves the
  // height alone: a known 500 makes the height 250, then the width is cut to 200. A percentage
  // needs a definite width: half of 300 is 150, but under min-content it is ignored.
  const std::vector<Case> cases = {
      {"auto", {}, {}, AvailableSpace::definite(10), {}, {200, 100}},
      {"known width", 100.0f, {}, AvailableSpace::max_content(), {}, {100, 50}},
      {"known both", 100.0f, 30.0f, AvailableSpace::max_content(), {}, {100, 30}},
      {"ratio", {}, 30.0f, AvailableSpace::max_content(), style([](auto& s) { s.aspect_ratio = 2.0f; }), {60, 30}},
      {"max width", {}, {}, AvailableSpace::max_content(), style([](auto& s) { s.max_size.width = D::length(80); }),
       {80, 100}},
      {"percent", {}, {}, AvailableSpace::definite(300), style([](auto& s) { s.size.width = D::percent(0.5f); }),
       {150, 75}},
      {"percent unknown", {}, {}, AvailableSpace::min_content(), style([](auto& s) { s.size.width = D::percent(0.5f); }),
       {200, 100}},
      {"min beats max", {}, {}, AvailableSpace::max_content(), style([](auto& s) {
         // The minimum of 300 wins over the maximum of 200 and the height follows it to 150.
         s.min_size.width = D::length(300);
         s.max_size.width = D::length(200);
       }),
       {300, 150}},
      {"limit after ratio", 500.0f, {}, AvailableSpace::max_content(),
       style([](auto& s) { s.max_size.width = D::length(200); }), {200, 250}},
  };
  for (const auto& c : cases) {
    // The height's room is max-content in every row, so differences come from the known sizes, the
    // available width and the style.
    MeasureInputs in{c.kw, c.kh, c.aw, AvailableSpace::max_content(), nullptr};
    EXPECT_EQ(measure_image(image, in, c.s), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ui_measure_convert_test
