/*
 * Builds and records three chained render passes that smooth edges in a camera's image.
 * SmaaPlugin::build installs the shader, the lookup tables and the graph nodes; finish picks a
 * stencil format, creates the pipelines and registers the prepare systems. Those systems attach
 * pipeline ids, textures, a uniform offset and bind groups to view entities as components, and
 * SmaaNode::run reads them back to encode edges, then weights, then the blend. Each pass samples
 * what the one before it drew, so their order is fixed. Textures must be prepared before bind
 * groups, and the uniform buffer must be written before the node runs.
 */
#include "quorvel_core_pipeline/smaa/smaa.hpp"

#include <array>
#include <cstring>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

// Written by the build from the two .ktx2 tables beside this file.
extern const unsigned char quorvel_smaa_area_lut[];
// The size is a symbol of its own because sizeof cannot be applied to an extern array of unknown
// bound.
extern const std::size_t quorvel_smaa_area_lut_size;
extern const unsigned char quorvel_smaa_search_lut[];
extern const std::size_t quorvel_smaa_search_lut_size;

namespace quorvel_core_pipeline::smaa {

using quorvel_image::image::Image;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;

// The preset's number is used as the index, so the names have to stay in the order of the
// SmaaPreset enumerators.
std::string_view smaa_preset_define(SmaaPreset preset) {
  constexpr std::array<std::string_view, 4> kDefines = {"SMAA_PRESET_LOW", "SMAA_PRESET_MEDIUM", "SMAA_PRESET_HIGH",
                                                        "SMAA_PRESET_ULTRA"};
  const auto i = std::size_t(preset);
  // Preset 3 gives SMAA_PRESET_ULTRA. A number past the end, say 7 from a cast, gives
  // SMAA_PRESET_HIGH rather than a read outside the array.
  return i < kDefines.size() ? kDefines[i] : kDefines[2];
}

// The id comes from a constant, so SmaaPlugin::build can store the table under it and
// prepare_smaa_bind_groups can look it up later without a handle being passed between them.
quorvel_asset::AssetId<Image> smaa_area_lut_id() {
  return quorvel_asset::AssetId<Image>(quorvel_asset::Uuid::from_u128(0, SMAA_AREA_LUT_TEXTURE_HANDLE));
}
quorvel_asset::AssetId<Image> smaa_search_lut_id() {
  return quorvel_asset::AssetId<Image>(quorvel_asset::Uuid::from_u128(0, SMAA_SEARCH_LUT_TEXTURE_HANDLE));
}

namespace {
// Decodes one embedded KTX2 table. No compressed formats are offered to the decoder, so the tables
// need to be stored in an uncompressed texel format. The usage is the render world alone, as the
// tables are read by the GPU passes and not by main-world code here.
Image load_lut(const unsigned char* bytes, std::size_t size, const char* what) {
  auto decoded = Image::from_buffer(std::span<const std::uint8_t>(bytes, size),
                                    quorvel_image::image::ImageType::of_format(quorvel_image::image::ImageFormat::Ktx2),
                                    quorvel_image::image::CompressedImageFormats::none(), false,
                                    quorvel_image::image::ImageSampler::default_sampler(),
                                    quorvel_asset::render_asset::RenderAssetUsages::RENDER_WORLD);
  // Checked before value() is taken, since a failed result holds an error and no image. The
  // table's own message comes first so that the panic tells which of the two failed.
  if (decoded.is_err()) quorvel_utils::panic(std::string(what) + ": " + decoded.error().display_format());
  return std::move(decoded).value();
}
}  // namespace

Image load_smaa_area_lut() { return load_lut(quorvel_smaa_area_lut, quorvel_smaa_area_lut_size, "Failed to load SMAA area LUT"); }
Image load_smaa_search_lut() {
  return load_lut(quorvel_smaa_search_lut, quorvel_smaa_search_lut_size, "Failed to load SMAA search LUT");
}

// Tries the formats in order of preference and returns the first one usable as a render
// attachment. If Stencil8 is refused and Depth24PlusStencil8 is accepted, the latter is returned
// and Depth32FloatStencil8 is not asked about. An empty result makes SmaaPlugin::finish stop
// before it creates any pipeline.
std::optional<gpu::TextureFormat> smaa_stencil_format(const quorvel_ecs::World& render_world) {
  for (gpu::TextureFormat format : {gpu::TextureFormat::Stencil8, gpu::TextureFormat::Depth24PlusStencil8,
                                    gpu::TextureFormat::Depth32FloatStencil8}) {
    if (capabilities::supports_format(render_world, format, gpu::TextureUsages::RENDER_ATTACHMENT)) return format;
  }
  return std::nullopt;
}

namespace {
// Holds what the three pipelines have in common. They share one shader source, and pass_define
// selects the part that is compiled for a pass, so the define and the two entry points have to
// belong together. The depth-stencil state is left unset for the caller to add.
RenderPipelineDescriptor smaa_descriptor(const char* label, const char* pass_define, SmaaPreset preset,
                                         const char* vertex_entry, const char* fragment_entry,
                                         std::vector<quorvel_render::render_resource::BindGroupLayout> layouts,
                                         gpu::TextureFormat target, bool quad_swap = false) {
  const ShaderHandle shader = ShaderHandle::weak(internal_shader_id(SMAA_SHADER_HANDLE));
  std::vector<ShaderDefVal> defs = {ShaderDefVal(pass_define), ShaderDefVal(std::string(smaa_preset_define(preset)))};
  // Added to the list before it is copied into the vertex and fragment stages, so both are
  // compiled with the same defines.
  if (quad_swap) defs.emplace_back("QUAD_SWAP");
  RenderPipelineDescriptor d;
  d.label = label;
  d.layout = std::move(layouts);
  // The vertex buffer list is empty: the vertex shader has to work out its positions from the
  // vertex index, which is why the node can draw without binding any geometry.
  d.vertex = {shader, defs, vertex_entry, {}};
  // With no blend state the fragment's output replaces what the target holds, so edges and weights
  // reach the next pass exactly as they were computed, within the target's precision.
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      shader, defs, fragment_entry, {gpu::ColorTargetState{target, std::nullopt, gpu::ColorWrites::ALL}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// Stencil settings shared by the first two passes, which differ in the face operations alone. Both
// faces get the same operations, so the winding of the triangle does not matter.
gpu::DepthStencilState stencil_state(gpu::TextureFormat format, gpu::StencilFaceState face) {
  gpu::DepthStencilState s;
  s.format = format;
  s.depth_write_enabled = false;
  // Depth always passes and is never written, so a combined depth-stencil format acts as a plain
  // stencil.
  s.depth_compare = gpu::CompareFunction::Always;
  s.stencil.front = face;
  s.stencil.back = face;
  // Just the lowest bit is compared and written. The reference value 1 set in SmaaNode::run fits
  // in that bit; a reference of 2 would be masked to 0 and match the cleared pixels instead.
  s.stencil.read_mask = 1;
  s.stencil.write_mask = 1;
  return s;
}
}  // namespace

// The color target must have the format that prepare_smaa_textures gives the edge texture, and the
// stencil format must be the one used there as well, or the pipeline will not fit the pass.
RenderPipelineDescriptor SmaaEdgeDetectionPipeline::specialize(const SmaaPreset& preset) const {
  RenderPipelineDescriptor d = smaa_descriptor(
      "SMAA edge detection", "SMAA_EDGE_DETECTION", preset, "edge_detection_vertex_main",
      "luma_edge_detection_fragment_main", {postprocess_bind_group_layout, edge_detection_bind_group_layout},
      gpu::TextureFormat::Rg8Unorm, quad_swap);
  using Op = gpu::StencilOperation;
  // The test always passes and Replace writes the reference, 1, for each fragment that survives. A
  // fragment discarded by the shader writes nothing and leaves the cleared 0, and that difference
  // is what the weight pass tests.
  d.depth_stencil = stencil_state(stencil_format, {gpu::CompareFunction::Always, Op::Replace, Op::Replace, Op::Replace});
  return d;
}

// Uses the same stencil format as the edge pass because it attaches the very same stencil texture.
RenderPipelineDescriptor SmaaBlendingWeightCalculationPipeline::specialize(const SmaaPreset& preset) const {
  RenderPipelineDescriptor d = smaa_descriptor(
      "SMAA blending weight calculation", "SMAA_BLENDING_WEIGHT_CALCULATION", preset,
      "blending_weight_calculation_vertex_main", "blending_weight_calculation_fragment_main",
      {postprocess_bind_group_layout, blending_weight_calculation_bind_group_layout}, gpu::TextureFormat::Rgba8Unorm);
  using Op = gpu::StencilOperation;
  // Runs where the stored bit equals the reference 1 and skips pixels still at 0. Keep in all
  // three places leaves the marks as the edge pass wrote them.
  d.depth_stencil = stencil_state(stencil_format, {gpu::CompareFunction::Equal, Op::Keep, Op::Keep, Op::Keep});
  return d;
}

// Sets no depth-stencil state, which matches the third pass having no stencil attachment: the
// blend has to cover the whole destination, not just the marked pixels. The target format comes
// from the key, as it follows the view's main texture.
RenderPipelineDescriptor SmaaNeighborhoodBlendingPipeline::specialize(
    const SmaaNeighborhoodBlendingPipelineKey& key) const {
  return smaa_descriptor("SMAA neighborhood blending", "SMAA_NEIGHBORHOOD_BLENDING", key.preset,
                         "neighborhood_blending_vertex_main", "neighborhood_blending_fragment_main",
                         {postprocess_bind_group_layout, neighborhood_blending_bind_group_layout}, key.texture_format);
}

// Creates four layouts for three pipelines. The binding numbers here must agree with the shader,
// with the groups made in prepare_smaa_bind_groups and with source_group in SmaaNode::run.
SmaaPipelines SmaaPipelines::create(const quorvel_render::renderer::RenderDevice& device,
                                    gpu::TextureFormat stencil_format, bool quad_swap) {
  using E = gpu::BindGroupLayoutEntry;
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  const auto texture = [&](std::uint32_t binding) { return E::texture_entry(binding, fragment, gpu::TextureSampleType::Float); };
  const auto sampler = [&](std::uint32_t binding) {
    return E::sampler_entry(binding, fragment, gpu::SamplerBindingType::Filtering);
  };
  // Group 0 of all three passes: the source image and the view's metrics. The uniform has a
  // dynamic offset, so one buffer serves many views and the offset is given when the group is
  // bound. Its minimum size is the 16 bytes of SmaaInfo.
  const auto postprocess = device.create_bind_group_layout(
      {"SMAA postprocess bind group layout",
       {texture(0), E::uniform(1, gpu::ShaderStages::VERTEX | fragment, true, sizeof(SmaaInfo))}});
  const auto edge = device.create_bind_group_layout({"SMAA edge detection bind group layout", {sampler(0)}});
  // Binding 0 is the edge texture, 2 the search table and 3 the area table. All are plain float
  // textures, so swapping two of them in the bind group would pass validation and give wrong
  // weights.
  const auto weights = device.create_bind_group_layout(
      {"SMAA blending weight calculation bind group layout", {texture(0), sampler(1), texture(2), texture(3)}});
  const auto blending =
      device.create_bind_group_layout({"SMAA neighborhood blending bind group layout", {texture(0), sampler(1)}});
  // Filled by position, so the values have to follow the field order of the three pipeline
  // structs.
  return SmaaPipelines{{postprocess, edge, stencil_format, quad_swap}, {postprocess, weights, stencil_format}, {postprocess, blending}};
}

// For a 1920 by 1080 target this gives about (0.00052, 0.00093, 1920, 1080): the first pair is the
// size of one texel in texture coordinates. Both sizes must be nonzero for the reciprocals to be
// finite.
SmaaInfo smaa_info(std::uint32_t width, std::uint32_t height) {
  const float w = float(width), h = float(height);
  return SmaaInfo{{1.0f / w, 1.0f / h, w, h}};
}

// Grows the staging bytes just far enough for the new value, then rounds the next offset up to
// ALIGNMENT. The first push writes at 0 and moves offset to (0 + 16 + 255) / 256 * 256 = 256; the
// second writes at 256 and moves it to 512. After two pushes staging holds 272 bytes, and the gap
// between the values is zero-filled by resize.
std::uint32_t SmaaInfoUniformBuffer::push(const SmaaInfo& info) {
  const std::uint64_t at = offset;
  if (staging.size() < at + sizeof(SmaaInfo)) staging.resize(at + sizeof(SmaaInfo));
  std::memcpy(staging.data() + at, info.rt_metrics, sizeof(SmaaInfo));
  offset = (at + sizeof(SmaaInfo) + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
  return std::uint32_t(at);
}

// Uploads everything staged since clear, so it belongs after the last push. The GPU buffer grows
// when needed and is not shrunk: going from one view to two raises the size from 16 to 272 bytes
// and replaces the buffer, while going back to one reuses it.
void SmaaInfoUniformBuffer::write_buffer(const quorvel_render::renderer::RenderDevice& device,
                                         const quorvel_render::renderer::RenderQueue& queue) {
  const std::uint64_t size = staging.size();
  // A missing buffer counts as capacity 0. With nothing staged neither branch is then taken, and
  // buffer stays empty until the first view appears.
  const std::uint64_t capacity = buffer ? buffer->size() : 0;
  if (capacity < size || (changed && size > 0)) {
    // This replaces the old buffer, so a bind group made from that one would go on pointing at
    // stale data. SmaaNode::run avoids this by building its uniform bind groups while it records.
    buffer = device.create_buffer(
        {"", size, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST, false});
    queue.write_buffer(*buffer, 0, staging);
    changed = false;
  } else if (buffer) {
    queue.write_buffer(*buffer, 0, staging);
  }
}

// Asks for the three pipeline variants that fit a view's preset and stores their ids on the view.
// An id does not mean that the pipeline is ready; SmaaNode::run checks that.
void prepare_smaa_pipelines(quorvel_ecs::Commands commands,
                            quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                            quorvel_ecs::ResMut<SmaaSpecializedRenderPipelines> specialized,
                            quorvel_ecs::Res<SmaaPipelines> pipelines, SmaaPipelineViewQuery views) {
  for (auto [entity, view, smaa] : views) {
    ViewSmaaPipelines ids;
    ids.edge_detection_pipeline_id = specialized->edge_detection.specialize(*cache, pipelines->edge_detection, smaa.preset);
    ids.blending_weight_calculation_pipeline_id = specialized->blending_weight_calculation.specialize(
        *cache, pipelines->blending_weight_calculation, smaa.preset);
    // The blend writes to the view's main texture, so its format has to follow the hdr flag. The
    // first two passes draw into SMAA's own fixed-format textures and need the preset alone as
    // their key.
    const SmaaNeighborhoodBlendingPipelineKey key{
        view.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb, smaa.preset};
    ids.neighborhood_blending_pipeline_id =
        specialized->neighborhood_blending.specialize(*cache, pipelines->neighborhood_blending, key);
    commands.entity(entity).insert(std::tuple{ids});
  }
}

// Gives a view its edge, stencil and blend textures at the full target size. They are inserted as
// one component, so a view never receives just some of them from here.
void prepare_smaa_textures(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                           quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                           quorvel_ecs::Res<SmaaPipelines> pipelines, SmaaTextureViewQuery views) {
  for (auto [entity, camera] : views) {
    // Without a known target size there is nothing to allocate, and the view gets no textures from
    // this run.
    if (!camera.physical_target_size) continue;
    const gpu::Extent3d size{camera.physical_target_size->x, camera.physical_target_size->y, 1};
    auto texture = [&](const char* label, gpu::TextureFormat format, gpu::TextureUsages usage) {
      gpu::TextureDescriptor d;
      d.label = label;
      d.size = size;
      d.format = format;
      d.usage = usage;
      return quorvel_render::view::view_texture(commands, *texture_cache, *device, entity, d, label);
    };
    // Edges and weights are drawn in one pass and sampled in the next, hence both usages. The
    // stencil is never sampled, so it is a render attachment alone.
    const auto both = gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::RENDER_ATTACHMENT;
    // The first refused leaves the view out; the rest are not asked for.
    auto edges = texture("SMAA edge detection color texture", gpu::TextureFormat::Rg8Unorm, both);
    if (!edges) continue;
    // Must be the format the edge and weight pipelines were created with, so it is read from the
    // pipelines and not chosen again.
    auto stencil = texture("SMAA edge detection stencil texture", pipelines->edge_detection.stencil_format,
                           gpu::TextureUsages::RENDER_ATTACHMENT);
    if (!stencil) continue;
    auto blend = texture("SMAA blend texture", gpu::TextureFormat::Rgba8Unorm, both);
    if (!blend) continue;
    commands.entity(entity).insert(std::tuple{SmaaTextures{std::move(*edges), std::move(*stencil), std::move(*blend)}});
  }
}

// Rebuilds the whole uniform buffer: clear, one push for each view, then a single upload. The
// offset stored on a view is valid only for the contents staged in the same run.
void prepare_smaa_uniforms(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                           quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue, SmaaUniformViewQuery views,
                           quorvel_ecs::ResMut<SmaaInfoUniformBuffer> buffer) {
  buffer->clear();
  for (auto [entity, view, camera] : views) {
    // The passes draw over the whole of the textures, which have the target's size, so the
    // metrics are the target's; the viewport's only when the target has no size yet.
    std::uint32_t width = view.viewport[2], height = view.viewport[3];
    if (camera && camera->physical_target_size) {
      width = camera->physical_target_size->x;
      height = camera->physical_target_size->y;
    }
    const std::uint32_t offset = buffer->push(smaa_info(width, height));
    commands.entity(entity).insert(std::tuple{SmaaInfoUniformOffset{offset}});
  }
  // Stays after the loop: push changes only the CPU copy, and the final size decides whether a
  // larger GPU buffer is needed.
  buffer->write_buffer(*device, *queue);
}

// Makes the bind groups whose contents do not depend on the source image. Group 0 is absent here
// because its texture is known only once SmaaNode::run has asked for the post-process pair.
void prepare_smaa_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<SmaaPipelines> pipelines,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    SmaaBindGroupViewQuery views) {
  const auto* search = images->get(smaa_search_lut_id());
  const auto* area = images->get(smaa_area_lut_id());
  // The tables reach the GPU separately from the views. Until both are there no view gets bind
  // groups from this run, and a later run tries again.
  if (!search || !area) return;
  for (auto [entity, textures] : views) {
    gpu::SamplerDescriptor s;
    s.label = "SMAA sampler";
    // Linear filtering is allowed because the layouts declare the sampler as Filtering. It lets
    // one fetch between two texels return a mix of both.
    s.mag_filter = gpu::FilterMode::Linear;
    s.min_filter = gpu::FilterMode::Linear;
    const auto sampler = device->create_sampler(s);
    SmaaBindGroups groups{
        device->create_bind_group({"SMAA edge detection bind group",
                                   pipelines->edge_detection.edge_detection_bind_group_layout.gpu(),
                                   {{0, sampler.gpu()}}}),
        device->create_bind_group(
            {"SMAA blending weight calculation bind group",
             pipelines->blending_weight_calculation.blending_weight_calculation_bind_group_layout.gpu(),
             {{0, textures.edge_detection_color_texture.default_view.gpu()},
              {1, sampler.gpu()},
              {2, search->texture_view.gpu()},
              {3, area->texture_view.gpu()}}}),
        device->create_bind_group({"SMAA neighborhood blending bind group",
                                   pipelines->neighborhood_blending.neighborhood_blending_bind_group_layout.gpu(),
                                   {{0, textures.blend_texture.default_view.gpu()}, {1, sampler.gpu()}}})};
    commands.entity(entity).insert(std::tuple{std::move(groups)});
  }
}

// Records the three passes for one view. The exits for missing pipelines come before
// post_process_write, so a source and destination pair is requested only when all three passes are
// going to be recorded.
quorvel_render::render_graph::NodeResult SmaaNode::run(quorvel_render::render_graph::RenderGraphContext& graph,
                                                       quorvel_render::renderer::RenderContext& render_context,
                                                       quorvel_render::render_graph::ViewQueryItem<SmaaNode> view,
                                                       const quorvel_ecs::World& world) const {
  (void)graph;
  const auto& [target, ids, info_offset, textures, bind_groups] = view;
  const auto& cache = render_world::require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  const auto& pipelines = render_world::require<SmaaPipelines>(world);
  const auto& info = render_world::require<SmaaInfoUniformBuffer>(world);
  const auto* edge_pipeline = cache.get_render_pipeline(ids.edge_detection_pipeline_id);
  const auto* weight_pipeline = cache.get_render_pipeline(ids.blending_weight_calculation_pipeline_id);
  const auto* blend_pipeline = cache.get_render_pipeline(ids.neighborhood_blending_pipeline_id);
  // A pipeline may not be available yet. The passes are useless without each other, so one missing
  // pipeline skips the view's anti-aliasing altogether.
  if (!edge_pipeline || !weight_pipeline || !blend_pipeline) return {};
  // The view carries an offset, which means a value was pushed, and write_buffer creates a buffer
  // whenever something is staged. An empty buffer here shows that the prepare step did not run as
  // expected.
  if (!info.buffer) quorvel_utils::panic("the SMAA info uniform buffer does not exist on the GPU");

  const auto post_process = target.post_process_write();
  const auto& device = render_context.render_device();
  // Built while recording because both the source view and the uniform buffer can differ from one
  // frame to the next. The range is fixed to the first 16 bytes and the dynamic offset moves it: a
  // view with offset 256 reads bytes 256 to 271.
  auto source_group = [&](const quorvel_render::render_resource::BindGroupLayout& layout) {
    return device.create_bind_group(
        {"", layout.gpu(), {{0, post_process.source.gpu()}, {1, gpu::BufferBinding{info.buffer->gpu(), 0, sizeof(SmaaInfo)}}}});
  };
  const std::uint32_t offsets[] = {info_offset.offset};
  gpu::CommandEncoder& encoder = render_context.command_encoder();
  // Clearing to zero gives meaning to pixels that a pass leaves alone: no edge in the first
  // texture and no blending weight in the second.
  const auto color = [](const gpu::TextureView& view) {
    return gpu::RenderPassColorAttachment{view, std::nullopt, gpu::LoadOp::Clear, gpu::Color{0, 0, 0, 0},
                                          gpu::StoreOp::Store};
  };

  // 1: edges, marking the stencil where there are any.
  {
    const auto group = source_group(pipelines.edge_detection.postprocess_bind_group_layout);
    gpu::RenderPassDescriptor desc;
    desc.label = "SMAA edge detection pass";
    desc.color_attachments.push_back(color(textures.edge_detection_color_texture.default_view.gpu()));
    gpu::RenderPassDepthStencilAttachment stencil;
    stencil.view = textures.edge_detection_stencil_texture.default_view.gpu();
    stencil.stencil_load = gpu::LoadOp::Clear;
    stencil.stencil_clear_value = 0;
    // Stored because the second pass loads these marks; discarding them here would leave its
    // stencil test with undefined contents.
    stencil.stencil_store = gpu::StoreOp::Store;
    desc.depth_stencil_attachment = stencil;
    gpu::RenderPass pass = encoder.begin_render_pass(desc);
    pass.set_pipeline(edge_pipeline->gpu());
    pass.set_bind_group(0, group.gpu(), offsets);
    pass.set_bind_group(1, bind_groups.edge_detection_bind_group.gpu(), {});
    // The value that Replace writes into the stencil. It must equal the reference of the second
    // pass.
    pass.set_stencil_reference(1);
    // Three vertices form one triangle that covers the target; no vertex buffer is bound.
    pass.draw(3, 1, 0, 0);
    pass.end();
  }
  // 2: blending weights, on the marked pixels only.
  {
    const auto group = source_group(pipelines.blending_weight_calculation.postprocess_bind_group_layout);
    gpu::RenderPassDescriptor desc;
    desc.label = "SMAA blending weight calculation pass";
    desc.color_attachments.push_back(color(textures.blend_texture.default_view.gpu()));
    gpu::RenderPassDepthStencilAttachment stencil;
    stencil.view = textures.edge_detection_stencil_texture.default_view.gpu();
    // Keeps the marks of the edge pass. A clear to 0 here would make the Equal test against 1 fail
    // everywhere and leave the weights empty.
    stencil.stencil_load = gpu::LoadOp::Load;
    // Nothing reads the stencil after this pass, so its contents need not be written back to
    // memory.
    stencil.stencil_store = gpu::StoreOp::Discard;
    desc.depth_stencil_attachment = stencil;
    gpu::RenderPass pass = encoder.begin_render_pass(desc);
    pass.set_pipeline(weight_pipeline->gpu());
    pass.set_bind_group(0, group.gpu(), offsets);
    pass.set_bind_group(1, bind_groups.blending_weight_calculation_bind_group.gpu(), {});
    pass.set_stencil_reference(1);
    pass.draw(3, 1, 0, 0);
    pass.end();
  }
  // 3: the blend into the view's other main texture.
  {
    const auto group = source_group(pipelines.neighborhood_blending.postprocess_bind_group_layout);
    gpu::RenderPassDescriptor desc;
    desc.label = "SMAA neighborhood blending pass";
    // The destination is cleared as well, so the draw has to write each pixel, including those
    // with no weight, which take the source color.
    desc.color_attachments.push_back(color(post_process.destination.gpu()));
    gpu::RenderPass pass = encoder.begin_render_pass(desc);
    pass.set_pipeline(blend_pipeline->gpu());
    pass.set_bind_group(0, group.gpu(), offsets);
    pass.set_bind_group(1, bind_groups.neighborhood_blending_bind_group.gpu(), {});
    pass.draw(3, 1, 0, 0);
    pass.end();
  }
  return {};
}

namespace {
// Registers the component operations along with the types, so that Smaa can be handled as a
// component through reflection and not just as a plain value.
void register_smaa_types(quorvel_reflect::TypeRegistry& registry) {
  quorvel_reflect::register_type_into<Smaa>(registry);
  quorvel_reflect::register_type_into<SmaaPreset>(registry);
  registry.register_type_data<Smaa>(quorvel_ecs::reflect::component::component_ops<Smaa>());
}
}  // namespace

// Sets up what does not need the GPU device. The shader, tables, extraction and type registration
// go into the main app first; the rest applies only when there is a render sub-app.
void SmaaPlugin::build(quorvel_app::App& app) {
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(SMAA_SHADER_HANDLE), "engine/quorvel_core_pipeline/smaa/smaa.cpp", "smaa.wgsl", SMAA_WGSL);
  auto* images = app.world().get_resource_mut<quorvel_asset::assets::Assets<Image>>();
  // The tables have nowhere to go without the image assets, so the plugin that provides them has
  // to be added before this one.
  if (!images) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::assets::Assets<Image>>());
  images->insert(smaa_area_lut_id(), load_smaa_area_lut());
  images->insert(smaa_search_lut_id(), load_smaa_search_lut());
  app.add_plugins(quorvel_render::extract_component::ExtractComponentPlugin<Smaa>{});
  app.register_type_with(&register_smaa_types);

  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  // An app without rendering keeps the settings component and the assets but gets no graph nodes.
  if (!render) return;
  render_world::init_empty<SmaaSpecializedRenderPipelines>(*render);
  render_world::init_empty<SmaaInfoUniformBuffer>(*render);

  namespace rg = quorvel_render::render_graph;
  using Node3d = core_3d::labels::Core3dNodeLabel::Value;
  using core_3d::labels::node_3d;
  const rg::SubGraphLabel graph_3d = core_3d::labels::Core3d{}.intern();
  rg::add_render_graph_node<rg::ViewNodeRunner<SmaaNode>>(*render, graph_3d, node_3d(Node3d::Smaa));
  // Places the pass after tonemapping, so it works on the tonemapped image, and before the end of
  // post-processing.
  rg::add_render_graph_edges(*render, graph_3d,
                             {node_3d(Node3d::Tonemapping), node_3d(Node3d::Smaa),
                              node_3d(Node3d::EndMainPassPostProcessing)});
  rg::order_render_graph_nodes(*render, graph_3d, core_3d::labels::anti_aliasing_order_3d());
  using core_2d::node_2d;
  using core_2d::Node2d;
  const rg::SubGraphLabel graph_2d = core_2d::Core2d{}.intern();
  // The same node type serves the 2D graph, since it relies on view components and not on anything
  // specific to 3D.
  rg::add_render_graph_node<rg::ViewNodeRunner<SmaaNode>>(*render, graph_2d, node_2d(Node2d::Smaa));
  rg::add_render_graph_edges(*render, graph_2d,
                             {node_2d(Node2d::Tonemapping), node_2d(Node2d::Smaa),
                              node_2d(Node2d::EndMainPassPostProcessing)});
  rg::order_render_graph_nodes(*render, graph_2d, core_2d::anti_aliasing_order_2d());
}

// Does the part that needs the render device, which must exist in the render world by now.
void SmaaPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // Makes a second call harmless: the resource is already there, and going on would register the
  // four systems twice.
  if (world.contains_resource<SmaaPipelines>()) return;
  const std::optional<gpu::TextureFormat> stencil = smaa_stencil_format(world);
  if (!stencil) {
    QUORVEL_WARN("quorvel_core_pipeline::smaa", SMAA_NOT_LOADED_WARNING);
    // Leaves before the pipelines and systems are added. Views then get none of the components
    // that SmaaNode queries, so the nodes already in the graphs have nothing to draw.
    return;
  }
  using quorvel_render::render_resource::pipeline_cache::PipelineCache;
  const PipelineCache* cache = world.get_resource<PipelineCache>();
  // Without a pipeline cache there is nothing to ask, and the edge shader is built without quad
  // swaps.
  const bool quad_swap = cache && capabilities::offers_quad_swaps(*cache);
  // Inserted before the systems are added because three of them take SmaaPipelines as a required
  // resource.
  world.insert_resource(
      SmaaPipelines::create(render_world::require<quorvel_render::renderer::RenderDevice>(world), *stencil, quad_swap));
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using Set = quorvel_render::RenderSystemSet;
  // The sets carry the ordering: the bind groups read the SmaaTextures that prepare_smaa_textures
  // inserts, so they go into a set of their own. Textures and uniforms do not depend on each other
  // and share one.
  render->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&prepare_smaa_pipelines>()).in_set(Set(Set::Value::Prepare)),
          SystemConfigs(make_system<&prepare_smaa_uniforms>()).in_set(Set(Set::Value::PrepareResources)),
          SystemConfigs(make_system<&prepare_smaa_textures>()).in_set(Set(Set::Value::PrepareResources)),
          SystemConfigs(make_system<&prepare_smaa_bind_groups>()).in_set(Set(Set::Value::PrepareBindGroups))));
}

}  // namespace quorvel_core_pipeline::smaa
