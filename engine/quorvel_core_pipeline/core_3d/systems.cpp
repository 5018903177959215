/*
 * Works in two stages each frame. The extract functions walk the active 3D cameras, give their
 * render entities emptied phases, and drop the phases of views not seen in that run. The prepare
 * functions then read those phase maps to decide which views need a depth or transmission texture,
 * and let views with equal keys share one. They therefore need extraction to have run first.
 * Textures and markers reach the view entities through commands, so other systems see them only
 * once the commands have been applied.
 */
#include "quorvel_core_pipeline/core_3d/systems.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "quorvel_render/view.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::core_3d::systems {

using quorvel_ecs::Entity;
using quorvel_render::camera::NormalizedRenderTarget;
using Target = std::optional<NormalizedRenderTarget>;

namespace {

// A view with all four main phases; the textures only follow views that draw them.
bool has_main_phases(Entity view, const ViewBinnedRenderPhases<Opaque3d>& opaque,
                     const ViewBinnedRenderPhases<AlphaMask3d>& alpha_mask,
                     const ViewSortedRenderPhases<Transmissive3d>& transmissive,
                     const ViewSortedRenderPhases<Transparent3d>& transparent) {
  return opaque.phases.contains(view) && alpha_mask.phases.contains(view) && transparent.phases.contains(view) &&
         transmissive.phases.contains(view);
}

// Few views share a frame, so linear maps keyed by target are the cheapest.
template <class K, class V>
V* find_entry(std::vector<std::pair<K, V>>& entries, const K& key) {
  // The result points into the vector, so it holds only until the next emplace_back. Callers
  // either use it at once or take the address of the new last entry after adding one.
  for (auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

// A camera that is switched off is handled like one that is gone: it never enters the live set, so
// the retain calls at the end take its phases away.
void extract_core_3d_camera_phases(
    ResMut<ViewBinnedRenderPhases<Opaque3d>> opaque, ResMut<ViewBinnedRenderPhases<AlphaMask3d>> alpha_mask,
    ResMut<ViewSortedRenderPhases<Transmissive3d>> transmissive,
    ResMut<ViewSortedRenderPhases<Transparent3d>> transparent,
    Extract<Query<std::tuple<const quorvel_render::sync_world::RenderEntity&, const quorvel_render::camera::Camera&>,
                  With<Camera3d>>>
        cameras,
    Local<LiveViews> live) {
  // The set outlives the run, so without this clear a removed camera's view would count as live
  // for good.
  live->views.clear();
  for (auto [render_entity, camera] : *cameras) {
    if (!camera.is_active) continue;
    const Entity view = render_entity.id();
    opaque->insert_or_clear(view);
    alpha_mask->insert_or_clear(view);
    transmissive->insert_or_clear(view);
    transparent->insert_or_clear(view);
    live->views.insert(view);
  }
  // Suppose A and B were active last frame and B is now inactive. The set holds only A, so all
  // four maps drop B, and has_main_phases answers false for it in the prepare functions.
  const auto is_live = [&](Entity view) { return live->views.contains(view); };
  opaque->retain(is_live);
  alpha_mask->retain(is_live);
  transmissive->retain(is_live);
  transparent->retain(is_live);
}

// Keeps two things in step with each active camera: the phase maps, which are changed at once, and
// the marker components on the render entity, which change when the commands are applied.
void extract_camera_prepass_phase(
    Commands commands, ResMut<ViewBinnedRenderPhases<prepass::Opaque3dPrepass>> opaque_prepass,
    ResMut<ViewBinnedRenderPhases<prepass::AlphaMask3dPrepass>> alpha_mask_prepass,
    ResMut<ViewBinnedRenderPhases<deferred::Opaque3dDeferred>> opaque_deferred,
    ResMut<ViewBinnedRenderPhases<deferred::AlphaMask3dDeferred>> alpha_mask_deferred,
    Extract<Query<std::tuple<const quorvel_render::sync_world::RenderEntity&, const quorvel_render::camera::Camera&,
                             Has<prepass::DepthPrepass>, Has<prepass::NormalPrepass>, Has<prepass::MotionVectorPrepass>,
                             Has<prepass::DeferredPrepass>>,
                  With<Camera3d>>>
        cameras,
    Local<LiveViews> live) {
  live->views.clear();
  for (auto [render_entity, camera, depth, normal, motion_vectors, deferred] : *cameras) {
    if (!camera.is_active) continue;
    const Entity view = render_entity.id();
    // One of the three markers is enough for both prepass phases, so a camera with only a normal
    // prepass gets the opaque and the alpha-mask one. The deferred pair is decided apart from
    // them: a camera with only the deferred marker gets no prepass phases.
    if (depth || normal || motion_vectors) {
      opaque_prepass->insert_or_clear(view);
      alpha_mask_prepass->insert_or_clear(view);
    } else {
      // The view is still live, so the retain calls below would keep a phase left from an earlier
      // frame. It has to be erased here.
      opaque_prepass->phases.erase(view);
      alpha_mask_prepass->phases.erase(view);
    }
    if (deferred) {
      opaque_deferred->insert_or_clear(view);
      alpha_mask_deferred->insert_or_clear(view);
    } else {
      opaque_deferred->phases.erase(view);
      alpha_mask_deferred->phases.erase(view);
    }
    // Views without a prepass marker are recorded too, because the set tells which cameras are
    // active and not which phases they have.
    live->views.insert(view);
    // Commands cannot see the render world's entities, so the test runs first when applied. A
    // marker the camera dropped leaves its view in the same frame: the phases above are gone
    // already, and the textures, keys and passes of this frame all read the markers.
    commands.queue([view, depth, normal, motion_vectors, deferred](quorvel_ecs::World& world) {
      // The lambda holds its own copies of the view and the four flags, since it runs after this
      // pass of the loop has ended.
      if (!world.contains_entity(view)) quorvel_utils::panic("Camera entity wasn't synced.");
      auto e = world.entity_mut(view);
      if (!depth) e.remove<std::tuple<prepass::DepthPrepass>>();
      if (!normal) e.remove<std::tuple<prepass::NormalPrepass>>();
      if (!motion_vectors) e.remove<std::tuple<prepass::MotionVectorPrepass>>();
      if (!deferred) e.remove<std::tuple<prepass::DeferredPrepass>>();
    });
    // These inserts are queued after the removals above. Between them each flag is either removed
    // or inserted, so the view ends with exactly the markers its camera has.
    auto entity = commands.entity(view);
    if (depth) entity.insert(prepass::DepthPrepass{});
    if (normal) entity.insert(prepass::NormalPrepass{});
    if (motion_vectors) entity.insert(prepass::MotionVectorPrepass{});
    if (deferred) entity.insert(prepass::DeferredPrepass{});
  }
  const auto is_live = [&](Entity view) { return live->views.contains(view); };
  opaque_prepass->retain(is_live);
  alpha_mask_prepass->retain(is_live);
  opaque_deferred->retain(is_live);
  alpha_mask_deferred->retain(is_live);
}

// Goes over the views twice. The usages of all views on a target must be joined before the first
// texture is made, or a texture made for one view would lack a usage that a later view sharing it
// asks for.
void prepare_core_3d_depth_textures(Commands commands,
                                    ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                                    Res<quorvel_render::renderer::RenderDevice> render_device,
                                    Res<ViewBinnedRenderPhases<Opaque3d>> opaque,
                                    Res<ViewBinnedRenderPhases<AlphaMask3d>> alpha_mask,
                                    Res<ViewSortedRenderPhases<Transmissive3d>> transmissive,
                                    Res<ViewSortedRenderPhases<Transparent3d>> transparent, DepthTextureViews views) {
  std::vector<std::pair<Target, gpu::TextureUsages>> usages;
  for (auto [entity, camera, depth_prepass, camera_3d, msaa] : views) {
    if (!has_main_phases(entity, *opaque, *alpha_mask, *transmissive, *transparent)) continue;
    gpu::TextureUsages usage = camera_3d.depth_texture_usages.to_usages();
    // COPY_SRC lets the depth texture be the source of a copy. If only one of two views on a
    // target has a depth prepass, the joined usage still carries the flag for both.
    if (depth_prepass) usage = usage | gpu::TextureUsages::COPY_SRC;
    if (auto* existing = find_entry(usages, camera.target))
      *existing = *existing | usage;
    else
      usages.emplace_back(camera.target, usage);
  }
  // Sample count and size are part of the key, so every view gets a texture it can attach.
  using Key = std::tuple<Target, std::uint32_t, std::uint32_t, std::uint32_t>;
  // The whole result is stored, failures included, so views with the same key share a refusal
  // without asking the cache again, and each is then left out on its own.
  std::vector<std::pair<Key, gpu::Result<quorvel_render::texture::texture_cache::CachedTexture>>> textures;
  for (auto [entity, camera, depth_prepass, camera_3d, msaa] : views) {
    if (!camera.physical_target_size) continue;
    // Two views on one 1920x1080 target, one with 4 samples and one with 1, get two keys and so
    // two textures, both made with the usage joined for that target.
    Key key{camera.target, msaa.samples(), camera.physical_target_size->x, camera.physical_target_size->y};
    auto* cached = find_entry(textures, key);
    if (!cached) {
      const gpu::TextureUsages* usage = find_entry(usages, camera.target);
      // Usages are looked up by target alone, so the first loop must have recorded a view with the
      // main phases on this target.
      if (!usage) quorvel_utils::panic("The depth texture usage should already exist for this target");
      gpu::TextureDescriptor desc;
      desc.label = "view_depth_texture";
      desc.size = {camera.physical_target_size->x, camera.physical_target_size->y, 1};
      desc.mip_level_count = 1;
      desc.sample_count = msaa.samples();
      desc.dimension = gpu::TextureDimension::D2;
      desc.format = gpu::TextureFormat::Depth32Float;
      desc.usage = *usage;
      textures.emplace_back(key, texture_cache->try_get(*render_device, desc));
      // Adding an entry may move the vector's storage, so the pointer is taken from the new last
      // entry.
      cached = &textures.back().second;
    }
    if (cached->is_err()) {
      // Its passes would attach what is not there, and fail the frame's other views with it.
      commands.queue(
          quorvel_render::view::LeaveOutUnmadeView{entity, "depth texture (" + cached->error().message + ")"});
      continue;
    }
    // Stays empty when the load op is not a clear, which keeps "no clear" apart from a clear to 0.
    // The value is the view's own even where the texture is shared.
    std::optional<float> clear_value;
    if (camera_3d.depth_load_op.is_clear()) clear_value = camera_3d.depth_load_op.clear_value();
    commands.entity(entity).insert(
        quorvel_render::view::ViewDepthTexture(cached->value().texture, cached->value().default_view, clear_value));
  }
}

// Makes a texture only for views that will use it this frame, so the items of the transmissive
// phase must be queued before this runs: extraction leaves the phase empty, and an empty phase is
// skipped.
void prepare_core_3d_transmission_textures(
    Commands commands, ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
    Res<quorvel_render::renderer::RenderDevice> render_device, Res<ViewBinnedRenderPhases<Opaque3d>> opaque,
    Res<ViewBinnedRenderPhases<AlphaMask3d>> alpha_mask, Res<ViewSortedRenderPhases<Transmissive3d>> transmissive,
    Res<ViewSortedRenderPhases<Transparent3d>> transparent, TransmissionTextureViews views) {
  // Keyed by HDR as well: a copy between the main texture's format and another one is refused.
  using Key = std::pair<Target, bool>;
  std::vector<std::pair<Key, gpu::Result<quorvel_render::texture::texture_cache::CachedTexture>>> textures;
  for (auto [entity, camera, camera_3d, view] : views) {
    if (!has_main_phases(entity, *opaque, *alpha_mask, *transmissive, *transparent)) continue;
    if (!camera.physical_target_size) continue;
    // With zero steps the view gets no transmission texture, even when it has transmissive items.
    if (camera_3d.screen_space_specular_transmission_steps == 0) continue;
    // The lookup relies on has_main_phases above having found the view in this map.
    if (transmissive->phases.at(entity).items.empty()) continue;
    const Key key{camera.target, view.hdr};
    auto* cached = find_entry(textures, key);
    if (!cached) {
      gpu::TextureDescriptor desc;
      desc.label = "view_transmission_texture";
      desc.size = {camera.physical_target_size->x, camera.physical_target_size->y, 1};
      desc.mip_level_count = 1;
      // One sample whatever the view's MSAA, because a multisampled texture cannot be read through
      // a filtering sampler.
      desc.sample_count = 1;
      desc.dimension = gpu::TextureDimension::D2;
      desc.format = view.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
      // The texture is filled by a copy and then read in shaders. It is no render attachment, so a
      // pass cannot draw into it.
      desc.usage = gpu::TextureUsages::COPY_DST | gpu::TextureUsages::TEXTURE_BINDING;
      textures.emplace_back(key, texture_cache->try_get(*render_device, desc));
      cached = &textures.back().second;
    }
    if (cached->is_err()) {
      commands.queue(
          quorvel_render::view::LeaveOutUnmadeView{entity, "transmission texture (" + cached->error().message + ")"});
      continue;
    }
    // Clamping makes a lookup past the edge repeat the border texels instead of wrapping to the
    // opposite side. The texture has a single mip level, so the mip filter and the LOD range do
    // not change which level is read.
    gpu::SamplerDescriptor sampler;
    sampler.label = "view_transmission_sampler";
    sampler.address_mode_u = sampler.address_mode_v = sampler.address_mode_w = gpu::AddressMode::ClampToEdge;
    sampler.mag_filter = gpu::FilterMode::Linear;
    sampler.min_filter = gpu::FilterMode::Linear;
    sampler.mipmap_filter = gpu::FilterMode::Nearest;
    sampler.lod_min_clamp = 0.0f;
    sampler.lod_max_clamp = 32.0f;
    commands.entity(entity).insert(ViewTransmissionTexture{cached->value().texture, cached->value().default_view,
                                                           render_device->create_sampler(sampler)});
  }
}

}  // namespace quorvel_core_pipeline::core_3d::systems
