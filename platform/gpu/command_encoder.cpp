// Command encoders: copies, clears, query resolves, debug groups.

#include <algorithm>
#include <cstring>

#include "gpu/internal.hpp"
#include "gpu/validation.hpp"
#include "gpu/encoder.hpp"

namespace gpu {
namespace detail {

CommandBufferImpl::~CommandBufferImpl() {
  if (!submitted && slot.pool) {
    vkResetCommandPool(device->dev, slot.pool, 0);
    std::lock_guard lk(device->pool_mutex);
    device->free_cmds.push_back(slot);
  }
}

// Validates a buffer <-> texture copy and builds its Vulkan region. `row_align` is 256 for
// encoder copies and 1 for queue writes.
std::optional<std::string> plan_texel_copy(const TexelCopyTextureInfo& t, const TexelCopyBufferLayout& layout,
                                           uint64_t buffer_size, Extent3d size, uint32_t row_align,
                                           VkBufferImageCopy& region, uint64_t& required, bool& empty) {
  if (!t.texture.valid()) return std::string("the texture is invalid");
  const auto& tex = *impl_of(t.texture);
  if (tex.destroyed) return "texture " + quoted(tex.desc.label) + " is destroyed";
  const auto& td = tex.desc;
  const auto& info = format_info(td.format);
  if (t.mip_level >= td.mip_level_count)
    return "mip level " + num(t.mip_level) + " does not exist in texture " + quoted(td.label);
  if (td.sample_count != 1) return "texture " + quoted(td.label) + " is multisampled and cannot be copied";
  auto bs = block_copy_size(td.format, t.aspect);
  if (!bs) return std::string("the selected aspect of format ") + info.name + " cannot be copied";
  uint32_t bw = info.block_width, bh = info.block_height;
  if (t.origin.x % bw || t.origin.y % bh) return std::string("the copy origin is not aligned to the format's blocks");
  if (size.width % bw || size.height % bh)
    return std::string("the copy size is not a multiple of the format's block size");
  Extent3d virt = tex.mip_size(t.mip_level);
  uint32_t phys_w = (virt.width + bw - 1) / bw * bw, phys_h = (virt.height + bh - 1) / bh * bh;
  uint32_t depth = td.dimension == TextureDimension::D3 ? virt.depth_or_array_layers : td.size.depth_or_array_layers;
  if (uint64_t(t.origin.x) + size.width > phys_w || uint64_t(t.origin.y) + size.height > phys_h ||
      uint64_t(t.origin.z) + size.depth_or_array_layers > depth)
    return "the copy region (" + num(t.origin.x) + ", " + num(t.origin.y) + ", " + num(t.origin.z) + ") + (" +
           num(size.width) + " x " + num(size.height) + " x " + num(size.depth_or_array_layers) +
           ") is outside mip level " + num(t.mip_level) + " of texture " + quoted(td.label) + " (" + num(virt.width) +
           " x " + num(virt.height) + " x " + num(depth) + ")";
  uint32_t blocks_w = size.width / bw, blocks_h = size.height / bh;
  uint64_t last_row = uint64_t(blocks_w) * *bs;
  if (layout.bytes_per_row) {
    if (*layout.bytes_per_row % row_align)
      return "bytes per row " + num(*layout.bytes_per_row) + " is not a multiple of " + num(row_align);
    if (*layout.bytes_per_row < last_row && size.height > 0 && size.depth_or_array_layers > 0)
      return "bytes per row " + num(*layout.bytes_per_row) + " is less than a row of the copy (" + num(last_row) + ")";
  } else if (blocks_h > 1 || size.depth_or_array_layers > 1) {
    return std::string("bytes per row must be given when the copy has more than one row");
  }
  if (layout.rows_per_image) {
    if (*layout.rows_per_image < blocks_h)
      return "rows per image " + num(*layout.rows_per_image) + " is less than the copy's rows";
  } else if (size.depth_or_array_layers > 1) {
    return std::string("rows per image must be given when the copy has more than one image");
  }
  uint64_t bpr = layout.bytes_per_row.value_or(static_cast<uint32_t>(last_row));
  uint64_t rpi = layout.rows_per_image.value_or(blocks_h);
  empty = size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0;
  required = empty ? 0 : bpr * rpi * (size.depth_or_array_layers - 1) + bpr * (blocks_h - 1) + last_row;
  bool queue_write = row_align == 1;  // staged and repacked: no alignment on the caller's bytes
  if (!queue_write && layout.offset % *bs)
    return "the buffer offset " + num(layout.offset) + " is not a multiple of the block size " + num(*bs);
  if (!queue_write && (info.has_depth || info.has_stencil) && layout.offset % 4)
    return "the buffer offset " + num(layout.offset) + " of a depth or stencil copy is not a multiple of 4";
  if (layout.offset > buffer_size || required > buffer_size - layout.offset)
    return "the copy needs " + num(required) + " bytes from offset " + num(layout.offset) + " but the buffer has " +
           num(buffer_size);
  if (!queue_write && bpr % *bs) return "bytes per row " + num(bpr) + " is not a multiple of the block size";

  region = {};
  region.bufferOffset = layout.offset;
  region.bufferRowLength = static_cast<uint32_t>(bpr / *bs * bw);
  region.bufferImageHeight = static_cast<uint32_t>(rpi * bh);
  region.imageSubresource.aspectMask = vk_select_aspects(td.format, t.aspect);
  region.imageSubresource.mipLevel = t.mip_level;
  // Compressed mips smaller than a block copy their real size.
  uint32_t w = std::min(size.width, virt.width > t.origin.x ? virt.width - t.origin.x : 0);
  uint32_t h = std::min(size.height, virt.height > t.origin.y ? virt.height - t.origin.y : 0);
  if (td.dimension == TextureDimension::D3) {
    region.imageSubresource.baseArrayLayer = 0;
    region.imageSubresource.layerCount = 1;
    region.imageOffset = {int32_t(t.origin.x), int32_t(t.origin.y), int32_t(t.origin.z)};
    region.imageExtent = {w, h, size.depth_or_array_layers};
  } else {
    region.imageSubresource.baseArrayLayer = t.origin.z;
    region.imageSubresource.layerCount = std::max(1u, size.depth_or_array_layers);
    region.imageOffset = {int32_t(t.origin.x), int32_t(t.origin.y), 0};
    region.imageExtent = {w, td.dimension == TextureDimension::D1 ? 1 : h, 1};
  }
  if (w == 0 || h == 0) empty = true;
  return std::nullopt;
}

}  // namespace detail

using namespace detail;

template class Handle<detail::EncoderImpl>;

// ---------------------------------------------------------------- encoder

CommandEncoder Device::create_command_encoder(std::string label) const {
  auto e = std::make_shared<EncoderImpl>();
  e->device = impl_of(*this);
  e->label = std::move(label);
  e->slot = impl_of(*this)->acquire_cmd();
  e->cmd = e->slot.cmd;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(e->cmd, &bi);
  full_barrier(e->cmd);  // orders against everything submitted before
  return wrap<CommandEncoder>(e);
}

CommandBuffer CommandEncoder::finish() {
  auto& e = *impl_of(*this);
  auto cb = std::make_shared<CommandBufferImpl>();
  cb->device = e.device;
  if (e.state == EncoderImpl::State::InRender || e.state == EncoderImpl::State::InCompute) {
    e.fail("finish: a pass is still open");
    if (e.state == EncoderImpl::State::InRender) vkCmdEndRendering(e.cmd);  // keeps the recording well-formed
    e.state = EncoderImpl::State::Open;
  }
  if (e.state == EncoderImpl::State::Finished) e.fail("finish: the encoder is already finished");
  if (e.debug_depth != 0) e.fail("finish: " + num(e.debug_depth) + " debug group(s) were not popped");
  if (e.state != EncoderImpl::State::Finished) {
    vkEndCommandBuffer(e.cmd);
    e.state = EncoderImpl::State::Finished;
    cb->slot = e.slot;
    e.slot = {};
  }
  cb->refs = std::move(e.refs);
  cb->buffers = std::move(e.buffers);
  cb->textures = std::move(e.textures);
  if (e.error) {
    cb->error = "Command encoder " + quoted(e.label) + ": " + *e.error;
    e.device->validation(*cb->error);
  }
  return wrap<CommandBuffer>(cb);
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst,
                                           uint64_t dst_offset, uint64_t size) {
  auto& e = *impl_of(*this);
  const char* what = "copy_buffer_to_buffer";
  if (!e.open(what)) return;
  if (!src.valid() || !dst.valid()) return e.fail(std::string(what) + ": a buffer is invalid");
  auto &s = *impl_of(src), &d = *impl_of(dst);
  if (s.destroyed || d.destroyed) return e.fail(std::string(what) + ": a buffer is destroyed");
  if (auto r =
          validation::buffer_copy({s.label, s.size, s.usage}, src_offset, {d.label, d.size, d.usage}, dst_offset, size);
      r.is_err())
    return e.fail(std::string(what) + ": " + r.error().message);
  if (&s == &d) return e.fail(std::string(what) + ": source and destination are the same buffer");
  e.keep(impl_of(src));
  e.keep(impl_of(dst));
  if (size == 0) return;
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(e.cmd, s.buffer, d.buffer, 1, &region);
  full_barrier(e.cmd);
}

void CommandEncoder::copy_buffer_to_texture(const TexelCopyBufferInfo& src, const TexelCopyTextureInfo& dst,
                                            Extent3d size) {
  auto& e = *impl_of(*this);
  const char* what = "copy_buffer_to_texture";
  if (!e.open(what)) return;
  if (!src.buffer.valid() || impl_of(src.buffer)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  if (!contains(impl_of(src.buffer)->usage, BufferUsages::COPY_SRC))
    return e.fail(std::string(what) + ": buffer " + quoted(impl_of(src.buffer)->label) + " lacks the COPY_SRC usage");
  if (dst.texture.valid() && !contains(impl_of(dst.texture)->desc.usage, TextureUsages::COPY_DST))
    return e.fail(std::string(what) + ": texture " + quoted(impl_of(dst.texture)->desc.label) +
                  " lacks the COPY_DST usage");
  if (dst.texture.valid()) {
    auto f = impl_of(dst.texture)->desc.format;
    const auto& info = format_info(f);
    if (info.has_depth && (dst.aspect != TextureAspect::StencilOnly) && f != TextureFormat::Depth16Unorm)
      return e.fail(std::string(what) + ": the depth aspect of format " + info.name + " cannot be written by a copy");
  }
  VkBufferImageCopy region;
  uint64_t required = 0;
  bool empty = false;
  if (auto err = plan_texel_copy(dst, src.layout, impl_of(src.buffer)->size, size, COPY_BYTES_PER_ROW_ALIGNMENT, region,
                                 required, empty))
    return e.fail(std::string(what) + ": " + *err);
  e.keep(impl_of(src.buffer));
  e.keep(impl_of(dst.texture));
  if (empty) return;
  vkCmdCopyBufferToImage(e.cmd, impl_of(src.buffer)->buffer, impl_of(dst.texture)->image, VK_IMAGE_LAYOUT_GENERAL, 1,
                         &region);
  full_barrier(e.cmd);
}

void CommandEncoder::copy_texture_to_buffer(const TexelCopyTextureInfo& src, const TexelCopyBufferInfo& dst,
                                            Extent3d size) {
  auto& e = *impl_of(*this);
  const char* what = "copy_texture_to_buffer";
  if (!e.open(what)) return;
  if (!dst.buffer.valid() || impl_of(dst.buffer)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  if (!contains(impl_of(dst.buffer)->usage, BufferUsages::COPY_DST))
    return e.fail(std::string(what) + ": buffer " + quoted(impl_of(dst.buffer)->label) + " lacks the COPY_DST usage");
  if (src.texture.valid() && !contains(impl_of(src.texture)->desc.usage, TextureUsages::COPY_SRC))
    return e.fail(std::string(what) + ": texture " + quoted(impl_of(src.texture)->desc.label) +
                  " lacks the COPY_SRC usage");
  VkBufferImageCopy region;
  uint64_t required = 0;
  bool empty = false;
  if (auto err = plan_texel_copy(src, dst.layout, impl_of(dst.buffer)->size, size, COPY_BYTES_PER_ROW_ALIGNMENT, region,
                                 required, empty))
    return e.fail(std::string(what) + ": " + *err);
  e.keep(impl_of(dst.buffer));
  e.keep(impl_of(src.texture));
  if (empty) return;
  vkCmdCopyImageToBuffer(e.cmd, impl_of(src.texture)->image, VK_IMAGE_LAYOUT_GENERAL, impl_of(dst.buffer)->buffer, 1,
                         &region);
  full_barrier(e.cmd);
}

void CommandEncoder::copy_texture_to_texture(const TexelCopyTextureInfo& src, const TexelCopyTextureInfo& dst,
                                             Extent3d size) {
  auto& e = *impl_of(*this);
  const char* what = "copy_texture_to_texture";
  if (!e.open(what)) return;
  if (!src.texture.valid() || !dst.texture.valid()) return e.fail(std::string(what) + ": a texture is invalid");
  auto &s = *impl_of(src.texture), &d = *impl_of(dst.texture);
  if (s.destroyed || d.destroyed) return e.fail(std::string(what) + ": a texture is destroyed");
  if (!contains(s.desc.usage, TextureUsages::COPY_SRC))
    return e.fail(std::string(what) + ": texture " + quoted(s.desc.label) + " lacks the COPY_SRC usage");
  if (!contains(d.desc.usage, TextureUsages::COPY_DST))
    return e.fail(std::string(what) + ": texture " + quoted(d.desc.label) + " lacks the COPY_DST usage");
  if (remove_srgb_suffix(s.desc.format) != remove_srgb_suffix(d.desc.format))
    return e.fail(std::string(what) + ": formats " + format_info(s.desc.format).name + " and " +
                  format_info(d.desc.format).name + " are not copy-compatible");
  if (s.desc.sample_count != d.desc.sample_count) return e.fail(std::string(what) + ": the sample counts differ");
  if (src.mip_level >= s.desc.mip_level_count || dst.mip_level >= d.desc.mip_level_count)
    return e.fail(std::string(what) + ": a mip level does not exist");
  const auto& info = format_info(s.desc.format);
  uint32_t bw = info.block_width, bh = info.block_height;
  if (size.width % bw || size.height % bh)
    return e.fail(std::string(what) + ": the copy size is not a multiple of the block size");
  auto in_bounds = [&](const TextureImpl& t, const TexelCopyTextureInfo& c) {
    Extent3d v = t.mip_size(c.mip_level);
    uint32_t pw = (v.width + bw - 1) / bw * bw, ph = (v.height + bh - 1) / bh * bh;
    uint32_t depth =
        t.desc.dimension == TextureDimension::D3 ? v.depth_or_array_layers : t.desc.size.depth_or_array_layers;
    return uint64_t(c.origin.x) + size.width <= pw && uint64_t(c.origin.y) + size.height <= ph &&
           uint64_t(c.origin.z) + size.depth_or_array_layers <= depth && c.origin.x % bw == 0 && c.origin.y % bh == 0;
  };
  if (!in_bounds(s, src))
    return e.fail(std::string(what) + ": the source region is outside texture " + quoted(s.desc.label));
  if (!in_bounds(d, dst))
    return e.fail(std::string(what) + ": the destination region is outside texture " + quoted(d.desc.label));
  if (&s == &d && src.mip_level == dst.mip_level &&
      std::max(src.origin.z, dst.origin.z) < std::min(src.origin.z, dst.origin.z) + size.depth_or_array_layers)
    return e.fail(std::string(what) + ": source and destination overlap");
  e.keep(impl_of(src.texture));
  e.keep(impl_of(dst.texture));
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  VkImageCopy region{};
  auto sub = [&](const TextureImpl& t, const TexelCopyTextureInfo& c, VkImageSubresourceLayers& l, VkOffset3D& o) {
    l.aspectMask = vk_select_aspects(t.desc.format, c.aspect);
    l.mipLevel = c.mip_level;
    if (t.desc.dimension == TextureDimension::D3) {
      l.baseArrayLayer = 0;
      l.layerCount = 1;
      o = {int32_t(c.origin.x), int32_t(c.origin.y), int32_t(c.origin.z)};
    } else {
      l.baseArrayLayer = c.origin.z;
      l.layerCount = size.depth_or_array_layers;
      o = {int32_t(c.origin.x), int32_t(c.origin.y), 0};
    }
  };
  sub(s, src, region.srcSubresource, region.srcOffset);
  sub(d, dst, region.dstSubresource, region.dstOffset);
  Extent3d sv = s.mip_size(src.mip_level);
  uint32_t w = std::min(size.width, sv.width - std::min(sv.width, src.origin.x));
  uint32_t h = std::min(size.height, sv.height - std::min(sv.height, src.origin.y));
  region.extent = {w, h, s.desc.dimension == TextureDimension::D3 ? size.depth_or_array_layers : 1};
  if (w == 0 || h == 0) return;
  vkCmdCopyImage(e.cmd, s.image, VK_IMAGE_LAYOUT_GENERAL, d.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  full_barrier(e.cmd);
}

void CommandEncoder::clear_buffer(const Buffer& buffer, uint64_t offset, std::optional<uint64_t> size) {
  auto& e = *impl_of(*this);
  const char* what = "clear_buffer";
  if (!e.open(what)) return;
  if (!buffer.valid() || impl_of(buffer)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  auto& b = *impl_of(buffer);
  if (!contains(b.usage, BufferUsages::COPY_DST))
    return e.fail(std::string(what) + ": buffer " + quoted(b.label) + " lacks the COPY_DST usage");
  uint64_t sz = size.value_or(offset <= b.size ? b.size - offset : 0);
  if (offset % 4 || sz % 4) return e.fail(std::string(what) + ": offset and size must be multiples of 4");
  if (offset > b.size || sz > b.size - offset)
    return e.fail(std::string(what) + ": the range is past the end of buffer " + quoted(b.label));
  e.keep(impl_of(buffer));
  if (sz == 0) return;
  vkCmdFillBuffer(e.cmd, b.buffer, offset, sz, 0);
  full_barrier(e.cmd);
}

void CommandEncoder::resolve_query_set(const QuerySet& set, uint32_t first, uint32_t count, const Buffer& dst,
                                       uint64_t dst_offset) {
  auto& e = *impl_of(*this);
  const char* what = "resolve_query_set";
  if (!e.open(what)) return;
  if (!set.valid()) return e.fail(std::string(what) + ": the query set is invalid");
  if (!dst.valid() || impl_of(dst)->destroyed)
    return e.fail(std::string(what) + ": the buffer is invalid or destroyed");
  auto& q = *impl_of(set);
  auto& b = *impl_of(dst);
  if (!contains(b.usage, BufferUsages::QUERY_RESOLVE))
    return e.fail(std::string(what) + ": buffer " + quoted(b.label) + " lacks the QUERY_RESOLVE usage");
  if (uint64_t(first) + count > q.desc.count)
    return e.fail(std::string(what) + ": queries " + num(first) + ".." + num(first + count) +
                  " are out of range for query set " + quoted(q.desc.label));
  if (dst_offset % 256)
    return e.fail(std::string(what) + ": the destination offset " + num(dst_offset) + " is not a multiple of 256");
  if (dst_offset > b.size || uint64_t(count) * 8 > b.size - dst_offset)
    return e.fail(std::string(what) + ": the results do not fit buffer " + quoted(b.label));
  e.refs.push_back(impl_of(set));
  e.keep(impl_of(dst));
  if (count == 0) return;
  // Unwritten queries resolve to zero; the queries are reset afterwards for their next use.
  vkCmdFillBuffer(e.cmd, b.buffer, dst_offset, uint64_t(count) * 8, 0);
  full_barrier(e.cmd);
  vkCmdCopyQueryPoolResults(e.cmd, q.pool, first, count, b.buffer, dst_offset, 8, VK_QUERY_RESULT_64_BIT);
  vkCmdResetQueryPool(e.cmd, q.pool, first, count);
  full_barrier(e.cmd);
}

void CommandEncoder::write_timestamp(const QuerySet& set, uint32_t index) {
  auto& e = *impl_of(*this);
  const char* what = "write_timestamp";
  if (!e.open(what)) return;
  if (!contains(e.device->features, Features::TIMESTAMP_QUERY_INSIDE_ENCODERS))
    return e.fail(std::string(what) + ": needs the TIMESTAMP_QUERY_INSIDE_ENCODERS feature");
  if (!e.check_query(what, set, index, QueryType::Timestamp)) return;
  vkCmdResetQueryPool(e.cmd, impl_of(set)->pool, index, 1);
  vkCmdWriteTimestamp2(e.cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, impl_of(set)->pool, index);
}

void CommandEncoder::push_debug_group(std::string_view label) {
  if (impl_of(*this)->open("push_debug_group")) impl_of(*this)->debug_push(label, impl_of(*this)->debug_depth);
}
void CommandEncoder::pop_debug_group() {
  if (impl_of(*this)->open("pop_debug_group"))
    impl_of(*this)->debug_pop(impl_of(*this)->debug_depth, "pop_debug_group");
}
void CommandEncoder::insert_debug_marker(std::string_view label) {
  if (impl_of(*this)->open("insert_debug_marker")) impl_of(*this)->debug_marker(label);
}

}  // namespace gpu
