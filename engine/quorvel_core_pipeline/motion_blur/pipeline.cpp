/*
 * Builds what the motion-blur node draws with: a sampler and two bind group layouts made once, and
 * a pipeline variant for each combination of HDR flag and sample count in use. The prepare system
 * turns a view's state into a key, asks the specializer for the matching variant's id and stores
 * that on the view, where the node picks it up.
 */
#include "quorvel_core_pipeline/motion_blur/pipeline.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_core_pipeline::motion_blur::pipeline {

using quorvel_render::render_resource::pipeline::FragmentState;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;

namespace {

// Both layouts have the same six slots, so the node fills them alike. Only motion vectors (1) and
// depth (2) follow `multisampled`; the main texture in slot 0 is single-sampled either way. Slot 1
// also becomes unfilterable, because WebGPU allows no filterable float type on a multisampled
// texture.
quorvel_render::render_resource::BindGroupLayout motion_blur_layout(const quorvel_render::renderer::RenderDevice& device,
                                                                    const char* label, bool multisampled) {
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  using E = gpu::BindGroupLayoutEntry;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = label;
  desc.entries = {
      E::texture_entry(0, fragment, gpu::TextureSampleType::Float),
      E::texture_entry(1, fragment,
                       multisampled ? gpu::TextureSampleType::UnfilterableFloat : gpu::TextureSampleType::Float,
                       gpu::TextureViewDimension::D2, multisampled),
      E::texture_entry(2, fragment, gpu::TextureSampleType::Depth, gpu::TextureViewDimension::D2, multisampled),
      E::sampler_entry(3, fragment, gpu::SamplerBindingType::Filtering),
      E::uniform(4, fragment, false, MotionBlur::UNIFORM_SIZE),
      E::uniform(5, fragment, false, 12),
  };
  return device.create_bind_group_layout(desc);
}

}  // namespace

MotionBlurPipeline MotionBlurPipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  MotionBlurPipeline p;
  p.sampler = device->create_sampler(gpu::SamplerDescriptor{});
  p.layout = motion_blur_layout(*device, "motion_blur_layout", false);
  p.layout_msaa = motion_blur_layout(*device, "motion_blur_layout_msaa", true);
  return p;
}

// For example, {true, 4} gives the MULTISAMPLED define, `layout_msaa` and Rgba16Float, while
// {false, 1} gives no define, `layout` and Rgba8UnormSrgb. No sample count is set even for 4,
// since only the inputs are multisampled, not the target.
RenderPipelineDescriptor MotionBlurPipeline::specialize(const Key& key) const {
  const bool multisampled = key.samples != 1;
  std::vector<ShaderDefVal> defs;
  if (multisampled) defs.emplace_back("MULTISAMPLED");
  RenderPipelineDescriptor d;
  d.label = "motion_blur_pipeline";
  d.layout = {multisampled ? layout_msaa : layout};
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  // Must equal the format of the main texture the node attaches, or the pipeline cannot be used in
  // that pass.
  const gpu::TextureFormat format = key.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
  d.fragment = FragmentState{
      ShaderHandle::weak(quorvel_render::render_resource::shader::internal_shader_id(MOTION_BLUR_SHADER_HANDLE)),
      std::move(defs),
      "fragment",
      {gpu::ColorTargetState{format, std::nullopt, gpu::ColorWrites::ALL}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void prepare_motion_blur_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedMotionBlurPipelines> pipelines, quorvel_ecs::Res<MotionBlurPipeline> pipeline,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                                  const quorvel_render::view::Msaa&>,
                       quorvel_ecs::query::filter::With<MotionBlur>>
        views) {
  // Views whose settings turn the blur off get an id too; the node makes that check.
  for (auto [entity, view, msaa] : views) {
    const CachedRenderPipelineId id = pipelines->specialize(*cache, *pipeline, {view.hdr, msaa.samples()});
    // The node's query requires this component. Inserting it again replaces the old id, so a
    // change of HDR or MSAA takes effect.
    commands.entity(entity).insert(std::tuple{MotionBlurPipelineId{id}});
  }
}

}  // namespace quorvel_core_pipeline::motion_blur::pipeline
