/*
 * Sets up the GPU state of a full-screen pass that resolves order-independent transparency: its
 * shader, two bind group layouts, a pipeline for each view and one bind group for the stored
 * fragments. The plugin's build step registers the shader; its finish step checks the GPU, then
 * adds two systems to the render app along with the layout resource they both read. On each run
 * the queue system gives views with transparency settings a pipeline id, and the prepare system
 * binds the view uniforms and the fragment buffers. The layouts link the two halves, since
 * pipeline and bind group must be made from the same one.
 */
#include "quorvel_core_pipeline/oit/resolve/resolve.hpp"

#include <unordered_set>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_core_pipeline::oit::resolve {

using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;

// Makes layouts only; pipelines come later, when a view's key is known. A render world without a
// RenderDevice stops the program here.
OitResolvePipeline OitResolvePipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  using E = gpu::BindGroupLayoutEntry;
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  OitResolvePipeline p;
  p.resolve_bind_group_layout = device->create_bind_group_layout(
      {"oit_resolve_bind_group_layout",
       {E::uniform(0, fragment, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE),
        E::storage(1, fragment, false), E::storage(2, fragment, false)}});
  // Kept in a group of its own, because the bind group built by prepare_oit_resolve_bind_group
  // holds buffers only.
  p.depth_bind_group_layout = device->create_bind_group_layout(
      {"oit_depth_bind_group_layout", {E::texture_entry(0, fragment, gpu::TextureSampleType::Depth)}});
  return p;
}

// Turns a key into a full pipeline description without touching the GPU. Whatever varies between
// views here has to be part of the key, or the queue system would go on using a stale pipeline.
RenderPipelineDescriptor specialize_oit_resolve_pipeline(const OitResolvePipeline& pipeline,
                                                         const OitResolvePipelineKey& key) {
  RenderPipelineDescriptor d;
  d.label = "oit_resolve_pipeline";
  // The position in this list is the group index in the shader: the buffers are group 0, the depth
  // texture is group 1.
  d.layout = {pipeline.resolve_bind_group_layout, pipeline.depth_bind_group_layout};
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  // Blending for colour already multiplied by its alpha: result = source + destination * (1 -
  // source alpha). A source of 0.5 with alpha 0.5 over a destination of 1.0 gives 0.5 + 1.0 * 0.5
  // = 1.0.
  const gpu::BlendComponent over{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  // The layer count is compiled into the shader as a definition, so views with different counts
  // need different pipelines. The target format follows the view's HDR flag, as a pipeline can
  // only draw to attachments of its own format.
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      ShaderHandle::weak(internal_shader_id(OIT_RESOLVE_SHADER_HANDLE)),
      {ShaderDefVal::UInt("LAYER_COUNT", std::uint32_t(key.layer_count))},
      "fragment",
      {gpu::ColorTargetState{key.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb,
                             gpu::BlendState{over, over}, gpu::ColorWrites::ALL}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// The cache is local to this system and survives between runs, which is what lets an unchanged
// view skip building and queueing a descriptor.
void queue_oit_resolve_pipeline(quorvel_ecs::Commands commands,
                                quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                                quorvel_ecs::Res<OitResolvePipeline> resolve_pipeline, OitResolveViewQuery views,
                                quorvel_ecs::Local<OitResolvePipelineCache> cached) {
  std::unordered_set<quorvel_ecs::Entity, quorvel_ecs::entity::EntityHash> seen;
  for (auto [entity, view, settings] : views) {
    seen.insert(entity);
    const OitResolvePipelineKey key{view.hdr, settings.layer_count};
    auto it = cached->views.find(entity);
    // Both fields must match. A view that goes from {hdr false, 8 layers} to {hdr true, 8 layers}
    // misses here and is queued again.
    if (it != cached->views.end() && it->second.first == key) {
      // The component is inserted on a hit too, so the view has its id after every run, whether or
      // not the component was still there.
      commands.entity(entity).insert(std::tuple{OitResolvePipelineId{it->second.second}});
      continue;
    }
    const auto id = cache->queue_render_pipeline(specialize_oit_resolve_pipeline(*resolve_pipeline, key));
    commands.entity(entity).insert(std::tuple{OitResolvePipelineId{id}});
    // Overwrites the view's old pair after a key change, so the map holds at most one entry per
    // view.
    cached->views.insert_or_assign(entity, std::pair{key, id});
  }
  // Runs after the loop, once all current views are known. Without it the map would keep entries
  // for views that are gone or lost their settings; a view that comes back later is simply queued
  // again.
  std::erase_if(cached->views, [&](const auto& entry) { return !seen.contains(entry.first); });
}

void prepare_oit_resolve_bind_group(quorvel_ecs::Commands commands, quorvel_ecs::Res<OitResolvePipeline> resolve_pipeline,
                                    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                                    quorvel_ecs::Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
                                    quorvel_ecs::Res<OitBuffers> buffers) {
  const auto& view = view_uniforms->uniforms.buffer;
  const auto& layers = buffers->layers.buffer;
  const auto& layer_ids = buffers->layer_ids.buffer;
  // With one of the three buffers absent, nothing is inserted and a bind group from an earlier run
  // stays as it was.
  if (!view || !layers || !layer_ids) return;
  gpu::BindGroupDescriptor desc;
  desc.label = "oit_resolve_bind_group";
  desc.layout = resolve_pipeline->resolve_bind_group_layout.gpu();
  // Binding 0 covers a single view record, the same size the layout declares, while the storage
  // bindings give no size and so reach to the end of their buffers.
  desc.entries = {{0, gpu::BufferBinding{view->gpu(), 0, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}},
                  {1, gpu::BufferBinding{layers->gpu(), 0, std::nullopt}},
                  {2, gpu::BufferBinding{layer_ids->gpu(), 0, std::nullopt}}};
  commands.insert_resource(OitResolveBindGroup{device->create_bind_group(desc)});
}

void OitResolvePlugin::build(quorvel_app::App& app) {
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(OIT_RESOLVE_SHADER_HANDLE), "engine/quorvel_core_pipeline/oit/resolve/resolve.cpp",
      "oit_resolve.wgsl", OIT_RESOLVE_WGSL);
}

// Needs the render device to be in the render world already, because from_world stops without it.
void OitResolvePlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // Returning here leaves out the systems and the resource together, so no view is given an
  // OitResolvePipelineId.
  if (!capabilities::has_downlevel(world, gpu::DownlevelFlags::FRAGMENT_WRITABLE_STORAGE)) {
    QUORVEL_WARN("quorvel_core_pipeline::oit::resolve", OIT_NOT_LOADED_WARNING);
    return;
  }
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::RenderSystemSet;
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs::group(
                          SystemConfigs(make_system<&queue_oit_resolve_pipeline>()).in_set(Set(Set::Value::Queue)),
                          SystemConfigs(make_system<&prepare_oit_resolve_bind_group>())
                              .in_set(Set(Set::Value::PrepareBindGroups))));
  // A pipeline resource that is already present is kept. Both systems take it as a required
  // parameter, so it has to exist before they first run.
  if (!world.contains_resource<OitResolvePipeline>()) world.insert_resource(OitResolvePipeline::from_world(world));
}

}  // namespace quorvel_core_pipeline::oit::resolve
