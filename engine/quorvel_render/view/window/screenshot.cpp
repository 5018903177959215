/*
 * Turns screenshot requests in the main world into delivered images, in a chain that crosses into
 * the render world and back. Extraction fills a map of targets by request entity, preparation
 * builds a capture texture and buffer for those it can resolve and redirects the target's output,
 * and two render hooks then record the copies and start the read-backs. Both maps are rebuilt each
 * frame, so the steps must run in that order within one frame. Results return through a
 * mutex-guarded queue, whose sender lives in the render world and whose receiver lives in the main
 * world. From there an observer event reaches the request entity, which is despawned at the next
 * `First`.
 */
#include "quorvel_render/view/window/screenshot.hpp"

#include <cstring>
#include <future>
#include <string_view>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_app/event_registry.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_image/image_texture_conversion.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/render_system.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/file.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::view::window::screenshot {

namespace {
constexpr const char* kTarget = "quorvel_render::view::window::screenshot";

// Rounds a row's byte count up to the alignment that texture-to-buffer copies demand of
// `bytes_per_row`. With an alignment of 256, a row of 100 four-byte pixels is 400 bytes and gives
// (400 + 255) / 256 = 2 units, so 512; a row of exactly 256 stays 256, and 0 stays 0.
std::uint32_t padded_row(std::uint32_t bytes) {
  return (bytes + gpu::COPY_BYTES_PER_ROW_ALIGNMENT - 1) / gpu::COPY_BYTES_PER_ROW_ALIGNMENT *
         gpu::COPY_BYTES_PER_ROW_ALIGNMENT;
}

// "Window(Primary)", "Window(Entity(1v0))", "Image(...)", "TextureView(...)"
std::string render_target_debug(const RenderTarget& target) {
  // The alternatives are picked by index, so their order in the `RenderTarget` variant matters
  // here: 0 is a window, 1 an image, 2 a texture view. A window that holds no entity is the
  // primary one.
  if (const auto* w = std::get_if<0>(&target.value)) {
    if (const Entity* e = std::get_if<Entity>(&w->value)) return "Window(Entity(" + e->debug_format() + "))";
    return "Window(Primary)";
  }
  if (const auto* h = std::get_if<1>(&target.value)) return "Image(" + h->debug_format() + ")";
  return "TextureView(" + std::get<2>(target.value).debug_format() + ")";
}

// A weak handle that refers to the shader by its fixed UUID alone. It resolves only because
// `build` or `finish` stores the result of `make_shader` under that same UUID.
render_resource::pipeline::ShaderHandle shader_handle() {
  return render_resource::pipeline::ShaderHandle::weak(
      quorvel_asset::id::AssetId<render_resource::shader::Shader>(SCREENSHOT_SHADER_UUID));
}

render_resource::shader::Shader make_shader() {
  return render_resource::shader::Shader::from_wgsl(render_resource::shader::ShaderText::from_static(SCREENSHOT_WGSL),
                                                    "engine/quorvel_render/view/window/screenshot.wgsl");
}
}  // namespace

// The last row counts with its padding too. For 100 x 50 pixels of 4 bytes that is 512 * 50 =
// 25600 bytes, although only 20000 of them are pixels.
std::uint64_t readback_buffer_size(std::uint32_t width, std::uint32_t height, std::uint32_t pixel) {
  return std::uint64_t(padded_row(width * pixel) * height);
}

// Slides each row down over the padding before it, front to back. For 100 x 3 pixels of 4 bytes,
// packed is 400 and row is 512: row 1 moves from 512 to 400, row 2 from 1024 to 800, and the data
// shrinks from 1536 to 1200 bytes. Going upwards is what makes this work in place, since the write
// of row r ends at or before the start of the padded row r + 1, which is still unread.
void unpad_rows(std::vector<std::byte>& data, std::uint32_t width, std::uint32_t height, std::uint32_t pixel) {
  std::size_t packed = std::size_t(width) * pixel;
  // Equal sizes mean the rows carry no padding, as when width * pixel is a multiple of 256, so
  // nothing has to move. Row 0 already starts at 0, which is why the loop begins at 1.
  if (data.size() != packed * height) {
    std::size_t row = padded_row(static_cast<std::uint32_t>(packed));
    for (std::size_t r = 1; r < height; ++r) {
      // Only the packed part moves: a whole padded row could run past the end of the data.
      if (r * row + packed > data.size()) break;
      // Source and destination can overlap: in the example above row 1 is read from 512..912 and
      // written to 400..800. That rules out memcpy.
      std::memmove(data.data() + r * packed, data.data() + r * row, packed);
    }
  }
  // The minimum keeps resize from growing short data with zero bytes that were never captured.
  data.resize(std::min(data.size(), packed * height));
}

// Queues a result without waiting for anyone to take it. The liveness check and the push share one
// lock, so a result can't slip into the queue after the receiver's destructor has emptied it.
quorvel_utils::Result<void, ScreenshotSendError> RenderScreenshotsSender::send(Entity entity,
                                                                               ScreenshotResult result) const {
  std::lock_guard lock(channel->mutex);
  if (!channel->receiver_alive) return quorvel_utils::Err(ScreenshotSendError{});
  channel->items.emplace_back(entity, std::move(result));
  return {};
}

// Closes the channel, so later sends return an error, and frees the images still queued. Without
// the clear they would live on for as long as some read-back task holds a sender.
ScreenshotReceiver::~ScreenshotReceiver() {
  // A moved-from receiver has a null pointer here. `finish` moves the receiver into a shared_ptr,
  // and the emptied original must not mark the live channel as closed when it goes out of scope.
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_alive = false;
  channel_->items.clear();
}

// Takes the oldest result, or returns nullopt at once when none is waiting. The receiver must not
// have been moved from, as the channel is used without a null check.
std::optional<std::pair<Entity, ScreenshotResult>> ScreenshotReceiver::try_recv() const {
  std::lock_guard lock(channel_->mutex);
  if (channel_->items.empty()) return std::nullopt;
  auto out = std::move(channel_->items.front());
  channel_->items.pop_front();
  return out;
}

std::pair<RenderScreenshotsSender, ScreenshotReceiver> screenshot_channel() {
  auto channel = std::make_shared<detail::ScreenshotChannel>();
  return {RenderScreenshotsSender{channel}, ScreenshotReceiver(channel)};
}

// The layout must stay in step with the bind group built in `prepare_screenshots`, which puts the
// capture's view at binding 0. Declaring the texture unfilterable also admits float formats that
// can't be sampled with a filter, such as 32-bit float ones.
ScreenshotToScreenPipeline ScreenshotToScreenPipeline::create(const renderer::RenderDevice& device) {
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "screenshot-to-screen-bgl";
  desc.entries.push_back(gpu::BindGroupLayoutEntry::texture_entry(0, gpu::ShaderStages::FRAGMENT,
                                                                  gpu::TextureSampleType::UnfilterableFloat));
  return ScreenshotToScreenPipeline{device.create_bind_group_layout(desc)};
}

// Builds one pipeline variant per colour format, because a pipeline's target format has to match
// the attachment it draws into. The single layout entry corresponds to group 0 in
// `copy_and_draw_back`.
render_resource::pipeline::RenderPipelineDescriptor ScreenshotToScreenPipeline::specialize(
    gpu::TextureFormat format) const {
  render_resource::pipeline::RenderPipelineDescriptor d;
  d.label = "screenshot-to-screen";
  d.layout = {bind_group_layout};
  d.vertex = {shader_handle(), {}, "vs_main", {}};
  d.primitive.cull_mode = gpu::Face::Back;
  d.fragment =
      render_resource::pipeline::FragmentState{shader_handle(), {}, "fs_main", {gpu::ColorTargetState{format}}};
  d.zero_initialize_workgroup_memory = false;
  return d;
}

// `trigger_screenshots` marks entities in `Update`, so a finished request and its children survive
// the rest of that frame and go away here in the next one.
void clear_screenshots(quorvel_ecs::Commands commands,
                       quorvel_ecs::Query<Entity, quorvel_ecs::query::filter::With<Captured>> captured) {
  for (Entity e : captured) quorvel_hierarchy::hierarchy::despawn_tree(commands, e);
}

// Drains all results that have arrived so far. World changes are queued as commands, so the
// observers run when the commands are applied and not inside this loop.
void trigger_screenshots(quorvel_ecs::Commands commands,
                         std::optional<quorvel_ecs::ResMut<CapturedScreenshots>> captured) {
  // Before the plugin's finish step there is no channel yet.
  if (!captured || !(*captured)->receiver) return;
  // This lock guards the receiver for the whole drain; `try_recv` takes the channel's own mutex
  // separately, so read-back tasks can still send between two messages.
  std::lock_guard lock(*(*captured)->mutex);
  while (auto message = (*captured)->receiver->try_recv()) {
    Entity entity = message->first;
    // Held through a shared_ptr so that copying the closure copies a pointer and not the pixels.
    auto result = std::make_shared<ScreenshotResult>(std::move(message->second));
    commands.queue([entity, result](quorvel_ecs::World& world) {
      // A request despawned after it was taken up gets nothing; the others are unaffected.
      if (!world.contains_entity(entity)) return;
      // Inserted before the event fires and for both outcomes, so observers already find the mark
      // and failed requests are cleaned up like successful ones.
      world.entity_mut(entity).insert(std::tuple{Captured{}});
      if (result->is_ok()) {
        quorvel_ecs::observer::trigger(world, ScreenshotCaptured{std::move(result->value())}, entity);
      } else {
        quorvel_ecs::observer::trigger(world, ScreenshotFailed{result->error().message}, entity);
      }
    });
  }
}

// Runs in the render world but reads and changes the main world. It first sorts the requests into
// accepted and duplicate ones, then applies the changes, because inserting components or
// despawning would alter the entity storage while the query walks over it.
void extract_screenshots(quorvel_ecs::ResMut<RenderScreenshotTargets> targets,
                         quorvel_ecs::ResMut<render_app::MainWorld> main_world,
                         quorvel_ecs::Local<ExtractScreenshotsState> state) {
  using quorvel_ecs::query::filter::With;
  using quorvel_ecs::query::filter::Without;
  using quorvel_ecs::system::query::make_query_state;
  using quorvel_ecs::system::query::query_view;
  using Requests = std::tuple<Entity, const Screenshot&>;
  quorvel_ecs::World& world = main_world->get();
  // The query states are built once, against the main world, and kept in the system's local state.
  // The refresh on each run lets them match archetypes that appeared since the last one.
  if (!state->primary) state->primary = make_query_state<Entity, With<quorvel_window::window::PrimaryWindow>>(world);
  if (!state->requests) state->requests = make_query_state<Requests, Without<Capturing>>(world);
  state->primary->refresh_archetypes(world);
  state->requests->refresh_archetypes(world);
  // A request is matched only until it gets `Capturing`, so its entry is present for a single
  // frame. Clearing here is what stops the same capture from being prepared again in the next one.
  targets->targets.clear();
  state->seen.clear();

  std::optional<Entity> primary;
  for (Entity e : query_view<Entity, With<quorvel_window::window::PrimaryWindow>>(*state->primary, world)) {
    primary = e;
    break;
  }
  std::vector<Entity> accepted, duplicates;
  for (auto [entity, screenshot] : query_view<Requests, Without<Capturing>>(*state->requests, world)) {
    // Normalizing fails when the target can't be resolved, for example a primary-window request
    // while no primary window exists. Such a request is not marked, so it is tried again, with the
    // warning, on the next run.
    std::optional<NormalizedRenderTarget> target = screenshot.target.normalize(primary);
    if (!target) {
      QUORVEL_WARN(kTarget, "Unknown render target for screenshot, skipping: ", render_target_debug(screenshot.target));
      continue;
    }
    // Compared after normalizing, so a request for the primary window and one naming that window's
    // entity count as the same target. One output attachment per target can be redirected, so the
    // first request met wins and the others are despawned without an event.
    if (state->seen.contains(*target)) {
      QUORVEL_WARN(kTarget, "Duplicate render target for screenshot, skipping entity ", entity.debug_format(), ": ",
                   target->debug_format());
      duplicates.push_back(entity);
      continue;
    }
    state->seen.insert(*target);
    targets->targets.emplace(entity, *target);
    accepted.push_back(entity);
  }
  // The mark takes the entity out of the `Without<Capturing>` query, so it is not extracted a
  // second time while its read-back is still running.
  for (Entity e : accepted) world.entity_mut(e).insert(std::tuple{Capturing{}});
  for (Entity e : duplicates) quorvel_hierarchy::hierarchy::despawn_tree(world, e, true);
}

// Finds the size and format of each target, creates the GPU objects for one capture and makes the
// target's output attachment point at the capture texture. A target that can't be found is skipped
// with a warning and its attachment is left alone.
void prepare_screenshots(
    quorvel_ecs::Res<RenderScreenshotTargets> targets, quorvel_ecs::ResMut<RenderScreenshotsPrepared> prepared,
    quorvel_ecs::Res<WindowSurfaces> window_surfaces, quorvel_ecs::Res<renderer::RenderDevice> device,
    quorvel_ecs::Res<ScreenshotToScreenPipeline> to_screen,
    quorvel_ecs::Res<render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedScreenshotPipelines> pipelines,
    std::optional<quorvel_ecs::Res<render_asset::RenderAssets<texture::gpu_image::GpuImage>>> images,
    quorvel_ecs::Res<camera::manual_texture_view::ManualTextureViews> manual_views,
    quorvel_ecs::ResMut<ViewTargetAttachments> attachments) {
  // Dropping last frame's states does not disturb read-backs in progress, as each task holds its
  // own buffer handle.
  prepared->prepared.clear();
  for (const auto& [entity, target] : targets->targets) {
    std::uint32_t width = 0, height = 0;
    gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
    if (const Entity* window = target.window_entity()) {
      auto it = window_surfaces->surfaces.find(*window);
      if (it == window_surfaces->surfaces.end()) {
        QUORVEL_WARN(kTarget, "Unknown window for screenshot, skipping: ", window->debug_format());
        continue;
      }
      // The buffer is sized from the surface configuration, while the copy later takes its extent
      // from the window record. Both must describe the same size when the copy is recorded.
      width = it->second.configuration.width;
      height = it->second.configuration.height;
      // The capture uses the sRGB form, so a surface configured as Bgra8Unorm is captured as
      // Bgra8UnormSrgb. The same format selects the draw-back pipeline, which must match the view
      // it writes to.
      format = srgb_counterpart(it->second.configuration.format);
    } else if (const auto* handle = target.image_handle()) {
      // A missing image resource is treated like an unknown image.
      const auto* image = images ? (*images)->get(handle->id()) : nullptr;
      if (!image) {
        QUORVEL_WARN(kTarget, "Unknown image for screenshot, skipping: ", handle->debug_format());
        continue;
      }
      width = image->size[0];
      height = image->size[1];
      format = image->texture_format;
    } else {
      const auto handle_value = *target.texture_view_handle();
      const auto* view = manual_views->get(handle_value);
      if (!view) {
        QUORVEL_WARN(kTarget, "Unknown manual texture view for screenshot, skipping: ", handle_value.debug_format());
        continue;
      }
      width = view->width;
      height = view->height;
      format = view->format;
    }
    ScreenshotCaptureState s;
    // Each usage serves one step: the frame's passes render into the texture, the draw-back
    // samples it, and the copy to the buffer reads from it.
    s.capture_texture = device->create_texture(
        {"screenshot-capture-rendertarget",
         {width, height, 1},
         1,
         1,
         gpu::TextureDimension::D2,
         format,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_SRC,
         {}});
    render_resource::TextureView view = s.capture_texture.create_view();
    // MAP_READ may be combined only with COPY_DST, so the buffer can do nothing but receive the
    // copy and be read by the CPU.
    s.readback_buffer = device->create_buffer(
        {"screenshot-transfer-buffer", readback_buffer_size(width, height, quorvel_image::image::pixel_size(format)),
         gpu::BufferUsages::MAP_READ | gpu::BufferUsages::COPY_DST, false});
    s.to_screen_bind_group = device->create_bind_group(
        {"screenshot-to-screen-bind-group", to_screen->bind_group_layout.gpu(), {{0, view.gpu()}}});
    // This yields an id, not a finished pipeline; whether the pipeline is ready is checked when
    // the draw-back is recorded.
    s.to_screen_pipeline = pipelines->specialize(*cache, *to_screen, format);
    s.width = width;
    s.height = height;
    prepared->prepared.insert_or_assign(entity, std::move(s));
    // The redirection itself: it replaces the attachment entered earlier in the frame, so views of
    // this target render into the capture texture instead of the real one.
    attachments->attachments.insert_or_assign(target, TargetOutputAttachment::make(view, srgb_counterpart(format)));
  }
}

namespace {
// Records two steps into the frame's encoder: the copy from the capture texture to the read-back
// buffer, then a pass that paints the capture onto the real target, which received no rendering of
// its own because of the redirection.
void copy_and_draw_back(gpu::CommandEncoder& encoder, const render_resource::pipeline_cache::PipelineCache* cache,
                        ScreenshotCaptureState& state, std::uint32_t width, std::uint32_t height,
                        gpu::TextureFormat format, const gpu::TextureView& target) {
  gpu::TexelCopyBufferLayout layout;
  // A copy of a single row needs no row stride, so it is left unset for a height of 1. For taller
  // copies it must equal the stride that `readback_buffer_size` and `unpad_rows` work with.
  if (height > 1) layout.bytes_per_row = padded_row(width * quorvel_image::image::pixel_size(format));
  encoder.copy_texture_to_buffer({state.capture_texture.gpu(), 0, {}, gpu::TextureAspect::All},
                                 {state.readback_buffer.gpu(), layout}, {width, height, 1});
  // Set before the pipeline is looked up, so the image is still delivered when the draw-back has
  // to be skipped.
  state.copied = true;
  const render_resource::RenderPipeline* pipeline =
      cache ? cache->get_render_pipeline(state.to_screen_pipeline) : nullptr;
  // While the pipeline is unavailable the real target simply doesn't get the capture drawn onto it
  // in this frame.
  if (!pipeline) return;
  gpu::RenderPassDescriptor desc;
  desc.label = "screenshot_to_screen_pass";
  desc.color_attachments.push_back(gpu::RenderPassColorAttachment{target, std::nullopt, gpu::LoadOp::Load, {}});
  gpu::RenderPass pass = encoder.begin_render_pass(desc);
  pass.set_pipeline(pipeline->gpu());
  pass.set_bind_group(0, state.to_screen_bind_group.gpu());
  // One triangle with no vertex buffer bound; the vertex shader has to derive the positions from
  // the vertex index.
  pass.draw(3, 1, 0, 0);
  pass.end();
}
}  // namespace

// Works on the encoder before it is submitted, so the copies see what the frame's passes rendered.
// Each early `continue` leaves `copied` false, which `collect_screenshots` later turns into a
// failure for that request.
void submit_screenshot_commands(quorvel_ecs::World& world, gpu::CommandEncoder& encoder) {
  const auto& targets = world.resource<RenderScreenshotTargets>();
  auto* prepared = world.get_resource_mut<RenderScreenshotsPrepared>();
  if (!prepared) return;
  const auto& windows = world.resource<ExtractedWindows>();
  const auto* manual = world.get_resource<camera::manual_texture_view::ManualTextureViews>();
  const auto* images = world.get_resource<render_asset::RenderAssets<texture::gpu_image::GpuImage>>();
  const auto* cache = world.get_resource<render_resource::pipeline_cache::PipelineCache>();
  for (const auto& [entity, target] : targets.targets) {
    auto state = prepared->prepared.find(entity);
    if (const Entity* w = target.window_entity()) {
      auto it = windows.windows.find(*w);
      if (it == windows.windows.end()) continue;
      const ExtractedWindow& window = it->second;
      // Without an acquired frame there is nothing to draw back onto, so the copy is skipped as
      // well.
      if (!window.swap_chain_texture_format || !window.swap_chain_texture) continue;
      // The draw-back writes through the frame's sRGB view, the format the capture has.
      gpu::TextureView view = window.swap_chain_texture_view ? window.swap_chain_texture_view->gpu()
                                                             : window.swap_chain_texture->texture.create_view();
      // There is no state when preparation skipped this target, and then no redirection took place
      // either.
      if (state != prepared->prepared.end())
        copy_and_draw_back(encoder, cache, state->second, window.physical_width, window.physical_height,
                           srgb_counterpart(*window.swap_chain_texture_format), view);
    } else if (const auto* handle = target.image_handle()) {
      const auto* image = images ? images->get(handle->id()) : nullptr;
      if (!image) {
        QUORVEL_WARN(kTarget, "Unknown image for screenshot, skipping: ", handle->debug_format());
        continue;
      }
      if (state != prepared->prepared.end())
        copy_and_draw_back(encoder, cache, state->second, image->size[0], image->size[1], image->texture_format,
                           image->texture_view.gpu());
    } else {
      const auto manual_handle = *target.texture_view_handle();
      const auto* view = manual ? manual->get(manual_handle) : nullptr;
      if (!view) {
        QUORVEL_WARN(kTarget, "Unknown manual texture view for screenshot, skipping: ", manual_handle.debug_format());
        continue;
      }
      if (state != prepared->prepared.end())
        copy_and_draw_back(encoder, cache, state->second, view->width, view->height, view->format,
                           view->texture_view.gpu());
    }
  }
}

// Must run after submission, since a buffer can't be submitted for a copy while it is being
// mapped. Each prepared capture leads to one send, either a failure from here or the outcome of
// its task.
void collect_screenshots(quorvel_ecs::World& world) {
  RenderScreenshotsSender sender = world.resource<RenderScreenshotsSender>();
  const auto& prepared = world.resource<RenderScreenshotsPrepared>();
  for (const auto& [entity, state] : prepared.prepared) {
    if (!state.copied) {
      // Nothing was copied this frame: reporting the buffer would deliver blank pixels.
      auto sent = sender.send(
          entity,
          quorvel_utils::Err(ScreenshotError{"the capture was not copied: its target had no frame at submission"}));
      if (sent.is_err()) {
        QUORVEL_ERROR(kTarget, "Failed to send screenshot: ", sent.error().debug_format());
      }
      continue;
    }
    std::uint32_t width = state.width, height = state.height;
    gpu::TextureFormat format = state.capture_texture.format();
    std::uint32_t pixel = quorvel_image::image::pixel_size(format);
    // The task keeps its own handle, because the prepared map is cleared in the next frame,
    // possibly before the mapping completes.
    render_resource::Buffer buffer = state.readback_buffer;
    const auto& pool = quorvel_tasks::usages::AsyncComputeTaskPool::get();
    // The task blocks until the GPU data is readable, so it runs on the pool to keep the render
    // thread free. Everything it needs is captured by value, as it is detached and can outlive
    // this call.
    pool.spawn([entity, sender, width, height, format, pixel, buffer] {
          // The promise is move-only, so it is shared through a pointer that the callback can
          // copy. The pointer also keeps it alive until the callback has run.
          auto done = std::make_shared<std::promise<std::optional<std::string>>>();
          auto mapped = done->get_future();
          buffer.gpu().map_async(gpu::MapModes::READ, 0, std::nullopt,
                                 [done](std::optional<std::string> error) { done->set_value(std::move(error)); });
          std::optional<std::string> error = mapped.get();
          ScreenshotResult result = quorvel_utils::Err(ScreenshotError{});
          if (error) {
            result = quorvel_utils::Err(ScreenshotError{"reading the capture back failed: " + *error});
          } else {
            std::span<std::byte> bytes = buffer.gpu().get_mapped_range();
            // The bytes are copied out before the unmap, which ends the validity of the mapped
            // range.
            std::vector<std::byte> data(bytes.begin(), bytes.end());
            buffer.gpu().unmap();
            unpad_rows(data, width, height, pixel);
            std::vector<std::uint8_t> pixels(data.size());
            std::memcpy(pixels.data(), data.data(), data.size());
            // The pixels keep the capture's own format and channel order; a BGRA capture is
            // delivered as BGRA and is reordered only in `save_png`.
            result = Image::new_image({width, height, 1}, gpu::TextureDimension::D2, std::move(pixels), format,
                                      quorvel_asset::render_asset::RenderAssetUsages::RENDER_WORLD);
          }
          auto sent = sender.send(entity, std::move(result));
          // Sending fails only once the receiver is gone, for instance after the main world was
          // torn down; the result is then dropped with a log line.
          if (sent.is_err()) {
            QUORVEL_ERROR(kTarget, "Failed to send screenshot: ", sent.error().debug_format());
          }
        })
        .detach();
  }
}

// Accepts the four listed formats and returns an error for others before touching the disk. The
// sRGB and linear variants are written with the same byte values, without conversion.
quorvel_utils::Result<void, ScreenshotError> save_png(const Image& image, const std::string& path) {
  const gpu::TextureFormat format = image.texture_descriptor.format;
  const bool bgra = format == gpu::TextureFormat::Bgra8Unorm || format == gpu::TextureFormat::Bgra8UnormSrgb;
  const bool rgba = format == gpu::TextureFormat::Rgba8Unorm || format == gpu::TextureFormat::Rgba8UnormSrgb;
  if (!bgra && !rgba) {
    return quorvel_utils::Err(ScreenshotError{std::string("only 8-bit RGBA or BGRA captures are saved, not ") +
                                              gpu::format_info(format).name});
  }
  // Works on a copy, so the caller's image keeps its channel order.
  std::vector<std::uint8_t> rgba_bytes = image.data;
  if (bgra) {
    // Swaps the first and third byte of each pixel: B, G, R, A = 10, 20, 30, 255 becomes 30, 20,
    // 10, 255. The bound i + 3 < size leaves an incomplete pixel at the end untouched.
    for (std::size_t i = 0; i + 3 < rgba_bytes.size(); i += 4) std::swap(rgba_bytes[i], rgba_bytes[i + 2]);
  }
  auto png = quorvel_image::image::encode_png_rgba8(image.width(), image.height(), rgba_bytes);
  if (png.is_err()) return quorvel_utils::Err(ScreenshotError{png.error().message});
  // Whole or not at all: a full disk keeps the last screenshot of the name.
  auto saved = quorvel_utils::replace_file(
      path, std::string_view(reinterpret_cast<const char*>(png.value().data()), png.value().size()));
  if (saved.is_err()) return quorvel_utils::Err(ScreenshotError{"could not write " + saved.error().message});
  return {};
}

namespace {
void register_screenshot(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type<Screenshot>();
  registry.register_type_data<Screenshot>(quorvel_ecs::reflect::component::component_ops<Screenshot>());
}
}  // namespace

// Sets up the main-world half: cleanup in `First`, delivery in `Update`, type registration and the
// shader asset. The channel waits for `finish`, and until then `trigger_screenshots` returns
// early.
void ScreenshotPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  app.add_systems(
      quorvel_app::main_schedule::First{},
      SystemConfigs(make_system<&clear_screenshots>())
          .after(
              quorvel_ecs::schedule::function_sets::system_set<&quorvel_app::event_registry::event_update_system>()));
  app.add_systems(quorvel_app::main_schedule::Update{}, make_system<&trigger_screenshots>());
  app.register_type_with(&register_screenshot).register_type<ScreenshotCaptured>();
  using render_resource::shader::Shader;
  if (auto* shaders = app.world().get_resource_mut<quorvel_asset::assets::Assets<Shader>>()) {
    shaders->insert(quorvel_asset::id::AssetId<Shader>(SCREENSHOT_SHADER_UUID), make_shader());
  }
}

// Creates the channel and hands its two ends to the two worlds. The receiver is stored even if
// there is no render app; in that case nothing will ever be sent.
void ScreenshotPlugin::finish(quorvel_app::App& app) {
  auto [sender, receiver] = screenshot_channel();
  app.world().insert_resource(
      CapturedScreenshots{std::make_shared<std::mutex>(), std::make_shared<ScreenshotReceiver>(std::move(receiver))});
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  world.insert_resource(std::move(sender));
  // The two hooks fix the order in a frame: copies are recorded after the render graph on the same
  // encoder, and read-backs start after presentation.
  renderer::add_after_graph_hook(world, [](quorvel_ecs::World& w, gpu::CommandEncoder& encoder) {
    if (w.contains_resource<RenderScreenshotTargets>()) submit_screenshot_commands(w, encoder);
  });
  renderer::add_after_present_hook(world, [](quorvel_ecs::World& w) {
    if (w.contains_resource<RenderScreenshotsPrepared>() && w.contains_resource<RenderScreenshotsSender>())
      collect_screenshots(w);
  });
  // Existing resources are kept, so state placed in the render world beforehand is not
  // overwritten.
  if (!world.contains_resource<RenderScreenshotTargets>()) world.insert_resource(RenderScreenshotTargets{});
  if (!world.contains_resource<RenderScreenshotsPrepared>()) world.insert_resource(RenderScreenshotsPrepared{});
  if (!world.contains_resource<SpecializedScreenshotPipelines>())
    world.insert_resource(SpecializedScreenshotPipelines{});
  // Without an asset store the shader never reaches the cache through extraction.
  if (auto* cache = world.get_resource_mut<render_resource::pipeline_cache::PipelineCache>()) {
    if (!app.world().contains_resource<quorvel_asset::assets::Assets<render_resource::shader::Shader>>()) {
      cache->set_shader(quorvel_asset::id::AssetId<render_resource::shader::Shader>(SCREENSHOT_SHADER_UUID),
                        make_shader());
    }
  }
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::function_sets::system_set;
  using quorvel_ecs::system::make_system;
  render_app->add_systems(ExtractSchedule{}, SystemConfigs(make_system<&extract_screenshots>()).ambiguous_with_all());
  // The position is essential. Before `prepare_view_attachments` the redirected attachment could
  // be replaced again, and after `prepare_view_targets` the views would already have been set up
  // with the real target.
  render_app->add_systems(Render{}, SystemConfigs(make_system<&prepare_screenshots>())
                                        .in_set(RenderSystemSet(RenderSystemSet::Value::ManageViews))
                                        .after(system_set<&prepare_view_attachments>())
                                        .before(system_set<&prepare_view_targets>()));
}

}  // namespace quorvel_render::view::window::screenshot
