#pragma once
// The render world's record of each window for the frame: its size, present mode and the
// surface texture acquired for this frame, which the render system presents; and the GPU
// surface of each window.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "gpu/gpu.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/removal_detection/removed_components.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_window/raw_handle.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_render::view::window {

struct ExtractedWindow {
  quorvel_ecs::Entity entity;
  // Keeps the OS window alive as long as the record (and so its surface) exists.
  quorvel_window::raw_handle::RawHandleWrapper handle;
  std::uint32_t physical_width = 1;
  std::uint32_t physical_height = 1;
  quorvel_window::window::PresentMode present_mode = quorvel_window::window::PresentMode::Fifo;
  std::optional<std::uint32_t> desired_maximum_frame_latency;
  quorvel_window::window::CompositeAlphaMode alpha_mode = quorvel_window::window::CompositeAlphaMode::Auto;
  std::optional<render_resource::TextureView> swap_chain_texture_view;
  // Shared with the passes that draw into it; presented when this is the last holder.
  std::shared_ptr<gpu::SurfaceTexture> swap_chain_texture;
  std::optional<gpu::TextureFormat> swap_chain_texture_format;
  bool size_changed = false;
  bool present_mode_changed = false;
};

struct ExtractedWindows {
  std::optional<quorvel_ecs::Entity> primary;
  quorvel_ecs::entity::EntityHashMap<ExtractedWindow> windows;
};

struct WindowSurface {
  // Declared first so that it is released last: the OS window outlives the surface and its
  // swapchain whatever order windows close in.
  std::shared_ptr<void> window_owner;
  gpu::Surface surface;
  gpu::SurfaceConfiguration configuration;
};

struct WindowSurfaces {
  quorvel_ecs::entity::EntityHashMap<WindowSurface> surfaces;
  std::unordered_set<quorvel_ecs::Entity, quorvel_ecs::entity::EntityHash> configured_windows;

  void remove(quorvel_ecs::Entity window) {
    surfaces.erase(window);
    configured_windows.erase(window);
  }
};

// The sRGB counterpart of a format; formats without one are their own.
gpu::TextureFormat srgb_counterpart(gpu::TextureFormat format);
bool is_srgb(gpu::TextureFormat format);

// The first Rgba8UnormSrgb or Bgra8UnormSrgb in the list, else the first entry.
gpu::TextureFormat choose_surface_format(const std::vector<gpu::TextureFormat>& supported);
// The configuration a new surface gets for a window record.
gpu::SurfaceConfiguration surface_configuration(const ExtractedWindow& window, gpu::TextureFormat format);

// The window records, the surfaces and the systems that keep them and acquire each frame.
class WindowRenderPlugin final : public quorvel_app::PluginBase<WindowRenderPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

using WindowQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_window::window::Window&,
                                  const quorvel_window::raw_handle::RawHandleWrapper&,
                                  quorvel_ecs::query::fetch::Option<const quorvel_window::window::PrimaryWindow&>>>;

void extract_windows(
    quorvel_ecs::ResMut<ExtractedWindows> extracted_windows,
    extract_param::Extract<quorvel_ecs::event::EventReader<quorvel_window::event::WindowClosing>> closing,
    extract_param::Extract<WindowQuery> windows,
    extract_param::Extract<
        quorvel_ecs::removal_detection::RemovedComponents<quorvel_window::raw_handle::RawHandleWrapper>>
        removed,
    quorvel_ecs::ResMut<WindowSurfaces> window_surfaces);

bool need_surface_configuration(quorvel_ecs::Res<ExtractedWindows> windows,
                                quorvel_ecs::Res<WindowSurfaces> window_surfaces);

// Runs on the main thread (its system is marked main-thread-only).
void create_surfaces(quorvel_ecs::Res<ExtractedWindows> windows, quorvel_ecs::ResMut<WindowSurfaces> window_surfaces,
                     quorvel_ecs::Res<renderer::RenderInstance> instance,
                     quorvel_ecs::Res<renderer::RenderAdapter> adapter,
                     quorvel_ecs::Res<renderer::RenderDevice> device);

// One window's frame: `acquire` tries once, storing the frame, and gives the error when there is
// none; an outdated surface is reconfigured and tried once more, a timeout skips the frame with
// a warning, a lost surface is handed to `recreate` and the frame skipped with a warning, running
// out of memory skips the frame with an error, anything else stops the program. A failure while
// `device_lost` says so skips the frame with no word: the render system ends the app naming the
// loss, which may come between its check and the acquisition. True when a frame was stored.
bool acquire_window_frame(const std::function<std::optional<gpu::Error>()>& acquire,
                          const std::function<void()>& reconfigure, const std::function<void()>& recreate,
                          const std::function<bool()>& device_lost = {});
void prepare_windows(quorvel_ecs::ResMut<ExtractedWindows> windows, quorvel_ecs::ResMut<WindowSurfaces> window_surfaces,
                     quorvel_ecs::Res<renderer::RenderDevice> device);

// Takes each window's frame texture out of its record; presents it when that was the last holder.
void present_frames(ExtractedWindows& windows);

}  // namespace quorvel_render::view::window

QUORVEL_TYPE(quorvel_render::view::window::ExtractedWindows);
QUORVEL_TYPE(quorvel_render::view::window::WindowSurfaces);
QUORVEL_TYPE(quorvel_render::view::window::WindowRenderPlugin);
QUORVEL_SYSTEM(quorvel_render::view::window::extract_windows);
QUORVEL_SYSTEM(quorvel_render::view::window::need_surface_configuration);
QUORVEL_SYSTEM(quorvel_render::view::window::create_surfaces);
QUORVEL_SYSTEM(quorvel_render::view::window::prepare_windows);
