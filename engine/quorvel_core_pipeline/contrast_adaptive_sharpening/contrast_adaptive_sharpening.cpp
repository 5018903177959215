/*
 * Carries a camera's sharpening settings through to a render pipeline for its view. `extract_cas`
 * reduces the settings to a denoise switch and a uniform, and `prepare_cas_pipelines` turns the
 * switch, the view's HDR state and the quad-swap support into a pipeline id that the graph node
 * draws with. `CasPlugin::build` registers the shader, the extraction, the preparing system and a
 * node in both the 3D and the 2D graph. `finish` adds the shared layout and sampler, which need a
 * `RenderDevice` and which the preparing system takes as a resource, so it has to run before that
 * system does.
 */
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/contrast_adaptive_sharpening.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/contrast_adaptive_sharpening/node.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_core_pipeline::contrast_adaptive_sharpening {

using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;

// Copies four bytes in host byte order without looking at the size of `out`, which must hold at
// least `UNIFORM_SIZE` bytes.
void CasUniform::write(std::span<std::byte> out) const { std::memcpy(out.data(), &sharpness, sizeof(float)); }

std::optional<std::tuple<DenoiseCas, CasUniform>> extract_cas(const ContrastAdaptiveSharpening& settings) {
  // `!=` keeps a NaN strength on, where the clamp below makes it 0.
  if (!settings.enabled || settings.sharpening_strength == 0.0f) return std::nullopt;
  const float s = settings.sharpening_strength;
  // A strength of 1.7 becomes 1 and 0.6 stays as it is. A negative one, say -0.3, is not equal to
  // 0 and so got past the check above: it becomes 0 but still yields both components, and the view
  // keeps its pass.
  const float sharpness = s > 0.0f ? std::min(s, 1.0f) : 0.0f;
  return std::tuple{DenoiseCas{settings.denoise}, CasUniform{sharpness}};
}

// Stops the program, naming the type, when the world has no `RenderDevice`.
CasPipeline CasPipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  using E = gpu::BindGroupLayoutEntry;
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "sharpening_texture_bind_group_layout";
  // The binding numbers 0, 1 and 2 must agree with the shader and with the entries `CasNode::run`
  // fills in. The `true` gives the uniform a dynamic offset, which lets one bind group serve any
  // view's slot in the shared buffer; the node passes that offset when it binds.
  desc.entries = {E::texture_entry(0, fragment, gpu::TextureSampleType::Float),
                  E::sampler_entry(1, fragment, gpu::SamplerBindingType::Filtering),
                  E::uniform(2, fragment, true, CasUniform::UNIFORM_SIZE)};
  return CasPipeline{device->create_bind_group_layout(desc), device->create_sampler({})};
}

// Builds the descriptor from the key and the shared layout alone. Anything that changes the result
// must therefore be part of `CasPipelineKey`, including its equality and hash, or two different
// pipelines would count as the same.
RenderPipelineDescriptor CasPipeline::specialize(const CasPipelineKey& key) const {
  RenderPipelineDescriptor d;
  d.label = "contrast_adaptive_sharpening";
  d.layout = {texture_bind_group};
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  std::vector<quorvel_render::render_resource::pipeline::ShaderDefVal> defs;
  // A definition is present or absent, never set to false: a key with denoise on and quad swap off
  // gives just `RCAS_DENOISE`.
  if (key.denoise) defs.emplace_back("RCAS_DENOISE");
  if (key.quad_swap) defs.emplace_back("QUAD_SWAP");
  // Refers to the shader by the id `build` loads it under. The target has no blend state, so the
  // sharpened colour replaces what the destination held.
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      ShaderHandle::weak(internal_shader_id(CAS_SHADER_HANDLE)),
      std::move(defs),
      "fragment",
      {gpu::ColorTargetState{key.texture_format, std::nullopt, gpu::ColorWrites::ALL}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void prepare_cas_pipelines(quorvel_ecs::Commands commands,
                           quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                           quorvel_ecs::ResMut<SpecializedCasPipelines> pipelines,
                           quorvel_ecs::Res<CasPipeline> cas_pipeline, CasViewQuery views, CasStaleQuery stale) {
  // `CasNode` selects views by `ViewCasPipeline` among others, so the component must not outlive
  // the uniform that belongs to it.
  for (quorvel_ecs::Entity entity : stale) commands.entity(entity).remove<std::tuple<ViewCasPipeline>>();
  const bool quad_swap = capabilities::offers_quad_swaps(*cache);
  for (auto [entity, view, denoise] : views) {
    // The format has to match the view's main texture, since a render pass accepts only pipelines
    // with its attachment's format. The key is made anew for each view on each run, so a switch of
    // HDR or denoise takes effect without any change tracking.
    const CasPipelineKey key{view.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb,
                             denoise.value, quad_swap};
    commands.entity(entity).insert(std::tuple{ViewCasPipeline{pipelines->specialize(*cache, *cas_pipeline, key)}});
  }
}

namespace {
void register_cas_types(quorvel_reflect::TypeRegistry& registry) {
  quorvel_reflect::register_type_into<ContrastAdaptiveSharpening>(registry);
  registry.register_type_data<ContrastAdaptiveSharpening>(
      quorvel_ecs::reflect::component::component_ops<ContrastAdaptiveSharpening>());
}
}  // namespace

void CasPlugin::build(quorvel_app::App& app) {
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(CAS_SHADER_HANDLE),
      "engine/quorvel_core_pipeline/contrast_adaptive_sharpening/contrast_adaptive_sharpening.cpp",
      "robust_contrast_adaptive_sharpening.wgsl", CAS_WGSL);
  app.register_type_with(&register_cas_types);
  // The order of data is extraction first, then upload: the extraction puts `CasUniform` on the
  // render entity, and the uniform plugin handles that component. The node depends on both, as it
  // reads the uniform buffer and the view's index into it.
  app.add_plugins(quorvel_render::ExtractComponentPlugin<ContrastAdaptiveSharpening>{});
  app.add_plugins(quorvel_render::render_resource::UniformComponentPlugin<CasUniform>{});

  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app the shader, the reflected type and the two plugins above stay
  // registered, and only the render-side setup is left out.
  if (!render) return;
  render_world::init_empty<SpecializedCasPipelines>(*render);
  using Set = quorvel_render::RenderSystemSet;
  render->add_systems(quorvel_render::Render{},
                      quorvel_ecs::schedule::config::SystemConfigs(
                          quorvel_ecs::system::make_system<&prepare_cas_pipelines>())
                          .in_set(Set(Set::Value::Prepare)));

  namespace rg = quorvel_render::render_graph;
  using Node3d = core_3d::labels::Core3dNodeLabel::Value;
  using core_3d::labels::node_3d;
  const rg::SubGraphLabel graph_3d = core_3d::labels::Core3d{}.intern();
  rg::add_render_graph_node<node::CasNode>(*render, graph_3d, node_3d(Node3d::ContrastAdaptiveSharpening));
  rg::add_render_graph_edge(*render, graph_3d, node_3d(Node3d::Tonemapping),
                            node_3d(Node3d::ContrastAdaptiveSharpening));
  // Together with the edge from tonemapping, this makes sharpening work on the tonemapped picture
  // after FXAA, and finish before the anchor that closes post-processing.
  rg::add_render_graph_edges(*render, graph_3d,
                             {node_3d(Node3d::Fxaa), node_3d(Node3d::ContrastAdaptiveSharpening),
                              node_3d(Node3d::EndMainPassPostProcessing)});
  rg::order_render_graph_nodes(*render, graph_3d, core_3d::labels::anti_aliasing_order_3d());
  using core_2d::node_2d;
  using core_2d::Node2d;
  const rg::SubGraphLabel graph_2d = core_2d::Core2d{}.intern();
  rg::add_render_graph_node<node::CasNode>(*render, graph_2d, node_2d(Node2d::ContrastAdaptiveSharpening));
  rg::add_render_graph_edge(*render, graph_2d, node_2d(Node2d::Tonemapping),
                            node_2d(Node2d::ContrastAdaptiveSharpening));
  rg::add_render_graph_edges(*render, graph_2d,
                             {node_2d(Node2d::Fxaa), node_2d(Node2d::ContrastAdaptiveSharpening),
                              node_2d(Node2d::EndMainPassPostProcessing)});
  // The edges above name only FXAA; this list also holds SMAA, between FXAA and sharpening, for
  // views that use several of them.
  rg::order_render_graph_nodes(*render, graph_2d, core_2d::anti_aliasing_order_2d());
}

void CasPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // An existing `CasPipeline` is kept, so a second call creates no further GPU objects. Creation
  // waits until here because `from_world` stops the program if the device is not yet in the world.
  if (!world.contains_resource<CasPipeline>()) world.insert_resource(CasPipeline::from_world(world));
}

}  // namespace quorvel_core_pipeline::contrast_adaptive_sharpening
