/*
 * Carries each window from the main world to a presented frame. Every frame, `extract_windows`
 * copies the window state and flags what changed, `create_surfaces` makes or reconfigures surfaces
 * when the run condition asks for it, and `prepare_windows` acquires a swap chain texture for
 * rendering. The present hook then takes the textures back out and presents them.
 * `ExtractedWindows` holds the per-frame records and `WindowSurfaces` the longer-lived surfaces,
 * both keyed by the window's entity, so the two must be dropped together.
 */
#include "quorvel_render/view/window.hpp"

#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/renderer/render_system.hpp"
#include "quorvel_render/view/window/screenshot.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_render::view::window {

using quorvel_ecs::Entity;
using quorvel_window::window::PresentMode;

namespace {
constexpr const char* kTarget = "quorvel_render::view::window";

const char* present_mode_name(PresentMode mode) {
  switch (mode) {
    case PresentMode::AutoVsync: return "AutoVsync";
    case PresentMode::AutoNoVsync: return "AutoNoVsync";
    case PresentMode::Fifo: return "Fifo";
    case PresentMode::FifoRelaxed: return "FifoRelaxed";
    case PresentMode::Immediate: return "Immediate";
    case PresentMode::Mailbox: return "Mailbox";
  }
  return "?";
}

// Both enumerations list the same variants in the same order.
gpu::PresentMode gpu_present_mode(PresentMode mode) { return static_cast<gpu::PresentMode>(mode); }
gpu::CompositeAlphaMode gpu_alpha_mode(quorvel_window::window::CompositeAlphaMode mode) {
  return static_cast<gpu::CompositeAlphaMode>(mode);
}

void store_frame(ExtractedWindow& window, const WindowSurface& surface, gpu::SurfaceTexture frame) {
  gpu::TextureViewDescriptor desc;
  // The view uses the sRGB form of the texture's format, while the format recorded below is the
  // one the surface was configured with; the two differ on a surface without an sRGB format. The
  // view has to be made before `frame` is moved into the shared pointer.
  desc.format = srgb_counterpart(frame.texture.format());
  window.swap_chain_texture_view = render_resource::TextureView(frame.texture.create_view(desc));
  window.swap_chain_texture = std::make_shared<gpu::SurfaceTexture>(std::move(frame));
  window.swap_chain_texture_format = surface.configuration.format;
}
}  // namespace

gpu::TextureFormat srgb_counterpart(gpu::TextureFormat format) { return gpu::add_srgb_suffix(format); }

// Both tests are needed. A format with no sRGB counterpart is also unchanged by adding the suffix,
// and only the second test, that removing it changes something, tells the two apart.
bool is_srgb(gpu::TextureFormat format) {
  return gpu::add_srgb_suffix(format) == format && gpu::remove_srgb_suffix(format) != format;
}

// The first of the two 8-bit sRGB formats in the surface's own order wins; otherwise its first
// format is taken. The list must not be empty, which `create_surfaces` checks before calling.
gpu::TextureFormat choose_surface_format(const std::vector<gpu::TextureFormat>& supported) {
  for (gpu::TextureFormat f : supported) {
    if (f == gpu::TextureFormat::Rgba8UnormSrgb || f == gpu::TextureFormat::Bgra8UnormSrgb) return f;
  }
  return supported.front();
}

gpu::SurfaceConfiguration surface_configuration(const ExtractedWindow& window, gpu::TextureFormat format) {
  gpu::SurfaceConfiguration c;
  c.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
  c.format = format;
  c.width = window.physical_width;
  c.height = window.physical_height;
  c.present_mode = gpu_present_mode(window.present_mode);
  c.desired_maximum_frame_latency = window.desired_maximum_frame_latency.value_or(2);
  c.alpha_mode = gpu_alpha_mode(window.alpha_mode);
  // `store_frame` views the texture in the sRGB counterpart, and a view format that differs from
  // the surface's own has to be declared when the surface is configured.
  if (!is_srgb(format)) c.view_formats = {srgb_counterpart(format)};
  return c;
}

void extract_windows(
    quorvel_ecs::ResMut<ExtractedWindows> extracted_windows,
    extract_param::Extract<quorvel_ecs::event::EventReader<quorvel_window::event::WindowClosing>> closing,
    extract_param::Extract<WindowQuery> windows,
    extract_param::Extract<
        quorvel_ecs::removal_detection::RemovedComponents<quorvel_window::raw_handle::RawHandleWrapper>>
        removed,
    quorvel_ecs::ResMut<WindowSurfaces> window_surfaces) {
  ExtractedWindows& out = *extracted_windows;
  for (auto [entity, window, handle, primary] : *windows) {
    if (primary) out.primary = entity;
    // A minimised window can report a size of 0, which a surface cannot be configured with, so
    // each side is at least 1.
    const std::uint32_t width = std::max(window.resolution.physical_width, 1u);
    const std::uint32_t height = std::max(window.resolution.physical_height, 1u);
    auto [it, inserted] = out.windows.try_emplace(entity);
    ExtractedWindow& record = it->second;
    // A new record starts with the current size and present mode, so both change flags below come
    // out false for it. Its surface is still made, because the entity is not yet among the
    // configured windows.
    if (inserted) {
      record.entity = entity;
      record.handle = handle;
      record.physical_width = width;
      record.physical_height = height;
      record.present_mode = window.present_mode;
      record.desired_maximum_frame_latency = window.desired_maximum_frame_latency;
      record.alpha_mode = window.composite_alpha_mode;
    }
    // Last frame's view is dropped here, so a window that gets no new texture this frame has no
    // view rather than a stale one.
    record.swap_chain_texture_view.reset();
    // The flags are worked out against the stored values before those are updated, and they hold
    // for one frame: going from 800x600 to 1024x600 sets `size_changed` now, and the next
    // extraction with the same size clears it.
    record.size_changed = width != record.physical_width || height != record.physical_height;
    record.present_mode_changed = window.present_mode != record.present_mode;
    if (record.size_changed) {
      QUORVEL_DEBUG(kTarget, "Window size changed from ", record.physical_width, "x", record.physical_height, " to ",
                    width, "x", height);
      record.physical_width = width;
      record.physical_height = height;
    }
    if (record.present_mode_changed) {
      QUORVEL_DEBUG(kTarget, "Window Present Mode changed from ", present_mode_name(record.present_mode), " to ",
                    present_mode_name(window.present_mode));
      record.present_mode = window.present_mode;
    }
  }
  // The surface goes before the record's handle copy, so the OS window outlives it.
  auto drop = [&](Entity e) {
    window_surfaces->remove(e);
    out.windows.erase(e);
  };
  // Removal follows the loop above because a closing window may still match the query; done
  // earlier, the loop would add its record again.
  for (const auto& event : closing->read()) drop(event.window);
  removed->read([&](Entity e) { drop(e); });
}

// Run condition for `create_surfaces`: one window that is unconfigured, resized or switched to
// another present mode is enough, and that system then goes through all windows.
bool need_surface_configuration(quorvel_ecs::Res<ExtractedWindows> windows,
                                quorvel_ecs::Res<WindowSurfaces> window_surfaces) {
  for (const auto& [entity, window] : windows->windows) {
    if (!window_surfaces->configured_windows.contains(window.entity) || window.size_changed ||
        window.present_mode_changed)
      return true;
  }
  return false;
}

void create_surfaces(quorvel_ecs::Res<ExtractedWindows> windows, quorvel_ecs::ResMut<WindowSurfaces> window_surfaces,
                     quorvel_ecs::Res<renderer::RenderInstance> instance,
                     quorvel_ecs::Res<renderer::RenderAdapter> adapter,
                     quorvel_ecs::Res<renderer::RenderDevice> device) {
  for (const auto& [key, window] : windows->windows) {
    auto it = window_surfaces->surfaces.find(window.entity);
    if (it == window_surfaces->surfaces.end()) {
      // Only Xlib handles are supported, and both the window and the display handle must be of
      // that kind.
      const auto* w = std::get_if<quorvel_window::raw_handle::XlibWindowHandle>(&window.handle.window_handle);
      const auto* d = std::get_if<quorvel_window::raw_handle::XlibDisplayHandle>(&window.handle.display_handle);
      if (!w || !d) quorvel_utils::panic("Failed to create the GPU surface: the window handle is not an Xlib handle");
      auto created = instance->instance.create_surface(d->display, w->window);
      if (created.is_err()) quorvel_utils::panic("Failed to create the GPU surface: " + created.error().debug_format());
      gpu::Surface surface = created.value();
      std::vector<gpu::TextureFormat> formats = surface.get_capabilities(adapter->adapter).formats;
      if (formats.empty()) quorvel_utils::panic("No supported formats for surface");
      gpu::SurfaceConfiguration configuration = surface_configuration(window, choose_surface_format(formats));
      surface.configure(device->gpu(), configuration);
      // The window's owner is stored beside the surface, tying the OS window's lifetime to the
      // entry that draws to it.
      it = window_surfaces->surfaces
               .emplace(window.entity, WindowSurface{window.handle.window_owner, surface, configuration})
               .first;
    }
    // An existing surface keeps its format, alpha mode and frame latency; only the size and
    // present mode are rewritten before it is configured again.
    if (window.size_changed || window.present_mode_changed) {
      WindowSurface& s = it->second;
      s.configuration.width = window.physical_width;
      s.configuration.height = window.physical_height;
      s.configuration.present_mode = gpu_present_mode(window.present_mode);
      s.surface.configure(device->gpu(), s.configuration);
    }
    // Marks the window as done for `need_surface_configuration`; without this the condition would
    // hold on every frame.
    window_surfaces->configured_windows.insert(window.entity);
  }
}

namespace {
// A shortage can be reported either as a surface status or as a general error type, so both are
// checked.
bool out_of_memory(const gpu::Error& error) {
  return error.surface_status == gpu::SurfaceStatus::OutOfMemory || error.type == gpu::ErrorFilter::OutOfMemory;
}
}  // namespace

// Returns true once `acquire` has succeeded, and false when the window should go without a new
// frame. `reconfigure` is tried at most once, and `recreate` only asks for a new surface without
// retrying. For example, Outdated followed by Lost calls `acquire` twice, `reconfigure` once and
// `recreate` once, then returns false.
bool acquire_window_frame(const std::function<std::optional<gpu::Error>()>& acquire,
                          const std::function<void()>& reconfigure, const std::function<void()>& recreate,
                          const std::function<bool()>& device_lost) {
  std::optional<gpu::Error> error = acquire();
  if (!error) return true;
  // Checked before the status is examined, since an error caused by a lost device could otherwise
  // reach the panic at the end. An empty `device_lost` skips the check.
  if (device_lost && device_lost()) return false;
  if (error->surface_status == gpu::SurfaceStatus::Outdated) {
    reconfigure();
    error = acquire();
    if (!error) return true;
    // No reconfiguration mends these two; they take their own way out below.
    if (error->surface_status != gpu::SurfaceStatus::Lost && !out_of_memory(*error)) {
      QUORVEL_WARN(kTarget, "Couldn't get swap chain texture after configuring. Cause: '", error->message, "'");
      return false;
    }
  }
  // A memory shortage is the device's, not the surface's: a later frame may find room.
  if (out_of_memory(*error)) {
    QUORVEL_ERROR(kTarget, "Out of memory for the swap chain texture, skipping this frame: ", error->message);
    return false;
  }
  switch (error->surface_status) {
    // A slow presentation engine is no reason to stop: this window shows no new frame.
    case gpu::SurfaceStatus::Timeout:
      QUORVEL_WARN(kTarget, "Couldn't get swap chain texture in time, skipping this frame: ", error->message);
      return false;
    case gpu::SurfaceStatus::Lost:
      recreate();
      QUORVEL_WARN(kTarget, "The window's surface was lost; it is made again and this frame skipped: ", error->message);
      return false;
    // Reached when the first attempt fails with a status not handled above. After a
    // reconfiguration, such a status has already returned with a warning.
    default: quorvel_utils::panic("Couldn't get swap chain texture, operation unrecoverable: " + error->message);
  }
}

void prepare_windows(quorvel_ecs::ResMut<ExtractedWindows> windows, quorvel_ecs::ResMut<WindowSurfaces> window_surfaces,
                     quorvel_ecs::Res<renderer::RenderDevice> device) {
  // Nothing is presented on a lost device: the render system ends the app.
  if (device->gpu().is_lost()) return;
  // Lost surfaces are collected and removed after the loop, because the callbacks hold a reference
  // into the surface map that must stay valid while they run.
  std::vector<Entity> lost;
  for (auto& [key, window] : windows->windows) {
    auto it = window_surfaces->surfaces.find(window.entity);
    // A window without a surface is passed over and keeps the empty view that extraction left it.
    if (it == window_surfaces->surfaces.end()) continue;
    const WindowSurface& surface = it->second;
    ExtractedWindow& record = window;
    // The result can be ignored: on success the first callback has already stored the frame in the
    // record, and on failure the record has no view.
    acquire_window_frame(
        [&]() -> std::optional<gpu::Error> {
          auto frame = surface.surface.get_current_texture();
          if (frame.is_err()) return frame.error();
          store_frame(record, surface, std::move(frame).value());
          return std::nullopt;
        },
        [&] { surface.surface.configure(device->gpu(), surface.configuration); },
        [&] { lost.push_back(record.entity); }, [&] { return device->gpu().is_lost(); });
  }
  // Surfaces are made on the main thread: `create_surfaces` makes these again next frame.
  for (Entity e : lost) window_surfaces->remove(e);
}

void present_frames(ExtractedWindows& windows) {
  for (auto& [entity, window] : windows.windows) {
    // Moving the pointer out leaves the record without a texture, so a frame cannot be presented
    // twice.
    std::shared_ptr<gpu::SurfaceTexture> texture = std::move(window.swap_chain_texture);
    window.swap_chain_texture.reset();
    // A count of 1 means this function is the last holder. If something else still shares the
    // texture, it is not presented here, which is why other holders must let go before the hook
    // runs.
    if (texture && texture.use_count() == 1) texture->present();
  }
}

void WindowRenderPlugin::build(quorvel_app::App& app) {
  app.add_plugins(screenshot::ScreenshotPlugin{});
  app.add_event<quorvel_window::event::WindowClosing>();
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  // Without a render sub-app there is nothing to draw with, but the screenshot plugin and the
  // closing event above are still registered.
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  if (!world.contains_resource<ExtractedWindows>()) world.insert_resource(ExtractedWindows{});
  if (!world.contains_resource<WindowSurfaces>()) world.insert_resource(WindowSurfaces{});
  // After the view plugin's hook, which releases the views' hold on the frames.
  renderer::add_present_hook(world, [](quorvel_ecs::World& w) {
    if (auto* windows = w.get_resource_mut<ExtractedWindows>()) present_frames(*windows);
  });
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  render_app->add_systems(ExtractSchedule{}, SystemConfigs(make_system<&extract_windows>()));
  auto create = std::make_unique<quorvel_ecs::system::FunctionSystem<&create_surfaces>>();
  // Surfaces are created and configured on the main thread.
  create->metadata_mut().mark_main_thread_only();
  // Running before `prepare_windows` lets a window whose surface was just made or resized acquire
  // its texture in the same frame.
  render_app->add_systems(Render{}, SystemConfigs(std::move(create))
                                        .run_if(make_system<&need_surface_configuration>())
                                        .before(quorvel_ecs::schedule::function_sets::system_set<&prepare_windows>()));
  render_app->add_systems(
      Render{},
      SystemConfigs(make_system<&prepare_windows>()).in_set(RenderSystemSet(RenderSystemSet::Value::ManageViews)));
}

void WindowRenderPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  if (!world.contains_resource<screenshot::ScreenshotToScreenPipeline>()) {
    // The pipeline is built from the `RenderDevice` resource, which must be in the render world by
    // the time `finish` runs. One that is already there is kept.
    world.insert_resource(screenshot::ScreenshotToScreenPipeline::create(world.resource<renderer::RenderDevice>()));
  }
}

}  // namespace quorvel_render::view::window
