/*
 * Spreads the work over set-up and frame. Building the plugin loads the shader and adds the
 * texture system; finishing it creates the pipeline resource, which needs the render device and
 * pipeline cache to exist. In each frame the system attaches a depth texture to every deferred
 * view with a known size, and the node then draws into it from the view's pass-id texture. The
 * node skips its draw while the pipeline is not ready, so a frame may pass without the copy.
 */
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/view.hpp"

namespace quorvel_core_pipeline::deferred::copy_lighting_id {

using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::renderer::RenderDevice;

// Embedded by the build from copy_deferred_lighting_id.wgsl.
extern const std::string_view COPY_DEFERRED_LIGHTING_ID_WGSL;

namespace {


// The plugin loads the shader under this id and the pipeline refers to it by a weak handle, so
// both must go through here to meet at the same asset.
quorvel_asset::id::AssetId<quorvel_render::render_resource::shader::Shader> shader_id() {
  return quorvel_asset::id::AssetId<quorvel_render::render_resource::shader::Shader>(
      COPY_DEFERRED_LIGHTING_ID_SHADER_UUID);
}

// Panics with the type's name when the resource is absent, so callers get a reference without a
// null check.
template <class R>
R& require(World& world) {
  R* r = world.get_resource_mut<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}

}  // namespace

std::string_view copy_deferred_lighting_id_wgsl() { return COPY_DEFERRED_LIGHTING_ID_WGSL; }

// The device and the pipeline cache must already be in the world, or this panics. The pipeline is
// only queued here; the node later looks it up by the id that is kept.
CopyDeferredLightingIdPipeline CopyDeferredLightingIdPipeline::from_world(World& render_world) {
  const RenderDevice& device = require<RenderDevice>(render_world);
  gpu::BindGroupLayoutDescriptor layout_desc;
  layout_desc.label = "copy_deferred_lighting_id_bind_group_layout";
  // The ids are unsigned integers, which cannot be filtered, so the layout has a texture and no
  // sampler. Slot 0 must agree with the bind group built in the node and with the shader.
  layout_desc.entries.push_back(gpu::BindGroupLayoutEntry::texture_entry(
      0, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Uint, gpu::TextureViewDimension::D2, false));
  CopyDeferredLightingIdPipeline out;
  out.bind_group_layout = device.create_bind_group_layout(layout_desc);

  RenderPipelineDescriptor desc;
  desc.label = "copy_deferred_lighting_id_pipeline";
  desc.layout = {out.bind_group_layout};
  desc.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  // No colour targets are given, to match a pass that has only a depth attachment.
  desc.fragment =
      quorvel_render::render_resource::pipeline::FragmentState{ShaderHandle::weak(shader_id()), {}, "fragment", {}};
  gpu::DepthStencilState depth;
  // Must equal the format of the texture made below, or the pipeline does not fit the pass.
  // Sixteen bits hold id / 255 exactly: 65535 / 255 is 257, so id 1 is stored as 257 and id 255 as
  // 65535.
  depth.format = gpu::TextureFormat::Depth16Unorm;
  depth.depth_write_enabled = true;
  // Every fragment has to write its value whatever depth is there already. With a Less test
  // against the clear value of 0 nothing would pass.
  depth.depth_compare = gpu::CompareFunction::Always;
  desc.depth_stencil = depth;
  desc.zero_initialize_workgroup_memory = false;
  out.cached_pipeline = require<PipelineCache>(render_world).queue_render_pipeline(std::move(desc));
  return out;
}

void prepare_deferred_lighting_id_textures(
    quorvel_ecs::Commands commands, quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> cache,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&>,
                       quorvel_ecs::query::filter::With<prepass::DeferredPrepass>>
        views,
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::query::filter::With<DeferredLightingIdDepthTexture>,
                                                       quorvel_ecs::query::filter::Without<prepass::DeferredPrepass>>>
        former_views) {
  // The component stays on the view between frames unless it is removed. Extraction takes the
  // marker off the view when the camera drops it, and this query then finds what is left over.
  for (quorvel_ecs::Entity entity : former_views)
    commands.entity(entity).remove<std::tuple<DeferredLightingIdDepthTexture>>();
  for (auto [entity, camera] : views) {
    if (!camera.physical_target_size) continue;
    gpu::TextureDescriptor d;
    d.label = "deferred_lighting_id_depth_texture_a";
    d.size = {camera.physical_target_size->x, camera.physical_target_size->y, 1};
    d.mip_level_count = 1;
    d.sample_count = 1;
    d.dimension = gpu::TextureDimension::D2;
    d.format = gpu::TextureFormat::Depth16Unorm;
    // RENDER_ATTACHMENT is for the node's pass and COPY_SRC lets the result be copied on. Without
    // TEXTURE_BINDING a shader cannot sample this texture.
    d.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
    auto made = quorvel_render::view::view_texture(commands, *cache, *device, entity, d, "lighting-id depth texture");
    // The result is empty when no texture could be made, and the view then gets no new component.
    if (made) commands.entity(entity).insert(DeferredLightingIdDepthTexture{std::move(*made)});
  }
}

NodeResult CopyDeferredLightingIdNode::run(RenderGraphContext& graph, RenderContext& render_context,
                                           quorvel_render::render_graph::ViewQueryItem<CopyDeferredLightingIdNode> view,
                                           const World& world) const {
  (void)graph;
  // The target is not used for drawing; naming it in the query limits the node to views that have
  // one.
  const auto& [target, textures, depth_texture] = view;
  (void)target;
  const auto& copy = render_world::require<CopyDeferredLightingIdPipeline>(world);
  const auto& cache = render_world::require<PipelineCache>(world);
  const auto* pipeline = cache.get_render_pipeline(copy.cached_pipeline);
  // A queued pipeline may take some frames to become ready. Returning an empty result lets the
  // rest of the graph go on meanwhile.
  if (!pipeline) return {};
  // The id texture is optional among the prepass textures, and without it there is nothing to
  // copy.
  if (!textures.deferred_lighting_pass_id) return {};

  gpu::BindGroupDescriptor bind_desc;
  bind_desc.label = "copy_deferred_lighting_id_bind_group";
  bind_desc.layout = copy.bind_group_layout.gpu();
  // The bind group is built on every run because it refers to the id texture this particular view
  // has now.
  bind_desc.entries.push_back({0, textures.deferred_lighting_pass_id->texture.default_view.gpu()});
  auto bind_group = render_context.render_device().create_bind_group(bind_desc);

  gpu::RenderPassDescriptor pass_desc;
  pass_desc.label = "copy_deferred_lighting_id_pass";
  gpu::RenderPassDepthStencilAttachment depth;
  depth.view = depth_texture.depth_texture.default_view.gpu();
  // The draw covers the whole view, so old contents need not be loaded.
  depth.depth_load = gpu::LoadOp::Clear;
  depth.depth_clear_value = 0.0f;
  depth.depth_store = gpu::StoreOp::Store;
  pass_desc.depth_stencil_attachment = depth;
  auto pass = render_context.begin_tracked_render_pass(pass_desc);
  pass.set_render_pipeline(*pipeline);
  pass.set_bind_group(0, bind_group);
  // Three vertices make one triangle that covers the screen. The vertex stage derives the
  // positions itself, so no vertex buffer is set.
  pass.draw(3, 1);
  pass.end();
  return {};
}

void CopyDeferredLightingIdPlugin::build(quorvel_app::App& app) {
  quorvel_render::render_resource::shader::load_internal_shader(
      app, shader_id(), "engine/quorvel_core_pipeline/deferred/copy_lighting_id.cpp", "copy_deferred_lighting_id.wgsl",
      COPY_DEFERRED_LIGHTING_ID_WGSL);
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app the shader is still loaded, but no system is added.
  if (!render) return;
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_render::render_app::RenderSystemSet;
  // Has to run before the render graph, since the node's query matches only views that carry the
  // texture component.
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs(quorvel_ecs::system::make_system<&prepare_deferred_lighting_id_textures>())
                          .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources)));
}

void CopyDeferredLightingIdPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  World& world = render->world();
  // A pipeline resource that is already there is kept, so the pipeline is not queued a second
  // time.
  if (!world.contains_resource<CopyDeferredLightingIdPipeline>())
    world.insert_resource(CopyDeferredLightingIdPipeline::from_world(world));
}

}  // namespace quorvel_core_pipeline::deferred::copy_lighting_id
