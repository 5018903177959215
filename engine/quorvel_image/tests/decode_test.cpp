/*
 * Builds small PNG and Radiance HDR files in memory, decodes them through Image::from_buffer and
 * compares format, size and texels with values worked out by hand. PNG input comes from write_png,
 * driven by a table of layouts that is run both progressive and interlaced, and with the sRGB flag
 * on and off. HDR input is a text header joined to raw pixel bytes. Damaged variants of both kinds
 * must come back as ImageError results.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "png_writer.hpp"
#include "quorvel_image/image.hpp"

namespace decode_test_local {
namespace {

using namespace quorvel_image::image;
using gpu::TextureFormat;
using image_test::PngLayout;
using image_test::write_png;

// Names the codec by format instead of by extension and offers no compressed formats, so results
// depend only on the bytes, the sRGB flag and the usage.
TextureResult<Image> decode(const std::vector<std::uint8_t>& bytes, ImageFormat format, bool srgb = true,
                            RenderAssetUsages usage = RenderAssetUsages::all()) {
  return Image::from_buffer(bytes, ImageType::of_format(format), {}, srgb, ImageSampler::default_sampler(), usage);
}

// Reads the samples in the host's byte order, which is how the expected 16-bit values are written.
// The copy avoids reading bytes through a misaligned pointer; an odd trailing byte would be
// dropped.
std::vector<std::uint16_t> as_u16(const std::vector<std::uint8_t>& b) {
  std::vector<std::uint16_t> out(b.size() / 2);
  std::memcpy(out.data(), b.data(), out.size() * 2);
  return out;
}

// One row of the PNG table. A case fills either rgba8 or wide and leaves the other empty, and the
// test skips the comparison for the empty one.
struct PngCase {
  const char* name;
  PngLayout layout;
  std::vector<std::uint8_t> rows;  // as stored: 2x2 texels unless the layout says otherwise
  TextureFormat format;
  std::vector<std::uint8_t> rgba8;  // expected data for 8-bit results
  std::vector<std::uint16_t> wide;  // expected data for 16-bit results
};

// Pairs each layout with packed input rows and the texels they must decode to. The layouts are set
// up first because some need a palette, transparency or gamma on top of the basic header.
std::vector<PngCase> png_cases() {
  PngLayout grey1 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_GRAY, 1);
  PngLayout grey2 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_GRAY, 2);
  PngLayout grey4 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_GRAY, 4);
  PngLayout grey8 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_GRAY, 8);
  PngLayout grey8_trns = grey8;
  // For greyscale, tRNS holds one 16-bit big-endian sample, here 7. Texels equal to 7 must become
  // fully transparent and keep their grey value, while the others get alpha 255.
  grey8_trns.trns = {0, 7};
  PngLayout grey16 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_GRAY, 16);
  PngLayout ga8 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8);
  PngLayout ga16 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 16);
  PngLayout rgb8 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_RGB, 8);
  PngLayout rgb8_gamma = rgb8;
  // Expects the same texels as plain rgb8, so a gAMA chunk must not change the stored values.
  rgb8_gamma.gamma = true;
  PngLayout rgb16 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_RGB, 16);
  PngLayout rgba8 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8);
  PngLayout rgba16 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16);
  PngLayout pal1 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_PALETTE, 1);
  pal1.palette = {{1, 2, 3}, {4, 5, 6}};
  PngLayout pal4_trns = image_test::png_layout(2, 2, PNG_COLOR_TYPE_PALETTE, 4);
  pal4_trns.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // For a palette, tRNS lists one alpha per entry from the start. Two alphas for three colours
  // leave the last entry at 255.
  pal4_trns.trns = {0, 128};
  PngLayout pal8 = image_test::png_layout(2, 2, PNG_COLOR_TYPE_PALETTE, 8);
  pal8.palette = {{10, 20, 30}, {40, 50, 60}};
  // Narrows int literals to bytes. It also builds the packed input rows, not only RGBA texels.
  const auto rgba = [](std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
    return out;
  };
  // Spreads one grey value over red, green and blue, opaque unless an alpha is given.
  const auto L = [](int g, int a = 255) { return std::vector<int>{g, g, g, a}; };
  const auto cat = [](std::initializer_list<std::vector<int>> texels) {
    std::vector<std::uint8_t> out;
    for (const auto& t : texels)
      for (int x : t) out.push_back(static_cast<std::uint8_t>(x));
    return out;
  };
  // Below 8 bits, texels are packed from the high bit down and each row starts on a new byte. For
  // grey2, 0x1B is 00 01 10 11, so the first two texels are 0 and 1, scaled by 85 to 0 and 85;
  // 0xE4 gives 3 and 2, or 255 and 170. In palette4, 0x01 selects entries 0 and 1, and 0x20
  // selects 2 and 0. 16-bit samples are big-endian in the file, so 0x12, 0x34 becomes 0x1234.
  return {
      {"grey1", grey1, rgba({0x40, 0x80}), TextureFormat::Rgba8UnormSrgb, cat({L(0), L(255), L(255), L(0)}), {}},
      {"grey2", grey2, rgba({0x1B, 0xE4}), TextureFormat::Rgba8UnormSrgb, cat({L(0), L(85), L(255), L(170)}), {}},
      {"grey4", grey4, rgba({0x0F, 0x5A}), TextureFormat::Rgba8UnormSrgb, cat({L(0), L(255), L(85), L(170)}), {}},
      {"grey8", grey8, rgba({1, 2, 3, 4}), TextureFormat::Rgba8UnormSrgb, cat({L(1), L(2), L(3), L(4)}), {}},
      {"grey8 tRNS",
       grey8_trns,
       rgba({7, 2, 7, 4}),
       TextureFormat::Rgba8UnormSrgb,
       cat({L(7, 0), L(2), L(7, 0), L(4)}),
       {}},
      {"grey alpha 8",
       ga8,
       rgba({1, 9, 2, 8, 3, 7, 4, 6}),
       TextureFormat::Rgba8UnormSrgb,
       cat({L(1, 9), L(2, 8), L(3, 7), L(4, 6)}),
       {}},
      {"rgb8",
       rgb8,
       rgba({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       TextureFormat::Rgba8UnormSrgb,
       rgba({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}),
       {}},
      {"rgb8 gAMA",
       rgb8_gamma,
       rgba({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       TextureFormat::Rgba8UnormSrgb,
       rgba({1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}),
       {}},
      {"rgba8",
       rgba8,
       rgba({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       TextureFormat::Rgba8UnormSrgb,
       rgba({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       {}},
      {"palette1",
       pal1,
       rgba({0x40, 0x80}),
       TextureFormat::Rgba8UnormSrgb,
       rgba({1, 2, 3, 255, 4, 5, 6, 255, 4, 5, 6, 255, 1, 2, 3, 255}),
       {}},
      {"palette4 tRNS",
       pal4_trns,
       rgba({0x01, 0x20}),
       TextureFormat::Rgba8UnormSrgb,
       rgba({1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 1, 2, 3, 0}),
       {}},
      {"palette8",
       pal8,
       rgba({0, 1, 1, 0}),
       TextureFormat::Rgba8UnormSrgb,
       rgba({10, 20, 30, 255, 40, 50, 60, 255, 40, 50, 60, 255, 10, 20, 30, 255}),
       {}},
      {"grey16",
       grey16,
       rgba({0x12, 0x34, 0, 1, 0xFF, 0xFF, 0x80, 0}),
       TextureFormat::R16Uint,
       {},
       {0x1234, 1, 0xFFFF, 0x8000}},
      {"grey alpha 16",
       ga16,
       rgba({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}),
       TextureFormat::Rg16Uint,
       {},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"rgb16",
       rgb16,
       rgba({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 1, 0, 1, 1, 1, 2}),
       TextureFormat::Rgba16Unorm,
       {},
       {1, 2, 3, 0xFFFF, 4, 5, 6, 0xFFFF, 7, 8, 9, 0xFFFF, 256, 257, 258, 0xFFFF}},
      {"rgba16",
       rgba16,
       rgba({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12, 0, 13, 0, 14, 0, 15, 0, 16}),
       TextureFormat::Rgba16Unorm,
       {},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
}

TEST(PngDecoding, EveryColourTypeAndDepthReachesItsLayout) {
  for (const PngCase& c : png_cases()) {
    // Interlacing changes only the order of storage, so both runs share the same expected data.
    for (bool interlaced : {false, true}) {
      PngLayout layout = c.layout;
      layout.interlaced = interlaced;
      const auto file = write_png(layout, c.rows);
      ASSERT_FALSE(file.empty()) << c.name;
      auto r = decode(file, ImageFormat::Png, true);
      ASSERT_TRUE(r.is_ok()) << c.name << ": " << r.error().display_format();
      const Image& image = r.value();
      EXPECT_EQ(image.texture_descriptor.format, c.format) << c.name;
      EXPECT_EQ(image.texture_descriptor.size, (gpu::Extent3d{2, 2, 1})) << c.name;
      // An empty expectation means the case is checked by the other comparison.
      if (!c.rgba8.empty()) {
        EXPECT_EQ(image.data, c.rgba8) << c.name << (interlaced ? " interlaced" : "");
      }
      if (!c.wide.empty()) {
        EXPECT_EQ(as_u16(image.data), c.wide) << c.name << (interlaced ? " interlaced" : "");
      }
      // The sRGB flag picks the variant of 8-bit data only.
      auto linear = decode(file, ImageFormat::Png, false);
      ASSERT_TRUE(linear.is_ok());
      EXPECT_EQ(linear.value().data, image.data);
      // Only Rgba8UnormSrgb has a linear twin to switch to; the 16-bit formats must stay the same,
      // and the data must match in both cases.
      EXPECT_EQ(linear.value().texture_descriptor.format,
                c.format == TextureFormat::Rgba8UnormSrgb ? TextureFormat::Rgba8Unorm : c.format);
    }
  }
}

// A 2x2 picture puts texels in only three of the seven Adam7 passes. At 37x23 every pass has some,
// and the odd sizes leave partial blocks at the right and bottom edges.
TEST(PngDecoding, LargerInterlacedImageMatchesTheProgressiveOne) {
  PngLayout layout = image_test::png_layout(37, 23, PNG_COLOR_TYPE_RGB_ALPHA, 8);
  std::vector<std::uint8_t> rows(37 * 23 * 4);
  // The i / 13 term keeps the pattern from repeating every 256 bytes, as i * 7 alone would, so
  // texels put in the wrong place show up.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  auto plain = decode(write_png(layout, rows), ImageFormat::Png).unwrap();
  layout.interlaced = true;
  auto interlaced = decode(write_png(layout, rows), ImageFormat::Png).unwrap();
  // Both results are compared with the source rows rather than with each other, so an error common
  // to both paths would still fail.
  EXPECT_EQ(plain.data, rows);
  EXPECT_EQ(interlaced.data, rows);
}

TEST(PngDecoding, AssetUsageAndSamplerReachTheImage) {
  const auto file = write_png(image_test::png_layout(1, 1, PNG_COLOR_TYPE_GRAY, 8), {5});
  ImageSamplerDescriptor d;
  d.mag_filter = ImageFilterMode::Linear;
  // Unlike the helper above, this picks the codec by extension and passes its own sampler and
  // usage, both of which must arrive unchanged.
  auto r = Image::from_buffer(file, ImageType::extension("png"), {}, true, ImageSampler::from_descriptor(d),
                              RenderAssetUsages::RENDER_WORLD);
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value().asset_usage, RenderAssetUsages::RENDER_WORLD);
  EXPECT_EQ(r.value().sampler.descriptor, d);
}

TEST(PngDecoding, MalformedFilesAreCodecErrors) {
  // 48 bytes is 4 x 4 texels of 3 bytes. The later variants are damaged copies of this file.
  const auto good = write_png(image_test::png_layout(4, 4, PNG_COLOR_TYPE_RGB, 8), std::vector<std::uint8_t>(48, 9));
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  // The closing IEND chunk takes 12 bytes, so dropping 20 also cuts into the chunk before it.
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 20));
  std::vector<std::uint8_t> bad_crc = good;
  // The 8-byte signature, then 8 bytes of length and type, put the 13 header bytes at 16 to 28.
  // Byte 30 therefore falls in the checksum that follows them.
  bad_crc[30] ^= 0xFF;  // inside IHDR
  // A header that declares 60000 x 60000 RGBA texels in a few bytes.
  std::vector<std::uint8_t> huge = good;
  // Width starts at byte 16 and height at byte 20, both big-endian. 60000 is 0xEA60, so each field
  // becomes 0, 0, 0xEA, 0x60.
  for (int i = 0; i < 4; ++i) huge[16 + i] = huge[20 + i] = static_cast<std::uint8_t>((60000u >> (24 - 8 * i)) & 0xFF);
  for (const std::vector<std::uint8_t>* bytes :
       std::initializer_list<const std::vector<std::uint8_t>*>{&jpeg, &truncated, &bad_crc, &huge}) {
    auto r = decode(*bytes, ImageFormat::Png);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind, TextureError::Kind::ImageError);
    // Only the prefix is compared, because the rest of the message differs with the kind of
    // damage.
    EXPECT_TRUE(r.error().display_format().starts_with("failed to load an image: ")) << r.error().display_format();
  }
}

// The header must already contain the blank line and the resolution line, since pixel bytes follow
// it directly.
std::vector<std::uint8_t> hdr_file(const std::string& header, const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

TEST(HdrDecoding, FlatAndRunLengthScanlinesGiveRgba32Float) {
  // 2x1 flat: (1, 0.5, 0.25) and black.
  auto flat = decode(hdr_file("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n", {128, 64, 32, 129, 0, 0, 0, 0}),
                     ImageFormat::Hdr)
                  .unwrap();
  EXPECT_EQ(flat.texture_descriptor.format, TextureFormat::Rgba32Float);
  // Two texels of four floats make the 32 bytes copied below.
  std::vector<float> f(8);
  std::memcpy(f.data(), flat.data.data(), 32);
  // RGBE scales each mantissa by 2^(e - 136). With e = 129 that is 1/128, so 128, 64 and 32 give
  // 1, 0.5 and 0.25. A zero exponent means black, and alpha is filled with 1.
  EXPECT_EQ(f, (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f, 0, 0, 0, 1.0f}));

  // 8x1 new-style run-length: each channel one run of 8.
  std::vector<std::uint8_t> rle = {2, 2, 0, 8};
  // The line starts with the marker 2, 2 and the width 8 in two bytes. Each channel then follows
  // on its own, in the order R, G, B, E. A count above 128 means a run of count - 128 copies, so
  // 136 repeats the value 8 times.
  for (std::uint8_t v : {128, 64, 0, 129}) rle.insert(rle.end(), {static_cast<std::uint8_t>(128 + 8), v});
  auto run = decode(hdr_file("#?RGBE\n\n-Y 1 +X 8\n", rle), ImageFormat::Hdr).unwrap();
  // Checked before the copy, which reads 128 bytes from the image.
  ASSERT_EQ(run.data.size(), 8u * 16);
  std::vector<float> g(32);
  std::memcpy(g.data(), run.data.data(), 128);
  // Every texel must match, which shows that the separate channel runs were woven back together.
  for (int x = 0; x < 8; ++x)
    EXPECT_EQ((std::vector<float>(g.begin() + x * 4, g.begin() + x * 4 + 4)),
              (std::vector<float>{1.0f, 0.5f, 0.0f, 1.0f}));
}

TEST(HdrDecoding, MalformedFilesAreCodecErrors) {
  // The short file has to stay first, because the last check picks it by index. In the final
  // entry, count 200 asks for 72 copies on a line of 8 texels.
  const std::vector<std::vector<std::uint8_t>> bad = {
      hdr_file("#?RADI", {}),                                       // shorter than the signature line
      hdr_file("#?NOPE\n\n-Y 1 +X 1\n", {1, 1, 1, 1}),              // wrong signature
      hdr_file("#?RADIANCE\n\n-Y 2 +X 1\n", {1, 1, 1, 1}),          // one scanline short
      hdr_file("#?RADIANCE\n\n+X 1 -Y 1\n", {1, 1, 1, 1}),          // orientation not read
      hdr_file("#?RADIANCE\n\n-Y 100000 +X 100000\n", {1, 1}),      // cannot be held by the file
      hdr_file("#?RADIANCE\n\n-Y 1 +X 8\n", {2, 2, 0, 8, 200, 1}),  // run past the line
  };
  for (const auto& bytes : bad) {
    auto r = decode(bytes, ImageFormat::Hdr);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().kind, TextureError::Kind::ImageError);
  }
  // The full text is compared here to show that a file too short for the signature is reported as
  // ending early, not as having a wrong signature.
  EXPECT_EQ(decode(bad[0], ImageFormat::Hdr).error().display_format(),
            "failed to load an image: unexpected end of data");
}

}  // namespace
}  // namespace decode_test_local
