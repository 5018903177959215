/*
 * Builds one bind group per view with the resources the mesh shaders share across a view, and
 * works out the dynamic offsets used when that group is set. prepare_mesh_view_bind_groups fills a
 * MeshViewResources, first with buffers common to all views and then with each view's textures,
 * using the gather functions for probe images. The layout key is derived from what was gathered,
 * and the entries, the layout and the stored mask of dynamic bindings all follow from that key. At
 * draw time mesh_view_offsets turns the mask and the view's offset components into a list in
 * binding order.
 */
#include "quorvel_pbr/render/mesh_view_bind_group.hpp"

#include <type_traits>
#include <utility>

namespace quorvel_pbr::render::mesh_view_bind_group {

using mesh_view_layouts::MeshViewLayoutKey;
using quorvel_render::texture::fallback_image::FallbackImage;
using quorvel_render::texture::gpu_image::GpuImage;

namespace {
// Length of each probe texture array when binding arrays are in use; every list is brought to this
// count before it is bound.
constexpr std::size_t MAX_VIEW_PROBE_SLOTS = 8;
// Byte size of one record in each per-view uniform buffer. A binding covers a single record, and
// the dynamic offset moves that window to the record of the view being drawn.
constexpr std::uint64_t VIEW_RECORD_SIZE = 752;
constexpr std::uint64_t LIGHTS_RECORD_SIZE = 3904;
constexpr std::uint64_t FOG_RECORD_SIZE = 64;
constexpr std::uint64_t LIGHT_PROBES_RECORD_SIZE = 1056;
constexpr std::uint64_t SSR_RECORD_SIZE = 24;
constexpr std::uint64_t ENVIRONMENT_MAP_RECORD_SIZE = 64;
constexpr std::uint64_t OIT_SETTINGS_RECORD_SIZE = 8;

// Binds at offset 0 because the view's own position is added later as a dynamic offset. Empty when
// the GPU buffer does not exist yet, which callers treat as not ready.
std::optional<gpu::BufferBinding> first_record(const quorvel_render::view::uniforms::DynamicUniformBuffer& b,
                                               std::uint64_t size) {
  if (!b.buffer) return std::nullopt;
  return gpu::BufferBinding{b.buffer->gpu(), 0, size};
}
// No size is given, so the binding is not limited to one record as in first_record.
std::optional<gpu::BufferBinding> whole(const quorvel_render::render_resource::Buffer* b) {
  if (!b) return std::nullopt;
  return gpu::BufferBinding{b->gpu(), 0, std::nullopt};
}
std::optional<gpu::BufferBinding> whole(const std::optional<quorvel_render::render_resource::Buffer>& b) {
  return b ? whole(&*b) : std::nullopt;
}

// A list brought to exactly the slot count, padded with the fallback.
void fill_slots(std::vector<gpu::TextureView>& list, const gpu::TextureView& fallback) {
  // Lists that are too long are cut and short ones padded: 3 probes leave 5 fallback slots, and an
  // empty list becomes 8 fallbacks.
  if (list.size() > MAX_VIEW_PROBE_SLOTS) list.resize(MAX_VIEW_PROBE_SLOTS);
  while (list.size() < MAX_VIEW_PROBE_SLOTS) list.push_back(fallback);
}
}  // namespace

// Fills either the array fields or the single-texture fields, depending on whether binding arrays
// are usable. The single fields are set to the fallback cube in both modes, so a view without
// usable probes still has something to bind.
void gather_environment_maps(MeshViewResources& out, bool arrays, const EnvironmentMapProbes* probes,
                             const GpuImages& images, const FallbackImage& fallback, gpu::Features features) {
  // Gives null both for an image that is not there and for one whose shape or format does not suit
  // a cube binding, so callers handle the two cases alike.
  const auto taken = [&](quorvel_asset::id::AssetId<quorvel_image::image::Image> id) -> const GpuImage* {
    const auto* image = images.get(id);
    return image && !light_probe::environment_map::cube_mismatch(*image, features) ? image : nullptr;
  };
  const auto& cube = fallback.cube;
  // The output object is reused from view to view, so the lists are emptied and the defaults
  // restored before anything is gathered; otherwise the previous view's probes would leak into
  // this one.
  out.diffuse_environment_maps.clear();
  out.specular_environment_maps.clear();
  out.diffuse_environment_map = out.specular_environment_map = cube.texture_view.gpu();
  out.environment_map_sampler = cube.sampler.gpu();
  if (arrays) {
    const gpu::Sampler* sampler = nullptr;
    if (probes) {
      for (const auto& ids : probes->binding_textures) {
        // Testing the diffuse list is enough, since each pass of the loop appends exactly one
        // entry to both lists.
        if (out.diffuse_environment_maps.size() >= MAX_VIEW_PROBE_SLOTS) break;
        for (auto [id, list] : {std::pair{ids.diffuse, &out.diffuse_environment_maps},
                                std::pair{ids.specular, &out.specular_environment_maps}}) {
          if (const auto* image = taken(id)) {
            list->push_back(image->texture_view.gpu());
            // One sampler serves the whole array, so the first usable image supplies it, whether
            // diffuse or specular. The fallback cube's sampler remains if none is usable.
            if (!sampler) sampler = &image->sampler.gpu();
          } else {
            // An unusable image still takes its slot. Skipping it would shift later probes down
            // and break the match between a probe's index and its texture: with probe 1 missing,
            // probe 2 must stay in slot 2.
            list->push_back(cube.texture_view.gpu());
          }
        }
      }
    }
    fill_slots(out.diffuse_environment_maps, cube.texture_view.gpu());
    fill_slots(out.specular_environment_maps, cube.texture_view.gpu());
    if (sampler) out.environment_map_sampler = *sampler;
    return;
  }
  // Without arrays a single probe can be bound, and the first one is taken.
  if (!probes || probes->binding_textures.empty()) return;
  const auto& first = probes->binding_textures.front();
  const auto* diffuse = taken(first.diffuse);
  const auto* specular = taken(first.specular);
  // Diffuse and specular are replaced together or not at all, so a half-loaded probe leaves both
  // on the fallback cube instead of mixing two sources.
  if (!diffuse || !specular) return;
  out.diffuse_environment_map = diffuse->texture_view.gpu();
  out.specular_environment_map = specular->texture_view.gpu();
  out.environment_map_sampler = diffuse->sampler.gpu();
}

// Follows the same scheme as the environment maps, with one 3D texture per volume and the 3D
// fallback image in place of the cube.
void gather_irradiance_volumes(MeshViewResources& out, bool arrays, const IrradianceVolumeProbes* probes,
                               const GpuImages& images, const FallbackImage& fallback, gpu::Features features) {
  const auto taken = [&](quorvel_asset::id::AssetId<quorvel_image::image::Image> id) -> const GpuImage* {
    const auto* image = images.get(id);
    return image && !light_probe::environment_map::voxels_mismatch(*image, features) ? image : nullptr;
  };
  const auto& d3 = fallback.d3;
  out.irradiance_volumes.clear();
  out.irradiance_volume = d3.texture_view.gpu();
  out.irradiance_volume_sampler = d3.sampler.gpu();
  if (arrays) {
    const gpu::Sampler* sampler = nullptr;
    if (probes) {
      for (const auto& id : probes->binding_textures) {
        if (out.irradiance_volumes.size() >= MAX_VIEW_PROBE_SLOTS) break;
        if (const auto* image = taken(id)) {
          out.irradiance_volumes.push_back(image->texture_view.gpu());
          if (!sampler) sampler = &image->sampler.gpu();
        } else {
          // The fallback holds the place of an unusable volume so that later volumes keep their
          // index.
          out.irradiance_volumes.push_back(d3.texture_view.gpu());
        }
      }
    }
    fill_slots(out.irradiance_volumes, d3.texture_view.gpu());
    if (sampler) out.irradiance_volume_sampler = *sampler;
    return;
  }
  // Here the texture is found through the first probe's own index, not by taking the first texture
  // in the list, so the two may differ.
  if (!probes || probes->gpu_probes.empty()) return;
  const std::int32_t index = probes->gpu_probes.front().texture_index;
  // The sign is tested before the cast, because a negative index turned into an unsigned size
  // would become a huge number. An index outside the list leaves the fallback in place.
  if (index < 0 || std::size_t(index) >= probes->binding_textures.size()) return;
  if (const auto* image = taken(probes->binding_textures[std::size_t(index)])) {
    out.irradiance_volume = image->texture_view.gpu();
    out.irradiance_volume_sampler = image->sampler.gpu();
  }
}

// Walks the mask from bit 0 upwards because dynamic offsets are consumed in ascending binding
// order. A mask with bits 0, 1 and 12 set gives three values: view, lights, fog. Sources whose bit
// is clear are ignored, even when they hold an offset.
std::optional<MeshViewOffsets> mesh_view_offsets(std::uint64_t dynamic_bindings, const MeshViewOffsetSources& s) {
  MeshViewOffsets out;
  for (std::uint32_t binding = 0; binding < 64; ++binding) {
    if (!(dynamic_bindings & (std::uint64_t(1) << binding))) continue;
    const std::optional<std::uint32_t>* source = nullptr;
    switch (binding) {
      case 0: source = &s.view; break;
      case 1: source = &s.lights; break;
      case 12: source = &s.fog; break;
      case 13: source = &s.light_probes; break;
      case 15: source = &s.ssr; break;
      case 20: source = &s.environment_map; break;
      case 33: source = &s.oit; break;
      // A dynamic binding with no known source fails the whole call, since leaving it out would
      // shift every later offset onto the wrong binding.
      default: return std::nullopt;
    }
    // Fails when the view lacks a required offset or the fixed-size array is already full, so the
    // caller gets either a complete list or nothing.
    if (!*source || out.count == out.values.size()) return std::nullopt;
    out.values[out.count++] = **source;
  }
  return out;
}

std::optional<MeshViewOffsets> mesh_view_offsets(const quorvel_ecs::World& world, quorvel_ecs::Entity view,
                                                 const MeshViewBindGroup& group) {
  // The tag argument carries the component type into the lambda, which reads that component's
  // offset and gives nothing when the view does not have it.
  auto offset = [&]<class C>(std::type_identity<C>) -> std::optional<std::uint32_t> {
    const C* c = world.get<C>(view);
    return c ? std::optional(c->offset) : std::nullopt;
  };
  MeshViewOffsetSources s;
  s.view = offset(std::type_identity<quorvel_render::view::uniforms::ViewUniformOffset>{});
  s.lights = offset(std::type_identity<quorvel_pbr::render::light::ViewLightsUniformOffset>{});
  s.fog = offset(std::type_identity<quorvel_pbr::render::fog::ViewFogUniformOffset>{});
  s.light_probes = offset(std::type_identity<quorvel_pbr::light_probe::ViewLightProbesUniformOffset>{});
  s.ssr = offset(std::type_identity<quorvel_pbr::ssr::ViewScreenSpaceReflectionsUniformOffset>{});
  s.environment_map = offset(std::type_identity<quorvel_pbr::light_probe::ViewEnvironmentMapUniformOffset>{});
  s.oit = offset(std::type_identity<quorvel_core_pipeline::oit::OrderIndependentTransparencySettingsOffset>{});
  return mesh_view_offsets(group.dynamic_bindings, s);
}

// Packs the view's state into the bit set that selects the layout. The prepass flags must describe
// views that can really be bound, because each one makes the entry builder require its texture.
MeshViewLayoutKey layout_key_for_view(bool multisampled, bool depth_prepass, bool normal_prepass,
                                      bool motion_vector_prepass, bool deferred_prepass, bool oit_requested,
                                      bool oit_buffers_complete) {
  std::uint32_t b = 0;
  if (multisampled) b |= MeshViewLayoutKey::MULTISAMPLED;
  if (depth_prepass) b |= MeshViewLayoutKey::DEPTH_PREPASS;
  if (normal_prepass) b |= MeshViewLayoutKey::NORMAL_PREPASS;
  if (motion_vector_prepass) b |= MeshViewLayoutKey::MOTION_VECTOR_PREPASS;
  if (deferred_prepass) b |= MeshViewLayoutKey::DEFERRED_PREPASS;
  // A view that asks for OIT while a buffer is still missing gets the layout without it, so it can
  // still be given a bind group.
  if (oit_requested && oit_buffers_complete) b |= MeshViewLayoutKey::OIT_ENABLED;
  return {b};
}

// Produces the entries for exactly the bindings this key and device call for. Nothing is returned
// when the key requires a resource that was not gathered, so a partial list never reaches bind
// group creation.
std::optional<std::vector<gpu::BindGroupEntry>> mesh_view_bind_group_entries(
    MeshViewLayoutKey key, const mesh_view_layouts::MeshViewLayoutDevice& device, const MeshViewResources& r) {
  std::vector<gpu::BindGroupEntry> e;
  e.reserve(32);
  e.push_back({0, r.view});
  e.push_back({1, r.lights});
  e.push_back({2, r.point_shadow_textures});
  e.push_back({3, r.point_shadow_comparison_sampler});
  e.push_back({5, r.directional_shadow_textures});
  e.push_back({6, r.directional_shadow_comparison_sampler});
  e.push_back({8, r.clusterable_objects});
  e.push_back({9, r.cluster_index_lists});
  e.push_back({10, r.cluster_offsets_and_counts});
  e.push_back({11, r.globals});
  e.push_back({12, r.fog});
  e.push_back({13, r.light_probes});
  e.push_back({14, r.visibility_ranges});
  e.push_back({15, r.ssr_settings});
  e.push_back({16, r.ssao});
  // An array binding needs a full set of slots, so an empty list is replaced by 8 copies of the
  // single texture. A list that has entries is passed on unchanged and must already have been
  // filled to that count.
  auto slots = [](const std::vector<gpu::TextureView>& list, const gpu::TextureView& single) {
    return list.empty() ? std::vector<gpu::TextureView>(MAX_VIEW_PROBE_SLOTS, single) : list;
  };
  // The entry's kind has to match the layout: a texture array where the device can use binding
  // arrays, one texture otherwise. The binding numbers are the same either way.
  if (device.binding_arrays_usable()) {
    e.push_back({17, slots(r.diffuse_environment_maps, r.diffuse_environment_map)});
    e.push_back({18, slots(r.specular_environment_maps, r.specular_environment_map)});
  } else {
    e.push_back({17, r.diffuse_environment_map});
    e.push_back({18, r.specular_environment_map});
  }
  e.push_back({19, r.environment_map_sampler});
  e.push_back({20, r.environment_map_uniform});
  if (device.binding_arrays_usable()) {
    e.push_back({21, slots(r.irradiance_volumes, r.irradiance_volume)});
  } else {
    e.push_back({21, r.irradiance_volume});
  }
  e.push_back({22, r.irradiance_volume_sampler});
  e.push_back({23, r.tonemapping_lut});
  e.push_back({24, r.tonemapping_lut_sampler});
  // Returns true when the key does not ask for the texture or when it was added, and false when it
  // is asked for but absent. A view that was gathered without its flag being set is left out.
  auto prepass = [&](std::uint32_t flag, std::uint32_t binding, const std::optional<gpu::TextureView>& view) {
    if (!key.has(flag)) return true;
    if (!view) return false;
    e.push_back({binding, *view});
    return true;
  };
  if (!prepass(MeshViewLayoutKey::DEPTH_PREPASS, 25, r.depth_prepass) ||
      !prepass(MeshViewLayoutKey::NORMAL_PREPASS, 26, r.normal_prepass) ||
      !prepass(MeshViewLayoutKey::MOTION_VECTOR_PREPASS, 27, r.motion_vector_prepass) ||
      !prepass(MeshViewLayoutKey::DEFERRED_PREPASS, 28, r.deferred_prepass)) {
    return std::nullopt;
  }
  e.push_back({29, r.view_transmission});
  e.push_back({30, r.view_transmission_sampler});
  // The flag alone is not enough: on a device without writable storage in fragment shaders the
  // three OIT entries are omitted even if the key has it.
  if (key.has(MeshViewLayoutKey::OIT_ENABLED) && device.fragment_writable_storage) {
    if (!r.oit_layers || !r.oit_layer_ids || !r.oit_settings) return std::nullopt;
    e.push_back({31, *r.oit_layers});
    e.push_back({32, *r.oit_layer_ids});
    e.push_back({33, *r.oit_settings});
  }
  return e;
}

// Runs over all views and attaches a MeshViewBindGroup to each one whose resources are complete.
void prepare_mesh_view_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<mesh_pipeline::MeshPipeline> mesh_pipeline, quorvel_ecs::Res<light::ShadowSamplers> shadow_samplers,
    quorvel_ecs::Res<light::LightMeta> light_meta,
    quorvel_ecs::Res<cluster::buffers::GlobalClusterableObjectMeta> global_clusterable_objects,
    quorvel_ecs::Res<fog::FogMeta> fog_meta, quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
    quorvel_ecs::Res<quorvel_pbr::light_probe::EnvironmentMapUniformBuffer> environment_map_uniform,
    MeshViewBindGroupViews views, quorvel_ecs::Res<GpuImages> images,
    quorvel_render::texture::fallback_image::FallbackImageMsaa msaa_fallbacks,
    quorvel_ecs::Res<FallbackImage> fallback_image,
    quorvel_ecs::Res<quorvel_render::texture::fallback_image::FallbackImageZero> fallback_zero,
    quorvel_ecs::Res<quorvel_render::globals::GlobalsBuffer> globals,
    quorvel_ecs::Res<quorvel_core_pipeline::tonemapping::tonemapping::TonemappingLuts> tonemapping_luts,
    quorvel_ecs::Res<quorvel_pbr::light_probe::LightProbesBuffer> light_probes,
    quorvel_ecs::Res<quorvel_render::view::visibility::range::RenderVisibilityRanges> visibility_ranges,
    quorvel_ecs::Res<quorvel_pbr::ssr::ScreenSpaceReflectionsBuffer> ssr,
    quorvel_ecs::Res<quorvel_core_pipeline::oit::OitBuffers> oit_buffers,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> pipeline_cache,
    std::optional<quorvel_ecs::Res<quorvel_pbr::ssao::SsaoPipelines>> ssao_pipelines) {
  // One object serves every view. The buffers set in the next block stay the same, while the
  // fields set inside the loop must be overwritten or reset for each view.
  MeshViewResources r;
  {
    auto view = first_record(view_uniforms->uniforms, VIEW_RECORD_SIZE);
    auto lights = first_record(light_meta->view_lights_uniforms, LIGHTS_RECORD_SIZE);
    auto objects = whole(global_clusterable_objects->gpu_objects.binding());
    auto globals_binding = whole(globals->buffer);
    auto fog = first_record(fog_meta->fog_records, FOG_RECORD_SIZE);
    auto probes = first_record(light_probes->buffer, LIGHT_PROBES_RECORD_SIZE);
    auto ranges = whole(visibility_ranges->gpu_ranges.buffer);
    auto ssr_settings = first_record(ssr->buffer, SSR_RECORD_SIZE);
    auto environment = first_record(environment_map_uniform->buffer, ENVIRONMENT_MAP_RECORD_SIZE);
    // These buffers are needed by every view, so if one is missing the function returns before the
    // loop and inserts no bind group for any view.
    if (!view || !lights || !objects || !globals_binding || !fog || !probes || !ranges || !ssr_settings || !environment) {
      return;
    }
    r.view = *view;
    r.lights = *lights;
    r.clusterable_objects = *objects;
    r.globals = *globals_binding;
    r.fog = *fog;
    r.light_probes = *probes;
    r.visibility_ranges = *ranges;
    r.ssr_settings = *ssr_settings;
    r.environment_map_uniform = *environment;
  }
  const mesh_view_layouts::MeshViewLayoutDevice& caps = mesh_pipeline->view_layouts.caps;
  const bool arrays = caps.binding_arrays_usable();
  r.point_shadow_comparison_sampler = shadow_samplers->point_light_comparison_sampler.gpu();
  r.directional_shadow_comparison_sampler = shadow_samplers->directional_light_comparison_sampler.gpu();
  // The OIT buffers are looked up separately from the required ones: their absence turns the
  // feature off through the key and does not stop the other views' groups.
  const auto oit_layers = whole(oit_buffers->layers.buffer);
  const auto oit_layer_ids = whole(oit_buffers->layer_ids.buffer);
  const auto oit_settings = first_record(oit_buffers->settings, OIT_SETTINGS_RECORD_SIZE);
  const bool oit_complete = oit_layers && oit_layer_ids && oit_settings;

  for (auto [entity, shadow_bindings, cluster_bindings, msaa, tonemapping, prepass, transmission, environment_maps,
              irradiance_volumes, has_oit, ssao, ssao_pipeline] : views) {
    // A view whose clusters were not prepared this frame has nothing to bind at 9 and 10.
    const auto* index_lists = cluster_bindings.index_lists_binding();
    const auto* offsets_and_counts = cluster_bindings.cluster_entries_binding();
    // Only this view is skipped; the loop goes on with the next one. The test also makes the two
    // dereferences below valid, as whole gives nothing for a null pointer.
    if (!index_lists || !offsets_and_counts) continue;
    r.cluster_index_lists = *whole(index_lists);
    r.cluster_offsets_and_counts = *whole(offsets_and_counts);
    r.point_shadow_textures = shadow_bindings.point_shadow_view.gpu();
    r.directional_shadow_textures = shadow_bindings.directional_shadow_view.gpu();
    // The occlusion texture is bound only once its pipelines are ready as well; until then the
    // view uses a single-sampled fallback image.
    const bool ssao_ready = ssao && ssao_pipeline && ssao_pipelines && (*ssao_pipelines)->ready(*pipeline_cache, ssao_pipeline->id);
    r.ssao = ssao_ready ? ssao->screen_space_ambient_occlusion_texture.default_view.gpu()
                        : msaa_fallbacks.image_for(1, gpu::TextureFormat::Rgba8UnormSrgb).texture_view.gpu();
    gather_environment_maps(r, arrays, environment_maps, *images, *fallback_image, device->features());
    gather_irradiance_volumes(r, arrays, irradiance_volumes, *images, *fallback_image, device->features());
    const auto& lut = select_tonemapping_lut(*tonemapping_luts, tonemapping);
    const auto* lut_image = images->get(lut.id());
    // While the chosen table's image is not available, the 3D fallback supplies both texture and
    // sampler, so the pair comes from one image.
    const auto& table = lut_image ? *lut_image : fallback_image->d3;
    r.tonemapping_lut = table.texture_view.gpu();
    r.tonemapping_lut_sampler = table.sampler.gpu();
    // Clears what the previous view left behind. Without this, a view lacking a prepass would have
    // the earlier view's textures in its key and its bind group.
    r.depth_prepass.reset();
    r.normal_prepass.reset();
    r.motion_vector_prepass.reset();
    r.deferred_prepass.reset();
    if (prepass) {
      if (prepass->depth) {
        gpu::TextureViewDescriptor d;
        d.label = "prepass_depth";
        // The prepass depth gets a view made here, restricted to the depth aspect, while the other
        // prepass textures use their default views.
        d.aspect = gpu::TextureAspect::DepthOnly;
        r.depth_prepass = prepass->depth->texture.texture.gpu().create_view(d);
      }
      if (prepass->normal) r.normal_prepass = prepass->normal->texture.default_view.gpu();
      if (prepass->motion_vectors) r.motion_vector_prepass = prepass->motion_vectors->texture.default_view.gpu();
      if (prepass->deferred) r.deferred_prepass = prepass->deferred->texture.default_view.gpu();
    }
    const auto& transmission_image = fallback_zero->get();
    // A view with no transmission texture takes both view and sampler from the zero fallback,
    // since these two bindings are present for every key.
    r.view_transmission = transmission ? transmission->view.gpu() : transmission_image.texture_view.gpu();
    r.view_transmission_sampler = transmission ? transmission->sampler.gpu() : transmission_image.sampler.gpu();
    r.oit_layers = oit_layers;
    r.oit_layer_ids = oit_layer_ids;
    r.oit_settings = oit_settings;

    // Computed from the optionals just filled, not from which prepasses were requested, so a flag
    // is set only where a texture exists. The OIT bit likewise depends on all three buffers being
    // present.
    const MeshViewLayoutKey key =
        layout_key_for_view(msaa.samples() > 1, r.depth_prepass.has_value(), r.normal_prepass.has_value(),
                            r.motion_vector_prepass.has_value(), r.deferred_prepass.has_value(), has_oit, oit_complete);
    auto entries = mesh_view_bind_group_entries(key, caps, r);
    if (!entries) continue;
    // Layout, entries and mask must come from the same key. The mask is stored beside the group so
    // that mesh_view_offsets can later supply one offset for each dynamic binding of that layout.
    auto group = device->create_bind_group({"mesh_view_bind_group", mesh_pipeline->view_layout(key).gpu(), std::move(*entries)});
    commands.entity(entity).insert(
        MeshViewBindGroup{std::move(group), mesh_pipeline->view_layouts.dynamic_binding_mask(key)});
  }
}

}  // namespace quorvel_pbr::render::mesh_view_bind_group
