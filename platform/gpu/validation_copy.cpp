// The WebGPU rules on copies, queue writes and buffer mapping.

#include <algorithm>

#include "gpu/text.hpp"
#include "gpu/validation.hpp"

namespace gpu::validation {
using detail::num;
using detail::quoted;

Check buffer_copy(const BufferFacts& src, uint64_t src_offset, const BufferFacts& dst, uint64_t dst_offset,
                  uint64_t size) {
  if (!contains(src.usage, BufferUsages::COPY_SRC))
    return invalid("source buffer " + quoted(src.label) + " lacks the COPY_SRC usage");
  if (!contains(dst.usage, BufferUsages::COPY_DST))
    return invalid("destination buffer " + quoted(dst.label) + " lacks the COPY_DST usage");
  if (size % 4 || src_offset % 4 || dst_offset % 4) return invalid("offsets and size must be multiples of 4");
  if (src_offset > src.size || size > src.size - src_offset)
    return invalid("the source range " + num(src_offset) + ".." + num(src_offset + size) +
                   " is past the end of buffer " + quoted(src.label) + " of size " + num(src.size));
  if (dst_offset > dst.size || size > dst.size - dst_offset)
    return invalid("the destination range " + num(dst_offset) + ".." + num(dst_offset + size) +
                   " is past the end of buffer " + quoted(dst.label) + " of size " + num(dst.size));
  return {};
}

Checked<TexelCopyPlan> texel_copy(const TextureCopyFacts& t, const TexelCopyBufferLayout& layout, uint64_t buffer_size,
                                  Extent3d size, uint32_t row_align) {
  if (!t.texture) return invalid("the texture is invalid");
  const auto& td = *t.texture;
  if (t.destroyed) return invalid("texture " + quoted(td.label) + " is destroyed");
  const auto& info = format_info(td.format);
  if (t.mip_level >= td.mip_level_count)
    return invalid("mip level " + num(t.mip_level) + " does not exist in texture " + quoted(td.label));
  if (td.sample_count != 1) return invalid("texture " + quoted(td.label) + " is multisampled and cannot be copied");
  auto bs = block_copy_size(td.format, t.aspect);
  if (!bs) return invalid(std::string("the selected aspect of format ") + info.name + " cannot be copied");
  uint32_t bw = info.block_width, bh = info.block_height;
  if (t.origin.x % bw || t.origin.y % bh) return invalid("the copy origin is not aligned to the format's blocks");
  if (size.width % bw || size.height % bh) return invalid("the copy size is not a multiple of the format's block size");
  Extent3d virt = mip_extent(td, t.mip_level);
  uint32_t phys_w = (virt.width + bw - 1) / bw * bw, phys_h = (virt.height + bh - 1) / bh * bh;
  uint32_t depth = td.dimension == TextureDimension::D3 ? virt.depth_or_array_layers : td.size.depth_or_array_layers;
  if (uint64_t(t.origin.x) + size.width > phys_w || uint64_t(t.origin.y) + size.height > phys_h ||
      uint64_t(t.origin.z) + size.depth_or_array_layers > depth)
    return invalid("the copy region (" + num(t.origin.x) + ", " + num(t.origin.y) + ", " + num(t.origin.z) + ") + (" +
                   num(size.width) + " x " + num(size.height) + " x " + num(size.depth_or_array_layers) +
                   ") is outside mip level " + num(t.mip_level) + " of texture " + quoted(td.label) + " (" +
                   num(virt.width) + " x " + num(virt.height) + " x " + num(depth) + ")");
  uint32_t blocks_w = size.width / bw, blocks_h = size.height / bh;
  uint64_t last_row = uint64_t(blocks_w) * *bs;
  if (layout.bytes_per_row) {
    if (*layout.bytes_per_row % row_align)
      return invalid("bytes per row " + num(*layout.bytes_per_row) + " is not a multiple of " + num(row_align));
    if (*layout.bytes_per_row < last_row && size.height > 0 && size.depth_or_array_layers > 0)
      return invalid("bytes per row " + num(*layout.bytes_per_row) + " is less than a row of the copy (" +
                     num(last_row) + ")");
  } else if (blocks_h > 1 || size.depth_or_array_layers > 1) {
    return invalid("bytes per row must be given when the copy has more than one row");
  }
  if (layout.rows_per_image) {
    if (*layout.rows_per_image < blocks_h)
      return invalid("rows per image " + num(*layout.rows_per_image) + " is less than the copy's rows");
  } else if (size.depth_or_array_layers > 1) {
    return invalid("rows per image must be given when the copy has more than one image");
  }
  TexelCopyPlan plan;
  plan.block_size = *bs;
  plan.bytes_per_row = layout.bytes_per_row.value_or(static_cast<uint32_t>(last_row));
  plan.rows_per_image = layout.rows_per_image.value_or(blocks_h);
  uint64_t bpr = plan.bytes_per_row, rpi = plan.rows_per_image;
  plan.empty = size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0;
  plan.required = plan.empty ? 0 : bpr * rpi * (size.depth_or_array_layers - 1) + bpr * (blocks_h - 1) + last_row;
  bool queue_write = row_align == 1;  // staged and repacked: no alignment on the caller's bytes
  if (!queue_write && layout.offset % *bs)
    return invalid("the buffer offset " + num(layout.offset) + " is not a multiple of the block size " + num(*bs));
  if (!queue_write && (info.has_depth || info.has_stencil) && layout.offset % 4)
    return invalid("the buffer offset " + num(layout.offset) + " of a depth or stencil copy is not a multiple of 4");
  if (layout.offset > buffer_size || plan.required > buffer_size - layout.offset)
    return invalid("the copy needs " + num(plan.required) + " bytes from offset " + num(layout.offset) +
                   " but the buffer has " + num(buffer_size));
  if (!queue_write && bpr % *bs) return invalid("bytes per row " + num(bpr) + " is not a multiple of the block size");
  // Compressed mips smaller than a block copy their real size.
  plan.width = std::min(size.width, virt.width > t.origin.x ? virt.width - t.origin.x : 0);
  plan.height = std::min(size.height, virt.height > t.origin.y ? virt.height - t.origin.y : 0);
  if (plan.width == 0 || plan.height == 0) plan.empty = true;
  return plan;
}

namespace {

// Copies write the depth aspect of Depth16Unorm only.
bool depth_unwritable(const TextureCopyFacts& t) {
  auto f = t.texture->format;
  return format_info(f).has_depth && t.aspect != TextureAspect::StencilOnly && f != TextureFormat::Depth16Unorm;
}

}  // namespace

Checked<TexelCopyPlan> buffer_to_texture(const std::optional<BufferFacts>& buffer, const TexelCopyBufferLayout& layout,
                                         const TextureCopyFacts& dst, Extent3d size) {
  if (!buffer || buffer->destroyed) return invalid("the buffer is invalid or destroyed");
  if (!contains(buffer->usage, BufferUsages::COPY_SRC))
    return invalid("buffer " + quoted(buffer->label) + " lacks the COPY_SRC usage");
  if (dst.texture && !contains(dst.texture->usage, TextureUsages::COPY_DST))
    return invalid("texture " + quoted(dst.texture->label) + " lacks the COPY_DST usage");
  if (dst.texture && depth_unwritable(dst))
    return invalid(std::string("the depth aspect of format ") + format_info(dst.texture->format).name +
                   " cannot be written by a copy");
  return texel_copy(dst, layout, buffer->size, size, COPY_BYTES_PER_ROW_ALIGNMENT);
}

Checked<TexelCopyPlan> texture_to_buffer(const TextureCopyFacts& src, const std::optional<BufferFacts>& buffer,
                                         const TexelCopyBufferLayout& layout, Extent3d size) {
  if (!buffer || buffer->destroyed) return invalid("the buffer is invalid or destroyed");
  if (!contains(buffer->usage, BufferUsages::COPY_DST))
    return invalid("buffer " + quoted(buffer->label) + " lacks the COPY_DST usage");
  if (src.texture && !contains(src.texture->usage, TextureUsages::COPY_SRC))
    return invalid("texture " + quoted(src.texture->label) + " lacks the COPY_SRC usage");
  return texel_copy(src, layout, buffer->size, size, COPY_BYTES_PER_ROW_ALIGNMENT);
}

Checked<TexelCopyPlan> texture_write(const TextureCopyFacts& dst, uint64_t data_size,
                                     const TexelCopyBufferLayout& layout, Extent3d size) {
  if (dst.texture && !contains(dst.texture->usage, TextureUsages::COPY_DST))
    return invalid("texture " + quoted(dst.texture->label) + " lacks the COPY_DST usage");
  if (dst.texture && depth_unwritable(dst))
    return invalid(std::string("the depth aspect of format ") + format_info(dst.texture->format).name +
                   " cannot be written");
  return texel_copy(dst, layout, data_size, size, 1);
}

Check texture_copy(const TextureCopyFacts& src, const TextureCopyFacts& dst, Extent3d size, bool same_texture) {
  if (!src.texture || !dst.texture) return invalid("a texture is invalid");
  if (src.destroyed || dst.destroyed) return invalid("a texture is destroyed");
  const auto &s = *src.texture, &d = *dst.texture;
  if (!contains(s.usage, TextureUsages::COPY_SRC))
    return invalid("texture " + quoted(s.label) + " lacks the COPY_SRC usage");
  if (!contains(d.usage, TextureUsages::COPY_DST))
    return invalid("texture " + quoted(d.label) + " lacks the COPY_DST usage");
  if (remove_srgb_suffix(s.format) != remove_srgb_suffix(d.format))
    return invalid(std::string("formats ") + format_info(s.format).name + " and " + format_info(d.format).name +
                   " are not copy-compatible");
  if (s.sample_count != d.sample_count) return invalid("the sample counts differ");
  if (src.mip_level >= s.mip_level_count || dst.mip_level >= d.mip_level_count)
    return invalid("a mip level does not exist");
  const auto& info = format_info(s.format);
  uint32_t bw = info.block_width, bh = info.block_height;
  if (size.width % bw || size.height % bh) return invalid("the copy size is not a multiple of the block size");
  auto in_bounds = [&](const TextureCopyFacts& c) {
    const auto& t = *c.texture;
    Extent3d v = mip_extent(t, c.mip_level);
    uint32_t pw = (v.width + bw - 1) / bw * bw, ph = (v.height + bh - 1) / bh * bh;
    uint32_t depth = t.dimension == TextureDimension::D3 ? v.depth_or_array_layers : t.size.depth_or_array_layers;
    return uint64_t(c.origin.x) + size.width <= pw && uint64_t(c.origin.y) + size.height <= ph &&
           uint64_t(c.origin.z) + size.depth_or_array_layers <= depth && c.origin.x % bw == 0 && c.origin.y % bh == 0;
  };
  if (!in_bounds(src)) return invalid("the source region is outside texture " + quoted(s.label));
  if (!in_bounds(dst)) return invalid("the destination region is outside texture " + quoted(d.label));
  if (same_texture && src.mip_level == dst.mip_level &&
      std::max(src.origin.z, dst.origin.z) < std::min(src.origin.z, dst.origin.z) + size.depth_or_array_layers)
    return invalid("source and destination overlap");
  return {};
}

Checked<uint64_t> buffer_clear(const std::optional<BufferFacts>& buffer, uint64_t offset,
                               std::optional<uint64_t> size) {
  if (!buffer || buffer->destroyed) return invalid("the buffer is invalid or destroyed");
  const auto& b = *buffer;
  if (!contains(b.usage, BufferUsages::COPY_DST))
    return invalid("buffer " + quoted(b.label) + " lacks the COPY_DST usage");
  uint64_t sz = size.value_or(offset <= b.size ? b.size - offset : 0);
  if (offset % 4 || sz % 4) return invalid("offset and size must be multiples of 4");
  if (offset > b.size || sz > b.size - offset) return invalid("the range is past the end of buffer " + quoted(b.label));
  return sz;
}

Check buffer_write(const std::optional<BufferFacts>& buffer, uint64_t offset, uint64_t size) {
  if (!buffer) return invalid("the buffer is invalid");
  const auto& b = *buffer;
  if (b.destroyed) return invalid("buffer " + quoted(b.label) + " is destroyed");
  if (b.map_state != MapState::Unmapped)
    return invalid("buffer " + quoted(b.label) + " is mapped or has a mapping pending");
  if (!contains(b.usage, BufferUsages::COPY_DST))
    return invalid("buffer " + quoted(b.label) + " lacks the COPY_DST usage");
  if (offset % 4 || size % 4)
    return invalid("offset " + num(offset) + " and size " + num(size) + " must be multiples of 4");
  if (offset > b.size || size > b.size - offset)
    return invalid("range " + num(offset) + ".." + num(offset + size) + " is past the end of buffer " +
                   quoted(b.label) + " of size " + num(b.size));
  return {};
}

// ---------------------------------------------------------------- mapping

Checked<uint64_t> map_request(const MapFacts& m, MapModes mode, uint64_t offset, std::optional<uint64_t> size) {
  const auto& b = m.buffer;
  uint64_t sz = size ? *size : (offset <= b.size ? b.size - offset : 0);
  if (m.invalid) return invalid("Buffer " + quoted(b.label) + " is invalid");
  if (b.destroyed) return invalid("Buffer " + quoted(b.label) + " is destroyed");
  if (m.state != MapState::Unmapped)
    return invalid("Buffer " + quoted(b.label) + " is already mapped or has a mapping pending");
  if (offset % 8 != 0) return invalid("Map offset " + num(offset) + " is not a multiple of 8");
  if (sz % 4 != 0) return invalid("Map size " + num(sz) + " is not a multiple of 4");
  if (offset > b.size || sz > b.size - offset)
    return invalid("Map range " + num(offset) + ".." + num(offset + sz) + " is out of the bounds of buffer " +
                   quoted(b.label) + " of size " + num(b.size));
  if (mode != MapModes::READ && mode != MapModes::WRITE)
    return invalid("Map mode must be exactly one of READ and WRITE");
  if (mode == MapModes::READ && !contains(b.usage, BufferUsages::MAP_READ))
    return invalid("Buffer " + quoted(b.label) + " is not mappable for reading: its usage lacks MAP_READ");
  if (mode == MapModes::WRITE && !contains(b.usage, BufferUsages::MAP_WRITE))
    return invalid("Buffer " + quoted(b.label) + " is not mappable for writing: its usage lacks MAP_WRITE");
  if (!m.host_visible) return invalid("Buffer " + quoted(b.label) + " has no host-visible memory");
  return sz;
}

Checked<uint64_t> mapped_range(std::string_view label, MapState state, uint64_t map_offset, uint64_t map_size,
                               std::span<const MappedSpan> handed_out, uint64_t offset, std::optional<uint64_t> size) {
  uint64_t end = map_offset + map_size;
  uint64_t sz = size ? *size : (offset <= end ? end - offset : 0);
  if (state != MapState::Mapped) return invalid("Buffer " + quoted(label) + " is not mapped");
  if (offset % 8 != 0)
    return invalid("Range offset " + num(offset) + " of buffer " + quoted(label) + " is not a multiple of 8");
  if (sz % 4 != 0) return invalid("Range size " + num(sz) + " of buffer " + quoted(label) + " is not a multiple of 4");
  if (offset < map_offset || offset > end || sz > end - offset)
    return invalid("Range " + num(offset) + ".." + num(offset + sz) + " is outside the mapped range of buffer " +
                   quoted(label));
  // Two spans over the same bytes would let one write under the other's reader; empty ones share none.
  for (const MappedSpan& h : handed_out)
    if (std::max(offset, h.offset) < std::min(offset + sz, h.offset + h.size))
      return invalid("Range " + num(offset) + ".." + num(offset + sz) + " overlaps range " + num(h.offset) + ".." +
                     num(h.offset + h.size) + " of buffer " + quoted(label) + " handed out before");
  return sz;
}

}  // namespace gpu::validation
