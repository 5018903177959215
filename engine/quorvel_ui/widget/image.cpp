/*
 * Each Auto image node gets its natural size in pixels, multiplied by the window's scale factor
 * and the interface scale, and stored as its content measure. The size comes from the explicit
 * rect, the atlas entry or the whole texture, in that order. A per-system local remembers the last
 * combined scale, so unchanged nodes are not written again.
 */
#include "quorvel_ui/widget/image.hpp"

#include "quorvel_utils/saturating_cast.hpp"

namespace quorvel_ui::widget::image {

using quorvel_image::image::Image;

namespace image_detail {
std::uint32_t to_pixels(float v) { return quorvel_utils::saturating_cast<std::uint32_t>(v); }
}  // namespace image_detail

void update_image_content_size_system(
    quorvel_ecs::Local<ImageContentSizeScale> previous_combined_scale_factor, ImagePrimaryWindows windows,
    quorvel_ecs::Res<UiScale> ui_scale, quorvel_ecs::Res<quorvel_asset::Assets<Image>> textures,
    quorvel_ecs::Res<quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>> atlases, ImageNodes query) {
  // Stays at 1 unless the query yields a single primary window.
  float window_factor = 1.0f;
  if (auto w = windows.single()) window_factor = w.value().get().resolution.effective_scale_factor();
  previous_combined_scale_factor->ui_scale.take(ui_scale->value);  // layout warns of a refused one
  const float combined = window_factor * previous_combined_scale_factor->ui_scale.value;
  const auto placeholder = quorvel_asset::AssetId<Image>(quorvel_render::texture::TRANSPARENT_IMAGE);
  for (auto [content, image, image_size] : query) {
    if (image->image_mode.kind != NodeImageMode::Kind::Auto || image->image.id() == placeholder) {
      // Cleared just when the image node changed, so an unmeasured node is not marked as modified
      // every run.
      if (image.is_changed()) content->clear();
      continue;
    }
    quorvel_math::UVec2 size;
    if (image->rect) {
      const auto s = image->rect->size();
      size = {image_detail::to_pixels(s.x), image_detail::to_pixels(s.y)};
    } else if (!image->texture_atlas) {
      const Image* texture = textures->get(image->image.id());
      // An image that is not loaded yet keeps its earlier measure, and the node is looked at again
      // next run.
      if (!texture) continue;
      size = {texture->width(), texture->height()};
    } else {
      const auto* layout = atlases->get(image->texture_atlas->layout.id());
      if (!layout || image->texture_atlas->index >= layout->textures.size()) continue;
      const auto& r = layout->textures[image->texture_atlas->index];
      size = {r.max.x - r.min.x, r.max.y - r.min.y};
    }
    // The old size is read past change detection, since the comparison alone must not flag the
    // component. A 64x32 image with window factor 2 and interface scale 1.5 is stored as 64x32 but
    // measured as 192x96.
    if (size != image_size.bypass_change_detection().size || combined != previous_combined_scale_factor->previous ||
        content.is_added()) {
      image_size->size = size;
      content->set(measurement::ImageContent{{float(size.x) * combined, float(size.y) * combined}});
    }
  }
  // Updated after the loop, so that each node in this run compares against the old scale.
  previous_combined_scale_factor->previous = combined;
}

}  // namespace quorvel_ui::widget::image
