#pragma once
// The main-world data of a sprite: the component, its anchor and image mode, atlas references
// and layouts, and the pieces that sliced and tiled sprites are drawn as.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/type_path.hpp"
#include "quorvel_utils/warn_while_bad.hpp"

namespace quorvel_sprite::sprite {

using quorvel_math::UVec2;
using quorvel_math::Vec2;

// Minimum corner at the image's top left, in pixels.
struct Rect {
  Vec2 min{0, 0};
  Vec2 max{0, 0};
  Vec2 size() const { return {max.x - min.x, max.y - min.y}; }
  bool operator==(const Rect&) const = default;
};
struct URect {
  UVec2 min{0, 0};
  UVec2 max{0, 0};
  bool operator==(const URect&) const = default;
};

// Where the entity's origin sits on the quad, in units of its size from the centre, y up.
struct Anchor {
  enum class Kind : std::uint8_t {
    Center,
    BottomLeft,
    BottomCenter,
    BottomRight,
    CenterLeft,
    CenterRight,
    TopLeft,
    TopCenter,
    TopRight,
    Custom
  };
  Kind kind = Kind::Center;
  Vec2 custom{0, 0};

  static Anchor of(Kind k) { return {k, {0, 0}}; }
  static Anchor custom_at(Vec2 v) { return {Kind::Custom, v}; }
  Vec2 as_vec() const;
  bool operator==(const Anchor&) const = default;
};

struct BorderRect {
  float left = 0, right = 0, top = 0, bottom = 0;
  static BorderRect square(float v) { return {v, v, v, v}; }
  bool operator==(const BorderRect&) const = default;
};

struct SliceScaleMode {
  enum class Kind : std::uint8_t { Stretch, Tile };
  Kind kind = Kind::Stretch;
  float stretch_value = 1.0f;
  static SliceScaleMode stretch() { return {Kind::Stretch, 1.0f}; }
  static SliceScaleMode tile(float v) { return {Kind::Tile, v}; }
  bool operator==(const SliceScaleMode&) const = default;
};

// The most tiles one `TextureSlice::tiled` call returns. A 4K screen filled with 16-unit tiles
// takes 32,400; beyond 65,536 a sprite costs megabytes of slices and instances per frame, and
// a float can no longer step through sizes like 1e8 one unit at a time. Past it the tiles grow.
inline constexpr std::size_t MAX_TILES_PER_SLICE = std::size_t{1} << 16;

// One rectangular piece: its source in image pixels (y down), drawn size, and centre relative
// to the sprite's centre (y up).
struct TextureSlice {
  Rect texture_rect;
  Vec2 draw_size{0, 0};
  Vec2 offset{0, 0};

  // The tiles covering `draw_size`, row by row from the top, each row left to right; at most
  // MAX_TILES_PER_SLICE of them (fewer, larger ones, with a warning, when more are asked for).
  // None for a draw size that is not positive and finite.
  std::vector<TextureSlice> tiled(float stretch_value, bool tile_x, bool tile_y) const;
  bool operator==(const TextureSlice&) const = default;
};

struct TextureSlicer {
  BorderRect border;
  SliceScaleMode center_scale_mode;
  SliceScaleMode sides_scale_mode;
  float max_corner_scale = 1.0f;

  // Corners, then the centre, then the sides (left, right, top, bottom). Border sides below 0
  // or NaN and a max_corner_scale below 0 count as 0, so that no slice leaves the rectangle.
  std::vector<TextureSlice> compute_slices(Rect rect, std::optional<Vec2> render_size) const;
  // Some border side is below 0 or NaN.
  bool border_drawn_as_zero() const;
  bool operator==(const TextureSlicer&) const = default;
};

struct SpriteImageMode {
  enum class Kind : std::uint8_t { Auto, Sliced, Tiled };
  Kind kind = Kind::Auto;
  TextureSlicer slicer;  // Sliced
  bool tile_x = false, tile_y = false;
  float stretch_value = 1.0f;  // Tiled

  static SpriteImageMode sliced(TextureSlicer s) { return {Kind::Sliced, s, false, false, 1.0f}; }
  static SpriteImageMode tiled(bool x, bool y, float v) { return {Kind::Tiled, {}, x, y, v}; }
  bool operator==(const SpriteImageMode&) const = default;
};

struct TextureAtlasLayout {
  UVec2 size{0, 0};
  std::vector<URect> textures;
};

struct TextureAtlas {
  quorvel_asset::Handle<TextureAtlasLayout> layout;
  std::size_t index = 0;
  bool operator==(const TextureAtlas&) const = default;
};

// The atlas cell of `atlas`, min and max taken per component; none when the layout is not
// loaded or the index is past its cells.
std::optional<Rect> atlas_rect(const TextureAtlas& atlas, const quorvel_asset::Assets<TextureAtlasLayout>& layouts);

struct Sprite {
  quorvel_asset::Handle<quorvel_image::image::Image> image;
  std::optional<TextureAtlas> texture_atlas;
  quorvel_color::Color color{quorvel_color::color::LinearRgba{1, 1, 1, 1}};
  bool flip_x = false;
  bool flip_y = false;
  std::optional<Vec2> custom_size;
  std::optional<Rect> rect;
  Anchor anchor;
  SpriteImageMode image_mode;

  static Sprite from_image(quorvel_asset::Handle<quorvel_image::image::Image> image) {
    Sprite s;
    s.image = std::move(image);
    return s;
  }
  using Requires = quorvel_ecs::component::Requires<quorvel_transform::components::transform::Transform,
                                                    quorvel_render::view::visibility::Visibility,
                                                    quorvel_render::sync_world::SyncToRenderWorld>;
};

// A sprite's pieces in sliced or tiled mode.
struct ComputedTextureSlices {
  std::vector<TextureSlice> slices;
};

// The slices of a non-`Auto` sprite; none while its image (or atlas layout) is missing.
// One warning for `item`, naming `border` or `max_corner_scale`, while the slicer's value is
// drawn as 0.
void warn_of_slicer(quorvel_utils::log::WarnWhileBad& warned, std::uint64_t item, const TextureSlicer& slicer);

std::optional<std::vector<TextureSlice>> compute_sprite_slices(
    const Sprite& sprite, const quorvel_asset::Assets<quorvel_image::image::Image>& images,
    const quorvel_asset::Assets<TextureAtlasLayout>& layouts);

}  // namespace quorvel_sprite::sprite

// A type reflected as a whole under a path of its own.
#define QUORVEL_SPRITE_REFLECT_OPAQUE_AS(type, path_text)                                                \
  template <>                                                                                           \
  struct quorvel_utils::TypePathOf<type> {                                                              \
    static std::string make() { return path_text; }                                                     \
    static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Opaque; \
  }

QUORVEL_REFLECT(quorvel_sprite::sprite::Rect, min, max);
QUORVEL_REFLECT(quorvel_sprite::sprite::BorderRect, left, right, top, bottom);
QUORVEL_REFLECT_DEFAULT(quorvel_sprite::sprite::BorderRect);
QUORVEL_REFLECT(quorvel_sprite::sprite::Sprite, image, texture_atlas, color, flip_x, flip_y, custom_size, rect, anchor,
                image_mode);
QUORVEL_REFLECT_DEFAULT(quorvel_sprite::sprite::Sprite);
QUORVEL_SPRITE_REFLECT_OPAQUE_AS(quorvel_sprite::sprite::Anchor, "quorvel_sprite::sprite::Anchor");
QUORVEL_REFLECT_DEFAULT(quorvel_sprite::sprite::Anchor);
QUORVEL_SPRITE_REFLECT_OPAQUE_AS(quorvel_sprite::sprite::SpriteImageMode, "quorvel_sprite::sprite::SpriteImageMode");
QUORVEL_SPRITE_REFLECT_OPAQUE_AS(quorvel_sprite::sprite::TextureSlicer, "quorvel_sprite::texture_slice::TextureSlicer");
template <>
struct quorvel_utils::TypePathOf<quorvel_sprite::sprite::TextureAtlas> {
  static std::string make() { return "quorvel_sprite::texture_atlas::TextureAtlas"; }
  static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Struct;
  static constexpr std::string_view reflect_names[] = {"", "layout", "index"};
  static constexpr auto reflect_members() {
    return std::tuple{&quorvel_sprite::sprite::TextureAtlas::layout, &quorvel_sprite::sprite::TextureAtlas::index};
  }
};
QUORVEL_REFLECT_DEFAULT(quorvel_sprite::sprite::TextureAtlas);
QUORVEL_REFLECT(quorvel_sprite::sprite::URect, min, max);
template <>
struct quorvel_utils::TypePathOf<quorvel_sprite::sprite::TextureAtlasLayout> {
  static std::string make() { return "quorvel_sprite::texture_atlas::TextureAtlasLayout"; }
  static constexpr ::quorvel_utils::ReflectShape reflect_shape = ::quorvel_utils::ReflectShape::Struct;
  static constexpr std::string_view reflect_names[] = {"", "size", "textures"};
  static constexpr auto reflect_members() {
    return std::tuple{&quorvel_sprite::sprite::TextureAtlasLayout::size,
                      &quorvel_sprite::sprite::TextureAtlasLayout::textures};
  }
};
QUORVEL_REFLECT_DEFAULT(quorvel_sprite::sprite::TextureAtlasLayout);
QUORVEL_TYPE_AS(quorvel_sprite::sprite::ComputedTextureSlices, "quorvel_sprite::texture_slice::ComputedTextureSlices");

namespace quorvel_sprite {
using sprite::Rect;
using sprite::URect;
using sprite::Vec2;
using sprite::Anchor;
using sprite::ComputedTextureSlices;
using sprite::Sprite;
using sprite::SpriteImageMode;
using sprite::TextureAtlas;
using sprite::TextureAtlasLayout;
using sprite::TextureSlice;
using sprite::TextureSlicer;
}  // namespace quorvel_sprite
