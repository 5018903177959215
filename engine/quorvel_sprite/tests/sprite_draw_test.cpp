// Sprites drawn by a 2D camera into a 32 x 16 texture on lavapipe and read back. One world
// unit is one pixel: world (x, y) is texel (x + 16, 8 - y).
#include <gtest/gtest.h>

#include "quorvel_render/render_phase/pass_recorder.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"
#include "sprite_app.hpp"

namespace sprite_draw_test {
namespace {

using namespace sprite_test;
using quorvel_sprite::Anchor;
using quorvel_sprite::Sprite;
using quorvel_sprite::Vec2;

// Channels of 0 and 255 are the same in linear and sRGB form, so these colours can be compared
// with the bytes read back without conversion.
constexpr Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kBlack{0, 0, 0, 255};

// 4 x 4 texels in 2 x 2 blocks: red top left, green top right, blue bottom left, white bottom right.
std::vector<Rgba8> quadrants() {
  std::vector<Rgba8> t;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) t.push_back(y < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite));
  return t;
}

class SpriteDraw : public render_test::RenderAppTest {};

// Five sprites share one image and one frame. Their texel rectangles do not overlap, so each probe
// speaks for one sprite or for the bare background beside it.
TEST_F(SpriteDraw, AnchorsFlipsSizesAndAtlasCellsPlaceTheImage) {
  SpriteApp s(32, 16);
  auto image = s.image(4, 4, quadrants());
  // Bottom-left anchor at the origin: the quad spans texels 16..23 x 0..7.
  Sprite anchored = Sprite::from_image(image);
  anchored.custom_size = Vec2{8, 8};
  // World y points up and texel y points down: the quad covers world y 0 to 8, which is texel rows
  // 0 to 7, just above the middle of the texture.
  anchored.anchor = Anchor::of(Anchor::Kind::BottomLeft);
  s.spawn(anchored, {0, 0, 0});
  // Centred at (-12, 4), mirrored left to right: texels 0..7 x 0..7.
  Sprite flipped = Sprite::from_image(image);
  flipped.custom_size = Vec2{8, 8};
  flipped.flip_x = true;
  s.spawn(flipped, {-12, 4, 0});
  // Mirrored top to bottom, centred at (-4, -4): texels 8..15 x 8..15.
  Sprite upside = Sprite::from_image(image);
  upside.custom_size = Vec2{8, 8};
  upside.flip_y = true;
  s.spawn(upside, {-4, -4, 0});
  // The atlas cell of the white block, drawn at its own 2 x 2 size around (11, -5): texels 26..27 x 12..13.
  quorvel_sprite::TextureAtlasLayout layout;
  layout.size = {4, 4};
  // Cells are given in texels from the top left. Cell 1 is the white block and cell 0 the red one,
  // so a wrong index would show as a wrong colour.
  layout.textures = {{{0, 0}, {2, 2}}, {{2, 2}, {4, 4}}};
  auto layout_handle = s.main().resource<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>().add(layout);
  Sprite cell = Sprite::from_image(image);
  cell.texture_atlas = quorvel_sprite::TextureAtlas{layout_handle, 1};
  s.spawn(cell, {11, -5, 0});
  // No custom size: the whole image at its 4 x 4 pixels, top-right anchored at (16, 8): texels 28..31 x 0..3.
  Sprite natural = Sprite::from_image(image);
  natural.anchor = Anchor::of(Anchor::Kind::TopRight);
  s.spawn(natural, {16, 8, 0});

  auto p = s.frame();
  struct Probe {
    std::uint32_t x, y;
    Rgba8 want;
    const char* what;
  };
  // On the 8 x 8 sprites each block covers 4 x 4 texels, and the probes stay off the seams, where
  // linear filtering mixes two blocks. A flip swaps the colour at a probe: (1, 1) would be red
  // unmirrored and is green with flip_x. The sprites at natural size map texel to texel, so their
  // very corners can be probed.
  const std::vector<Probe> probes = {
      {17, 1, kRed, "anchored top left"},    {22, 1, kGreen, "anchored top right"},
      {17, 6, kBlue, "anchored bottom left"}, {22, 6, kWhite, "anchored bottom right"},
      {15, 4, kBlack, "left of anchored"},   {16, 8, kBlack, "below anchored"},
      {1, 1, kGreen, "flip x top left"},      {6, 6, kBlue, "flip x bottom right"},
      {9, 9, kBlue, "flip y top left"},       {14, 14, kGreen, "flip y bottom right"},
      {26, 12, kWhite, "atlas cell"},         {27, 13, kWhite, "atlas cell"},
      {25, 12, kBlack, "left of the cell"},   {28, 0, kRed, "natural size top left"},
      {31, 3, kWhite, "natural size bottom right"}, {27, 2, kBlack, "left of natural size"},
  };
  for (const Probe& probe : probes) EXPECT_TRUE(near(s.at(p, probe.x, probe.y), probe.want)) << probe.what;
}

// Three tinted sprites stand side by side over a blue background: half-transparent red, opaque
// with a mixed tint, and fully transparent. The pixels check the blending, and the render world's
// phase then shows that transparency does not keep a sprite out of the queue.
TEST_F(SpriteDraw, TintMultipliesAndAlphaBlendsOverTheBackground) {
  SpriteApp s(32, 16, {0, 0, 1, 1});
  auto white = s.image(1, 1, {kWhite});
  Sprite tinted = Sprite::from_image(white);
  tinted.custom_size = Vec2{8, 8};
  tinted.color = quorvel_color::color::Color(quorvel_color::color::LinearRgba{1, 0, 0, 0.5f});
  s.spawn(tinted, {-8, 0, 0});
  Sprite opaque = Sprite::from_image(white);
  opaque.custom_size = Vec2{8, 8};
  opaque.color = quorvel_color::color::Color(quorvel_color::color::LinearRgba{0.25f, 1, 0, 1});
  s.spawn(opaque, {8, 0, 0});
  Sprite clear = Sprite::from_image(white);
  clear.custom_size = Vec2{4, 4};
  clear.color = quorvel_color::color::Color(quorvel_color::color::LinearRgba{1, 1, 1, 0});
  // This 4 x 4 quad covers texels 14..17 x 6..9, while its neighbours cover columns 4..11 and
  // 20..27. The probe at (16, 8) therefore sees only this sprite over the background.
  const Entity invisible = s.spawn(clear, {0, 0, 1});
  auto p = s.frame();
  // Straight alpha: half the red over half the blue.
  EXPECT_TRUE(near(s.at(p, 8, 8), {srgb(0.5f), 0, srgb(0.5f), 255}));
  // The texture is white, so the tint comes through unchanged: linear 0.25 is stored as 137, and 1
  // as 255.
  EXPECT_TRUE(near(s.at(p, 24, 8), {srgb(0.25f), 255, 0, 255}));
  EXPECT_EQ(s.at(p, 16, 8), (Rgba8{0, 0, 255, 255}));
  // The sprite with alpha 0 changes no pixel, yet it is queued like any other the view sees.
  const auto& phases = s.rw().resource<
      quorvel_render::render_phase::ViewSortedRenderPhases<quorvel_core_pipeline::core_2d::Transparent2d>>();
  // There is one camera, so there must be one phase; taking the first entry below depends on that.
  ASSERT_EQ(phases.phases.size(), 1u);
  const auto& items = phases.phases.begin()->second.items;
  EXPECT_EQ(items.size(), 3u);
  std::size_t clear_items = 0;
  // An item carries the main-world entity beside the render-world one. The id returned by spawn
  // belongs to the main world, so that is the one to match.
  for (const auto& item : items) clear_items += item.entity.main_entity.entity == invisible ? 1 : 0;
  EXPECT_EQ(clear_items, 1u);
}

// The green sprite covers texel columns 14..21 at z 1 and the red one 12..19 at z 0. Column 19
// lies in both and must be green, while column 13 lies only in the red one and shows that it was
// drawn too.
TEST_F(SpriteDraw, HigherZIsDrawnOverLowerWhateverTheSpawnOrder) {
  SpriteApp s(32, 16);
  auto red = s.image(1, 1, {kRed});
  auto green = s.image(1, 1, {kGreen});
  for (int order = 0; order < 2; ++order) {
    std::vector<Entity> spawned;
    for (int k = 0; k < 2; ++k) {
      // Round 0 spawns the upper sprite first and round 1 spawns it second, so an order taken from
      // spawning would fail in one of them.
      const bool top = (k == order);
      Sprite sprite = Sprite::from_image(top ? green : red);
      sprite.custom_size = Vec2{8, 8};
      spawned.push_back(s.spawn(sprite, {top ? 2.0f : 0.0f, 0, top ? 1.0f : 0.0f}));
    }
    auto p = s.frame();
    EXPECT_TRUE(near(s.at(p, 19, 8), kGreen)) << "order " << order;
    EXPECT_TRUE(near(s.at(p, 13, 8), kRed)) << "order " << order;
    // The app is used for both rounds, so the first pair has to go before the second is drawn over
    // the same texels.
    for (Entity e : spawned) s.main().despawn(e);
  }
}

TEST_F(SpriteDraw, NineSliceKeepsCornersAndStretchesTheRest) {
  SpriteApp s(32, 16);
  // 6 x 6 texels in 2 x 2 blocks, nine colours.
  const std::vector<Rgba8> colours = {kRed, kGreen, kBlue, {255, 255, 0, 255}, kWhite, {255, 0, 255, 255},
                                      {0, 255, 255, 255}, {128, 0, 0, 255}, {0, 128, 0, 255}};
  std::vector<Rgba8> texels;
  // Integer division finds the block, counted row by row from the top left: texel (5, 2) gives 1 *
  // 3 + 2 = 5, the magenta block.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) texels.push_back(colours[(y / 2) * 3 + x / 2]);
  auto image = s.image(6, 6, texels);
  Sprite sliced = Sprite::from_image(image);
  sliced.custom_size = Vec2{24, 12};
  quorvel_sprite::TextureSlicer slicer;
  slicer.border = {2, 2, 2, 2};
  sliced.image_mode = quorvel_sprite::SpriteImageMode::sliced(slicer);
  s.spawn(sliced, {0, 0, 0});
  auto p = s.frame(4);
  // The quad spans texels 4..27 x 2..13; corners are 2 x 2, sides 20 long, the centre 20 x 8.
  // Probes keep clear of the edges where linear filtering reaches the next block.
  struct Probe {
    std::uint32_t x, y;
    std::size_t block;
  };
  // The last number indexes colours. Column 4 and row 2 are the first of the quad, columns 26 and
  // 27 belong to the right corners, and rows 12 and 13 to the bottom ones, so each of the nine
  // slices is probed at least once.
  const std::vector<Probe> probes = {{4, 2, 0},  {5, 3, 0},   {16, 2, 1}, {26, 3, 2}, {4, 8, 3}, {16, 8, 4},
                                     {15, 7, 4}, {27, 8, 5}, {4, 13, 6}, {16, 12, 7}, {27, 13, 8}};
  for (const Probe& probe : probes)
    EXPECT_TRUE(near(s.at(p, probe.x, probe.y), colours[probe.block], 3)) << probe.x << ", " << probe.y;
  // Column 3 lies just left of the quad, which starts at column 4.
  EXPECT_TRUE(near(s.at(p, 3, 8), kBlack));
}

// Sprites of one image can share a draw only while they are neighbours in depth order. The last
// red sprite must not join the first two, because the green one is drawn between them.
TEST_F(SpriteDraw, AChangeOfImageBreaksTheBatch) {
  SpriteApp s(32, 16);
  auto a = s.image(1, 1, {kRed});
  auto b = s.image(1, 1, {kGreen});
  // By depth: a, a, b, a.
  const std::vector<std::pair<quorvel_asset::Handle<Image>, float>> sprites = {{a, 0}, {a, 1}, {b, 2}, {a, 3}};
  // The depth also sets x, at -8, -4, 0 and 4, so the 2 x 2 quads stay apart.
  for (const auto& [image, z] : sprites) {
    Sprite sprite = Sprite::from_image(image);
    sprite.custom_size = Vec2{2, 2};
    s.spawn(sprite, {z * 4 - 8, 0, z});
  }
  // The pixels are not used here. The call runs the frames that fill the phase in the render
  // world.
  s.frame();
  const auto& phases =
      s.rw().resource<quorvel_render::render_phase::ViewSortedRenderPhases<quorvel_core_pipeline::core_2d::Transparent2d>>();
  ASSERT_EQ(phases.phases.size(), 1u);
  std::vector<std::uint32_t> lengths;
  for (const auto& item : phases.phases.begin()->second.items)
    lengths.push_back(item.instance_range.end - item.instance_range.start);
  // The first item of a run carries the instance count and the items merged into it carry 0: the
  // two reds give 2 and 0, then green and the last red give 1 each.
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{2, 0, 1, 1}));
}

// The camera sees world x from -16 to 16. Each sprite that should be invisible fails for one
// reason alone: the hidden one and the one on another layer stand where the visible one does, and
// the unculled one stands where the culled one does.
TEST_F(SpriteDraw, VisibilityFollowsTheFrustumLayersAndHierarchy) {
  SpriteApp s(32, 16);
  auto image = s.image(1, 1, {kWhite});
  Sprite sprite = Sprite::from_image(image);
  sprite.custom_size = Vec2{4, 4};
  const Entity inside = s.spawn(sprite, {0, 0, 0});
  const Entity outside = s.spawn(sprite, {40, 0, 0});
  // A 4 unit box centred at 18 runs from 16 to 20. Merely touching the plane counts as being
  // outside.
  const Entity touching = s.spawn(sprite, {18, 0, 0});  // its box ends on the frustum's right plane
  const Entity other_layer = s.spawn(sprite, {0, 0, 0});
  s.main().entity_mut(other_layer).insert(quorvel_render::view::visibility::RenderLayers::layer(1));
  const Entity hidden = s.spawn(sprite, {0, 0, 0});
  s.main().entity_mut(hidden).insert(quorvel_render::view::visibility::Visibility::Hidden);
  const Entity unculled = s.spawn(sprite, {40, 0, 0});
  // Without frustum culling the sprite stays visible at x = 40, and the check further down expects
  // it to have no bounding box at all.
  s.main().entity_mut(unculled).insert(quorvel_render::view::visibility::NoFrustumCulling{});
  s.frame(2);
  auto visible = [&](Entity e) { return s.main().get<quorvel_render::view::visibility::ViewVisibility>(e)->get(); };
  EXPECT_TRUE(visible(inside));
  EXPECT_FALSE(visible(outside));
  EXPECT_FALSE(visible(touching));
  EXPECT_FALSE(visible(other_layer));
  EXPECT_FALSE(visible(hidden));
  EXPECT_TRUE(visible(unculled));
  const auto* box = s.main().get<quorvel_render::primitives::Aabb>(inside);
  ASSERT_NE(box, nullptr);
  // Half of the custom size of 4, not of the 1 x 1 image.
  EXPECT_EQ(box->half_extents.x, 2.0f);
  EXPECT_EQ(s.main().get<quorvel_render::primitives::Aabb>(unculled), nullptr);
  // Only the visible sprites were extracted.
  EXPECT_EQ(s.rw().resource<quorvel_sprite::render::ExtractedSprites>().sprites.size(), 2u);
}

}  // namespace
}  // namespace sprite_draw_test

namespace sprite_extract_test {
namespace {

using namespace sprite_test;
using quorvel_sprite::Anchor;
using quorvel_sprite::Sprite;
using quorvel_sprite::Vec2;
using quorvel_sprite::render::ExtractedSprite;

class SpriteExtract : public render_test::RenderAppTest {};

// The records extracted for one main-world sprite.
std::vector<ExtractedSprite> records_of(SpriteApp& s, Entity sprite) {
  // Keys hold both a render entity and a main entity. Matching on the main one finds the single
  // record of a plain sprite as well as all the records of a sliced one. The result is a copy in
  // the container's own order, so callers search it rather than rely on positions, and it reflects
  // the last frame that was run.
  std::vector<ExtractedSprite> out;
  for (const auto& [key, record] : s.rw().resource<quorvel_sprite::render::ExtractedSprites>().sprites)
    if (key.main.entity == sprite) out.push_back(record);
  return out;
}

TEST_F(SpriteExtract, AtlasCellsOffsetTheRectAndSlicesFollowFlipsAndAnchor) {
  SpriteApp s(32, 16);
  auto image = s.image(64, 64, std::vector<Rgba8>(64 * 64, {255, 255, 255, 255}));
  quorvel_sprite::TextureAtlasLayout layout;
  layout.size = {64, 64};
  layout.textures = {{{10, 20}, {30, 40}}};
  auto layout_handle = s.main().resource<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>().add(layout);
  Sprite in_cell = Sprite::from_image(image);
  in_cell.texture_atlas = quorvel_sprite::TextureAtlas{layout_handle, 0};
  // The rect is relative to the atlas cell. The cell starts at (10, 20), so the extracted rect
  // runs from (11, 22) to (15, 26).
  in_cell.rect = quorvel_sprite::Rect{{1, 2}, {5, 6}};
  const Entity a = s.spawn(in_cell, {0, 0, 0});
  Sprite past_cells = in_cell;
  // The layout has only cell 0. An index past the end adds no offset, so the sprite's rect is
  // extracted as it is, with its minimum x still at 1.
  past_cells.texture_atlas->index = 1;
  const Entity b = s.spawn(past_cells, {0, 0, 0});
  // Sliced at 16 x 8, mirrored, anchored bottom left.
  Sprite sliced = Sprite::from_image(image);
  sliced.custom_size = Vec2{16, 8};
  sliced.flip_x = true;
  sliced.anchor = Anchor::of(Anchor::Kind::BottomLeft);
  quorvel_sprite::TextureSlicer slicer;
  slicer.border = {16, 16, 16, 16};
  sliced.image_mode = quorvel_sprite::SpriteImageMode::sliced(slicer);
  const Entity c = s.spawn(sliced, {0, 0, 0});
  s.frame(3);

  auto ra = records_of(s, a);
  ASSERT_EQ(ra.size(), 1u);
  ASSERT_TRUE(ra[0].rect);
  EXPECT_EQ(ra[0].rect->min.x, 11.0f);
  EXPECT_EQ(ra[0].rect->min.y, 22.0f);
  EXPECT_EQ(ra[0].rect->max.x, 15.0f);
  EXPECT_EQ(ra[0].rect->max.y, 26.0f);
  auto rb = records_of(s, b);
  ASSERT_EQ(rb.size(), 1u);
  EXPECT_EQ(rb[0].rect->min.x, 1.0f);

  // Nine records, none under the sprite's own render entity, each mirrored and anchored to
  // the whole sprite.
  auto rc = records_of(s, c);
  ASSERT_EQ(rc.size(), 9u);
  const auto own = s.main().get<quorvel_render::sync_world::RenderEntity>(c)->id();
  for (const auto& [key, record] : s.rw().resource<quorvel_sprite::render::ExtractedSprites>().sprites) {
    if (key.main.entity == c) {
      // The records share one container, so nine slices need nine different keys. None of them may
      // take the key the sprite itself would have.
      EXPECT_NE(key.render, own);
    }
  }
  // Keeps the checks inside the loop from passing just because no record matched the corner.
  bool saw_top_left_corner = false;
  for (const ExtractedSprite& r : rc) {
    EXPECT_TRUE(r.flip_x);
    ASSERT_TRUE(r.custom_size);
    // An anchor is measured in units of the quad it belongs to. The bottom-left anchor moves the
    // whole 16 x 8 sprite by half its size, 8 units in x, so each slice has to express those 8
    // units in its own width: a slice 2 units wide gets -4.
    EXPECT_FLOAT_EQ(r.anchor.x, -0.5f * 16 / r.custom_size->x);
    EXPECT_FLOAT_EQ(r.anchor.y, -0.5f * 8 / r.custom_size->y);
    // The top-left corner's source lands on the right: its offset x is mirrored to +.
    if (r.rect->min.x == 0 && r.rect->min.y == 0) {
      saw_top_left_corner = true;
      // Unmirrored, this corner would have a negative x offset. y stays positive because only x is
      // flipped and world y points up.
      EXPECT_GT(r.transform.translation.x, 0.0f);
      EXPECT_GT(r.transform.translation.y, 0.0f);
    }
  }
  EXPECT_TRUE(saw_top_left_corner);
}

// Calls the draw function directly on a bare world, with no app. The pass writes to a recorder, so
// the test can also see that a failed draw leaves no command behind.
TEST(DrawSpriteErrors, AMissingViewOrItsBindingsEndTheDraw) {
  quorvel_ecs::World world;
  quorvel_render::render_phase::RenderPassRecorder recorder;
  quorvel_render::render_phase::TrackedRenderPass pass(gpu::Limits{}, recorder);
  quorvel_sprite::render::DrawSprite draw;
  quorvel_core_pipeline::core_2d::Transparent2d item;
  // Despawning gives a well-formed id that no longer names an entity, which leads to the not-found
  // error.
  const Entity gone = world.spawn_empty().id();
  world.despawn(gone);
  auto missing = draw.draw(world, pass, gone, item);
  ASSERT_TRUE(missing.is_err());
  EXPECT_TRUE(std::holds_alternative<quorvel_render::render_graph::error::DrawError::ViewEntityNotFound>(
      missing.error().value));
  // This entity exists but has none of the components a view needs, so it is the query that fails,
  // not the lookup.
  const Entity bare = world.spawn_empty().id();
  auto bare_view = draw.draw(world, pass, bare, item);
  ASSERT_TRUE(bare_view.is_err());
  EXPECT_TRUE(std::holds_alternative<quorvel_render::render_graph::error::DrawError::InvalidViewQuery>(
      bare_view.error().value));
  EXPECT_TRUE(recorder.commands.empty());
}

}  // namespace
}  // namespace sprite_extract_test

namespace sprite_slice_systems_test {
namespace {

using namespace sprite_test;
using quorvel_sprite::ComputedTextureSlices;
using quorvel_sprite::Sprite;

class SpriteSliceSystems : public render_test::RenderAppTest {};

// Follows one sliced sprite through three states: its image is absent, the image arrives, and the
// mode goes back to the default. The computed slices appear only in the second state and remain in
// the third.
TEST_F(SpriteSliceSystems, SlicesArriveWithTheImageAndOutliveAReturnToAuto) {
  SpriteApp s(32, 16);
  const quorvel_asset::id::AssetId<Image> id(quorvel_asset::id::Uuid::from_u128(0, 77));
  Sprite sprite;
  // The handle names an id under which nothing is stored yet, so the sprite exists before its
  // image does.
  sprite.image = quorvel_asset::Handle<Image>::weak(id);
  sprite.custom_size = quorvel_sprite::Vec2{12, 12};
  quorvel_sprite::TextureSlicer slicer;
  slicer.border = {1, 1, 1, 1};
  sprite.image_mode = quorvel_sprite::SpriteImageMode::sliced(slicer);
  const Entity e = s.spawn(sprite, {0, 0, 0});
  s.frame(2);
  EXPECT_EQ(s.main().get<ComputedTextureSlices>(e), nullptr);
  EXPECT_EQ(s.main().get<quorvel_render::primitives::Aabb>(e)->half_extents.x, 6.0f);  // from the custom size

  std::vector<std::uint8_t> bytes(4 * 4 * 4, 255);
  // Stores the image under the id the sprite already holds. The sprite is not touched, so the
  // slices must follow from the arrival of the asset.
  s.main().resource<quorvel_asset::Assets<Image>>().insert(
      id, Image::new_image({4, 4, 1}, gpu::TextureDimension::D2, std::move(bytes), gpu::TextureFormat::Rgba8UnormSrgb,
                           quorvel_asset::render_asset::RenderAssetUsages::all()));
  s.frame(2);
  const auto* slices = s.main().get<ComputedTextureSlices>(e);
  ASSERT_NE(slices, nullptr);
  EXPECT_EQ(slices->slices.size(), 9u);

  s.main().get_mut<Sprite>(e)->image_mode = quorvel_sprite::SpriteImageMode{};
  s.frame(2);
  // Fetched again because a pointer into the world need not stay valid across updates.
  ASSERT_NE(s.main().get<ComputedTextureSlices>(e), nullptr);
  EXPECT_EQ(s.main().get<ComputedTextureSlices>(e)->slices.size(), 9u);
}

}  // namespace
}  // namespace sprite_slice_systems_test

namespace sprite_source_test {
namespace {

using namespace sprite_test;

class SpriteSourceSync : public render_test::RenderAppTest {};

TEST_F(SpriteSourceSync, TheMarkerMirrorsItsEntityAndRidesOnTheTwinEvenWhenHidden) {
  SpriteApp s(32, 16);
  const Entity e = s.main()
                       .spawn(std::tuple{quorvel_sprite::SpriteSource{},
                                         quorvel_render::view::visibility::Visibility::Hidden})
                       .id();
  // Checked before any frame has run: the component must come with the marker at spawn, not from a
  // later system.
  EXPECT_NE(s.main().get<quorvel_render::sync_world::SyncToRenderWorld>(e), nullptr);
  s.frame(2);
  const auto* twin = s.main().get<quorvel_render::sync_world::RenderEntity>(e);
  ASSERT_NE(twin, nullptr);
  // The twin's id belongs to the render world, so it is looked up there. The entity is hidden,
  // which shows that the marker is carried over whatever the visibility.
  EXPECT_NE(s.rw().get<quorvel_sprite::SpriteSource>(twin->id()), nullptr);
}

}  // namespace
}  // namespace sprite_source_test
