/*
 * Draws the chromatic aberration effect of a view as one full-screen pass. The shared layout and
 * samplers are built once from the render world; preparation then gives a view two components, the
 * id of its specialized pipeline and the byte offset of its settings in one common uniform buffer.
 * The node reads both back, binds the view's image and the lookup table, and draws. A lookup table
 * that does not fit the layout is caught during preparation and tested again in the node, because
 * it may become ready between the two.
 */
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/post_process.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_core_pipeline::post_process {

using quorvel_render::render_resource::pipeline::FragmentState;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;

// Clears the whole record first, so that any bytes of SIZE beyond the two fields hold zero and not
// leftovers. The fields sit at bytes 0 and 4, the places the shader reads them from, and the
// caller must pass a span of at least SIZE bytes.
void ChromaticAberrationSettings::write(std::span<std::byte> out) const {
  std::memset(out.data(), 0, SIZE);
  std::memcpy(out.data(), &intensity, 4);
  std::memcpy(out.data() + 4, &max_samples, 4);
}

std::uint32_t DynamicSettingsStorage::push(const ChromaticAberrationSettings& settings) {
  // Rounds the current end up to the next multiple of ALIGNMENT, since dynamic offsets must be
  // aligned. Taking an alignment of 256 and a record of 16 bytes as an example, the first record
  // starts at 0 and ends at 16, the second starts at (16 + 255) / 256 * 256 = 256, and the third
  // at 512.
  const std::size_t offset = (staging.size() + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
  // Growing may move the storage, so the span for the record is formed only after the resize.
  staging.resize(offset + ChromaticAberrationSettings::SIZE);
  settings.write(std::span<std::byte>(staging.data() + offset, ChromaticAberrationSettings::SIZE));
  return std::uint32_t(offset);
}

// Uploads what push has gathered since the last clear, so it belongs after the last push.
void DynamicSettingsStorage::write_buffer(const quorvel_render::renderer::RenderDevice& device,
                                          const quorvel_render::renderer::RenderQueue& queue) {
  // A buffer of no bytes cannot be made: with no records there is nothing to upload.
  if (staging.empty()) return;
  // A larger buffer is kept when fewer records are needed, so its size does not follow the record
  // count down. Replacing the buffer does no harm to the node, which binds whichever buffer is
  // current when it runs.
  if (!buffer || buffer->size() < staging.size() || changed) {
    buffer = device.create_buffer_with_data("", staging, gpu::BufferUsages::COPY_DST | gpu::BufferUsages::UNIFORM);
    changed = false;
  } else {
    queue.write_buffer(*buffer, 0, staging);
  }
}

namespace {
// Why the layout cannot take a prepared lookup table at binding 2, or nothing (also while the
// table is not prepared: the pass waits for it).
std::optional<std::string> lut_mismatch(const quorvel_render::texture::gpu_image::GpuImage* lut,
                                        const std::vector<gpu::BindGroupLayoutEntry>& entries, gpu::Features features) {
  if (!lut) return std::nullopt;
  namespace abg = quorvel_render::render_resource::as_bind_group;
  // Uses the entries the layout was created from, so this test and the real layout cannot drift
  // apart.
  return quorvel_render::texture::image_binding::mismatch(*lut, abg::layout_entry(entries, 2), nullptr, features);
}
}  // namespace

// Needs the RenderDevice resource to be in the render world already and panics without it.
PostProcessingPipeline PostProcessingPipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  using E = gpu::BindGroupLayoutEntry;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "postprocessing bind group layout";
  // The binding numbers here must agree with the bind group built in the node and with the shader.
  // The uniform at 4 has a dynamic offset, which lets all views share one buffer and differ only
  // in the offset given when the group is set.
  desc.entries = {
      E::texture_entry(0, fragment, gpu::TextureSampleType::Float),
      E::sampler_entry(1, fragment, gpu::SamplerBindingType::Filtering),
      E::texture_entry(2, fragment, gpu::TextureSampleType::Float),
      E::sampler_entry(3, fragment, gpu::SamplerBindingType::Filtering),
      E::uniform(4, fragment, true, ChromaticAberrationSettings::SIZE),
  };
  gpu::SamplerDescriptor sampler;
  sampler.mag_filter = gpu::FilterMode::Linear;
  sampler.min_filter = gpu::FilterMode::Linear;
  sampler.mipmap_filter = gpu::FilterMode::Linear;
  PostProcessingPipeline p;
  p.bind_group_layout = device->create_bind_group_layout(desc);
  // Kept beside the layout because lut_mismatch needs the entries again, both in preparation and
  // in the node.
  p.entries = desc.entries;
  p.source_sampler = device->create_sampler(sampler);
  p.chromatic_aberration_lut_sampler = device->create_sampler(sampler);
  return p;
}

// Only the target format and the QUAD_SWAP define depend on the key; anything else that should
// vary between pipelines has to become part of the key too.
RenderPipelineDescriptor PostProcessingPipeline::specialize(const Key& key) const {
  RenderPipelineDescriptor d;
  d.label = "postprocessing";
  d.layout = {bind_group_layout};
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  std::vector<quorvel_render::render_resource::pipeline::ShaderDefVal> defs;
  if (key.quad_swap) defs.emplace_back("QUAD_SWAP");
  // No blend state is given, so the shader's output replaces the destination's pixels.
  d.fragment = FragmentState{
      ShaderHandle::weak(quorvel_render::render_resource::shader::internal_shader_id(POST_PROCESS_SHADER_UUID)),
      std::move(defs),
      "fragment_main",
      {gpu::ColorTargetState{key.texture_format, std::nullopt, gpu::ColorWrites::ALL}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void prepare_post_processing_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedPostProcessingPipelines> pipelines,
    quorvel_ecs::Res<PostProcessingPipeline> pipeline,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&>,
                       quorvel_ecs::query::filter::With<ChromaticAberration>>
        views) {
  // Asked once, as the answer depends on the pipeline cache and not on the view.
  const bool quad_swap = capabilities::offers_quad_swaps(*cache);
  for (auto [entity, view] : views) {
    // Has to equal the format of the texture the node draws into, because a pipeline can only be
    // used with attachments of its own target format.
    const gpu::TextureFormat format = view.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
    const CachedRenderPipelineId id = pipelines->specialize(*cache, *pipeline, {format, quad_swap});
    commands.entity(entity).insert(std::tuple{PostProcessingPipelineId{id}});
  }
}

// Rebuilds all records from nothing on every run: clear, one push for each accepted view, then a
// single upload. A rejected view takes no space, so with three views and the second rejected, the
// third gets the second record's offset.
void prepare_post_processing_uniforms(
    quorvel_ecs::Commands commands, quorvel_ecs::ResMut<PostProcessingUniformBuffers> buffers,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const ChromaticAberration&>> views,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    quorvel_ecs::Res<PostProcessingPipeline> pipeline,
    quorvel_ecs::Local<quorvel_render::texture::image_binding::ReportedOnce> reported) {
  DynamicSettingsStorage& storage = buffers->chromatic_aberration;
  storage.clear();
  for (auto [entity, settings] : views) {
    // Without its record the view's pass does not run: the view is drawn without the effect.
    if (auto mismatch = lut_mismatch(images->get(settings.color_lut.id()), pipeline->entries, device->features())) {
      reported->report(quorvel_utils::concat("The chromatic aberration of view ", entity.debug_format(),
                                             " (colour lookup image ", settings.color_lut.id().debug_format(), ")"),
                       *mismatch);
      // An earlier run may have left an offset on this view, and that offset would now point into
      // a buffer filled with other views' records.
      commands.entity(entity).remove<PostProcessingUniformBufferOffsets>();
      continue;
    }
    const std::uint32_t offset = storage.push({settings.intensity, settings.max_samples});
    commands.entity(entity).insert(std::tuple{PostProcessingUniformBufferOffsets{offset}});
  }
  // Uploaded after the loop, when the final size is known, so the buffer is created at most once
  // per run.
  storage.write_buffer(*device, *queue);
  reported->sweep();
}

quorvel_render::render_graph::NodeResult PostProcessingNode::run(
    quorvel_render::render_graph::RenderGraphContext& graph, quorvel_render::renderer::RenderContext& render_context,
    quorvel_render::render_graph::ViewQueryItem<PostProcessingNode> view, const quorvel_ecs::World& world) const {
  (void)graph;
  const auto& [target, pipeline_id, settings, offsets] = view;
  using render_world::require;
  const auto& cache = require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  const auto& post_processing = require<PostProcessingPipeline>(world);
  const auto& buffers = require<PostProcessingUniformBuffers>(world);
  const auto& images =
      require<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>(world);
  const auto* pipeline = cache.get_render_pipeline(pipeline_id.id);
  // Without a usable pipeline the view simply goes without the effect for now; this is not an
  // error.
  if (!pipeline) return {};
  const auto* lut = images.get(settings.color_lut.id());
  // Preparation lets a view through while its table is still loading, so both cases are tested
  // here. The null test must stand on its own, since lut_mismatch reports nothing for a null
  // table.
  if (!lut || lut_mismatch(lut, post_processing.entries, render_context.render_device().features())) return {};
  if (!buffers.chromatic_aberration.buffer) return {};

  // Requested only after every early return, so a source and destination pair is taken just when a
  // pass will really fill the destination.
  const auto post_process = target.post_process_write();
  gpu::BindGroupDescriptor bind;
  bind.label = "postprocessing bind group";
  bind.layout = post_processing.bind_group_layout.gpu();
  bind.entries = {
      {0, post_process.source.gpu()},
      {1, post_processing.source_sampler.gpu()},
      {2, lut->texture_view.gpu()},
      {3, post_processing.chromatic_aberration_lut_sampler.gpu()},
      {4, gpu::BufferBinding{buffers.chromatic_aberration.buffer->gpu(), 0, ChromaticAberrationSettings::SIZE}},
  };
  const auto group = render_context.render_device().create_bind_group(bind);

  gpu::RenderPassDescriptor desc;
  desc.label = "postprocessing pass";
  gpu::RenderPassColorAttachment attachment{post_process.destination.gpu()};
  attachment.load = gpu::LoadOp::Clear;
  attachment.clear_value = {0, 0, 0, 0};
  attachment.store = gpu::StoreOp::Store;
  desc.color_attachments.push_back(attachment);
  gpu::RenderPass pass = render_context.command_encoder().begin_render_pass(desc);
  pass.set_pipeline(pipeline->gpu());
  // The buffer binding covers one record from byte 0, and this offset shifts it: with an offset of
  // 256 the shader reads the record that starts at byte 256.
  const std::uint32_t dynamic_offsets[] = {offsets.chromatic_aberration};
  pass.set_bind_group(0, group.gpu(), dynamic_offsets);
  // No vertex buffer is bound; the three vertices are those of the full-screen vertex stage.
  pass.draw(3, 1, 0, 0);
  pass.end();
  return {};
}

}  // namespace quorvel_core_pipeline::post_process
