// 2D text in a headless app: what a new block carries, which changes lay it out again, fonts
// that arrive late or go away, broken hierarchies, bounds and the window's scale factor.
#include <gtest/gtest.h>

#include <functional>

#include "quorvel_render/primitives.hpp"
#include "quorvel_utils/testing.hpp"
#include "text_app.hpp"

namespace text2d_test {
namespace {

using namespace text_test;
using quorvel_render::primitives::Aabb;
using quorvel_render::view::visibility::NoFrustumCulling;

TEST(Text2d, ANewBlockBringsItsComponentsAndIsShapedOnce) {
  TextApp a;
  Entity e = a.text("hi");
  auto& w = a.world();
  EXPECT_TRUE(w.get<TextLayout>(e) && w.get<TextFont>(e) && w.get<TextColor>(e) && w.get<TextBounds>(e));
  EXPECT_TRUE(w.get<quorvel_sprite::Anchor>(e) && w.get<quorvel_sprite::SpriteSource>(e));
  EXPECT_TRUE(w.get<quorvel_render::view::visibility::Visibility>(e) &&
              w.get<quorvel_render::view::visibility::ViewVisibility>(e) &&
              w.get<quorvel_render::view::visibility::InheritedVisibility>(e));
  EXPECT_TRUE(w.get<quorvel_transform::components::transform::Transform>(e) &&
              w.get<quorvel_transform::components::global_transform::GlobalTransform>(e));
  ASSERT_TRUE(w.get<ComputedTextBlock>(e) && w.get<TextLayoutInfo>(e));
  // The block is marked as needing layout before the first update, and that update clears the
  // mark.
  EXPECT_TRUE(w.get<ComputedTextBlock>(e)->needs_rerender);
  a.update();
  EXPECT_TRUE(a.laid_out(e));
  EXPECT_FALSE(w.get<ComputedTextBlock>(e)->needs_rerender);
  // The built-in font at 20: 12.3 pixels a glyph, 24 a line.
  EXPECT_EQ(w.get<TextLayoutInfo>(e)->size, (quorvel_math::Vec2{25, 24}));
  EXPECT_EQ(w.get<TextLayoutInfo>(e)->glyphs.size(), 2u);
  const Aabb* box = w.get<Aabb>(e);
  ASSERT_TRUE(box);
  // Half of the rounded 25 x 24 size, not of the exact 24.6 pixel width.
  EXPECT_EQ(box->half_extents, quorvel_math::Vec3A(12.5f, 12, 0));
  a.update();
  // laid_out speaks for the latest update alone: with nothing changed, the second one leaves the
  // block as it is.
  EXPECT_FALSE(a.laid_out(e));
}

TEST(Text2d, OnlyChangesOfTextFontsLayoutBoundsOrTreeLayTheBlockOutAgain) {
  // A chain, each the child of the one before. A change at a11 has to reach the root through two
  // spans in between.
  struct Tree {
    Entity root, a, a1, a11;
  };
  // Colours are the changes that must not cause a layout, at the root or deep down, since they
  // move no glyph. Changes of the tree itself count like changes of text.
  const struct {
    const char* what;
    std::function<void(TextApp&, const Tree&)> change;
    bool laid_out;
  } cases[] = {
      {"nothing", [](TextApp&, const Tree&) {}, false},
      {"root colour", [](TextApp& a, const Tree& t) { a.get<TextColor>(t.root).color = quorvel_color::Color(quorvel_color::color::LinearRgba{1, 0, 0, 1}); }, false},
      {"span colour", [](TextApp& a, const Tree& t) { a.get<TextColor>(t.a11).color = quorvel_color::Color(quorvel_color::color::LinearRgba{1, 0, 0, 1}); }, false},
      {"root text", [](TextApp& a, const Tree& t) { a.get<Text2d>(t.root).text = "x"; }, true},
      {"deep span text", [](TextApp& a, const Tree& t) { a.get<TextSpan>(t.a11).text = "x"; }, true},
      {"deep span font", [](TextApp& a, const Tree& t) { a.get<TextFont>(t.a11).font_size = 30.0f; }, true},
      {"layout", [](TextApp& a, const Tree& t) { a.get<TextLayout>(t.root).justify = JustifyText::Right; }, true},
      {"bounds", [](TextApp& a, const Tree& t) { a.get<TextBounds>(t.root).width = 50.0f; }, true},
      {"new span", [](TextApp& a, const Tree& t) { a.span(t.a1, "new"); }, true},
      {"span moved", [](TextApp& a, const Tree& t) {
         // Takes a11 from under a1 and makes it a direct child of the root. No text changes, only
         // the place of the span in the tree.
         quorvel_hierarchy::child_builder::attach_child(a.world(), t.root, t.a11);
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextApp a;
    Tree t;
    t.root = a.text("root ");
    t.a = a.span(t.root, "a ");
    t.a1 = a.span(t.a, "a1 ");
    t.a11 = a.span(t.a1, "a11");
    // Lets the layout caused by spawning pass first, so that what is seen after the change comes
    // from the change alone.
    a.update(2);
    c.change(a, t);
    a.update();
    EXPECT_EQ(a.laid_out(t.root), c.laid_out);
  }
}

TEST(Text2d, SpansAreReadDepthFirstAndAChildThatIsNoSpanHidesItsSubtree) {
  TextApp a;
  Entity root = a.text("r");
  Entity sa = a.span(root, "a");
  a.span(sa, "b");
  a.span(sa, "c");
  // An entity without a TextSpan. The span attached below it is not reached, though the walk goes
  // on with its sibling "d".
  Entity plain = a.world().spawn(std::tuple{}).id();
  quorvel_hierarchy::child_builder::attach_child(a.world(), root, plain);
  a.span(plain, "hidden");
  a.span(root, "d");
  a.update();
  std::vector<std::size_t> depths;
  for (const auto& te : a.world().get<ComputedTextBlock>(root)->entities) depths.push_back(te.depth);
  // In reading order r, a, b, c, d: the children of "a" come before its sibling, and "hidden" adds
  // neither an entity nor a glyph.
  EXPECT_EQ(depths, (std::vector<std::size_t>{0, 1, 2, 2, 1}));
  EXPECT_EQ(a.world().get<TextLayoutInfo>(root)->glyphs.size(), 5u);
}

TEST(Text2d, ABlockWaitsForItsFontAndIsLaidOutTheFrameItArrives) {
  TextApp a;
  TextFont font;
  // The handle names an id that has no font yet, so layout fails until one is inserted under that
  // id.
  font.font = Handle<Font>::weak(font_id(5));
  Entity e = a.text("late", font);
  a.update(3);
  EXPECT_TRUE(a.laid_out(e));  // tried again every frame
  EXPECT_TRUE(a.world().get<TextLayoutInfo>(e)->glyphs.empty());
  // A waiting block still gets a bounding box, one of zero size.
  EXPECT_EQ(a.world().get<Aabb>(e)->half_extents, quorvel_math::Vec3A(0, 0, 0));
  EXPECT_TRUE(a.world().resource<text2d::PendingBlocks>().entities.contains(e));
  a.fonts().insert(font_id(5), load_font(kDejaVu + "DejaVuSans.ttf"));
  a.update();
  EXPECT_EQ(a.world().get<TextLayoutInfo>(e)->glyphs.size(), 4u);
  EXPECT_GT(a.world().get<Aabb>(e)->half_extents.x, 0.0f);
  // Once laid out, the block leaves the pending set. Otherwise it would be laid out again each
  // frame, which the last check rules out.
  EXPECT_FALSE(a.world().resource<text2d::PendingBlocks>().entities.contains(e));
  a.update();
  EXPECT_FALSE(a.laid_out(e));
}

// The pending set outlives the frame, so a despawned entity has to be taken out of it or it would
// stay there with no block left to lay out.
TEST(Text2d, ABlockDespawnedWhileWaitingForItsFontLeavesThePendingSet) {
  TextApp a;
  TextFont font;
  font.font = Handle<Font>::weak(font_id(6));
  Entity e = a.text("gone", font);
  a.update();
  ASSERT_TRUE(a.world().resource<text2d::PendingBlocks>().entities.contains(e));
  a.world().despawn(e);
  a.update();
  EXPECT_TRUE(a.world().resource<text2d::PendingBlocks>().entities.empty());
}

TEST(Text2d, RemovingAFontLaysItsTextOutAgainWithoutItsGlyphsAndDropsItsAtlases) {
  TextApp a;
  a.fonts().insert(font_id(7), load_font(kDejaVu + "DejaVuSans.ttf"));
  TextFont font;
  font.font = Handle<Font>::weak(font_id(7));
  Entity e = a.text("soon gone", font);
  Entity other = a.text("stays");
  // The root uses the built-in font and only its span uses the font that is removed.
  Entity mixed = a.text("mixed ");
  a.span(mixed, "span", font);
  // Its only span in the font is empty and shows no glyph of it.
  Entity empty_span = a.text("", font);
  a.span(empty_span, "x");
  a.update();
  ASSERT_EQ(a.world().get<TextLayoutInfo>(e)->glyphs.size(), 9u);
  a.update();
  // Taken while the font's atlases still exist, for comparison after the removal.
  const std::size_t images = a.images().len();
  a.fonts().remove(font_id(7));
  // Only the blocks that show the font are laid out again.
  int e_frames = 0, mixed_frames = 0;
  // The frames are added up, so the test does not depend on which of the three sees the new
  // layout. The two unaffected blocks are checked in each frame.
  for (int frame = 0; frame < 3; ++frame) {
    a.update();
    e_frames += a.laid_out(e);
    mixed_frames += a.laid_out(mixed);
    EXPECT_FALSE(a.laid_out(other)) << "frame " << frame;
    EXPECT_FALSE(a.laid_out(empty_span)) << "frame " << frame;
  }
  EXPECT_GT(e_frames, 0);
  EXPECT_GT(mixed_frames, 0);
  // The root's own glyphs vanish as well, though its font is still there: one span without its
  // font fails the whole block.
  EXPECT_TRUE(a.world().get<TextLayoutInfo>(mixed)->glyphs.empty());
  EXPECT_TRUE(a.world().get<TextLayoutInfo>(e)->glyphs.empty());
  EXPECT_FALSE(a.world().resource<FontAtlasSets>().sets.contains(font_id(7)));
  EXPECT_LT(a.images().len(), images);  // its atlas images went with the set
  EXPECT_EQ(a.world().get<TextLayoutInfo>(other)->glyphs.size(), 5u);
  // The same id makes the weak handles find a font again, and the waiting block gets back its nine
  // glyphs in the next update.
  a.fonts().insert(font_id(7), load_font(kDejaVu + "DejaVuSans.ttf"));
  a.update();
  EXPECT_EQ(a.world().get<TextLayoutInfo>(e)->glyphs.size(), 9u);
}

TEST(Text2d, ParentAndChildrenCyclesEndAtTheDepthGuardWithAWarning) {
  // Starts before the app exists, so warnings from the update below are caught.
  quorvel_utils::testing::ScopedLogCapture capture(quorvel_utils::log::LevelFilter::Warn);
  TextApp a;
  // Two spans that are each other's parent, as a hand-edited scene can say.
  Entity s1 = a.world().spawn(std::tuple{TextSpan{"x"}}).id();
  Entity s2 = a.world().spawn(std::tuple{TextSpan{"y"}}).id();
  // Going up from either span never reaches a root, so the search for the block to lay out has to
  // stop by itself.
  a.world().entity_mut(s1).insert(quorvel_hierarchy::components::parent::Parent{s2});
  a.world().entity_mut(s2).insert(quorvel_hierarchy::components::parent::Parent{s1});
  // A root whose span lists itself among its children.
  Entity root = a.text("r");
  Entity looped = a.span(root, "l");
  // Replaces the span's children with the span itself. The walk down from the root then meets the
  // same span at each further depth.
  a.world().entity_mut(looped).insert(
      quorvel_hierarchy::components::children::Children{quorvel_hierarchy::components::children::ChildList{looped}});
  a.update();
  auto has = [&](std::string_view part) {
    for (const auto& m : capture->messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("its Parent chain probably loops"));
  EXPECT_TRUE(has("its Children probably loop"));
  // Depths 0 to kMaxSpanDepth are each visited once: the root, then the looping span again and
  // again until the guard ends the walk.
  EXPECT_EQ(a.world().get<ComputedTextBlock>(root)->entities.size(), quorvel_text::text::kMaxSpanDepth + 1);
}

// The centre is the anchor times the size, negated. For {0.25, -0.5} and 40 x 20 that is {-10,
// 10}; the bottom left, {-0.5, -0.5}, gives {20, 10}. The half extents do not depend on the
// anchor.
TEST(Text2d, BoundsCentreOnTheAnchoredBox) {
  using quorvel_sprite::Anchor;
  const struct {
    Anchor anchor;
    quorvel_math::Vec3A center;
  } cases[] = {
      {Anchor::custom_at({0.25f, -0.5f}), {-10, 10, 0}},
      {Anchor::of(Anchor::Kind::BottomLeft), {20, 10, 0}},
      {Anchor::of(Anchor::Kind::Center), {0, 0, 0}},
      {Anchor::of(Anchor::Kind::TopRight), {-20, -10, 0}},
  };
  TextApp a;
  std::vector<Entity> entities;
  for (const auto& c : cases) {
    TextLayoutInfo info;
    info.size = {40, 20};
    // Spawned with a layout size and an anchor but no text, so the box can only come from these
    // two.
    entities.push_back(a.world().spawn(std::tuple{std::move(info), c.anchor}).id());
  }
  TextLayoutInfo info;
  info.size = {40, 20};
  Entity unculled = a.world().spawn(std::tuple{std::move(info), Anchor{}, NoFrustumCulling{}}).id();
  a.update();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Aabb* box = a.world().get<Aabb>(entities[i]);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->center, cases[i].center);
    EXPECT_EQ(box->half_extents, quorvel_math::Vec3A(20, 10, 0));
  }
  // An entity that opts out of frustum culling gets no box at all.
  EXPECT_FALSE(a.world().get<Aabb>(unculled));
}

TEST(Text2d, TheWindowScaleFactorScalesShapingButNotTheLogicalSize) {
  auto lay_out = [](float scale) {
    TextApp a;
    // At scale 1 no window is made, so this run also covers the factor used without one.
    if (scale != 1.0f) a.window(scale);
    Entity e = a.text("aaa bbb ccc");
    a.get<TextBounds>(e).width = 100.0f;
    a.update();
    // Returns a copy, since the app and its world end with this call.
    return *a.world().get<TextLayoutInfo>(e);
  };
  const TextLayoutInfo one = lay_out(1.0f), two = lay_out(2.0f);
  // At 12.3 pixels a glyph "aaa bbb" takes 86.1, rounded up to 87, and all eleven glyphs would
  // need 135.3, more than the 100 allowed. Two lines of 24 make 48.
  EXPECT_EQ(one.size, (quorvel_math::Vec2{87, 48}));  // "aaa bbb" and "ccc"
  // The same up to the rounding up of the physical size.
  EXPECT_NEAR(two.size.x, one.size.x, 1.0f);
  EXPECT_EQ(two.size.y, one.size.y);
  ASSERT_EQ(one.glyphs.size(), two.glyphs.size());
  for (std::size_t i = 0; i < one.glyphs.size(); ++i) {
    // Glyph positions stay in physical pixels, so they double with the scale while the size above
    // is divided back to logical pixels.
    EXPECT_NEAR(two.glyphs[i].position.x, 2 * one.glyphs[i].position.x, 1.0f);
    EXPECT_NEAR(two.glyphs[i].position.y, 2 * one.glyphs[i].position.y, 1.0f);
  }
}

}  // namespace
}  // namespace text2d_test
