/*
 * Prepares what views need to be drawn in a frame and takes it down again afterwards.
 * ViewPlugin::build schedules the systems and finish creates the resources they share. Within a
 * frame, sample counts are clamped, the previous output attachments are dropped, new ones are
 * looked up by render target, and prepare_view_targets joins them with main textures into a
 * ViewTarget. View uniforms go into one buffer, with an offset kept on the entity. Hooks after the
 * graph and before presenting empty the deferred draws and remove the ViewTargets. A view whose
 * texture the device refuses is taken out through a queued command.
 */
#include "quorvel_render/view.hpp"

#include <bit>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/render_resource/uniform_alignment.hpp"
#include "quorvel_render/renderer/render_system.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/visibility/plugin.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "quorvel_render/view/visibility/render_layers_reflect.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::view {

using camera::ExtractedCamera;
using quorvel_ecs::Entity;
using quorvel_math::Mat4;
using quorvel_math::Vec4;

// Tries the target as a window, then as an image, then as a manual texture view. None is an
// ordinary result, since a window may have no swap chain texture yet and an image may not be among
// the render assets.
std::optional<std::pair<render_resource::TextureView, gpu::TextureFormat>> find_target_view(
    const NormalizedRenderTarget& target, const window::ExtractedWindows& windows,
    const render_asset::RenderAssets<texture::gpu_image::GpuImage>* images,
    const camera::manual_texture_view::ManualTextureViews& manual_views) {
  if (const Entity* e = target.window_entity()) {
    auto it = windows.windows.find(*e);
    if (it == windows.windows.end() || !it->second.swap_chain_texture_view || !it->second.swap_chain_texture_format)
      return std::nullopt;
    return std::pair{*it->second.swap_chain_texture_view, *it->second.swap_chain_texture_format};
  }
  if (const auto* handle = target.image_handle()) {
    // A null `images` is treated like an image that is not there, so callers without the asset
    // resource need no check of their own.
    const auto* image = images ? images->get(handle->id()) : nullptr;
    if (!image) return std::nullopt;
    return std::pair{image->texture_view, image->texture_format};
  }
  // A target that is neither a window nor an image is taken to hold a manual handle, which is
  // dereferenced unchecked; a further kind of target would need its own branch above.
  const auto* view = manual_views.get(*target.texture_view_handle());
  if (!view) return std::nullopt;
  return std::pair{view->texture_view, view->format};
}

// The entries are made from the previous frame's texture views, so the schedule runs this before
// window::create_surfaces, and no stale entry can satisfy the `contains` check in
// prepare_view_attachments.
void clear_view_attachments(quorvel_ecs::ResMut<ViewTargetAttachments> attachments) {
  attachments->attachments.clear();
}

void prepare_view_attachments(
    quorvel_ecs::Res<window::ExtractedWindows> windows,
    std::optional<quorvel_ecs::Res<render_asset::RenderAssets<texture::gpu_image::GpuImage>>> images,
    quorvel_ecs::Res<camera::manual_texture_view::ManualTextureViews> manual_views,
    quorvel_ecs::Query<const ExtractedCamera&> cameras, quorvel_ecs::ResMut<ViewTargetAttachments> attachments) {
  const render_asset::RenderAssets<texture::gpu_image::GpuImage>* image_assets = images ? &**images : nullptr;
  for (const ExtractedCamera& camera : cameras) {
    if (!camera.target) continue;
    // Cameras drawing to the same target share the entry made for the first of them. Two cameras
    // on one window therefore cost one lookup and one attachment.
    if (attachments->attachments.contains(*camera.target)) continue;
    auto found = find_target_view(*camera.target, *windows, image_assets, *manual_views);
    // The target simply gets no entry, and prepare_view_targets skips the cameras whose target is
    // not in the map.
    if (!found) continue;
    attachments->attachments.emplace(
        *camera.target, TargetOutputAttachment::make(found->first, window::srgb_counterpart(found->second)));
  }
}

namespace {
// Views with one key share their main textures and their index.
struct TextureSet {
  // The key is made of the target, `hdr` and `samples`. Size and usages are not in it: they come
  // from the view that creates the set.
  NormalizedRenderTarget target;
  bool hdr;
  std::uint32_t samples;
  texture::texture_cache::CachedTexture a, b;
  // Present only when `samples` is above 1.
  std::optional<texture::texture_cache::CachedTexture> sampled;
  // Held by pointer so that a change of the current main texture made through one view is seen by
  // the others of the set.
  view_target::SharedIndex index;
  std::shared_ptr<view_target::DeferredWriteSlot> deferred;
  // What the device said of the first texture it could not make.
  std::optional<std::string> unmade;
};

// Fixes one mip level and one layer, which a multisampled texture requires in any case, so the
// same helper serves the single-sampled pair and the multisampled texture.
gpu::TextureDescriptor main_texture_descriptor(const char* label, quorvel_math::UVec2 size, gpu::TextureFormat format,
                                               std::uint32_t samples, gpu::TextureUsages usages) {
  return {label, {size.x, size.y, 1}, 1, samples, gpu::TextureDimension::D2, format, usages, {}};
}
}  // namespace

// Without an adapter resource the counts stay as extracted. The count is written back to the Msaa
// component, so prepare_view_targets sizes its textures with the clamped value.
void clamp_view_msaa(std::optional<quorvel_ecs::Res<renderer::RenderAdapter>> adapter, ViewMsaaQuery views) {
  if (!adapter) return;
  for (auto [view, msaa] : views) {
    // This must stay the same choice that prepare_view_targets makes, or the count would be
    // checked against a format that is not used.
    const gpu::TextureFormat main = view.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
    // Colour and depth attachments of one pass must have equal sample counts, so a count has to
    // suit both formats.
    const gpu::TextureFormat formats[] = {main, gpu::TextureFormat::Depth32Float};
    const Msaa clamped = clamp_to_adapter(msaa.get(), (*adapter)->adapter, formats);
    // Reading through the const side leaves a supported count unmarked.
    if (clamped != msaa.get()) *msaa = clamped;
  }
}

// Groups the views into texture sets while walking them, making textures only for the first view
// of a key. For example, two HDR cameras with 4 samples on one window share three textures (a, b
// and sampled), while a third camera there without HDR gets a set of its own. It relies on
// prepare_view_attachments having filled the map for this frame.
void prepare_view_targets(quorvel_ecs::Commands commands,
                          std::optional<quorvel_ecs::Res<camera::clear_color::ClearColor>> clear_color,
                          quorvel_ecs::Res<renderer::RenderDevice> device,
                          quorvel_ecs::ResMut<texture::texture_cache::TextureCache> texture_cache,
                          ViewTargetQuery views, quorvel_ecs::Res<ViewTargetAttachments> attachments) {
  std::vector<TextureSet> sets;
  const camera::clear_color::ClearColor default_clear = clear_color ? **clear_color : camera::clear_color::ClearColor{};
  for (auto [entity, camera, view, usages, msaa] : views) {
    // Such a view gets no ViewTarget, so systems that query for one pass over it.
    if (!camera.physical_target_size || !camera.target) continue;
    auto output = attachments->attachments.find(*camera.target);
    if (output == attachments->attachments.end()) continue;
    const gpu::TextureFormat format = view.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
    // Stays empty when the camera has neither a custom colour nor the default setting; the
    // attachments then carry no clear colour.
    std::optional<view_target::LinearRgba> clear;
    if (const auto* custom = camera.clear_color.custom_color()) {
      auto c = custom->to_linear();
      clear = view_target::LinearRgba{c.red, c.green, c.blue, c.alpha};
    } else if (camera.clear_color.is_default()) {
      auto c = default_clear.color.to_linear();
      clear = view_target::LinearRgba{c.red, c.green, c.blue, c.alpha};
    }
    const std::uint32_t samples = msaa.samples();
    auto set = std::find_if(sets.begin(), sets.end(), [&](const TextureSet& s) {
      return s.target == *camera.target && s.hdr == view.hdr && s.samples == samples;
    });
    if (set == sets.end()) {
      const quorvel_math::UVec2 size = *camera.physical_target_size;
      TextureSet fresh{*camera.target,
                       view.hdr,
                       samples,
                       {},
                       {},
                       std::nullopt,
                       std::make_shared<std::atomic<std::uint32_t>>(0),
                       std::make_shared<view_target::DeferredWriteSlot>(),
                       std::nullopt};
      // Stops at the first refusal: if main_texture_a cannot be made, the other two are not
      // requested, and `unmade` keeps the message of the first failure.
      auto make = [&](const gpu::TextureDescriptor& desc) -> std::optional<texture::texture_cache::CachedTexture> {
        if (fresh.unmade) return std::nullopt;
        auto made = texture_cache->try_get(*device, desc);
        if (made.is_ok()) return std::move(made).unwrap();
        fresh.unmade = made.error().message;
        return std::nullopt;
      };
      // The pair stays single-sampled whatever the view's count is. With 4 samples, only
      // main_texture_sampled has 4, and its sole usage is as a render attachment, so shaders
      // cannot read it directly.
      if (auto a = make(main_texture_descriptor("main_texture_a", size, format, 1, usages.usages))) fresh.a = *a;
      if (auto b = make(main_texture_descriptor("main_texture_b", size, format, 1, usages.usages))) fresh.b = *b;
      if (samples > 1) {
        fresh.sampled = make(main_texture_descriptor("main_texture_sampled", size, format, samples,
                                                     gpu::TextureUsages::RENDER_ATTACHMENT));
      }
      // A failed set is kept too, so that later views with the same key are left out without
      // asking the device again.
      sets.push_back(std::move(fresh));
      // push_back may reallocate the vector and `fresh` has been moved from, so the iterator is
      // taken anew.
      set = sets.end() - 1;
    }
    if (set->unmade) {
      // Later systems would bind the textures that are not there.
      commands.queue(LeaveOutUnmadeView{entity, "main textures (" + *set->unmade + ")"});
      continue;
    }
    ViewTarget target;
    // The two flags are created for this view and for each texture, unlike the index and the
    // deferred slot, which belong to the whole set. Both attachments use the same multisampled
    // texture.
    target.main_textures.a = {set->a, set->sampled, clear, std::make_shared<std::atomic<bool>>(true)};
    target.main_textures.b = {set->b, set->sampled, clear, std::make_shared<std::atomic<bool>>(true)};
    target.main_textures.main_texture_index = set->index;
    target.main_textures.deferred = set->deferred;
    // The same pointer as in main_textures, not a second counter; the two must keep pointing at
    // one value.
    target.main_texture_index = set->index;
    target.main_texture_format = format;
    target.output = output->second;
    commands.entity(entity).insert(std::tuple{std::move(target)});
  }
}

// The pointers other than `view` are optional components and may be null. Jitter is applied to a
// copy of the projection, so both the jittered and the plain matrices can be written.
ViewUniform compute_view_uniform(const ExtractedView& view, const ExtractedCamera* extracted_camera,
                                 const primitives::Frustum* frustum, const camera::TemporalJitter* jitter,
                                 const camera::MipBias* mip_bias) {
  ViewUniform u;
  u.viewport = Vec4{float(view.viewport[0]), float(view.viewport[1]), float(view.viewport[2]), float(view.viewport[3])};
  const Mat4 unjittered = view.clip_from_view;
  Mat4 projection = unjittered;
  // The viewport is x, y, width, height, so z and w give the jitter its size in pixels.
  if (jitter) jitter->jitter_projection(projection, {u.viewport.z, u.viewport.w});
  // Inverted after the jitter, so that view_from_clip and world_from_clip undo the projection that
  // is actually drawn with.
  const Mat4 view_from_clip = projection.inverse();
  const Mat4 world_from_view = view.world_from_view.compute_matrix();
  const Mat4 view_from_world = world_from_view.inverse();
  // A jittered view ignores the precomputed view-projection.
  u.clip_from_world = !jitter && view.clip_from_world ? *view.clip_from_world : projection * view_from_world;
  u.unjittered_clip_from_world = unjittered * view_from_world;
  u.world_from_clip = world_from_view * view_from_clip;
  u.world_from_view = world_from_view;
  u.view_from_world = view_from_world;
  u.clip_from_view = projection;
  u.view_from_clip = view_from_clip;
  u.world_position = view.world_from_view.translation();
  u.exposure = extracted_camera ? extracted_camera->exposure : camera::camera::DEFAULT_LINEAR_EXPOSURE;
  // Without a frustum the six planes keep the values a new ViewUniform starts with.
  if (frustum) {
    for (std::size_t i = 0; i < 6; ++i) u.frustum[i] = frustum->half_spaces[i].normal_d;
  }
  u.color_grading = uniforms::ColorGradingUniform::from(view.color_grading);
  u.mip_bias = mip_bias ? mip_bias->value : 0.0f;
  return u;
}

// Walks the query twice: first to count the views and size the buffer, then to write the records.
// The number of views must be the same in both walks, which holds because inserts are only queued.
void prepare_view_uniforms(quorvel_ecs::Commands commands, quorvel_ecs::Res<renderer::RenderDevice> device,
                           quorvel_ecs::Res<renderer::RenderQueue> queue, quorvel_ecs::ResMut<ViewUniforms> uniforms,
                           ViewUniformQuery views) {
  std::size_t count = 0;
  for (auto item : views) {
    (void)item;
    ++count;
  }
  const std::uint32_t alignment = device->limits().min_uniform_buffer_offset_alignment;
  // Dynamic offsets must be multiples of the device's alignment, so records lie a stride apart
  // rather than packed. With a stride of 768, three views start at 0, 768 and 1536 and need 2304
  // bytes.
  const std::uint64_t stride = render_resource::dynamic_uniform_stride(alignment, uniforms::VIEW_UNIFORM_SIZE);
  const std::uint64_t required = count * stride;
  uniforms::DynamicUniformBuffer& buffer = uniforms->uniforms;
  // Makes a buffer when there is none, when it is too small, or when `changed` asks for it and
  // there is a view to store. It never shrinks: at a stride of 768, a buffer of 3072 bytes stays
  // when only 1536 are needed.
  if ((buffer.buffer && buffer.buffer->size() < required) || (!buffer.buffer && required > 0) ||
      (buffer.changed && required > 0)) {
    buffer.buffer = device->create_buffer({buffer.label, required, buffer.usage, false});
    buffer.changed = false;
  }
  // Reached with no views and no buffer yet, when there is nothing to upload.
  if (!buffer.buffer || buffer.buffer->size() == 0) return;
  // One staged write of the whole buffer.
  std::vector<std::byte> staged(buffer.buffer->size());
  std::uint64_t offset = 0;
  for (auto [entity, camera, view, frustum, jitter, mip_bias] : views) {
    ViewUniform u = compute_view_uniform(view, camera, frustum, jitter, mip_bias);
    // The fixed-size span needs a full record of room at `offset`; `required` reserves a whole
    // stride for each view, the last included.
    u.write(std::span<std::byte, uniforms::VIEW_UNIFORM_SIZE>(staged.data() + offset, uniforms::VIEW_UNIFORM_SIZE));
    commands.entity(entity).insert(std::tuple{ViewUniformOffset{std::uint32_t(offset)}});
    offset += stride;
  }
  // Space beyond the last view is uploaded as zeros, since `staged` starts zeroed.
  queue->write_buffer(*buffer.buffer, 0, staged);
}

namespace {
using quorvel_ecs::reflect::component::register_reflected_component;
void register_view_types(quorvel_reflect::TypeRegistry& registry) {
  using namespace visibility;
  register_reflected_component<InheritedVisibility>(registry);
  register_reflected_component<ViewVisibility>(registry);
  register_reflected_component<Msaa>(registry);
  register_reflected_component<NoFrustumCulling>(registry);
  register_reflected_component<RenderLayers>(registry);
  register_reflected_component<Visibility>(registry);
  register_reflected_component<VisibleEntities>(registry);
  register_reflected_component<ColorGrading>(registry);
}
}  // namespace

namespace {
using ViewTargetFilter = quorvel_ecs::query::filter::With<ViewTarget>;
using ViewTargetState = std::shared_ptr<std::optional<quorvel_ecs::QueryState>>;

// Returns a copied list rather than a live query, because release_view_targets removes the
// component that the query filters on. The query state is built on first use and then reused by
// both hooks.
std::vector<quorvel_ecs::Entity> view_target_entities(quorvel_ecs::World& world, const ViewTargetState& state) {
  if (!*state) *state = quorvel_ecs::system::query::make_query_state<quorvel_ecs::Entity, ViewTargetFilter>(world);
  std::vector<quorvel_ecs::Entity> out;
  for (quorvel_ecs::Entity e :
       quorvel_ecs::system::query::query_view<quorvel_ecs::Entity, ViewTargetFilter>(**state, world))
    out.push_back(e);
  return out;
}

// After the graph: a draw still deferred into a main texture has nothing left to read it, and
// recording it needs the graph run's context.
void drop_deferred_draws(quorvel_ecs::World& world, const ViewTargetState& state) {
  for (quorvel_ecs::Entity e : view_target_entities(world, state)) {
    // The query's filter guarantees the component, so the pointer is not checked. Views of one set
    // reach the same slot, and resetting it again has no effect.
    view_target::DeferredWriteSlot& slot = *world.get<ViewTarget>(e)->main_textures.deferred;
    // The lock ends with each turn of the loop, so the next view can lock a slot it shares with
    // this one.
    std::lock_guard lock(slot.mutex);
    slot.write.reset();
  }
}

// Before the windows present: view targets do not outlive the frame.
void release_view_targets(quorvel_ecs::World& world, const ViewTargetState& state) {
  // prepare_view_targets inserts a new ViewTarget in the next frame, so nothing may rely on the
  // component between frames.
  for (quorvel_ecs::Entity e : view_target_entities(world, state)) world.entity_mut(e).remove<ViewTarget>();
}
}  // namespace

void ViewPlugin::build(quorvel_app::App& app) {
  using render_resource::shader::Shader;
  // An app without shader assets can still use the plugin; it just does not load the module.
  if (app.world().contains_resource<quorvel_asset::assets::Assets<Shader>>()) {
    render_resource::shader::load_internal_shader(app, render_resource::shader::internal_shader_id(VIEW_TYPE_HANDLE),
                                                  "engine/quorvel_render/view.cpp", "view.wgsl", VIEW_WGSL);
  }
  app.register_type_with(&register_view_types);
  app.add_plugins(extract_component::ExtractComponentPlugin<Msaa>{});
  app.add_plugins(visibility::VisibilityPlugin{});
  app.add_plugins(visibility::range::VisibilityRangePlugin{});
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  // Without a render sub-app, only the type registration and the three plugins above take effect.
  if (!render_app) return;
  // Also made by the camera plugin; whichever comes first makes it.
  quorvel_ecs::World& world = render_app->world();
  if (!world.contains_resource<camera::manual_texture_view::ManualTextureViews>())
    world.insert_resource(camera::manual_texture_view::ManualTextureViews{});
  // One query state, owned jointly by the two hooks. The draws have to be dropped first, because
  // the slots are found through the ViewTargets that the present hook removes.
  auto targets = std::make_shared<std::optional<quorvel_ecs::QueryState>>();
  renderer::add_after_graph_hook(
      world, [targets](quorvel_ecs::World& w, gpu::CommandEncoder&) { drop_deferred_draws(w, targets); });
  renderer::add_present_hook(world, [targets](quorvel_ecs::World& w) { release_view_targets(w, targets); });
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::function_sets::system_set;
  using quorvel_ecs::system::make_system;
  const RenderSystemSet manage_views(RenderSystemSet::Value::ManageViews);
  // The order carries data from system to system: clamping waits until the extracted components
  // exist, and attachments are looked up after prepare_windows, to see this frame's swap chain
  // views, but before prepare_view_targets reads the map. A system added here that needs a
  // ViewTarget must run after that one's commands are applied.
  render_app->add_systems(Render{},
                          SystemConfigs::group(SystemConfigs(make_system<&clamp_view_msaa>())
                                                   .in_set(RenderSystemSet(RenderSystemSet::Value::ExtractCommands))
                                                   .after(system_set<&render_app::apply_extract_commands>()),
                                               SystemConfigs(make_system<&clear_view_attachments>())
                                                   .in_set(manage_views)
                                                   .before(system_set<&window::create_surfaces>()),
                                               SystemConfigs(make_system<&prepare_view_attachments>())
                                                   .in_set(manage_views)
                                                   .after(system_set<&window::prepare_windows>())
                                                   .before(system_set<&prepare_view_targets>()),
                                               SystemConfigs(make_system<&prepare_view_targets>())
                                                   .in_set(manage_views)
                                                   .after(system_set<&window::prepare_windows>()),
                                               SystemConfigs(make_system<&prepare_view_uniforms>())
                                                   .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources))));
}

// Reads the RenderDevice, which must be in the render world by now unless ViewUniforms already
// exists. Resources that are already present are kept.
void ViewPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  if (!world.contains_resource<ViewUniforms>()) {
    const renderer::RenderDevice& device = world.resource<renderer::RenderDevice>();
    gpu::BufferUsages usage = gpu::BufferUsages::COPY_DST | gpu::BufferUsages::UNIFORM;
    // Storage usage is added only where shaders can bind storage buffers at all.
    if (device.limits().max_storage_buffers_per_shader_stage > 0) usage = usage | gpu::BufferUsages::STORAGE;
    // Starts with `changed` set and no buffer, so the first frame that has a view allocates one.
    world.insert_resource(ViewUniforms{uniforms::DynamicUniformBuffer{"view_uniforms_buffer", usage, true, {}}});
  }
  if (!world.contains_resource<ViewTargetAttachments>()) world.insert_resource(ViewTargetAttachments{});
  if (!world.contains_resource<UnmadeViewTargets>()) world.insert_resource(UnmadeViewTargets{});
  // The image plugin makes the texture cache with its upkeep; without it the views need both.
  if (!world.contains_resource<texture::texture_cache::TextureCache>()) {
    world.insert_resource(texture::texture_cache::TextureCache{});
    render_app->add_systems(
        Render{}, quorvel_ecs::schedule::config::SystemConfigs(
                      quorvel_ecs::system::make_system<&texture::texture_cache::update_texture_cache_system>())
                      .in_set(RenderSystemSet(RenderSystemSet::Value::Cleanup)));
  }
}

// Runs when the queued commands are applied, so it checks again that the entity exists. A missing
// ExtractedCamera means that the view was already left out, which keeps the error and the entry
// from repeating.
void LeaveOutUnmadeView::apply(quorvel_ecs::World& world) {
  auto handle = world.get_entity_mut(view);
  if (!handle) return;
  const ExtractedCamera* camera = handle->template get<ExtractedCamera>();
  if (!camera) return;
  const sync_world::MainEntity* main = handle->template get<sync_world::MainEntity>();
  // The main world's entity is preferred, as the render entity means little to a reader of the
  // log.
  const quorvel_ecs::Entity named = main ? main->id() : view;
  QUORVEL_ERROR("quorvel_render::camera::camera", "Camera ", named.to_string(),
                " is not drawn: the device could not make its ", what, "; it is tried again when its target changes.");
  // Must come before the removal below, which destroys the component that `camera` points into. If
  // the resource is absent, the view is still left out but not remembered.
  if (auto* unmade = world.get_resource_mut<UnmadeViewTargets>()) {
    unmade->entries.push_back(
        {named, camera->target, camera->physical_target_size.value_or(quorvel_math::UVec2{0, 0}), camera->hdr});
  }
  RemoveExtractedCameraComponents{view}.apply(world);
}

std::optional<texture::texture_cache::CachedTexture> view_texture(
    quorvel_ecs::Commands& commands, texture::texture_cache::TextureCache& cache, const renderer::RenderDevice& device,
    quorvel_ecs::Entity view, const gpu::TextureDescriptor& descriptor, std::string_view what) {
  auto made = cache.try_get(device, descriptor);
  if (made.is_ok()) return std::move(made).unwrap();
  // The view keeps its components until the commands are applied, so a caller that gets none has
  // to skip the view itself.
  commands.queue(LeaveOutUnmadeView{view, std::string(what) + " (" + made.error().message + ")"});
  return std::nullopt;
}

void RemoveExtractedCameraComponents::apply(quorvel_ecs::World& world) {
  if (auto handle = world.get_entity_mut(entity)) handle->template remove<ExtractedCameraComponents>();
  world.flush();
}

}  // namespace quorvel_render::view
