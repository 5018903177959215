#include "quorvel_render/gpu_readback.hpp"

#include <algorithm>

namespace quorvel_render::gpu_readback {

namespace {
std::uint64_t align_up(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }
}  // namespace

std::optional<ClampedCopy> clamp_texture_copy(gpu::TextureFormat format, const gpu::TexelCopyBufferLayout& layout,
                                              gpu::Extent3d extent, std::uint64_t buffer_size) {
  const gpu::FormatInfo& info = gpu::format_info(format);
  std::uint64_t block = gpu::block_copy_size(format, gpu::TextureAspect::All).value_or(4);
  std::uint32_t bw = std::max(info.block_width, 1u), bh = std::max(info.block_height, 1u);
  std::uint64_t blocks_wide = (extent.width + bw - 1) / bw;
  std::uint64_t block_rows = (extent.height + bh - 1) / bh;
  if (blocks_wide == 0 || block_rows == 0 || extent.depth_or_array_layers == 0) return std::nullopt;
  if (layout.offset >= buffer_size) return std::nullopt;
  std::uint64_t packed = blocks_wide * block;
  std::uint64_t bpr =
      align_up(std::max<std::uint64_t>(layout.bytes_per_row.value_or(0), packed), gpu::COPY_BYTES_PER_ROW_ALIGNMENT);
  std::uint64_t rows_per_image = std::max<std::uint64_t>(layout.rows_per_image.value_or(0) / bh, block_rows);
  std::uint64_t available = buffer_size - layout.offset;
  ClampedCopy out{layout, extent};
  out.layout.bytes_per_row = static_cast<std::uint32_t>(bpr);
  out.layout.rows_per_image = static_cast<std::uint32_t>(rows_per_image * bh);
  std::uint64_t image = bpr * rows_per_image;
  std::uint64_t last_image = bpr * (block_rows - 1) + packed;
  std::uint64_t depth = extent.depth_or_array_layers;
  if (image * (depth - 1) + last_image <= available) return out;
  // Whole images first, then whole rows of one image, then texels of one row.
  std::uint64_t images = available >= last_image ? 1 + (available - last_image) / image : 0;
  if (images >= 1) {
    out.extent.depth_or_array_layers = static_cast<std::uint32_t>(std::min(images, depth));
    return out;
  }
  out.extent.depth_or_array_layers = 1;
  std::uint64_t rows = available >= packed ? 1 + (available - packed) / bpr : 0;
  if (rows >= 1) {
    out.extent.height = static_cast<std::uint32_t>(std::min(rows, block_rows) * bh);
    return out;
  }
  std::uint64_t texels = available / block;
  if (texels == 0) return std::nullopt;
  out.extent.height = bh;
  out.extent.width = static_cast<std::uint32_t>(texels * bw);
  return out;
}

void record_readbacks(const GpuReadbacks& readbacks, gpu::CommandEncoder& encoder) {
  for (const GpuReadback& r : readbacks.requests) {
    if (const auto* t = std::get_if<TextureSource>(&r.src)) {
      auto clamped = clamp_texture_copy(t->texture.format(), t->layout, t->extent, r.dst.size());
      if (!clamped) continue;
      encoder.copy_texture_to_buffer({t->texture.gpu(), 0, {}, gpu::TextureAspect::All}, {r.dst.gpu(), clamped->layout},
                                     clamped->extent);
    } else {
      const auto& b = std::get<BufferSource>(r.src);
      // The source from its start, cut to what both buffers hold.
      if (b.src_start >= b.buffer.size() || b.dst_start >= r.dst.size()) continue;
      std::uint64_t size = std::min(b.buffer.size() - b.src_start, r.dst.size() - b.dst_start);
      size -= size % gpu::COPY_BUFFER_ALIGNMENT;
      if (size == 0) continue;
      encoder.copy_buffer_to_buffer(b.buffer.gpu(), b.src_start, r.dst.gpu(), b.dst_start, size);
    }
  }
}

}  // namespace quorvel_render::gpu_readback
