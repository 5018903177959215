/*
 * Runs the compute pass that turns per-instance mesh inputs into the mesh uniforms that draws
 * read, in a direct variant and one that also culls on the GPU. At set-up,
 * finish_gpu_preprocessing checks for support, then adds the graph node, the pipelines and the
 * systems. Each frame the systems request the pipelines and make bind groups for the views' work
 * lists, stored on the views as PreprocessBindGroup. GpuPreprocessNode then walks those views and
 * dispatches their spans. The binding numbers and record sizes in the layouts, the bind groups and
 * the shader must stay in step.
 */
#include "quorvel_pbr/render/gpu_preprocess.hpp"

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/batching/systems.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_render/camera/camera_driver_node.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_pbr::render::gpu_preprocess {

namespace {
using gpu::BindGroupLayoutEntry;
using gpu::ShaderStages;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;

// Bindings 0 to 3 are shared by both variants: current inputs, previous inputs, 8-byte work items
// and the output, which is the only one of the four the shader may write. The last argument is the
// smallest binding accepted, so it must follow the record's size when that changes.
std::vector<BindGroupLayoutEntry> layout_entries(bool culling) {
  std::vector<BindGroupLayoutEntry> e{
      BindGroupLayoutEntry::storage(0, ShaderStages::COMPUTE, true, false, 80),
      BindGroupLayoutEntry::storage(1, ShaderStages::COMPUTE, true, false, 80),
      BindGroupLayoutEntry::storage(2, ShaderStages::COMPUTE, true, false, 8),
      BindGroupLayoutEntry::storage(3, ShaderStages::COMPUTE, false, false, 160),
  };
  if (culling) {
    // The culling shader writes the indirect records, so this binding is not read-only.
    e.push_back(BindGroupLayoutEntry::storage(4, ShaderStages::COMPUTE, false, false, 20));
    e.push_back(BindGroupLayoutEntry::storage(5, ShaderStages::COMPUTE, true, false, 32));
    // The view has a dynamic offset, so one bind group layout serves any view; the node supplies
    // the offset when it sets the group.
    e.push_back(BindGroupLayoutEntry::uniform(6, ShaderStages::COMPUTE, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE));
  }
  return e;
}

void prepare_one(const PipelineCache& cache, SpecializedPreprocessPipelines& specialized, PreprocessPipeline& pipeline,
                 PreprocessVariantKey key) {
  // Called every frame, but the pipeline is asked for once. A stored id does not mean the pipeline
  // has compiled; that is asked of the cache at the point of use.
  if (pipeline.pipeline_id) return;
  pipeline.pipeline_id = specialized.specialize(cache, pipeline, key);
}

}  // namespace

// Reads the bind group layout from this object, so the key must match the layout it was built
// with: the culling key needs the seven-entry layout and the empty key the four-entry one.
quorvel_render::render_resource::pipeline::ComputePipelineDescriptor PreprocessPipeline::specialize(
    PreprocessVariantKey key) const {
  using quorvel_render::render_resource::shader::ShaderDefVal;
  const bool culling = (key.bits & PreprocessVariantKey::CULL_ON_GPU) != 0;
  quorvel_render::render_resource::pipeline::ComputePipelineDescriptor d;
  d.label = std::string("mesh preprocessing (") + (culling ? "GPU culling" : "direct") + ")";
  d.layout = {bind_group_layout};
  d.shader = quorvel_render::render_resource::pipeline::ShaderHandle::weak(
      quorvel_render::render_resource::shader::internal_shader_id(mesh_shaders::MESH_PREPROCESS_SHADER));
  // The direct variant gets no definitions. The two culling ones are set together, matching the
  // extra bindings 4 to 6 in the layout.
  if (culling) d.shader_defs = {ShaderDefVal::Bool("INDIRECT", true), ShaderDefVal::Bool("FRUSTUM_CULLING", true)};
  d.entry_point = "main";
  // Skips clearing workgroup memory, so the shader must not count on finding zeros there.
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// Only the layouts are made here. The pipeline ids stay empty until prepare_preprocess_pipelines
// first runs.
PreprocessPipelines PreprocessPipelines::build(const quorvel_render::renderer::RenderDevice& device) {
  PreprocessPipelines p;
  p.direct.bind_group_layout =
      device.create_bind_group_layout({"build mesh uniforms direct bind group layout", layout_entries(false)});
  p.gpu_culling.bind_group_layout =
      device.create_bind_group_layout({"build mesh uniforms GPU culling bind group layout", layout_entries(true)});
  return p;
}

// Asks for both variants, even when the views use just one. The ids are tested first because the
// cache lookups dereference them.
bool PreprocessPipelines::ready(const PipelineCache& cache) const {
  return direct.pipeline_id && gpu_culling.pipeline_id && cache.get_compute_pipeline(*direct.pipeline_id) &&
         cache.get_compute_pipeline(*gpu_culling.pipeline_id);
}

void prepare_preprocess_pipelines(quorvel_ecs::Res<PipelineCache> cache,
                                  quorvel_ecs::ResMut<SpecializedPreprocessPipelines> specialized,
                                  quorvel_ecs::ResMut<PreprocessPipelines> pipelines) {
  // The empty key goes with the direct layout and the culling flag with the culling layout;
  // swapping them would pair a shader with the wrong bindings.
  prepare_one(*cache, *specialized, pipelines->direct, {});
  prepare_one(*cache, *specialized, pipelines->gpu_culling, {PreprocessVariantKey::CULL_ON_GPU});
}

// Makes groups anew from the buffers as they are this frame, since a buffer that has grown is a
// new one and a group holding the old would read stale data. The groups are attached through a
// queued command, so they appear on the views once the commands are applied.
void prepare_preprocess_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<mesh::MeshBatchedInstanceBuffers> buffers,
    quorvel_ecs::Res<quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer> indirect,
    quorvel_ecs::Res<mesh::MeshCullingDataBuffer> culling,
    quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
    quorvel_ecs::Res<PreprocessPipelines> pipelines) {
  const auto& current = buffers->current_input_buffer.buffer;
  const auto& previous = buffers->previous_input_buffer.buffer;
  const auto& output = buffers->data_buffer.buffer;
  // The previous inputs are first uploaded a frame after the current ones: until then the
  // current buffer stands in, since no input refers to a previous index yet.
  const auto* previous_or_current = previous ? &*previous : (current ? &*current : nullptr);
  // With no current input or no output there is nothing to bind for any view.
  if (!current || !previous_or_current || !output) return;
  const auto& windows = buffers->windows;
  const auto& input_windows = buffers->input_windows;
  // A culling record stands at its input's index, so its windows hold as many records.
  const quorvel_render::batching::InstanceWindows culling_windows{input_windows.len, input_windows.alignment};
  constexpr std::size_t kInput = sizeof(mesh_instance_data::MeshInputUniform);
  constexpr std::size_t kCulling = sizeof(mesh_instance_data::MeshCullingData);
  // Tells whether a window starts inside a buffer. With 1000 records a window and 80 bytes a
  // record, window 1 starts at byte 80000: a buffer of exactly 80000 bytes does not hold it, one
  // of 80080 does. The window is widened to 64 bits first so the product cannot wrap at 32.
  auto holds = [&](const quorvel_render::render_resource::Buffer& b, std::uint32_t window, std::size_t element) {
    return std::uint64_t(window) * input_windows.len * element < b.size();
  };
  for (const auto& [view, items] : buffers->work_item_buffers) {
    if (!items.gpu.buffer) continue;
    const auto* culling_buffer = culling->buffer.buffer() ? &*culling->buffer.buffer() : nullptr;
    // A culling view also needs the indirect records, the culling records and the view uniforms. A
    // direct view is not held back when these are absent.
    if (items.gpu_culling && (!indirect->buffer || !culling_buffer || !view_uniforms->uniforms.buffer)) continue;
    // One group a span, each binding its span's items and its windows of the outputs, inputs,
    // culling records and indirect records.
    auto make = [&](const quorvel_render::batching::gpu_preprocessing::WorkItemSpan& span) {
      // Work items are 8 bytes, so a span of 100 items starting at item 512 is bound from byte
      // 4096 with a size of 800.
      gpu::BufferBinding work{items.gpu.buffer->gpu(), std::uint64_t(span.first) * 8, std::nullopt};
      // A binding of size zero is not valid, so an empty span leaves the size unset and binds the
      // rest of the buffer.
      if (span.count > 0) work.size = std::uint64_t(span.count) * 8;
      const gpu::BufferBinding out = windows.binding(*output, span.window, mesh_pipeline::MESH_UNIFORM_SIZE);
      const gpu::BufferBinding in = input_windows.binding(*current, span.input_window, kInput);
      // The previous buffer can be smaller than the current one, so a window past its end falls
      // back to window 0 to keep the binding in range.
      const gpu::BufferBinding previous_in = input_windows.binding(
          *previous_or_current, holds(*previous_or_current, span.previous_window, kInput) ? span.previous_window : 0, kInput);
      gpu::BindGroupDescriptor desc;
      if (items.gpu_culling) {
        desc.label = "preprocess_gpu_culling_bind_group";
        desc.layout = pipelines->gpu_culling.bind_group_layout.gpu();
        // The view binding covers a single record at offset 0; the dynamic offset given at
        // dispatch moves it to the right view. The culling window falls back to 0 in the same way
        // as the previous inputs.
        desc.entries = {{0, in},
                        {1, previous_in},
                        {2, work},
                        {3, out},
                        {4, buffers->indirect_record_windows.binding(
                                *indirect->buffer, span.indirect_window,
                                quorvel_render::batching::gpu_preprocessing::IndirectParameters::SIZE)},
                        {5, culling_windows.binding(
                                *culling_buffer, holds(*culling_buffer, span.input_window, kCulling) ? span.input_window : 0,
                                kCulling)},
                        {6, gpu::BufferBinding{view_uniforms->uniforms.buffer->gpu(), 0,
                                               quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}}};
      } else {
        desc.label = "preprocess_direct_bind_group";
        desc.layout = pipelines->direct.bind_group_layout.gpu();
        // These four must match the direct layout exactly; an extra entry would make the group
        // invalid.
        desc.entries = {{0, in}, {1, previous_in}, {2, work}, {3, out}};
      }
      return device->create_bind_group(desc);
    };
    PreprocessBindGroup group;
    if (items.gpu_spans.empty()) {
      // An empty list still gets a group over a default span, so the view has the component the
      // node's query reads. Nothing is dispatched with it.
      group.value = make({});
    } else {
      // The first span's group is held in value and the others in later, so three spans give value
      // and two entries in later.
      group.value = make(items.gpu_spans.front());
      for (std::size_t i = 1; i < items.gpu_spans.size(); ++i) group.later.push_back(make(items.gpu_spans[i]));
    }
    // The lists are keyed by views that may have been despawned since they were filled.
    commands.queue([view, group = std::move(group)](quorvel_ecs::World& world) mutable {
      if (auto e = world.get_entity_mut(view)) e->insert(std::tuple{std::move(group)});
    });
  }
}

// The query state is made once and kept, because building it needs a mutable world and run is
// handed a const one.
GpuPreprocessNode::GpuPreprocessNode(quorvel_ecs::World& world)
    : view_query_(quorvel_ecs::system::query::make_query_state<ViewData, ViewFilter>(world)) {}

// Must run before run does: it lets the kept query state see archetypes added since the last
// frame, without which new views would be missed.
void GpuPreprocessNode::update(quorvel_ecs::World& world) { view_query_.refresh_archetypes(world); }

// Records one dispatch for each span that has items, with all views sharing a single compute pass.
quorvel_render::render_graph::node::NodeResult GpuPreprocessNode::run(
    quorvel_render::render_graph::node::RenderGraphContext&, quorvel_render::renderer::render_context::RenderContext& context,
    const quorvel_ecs::World& world) {
  const auto* buffers = world.get_resource<mesh::MeshBatchedInstanceBuffers>();
  const auto* pipelines = world.get_resource<PreprocessPipelines>();
  const auto* cache = world.get_resource<PipelineCache>();
  // These three are inserted during set-up, so a missing one is a set-up error and stops the
  // program with its type name instead of being skipped.
  if (!buffers) quorvel_render::render_asset::detail::panic_missing_resource(quorvel_utils::type_path<mesh::MeshBatchedInstanceBuffers>());
  if (!pipelines) quorvel_render::render_asset::detail::panic_missing_resource(quorvel_utils::type_path<PreprocessPipelines>());
  if (!cache) quorvel_render::render_asset::detail::panic_missing_resource(quorvel_utils::type_path<PipelineCache>());
  // The state is valid only for the world it was made from.
  view_query_.validate_world(world.id());
  quorvel_ecs::Query<ViewData, ViewFilter> views(world, view_query_, world.last_change_tick(), world.change_tick());
  std::optional<gpu::ComputePass> pass;
  for (auto [view, group, offset, culling] : views) {
    auto found = buffers->work_item_buffers.find(view);
    if (found == buffers->work_item_buffers.end()) {
      QUORVEL_WARN("quorvel_pbr::render::gpu_preprocessing", "The preprocessing index buffer wasn't present");
      continue;
    }
    const auto& items = found->second;
    // The choice here must agree with the list's gpu_culling flag, which decided the layout of the
    // view's group.
    const auto& id = culling ? pipelines->gpu_culling.pipeline_id : pipelines->direct.pipeline_id;
    if (!id) {
      QUORVEL_WARN("quorvel_pbr::render::gpu_preprocessing", "The build mesh uniforms pipeline wasn't ready");
      // Leaves the loop, so later views are not processed this frame either. Dispatches already
      // recorded stay, and the pass is still ended below.
      break;
    }
    const auto* pipeline = cache->get_compute_pipeline(*id);
    // The id is known but the pipeline is not ready in the cache. This is normal while it
    // compiles, so no warning is given.
    if (!pipeline) break;
    // An empty list dispatches nothing; the pass is only begun for a view with work. Each span
    // of the list is one dispatch with its own group; a group made for fewer spans (a list
    // refilled since) dispatches only those it has.
    for (std::size_t i = 0; i < items.gpu_spans.size() && i <= group.later.size(); ++i) {
      const std::size_t count = items.gpu_spans[i].count;
      if (count == 0) continue;
      if (!pass) pass.emplace(context.command_encoder().begin_compute_pass({.label = "mesh preprocessing"}));
      pass->set_pipeline(pipeline->gpu());
      // Span 0 uses value and span i uses later[i - 1]; the loop condition keeps that index in
      // range.
      const auto& bind_group = i == 0 ? group.value : group.later[i - 1];
      if (culling) {
        // One offset for the layout's one dynamic binding, the view uniform.
        const std::uint32_t offsets[] = {offset.offset};
        pass->set_bind_group(0, bind_group.gpu(), offsets);
      } else {
        // The direct layout has no dynamic binding, so passing an offset here would be a
        // validation error.
        pass->set_bind_group(0, bind_group.gpu());
      }
      // Rounds up to groups of 64 items: 1 and 64 items give one group, 65 give two, 130 give
      // three. The shader's workgroup size must match, and its last group may have invocations
      // without an item.
      pass->dispatch_workgroups(std::uint32_t((count + 63) / 64));
    }
  }
  // The pass must end before the encoder can record anything else. It is empty when no view had
  // work.
  if (pass) pass->end();
  return {};
}

// Belongs in the finish stage, since it needs the render device and the support resource to exist
// already.
void finish_gpu_preprocessing(quorvel_app::App& app, bool build_instances_on_gpu) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  const auto* support = world.get_resource<quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport>();
  // Tested before the switch, so a missing support resource stops the program even when building
  // on the GPU is turned off.
  if (!support) {
    quorvel_render::render_asset::detail::panic_missing_resource(
        quorvel_utils::type_path<quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport>());
  }
  // Turned off or unsupported, nothing is added: no node, no pipelines and no systems.
  if (!build_instances_on_gpu || !support->is_available()) return;
  // Made first: its query registers the view components in the render world.
  GpuPreprocessNode node(world);
  auto& graph = world.resource<quorvel_render::render_graph::RenderGraph>();
  graph.add_node(GpuPreprocessLabel{}, std::move(node));
  const auto driver = quorvel_render::camera::camera_driver_node::CameraDriverLabel{}.intern();
  // The camera driver draws with the uniforms this node writes, so the node has to come first. The
  // edge is added only when the graph has a driver, as an edge needs both ends.
  if (graph.get_node_state(driver).is_ok()) graph.add_node_edge(GpuPreprocessLabel{}.intern(), driver);
  world.insert_resource(PreprocessPipelines::build(world.resource<quorvel_render::renderer::RenderDevice>()));
  world.insert_resource(SpecializedPreprocessPipelines{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::render_app::RenderSystemSet;
  // The bind group system takes the instance buffers as a required resource, so it runs only when
  // they exist. The culling records are written in the flush set, ahead of the bind groups that
  // refer to their buffer.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&prepare_preprocess_pipelines>()).in_set(Set(Set::Value::Prepare)),
          SystemConfigs(make_system<&prepare_preprocess_bind_groups>())
              .in_set(Set(Set::Value::PrepareBindGroups))
              .run_if(make_system<&quorvel_render::batching::resource_exists<mesh::MeshBatchedInstanceBuffers>>()),
          SystemConfigs(make_system<&mesh::write_mesh_culling_data_buffer>())
              .in_set(Set(Set::Value::PrepareResourcesFlush))));
}

}  // namespace quorvel_pbr::render::gpu_preprocess
