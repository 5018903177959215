// How interface items of one camera are cut into batches by image, and what cameras the
// interface is drawn over: 2D and 3D cameras, viewports, and cameras without an interface view.
#include <gtest/gtest.h>

#include <functional>

#include "quorvel_hierarchy/child_builder.hpp"
#include "ui_render_app.hpp"

namespace ui_batch_test {
namespace {

using namespace ui_render_test;
using quorvel_ui::ImageNode;
using quorvel_ui::render::TransparentUi;
using quorvel_ui::ui_node::BackgroundColor;

constexpr Rgba8 kClear{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

class UiBatch : public render_test::RenderAppTest {};

// A and B are image nodes with different textures, Plain has only a background colour, and the two
// Slice kinds go through the sliced image mode. Every kind spawns exactly one node.
struct Piece {
  enum Kind { A, B, Plain, SliceA, SliceDefault } kind;
};

// Children of one row, in stacking order; each 8 x 8, side by side.
struct Row {
  // Held by reference, so the app must be declared before the row and outlive it.
  UiRenderApp& app;
  // Has no background, border or image of its own, so it adds no item and batch_lengths gives one
  // entry for each piece.
  Entity root;
  // Solid red and solid green, so the colour read back tells which image a piece was drawn with,
  // wherever in the piece it is sampled.
  quorvel_asset::Handle<Image> a, b;
  // Left edge of the next piece, relative to the root. The root is 64 wide, so eight pieces fit.
  float x = 0;
  explicit Row(UiRenderApp& s)
      : app(s),
        root(s.spawn(UiRenderApp::box(0, 0, 64, 8))),
        a(s.image(2, 2, {kRed, kRed, kRed, kRed})),
        b(s.image(2, 2, {kGreen, kGreen, kGreen, kGreen})) {}
  // The order of the calls is the order of the children and so the draw order, which decides what
  // can share a batch.
  void add(Piece::Kind kind) {
    auto n = UiRenderApp::box(x, 0, 8, 8);
    x += 8;
    Entity e;
    ImageNode image;
    quorvel_sprite::sprite::TextureSlicer slicer;
    // With a border of 0 there are no corners or sides to keep, only a centre. Each sliced piece
    // then adds one to its batch's length.
    slicer.border = quorvel_sprite::sprite::BorderRect::square(0);
    switch (kind) {
      case Piece::A:
        image.image = a;
        e = app.spawn(n, image);
        break;
      case Piece::B:
        image.image = b;
        e = app.spawn(n, image);
        break;
      case Piece::Plain: e = app.spawn(n, BackgroundColor{lin(0, 0, 1)}); break;
      case Piece::SliceA:
        image.image = a;
        image.image_mode = quorvel_ui::widget::image::NodeImageMode::sliced(slicer);
        e = app.spawn(n, image);
        break;
      case Piece::SliceDefault:
        // No image is added for this one: it names the default id, and the test expects it to draw
        // white.
        image.image = quorvel_asset::Handle<Image>::weak(quorvel_asset::AssetId<Image>());
        image.image_mode = quorvel_ui::widget::image::NodeImageMode::sliced(slicer);
        e = app.spawn(n, image);
        break;
    }
    quorvel_hierarchy::child_builder::attach_child(app.main(), root, e);
  }
  // The batch range lengths of the camera's items, in draw order.
  std::vector<std::uint32_t> batch_lengths() {
    // The phases are keyed by the camera's render entity, not by its main world entity, so call
    // this after a frame.
    const Entity render_camera = app.main().get<quorvel_render::sync_world::RenderEntity>(app.camera)->id();
    auto& phases = app.rw().resource<quorvel_render::render_phase::ViewSortedRenderPhases<TransparentUi>>();
    std::vector<std::uint32_t> out;
    // The first item of a batch carries the whole range and the items that joined it have length
    // 0. Two A pieces in a row therefore read 2, 0.
    for (const TransparentUi& item : phases.get(render_camera)->items)
      out.push_back(item.instance_range.end - item.instance_range.start);
    return out;
  }
};

TEST_F(UiBatch, ItemsShareADrawWhileTheirImageAllowsIt) {
  using K = Piece::Kind;
  struct Case {
    std::vector<K> pieces;
    std::vector<std::uint32_t> lengths;
    std::vector<Rgba8> colours;
    const char* what;
  };
  // In the first case the second A joins the first (2, 0), B cuts and Plain joins it (2, 0), and
  // the last A cannot go back to the earlier batch past B, so it stands alone (1). In the third
  // case Plain does cut, because the open batch holds slices.
  const std::vector<Case> cases = {
      {{K::A, K::A, K::B, K::Plain, K::A},
       {2, 0, 2, 0, 1},
       {kRed, kRed, kGreen, kBlue, kRed},
       "a change of image cuts; untextured quads join the open batch"},
      {{K::Plain, K::A, K::Plain}, {3, 0, 0}, {kBlue, kRed, kBlue}, "an untextured batch takes the first image"},
      {{K::SliceA, K::SliceA, K::Plain, K::SliceA},
       {2, 0, 1, 1},
       {kRed, kRed, kBlue, kRed},
       "slices of one image share a draw until another kind of item"},
      {{K::SliceA, K::SliceDefault, K::SliceDefault, K::SliceA},
       {1, 2, 0, 1},
       {kRed, kWhite, kWhite, kRed},
       "a slice of the default image keeps its own batch"},
  };
  for (const Case& c : cases) {
    // A new app for each case, so the phase holds the items of this case alone.
    UiRenderApp s(64, 8);
    Row row(s);
    for (K k : c.pieces) row.add(k);
    auto p = s.frame();
    EXPECT_EQ(row.batch_lengths(), c.lengths) << c.what;
    // Piece i covers x from 8i to 8i + 7 and is sampled inside it: piece 2 at x 20. This shows
    // that sharing a draw did not change what a piece looks like.
    for (std::size_t i = 0; i < c.colours.size(); ++i)
      EXPECT_TRUE(near(s.at(p, std::uint32_t(i * 8 + 4), 4), c.colours[i])) << c.what << ", piece " << i;
  }
}

TEST_F(UiBatch, TheInterfaceIsDrawnOverTwoAndThreeDimensionalCameras) {
  for (auto [kind, hdr, what] :
       std::vector<std::tuple<CameraKind, bool, const char*>>{{CameraKind::Camera2d, false, "2D camera"},
                                                              {CameraKind::Camera3d, false, "3D camera"},
                                                              {CameraKind::Camera2d, true, "2D HDR camera"},
                                                              {CameraKind::Camera3d, true, "3D HDR camera"}}) {
    UiRenderApp s(32, 16, {0, 0, 0, 1}, kind);
    // Set before the first frame, so the camera is never drawn with the other setting.
    s.main().get_mut<quorvel_render::camera::Camera>(s.camera)->hdr = hdr;
    s.spawn(UiRenderApp::box(4, 4, 8, 4), BackgroundColor{lin(1, 0, 0)});
    auto p = s.frame();
    EXPECT_TRUE(near(s.at(p, 5, 5), kRed)) << what;
    EXPECT_TRUE(near(s.at(p, 20, 5), kClear)) << what;
    // The camera's render entity names its interface view, a pixel-space projection of the target.
    const Entity render_camera = s.main().get<quorvel_render::sync_world::RenderEntity>(s.camera)->id();
    const auto* link = s.rw().get<quorvel_ui::render::DefaultCameraView>(render_camera);
    // Stops the whole test, not just this camera, since the next line reads through the pointer.
    ASSERT_NE(link, nullptr) << what;
    EXPECT_FALSE(link->entity == render_camera) << what;
  }
}

TEST_F(UiBatch, ViewportsPlaceTheInterface) {
  UiRenderApp s(32, 16);
  s.spawn(UiRenderApp::box(0, 0, 4, 4), BackgroundColor{lin(0, 1, 0)});
  // The node was placed at (0, 0) without regard to the viewport; only the camera changes here,
  // before the frame is drawn.
  auto& camera = *s.main().get_mut<quorvel_render::camera::Camera>(s.camera);
  // The lower right quarter of the 32 x 16 target. The 4 x 4 node at the interface's origin then
  // lands on x 16 to 19 and y 8 to 11.
  camera.viewport = quorvel_render::camera::Viewport{{16, 8}, {16, 8}, {}};
  auto p = s.frame();
  EXPECT_TRUE(near(s.at(p, 17, 9), kGreen)) << "node at the viewport's origin";
  EXPECT_FALSE(near(s.at(p, 1, 1), kGreen)) << "nothing at the target's origin";

  const auto view = quorvel_ui::render::ui_camera_view(16, 8, 16, 8, false);
  EXPECT_EQ(view.viewport, (std::array<std::uint32_t, 4>{16, 8, 16, 8}));
  // The projection takes pixels counted from the viewport's own corner, not the target's. Its far
  // corner (16, 8) must reach the right and bottom edges of clip space, with y at -1 because
  // pixels count downwards and clip space upwards.
  const quorvel_math::Vec4 far_corner = view.clip_from_view * quorvel_math::Vec4{16, 8, 0, 1};
  EXPECT_FLOAT_EQ(far_corner.x, 1.0f);
  EXPECT_FLOAT_EQ(far_corner.y, -1.0f);
}

TEST_F(UiBatch, AntiAliasingSoftensCurvedEdgesOnlyWhenOn) {
  for (bool aa : {false, true}) {
    UiRenderApp s(16, 16, {0, 0, 0, 1}, CameraKind::Camera2d, aa);
    // A radius of half the side makes a disc. Its box lies on whole texels, so in-between shades
    // can come only from the curve.
    s.spawn(UiRenderApp::box(2, 2, 12, 12), BackgroundColor{lin(1, 1, 1)},
            quorvel_ui::ui_node::BorderRadius::all(Val::px(6)));
    auto p = s.frame();
    int partial = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        // White on black has equal channels, so red alone is enough. The margin of 8 at both ends
        // keeps small rounding differences from counting as blended.
        const int v = s.at(p, x, y)[0];
        if (v > 8 && v < 247) ++partial;
      }
    if (aa) {
      EXPECT_GT(partial, 8) << "the disc's rim is blended";
    } else {
      EXPECT_EQ(partial, 0) << "hard edges";
    }
  }
}

TEST_F(UiBatch, GlyphRunsOfOneSpanAndAtlasAreOneItem) {
  UiRenderApp s(32, 8);
  // All white, so a glyph shows its span's text colour unchanged.
  auto atlas_image = s.image(4, 4, std::vector<Rgba8>(16, kWhite));
  quorvel_sprite::TextureAtlasLayout layout;
  layout.size = {4, 4};
  layout.textures = {{{0, 0}, {4, 4}}};
  auto atlas = s.main().resource<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>().add(layout);
  // A span is an entity of its own that carries the colour. A glyph reaches it through its span
  // index into the block's entities: 0 is red, 1 is green.
  const Entity red = s.main().spawn(std::tuple{quorvel_text::text::TextColor{lin(1, 0, 0)}}).id();
  const Entity green = s.main().spawn(std::tuple{quorvel_text::text::TextColor{lin(0, 1, 0)}}).id();
  quorvel_text::text::ComputedTextBlock block;
  block.entities = {{red, 0}, {green, 1}};
  quorvel_text::pipeline::TextLayoutInfo info;
  // The last glyph returns to span 0 but does not rejoin the first run, because only neighbours
  // are merged.
  const std::size_t spans[] = {0, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    quorvel_text::glyph::PositionedGlyph g;
    g.position = {float(i * 8 + 2), 4};
    g.size = {4, 4};
    // The glyphs hold weak handles, so atlas_image and atlas must stay in scope until the frame is
    // drawn.
    g.atlas_info.texture = quorvel_asset::Handle<Image>::weak(atlas_image.id());
    g.atlas_info.texture_atlas = quorvel_asset::Handle<quorvel_sprite::TextureAtlasLayout>::weak(atlas.id());
    g.span_index = spans[i];
    info.glyphs.push_back(g);
  }
  s.spawn(UiRenderApp::box(0, 0, 32, 8), std::move(block), std::move(info));
  auto p = s.frame();
  const Entity render_camera = s.main().get<quorvel_render::sync_world::RenderEntity>(s.camera)->id();
  auto& phases = s.rw().resource<quorvel_render::render_phase::ViewSortedRenderPhases<TransparentUi>>();
  std::vector<std::uint32_t> lengths;
  for (const TransparentUi& item : phases.get(render_camera)->items)
    lengths.push_back(item.instance_range.end - item.instance_range.start);
  // The range counts items, not glyphs: four glyphs make three items, and all three share the
  // first one's batch because they use one atlas image.
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{3, 0, 0})) << "runs A A, B, A: three items in one batch";
  const Rgba8 want[] = {kRed, kRed, kGreen, kRed};
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(s.at(p, std::uint32_t(i * 8 + 2), 4), want[i])) << "glyph " << i;
  EXPECT_TRUE(near(s.at(p, 6, 4), kClear)) << "between glyphs";
}

// An unchanged text node keeps the glyphs it was extracted with and draws the same frame; a
// change of its layout, its span colours or its place takes them again and draws the new text.
TEST_F(UiBatch, AnUnchangedTextKeepsItsGlyphsAndAChangedOneIsTakenAgain) {
  UiRenderApp s(32, 8);
  auto atlas_image = s.image(4, 4, std::vector<Rgba8>(16, kWhite));
  quorvel_sprite::TextureAtlasLayout layout;
  layout.size = {4, 4};
  layout.textures = {{{0, 0}, {4, 4}}};
  auto atlas = s.main().resource<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>().add(layout);
  const Entity red = s.main().spawn(std::tuple{quorvel_text::text::TextColor{lin(1, 0, 0)}}).id();
  quorvel_text::text::ComputedTextBlock block;
  block.entities = {{red, 0}};
  quorvel_text::pipeline::TextLayoutInfo info;
  for (int i = 0; i < 3; ++i) {
    quorvel_text::glyph::PositionedGlyph g;
    g.position = {float(i * 8 + 2), 4};
    g.size = {4, 4};
    g.atlas_info.texture = quorvel_asset::Handle<Image>::weak(atlas_image.id());
    g.atlas_info.texture_atlas = quorvel_asset::Handle<quorvel_sprite::TextureAtlasLayout>::weak(atlas.id());
    info.glyphs.push_back(g);
  }
  const Entity text = s.spawn(UiRenderApp::box(0, 0, 32, 8), std::move(block), std::move(info));
  const auto& kept = s.rw().resource<quorvel_ui::render::KeptUiGlyphs>();
  // Looks the entry up by the text's main world entity on each call, so it reads what the latest
  // frame left. The first call must follow a frame.
  auto set = [&]() -> const quorvel_ui::render::KeptUiGlyphSet& { return kept.sets.at(text); };
  const auto first = s.frame();
  // The number of the extraction that last took this text's glyphs, compared below with the
  // running number in kept.extraction.
  const std::uint64_t taken = set().extracted;
  const auto again = s.frame();
  EXPECT_EQ(set().extracted, taken) << "unchanged, it is not extracted again";
  // The running number has moved on, so the equal stamp above means the text was passed over, not
  // that no extraction ran.
  EXPECT_GT(kept.extraction, taken);
  EXPECT_EQ(again, first);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(near(s.at(again, std::uint32_t(i * 8 + 2), 4), kRed)) << "glyph " << i;

  // The cases run in order on the same app and their changes add up. Two glyphs remain after the
  // first, they turn blue in the second, and the third moves those blue glyphs from x 2 and 10 to
  // 10 and 18.
  const struct {
    const char* name;
    std::function<void()> change;
    Rgba8 want[4];  // at x 2, 10, 18, 26
  } cases[] = {
      {"its layout",
       [&] { s.main().get_mut<quorvel_text::pipeline::TextLayoutInfo>(text)->glyphs.pop_back(); },
       {kRed, kRed, kClear, kClear}},
      {"its colour",
       [&] { s.main().get_mut<quorvel_text::text::TextColor>(red)->color = lin(0, 0, 1); },
       {kBlue, kBlue, kClear, kClear}},
      {"its place",
       [&] { s.main().get_mut<quorvel_ui::ui_node::Node>(text)->left = quorvel_ui::Val::px(8); },
       {kClear, kBlue, kBlue, kClear}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read before the change and anew for each case, since every case must raise the stamp above
    // the one the previous case left.
    const std::uint64_t last = set().extracted;
    c.change();
    const auto p = s.frame();
    EXPECT_GT(set().extracted, last);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(s.at(p, std::uint32_t(i * 8 + 2), 4), c.want[i])) << "at " << i;
  }
}

}  // namespace
}  // namespace ui_batch_test
