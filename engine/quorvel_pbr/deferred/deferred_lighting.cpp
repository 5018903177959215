/*
 * Picks a render pipeline for each deferred 3D view and records the full-screen pass that lights
 * it. Two `PostUpdate` systems in the main world complete deferred cameras with a pass id and a
 * depth prepass, and the id is extracted and written to a uniform buffer. In the render world a
 * view's components are folded into a `MeshVariantKey`, the key is specialized into a pipeline,
 * and the pipeline's id is stored on the view entity, where the graph node finds it. The layout
 * shared by the specializer and the node is made in `finish`, so both need `finish` to have run.
 */
#include "quorvel_pbr/deferred/deferred_lighting.hpp"

#include <utility>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_pbr::deferred {

extern const std::string_view DEFERRED_LIGHTING_WGSL;
std::string_view deferred_lighting_wgsl() { return DEFERRED_LIGHTING_WGSL; }

namespace {
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::ShaderDefVal;
using K = MeshVariantKey;

// Borrows a resource the caller cannot work without. If it is missing, the program stops with the
// type's name instead of dereferencing null.
template <class R>
const R& require(const World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}
}  // namespace

void PbrDeferredLightingDepthId::write(std::span<std::byte> out) const {
  namespace gr = quorvel_render::render_resource::gpu_record;
  static constexpr gr::Field kFields[] = {{"depth_id", gr::Type::U32}};
  static constexpr gr::Record kRecord{"PbrDeferredLightingDepthId", kFields};
  // The layout entry and the node's buffer binding both use `UNIFORM_SIZE`, so a field added to
  // the record without changing that constant stops the build here.
  static_assert(gr::size_of(kRecord, gr::Space::Uniform) == UNIFORM_SIZE);
  gr::Writer(kRecord, gr::Space::Uniform, out).u32(depth_id);
}

void insert_deferred_lighting_pass_id_component(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::With<quorvel_core_pipeline::prepass::DeferredPrepass>,
                                                       quorvel_ecs::Without<PbrDeferredLightingDepthId>>>
        cameras) {
  // The `Without` filter keeps an id that was set by hand: a camera carrying id 7 is not matched
  // and stays at 7.
  for (quorvel_ecs::Entity camera : cameras) commands.entity(camera).insert(std::tuple{PbrDeferredLightingDepthId{1}});
}

void add_deferred_depth_prepass(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Query<quorvel_ecs::Entity,
                       std::tuple<quorvel_ecs::With<quorvel_render::camera::Camera>,
                                  quorvel_ecs::With<quorvel_core_pipeline::prepass::DeferredPrepass>,
                                  quorvel_ecs::Without<quorvel_core_pipeline::prepass::DepthPrepass>>>
        cameras) {
  // Once inserted, `DepthPrepass` takes the camera out of this query, so the warning does not
  // repeat each frame; it returns only if the component is removed again.
  for (quorvel_ecs::Entity camera : cameras) {
    QUORVEL_WARN("quorvel_pbr::deferred", "Camera ", camera.to_string(),
                 " has `DeferredPrepass` without `DepthPrepass`, which deferred lighting needs; it has been given "
                 "`DepthPrepass`.");
    commands.entity(camera).insert(std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{}});
  }
}

// Takes its own copy of the `MeshPipeline`, because the member is held by value. Replacing that
// resource later does not change the layouts used here.
DeferredLightingLayout DeferredLightingLayout::from_world(World& render_world) {
  const auto& device = require<quorvel_render::renderer::RenderDevice>(render_world);
  const auto& mesh_pipeline = require<quorvel_pbr::render::mesh_pipeline::MeshPipeline>(render_world);
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "deferred_lighting_layout";
  // The binding has no dynamic offset, so the node must put the view's offset in the buffer
  // binding itself. The vertex stage needs access as well, since the triangle's depth comes from
  // the id.
  desc.entries = {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT, false,
                                                     PbrDeferredLightingDepthId::UNIFORM_SIZE)};
  return DeferredLightingLayout{mesh_pipeline, device.create_bind_group_layout(desc)};
}

// Folds the features into one key, starting from the HDR bit. `specialize` sees nothing of the
// view but this key, so a feature that changes the shader or the layout must leave a bit here, or
// views that differ in it would get the same pipeline.
MeshVariantKey deferred_lighting_key(const DeferredViewFeatures& view) {
  K key = K::from_hdr(view.hdr);
  if (view.normal_prepass) key = key.with(K::NORMAL_PREPASS);
  if (view.depth_prepass) key = key.with(K::DEPTH_PREPASS);
  if (view.motion_vector_prepass) key = key.with(K::MOTION_VECTOR_PREPASS);
  key = key.with(K::DEFERRED_PREPASS);
  // Only a view without HDR tonemaps in this pass. HDR views that differ just in tonemapping or
  // dithering therefore get equal keys.
  if (!view.hdr) {
    if (view.tonemapping) {
      key = key.with(K::TONEMAP_IN_SHADER) | K::from_tonemap_method(std::uint32_t(*view.tonemapping));
    }
    // Set without tonemapping too; the definition follows only with it.
    if (view.deband_dither && *view.deband_dither == quorvel_core_pipeline::tonemapping::DebandDither::Enabled) {
      key = key.with(K::DEBAND_DITHER);
    }
  }
  if (view.ssao) key = key.with(K::SCREEN_SPACE_AMBIENT_OCCLUSION);
  if (view.ssr) key = key.with(K::SCREEN_SPACE_REFLECTIONS);
  if (view.environment_map) key = key.with(K::ENVIRONMENT_MAP);
  if (view.irradiance_volume) key = key.with(K::IRRADIANCE_VOLUME);
  if (view.oit) key = key.with(K::OIT_ENABLED);
  // These bits are inverted: a set bit says that a kind is absent, and a null `light_views` sets
  // none of them. Lights and their shadows are separate, so a view with `point_lights` but no
  // `point` gets `NO_POINT_SHADOW_MAPS` and not `NO_POINT_LIGHTS`.
  if (view.light_views) {
    if (!view.light_views->point) key = key.with(K::NO_POINT_SHADOW_MAPS);
    if (!view.light_views->spot) key = key.with(K::NO_SPOT_SHADOW_MAPS);
    if (!view.light_views->directional) key = key.with(K::NO_DIRECTIONAL_SHADOW_MAPS);
    if (!view.light_views->soft) key = key.with(K::NO_SOFT_SHADOWS);
    if (!view.light_views->point_lights) key = key.with(K::NO_POINT_LIGHTS);
    if (!view.light_views->spot_lights) key = key.with(K::NO_SPOT_LIGHTS);
  }
  key = key | K::from_distance_fog_mode(quorvel_pbr::render::fog::GpuFog::from(view.distance_fog).mode);
  // A view without the component is keyed as Gaussian, exactly like one that asks for Gaussian, so
  // the two do not cause separate variants.
  const auto filter = view.shadow_filter ? *view.shadow_filter : quorvel_pbr::light::ShadowFilteringMethod::Gaussian;
  return key | K::from_shadow_filter(std::uint32_t(filter));
}

// The descriptor depends only on the key and on this layout's members, which is what lets views
// with equal keys use one pipeline.
RenderPipelineDescriptor DeferredLightingLayout::specialize(MeshVariantKey key) const {
  std::vector<ShaderDefVal> defs;
  defs.emplace_back("DEFERRED_LIGHTING_PIPELINE");
  if (key.has(K::TONEMAP_IN_SHADER)) {
    defs.emplace_back("TONEMAP_IN_SHADER");
    // The shader receives these two numbers as binding slots. Group 1 has a single entry at
    // binding 0, so they must match the slots of the view layout in group 0.
    defs.push_back(ShaderDefVal::UInt("TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", 23));
    defs.push_back(ShaderDefVal::UInt("TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", 24));
    // Undoes the cast in `deferred_lighting_key`: the enumerator's number travels through the
    // key's tonemap bits and must come back unchanged to select the right definition.
    const auto method = quorvel_core_pipeline::tonemapping::Tonemapping(key.tonemap_method());
    defs.emplace_back(std::string(quorvel_core_pipeline::tonemapping::tonemapping_define(method)));
    if (key.has(K::DEBAND_DITHER)) defs.emplace_back("DEBAND_DITHER");
  }
  if (key.has(K::SCREEN_SPACE_AMBIENT_OCCLUSION)) defs.emplace_back("SCREEN_SPACE_AMBIENT_OCCLUSION");
  if (key.has(K::ENVIRONMENT_MAP)) defs.emplace_back("ENVIRONMENT_MAP");
  if (key.has(K::IRRADIANCE_VOLUME)) defs.emplace_back("IRRADIANCE_VOLUME");
  if (key.has(K::NORMAL_PREPASS)) defs.emplace_back("NORMAL_PREPASS");
  if (key.has(K::DEPTH_PREPASS)) defs.emplace_back("DEPTH_PREPASS");
  if (key.has(K::MOTION_VECTOR_PREPASS)) defs.emplace_back("MOTION_VECTOR_PREPASS");
  if (key.has(K::SCREEN_SPACE_REFLECTIONS)) defs.emplace_back("SCREEN_SPACE_REFLECTIONS");
  defs.emplace_back("DEFERRED_PREPASS");
  quorvel_pbr::render::mesh_pipeline::push_view_lighting_defs(key, defs);
  // The view layout binds the probe textures as the mesh pipeline does: as arrays where the
  // device allows them, and the irradiance volume always. Without these the environment-map
  // and irradiance-volume variants would not match the layout or not compile at all.
  if (mesh_pipeline.texture_arrays_supported) defs.emplace_back("MULTIPLE_LIGHT_PROBES_IN_ARRAY");
  defs.emplace_back("IRRADIANCE_VOLUMES_ARE_USABLE");

  using quorvel_pbr::render::mesh_pipeline_key::MeshViewLayoutIndex;
  // A weak handle does not keep the shader asset alive. It resolves to the text that `build` loads
  // under the same id, so both places must go on using `DEFERRED_LIGHTING_SHADER`.
  const ShaderHandle shader =
      ShaderHandle::weak(quorvel_render::render_resource::shader::internal_shader_id(DEFERRED_LIGHTING_SHADER));
  RenderPipelineDescriptor d;
  d.label = "deferred_lighting_pipeline";
  // Position in this list is the group index: the view's bindings are group 0 and the pass id is
  // group 1, as `run` sets them. The view layout is chosen from the same key as the definitions,
  // so that the shader's declarations and the layout agree.
  d.layout = {mesh_pipeline.view_layout(MeshViewLayoutIndex::from_key(key)), pass_id_layout};
  // The vertex stage copies `defs` and the fragment stage moves it below. The copy has to come
  // first, or this stage would receive a moved-from list.
  d.vertex = {shader, defs, "vertex", {}};
  const gpu::TextureFormat format =
      key.has(K::HDR) ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
  // There is no blend state, so a lit pixel replaces what the target held. The format must be that
  // of the view's main texture, which is why it follows the HDR bit.
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      shader, std::move(defs), "fragment", {gpu::ColorTargetState{format, std::nullopt, gpu::ColorWrites::ALL}}};
  // The format has to match the id depth texture attached in `run`. With writes off, the pass only
  // compares against the stored ids, and the zero stencil masks leave stencil out of it.
  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth16Unorm;
  depth.depth_write_enabled = false;
  depth.depth_compare = gpu::CompareFunction::Equal;
  depth.stencil.read_mask = 0;
  depth.stencil.write_mask = 0;
  d.depth_stencil = depth;
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// Builds the key of each deferred view anew on every run, so a changed setting, such as HDR being
// switched on, reaches the view as a different pipeline id that overwrites the old one.
void prepare_deferred_lighting_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedDeferredLightingPipelines> pipelines,
    quorvel_ecs::Res<DeferredLightingLayout> layout, DeferredLightingViews views, FormerDeferredViews former_views) {
  // One query excludes `DeferredPrepass` and the other requires it, so no entity is in both and
  // this removal cannot clash with an insertion below.
  for (quorvel_ecs::Entity entity : former_views)
    commands.entity(entity).remove<std::tuple<DeferredLightingPipeline>>();
  // The names bind by position to the tuple in `DeferredLightingViews`. Several neighbours are
  // plain flags, so swapping two of them would still compile and give the wrong key.
  for (auto [entity, view, tonemapping, dither, shadow_filter, ssr, normal, depth, motion, environment_map, irradiance,
             light_views, ssao, distance_fog, oit] : views) {
    DeferredViewFeatures f;
    f.hdr = view.hdr;
    f.tonemapping = tonemapping;
    f.deband_dither = dither;
    f.shadow_filter = shadow_filter;
    f.ssr = ssr;
    f.ssao = ssao;
    f.normal_prepass = normal;
    f.depth_prepass = depth;
    f.motion_vector_prepass = motion;
    f.environment_map = environment_map;
    f.irradiance_volume = irradiance;
    f.light_views = light_views;
    f.distance_fog = distance_fog;
    f.oit = oit;
    const auto id = pipelines->specialize(*cache, *layout, deferred_lighting_key(f));
    commands.entity(entity).insert(std::tuple{DeferredLightingPipeline{id}});
  }
}

// Each early return yields an empty result, not an error, and comes before the render pass is
// begun, so a skipped view has no attachment loaded, cleared or discarded by this node.
quorvel_render::render_graph::NodeResult DeferredOpaquePass3dPbrLightingNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph,
    quorvel_render::renderer::render_context::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<DeferredOpaquePass3dPbrLightingNode> view, const World& world) const {
  const auto& [mesh_view, target, id_depth, pipeline_id, pass_id_index] = view;
  const auto offsets = quorvel_pbr::render::mesh_view_bind_group::mesh_view_offsets(world, graph.view_entity(), mesh_view);
  if (!offsets) return {};
  const auto& cache = require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  const auto& layout = require<DeferredLightingLayout>(world);
  const auto* pipeline = cache.get_render_pipeline(pipeline_id.pipeline_id);
  if (!pipeline) return {};
  const auto& pass_ids = require<quorvel_render::render_resource::ComponentUniforms<PbrDeferredLightingDepthId>>(world);
  if (!pass_ids.buffer || !pass_id_index) return {};

  // Each view reads its own id: the record at the view's offset, not the buffer's first.
  gpu::BindGroupDescriptor bind_desc;
  bind_desc.label = "deferred_lighting_layout_group_1";
  bind_desc.layout = layout.pass_id_layout.gpu();
  // The offset is fixed in the binding, so the bind group is made for this view and set without
  // dynamic offsets. An `index` of 256, for example, binds bytes 256 to 259.
  bind_desc.entries = {
      {0, gpu::BufferBinding{pass_ids.buffer->gpu(), pass_id_index->index, PbrDeferredLightingDepthId::UNIFORM_SIZE}}};
  auto bind_group = render_context.render_device().create_bind_group(bind_desc);

  gpu::RenderPassDescriptor pass_desc;
  pass_desc.label = "deferred_lighting_pass";
  pass_desc.color_attachments = {target.get_color_attachment()};
  gpu::RenderPassDepthStencilAttachment depth;
  depth.view = id_depth.depth_texture.default_view.gpu();
  // Loading keeps the ids already in the texture; a clear would destroy what the equal test
  // compares with. Discarding afterwards means that no later pass may rely on its contents.
  depth.depth_load = gpu::LoadOp::Load;
  depth.depth_store = gpu::StoreOp::Discard;
  pass_desc.depth_stencil_attachment = depth;
  auto pass = render_context.begin_tracked_render_pass(pass_desc);
  pass.set_render_pipeline(*pipeline);
  pass.set_bind_group(0, mesh_view.value, offsets->span());
  pass.set_bind_group(1, bind_group);
  // No vertex buffer is set and the pipeline declares none, so the vertex stage must work out the
  // three corners from the vertex index.
  pass.draw(3, 1);
  pass.end();
  return {};
}

// Sets up the main world first and returns early when there is no render app, so the camera
// systems and the component's extraction are registered either way.
void DeferredPbrLightingPlugin::build(quorvel_app::App& app) {
  app.add_plugins(quorvel_render::ExtractComponentPlugin<PbrDeferredLightingDepthId>{});
  app.add_plugins(quorvel_render::render_resource::UniformComponentPlugin<PbrDeferredLightingDepthId>{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  // These two systems have no order between them and need none: neither one filters on the
  // component that the other inserts.
  app.add_systems(quorvel_app::PostUpdate{}, SystemConfigs(make_system<&insert_deferred_lighting_pass_id_component>()));
  app.add_systems(quorvel_app::PostUpdate{}, SystemConfigs(make_system<&add_deferred_depth_prepass>()));
  if (app.world().contains_resource<quorvel_asset::Assets<quorvel_render::render_resource::shader::Shader>>()) {
    quorvel_render::render_resource::shader::load_internal_shader(
        app, quorvel_render::render_resource::shader::internal_shader_id(DEFERRED_LIGHTING_SHADER),
        "engine/quorvel_pbr/deferred/deferred_lighting.cpp", "deferred_lighting.wgsl", DEFERRED_LIGHTING_WGSL);
  }
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  World& world = render->world();
  if (!world.contains_resource<SpecializedDeferredLightingPipelines>()) {
    world.insert_resource(SpecializedDeferredLightingPipelines{});
  }
  using Set = quorvel_render::RenderSystemSet;
  // This system takes `DeferredLightingLayout` as a resource, which `finish` inserts, so the
  // render schedule must not run before then.
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs(make_system<&prepare_deferred_lighting_pipelines>()).in_set(Set(Set::Value::Prepare)));

  namespace rg = quorvel_render::render_graph;
  // A render world without a graph (a bare extraction test) has no passes to order.
  if (!world.get_resource<rg::RenderGraph>()) return;
  using quorvel_core_pipeline::core_3d::labels::Core3d;
  using quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel;
  using quorvel_core_pipeline::core_3d::labels::node_3d;
  const rg::NodeLabel label = PbrNodeLabel(PbrNodeLabel::Value::DeferredLightingPass).intern();
  rg::add_render_graph_node<rg::ViewNodeRunner<DeferredOpaquePass3dPbrLightingNode>>(*render, Core3d{}.intern(), label);
  // The edges put lighting between the start of the main pass and the opaque pass, so forward
  // opaque meshes are drawn into a target that already holds the lit deferred pixels.
  rg::add_render_graph_edges(*render, Core3d{}.intern(),
                             {node_3d(Core3dNodeLabel::Value::StartMainPass), label,
                              node_3d(Core3dNodeLabel::Value::MainOpaquePass)});
}

// The layout waits until here because `from_world` stops the program without a `RenderDevice` and
// a `MeshPipeline`, which need not exist while plugins are still being built. A layout already in
// the world is kept.
void DeferredPbrLightingPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  World& world = render->world();
  if (!world.contains_resource<DeferredLightingLayout>()) world.insert_resource(DeferredLightingLayout::from_world(world));
}

}  // namespace quorvel_pbr::deferred
