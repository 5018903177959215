#pragma once
// Atlases that grow one texture at a time: a guillotine allocator hands out rectangles of a
// fixed area, and the builder copies each added image into its rectangle of the atlas image
// and appends the rectangle to the atlas layout. Space is never given back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel_image/image.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_sprite/sprite.hpp"

namespace quorvel_sprite::dynamic_texture_atlas_builder {

struct IRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const IRect&) const = default;
};

// Free space as a list of disjoint rectangles. A request takes the free rectangle that leaves
// the least area, and the rest of it is cut in two along the shorter leftover side.
class GuillotineAllocator {
 public:
  struct Options {
    std::int32_t alignment_x = 1, alignment_y = 1;
    std::int32_t small_size_threshold = 32;
    std::int32_t large_size_threshold = 256;
  };
  // Stops the program when a side is below 1.
  GuillotineAllocator(std::int32_t width, std::int32_t height, Options options);
  std::optional<IRect> allocate(std::int32_t width, std::int32_t height);
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

 private:
  std::int32_t width_, height_;
  Options options_;
  std::vector<IRect> free_;
};

class DynamicTextureAtlasBuilder {
 public:
  DynamicTextureAtlasBuilder(quorvel_math::UVec2 size, std::uint32_t padding);
  // Places `texture` in `atlas_texture` and appends its rectangle (without the padding) to
  // `layout`; the rectangle's index, or none when there is no room. Both images need the same
  // pixel size; the atlas image must keep its main-world copy.
  std::optional<std::size_t> add_texture(TextureAtlasLayout& layout, const quorvel_image::image::Image& texture,
                                         quorvel_image::image::Image& atlas_texture);

 private:
  GuillotineAllocator allocator_;
  std::uint32_t padding_;
};

}  // namespace quorvel_sprite::dynamic_texture_atlas_builder

namespace quorvel_sprite {
using dynamic_texture_atlas_builder::DynamicTextureAtlasBuilder;
}
