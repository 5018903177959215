/*
 * Sets up the anti-aliasing pass for the 3D and 2D graphs and chooses a pipeline for each enabled
 * view. Building the plugin loads the shader, has the camera settings extracted and places the
 * node in both graphs; finishing it creates the layout and sampler from the render device. During
 * Prepare, a system turns a view's settings and format into a key, specializes the pipeline and
 * stores its id on the view's entity, where the node finds it.
 */
#include "quorvel_core_pipeline/fxaa/fxaa.hpp"

#include <array>
#include <utility>
#include <vector>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/fxaa/node.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_core_pipeline::fxaa {

using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;

// The word is picked by the enum's numeric value, so the table must keep the enum's order: Ultra
// is 3 and gives "ULTRA". A value outside the table, such as 9, falls back to "HIGH", the level
// the settings default to.
std::string_view sensitivity_word(Sensitivity s) {
  constexpr std::array<std::string_view, 5> kWords = {"LOW", "MEDIUM", "HIGH", "ULTRA", "EXTREME"};
  const auto i = std::size_t(s);
  return i < kWords.size() ? kWords[i] : kWords[2];
}

FxaaPipeline FxaaPipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  // The layout and sampler cannot be made without a device, so a missing one panics, while missing
  // adapter info further down is tolerated.
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  using E = gpu::BindGroupLayoutEntry;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "fxaa_texture_bind_group_layout";
  // Bindings 0 and 1 must match the entries the node fills in when it builds its bind group. The
  // sampler below filters linearly, which needs a filterable texture type and a Filtering sampler
  // binding.
  desc.entries = {E::texture_entry(0, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Float),
                  E::sampler_entry(1, gpu::ShaderStages::FRAGMENT, gpu::SamplerBindingType::Filtering)};
  gpu::SamplerDescriptor sampler;
  sampler.mag_filter = gpu::FilterMode::Linear;
  sampler.min_filter = gpu::FilterMode::Linear;
  sampler.mipmap_filter = gpu::FilterMode::Linear;
  const auto* adapter = render_world.get_resource<quorvel_render::renderer::RenderAdapterInfo>();
  // Without adapter info the last field is false, and the node then records its pass at once
  // instead of deferring it.
  return FxaaPipeline{device->create_bind_group_layout(desc), device->create_sampler(sampler),
                      adapter && stores_half_toward_zero(adapter->info)};
}


RenderPipelineDescriptor FxaaPipeline::specialize(const FxaaPipelineKey& key) const {
  RenderPipelineDescriptor d;
  d.label = "fxaa";
  d.layout = {texture_bind_group};
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  // The two thresholds become separate definitions: High with a minimum of Ultra gives
  // "EDGE_THRESH_HIGH" and "EDGE_THRESH_MIN_ULTRA". The shader has to know every word that
  // sensitivity_word can return.
  std::vector<quorvel_render::render_resource::pipeline::ShaderDefVal> defs{
      std::string("EDGE_THRESH_") + std::string(sensitivity_word(key.edge_threshold)),
      std::string("EDGE_THRESH_MIN_") + std::string(sensitivity_word(key.edge_threshold_min))};
  if (key.quad_swap) defs.emplace_back("QUAD_SWAP");
  if (key.output) defs.emplace_back("HALF_TOWARD_ZERO");
  // With an output set, its format and blend state replace texture_format as the target, so a key
  // whose texture_format is Rgba16Float can still draw into an 8-bit output. Without one, the pass
  // overwrites a main texture with no blending.
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      ShaderHandle::weak(internal_shader_id(FXAA_SHADER_HANDLE)),
      std::move(defs),
      "fragment",
      {key.output ? gpu::ColorTargetState{key.output->target_format, key.output->blend, gpu::ColorWrites::ALL}
                  : gpu::ColorTargetState{key.texture_format, std::nullopt, gpu::ColorWrites::ALL}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void prepare_fxaa_pipelines(quorvel_ecs::Commands commands,
                            quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                            quorvel_ecs::ResMut<SpecializedFxaaPipelines> pipelines,
                            quorvel_ecs::Res<FxaaPipeline> fxaa_pipeline, FxaaViewQuery views) {
  const bool quad_swap = capabilities::offers_quad_swaps(*cache);
  // A disabled view is skipped, so this system gives it no CameraFxaaPipeline, a component the
  // node's view query asks for.
  for (auto [entity, view, fxaa] : views) {
    if (!fxaa.enabled) continue;
    // The format has to match the main texture the pass will write: half float for HDR views,
    // 8-bit sRGB for the others. The output stays empty because the node fills it in later, once
    // the output's format and blend state are known.
    const FxaaPipelineKey key{fxaa.edge_threshold, fxaa.edge_threshold_min,
                              view.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb,
                              quad_swap, std::nullopt};
    // What is stored is an id, not a pipeline; the pipeline may not be ready yet, which the node
    // checks when it looks the id up.
    commands.entity(entity).insert(std::tuple{CameraFxaaPipeline{pipelines->specialize(*cache, *fxaa_pipeline, key)}});
  }
}

namespace {
void register_fxaa_types(quorvel_reflect::TypeRegistry& registry) {
  quorvel_reflect::register_type_into<Fxaa>(registry);
  quorvel_reflect::register_type_into<Sensitivity>(registry);
  registry.register_type_data<Fxaa>(quorvel_ecs::reflect::component::component_ops<Fxaa>());
}
}  // namespace

void FxaaPlugin::build(quorvel_app::App& app) {
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(FXAA_SHADER_HANDLE), "engine/quorvel_core_pipeline/fxaa/fxaa.cpp", "fxaa.wgsl",
      FXAA_WGSL);
  app.register_type_with(&register_fxaa_types);
  app.add_plugins(quorvel_render::extract_component::ExtractComponentPlugin<Fxaa>{});

  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app the shader and the reflected types stay registered, but no system or
  // graph node is added.
  if (!render) return;
  // The prepare system takes this resource mutably, so it is created along with the system.
  // FxaaPipeline, which that system also reads, follows in finish.
  render_world::init_empty<SpecializedFxaaPipelines>(*render);
  using Set = quorvel_render::RenderSystemSet;
  render->add_systems(quorvel_render::Render{},
                      quorvel_ecs::schedule::config::SystemConfigs(
                          quorvel_ecs::system::make_system<&prepare_fxaa_pipelines>())
                          .in_set(Set(Set::Value::Prepare)));

  namespace rg = quorvel_render::render_graph;
  using Node3d = core_3d::labels::Core3dNodeLabel::Value;
  using core_3d::labels::node_3d;
  const rg::SubGraphLabel graph_3d = core_3d::labels::Core3d{}.intern();
  rg::add_render_graph_node<rg::ViewNodeRunner<node::FxaaNode>>(*render, graph_3d, node_3d(Node3d::Fxaa));
  // The edges run the pass on tonemapped colour and before post-processing ends. The ordering call
  // after them settles its place among the anti-aliasing nodes.
  rg::add_render_graph_edges(*render, graph_3d,
                             {node_3d(Node3d::Tonemapping), node_3d(Node3d::Fxaa),
                              node_3d(Node3d::EndMainPassPostProcessing)});
  rg::order_render_graph_nodes(*render, graph_3d, core_3d::labels::anti_aliasing_order_3d());
  using core_2d::node_2d;
  using core_2d::Node2d;
  const rg::SubGraphLabel graph_2d = core_2d::Core2d{}.intern();
  // The 2D graph gets a node of its own, and with it a separate bind group cache and lock.
  rg::add_render_graph_node<rg::ViewNodeRunner<node::FxaaNode>>(*render, graph_2d, node_2d(Node2d::Fxaa));
  rg::add_render_graph_edges(*render, graph_2d,
                             {node_2d(Node2d::Tonemapping), node_2d(Node2d::Fxaa),
                              node_2d(Node2d::EndMainPassPostProcessing)});
  rg::order_render_graph_nodes(*render, graph_2d, core_2d::anti_aliasing_order_2d());
}

void FxaaPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // An FxaaPipeline already in the world is kept, so a repeated call does not replace the layout
  // that existing bind groups were made with.
  if (!world.contains_resource<FxaaPipeline>()) world.insert_resource(FxaaPipeline::from_world(world));
}

}  // namespace quorvel_core_pipeline::fxaa
