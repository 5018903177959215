#pragma once
// Image nodes: `ImageNode` and the system that keeps its image measure (the image's pixel
// size times the interface scale) in `ContentSize`.
#include <cstdint>
#include <optional>
#include <tuple>

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_ui/measurement.hpp"
#include "quorvel_ui/ui_node.hpp"
#include "quorvel_ui/ui_scale.hpp"
#include "quorvel_ui/widget/text.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_ui::widget::image {

// Only Auto is measured; the others leave the size to the node's style. Sliced keeps the
// image's corners and stretches or repeats its sides and centre; Tiled repeats the image.
struct NodeImageMode {
  enum class Kind : std::uint8_t { Auto, Stretch, Sliced, Tiled };
  Kind kind = Kind::Auto;
  quorvel_sprite::sprite::TextureSlicer slicer;  // Sliced
  bool tile_x = false, tile_y = false;          // Tiled
  float stretch_value = 1.0f;                   // Tiled: one tile's size in image sizes

  static const NodeImageMode Auto;
  static const NodeImageMode Stretch;
  static NodeImageMode sliced(quorvel_sprite::sprite::TextureSlicer s) { return {Kind::Sliced, s, false, false, 1.0f}; }
  static NodeImageMode tiled(bool x, bool y, float v) { return {Kind::Tiled, {}, x, y, v}; }
  bool operator==(const NodeImageMode&) const = default;
};
inline const NodeImageMode NodeImageMode::Auto{};
inline const NodeImageMode NodeImageMode::Stretch{NodeImageMode::Kind::Stretch, {}, false, false, 1.0f};

struct ImageNodeSize {
  quorvel_math::UVec2 size{0, 0};  // image pixels, as last stored in the measure
  bool operator==(const ImageNodeSize&) const = default;
};

struct ImageNode {
  using Requires = quorvel_ecs::component::Requires<ui_node::Node, ContentSize, ImageNodeSize>;
  quorvel_color::Color color = quorvel_color::LinearRgba{1, 1, 1, 1};
  quorvel_asset::Handle<quorvel_image::image::Image> image =
      quorvel_asset::Handle<quorvel_image::image::Image>::weak(
          quorvel_asset::AssetId<quorvel_image::image::Image>(quorvel_render::texture::TRANSPARENT_IMAGE));
  std::optional<quorvel_sprite::sprite::TextureAtlas> texture_atlas;
  bool flip_x = false;
  bool flip_y = false;
  std::optional<quorvel_sprite::sprite::Rect> rect;
  NodeImageMode image_mode = NodeImageMode::Auto;
  bool operator==(const ImageNode&) const = default;
};

struct ImageContentSizeScale {
  UiScaleInUse ui_scale;
  float previous = 0.0f;
};

// A text node's measure belongs to the text systems, even when the node also shows an image.
using ImageNodes =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Mut<ContentSize>, quorvel_ecs::Ref<ImageNode>, quorvel_ecs::Mut<ImageNodeSize>>,
                       std::tuple<quorvel_ecs::With<ui_node::Node>, quorvel_ecs::Without<text::Text>>>;
using ImagePrimaryWindows =
    quorvel_ecs::Query<const quorvel_window::window::Window&, quorvel_ecs::With<quorvel_window::window::PrimaryWindow>>;

void update_image_content_size_system(
    quorvel_ecs::Local<ImageContentSizeScale> previous_combined_scale_factor, ImagePrimaryWindows windows,
    quorvel_ecs::Res<UiScale> ui_scale, quorvel_ecs::Res<quorvel_asset::Assets<quorvel_image::image::Image>> textures,
    quorvel_ecs::Res<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>> atlases, ImageNodes query);

}  // namespace quorvel_ui::widget::image

namespace quorvel_ui {
using widget::image::ImageNode;
using widget::image::ImageNodeSize;
}  // namespace quorvel_ui

// Whole: its sliced form holds the sprite package's slicer, itself reflected whole.
QUORVEL_REFLECT_OPAQUE(quorvel_ui::widget::image::NodeImageMode);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::widget::image::NodeImageMode);
QUORVEL_REFLECT(quorvel_ui::widget::image::ImageNode, color, image, texture_atlas, flip_x, flip_y, rect, image_mode);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::widget::image::ImageNode);
QUORVEL_REFLECT(quorvel_ui::widget::image::ImageNodeSize, size);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::widget::image::ImageNodeSize);
QUORVEL_TYPE(quorvel_ui::widget::image::ImageContentSizeScale);
QUORVEL_SYSTEM(quorvel_ui::widget::image::update_image_content_size_system);
