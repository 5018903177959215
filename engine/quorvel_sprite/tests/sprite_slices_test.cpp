// Sprite arithmetic without a device: anchors, tiling and nine-slicing, the quad and UV of a
// sprite on its image, instance rows, batches of consecutive same-image items, view keys and
// the pipeline description they specialise.
#include <gtest/gtest.h>

#include <map>

#include "quorvel_sprite/quorvel_sprite.hpp"
#include "quorvel_sprite/render.hpp"

namespace sprite_slices_test {
namespace {

using namespace quorvel_sprite;
using quorvel_sprite::sprite::BorderRect;
using quorvel_sprite::sprite::Rect;
using quorvel_sprite::sprite::SliceScaleMode;
using quorvel_sprite::sprite::Vec2;

::testing::AssertionResult same(const std::vector<TextureSlice>& got, const std::vector<TextureSlice>& want) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " slices, want " << want.size();
  auto close = [](float a, float b) { return std::fabs(a - b) < 1e-4f; };
  for (std::size_t i = 0; i < got.size(); ++i) {
    const TextureSlice &g = got[i], &w = want[i];
    const bool ok = close(g.texture_rect.min.x, w.texture_rect.min.x) && close(g.texture_rect.min.y, w.texture_rect.min.y) &&
                    close(g.texture_rect.max.x, w.texture_rect.max.x) && close(g.texture_rect.max.y, w.texture_rect.max.y) &&
                    close(g.draw_size.x, w.draw_size.x) && close(g.draw_size.y, w.draw_size.y) &&
                    close(g.offset.x, w.offset.x) && close(g.offset.y, w.offset.y);
    if (!ok) {
      return ::testing::AssertionFailure()
             << "slice " << i << ": rect (" << g.texture_rect.min.x << ", " << g.texture_rect.min.y << ")-("
             << g.texture_rect.max.x << ", " << g.texture_rect.max.y << ") size (" << g.draw_size.x << ", "
             << g.draw_size.y << ") offset (" << g.offset.x << ", " << g.offset.y << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(SpriteAnchor, OffsetsAreInUnitsOfTheQuadFromItsCentre) {
  using K = Anchor::Kind;
  const std::map<K, Vec2> want = {{K::Center, {0, 0}},        {K::BottomLeft, {-0.5f, -0.5f}}, {K::BottomCenter, {0, -0.5f}},
                                  {K::BottomRight, {0.5f, -0.5f}}, {K::CenterLeft, {-0.5f, 0}},  {K::CenterRight, {0.5f, 0}},
                                  {K::TopLeft, {-0.5f, 0.5f}},  {K::TopCenter, {0, 0.5f}},      {K::TopRight, {0.5f, 0.5f}}};
  for (const auto& [kind, v] : want) {
    EXPECT_EQ(Anchor::of(kind).as_vec().x, v.x) << int(kind);
    EXPECT_EQ(Anchor::of(kind).as_vec().y, v.y) << int(kind);
  }
  EXPECT_EQ(Anchor::custom_at({2, -3}).as_vec().x, 2.0f);
  EXPECT_EQ(Anchor::custom_at({2, -3}).as_vec().y, -3.0f);
}

TEST(TextureSliceTiling, TilesCoverTheDrawSizeRowByRowFromTheTopLeft) {
  struct Case {
    const char* name;
    TextureSlice slice;
    float stretch;
    bool x, y;
    std::vector<TextureSlice> want;
  };
  const Rect r8{{0, 0}, {8, 8}};
  const Rect r4{{2, 3}, {6, 7}};
  const std::vector<Case> cases = {
      {"x only, a short last tile", {r8, {10, 4}, {0, 0}}, 1, true, false,
       {{{{0, 0}, {8, 8}}, {8, 4}, {-1, 0}}, {{{0, 0}, {2, 8}}, {2, 4}, {4, 0}}}},
      {"both, stretch 2", {r4, {10, 10}, {1, 1}}, 2, true, true,
       {{{{2, 3}, {6, 7}}, {8, 8}, {0, 2}},
        {{{2, 3}, {3, 7}}, {2, 8}, {5, 2}},
        {{{2, 3}, {6, 4}}, {8, 2}, {0, -3}},
        {{{2, 3}, {3, 4}}, {2, 2}, {5, -3}}}},
      {"neither flag", {r8, {10, 4}, {1, 2}}, 1, false, false, {{r8, {10, 4}, {1, 2}}}},
      {"zero width", {r8, {0, 5}, {0, 0}}, 1, true, false, {}},
      {"NaN height", {r8, {5, NAN}, {0, 0}}, 1, true, true, {}},
      {"stretch 0 means tiles of one unit", {{{0, 0}, {100, 10}}, {3, 10}, {0, 0}}, 0, true, false,
       {{{{0, 0}, {100, 10}}, {1, 10}, {-1, 0}},
        {{{0, 0}, {100, 10}}, {1, 10}, {0, 0}},
        {{{0, 0}, {100, 10}}, {1, 10}, {1, 0}}}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(c.slice.tiled(c.stretch, c.x, c.y), c.want)) << c.name;
  }
  // 250 units of 100-unit tiles: the last shows the first half of the source.
  auto tiles = TextureSlice{{{0, 0}, {100, 10}}, {250, 10}, {0, 0}}.tiled(1, true, false);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[2].draw_size.x, 50.0f);
  EXPECT_EQ(tiles[2].texture_rect.max.x, 50.0f);
}

TEST(TextureSlicerNineSlice, CornersKeepTheirScaleAndTheRestStretchesOrTiles) {
  TextureSlicer slicer;
  slicer.border = {2, 2, 2, 2};
  slicer.max_corner_scale = 1.0f;
  const Rect rect{{0, 0}, {8, 8}};
  // Drawn at 16 x 12: corners stay 2 x 2, sides and centre take the rest.
  const std::vector<TextureSlice> stretch = {
      {{{0, 0}, {2, 2}}, {2, 2}, {-7, 5}},   {{{6, 0}, {8, 2}}, {2, 2}, {7, 5}},   {{{0, 6}, {2, 8}}, {2, 2}, {-7, -5}},
      {{{6, 6}, {8, 8}}, {2, 2}, {7, -5}},   {{{2, 2}, {6, 6}}, {12, 8}, {0, 0}},  {{{0, 2}, {2, 6}}, {2, 8}, {-7, 0}},
      {{{6, 2}, {8, 6}}, {2, 8}, {7, 0}},    {{{2, 0}, {6, 2}}, {12, 2}, {0, 5}},  {{{2, 6}, {6, 8}}, {12, 2}, {0, -5}},
  };
  EXPECT_TRUE(same(slicer.compute_slices(rect, Vec2{16, 12}), stretch));
  // Half the corner scale halves the corners.
  slicer.max_corner_scale = 0.5f;
  auto half = slicer.compute_slices(rect, Vec2{16, 12});
  ASSERT_EQ(half.size(), 9u);
  EXPECT_EQ(half[0].draw_size.x, 1.0f);
  EXPECT_EQ(half[4].draw_size.x, 14.0f);
  // Smaller than the texture: corners shrink by the smaller ratio.
  slicer.max_corner_scale = 1.0f;
  auto small = slicer.compute_slices(rect, Vec2{4, 6});
  EXPECT_EQ(small[0].draw_size.x, 1.0f);
  EXPECT_EQ(small[0].draw_size.y, 1.0f);
  // Tiled centre (tiles of 4 x 4 over 12 x 8: 3 x 2) and tiled sides (2 tiles each side).
  slicer.center_scale_mode = SliceScaleMode::tile(1.0f);
  slicer.sides_scale_mode = SliceScaleMode::tile(1.0f);
  auto tiled = slicer.compute_slices(rect, Vec2{16, 12});
  ASSERT_EQ(tiled.size(), 4u + 6u + 2u + 2u + 3u + 3u);
  EXPECT_TRUE(same({tiled[4]}, {{{{2, 2}, {6, 6}}, {4, 4}, {-4, 2}}}));
  EXPECT_TRUE(same({tiled[10]}, {{{{0, 2}, {2, 6}}, {2, 4}, {-7, 2}}}));
  // Borders that fill the texture: one whole slice at the render size.
  slicer.border = {4, 4, 1, 1};
  EXPECT_TRUE(same(slicer.compute_slices(rect, Vec2{16, 12}), {{rect, {16, 12}, {0, 0}}}));
}

TEST(SpriteQuad, UvAndSizeFollowRectFlipsAndCustomSize) {
  using render::ExtractedSprite;
  struct Case {
    const char* name;
    std::optional<Rect> rect;
    bool fx, fy;
    std::optional<Vec2> custom;
    Vec2 image;
    std::array<float, 4> uv;
    Vec2 size;
  };
  const std::vector<Case> cases = {
      {"rect", Rect{{10, 5}, {30, 25}}, false, false, {}, {100, 50}, {0.1f, 0.5f, 0.2f, -0.4f}, {20, 20}},
      {"rect flip x", Rect{{10, 5}, {30, 25}}, true, false, {}, {100, 50}, {0.3f, 0.5f, -0.2f, -0.4f}, {20, 20}},
      {"no rect, both flips", {}, true, true, {}, {16, 16}, {1, 0, -1, 1}, {16, 16}},
      {"custom size", {}, false, false, Vec2{64, 32}, {16, 16}, {0, 1, 1, -1}, {64, 32}},
  };
  for (const Case& c : cases) {
    ExtractedSprite s;
    s.rect = c.rect;
    s.flip_x = c.fx;
    s.flip_y = c.fy;
    s.custom_size = c.custom;
    const render::QuadLayout q = render::quad_layout(s, c.image);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q.uv_offset_scale[i], c.uv[i], 1e-6f) << c.name << " " << i;
    EXPECT_EQ(q.size.x, c.size.x) << c.name;
    EXPECT_EQ(q.size.y, c.size.y) << c.name;
  }
}

TEST(SpriteInstanceRows, TheQuadSitsAroundTheAnchorInsideTheTransform) {
  render::ExtractedSprite s;
  s.custom_size = Vec2{20, 20};
  s.anchor = Anchor::of(Anchor::Kind::BottomLeft).as_vec();
  s.transform = quorvel_math::Affine3A::from_translation({5, 6, 7});
  s.color = {0.5f, 0.25f, 1, 1};
  const render::SpriteInstance i = render::sprite_instance(s, {1, 1});
  // Rows of the model matrix: corner (0, 0) lands at the origin, (1, 1) at (20, 20).
  EXPECT_EQ(i.i_model_transpose_col0, (std::array<float, 4>{20, 0, 0, 5}));
  EXPECT_EQ(i.i_model_transpose_col1, (std::array<float, 4>{0, 20, 0, 6}));
  EXPECT_EQ(i.i_model_transpose_col2, (std::array<float, 4>{0, 0, 1, 7}));
  EXPECT_EQ(i.i_color, s.color);
  s.anchor = {0, 0};
  const render::SpriteInstance centred = render::sprite_instance(s, {1, 1});
  EXPECT_EQ(centred.i_model_transpose_col0[3], -5.0f);
  EXPECT_EQ(centred.i_model_transpose_col1[3], -4.0f);
}

TEST(SpriteBatching, ConsecutiveSameImageSpritesShareOneBatch) {
  using quorvel_core_pipeline::core_2d::Transparent2d;
  using quorvel_image::image::Image;
  using quorvel_sprite::render::AssetId;
  const AssetId<Image> a(quorvel_asset::id::Uuid::from_u128(0, 1));
  const AssetId<Image> b(quorvel_asset::id::Uuid::from_u128(0, 2));
  const AssetId<Image> not_loaded(quorvel_asset::id::Uuid::from_u128(0, 3));
  // Items: 'a', 'b', 'n' (image not on the GPU) or '-' (not a sprite).
  struct Case {
    const char* name;
    std::string items;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> batches;  // instance ranges
    std::vector<std::uint32_t> lengths;                            // item batch-range lengths
  };
  const std::vector<Case> cases = {
      {"same image", "aaa", {{0, 3}}, {3, 0, 0}},
      {"image change breaks", "aba", {{0, 1}, {1, 2}, {2, 3}}, {1, 1, 1}},
      {"non-sprite breaks", "a-a", {{0, 1}, {1, 2}}, {1, 0, 1}},
      {"unloaded is dropped", "ana", {{0, 2}}, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    render::ExtractedSprites extracted;
    quorvel_render::render_phase::SortedRenderPhase<Transparent2d> phase;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const quorvel_ecs::Entity e = quorvel_ecs::Entity::from_raw_parts(std::uint32_t(i + 1), 1);
      Transparent2d item;
      item.entity = {e, render::MainEntity{e}};
      item.instance_range = {0, 0};
      phase.add(item);
      if (c.items[i] == '-') continue;
      render::ExtractedSprite s;
      s.image_id = c.items[i] == 'a' ? a : c.items[i] == 'b' ? b : not_loaded;
      extracted.sprites.emplace(render::SpriteKey{e, render::MainEntity{e}}, s);
    }
    std::vector<render::SpriteInstance> instances;
    std::vector<std::pair<quorvel_ecs::Entity, render::SpriteBatch>> batches;
    std::uint32_t counter = 0;
    auto size = [&](AssetId<Image> id) -> std::optional<Vec2> {
      if (id == not_loaded) return std::nullopt;
      return Vec2{4, 4};
    };
    render::batch_sprite_phase(phase, extracted, size, instances, batches, counter);
    ASSERT_EQ(batches.size(), c.batches.size()) << c.name;
    for (std::size_t i = 0; i < batches.size(); ++i) {
      EXPECT_EQ(batches[i].second.range.start, c.batches[i].first) << c.name;
      EXPECT_EQ(batches[i].second.range.end, c.batches[i].second) << c.name;
    }
    for (std::size_t i = 0; i < phase.items.size(); ++i) {
      EXPECT_EQ(phase.items[i].instance_range.end - phase.items[i].instance_range.start, c.lengths[i])
          << c.name << " item " << i;
    }
    EXPECT_EQ(instances.size(), counter) << c.name;
  }
}

TEST(SpritePipelineKeys, ViewSettingsPickTheBits) {
  using quorvel_core_pipeline::tonemapping::DebandDither;
  using quorvel_core_pipeline::tonemapping::Tonemapping;
  const Tonemapping agx = Tonemapping::AgX;
  const DebandDither on = DebandDither::Enabled;
  EXPECT_EQ(render::view_key(true, 1, &agx, &on).bits, 1u);
  EXPECT_EQ(render::view_key(false, 1, nullptr, &on).bits, 4u);
  EXPECT_EQ(render::view_key(false, 4, &agx, nullptr).bits, (2u << 29) | (4u << 26) | 2u);
  EXPECT_EQ(render::SpritePipelineKey{(2u << 29)}.msaa_samples(), 4u);
}

}  // namespace
}  // namespace sprite_slices_test
