// The WebGPU rules on copies, queue writes and buffer mapping.

#include <algorithm>
#include <optional>
#include <string>

#include "gpu/text.hpp"
#include "gpu/validation.hpp"
#include "quorvel_utils/checked.hpp"

namespace gpu::validation {
using detail::exact_sum;
using detail::num;
using detail::wide_num;
using detail::quoted;
using quorvel_utils::CheckedU64;
using quorvel_utils::range_within;

namespace {

// offset..offset+size, exact where the end passes 2^64.
std::string copy_range_text(uint64_t offset, uint64_t size) { return num(offset) + ".." + exact_sum(offset, size); }

// Whether a..a+a_size and b..b+b_size share an element; empty ranges share none.
bool spans_overlap(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
  // Without this test an empty range inside another would count as overlapping: a = 4 with size 0
  // against 0..8 has a distance of 4, which is less than 8.
  if (a_size == 0 || b_size == 0) return false;
  // Compares the distance between the starts with the size of the earlier range, so no end is
  // computed and nothing can overflow. 0..8 and 8..16 have a distance of 8, not less than 8, and
  // merely touch.
  return a <= b ? b - a < a_size : a - b < b_size;
}

// A mip level in whole blocks, and its depth or layer count: the room a copy region has.
struct CopyRoom {
  // The extent of the level before rounding. texel_copy needs it for its message and to cut the
  // plan back to real texels.
  Extent3d virt;
  uint64_t width, height, depth;
};
// Rounds the level up to whole blocks, because a block at the edge is stored in full even when the
// level ends inside it. A level 10 texels wide with 4 texel blocks has room for (10 + 3) / 4 * 4 =
// 12. The depth of a 3D texture comes from the level's own extent, while array layers are the same
// in number at each level.
CopyRoom copy_room(const TextureDescriptor& td, uint32_t mip) {
  const auto& info = format_info(td.format);
  Extent3d v = mip_extent(td, mip);
  auto round_up = [](uint64_t x, uint64_t b) { return (x + b - 1) / b * b; };
  return {v, round_up(v.width, info.block_width), round_up(v.height, info.block_height),
          td.dimension == TextureDimension::D3 ? v.depth_or_array_layers : td.size.depth_or_array_layers};
}

// Origin and size are in texels, compared with the rounded room. An empty region still needs an
// origin inside the room or exactly at its end.
bool fits_room(const CopyRoom& room, Origin3d o, Extent3d size) {
  return range_within(o.x, size.width, room.width) && range_within(o.y, size.height, room.height) &&
         range_within(o.z, size.depth_or_array_layers, room.depth);
}

// Depth, stencil and multisampled texels have no layout a part of a mip level could be cut
// from on every backend, so their copies take whole mip levels.
std::optional<std::string> partial_subresource(const TextureCopyFacts& t, Extent3d size) {
  const auto& td = *t.texture;
  const auto& info = format_info(td.format);
  bool depth_stencil = info.has_depth || info.has_stencil;
  // Colour textures with one sample leave here, so the rule below does not touch them.
  if (!depth_stencil && td.sample_count == 1) return std::nullopt;
  Extent3d m = mip_extent(td, t.mip_level);
  // The size is compared with the unrounded extent of the level, so for these textures an empty
  // width or height is refused as well.
  if (t.origin.x == 0 && t.origin.y == 0 && size.width == m.width && size.height == m.height) return std::nullopt;
  return std::string("a copy of ") + (depth_stencil ? "depth or stencil" : "multisampled") + " texture " +
         quoted(td.label) + " must cover all of mip level " + num(t.mip_level) + " (" + num(m.width) + " x " +
         num(m.height) + "), not (" + num(t.origin.x) + ", " + num(t.origin.y) + ") + (" + num(size.width) + " x " +
         num(size.height) + ")";
}

}  // namespace

Check buffer_copy(const BufferFacts& src, uint64_t src_offset, const BufferFacts& dst, uint64_t dst_offset,
                  uint64_t size) {
  if (!contains(src.usage, BufferUsages::COPY_SRC))
    return invalid("source buffer " + quoted(src.label) + " lacks the COPY_SRC usage");
  if (!contains(dst.usage, BufferUsages::COPY_DST))
    return invalid("destination buffer " + quoted(dst.label) + " lacks the COPY_DST usage");
  // A size of 0 passes, provided that both offsets are aligned and lie no further than the end of
  // their buffers.
  if (size % 4 || src_offset % 4 || dst_offset % 4) return invalid("offsets and size must be multiples of 4");
  if (!range_within(src_offset, size, src.size))
    return invalid("the source range " + copy_range_text(src_offset, size) + " is past the end of buffer " +
                   quoted(src.label) + " of size " + num(src.size));
  if (!range_within(dst_offset, size, dst.size))
    return invalid("the destination range " + copy_range_text(dst_offset, size) + " is past the end of buffer " +
                   quoted(dst.label) + " of size " + num(dst.size));
  return {};
}

// The common core of the three copies between linear bytes and a texture. It checks the texture
// side first, then the layout of the bytes, then whether the bytes needed fit buffer_size, and
// fills in the plan at the end. A row_align of 1 marks a queue write. Usages are left to the
// callers, which know the direction of the copy.
Checked<TexelCopyPlan> texel_copy(const TextureCopyFacts& t, const TexelCopyBufferLayout& layout, uint64_t buffer_size,
                                  Extent3d size, uint32_t row_align) {
  if (!t.texture) return invalid("the texture is invalid");
  const auto& td = *t.texture;
  if (t.destroyed) return invalid("texture " + quoted(td.label) + " is destroyed");
  const auto& info = format_info(td.format);
  // Must come before the level's extent is asked for below, which needs a level that exists.
  if (t.mip_level >= td.mip_level_count)
    return invalid("mip level " + num(t.mip_level) + " does not exist in texture " + quoted(td.label));
  if (td.sample_count != 1) return invalid("texture " + quoted(td.label) + " is multisampled and cannot be copied");
  // The byte size of a block depends on the aspect as well as the format. An empty result means
  // that this aspect has no form in which it can be copied to or from bytes.
  auto bs = block_copy_size(td.format, t.aspect);
  if (!bs) return invalid(std::string("the selected aspect of format ") + info.name + " cannot be copied");
  uint32_t bw = info.block_width, bh = info.block_height;
  if (t.origin.x % bw || t.origin.y % bh) return invalid("the copy origin is not aligned to the format's blocks");
  if (size.width % bw || size.height % bh) return invalid("the copy size is not a multiple of the format's block size");
  // Multisampled textures were refused above, so at this point the whole level rule can fail for
  // depth and stencil formats alone.
  if (auto partial = partial_subresource(t, size)) return invalid(*partial);
  const CopyRoom room = copy_room(td, t.mip_level);
  const Extent3d virt = room.virt;
  if (!fits_room(room, t.origin, size))
    return invalid("the copy region (" + num(t.origin.x) + ", " + num(t.origin.y) + ", " + num(t.origin.z) + ") + (" +
                   num(size.width) + " x " + num(size.height) + " x " + num(size.depth_or_array_layers) +
                   ") is outside mip level " + num(t.mip_level) + " of texture " + quoted(td.label) + " (" +
                   num(virt.width) + " x " + num(virt.height) + " x " + num(room.depth) + ")");
  // The size was found to be a multiple of the block size, so these divisions are exact. From here
  // on rows and columns count blocks, not texels.
  const uint64_t blocks_w = size.width / bw, blocks_h = size.height / bh, layers = size.depth_or_array_layers;
  // The bytes a row really holds, without padding: 64 texels of a format with 1 x 1 blocks of 4
  // bytes give 256.
  const uint64_t last_row = blocks_w * *bs;
  // Empty copies are held to the same layout rules as any other.
  if (layout.bytes_per_row) {
    if (*layout.bytes_per_row % row_align)
      return invalid("bytes per row " + num(*layout.bytes_per_row) + " is not a multiple of " + num(row_align));
    if (*layout.bytes_per_row < last_row)
      return invalid("bytes per row " + num(*layout.bytes_per_row) + " is less than a row of the copy (" +
                     num(last_row) + ")");
  } else if (blocks_h > 1 || layers > 1) {
    // One row in one image has no next row to find, so it may leave the pitch out.
    return invalid("bytes per row must be given when the copy has more than one row");
  }
  if (layout.rows_per_image) {
    // Rows here are rows of blocks: a copy 16 texels high with 4 texel blocks needs at least 4.
    if (*layout.rows_per_image < blocks_h)
      return invalid("rows per image " + num(*layout.rows_per_image) + " is less than the copy's rows");
  } else if (layers > 1) {
    return invalid("rows per image must be given when the copy has more than one image");
  }
  // A pitch left out is multiplied by zero only.
  const uint64_t bpr = layout.bytes_per_row.value_or(0), rpi = layout.rows_per_image.value_or(0);
  // One formula is run with two number types: CheckedU64 decides whether the copy fits, and the
  // 128-bit run gives the error text a figure even where 64 bits are too few. Keeping it in one
  // lambda stops the two from drifting apart.
  auto bytes_in_copy = [&](auto zero) {
    using T = decltype(zero);
    T r = zero;
    if (layers > 0) {
      // Images before the last one count with their full pitch. With bytes per row 256, rows per
      // image 4, 2 layers, 4 rows and 64 bytes in a row this gives 256 * 4 * 1 = 1024.
      r = T(bpr) * T(rpi) * T(layers - 1);
      // The last image ends with its last row, and that row without padding, so the buffer need
      // not hold the rest of the pitch. The example continues with 256 * 3 + 64 = 832, for a total
      // of 1856 bytes.
      if (blocks_h > 0) r = r + T(bpr) * T(blocks_h - 1) + T(last_row);
    }
    return r;
  };
  const CheckedU64 required = bytes_in_copy(CheckedU64{});
  bool queue_write = row_align == 1;  // staged and repacked: no alignment on the caller's bytes
  if (!queue_write && layout.offset % *bs)
    return invalid("the buffer offset " + num(layout.offset) + " is not a multiple of the block size " + num(*bs));
  if (!queue_write && (info.has_depth || info.has_stencil) && layout.offset % 4)
    return invalid("the buffer offset " + num(layout.offset) + " of a depth or stencil copy is not a multiple of 4");
  // fits() has to be tested first, since the value is read from required straight after it. The
  // same value is read again for the plan, which is sound because this return has dealt with a
  // total that does not fit.
  if (!required.fits() || !range_within(layout.offset, *required.get(), buffer_size))
    return invalid("the copy needs " + wide_num(bytes_in_copy(static_cast<unsigned __int128>(0))) +
                   " bytes from offset " + num(layout.offset) + " but the buffer has " + num(buffer_size));
  TexelCopyPlan plan;
  plan.block_size = *bs;
  // The plan carries usable pitches even where the caller gave none. A missing one was allowed
  // just for a single row or image, so the tight value describes the same bytes.
  plan.bytes_per_row = layout.bytes_per_row ? bpr : last_row;
  plan.rows_per_image = layout.rows_per_image ? rpi : blocks_h;
  plan.required = *required.get();
  if (!queue_write && plan.bytes_per_row % *bs)
    return invalid("bytes per row " + num(plan.bytes_per_row) + " is not a multiple of the block size");
  // Compressed mips smaller than a block copy their real size.
  plan.width = std::min(size.width, virt.width > t.origin.x ? virt.width - t.origin.x : 0);
  // The comparison guards the unsigned subtraction. An empty copy may start at the end of the
  // rounded room, such as 12 in a level that is 10 high, and then gets 0 instead of a wrapped
  // value. A 4 x 4 copy into a 2 x 2 level is planned as 2 x 2.
  plan.height = std::min(size.height, virt.height > t.origin.y ? virt.height - t.origin.y : 0);
  // Tells the caller that there is nothing to copy. Such a copy has still passed the rules above,
  // so empty is a result and not an error.
  plan.empty = plan.width == 0 || plan.height == 0 || layers == 0;
  return plan;
}

namespace {

// Copies write the depth aspect of Depth16Unorm only.
bool depth_unwritable(const TextureCopyFacts& t) {
  // Reads the texture without a test, so callers check the pointer first. The aspect All counts as
  // touching depth, which leaves StencilOnly as the way to write to a format that has both.
  auto f = t.texture->format;
  return format_info(f).has_depth && t.aspect != TextureAspect::StencilOnly && f != TextureFormat::Depth16Unorm;
}

}  // namespace

// Checks the buffer and the direction, then leaves the rest to texel_copy. A null texture skips
// the two texture tests here, because texel_copy is the one to report it.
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

// The mirror of buffer_to_texture, with the usages swapped. The rule on writing depth has no place
// here, as the texture is only read; block_copy_size decides which aspects can be read out.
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
  // The caller's data takes the part of the buffer, so data_size is the bound and layout.offset
  // counts from the start of that data. The 1 lets any row pitch through and turns off the offset
  // alignment rules in texel_copy.
  return texel_copy(dst, layout, data_size, size, 1);
}

namespace {

// Single bits, so that the aspects of a format can be joined into one set and compared as a whole.
constexpr unsigned kColorAspect = 1, kDepthAspect = 2, kStencilAspect = 4;

unsigned copy_aspects_of(TextureFormat f) {
  const auto& info = format_info(f);
  unsigned all = (info.has_depth ? kDepthAspect : 0u) | (info.has_stencil ? kStencilAspect : 0u);
  // The result is never 0. texture_copy relies on this, since a selection of 0 then always differs
  // from the format's set.
  return all ? all : kColorAspect;
}

// The aspect is masked with what the format has. DepthOnly on a format with depth and stencil
// gives 2 out of 6, on a format with just depth it gives the full set, and on a colour format it
// gives 0.
unsigned copy_aspects_selected(TextureFormat f, TextureAspect aspect) {
  unsigned all = copy_aspects_of(f);
  switch (aspect) {
    case TextureAspect::All: return all;
    case TextureAspect::DepthOnly: return all & kDepthAspect;
    case TextureAspect::StencilOnly: return all & kStencilAspect;
    default: return 0;
  }
}

}  // namespace

// Checks both sides and then their relation. Facts alone do not show whether both name one
// texture, so the caller says so through same_texture. With it set on a 2D array and equal mip
// levels, copying 2 layers from layer 0 to layer 2 passes, while 3 layers would share layer 2 and
// are refused.
Check texture_copy(const TextureCopyFacts& src, const TextureCopyFacts& dst, Extent3d size, bool same_texture) {
  if (!src.texture || !dst.texture) return invalid("a texture is invalid");
  if (src.destroyed || dst.destroyed) return invalid("a texture is destroyed");
  const auto &s = *src.texture, &d = *dst.texture;
  if (!contains(s.usage, TextureUsages::COPY_SRC))
    return invalid("texture " + quoted(s.label) + " lacks the COPY_SRC usage");
  if (!contains(d.usage, TextureUsages::COPY_DST))
    return invalid("texture " + quoted(d.label) + " lacks the COPY_DST usage");
  // Formats that differ only in being sRGB or not hold the same bits, so a copy between them is
  // allowed and converts nothing.
  if (remove_srgb_suffix(s.format) != remove_srgb_suffix(d.format))
    return invalid(std::string("formats ") + format_info(s.format).name + " and " + format_info(d.format).name +
                   " are not copy-compatible");
  if (s.sample_count != d.sample_count) return invalid("the sample counts differ");
  if (src.mip_level >= s.mip_level_count || dst.mip_level >= d.mip_level_count)
    return invalid("a mip level does not exist");
  // Texture to texture copies take every aspect: a depth-stencil texture's depth cannot be
  // copied apart from its stencil, and a colour texture has nothing else.
  for (const TextureCopyFacts* c : {&src, &dst})
    if (copy_aspects_selected(c->texture->format, c->aspect) != copy_aspects_of(c->texture->format))
      return invalid(std::string("the ") + (c == &src ? "source" : "destination") +
                     " aspect must select all aspects of format " + format_info(c->texture->format).name);
  // The source's format can speak for both sides, because the two were found equal apart from sRGB
  // and so have the same block size.
  const auto& info = format_info(s.format);
  uint32_t bw = info.block_width, bh = info.block_height;
  if (size.width % bw || size.height % bh) return invalid("the copy size is not a multiple of the block size");
  // Both sides are tested, so for depth, stencil or multisampled textures the size must equal the
  // whole level in the source and in the destination.
  for (const TextureCopyFacts* c : {&src, &dst})
    if (auto partial = partial_subresource(*c, size)) return invalid(*partial);
  // Joins the alignment of the origin with the room of the level. An origin off the block grid is
  // therefore reported as a region outside the texture. copy_room needs existing mip levels, which
  // were checked above.
  auto in_bounds = [&](const TextureCopyFacts& c) {
    return c.origin.x % bw == 0 && c.origin.y % bh == 0 && fits_room(copy_room(*c.texture, c.mip_level), c.origin, size);
  };
  if (!in_bounds(src)) return invalid("the source region is outside texture " + quoted(s.label));
  if (!in_bounds(dst)) return invalid("the destination region is outside texture " + quoted(d.label));
  // A mip level of a 3D texture is one subresource, whatever slices the copy takes; array
  // layers are one each.
  if (same_texture && src.mip_level == dst.mip_level &&
      (s.dimension == TextureDimension::D3 ||
       spans_overlap(src.origin.z, size.depth_or_array_layers, dst.origin.z, size.depth_or_array_layers)))
    return invalid("source and destination overlap");
  return {};
}

// On success returns the number of bytes to clear, so the caller need not work out a missing size
// again.
Checked<uint64_t> buffer_clear(const std::optional<BufferFacts>& buffer, uint64_t offset,
                               std::optional<uint64_t> size) {
  if (!buffer || buffer->destroyed) return invalid("the buffer is invalid or destroyed");
  const auto& b = *buffer;
  if (!contains(b.usage, BufferUsages::COPY_DST))
    return invalid("buffer " + quoted(b.label) + " lacks the COPY_DST usage");
  // An offset past the end gives 0 here instead of a wrapped difference, and the range test below
  // then refuses it. A derived size must meet the multiple of 4 as well: offset 4 in a buffer of
  // 10 bytes leaves 6 and is refused.
  uint64_t sz = size.value_or(offset <= b.size ? b.size - offset : 0);
  if (offset % 4 || sz % 4) return invalid("offset and size must be multiples of 4");
  if (!range_within(offset, sz, b.size)) return invalid("the range is past the end of buffer " + quoted(b.label));
  return sz;
}

Check buffer_write(const std::optional<BufferFacts>& buffer, uint64_t offset, uint64_t size) {
  if (!buffer) return invalid("the buffer is invalid");
  const auto& b = *buffer;
  if (b.destroyed) return invalid("buffer " + quoted(b.label) + " is destroyed");
  // A pending mapping blocks the write just as a finished one does, since any state but Unmapped
  // is refused.
  if (b.map_state != MapState::Unmapped)
    return invalid("buffer " + quoted(b.label) + " is mapped or has a mapping pending");
  if (!contains(b.usage, BufferUsages::COPY_DST))
    return invalid("buffer " + quoted(b.label) + " lacks the COPY_DST usage");
  if (offset % 4 || size % 4)
    return invalid("offset " + num(offset) + " and size " + num(size) + " must be multiples of 4");
  if (!range_within(offset, size, b.size))
    return invalid("range " + copy_range_text(offset, size) + " is past the end of buffer " + quoted(b.label) +
                   " of size " + num(b.size));
  return {};
}

// ---------------------------------------------------------------- mapping

Checked<uint64_t> map_request(const MapFacts& m, MapModes mode, uint64_t offset, std::optional<uint64_t> size) {
  const auto& b = m.buffer;
  // A missing size means the rest of the buffer. Offsets past the end give 0 to avoid wrapping,
  // and are refused by the range test further down.
  uint64_t sz = size ? *size : (offset <= b.size ? b.size - offset : 0);
  // The state of the buffer is judged before the arguments, so a destroyed buffer is reported as
  // such even when the offset is also wrong.
  if (m.invalid) return invalid("Buffer " + quoted(b.label) + " is invalid");
  if (b.destroyed) return invalid("Buffer " + quoted(b.label) + " is destroyed");
  if (m.state != MapState::Unmapped)
    return invalid("Buffer " + quoted(b.label) + " is already mapped or has a mapping pending");
  // The offset has the stricter rule: offset 8 with size 4 passes, offset 4 with size 8 does not.
  if (offset % 8 != 0) return invalid("Map offset " + num(offset) + " is not a multiple of 8");
  if (sz % 4 != 0) return invalid("Map size " + num(sz) + " is not a multiple of 4");
  if (!range_within(offset, sz, b.size))
    return invalid("Map range " + copy_range_text(offset, sz) + " is out of the bounds of buffer " + quoted(b.label) +
                   " of size " + num(b.size));
  // Comparing with the two single values refuses both an empty mode and READ together with WRITE.
  // The usage tests below rely on it, as each looks at one mode alone.
  if (mode != MapModes::READ && mode != MapModes::WRITE)
    return invalid("Map mode must be exactly one of READ and WRITE");
  if (mode == MapModes::READ && !contains(b.usage, BufferUsages::MAP_READ))
    return invalid("Buffer " + quoted(b.label) + " is not mappable for reading: its usage lacks MAP_READ");
  if (mode == MapModes::WRITE && !contains(b.usage, BufferUsages::MAP_WRITE))
    return invalid("Buffer " + quoted(b.label) + " is not mappable for writing: its usage lacks MAP_WRITE");
  if (!m.host_visible) return invalid("Buffer " + quoted(b.label) + " has no host-visible memory");
  // The size after defaulting. mapped_range later needs it as map_size to bound the ranges handed
  // out.
  return sz;
}

// Checks one range of a mapped buffer before it is handed out, and returns its size. The offset
// counts from the start of the buffer, not of the mapping. handed_out must hold the ranges given
// out earlier, or an overlap with them goes unnoticed.
Checked<uint64_t> mapped_range(std::string_view label, MapState state, uint64_t map_offset, uint64_t map_size,
                               std::span<const MappedSpan> handed_out, uint64_t offset, std::optional<uint64_t> size) {
  // A mapping lies inside its buffer (map_request), so its end has a value.
  const uint64_t end = quorvel_utils::checked_add(map_offset, map_size).value_or(UINT64_MAX);
  // A missing size reaches to the end of the mapping, not of the buffer. A mapping at 8 with 16
  // bytes ends at 24, so offset 16 gives 8.
  uint64_t sz = size ? *size : (offset <= end ? end - offset : 0);
  if (state != MapState::Mapped) return invalid("Buffer " + quoted(label) + " is not mapped");
  if (offset % 8 != 0)
    return invalid("Range offset " + num(offset) + " of buffer " + quoted(label) + " is not a multiple of 8");
  if (sz % 4 != 0) return invalid("Range size " + num(sz) + " of buffer " + quoted(label) + " is not a multiple of 4");
  // The first half keeps the subtraction from wrapping when the range starts before the mapping.
  // In the mapping 8..24, offset 16 becomes 8 within 16 bytes: a size of 8 fits and 12 does not.
  if (offset < map_offset || !range_within(offset - map_offset, sz, map_size))
    return invalid("Range " + copy_range_text(offset, sz) + " is outside the mapped range of buffer " + quoted(label));
  // Two spans over the same bytes would let one write under the other's reader; empty ones share none.
  for (const MappedSpan& h : handed_out)
    if (spans_overlap(offset, sz, h.offset, h.size))
      return invalid("Range " + copy_range_text(offset, sz) + " overlaps range " + copy_range_text(h.offset, h.size) +
                     " of buffer " + quoted(label) + " handed out before");
  return sz;
}

}  // namespace gpu::validation
