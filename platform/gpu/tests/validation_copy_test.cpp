// The copy, queue-write and mapping rules, without a device.

#include <gtest/gtest.h>

#include "gpu/tests/validation_support.hpp"

using namespace gpu;
namespace v = gpu::validation;
using validation_test::failure;

namespace {

using F = TextureFormat;
// The default usage of the test textures allows copies both ways, so usage refuses a case only
// where it passes something narrower.
constexpr auto COPY = TextureUsages::COPY_SRC | TextureUsages::COPY_DST;

// Fills a descriptor from the properties the copy rules look at. The label matters as well,
// because the expected messages quote it.
TextureDescriptor tex(const char* label, F format, Extent3d size, uint32_t mips = 1, uint32_t samples = 1,
                      TextureUsages usage = COPY, TextureDimension dim = TextureDimension::D2) {
  return {.label = label,
          .size = size,
          .mip_level_count = mips,
          .sample_count = samples,
          .dimension = dim,
          .format = format,
          .usage = usage};
}

}  // namespace

// Checks v::texel_copy, the rules shared by copies between linear bytes and a texture: the refusal
// text and, for accepted copies, the bytes needed and the size actually copied.
TEST(Validation, TexelCopies) {
  // The textures are named locals because the facts in the table point at them. Their sizes are
  // picked for the rules: the 12 x 12 block-compressed one has a second mip of 6 x 6, which is not
  // a whole number of 4 x 4 blocks, and the 128-wide one has rows of 512 bytes, longer than the
  // smallest encoder pitch.
  const auto rgba = tex("t", F::Rgba8Unorm, {64, 64, 2}, 3), bc = tex("bc", F::Bc1RgbaUnorm, {12, 12, 1}, 2),
             ms = tex("ms", F::Rgba8Unorm, {8, 8, 1}, 1, 4), ds = tex("ds", F::Depth24PlusStencil8, {8, 8, 1}),
             d16 = tex("d", F::Depth16Unorm, {8, 8, 1}),
             vol = tex("v", F::R8Unorm, {8, 8, 4}, 1, 1, COPY, TextureDimension::D3),
             layers = tex("l", F::Rgba8Unorm, {4, 4, 5}), wide = tex("w", F::Rgba8Unorm, {128, 4, 1}),
             d16_mips = tex("dm", F::Depth16Unorm, {8, 8, 3}, 2);
  struct Case {
    v::TextureCopyFacts t;
    TexelCopyBufferLayout layout;
    uint64_t buffer_size;
    Extent3d size;
    // The multiple that bytes per row must keep to. With 1 any pitch is a multiple, so a pitch of
    // 100 gets as far as the check against the row's own length.
    uint32_t row_align;
    std::string expect;
    // Bytes the copy needs, counted from the layout's offset. It is compared only when the copy is
    // accepted.
    uint64_t required = 0;
    Extent3d copied = {};  // width and height of the plan; depth unused
  };
  // Facts for a live texture; the cases for a missing or destroyed one write the facts out
  // themselves.
  auto at = [](const TextureDescriptor& t, uint32_t mip = 0, Origin3d origin = {},
               TextureAspect aspect = TextureAspect::All) {
    return v::TextureCopyFacts{&t, false, mip, origin, aspect};
  };
  const uint32_t E = COPY_BYTES_PER_ROW_ALIGNMENT, Q = 1;  // encoder copies, queue writes
  // The bytes needed are the pitches of all images but the last, those of all rows but the last,
  // then one unpadded row. For the first case that is 1 * 4 * 256 + 3 * 256 + 64 * 4 = 2048. An
  // empty row still leaves the pitches before it: four rows of width 0 need 3 * 256 = 768. Zero
  // images need nothing. The overflow cases give 4 * 2^31 * 2^31 + 4 = 2^64 + 4, which would wrap
  // to 4 in 64 bits and seem to fit.
  const Case cases[] = {
      {at(rgba), {0, 256, 4}, 2048, {64, 4, 2}, E, "", 2048, {64, 4}},
      {at(rgba), {0, {}, {}}, 256, {64, 1, 1}, E, "", 256, {64, 1}},  // one row needs no layout
      {at(rgba, 2), {0, 256, {}}, 4096, {16, 16, 1}, E, "", 256 * 15 + 64, {16, 16}},
      {at(rgba), {}, 0, {0, 1, 1}, E, "", 0, {0, 1}},                      // empty copies need no bytes
      {at(bc, 1), {0, 256, {}}, 512, {8, 8, 1}, E, "", 256 + 16, {6, 6}},  // 6 x 6 mip, whole blocks
      {at(vol, 0, {0, 0, 1}), {0, 8, 8}, 256, {8, 8, 3}, Q, "", 192, {8, 8}},
      {at(d16), {2, 16, {}}, 256, {8, 8, 1}, Q, "", 128, {8, 8}},  // queue writes repack: no offset rule
      {{nullptr}, {}, 0, {1, 1, 1}, E, "the texture is invalid"},
      {{&rgba, true}, {}, 0, {1, 1, 1}, E, "texture \"t\" is destroyed"},
      {at(rgba, 3), {}, 0, {1, 1, 1}, E, "mip level 3 does not exist in texture \"t\""},
      {at(ms), {}, 0, {1, 1, 1}, E, "texture \"ms\" is multisampled and cannot be copied"},
      {at(ds), {}, 0, {1, 1, 1}, E, "the selected aspect of format Depth24PlusStencil8 cannot be copied"},
      {at(ds, 0, {}, TextureAspect::StencilOnly), {0, 256, {}}, 2048, {8, 8, 1}, E, "", 256 * 7 + 8, {8, 8}},
      {at(bc, 0, {2, 0, 0}), {}, 512, {4, 4, 1}, E, "the copy origin is not aligned to the format's blocks"},
      {at(bc), {}, 512, {6, 4, 1}, E, "the copy size is not a multiple of the format's block size"},
      {at(rgba, 0, {1, 0, 0}),
       {0, 256, {}},
       1 << 20,
       {64, 1, 1},
       E,
       "the copy region (1, 0, 0) + (64 x 1 x 1) is outside mip level 0 of texture \"t\" (64 x 64 x 2)"},
      {at(rgba, 0, {0, 0, 1}),
       {0, 256, 1},
       1 << 20,
       {4, 1, 2},
       E,
       "the copy region (0, 0, 1) + (4 x 1 x 2) is outside mip level 0 of texture \"t\" (64 x 64 x 2)"},
      {at(rgba), {0, 100, {}}, 1 << 20, {4, 2, 1}, E, "bytes per row 100 is not a multiple of 256"},
      {at(rgba), {0, 100, {}}, 1 << 20, {64, 2, 1}, Q, "bytes per row 100 is less than a row of the copy (256)"},
      {at(rgba), {0, {}, {}}, 1 << 20, {4, 2, 1}, E, "bytes per row must be given when the copy has more than one row"},
      {at(rgba), {0, 256, 2}, 1 << 20, {4, 4, 2}, E, "rows per image 2 is less than the copy's rows"},
      {at(rgba),
       {0, 256, {}},
       1 << 20,
       {4, 4, 2},
       E,
       "rows per image must be given when the copy has more than one image"},
      {at(rgba), {2, 256, {}}, 1 << 20, {4, 1, 1}, E, "the buffer offset 2 is not a multiple of the block size 4"},
      {at(d16),
       {2, 256, {}},
       1 << 20,
       {8, 8, 1},
       E,
       "the buffer offset 2 of a depth or stencil copy is not a multiple of 4"},
      {at(rgba), {0, 256, {}}, 1000, {64, 4, 1}, E, "the copy needs 1024 bytes from offset 0 but the buffer has 1000"},
      {at(rgba),
       {256, 256, {}},
       1024,
       {64, 4, 1},
       E,
       "the copy needs 1024 bytes from offset 256 but the buffer has 1024"},
      // The bytes needed past 2^64: 2^31-byte rows, 2^31-row images, five images.
      {at(layers),
       {0, 1u << 31, 1u << 31},
       256,
       {1, 1, 5},
       E,
       "the copy needs 18446744073709551620 bytes from offset 0 but the buffer has 256"},
      {at(layers),
       {0, 1u << 31, 1u << 31},
       UINT64_MAX,
       {1, 1, 5},
       Q,
       "the copy needs 18446744073709551620 bytes from offset 0 but the buffer has 18446744073709551615"},
      {at(layers), {0, 1u << 31, 1u << 31}, 4, {1, 1, 1}, Q, "", 4, {1, 1}},  // one image: no image pitch
      // Empty copies still follow the layout rules, and their row and image pitches count.
      {at(wide), {0, 256, {}}, 1 << 20, {128, 0, 1}, E, "bytes per row 256 is less than a row of the copy (512)"},
      {at(wide), {0, 256, {}}, 1 << 20, {128, 1, 0}, E, "bytes per row 256 is less than a row of the copy (512)"},
      {at(rgba), {0, 256, {}}, 0, {0, 4, 1}, E, "the copy needs 768 bytes from offset 0 but the buffer has 0"},
      {at(rgba), {0, 256, {}}, 768, {0, 4, 1}, E, "", 768, {0, 4}},
      {at(rgba), {0, 256, 4}, 1792, {0, 4, 2}, E, "", 1792, {0, 4}},
      {at(rgba), {0, 256, 4}, 0, {4, 4, 0}, E, "", 0, {4, 4}},
      // Depth and stencil copies take whole mip levels; any layers of them.
      {at(d16), {0, 256, {}}, 1 << 20, {4, 4, 1}, E,
       "a copy of depth or stencil texture \"d\" must cover all of mip level 0 (8 x 8), not (0, 0) + (4 x 4)"},
      {at(d16, 0, {4, 4, 0}), {0, 256, {}}, 1 << 20, {4, 4, 1}, E,
       "a copy of depth or stencil texture \"d\" must cover all of mip level 0 (8 x 8), not (4, 4) + (4 x 4)"},
      {at(d16), {0, 16, {}}, 1 << 20, {2, 2, 1}, Q,
       "a copy of depth or stencil texture \"d\" must cover all of mip level 0 (8 x 8), not (0, 0) + (2 x 2)"},
      {at(ds, 0, {}, TextureAspect::StencilOnly), {0, 256, {}}, 1 << 20, {2, 2, 1}, E,
       "a copy of depth or stencil texture \"ds\" must cover all of mip level 0 (8 x 8), not (0, 0) + (2 x 2)"},
      {at(d16_mips, 1, {0, 0, 1}), {0, 256, 4}, 1 << 20, {4, 4, 2}, E, "", 256 * 7 + 8, {4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    // The result is kept, not only its text, because an accepted copy also carries the plan
    // checked below.
    auto r = v::texel_copy(c.t, c.layout, c.buffer_size, c.size, c.row_align);
    EXPECT_EQ(failure(r), c.expect);
    // A refused copy has no plan to read, so the remaining checks apply to accepted ones only.
    if (!r.is_ok()) continue;
    EXPECT_EQ(r.value().required, c.required);
    // The plan's size can be smaller than the one asked for: an 8 x 8 copy of the block-compressed
    // 6 x 6 mip is asked for in whole blocks but planned as 6 x 6.
    EXPECT_EQ(r.value().width, c.copied.width);
    EXPECT_EQ(r.value().height, c.copied.height);
    // The layer count is taken from the request, as `copied` holds only width and height. The case
    // of 4 x 4 x 0 is empty by its layers alone.
    EXPECT_EQ(r.value().empty, c.copied.width == 0 || c.copied.height == 0 || c.size.depth_or_array_layers == 0);
  }
}

// Runs one table through three entry points, since they share the texel rules but differ in the
// usages they ask for and in which depth aspects they may write.
TEST(Validation, BufferTextureCopiesAndTextureWrites) {
  using enum BufferUsages;
  // Textures that differ only in usage share the label "t", and the buffers below share "b". The
  // message therefore names the same object in either direction, and only the usage it reports
  // tells the cases apart.
  const auto t = tex("t", F::Rgba8Unorm, {4, 4, 1}),
             src_only = tex("t", F::Rgba8Unorm, {4, 4, 1}, 1, 1, TextureUsages::COPY_SRC),
             dst_only = tex("t", F::Rgba8Unorm, {4, 4, 1}, 1, 1, TextureUsages::COPY_DST),
             depth = tex("d", F::Depth32Float, {4, 4, 1}), d16 = tex("d", F::Depth16Unorm, {4, 4, 1});
  const v::BufferFacts buf{"b", 1024, COPY_SRC | COPY_DST}, upload{"b", 1024, COPY_SRC}, readback{"b", 1024, COPY_DST};
  // A copy of the good buffer with just the flag changed, so nothing else can be the cause of its
  // refusal.
  auto dead = buf;
  dead.destroyed = true;
  auto at = [](const TextureDescriptor& d, TextureAspect aspect = TextureAspect::All) {
    return v::TextureCopyFacts{&d, false, 0, {}, aspect};
  };
  // Valid for all three calls: 4 x 4 texels of 4 bytes need 3 * 256 + 16 = 784 of the 1024 bytes.
  // Rows per image can be left out because there is one image.
  const TexelCopyBufferLayout layout{0, 256, {}};
  const Extent3d size{4, 4, 1};
  enum Call { ToTexture, ToBuffer, Write };
  struct Case {
    Call call;
    // Not used by Write, which has its source bytes given as a plain size; those cases pass
    // nullopt.
    std::optional<v::BufferFacts> buffer;
    v::TextureCopyFacts texture;
    std::string expect;
  };
  // The depth formats show that the direction matters: Depth32Float can be copied into a buffer
  // but not written from one, while Depth16Unorm can be written.
  const Case cases[] = {
      {ToTexture, buf, at(t), ""},
      {ToTexture, std::nullopt, at(t), "the buffer is invalid or destroyed"},
      {ToTexture, dead, at(t), "the buffer is invalid or destroyed"},
      {ToTexture, readback, at(t), "buffer \"b\" lacks the COPY_SRC usage"},
      {ToTexture, buf, at(src_only), "texture \"t\" lacks the COPY_DST usage"},
      {ToTexture, buf, at(depth), "the depth aspect of format Depth32Float cannot be written by a copy"},
      {ToTexture, buf, at(d16), ""},
      {ToTexture, buf, {nullptr}, "the texture is invalid"},
      {ToBuffer, buf, at(depth), ""},  // depth may be read back
      {ToBuffer, dead, at(t), "the buffer is invalid or destroyed"},
      {ToBuffer, upload, at(t), "buffer \"b\" lacks the COPY_DST usage"},
      {ToBuffer, buf, at(dst_only), "texture \"t\" lacks the COPY_SRC usage"},
      {Write, std::nullopt, at(dst_only), ""},
      {Write, std::nullopt, at(src_only), "texture \"t\" lacks the COPY_DST usage"},
      {Write, std::nullopt, at(depth, TextureAspect::DepthOnly),
       "the depth aspect of format Depth32Float cannot be written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    // The order of the arguments follows the direction of the copy. The queue write gets 1024 as
    // the number of source bytes, the same size as the buffers, so the three calls face the same
    // space check.
    auto r = c.call == ToTexture  ? v::buffer_to_texture(c.buffer, layout, c.texture, size)
             : c.call == ToBuffer ? v::texture_to_buffer(c.texture, c.buffer, layout, size)
                                  : v::texture_write(c.texture, 1024, layout, size);
    EXPECT_EQ(failure(r), c.expect);
  }
  // Queue writes take any row pitch; encoder copies need 256-byte rows.
  EXPECT_EQ(failure(v::texture_write(at(t), 64, {0, 16, {}}, size)), "");
  // The queue write just above takes the same 16-byte pitch with exactly the 3 * 16 + 16 = 64
  // bytes it needs, so the refusal here is due to the pitch rule of encoder copies alone.
  EXPECT_EQ(failure(v::buffer_to_texture(buf, {0, 16, {}}, at(t), size)), "bytes per row 16 is not a multiple of 256");
}

// Checks v::texture_copy: compatible formats and sample counts, regions inside both mip levels, no
// overlap within one texture, whole aspects, and whole mip levels where the format or sample count
// demands them.
TEST(Validation, TextureToTextureCopies) {
  // Sizes are matched across mip levels: level 1 of "a" is 8 x 8 like "b", and level 1 of "dd" is
  // 4 x 4 like "d". That lets a copy cover a whole level on one side and be checked against a
  // different level on the other.
  const auto a = tex("a", F::Rgba8Unorm, {16, 16, 4}, 2), b = tex("b", F::Rgba8UnormSrgb, {8, 8, 1}),
             bgra = tex("c", F::Bgra8Unorm, {8, 8, 1}), ms = tex("m", F::Rgba8Unorm, {8, 8, 1}, 1, 4),
             src_only = tex("s", F::Rgba8Unorm, {8, 8, 1}, 1, 1, TextureUsages::COPY_SRC),
             bc = tex("bc", F::Bc1RgbaUnorm, {8, 8, 1}), ms2 = tex("n", F::Rgba8Unorm, {8, 8, 1}, 1, 4),
             ds = tex("ds", F::Depth24PlusStencil8, {4, 4, 1}), ds2 = tex("ds2", F::Depth24PlusStencil8, {4, 4, 1}),
             depth = tex("d", F::Depth32Float, {4, 4, 1}), deep = tex("dd", F::Depth32Float, {8, 8, 1}, 2),
             vol = tex("v", F::R8Unorm, {8, 8, 4}, 2, 1, COPY, TextureDimension::D3);
  auto at = [](const TextureDescriptor& t, uint32_t mip = 0, Origin3d o = {},
               TextureAspect aspect = TextureAspect::All) { return v::TextureCopyFacts{&t, false, mip, o, aspect}; };
  using enum TextureAspect;
  struct Case {
    v::TextureCopyFacts src, dst;
    Extent3d size;
    // Tells the check that both sides are one texture, which is when overlap matters. It is passed
    // explicitly, since the facts describe textures and do not identify them.
    bool same;
    std::string expect;
  };
  // Overlap is judged by layer ranges within one mip level. Two layers from 0 and two from 1 share
  // layer 1 and are refused; from 0 and from 2 they are apart and pass, as do the same layers of
  // different levels. The 3D cases differ: slices 0 and 2 are disjoint and yet refused. The cases
  // for whole mip levels put the partial side first as source, then as destination, so both sides
  // are known to be checked.
  const Case cases[] = {
      {at(a, 1), at(b), {8, 8, 1}, false, ""},  // srgb and linear copy into each other
      {{nullptr}, at(b), {1, 1, 1}, false, "a texture is invalid"},
      {at(a), {&b, true}, {1, 1, 1}, false, "a texture is destroyed"},
      {at(b), at(src_only), {1, 1, 1}, false, "texture \"s\" lacks the COPY_DST usage"},
      {at(bgra), at(b), {1, 1, 1}, false, "formats Bgra8Unorm and Rgba8UnormSrgb are not copy-compatible"},
      {at(ms), at(b), {1, 1, 1}, false, "the sample counts differ"},
      {at(a, 2), at(b), {1, 1, 1}, false, "a mip level does not exist"},
      {at(bc), at(bc), {2, 4, 1}, false, "the copy size is not a multiple of the block size"},
      {at(a, 1, {1, 0, 0}), at(b), {8, 8, 1}, false, "the source region is outside texture \"a\""},
      {at(a), at(b, 0, {0, 0, 1}), {8, 8, 1}, false, "the destination region is outside texture \"b\""},
      {at(a, 0, {0, 0, 0}), at(a, 0, {0, 0, 1}), {4, 4, 2}, true, "source and destination overlap"},
      {at(a, 0, {0, 0, 0}), at(a, 0, {0, 0, 2}), {4, 4, 2}, true, ""},
      {at(a, 0, {0, 0, 0}), at(a, 1, {0, 0, 0}), {4, 4, 2}, true, ""},
      // A mip level of a 3D texture is one subresource, whichever slices.
      {at(vol, 0, {0, 0, 0}), at(vol, 0, {0, 0, 2}), {8, 8, 1}, true, "source and destination overlap"},
      {at(vol, 0, {0, 0, 0}), at(vol, 1, {0, 0, 0}), {4, 4, 1}, true, ""},
      // Every aspect on both sides.
      {at(ds), at(ds2), {4, 4, 1}, false, ""},
      {at(ds, 0, {}, DepthOnly), at(ds2, 0, {}, DepthOnly), {4, 4, 1}, false,
       "the source aspect must select all aspects of format Depth24PlusStencil8"},
      {at(ds), at(ds2, 0, {}, StencilOnly), {4, 4, 1}, false,
       "the destination aspect must select all aspects of format Depth24PlusStencil8"},
      {at(depth, 0, {}, DepthOnly), at(deep, 1), {4, 4, 1}, false, ""},  // all a depth-only format has
      {at(a, 0, {}, DepthOnly), at(b), {4, 4, 1}, false, "the source aspect must select all aspects of format Rgba8Unorm"},
      // Depth, stencil and multisampled textures copy whole mip levels.
      {at(deep), at(depth), {4, 4, 1}, false,
       "a copy of depth or stencil texture \"dd\" must cover all of mip level 0 (8 x 8), not (0, 0) + (4 x 4)"},
      {at(depth), at(deep), {4, 4, 1}, false,
       "a copy of depth or stencil texture \"dd\" must cover all of mip level 0 (8 x 8), not (0, 0) + (4 x 4)"},
      {at(ms), at(ms2), {8, 8, 1}, false, ""},
      {at(ms), at(ms2), {4, 4, 1}, false,
       "a copy of multisampled texture \"m\" must cover all of mip level 0 (8 x 8), not (0, 0) + (4 x 4)"},
      {at(ms), at(ms2, 0, {4, 4, 0}), {8, 8, 1}, false,
       "a copy of multisampled texture \"n\" must cover all of mip level 0 (8 x 8), not (4, 4) + (8 x 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(failure(v::texture_copy(c.src, c.dst, c.size, c.same)), c.expect);
  }
  // Tested outside the table: a source that may only be written to. The table covers the opposite
  // case, a destination that may only be read from.
  const auto dst_only = tex("d", F::Rgba8Unorm, {8, 8, 1}, 1, 1, TextureUsages::COPY_DST);
  EXPECT_EQ(failure(v::texture_copy(at(dst_only), at(b), {1, 1, 1}, false)), "texture \"d\" lacks the COPY_SRC usage");
}

// Ranges whose ends pass 2^64 are past every buffer's end, and their texts show the exact end.
TEST(Validation, BufferCopiesPastTwoToThe64) {
  // Both buffers have the usage their side needs, and the offsets and sizes below are multiples of
  // 4, so only the range rule can refuse these copies.
  const v::BufferFacts src{"src", 64, BufferUsages::COPY_SRC}, dst{"dst", 64, BufferUsages::COPY_DST};
  // The size is 2^64 - 16, so the source ends at exactly 2^64. In 64 bits that end wraps to 0,
  // which a plain comparison with 64 would accept.
  EXPECT_EQ(failure(v::buffer_copy(src, 16, dst, 0, UINT64_MAX - 15)),
            "the source range 16..18446744073709551616 is past the end of buffer \"src\" of size 64");
  // The source range 0..8 fits, which leaves the destination to be reported. It starts at 2^64 - 4
  // and ends at 2^64 + 4, which would wrap to 4.
  EXPECT_EQ(failure(v::buffer_copy(src, 0, dst, UINT64_MAX - 3, 8)),
            "the destination range 18446744073709551612..18446744073709551620 is past the end of buffer \"dst\" of "
            "size 64");
}

// A Vulkan copy region gives the row pitch in texels in 32 bits, from WebGPU's 32-bit pitch in
// bytes: it fits while no format's block is wider in texels than in bytes.
TEST(Validation, BlocksAreNoWiderInTexelsThanInBytes) {
  // Walks the formats by number, so a format added to the enum is covered without a change here as
  // long as the values run from 0 to TEXTURE_FORMAT_COUNT - 1 without gaps.
  for (size_t i = 0; i < TEXTURE_FORMAT_COUNT; ++i) {
    auto f = static_cast<TextureFormat>(i);
    // The block size in bytes can depend on the aspect. An aspect that has no copy size for the
    // format gives an empty result and is skipped.
    for (auto aspect : {TextureAspect::All, TextureAspect::DepthOnly, TextureAspect::StencilOnly})
      if (auto bs = block_copy_size(f, aspect)) {
        // The pitch in texels is bytes / block bytes * block width, so it cannot exceed the pitch
        // in bytes while this holds. A Bc1 block is 4 texels wide and 8 bytes long: 256 bytes are
        // 32 blocks, or 128 texels.
        EXPECT_LE(format_info(f).block_width, *bs) << format_info(f).name;
      }
  }
}

// Checks v::buffer_clear, which returns the number of bytes to clear when it accepts the range.
TEST(Validation, BufferClears) {
  const v::BufferFacts b{"c", 64, BufferUsages::COPY_DST}, other{"c", 64, BufferUsages::VERTEX};
  struct Case {
    std::optional<v::BufferFacts> buffer;
    uint64_t offset;
    // Left out, the clear runs from the offset to the end of the buffer.
    std::optional<uint64_t> size;
    std::string expect;
    uint64_t cleared = 0;
  };
  // With no size, offset 16 of 64 clears 48 bytes and offset 64 clears none, which is allowed.
  // Offset 68 must be refused before the rest is worked out, as 64 - 68 would wrap to a huge size.
  // The last case adds 8 and 2^64 - 8, a sum that wraps to 0 in 64 bits.
  const Case cases[] = {
      {b, 16, {}, "", 48},
      {b, 64, {}, "", 0},
      {b, 8, 8, "", 8},
      {std::nullopt, 0, {}, "the buffer is invalid or destroyed"},
      {other, 0, {}, "buffer \"c\" lacks the COPY_DST usage"},
      {b, 2, {}, "offset and size must be multiples of 4"},
      {b, 0, 6, "offset and size must be multiples of 4"},
      {b, 68, {}, "the range is past the end of buffer \"c\""},
      {b, 32, 64, "the range is past the end of buffer \"c\""},
      {b, 8, UINT64_MAX - 7, "the range is past the end of buffer \"c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    auto r = v::buffer_clear(c.buffer, c.offset, c.size);
    EXPECT_EQ(failure(r), c.expect);
    // The value exists only for an accepted clear; a refused one has been checked in full by its
    // text.
    if (r.is_ok()) {
      EXPECT_EQ(r.value(), c.cleared);
    }
  }
}

// Checks v::buffer_write, the rules for queue writes. It starts from a plain buffer that accepts
// writes and changes one thing at a time: its state, its usage, then the range.
TEST(Validation, BufferWrites) {
  const v::BufferFacts w{"w", 64, BufferUsages::COPY_DST}, vertex{"w", 64, BufferUsages::VERTEX};
  auto dead = w;
  dead.destroyed = true;
  EXPECT_EQ(failure(v::buffer_write(w, 60, 4)), "");
  EXPECT_EQ(failure(v::buffer_write(w, 64, 0)), "");  // zero bytes at the end
  EXPECT_EQ(failure(v::buffer_write(std::nullopt, 0, 4)), "the buffer is invalid");
  EXPECT_EQ(failure(v::buffer_write(dead, 0, 4)), "buffer \"w\" is destroyed");
  // A pending mapping blocks writes just as a finished one does, with the same message, because
  // the mapping may complete at any moment after the write is checked.
  for (MapState state : {MapState::Mapped, MapState::Pending}) {
    // Copied inside the loop, so each state is set on an otherwise writable buffer.
    auto mapped = w;
    mapped.map_state = state;
    EXPECT_EQ(failure(v::buffer_write(mapped, 0, 4)), "buffer \"w\" is mapped or has a mapping pending");
  }
  EXPECT_EQ(failure(v::buffer_write(vertex, 0, 4)), "buffer \"w\" lacks the COPY_DST usage");
  EXPECT_EQ(failure(v::buffer_write(w, 2, 4)), "offset 2 and size 4 must be multiples of 4");
  // Both numbers are multiples of 4, so the range 60..68 is refused for passing the end by four
  // bytes and not for its alignment.
  EXPECT_EQ(failure(v::buffer_write(w, 60, 8)), "range 60..68 is past the end of buffer \"w\" of size 64");
  // 8 + (2^64 - 8) is 2^64, which would wrap to 0; the text must show the full end.
  EXPECT_EQ(failure(v::buffer_write(w, 8, UINT64_MAX - 7)),
            "range 8..18446744073709551616 is past the end of buffer \"w\" of size 64");
}

// Covers mapping in two steps: v::map_request decides whether a buffer may be mapped and how many
// bytes that gives, then v::mapped_range decides which parts of an existing mapping may be handed
// out.
TEST(Validation, Mapping) {
  using enum BufferUsages;
  // A buffer that passes all the checks for reading. After the buffer's own facts come whether it
  // is invalid, its map state and whether its memory is visible to the host.
  const v::MapFacts readable{{"m", 64, MAP_READ | COPY_DST}, false, MapState::Unmapped, true};
  // Returns a changed copy and leaves `readable` alone, so the cases can be built side by side in
  // one table. The parameter is `auto` because each lambda has its own type.
  auto with = [&](auto change) {
    auto m = readable;
    change(m);
    return m;
  };
  struct Case {
    v::MapFacts buffer;
    MapModes mode;
    uint64_t offset;
    // Left out, the mapping runs from the offset to the end of the buffer: offset 8 of 64 gives 56
    // bytes.
    std::optional<uint64_t> size;
    std::string expect;
    uint64_t mapped = 0;
  };
  // Offsets must be multiples of 8 but sizes only of 4. Offset 72 with no size is past the end, so
  // there is no rest to map, and it is reported as the empty range 72..72. The case that asks for
  // both modes uses a buffer without MAP_WRITE, so it also shows that the mode is checked before
  // the usage.
  const Case cases[] = {
      {readable, MapModes::READ, 8, {}, "", 56},
      {readable, MapModes::READ, 64, {}, "", 0},
      {with([](auto& m) { m.invalid = true; }), MapModes::READ, 0, {}, "Buffer \"m\" is invalid"},
      {with([](auto& m) { m.buffer.destroyed = true; }), MapModes::READ, 0, {}, "Buffer \"m\" is destroyed"},
      {with([](auto& m) { m.state = MapState::Pending; }),
       MapModes::READ,
       0,
       {},
       "Buffer \"m\" is already mapped or has a mapping pending"},
      {readable, MapModes::READ, 4, {}, "Map offset 4 is not a multiple of 8"},
      {readable, MapModes::READ, 0, 6, "Map size 6 is not a multiple of 4"},
      {readable, MapModes::READ, 8, 64, "Map range 8..72 is out of the bounds of buffer \"m\" of size 64"},
      {readable, MapModes::READ, 72, {}, "Map range 72..72 is out of the bounds of buffer \"m\" of size 64"},
      {readable,
       MapModes::READ,
       8,
       UINT64_MAX - 7,
       "Map range 8..18446744073709551616 is out of the bounds of buffer \"m\" of size 64"},
      {readable, MapModes::READ | MapModes::WRITE, 0, {}, "Map mode must be exactly one of READ and WRITE"},
      {readable, MapModes::WRITE, 0, {}, "Buffer \"m\" is not mappable for writing: its usage lacks MAP_WRITE"},
      {with([](auto& m) { m.buffer.usage = MAP_WRITE; }),
       MapModes::READ,
       0,
       {},
       "Buffer \"m\" is not mappable for reading: its usage lacks MAP_READ"},
      {with([](auto& m) { m.host_visible = false; }), MapModes::READ, 0, {}, "Buffer \"m\" has no host-visible memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    auto r = v::map_request(c.buffer, c.mode, c.offset, c.size);
    EXPECT_EQ(failure(r), c.expect);
    // The number of mapped bytes is there only if the request was accepted.
    if (r.is_ok()) {
      EXPECT_EQ(r.value(), c.mapped);
    }
  }

  // Ranges of a mapping of 8..40, after those handed out before.
  struct Range {
    MapState state;
    uint64_t offset;
    // Left out, the range runs to the end of the mapping, not of the buffer: offset 16 would give
    // 24 bytes, as the mapping ends at 40.
    std::optional<uint64_t> size;
    std::string expect;
    uint64_t got = 0;
    // Spans already given out from this mapping, as offset and size: {16, 8} is the range 16..24.
    // A new range may not share a byte with them.
    std::vector<v::MappedSpan> handed_out = {};
  };
  // Offsets count from the start of the buffer, so 0 lies before the mapping and is refused. Ends
  // are exclusive: 8..16 and 24..32 both touch 16..24 and pass. When several spans were handed
  // out, the message names the one that is hit: 16..40 is clear of 8..12 but overlaps 32..36.
  const Range ranges[] = {
      {MapState::Mapped, 8, {}, "", 32},
      {MapState::Mapped, 16, 8, "", 8},
      {MapState::Mapped, 40, {}, "", 0},
      {MapState::Pending, 8, {}, "Buffer \"m\" is not mapped"},
      {MapState::Mapped, 0, {}, "Range 0..40 is outside the mapped range of buffer \"m\""},
      {MapState::Mapped, 16, 32, "Range 16..48 is outside the mapped range of buffer \"m\""},
      {MapState::Mapped, 12, 8, "Range offset 12 of buffer \"m\" is not a multiple of 8"},
      {MapState::Mapped, 36, {}, "Range offset 36 of buffer \"m\" is not a multiple of 8"},
      {MapState::Mapped, 16, 6, "Range size 6 of buffer \"m\" is not a multiple of 4"},
      {MapState::Mapped, 8, 8, "", 8, {{16, 8}, {32, 8}}},
      {MapState::Mapped, 24, 8, "", 8, {{16, 8}, {32, 8}}},
      {MapState::Mapped, 16, 8, "Range 16..24 overlaps range 16..24 of buffer \"m\" handed out before", 0, {{16, 8}}},
      {MapState::Mapped, 16, 8, "Range 16..24 overlaps range 8..40 of buffer \"m\" handed out before", 0, {{8, 32}}},
      {MapState::Mapped,
       16,
       {},
       "Range 16..40 overlaps range 32..36 of buffer \"m\" handed out before",
       0,
       {{8, 4}, {32, 4}}},
      {MapState::Mapped, 8, 12, "Range 8..20 overlaps range 16..24 of buffer \"m\" handed out before", 0, {{16, 8}}},
      {MapState::Mapped, 16, UINT64_MAX - 15, "Range 16..18446744073709551616 is outside the mapped range of buffer \"m\""},
      // A span reaching 2^64 overlaps what follows its start.
      {MapState::Mapped,
       24,
       8,
       "Range 24..32 overlaps range 16..18446744073709551616 of buffer \"m\" handed out before",
       0,
       {{16, UINT64_MAX - 15}}},
      // An empty range shares no byte with another.
      {MapState::Mapped, 16, 0, "", 0, {{8, 32}, {16, 0}}},
  };
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.expect);
    // The 8 and 32 are the mapping's offset and size, giving the range 8..40 that all the cases
    // are measured against. The check takes the earlier spans as input, so no case depends on what
    // another one handed out.
    auto r = v::mapped_range("m", c.state, 8, 32, c.handed_out, c.offset, c.size);
    EXPECT_EQ(failure(r), c.expect);
    if (r.is_ok()) {
      EXPECT_EQ(r.value(), c.got);
    }
  }
}
