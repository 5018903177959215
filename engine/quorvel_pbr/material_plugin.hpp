#pragma once
// The road every 3D mesh material takes, written once over the `Material` shape of
// material.hpp: its pipeline and specialisation, the prepared material render asset, the
// per-frame material assignments, queueing into the four main 3D phases, the draw command and
// the plugin. Heavy: include it only where a material's plugin is added or its systems run.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/oit/oit.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_pbr/fog.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light_probe/environment_map.hpp"
#include "quorvel_pbr/light_probe/irradiance_volume.hpp"
#include "quorvel_pbr/lightmap/lightmap.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/render/gpu_preprocess.hpp"
#include "quorvel_pbr/render/light/shadow_phase.hpp"
#include "quorvel_pbr/render/mesh_draw.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::material {

using quorvel_asset::id::AssetId;
using quorvel_ecs::Entity;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_pbr::render::mesh_pipeline::MeshPipeline;
using quorvel_render::extract_param::Extract;
using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::shader::Shader;
using quorvel_render::sync_world::MainEntity;

// What a view contributes to the mesh key of everything queued for it.
struct MaterialViewInputs {
  bool hdr = false;
  std::uint32_t msaa_samples = 1;
  const quorvel_core_pipeline::tonemapping::Tonemapping* tonemapping = nullptr;
  const quorvel_core_pipeline::tonemapping::DebandDither* deband_dither = nullptr;
  const quorvel_pbr::light::ShadowFilteringMethod* shadow_filter = nullptr;
  bool depth_prepass = false, normal_prepass = false, motion_vector_prepass = false, deferred_prepass = false;
  bool environment_map = false, irradiance_volume = false, screen_space_ambient_occlusion = false;
  bool temporal_jitter = false, oit = false;
  // Whether shadow maps of each kind of light are drawn for the view this frame, and whether a
  // light they are drawn for has a soft shadow size.
  bool point_shadow_maps = true, spot_shadow_maps = true, directional_shadow_maps = true, soft_shadows = true;
  // Whether the frame has point and spot lights.
  bool point_lights = true, spot_lights = true;
  // Whether the frame's only point light with the shadow bit is record 0, with its map drawn.
  bool one_shadowed_point_light = false;
  // The view's distance fog (nullptr: none) once looked up; unset leaves the mode to the shader.
  std::optional<const quorvel_pbr::fog::DistanceFog*> distance_fog;
  const quorvel_render::camera::projection::Projection* projection = nullptr;
  const quorvel_core_pipeline::core_3d::Camera3d* camera_3d = nullptr;
};
MeshVariantKey material_view_key(const MaterialViewInputs& view);

// The key bits an alpha mode adds on a view with this many samples.
MeshVariantKey alpha_mode_pipeline_key(const AlphaMode& mode, std::uint32_t msaa_samples);

// Which phase family a mesh key sends its mesh to.
enum class MaterialRoad : std::uint8_t { Opaque, AlphaMask, Transparent };
MaterialRoad material_road(MeshVariantKey key);

namespace detail {
using quorvel_render::render_resource::as_bind_group::create_material_layout;
using quorvel_render::render_resource::as_bind_group::resolve_shader;
std::optional<quorvel_asset::Handle<Shader>> resolve_optional_shader(const ShaderRef& ref,
                                                                     const quorvel_asset::AssetServer* server);
void log_specialize_error(const std::string& text);
[[noreturn]] void panic_missing_draw_function(const std::string& phase_type);
// The asset type once, with its server-side registration when there is a server. A collection
// inserted before the plugin is kept; the rest of the registration is still done for it unless
// the type was registered already.
template <class M>
void init_material_asset(quorvel_app::App& app) {
  quorvel_asset::AssetServer* server = app.world().get_resource_mut<quorvel_asset::AssetServer>();
  if (app.world().contains_resource<quorvel_asset::Assets<M>>()) {
    if (server) {
      quorvel_asset::init_present_asset<M>(app);
    } else {
      app.add_event<quorvel_asset::AssetEvent<M>>();
      app.register_type<quorvel_asset::Handle<M>>();
    }
    return;
  }
  if (server) {
    quorvel_asset::init_asset<M>(app);
    return;
  }
  app.insert_resource(quorvel_asset::Assets<M>{});
  app.add_event<quorvel_asset::AssetEvent<M>>();
  app.register_type<quorvel_asset::Handle<M>>();
}
template <class R>
const R& require(quorvel_ecs::World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}
}  // namespace detail

template <class M>
struct MaterialPipeline {
  using Key = MaterialPipelineKey<M>;
  MeshPipeline mesh_pipeline;
  std::optional<quorvel_asset::Handle<Shader>> vertex_shader;
  std::optional<quorvel_asset::Handle<Shader>> fragment_shader;
  BindGroupLayout material_layout;

  // Shaders given by path load through the render world's asset server, needed only then.
  static MaterialPipeline from_world(quorvel_ecs::World& world) {
    const auto* server = world.get_resource<quorvel_asset::AssetServer>();
    const auto& device = detail::require<RenderDevice>(world);
    MaterialPipeline p;
    p.mesh_pipeline = detail::require<MeshPipeline>(world);
    p.material_layout = detail::create_material_layout(device, M::bind_group_label(), M::bind_group_layout_entries());
    p.vertex_shader = detail::resolve_optional_shader(M::vertex_shader(), server);
    p.fragment_shader = detail::resolve_optional_shader(M::fragment_shader(), server);
    return p;
  }

  quorvel_utils::Result<RenderPipelineDescriptor, SpecializedMeshPipelineError> specialize(
      const Key& key, const MeshVertexBufferLayoutRef& layout) const {
    auto descriptor = mesh_pipeline.specialize(key.mesh_key, *layout);
    if (descriptor.is_err()) return descriptor;
    RenderPipelineDescriptor& d = descriptor.value();
    if (vertex_shader) d.vertex.shader = *vertex_shader;
    if (fragment_shader) {
      if (!d.fragment) quorvel_utils::panic("called `Option::unwrap()` on a `None` value");
      d.fragment->shader = *fragment_shader;
    }
    if (d.layout.size() < 2)
      quorvel_utils::panic("insertion index (is 2) should be <= len (is " + std::to_string(d.layout.size()) + ")");
    d.layout.insert(d.layout.begin() + 2, material_layout);
    if constexpr (requires { M::specialize(*this, d, layout, key); }) {
      auto adjusted = M::specialize(*this, d, layout, key);
      if (adjusted.is_err()) return quorvel_utils::Err(std::move(adjusted.error()));
    }
    return descriptor;
  }
};

template <class M>
using SpecializedMaterialPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedMeshPipelines<MaterialPipeline<M>>;

struct MaterialProperties {
  AlphaMode alpha_mode;
  MeshVariantKey mesh_pipeline_key_bits;
  float depth_bias = 0.0f;
  bool reads_view_transmission_texture = false;
  OpaqueRendererMethod render_method = OpaqueRendererMethod::Forward;
};

// The method a prepared material is drawn with: Auto takes the application's default.
inline OpaqueRendererMethod resolve_render_method(OpaqueRendererMethod method, OpaqueRendererMethod fallback) {
  return method == OpaqueRendererMethod::Auto ? fallback : method;
}

template <class M>
struct PreparedMaterial {
  using Source = M;
  std::vector<std::pair<std::uint32_t, OwnedBindingResource>> bindings;
  BindGroup bind_group;
  typename M::Data key{};
  MaterialProperties properties;

  static quorvel_render::render_asset::RenderAssetUsages asset_usage(const M&) {
    return quorvel_render::render_asset::RenderAssetUsages::all();
  }
  // Not budgeted: materials neither read nor spend the per-frame byte budget.
  static std::optional<std::size_t> byte_length(const M&) { return std::nullopt; }
  using PrepareParams = std::tuple<Res<RenderDevice>, Res<MaterialPipeline<M>>, Res<DefaultOpaqueRendererMethod>,
                                   Res<quorvel_render::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>,
                                   Res<quorvel_render::texture::fallback_image::FallbackImage>,
                                   Res<quorvel_render::RenderAssets<quorvel_render::storage::GpuShaderStorageBuffer>>>;

  static quorvel_utils::Result<PreparedMaterial, quorvel_render::render_asset::PrepareError<M>> prepare(
      M&& material, PrepareParams& params) {
    using Error = quorvel_render::render_asset::PrepareError<M>;
    const MaterialBindGroupParams bind_params{*std::get<3>(params), *std::get<4>(params), *std::get<5>(params)};
    auto out = material.as_bind_group(std::get<1>(params)->material_layout, *std::get<0>(params), bind_params);
    if (out.is_err()) {
      // A texture still loading is the normal case, not a fault: wait for it quietly.
      if (out.error().retry) return quorvel_utils::Err(Error::Retry(std::move(material)));
      return quorvel_utils::Err(Error::BindGroup(std::move(out.error().error)));
    }
    PreparedMaterial prepared;
    prepared.bindings = std::move(out.value().bindings);
    prepared.bind_group = std::move(out.value().bind_group);
    prepared.key = std::move(out.value().data);
    MaterialProperties& p = prepared.properties;
    p.alpha_mode = alpha_mode_of(material);
    p.depth_bias = depth_bias_of(material);
    p.reads_view_transmission_texture = reads_view_transmission_texture_of(material);
    p.mesh_pipeline_key_bits = {p.reads_view_transmission_texture ? MeshVariantKey::SAMPLES_TRANSMISSION : 0};
    p.render_method = resolve_render_method(opaque_render_method_of(material), std::get<2>(params)->method);
    return prepared;
  }
};

// This frame's visible 3D meshes with a material of type M, by main-world entity: a flat table
// by entity index (the draw command and the prepass look entities up in one load) and the list
// of the entities entered, which is all the material's queue walks.
template <class M>
struct RenderMaterialInstances {
  struct Slot {
    Entity entity;
    AssetId<M> id;
    bool set = false;
  };
  std::vector<Slot> slots;
  std::vector<std::uint32_t> used;  // the indices set since the last clear, in the order entered

  void clear() {
    for (std::uint32_t i : used) slots[i].set = false;
    used.clear();
  }
  void insert_or_assign(MainEntity e, AssetId<M> id) {
    const std::uint32_t i = e.entity.index();
    if (i >= slots.size()) slots.resize(std::size_t(i) + 1);
    Slot& slot = slots[i];
    if (!slot.set) used.push_back(i);
    slot = {e.entity, id, true};
  }
  std::size_t size() const { return used.size(); }
  bool empty() const { return used.empty(); }
  // Calls f(entity, id) for every entity entered since the last clear.
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t i : used) f(slots[i].entity, slots[i].id);
  }
  const AssetId<M>* get(MainEntity e) const {
    const std::uint32_t i = e.entity.index();
    if (i >= slots.size()) return nullptr;
    const Slot& slot = slots[i];
    return slot.set && slot.entity == e.entity ? &slot.id : nullptr;
  }
};

// The ids the material draw command of M has in the four main phases.
template <class M>
struct MaterialDrawFunctions {
  quorvel_render::render_phase::DrawFunctionId opaque;
  quorvel_render::render_phase::DrawFunctionId alpha_mask;
  quorvel_render::render_phase::DrawFunctionId transmissive;
  quorvel_render::render_phase::DrawFunctionId transparent;
};

// Where each 3D mesh a view lists stands in that list, by main-entity index (1 + its place, 0
// when not listed): built by the first material queue that walks a view in a frame and read by
// the others, so that each material walks only its own entities, checking each against the view
// in one load, and a view drawing several materials looks at each of its meshes once in all.
// Every material's extraction empties it (new lists come with the frame).
struct MaterialViewPlaces {
  using Pair = quorvel_render::view::visibility::RenderVisibleEntities::Pair;
  struct View {
    Entity view;
    const Pair* pairs = nullptr;
    std::size_t count = 0;
    std::vector<std::uint32_t> places;
    const Pair* find(Entity main) const {
      const std::uint32_t i = main.index();
      if (i >= places.size() || places[i] == 0) return nullptr;
      const Pair& pair = pairs[places[i] - 1];
      return pair.main == main ? &pair : nullptr;
    }
  };
  std::vector<View> views;  // the first `used` are this frame's; the rest keep their storage
  std::size_t used = 0;

  void clear() { used = 0; }
  const View& of(Entity view, const std::vector<Pair>& list) {
    for (std::size_t i = 0; i < used; ++i) {
      if (views[i].view == view && views[i].pairs == list.data() && views[i].count == list.size()) return views[i];
    }
    if (used == views.size()) views.emplace_back();
    View& v = views[used++];
    v.view = view;
    v.pairs = list.data();
    v.count = list.size();
    std::uint32_t end = 0;
    for (const Pair& pair : list) end = std::max(end, pair.main.index() + 1);
    v.places.assign(end, 0);
    // The first of a repeated entity stands for it.
    for (std::size_t i = list.size(); i-- > 0;) v.places[list[i].main.index()] = std::uint32_t(i + 1);
    return v;
  }
};

// Views without the deferred prepass whose deferred materials the main queues drew forward:
// this frame's, filled by every material's queue, and last frame's, so each camera is named
// once while it stays that way (and again if it comes back to it).
struct DeferredDrawnForward {
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> this_frame, last_frame;
};
// After the queues: warns, naming the camera, for each view new to the record, then starts the
// next frame's.
void report_deferred_drawn_forward(ResMut<DeferredDrawnForward> record,
                                   Query<const quorvel_render::sync_world::MainEntity&> views);

template <class M>
using MaterialAssignments =
    Query<std::tuple<Entity, const quorvel_render::view::visibility::ViewVisibility&, const MeshMaterial3d<M>&>>;

template <class M>
void extract_mesh_materials(ResMut<RenderMaterialInstances<M>> instances, ResMut<MaterialViewPlaces> places,
                            Extract<MaterialAssignments<M>> query) {
  instances->clear();
  places->clear();
  for (auto [entity, visibility, material] : *query) {
    if (visibility.get()) instances->insert_or_assign(MainEntity{entity}, material.handle.id());
  }
}

namespace prepass_markers = quorvel_core_pipeline::prepass;
using MaterialViews =
    Query<std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                     const quorvel_render::view::visibility::RenderVisibleEntities&, const quorvel_render::view::Msaa&,
                     quorvel_ecs::Option<const quorvel_core_pipeline::tonemapping::Tonemapping&>,
                     quorvel_ecs::Option<const quorvel_core_pipeline::tonemapping::DebandDither&>,
                     quorvel_ecs::Option<const quorvel_pbr::light::ShadowFilteringMethod&>,
                     quorvel_ecs::query::fetch::Has<prepass_markers::NormalPrepass>,
                     quorvel_ecs::query::fetch::Has<prepass_markers::DepthPrepass>,
                     quorvel_ecs::query::fetch::Has<prepass_markers::MotionVectorPrepass>,
                     quorvel_ecs::query::fetch::Has<prepass_markers::DeferredPrepass>,
                     quorvel_ecs::Option<const quorvel_core_pipeline::core_3d::Camera3d&>,
                     quorvel_ecs::query::fetch::Has<quorvel_render::camera::TemporalJitter>,
                     quorvel_ecs::Option<const quorvel_render::camera::projection::Projection&>,
                     quorvel_ecs::query::fetch::Has<quorvel_pbr::light_probe::RenderViewLightProbes<
                         quorvel_pbr::light_probe::EnvironmentMapLight>>,
                     quorvel_ecs::query::fetch::Has<
                         quorvel_pbr::light_probe::RenderViewLightProbes<quorvel_pbr::light_probe::IrradianceVolume>>,
                     quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::oit::OrderIndependentTransparencySettings>,
                     quorvel_ecs::Option<const quorvel_pbr::render::light::ViewLightEntities&>,
                     quorvel_ecs::Option<const quorvel_pbr::fog::DistanceFog&>,
                     quorvel_ecs::query::fetch::Has<quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion>>>;

using quorvel_core_pipeline::core_3d::AlphaMask3d;
using quorvel_core_pipeline::core_3d::Opaque3d;
using quorvel_core_pipeline::core_3d::Transmissive3d;
using quorvel_core_pipeline::core_3d::Transparent3d;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;

template <class M>
void queue_material_meshes(Res<MaterialDrawFunctions<M>> draw_functions, Res<MaterialPipeline<M>> material_pipeline,
                           ResMut<SpecializedMaterialPipelines<M>> pipelines,
                           Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> pipeline_cache,
                           Res<quorvel_render::RenderAssets<quorvel_render::mesh::RenderMesh>> render_meshes,
                           Res<quorvel_render::RenderAssets<PreparedMaterial<M>>> render_materials,
                           Res<render::mesh_instances::RenderMeshInstances> render_mesh_instances,
                           Res<RenderMaterialInstances<M>> render_material_instances,
                           Res<quorvel_render::view::visibility::range::RenderVisibilityRanges> visibility_ranges,
                           ResMut<ViewBinnedRenderPhases<Opaque3d>> opaque_phases,
                           ResMut<ViewBinnedRenderPhases<AlphaMask3d>> alpha_mask_phases,
                           ResMut<ViewSortedRenderPhases<Transmissive3d>> transmissive_phases,
                           ResMut<ViewSortedRenderPhases<Transparent3d>> transparent_phases, MaterialViews views,
                           ResMut<MaterialViewPlaces> view_places, ResMut<DeferredDrawnForward> drawn_forward,
                           std::optional<Res<quorvel_pbr::lightmap::RenderLightmaps>> lightmaps,
                           render::mesh_draw::MeshDeformationParams deformations) {
  using quorvel_render::render_phase::BinnedEntityKind;
  using quorvel_render::render_phase::EntityPair;
  using Bits = render::mesh_instances::RenderMeshInstanceBits;
  for (auto [view, extracted_view, visible, msaa, tonemapping, dither, shadow_filter, normal_prepass, depth_prepass,
             motion_vector_prepass, deferred_prepass, camera_3d, temporal_jitter, projection, environment_map,
             irradiance_volume, oit, light_views, distance_fog, ssao] : views) {
    auto* opaque = opaque_phases->get(view);
    auto* alpha_mask = alpha_mask_phases->get(view);
    auto* transmissive = transmissive_phases->get(view);
    auto* transparent = transparent_phases->get(view);
    if (!opaque || !alpha_mask || !transmissive || !transparent) continue;
    const MaterialDrawFunctions<M>& draws = *draw_functions;

    MaterialViewInputs inputs;
    inputs.hdr = extracted_view.hdr;
    inputs.msaa_samples = msaa.samples();
    inputs.tonemapping = tonemapping;
    inputs.deband_dither = dither;
    inputs.shadow_filter = shadow_filter;
    inputs.normal_prepass = normal_prepass;
    inputs.depth_prepass = depth_prepass;
    inputs.motion_vector_prepass = motion_vector_prepass;
    inputs.deferred_prepass = deferred_prepass;
    inputs.camera_3d = camera_3d;
    inputs.temporal_jitter = temporal_jitter;
    inputs.projection = projection;
    inputs.environment_map = environment_map;
    inputs.irradiance_volume = irradiance_volume;
    inputs.oit = oit;
    inputs.screen_space_ambient_occlusion = ssao;
    // A view the lights were not prepared for keeps the shadow code.
    inputs.point_shadow_maps = !light_views || light_views->point;
    inputs.spot_shadow_maps = !light_views || light_views->spot;
    inputs.directional_shadow_maps = !light_views || light_views->directional;
    inputs.soft_shadows = !light_views || light_views->soft;
    inputs.point_lights = !light_views || light_views->point_lights;
    inputs.spot_lights = !light_views || light_views->spot_lights;
    inputs.one_shadowed_point_light = light_views && light_views->point && light_views->one_shadowed_point_light;
    inputs.distance_fog = distance_fog;
    const MeshVariantKey view_key = material_view_key(inputs);
    // Row 2 of view_from_world: the distance along the view's depth axis.
    const quorvel_math::Mat4 view_from_world = extracted_view.world_from_view.compute_matrix().inverse();
    const quorvel_math::Vec4 range_row = view_from_world.row(2);

    auto found =
        visible.entities.find(quorvel_ecs::component::type_id_of<quorvel_ecs::With<quorvel_render::mesh::Mesh3d>>());
    if (found == visible.entities.end()) continue;
    const MaterialViewPlaces::View& in_view = view_places->of(view, found->second);
    render_material_instances->for_each([&](Entity main_entity, const AssetId<M>& asset_id) {
      const MaterialViewPlaces::Pair* pair = in_view.find(main_entity);
      if (!pair) return;
      const MainEntity main{main_entity};
      const auto queue_data = render_mesh_instances->queue_data(pair->main);
      if (!queue_data) return;
      const render::mesh_instances::RenderMeshInstanceCommon* instance = queue_data->common;
      const quorvel_render::mesh::RenderMesh* gpu_mesh = render_meshes->get(instance->mesh_id);
      if (!gpu_mesh) return;
      const PreparedMaterial<M>* material = render_materials->get(asset_id);
      if (!material) return;
      const MaterialProperties& props = material->properties;
      // An entity whose skin is left out this frame is drawn in no pass.
      const std::optional<MeshVariantKey> mesh_bits =
          render::mesh_draw::entity_mesh_key(deformations, *gpu_mesh, pair->main);
      if (!mesh_bits) return;
      MeshVariantKey mesh_key = view_key | alpha_mode_pipeline_key(props.alpha_mode, inputs.msaa_samples) |
                                props.mesh_pipeline_key_bits | *mesh_bits;
      if (const auto* range = visibility_ranges->lookup(pair->main); range && !range->hard_edged) {
        mesh_key = mesh_key.with(MeshVariantKey::VISIBILITY_RANGE_DITHER);
      }
      const quorvel_pbr::lightmap::RenderLightmapEntry* lightmap = lightmaps ? (*lightmaps)->get(pair->main) : nullptr;
      if (lightmap) mesh_key = mesh_key.with(MeshVariantKey::LIGHTMAP);
      if (motion_vector_prepass) {
        if (instance->has(Bits::HAS_PREVIOUS_SKIN)) mesh_key = mesh_key.with(MeshVariantKey::HAS_PREVIOUS_SKIN);
        if (instance->has(Bits::HAS_PREVIOUS_MORPH)) mesh_key = mesh_key.with(MeshVariantKey::HAS_PREVIOUS_MORPH);
      }
      auto pipeline = pipelines->specialize(*pipeline_cache, *material_pipeline,
                                            MaterialPipelineKey<M>{mesh_key, material->key}, gpu_mesh->layout);
      if (pipeline.is_err()) {
        detail::log_specialize_error(pipeline.error().display_format());
        return;
      }
      const std::uint32_t bind_group_id = material->bind_group.id().value;
      const_cast<std::atomic<std::uint32_t>&>(instance->material_bind_group)
          .store(bind_group_id, std::memory_order_relaxed);
      const EntityPair entity{pair->render, main};
      const BinnedEntityKind kind = instance->has(Bits::AUTO_BATCHABLE) && bind_group_id != 0
                                        ? BinnedEntityKind::Batchable
                                        : BinnedEntityKind::Unbatchable;
      const auto sorted_distance = [&]() {
        const quorvel_math::Vec3 t = queue_data->translation;
        return range_row.dot(quorvel_math::Vec4(t.x, t.y, t.z, 1.0f)) + props.depth_bias;
      };
      const auto add_sorted = [&]<class P>(quorvel_render::render_phase::SortedRenderPhase<P>& phase,
                                           quorvel_render::render_phase::DrawFunctionId draw_function) {
        P item;
        item.entity = entity;
        item.pipeline = pipeline.value();
        item.draw_function = draw_function;
        item.distance = sorted_distance();
        phase.add(item);
      };
      const MaterialRoad road = material_road(mesh_key);
      if (road == MaterialRoad::Transparent) {
        add_sorted(*transparent, draws.transparent);
        return;
      }
      if (props.reads_view_transmission_texture) {
        add_sorted(*transmissive, draws.transmissive);
        return;
      }
      // The deferred prepass draws deferred materials; a view without it draws them here, as
      // its prepass queue already takes them for forward ones.
      if (props.render_method == OpaqueRendererMethod::Deferred) {
        if (deferred_prepass) return;
        drawn_forward->this_frame.insert(view);
      }
      const std::optional<quorvel_render::render_resource::BindGroupId> material_group = material->bind_group.id();
      if (road == MaterialRoad::Opaque) {
        std::optional<quorvel_asset::id::UntypedAssetId> lightmap_image;
        if (lightmap) lightmap_image = lightmap->image.untyped();
        opaque->add({pipeline.value(), draws.opaque, instance->mesh_id.untyped(), material_group, lightmap_image},
                    entity, kind);
      } else {
        alpha_mask->add({pipeline.value(), draws.alpha_mask, instance->mesh_id.untyped(), material_group}, entity,
                        kind);
      }
    });
  }
}

// Binds the item's prepared material at group I; skips the item while it has none.
template <class M, std::uint32_t I>
struct SetMaterialBindGroup {
  static bool render(const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass,
                     MainEntity entity) {
    const auto* assignments = world.get_resource<RenderMaterialInstances<M>>();
    const auto* materials = world.get_resource<quorvel_render::RenderAssets<PreparedMaterial<M>>>();
    if (!assignments || !materials) return false;
    const AssetId<M>* id = assignments->get(entity);
    if (!id) return false;
    const PreparedMaterial<M>* material = materials->get(*id);
    if (!material) return false;
    pass.set_bind_group(I, material->bind_group);
    return true;
  }
};

// The prepass road's part in a material plugin; the prepass side fills these in. Called in
// this order by MaterialPlugin<M>::build: register PrepassDrawCommands<M> for Shadow (render
// world), add queue_shadows<M> (render sub-app, only with shadows), add PrepassPipelinePlugin<M>
// (with shadows or a prepass) and then PrepassPlugin<M> (with a prepass).
// Defined in prepass/prepass_plugin.hpp, which this header includes at its end.
template <class M>
struct MaterialPrepassHook;

// Binds the item's prepared material at group I, as a mesh draw's group-2 command.
template <class M, std::uint32_t I>
struct SetMaterialBindGroupCommand {
  // The two resources, fetched with the draw function's others for each draw call.
  using Params = std::tuple<Res<quorvel_render::RenderAssets<PreparedMaterial<M>>>, Res<RenderMaterialInstances<M>>>;
  struct State {
    const RenderMaterialInstances<M>* assignments = nullptr;
    const quorvel_render::RenderAssets<PreparedMaterial<M>>* materials = nullptr;
  };
  static State state_of(const Params& params) { return {&*std::get<1>(params), &*std::get<0>(params)}; }
  // The last material found, for the next draw of a run (most share one).
  struct Memo {
    bool has = false;
    AssetId<M> id;
    const PreparedMaterial<M>* material = nullptr;
  };
  template <class P>
  static render::mesh_draw::MeshCommandResult render(const State& state, Memo& memo,
                                                     quorvel_render::render_phase::TrackedRenderPass& pass,
                                                     const P& item) {
    using render::mesh_draw::MeshCommandResult;
    if (!state.assignments || !state.materials) return MeshCommandResult::skip();
    const AssetId<M>* id = state.assignments->get(item.main_entity());
    if (!id) return MeshCommandResult::skip();
    if (!memo.has || !(memo.id == *id)) memo = {true, *id, state.materials->get(*id)};
    if (!memo.material) return MeshCommandResult::skip();
    pass.set_bind_group(I, memo.material->bind_group);
    return MeshCommandResult::success();
  }
  template <class P>
  static render::mesh_draw::MeshCommandResult render(const State& state,
                                                     quorvel_render::render_phase::TrackedRenderPass& pass,
                                                     const P& item) {
    Memo memo;
    return render(state, memo, pass, item);
  }
  template <class P>
  static render::mesh_draw::MeshCommandResult render(const quorvel_ecs::World& world,
                                                     quorvel_render::render_phase::TrackedRenderPass& pass,
                                                     const P& item) {
    return SetMaterialBindGroup<M, I>::render(world, pass, item.main_entity())
               ? render::mesh_draw::MeshCommandResult::success()
               : render::mesh_draw::MeshCommandResult::skip();
  }
};

// SetItemPipeline, SetMeshViewBindGroup<0>, SetMeshBindGroup<1>, SetMaterialBindGroup<M, 2>,
// DrawMesh, for phase item P.
template <class M, class P>
using DrawMaterial = render::mesh_draw::DrawMeshWith<P, SetMaterialBindGroupCommand<M, 2>>;

template <class M>
class MaterialPlugin final : public quorvel_app::PluginBase<MaterialPlugin<M>> {
 public:
  static_assert(Material<M>, "a 3D material type provides the shape described in material.hpp");
  bool prepass_enabled = true;
  bool shadows_enabled = true;

  MaterialPlugin() = default;
  MaterialPlugin(bool prepass, bool shadows) : prepass_enabled(prepass), shadows_enabled(shadows) {}

  void build(quorvel_app::App& app) override {
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::system::make_system;
    detail::init_material_asset<M>(app);
    app.register_type_with([](quorvel_reflect::TypeRegistry& registry) {
      registry.register_type<MeshMaterial3d<M>>();
      registry.register_type_data<MeshMaterial3d<M>>(
          quorvel_ecs::reflect::component::component_ops<MeshMaterial3d<M>>());
    });
    app.add_plugins(quorvel_render::RenderAssetPlugin<PreparedMaterial<M>>{});
    if (quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{})) {
      quorvel_ecs::World& rw = render_app->world();
      using quorvel_pbr::render::light::Shadow;
      if (!rw.contains_resource<quorvel_render::render_phase::DrawFunctions<Shadow>>())
        rw.insert_resource(quorvel_render::render_phase::DrawFunctions<Shadow>{});
      if (!rw.contains_resource<RenderMaterialInstances<M>>()) rw.insert_resource(RenderMaterialInstances<M>{});
      if (!rw.contains_resource<MaterialViewPlaces>()) rw.insert_resource(MaterialViewPlaces{});
      if (!rw.contains_resource<DeferredDrawnForward>()) {
        rw.insert_resource(DeferredDrawnForward{});
        render_app->add_systems(
            quorvel_render::Render{},
            SystemConfigs(make_system<&report_deferred_drawn_forward>())
                .in_set(quorvel_render::RenderSystemSet(quorvel_render::RenderSystemSet::Value::PhaseSort)));
      }
      MaterialPrepassHook<M>::register_shadow_draw(rw);
      MaterialDrawFunctions<M> ids;
      ids.transmissive = add_draw_function<Transmissive3d>(rw);
      ids.transparent = add_draw_function<Transparent3d>(rw);
      ids.opaque = add_draw_function<Opaque3d>(rw);
      ids.alpha_mask = add_draw_function<AlphaMask3d>(rw);
      rw.insert_resource(ids);
      if (!rw.contains_resource<SpecializedMaterialPipelines<M>>())
        rw.insert_resource(SpecializedMaterialPipelines<M>{});
      render_app->add_systems(quorvel_render::ExtractSchedule{},
                              SystemConfigs(make_system<&extract_mesh_materials<M>>()));
      using Set = quorvel_render::RenderSystemSet;
      render_app->add_systems(quorvel_render::Render{},
                              SystemConfigs(make_system<&queue_material_meshes<M>>())
                                  .in_set(Set(Set::Value::QueueMeshes))
                                  .after(quorvel_ecs::schedule::function_sets::system_set<
                                         &quorvel_render::render_asset::prepare_assets<PreparedMaterial<M>>>()));
      if (shadows_enabled) MaterialPrepassHook<M>::add_queue_shadows(*render_app);
    }
    MaterialPrepassHook<M>::add_plugins(app, prepass_enabled, shadows_enabled);
  }

  void finish(quorvel_app::App& app) override {
    quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
    if (!render_app) return;
    quorvel_ecs::World& rw = render_app->world();
    if (rw.contains_resource<MaterialPipeline<M>>()) return;
    rw.insert_resource(MaterialPipeline<M>::from_world(rw));
  }

 private:
  template <class P>
  static quorvel_render::render_phase::DrawFunctionId add_draw_function(quorvel_ecs::World& rw) {
    auto* functions = rw.get_resource<quorvel_render::render_phase::DrawFunctions<P>>();
    if (!functions) detail::panic_missing_draw_function(quorvel_utils::type_path<P>());
    // Made before the registry is held: making it registers resources in the world.
    auto draw = std::make_unique<DrawMaterial<M, P>>(rw);
    functions = rw.get_resource<quorvel_render::render_phase::DrawFunctions<P>>();
    auto lock = functions->write();
    return functions->internal().add(std::move(draw));
  }
};

}  // namespace quorvel_pbr::material

QUORVEL_TYPE_TEMPLATE(quorvel_pbr::material::MaterialPipeline);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::material::PreparedMaterial);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::material::RenderMaterialInstances);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::material::MaterialDrawFunctions);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::material::MaterialPlugin);
QUORVEL_TYPE(quorvel_pbr::material::MaterialViewPlaces);
QUORVEL_TYPE(quorvel_pbr::material::DeferredDrawnForward);
QUORVEL_SYSTEM(quorvel_pbr::material::report_deferred_drawn_forward);

template <class M>
struct quorvel_utils::TypePathOf<quorvel_pbr::material::SpecializedMaterialPipelines<M>> {
  static std::string make() {
    return "quorvel_render::render_resource::pipeline_specializer::SpecializedMeshPipelines<" +
           quorvel_utils::type_path<quorvel_pbr::material::MaterialPipeline<M>>() + ">";
  }
};
template <class M, std::uint32_t I>
struct quorvel_utils::TypePathOf<quorvel_pbr::material::SetMaterialBindGroup<M, I>> {
  static std::string make() {
    return "quorvel_pbr::material::SetMaterialBindGroup<" + quorvel_utils::type_path<M>() + ", " + std::to_string(I) +
           ">";
  }
};

namespace quorvel_pbr::material::detail {
// Each generic system's signature gives its material type.
template <class Fn>
struct MaterialSystemOf {};
template <class M>
struct MaterialSystemOf<void (*)(ResMut<RenderMaterialInstances<M>>, ResMut<MaterialViewPlaces>,
                                 Extract<MaterialAssignments<M>>)> {
  static constexpr auto function = &extract_mesh_materials<M>;
  static constexpr std::string_view path = "quorvel_pbr::material::extract_mesh_materials";
  using Material = M;
};
template <class M>
struct MaterialSystemOf<void (*)(
    Res<MaterialDrawFunctions<M>>, Res<MaterialPipeline<M>>, ResMut<SpecializedMaterialPipelines<M>>,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache>,
    Res<quorvel_render::RenderAssets<quorvel_render::mesh::RenderMesh>>,
    Res<quorvel_render::RenderAssets<PreparedMaterial<M>>>, Res<render::mesh_instances::RenderMeshInstances>,
    Res<RenderMaterialInstances<M>>, Res<quorvel_render::view::visibility::range::RenderVisibilityRanges>,
    ResMut<ViewBinnedRenderPhases<Opaque3d>>, ResMut<ViewBinnedRenderPhases<AlphaMask3d>>,
    ResMut<ViewSortedRenderPhases<Transmissive3d>>, ResMut<ViewSortedRenderPhases<Transparent3d>>, MaterialViews,
    ResMut<MaterialViewPlaces>, ResMut<DeferredDrawnForward>,
    std::optional<Res<quorvel_pbr::lightmap::RenderLightmaps>>, render::mesh_draw::MeshDeformationParams)> {
  static constexpr auto function = &queue_material_meshes<M>;
  static constexpr std::string_view path = "quorvel_pbr::material::queue_material_meshes";
  using Material = M;
};
}  // namespace quorvel_pbr::material::detail

template <auto F>
requires requires {
  quorvel_pbr::material::detail::MaterialSystemOf<decltype(F)>::function;
} &&(F == quorvel_pbr::material::detail::MaterialSystemOf<
              decltype(F)>::function) struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  using Of = quorvel_pbr::material::detail::MaterialSystemOf<decltype(F)>;
  static inline const std::string value =
      quorvel_utils::generic_type_path(Of::path, {quorvel_utils::type_path<typename Of::Material>()});
};

// The prepass road, for MaterialPrepassHook; it includes this header first.
#include "quorvel_pbr/prepass/prepass_plugin.hpp"
