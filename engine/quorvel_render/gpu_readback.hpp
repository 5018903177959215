#pragma once
// Copies of GPU textures and buffers into read-back buffers, recorded by the render system.
#include <optional>
#include <variant>
#include <vector>

#include "quorvel_render/render_resource/resource.hpp"

namespace quorvel_render::gpu_readback {

struct TextureSource {
  render_resource::Texture texture;
  gpu::TexelCopyBufferLayout layout;
  gpu::Extent3d extent;
};
struct BufferSource {
  render_resource::Buffer buffer;
  std::uint64_t src_start = 0;
  std::uint64_t dst_start = 0;
};
struct GpuReadback {
  std::variant<TextureSource, BufferSource> src;
  render_resource::Buffer dst;
};
struct GpuReadbacks {
  std::vector<GpuReadback> requests;
};

// The layout and extent of a texture-to-buffer copy that stays inside a buffer of
// `buffer_size` bytes: rows padded to 256 bytes, only as many rows (or, for a single row, as
// many texels) as fit. Nothing when not one texel fits.
struct ClampedCopy {
  gpu::TexelCopyBufferLayout layout;
  gpu::Extent3d extent;
};
std::optional<ClampedCopy> clamp_texture_copy(gpu::TextureFormat format, const gpu::TexelCopyBufferLayout& layout,
                                              gpu::Extent3d extent, std::uint64_t buffer_size);

// Records every request's copy; a buffer copy is cut to what both buffers hold.
void record_readbacks(const GpuReadbacks& readbacks, gpu::CommandEncoder& encoder);

}  // namespace quorvel_render::gpu_readback

QUORVEL_TYPE(quorvel_render::gpu_readback::GpuReadbacks);
