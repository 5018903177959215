// Interface text through the frame's systems (change detection, measurement, layout, glyph
// layout), checked against the text pipeline run by hand on the same spans.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "quorvel_hierarchy/child_builder.hpp"
#include "text/default_font.hpp"
#include "ui_world.hpp"

namespace ui_text_widget_test {
namespace {

using quorvel_math::Vec2;
using quorvel_text::LineBreak;
using quorvel_text::TextLayoutInfo;
using quorvel_ui::Text;
using quorvel_ui::TextNodeFlags;
using ui_world_support::Entity;
using ui_world_support::UiWorld;

constexpr const char* kSentence = "The quick brown fox jumps over the lazy dog";

// The pipeline on its own, with the built-in font under the default id.
struct Oracle {
  quorvel_asset::Assets<quorvel_text::Font> fonts;
  quorvel_asset::Assets<quorvel_image::image::Image> images;
  quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout> layouts;
  quorvel_text::FontAtlasSets sets;
  quorvel_text::TextPipeline pipeline;
  quorvel_text::pipeline::ShapingFontSystem font_system{::text::FontSystem("en-US", ::text::FontDatabase{})};
  quorvel_text::pipeline::GlyphRasterCache raster;
  quorvel_text::ComputedTextBlock block;
  // The spans hold a pointer to this member, so an Oracle has to stay where it was built: a copy's
  // spans would still point at the font of the original.
  quorvel_text::TextFont font;
  std::string text;
  std::vector<quorvel_text::text_access::SpanItem> spans;

  explicit Oracle(std::string t) : text(std::move(t)) {
    auto bytes = ::text::default_font();
    fonts.insert(quorvel_asset::AssetId<quorvel_text::Font>::invalid(),
                 quorvel_text::Font::from_bytes({bytes.begin(), bytes.end()}).value());
    // There is no world behind the oracle, so the entity is a made-up id that merely labels the
    // span.
    spans.push_back({Entity::from_raw_parts(1, 1), 0, text, &font, {}});
  }
  quorvel_text::pipeline::TextMeasureBounds measure(float s, LineBreak linebreak) {
    return pipeline.create_measure_bounds(spans[0].entity, fonts, spans, s, {{}, linebreak}, block, font_system).value();
  }
  // The height is left unbounded, so the text can grow downwards as far as the given width makes
  // it. The size is read from the block that shape_block has just filled, so the two steps cannot
  // be swapped.
  Vec2 wrapped(float s, float width) {
    (void)pipeline.shape_block(fonts, spans, LineBreak::WordBoundary, {}, {width, std::nullopt}, s, block, font_system);
    return quorvel_text::pipeline::buffer_size(block.buffer.buffer);
  }
  TextLayoutInfo glyphs(float s, LineBreak linebreak, quorvel_text::pipeline::Bounds bounds) {
    TextLayoutInfo info;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(pipeline
                    .layout_block(info, fonts, spans, s, {{}, linebreak}, bounds, sets, layouts, images,
                                  quorvel_text::pipeline::GlyphYAxis::Down, block, font_system, raster)
                    .is_ok());
    return info;
  }
};

// Puts the text in a root row of fixed logical width, which is the space the text has to wrap in.
// Returns the text entity, not the row.
Entity text_in_row(UiWorld& u, const std::string& text, LineBreak linebreak, float row_width) {
  quorvel_ui::Node row;
  row.width = quorvel_ui::Val::px(row_width);
  const Entity root = u.root(row);
  const Entity e = u.world.spawn(std::tuple{Text{text}}).id();
  // Only Text is spawned explicitly, so this relies on Text bringing a TextLayout component with
  // it.
  u.world.get_mut<quorvel_text::TextLayout>(e)->linebreak = linebreak;
  quorvel_hierarchy::child_builder::attach_child(u.world, root, e);
  return e;
}

TEST(UiText, NodesAreMeasuredWrappedAndLaidOutAsThePipelineDoesAtTheirScale) {
  struct Case {
    float camera_scale;
    float ui_scale;
    LineBreak linebreak;
  };
  // Camera scale 2 with interface scale 1, and the reverse, both give a combined factor of 2, so
  // each factor is shown to count. Unwrapped text is tried at factors 1 and 2.
  const Case cases[] = {{1, 1, LineBreak::WordBoundary}, {2, 1, LineBreak::WordBoundary},
                        {1, 2, LineBreak::WordBoundary}, {1, 1, LineBreak::NoWrap},
                        {2, 1, LineBreak::NoWrap}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.camera_scale << " x " << c.ui_scale << ", linebreak "
                                    << int(c.linebreak));
    UiWorld u({800, 600}, c.camera_scale);
    u.enable_text();
    (*u.world.get_resource_mut<quorvel_ui::UiScale>()).value = c.ui_scale;
    const Entity e = text_in_row(u, kSentence, c.linebreak, 100);
    u.frame();

    const float s = c.camera_scale * c.ui_scale;
    Oracle o(kSentence);
    const auto extents = o.measure(s, c.linebreak);
    const auto& node = u.computed(e);
    if (c.linebreak == LineBreak::NoWrap) {
      EXPECT_EQ(node.size, extents.max_content) << "a fixed size, not shrunk to the row";
    } else {
      // Shrunk to the row's physical width, and as high as the block wrapped there.
      const float width = 100 * s;
      // Checks the premise of the next line: only if the longest unbreakable piece is narrower
      // than the row can the node shrink to the row's width. At factor 2 that width is 200
      // physical pixels.
      ASSERT_LT(extents.min_content.x, width);
      EXPECT_EQ(node.size, (Vec2{width, o.wrapped(s, width).y}));
      EXPECT_GT(node.size.y, extents.max_content.y) << "the sentence wraps";
    }
    quorvel_text::pipeline::Bounds bounds;
    // Wrapped glyphs are laid out within the node's size before rounding, so the oracle gets that
    // size too. Unwrapped text keeps the default bounds.
    if (c.linebreak != LineBreak::NoWrap) bounds = {node.unrounded_size.x, node.unrounded_size.y};
    const TextLayoutInfo expected = o.glyphs(s, c.linebreak, bounds);
    const TextLayoutInfo& info = *u.world.get<TextLayoutInfo>(e);
    // An empty list would let the loop below pass without comparing anything, and the equal counts
    // checked next keep its indexing in range.
    ASSERT_FALSE(info.glyphs.empty());
    ASSERT_EQ(info.glyphs.size(), expected.glyphs.size());
    for (std::size_t i = 0; i < info.glyphs.size(); ++i) {
      EXPECT_EQ(info.glyphs[i].position, expected.glyphs[i].position) << "glyph " << i << " stays physical";
      EXPECT_EQ(info.glyphs[i].size, expected.glyphs[i].size) << "glyph " << i;
    }
    // Unlike the glyph positions, the block's size is divided by the factor: 200 physical pixels
    // at factor 2 are stored as 100.
    EXPECT_EQ(info.size, (Vec2{expected.size.x / s, expected.size.y / s})) << "the block's size is logical";
    EXPECT_EQ(*u.world.get<TextNodeFlags>(e), (TextNodeFlags{false, false}));
  }
}

TEST(UiText, ChangedTextOrSpansAreMeasuredAgainAndAMissingFontKeepsTheNodeWaiting) {
  UiWorld u;
  u.enable_text();
  // With 400 px to fill, the short texts of this test stay on one line, so the node's size can be
  // compared with the max-content size.
  const Entity e = text_in_row(u, "fox", LineBreak::WordBoundary, 400);
  const Entity span =
      quorvel_hierarchy::child_builder::spawn_child(u.world, e, quorvel_text::TextSpan{" jumps"});
  u.frame();
  // The span's leading space joins the two pieces into the same characters as this single string,
  // so one span is enough to predict the size of both.
  Oracle both("fox jumps");
  EXPECT_EQ(u.computed(e).size, both.measure(1, LineBreak::WordBoundary).max_content);

  // Nothing changed: nothing is measured or shaped again.
  auto ticks = [&](auto* type) {
    using T = std::remove_pointer_t<decltype(type)>;
    // The pointer argument only carries the component type and is never dereferenced, so a null
    // pointer will do. The result is the tick of the component's last change, which stays equal as
    // long as nothing writes to it.
    return u.world.get_ticks_by_id(e, *u.world.component_id<T>())->changed;
  };
  const auto content_tick = ticks((quorvel_ui::ContentSize*)nullptr);
  const auto block_tick = ticks((quorvel_text::ComputedTextBlock*)nullptr);
  u.frame();
  EXPECT_EQ(ticks((quorvel_ui::ContentSize*)nullptr), content_tick);
  EXPECT_EQ(ticks((quorvel_text::ComputedTextBlock*)nullptr), block_tick);

  // A new interface scale measures again at the new factor.
  (*u.world.get_resource_mut<quorvel_ui::UiScale>()).value = 2.0f;
  u.frame();
  EXPECT_EQ(u.computed(e).size, both.measure(2, LineBreak::WordBoundary).max_content);
  (*u.world.get_resource_mut<quorvel_ui::UiScale>()).value = 1.0f;
  // Settles the world at factor 1 again, since the later expectation is measured at that factor.
  u.frame();

  // A span's change reaches its block through the hierarchy.
  u.world.get_mut<quorvel_text::TextSpan>(span)->text = " jumps over";
  u.frame();
  EXPECT_EQ(u.computed(e).size, Oracle("fox jumps over").measure(1, LineBreak::WordBoundary).max_content);

  // A font still loading: no measure, no glyphs, and another try every frame until it arrives.
  const auto later = quorvel_asset::AssetId<quorvel_text::Font>(quorvel_asset::id::Uuid::from_u128(0x51, 0x66));
  u.world.get_mut<quorvel_text::TextFont>(e)->font = quorvel_asset::Handle<quorvel_text::Font>::weak(later);
  u.frame();
  // The second frame changes nothing, so the first flag still being set afterwards shows that the
  // node keeps waiting instead of giving up after one try.
  u.frame();
  EXPECT_EQ(*u.world.get<TextNodeFlags>(e), (TextNodeFlags{true, false}));
  auto bytes = ::text::default_font();
  // The font arrives under the id that the weak handle already names. The text entity itself is
  // not touched, so the retry has to come from its flag.
  u.world.resource<quorvel_asset::Assets<quorvel_text::Font>>().insert(
      later, quorvel_text::Font::from_bytes({bytes.begin(), bytes.end()}).value());
  u.frame();
  EXPECT_EQ(*u.world.get<TextNodeFlags>(e), (TextNodeFlags{false, false}));
  EXPECT_FALSE(u.world.get<TextLayoutInfo>(e)->glyphs.empty());
}

TEST(UiText, ANodeWithoutACameraIsNeverMeasured) {
  UiWorld u;
  u.enable_text();
  // The only camera draws to a window that is not the primary one: there is no default camera.
  const Entity other = u.world.spawn(std::tuple{quorvel_window::window::Window{}}).id();
  // Redirected before the first frame, so no earlier layout can have left a measure or glyphs
  // behind.
  u.world.get_mut<quorvel_render::camera::camera::Camera>(u.camera)->target =
      quorvel_render::camera::camera::RenderTarget::window(other);
  const Entity e = text_in_row(u, kSentence, LineBreak::WordBoundary, 100);
  u.frame();
  // Both flags stay set here, whereas the missing font left only the first one set.
  EXPECT_EQ(*u.world.get<TextNodeFlags>(e), (TextNodeFlags{true, true}));
  EXPECT_FALSE(u.world.get<quorvel_ui::ContentSize>(e)->measure.has_value());
  EXPECT_TRUE(u.world.get<TextLayoutInfo>(e)->glyphs.empty());
}

}  // namespace
}  // namespace ui_text_widget_test
