/*
 * Sets up the shared blit: the key that tells its pipeline variants apart, the layout and sampler
 * they have in common, and the plugin that puts these into the render world. `build` loads the
 * shader and registers the variant cache as a resource, while `finish` inserts the values, as the
 * pipeline needs an existing `RenderDevice`. `specialize` then turns a key into the descriptor of
 * one variant.
 */
#include "quorvel_core_pipeline/blit/blit.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_core_pipeline::blit::blit {

using quorvel_render::render_resource::shader::internal_shader_id;


namespace {
bool same_component(const gpu::BlendComponent& a, const gpu::BlendComponent& b) {
  return a.src_factor == b.src_factor && a.dst_factor == b.dst_factor && a.operation == b.operation;
}
// Reads the three enum values as digits in base 31: (1, 2, 0) gives 961 + 62 + 0 = 1023. Triples
// stay distinct while the last two values are below 31.
std::size_t component_hash(const gpu::BlendComponent& c) {
  return std::size_t(c.src_factor) * 31 * 31 + std::size_t(c.dst_factor) * 31 + std::size_t(c.operation);
}
}  // namespace

bool BlitKey::operator==(const BlitKey& other) const {
  if (target_format != other.target_format || sample_count != other.sample_count) return false;
  // Past this check both keys have a blend or neither has, so `other.blend` can be dereferenced
  // whenever `blend` is set.
  if (blend.has_value() != other.blend.has_value()) return false;
  return !blend ||
         (same_component(blend->color, other.blend->color) && same_component(blend->alpha, other.blend->alpha));
}

// Must use no field that `==` ignores, or equal keys could hash differently.
std::size_t BlitKey::hash() const {
  std::size_t h = std::size_t(target_format) * 1000003u ^ sample_count;
  // The added 1 mixes something in even when both component hashes are 0.
  if (blend) h = (h * 1000003u) ^ (component_hash(blend->color) * 4099 + component_hash(blend->alpha) + 1);
  return h;
}

// Expects colour not yet multiplied by alpha. Source alpha 0.25 over destination alpha 0.5 leaves
// 0.25 + 0.5 * 0.75 = 0.625.
gpu::BlendState alpha_blending() {
  return gpu::BlendState{{gpu::BlendFactor::SrcAlpha, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add},
                         {gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add}};
}

BlitPipeline BlitPipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "blit_bind_group_layout";
  // An unfilterable texture may only be sampled with a non-filtering sampler, so this entry and
  // the next have to change together.
  desc.entries.push_back(gpu::BindGroupLayoutEntry::texture_entry(0, gpu::ShaderStages::FRAGMENT,
                                                                  gpu::TextureSampleType::UnfilterableFloat));
  desc.entries.push_back(
      gpu::BindGroupLayoutEntry::sampler_entry(1, gpu::ShaderStages::FRAGMENT, gpu::SamplerBindingType::NonFiltering));
  BlitPipeline pipeline;
  pipeline.texture_layout = device->create_bind_group_layout(desc);
  pipeline.sampler = device->create_sampler({});
  return pipeline;
}

quorvel_render::render_resource::pipeline::RenderPipelineDescriptor BlitPipeline::specialize(const BlitKey& key) const {
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor d;
  d.label = "blit pipeline";
  d.layout = {texture_layout};
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      quorvel_render::render_resource::pipeline::ShaderHandle::weak(internal_shader_id(BLIT_SHADER_HANDLE)),
      {},
      "fs_main",
      {gpu::ColorTargetState{key.target_format, key.blend, gpu::ColorWrites::ALL}}};
  // Has to equal the sample count of the attachment drawn to, which is why the count is part of
  // the key.
  d.multisample.count = key.sample_count;
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void BlitPlugin::build(quorvel_app::App& app) {
  quorvel_render::render_resource::shader::load_internal_shader(app, internal_shader_id(BLIT_SHADER_HANDLE),
                                                                "engine/quorvel_core_pipeline/blit/blit.cpp",
                                                                "blit.wgsl", BLIT_WGSL);
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  // Its two writers (upscaling and MSAA writeback preparation) need no order between them.
  quorvel_ecs::World& world = render->world();
  quorvel_app::world_ops::ignore_component_conflicts(world, world.register_resource<SpecializedBlitPipelines>());
}

void BlitPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // `from_world` runs only when the resource is absent, so one inserted earlier is kept.
  if (!world.contains_resource<BlitPipeline>()) world.insert_resource(BlitPipeline::from_world(world));
  if (!world.contains_resource<SpecializedBlitPipelines>()) world.insert_resource(SpecializedBlitPipelines{});
}

}  // namespace quorvel_core_pipeline::blit::blit
