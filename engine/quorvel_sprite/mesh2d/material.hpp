/*
 * Carries a material from asset to draw call. Each extraction rebuilds a map from main-world
 * entity to material id, and asset preparation turns materials into bind groups with their key
 * data and alpha mode. Queueing joins both with the view and the mesh to pick a pipeline and a
 * phase, and the draw function looks the material up again through the same map. Queueing
 * therefore runs after preparation, and the pipeline resource is built only in the plugin's
 * `finish`, because it needs the render device and the 2D mesh pipeline.
 */
#pragma once
// The road every 2D material type takes, written once over the `Material2d` interface: its
// component, pipeline and key, the per-frame material assignments, the prepared material
// render asset, queueing into the three 2D phases, the draw function and the plugin.
//
// A material type M is an asset that provides:
//   using Data = ...;                       // its pipeline-key data (== and hash())
//   static ShaderRef vertex_shader();       // ShaderRef::Default keeps the 2D mesh shader
//   static ShaderRef fragment_shader();
//   AlphaMode2d material_alpha_mode() const;
//   float depth_bias() const;
//   static std::string_view bind_group_label();
//   static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries();
//   Result<AsBindGroupOutput<Data>, AsBindGroupError> as_bind_group(
//       const BindGroupLayout&, const RenderDevice&, const Material2dBindGroupParams&) const;
// and may provide
//   static void specialize(RenderPipelineDescriptor&, const Material2dKey<M>&);
// to change the descriptor, from its key data, after the 2D mesh pipeline built it.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_render/texture/fallback_image.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_sprite/mesh2d/mesh.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_sprite::mesh2d::material {

using mesh::Mesh2dPipeline;
using mesh::Mesh2dPipelineKey;
using mesh::MainEntityHash;
using quorvel_asset::Handle;
using quorvel_asset::id::AssetId;
using quorvel_ecs::Entity;
using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::shader::Shader;
using quorvel_render::sync_world::MainEntity;

namespace alpha_mode_2d {
// The empty tags `Opaque` and `Blend` are separate types, so each selects its own variant
// alternative and two values of the same tag compare equal.
struct Opaque {
  bool operator==(const Opaque&) const = default;
};
struct Blend {
  bool operator==(const Blend&) const = default;
};
}  // namespace alpha_mode_2d

// Opaque, Mask with the alpha below which the shader discards, or Blend, in this order.
struct AlphaMode2d : std::variant<alpha_mode_2d::Opaque, float, alpha_mode_2d::Blend> {
  using variant::variant;
  // Holds the first alternative, so a default-constructed mode, as in a new
  // `Material2dProperties`, is opaque.
  AlphaMode2d() = default;
  // The numbers must equal the positions in the variant's type list, because `kind` casts
  // `index()` straight to this enum. Reordering one without the other would send materials to the
  // wrong phase.
  enum class Kind : std::uint32_t { Opaque = 0, Mask = 1, Blend = 2 };

  static AlphaMode2d opaque() { return AlphaMode2d(alpha_mode_2d::Opaque{}); }
  // The cutoff is stored as given, with no clamp to 0..1. The index names the float alternative
  // outright, so no conversion has to choose it.
  static AlphaMode2d mask(float cutoff) { return AlphaMode2d(std::in_place_index<1>, cutoff); }
  static AlphaMode2d blend() { return AlphaMode2d(alpha_mode_2d::Blend{}); }
  Kind kind() const { return Kind(index()); }
  // Can be called for any mode, but 0 does not prove that the mode is not Mask: `mask(0.0f)` gives
  // 0 too. Use `kind` to tell them apart.
  float cutoff() const { return index() == 1 ? std::get<1>(*this) : 0.0f; }
};

using quorvel_render::render_resource::as_bind_group::AsBindGroupError;
using quorvel_render::render_resource::as_bind_group::AsBindGroupOutput;
using quorvel_render::render_resource::as_bind_group::OwnedBindingResource;
using quorvel_render::render_resource::as_bind_group::ShaderRef;

// Borrows its three members. `PreparedMaterial2d::prepare` builds it for a single `as_bind_group`
// call, so an implementation must not keep these references past that call.
struct Material2dBindGroupParams {
  const quorvel_render::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>& images;
  const quorvel_render::texture::fallback_image::FallbackImage& fallback;
  const quorvel_render::RenderAssets<quorvel_render::storage::GpuShaderStorageBuffer>& buffers;
};

// Checked by the `static_assert` in `Material2dPlugin`. The optional `specialize` is not tested
// here; `Material2dPipeline::specialize` detects it separately, and one whose signature does not
// fit is left uncalled without an error.
template <class M>
concept Material2d = requires(const M& m, const BindGroupLayout& layout,
                              const quorvel_render::renderer::RenderDevice& device,
                              const Material2dBindGroupParams& params) {
  // The concept asks only that the type exists. `Material2dKey` further needs it to be
  // default-constructible and comparable, and to be hashable unless it is empty.
  typename M::Data;
  { M::vertex_shader() } -> std::same_as<ShaderRef>;
  { M::fragment_shader() } -> std::same_as<ShaderRef>;
  { m.material_alpha_mode() } -> std::same_as<AlphaMode2d>;
  { m.depth_bias() } -> std::convertible_to<float>;
  { M::bind_group_label() } -> std::convertible_to<std::string_view>;
  { M::bind_group_layout_entries() } -> std::same_as<std::vector<gpu::BindGroupLayoutEntry>>;
  {
    m.as_bind_group(layout, device, params)
    } -> std::same_as<quorvel_utils::Result<AsBindGroupOutput<typename M::Data>, AsBindGroupError>>;
};

// The component that gives a 2D mesh entity its material; by default the material type's
// default asset.
template <class M>
struct MeshMaterial2d {
  Handle<M> handle;
  bool operator==(const MeshMaterial2d&) const = default;
};

// Has one half for each stage of specialisation: `mesh_key` drives the 2D mesh pipeline, and
// `bind_group_data` is there for the material's own `specialize`. Anything that changes the
// descriptor must be in one of them, or two materials needing different pipelines would compare
// equal.
template <class M>
struct Material2dKey {
  Mesh2dPipelineKey mesh_key;
  typename M::Data bind_group_data{};
  bool operator==(const Material2dKey&) const = default;
  std::size_t hash() const {
    // Values of an empty type are all equal, so hashing them would add nothing.
    if constexpr (std::is_empty_v<typename M::Data>) {
      return mesh_key.bits;
    } else {
      // The multiplication keeps the two halves from cancelling in the XOR. Mesh bits 1 with data
      // hash 0 give 1000003, and mesh bits 0 with data hash 1 give 1; a plain XOR would give 1 for
      // both. The product may wrap, which is well defined for unsigned values.
      return std::size_t(mesh_key.bits) * 1000003u ^
             quorvel_render::render_resource::pipeline_specializer::KeyHash<typename M::Data>{}(bind_group_data);
    }
  }
};

// The key bits an alpha mode implies.
inline Mesh2dPipelineKey alpha_mode_pipeline_key(const AlphaMode2d& mode) {
  // The cutoff itself does not enter the key: `mask(0.3f)` and `mask(0.7f)` give the same bits, so
  // the two can share a pipeline if their key data agree. An opaque material contributes the
  // default key.
  switch (mode.kind()) {
    case AlphaMode2d::Kind::Mask: return {Mesh2dPipelineKey::MAY_DISCARD};
    case AlphaMode2d::Kind::Blend: return {Mesh2dPipelineKey::BLEND_ALPHA};
    case AlphaMode2d::Kind::Opaque: break;
  }
  return {};
}

namespace detail {
using quorvel_render::render_resource::as_bind_group::create_material_layout;
using quorvel_render::render_resource::as_bind_group::resolve_shader;
void log_specialize_error(const std::string& text);
// Panics with the type's path when the resource is absent. The reference points into the world, so
// it is good only while the resource stays there.
template <class R>
const R& require(quorvel_ecs::World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}
}  // namespace detail

// The render-world resource from which the pipelines of one material type are specialised. It
// holds its own copy of the mesh pipeline, taken in `from_world`, so replacing the
// `Mesh2dPipeline` resource later does not reach it.
template <class M>
struct Material2dPipeline {
  using Key = Material2dKey<M>;
  Mesh2dPipeline mesh2d_pipeline;
  BindGroupLayout material2d_layout;
  // An empty optional, for this stage or the fragment stage, keeps the shader that the mesh
  // pipeline put in the descriptor.
  std::optional<Handle<Shader>> vertex_shader;
  std::optional<Handle<Shader>> fragment_shader;

  // Shaders given by path load through the render world's asset server.
  static Material2dPipeline from_world(quorvel_ecs::World& world) {
    // May be null, and is passed on to `resolve_shader` as it is. The device and the mesh
    // pipeline, by contrast, must already be in the world, or `require` panics.
    const auto* server = world.get_resource<quorvel_asset::AssetServer>();
    const auto& device = detail::require<quorvel_render::renderer::RenderDevice>(world);
    Material2dPipeline p;
    p.material2d_layout = detail::create_material_layout(device, M::bind_group_label(), M::bind_group_layout_entries());
    p.mesh2d_pipeline = detail::require<Mesh2dPipeline>(world);
    const ShaderRef vertex = M::vertex_shader(), fragment = M::fragment_shader();
    if (vertex.kind != ShaderRef::Kind::Default) p.vertex_shader = detail::resolve_shader(vertex, server);
    if (fragment.kind != ShaderRef::Kind::Default) p.fragment_shader = detail::resolve_shader(fragment, server);
    return p;
  }

  // Starts from the descriptor of the mesh pipeline and overrides parts of it. If the mesh lacks a
  // vertex attribute that pipeline needs, the error is returned before anything is changed.
  quorvel_utils::Result<RenderPipelineDescriptor, quorvel_mesh::vertex::MissingVertexAttributeError> specialize(
      const Key& key, const quorvel_mesh::vertex::MeshVertexBufferLayoutRef& layout) const {
    auto descriptor = mesh2d_pipeline.specialize(key.mesh_key, layout);
    if (descriptor.is_err()) return descriptor;
    RenderPipelineDescriptor& d = descriptor.value();
    if (vertex_shader) d.vertex.shader = *vertex_shader;
    // The descriptor may have no fragment stage; the material's fragment shader is then left out
    // and no stage is created for it.
    if (fragment_shader && d.fragment) d.fragment->shader = *fragment_shader;
    // Replaces the whole list, and positions are group numbers: 0 view, 1 mesh, 2 material.
    // `DrawMaterial2d` binds by these same numbers, so both places must change together.
    d.layout = {mesh2d_pipeline.view_layout, mesh2d_pipeline.mesh_layout, material2d_layout};
    // Runs last, so the material sees the final shaders and layout and may override them. For a
    // type without a matching `specialize` the call is not compiled at all.
    if constexpr (requires { M::specialize(d, key); }) M::specialize(d, key);
    return descriptor;
  }
};

template <class M>
using SpecializedMaterial2dPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedMeshPipelines<Material2dPipeline<M>>;

// What queueing needs to know of a material, read once when it is prepared, so that the source
// asset is not consulted for each entity. The struct does not depend on the material type.
struct Material2dProperties {
  AlphaMode2d alpha_mode;
  float depth_bias = 0.0f;
  Mesh2dPipelineKey mesh_key_bits;
};

// The render-world form of a material. It exists only once `as_bind_group` has succeeded; until
// then both queueing and drawing skip the entities that use it.
template <class M>
struct PreparedMaterial2d {
  using Source = M;
  std::vector<std::pair<std::uint32_t, OwnedBindingResource>> bindings;
  BindGroup bind_group;
  typename M::Data key{};
  Material2dProperties properties;

  static quorvel_render::render_asset::RenderAssetUsages asset_usage(const M&) {
    return quorvel_render::render_asset::RenderAssetUsages::all();
  }
  static std::optional<std::size_t> byte_length(const M&) { return std::nullopt; }
  using PrepareParams =
      std::tuple<quorvel_ecs::Res<quorvel_render::renderer::RenderDevice>, quorvel_ecs::Res<Material2dPipeline<M>>,
                 quorvel_ecs::Res<quorvel_render::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>,
                 quorvel_ecs::Res<quorvel_render::texture::fallback_image::FallbackImage>,
                 quorvel_ecs::Res<quorvel_render::RenderAssets<quorvel_render::storage::GpuShaderStorageBuffer>>>;

  // Takes the material by rvalue and consumes it, except on a retry, where it is handed back. The
  // type's own part is done by `as_bind_group`; this method adds the properties read from the
  // material.
  static quorvel_utils::Result<PreparedMaterial2d, quorvel_render::render_asset::PrepareError<M>> prepare(
      M&& material, PrepareParams& params) {
    using Error = quorvel_render::render_asset::PrepareError<M>;
    // The indexes follow the order of `PrepareParams`: 0 device, 1 pipeline, 2 images, 3 fallback
    // image, 4 storage buffers.
    const Material2dBindGroupParams bind_params{*std::get<2>(params), *std::get<3>(params), *std::get<4>(params)};
    auto out = material.as_bind_group(std::get<1>(params)->material2d_layout, *std::get<0>(params), bind_params);
    if (out.is_err()) {
      // The material was moved in, so a retry must carry it back inside the error, or there would
      // be nothing left to prepare again. Other failures return just the reason and the material
      // is dropped.
      if (out.error().retry) return quorvel_utils::Err(Error::Retry(std::move(material)));
      return quorvel_utils::Err(Error::BindGroup(std::move(out.error().error)));
    }
    PreparedMaterial2d prepared;
    prepared.bindings = std::move(out.value().bindings);
    prepared.bind_group = std::move(out.value().bind_group);
    prepared.key = std::move(out.value().data);
    prepared.properties.alpha_mode = material.material_alpha_mode();
    prepared.properties.depth_bias = material.depth_bias();
    // Derived from the mode stored two lines above, so that assignment has to come first;
    // otherwise the bits would be those of the default opaque mode.
    prepared.properties.mesh_key_bits = alpha_mode_pipeline_key(prepared.properties.alpha_mode);
    return prepared;
  }
};

// This frame's visible 2D meshes with a material of type M, by main-world entity.
template <class M>
struct RenderMaterial2dInstances {
  // An entity has at most one entry here, and each material type has its own map. Ids are stored
  // rather than prepared materials, so every user must look the material up and cope with its
  // absence.
  std::unordered_map<MainEntity, AssetId<M>, MainEntityHash> instances;
  // Returns null for an entity without an entry. The pointer refers into the map and does not
  // survive the clearing at the next extraction.
  const AssetId<M>* get(MainEntity e) const {
    if (instances.empty()) return nullptr;
    auto it = instances.find(e);
    return it == instances.end() ? nullptr : &it->second;
  }
};

// The ids `DrawMaterial2d<M>` has in the three 2D phases' draw functions.
template <class M>
struct Material2dDrawFunctions {
  // Each id comes from a different `DrawFunctions<P>` registry and means something only in its own
  // phase, so equal numbers here need not name the same function.
  quorvel_render::render_phase::DrawFunctionId opaque;
  quorvel_render::render_phase::DrawFunctionId alpha_mask;
  quorvel_render::render_phase::DrawFunctionId transparent;
};

using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_render::extract_param::Extract;

// The filter leaves out entities that have a material component but no `Mesh2d`.
template <class M>
using MaterialAssignments =
    Query<std::tuple<Entity, const quorvel_render::view::visibility::ViewVisibility&, const MeshMaterial2d<M>&>,
          quorvel_ecs::With<quorvel_render::mesh::Mesh2d>>;

// Runs in the extract schedule and reads the main world through `Extract`, so the entities it sees
// are main-world ones and are wrapped as `MainEntity` for the map.
template <class M>
void extract_mesh_materials_2d(ResMut<RenderMaterial2dInstances<M>> instances, Extract<MaterialAssignments<M>> query) {
  // The map is rebuilt from nothing, so an entity that was despawned, hidden or stripped of its
  // material leaves no stale entry behind.
  if (!instances->instances.empty()) instances->instances.clear();
  for (auto [entity, visibility, material] : *query) {
    if (visibility.get()) instances->instances.insert_or_assign(MainEntity{entity}, material.handle.id());
  }
}

using Material2dViews =
    Query<std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                     const quorvel_render::view::visibility::RenderVisibleEntities&, const quorvel_render::view::Msaa&,
                     quorvel_ecs::Option<const quorvel_core_pipeline::tonemapping::Tonemapping&>,
                     quorvel_ecs::Option<const quorvel_core_pipeline::tonemapping::DebandDither&>>>;

using quorvel_core_pipeline::core_2d::AlphaMask2d;
using quorvel_core_pipeline::core_2d::Opaque2d;
using quorvel_core_pipeline::core_2d::Transparent2d;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;

// For each view, joins the visible 2D meshes with their material id, mesh instance, prepared
// material and GPU mesh. An entity lacking any of these is skipped without a message and gets
// another chance the next time the system runs.
template <class M>
void queue_material2d_meshes(
    Res<Material2dDrawFunctions<M>> draw_functions, Res<Material2dPipeline<M>> material_pipeline,
    ResMut<SpecializedMaterial2dPipelines<M>> pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> pipeline_cache,
    Res<quorvel_render::RenderAssets<quorvel_render::mesh::RenderMesh>> render_meshes,
    Res<quorvel_render::RenderAssets<PreparedMaterial2d<M>>> render_materials,
    ResMut<mesh::RenderMesh2dInstances> render_mesh_instances,
    Res<RenderMaterial2dInstances<M>> render_material_instances,
    ResMut<ViewSortedRenderPhases<Transparent2d>> transparent_phases,
    ResMut<ViewBinnedRenderPhases<Opaque2d>> opaque_phases,
    ResMut<ViewBinnedRenderPhases<AlphaMask2d>> alpha_mask_phases, Material2dViews views) {
  if (render_material_instances->instances.empty()) return;
  using quorvel_render::render_phase::BinnedEntityKind;
  using quorvel_render::render_phase::EntityPair;
  for (auto [view, extracted_view, visible, msaa, tonemapping, dither] : views) {
    auto* transparent = transparent_phases->get(view);
    // A view must have all three phases. If one is missing, nothing is queued for that view, not
    // even items meant for the other two.
    if (!transparent) continue;
    auto* opaque = opaque_phases->get(view);
    if (!opaque) continue;
    auto* alpha_mask = alpha_mask_phases->get(view);
    if (!alpha_mask) continue;
    const Material2dDrawFunctions<M>& draws = *draw_functions;
    // This part of the key is the same for all entities in the view, so it is computed once; the
    // mesh and material bits are ORed in for each entity.
    const Mesh2dPipelineKey view_key = mesh::mesh2d_view_key(extracted_view.hdr, msaa.samples(), tonemapping, dither);
    // Visible entities are grouped by the type id of a query filter. The lookup has to use exactly
    // the filter under which 2D meshes are stored, here `With<Mesh2d>`.
    auto found = visible.entities.find(quorvel_ecs::component::type_id_of<quorvel_ecs::With<quorvel_render::mesh::Mesh2d>>());
    if (found == visible.entities.end()) continue;
    for (const auto& pair : found->second) {
      const MainEntity main{pair.main};
      // The visible list is not limited to this material type, so a miss here is normal: the
      // entity may well belong to another type's map.
      const AssetId<M>* material_id = render_material_instances->get(main);
      if (!material_id) continue;
      // Mutable because the material's bind group id is written into the instance further down.
      mesh::RenderMesh2dInstance* instance = render_mesh_instances->get_mut(main);
      if (!instance) continue;
      const PreparedMaterial2d<M>* material = render_materials->get(*material_id);
      if (!material) continue;
      const quorvel_render::mesh::RenderMesh* gpu_mesh = render_meshes->get(instance->mesh_asset_id);
      if (!gpu_mesh) continue;
      const Mesh2dPipelineKey mesh_key =
          view_key | mesh::mesh2d_topology_key(*gpu_mesh) | material->properties.mesh_key_bits;
      // The vertex layout is passed beside the key because it is not part of it: two meshes with
      // equal keys may still store their attributes differently.
      auto pipeline = pipelines->specialize(*pipeline_cache, *material_pipeline, Material2dKey<M>{mesh_key, material->key},
                                            gpu_mesh->layout);
      // A failure costs only this entity its draw. The message is logged again on each run and for
      // each view in which the entity is met.
      if (pipeline.is_err()) {
        detail::log_specialize_error(pipeline.error().display_format());
        continue;
      }
      // Written only once a pipeline is found, so an entity skipped above keeps the value it had.
      // The same id goes into the bin keys below, which keeps the two in agreement.
      instance->material_bind_group_id = material->bind_group.id();
      const EntityPair entity{pair.render, main};
      // Tells the binned phases whether the entity may be batched with others. The transparent
      // branch does not use it.
      const BinnedEntityKind kind =
          instance->automatic_batching ? BinnedEntityKind::Batchable : BinnedEntityKind::Unbatchable;
      switch (material->properties.alpha_mode.kind()) {
        case AlphaMode2d::Kind::Opaque:
          // Entities that agree in pipeline, draw function, mesh and bind group share a bin. The
          // key holds no depth, so `depth_bias` has no effect on opaque or masked materials.
          opaque->add({pipeline.value(), draws.opaque, instance->mesh_asset_id.untyped(), material->bind_group.id()},
                      entity, kind);
          break;
        case AlphaMode2d::Kind::Mask:
          alpha_mask->add(
              {pipeline.value(), draws.alpha_mask, instance->mesh_asset_id.untyped(), material->bind_group.id()},
              entity, kind);
          break;
        case AlphaMode2d::Kind::Blend: {
          Transparent2d item;
          item.entity = entity;
          item.pipeline = pipeline.value();
          item.draw_function = draws.transparent;
          // Blended items are ordered by this key: a mesh at z 2.0 with bias 0.5 sorts as if it
          // stood at 2.5, beyond an unbiased one at 2.2.
          item.sort_key_value = instance->transforms.world_from_local.translation.z + material->properties.depth_bias;
          // Covers a single instance, since the item stands for one entity when it is queued.
          item.instance_range = {0, 1};
          item.extra_index = quorvel_render::render_phase::DrawExtraIndex::none();
          transparent->add(item);
          break;
        }
      }
    }
  }
}

// Sets bind group I to the item's prepared material; stops the item while it has none.
template <class M, std::uint32_t I>
struct SetMaterial2dBindGroup {
  // Looks the material up afresh by main-world entity, because phase items carry no material id.
  // False tells the caller to give up the item, as drawing on would use whatever group was bound
  // before.
  static bool render(const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass,
                     MainEntity entity) {
    const auto* assignments = world.get_resource<RenderMaterial2dInstances<M>>();
    const auto* materials = world.get_resource<quorvel_render::RenderAssets<PreparedMaterial2d<M>>>();
    if (!assignments || !materials) return false;
    const AssetId<M>* id = assignments->get(entity);
    if (!id) return false;
    const PreparedMaterial2d<M>* material = materials->get(*id);
    if (!material) return false;
    pass.set_bind_group(I, material->bind_group);
    return true;
  }
};

// Pipeline, view group 0, mesh group 1, material group 2, then the mesh's draw; P is the phase
// item it is registered for.
template <class M, class P>
class DrawMaterial2d final : public quorvel_render::render_phase::Draw<P> {
 public:
  // Runs the commands in a fixed order and stops at the first that returns false. That yields an
  // empty success, so a missing piece skips one item and is not reported as an error; only missing
  // view data is.
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass, Entity view,
                                                const P& item) const override {
    const mesh::Mesh2dView view_data = mesh::mesh2d_view_of(world, view);
    // Must come before `view_data.group` is dereferenced below.
    if (view_data.error) return quorvel_utils::Err(*view_data.error);
    if (!mesh::SetItemPipeline::render(world, pass, item.cached_pipeline())) return {};
    if (!mesh::SetMesh2dViewBindGroup<0>::render(pass, view_data.offset, *view_data.group)) return {};
    if (!mesh::SetMesh2dBindGroup<1>::render(world, pass, item.instance_range, item.extra_index)) return {};
    // Uses the main-world entity, as the material map is keyed by it, not by the render-world one.
    // The 2 is the material layout's position in the pipeline.
    if (!SetMaterial2dBindGroup<M, 2>::render(world, pass, item.entity.main_entity)) return {};
    // Comes last, since the draw uses the pipeline and the groups set above.
    mesh::DrawMesh2d::render(world, pass, item.entity.main_entity, item.instance_range);
    return {};
  }
};

template <class M>
class Material2dPlugin final : public quorvel_app::PluginBase<Material2dPlugin<M>> {
 public:
  static_assert(Material2d<M>, "a 2D material type provides the interface described at the top of this header");
  // Sets up the asset type, the component's reflection and the render asset first, then the render
  // world. Without a render app it stops halfway, and materials can still be created and assigned,
  // though nothing draws them.
  void build(quorvel_app::App& app) override {
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::system::make_system;
    quorvel_asset::init_asset<M>(app);
    app.register_type_with([](quorvel_reflect::TypeRegistry& registry) {
      registry.register_type<MeshMaterial2d<M>>();
      registry.register_type_data<MeshMaterial2d<M>>(
          quorvel_ecs::reflect::component::component_ops<MeshMaterial2d<M>>());
    });
    app.add_plugins(quorvel_render::RenderAssetPlugin<PreparedMaterial2d<M>>{});
    quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
    if (!render_app) return;
    quorvel_ecs::World& rw = render_app->world();
    // Each call needs the `DrawFunctions` resource of its phase to be in the render world already,
    // so whatever inserts those must be built before this plugin, or the call panics.
    Material2dDrawFunctions<M> ids;
    ids.opaque = add_draw_function<Opaque2d>(rw);
    ids.alpha_mask = add_draw_function<AlphaMask2d>(rw);
    ids.transparent = add_draw_function<Transparent2d>(rw);
    rw.insert_resource(ids);
    // This and the pipeline cache below are inserted only if absent, so an existing one keeps its
    // contents.
    if (!rw.contains_resource<RenderMaterial2dInstances<M>>()) rw.insert_resource(RenderMaterial2dInstances<M>{});
    if (!rw.contains_resource<SpecializedMaterial2dPipelines<M>>())
      rw.insert_resource(SpecializedMaterial2dPipelines<M>{});
    render_app->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&extract_mesh_materials_2d<M>>()));
    using Set = quorvel_render::RenderSystemSet;
    // The ordering after `prepare_assets` lets a material prepared in this frame be queued in the
    // same frame; without it the entity could appear a frame late.
    render_app->add_systems(
        quorvel_render::Render{},
        SystemConfigs(make_system<&queue_material2d_meshes<M>>())
            .in_set(Set(Set::Value::QueueMeshes))
            .after(quorvel_ecs::schedule::function_sets::system_set<
                   &quorvel_render::render_asset::prepare_assets<PreparedMaterial2d<M>>>()));
  }

  // `from_world` panics if the render device or `Mesh2dPipeline` is absent, so both must be in the
  // render world by now. An existing pipeline resource is left alone.
  void finish(quorvel_app::App& app) override {
    quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
    if (!render_app) return;
    quorvel_ecs::World& rw = render_app->world();
    if (rw.contains_resource<Material2dPipeline<M>>()) return;
    rw.insert_resource(Material2dPipeline<M>::from_world(rw));
  }

 private:
  // `P` selects both the registry and the `DrawMaterial2d` instance placed in it, so the returned
  // id fits that phase alone. The registry takes ownership of the new object.
  template <class P>
  static quorvel_render::render_phase::DrawFunctionId add_draw_function(quorvel_ecs::World& rw) {
    auto* functions = rw.get_resource<quorvel_render::render_phase::DrawFunctions<P>>();
    if (!functions) {
      quorvel_utils::panic("DrawFunctions<" + quorvel_utils::type_path<P>() +
                           "> must be added to the world as a resource before adding render commands to it");
    }
    // Held in a named variable so that it lasts until the function returns; as a temporary it
    // would be gone before `add` runs.
    auto lock = functions->write();
    return functions->internal().add(std::make_unique<DrawMaterial2d<M, P>>());
  }
};

}  // namespace quorvel_sprite::mesh2d::material

QUORVEL_REFLECT(quorvel_sprite::mesh2d::material::alpha_mode_2d::Opaque);
QUORVEL_REFLECT(quorvel_sprite::mesh2d::material::alpha_mode_2d::Blend);
// The names stand in the order of the variant's alternatives, so `Mask` names the float.
QUORVEL_REFLECT_VARIANT(quorvel_sprite::mesh2d::material::AlphaMode2d, Opaque, Mask, Blend);
QUORVEL_REFLECT_DEFAULT(quorvel_sprite::mesh2d::material::AlphaMode2d);

// A tuple struct of its handle, whatever the material.
template <class M>
struct quorvel_utils::TypePathOf<quorvel_sprite::mesh2d::material::MeshMaterial2d<M>> {
  // Includes the material's own path, so the component has a distinct name for each material type.
  static std::string make() {
    return quorvel_utils::generic_type_path("quorvel_sprite::mesh2d::material::MeshMaterial2d",
                                            {quorvel_utils::type_path<M>()});
  }
  static constexpr quorvel_utils::ReflectShape reflect_shape = quorvel_utils::ReflectShape::TupleStruct;
  static constexpr std::string_view reflect_names[] = {"", "handle"};
  // Lists the members by pointer. A field added to the component has to be entered here and in
  // `reflect_names` in the same order.
  static constexpr auto reflect_members() {
    return std::tuple{&quorvel_sprite::mesh2d::material::MeshMaterial2d<M>::handle};
  }
};
template <class M>
struct quorvel_utils::ReflectFromDefault<quorvel_sprite::mesh2d::material::MeshMaterial2d<M>> {
  // Holds for every `M`, even one with no default of its own, because a default component only
  // default-constructs its handle.
  static constexpr bool value = true;
};
QUORVEL_TYPE_TEMPLATE(quorvel_sprite::mesh2d::material::Material2dKey);
QUORVEL_TYPE_TEMPLATE(quorvel_sprite::mesh2d::material::Material2dPipeline);
QUORVEL_TYPE_TEMPLATE(quorvel_sprite::mesh2d::material::PreparedMaterial2d);
QUORVEL_TYPE_TEMPLATE(quorvel_sprite::mesh2d::material::RenderMaterial2dInstances);
QUORVEL_TYPE_TEMPLATE(quorvel_sprite::mesh2d::material::Material2dDrawFunctions);
QUORVEL_TYPE_TEMPLATE(quorvel_sprite::mesh2d::material::Material2dPlugin);

template <class M>
struct quorvel_utils::TypePathOf<quorvel_sprite::mesh2d::material::SpecializedMaterial2dPipelines<M>> {
  // `SpecializedMaterial2dPipelines` is an alias, so this specialises the trait for the underlying
  // `SpecializedMeshPipelines` type, and the path spells that type instead of the alias.
  static std::string make() {
    return "quorvel_render::render_resource::pipeline_specializer::SpecializedMeshPipelines<" +
           quorvel_utils::type_path<quorvel_sprite::mesh2d::material::Material2dPipeline<M>>() + ">";
  }
};
template <class M, std::uint32_t I>
struct quorvel_utils::TypePathOf<quorvel_sprite::mesh2d::material::SetMaterial2dBindGroup<M, I>> {
  // The group index is part of the path: for `I` = 2 it ends in ", 2>", so the same material bound
  // at another index has another name.
  static std::string make() {
    return "quorvel_sprite::mesh2d::material::SetMaterial2dBindGroup<" + quorvel_utils::type_path<M>() + ", " +
           std::to_string(I) + ">";
  }
};
// A draw function is printed as the tuple of its commands.
template <class M, class P>
struct quorvel_utils::TypePathOf<quorvel_sprite::mesh2d::material::DrawMaterial2d<M, P>> {
  // Mirrors the order of the calls in `DrawMaterial2d::draw`, so a command added or moved there
  // has to be changed here too. `P` does not appear: one material's draw functions in the three
  // phases share a path.
  static std::string make() {
    return "(" + quorvel_utils::type_path<quorvel_sprite::mesh2d::mesh::SetItemPipeline>() + ", " +
           quorvel_utils::type_path<quorvel_sprite::mesh2d::mesh::SetMesh2dViewBindGroup<0>>() + ", " +
           quorvel_utils::type_path<quorvel_sprite::mesh2d::mesh::SetMesh2dBindGroup<1>>() + ", " +
           quorvel_utils::type_path<quorvel_sprite::mesh2d::material::SetMaterial2dBindGroup<M, 2>>() + ", " +
           quorvel_utils::type_path<quorvel_sprite::mesh2d::mesh::DrawMesh2d>() + ")";
  }
};

namespace quorvel_sprite::mesh2d::material::detail {
// Each generic system's signature gives its material type.
template <class Fn>
struct MaterialSystemOf {};
// Matches the function pointer type of the extract system and deduces `M` from it. The parameter
// list must repeat that system's exactly; after a change to only one of them this would no longer
// match, and the name below would not apply.
template <class M>
struct MaterialSystemOf<void (*)(ResMut<RenderMaterial2dInstances<M>>, Extract<MaterialAssignments<M>>)> {
  // Kept so that `SystemNameOf` can compare addresses: a different function may have the same
  // signature and must not receive this name.
  static constexpr auto function = &extract_mesh_materials_2d<M>;
  static constexpr std::string_view path = "quorvel_sprite::mesh2d::material::extract_mesh_materials_2d";
  using Material = M;
};
// The same matching for the queue system. All twelve parameters count, including their order and
// whether each is `Res` or `ResMut`.
template <class M>
struct MaterialSystemOf<void (*)(
    Res<Material2dDrawFunctions<M>>, Res<Material2dPipeline<M>>, ResMut<SpecializedMaterial2dPipelines<M>>,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache>,
    Res<quorvel_render::RenderAssets<quorvel_render::mesh::RenderMesh>>, Res<quorvel_render::RenderAssets<PreparedMaterial2d<M>>>,
    ResMut<mesh::RenderMesh2dInstances>, Res<RenderMaterial2dInstances<M>>, ResMut<ViewSortedRenderPhases<Transparent2d>>,
    ResMut<ViewBinnedRenderPhases<Opaque2d>>, ResMut<ViewBinnedRenderPhases<AlphaMask2d>>, Material2dViews)> {
  static constexpr auto function = &queue_material2d_meshes<M>;
  static constexpr std::string_view path = "quorvel_sprite::mesh2d::material::queue_material2d_meshes";
  using Material = M;
};
}  // namespace quorvel_sprite::mesh2d::material::detail

// The first condition rejects functions whose type has no match above, since the primary
// `MaterialSystemOf` is empty; the second is then not evaluated. It accepts only the very function
// recorded for that type.
template <auto F>
requires requires { quorvel_sprite::mesh2d::material::detail::MaterialSystemOf<decltype(F)>::function; } &&
    (F == quorvel_sprite::mesh2d::material::detail::MaterialSystemOf<decltype(F)>::function)
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  using Of = quorvel_sprite::mesh2d::material::detail::MaterialSystemOf<decltype(F)>;
  // Built at run time during static initialisation, in no fixed order relative to other statics,
  // so it should not be read from another static's initialiser.
  static inline const std::string value =
      quorvel_utils::generic_type_path(Of::path, {quorvel_utils::type_path<typename Of::Material>()});
};
