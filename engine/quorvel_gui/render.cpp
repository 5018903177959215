/*
 * Draws the finished output of GUI contexts onto window surfaces, images or texture views. Data
 * passes through three steps that depend on their order: extract_gui_frames copies the output into
 * ExtractedGuiFrames, prepare_gui uploads the atlas and geometry and turns draw commands into
 * GuiDraw records, and GuiPassNode::run records a render pass for each target that has draws. GPU
 * buffers stay in PreparedGuiTarget between frames, and the atlas version stored there tells the
 * next extraction whether the atlas must be copied again. Targets are resolved once in preparation
 * and again in the node, because a surface may change in between.
 */
#include "quorvel_gui/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gui::render {

using quorvel_render::render_resource::Buffer;
using quorvel_render::render_resource::shader::internal_shader_id;

// Creates what all targets share: a layout for the transform, a layout for texture and sampler,
// and the sampler. The bind groups built in prepare_target and upload_atlas must follow these
// layouts entry by entry. A missing RenderDevice is a panic, since nothing can be created without
// it.
GuiPipeline GuiPipeline::from_world(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  const RenderDevice* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  GuiPipeline p;
  gpu::BindGroupLayoutDescriptor transform;
  transform.label = "gui_transform_layout";
  // The 16 bytes are the four floats of the transform that prepare_target writes: scale x and y,
  // then offset x and y.
  transform.entries.push_back(gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::VERTEX, false, 16));
  p.transform_layout = device->create_bind_group_layout(transform);
  gpu::BindGroupLayoutDescriptor texture;
  texture.label = "gui_texture_layout";
  texture.entries.push_back(
      gpu::BindGroupLayoutEntry::texture_entry(0, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Float));
  texture.entries.push_back(
      gpu::BindGroupLayoutEntry::sampler_entry(1, gpu::ShaderStages::FRAGMENT, gpu::SamplerBindingType::Filtering));
  p.texture_layout = device->create_bind_group_layout(texture);
  gpu::SamplerDescriptor sampler;
  sampler.label = "gui_sampler";
  // Linear filtering requires the Filtering binding type declared for the sampler above.
  sampler.mag_filter = gpu::FilterMode::Linear;
  sampler.min_filter = gpu::FilterMode::Linear;
  p.sampler = device->create_sampler(sampler);
  return p;
}

// The key holds only the target format, so targets with the same format can share a pipeline.
quorvel_render::render_resource::pipeline::RenderPipelineDescriptor GuiPipeline::specialize(
    const GuiPipelineKey& key) const {
  namespace pipeline = quorvel_render::render_resource::pipeline;
  pipeline::RenderPipelineDescriptor d;
  d.label = "gui pipeline";
  // The position in this list is the group number: draw_target binds the transform as group 0 and
  // the texture as group 1.
  d.layout = {transform_layout, texture_layout};
  std::vector<quorvel_render::render_resource::shader::ShaderDefVal> defs;
  // An sRGB format encodes colours when they are written, so the shader is built with a define
  // that tells it apart from other formats.
  if (quorvel_render::view::window::is_srgb(key.target_format)) defs.emplace_back("SRGB_TARGET");
  const auto shader = pipeline::ShaderHandle::weak(internal_shader_id(GUI_SHADER_HANDLE));
  gpu::VertexBufferLayout layout;
  layout.array_stride = sizeof(gui::Vertex);
  // Each Float32x2 reads two floats from the given offset, so y must directly follow x in
  // gui::Vertex, and v must follow u. The colour bytes are normalized on the way in: 255 arrives
  // as 1.0.
  layout.attributes = {{gpu::VertexFormat::Float32x2, offsetof(gui::Vertex, x), 0},
                       {gpu::VertexFormat::Float32x2, offsetof(gui::Vertex, u), 1},
                       {gpu::VertexFormat::Unorm8x4, offsetof(gui::Vertex, rgba), 2}};
  d.vertex = pipeline::VertexState{shader, defs, "vertex", {layout}};
  // The source is added in full and the destination scaled by 1 - alpha, so the shader has to
  // output premultiplied colour. White at alpha 0.5 is written as 0.5; over a background of 0.2 it
  // gives 0.5 + 0.2 * 0.5 = 0.6.
  const gpu::BlendComponent premultiplied{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha,
                                          gpu::BlendOperation::Add};
  d.fragment = pipeline::FragmentState{
      shader,
      defs,
      "fragment",
      {gpu::ColorTargetState{key.target_format, gpu::BlendState{premultiplied, premultiplied}, gpu::ColorWrites::ALL}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// Turns a clip rectangle in logical display units into x, y, width and height in target pixels,
// cut to the target. At scale 2 and origin 0, a clip from (10, 5) to (60, 25) on a 100 by 100
// target has its right edge at 120, cut to 100, and gives {20, 10, 80, 40}.
std::optional<std::array<std::uint32_t, 4>> scissor_rect(const gui::ClipRect& clip, const gui::FrameOutput& frame,
                                                         std::uint32_t target_width, std::uint32_t target_height) {
  const float s = frame.framebuffer_scale;
  auto to_pixels = [&](float v, float origin, std::uint32_t limit) {
    // Edges are rounded, not widths, so two clips that share an edge meet at the same pixel with
    // no gap or overlap.
    const float p = std::round((v - origin) * s);
    if (!(p > 0)) return std::uint32_t(0);  // also NaN
    // The limit is checked before the cast, because converting a float too large for the integer
    // type is undefined.
    return p >= float(limit) ? limit : std::uint32_t(p);
  };
  const std::uint32_t x0 = to_pixels(clip.min_x, frame.display_pos_x, target_width);
  const std::uint32_t y0 = to_pixels(clip.min_y, frame.display_pos_y, target_height);
  const std::uint32_t x1 = to_pixels(clip.max_x, frame.display_pos_x, target_width);
  const std::uint32_t y1 = to_pixels(clip.max_y, frame.display_pos_y, target_height);
  // This also keeps the unsigned subtractions below from wrapping.
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return std::array<std::uint32_t, 4>{x0, y0, x1 - x0, y1 - y0};
}

// Copies one context's output into the render side's own storage. `prepared` is null until the
// entity has been prepared once, and then the atlas counts as not uploaded.
void extract_frame(const gui::Context& ctx, const PreparedGuiTarget* prepared, ExtractedGuiFrame& frame) {
  const gui::FrameOutput& out = ctx.last_output();
  // Assignment keeps the vectors' capacity from earlier frames.
  frame.output.vertices.assign(out.vertices.begin(), out.vertices.end());
  frame.output.indices.assign(out.indices.begin(), out.indices.end());
  frame.output.commands.assign(out.commands.begin(), out.commands.end());
  frame.output.display_pos_x = out.display_pos_x;
  frame.output.display_pos_y = out.display_pos_y;
  frame.output.display_width = out.display_width;
  frame.output.display_height = out.display_height;
  frame.output.framebuffer_scale = out.framebuffer_scale;
  const gui::FontAtlas& atlas = ctx.font_atlas();
  const bool uploaded = prepared && prepared->atlas_version == atlas.version;
  // The atlas is copied only when the GPU holds another version. If version 3 is uploaded and the
  // context has 4, it is copied now, and later extractions skip it once upload_atlas has stored 4.
  // An atlas with no area is left out, as no texture can be made from it.
  if (!uploaded && atlas.width > 0 && atlas.height > 0) {
    frame.atlas = atlas;
  } else {
    frame.atlas.reset();
  }
}

void extract_gui_frames(quorvel_ecs::ResMut<ExtractedGuiFrames> extracted, quorvel_ecs::Res<GuiRenderTargets> prepared,
                        quorvel_render::extract_param::Extract<GuiExtractQuery> contexts) {
  auto& frames = extracted->frames;
  // Frames are marked unseen here, marked seen when their entity turns up in the query, and erased
  // at the end if they did not. Keeping the entries in between is what lets their vectors be
  // reused.
  for (auto& [e, frame] : frames) frame.seen = false;
  for (auto [entity, context, image_target] : *contexts) {
    const gui::Context& ctx = context.get();
    ExtractedGuiFrame& frame = frames[entity];
    frame.seen = true;
    if (image_target) {
      if (const auto* handle = std::get_if<0>(&image_target->target)) {
        frame.target = handle->id();
      } else {
        frame.target = std::get<1>(image_target->target);
      }
    } else {
      // A context without an image target belongs to a window, and its entity names that window.
      frame.target = entity;
    }
    auto it = prepared->targets.find(entity);
    extract_frame(ctx, it == prepared->targets.end() ? nullptr : &it->second, frame);
  }
  // Dropping a frame here also makes prepare_gui release the entity's GPU objects.
  std::erase_if(frames, [](const auto& entry) { return !entry.second.seen; });
}

namespace {
// Finds the view, format and size of the target itself, or nothing if it cannot be drawn to at the
// moment. The result points into the resources passed in, so it must not be kept across frames;
// that is why PreparedGuiTarget stores the GuiTarget and the node resolves it anew.
std::optional<ResolvedTarget> own_target(
    const GuiTarget& target, const quorvel_render::view::window::ExtractedWindows& windows,
    const quorvel_render::camera::manual_texture_view::ManualTextureViews* views,
    const quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>* images) {
  if (const Entity* window = std::get_if<0>(&target)) {
    auto it = windows.windows.find(*window);
    // A window counts only while it has both a surface view and a format for this frame.
    if (it == windows.windows.end() || !it->second.swap_chain_texture_view || !it->second.swap_chain_texture_format) {
      return std::nullopt;
    }
    // The surface texture may still have the size before a resize: the view's own size counts.
    const auto& w = it->second;
    const gpu::Extent3d size = w.swap_chain_texture_view->gpu().texture().size();
    return ResolvedTarget{&*w.swap_chain_texture_view, *w.swap_chain_texture_format, size.width, size.height};
  }
  if (const auto* image = std::get_if<1>(&target)) {
    if (!images) return std::nullopt;
    const auto* gpu_image = images->get(*image);
    // The image may have no GPU copy yet, in which case its GUI is left undrawn until one is
    // there.
    if (!gpu_image) return std::nullopt;
    return ResolvedTarget{&gpu_image->texture_view, gpu_image->texture_format, gpu_image->size[0], gpu_image->size[1]};
  }
  if (!views) return std::nullopt;
  const auto* view = views->get(std::get<2>(target));
  if (!view) return std::nullopt;
  return ResolvedTarget{&view->texture_view, view->format, view->width, view->height};
}
}  // namespace

// Prefers the attachment that cameras already draw into over the target's own texture. With both
// prepare_target and the node calling this, the two agree on view and format unless something
// changed in between.
std::optional<ResolvedTarget> resolve_target(
    const GuiTarget& target, const quorvel_render::view::ViewTargetAttachments* attachments,
    const quorvel_render::view::window::ExtractedWindows& windows,
    const quorvel_render::camera::manual_texture_view::ManualTextureViews* views,
    const quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>* images) {
  std::optional<ResolvedTarget> own = own_target(target, windows, views, images);
  // The target itself has to be available even when an attachment for it exists.
  if (!own || !attachments || attachments->attachments.empty()) return own;
  using quorvel_render::camera::NormalizedRenderTarget;
  // Attachments are keyed by normalized target, so the key is rebuilt from the window entity, view
  // handle or image id. The image handle is weak, as it serves only for the lookup.
  NormalizedRenderTarget normalized = std::visit(
      [](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Entity>) {
          return NormalizedRenderTarget::window(t);
        } else if constexpr (std::is_same_v<T, ManualTextureViewHandle>) {
          return NormalizedRenderTarget::texture_view(t);
        } else {
          return NormalizedRenderTarget::image(quorvel_asset::Handle<quorvel_image::image::Image>::weak(t));
        }
      },
      target);
  auto it = attachments->attachments.find(normalized);
  // No camera draws to this target, so the GUI goes straight onto it.
  if (it == attachments->attachments.end()) return own;
  own->view = &it->second.view;
  // The attachment's format can differ from the target's own, and the pipeline must match the one
  // actually drawn to.
  own->format = it->second.format;
  // The cameras' output may be a frame behind the window's size: scissors stay inside it.
  const gpu::Extent3d size = it->second.view.gpu().texture().size();
  own->width = size.width;
  own->height = size.height;
  return own;
}

namespace {

// Grows a buffer to at least `size` bytes (doubling), keeping it when it is large enough.
void ensure_buffer(const quorvel_render::renderer::RenderDevice& device, Buffer& buffer, std::uint64_t size,
                   gpu::BufferUsages usage, const char* label) {
  if (buffer.gpu().valid() && buffer.size() >= size) return;
  // A new buffer starts at 4096 bytes. A need of 10000 doubles that to 8192 and then 16384, so
  // slowly growing output does not cause a new allocation every frame.
  std::uint64_t capacity = buffer.gpu().valid() ? buffer.size() : 4096;
  while (capacity < size) capacity *= 2;
  // The old contents are not carried over, so callers must write their data again after this call.
  // COPY_DST is added because that is done through the queue.
  buffer = device.create_buffer({label, capacity, usage | gpu::BufferUsages::COPY_DST, false});
}

// Writes bytes padded to the copy alignment.
void write_padded(const quorvel_render::renderer::RenderQueue& queue, const Buffer& buffer, const void* data,
                  std::size_t size, std::vector<std::byte>& scratch) {
  if (size == 0) return;
  // Rounds up to a multiple of the alignment: with an alignment of 4, 6 bytes become (6 + 3) / 4 *
  // 4 = 8.
  const std::size_t padded =
      (size + gpu::COPY_BUFFER_ALIGNMENT - 1) / gpu::COPY_BUFFER_ALIGNMENT * gpu::COPY_BUFFER_ALIGNMENT;
  // Data that is already aligned is written straight from the source, without a copy through
  // scratch.
  if (padded == size) {
    queue.write_buffer(buffer, 0, std::span(static_cast<const std::byte*>(data), size));
    return;
  }
  // The source holds only `size` bytes, so the padding has to come from a larger copy or the write
  // would read past its end. The buffer needs room for the padded size.
  scratch.resize(padded);
  std::memcpy(scratch.data(), data, size);
  std::memset(scratch.data() + size, 0, padded - size);
  queue.write_buffer(buffer, 0, scratch);
}

void upload_atlas(const quorvel_render::renderer::RenderDevice& device,
                  const quorvel_render::renderer::RenderQueue& queue, const GuiPipeline& pipeline,
                  PreparedGuiTarget& target, const gui::FontAtlas& atlas) {
  const gpu::Extent3d size{atlas.width, atlas.height, 1};
  // The texture is replaced only when it is missing or the atlas changed size. The bind group
  // refers to a view of that texture, so it has to be rebuilt with it; a new atlas of the same
  // size only overwrites the pixels.
  if (!target.atlas.gpu().valid() || target.atlas.size().width != atlas.width ||
      target.atlas.size().height != atlas.height) {
    target.atlas = device.create_texture({"gui_font_atlas",
                                          size,
                                          1,
                                          1,
                                          gpu::TextureDimension::D2,
                                          gpu::TextureFormat::Rgba8Unorm,
                                          gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST,
                                          {}});
    gpu::BindGroupDescriptor desc;
    desc.label = "gui_font_atlas_bind_group";
    desc.layout = pipeline.texture_layout.gpu();
    desc.entries = {{0, target.atlas.create_view().gpu()}, {1, pipeline.sampler.gpu()}};
    target.atlas_bind_group = device.create_bind_group(desc);
  }
  // Rows are tightly packed at four bytes per texel, so an atlas 512 wide has 2048 bytes per row,
  // and rgba must cover width * height texels.
  queue.gpu().write_texture({target.atlas.gpu(), 0, {0, 0, 0}}, std::as_bytes(std::span(atlas.rgba)),
                            {0, atlas.width * 4, atlas.height}, size);
  // Storing the version is what stops extract_frame from copying the same atlas again.
  target.atlas_version = atlas.version;
}

}  // namespace

void prepare_target(const quorvel_render::renderer::RenderDevice& device,
                    const quorvel_render::renderer::RenderQueue& queue,
                    quorvel_render::render_resource::pipeline_cache::PipelineCache& cache,
                    SpecializedGuiPipelines& pipelines, const GuiPipeline& gui_pipeline, ExtractedGuiFrame& frame,
                    const std::optional<ResolvedTarget>& resolved, PreparedGuiTarget& target,
                    std::vector<std::byte>& scratch) {
  // Clearing the list first means that each early return leaves nothing to draw, and the node
  // skips targets with an empty list.
  target.draws.clear();
  // The upload comes before the check of the target, so an atlas that arrives while a window
  // cannot be drawn to is not lost. The copy is dropped afterwards, as the texture now holds it.
  if (frame.atlas) {
    upload_atlas(device, queue, gui_pipeline, target, *frame.atlas);
    frame.atlas.reset();
  }
  const gui::FrameOutput& out = frame.output;
  // Besides missing targets and empty output, this rules out display sizes that would break the
  // divisions below.
  if (!resolved || out.commands.empty() || !target.atlas.gpu().valid() || out.display_width <= 0 ||
      out.display_height <= 0) {
    return;
  }
  // The format can change from one frame to the next, for example when a camera starts to draw to
  // the window and its attachment takes the place of the surface.
  if (!target.pipeline || target.format != resolved->format) {
    target.format = resolved->format;
    target.pipeline = pipelines.specialize(cache, gui_pipeline, GuiPipelineKey{resolved->format});
    // Waits for the pipeline, at the cost of a stall when the format is new, so the GUI need not
    // miss frames while it compiles.
    cache.block_on_render_pipeline(*target.pipeline);
  }

  // Logical display space to clip space.
  const float sx = 2.0f / out.display_width, sy = -2.0f / out.display_height;
  // For an 800 by 600 display at origin 0, sx is 0.0025 and sy is -1/300, so (0, 0) maps to (-1,
  // 1) and (800, 600) to (1, -1). The negative sy turns the y axis, which points down in the GUI
  // and up in clip space.
  const float transform[4] = {sx, sy, -1.0f - out.display_pos_x * sx, 1.0f - out.display_pos_y * sy};
  // The buffer never changes size, so it and its bind group are made once and later frames only
  // write new contents.
  if (!target.transform.gpu().valid()) {
    target.transform = device.create_buffer(
        {"gui_transform", sizeof(transform), gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST, false});
    gpu::BindGroupDescriptor desc;
    desc.label = "gui_transform_bind_group";
    desc.layout = gui_pipeline.transform_layout.gpu();
    desc.entries = {{0, gpu::BufferBinding{target.transform.gpu(), 0, sizeof(transform)}}};
    target.transform_bind_group = device.create_bind_group(desc);
  }
  queue.write_buffer(target.transform, 0, std::as_bytes(std::span(transform)));

  const std::size_t vertex_bytes = out.vertices.size() * sizeof(gui::Vertex);
  const std::size_t index_bytes = out.indices.size() * sizeof(gui::Index);
  ensure_buffer(device, target.vertices, vertex_bytes, gpu::BufferUsages::VERTEX, "gui_vertices");
  // The extra room is for the padding in write_padded: three 16-bit indices take 6 bytes but are
  // written as 8.
  ensure_buffer(device, target.indices, index_bytes + gpu::COPY_BUFFER_ALIGNMENT, gpu::BufferUsages::INDEX,
                "gui_indices");
  write_padded(queue, target.vertices, out.vertices.data(), vertex_bytes, scratch);
  write_padded(queue, target.indices, out.indices.data(), index_bytes, scratch);

  for (const gui::DrawCommand& c : out.commands) {
    // The sum is taken in 64 bits so that a large first_index cannot wrap past the check. Buffers
    // are often larger than the current data, so a range beyond it would draw leftovers from
    // earlier frames.
    if (c.index_count == 0 || std::uint64_t(c.first_index) + c.index_count > out.indices.size() ||
        c.vertex_offset >= out.vertices.size()) {
      continue;
    }
    // Only the atlas is drawn; other texture ids have nothing bound here.
    if (c.texture != gui::kFontTexture) continue;
    const auto scissor = scissor_rect(c.clip, out, resolved->width, resolved->height);
    // A command that is clipped away entirely needs no draw.
    if (!scissor) continue;
    // vertex_offset becomes the base vertex added to each index, so a command's indices count from
    // its own first vertex.
    target.draws.push_back(GuiDraw{(*scissor)[0], (*scissor)[1], (*scissor)[2], (*scissor)[3], c.first_index,
                                   c.index_count, std::int32_t(c.vertex_offset), c.texture});
  }
}

void prepare_gui(
    quorvel_ecs::ResMut<ExtractedGuiFrames> extracted, quorvel_ecs::ResMut<GuiRenderTargets> targets,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
    quorvel_ecs::ResMut<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedGuiPipelines> pipelines, quorvel_ecs::Res<GuiPipeline> gui_pipeline,
    quorvel_ecs::Res<quorvel_render::view::window::ExtractedWindows> windows,
    std::optional<quorvel_ecs::Res<quorvel_render::camera::manual_texture_view::ManualTextureViews>> views,
    std::optional<
        quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>>
        images,
    std::optional<quorvel_ecs::Res<quorvel_render::view::ViewTargetAttachments>> attachments) {
  auto& prepared = targets->targets;
  // Entities whose context or window is gone lose their buffers and textures here.
  std::erase_if(prepared, [&](const auto& entry) { return !extracted->frames.contains(entry.first); });
  // One scratch buffer serves all targets, so its memory is reused within the run.
  std::vector<std::byte> scratch;
  for (auto& [entity, frame] : extracted->frames) {
    PreparedGuiTarget& target = prepared[entity];
    // Stored so that the node can resolve the target again when it draws.
    target.target = frame.target;
    const auto resolved = resolve_target(frame.target, attachments ? &**attachments : nullptr, *windows,
                                         views ? &**views : nullptr, images ? &**images : nullptr);
    prepare_target(*device, *queue, *cache, *pipelines, *gui_pipeline, frame, resolved, target, scratch);
  }
}

// Issues the prepared draws into an open pass. The pipeline must have been built for the format of
// that pass's attachment.
void draw_target(const PreparedGuiTarget& target, const ResolvedTarget& resolved,
                 const quorvel_render::render_resource::RenderPipeline& pipeline,
                 quorvel_render::render_phase::TrackedRenderPass& pass) {
  pass.set_render_pipeline(pipeline);
  pass.set_bind_group(0, target.transform_bind_group);
  pass.set_vertex_buffer(0, {&target.vertices});
  // The format follows the size of gui::Index, so a change of that type needs no edit here.
  pass.set_index_buffer({&target.indices},
                        sizeof(gui::Index) == 2 ? gpu::IndexFormat::Uint16 : gpu::IndexFormat::Uint32);
  for (const GuiDraw& d : target.draws) {
    // A window resized since preparation has a smaller surface: keep the scissor inside it.
    if (d.x >= resolved.width || d.y >= resolved.height) continue;
    // Every listed command draws from the atlas (preparation keeps no others).
    pass.set_bind_group(1, target.atlas_bind_group);
    // If the surface shrank from 100 to 80 pixels, a scissor at x 70 with width 30 is cut to
    // min(30, 80 - 70) = 10. The check above guarantees that the subtraction does not wrap.
    pass.set_scissor_rect(d.x, d.y, std::min(d.width, resolved.width - d.x), std::min(d.height, resolved.height - d.y));
    pass.draw_indexed(d.index_count, 1, d.first_index, d.base_vertex);
  }
}

void record_target(const PreparedGuiTarget& target, const ResolvedTarget& resolved,
                   const quorvel_render::render_resource::RenderPipeline& pipeline, gpu::CommandEncoder& encoder,
                   const gpu::Limits& limits) {
  gpu::RenderPassDescriptor desc;
  desc.label = "gui_pass";
  // Load keeps what the cameras have drawn; clearing here would leave the GUI on an empty
  // background.
  desc.color_attachments.push_back(
      gpu::RenderPassColorAttachment{resolved.view->gpu(), std::nullopt, gpu::LoadOp::Load, {}, gpu::StoreOp::Store});
  quorvel_render::render_phase::TrackedRenderPass pass(limits, encoder.begin_render_pass(desc));
  draw_target(target, resolved, pipeline, pass);
  // The pass has to end before the encoder can begin the next target's pass.
  pass.end();
}

quorvel_render::render_graph::NodeResult GuiPassNode::run(
    quorvel_render::render_graph::node::RenderGraphContext&,
    quorvel_render::render_graph::node::RenderContext& render_context, const quorvel_ecs::World& world) {
  const auto* targets = world.get_resource<GuiRenderTargets>();
  const auto* cache = world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  const auto* windows = world.get_resource<quorvel_render::view::window::ExtractedWindows>();
  const auto* device = world.get_resource<quorvel_render::renderer::RenderDevice>();
  // Without these four nothing can be drawn, and the node reports success. The three fetched below
  // may be null, which resolve_target allows for.
  if (!targets || !cache || !windows || !device) return {};
  const auto* views = world.get_resource<quorvel_render::camera::manual_texture_view::ManualTextureViews>();
  const auto* attachments = world.get_resource<quorvel_render::view::ViewTargetAttachments>();
  const auto* images =
      world.get_resource<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>();
  for (const auto& [entity, target] : targets->targets) {
    if (target.draws.empty() || !target.pipeline) continue;
    const auto resolved = resolve_target(target.target, attachments, *windows, views, images);
    // A target whose format changed since preparation does not fit its pipeline, so it is skipped
    // until prepare_target has picked a new one.
    if (!resolved || resolved->format != target.format) continue;
    const auto* pipeline = cache->get_render_pipeline(*target.pipeline);
    // A pipeline that the cache cannot supply, for instance because it failed to compile, costs
    // only this target its GUI.
    if (!pipeline) continue;
    record_target(target, *resolved, *pipeline, render_context.command_encoder(), device->limits());
  }
  return {};
}

}  // namespace quorvel_gui::render
