/*
 * Creates the reflection pass's GPU objects, picks a pipeline for each reflecting view and records
 * the draw. from_world makes the layout and samplers that views share. prepare_ssr_pipelines then
 * turns a view's state into a key, gets a pipeline built from specialize's descriptor and stores
 * its id on the view; the node's run looks that id up and draws. Bind group 0 is the mesh view's
 * and group 1 is the pass's own, and layouts, bindings and shader defines must agree on both.
 */
#include "quorvel_pbr/ssr/pipeline.hpp"

#include <string>
#include <utility>
#include <vector>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::ssr {

extern const std::string_view SSR_WGSL;
extern const std::string_view RAYMARCH_WGSL;
// The plugin's build loads these two texts under the fixed ids SSR_SHADER and RAYMARCH_SHADER.
std::string_view ssr_wgsl() { return SSR_WGSL; }
std::string_view raymarch_wgsl() { return RAYMARCH_WGSL; }

namespace {
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::ShaderDefVal;
using LayoutKey = quorvel_pbr::render::mesh_view_layouts::MeshViewLayoutKey;

// Stops with the type's name when the resource is absent. The result refers into the world, so it
// must not be used after the resource is removed or replaced.
template <class R>
const R& ssr_require(const quorvel_ecs::World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}

// Magnification and minification share the given filter, while the mip filter stays Nearest, so
// even the linear samplers do not blend between mip levels.
gpu::SamplerDescriptor ssr_sampler(const char* label, gpu::FilterMode filter) {
  gpu::SamplerDescriptor d;
  d.label = label;
  d.mag_filter = filter;
  d.min_filter = filter;
  d.mipmap_filter = gpu::FilterMode::Nearest;
  return d;
}
}  // namespace

ScreenSpaceReflectionsPipeline ScreenSpaceReflectionsPipeline::from_world(quorvel_ecs::World& render_world) {
  const auto& layouts = ssr_require<quorvel_pbr::render::mesh_view_layouts::MeshPipelineViewLayouts>(render_world);
  const auto& device = ssr_require<quorvel_render::renderer::RenderDevice>(render_world);
  using E = gpu::BindGroupLayoutEntry;
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "SSR bind group layout";
  // The binding numbers 0 to 3 must match the entries that run fills in. Binding 3 is
  // NonFiltering, which fits the depth nearest sampler because its three filters are all Nearest;
  // a linear sampler there would not match the layout.
  desc.entries = {E::texture_entry(0, fragment, gpu::TextureSampleType::Float),
                  E::sampler_entry(1, fragment, gpu::SamplerBindingType::Filtering),
                  E::sampler_entry(2, fragment, gpu::SamplerBindingType::Filtering),
                  E::sampler_entry(3, fragment, gpu::SamplerBindingType::NonFiltering)};
  ScreenSpaceReflectionsPipeline p;
  // Held as a member because specialize receives a key and no world to look the layouts up in.
  p.mesh_view_layouts = layouts;
  p.bind_group_layout = device.create_bind_group_layout(desc);
  p.color_sampler = device.create_sampler(ssr_sampler("SSR color sampler", gpu::FilterMode::Linear));
  p.depth_linear_sampler = device.create_sampler(ssr_sampler("SSR depth linear sampler", gpu::FilterMode::Linear));
  p.depth_nearest_sampler = device.create_sampler(ssr_sampler("SSR depth nearest sampler", gpu::FilterMode::Nearest));
  // Depends on the device alone, so it is stored here and left out of the key: two views cannot
  // differ in it.
  p.binding_arrays_are_usable =
      quorvel_pbr::render::mesh_view_layouts::MeshViewLayoutDevice::of(device.limits(), device.features(), {})
          .binding_arrays_usable();
  // The pass needs 50 inter-stage components for flat inputs: a limit of 60 turns them on, a limit
  // of 49 leaves the shader reading uniforms.
  p.flat_view_inputs = ssr_fits_flat_view_inputs(device.limits());
  return p;
}

// The result depends on the key and on members fixed at creation. Anything else that varies
// between views must be added to the key, its equality and its hash, or views that need different
// pipelines would look the same.
RenderPipelineDescriptor ScreenSpaceReflectionsPipeline::specialize(const ScreenSpaceReflectionsPipelineKey& key) const {
  // These defines need no condition because the views query requires both prepasses, and
  // ssr_pipeline_key sets the matching layout bits.
  std::vector<ShaderDefVal> defs = {ShaderDefVal::Bool("DEPTH_PREPASS", true),
                                    ShaderDefVal::Bool("DEFERRED_PREPASS", true),
                                    ShaderDefVal::Bool("SCREEN_SPACE_REFLECTIONS", true)};
  if (key.has_environment_maps) defs.push_back(ShaderDefVal::Bool("ENVIRONMENT_MAP", true));
  if (binding_arrays_are_usable) defs.push_back(ShaderDefVal::Bool("MULTIPLE_LIGHT_PROBES_IN_ARRAY", true));
  if (key.shaped_linear_steps) defs.push_back(ShaderDefVal::Bool("SHAPED_LINEAR_STEPS", true));
  if (key.flat_view_inputs) defs.push_back(ShaderDefVal::Bool("FLAT_VIEW_INPUTS", true));

  const ShaderHandle shader = ShaderHandle::weak(quorvel_render::render_resource::shader::internal_shader_id(SSR_SHADER));
  RenderPipelineDescriptor d;
  d.label = "SSR pipeline";
  // The position in this list is the group number: run binds the mesh view's group at 0 and the
  // pass's own at 1.
  d.layout = {mesh_view_layouts.get(key.mesh_view_layout_key), bind_group_layout};
  // The flat inputs come from the shader's own full-screen vertex stage.
  if (key.flat_view_inputs) {
    // The defines are copied here and moved into the fragment stage further down, so this must
    // come first. Both stages need the same list for the vertex outputs to match the fragment's
    // flat inputs.
    d.vertex = quorvel_render::render_resource::pipeline::VertexState{shader, defs, "vertex", {}};
  } else {
    d.vertex = quorvel_core_pipeline::fullscreen_vertex_shader::fullscreen_vertex_stage();
  }
  // Has to equal the format of the view's main texture, which the pass draws into; a pipeline and
  // an attachment with different formats cannot be used together.
  const gpu::TextureFormat format = key.is_hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
  // The empty optional means no blending, so the shader's output replaces what the destination
  // held.
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      shader,
      std::move(defs),
      "fragment",
      {gpu::ColorTargetState{format, std::nullopt, gpu::ColorWrites::ALL}}};
  return d;
}

// Bits are set for the prepasses and OIT because they change which bindings group 0 has; a wrong
// bit would select a layout that the view's bind group does not fit.
ScreenSpaceReflectionsPipelineKey ssr_pipeline_key(bool hdr, bool environment_maps, bool normal_prepass,
                                                   bool motion_vector_prepass, float linear_march_exponent,
                                                   bool flat_view_inputs, bool oit) {
  std::uint32_t bits = LayoutKey::DEPTH_PREPASS | LayoutKey::DEFERRED_PREPASS;
  if (normal_prepass) bits |= LayoutKey::NORMAL_PREPASS;
  if (motion_vector_prepass) bits |= LayoutKey::MOTION_VECTOR_PREPASS;
  if (oit) bits |= LayoutKey::OIT_ENABLED;
  // The comparison is exact: an exponent of 1.0 selects equal steps, and 1.5 or even 1.001 selects
  // the shaped ones.
  return {LayoutKey{bits}, hdr, environment_maps, linear_march_exponent != 1.0f, flat_view_inputs};
}

// The two queries cannot match the same entity: one requires the uniform and both prepasses, the
// other requires at least one of them to be missing. So the removals cannot undo an insertion made
// in the same run.
void prepare_ssr_pipelines(quorvel_ecs::Commands commands,
                           quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                           quorvel_ecs::ResMut<SpecializedScreenSpaceReflectionsPipelines> pipelines,
                           quorvel_ecs::Res<ScreenSpaceReflectionsPipeline> ssr_pipeline, SsrPipelineViews views,
                           FormerSsrViews former_views) {
  for (quorvel_ecs::Entity entity : former_views) {
    commands.entity(entity).remove<std::tuple<ScreenSpaceReflectionsPipelineId>>();
  }
  for (auto [entity, view, settings, environment_maps, normal, motion, oit] : views) {
    const auto key = ssr_pipeline_key(view.hdr, environment_maps, normal, motion, settings.linear_march_exponent,
                                      ssr_pipeline->flat_view_inputs, oit);
    // The id may name a pipeline that is not ready yet; run checks for that and skips the view
    // until it is.
    commands.entity(entity).insert(
        std::tuple{ScreenSpaceReflectionsPipelineId{pipelines->specialize(*cache, *ssr_pipeline, key)}});
  }
}

quorvel_render::render_graph::NodeResult ScreenSpaceReflectionsNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph,
    quorvel_render::renderer::render_context::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<ScreenSpaceReflectionsNode> view, const quorvel_ecs::World& world) const {
  const auto& [target, mesh_view, pipeline_id] = view;
  const auto offsets = quorvel_pbr::render::mesh_view_bind_group::mesh_view_offsets(world, graph.view_entity(), mesh_view);
  if (!offsets) return {};
  const auto& cache = ssr_require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  const auto& ssr_pipeline = ssr_require<ScreenSpaceReflectionsPipeline>(world);
  // Null while the pipeline is not ready, which is a normal state and not an error.
  const auto* pipeline = cache.get_render_pipeline(pipeline_id.id);
  if (!pipeline) return {};

  // Taken after the last early return, because the destination handed out here has to be filled by
  // the draw below.
  const auto post_process = target.post_process_write();
  gpu::BindGroupDescriptor bind_desc;
  // Made anew on each run because binding 0 is the source texture of this particular write, while
  // the samplers stay the same.
  bind_desc.label = "SSR bind group";
  bind_desc.layout = ssr_pipeline.bind_group_layout.gpu();
  bind_desc.entries = {{0, post_process.source.gpu()},
                       {1, ssr_pipeline.color_sampler.gpu()},
                       {2, ssr_pipeline.depth_linear_sampler.gpu()},
                       {3, ssr_pipeline.depth_nearest_sampler.gpu()}};
  auto bind_group = render_context.render_device().create_bind_group(bind_desc);

  gpu::RenderPassDescriptor pass_desc;
  pass_desc.label = "SSR pass";
  // The triangle covers the texture and the shader writes every pixel, so a clear would only cost
  // lavapipe one more write of the whole texture.
  pass_desc.color_attachments = {gpu::RenderPassColorAttachment{post_process.destination.gpu(), std::nullopt,
                                                                gpu::LoadOp::Load, gpu::Color{0, 0, 0, 0},
                                                                gpu::StoreOp::Store}};
  auto pass = render_context.begin_tracked_render_pass(pass_desc);
  pass.set_render_pipeline(*pipeline);
  // The offsets select this view's records in the uniform buffers that group 0 shares between
  // views; group 1 has no such bindings.
  pass.set_bind_group(0, mesh_view.value, offsets->span());
  pass.set_bind_group(1, bind_group);
  // No vertex buffer is bound: three vertices make the one triangle, and the vertex stage derives
  // their positions itself.
  pass.draw(3, 1);
  pass.end();
  return {};
}

}  // namespace quorvel_pbr::ssr
