#pragma once
// The render world's record of each window for the frame: its size, present mode and the
// surface texture acquired for this frame, which the render system presents; and the GPU
// surface of each window.
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

#include "gpu/gpu.hpp"
#include "quorvel_ecs/entity.hpp"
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
  gpu::Surface surface;
  gpu::SurfaceConfiguration configuration;
  // The OS window outlives the surface whatever order windows close in.
  std::shared_ptr<void> window_owner;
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

}  // namespace quorvel_render::view::window

QUORVEL_TYPE(quorvel_render::view::window::ExtractedWindows);
QUORVEL_TYPE(quorvel_render::view::window::WindowSurfaces);
