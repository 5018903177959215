/*
 * Prepares what the 2D passes need for each view. The first system gives each active camera three
 * empty phases and drops those of views that are gone; the second gives each view with phases and
 * a known target size a depth texture, shared between views where possible. The second relies on
 * the first having run in the same frame, since it uses the phase stores to tell which views are
 * live.
 */
#include "quorvel_core_pipeline/core_2d/systems.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "quorvel_render/view.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"

namespace quorvel_core_pipeline::core_2d::systems {

using quorvel_ecs::Entity;

void extract_core_2d_camera_phases(
    ResMut<ViewSortedRenderPhases<Transparent2d>> transparent, ResMut<ViewBinnedRenderPhases<Opaque2d>> opaque,
    ResMut<ViewBinnedRenderPhases<AlphaMask2d>> alpha_mask,
    Extract<Query<std::tuple<const quorvel_render::sync_world::RenderEntity&, const quorvel_render::camera::Camera&>,
                  With<Camera2d>>>
        cameras,
    Local<LiveViews2d> live) {
  live->views.clear();
  for (auto [render_entity, camera] : *cameras) {
    // An inactive camera stays out of the live set, so the `retain` calls below drop any phases it
    // had.
    if (!camera.is_active) continue;
    // Phases are keyed by the render-world entity, not by the camera's main-world one.
    const Entity view = render_entity.id();
    transparent->insert_or_clear(view);
    opaque->insert_or_clear(view);
    alpha_mask->insert_or_clear(view);
    live->views.insert(view);
  }
  // A camera that was despawned or lost its `Camera2d` never reaches the loop, so its old entries
  // are removed here.
  const auto is_live = [&](Entity view) { return live->views.contains(view); };
  transparent->retain(is_live);
  opaque->retain(is_live);
  alpha_mask->retain(is_live);
}

void prepare_core_2d_depth_textures(Commands commands,
                                    ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                                    Res<quorvel_render::renderer::RenderDevice> render_device,
                                    Res<ViewSortedRenderPhases<Transparent2d>> transparent,
                                    Res<ViewBinnedRenderPhases<Opaque2d>> opaque, DepthTextureViews2d views) {
  // Keyed by target, sample count and size: a view that differs in either from an earlier one
  // on its target gets a texture it can attach beside its own colour targets.
  struct Key {
    std::optional<quorvel_render::camera::NormalizedRenderTarget> target;
    std::uint32_t samples;
    quorvel_math::UVec2 size;
    bool operator==(const Key&) const = default;
  };
  // Holds refusals as well as textures, so a second view with the same key is left out without
  // asking the device again.
  std::vector<std::pair<Key, gpu::Result<quorvel_render::texture::texture_cache::CachedTexture>>> textures;
  for (auto [entity, camera, msaa] : views) {
    // The alpha-mask store needs no test of its own, because extraction gives a view all three
    // phases together.
    if (!opaque->phases.contains(entity) || !transparent->phases.contains(entity)) continue;
    if (!camera.physical_target_size) continue;
    const Key key{camera.target, msaa.samples(), *camera.physical_target_size};
    gpu::Result<quorvel_render::texture::texture_cache::CachedTexture>* cached = nullptr;
    for (auto& [k, texture] : textures) {
      if (k == key) cached = &texture;
    }
    // Two views on one target at 1920x1080 with 4 samples share a texture; a third with 1 sample
    // gets its own.
    if (!cached) {
      gpu::TextureDescriptor desc;
      desc.label = "view_depth_texture";
      desc.size = {key.size.x, key.size.y, 1};
      desc.mip_level_count = 1;
      desc.sample_count = key.samples;
      desc.dimension = gpu::TextureDimension::D2;
      desc.format = gpu::TextureFormat::Depth32Float;
      desc.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
      textures.emplace_back(key, texture_cache->try_get(*render_device, desc));
      // Valid only until the next `emplace_back`, which may move the elements, so the pointer is
      // looked up afresh for each view.
      cached = &textures.back().second;
    }
    if (cached->is_err()) {
      commands.queue(
          quorvel_render::view::LeaveOutUnmadeView{entity, "depth texture (" + cached->error().message + ")"});
      continue;
    }
    commands.entity(entity).insert(
        quorvel_render::view::ViewDepthTexture(cached->value().texture, cached->value().default_view, 0.0f));
  }
}

}  // namespace quorvel_core_pipeline::core_2d::systems
