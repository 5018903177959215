/*
 * Turns laid-out interface nodes into batched GPU quads. The extract functions copy backgrounds,
 * images, borders and text into flat records, each under a new temporary entity, and spawn one
 * interface view per drawable camera. queue_uinodes puts the records into the phase of their
 * camera; after the sort, prepare_uinodes writes vertices and indices and attaches a UiBatch to
 * the entity of each batch's first item, where DrawUiBatch finds it. Records last one frame, while
 * the glyph sets of text stay between frames in buffers of their own and are rewritten only after
 * a change.
 */
#include "quorvel_ui/render/ui_render.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/phase_pass.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_ui/render/box_shadow.hpp"
#include "quorvel_ui/render/ui_texture_slice_pipeline.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ui::render {

using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;
using quorvel_render::renderer::RenderDevice;
using quorvel_render::renderer::RenderQueue;
using quorvel_render::texture::gpu_image::GpuImage;
using quorvel_render::view::extracted_view::ExtractedView;

// Visits the variant base of the colour and reads `alpha` from whichever alternative is held. No
// colour conversion takes place, so the extract steps can reject transparent nodes before they pay
// for linear_array.
float color_alpha(const quorvel_color::Color& color) {
  return std::visit([](const auto& c) { return c.alpha; }, static_cast<const quorvel_color::Color::variant&>(color));
}
std::array<float, 4> linear_array(const quorvel_color::Color& color) {
  const quorvel_color::LinearRgba c = color.to_linear();
  return {c.red, c.green, c.blue, c.alpha};
}

// Maps a node to the render-world entity of its camera. An explicit target wins over the default
// camera, and nullopt comes back both when neither exists and when the camera has no render
// entity. Callers drop the node in either case, since a record without a camera could not be
// queued.
std::optional<Entity> node_camera(std::optional<Entity> default_camera, const ui_node::TargetCamera* target,
                                  const RenderEntities& render_entities) {
  const std::optional<Entity> camera = target ? std::optional<Entity>(target->entity()) : default_camera;
  if (!camera) return std::nullopt;
  auto found = render_entities.get(*camera);
  if (found.is_err()) return std::nullopt;
  return found.value().get().id();
}

// Packs the attributes without gaps: the stride so far is the offset of the next attribute, and
// shader locations count up from 0. The formats must therefore follow the field order of the
// vertex struct. For Float32x3, Float32x2, Float32x4 the offsets are 0, 12 and 20 and the stride
// is 36.
gpu::VertexBufferLayout vertex_layout_of(std::initializer_list<gpu::VertexFormat> formats) {
  gpu::VertexBufferLayout layout;
  layout.step_mode = gpu::VertexStepMode::Vertex;
  std::uint32_t location = 0;
  for (gpu::VertexFormat f : formats) {
    layout.attributes.push_back({f, layout.array_stride, location++});
    layout.array_stride += gpu::vertex_format_size(f);
  }
  return layout;
}

// Builds the view that maps interface pixels to clip space, with y pointing down. The width and
// height must not be zero, because both are divided by; the extraction filters such cameras out
// first. The origin x, y goes only into the viewport and never into the projection, so node
// positions stay relative to the camera's own corner.
ExtractedView ui_camera_view(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, bool hdr) {
  const float fw = float(w), fh = float(h);
  // Right-handed orthographic: left 0, right W, bottom H, top 0, near 0, far 1000.
  const float rw = 1.0f / fw, rh = 1.0f / (0.0f - fh);
  ExtractedView view;
  // For 800 by 600, clip x is 2x/800 - 1 and clip y is 1 - 2y/600, so pixel (0, 0) lands on (-1,
  // 1) and pixel (800, 600) on (1, -1). View depth 0 to -1000 becomes 0 to 1.
  view.clip_from_view =
      Mat4::from_cols({2.0f * rw, 0, 0, 0}, {0, 2.0f * rh, 0, 0}, {0, 0, -0.001f, 0}, {-(fw * rw), -(fh * rh), 0, 1});
  // The view sits at z 999.9, so an item at z 0 gets depth 0.9999. At exactly 1000 it would lie on
  // the far plane itself.
  view.world_from_view = GlobalTransform::from_translation({0.0f, 0.0f, 1000.0f - 0.1f});
  view.hdr = hdr;
  view.viewport = {x, y, w, h};
  return view;
}

// ---------------------------------------------------------------- pipeline

const RenderDevice& require_render_device(const quorvel_ecs::World& world) {
  const RenderDevice* device = world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  return *device;
}

// Shared shape of an interface pipeline: one shader with the entry points "vertex" and "fragment",
// one vertex buffer and one alpha-blended colour target. The hdr flag picks the target format,
// which has to agree with the texture the pass draws into.
RenderPipelineDescriptor ui_pipeline_descriptor(const char* label, std::vector<BindGroupLayout> layouts,
                                                std::uint64_t shader_low, std::vector<ShaderDefVal> defs,
                                                gpu::VertexBufferLayout vertices, bool hdr) {
  const ShaderHandle shader = ShaderHandle::weak(internal_shader_id(shader_low));
  const gpu::TextureFormat format = hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
  RenderPipelineDescriptor d;
  d.label = label;
  d.layout = std::move(layouts);
  // The definitions are copied here and moved into the fragment state below, so this assignment
  // has to come first; otherwise the vertex stage would be built with an empty list.
  d.vertex = {shader, defs, "vertex", {std::move(vertices)}};
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      shader,
      std::move(defs),
      "fragment",
      {gpu::ColorTargetState{format, gpu::BlendState::alpha_blending(), gpu::ColorWrites::ALL}}};
  // One sample, to match the single-sample colour attachment that the interface pass begins with.
  d.multisample.count = 1;
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// Creates the two bind group layouts once. Group 0 holds the view uniform and group 1 an image
// with its sampler, the same group numbers that draw_ui_batch sets. Panics when the world has no
// RenderDevice yet.
UiPipeline UiPipeline::from_world(quorvel_ecs::World& world) {
  const RenderDevice* device = &require_render_device(world);
  const auto vf = gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT;
  const auto f = gpu::ShaderStages::FRAGMENT;
  UiPipeline p;
  gpu::BindGroupLayoutDescriptor view;
  view.label = "ui_view_layout";
  // The `true` makes the offset dynamic: one bind group serves every view, and each draw passes
  // the offset of its own view.
  view.entries = {gpu::BindGroupLayoutEntry::uniform(0, vf, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE)};
  p.view_layout = device->create_bind_group_layout(view);
  gpu::BindGroupLayoutDescriptor image;
  image.label = "ui_image_layout";
  image.entries = {gpu::BindGroupLayoutEntry::texture_entry(0, f, gpu::TextureSampleType::Float),
                   gpu::BindGroupLayoutEntry::sampler_entry(1, f, gpu::SamplerBindingType::Filtering)};
  p.image_layout = device->create_bind_group_layout(image);
  // The entries are kept beside the layout because prepare_uinodes compares each image with them
  // before it makes a bind group.
  p.image_entries = {image.entries[0], image.entries[1]};
  return p;
}

// Derives the pipeline from the key alone: anti_alias adds a shader definition and hdr changes the
// target format. Anything else that should vary must become part of the key, or two different
// pipelines would share one cache entry.
RenderPipelineDescriptor UiPipeline::specialize(const UiPipelineKey& key) const {
  std::vector<ShaderDefVal> defs;
  if (key.anti_alias) defs.push_back(ShaderDefVal::Bool("ANTI_ALIAS", true));
  using F = gpu::VertexFormat;
  // The formats mirror UiVertex field by field: position, uv, colour, flags, corner radii, border
  // widths, size and point. That adds up to 88 bytes per vertex, and a change to the struct needs
  // the same change here and in the shader's inputs.
  return ui_pipeline_descriptor("ui_pipeline", {view_layout, image_layout}, UI_SHADER_LOW, std::move(defs),
                                vertex_layout_of({F::Float32x3, F::Float32x2, F::Float32x4, F::Uint32, F::Float32x4,
                                                  F::Float32x4, F::Float32x2, F::Float32x2}),
                                key.hdr);
}

// ---------------------------------------------------------------- extraction

void extract_default_ui_camera_view(Commands commands, ResMut<ViewSortedRenderPhases<TransparentUi>> phases,
                                    Extract<UiCameras> cameras, Local<LiveCameras> live) {
  // The set is a Local that keeps its storage between runs, so it has to be emptied before this
  // run's cameras are collected.
  live->entities.clear();
  for (auto [render_entity, camera, anti_alias, samples] : *cameras) {
    const Entity e = render_entity.id();
    if (!camera.is_active) {
      // The change to the render entity is queued and runs when the commands are applied. The
      // inactive camera never enters the live set, so the retain at the end also drops its phase.
      commands.queue([e](quorvel_ecs::World& world) {
        if (!world.contains_entity(e)) quorvel_utils::panic("Camera entity wasn't synced.");
        auto entity = world.entity_mut(e);
        entity.remove<DefaultCameraView>();
        entity.remove<UiAntiAlias>();
        entity.remove<UiBoxShadowSamples>();
      });
      continue;
    }
    std::optional<quorvel_math::UVec2> size;
    quorvel_math::UVec2 origin{0, 0};
    // An explicit viewport gives both size and origin. Without one the whole target is used and
    // the origin stays (0, 0); with neither the size stays empty and the camera is skipped.
    if (camera.viewport) {
      size = camera.viewport->physical_size;
      origin = camera.viewport->physical_position;
    } else if (camera.computed.target_info) {
      size = camera.computed.target_info->physical_size;
    }
    if (!size) continue;
    // A viewport without area has no projection; its camera gets no interface view.
    if (size->x == 0 || size->y == 0) continue;
    // A new view entity is spawned at each extraction. Its id is known at once, although the spawn
    // itself is only queued, so the command below can capture it.
    const Entity view = commands
                            .spawn(std::tuple{ui_camera_view(origin.x, origin.y, size->x, size->y, camera.hdr),
                                              quorvel_render::sync_world::TemporaryRenderEntity{}})
                            .id();
    std::optional<UiAntiAlias> aa = anti_alias ? std::optional<UiAntiAlias>(*anti_alias) : std::nullopt;
    std::optional<UiBoxShadowSamples> ss = samples ? std::optional<UiBoxShadowSamples>(*samples) : std::nullopt;
    // Queued after the spawn, so the view entity exists by the time DefaultCameraView points to
    // it. The two options are copied into the closure because the query's references do not
    // outlive this system.
    commands.queue([e, view, aa, ss](quorvel_ecs::World& world) {
      if (!world.contains_entity(e)) quorvel_utils::panic("Camera entity wasn't synced.");
      auto entity = world.entity_mut(e);
      entity.insert(DefaultCameraView{view});
      if (aa) entity.insert(*aa);
      if (ss) entity.insert(*ss);
    });
    phases->insert_or_clear(e);
    live->entities.insert(e);
  }
  // Phases of cameras that were despawned, switched off or left without a usable size since the
  // last run are dropped here; the map would otherwise keep growing with dead entities.
  phases->retain([&](Entity e) { return live->entities.contains(e); });
}

// Looks up the pixel rectangle of the selected atlas cell. No atlas, a layout that is not loaded
// and an index past the last cell all give nullopt, and the image is then extracted as if it had
// no atlas.
std::optional<Rect> atlas_rect_of(const std::optional<quorvel_sprite::sprite::TextureAtlas>& atlas,
                                  const AtlasLayouts& layouts) {
  if (!atlas) return std::nullopt;
  const auto* layout = layouts.get(atlas->layout.id());
  if (!layout || atlas->index >= layout->textures.size()) return std::nullopt;
  const auto& r = layout->textures[atlas->index];
  // Taking the minimum and maximum per axis gives an ordered rectangle even when the stored
  // corners are swapped.
  return Rect{{float(std::min(r.min.x, r.max.x)), float(std::min(r.min.y, r.max.y))},
              {float(std::max(r.min.x, r.max.x)), float(std::max(r.min.y, r.max.y))}};
}

namespace {

// Each record gets its own entity, because one node can yield several records, such as a
// background, a border and an outline. The entity is the record's key in the sparse set, the
// tie-breaker in the sort key and later the holder of the UiBatch.
Entity temporary(Commands& commands) {
  return commands.spawn(std::tuple{quorvel_render::sync_world::TemporaryRenderEntity{}}).id();
}

Mat4 matrix_of(const GlobalTransform& t) { return t.compute_matrix(); }

std::optional<Rect> clip_of(const ui_node::CalculatedClip* clip) {
  return clip ? std::optional<Rect>(clip->clip) : std::nullopt;
}

}  // namespace

void extract_uinode_background_colors(Commands commands, ResMut<ExtractedUiNodes> extracted,
                                      Extract<DefaultUiCamera> default_camera, Extract<BackgroundNodes> nodes,
                                      Extract<RenderEntities> render_entities) {
  // The default camera is read once before the loop and serves each node that names no target of
  // its own.
  const std::optional<Entity> fallback = default_camera->get();
  for (auto [entity, computed, transform, visibility, clip, target, background] : *nodes) {
    const std::optional<Entity> camera = node_camera(fallback, target, *render_entities);
    if (!camera || !visibility.get()) continue;
    // A fully transparent background would add a quad that changes no pixel, so it gets no record.
    if (color_alpha(background.color) <= 0.0f) continue;
    ExtractedUiNode record;
    record.stack_index = computed.stack_index;
    record.color = linear_array(background.color);
    // The rectangle starts at (0, 0) and carries only the size; the place on screen comes from the
    // transform, whose origin is the centre of the node. The image keeps its default id, which
    // prepare_uinodes reads as a plain colour.
    record.rect = Rect{{0, 0}, computed.size};
    record.clip = clip_of(clip);
    record.camera_entity = *camera;
    record.main_entity = MainEntity{entity};
    record.item.transform = matrix_of(transform);
    record.item.border = computed.border;
    record.item.border_radius = computed.border_radius;
    extracted->uinodes.insert(temporary(commands), record);
  }
}

void extract_uinode_images(Commands commands, ResMut<ExtractedUiNodes> extracted, Extract<Res<AtlasLayouts>> layouts,
                           Extract<DefaultUiCamera> default_camera, Extract<ImageNodes> nodes,
                           Extract<RenderEntities> render_entities) {
  const std::optional<Entity> fallback = default_camera->get();
  const AssetId<Image> transparent(quorvel_render::texture::TRANSPARENT_IMAGE);
  for (auto [entity, computed, transform, visibility, clip, target, image] : *nodes) {
    const std::optional<Entity> camera = node_camera(fallback, target, *render_entities);
    if (!camera || !visibility.get()) continue;
    if (color_alpha(image.color) <= 0.0f) continue;
    if (image.image.id() == transparent) continue;
    using Kind = widget::image::NodeImageMode::Kind;
    // Sliced and tiled images get no record here, since a single stretched quad cannot show them.
    if (image.image_mode.kind == Kind::Sliced || image.image_mode.kind == Kind::Tiled) continue;
    const std::optional<Rect> atlas = atlas_rect_of(image.texture_atlas, **layouts);
    Rect area{{0, 0}, computed.size};
    std::optional<Vec2> scaling;
    if (atlas || image.rect) {
      // A rectangle given along with an atlas is relative to the atlas cell, so both of its
      // corners move by the cell's minimum. With a cell starting at (32, 0), the rectangle (4, 4)
      // to (12, 12) becomes (36, 4) to (44, 12).
      if (atlas && image.rect) {
        area = Rect{{image.rect->min.x + atlas->min.x, image.rect->min.y + atlas->min.y},
                    {image.rect->max.x + atlas->min.x, image.rect->max.y + atlas->min.y}};
      } else {
        area = atlas ? *atlas : *image.rect;
      }
      // The source area is scaled until it is as large as the node, and the same factor later
      // scales the texture size. A node 64 wide showing pixels 32 to 64 of a 128 wide texture has
      // scale 2 and area 64 to 128; divided by 2 * 128 this gives uv 0.25 to 0.5, the same part of
      // the texture.
      const Vec2 scale{computed.size.x / (area.max.x - area.min.x), computed.size.y / (area.max.y - area.min.y)};
      area = Rect{{area.min.x * scale.x, area.min.y * scale.y}, {area.max.x * scale.x, area.max.y * scale.y}};
      scaling = scale;
    }
    ExtractedUiNode record;
    record.stack_index = computed.stack_index;
    record.color = linear_array(image.color);
    record.rect = area;
    record.image = image.image.id();
    record.clip = clip_of(clip);
    record.camera_entity = *camera;
    record.main_entity = MainEntity{entity};
    record.item.transform = matrix_of(transform);
    record.item.atlas_scaling = scaling;
    record.item.flip_x = image.flip_x;
    record.item.flip_y = image.flip_y;
    record.item.border = computed.border;
    record.item.border_radius = computed.border_radius;
    extracted->uinodes.insert(temporary(commands), record);
  }
}

void extract_uinode_borders(Commands commands, ResMut<ExtractedUiNodes> extracted,
                            Extract<DefaultUiCamera> default_camera, Extract<BorderNodes> nodes, Extract<Clips> clips,
                            Extract<RenderEntities> render_entities, Extract<UiChildren> ui_children) {
  // One node can give two records in this function, a border inside its edge and an outline around
  // it. Both take the node's stack index, so their order is settled by the indices of their
  // temporary entities.
  const std::optional<Entity> fallback = default_camera->get();
  for (auto [entity, node, computed, transform, visibility, clip, target, border_color, outline] : *nodes) {
    const std::optional<Entity> camera = node_camera(fallback, target, *render_entities);
    if (!camera || !visibility.get() || node.display == ui_node::Display::None) continue;
    const BorderRect& b = computed.border;
    // One side with a width is enough. The zero sides travel along in the record, so a node may
    // have, for example, only a bottom border.
    const bool any_border = b.left != 0.0f || b.top != 0.0f || b.right != 0.0f || b.bottom != 0.0f;
    if (any_border && border_color && color_alpha(border_color->color) > 0.0f) {
      ExtractedUiNode record;
      record.stack_index = computed.stack_index;
      record.color = linear_array(border_color->color);
      record.rect = Rect{{0, 0}, computed.size};
      record.clip = clip_of(clip);
      record.camera_entity = *camera;
      record.main_entity = MainEntity{entity};
      record.item.transform = matrix_of(transform);
      record.item.border = b;
      record.item.border_radius = computed.border_radius;
      record.item.node_type = NodeType::Border;
      extracted->uinodes.insert(temporary(commands), record);
    }
    const float w = computed.outline_width, o = computed.outline_offset;
    // A node without area still has an edge: its outline is a ring around nothing.
    if (!(w > 0.0f) || !outline || color_alpha(outline->color) <= 0.0f) continue;
    // The outline lies outside the node, so it is cut by the clip of the node's parent and not by
    // the node's own. Without a parent, or when the parent has no clip, it is not cut at all.
    std::optional<Rect> parent_clip;
    if (std::optional<Entity> parent = ui_children->ui_parent_of(entity)) {
      auto found = clips->get(*parent);
      if (found.is_ok()) parent_clip = found.value().get().clip;
    }
    // The ring grows by width plus offset on each side. A 100 by 50 node with width 2 and offset 3
    // gives 110 by 60. The transform stays the node's own and quads are centred on it, so the ring
    // is even on all sides; its border of width 2 then leaves a gap of 3 to the node.
    const Vec2 size{computed.size.x + 2.0f * (w + o), computed.size.y + 2.0f * (w + o)};
    // A rounded corner grows with the ring so that both curves stay parallel: radius 8 becomes 13
    // for width 2 and offset 3. A square corner stays at 0, because adding to it would round the
    // outline of a square node.
    const auto grow = [&](float r) { return r > 0.0f ? r + w + o : 0.0f; };
    const ResolvedBorderRadius& r = computed.border_radius;
    ExtractedUiNode record;
    record.stack_index = computed.stack_index;
    record.color = linear_array(outline->color);
    record.rect = Rect{{0, 0}, size};
    record.clip = parent_clip;
    record.camera_entity = *camera;
    record.main_entity = MainEntity{entity};
    record.item.transform = matrix_of(transform);
    record.item.border = BorderRect{w, w, w, w};
    record.item.border_radius = {grow(r.top_left), grow(r.top_right), grow(r.bottom_left), grow(r.bottom_right)};
    record.item.node_type = NodeType::Border;
    extracted->uinodes.insert(temporary(commands), record);
  }
}

void extract_text_sections(Commands commands, ResMut<ExtractedUiNodes> extracted, ResMut<KeptUiGlyphs> kept,
                           Extract<DefaultUiCamera> default_camera, Extract<Res<AtlasLayouts>> layouts,
                           Extract<TextNodes> nodes, Extract<TextColors> colors,
                           Extract<RenderEntities> render_entities) {
  // Text is kept per node over many frames. The glyph list of a node is rebuilt only when one of
  // its inputs differs from the stored copy, but its records are added at each extraction, since
  // prepare_uinodes clears them every time.
  const std::optional<Entity> fallback = default_camera->get();
  KeptUiGlyphs& sets = kept.get_mut();
  // The counter marks the sets touched in this run. Nodes skipped below do not get the mark, so
  // hidden text loses its set at the end of the function and is built afresh when it shows again.
  const std::uint64_t extraction = ++sets.extraction;
  std::vector<std::array<float, 4>> span_colors;
  for (auto [entity, computed, transform, visibility, clip, target, block, layout_ref] : *nodes) {
    const quorvel_text::pipeline::TextLayoutInfo& layout = layout_ref.get();
    // Tests for the existence of some camera first, and leaves the look-up of its render entity
    // until the cheaper checks on visibility and size have passed.
    if (!(target || fallback) || !visibility.get()) continue;
    if (computed.size.x <= 0.0f || computed.size.y <= 0.0f) continue;
    const std::optional<Entity> camera = node_camera(fallback, target, *render_entities);
    if (!camera || layout.glyphs.empty()) continue;
    // One colour per span, white past the last: a block has a few spans and many glyphs.
    span_colors.clear();
    for (const quorvel_text::text::TextEntity& span : block.entities) {
      auto found = colors->get(span.entity);
      span_colors.push_back(found.is_ok() ? linear_array(found.value().get().color) : std::array<float, 4>{1, 1, 1, 1});
    }
    // The extra white entry is the target for span indices that are too high. With two spans the
    // list has three entries, and a glyph with span index 5 is clamped to entry 2.
    span_colors.push_back({1, 1, 1, 1});
    const std::optional<Rect> clip_rect = clip_of(clip);
    auto [found, fresh] = sets.sets.try_emplace(entity);
    KeptUiGlyphSet& set = found->second;
    set.seen = extraction;
    const quorvel_math::Affine3A& a = transform.affine();
    // Each value that goes into the stored glyphs, or into the vertices written from them, must be
    // compared here; an input left out would keep stale text on screen. The colours are compared
    // as a whole list, so a changed span colour rebuilds the set.
    if (fresh || layout_ref.is_changed() || !(set.transform == a) || !(set.size == computed.size) ||
        set.clip != clip_rect || !(set.camera == *camera) || set.colors != span_colors) {
      set.transform = a;
      set.size = computed.size;
      set.clip = clip_rect;
      set.camera = *camera;
      set.colors = span_colors;
      // Tells write_kept_glyphs to write the buffers again. It stays set until that happens, even
      // if preparation returns early in this frame.
      set.changed = true;
      set.extracted = extraction;
      set.glyphs.clear();
      set.runs.clear();
      set.glyphs.reserve(layout.glyphs.size());
      const quorvel_math::Vec3A x = a.matrix3.x_axis, y = a.matrix3.y_axis, z = a.matrix3.z_axis;
      // The transform's origin is the node's centre, so half the size is taken off along each axis
      // to reach the top left corner, from which glyph positions are measured.
      const quorvel_math::Vec3A c = a.translation + x * (-0.5f * computed.size.x) + y * (-0.5f * computed.size.y);
      // Whole pixels keep glyph edges sharp; ties to even.
      const quorvel_math::Vec3A corner(std::nearbyint(c.x), std::nearbyint(c.y), std::nearbyint(c.z));
      const auto& glyphs = layout.glyphs;
      for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const auto& glyph = glyphs[i];
        const auto* atlas = (**layouts).get(glyph.atlas_info.texture_atlas.id());
        // A glyph whose atlas rectangle is gone cannot be placed.
        if (!atlas || glyph.atlas_info.location.glyph_index >= atlas->textures.size()) continue;
        const auto& r = atlas->textures[glyph.atlas_info.location.glyph_index];
        const Rect rect{{float(std::min(r.min.x, r.max.x)), float(std::min(r.min.y, r.max.y))},
                        {float(std::max(r.min.x, r.max.x)), float(std::max(r.min.y, r.max.y))}};
        // Only the corner has been rounded; the glyph positions are added as they are, so the
        // spacing inside the text does not depend on where the node stands.
        const quorvel_math::Vec3A at = corner + x * glyph.position.x + y * glyph.position.y;
        const auto color = static_cast<std::uint32_t>(std::min(glyph.span_index, span_colors.size() - 1));
        const AssetId<Image> image = glyph.atlas_info.texture.id();
        const auto index = static_cast<std::uint32_t>(set.glyphs.size());
        // A run is a span's glyphs of one atlas, as they follow each other.
        if (set.runs.empty() || set.runs.back().color != color || !(set.runs.back().image == image)) {
          // The run starts empty at this glyph and the increment below takes the glyph in, so no
          // run is ever without glyphs. The zero image size differs from that of any loaded atlas,
          // which makes the preparation write the run once its atlas is there.
          set.runs.push_back({index, index, color, image, {0, 0}, 0, 0});
        }
        ++set.runs.back().end;
        set.glyphs.push_back(ExtractedGlyph{
            Mat4::from_cols({x.x, x.y, x.z, 0}, {y.x, y.y, y.z, 0}, {z.x, z.y, z.z, 0}, {at.x, at.y, at.z, 1}), rect});
      }
    }
    for (std::uint32_t r = 0; r < set.runs.size(); ++r) {
      const KeptUiGlyphSet::Run& run = set.runs[r];
      ExtractedUiNode record;
      record.stack_index = computed.stack_index;
      record.color = set.colors[run.color];
      // The index end - 1 is valid because each run holds at least one glyph.
      record.rect = set.glyphs[run.end - 1].rect;
      record.image = run.image;
      record.clip = clip_rect;
      record.camera_entity = *camera;
      record.main_entity = MainEntity{entity};
      record.item.kind = ExtractedUiItem::Kind::KeptGlyphs;
      // For kept glyphs range_start is the number of the run in its set, not a glyph index as in
      // the other glyph kind. prepare_uinodes looks the run up again through main_entity and this
      // number.
      record.item.range_start = r;
      record.item.atlas_scaling = Vec2{1, 1};
      extracted->uinodes.insert(temporary(commands), record);
    }
  }
  // Drops the sets of nodes that were despawned, hidden or skipped in this run, together with the
  // GPU buffers the sets own.
  std::erase_if(sets.sets, [&](const auto& entry) { return entry.second.seen != extraction; });
}

// ---------------------------------------------------------------- queue

void queue_uinodes(Res<ExtractedUiNodes> extracted, Res<UiPipeline> pipeline, ResMut<SpecializedUiPipelines> pipelines,
                   ResMut<ViewSortedRenderPhases<TransparentUi>> phases, UiViews views,
                   Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                   Res<UiDrawFunction> draw_function) {
  const auto& keys = extracted->uinodes.keys();
  const auto& records = extracted->uinodes.values();
  // Consecutive quads mostly share a camera: look it up once per run of them.
  Entity last_camera = quorvel_ecs::entity::PLACEHOLDER;
  quorvel_render::render_phase::SortedRenderPhase<TransparentUi>* phase = nullptr;
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipeline_id{};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ExtractedUiNode& node = records[i];
    // The test for i == 0 forces a look-up for the first record even if its camera happened to
    // equal the placeholder.
    if (i == 0 || !(node.camera_entity == last_camera)) {
      last_camera = node.camera_entity;
      phase = nullptr;
      auto view = views.get(node.camera_entity);
      // The phase stays null for a camera without a view, and last_camera is already set, so the
      // following records of that camera are skipped without another look-up.
      if (view.is_err()) continue;
      auto [entity, extracted_view, anti_alias] = view.value().get();
      phase = phases->get(entity);
      if (!phase) continue;
      // A camera without the anti-alias setting counts as On; only an explicit other value turns
      // it off.
      const UiPipelineKey key{extracted_view.hdr, !anti_alias || *anti_alias == UiAntiAlias::On};
      pipeline_id = pipelines->specialize(*cache, *pipeline, key);
    }
    if (!phase) continue;
    TransparentUi item;
    item.entity = {keys[i], node.main_entity};
    // The stack index decides the order, and the entity index separates records of the same node
    // or layer. A float holds whole numbers exactly only up to 16777216, so larger stack indices
    // could fall together and be ordered by entity index alone.
    item.sort_key = {float(node.stack_index), keys[i].index()};
    item.pipeline = pipeline_id;
    item.draw_function = draw_function->id;
    // The instance range is left at 0..0. Items are appended in extraction order here, and the
    // phase sort puts them into drawing order before the batches are formed.
    phase->items.push_back(item);
  }
}

// ---------------------------------------------------------------- vertices and batches

namespace {

// Two triangles that share the diagonal from corner 0 to corner 2. For base 4 the indices are 4,
// 6, 7 and 4, 5, 6, so the four vertices must be pushed in the corner order of the tables below.
void push_indices(std::vector<std::uint32_t>& indices, std::uint32_t b) {
  indices.insert(indices.end(), {b, b + 2, b + 3, b, b + 1, b + 2});
}

// Corners of a unit square around the origin, in the order top left, top right, bottom right,
// bottom left, with y pointing down. The flags, clip offsets, uvs and corner radii all rely on
// this order.
constexpr float kCornerX[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, kCornerY[4] = {-0.5f, -0.5f, 0.5f, 0.5f};

constexpr std::uint32_t kCornerFlags[4] = {0, shader_flags::RIGHT_VERTEX,
                                           shader_flags::RIGHT_VERTEX | shader_flags::BOTTOM_VERTEX,
                                           shader_flags::BOTTOM_VERTEX};

}  // namespace

// Applies the matrix to the four corners of a w by h quad centred on the origin, at z 0. A 100 by
// 50 quad moved to (200, 100) gets the corners (150, 75), (250, 75), (250, 125) and (150, 125).
std::array<quorvel_math::Vec3, 4> quad_corners(const Mat4& m, float w, float h) {
  std::array<quorvel_math::Vec3, 4> c;
  for (int k = 0; k < 4; ++k) {
    const float x = kCornerX[k] * w, y = kCornerY[k] * h;
    c[k] = {m.x_axis.x * x + m.y_axis.x * y + m.w_axis.x, m.x_axis.y * x + m.y_axis.y * y + m.w_axis.y,
            m.x_axis.z * x + m.y_axis.z * y + m.w_axis.z};
  }
  return c;
}

// Gives the distance each corner has to move to lie inside the clip. Left and top corners only
// move right and down, right and bottom corners only left and up. With corners at x 150 and 250
// and a clip from 170 to 230, the offsets are 20 and -20. Without a clip all offsets are zero.
// Each corner is treated as that side of an upright quad, so the offsets fit unrotated quads.
std::array<Vec2, 4> clip_offsets(const std::array<quorvel_math::Vec3, 4>& c, const std::optional<Rect>& clip) {
  std::array<Vec2, 4> d{};
  if (!clip) return d;
  const Vec2 lo = clip->min, hi = clip->max;
  // fmax and fmin let the other operand win over NaN.
  d[0] = {std::fmax(lo.x - c[0].x, 0.0f), std::fmax(lo.y - c[0].y, 0.0f)};
  d[1] = {std::fmin(hi.x - c[1].x, 0.0f), std::fmax(lo.y - c[1].y, 0.0f)};
  d[2] = {std::fmin(hi.x - c[2].x, 0.0f), std::fmin(hi.y - c[2].y, 0.0f)};
  d[3] = {std::fmax(lo.x - c[3].x, 0.0f), std::fmin(hi.y - c[3].y, 0.0f)};
  return d;
}

// Tells whether the clip leaves nothing of the quad. Rotated quads are never reported, because the
// offsets of their corners do not add up to a cut width.
bool clipped_away(const Mat4& m, float w, float h, const std::array<Vec2, 4>& d) {
  if (m.x_axis.y != 0.0f) return false;
  const float tx = m.x_axis.x * w + m.y_axis.x * h + m.z_axis.x, ty = m.x_axis.y * w + m.y_axis.y * h + m.z_axis.y;
  // Compares the total cut from both sides with the transformed size. A quad from x 150 to 250 and
  // a clip from 300 to 400 give offsets 150 and 0, and 150 >= 100 drops it. Equality counts too,
  // so a quad that only touches the clip edge, or an upright one without width or height, is also
  // dropped.
  return d[0].x - d[1].x >= tx || d[1].y - d[2].y >= ty;
}

// Binds one uniform-sized window at the start of the buffer; the dynamic offset given at draw time
// moves it to the right view. The uniform buffer must exist, so prepare_uinodes checks for it
// before calling.
BindGroup create_view_bind_group(const RenderDevice& device, const BindGroupLayout& layout,
                                 const quorvel_render::view::uniforms::ViewUniforms& uniforms, const char* label) {
  gpu::BindGroupDescriptor desc;
  desc.label = label;
  desc.layout = layout.gpu();
  desc.entries = {
      {0, gpu::BufferBinding{uniforms.uniforms.buffer->gpu(), 0, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE}}};
  return device.create_bind_group(desc);
}

void panic_missing_ui_draw_functions() {
  quorvel_utils::panic(
      "DrawFunctions<quorvel_ui::render::render_pass::TransparentUi> must be added to the world as a "
      "resource before adding render commands to it");
}

// Records the draw of one batch. A broken setup, such as a missing view or missing buffers, is
// returned as an error, while things that may simply not be ready, such as the pipeline, the batch
// or the image group, end the call with success and draw nothing.
quorvel_render::render_phase::DrawResult draw_ui_batch(const quorvel_ecs::World& world,
                                                       quorvel_render::render_phase::TrackedRenderPass& pass,
                                                       Entity view, const TransparentUi& item, const UiBatchDraw& d) {
  using quorvel_render::render_graph::error::DrawError;
  if (!world.contains_entity(view)) return quorvel_utils::Err(DrawError{DrawError::ViewEntityNotFound{}});
  const auto* offset = world.get<quorvel_render::view::uniforms::ViewUniformOffset>(view);
  if (!offset) return quorvel_utils::Err(DrawError{DrawError::InvalidViewQuery{}});
  const auto& cache = *world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  const auto* gpu_pipeline = cache.get_render_pipeline(item.pipeline);
  // A pipeline the cache cannot hand out skips the item; the look-up is repeated on the next draw.
  if (!gpu_pipeline) return {};
  pass.set_render_pipeline(*gpu_pipeline);
  if (!d.view_bind_group)
    return quorvel_utils::Err(DrawError{DrawError::RenderCommandFailure{"view_bind_group not available"}});
  const std::uint32_t offsets[] = {offset->offset};
  pass.set_bind_group(0, *d.view_bind_group, offsets);
  if (!d.batch) return {};
  // Two levels are told apart here: an empty optional means the pipeline has no image group at
  // all, and a null pointer inside it means the group is expected but was not found.
  if (d.image) {
    // The batching makes the group with the batch; without it the batch cannot be drawn.
    if (!*d.image) return {};
    pass.set_bind_group(1, **d.image);
  }
  if (!d.vertices) return quorvel_utils::Err(DrawError{DrawError::RenderCommandFailure{"missing vertices to draw ui"}});
  if (!d.indices) return quorvel_utils::Err(DrawError{DrawError::RenderCommandFailure{"missing indices to draw ui"}});
  pass.set_vertex_buffer(0, {&*d.vertices, 0, std::nullopt});
  pass.set_index_buffer({&*d.indices, 0, std::nullopt}, gpu::IndexFormat::Uint32);
  // The batch range counts indices, not vertices, and the indices are absolute in the shared
  // vertex buffer, so the base vertex stays 0. A range of 12..24 draws 12 indices, which is two
  // quads.
  pass.draw_indexed(d.batch->end - d.batch->start, 1, d.batch->start, 0, 0);
  return {};
}

namespace {

// A glyph's quad, cut to the clip; a glyph clipped away adds nothing.
void push_glyph(const ExtractedGlyph& glyph, const std::optional<Rect>& clip, const std::array<float, 4>& color,
                Vec2 extent, std::vector<UiVertex>& vertices, std::vector<std::uint32_t>& indices,
                std::uint32_t& vertex_count) {
  const float w = glyph.rect.max.x - glyph.rect.min.x, h = glyph.rect.max.y - glyph.rect.min.y;
  const auto c = quad_corners(glyph.transform, w, h);
  const std::array<Vec2, 4> d = clip_offsets(c, clip);
  const Mat4& gm = glyph.transform;
  // The transformed size of the glyph, used for the culling test below. The absolute value there
  // keeps the test meaningful when an axis is mirrored and the size comes out negative.
  const float tx = gm.x_axis.x * w + gm.y_axis.x * h + gm.z_axis.x;
  const float ty = gm.x_axis.y * w + gm.y_axis.y * h + gm.z_axis.y;
  // Glyphs are culled whatever their rotation.
  if (d[0].x - d[1].x >= std::fabs(tx) || d[1].y - d[2].y >= std::fabs(ty)) return;
  // The uvs move by the same number of pixels as the corners, so a cut glyph is cropped and not
  // squeezed. A glyph at atlas pixels 10 to 20 of a 100 wide atlas, cut by 3 on the left, starts
  // at 13 / 100 = 0.13.
  const std::array<Vec2, 4> uvs{Vec2{(glyph.rect.min.x + d[0].x) / extent.x, (glyph.rect.min.y + d[0].y) / extent.y},
                                Vec2{(glyph.rect.max.x + d[1].x) / extent.x, (glyph.rect.min.y + d[1].y) / extent.y},
                                Vec2{(glyph.rect.max.x + d[2].x) / extent.x, (glyph.rect.max.y + d[2].y) / extent.y},
                                Vec2{(glyph.rect.min.x + d[3].x) / extent.x, (glyph.rect.max.y + d[3].y) / extent.y}};
  for (int k = 0; k < 4; ++k) {
    vertices.push_back(UiVertex{{c[k].x + d[k].x, c[k].y + d[k].y, c[k].z},
                                {uvs[k].x, uvs[k].y},
                                color,
                                shader_flags::TEXTURED | kCornerFlags[k],
                                {0, 0, 0, 0},
                                {0, 0, 0, 0},
                                {w, h},
                                {0, 0}});
  }
  // The count must grow by four together with the four vertices pushed above; the return for
  // culled glyphs leaves both untouched, so later indices still fit.
  push_indices(indices, vertex_count);
  vertex_count += 4;
}

// Writes a kept set's vertices and indices for the sizes its atlases have now, to buffers of its
// own; runs whose atlas is not on the GPU yet are written when it is.
void write_kept_glyphs(KeptUiGlyphSet& set, const GpuImages& images, const RenderDevice& device,
                       const RenderQueue& queue) {
  // Writing is needed after a rebuild or when the size of an atlas differs from the one the uvs
  // were divided by. An atlas that is absent counts as size (0, 0), so its arrival triggers a
  // write, while one that stays absent does not trigger one in every frame.
  bool write = set.changed;
  for (KeptUiGlyphSet::Run& run : set.runs) {
    const GpuImage* image = images.get(run.image);
    const Vec2 size = image ? Vec2{float(image->size[0]), float(image->size[1])} : Vec2{0, 0};
    write = write || !(run.image_size == size);
  }
  if (!write) return;
  set.changed = false;
  std::vector<UiVertex> vertices;
  std::vector<std::uint32_t> indices;
  vertices.reserve(set.glyphs.size() * 4);  // grown by doubling, a long text's would be twice that
  indices.reserve(set.glyphs.size() * 6);
  std::uint32_t vertex_count = 0;
  for (KeptUiGlyphSet::Run& run : set.runs) {
    const GpuImage* image = images.get(run.image);
    run.image_size = image ? Vec2{float(image->size[0]), float(image->size[1])} : Vec2{0, 0};
    // A run without an atlas gets start equal to end, and prepare_uinodes skips such a run. The
    // ranges of all runs are rewritten together, since the positions of later runs depend on the
    // earlier ones.
    run.index_start = std::uint32_t(indices.size());
    if (image) {
      for (std::uint32_t g = run.begin; g < run.end; ++g) {
        push_glyph(set.glyphs[g], set.clip, set.colors[run.color], run.image_size, vertices, indices, vertex_count);
      }
    }
    run.index_end = std::uint32_t(indices.size());
  }
  // Old buffers may stay as they are here, because no run has an index range left that points into
  // them.
  if (indices.empty()) return;
  auto upload = [&](auto& values, std::optional<quorvel_render::render_resource::Buffer>& buffer, std::size_t& capacity,
                    gpu::BufferUsages usage, const char* label) {
    using T = typename std::decay_t<decltype(values)>::value_type;
    // Capacity is counted in elements and only grows, so text that gets shorter reuses its buffer.
    // The remains of longer text past the new data are never drawn, as the run ranges end before
    // them.
    if (!buffer || capacity < values.size()) {
      buffer = device.create_buffer({label, values.size() * sizeof(T), usage | gpu::BufferUsages::COPY_DST, false});
      capacity = values.size();
    }
    queue.write_buffer(*buffer, 0, std::as_bytes(std::span(values)));
  };
  upload(vertices, set.vertices, set.vertex_capacity, gpu::BufferUsages::VERTEX, "kept_ui_glyph_vertices");
  upload(indices, set.indices, set.index_capacity, gpu::BufferUsages::INDEX, "kept_ui_glyph_indices");
}

}  // namespace

void prepare_uinodes(Commands commands, Res<RenderDevice> device, Res<RenderQueue> queue, ResMut<UiMeta> meta,
                     ResMut<ExtractedUiNodes> extracted, ResMut<KeptUiGlyphs> kept,
                     Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms, Res<UiPipeline> pipeline,
                     ResMut<ImageNodeBindGroups> image_bind_groups, Res<GpuImages> images,
                     ResMut<ViewSortedRenderPhases<TransparentUi>> phases,
                     Res<quorvel_sprite::render::SpriteAssetEvents> events, Local<PreviousBatchCount> previous,
                     Local<quorvel_render::texture::image_binding::ReportedOnce> reported) {
  using Kind = quorvel_asset::event::AssetEvent<Image>::Kind;
  // A bind group holds the texture view it was made with, so a changed or removed image must lose
  // its group; ensure_bind_group makes a new one at the next use.
  for (const auto& e : events->images) {
    if (e.kind == Kind::Modified || e.kind == Kind::Removed) image_bind_groups->values.erase(e.id);
  }
  // Nothing can be drawn without view uniforms. The records still have to go, or the next
  // extraction would add its own to them.
  if (!view_uniforms->uniforms.buffer) {
    extracted->clear();
    return;
  }
  std::vector<std::pair<Entity, UiBatch>> batches;
  // The previous frame's count is a good guess at the size and spares most regrowth of the list.
  batches.reserve(previous->count);
  auto& vertices = meta->vertices.values;
  auto& indices = meta->indices.values;
  vertices.clear();
  indices.clear();
  // Made anew at each preparation, because the uniform buffer it refers to may have been replaced
  // since the last one.
  meta->view_bind_group = create_view_bind_group(*device, pipeline->view_layout, *view_uniforms, "ui_view_bind_group");
  auto ensure_bind_group = [&](AssetId<Image> id, const GpuImage& image) {
    if (image_bind_groups->values.contains(id)) return;
    gpu::BindGroupDescriptor desc;
    desc.label = "ui_material_bind_group";
    desc.layout = pipeline->image_layout.gpu();
    desc.entries = {{0, image.texture_view.gpu()}, {1, image.sampler.gpu()}};
    image_bind_groups->values.emplace(id, device->create_bind_group(desc));
  };
  // The node's image when the image layout takes it; a node whose image it cannot take is
  // left out with one error, and the rest of its batch draws.
  auto bindable = [&](const ExtractedUiNode& node) -> const GpuImage* {
    // Plain colours come through here as well, with the default image id, so they too wait until
    // that image is on the GPU. A missing image gives null without a report, as it may still
    // arrive.
    const GpuImage* image = images->get(node.image);
    if (!image) return nullptr;
    const auto& entries = pipeline->image_entries;
    auto mismatch =
        quorvel_render::texture::image_binding::mismatch(*image, entries[0], &entries[1], device->features());
    if (!mismatch) return image;
    reported->report(quorvel_utils::concat("UI node ", node.main_entity.id().debug_format(), " (image ",
                                           node.image.debug_format(), ")"),
                     *mismatch);
    return nullptr;
  };
  // Only called for images that bindable has accepted earlier in the same run, which is why a
  // missing one is a panic and not a skip.
  auto image_size = [&](AssetId<Image> id) {
    const GpuImage* image = images->get(id);
    if (!image) quorvel_utils::panic("Image was checked during batching and should still exist");
    return Vec2{float(image->size[0]), float(image->size[1])};
  };
  const AssetId<Image> default_image{};
  std::uint32_t vertex_count = 0;
  // Has to run before the items are walked, since the loop reads the index ranges that this call
  // gives to the runs.
  for (auto& [entity, set] : kept->sets) write_kept_glyphs(set, *images, *device, *queue);

  for (auto& [view, phase] : phases->phases) {
    // The batch state is reset for each view, so a batch never spans two phases. The vertex and
    // index lists go on growing across all views.
    std::optional<AssetId<Image>> batch_image;  // none: no batch open
    std::size_t batch_item = 0;
    // With this start value kept_tail + 1 is SIZE_MAX, which no item index reaches. SIZE_MAX
    // itself would wrap to 0 and make the first item look like a successor.
    std::size_t kept_tail = SIZE_MAX - 1;  // the item of the last kept run batched
    for (std::size_t i = 0; i < phase.items.size(); ++i) {
      TransparentUi& item = phase.items[i];
      // An item without a record here still has its place in the drawing order, so it closes the
      // open batch; quads after it must not be drawn together with quads before it.
      const ExtractedUiNode* node = extracted->uinodes.get(item.entity.entity);
      if (!node) {
        batch_image.reset();
        continue;
      }
      if (node->item.kind == ExtractedUiItem::Kind::KeptGlyphs) {
        // Drawn from its set's buffers: it joins only the batch of the run before it there.
        batch_image.reset();
        auto set = kept->sets.find(node->main_entity.id());
        if (set == kept->sets.end() || node->item.range_start >= set->second.runs.size()) continue;
        const KeptUiGlyphSet::Run& run = set->second.runs[node->item.range_start];
        // Empty when the atlas is not on the GPU or when the clip removed all glyphs of the run.
        // The skipped item also breaks the chain, so the next run opens a batch of its own.
        if (run.index_start == run.index_end) continue;
        // Runs join when they belong to the same set, atlas and camera, follow each other in the
        // index buffer and are neighbours in the phase. Runs with the index ranges 0..60 and
        // 60..90 become one batch 0..90, even with different colours, as the colour is stored in
        // the vertices.
        const bool joins = !batches.empty() && batches.back().second.kept == set->first &&
                           batches.back().second.image == node->image &&
                           batches.back().second.camera == node->camera_entity &&
                           batches.back().second.range.end == run.index_start && kept_tail + 1 == i;
        if (!joins) {
          const GpuImage* gpu_image = bindable(*node);
          if (!gpu_image) continue;
          ensure_bind_group(node->image, *gpu_image);
          batch_item = i;
          batches.push_back(
              {item.entity.entity,
               UiBatch{{run.index_start, run.index_start}, node->image, node->camera_entity, set->first}});
        }
        // The range end is extended on the batch, but the item count goes to the first item of the
        // batch, which is the one that gets drawn for all of them.
        batches.back().second.range.end = run.index_end;
        phase.items[batch_item].instance_range.end += 1;
        kept_tail = i;
        continue;
      }
      // The default image stands for plain colour and fits into any batch. The sequence colour, A,
      // colour, A is one batch, and a following B opens the next, because two real images cannot
      // share the one image group of a draw.
      const bool new_batch =
          !batch_image || batches.empty() || !(node->camera_entity == batches.back().second.camera) ||
          (!(*batch_image == default_image) && !(node->image == default_image) && !(*batch_image == node->image));
      if (new_batch) {
        const GpuImage* gpu_image = bindable(*node);
        // Skipping here leaves the earlier batch open, so a node after the skipped one may still
        // join it.
        if (!gpu_image) continue;
        batch_item = i;
        batch_image = node->image;
        // The batch starts as an empty range at the current end of the index list and is extended
        // as its quads are written.
        const std::uint32_t at = std::uint32_t(indices.size());
        batches.push_back({item.entity.entity, UiBatch{{at, at}, node->image, node->camera_entity, std::nullopt}});
        ensure_bind_group(node->image, *gpu_image);
      } else if (*batch_image == default_image && !(node->image == default_image)) {
        // The batch has held only plain colours so far and now takes on this node's image. Its
        // earlier quads lack the TEXTURED flag, so the change of image does not affect them.
        const GpuImage* gpu_image = bindable(*node);
        if (!gpu_image) continue;
        batch_image = node->image;
        batches.back().second.image = node->image;
        ensure_bind_group(node->image, *gpu_image);
      }

      const ExtractedUiItem& it = node->item;
      if (it.kind == ExtractedUiItem::Kind::Node) {
        const bool textured = !(node->image == default_image);
        const float w = node->rect.max.x - node->rect.min.x, h = node->rect.max.y - node->rect.min.y;
        const auto c = quad_corners(it.transform, w, h);
        const std::array<Vec2, 4> d = clip_offsets(c, node->clip);
        // A clipped quad adds neither indices nor an item count. If it opened the batch, the batch
        // stays open with an empty range for the nodes that follow.
        if (clipped_away(it.transform, w, h, d)) continue;
        std::array<Vec2, 4> uvs{Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}};
        if (textured) {
          // With atlas scaling the extent is the texture size under the same scale as the
          // rectangle. Without it the rectangle runs from (0, 0) to the node size, so dividing by
          // its maximum gives uvs from 0 to 1.
          const Vec2 extent = it.atlas_scaling ? Vec2{it.atlas_scaling->x * image_size(node->image).x,
                                                      it.atlas_scaling->y * image_size(node->image).y}
                                               : node->rect.max;
          float left = node->rect.min.x, right = node->rect.max.x, top = node->rect.min.y, bottom = node->rect.max.y;
          std::array<Vec2, 4> du = d;
          // A flip swaps the two edges and turns the clip offsets round with them. For a rectangle
          // from 0 to 100 cut by 20 on the left, the left uv becomes (100 - 20) / 100 = 0.8. The
          // offsets used for the positions stay unchanged, so only a copy is turned.
          if (it.flip_x) {
            std::swap(left, right);
            for (Vec2& v : du) v.x = -v.x;
          }
          if (it.flip_y) {
            std::swap(top, bottom);
            for (Vec2& v : du) v.y = -v.y;
          }
          uvs = {Vec2{(left + du[0].x) / extent.x, (top + du[0].y) / extent.y},
                 Vec2{(right + du[1].x) / extent.x, (top + du[1].y) / extent.y},
                 Vec2{(right + du[2].x) / extent.x, (bottom + du[2].y) / extent.y},
                 Vec2{(left + du[3].x) / extent.x, (bottom + du[3].y) / extent.y}};
        }
        const std::uint32_t flags =
            (textured ? shader_flags::TEXTURED : 0u) | (it.node_type == NodeType::Border ? shader_flags::BORDER : 0u);
        const ResolvedBorderRadius& r = it.border_radius;
        for (int k = 0; k < 4; ++k) {
          // Position and point move with the clip offset, while the size stays that of the whole
          // node; radii and borders thus still refer to the uncut rectangle. The radii are listed
          // in the corner order of the quad.
          vertices.push_back(UiVertex{{c[k].x + d[k].x, c[k].y + d[k].y, c[k].z},
                                      {uvs[k].x, uvs[k].y},
                                      node->color,
                                      flags | kCornerFlags[k],
                                      {r.top_left, r.top_right, r.bottom_right, r.bottom_left},
                                      {it.border.left, it.border.top, it.border.right, it.border.bottom},
                                      {w, h},
                                      {kCornerX[k] * w + d[k].x, kCornerY[k] * h + d[k].y}});
        }
        push_indices(indices, vertex_count);
        vertex_count += 4;
      } else {
        // A range that does not lie inside the glyph list would read past its end in the loop
        // below, so it stops the program here.
        if (it.range_start > it.range_end || it.range_end > extracted->glyphs.size())
          quorvel_utils::panic("glyph range out of bounds");
        if (it.range_start < it.range_end) {
          const Vec2 size = image_size(node->image);
          const Vec2 scale = it.atlas_scaling.value_or(Vec2{1, 1});
          const Vec2 extent{scale.x * size.x, scale.y * size.y};
          for (std::uint32_t g = it.range_start; g < it.range_end; ++g) {
            push_glyph(extracted->glyphs[g], node->clip, node->color, extent, vertices, indices, vertex_count);
          }
        }
      }
      // Holds for quads and glyph ranges alike: whatever was just appended belongs to the last
      // batch. Kept runs never append to this list, so the indices of a batch have no gaps.
      batches.back().second.range.end = std::uint32_t(indices.size());
      phase.items[batch_item].instance_range.end += 1;
    }
  }
  meta->vertices.write(*device, *queue);
  meta->indices.write(*device, *queue);
  // The count must be taken before the list is moved into the command below, which attaches each
  // batch to the entity of its first item.
  previous->count = batches.size();
  commands.insert_or_spawn_batch(std::move(batches));
  // Clears the records of this frame only; the kept glyph sets and their buffers stay for the next
  // one.
  extracted->clear();
  reported->sweep();
}

// ---------------------------------------------------------------- draw

quorvel_render::render_phase::DrawResult DrawUiBatch::draw(const quorvel_ecs::World& world,
                                                           quorvel_render::render_phase::TrackedRenderPass& pass,
                                                           Entity view, const TransparentUi& item) const {
  // Collects what the draw needs from the world and leaves the checks to draw_ui_batch. Items that
  // are not the first of a batch have no UiBatch of their own.
  const UiMeta& meta = *world.get_resource<UiMeta>();
  const UiBatch* batch = world.get<UiBatch>(item.entity.entity);
  const BindGroup* image = nullptr;
  if (batch) {
    const auto& groups = world.get_resource<ImageNodeBindGroups>()->values;
    // The pointer stays null when the group is missing, and draw_ui_batch then skips the batch.
    if (auto group = groups.find(batch->image); group != groups.end()) image = &group->second;
  }
  if (batch && batch->kept) {
    const KeptUiGlyphs* kept = world.get_resource<KeptUiGlyphs>();
    // The default-made iterator only gives the expression a value when the resource is missing;
    // the next line tests `kept` first and never compares it.
    auto set = kept ? kept->sets.find(*batch->kept) : decltype(kept->sets)::const_iterator{};
    if (!kept || set == kept->sets.end()) return {};
    // A kept batch draws from the buffers of its own set, and its range counts indices in those
    // buffers, not in the shared ones.
    return draw_ui_batch(world, pass, view, item,
                         {meta.view_bind_group, set->second.vertices, set->second.indices, &batch->range, image});
  }
  return draw_ui_batch(
      world, pass, view, item,
      {meta.view_bind_group, meta.vertices.buffer, meta.indices.buffer, batch ? &batch->range : nullptr, image});
}

}  // namespace quorvel_ui::render

namespace quorvel_ui::render {

std::string UiExtractSet::debug_text(bool) const {
  // Indexed by the numeric value of the enum, so the names must stay in the order of its values.
  static constexpr const char* names[] = {"ExtractBoxShadows",   "ExtractBackgrounds", "ExtractImages",
                                          "ExtractTextureSlice", "ExtractBorders",     "ExtractText"};
  return names[static_cast<int>(value_)];
}

namespace {

// The interface sub-graph of one camera graph, entered after its post-processing.
void wire_camera_graph(quorvel_render::render_graph::RenderGraph& graph,
                       quorvel_render::render_graph::SubGraphLabel camera_graph,
                       quorvel_render::render_graph::RenderGraph ui_graph,
                       quorvel_render::render_graph::NodeLabel end_main_pass,
                       quorvel_render::render_graph::NodeLabel end_post_processing,
                       quorvel_render::render_graph::NodeLabel upscaling) {
  namespace rg = quorvel_render::render_graph;
  // An app may lack this camera graph; the interface graph passed in is then simply dropped.
  rg::RenderGraph* sub = graph.sub_graph_mut(camera_graph);
  if (!sub) return;
  const rg::SubGraphLabel ui_label = render_pass::SubGraphUi{}.intern();
  sub->add_sub_graph(ui_label, std::move(ui_graph));
  const rg::NodeLabel pass = render_pass::UiPass{}.intern();
  sub->add_node(pass, std::make_unique<rg::RunGraphOnViewNode>(ui_label));
  // The three edges place the interface after the main pass and the post-processing and before
  // upscaling, so it is not touched by post effects and still reaches the output. They are added
  // after the node because they refer to it by label.
  sub->add_node_edge(end_main_pass, pass);
  sub->add_node_edge(end_post_processing, pass);
  sub->add_node_edge(pass, upscaling);
}

bool ui_draws(const quorvel_ecs::World& world, Entity view) {
  // Answers whether the view has interface items to draw; a view without a phase counts as having
  // none.
  const auto* phase = quorvel_core_pipeline::phase_pass::view_sorted_phase<TransparentUi>(world, view);
  return phase && !phase->items.empty();
}

}  // namespace

void setup_ui_render_app(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::config::SystemSetConfigs;
  using quorvel_ecs::system::make_system;
  // Layout-only apps (no render plugin) keep the interface without drawing it.
  if (app.world().contains_resource<quorvel_asset::Assets<quorvel_render::render_resource::shader::Shader>>()) {
    quorvel_render::render_resource::shader::load_internal_shader(
        app, internal_shader_id(UI_SHADER_LOW), "engine/quorvel_ui/render/ui_render.cpp", "ui.wgsl", UI_WGSL);
  }
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render app nothing below applies, and the two plugins at the end are not added
  // either.
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  init_resource_once<SpecializedUiPipelines>(rw);
  init_resource_once<ImageNodeBindGroups>(rw);
  init_resource_once<UiMeta>(rw);
  init_resource_once<ExtractedUiNodes>(rw);
  init_resource_once<KeptUiGlyphs>(rw);
  // Its extract systems and its preparation share it without an order between them.
  quorvel_app::world_ops::ignore_component_conflicts(rw, rw.register_resource<ExtractedUiNodes>());
  init_resource_once<quorvel_render::render_phase::DrawFunctions<TransparentUi>>(rw);
  init_resource_once<ViewSortedRenderPhases<TransparentUi>>(rw);
  // Comes after the DrawFunctions resource has been created, since registering a draw function
  // needs that resource in the world.
  add_ui_draw_function<UiDrawFunction, DrawUiBatch>(rw);

  using S = UiExtractSet::Value;
  // The chain fixes the order of the extract stages, from box shadows through backgrounds, images,
  // slices and borders to text. The systems below only join a set and need no order among
  // themselves.
  render_app->configure_sets(
      quorvel_render::ExtractSchedule{},
      SystemSetConfigs::group(
          SystemSetConfigs(UiExtractSet(S::ExtractBoxShadows)), SystemSetConfigs(UiExtractSet(S::ExtractBackgrounds)),
          SystemSetConfigs(UiExtractSet(S::ExtractImages)), SystemSetConfigs(UiExtractSet(S::ExtractTextureSlice)),
          SystemSetConfigs(UiExtractSet(S::ExtractBorders)), SystemSetConfigs(UiExtractSet(S::ExtractText)))
          .chain());
  render_app->add_systems(
      quorvel_render::ExtractSchedule{},
      SystemConfigs::group(
          SystemConfigs(make_system<&extract_default_ui_camera_view>()),
          SystemConfigs(make_system<&extract_uinode_background_colors>()).in_set(UiExtractSet(S::ExtractBackgrounds)),
          SystemConfigs(make_system<&extract_uinode_images>()).in_set(UiExtractSet(S::ExtractImages)),
          SystemConfigs(make_system<&extract_uinode_borders>()).in_set(UiExtractSet(S::ExtractBorders)),
          SystemConfigs(make_system<&extract_text_sections>()).in_set(UiExtractSet(S::ExtractText))));
  using Set = quorvel_render::RenderSystemSet;
  namespace sort = quorvel_render::render_phase::sort;
  // The three systems depend on each other through the phase: it must be filled before it is
  // sorted, and sorted before batches are formed, since only neighbours in the final order are
  // joined. The render sets carry that order.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&queue_uinodes>()).in_set(Set(Set::Value::Queue)),
          SystemConfigs(make_system<&sort::sort_phase_system<TransparentUi>>()).in_set(Set(Set::Value::PhaseSort)),
          SystemConfigs(make_system<&prepare_uinodes>()).in_set(Set(Set::Value::PrepareBindGroups))));

  namespace rg = quorvel_render::render_graph;
  // A function and not a single graph, because each camera graph takes ownership of its own copy
  // and its own node runner.
  auto ui_graph = [&] {
    rg::RenderGraph graph;
    graph.add_node(render_pass::UiPass{}.intern(), std::make_unique<rg::ViewNodeRunner<render_pass::UiPassNode>>(rw));
    return graph;
  };
  rg::RenderGraph* graph = rw.get_resource_mut<rg::RenderGraph>();
  if (!graph) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<rg::RenderGraph>());
  using N2 = quorvel_core_pipeline::core_2d::Node2d;
  using N3 = quorvel_core_pipeline::core_3d::Node3d;
  namespace c2 = quorvel_core_pipeline::core_2d;
  namespace c3 = quorvel_core_pipeline::core_3d;
  rg::RenderGraph graph_2d = ui_graph(), graph_3d = ui_graph();
  wire_camera_graph(*graph, c2::Core2d{}.intern(), std::move(graph_2d), c2::node_2d(N2::EndMainPass),
                    c2::node_2d(N2::EndMainPassPostProcessing), c2::node_2d(N2::Upscaling));
  // What an idle 2D view draws never reaches its output.
  if (graph->sub_graph_mut(c2::Core2d{}.intern()))
    quorvel_core_pipeline::idle_view::add_draw_check(rw, c2::Core2d{}.intern(), &ui_draws);
  wire_camera_graph(*graph, c3::Core3d{}.intern(), std::move(graph_3d), c3::node_3d(N3::EndMainPass),
                    c3::node_3d(N3::EndMainPassPostProcessing), c3::node_3d(N3::Upscaling));

  app.add_plugins(ui_texture_slice_pipeline::UiTextureSlicerPlugin{});
  app.add_plugins(box_shadow::BoxShadowPlugin{});
}

// Separate from the setup because UiPipeline::from_world panics without a RenderDevice, so this
// must be called once the device is in the render world.
void finish_ui_render_app(quorvel_app::App& app) { init_pipeline_once<UiPipeline>(app); }

}  // namespace quorvel_ui::render
