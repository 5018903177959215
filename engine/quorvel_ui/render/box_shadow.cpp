/*
 * Turns box shadows into draws in the render world, frame by frame. Extraction resolves a shadow's
 * lengths to physical pixels and stores a record under a newly spawned render entity; queueing
 * adds an item for it to its camera's phase; preparation writes the quad's vertices and indices
 * and puts a batch on the same entity, where the draw function looks it up. The record map is the
 * shared state: preparation has to follow queueing, because it walks the queued items, and it
 * empties the map at the end.
 */
#include "quorvel_ui/render/box_shadow.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ui::render::box_shadow {

using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;
using quorvel_render::renderer::RenderDevice;
using quorvel_render::renderer::RenderQueue;

void BoxShadowPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  // Loaded into the main app ahead of the render app check, so the shader is registered even when
  // there is no render app and the rest is skipped.
  quorvel_render::render_resource::shader::load_internal_shader(app, internal_shader_id(BOX_SHADOW_SHADER_LOW),
                                                                "engine/quorvel_ui/render/box_shadow.cpp",
                                                                "box_shadow.wgsl", BOX_SHADOW_WGSL);
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  add_ui_draw_function<BoxShadowDrawFunction, DrawBoxShadow>(rw);
  init_resource_once<ExtractedBoxShadows>(rw);
  init_resource_once<BoxShadowMeta>(rw);
  init_resource_once<SpecializedBoxShadowPipelines>(rw);
  render_app->add_systems(
      quorvel_render::ExtractSchedule{},
      SystemConfigs(make_system<&extract_shadows>()).in_set(UiExtractSet(UiExtractSet::Value::ExtractBoxShadows)));
  using Set = quorvel_render::RenderSystemSet;
  // Queue fills the phases and PrepareBindGroups reads them back, so `prepare_shadows` finds the
  // items that `queue_shadows` pushed in the same frame.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(SystemConfigs(make_system<&queue_shadows>()).in_set(Set(Set::Value::Queue)),
                           SystemConfigs(make_system<&prepare_shadows>()).in_set(Set(Set::Value::PrepareBindGroups))));
}

// The pipeline is created here and not in `build` because `from_world` requires the render device.
void BoxShadowPlugin::finish(quorvel_app::App& app) { init_pipeline_once<BoxShadowPipeline>(app); }

BoxShadowPipeline BoxShadowPipeline::from_world(quorvel_ecs::World& world) {
  const RenderDevice* device = &require_render_device(world);
  gpu::BindGroupLayoutDescriptor view;
  view.label = "box_shadow_view_layout";
  // A single uniform at binding 0, visible to both shader stages. `prepare_shadows` builds its
  // bind group from this same layout, so the two must stay in step.
  view.entries = {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::VERTEX | gpu::ShaderStages::FRAGMENT, true,
                                                     quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE)};
  return BoxShadowPipeline{device->create_bind_group_layout(view)};
}

RenderPipelineDescriptor BoxShadowPipeline::specialize(const BoxShadowPipelineKey& key) const {
  using F = gpu::VertexFormat;
  // The formats follow the fields of `BoxShadowVertex` in order: position, uvs, colour, size,
  // radius, blur, bounds. The sample count becomes a shader definition, so each count compiles its
  // own shader variant.
  return ui_pipeline_descriptor("box_shadow_pipeline", {view_bind_group_layout}, BOX_SHADOW_SHADER_LOW,
                                {ShaderDefVal::UInt("SHADOW_SAMPLES", key.shadow_samples)},
                                vertex_layout_of({F::Float32x3, F::Float32x2, F::Float32x4, F::Float32x2, F::Float32x4,
                                                  F::Float32, F::Float32x2}),
                                key.hdr);
}

float resolve_val(ui_node::Val v, float base, float s, Vec2 viewport) {
  using K = ui_node::Val::Kind;
  // Only `Px` is multiplied by the scale, since `base` and `viewport` are physical already: 8 px
  // at scale 2 gives 16, and 20 percent of a 200 wide node gives 40 at any scale.
  switch (v.kind) {
    case K::Auto: return 0.0f;
    case K::Px: return v.value * s;
    case K::Percent: return v.value / 100.0f * base;
    case K::Vw: return v.value / 100.0f * viewport.x;
    case K::Vh: return v.value / 100.0f * viewport.y;
    case K::VMin: return v.value / 100.0f * std::min(viewport.x, viewport.y);
    case K::VMax: return v.value / 100.0f * std::max(viewport.x, viewport.y);
  }
  // Reached only when `kind` holds a value outside the cases above; it then counts as zero, like
  // `Auto`.
  return 0.0f;
}

void extract_shadows(Commands commands, ResMut<ExtractedBoxShadows> extracted, Extract<DefaultUiCamera> default_camera,
                     Extract<ShadowCameras> cameras, Extract<ShadowCasters> casters,
                     Extract<RenderEntities> render_entities) {
  const std::optional<Entity> fallback = default_camera->get();
  for (auto [entity, computed, transform, visibility, shadow, clip, target] : *casters) {
    // A node's own target camera wins over the default one. With neither, or when the camera has
    // no render world counterpart, the shadow is dropped for this frame.
    const std::optional<Entity> camera = target ? std::optional<Entity>(target->entity()) : fallback;
    if (!camera) continue;
    auto render_camera = render_entities->get(*camera);
    if (render_camera.is_err()) continue;
    if (!visibility.get()) continue;
    if (color_alpha(shadow.color) <= 0.0f) continue;
    const float w = computed.size.x, h = computed.size.y;
    // An empty node casts no shadow; the test also keeps `w` from being zero where the spread
    // ratio divides by it.
    if (w <= 0.0f || h <= 0.0f) continue;
    // Stays zero when the camera has neither a viewport nor target information, which makes
    // lengths in viewport units resolve to zero. A viewport set on the camera takes precedence
    // over the size of the whole target.
    Vec2 viewport{0, 0};
    if (auto found = cameras->get(*camera); found.is_ok()) {
      const quorvel_render::camera::Camera& c = std::get<1>(found.value().get());
      if (c.viewport) {
        viewport = {float(c.viewport->physical_size.x), float(c.viewport->physical_size.y)};
      } else if (c.computed.target_info) {
        viewport = {float(c.computed.target_info->physical_size.x), float(c.computed.target_info->physical_size.y)};
      }
    }
    // The node stores the reciprocal of its scale, so 0.5 here means 2 physical pixels per logical
    // one.
    const float s = 1.0f / computed.inverse_scale_factor;
    const float spread = resolve_val(shadow.spread_radius, w, s, viewport);
    // Kept as given: the shader takes the deviation it draws with no smaller than 0.01, and
    // a negative blur shrinks the drawn quad below the shadow's size.
    const float blur = resolve_val(shadow.blur_radius, w, s, viewport);
    const float ox = resolve_val(shadow.offset_x, w, s, viewport);
    const float oy = resolve_val(shadow.offset_y, h, s, viewport);
    // The spread is added once to the whole width, and the height grows by the same ratio. A 200
    // by 100 node with a spread of 20 gets `sw` 220, `ratio` 1.1 and `sh` 110. A negative spread
    // of 200 or more would leave no width, and the shadow is skipped.
    const float sw = w + spread;
    if (sw <= 0.0f) continue;
    const float ratio = sw / w;
    const float sh = h + (h * ratio - h);
    if (sh <= 0.0f) continue;
    // Every shadow gets its own entity, so its phase item and batch do not collide with those of
    // the node it belongs to.
    const Entity key = commands.spawn(std::tuple{quorvel_render::sync_world::TemporaryRenderEntity{}}).id();
    const Mat4 g = transform.compute_matrix();
    Mat4 m = g;
    // Moves the origin along the node's own axes, so the offset turns and scales with the node.
    // With a scale of 2, an origin at (100, 50) and offsets of 10 and 5, the shadow's origin is at
    // (120, 60).
    m.w_axis = {g.w_axis.x + ox * g.x_axis.x + oy * g.y_axis.x, g.w_axis.y + ox * g.x_axis.y + oy * g.y_axis.y,
                g.w_axis.z + ox * g.x_axis.z + oy * g.y_axis.z, 1.0f};
    const auto& r = computed.border_radius;
    ExtractedBoxShadow record;
    record.stack_index = computed.stack_index;
    record.transform = m;
    record.color = linear_array(shadow.color);
    // Corners grow with the box: a radius of 10 at ratio 1.1 becomes 11.
    record.radius = {r.top_left * ratio, r.top_right * ratio, r.bottom_left * ratio, r.bottom_right * ratio};
    // Three blur lengths on each side leave room for the soft edge: `sw` 220 with a blur of 20
    // gives a quad 340 wide.
    record.bounds = {sw + 6.0f * blur, sh + 6.0f * blur};
    record.size = {sw, sh};
    record.camera_entity = render_camera.value().get().id();
    record.main_entity = entity;
    record.blur = blur;
    record.clip = clip ? std::optional<Rect>(clip->clip) : std::nullopt;
    extracted->shadows.insert(key, record);
  }
}

void queue_shadows(ResMut<ExtractedBoxShadows> extracted, Res<BoxShadowPipeline> pipeline,
                   ResMut<SpecializedBoxShadowPipelines> pipelines,
                   ResMut<ViewSortedRenderPhases<TransparentUi>> phases, ShadowViews views,
                   Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                   Res<BoxShadowDrawFunction> draw_function) {
  // Keys and values are parallel arrays, so index `i` names the entity and the record of one
  // shadow. Nothing may be inserted or removed while the loop runs.
  const auto& keys = extracted->shadows.keys();
  const auto& records = extracted->shadows.values();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ExtractedBoxShadow& shadow = records[i];
    auto view = views.get(shadow.camera_entity);
    if (view.is_err()) continue;
    auto [entity, extracted_view, samples] = view.value().get();
    auto* phase = phases->get(entity);
    if (!phase) continue;
    const BoxShadowPipelineKey key{extracted_view.hdr, samples ? samples->value : 4u};
    TransparentUi item;
    item.entity = {keys[i], MainEntity{shadow.main_entity}};
    // A node at stack index 7 gets 6.9, which places its shadow above items keyed 6 and below
    // those keyed 7. The entity index tells apart shadows with equal stack indices.
    item.sort_key = {float(shadow.stack_index) + -0.1f, keys[i].index()};
    item.pipeline = pipelines->specialize(*cache, *pipeline, key);
    item.draw_function = draw_function->id;
    phase->items.push_back(item);
  }
}

void prepare_shadows(Commands commands, Res<RenderDevice> device, Res<RenderQueue> queue, ResMut<BoxShadowMeta> meta,
                     ResMut<ExtractedBoxShadows> extracted,
                     Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms, Res<BoxShadowPipeline> pipeline,
                     ResMut<ViewSortedRenderPhases<TransparentUi>> phases, Local<PreviousBatchCount> previous) {
  // Without a view uniform buffer no geometry or batch is made, yet the records are still cleared
  // below.
  if (view_uniforms->uniforms.buffer) {
    std::vector<std::pair<Entity, UiShadowsBatch>> batches;
    batches.reserve(previous->count);
    auto& vertices = meta->vertices.values;
    auto& indices = meta->indices.values;
    vertices.clear();
    indices.clear();
    meta->view_bind_group =
        create_view_bind_group(*device, pipeline->view_bind_group_layout, *view_uniforms, "box_shadow_view_bind_group");
    // Running totals of indices and vertices. They continue across views, because all views share
    // one pair of buffers.
    std::uint32_t ni = 0, nv = 0;
    for (auto& [view, phase] : phases->phases) {
      for (std::size_t i = 0; i < phase.items.size(); ++i) {
        TransparentUi& item = phase.items[i];
        // The phase also carries items of other interface draws; those have no record here and are
        // passed over.
        const ExtractedBoxShadow* s = extracted->shadows.get(item.entity.entity);
        if (!s) continue;
        const Mat4& m = s->transform;
        const float bx = s->bounds.x, by = s->bounds.y;
        const auto p = quad_corners(m, bx, by);
        const std::array<Vec2, 4> d = clip_offsets(p, s->clip);
        // A quad entirely outside its clip gets no geometry and no batch, though its item remains
        // in the phase.
        if (clipped_away(m, bx, by, d)) continue;
        // The texture coordinates move with the clipped corners, so the shader still sees the
        // visible part at its true place in the quad. With `bx` 340, a left corner pushed in by 34
        // gets u 0.1, and a right corner pulled back by 34 gets 0.9.
        const std::array<Vec2, 4> uvs{Vec2{d[0].x / bx, d[0].y / by}, Vec2{(bx + d[1].x) / bx, d[1].y / by},
                                      Vec2{(bx + d[2].x) / bx, (by + d[2].y) / by},
                                      Vec2{d[3].x / bx, (by + d[3].y) / by}};
        // The record lists the bottom left radius before the bottom right one, while the vertex
        // wants them the other way round, hence the order 0, 1, 3, 2.
        for (int k = 0; k < 4; ++k) {
          vertices.push_back(BoxShadowVertex{{p[k].x + d[k].x, p[k].y + d[k].y, p[k].z},
                                             {uvs[k].x, uvs[k].y},
                                             s->color,
                                             {s->size.x, s->size.y},
                                             {s->radius[0], s->radius[1], s->radius[3], s->radius[2]},
                                             s->blur,
                                             {bx, by}});
        }
        // Two triangles sharing the diagonal from corner 0 to corner 2. The second quad, with `nv`
        // 4, gives 4, 6, 7 and 4, 5, 6 and owns the index range 6 to 12.
        indices.insert(indices.end(), {nv, nv + 2, nv + 3, nv, nv + 1, nv + 2});
        batches.push_back({item.entity.entity, UiShadowsBatch{{ni, ni + 6}, s->camera_entity}});
        ni += 6;
        nv += 4;
        item.instance_range = {std::uint32_t(i), std::uint32_t(i + 1)};
      }
    }
    meta->vertices.write(*device, *queue);
    meta->indices.write(*device, *queue);
    // The count is taken before the vector is moved away, and sizes the reservation of the next
    // run.
    previous->count = batches.size();
    commands.insert_or_spawn_batch(std::move(batches));
  }
  // Outside the condition, so that records of this frame never reach the next one.
  extracted->shadows.clear();
}

quorvel_render::render_phase::DrawResult DrawBoxShadow::draw(const quorvel_ecs::World& world,
                                                             quorvel_render::render_phase::TrackedRenderPass& pass,
                                                             Entity view, const TransparentUi& item) const {
  const BoxShadowMeta& meta = *world.get_resource<BoxShadowMeta>();
  // Missing when preparation made no batch for the item, for instance after full clipping; the
  // range is then passed on as null.
  const UiShadowsBatch* batch = world.get<UiShadowsBatch>(item.entity.entity);
  return draw_ui_batch(
      world, pass, view, item,
      {meta.view_bind_group, meta.vertices.buffer, meta.indices.buffer, batch ? &batch->range : nullptr, std::nullopt});
}

}  // namespace quorvel_ui::render::box_shadow
