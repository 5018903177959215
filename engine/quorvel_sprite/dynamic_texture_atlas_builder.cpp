/*
 * Packs textures into one atlas image. The allocator keeps a list of free rectangles and cuts each
 * request out of one of them; the builder asks it for room including padding, copies the pixels
 * there and records the place in the layout. Allocator, atlas image and layout have to stay
 * together, since the allocator knows nothing of pixels written by others.
 */
#include "quorvel_sprite/dynamic_texture_atlas_builder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "quorvel_utils/panic.hpp"

namespace quorvel_sprite::dynamic_texture_atlas_builder {

GuillotineAllocator::GuillotineAllocator(std::int32_t width, std::int32_t height, Options options)
    : width_(width), height_(height), options_(options) {
  if (width < 1 || height < 1) quorvel_utils::panic("a guillotine allocator needs a width and height of at least 1");
  free_.push_back({0, 0, width, height});
}

std::optional<IRect> GuillotineAllocator::allocate(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  // Rounds up to a multiple of the alignment: 10 with an alignment of 4 gives 13 / 4 * 4 = 12. An
  // alignment of 1 or less changes nothing.
  auto align = [](std::int32_t v, std::int32_t a) { return a <= 1 ? v : (v + a - 1) / a * a; };
  const std::int32_t w = align(width, options_.alignment_x), h = align(height, options_.alignment_y);
  std::size_t best = free_.size();
  // Areas are compared in 64 bits, as the product of two sides can exceed 32.
  std::int64_t best_waste = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < free_.size(); ++i) {
    const IRect& r = free_[i];
    if (r.w < w || r.h < h) continue;
    const std::int64_t waste = std::int64_t(r.w) * r.h - std::int64_t(w) * h;
    if (waste < best_waste) {
      best_waste = waste;
      best = i;
      // An exact fit cannot be beaten.
      if (waste == 0) break;
    }
  }
  if (best == free_.size()) return std::nullopt;
  // Copied first, because the last entry then overwrites the slot; the list's order carries no
  // meaning.
  const IRect r = free_[best];
  free_[best] = free_.back();
  free_.pop_back();
  const std::int32_t right_w = r.w - w, bottom_h = r.h - h;
  // Cut so that the larger leftover stays whole.
  IRect right, bottom;
  // Taking 30 by 60 from 100 by 100 leaves 70 at the right and 40 below, so the right part keeps
  // the full height, 70 by 100, and the bottom gets 30 by 40.
  if (right_w < bottom_h) {
    right = {r.x + w, r.y, right_w, h};
    bottom = {r.x, r.y + h, r.w, bottom_h};
  } else {
    right = {r.x + w, r.y, right_w, r.h};
    bottom = {r.x, r.y + h, w, bottom_h};
  }
  if (right.w > 0 && right.h > 0) free_.push_back(right);
  if (bottom.w > 0 && bottom.h > 0) free_.push_back(bottom);
  return IRect{r.x, r.y, w, h};
}

DynamicTextureAtlasBuilder::DynamicTextureAtlasBuilder(quorvel_math::UVec2 size, std::uint32_t padding)
    : allocator_(std::int32_t(size.x), std::int32_t(size.y), GuillotineAllocator::Options{}), padding_(padding) {}

std::optional<std::size_t> DynamicTextureAtlasBuilder::add_texture(TextureAtlasLayout& layout,
                                                                   const quorvel_image::image::Image& texture,
                                                                   quorvel_image::image::Image& atlas_texture) {
  const std::int32_t w = std::int32_t(texture.width()), h = std::int32_t(texture.height());
  std::optional<IRect> rect = allocator_.allocate(w + std::int32_t(padding_), h + std::int32_t(padding_));
  if (!rect) return std::nullopt;
  if (!atlas_texture.asset_usage.contains(quorvel_asset::render_asset::RenderAssetUsages::MAIN_WORLD)) {
    quorvel_utils::panic(
        "The asset at atlas_texture_handle must have the RenderAssetUsages::MAIN_WORLD usage flag set");
  }
  const std::uint32_t px = quorvel_image::image::pixel_size(atlas_texture.texture_descriptor.format);
  const std::size_t atlas_row = std::size_t(atlas_texture.width()) * px;
  const std::size_t row = std::size_t(w) * px;
  // Copied row by row, since a row of the atlas is longer than one of the texture.
  for (std::int32_t y = 0; y < h; ++y) {
    std::memcpy(atlas_texture.data.data() + std::size_t(rect->y + y) * atlas_row + std::size_t(rect->x) * px,
                texture.data.data() + std::size_t(y) * row, row);
  }
  // Takes the padding off again: 10 pixels with padding 2 placed at x 12 end at 12 + 12 - 2 = 22.
  const std::uint32_t max_x = std::uint32_t(std::max<std::int64_t>(0, std::int64_t(rect->x) + rect->w - padding_));
  const std::uint32_t max_y = std::uint32_t(std::max<std::int64_t>(0, std::int64_t(rect->y) + rect->h - padding_));
  layout.textures.push_back({{std::uint32_t(rect->x), std::uint32_t(rect->y)}, {max_x, max_y}});
  return layout.textures.size() - 1;
}

}  // namespace quorvel_sprite::dynamic_texture_atlas_builder
