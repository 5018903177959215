/*
 * Builds the GPU state that the passes share or look up by id. `from_world` makes the global
 * layout and sampler once; then `prepare_depth_of_field_pipelines` asks for two pipelines per view
 * and stores their ids on the view's entity, and `prepare_depth_of_field_global_bind_group` ties
 * the settings buffer to the global layout. `specialize` describes one pipeline from a key, and
 * its layouts, formats and target count have to agree with what the node binds and attaches.
 */
#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::dof {

using quorvel_render::render_resource::pipeline::FragmentState;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;

DepthOfFieldGlobalBindGroupLayout DepthOfFieldGlobalBindGroupLayout::from_world(World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "depth of field global bind group layout";
  // Binding 0 takes a dynamic offset, so one bind group serves all views and the node selects the
  // view's 32-byte record when it sets the group.
  desc.entries = {gpu::BindGroupLayoutEntry::uniform(0, fragment, true, DepthOfFieldUniform::UNIFORM_SIZE),
                  gpu::BindGroupLayoutEntry::sampler_entry(1, fragment, gpu::SamplerBindingType::Filtering)};
  gpu::SamplerDescriptor sampler;
  sampler.label = "depth of field sampler";
  // Linear filtering lets the Gaussian kernel read two texels with one sample.
  sampler.mag_filter = gpu::FilterMode::Linear;
  sampler.min_filter = gpu::FilterMode::Linear;
  return {device->create_bind_group_layout(desc), device->create_sampler(sampler)};
}

// The key and the layouts have to tell the same story: `multisampled` sets a shader define here,
// while the depth entry of the view layout was made from the same sample test.
RenderPipelineDescriptor DepthOfFieldPipeline::specialize(const Key& key) const {
  // Indexed by the value of `DepthOfFieldPassKind`, so the order must follow the enum:
  // `BokehPass1` is 3 and picks "bokeh_pass_1". A new kind needs an entry at the same place.
  static constexpr const char* ENTRY_POINTS[] = {"gaussian_horizontal", "gaussian_vertical", "bokeh_pass_0",
                                                 "bokeh_pass_1"};
  RenderPipelineDescriptor d;
  d.label = "depth of field pipeline";
  std::vector<ShaderDefVal> defs;
  if (key.pass == DepthOfFieldPassKind::BokehPass1) {
    // The dual-input layout is made for bokeh views only, so asking for this pass with a Gaussian
    // view's layouts stops the program.
    if (!view_bind_group_layouts.dual_input) {
      quorvel_utils::panic("Dual-input depth of field bind group should have been created by now");
    }
    d.layout = {*view_bind_group_layouts.dual_input, global_bind_group_layout};
    defs.emplace_back("DUAL_INPUT");
  } else {
    d.layout = {view_bind_group_layouts.single_input, global_bind_group_layout};
  }
  if (key.multisampled) defs.emplace_back("MULTISAMPLED");
  if (key.hdr) defs.emplace_back("HALF_FLOAT_COLOR");
  if (quad_swap) defs.emplace_back("QUAD_SWAP");
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  // The format has to equal that of the texture the node draws into, which is why `hdr` is part of
  // the key.
  const gpu::ColorTargetState target{key.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb,
                                     std::nullopt, gpu::ColorWrites::ALL};
  std::vector<std::optional<gpu::ColorTargetState>> targets{target};
  // Bokeh pass 0 also draws into the auxiliary texture. The same target state is used twice, so
  // that texture must share the main format.
  if (key.pass == DepthOfFieldPassKind::BokehPass0) targets.push_back(target);
  // The handle only names the shader by id; the plugin loads the source under the same id.
  d.fragment = FragmentState{
      ShaderHandle::weak(quorvel_render::render_resource::shader::internal_shader_id(DOF_SHADER_HANDLE)),
      std::move(defs), ENTRY_POINTS[std::size_t(key.pass)], std::move(targets)};
  // Workgroup memory belongs to compute stages, so a render pipeline has none to clear.
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void prepare_depth_of_field_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedDepthOfFieldPipelines> pipelines,
    quorvel_ecs::Res<DepthOfFieldGlobalBindGroupLayout> global_layout,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                                  const DepthOfField&, const ViewDepthOfFieldBindGroupLayouts&,
                                  const quorvel_render::view::Msaa&>>
        views) {
  const bool quad_swap = capabilities::offers_quad_swaps(*cache);
  for (auto [entity, view, settings, layouts, msaa] : views) {
    const DepthOfFieldPipeline pipeline{layouts, global_layout->layout, quad_swap};
    // The same test as in the layout system, and the two must stay alike: 1 sample gives false, 4
    // samples give true.
    const bool multisampled = msaa.samples() != 1;
    auto id = [&](DepthOfFieldPassKind pass) {
      return pipelines->specialize(*cache, pipeline, {pass, view.hdr, multisampled});
    };
    DepthOfFieldPipelines ids;
    if (settings.mode == DepthOfFieldMode::Gaussian) {
      // Fetched in a statement of its own because C++ leaves the evaluation order of function
      // arguments open; this way the first pass is always specialized before the second.
      const auto horizontal = id(DepthOfFieldPassKind::HorizontalGaussian);
      ids = DepthOfFieldPipelines::gaussian(horizontal, id(DepthOfFieldPassKind::VerticalGaussian));
    } else {
      const auto pass_0 = id(DepthOfFieldPassKind::BokehPass0);
      ids = DepthOfFieldPipelines::bokeh(pass_0, id(DepthOfFieldPassKind::BokehPass1));
    }
    // Inserted on every run, so a change of mode, HDR or sample count replaces the ids of the
    // frame before.
    commands.entity(entity).insert(std::tuple{ids});
  }
}

void prepare_depth_of_field_global_bind_group(quorvel_ecs::Res<DepthOfFieldGlobalBindGroupLayout> global_layout,
                                              quorvel_ecs::ResMut<DepthOfFieldGlobalBindGroup> global_bind_group,
                                              quorvel_ecs::Res<DepthOfFieldUniforms> uniforms,
                                              quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device) {
  const auto binding = uniforms->binding();
  // With no binding there is nothing to point at: the resource keeps what it held, which is empty
  // at the start, and the node draws nothing while it is empty.
  if (!binding) return;
  gpu::BindGroupDescriptor desc;
  desc.label = "depth of field global bind group";
  desc.layout = global_layout->layout.gpu();
  desc.entries = {{0, *binding}, {1, global_layout->color_texture_sampler.gpu()}};
  // Made anew on each run that has a binding, so the group follows the buffer now behind the
  // uniforms.
  global_bind_group->bind_group = device->create_bind_group(desc);
}

}  // namespace quorvel_core_pipeline::dof
