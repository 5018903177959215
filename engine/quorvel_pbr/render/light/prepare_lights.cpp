/*
 * Prepares the lights of a frame for every view: it fits the shadow maps to the device, uploads
 * the clusterable records, and writes each view's lights uniform. For every cube face, spot light
 * and cascade that is drawn it fills a shadow view entity, which is kept per light and view in
 * LightViewEntities and reused across frames. Point and spot maps do not depend on the camera, so
 * only the first view that needs a layer gets a phase for it, while cascades get one in every
 * view. A last sweep removes the entities of views that are gone and the phases no shadow view
 * claimed in this run.
 */
#include "quorvel_pbr/render/light/prepare_lights.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "quorvel_math/affine.hpp"
#include "quorvel_pbr/light/frusta.hpp"
#include "quorvel_pbr/render/per_view_uniforms.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_pbr::render::light {

using quorvel_render::primitives::Frustum;
using quorvel_render::render_resource::TextureView;
using quorvel_render::texture::texture_attachment::DepthAttachment;
using quorvel_render::view::extracted_view::ExtractedView;
using EntitySet = std::unordered_set<Entity, quorvel_ecs::entity::EntityHash>;

// Serves the pass labels only; an index past the six faces gives a word instead of reading outside
// the table.
const char* face_name(std::uint32_t face) {
  static constexpr const char* kNames[] = {"+x", "-x", "+y", "-y", "+z", "-z"};
  return face < 6 ? kNames[face] : "invalid";
}

// The numbers in these labels are places in the sorted lists, not identities: a light's label can
// change when another light is added or turns its shadows on.
std::string point_pass_label(std::size_t record_index, std::uint32_t face) {
  return "shadow pass point light " + std::to_string(record_index) + " " + face_name(face);
}
std::string spot_pass_label(std::size_t spot_position) {
  return "shadow pass spot light " + std::to_string(spot_position);
}
std::string directional_pass_label(std::size_t light_index, std::size_t cascade) {
  return "shadow pass directional light " + std::to_string(light_index) + " cascade " + std::to_string(cascade);
}

// Opens plane 4 of a copy of the cascade's frustum; the cascade's own stays as it is. With an
// infinite d, the normal dot any finite point plus d is infinite, so a test that keeps the
// positive side rejects nothing by this plane and casters beyond it still reach the map.
Frustum cascade_shadow_frustum(const Frustum& frustum) {
  Frustum out = frustum;
  const quorvel_math::Vec4 n = frustum.half_spaces[4].normal_d;
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // A zero normal stays zero instead of turning into NaN through a division by zero.
  const float inv = length > 0.0f ? 1.0f / length : 0.0f;
  out.half_spaces[4] = quorvel_render::primitives::HalfSpace(
      quorvel_math::Vec4{n.x * inv, n.y * inv, n.z * inv, std::numeric_limits<float>::infinity()});
  return out;
}

namespace {

constexpr const char* kLightTarget = "quorvel_pbr::render::light";

// The most one shadow-map texture may take on this device (both kinds share the format and
// usage); no limit known for a device that says nothing.
std::uint64_t shadow_texture_memory_limit(const gpu::Device& device) {
  // Format and usages have to stay the same as in shadow_texture_descriptor, or the answer would
  // be about another kind of texture.
  const std::uint64_t bytes = device.texture_memory_limit(
      gpu::TextureFormat::Depth32Float, gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING);
  return bytes ? bytes : UINT64_MAX;
}

// One warning for each way the device's memory costs shadows, while it stays so.
void warn_shadow_memory(PrepareLightsState& state, const ShadowMapSizes& sizes, const LightBudgets& budgets,
                        const std::vector<PointLightEntry>& points, const std::vector<DirectionalLightEntry>& dirs,
                        std::uint32_t point_size, std::uint32_t directional_size, std::uint32_t max_layers) {
  // The check runs on good frames as well as bad ones, so the state also learns when a condition
  // ends. Each `way` is the key of its own warning and has to differ from the others.
  auto once = [&](bool bad, std::string_view way, auto&&... message) {
    if (state.memory_warnings.check(0, way, bad)) QUORVEL_WARN(kLightTarget, message...);
  };
  once(sizes.point_clamped_by_memory, "point size", "PointLightShadowMap size ", point_size,
       " does not fit the device's memory for shadow maps: drawn at ", sizes.point);
  once(sizes.directional_clamped_by_memory, "directional size", "DirectionalLightShadowMap size ",
       directional_size, " does not fit the device's memory for shadow maps (a light's ",
       light_records::MAX_CASCADES_PER_LIGHT, " cascades): drawn at ", sizes.directional);
  std::size_t point_casters = 0, spot_casters = 0, directional_casters = 0;
  for (const PointLightEntry& e : points) (e.light->spot_light_angles ? spot_casters : point_casters) += e.light->shadows_enabled;
  // Walks the same first lights, in the same unsorted order, as light_budgets did, so the casters
  // and the budget are comparable. This is why the warnings have to come before the sort: with
  // more lights than the maximum, sorting can bring others to the front.
  for (std::size_t i = 0; i < std::min<std::size_t>(dirs.size(), light_records::MAX_DIRECTIONAL_LIGHTS); ++i)
    directional_casters += dirs[i].light->shadows_enabled;
  // Only what memory takes away: the layer limit's own budget is silent.
  once(point_casters > budgets.point_light_shadow_maps_count && sizes.max_point_cubes < max_layers / 6,
       "point count", point_casters, " shadow-casting point lights, and the device's memory for shadow maps holds ",
       budgets.point_light_shadow_maps_count, " at PointLightShadowMap size ", sizes.point, ": the rest cast no shadows");
  // Spot lights and cascades share one texture, so a shortage of either is one warning. If the
  // device allows 256 layers and memory holds 8, the size test is true; if memory holds all 256,
  // it is false.
  once((directional_casters > budgets.directional_shadow_maps_count || spot_casters > budgets.spot_light_shadow_maps_count) &&
           sizes.max_directional_layers < max_layers,
       "directional count", directional_casters, " shadow-casting directional and ", spot_casters,
       " spot lights, and the device's memory for shadow maps holds ", budgets.directional_shadow_maps_count, " and ",
       budgets.spot_light_shadow_maps_count, " at DirectionalLightShadowMap size ", sizes.directional,
       ": the rest cast no shadows");
}

// Both maps are square 2D arrays, a cube being six layers in a row. They are drawn into by the
// shadow passes and then bound for sampling, hence the two usages.
gpu::TextureDescriptor shadow_texture_descriptor(const char* label, std::uint32_t size, std::uint32_t layers) {
  gpu::TextureDescriptor d;
  d.label = label;
  d.size = {size, size, layers};
  d.mip_level_count = 1;
  d.sample_count = 1;
  d.dimension = gpu::TextureDimension::D2;
  d.format = gpu::TextureFormat::Depth32Float;
  d.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING;
  return d;
}

// The view for shader lookups. It sets no layer range and leaves that to the descriptor's
// defaults; the dimension decides whether the layers are read as cubes or as a flat array.
TextureView whole_view(const quorvel_render::render_resource::Texture& texture, const char* label,
                       gpu::TextureViewDimension dimension) {
  gpu::TextureViewDescriptor d;
  d.label = label;
  d.format = texture.format();
  d.dimension = dimension;
  d.aspect = gpu::TextureAspect::DepthOnly;
  return texture.create_view(d);
}

// The view to draw into: a single layer as a plain 2D target, since each shadow pass fills one
// face, spot map or cascade.
TextureView layer_view(const quorvel_render::render_resource::Texture& texture, const char* label, std::uint32_t layer) {
  gpu::TextureViewDescriptor d;
  d.label = label;
  d.format = texture.format();
  d.dimension = gpu::TextureViewDimension::D2;
  d.aspect = gpu::TextureAspect::All;
  d.base_array_layer = layer;
  d.array_layer_count = 1;
  return texture.create_view(d);
}

// Per run: layers of the point and spot textures already taken by an earlier view.
using AttachmentCache = std::unordered_map<std::uint32_t, DepthAttachment>;

// The cached attachment of `layer`, or a new one; true when this call made it.
std::pair<DepthAttachment, bool> layer_attachment(AttachmentCache& cache,
                                                  const quorvel_render::render_resource::Texture& texture,
                                                  const char* label, std::uint32_t layer) {
  // The caller uses the returned flag to give a phase to the first view only; later views get the
  // same attachment with false.
  auto found = cache.find(layer);
  if (found != cache.end()) return {found->second, false};
  DepthAttachment a = DepthAttachment::make(layer_view(texture, label, layer), 0.0f);
  cache.emplace(layer, a);
  return {a, true};
}

void despawn_all(quorvel_ecs::Commands& commands, const std::vector<Entity>& entities) {
  for (Entity e : entities) commands.despawn(e);
}

// Drops the view's shadow views of one light.
void forget_view(quorvel_ecs::Commands& commands, LightViewEntities& lve, Entity view) {
  auto it = lve.views.find(view);
  // A view without an entry is nothing to do, so callers can ask for this every frame without
  // tracking what existed.
  if (it == lve.views.end()) return;
  despawn_all(commands, it->second);
  lve.views.erase(it);
}

// Gives exactly n shadow view entities for the light and view, the same ones as last frame while n
// stays the same. The reference points into the light's own map, so it must not be used after
// forget_view has erased that entry.
std::vector<Entity>& entry_of(quorvel_ecs::Commands& commands, LightViewEntities& lve, Entity view, std::size_t n) {
  auto [it, inserted] = lve.views.try_emplace(view);
  // A changed count replaces the whole set: going from 3 cascades to 2 despawns all three and
  // spawns two. With n of 0 the old ones go and the list stays empty.
  if (!inserted && it->second.size() != n) {
    despawn_all(commands, it->second);
    it->second.clear();
    inserted = true;
  }
  if (inserted) {
    it->second.reserve(n);
    for (std::size_t i = 0; i < n; ++i) it->second.push_back(commands.spawn_empty().id());
  }
  return it->second;
}

ExtractedView shadow_extracted_view(const quorvel_math::Mat4& world_from_view, const quorvel_math::Mat4& clip_from_view,
                                    std::optional<quorvel_math::Mat4> clip_from_world, std::uint32_t size) {
  ExtractedView v;
  v.clip_from_view = clip_from_view;
  v.world_from_view = GlobalTransform(quorvel_math::Affine3A::from_mat4(world_from_view));
  // Cascades bring a ready clip_from_world; point and spot views pass none and leave it unset.
  v.clip_from_world = clip_from_world;
  v.hdr = false;
  // The size has to be the side of the texture drawn into, which is why callers pass the clamped
  // sizes and not the configured ones.
  v.viewport = {0, 0, size, size};
  return v;
}

}  // namespace

// Runs in stages whose order is fixed: budgets, sorting, textures, records, views, sweep. Each
// stage relies on the one before, above all on the sorted indices, which serve as record indices
// and as layer numbers.
void prepare_lights(quorvel_ecs::Commands commands,
                    quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                    quorvel_ecs::ResMut<cluster::GlobalClusterableObjectMeta> global_clusterable_objects,
                    quorvel_ecs::ResMut<LightMeta> light_meta, PrepareLightsViews views,
                    quorvel_ecs::Res<pl::AmbientLight> ambient_light,
                    quorvel_ecs::Res<pl::PointLightShadowMap> point_light_shadow_map,
                    quorvel_ecs::Res<pl::DirectionalLightShadowMap> directional_light_shadow_map,
                    quorvel_ecs::ResMut<ShadowPhases> shadow_phases, quorvel_ecs::Local<PrepareLightsState> state,
                    PrepareLightsPoints point_lights, PrepareLightsDirectionals directional_lights,
                    PrepareLightViewEntities light_view_entities,
                    quorvel_ecs::Res<quorvel_render::camera::SortedCameras> sorted_cameras) {
  using light_records::DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT;
  using light_records::MAX_CASCADES_PER_LIGHT;
  using light_records::MAX_DIRECTIONAL_LIGHTS;

  // The writer needs the number of views up front, to make room for one lights record for each.
  std::size_t view_count = 0;
  for (auto item : views) {
    (void)item;
    ++view_count;
  }
  auto writer = per_view_uniforms::RecordWriter::make(light_meta->view_lights_uniforms, *device,
                                                      std::uint32_t(light_records::layout::LIGHTS_SIZE), view_count);
  // Without a writer nothing below runs, so the record indices, the shadow views and the phases
  // stay as the last run left them.
  if (!writer) return;

  const std::array<quorvel_math::Quat, 6> face_rotations = pl::cube_face_rotations();
  cluster::GlobalClusterableObjectMeta& global = *global_clusterable_objects;
  // The record builder only adds or overwrites, so lights that are gone would otherwise keep stale
  // indices.
  global.object_indices.clear();

  std::vector<PointLightEntry> points;
  // The entries point at the light components instead of copying them. Sorting therefore moves
  // small entries only, and the lists must not outlive this run.
  for (auto [entity, light, cubemap, frustum] : point_lights) points.push_back({entity, &light, cubemap, frustum});
  std::vector<DirectionalLightEntry> directionals;
  for (auto [entity, light] : directional_lights) directionals.push_back({entity, &light});

  const gpu::Limits& limits = device->limits();
  const std::uint32_t max_layers = limits.max_texture_array_layers;

  // Once set, this flag is not reset here, so the warning comes once however the number of lights
  // changes; the same goes for the cascade warning below.
  if (directionals.size() > MAX_DIRECTIONAL_LIGHTS && !state->directional_limit_warned) {
    QUORVEL_WARN(kLightTarget, "The amount of directional lights of ", directionals.size(),
                 " is exceeding the supported limit of ", MAX_DIRECTIONAL_LIGHTS, ".");
    state->directional_limit_warned = true;
  }
  if (!state->cascade_limit_warned) {
    for (const DirectionalLightEntry& d : directionals) {
      if (d.light->cascade_shadow_config.bounds.size() > MAX_CASCADES_PER_LIGHT) {
        QUORVEL_WARN(kLightTarget, "The number of cascades configured for a directional light exceeds the supported limit of ",
                     MAX_CASCADES_PER_LIGHT, ".");
        state->cascade_limit_warned = true;
        break;
      }
    }
  }

  // One clamp, used by the textures, the viewports and the projections alike.
  if (!state->shadow_texture_memory) state->shadow_texture_memory = shadow_texture_memory_limit(device->gpu());
  // The memory limit is asked for on the first run only and then kept in the state, while the
  // sizes are clamped afresh each run, so a changed resource takes effect at once.
  const ShadowMapSizes sizes = clamp_shadow_map_sizes(point_light_shadow_map->size, directional_light_shadow_map->size,
                                                      limits, *state->shadow_texture_memory);
  LightBudgets budgets = light_budgets(points, directionals, sizes.max_point_cubes, sizes.max_directional_layers);
  warn_shadow_memory(*state, sizes, budgets, points, directionals, point_light_shadow_map->size,
                     directional_light_shadow_map->size, max_layers);
  // From here on a light's index is its place on the GPU too, so neither list may be reordered
  // again.
  sort_point_and_spot_lights(points);
  sort_directional_lights(directionals);

  // Filled again by the view loop below; whatever is not in it at the end loses its phase.
  state->live_shadow_views.clear();
  DirectionalTemplate directional = directional_template(directionals, budgets);
  // At least one cube is made even without casters, so that every view has a texture to bind.
  // Three casters take 18 layers.
  auto point_texture = texture_cache->try_get(
      *device, shadow_texture_descriptor("point_light_shadow_map_texture", sizes.point,
                                         6 * std::uint32_t(std::max<std::size_t>(budgets.point_light_shadow_maps_count, 1))));
  // If the point map was refused, the directional one is not tried and carries the same error. Its
  // layers hold the cascades first and the spot maps after them: 8 cascade layers and 2 spots make
  // 10, with the spots at 8 and 9.
  auto directional_texture =
      point_texture.is_err()
          ? gpu::Result<quorvel_render::texture::texture_cache::CachedTexture>(quorvel_utils::Err(point_texture.error()))
          : texture_cache->try_get(*device, shadow_texture_descriptor(
                                                "directional_light_shadow_map_texture", sizes.directional,
                                                std::uint32_t(std::max<std::size_t>(
                                                    directional.directional_cascades_count +
                                                        budgets.spot_light_shadow_maps_count,
                                                    1))));
  // Shadow maps the device refuses cost the shadows alone: every light is drawn unshadowed on
  // one-texel maps nothing samples, said once until they are made again.
  const bool shadows_refused = point_texture.is_err() || directional_texture.is_err();
  if (shadows_refused) {
    if (!state->shadow_maps_refused) {
      QUORVEL_ERROR(kLightTarget, "Lights are drawn without shadows: the device could not make the shadow maps (",
                    (point_texture.is_err() ? point_texture : directional_texture).error().message,
                    "); they are tried again every frame.");
    }
    // The template took its shadow bits and layer bases from the old budgets, so it has to be
    // built again after they are zeroed. The clusterable records are made further down and see the
    // zeros without more work.
    budgets.point_light_shadow_maps_count = budgets.directional_shadow_maps_count =
        budgets.spot_light_shadow_maps_count = 0;
    directional = directional_template(directionals, budgets);
    point_texture = texture_cache->get(*device, shadow_texture_descriptor("point_light_shadow_map_texture", 1, 6));
    directional_texture =
        texture_cache->get(*device, shadow_texture_descriptor("directional_light_shadow_map_texture", 1, 1));
  }
  // Set on every run, so a success re-arms the error for the next refusal.
  state->shadow_maps_refused = shadows_refused;

  auto object_records = clusterable_object_records(points, budgets, global.object_indices);
  bool volumetric_points = false, volumetric_spots = false;
  std::size_t shadowed_point_records = 0, volumetric_records = 0;
  std::optional<std::uint32_t> one_volumetric_light;
  for (std::size_t i = 0; i < object_records.size(); ++i) {
    // The flags of the record are read, not the light's settings, because they tell what the
    // budgets really granted.
    const std::uint32_t flags = object_records[i].flags;
    const bool point = i < budgets.point_light_count;
    shadowed_point_records += point && (flags & cluster::buffers::POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0;
    if (!(flags & cluster::buffers::POINT_LIGHT_FLAGS_VOLUMETRIC_BIT)) continue;
    (point ? volumetric_points : volumetric_spots) = true;
    if (++volumetric_records == 1) one_volumetric_light = std::uint32_t(i);
  }
  // Shadowed lights sort first, so the one shadowed point light is record 0.
  const bool one_shadowed_point_light =
      shadowed_point_records == 1 &&
      (object_records[0].flags & cluster::buffers::POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0;
  // With two or more volumetric records the index held is just the first of several, so it is
  // dropped.
  if (volumetric_records != 1) one_volumetric_light.reset();
  // These have to be read before the records are moved out by set_records.
  const bool any_point_light = budgets.point_light_count > 0,
             any_spot_light = object_records.size() > budgets.point_light_count;
  global.gpu_objects.set_records(std::move(object_records));
  global.gpu_objects.upload(*device, *queue);
  const quorvel_render::texture::texture_cache::CachedTexture& point_map = point_texture.value();
  const quorvel_render::texture::texture_cache::CachedTexture& directional_map = directional_texture.value();
  const ViewShadowBindings bindings{
      point_map.texture,
      whole_view(point_map.texture, "point_light_shadow_map_array_texture_view", gpu::TextureViewDimension::CubeArray),
      directional_map.texture,
      whole_view(directional_map.texture, "directional_light_shadow_map_array_texture_view",
                 gpu::TextureViewDimension::D2Array)};

  // One cache per texture, since layer 0 of the point map and layer 0 of the directional map are
  // different targets. Both live for this run only, so no attachment outlasts the textures of its
  // frame.
  AttachmentCache point_attachments, spot_attachments;
  EntitySet live_views;
  live_views.reserve(view_count);
  ShadowPhases& phases = *shadow_phases;
  // Wider than the shadow budget on purpose of the loop below: it also visits lights whose shadows
  // are off, to drop their old views. Casters sort first, so those met within this range are the
  // budgeted ones.
  const std::size_t point_shadow_lights = std::min<std::size_t>(budgets.point_light_count, budgets.max_texture_cubes);

  // The camera order decides which view comes first to a shared layer and so gets its phase. A
  // view missing from this list is never marked live, and the sweep at the end takes its shadow
  // views.
  for (const auto& sorted : sorted_cameras->cameras) {
    auto found = views.get(sorted.entity);
    if (!found.is_ok()) continue;
    auto [view_entity, extracted_view, cluster_config, maybe_layers] = found.value().get();
    live_views.insert(view_entity);

    light_records::GpuLightsData gpu_lights;
    // A copy for each view, since the skip mark, the shadow bit and the cascade matrices are
    // changed per view below.
    gpu_lights.directional_lights = directional.lights;
    const std::uint32_t cx = cluster_config.cluster_counts.x, cy = cluster_config.cluster_counts.y,
                        cz = cluster_config.cluster_counts.z;
    gpu_lights.cluster_factors =
        light_records::cluster_factors(cluster_config.near_depth, cluster_config.far_depth, cx, cy, cz,
                                       extracted_view.clip_from_view, extracted_view.viewport[2], extracted_view.viewport[3]);
    gpu_lights.cluster_dimensions = {cx, cy, cz, cx * cy * cz};
    const quorvel_color::LinearRgba ambient = ambient_light->color.to_linear();
    const float brightness = ambient_light->brightness;
    gpu_lights.ambient_color = {ambient.red * brightness, ambient.green * brightness, ambient.blue * brightness,
                                ambient.alpha * brightness};
    gpu_lights.n_directional_lights = std::uint32_t(std::min<std::size_t>(directionals.size(), MAX_DIRECTIONAL_LIGHTS));
    // Added to a spot light's record index, this gives its layer. With 5 point lights and 8
    // cascade layers the offset is 3, so record 6, spot position 1, reads layer 9. It is signed
    // because more point lights than cascade layers make it negative.
    gpu_lights.spot_light_shadowmap_offset =
        std::int32_t(directional.directional_cascades_count) - std::int32_t(budgets.point_light_count);

    std::vector<Entity> view_lights;
    bool point_views = false, spot_views = false, directional_views = false, soft_views = false;
    // Volumetric lights sort first, so the fog's march stops at the first light without the bit.
    const bool volumetric_directional = gpu_lights.n_directional_lights > 0 &&
                                        (directional.lights[0].flags & light_records::DIRECTIONAL_LIGHT_FLAGS_VOLUMETRIC_BIT);

    for (std::size_t i = 0; i < point_shadow_lights; ++i) {
      const PointLightEntry& light = points[i];
      auto lve_item = light_view_entities.get(light.entity);
      if (!lve_item.is_ok()) continue;
      auto lve = lve_item.value().get();
      // The loop does not end at the zeroed shadow budget, so refused maps have to be tested here;
      // otherwise views of earlier frames would survive or be drawn into the one-texel map.
      if (!light.light->shadows_enabled || shadows_refused) {
        forget_view(commands, *lve, view_entity);
        continue;
      }
      if (!light.cubemap_frusta) quorvel_utils::panic("point light without cube-map frusta");
      // Equals the light's place in the sorted list. The cube takes layers 6k to 6k + 5, so light
      // 2 has 12 to 17, and the cube index is the record index.
      const std::size_t k = global.object_indices.at(light.entity);
      // As the light's record gives its soft shadow size.
      soft_views = soft_views || (light.light->soft_shadows_enabled && light.light->radius > 0.0f);
      std::vector<Entity>& faces = entry_of(commands, *lve, view_entity, 6);
      const quorvel_math::Vec3 position = light.light->transform.translation();
      const quorvel_math::Mat4 clip_from_view = pl::point_light_projection(light.light->shadow_map_near_z);
      for (std::uint32_t f = 0; f < 6 && f < faces.size(); ++f) {
        const std::uint32_t layer = std::uint32_t(6 * k + f);
        auto [attachment, first] =
            layer_attachment(point_attachments, point_map.texture, "point_light_shadow_map_texture_view", layer);
        // Only the light's position is used; its own rotation and scale do not turn or stretch the
        // cube.
        const quorvel_math::Mat4 world_from_view =
            quorvel_math::Affine3A::from_rotation_translation(face_rotations[f], position).to_mat4();
        commands.entity(faces[f]).insert(std::tuple{
            ShadowView{attachment, point_pass_label(k, f)},
            shadow_extracted_view(world_from_view, clip_from_view, std::nullopt, sizes.point),
            light.cubemap_frusta->frusta[f], LightEntity{LightEntity::Point{light.entity, f}}});
        view_lights.push_back(faces[f]);
        point_views = true;
        // What a point light sees is the same for all cameras, so one view's phases fill the
        // layer. Later views still get their entity with the same attachment, but no phase and no
        // place among the live shadow views.
        if (first) {
          phases.insert_or_clear(faces[f]);
          state->live_shadow_views.insert(faces[f]);
        }
      }
    }

    for (std::size_t s = 0; s < budgets.clamped_spot_light_count; ++s) {
      // The spot lights start right after the point lights. The clamped count never exceeds their
      // number, so this index stays inside the list.
      const PointLightEntry& light = points[budgets.point_light_count + s];
      auto lve_item = light_view_entities.get(light.entity);
      if (!lve_item.is_ok()) continue;
      auto lve = lve_item.value().get();
      if (!light.light->shadows_enabled || shadows_refused) {
        forget_view(commands, *lve, view_entity);
        continue;
      }
      if (!light.light->spot_light_angles) {
        quorvel_utils::panic(
            "lights should be sorted so that [point_light_count..point_light_count + spot_light_shadow_maps_count] are "
            "spot lights");
      }
      if (!light.frustum) quorvel_utils::panic("spot light without a frustum");
      // Has to agree with spot_light_shadowmap_offset above. Casters lead among the spot lights,
      // so for them s is below the spot shadow count and the layer lies inside the texture.
      const std::uint32_t layer = std::uint32_t(directional.directional_cascades_count + s);
      auto [attachment, first] =
          layer_attachment(spot_attachments, directional_map.texture, "spot_light_shadow_map_texture_view", layer);
      soft_views = soft_views || (light.light->soft_shadows_enabled && light.light->radius > 0.0f);
      std::vector<Entity>& entry = entry_of(commands, *lve, view_entity, 1);
      const Entity shadow_view = entry.at(0);
      // The projection takes the second angle, the outer cone, so the map covers all the light
      // reaches. The side is the directional one because the spot maps are layers of that texture.
      commands.entity(shadow_view)
          .insert(std::tuple{ShadowView{attachment, spot_pass_label(s)},
                             shadow_extracted_view(pl::spot_light_view_transform(light.light->transform),
                                                   pl::spot_light_projection(light.light->spot_light_angles->second,
                                                                             light.light->shadow_map_near_z),
                                                   std::nullopt, sizes.directional),
                             *light.frustum, LightEntity{LightEntity::Spot{light.entity}}});
      view_lights.push_back(shadow_view);
      spot_views = true;
      if (first) {
        phases.insert_or_clear(shadow_view);
        state->live_shadow_views.insert(shadow_view);
      }
    }

    const quorvel_render::view::visibility::RenderLayers default_layers;
    // A view without layers of its own is treated as having the default ones.
    const auto& view_layers = maybe_layers ? *maybe_layers : default_layers;
    for (std::size_t i = 0; i < std::min<std::size_t>(directionals.size(), MAX_DIRECTIONAL_LIGHTS); ++i) {
      const DirectionalLightEntry& light = directionals[i];
      auto lve_item = light_view_entities.get(light.entity);
      if (!lve_item.is_ok()) continue;
      auto lve = lve_item.value().get();
      light_records::GpuDirectionalLightData& gpu_light = gpu_lights.directional_lights[i];
      if (!light.light->render_layers.intersects(view_layers)) {
        // Marks the light in this view's copy only; other views may still show it, with shadows.
        gpu_light.skip = 1;
        forget_view(commands, *lve, view_entity);
        continue;
      }
      // The template has set this bit only for lights that got layers, so the test covers lights
      // without shadows, those past the budget, and refused maps.
      if (!(gpu_light.flags & DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT)) {
        forget_view(commands, *lve, view_entity);
        continue;
      }
      auto cascades = light.light->cascades.find(view_entity);
      auto frusta = light.light->frusta.find(view_entity);
      // A view extraction could not map has no cascades: the light casts no shadow there.
      if (cascades == light.light->cascades.end() || frusta == light.light->frusta.end()) {
        // Cleared for this view alone; the light keeps its layers, and other views may still use
        // them.
        gpu_light.flags &= ~DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT;
        forget_view(commands, *lve, view_entity);
        continue;
      }
      const auto& bounds = light.light->cascade_shadow_config.bounds;
      // Cascades, frusta and bounds are all read at the same index, so the shortest list decides.
      // At 0, entry_of below just removes the old entities.
      const std::size_t n = std::min({cascades->second.size(), frusta->second.size(), bounds.size(),
                                      std::size_t(MAX_CASCADES_PER_LIGHT)});
      if (n > 0) soft_views = soft_views || light.light->soft_shadow_size.value_or(0.0f) > 0.0f;
      std::vector<Entity>& entry = entry_of(commands, *lve, view_entity, n);
      for (std::uint32_t c = 0; c < n; ++c) {
        const pl::Cascade& cascade = cascades->second[c];
        gpu_light.cascades[c] = {cascade.clip_from_world, cascade.texel_size, bounds[c]};
        // The count is no larger than the number of layers the template reserved for this light,
        // so a cascade cannot run into the next light's layers or the spot maps.
        const std::uint32_t layer = gpu_light.depth_texture_base_index + c;
        // Cascades are fitted per view: never shared, not even between views.
        DepthAttachment attachment = DepthAttachment::make(
            layer_view(directional_map.texture, "directional_light_shadow_map_array_texture_view", layer), 0.0f);
        commands.entity(entry[c]).insert(std::tuple{
            ShadowView{std::move(attachment), directional_pass_label(i, c)},
            shadow_extracted_view(cascade.world_from_cascade, cascade.clip_from_cascade, cascade.clip_from_world,
                                  sizes.directional),
            cascade_shadow_frustum(frusta->second[c]), LightEntity{LightEntity::Directional{light.entity, c}}});
        view_lights.push_back(entry[c]);
        directional_views = true;
        // Every view gets a phase here, unlike point and spot lights. All views use the same
        // layers, though, so a layer holds the cascade of whichever view drew it last, and each
        // view depends on its own shadow passes running before it samples.
        phases.insert_or_clear(entry[c]);
        state->live_shadow_views.insert(entry[c]);
      }
    }

    // Comes after the light loops because they still change the skip marks, the shadow bits and
    // the cascades; later changes would not reach the GPU.
    gpu_lights.write(std::span<std::byte, light_records::layout::LIGHTS_SIZE>(writer->slot().data(),
                                                                               light_records::layout::LIGHTS_SIZE));
    // The offset has to be taken before the writer advances, or this view would point at the next
    // view's record.
    commands.entity(view_entity)
        .insert(std::tuple{bindings, ViewLightEntities{std::move(view_lights), point_views, spot_views, directional_views, soft_views,
                                                      volumetric_points, volumetric_spots, volumetric_directional, any_point_light,
                                                      any_spot_light, one_shadowed_point_light, one_volumetric_light}, ViewLightsUniformOffset{writer->offset()}});
    // Reached only for views that were written, so skipped cameras leave no gaps between the
    // records.
    writer->advance();
  }
  writer->upload(*queue);

  // Goes over all lights, including those past the loop limits above, and removes the entries of
  // views not met in this run. Erasing returns the next iterator, so the loop steps on by itself
  // only when it keeps an entry.
  for (auto lve : light_view_entities) {
    auto& map = lve.bypass_change_detection().views;
    for (auto it = map.begin(); it != map.end();) {
      if (live_views.contains(it->first)) {
        ++it;
        continue;
      }
      despawn_all(commands, it->second);
      it = map.erase(it);
    }
  }
  const EntitySet& live = state->live_shadow_views;
  // Phases of despawned entities go here too, as does that of a shadow view whose layer another
  // view has claimed first in this run.
  phases.retain([&live](Entity e) { return live.contains(e); });
}

}  // namespace quorvel_pbr::render::light
