/*
 * Turns a sprite's image mode into the textured rectangles it is drawn as. compute_sprite_slices
 * picks the source rectangle and size from the image or atlas layout, then hands them to
 * TextureSlicer::compute_slices for nine-slice drawing or to TextureSlice::tiled for repetition.
 * compute_slices itself calls tiled for a centre or sides set to tile, and tiled falls back to
 * even_tiles when the count passes the limit. Source rectangles have y pointing down while offsets
 * have y pointing up, so the vertical terms change sign between the two. No state is kept between
 * calls except what warn_of_slicer is handed by its caller.
 */
#include "quorvel_sprite/sprite.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_sprite::sprite {

namespace {
// Minimum and maximum that pass over a NaN operand.
float min_num(float a, float b) { return std::fmin(a, b); }
float max_num(float a, float b) { return std::fmax(a, b); }

// `whole` cut into equal tiles that cover it, as many as fit in MAX_TILES_PER_SLICE, for
// settings that would give `wanted` tiles in `columns` x `rows`. Both axes give up the same
// share; the one with fewer tiles goes first, so that if it falls to one tile the other gets
// the whole allowance.
std::vector<TextureSlice> even_tiles(const TextureSlice& whole, double columns, double rows, double wanted) {
  const double limit = double(MAX_TILES_PER_SLICE);
  // 1000 x 1000 tiles give a shrink of sqrt(1000000 / 65536) = 3.90625, so each axis ends at 256.
  // With 1 x 100000 the short axis is held at 1 and the long one gets 65536. Both counts must come
  // in as at least 1, or the clamp bounds below would cross.
  const double shrink = std::max(1.0, std::sqrt(wanted / limit));
  // These references alias the parameters, so the assignments below change `columns` and `rows`
  // themselves.
  double& fewer = columns <= rows ? columns : rows;
  double& more = columns <= rows ? rows : columns;
  fewer = std::clamp(std::floor(fewer / shrink), 1.0, fewer);
  more = std::min(more, std::floor(limit / fewer));
  const std::size_t nx = std::size_t(columns), ny = std::size_t(rows);
  QUORVEL_WARN("quorvel_sprite::texture_slice", "One of your tiled textures would need about ",
               wanted < 1e18 ? std::to_string(static_cast<unsigned long long>(wanted)) : std::string("1e18 or more"),
               " slices, more than the limit of ", std::to_string(MAX_TILES_PER_SLICE), "; it is drawn as ",
               std::to_string(nx * ny), " larger tiles. You might want to use higher stretch values");
  std::vector<TextureSlice> out;
  out.reserve(nx * ny);
  const Rect& r = whole.texture_rect;
  // The maximum is rebuilt as min + size, the same sum the walk in `tiled` uses for an uncut tile.
  const Rect source{r.min, {r.min.x + r.size().x, r.min.y + r.size().y}};
  const double dw = whole.draw_size.x, dh = whole.draw_size.y;
  for (std::size_t j = 0; j < ny; ++j) {
    // Edges come from the index instead of a running sum, so one row's bottom is exactly the next
    // row's top and no rounding error builds up.
    const double top = dh * double(j) / double(ny), bottom = dh * double(j + 1) / double(ny);
    const float sy = float(bottom - top);
    const float cy = float(dh * 0.5 - (top + bottom) * 0.5);
    for (std::size_t i = 0; i < nx; ++i) {
      const double left = dw * double(i) / double(nx), right = dw * double(i + 1) / double(nx);
      const float sx = float(right - left);
      const float cx = float((left + right) * 0.5 - dw * 0.5);
      out.push_back({source, {sx, sy}, {whole.offset.x + cx, whole.offset.y + cy}});
    }
  }
  return out;
}
}  // namespace

// Named kinds ignore `custom`; a custom anchor is returned unclamped, so it may lie outside the
// quad.
Vec2 Anchor::as_vec() const {
  switch (kind) {
    case Kind::Center: return {0, 0};
    case Kind::BottomLeft: return {-0.5f, -0.5f};
    case Kind::BottomCenter: return {0, -0.5f};
    case Kind::BottomRight: return {0.5f, -0.5f};
    case Kind::CenterLeft: return {-0.5f, 0};
    case Kind::CenterRight: return {0.5f, 0};
    case Kind::TopLeft: return {-0.5f, 0.5f};
    case Kind::TopCenter: return {0, 0.5f};
    case Kind::TopRight: return {0.5f, 0.5f};
    case Kind::Custom: return custom;
  }
  return {0, 0};
}

std::vector<TextureSlice> TextureSlice::tiled(float stretch_value, bool tile_x, bool tile_y) const {
  if (!tile_x && !tile_y) return {*this};
  // fmax also turns a NaN stretch value into 0.001.
  const float s = max_num(stretch_value, 0.001f);
  const Vec2 size = texture_rect.size();
  // A tile is at least one unit long unless the drawn size itself is smaller. An axis that isn't
  // tiled uses the full drawn size, which makes it a single tile.
  const float tw = tile_x ? min_num(draw_size.x, max_num(s * size.x, 1.0f)) : draw_size.x;
  const float th = tile_y ? min_num(draw_size.y, max_num(s * size.y, 1.0f)) : draw_size.y;
  std::vector<TextureSlice> out;
  // Written as negated comparisons so that a NaN size is rejected too.
  if (!(draw_size.y > 0.0f) || !(draw_size.x > 0.0f)) return out;
  if (!std::isfinite(draw_size.x) || !std::isfinite(draw_size.y)) return out;
  // Counted before walking: once a tile is below half a float step of the size, the walk
  // below no longer shrinks what remains.
  const double columns = std::ceil(double(draw_size.x) / double(tw));
  const double rows = std::ceil(double(draw_size.y) / double(th));
  if (columns * rows > double(MAX_TILES_PER_SLICE)) return even_tiles(*this, columns, rows, columns * rows);
  float remaining_h = draw_size.y;
  float y = draw_size.y * 0.5f;
  // The `<=` lets the walk run one tile past the limit, which is how the check after it can tell
  // that the limit was exceeded.
  while (remaining_h > 0.0f && out.size() <= MAX_TILES_PER_SLICE) {
    const float sy = std::min(th, remaining_h);
    const float cy = y - sy * 0.5f;
    const float bottom = texture_rect.min.y + size.y * (sy / th);
    float remaining_w = draw_size.x;
    float x = -draw_size.x * 0.5f;
    while (remaining_w > 0.0f && out.size() <= MAX_TILES_PER_SLICE) {
      const float sx = std::min(tw, remaining_w);
      const float cx = x + sx * 0.5f;
      // The last tile is cropped, not squeezed. Drawing 100 units from a 64-pixel texture at
      // stretch 0.5 gives tiles of 32, 32, 32 and 4, and the last one samples 64 * 4 / 32 = 8
      // pixels.
      const float right = texture_rect.min.x + size.x * (sx / tw);
      out.push_back({{texture_rect.min, {right, bottom}}, {sx, sy}, {offset.x + cx, offset.y + cy}});
      x = cx + sx * 0.5f;
      remaining_w -= sx;
    }
    y = cy - sy * 0.5f;
    remaining_h -= sy;
  }
  // Rounding in the walk can add a few tiles to the count.
  if (out.size() > MAX_TILES_PER_SLICE) return even_tiles(*this, columns, rows, double(out.size()));
  if (out.size() > 1000) {
    QUORVEL_WARN("quorvel_sprite::texture_slice", "One of your tiled textures has generated ", std::to_string(out.size()),
                 " slices. You might want to use higher stretch values to avoid a great performance cost");
  }
  return out;
}

std::vector<TextureSlice> TextureSlicer::compute_slices(Rect rect, std::optional<Vec2> render_size) const {
  const Vec2 m = rect.min, M = rect.max, S = rect.size();
  const Vec2 R = render_size ? *render_size : S;
  // A negative (or NaN) border or corner scale would size slices below zero and push them out
  // of the sprite; taken as 0, every slice lies inside its rectangle, as a sliced UI image
  // stays inside its node.
  auto side = [](float v) { return v > 0.0f ? v : 0.0f; };
  const float l = side(border.left), r = side(border.right), t = side(border.top), b = side(border.bottom);
  // A NaN scale stays NaN here and is passed over by min_num below, leaving only the size ratios
  // to bound the corners.
  const float corner_scale = max_corner_scale < 0.0f ? 0.0f : max_corner_scale;
  // The `>=` also catches an empty rectangle, which keeps a zero size out of the divisions below.
  if (l + r >= S.x || t + b >= S.y) {
    QUORVEL_ERROR("quorvel_sprite::texture_slice::slicer",
                  "TextureSlicer::border has out of bounds values. No slicing will be applied");
    return {{rect, R, {0, 0}}};
  }
  // One factor for both axes keeps corners in proportion. A 100 x 100 source drawn at 200 x 50
  // gives min(2, 0.5) = 0.5, so borders of 10 are drawn as 5 and the centre is 190 x 40. As the
  // borders are narrower than the source, the corners can't overlap in a positive render size.
  const float c = min_num(min_num(R.x / S.x, R.y / S.y), corner_scale);
  const float lc = l * c, rc = r * c, tc = t * c, bc = b * c;
  const float w = R.x - (lc + rc), h = R.y - (tc + bc);
  std::vector<TextureSlice> out;
  out.reserve(9);
  out.push_back({{{m.x, m.y}, {m.x + l, m.y + t}}, {lc, tc}, {(lc - R.x) * 0.5f, (R.y - tc) * 0.5f}});
  out.push_back({{{M.x - r, m.y}, {M.x, m.y + t}}, {rc, tc}, {(R.x - rc) * 0.5f, (R.y - tc) * 0.5f}});
  out.push_back({{{m.x, M.y - b}, {m.x + l, M.y}}, {lc, bc}, {(lc - R.x) * 0.5f, (bc - R.y) * 0.5f}});
  out.push_back({{{M.x - r, M.y - b}, {M.x, M.y}}, {rc, bc}, {(R.x - rc) * 0.5f, (bc - R.y) * 0.5f}});
  // Unequal borders move the centre piece: drawn borders of 20 left and 10 right shift it by 5 to
  // the right.
  const TextureSlice center{{{m.x + l, m.y + t}, {M.x - r, M.y - b}}, {w, h}, {(lc - rc) * 0.5f, (bc - tc) * 0.5f}};
  if (center_scale_mode.kind == SliceScaleMode::Kind::Tile) {
    for (auto& s : center.tiled(center_scale_mode.stretch_value, true, true)) out.push_back(s);
  } else {
    out.push_back(center);
  }
  const TextureSlice left{{{m.x, m.y + t}, {m.x + l, M.y - b}}, {lc, h}, {(lc - R.x) * 0.5f, (bc - tc) * 0.5f}};
  const TextureSlice right{{{M.x - r, m.y + t}, {M.x, M.y - b}}, {rc, h}, {(R.x - rc) * 0.5f, (bc - tc) * 0.5f}};
  const TextureSlice top{{{m.x + l, m.y}, {M.x - r, m.y + t}}, {w, tc}, {(lc - rc) * 0.5f, (R.y - tc) * 0.5f}};
  const TextureSlice bottom{{{m.x + l, M.y - b}, {M.x - r, M.y}}, {w, bc}, {(lc - rc) * 0.5f, (bc - R.y) * 0.5f}};
  // Sides repeat only along their length and span the border's thickness once. A side of zero
  // thickness yields no tiles here, but is still pushed as an empty slice when stretched. The tile
  // limit applies to each `tiled` call, not to the sprite's total.
  if (sides_scale_mode.kind == SliceScaleMode::Kind::Tile) {
    const float v = sides_scale_mode.stretch_value;
    for (auto& s : left.tiled(v, false, true)) out.push_back(s);
    for (auto& s : right.tiled(v, false, true)) out.push_back(s);
    for (auto& s : top.tiled(v, true, false)) out.push_back(s);
    for (auto& s : bottom.tiled(v, true, false)) out.push_back(s);
  } else {
    out.push_back(left);
    out.push_back(right);
    out.push_back(top);
    out.push_back(bottom);
  }
  return out;
}

bool TextureSlicer::border_drawn_as_zero() const {
  // The negated `>=` makes NaN count as bad, matching what `side` in compute_slices turns into 0;
  // keep the two in step.
  return !(border.left >= 0.0f && border.right >= 0.0f && border.top >= 0.0f && border.bottom >= 0.0f);
}

void warn_of_slicer(quorvel_utils::log::WarnWhileBad& warned, std::uint64_t item, const TextureSlicer& slicer) {
  if (warned.check(item, "border", slicer.border_drawn_as_zero())) {
    const BorderRect& b = slicer.border;
    QUORVEL_WARN("quorvel_sprite::texture_slice::slicer", "TextureSlicer border (", b.left, ", ", b.right, ", ", b.top,
                 ", ", b.bottom, ") has sides below 0 or NaN; they are drawn as 0.");
  }
  // NaN isn't reported, since compute_slices doesn't draw it as 0.
  if (warned.check(item, "max_corner_scale", slicer.max_corner_scale < 0.0f)) {
    QUORVEL_WARN("quorvel_sprite::texture_slice::slicer", "TextureSlicer max_corner_scale ", slicer.max_corner_scale,
                 " is below 0; the corners are drawn at scale 0.");
  }
}

std::optional<Rect> atlas_rect(const TextureAtlas& atlas, const quorvel_asset::Assets<TextureAtlasLayout>& layouts) {
  const TextureAtlasLayout* layout = layouts.get(atlas.layout.id());
  if (!layout || atlas.index >= layout->textures.size()) return std::nullopt;
  const URect& u = layout->textures[atlas.index];
  // Swapped corners are put in order: min (32, 0) with max (0, 16) becomes (0, 0) to (32, 16).
  return Rect{{float(std::min(u.min.x, u.max.x)), float(std::min(u.min.y, u.max.y))},
              {float(std::max(u.min.x, u.max.x)), float(std::max(u.min.y, u.max.y))}};
}

std::optional<std::vector<TextureSlice>> compute_sprite_slices(
    const Sprite& sprite, const quorvel_asset::Assets<quorvel_image::image::Image>& images,
    const quorvel_asset::Assets<TextureAtlasLayout>& layouts) {
  Rect rect;
  Vec2 image_size;
  // With an atlas, the cell decides the source: `sprite.rect` is ignored and the image isn't
  // looked up.
  if (!sprite.texture_atlas) {
    const quorvel_image::image::Image* image = images.get(sprite.image.id());
    if (!image) return std::nullopt;
    image_size = {float(image->width()), float(image->height())};
    rect = sprite.rect ? *sprite.rect : Rect{{0, 0}, image_size};
  } else {
    const TextureAtlasLayout* layout = layouts.get(sprite.texture_atlas->layout.id());
    std::optional<Rect> cell = atlas_rect(*sprite.texture_atlas, layouts);
    if (!layout || !cell) return std::nullopt;
    image_size = {float(layout->size.x), float(layout->size.y)};
    rect = *cell;
  }
  switch (sprite.image_mode.kind) {
    case SpriteImageMode::Kind::Sliced: return sprite.image_mode.slicer.compute_slices(rect, sprite.custom_size);
    case SpriteImageMode::Kind::Tiled: {
      // Without a custom size, the tiles fill the whole image or atlas layout, not just the source
      // rectangle: a 32 x 32 cell of a 128 x 64 layout at stretch 1 repeats 4 x 2 times. A sliced
      // sprite falls back to the rectangle's own size instead.
      const TextureSlice whole{rect, sprite.custom_size ? *sprite.custom_size : image_size, {0, 0}};
      return whole.tiled(sprite.image_mode.stretch_value, sprite.image_mode.tile_x, sprite.image_mode.tile_y);
    }
    case SpriteImageMode::Kind::Auto: break;
  }
  // Callers must filter out `Auto` sprites first; one whose image or atlas cell is found ends
  // here.
  quorvel_utils::panic(
      "internal error: entered unreachable code: Slices should not be computed for SpriteImageMode::Stretch");
}

}  // namespace quorvel_sprite::sprite
