/*
 * Draws a material type M's meshes into the four prepass phases and the shadow phase. Plugins put
 * the shared pipeline, the pipeline cache and the draw function ids into the render world while
 * the app is set up. In a frame, the two queue systems look up a mesh's instance, material and GPU
 * mesh, build a key from them, get a pipeline id from the shared cache and add the mesh to a bin
 * that names a draw function. When a phase is rendered, that function sets the pipeline and three
 * bind groups and issues the draw. The material's bind group id is also stored on the mesh
 * instance by both queues.
 */
#pragma once
// The prepass road of one material type M: its pipeline (`PrepassPipeline<M>`, specialised
// per mesh key and material key), the plugin that creates it (`PrepassPipelinePlugin<M>`),
// the draw function of the four prepass phases and the shadow phase (`PrepassDrawCommands`),
// the queue into the prepass phases and the plugin that registers both (`PrepassPlugin<M>`).
// Heavy: include it only where a material's plugin is added.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/prepass/previous.hpp"
#include "quorvel_pbr/prepass/queue.hpp"
#include "quorvel_pbr/prepass/shaders.hpp"
#include "quorvel_pbr/prepass/specialize.hpp"
#include "quorvel_pbr/prepass/view_bind_group.hpp"
#include "quorvel_pbr/render/gpu_preprocess.hpp"
#include "quorvel_pbr/render/light/shadow_queue.hpp"
#include "quorvel_pbr/render/mesh_draw.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/view/uniforms.hpp"

namespace quorvel_pbr::prepass {

using quorvel_core_pipeline::deferred::AlphaMask3dDeferred;
using quorvel_core_pipeline::deferred::Opaque3dDeferred;
using quorvel_core_pipeline::prepass::AlphaMask3dPrepass;
using quorvel_core_pipeline::prepass::Opaque3dPrepass;
using quorvel_pbr::material::MaterialPipeline;
using quorvel_pbr::material::MaterialPipelineKey;
using quorvel_pbr::material::PreparedMaterial;
using quorvel_pbr::material::RenderMaterialInstances;
using quorvel_pbr::render::mesh_pipeline::MeshPipeline;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::sync_world::MainEntity;

namespace detail {
// The mesh pipeline's choice for skinned and morphed meshes, for the prepass specialisation.
inline specialize::SkinAndMorph skin_and_morph(const MeshPipeline& mesh_pipeline, std::uint64_t key,
                                               const quorvel_mesh::vertex::MeshVertexBufferLayout& layout) {
  namespace mp = quorvel_pbr::render::mesh_pipeline;
  using quorvel_mesh::mesh::Mesh;
  specialize::SkinAndMorph sm;
  const quorvel_pbr::render::mesh_pipeline_key::MeshVariantKey k{key};
  const bool skinned = mp::is_skinned(k, layout);
  // Joint indices and weights are bound at shader locations 5 and 6, which the vertex shader must
  // declare under SKINNED. Without skinning the joint attributes stay at their default and neither
  // is asked of the mesh.
  if (skinned) {
    sm.defs.emplace_back("SKINNED");
    sm.joint_attributes = {Mesh::ATTRIBUTE_JOINT_INDEX.at_shader_location(5),
                           Mesh::ATTRIBUTE_JOINT_WEIGHT.at_shader_location(6)};
  }
  if (k.has(k.MORPH_TARGETS)) sm.defs.emplace_back("MORPH_TARGETS");
  // The layout is picked with the same skinned flag that set the define, so the shader variant and
  // the mesh bind group layout agree. Testing skinning a second way here could pair a SKINNED
  // shader with a layout that has no joints.
  sm.mesh_layout = mesh_pipeline.mesh_layouts.get(mp::mesh_layout_kind_for(k, skinned));
  return sm;
}
}  // namespace detail

// Holds what specialize needs besides the key and the vertex layout, so that specialize can be
// const and the prepass queue and the shadow queue can both read one resource. Whatever is added
// to it must also be filled in by from_world, the one place here that builds it.
template <class M>
struct PrepassPipeline {
  using Key = MaterialPipelineKey<M>;
  PrepassViewLayouts view_layouts;
  MeshPipeline mesh_pipeline;  // its eight mesh layouts, shared by handle
  BindGroupLayout material_layout;
  // These stay optional up to specialize_prepass, which gets them side by side with the built-in
  // prepass shader. An empty one must therefore not be replaced by a default here.
  std::optional<quorvel_asset::Handle<quorvel_render::render_resource::shader::Shader>> prepass_vertex_shader,
      prepass_fragment_shader, deferred_vertex_shader, deferred_fragment_shader;
  MaterialPipeline<M> material_pipeline;

  // Shaders named by path load through the render world's asset server.
  static PrepassPipeline from_world(quorvel_ecs::World& world) {
    namespace md = quorvel_pbr::material::detail;
    const auto* server = world.get_resource<quorvel_asset::AssetServer>();
    const auto& device = md::require<quorvel_render::renderer::RenderDevice>(world);
    PrepassPipeline p;
    p.view_layouts = PrepassViewLayouts::create(device);
    // The mesh pipeline and, further down, the material pipeline are copied out of the world, so
    // both resources must exist before from_world runs. A later change to those resources does not
    // reach this copy.
    p.mesh_pipeline = md::require<MeshPipeline>(world);
    p.material_layout = md::create_material_layout(device, M::bind_group_label(), M::bind_group_layout_entries());
    p.material_pipeline = md::require<MaterialPipeline<M>>(world);
    p.prepass_vertex_shader = md::resolve_optional_shader(quorvel_pbr::material::prepass_vertex_shader_of<M>(), server);
    p.prepass_fragment_shader =
        md::resolve_optional_shader(quorvel_pbr::material::prepass_fragment_shader_of<M>(), server);
    p.deferred_vertex_shader =
        md::resolve_optional_shader(quorvel_pbr::material::deferred_vertex_shader_of<M>(), server);
    p.deferred_fragment_shader =
        md::resolve_optional_shader(quorvel_pbr::material::deferred_fragment_shader_of<M>(), server);
    return p;
  }

  // Works in two stages. The generic stage builds a descriptor from the mesh key bits and the
  // vertex layout, then the material may edit that descriptor in place. An error from either stage
  // is returned and no descriptor comes out.
  quorvel_utils::Result<RenderPipelineDescriptor, quorvel_mesh::vertex::MissingVertexAttributeError> specialize(
      const Key& key, const quorvel_mesh::vertex::MeshVertexBufferLayoutRef& layout) const {
    specialize::PrepassSpecializeInputs in;
    in.view_layout_motion_vectors = view_layouts.motion_vectors;
    in.view_layout_no_motion_vectors = view_layouts.no_motion_vectors;
    in.material_layout = material_layout;
    in.prepass_vertex_shader = prepass_vertex_shader;
    in.prepass_fragment_shader = prepass_fragment_shader;
    in.deferred_vertex_shader = deferred_vertex_shader;
    in.deferred_fragment_shader = deferred_fragment_shader;
    in.builtin_prepass_shader = quorvel_render::render_resource::pipeline::ShaderHandle::weak(
        quorvel_render::render_resource::shader::internal_shader_id(shaders::PREPASS_SHADER_HANDLE));
    // The callback keeps a bare pointer to this pipeline. That holds because the inputs are a
    // local of this call; storing them for later would leave the pointer dangling once the
    // resource is moved or replaced.
    in.skin_and_morph = [this](std::uint64_t k, const quorvel_mesh::vertex::MeshVertexBufferLayout& l) {
      return detail::skin_and_morph(mesh_pipeline, k, l);
    };
    // The generic stage sees the mesh half of the key alone. The material half reaches the
    // descriptor through M::specialize below, which is given the whole key.
    auto descriptor = specialize::specialize_prepass(in, key.mesh_key.bits, *layout);
    if (descriptor.is_err()) return descriptor;
    // Decided at compile time: a material without a matching specialize keeps the generic
    // descriptor. A hook whose parameters do not fit this call is treated as absent, without a
    // compile error, so a changed signature silently drops the material's edits.
    if constexpr (requires { M::specialize(material_pipeline, descriptor.value(), layout, key); }) {
      auto adjusted = M::specialize(material_pipeline, descriptor.value(), layout, key);
      if (adjusted.is_err()) return quorvel_utils::Err(std::move(adjusted.error()));
    }
    return descriptor;
  }
};

template <class M>
using SpecializedPrepassPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedMeshPipelines<PrepassPipeline<M>>;

// A template because the view layouts sit in the pipeline resource of M, while the bind group
// resource it fills does not depend on M. With several materials added, one instance of this
// system per material writes that same resource.
template <class M>
void prepare_prepass_view_bind_group_of(Res<quorvel_render::renderer::RenderDevice> device,
                                        Res<PrepassPipeline<M>> pipeline,
                                        Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
                                        Res<quorvel_render::globals::GlobalsBuffer> globals,
                                        Res<PreviousViewUniforms> previous, ResMut<PrepassViewBindGroup> groups) {
  // Both buffers are needed to build the groups. Until they exist the system leaves the resource
  // as it was, and a draw that cannot set its view group from it ends without drawing.
  if (!view_uniforms->uniforms.buffer || !globals->buffer) return;
  prepare_prepass_view_bind_group(*device, pipeline->view_layouts, *view_uniforms, *globals, *previous, *groups);
}

// Setup is split in two: build registers shaders, the bind group system and empty resources, and
// finish makes the pipeline, which needs other resources to be in the world already. It is needed
// for shadows as well as for the prepass, so it does not queue anything itself.
template <class M>
class PrepassPipelinePlugin final : public quorvel_app::PluginBase<PrepassPipelinePlugin<M>> {
 public:
  void build(quorvel_app::App& app) override {
    shaders::register_prepass_shaders(app);
    quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
    if (!render_app) return;
    using quorvel_ecs::schedule::config::SystemConfigs;
    render_app->add_systems(quorvel_render::Render{},
                            SystemConfigs(quorvel_ecs::system::make_system<&prepare_prepass_view_bind_group_of<M>>())
                                .in_set(quorvel_render::RenderSystemSet(
                                    quorvel_render::RenderSystemSet::Value::PrepareBindGroups)));
    quorvel_ecs::World& world = render_app->world();
    // The view bind group is shared by every M, so a second material's plugin must not put an
    // empty one over it. The cache below is separate for each M, and its test keeps pipelines that
    // were already specialised.
    if (!world.contains_resource<PrepassViewBindGroup>()) world.insert_resource(PrepassViewBindGroup{});
    if (!world.contains_resource<SpecializedPrepassPipelines<M>>())
      world.insert_resource(SpecializedPrepassPipelines<M>{});
    // The prepass and the shadow queues of M both fill the cache, in no order.
    quorvel_app::world_ops::ignore_component_conflicts(world,
                                                       world.register_resource<SpecializedPrepassPipelines<M>>());
  }
  void finish(quorvel_app::App& app) override {
    quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
    // An existing pipeline is kept, so calling finish again, or supplying the resource beforehand,
    // does not build the layouts a second time. Without a render app there is nothing to make.
    if (!render_app || render_app->world().contains_resource<PrepassPipeline<M>>()) return;
    render_app->world().insert_resource(PrepassPipeline<M>::from_world(render_app->world()));
  }
};

// Pipeline, prepass view group 0, mesh group 1, material group 2, then the mesh. Shadow views
// have no mesh view group, so the view data is made here from the markers alone.
template <class P, class M>
class PrepassDrawCommands final : public quorvel_render::render_phase::Draw<P> {
  using MaterialGroup = quorvel_pbr::material::SetMaterialBindGroupCommand<M, 2>;

 public:
  using Params = quorvel_pbr::render::mesh_draw::MeshDrawParams<quorvel_ecs::Res<PrepassViewBindGroup>,
                                                                typename MaterialGroup::Params>;

  // The parameter state is made against the render world the function is registered in.
  explicit PrepassDrawCommands(quorvel_ecs::World& world) : state_(world) {}

  // Ends in one of three ways: the mesh is drawn, the item is skipped with an empty result, or an
  // error is returned. Errors come from a view that is gone, a view without its uniform offset, or
  // a mesh or material command that reports Failure. The pipeline is set first, then groups 0, 1
  // and 2, and the draw comes last because it uses all of them.
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass,
                                                quorvel_ecs::Entity view, const P& item) const override {
    namespace md = quorvel_pbr::render::mesh_draw;
    using quorvel_render::render_graph::error::DrawError;
    const Params params = state_.fetch_readonly(world);
    if (!world.contains_entity(view)) return quorvel_utils::Err(DrawError{DrawError::ViewEntityNotFound{}});
    // The view's one required term; the motion-vector marker and last frame's offset are optional.
    if (!world.get<quorvel_render::view::uniforms::ViewUniformOffset>(view))
      return quorvel_utils::Err(DrawError{DrawError::InvalidViewQuery{}});
    // The indices follow the order of MeshDrawParams: 0, 2 and 4 feed the mesh commands, 1 is the
    // prepass view bind group and 3 belongs to the material group. Reordering that tuple means
    // changing the indices here too.
    const md::MeshDrawResources resources =
        md::mesh_draw_resources(std::get<0>(params), std::get<2>(params), std::get<4>(params));
    md::MeshViewData v;
    // Both flags are read from the view's markers, and the same view data goes to the mesh bind
    // group and to the draw. The two steps thus agree on motion vectors and on whether the view is
    // preprocessed.
    v.motion_vector_prepass = world.get<quorvel_core_pipeline::prepass::MotionVectorPrepass>(view) != nullptr;
    v.preprocess_bind_group = world.get<quorvel_pbr::render::gpu_preprocess::PreprocessBindGroup>(view) != nullptr;
    md::MeshCommandResult r = md::set_item_pipeline(resources, pass, item.cached_pipeline());
    if (r.kind != md::MeshCommand::Success) return mesh_result(r);
    // False means that the view group could not be set. The item is then dropped without an error,
    // since drawing on would use whatever group 0 an earlier item left in the pass.
    if (!set_prepass_view_bind_group(world, pass, view, 0, *std::get<1>(params))) return {};
    const md::MainEntity entity = item.main_entity();
    // Looked up once and handed to both the bind group step and the draw, so the two work from the
    // same mesh instance.
    const auto* common = md::mesh_instance_of(resources, entity);
    r = md::set_mesh_bind_group(resources, pass, 1, v, entity, common, item.instance_range, item.extra_index);
    if (r.kind != md::MeshCommand::Success) return mesh_result(r);
    // The material group sits at index 2 through the alias at the top of the class. That number
    // must match the group index at which the specialised pipeline places the material layout.
    r = MaterialGroup::render(MaterialGroup::state_of(std::get<3>(params)), pass, item);
    if (r.kind != md::MeshCommand::Success) return mesh_result(r);
    r = md::draw_mesh(resources, pass, v, common, item.instance_range, item.extra_index);
    return mesh_result(r);
  }

  const quorvel_ecs::system::SystemState<Params>& state() const { return state_; }

 private:
  // Turns a command's outcome into a draw result. Failure alone becomes an error with its message;
  // any other kind gives the empty result, so a skipped mesh does not fail the pass.
  static quorvel_render::render_phase::DrawResult mesh_result(const quorvel_pbr::render::mesh_draw::MeshCommandResult& r) {
    if (r.kind == quorvel_pbr::render::mesh_draw::MeshCommand::Failure)
      return quorvel_pbr::render::mesh_draw::mesh_command_error(r.message);
    return {};
  }

  // Fetching records the last run; passes drawing at once share it (see SystemState).
  mutable quorvel_ecs::system::SystemState<Params> state_;
};

// Ids into four separate registries, one per phase type. An id has meaning only in the registry
// that issued it, so the fields must not be swapped even though their types are the same. M makes
// this a distinct resource for each material.
template <class M>
struct PrepassDrawFunctions {
  quorvel_render::render_phase::DrawFunctionId opaque_prepass, alpha_mask_prepass, opaque_deferred,
      alpha_mask_deferred;
};

// The Has terms yield a bool instead of filtering, so a view without some prepass marker still
// matches and the queue learns which ones it has. ExtractedView is required but its data is not
// fetched.
template <class M>
using PrepassViews = Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::view::visibility::RenderVisibleEntities&,
               const quorvel_render::view::Msaa&, quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::prepass::DepthPrepass>,
               quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::prepass::NormalPrepass>,
               quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::prepass::MotionVectorPrepass>,
               quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::prepass::DeferredPrepass>>,
    quorvel_ecs::query::filter::With<quorvel_render::view::extracted_view::ExtractedView>>;

// For every view with a prepass or deferred phase, walks the visible meshes, asks choose_prepass
// for a key and a phase, specialises the pipeline and adds the mesh to that phase's bin. A missing
// lookup or a failed specialisation drops that one mesh for that view and the loop goes on. It
// must run after the materials are prepared, because it reads their properties, key and bind
// group.
template <class M>
void queue_prepass_material_meshes(
    Res<PrepassDrawFunctions<M>> draw_functions, Res<PrepassPipeline<M>> prepass_pipeline,
    ResMut<SpecializedPrepassPipelines<M>> pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> pipeline_cache,
    Res<quorvel_render::RenderAssets<quorvel_render::mesh::RenderMesh>> render_meshes,
    Res<quorvel_pbr::render::mesh_instances::RenderMeshInstances> render_mesh_instances,
    Res<quorvel_render::RenderAssets<PreparedMaterial<M>>> render_materials,
    Res<RenderMaterialInstances<M>> render_material_instances,
    ResMut<quorvel_render::render_phase::ViewBinnedRenderPhases<Opaque3dPrepass>> opaque_prepass_phases,
    ResMut<quorvel_render::render_phase::ViewBinnedRenderPhases<AlphaMask3dPrepass>> alpha_mask_prepass_phases,
    ResMut<quorvel_render::render_phase::ViewBinnedRenderPhases<Opaque3dDeferred>> opaque_deferred_phases,
    ResMut<quorvel_render::render_phase::ViewBinnedRenderPhases<AlphaMask3dDeferred>> alpha_mask_deferred_phases,
    PrepassViews<M> views, std::optional<Res<quorvel_pbr::lightmap::RenderLightmaps>> lightmaps,
    quorvel_pbr::render::mesh_draw::MeshDeformationParams deformations) {
  using quorvel_render::render_phase::BinnedEntityKind;
  using quorvel_render::render_phase::EntityPair;
  using Bits = quorvel_pbr::render::mesh_instances::RenderMeshInstanceBits;
  const PrepassDrawFunctions<M>& draws = *draw_functions;
  for (auto [view, visible, msaa, depth, normal, motion_vectors, deferred] : views) {
    auto* opaque_prepass = opaque_prepass_phases->get(view);
    auto* alpha_mask_prepass = alpha_mask_prepass_phases->get(view);
    auto* opaque_deferred = opaque_deferred_phases->get(view);
    auto* alpha_mask_deferred = alpha_mask_deferred_phases->get(view);
    // A view may have some of the four phases and lack others, so each pointer can be null on its
    // own. The view is passed over only if all four are missing.
    if (!opaque_prepass && !alpha_mask_prepass && !opaque_deferred && !alpha_mask_deferred) continue;
    // The last field is true when both forward prepass phases exist. The switch below dereferences
    // those two pointers without a test, so it relies on choose_prepass naming a forward phase
    // only when this flag is set.
    queue::PrepassView pv{msaa.samples(), depth, normal, motion_vectors, deferred,
                          opaque_prepass != nullptr && alpha_mask_prepass != nullptr};
    // Visible entities are grouped by the type id of a query filter. This key must be the same
    // With<Mesh3d> type under which the visibility lists were filled, or the lookup finds nothing.
    auto found =
        visible.entities.find(quorvel_ecs::component::type_id_of<quorvel_ecs::With<quorvel_render::mesh::Mesh3d>>());
    if (found == visible.entities.end()) continue;
    for (const auto& pair : found->second) {
      const MainEntity main{pair.main};
      // The instance map is per material type, so this lookup is also the filter that leaves
      // meshes of other materials to their own queue. It comes first because most of the later
      // lookups depend on its id or are wasted without it.
      const auto* material_id = render_material_instances->get(main);
      if (!material_id) continue;
      const auto* instance = render_mesh_instances->common(pair.main);
      if (!instance) continue;
      const PreparedMaterial<M>* material = render_materials->get(*material_id);
      if (!material) continue;
      const quorvel_render::mesh::RenderMesh* gpu_mesh = render_meshes->get(instance->mesh_id);
      if (!gpu_mesh) continue;
      const auto mesh_bits = quorvel_pbr::render::mesh_draw::entity_mesh_key(deformations, *gpu_mesh, pair.main);
      if (!mesh_bits) continue;
      // Gathers everything the phase choice depends on into plain values. This keeps
      // choose_prepass free of M and of the render world's resources.
      queue::PrepassMesh pm;
      pm.alpha_mode = material->properties.alpha_mode;
      pm.reads_view_transmission_texture = material->properties.reads_view_transmission_texture;
      pm.render_method = material->properties.render_method;
      pm.mesh_key_bits = mesh_bits->bits;
      pm.instance_bits = instance->bits;
      // The mesh bind group of a listed mesh carries its lightmap, so its layout must too.
      pm.lightmapped = lightmaps && (*lightmaps)->get(pair.main) != nullptr;
      const auto choice = queue::choose_prepass(pv, pm);
      if (!choice) continue;
      // The key joins the mesh bits picked by choose_prepass with the material's own key, so two
      // materials of type M with different keys get separate variants even on the same mesh. The
      // vertex layout comes from the GPU mesh.
      auto pipeline = pipelines->specialize(*pipeline_cache, *prepass_pipeline,
                                            MaterialPipelineKey<M>{{choice->key}, material->key}, gpu_mesh->layout);
      if (pipeline.is_err()) {
        log_prepass_specialize_error(pipeline.error().display_format());
        continue;
      }
      const std::uint32_t bind_group_id = material->bind_group.id().value;
      // The instance is reached through a shared resource, hence the cast; the field is atomic so
      // that queue systems running at the same time can store to it without a data race. Relaxed
      // order is enough for a lone number that publishes no other memory.
      const_cast<std::atomic<std::uint32_t>&>(instance->material_bind_group)
          .store(bind_group_id, std::memory_order_relaxed);
      // A choice without a phase still gets its pipeline specialised and its bind group id stored,
      // but is not binned. Moving this test above those steps would lose both effects.
      if (!choice->phase) continue;
      const EntityPair entity{pair.render, main};
      // Batching needs the instance flag and a real bind group id; 0 counts as none. With the flag
      // set, id 7 gives Batchable and a key holding group 7, while id 0 gives Unbatchable and a
      // key without a group.
      const BinnedEntityKind kind = instance->has(Bits::AUTO_BATCHABLE) && bind_group_id != 0
                                        ? BinnedEntityKind::Batchable
                                        : BinnedEntityKind::Unbatchable;
      const std::optional<quorvel_render::render_resource::BindGroupId> group =
          bind_group_id != 0 ? std::optional(material->bind_group.id()) : std::nullopt;
      // Meshes share a bin when pipeline, draw function, mesh asset and material group all match.
      // The draw function is the one part that depends on the phase, so the switch supplies it and
      // the rest is written once.
      auto key_for = [&](quorvel_render::render_phase::DrawFunctionId draw) {
        return quorvel_core_pipeline::prepass::MaterialMeshBinKey{pipeline.value(), draw, instance->mesh_id.untyped(),
                                                                  group};
      };
      switch (*choice->phase) {
        case queue::PrepassPhase::Opaque3dPrepass: opaque_prepass->add(key_for(draws.opaque_prepass), entity, kind); break;
        case queue::PrepassPhase::AlphaMask3dPrepass:
          alpha_mask_prepass->add(key_for(draws.alpha_mask_prepass), entity, kind);
          break;
        case queue::PrepassPhase::Opaque3dDeferred:
          // The forward cases are covered by the flag in the view data, but no such flag covers
          // the deferred phases. A deferred choice for a view without the matching phase breaks
          // the contract between the view's markers and its phases, so it stops here instead of
          // following a null pointer.
          if (!opaque_deferred) quorvel_utils::panic("a deferred view without its deferred phases");
          opaque_deferred->add(key_for(draws.opaque_deferred), entity, kind);
          break;
        case queue::PrepassPhase::AlphaMask3dDeferred:
          if (!alpha_mask_deferred) quorvel_utils::panic("a deferred view without its deferred phases");
          alpha_mask_deferred->add(key_for(draws.alpha_mask_deferred), entity, kind);
          break;
      }
    }
  }
}

// The prepass draw of M in the shadow phase, which the shadow queue of M bins its casters under.
template <class M>
struct ShadowDrawFunction {
  quorvel_render::render_phase::DrawFunctionId id;
};

// The shadow phase's registry must already be in the render world, otherwise this panics. The id
// it inserts is what queue_shadows writes into its bin keys, so this has to run before that system
// does.
template <class M>
void register_prepass_shadow_draw(quorvel_ecs::World& render_world) {
  using quorvel_pbr::render::light::Shadow;
  const auto* functions = render_world.get_resource<quorvel_render::render_phase::DrawFunctions<Shadow>>();
  if (!functions) quorvel_pbr::material::detail::panic_missing_draw_function(quorvel_utils::type_path<Shadow>());
  // Made before the registry is held: making it registers resources in the world.
  auto draw = std::make_unique<PrepassDrawCommands<Shadow, M>>(render_world);
  // Fetched again because making the draw function may have added resources to the world, after
  // which the first pointer can no longer be relied on. The first fetch served to fail early,
  // before anything was made.
  functions = render_world.get_resource<quorvel_render::render_phase::DrawFunctions<Shadow>>();
  auto lock = functions->write();
  const auto id = functions->internal().add(std::move(draw));
  render_world.insert_resource(ShadowDrawFunction<M>{id});
}

// Bins every visible caster with a material of type M into each shadow view's phase; the key
// holds the material's bind group, so casters sharing a mesh but not a material stay apart,
// unless their pipeline reads no material.
template <class M>
void queue_shadows(Res<ShadowDrawFunction<M>> draw_function, Res<PrepassPipeline<M>> prepass_pipeline,
                   ResMut<SpecializedPrepassPipelines<M>> pipelines,
                   Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> pipeline_cache,
                   Res<quorvel_render::RenderAssets<quorvel_render::mesh::RenderMesh>> render_meshes,
                   Res<quorvel_pbr::render::mesh_instances::RenderMeshInstances> render_mesh_instances,
                   Res<quorvel_render::RenderAssets<PreparedMaterial<M>>> render_materials,
                   Res<RenderMaterialInstances<M>> render_material_instances,
                   ResMut<quorvel_pbr::render::light::ShadowPhases> phases,
                   quorvel_pbr::render::light::ShadowQueueViews views,
                   quorvel_pbr::render::light::ShadowQueueLightViews light_views,
                   quorvel_pbr::render::light::ShadowQueuePointLists points,
                   quorvel_pbr::render::light::ShadowQueueCascadeLists cascades,
                   quorvel_pbr::render::light::ShadowQueueSpotLists spots,
                   std::optional<Res<quorvel_pbr::lightmap::RenderLightmaps>> lightmaps,
                   quorvel_pbr::render::mesh_draw::MeshDeformationParams deformations) {
  namespace rl = quorvel_pbr::render::light;
  using Bits = quorvel_pbr::render::mesh_instances::RenderMeshInstanceBits;
  using quorvel_render::render_phase::BinnedEntityKind;
  // The light side walks the views and their visible lists; the callback answers for one caster
  // and one light key. An empty answer leaves that caster out. The callback captures this
  // function's parameters by reference, so it must not be kept beyond the call.
  rl::queue_shadow_casters(
      *phases, views, light_views, points, cascades, spots,
      [&](const quorvel_render::render_phase::EntityPair& pair, std::uint64_t light_key)
          -> std::optional<rl::QueuedShadowCaster> {
        const auto* instance = render_mesh_instances->common(pair.main_entity.id());
        // Tested first, so a mesh that casts no shadow costs one instance lookup and never has a
        // pipeline specialised for it here.
        if (!instance || !instance->has(Bits::CASTS_SHADOWS)) return std::nullopt;
        const auto* material_id = render_material_instances->get(pair.main_entity);
        if (!material_id) return std::nullopt;
        const PreparedMaterial<M>* material = render_materials->get(*material_id);
        if (!material) return std::nullopt;
        const quorvel_render::mesh::RenderMesh* gpu_mesh = render_meshes->get(instance->mesh_id);
        if (!gpu_mesh) return std::nullopt;
        const auto mesh_bits =
            quorvel_pbr::render::mesh_draw::entity_mesh_key(deformations, *gpu_mesh, pair.main_entity.id());
        if (!mesh_bits) return std::nullopt;
        // Merges the light's bits with the mesh's and adds what the alpha mode calls for. The
        // lightmap flag is passed for the same reason as in the prepass queue: the pipeline's mesh
        // layout has to match the bind group that will be set.
        const std::uint64_t key =
            queue::shadow_caster_key(light_key, mesh_bits->bits, material->properties.alpha_mode,
                                     lightmaps && (*lightmaps)->get(pair.main_entity.id()) != nullptr);
        // Goes through the same cache and the same pipeline object as the prepass queue, so both
        // systems need mutable access to the cache and cannot run at the same moment.
        auto pipeline = pipelines->specialize(*pipeline_cache, *prepass_pipeline,
                                              MaterialPipelineKey<M>{{key}, material->key}, gpu_mesh->layout);
        if (pipeline.is_err()) {
          log_shadow_specialize_error(pipeline.error().display_format());
          return std::nullopt;
        }
        const std::uint32_t bind_group_id = material->bind_group.id().value;
        const_cast<std::atomic<std::uint32_t>&>(instance->material_bind_group)
            .store(bind_group_id, std::memory_order_relaxed);
        rl::QueuedShadowCaster q;
        q.key.pipeline = pipeline.value();
        q.key.draw_function = draw_function->id;
        q.key.asset_id = instance->mesh_id.untyped();
        // Casters whose pipeline reads no material batch across materials, one draw a mesh.
        if (bind_group_id != 0 && !rl::reads_no_material(*pipeline_cache, pipeline.value()))
          q.key.material_bind_group_id = material->bind_group.id();
        // The kind looks at the bind group id, not at whether the key holds a group. With the flag
        // set, a material with id 7 whose pipeline reads no material is Batchable although its key
        // has no group; with id 0 it is Unbatchable.
        q.kind = instance->has(Bits::AUTO_BATCHABLE) && bind_group_id != 0 ? BinnedEntityKind::Batchable
                                                                          : BinnedEntityKind::Unbatchable;
        return q;
      });
}

// Adds the prepass side of M: four draw functions, their ids as a resource and the queue system.
// It uses the pipeline and the cache that PrepassPipelinePlugin<M> supplies, so the two are needed
// together.
template <class M>
class PrepassPlugin final : public quorvel_app::PluginBase<PrepassPlugin<M>> {
 public:
  void build(quorvel_app::App& app) override {
    // Comes before the render app test because it also adds systems to the main app. It does its
    // work once per app, and its result is ignored because the draw functions and the queue below
    // are needed for each M regardless.
    add_previous_frame_systems(app);
    quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
    if (!render_app) return;
    quorvel_ecs::World& world = render_app->world();
    PrepassDrawFunctions<M> ids;
    ids.opaque_prepass = add_draw<Opaque3dPrepass>(world);
    ids.alpha_mask_prepass = add_draw<AlphaMask3dPrepass>(world);
    ids.opaque_deferred = add_draw<Opaque3dDeferred>(world);
    ids.alpha_mask_deferred = add_draw<AlphaMask3dDeferred>(world);
    // The ids must be in the world before the queue system first runs, since that system takes
    // them as a required resource.
    world.insert_resource(ids);
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::schedule::function_sets::system_set;
    // Beside the standard material's main queue: both store the same bind group id per mesh.
    render_app->add_systems(
        quorvel_render::Render{},
        SystemConfigs(quorvel_ecs::system::make_system<&queue_prepass_material_meshes<M>>())
            .in_set(quorvel_render::RenderSystemSet(quorvel_render::RenderSystemSet::Value::QueueMeshes))
            .after(system_set<&quorvel_render::render_asset::prepare_assets<PreparedMaterial<M>>>())
            .ambiguous_with(system_set<&quorvel_pbr::material::queue_material_meshes<
                                quorvel_pbr::pbr_material::StandardMaterial>>()));
  }

 private:
  // Registers the draw function of M for one phase type and returns its id. A missing registry is
  // a panic, so the phase's own plugin has to be added earlier.
  template <class P>
  static quorvel_render::render_phase::DrawFunctionId add_draw(quorvel_ecs::World& world) {
    const auto* functions = world.get_resource<quorvel_render::render_phase::DrawFunctions<P>>();
    if (!functions)
      quorvel_pbr::material::detail::panic_missing_draw_function(quorvel_utils::type_path<P>());
    // Built before the write lock is taken, because its constructor needs mutable access to the
    // world that holds the registry. The pointer is then fetched anew, as the world may have moved
    // its resources.
    auto draw = std::make_unique<PrepassDrawCommands<P, M>>(world);
    functions = world.get_resource<quorvel_render::render_phase::DrawFunctions<P>>();
    auto lock = functions->write();
    return functions->internal().add(std::move(draw));
  }
};

}  // namespace quorvel_pbr::prepass

namespace quorvel_pbr::material {
// Gives the material side three entry points without making it name the prepass types. The shadow
// draw, the shadow queue and the plugins are separate calls because shadows can be on while the
// prepass is off.
template <class M>
struct MaterialPrepassHook {
  static void register_shadow_draw(quorvel_ecs::World& render_world) {
    prepass::register_prepass_shadow_draw<M>(render_world);
  }
  static void add_queue_shadows(quorvel_app::SubApp& render_app) {
    using quorvel_ecs::schedule::config::SystemConfigs;
    // Ordered after the preparation of M's materials, since queue_shadows skips a caster whose
    // prepared material is not found. Without the order, a new material could miss its shadow for
    // a frame.
    render_app.add_systems(quorvel_render::Render{},
                           SystemConfigs(quorvel_ecs::system::make_system<&prepass::queue_shadows<M>>())
                               .in_set(quorvel_render::RenderSystemSet(
                                   quorvel_render::RenderSystemSet::Value::QueueMeshes))
                               .after(quorvel_ecs::schedule::function_sets::system_set<
                                      &quorvel_render::render_asset::prepare_assets<PreparedMaterial<M>>>()));
  }
  static void add_plugins(quorvel_app::App& app, bool prepass_enabled, bool shadows_enabled) {
    // The shadow pass draws with the prepass pipeline, so either switch brings in the pipeline
    // plugin. With the prepass off and shadows on, this plugin is added alone, and the four
    // prepass phases get no meshes of M.
    if (prepass_enabled || shadows_enabled) app.add_plugins(prepass::PrepassPipelinePlugin<M>{});
    if (prepass_enabled) app.add_plugins(prepass::PrepassPlugin<M>{});
  }
};
}  // namespace quorvel_pbr::material

QUORVEL_TYPE_TEMPLATE(quorvel_pbr::prepass::PrepassPipeline);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::prepass::PrepassPipelinePlugin);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::prepass::PrepassPlugin);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::prepass::PrepassDrawFunctions);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::prepass::ShadowDrawFunction);

// SpecializedPrepassPipelines is an alias, so this specialises the path of
// SpecializedMeshPipelines<PrepassPipeline<M>>. The string is therefore built from the aliased
// template's name and not from the alias.
template <class M>
struct quorvel_utils::TypePathOf<quorvel_pbr::prepass::SpecializedPrepassPipelines<M>> {
  static std::string make() {
    return "quorvel_render::render_resource::pipeline_specializer::SpecializedMeshPipelines<" +
           quorvel_utils::type_path<quorvel_pbr::prepass::PrepassPipeline<M>>() + ">";
  }
};

namespace quorvel_pbr::prepass::detail {
// Each generic system's signature gives its material type.
template <class Fn>
struct PrepassSystemOf {};
// Matches on the first parameter alone, from which M is deduced. Changing the first parameter of
// the queue system means changing this pattern, or the system loses its name.
template <class M, class... Rest>
struct PrepassSystemOf<void (*)(Res<PrepassDrawFunctions<M>>, Rest...)> {
  static constexpr auto function = &queue_prepass_material_meshes<M>;
  static constexpr std::string_view path = "quorvel_pbr::prepass::queue_prepass_material_meshes";
  using Material = M;
};
// The render device says nothing about M, so the pattern has to reach the second parameter to
// deduce it. The path leaves out the _of suffix that the C++ function carries.
template <class M, class... Rest>
struct PrepassSystemOf<void (*)(Res<quorvel_render::renderer::RenderDevice>, Res<PrepassPipeline<M>>, Rest...)> {
  static constexpr auto function = &prepare_prepass_view_bind_group_of<M>;
  static constexpr std::string_view path = "quorvel_pbr::prepass::prepare_prepass_view_bind_group";
  using Material = M;
};
template <class M, class... Rest>
struct PrepassSystemOf<void (*)(Res<ShadowDrawFunction<M>>, Rest...)> {
  static constexpr auto function = &queue_shadows<M>;
  // The reported name lies under render::light, although the function is defined in the prepass
  // namespace. Code that looks a system up by name must use this path.
  static constexpr std::string_view path = "quorvel_pbr::render::light::queue_shadows";
  using Material = M;
};
}  // namespace quorvel_pbr::prepass::detail

// Matching the signature is not enough, since another system could take the same parameters. F
// must also equal the known function, so a different function of the same type keeps the general
// naming. The first test guards the second: for an unmatched signature the primary template has no
// function member to compare with.
template <auto F>
requires requires {
  quorvel_pbr::prepass::detail::PrepassSystemOf<decltype(F)>::function;
} &&(F == quorvel_pbr::prepass::detail::PrepassSystemOf<
              decltype(F)>::function) struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  using Of = quorvel_pbr::prepass::detail::PrepassSystemOf<decltype(F)>;
  static inline const std::string value =
      quorvel_utils::generic_type_path(Of::path, {quorvel_utils::type_path<typename Of::Material>()});
};
