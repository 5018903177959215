/*
 * Does the parts of the camera update that do not depend on the projection type. For each camera
 * the system template first asks is_affected and inputs_differ whether to recompute, then measures
 * the target with compute_info and hands the result to remeasure_camera. remember_camera_inputs
 * comes last, since it overwrites the values inputs_differ compares. The state carried between
 * runs lives in the camera's computed fields.
 */
#include "quorvel_render/camera/camera_system.hpp"

#include <cmath>
#include <limits>

namespace quorvel_render::camera::camera_system {

// Only a window brings its own scale factor; images and texture views use 1.0, so their logical
// and physical sizes are equal.
std::optional<RenderTargetInfo> compute_info(const NormalizedRenderTarget& target,
                                             const quorvel_window::window::Window* window,
                                             const quorvel_asset::Assets<Image>* images,
                                             const ManualTextureViews& views) {
  switch (target.kind()) {
    case NormalizedRenderTarget::Kind::Window:
      if (!window) return std::nullopt;
      return RenderTargetInfo{{window->resolution.physical_width, window->resolution.physical_height},
                              window->resolution.effective_scale_factor()};
    case NormalizedRenderTarget::Kind::Image: {
      const Image* image = images ? images->get(target.image_handle()->id()) : nullptr;
      if (!image) return std::nullopt;
      return RenderTargetInfo{{image->width(), image->height()}, 1.0f};
    }
    default: {
      if (views.views.empty()) return std::nullopt;
      const auto* view = views.get(*target.texture_view_handle());
      if (!view) return std::nullopt;
      return RenderTargetInfo{{view->width, view->height}, 1.0f};
    }
  }
}

bool is_affected(const NormalizedRenderTarget& target, const EntitySet& windows,
                 const std::unordered_set<ImageId, AssetIdHash>& images) {
  switch (target.kind()) {
    case NormalizedRenderTarget::Kind::Window: return windows.contains(*target.window_entity());
    case NormalizedRenderTarget::Kind::Image: return images.contains(target.image_handle()->id());
    // The system also calls this with the rescaled windows, so a texture view counts as rescaled
    // too; between two measurements of texture views the factor is 1.0 / 1.0.
    default: return true;
  }
}

namespace {
// Truncation toward zero, saturating; NaN and negatives give 0.
std::uint32_t to_u32_saturating(float v) {
  // Written as a negated comparison so that NaN, which fails every comparison, also lands here.
  if (!(v > 0.0f)) return 0;
  // The bound is 2^32, because the largest 32-bit value has no exact float; casting a float at or
  // past it would be undefined.
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}
// A length of 333 at factor 1.5 gives 499.5 and so 499.
std::uint32_t scaled(std::uint32_t v, float factor) { return to_u32_saturating(float(v) * factor); }
}  // namespace

std::optional<Vec2> remeasure_camera(Camera& camera, std::optional<RenderTargetInfo> info, bool rescaled,
                                     std::optional<UVec2>& viewport_size) {
  // This must precede the store of the new target info, as the factor needs the old scale. Going
  // from scale 1 to 2 turns a 400 x 300 viewport at 10, 20 into 800 x 600 at 20, 40.
  if (rescaled && camera.computed.target_info && info && camera.viewport) {
    float factor = info->scale_factor / camera.computed.target_info->scale_factor;
    Viewport& vp = *camera.viewport;
    vp.physical_position = {scaled(vp.physical_position.x, factor), scaled(vp.physical_position.y, factor)};
    vp.physical_size = {scaled(vp.physical_size.x, factor), scaled(vp.physical_size.y, factor)};
    viewport_size = vp.physical_size;
  }
  // On a target 700 wide that viewport becomes 700 x 600, or 350 x 300 logical, while 800 x 600 is
  // remembered; the next run sees the difference and measures again.
  if (camera.viewport && info) {
    Viewport& vp = *camera.viewport;
    vp.physical_size.x = std::min(vp.physical_size.x, info->physical_size.x);
    vp.physical_size.y = std::min(vp.physical_size.y, info->physical_size.y);
  }
  camera.computed.target_info = info;
  if (!info) return std::nullopt;
  UVec2 physical = camera.viewport ? camera.viewport->physical_size : info->physical_size;
  return Vec2{float(physical.x) / info->scale_factor, float(physical.y) / info->scale_factor};
}

// Both sides are optional, so adding or removing a viewport or sub-view counts as a difference.
bool inputs_differ(const Camera& camera, std::optional<UVec2> viewport_size) {
  return camera.computed.old_viewport_size != viewport_size ||
         camera.computed.old_sub_camera_view != camera.sub_camera_view;
}

// The caller holds the camera with change detection bypassed and marks it changed on true, so an
// unchanged camera must give false.
bool remember_camera_inputs(Camera& camera, std::optional<UVec2> viewport_size) {
  bool stored = false;
  if (camera.computed.old_viewport_size != viewport_size) {
    camera.computed.old_viewport_size = viewport_size;
    stored = true;
  }
  if (camera.computed.old_sub_camera_view != camera.sub_camera_view) {
    camera.computed.old_sub_camera_view = camera.sub_camera_view;
    stored = true;
  }
  return stored;
}

}  // namespace quorvel_render::camera::camera_system
