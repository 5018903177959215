// Row layouts of GPU read-backs: texture copies stay inside their buffer with 256-byte rows,
// and capture data loses its row padding.
#include <gtest/gtest.h>

#include "quorvel_render/gpu_readback.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/window/screenshot.hpp"

namespace {

using quorvel_render::gpu_readback::clamp_texture_copy;
using quorvel_render::view::window::screenshot::unpad_rows;

// Each case asks clamp_texture_copy for a copy and gives the buffer size it must respect. The loop
// checks the returned layout and extent, then works out the last byte written from them, so a
// wrong expectation in the table can't hide an overrun.
TEST(CopyLayout, TextureReadbackCopiesOnlyWhatTheBufferHolds) {
  struct Case {
    const char* name;
    gpu::TextureFormat format;
    gpu::TexelCopyBufferLayout layout;
    gpu::Extent3d extent;
    std::uint64_t buffer;
    std::optional<std::uint32_t> bytes_per_row;  // nothing: no copy
    gpu::Extent3d copied;
  };
  using F = gpu::TextureFormat;
  // In "rows cut", rows of 400 bytes start at 0, 512 and 1024. The third would end at 1424, past
  // 1100, so two rows remain. In "one partial row", 256 bytes hold 256 / 4 = 64 texels of the
  // first row. In "layers cut", a second layer would end at 1024 + 3 * 256 + 10 = 1802, past 1724,
  // so one layer remains.
  std::vector<Case> cases = {
      {"fits", F::Rgba8Unorm, {0, 512, {}}, {100, 2, 1}, 1024, 512, {100, 2, 1}},
      {"unpadded rows are padded", F::Rgba8Unorm, {0, 400, {}}, {100, 2, 1}, 1024, 512, {100, 2, 1}},
      {"no row length given", F::Rgba8Unorm, {0, {}, {}}, {100, 3, 1}, 2048, 512, {100, 3, 1}},
      {"last row unpadded fits", F::Rgba8Unorm, {0, 512, {}}, {100, 2, 1}, 912, 512, {100, 2, 1}},
      {"rows cut", F::Rgba8Unorm, {0, 512, {}}, {100, 4, 1}, 1100, 512, {100, 2, 1}},
      {"offset counts", F::Rgba8Unorm, {512, 512, {}}, {100, 2, 1}, 1024, 512, {100, 1, 1}},
      {"one partial row", F::Rgba8Unorm, {0, 512, {}}, {100, 2, 1}, 256, 512, {64, 1, 1}},
      {"layers cut", F::R8Unorm, {0, 256, 4}, {10, 4, 3}, 256 * 4 + 700, 256, {10, 4, 1}},
      {"nothing fits", F::Rgba8Unorm, {0, 512, {}}, {100, 2, 1}, 3, {}, {}},
      {"offset past the end", F::Rgba8Unorm, {2048, 512, {}}, {100, 2, 1}, 1024, {}, {}},
  };
  for (const Case& c : cases) {
    auto got = clamp_texture_copy(c.format, c.layout, c.extent, c.buffer);
    // A case without a row length expects no copy at all, and must leave the loop here because
    // everything below dereferences the result.
    if (!c.bytes_per_row) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->layout.bytes_per_row, c.bytes_per_row) << c.name;
    EXPECT_EQ(got->extent, c.copied) << c.name;
    // The last byte written stays inside the buffer.
    std::uint64_t bpr = *got->layout.bytes_per_row;
    // Dereferenced for cases that give no rows per image too, so the clamped layout has to fill it
    // in.
    std::uint64_t rows_per_image = *got->layout.rows_per_image;
    std::uint64_t pixel = gpu::block_copy_size(c.format, gpu::TextureAspect::All).value();
    // Whole images before the last layer, whole rows before the last row, then only the texels of
    // that last row. For "fits" this is 0 + 0 + 512 + 400 = 912 of 1024 bytes.
    std::uint64_t end = got->layout.offset + bpr * rows_per_image * (got->extent.depth_or_array_layers - 1) +
                        bpr * (got->extent.height - 1) + got->extent.width * pixel;
    EXPECT_LE(end, c.buffer) << c.name;
    EXPECT_EQ(bpr % 256, 0u) << c.name;
  }
}

TEST(CopyLayout, CaptureRowsLoseTheirPadding) {
  auto bytes = [](std::size_t n, bool patterned) {
    std::vector<std::byte> v(n);
    // A period of 251 doesn't divide 256, so the bytes at 400 and 512 differ (149 and 10), and a
    // row taken from the wrong place shows up.
    for (std::size_t i = 0; i < n; ++i) v[i] = std::byte(patterned ? i % 251 : 0);
    return v;
  };
  // 100 by 2 in a 4-byte format: row 1 moves from 512 to 400, the list is cut to 800 bytes.
  std::vector<std::byte> padded = bytes(1024, true);
  std::vector<std::byte> data = padded;
  unpad_rows(data, 100, 2, 4);
  ASSERT_EQ(data.size(), 800u);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 400, padded.begin()));
  EXPECT_TRUE(std::equal(data.begin() + 400, data.end(), padded.begin() + 512));
  // Already packed: unchanged.
  std::vector<std::byte> packed = bytes(512, true);
  data = packed;
  // 64 texels of 4 bytes make exactly 256, so the row has no padding to lose.
  unpad_rows(data, 64, 2, 4);
  EXPECT_EQ(data, packed);
  // One row: only cut.
  data = bytes(512, true);
  unpad_rows(data, 10, 1, 4);
  EXPECT_EQ(data.size(), 40u);
  // A last row that is not padded is read without running past the end.
  data = bytes(512 + 400, true);
  // The second row spans bytes 512 to 912, which is where the data ends.
  unpad_rows(data, 100, 2, 4);
  EXPECT_EQ(data.size(), 800u);
}

TEST(CopyLayout, TextureUploadsGoLayerByLayerMipByMip) {
  gpu::TextureDescriptor desc;
  desc.size = {8, 8, 6};
  desc.mip_level_count = 3;
  desc.format = gpu::TextureFormat::Rgba8Unorm;
  auto plan = quorvel_render::renderer::texture_upload_plan(desc);
  // 6 layers of 3 mips each.
  ASSERT_EQ(plan.size(), 18u);
  EXPECT_EQ(plan[0].layer, 0u);
  EXPECT_EQ(plan[2].mip, 2u);
  EXPECT_EQ(plan[3].layer, 1u);
  EXPECT_EQ(plan[3].mip, 0u);
  // The second layer starts after the whole mip chain of the first: 256 + 64 + 16 = 336 bytes,
  // without padding between mips.
  EXPECT_EQ(plan[3].offset, 8u * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4);
  // 4 by 4 blocks: a 10 by 10 mip uploads 12 by 12 in 3 block rows.
  gpu::TextureDescriptor bc;
  bc.size = {10, 10, 1};
  bc.format = gpu::TextureFormat::Bc1RgbaUnorm;
  auto one = quorvel_render::renderer::texture_upload_plan(bc);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].physical, (gpu::Extent3d{12, 12, 1}));
  EXPECT_EQ(one[0].rows, 3u);
  // 3 blocks of 8 bytes. This length is not rounded up to 256 as the read-back rows are.
  EXPECT_EQ(one[0].bytes_per_row, 3u * 8);
}

}  // namespace
