#pragma once
// The render world's record of each window for the frame: its size, its surface format and
// the surface texture acquired for this frame, which the render system presents.
#include <memory>
#include <optional>

#include "gpu/gpu.hpp"
#include "quorvel_ecs/entity.hpp"

namespace quorvel_render::view::window {

struct ExtractedWindow {
  quorvel_ecs::Entity entity;
  std::uint32_t physical_width = 0;
  std::uint32_t physical_height = 0;
  std::optional<gpu::TextureFormat> swap_chain_texture_format;
  // Shared with the passes that draw into it; presented when this is the last holder.
  std::shared_ptr<gpu::SurfaceTexture> swap_chain_texture;
};

struct ExtractedWindows {
  std::optional<quorvel_ecs::Entity> primary;
  quorvel_ecs::entity::EntityHashMap<ExtractedWindow> windows;
};

}  // namespace quorvel_render::view::window

QUORVEL_TYPE(quorvel_render::view::window::ExtractedWindows);
