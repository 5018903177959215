/*
 * Sets up mesh rendering: it registers the mesh shader modules, carries skins and morph weights
 * from the main world to the render world, and schedules the systems that build and upload
 * instance data. `MeshRenderPlugin::build` adds what does not depend on the device, and `finish`
 * reads the device's limits and picks either GPU or CPU instance building. Each frame, the extract
 * systems fill the skin and morph uniforms, the prepare systems upload them, and bind groups are
 * made after that. The GPU and CPU paths use different buffers and systems but share the
 * extraction set and the motion vector step.
 */
#include "quorvel_pbr/render/mesh.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_pbr/render/gpu_preprocess.hpp"
#include "quorvel_pbr/render/light/shadow_phase.hpp"
#include "quorvel_pbr/render/mesh_bind_groups.hpp"
#include "quorvel_pbr/render/mesh_draw.hpp"
#include "quorvel_pbr/render/mesh_extract.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_render/batching/systems.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_pbr/render/mesh_view_bind_group.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_pbr/render/mesh_view_types.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_app/world_ops.hpp"

namespace quorvel_pbr::render::mesh {

namespace {

using quorvel_render::render_resource::shader::internal_shader_id;
using quorvel_render::render_resource::shader::Shader;
using quorvel_render::render_resource::shader::ShaderDefVal;
using quorvel_render::render_resource::shader::ShaderText;

// The module is stored under an id made from the fixed number, so other code can refer to it by
// that constant without holding a handle. The path built from `file_name` is only a name for the
// module, as the text itself is passed in.
void insert_shader(quorvel_app::App& app, std::uint64_t id, std::string_view file_name, std::string_view text,
                   std::vector<ShaderDefVal> defs = {}) {
  // Apps without a renderer (tools, tests of components) have no shader assets and nothing to
  // compile the modules for.
  auto* shaders = app.world().get_resource_mut<quorvel_asset::assets::Assets<Shader>>();
  if (!shaders) return;
  shaders->insert(internal_shader_id(id), Shader::from_wgsl_with_defs(ShaderText::from_static(text),
                                                                      "engine/quorvel_pbr/render/" + std::string(file_name),
                                                                      std::move(defs)));
}

// A resource already in the world is kept, so one put there before the plugin ran is not reset to
// its defaults.
template <class R>
void init_if_absent(quorvel_ecs::World& world) {
  if (!world.contains_resource<R>()) world.insert_resource(R{});
}

}  // namespace

void register_mesh_shaders(quorvel_app::App& app) {
  namespace ms = mesh_shaders;
  insert_shader(app, ms::FORWARD_IO_SHADER, "forward_io.wgsl", ms::FORWARD_IO_WGSL);
  // The two definitions must equal `MAX_DIRECTIONAL_LIGHTS` and `MAX_CASCADES_PER_LIGHT` of the
  // light records. With other values the shader's arrays would differ in length from the bytes
  // `GpuLightsData::write` lays out.
  insert_shader(app, ms::MESH_VIEW_TYPES_SHADER, "mesh_view_types.wgsl",
                quorvel_pbr::render::mesh_view_types::MESH_VIEW_TYPES_WGSL,
                {ShaderDefVal::UInt("MAX_DIRECTIONAL_LIGHTS", 10), ShaderDefVal::UInt("MAX_CASCADES_PER_LIGHT", 4)});
  insert_shader(app, ms::MESH_VIEW_BINDINGS_SHADER, "mesh_view_bindings.wgsl", ms::MESH_VIEW_BINDINGS_WGSL);
  insert_shader(app, ms::MESH_TYPES_SHADER, "mesh_types.wgsl", ms::MESH_TYPES_WGSL);
  insert_shader(app, ms::MESH_FUNCTIONS_SHADER, "mesh_functions.wgsl", ms::MESH_FUNCTIONS_WGSL);
  insert_shader(app, ms::MESH_SHADER, "mesh.wgsl", ms::MESH_WGSL);
  insert_shader(app, ms::SKINNING_SHADER, "skinning.wgsl", ms::SKINNING_WGSL);
  insert_shader(app, ms::MORPH_SHADER, "morph.wgsl", ms::MORPH_WGSL);
}

// Kept apart from `register_mesh_shaders` because the batch size comes from the device limits,
// which are read only in `finish`. With no batch size the definition is left out altogether, not
// set to zero.
void register_mesh_bindings(quorvel_app::App& app, std::optional<std::uint32_t> per_object_batch_size) {
  std::vector<ShaderDefVal> defs;
  if (per_object_batch_size) defs.push_back(ShaderDefVal::UInt("PER_OBJECT_BUFFER_BATCH_SIZE", *per_object_batch_size));
  insert_shader(app, mesh_shaders::MESH_BINDINGS_SHADER, "mesh_bindings.wgsl", mesh_shaders::MESH_BINDINGS_WGSL,
                std::move(defs));
}

namespace {
// Inserts the marker when the entity still exists; a despawned one is passed over.
void mark_unbatchable(quorvel_ecs::Commands& commands, Entity entity) {
  // The lookup happens when the command is applied, not when it is queued, as another command may
  // have despawned the entity in between. `insert_if_new` leaves a marker that is already there
  // alone, so an entity that is both skinned and morphed can be queued twice.
  commands.queue([entity](quorvel_ecs::World& world) {
    if (auto e = world.get_entity_mut(entity)) e->insert_if_new(quorvel_render::batching::NoAutomaticBatching{});
  });
}
}  // namespace

void no_automatic_skin_batching(quorvel_ecs::Commands commands, UnmarkedSkins skins) {
  for (Entity entity : skins) mark_unbatchable(commands, entity);
}

void no_automatic_morph_batching(quorvel_ecs::Commands commands, UnmarkedMorphs morphs) {
  for (Entity entity : morphs) mark_unbatchable(commands, entity);
}

// Optional because this system is scheduled in both modes, while `finish` adds the buffers only
// for GPU building. In CPU mode it returns at once.
void clear_batched_gpu_instance_buffers(std::optional<quorvel_ecs::ResMut<MeshBatchedInstanceBuffers>> buffers) {
  if (!buffers) return;
  MeshBatchedInstanceBuffers& b = **buffers;
  // The two input buffers are emptied one by one in addition to the general `clear`. All of it
  // runs before `ExtractMeshesSet`; later, it would throw away the inputs just extracted for this
  // frame.
  b.current_inputs.clear();
  b.previous_inputs.clear();
  b.clear();
}

// Builds the joint matrices of each visible skin, between one `begin_skin_frame` and one
// `finish_skins`. A skin whose bind poses or joints cannot be resolved goes to `leave_out_skin`
// instead of `append_skin`, so one bad skin does not stop the others.
void extract_skins(quorvel_ecs::ResMut<mesh_skin_morph::SkinIndices> indices,
                   quorvel_ecs::ResMut<mesh_skin_morph::SkinUniforms> uniforms, ExtractSkinned skinned,
                   ExtractBindposes bindposes, ExtractJointTransforms transforms) {
  mesh_skin_morph::begin_skin_frame(*indices, *uniforms);
  // Declared outside the loop so that its storage is used again for the next skin; `clear` empties
  // it but keeps the capacity.
  std::vector<std::optional<quorvel_math::Mat4>> joint_transforms;
  for (auto [entity, visibility, skin] : *skinned) {
    if (!visibility.get()) continue;
    // Null in two cases: the bind pose assets are not there at all, or this skin's asset is not
    // among them. Both leave the skin out for this frame, and the next frame looks again.
    const auto* poses = *bindposes ? (**bindposes)->get(skin.inverse_bindposes.id()) : nullptr;
    if (!poses) {
      mesh_skin_morph::leave_out_skin(*indices, entity);
      continue;
    }
    joint_transforms.clear();
    // Joints beyond `JOINTS_PER_SKIN` are not looked up, which bounds the matrices one skin can
    // add.
    for (std::size_t i = 0; i < skin.joints.size() && i < mesh_skin_morph::JOINTS_PER_SKIN; ++i) {
      auto t = transforms->get(skin.joints[i]);
      if (!t.is_ok()) {
        // An empty entry marks a joint that has no transform, and the search ends there. For
        // joints A, B, C with B missing the list is {A, empty}, which `joint_matrices` gets to
        // judge.
        joint_transforms.emplace_back();
        break;
      }
      joint_transforms.emplace_back(t.value().get().compute_matrix());
    }
    // Combines the joint transforms with the inverse bind poses. An empty result means the skin
    // has no usable set of matrices, and it is left out like one without poses.
    auto matrices = mesh_skin_morph::joint_matrices(joint_transforms, poses->poses());
    if (!matrices) {
      mesh_skin_morph::leave_out_skin(*indices, entity);
      continue;
    }
    mesh_skin_morph::append_skin(*indices, *uniforms, entity, *matrices);
  }
  // Runs once after the last skin, also when there were none, so the frame opened by
  // `begin_skin_frame` is closed on every path.
  mesh_skin_morph::finish_skins(*indices, *uniforms);
}

// Follows the same pattern as `extract_skins`, but weights come straight from the component. There
// is nothing to look up that could fail, so no entity is left out except hidden ones.
void extract_morphs(quorvel_ecs::ResMut<mesh_skin_morph::MorphIndices> indices,
                    quorvel_ecs::ResMut<mesh_skin_morph::MorphUniforms> uniforms, ExtractMorphed morphed) {
  mesh_skin_morph::begin_morph_frame(*indices, *uniforms);
  for (auto [entity, visibility, weights] : *morphed) {
    if (!visibility.get()) continue;
    mesh_skin_morph::append_morph(*indices, *uniforms, entity, weights.weights());
  }
}

// Uploads what `extract_skins` gathered. It runs in `PrepareResources`, ahead of
// `prepare_mesh_bind_group` in `PrepareBindGroups`, because a write may replace the buffer that
// the bind group must point to.
void prepare_skins(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                   quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                   quorvel_ecs::ResMut<mesh_skin_morph::SkinUniforms> uniforms) {
  uniforms->current_buffer.write_buffer(*device, *queue);
}

void prepare_morphs(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                    quorvel_ecs::ResMut<mesh_skin_morph::MorphUniforms> uniforms) {
  uniforms->current_buffer.write_buffer(*device, *queue);
}

void write_mesh_culling_data_buffer(quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                                    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
                                    quorvel_ecs::ResMut<MeshCullingDataBuffer> buffer) {
  buffer->buffer.write_buffer(*device, *queue);
  // Cleared only after the upload, so that the next frame starts with an empty list. The other way
  // round there would be nothing left to write.
  buffer->buffer.clear();
}

// Adds the parts that need no device. The shader modules are registered before the check for a
// render app, so an app without one still gets them if it has shader assets.
void MeshRenderPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using quorvel_render::render_app::RenderSystemSet;
  register_mesh_shaders(app);
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  // The markers are set in the main world, so these two systems go to `app` and not to the render
  // app.
  app.add_systems(quorvel_app::main_schedule::PostUpdate{},
                  SystemConfigs::group(SystemConfigs(make_system<&no_automatic_skin_batching>()),
                                       SystemConfigs(make_system<&no_automatic_morph_batching>())));
  {
    using mesh_pipeline::MeshPipeline;
    using quorvel_render::batching::BinnedRenderPhasePlugin;
    using quorvel_render::batching::SortedRenderPhasePlugin;
    namespace c3 = quorvel_core_pipeline::core_3d;
    namespace df = quorvel_core_pipeline::deferred;
    // Each phase is paired with `MeshPipeline`, binned for opaque, alpha-masked and shadow items,
    // sorted for transmissive and transparent ones.
    app.add_plugins(BinnedRenderPhasePlugin<c3::Opaque3d, MeshPipeline>{});
    app.add_plugins(BinnedRenderPhasePlugin<c3::AlphaMask3d, MeshPipeline>{});
    app.add_plugins(BinnedRenderPhasePlugin<light::Shadow, MeshPipeline>{});
    app.add_plugins(BinnedRenderPhasePlugin<df::Opaque3dDeferred, MeshPipeline>{});
    app.add_plugins(BinnedRenderPhasePlugin<df::AlphaMask3dDeferred, MeshPipeline>{});
    app.add_plugins(SortedRenderPhasePlugin<c3::Transmissive3d, MeshPipeline>{});
    app.add_plugins(SortedRenderPhasePlugin<c3::Transparent3d, MeshPipeline>{});
  }
  quorvel_ecs::World& world = render_app->world();
  init_if_absent<mesh_bind_groups::MeshBindGroups>(world);
  init_if_absent<mesh_skin_morph::SkinUniforms>(world);
  init_if_absent<mesh_skin_morph::SkinIndices>(world);
  init_if_absent<mesh_skin_morph::MorphUniforms>(world);
  init_if_absent<mesh_skin_morph::MorphIndices>(world);
  init_if_absent<MeshCullingDataBuffer>(world);
  // Skins and morphs are extracted in no fixed order, as they touch separate resources. Only the
  // clearing step is tied to `ExtractMeshesSet`, which the extraction system of either mode joins
  // in `finish`.
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs::group(SystemConfigs(make_system<&extract_skins>()),
                                               SystemConfigs(make_system<&extract_morphs>()),
                                               SystemConfigs(make_system<&clear_batched_gpu_instance_buffers>())
                                                   .before(ExtractMeshesSet{})));
  // The sets give the order: uploads first, then bind groups over the uploaded buffers. The CPU
  // instance buffers are cleared in `Cleanup`, explicitly after `Render`, since drawing still
  // needs them until then.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&prepare_skins>()).in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources)),
          SystemConfigs(make_system<&prepare_morphs>())
              .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources)),
          SystemConfigs(make_system<&mesh_draw::prepare_mesh_bind_group>())
              .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareBindGroups)),
          SystemConfigs(make_system<&clear_batched_cpu_instance_buffers>())
              .in_set(RenderSystemSet(RenderSystemSet::Value::Cleanup))
              .after(RenderSystemSet(RenderSystemSet::Value::Render))));
}

// Everything that depends on the render device is settled here. The order matters inside: view
// layouts before the pipeline built from them, and preprocessing support before the choice of
// mode.
void MeshRenderPlugin::finish(quorvel_app::App& app) {
  std::optional<std::uint32_t> batch_size;
  if (quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{})) {
    quorvel_ecs::World& world = render_app->world();
    const auto* device_ptr = world.get_resource<quorvel_render::renderer::RenderDevice>();
    // A render app without a device cannot go on, as the limits below decide layouts, buffers and
    // systems, so the program stops with the name of the missing type.
    if (!device_ptr) {
      quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_render::renderer::RenderDevice>());
    }
    const auto& device = *device_ptr;
    batch_size = mesh_pipeline::per_object_batch_size(device.limits());
    // Existing layouts are kept, and the pipeline below is built from whichever ones the world
    // holds, so the two agree.
    if (!world.contains_resource<mesh_view_layouts::MeshPipelineViewLayouts>()) {
      world.insert_resource(mesh_view_layouts::MeshPipelineViewLayouts::from_world(world));
    }
    if (!world.contains_resource<mesh_pipeline::MeshPipeline>()) {
      const auto& queue = world.resource<quorvel_render::renderer::RenderQueue>();
      world.insert_resource(mesh_pipeline::MeshPipeline::build(
          device, &queue, world.resource<mesh_view_layouts::MeshPipelineViewLayouts>()));
    }
    using quorvel_render::render_app::RenderSystemSet;
    // The building mode is fixed here for the life of the app; the instance map is always new.
    quorvel_render::batching::gpu_preprocessing::init_gpu_preprocessing_support(world);
    // GPU building needs both the plugin's own setting and a device that supports it; if either is
    // missing, the CPU path is taken without an error.
    const bool gpu_mode =
        build_instances_on_gpu &&
        world.resource<quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport>().is_available();
    world.insert_resource(gpu_mode ? mesh_instances::RenderMeshInstances::gpu() : mesh_instances::RenderMeshInstances::cpu());
    using quorvel_ecs::schedule::config::SystemConfigs;
    using quorvel_ecs::system::make_system;
    // Names the system that allocates meshes. Both modes order their own step after it, because
    // where a mesh lies in the shared buffers is known only once it has been allocated.
    const auto placed = quorvel_ecs::schedule::function_sets::system_set<&quorvel_render::mesh::allocate_and_free_meshes>();
    if (gpu_mode) {
      // The product for the dispatch limit is computed in 64 bits and then capped. A limit of
      // 65535 workgroups gives 65535 * 64 = 4194240 instances, but one of 67108864 would give
      // 4294967296, one more than 32 bits can hold.
      init_if_absent<MeshBatchedInstanceBuffers>(world);
      // A window is also one dispatch of the preprocessing pass, of 64 invocations a workgroup.
      world.get_resource_mut<MeshBatchedInstanceBuffers>()->windows = quorvel_render::batching::InstanceWindows::for_binding(
          mesh_pipeline::MESH_UNIFORM_SIZE, device.limits(),
          std::uint32_t(std::min<std::uint64_t>(std::uint64_t(device.limits().max_compute_workgroups_per_dimension) * 64,
                                                std::numeric_limits<std::uint32_t>::max())));
      auto& buffers = *world.get_resource_mut<MeshBatchedInstanceBuffers>();
      // Input and indirect records get windows of their own because their element sizes differ
      // from the mesh uniform's. No dispatch limit is passed for them, unlike for `windows`.
      buffers.input_windows = quorvel_render::batching::InstanceWindows::for_binding(sizeof(MeshInputUniform), device.limits());
      buffers.indirect_record_windows = quorvel_render::batching::InstanceWindows::for_binding(
          quorvel_render::batching::gpu_preprocessing::IndirectParameters::SIZE, device.limits());
      init_if_absent<RenderMeshInstanceGpuQueues>(world);
      render_app->add_systems(quorvel_render::ExtractSchedule{},
                              SystemConfigs(make_system<&extract_meshes_for_gpu_building>()).in_set(ExtractMeshesSet{}));
      // Work item buffers are dropped after the view targets are prepared. Meshes are collected
      // between their allocation and `set_mesh_motion_vector_flags`, so the flags are set on the
      // instances of this frame.
      render_app->add_systems(
          quorvel_render::Render{},
          SystemConfigs::group(
              SystemConfigs(make_system<&write_batched_instance_buffers>())
                  .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResourcesFlush)),
              SystemConfigs(make_system<&delete_old_work_item_buffers>())
                  .in_set(RenderSystemSet(RenderSystemSet::Value::ManageViews))
                  .after(quorvel_ecs::schedule::function_sets::system_set<&quorvel_render::view::prepare_view_targets>()),
              SystemConfigs(make_system<&collect_meshes_for_gpu_building>())
                  .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareAssets))
                  .after(placed)
                  .before(quorvel_ecs::schedule::function_sets::system_set<&mesh_instances::set_mesh_motion_vector_flags>())));
    } else {
      // Storage buffers are preferred when the shader stages may use at least one. Otherwise
      // instances go into uniform buffers, in batches of fixed size.
      const gpu::Limits limits = device.limits();
      if (limits.max_storage_buffers_per_shader_stage > 0) {
        world.insert_resource(MeshCpuInstanceBuffer::storage(
            quorvel_render::batching::InstanceWindows::for_binding(mesh_pipeline::MESH_UNIFORM_SIZE, limits)));
      } else {
        // Both checks must hold before the uniform buffer is made: 256 passes, 16 fails the first,
        // and 48 fails the second because it is not a power of two. A missing batch size falls
        // back to one instance per batch.
        const std::uint32_t alignment = limits.min_uniform_buffer_offset_alignment;
        if (alignment < 32) quorvel_utils::panic("Alignment must be at least 32!");
        if (!std::has_single_bit(alignment)) quorvel_utils::panic("Alignment must be a power of 2!");
        world.insert_resource(MeshCpuInstanceBuffer::uniform(batch_size.value_or(1), alignment));
      }
      render_app->add_systems(quorvel_render::ExtractSchedule{},
                              SystemConfigs(make_system<&extract_meshes_for_cpu_building>()).in_set(ExtractMeshesSet{}));
      // First vertex indices are resolved in `PrepareAssets` once the meshes are placed, and the
      // instance buffer is written in the later `PrepareResourcesFlush`, so the upload can carry
      // the resolved values.
      render_app->add_systems(
          quorvel_render::Render{},
          SystemConfigs::group(SystemConfigs(make_system<&write_batched_instance_buffer>())
                                   .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResourcesFlush)),
                               SystemConfigs(make_system<&resolve_cpu_first_vertex_indices>())
                                   .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareAssets))
                                   .after(placed)));
    }
    // Added for both modes. In GPU mode `collect_meshes_for_gpu_building` has already declared
    // itself before this system, so no order is given here.
    render_app->add_systems(
        quorvel_render::Render{},
        quorvel_ecs::schedule::config::SystemConfigs(
            quorvel_ecs::system::make_system<&mesh_instances::set_mesh_motion_vector_flags>())
            .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareAssets)));
    // Bind groups come after every producer's buffers (OIT's included) are written in PrepareResources.
    render_app->add_systems(
        quorvel_render::Render{},
        quorvel_ecs::schedule::config::SystemConfigs(
            quorvel_ecs::system::make_system<&mesh_view_bind_group::prepare_mesh_view_bind_groups>())
            .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareBindGroups)));
  }
  // Outside the render app block, so the bindings module is also registered when there is no
  // renderer, then without a batch size.
  register_mesh_bindings(app, batch_size);
}

// Only the shader module is added here; whether the preprocessing is used is settled in `finish`,
// when the device is known.
void GpuMeshPreprocessPlugin::build(quorvel_app::App& app) {
  insert_shader(app, mesh_shaders::MESH_PREPROCESS_SHADER, "mesh_preprocess.wgsl", mesh_shaders::MESH_PREPROCESS_WGSL);
}

void GpuMeshPreprocessPlugin::finish(quorvel_app::App& app) {
  // The batching plugin's finish step decided the support from the device; without one it is
  // missing and the program stops there.
  gpu_preprocess::finish_gpu_preprocessing(app, build_instances_on_gpu);
}

}  // namespace quorvel_pbr::render::mesh
