/*
 * Draws image nodes in Sliced or Tiled mode through the render app. Each frame, extraction copies
 * the visible nodes into a set of records, queueing turns each record into a sorted TransparentUi
 * item, and preparation walks the sorted items to build shared vertex and index buffers plus one
 * batch per run of compatible items. The draw command then finds the batch and the image bind
 * group through the item's entity. The record set links the first three steps: it is keyed by the
 * render entity that the items carry, and preparation empties it for the next frame. All the
 * slicing arithmetic is done on the CPU and handed to the shader as vertex attributes.
 */
#include "quorvel_ui/render/ui_texture_slice_pipeline.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ui::render::ui_texture_slice_pipeline {

using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;
using quorvel_render::renderer::RenderDevice;
using quorvel_render::renderer::RenderQueue;
using quorvel_render::texture::gpu_image::GpuImage;
using Mode = widget::image::NodeImageMode;

void UiTextureSlicerPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  // The shader is loaded into the main app, ahead of the render app lookup, so it is registered
  // even when there is no render app and the rest of the setup is skipped.
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(UI_TEXTURE_SLICE_SHADER_LOW), "engine/quorvel_ui/render/ui_texture_slice_pipeline.cpp",
      "ui_texture_slice.wgsl", UI_TEXTURE_SLICE_WGSL);
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  // The draw function id and the resources below must exist before the systems run: the systems
  // take them as parameters, and draw dereferences two of them without a null test.
  add_ui_draw_function<UiTextureSliceDrawFunction, UiTextureSliceDrawCommands>(rw);
  init_resource_once<ExtractedUiTextureSlices>(rw);
  init_resource_once<UiTextureSliceMeta>(rw);
  init_resource_once<UiTextureSliceImageBindGroups>(rw);
  init_resource_once<SpecializedUiTextureSlicePipelines>(rw);
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs(make_system<&extract_ui_texture_slices>())
                              .in_set(UiExtractSet(UiExtractSet::Value::ExtractTextureSlice)));
  using Set = quorvel_render::RenderSystemSet;
  // Queueing has to come before preparation, because preparation reads the phase items that
  // queueing pushes and then clears the records both of them use.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&queue_ui_slices>()).in_set(Set(Set::Value::Queue)),
          SystemConfigs(make_system<&prepare_ui_slices>()).in_set(Set(Set::Value::PrepareBindGroups))));
}

// Creating the pipeline resource calls from_world, which requires a render device, so it is done
// here and not in build.
void UiTextureSlicerPlugin::finish(quorvel_app::App& app) { init_pipeline_once<UiTextureSlicePipeline>(app); }

// Builds the two bind group layouts once; specialize puts the view layout in group 0 and the image
// layout in group 1.
UiTextureSlicePipeline UiTextureSlicePipeline::from_world(quorvel_ecs::World& world) {
  const RenderDevice* device = &require_render_device(world);
  const auto f = gpu::ShaderStages::FRAGMENT;
  gpu::BindGroupLayoutDescriptor view;
  view.label = "ui_texture_slice_view_layout";
  view.entries = {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::VERTEX | f, true,
                                                     quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE)};
  gpu::BindGroupLayoutDescriptor image;
  image.label = "ui_texture_slice_image_layout";
  // Binding 0 is the texture and binding 1 the sampler. The bind groups made in prepare_ui_slices
  // must use the same numbers.
  image.entries = {gpu::BindGroupLayoutEntry::texture_entry(0, f, gpu::TextureSampleType::Float),
                   gpu::BindGroupLayoutEntry::sampler_entry(1, f, gpu::SamplerBindingType::Filtering)};
  UiTextureSlicePipeline p;
  p.view_bind_group_layout = device->create_bind_group_layout(view);
  p.image_bind_group_layout = device->create_bind_group_layout(image);
  // Copied from the layout's own entries, so the check made on an image before binding cannot
  // drift from the layout it will be bound to.
  p.image_entries = {image.entries[0], image.entries[1]};
  return p;
}

// The vertex formats repeat the fields of UiSliceVertex in order: position, uv, color, slices,
// border, repeat, atlas. Reordering or resizing a field there without changing this list would
// feed the shader the wrong attributes.
RenderPipelineDescriptor UiTextureSlicePipeline::specialize(const UiTextureSlicePipelineKey& key) const {
  using F = gpu::VertexFormat;
  return ui_pipeline_descriptor("ui_texture_slice_pipeline", {view_bind_group_layout, image_bind_group_layout},
                                UI_TEXTURE_SLICE_SHADER_LOW, {},
                                vertex_layout_of({F::Float32x3, F::Float32x2, F::Float32x4, F::Float32x4, F::Float32x4,
                                                  F::Float32x4, F::Float32x4}),
                                key.hdr);
}

// Works out where the dividing lines fall, as fractions of the region and of the node, and how
// often each band repeats. Both sizes are used as divisors, so neither may have a zero side.
SliceParameters texture_slice_parameters(Vec2 region, Vec2 target, const Mode& mode) {
  SliceParameters out;
  if (mode.kind == Mode::Kind::Sliced) {
    const auto& s = mode.slicer;
    const float l = s.border.left, r = s.border.right, t = s.border.top, b = s.border.bottom;
    // One scale serves all four corners, so they keep their proportions. It is capped by the
    // smaller of the two size ratios: a 100x100 region on a 50x200 node with a maximum of 1 gives
    // min(0.5, 2, 1) = 0.5, so a 20 pixel border takes 10 pixels. Borders that fit within the
    // region therefore also fit within the node.
    const float c = std::min({target.x / region.x, target.y / region.y, s.max_corner_scale});
    // With a 100x100 region, a 300x200 node, 20 pixel borders and c = 1, the image lines are {0.2,
    // 0.2, 0.8, 0.8} and the node lines about {0.067, 0.1, 0.933, 0.9}.
    out.texture_slices = {l / region.x, t / region.y, 1.0f - r / region.x, 1.0f - b / region.y};
    out.target_slices = {c * l / target.x, c * t / target.y, 1.0f - c * r / target.x, 1.0f - c * b / target.y};
    // Sizes in pixels of the middle band, between the dividing lines, in the image (iw, ih) and in
    // the node (tw, th). The example above gives 60x60 and 260x160.
    const float iw = region.x * (out.texture_slices[2] - out.texture_slices[0]);
    const float ih = region.y * (out.texture_slices[3] - out.texture_slices[1]);
    const float tw = target.x * (out.target_slices[2] - out.target_slices[0]);
    const float th = target.y * (out.target_slices[3] - out.target_slices[1]);
    // A stretched band is one copy, and that branch does not divide by the image band. Otherwise
    // the count is the node band over the scaled image band: 260 / (60 * 1) is about 4.33 copies,
    // so the last one may be partial.
    const auto count = [](const quorvel_sprite::sprite::SliceScaleMode& m, float image_band, float node_band) {
      return m.kind == quorvel_sprite::sprite::SliceScaleMode::Kind::Stretch
                 ? 1.0f
                 : node_band / (image_band * m.stretch_value);
    };
    out.repeat = {count(s.sides_scale_mode, iw, tw), count(s.sides_scale_mode, ih, th),
                  count(s.center_scale_mode, iw, tw), count(s.center_scale_mode, ih, th)};
  } else {
    // A tiled axis repeats the whole region: a 300 pixel node, a 100 pixel region and a stretch
    // value of 0.5 give 300 / 50 = 6 copies. An axis that is not tiled is stretched to a single
    // copy.
    const float rx = mode.tile_x ? target.x / (region.x * mode.stretch_value) : 1.0f;
    const float ry = mode.tile_y ? target.y / (region.y * mode.stretch_value) : 1.0f;
    // Lines at 0 and 1 leave no corners or sides, so the centre band covers everything and only
    // the last two repeat values vary.
    out.texture_slices = out.target_slices = {0, 0, 1, 1};
    out.repeat = {1, 1, rx, ry};
  }
  return out;
}

std::pair<Vec2, std::array<float, 4>> atlas_vector(const ExtractedUiTextureSlice& slice, Vec2 size) {
  Vec2 region = size;
  std::array<float, 4> v{0, 0, 1, 1};
  if (slice.atlas_rect) {
    const Rect& a = *slice.atlas_rect;
    // The region size is taken before the flips, so it stays positive; a flip changes only the
    // direction in which the fractions run.
    region = {a.max.x - a.min.x, a.max.y - a.min.y};
    v = {a.min.x / size.x, a.min.y / size.y, a.max.x / size.x, a.max.y / size.y};
  }
  // For a region from x = 64 to 128 in a 256 pixel image, the pair 0.25, 0.5 becomes 0.5, 0.25,
  // which mirrors the sampling without moving the quad.
  if (slice.flip_x) std::swap(v[0], v[2]);
  if (slice.flip_y) std::swap(v[1], v[3]);
  return {region, v};
}

// Records each node that has a camera, uses one of the two modes, is visible, has a color with
// positive alpha and does not show the transparent image. Nodes that fail a test cost no render
// entity.
void extract_ui_texture_slices(Commands commands, ResMut<ExtractedUiTextureSlices> extracted,
                               Extract<DefaultUiCamera> default_camera, Extract<Res<AtlasLayouts>> layouts,
                               Extract<SliceNodes> nodes, Extract<RenderEntities> render_entities) {
  const std::optional<Entity> fallback = default_camera->get();
  const AssetId<Image> transparent(quorvel_render::texture::TRANSPARENT_IMAGE);
  for (auto [entity, computed, transform, visibility, clip, target, image] : *nodes) {
    const std::optional<Entity> camera = node_camera(fallback, target, *render_entities);
    if (!camera) continue;
    if (image.image_mode.kind != Mode::Kind::Sliced && image.image_mode.kind != Mode::Kind::Tiled) continue;
    if (!visibility.get() || color_alpha(image.color) <= 0.0f) continue;
    if (image.image.id() == transparent) continue;
    const std::optional<Rect> atlas = atlas_rect_of(image.texture_atlas, **layouts);
    std::optional<Rect> region;
    if (atlas && image.rect) {
      // With both an atlas cell and a rect, the rect is relative to the cell: (4, 4)-(12, 12) in a
      // cell starting at (32, 0) becomes (36, 4)-(44, 12). The result is not clamped to the cell.
      region = Rect{{image.rect->min.x + atlas->min.x, image.rect->min.y + atlas->min.y},
                    {image.rect->max.x + atlas->min.x, image.rect->max.y + atlas->min.y}};
    } else {
      region = atlas ? atlas : image.rect;
    }
    ExtractedUiTextureSlice record;
    record.transform = transform.compute_matrix();
    // The rect starts at zero, so its max is the node's size; prepare_ui_slices relies on that
    // when it divides by it to get uv.
    record.rect = Rect{{0, 0}, computed.size};
    record.color = linear_array(image.color);
    record.camera_entity = *camera;
    record.main_entity = MainEntity{entity};
    record.stack_index = computed.stack_index;
    record.inverse_scale_factor = computed.inverse_scale_factor;
    record.image = image.image.id();
    record.image_mode = image.image_mode;
    record.atlas_rect = region;
    record.clip = clip ? std::optional<Rect>(clip->clip) : std::nullopt;
    record.flip_x = image.flip_x;
    record.flip_y = image.flip_y;
    // Each record gets a newly spawned render entity as its key. The phase item carries the same
    // entity, and the batch is later inserted on it.
    extracted->slices.insert(commands.spawn(std::tuple{quorvel_render::sync_world::TemporaryRenderEntity{}}).id(),
                             record);
  }
}

void queue_ui_slices(ResMut<ExtractedUiTextureSlices> extracted, Res<UiTextureSlicePipeline> pipeline,
                     ResMut<SpecializedUiTextureSlicePipelines> pipelines,
                     ResMut<ViewSortedRenderPhases<TransparentUi>> phases, SliceViews views,
                     Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                     Res<UiTextureSliceDrawFunction> draw_function) {
  const auto& keys = extracted->slices.keys();
  const auto& records = extracted->slices.values();
  // keys and records are parallel arrays, so index i must refer to the same entry in both.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ExtractedUiTextureSlice& slice = records[i];
    auto view = views.get(slice.camera_entity);
    // A slice whose camera has no extracted view, or whose view has no UI phase, gets no item and
    // so is not drawn; its record is still cleared in prepare_ui_slices.
    if (view.is_err()) continue;
    auto [entity, extracted_view] = view.value().get();
    auto* phase = phases->get(entity);
    if (!phase) continue;
    TransparentUi item;
    item.entity = {keys[i], slice.main_entity};
    // Stack order decides first; the render entity's index separates slices that share a stack
    // index.
    item.sort_key = {float(slice.stack_index), keys[i].index()};
    item.pipeline = pipelines->specialize(*cache, *pipeline, UiTextureSlicePipelineKey{extracted_view.hdr});
    item.draw_function = draw_function->id;
    phase->items.push_back(item);
  }
}

// Turns the sorted items into geometry and batches. It must see the phases in their final order,
// since batches are runs of neighbouring items and the index ranges follow that order.
void prepare_ui_slices(Commands commands, Res<RenderDevice> device, Res<RenderQueue> queue,
                       ResMut<UiTextureSliceMeta> meta, ResMut<ExtractedUiTextureSlices> extracted,
                       Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
                       Res<UiTextureSlicePipeline> pipeline, ResMut<UiTextureSliceImageBindGroups> image_bind_groups,
                       Res<GpuImages> images, ResMut<ViewSortedRenderPhases<TransparentUi>> phases,
                       Res<quorvel_sprite::render::SpriteAssetEvents> events, Local<PreviousBatchCount> previous,
                       Local<quorvel_render::texture::image_binding::ReportedOnce> reported) {
  using Kind = quorvel_asset::event::AssetEvent<Image>::Kind;
  // Cached bind groups hold the texture view of the image as it was, so a changed or removed image
  // loses its entry here, before the loop below can reuse it. This also happens on frames that
  // return early.
  for (const auto& e : events->images) {
    if (e.kind == Kind::Modified || e.kind == Kind::Removed) image_bind_groups->bind_groups.erase(e.id);
  }
  if (!view_uniforms->uniforms.buffer) {
    // Without a view buffer nothing can be drawn, but the records must still go, or they would
    // pile up on the next frame's.
    extracted->slices.clear();
    return;
  }
  std::vector<std::pair<Entity, UiTextureSlicerBatch>> batches;
  batches.reserve(previous->count);
  auto& vertices = meta->vertices.values;
  auto& indices = meta->indices.values;
  vertices.clear();
  indices.clear();
  meta->view_bind_group = create_view_bind_group(*device, pipeline->view_bind_group_layout, *view_uniforms,
                                                 "ui_texture_slice_view_bind_group");
  auto ensure_bind_group = [&](AssetId<Image> id, const GpuImage& image) {
    if (image_bind_groups->bind_groups.contains(id)) return;
    gpu::BindGroupDescriptor desc;
    desc.label = "ui_texture_slice_image_layout";
    desc.layout = pipeline->image_bind_group_layout.gpu();
    desc.entries = {{0, image.texture_view.gpu()}, {1, image.sampler.gpu()}};
    image_bind_groups->bind_groups.emplace(id, device->create_bind_group(desc));
  };
  const AssetId<Image> default_image{};
  // ni counts indices and nv vertices across all views, because every phase writes into the same
  // two buffers.
  std::uint32_t ni = 0, nv = 0;
  for (auto& [view, phase] : phases->phases) {
    // Declared per phase, so a batch cannot run from one view into the next.
    std::optional<AssetId<Image>> batch_image;
    Vec2 size{0, 0};
    std::size_t head = 0;
    for (std::size_t i = 0; i < phase.items.size(); ++i) {
      TransparentUi& item = phase.items[i];
      const ExtractedUiTextureSlice* s = extracted->slices.get(item.entity.entity);
      if (!s) {
        // The item is not a slice, so it ends the current batch: merging slices across it would
        // change the drawing order around it.
        batch_image.reset();
        continue;
      }
      // The slice shader always samples its image, so a slice of the default image draws with
      // that image bound and never joins another image's batch.
      const bool new_batch = !batch_image || batches.empty() || !(batches.back().second.camera == s->camera_entity) ||
                             !(*batch_image == s->image);
      if (new_batch) {
        const GpuImage* gpu_image = images->get(s->image);
        // Skipping here leaves batch_image unchanged, so a later slice of the earlier image can
        // still extend its batch. No indices were written in between, so the range stays
        // contiguous.
        if (!gpu_image) continue;
        const auto& entries = pipeline->image_entries;
        if (auto mismatch = quorvel_render::texture::image_binding::mismatch(*gpu_image, entries[0], &entries[1],
                                                                             device->features())) {
          reported->report(quorvel_utils::concat("UI node ", s->main_entity.id().debug_format(), " (sliced image ",
                                                 s->image.debug_format(), ")"),
                           *mismatch);
          continue;
        }
        // head stays on the batch's first item, even if that item's own quad is clipped away
        // below.
        head = i;
        batch_image = s->image;
        // Read only when a batch starts; the later slices in it use the same image and so the same
        // size.
        size = {float(gpu_image->size[0]), float(gpu_image->size[1])};
        // The range starts empty at the current index and grows by six per quad, so a batch whose
        // slices are all clipped keeps an empty range.
        batches.push_back({item.entity.entity, UiTextureSlicerBatch{{ni, ni}, s->image, s->camera_entity}});
        ensure_bind_group(s->image, *gpu_image);
      }
      const float w = s->rect.max.x - s->rect.min.x, h = s->rect.max.y - s->rect.min.y;
      const Mat4& m = s->transform;
      const auto p = quad_corners(m, w, h);
      const std::array<Vec2, 4> o = clip_offsets(p, s->clip);
      if (clipped_away(m, w, h, o)) continue;
      std::array<Vec2, 4> uv{Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}};
      if (!(s->image == default_image)) {
        const Vec2 c[4] = {{s->rect.min.x, s->rect.min.y},
                           {s->rect.max.x, s->rect.min.y},
                           {s->rect.max.x, s->rect.max.y},
                           {s->rect.min.x, s->rect.max.y}};
        // uv is the position within the node after clipping, not within the image: cutting 50
        // pixels off the left of a 200 pixel wide node gives its left corners u = 0.25.
        for (int k = 0; k < 4; ++k) uv[k] = {(c[k].x + o[k].x) / s->rect.max.x, (c[k].y + o[k].y) / s->rect.max.y};
      }
      const auto [region, atlas] = atlas_vector(*s, size);
      // The node's size is in physical pixels; a 400 pixel side at a factor of 0.5 is 200 logical
      // pixels, so borders and tiles keep their logical size at any display scale.
      const Vec2 target{w * s->inverse_scale_factor, h * s->inverse_scale_factor};
      const SliceParameters params = texture_slice_parameters(region, target, s->image_mode);
      // The four corners differ only in position and uv; the color and slicing values are the same
      // in each.
      for (int k = 0; k < 4; ++k) {
        vertices.push_back(UiSliceVertex{{p[k].x + o[k].x, p[k].y + o[k].y, p[k].z},
                                         {uv[k].x, uv[k].y},
                                         s->color,
                                         params.texture_slices,
                                         params.target_slices,
                                         params.repeat,
                                         atlas});
      }
      // Two triangles, 0-2-3 and 0-1-2, share the diagonal from the first corner to the third.
      indices.insert(indices.end(), {nv, nv + 2, nv + 3, nv, nv + 1, nv + 2});
      ni += 6;
      batches.back().second.range.end = ni;
      nv += 4;
      // Only the head item's range grows, by one per quad, while the batch range counts indices:
      // three quads add 3 here and 18 there.
      phase.items[head].instance_range.end += 1;
    }
  }
  meta->vertices.write(*device, *queue);
  meta->indices.write(*device, *queue);
  // Taken before the move below empties the vector; the next run reserves this much.
  previous->count = batches.size();
  commands.insert_or_spawn_batch(std::move(batches));
  extracted->slices.clear();
  reported->sweep();
}

// Looks up what the item's batch needs. Only the entity that started a batch has the component, so
// for other items the range and image are passed on as null; the image is also null if no bind
// group is cached for it.
quorvel_render::render_phase::DrawResult UiTextureSliceDrawCommands::draw(
    const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass, Entity view,
    const TransparentUi& item) const {
  const UiTextureSliceMeta& meta = *world.get_resource<UiTextureSliceMeta>();
  const UiTextureSlicerBatch* batch = world.get<UiTextureSlicerBatch>(item.entity.entity);
  const BindGroup* image = nullptr;
  if (batch) {
    const auto& groups = world.get_resource<UiTextureSliceImageBindGroups>()->bind_groups;
    if (auto group = groups.find(batch->image); group != groups.end()) image = &group->second;
  }
  return draw_ui_batch(
      world, pass, view, item,
      {meta.view_bind_group, meta.vertices.buffer, meta.indices.buffer, batch ? &batch->range : nullptr, image});
}

}  // namespace quorvel_ui::render::ui_texture_slice_pipeline
