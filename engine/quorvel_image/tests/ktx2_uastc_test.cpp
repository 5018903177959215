/*
 * Decodes UASTC KTX2 files from the test data directory and compares the output with reference
 * files. The set of supported families passed to Image::from_buffer picks the target: none gives
 * RGBA8, ASTC gives ASTC blocks and ETC2 gives ETC2 or EAC blocks. The RGBA and ASTC results are
 * compared byte for byte, the ETC2 and EAC results by format and size alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "quorvel_image/image.hpp"

namespace ktx2_uastc_test_local {
namespace {

using namespace quorvel_image::image;
using gpu::TextureFormat;

// A file that cannot be opened gives an empty vector and no error. The path is relative, so the
// tests depend on the working directory.
std::vector<std::uint8_t> read(const std::string& name) {
  std::ifstream in("tests/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// UASTC KTX2 files written by the Basis encoder, against the encoder's own unpacking.
TEST(Ktx2Uastc, TranscodesEveryLevelLayerAndFaceLikeTheEncoder) {
  struct Case {
    const char* name;
    std::uint32_t width, height, layers, levels;
    std::optional<gpu::TextureViewDimension> view;
  };
  // The layers column is the expected depth_or_array_layers, so it holds six for the cube's faces
  // and two for the volume's depth slices.
  const Case cases[] = {
      {"uastc_mip", 20, 12, 1, 5, std::nullopt},                          // Zstandard
      {"uastc_array", 16, 12, 2, 5, gpu::TextureViewDimension::D2Array},  // stored plainly
      {"uastc_cube", 8, 8, 6, 1, gpu::TextureViewDimension::Cube},        // Zstandard
      // Both depth slices of a volume are transcoded, not only the first.
      {"uastc_volume", 16, 12, 2, 1, gpu::TextureViewDimension::D3},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> file = read(std::string(c.name) + ".ktx2");
    // Stops here when the data file was not found, which would otherwise look like a decoding
    // failure.
    ASSERT_FALSE(file.empty()) << c.name;
    // The flag changes only the format tag. Both passes are compared with the same .rgba file, so
    // the texel bytes must not depend on it.
    for (bool srgb : {true, false}) {
      auto image = Image::from_buffer(file, ImageType::extension("ktx2"), {}, srgb, ImageSampler::default_sampler(),
                                      RenderAssetUsages::all());
      ASSERT_TRUE(image.is_ok()) << c.name << ": " << image.error().display_format();
      const Image& i = image.value();
      EXPECT_EQ(i.texture_descriptor.format, srgb ? TextureFormat::Rgba8UnormSrgb : TextureFormat::Rgba8Unorm);
      EXPECT_EQ(i.texture_descriptor.size.width, c.width) << c.name;
      EXPECT_EQ(i.texture_descriptor.size.height, c.height) << c.name;
      EXPECT_EQ(i.texture_descriptor.size.depth_or_array_layers, c.layers) << c.name;
      EXPECT_EQ(i.texture_descriptor.mip_level_count, c.levels) << c.name;
      EXPECT_EQ(i.texture_view_descriptor.has_value(), c.view.has_value()) << c.name;
      if (c.view) {
        EXPECT_EQ(i.texture_view_descriptor->dimension, c.view) << c.name;
      }
      EXPECT_EQ(i.data, read(std::string(c.name) + ".rgba")) << c.name;
    }
  }
}

TEST(Ktx2Uastc, AstcDevicesGetTheEncodersAstcBlocks) {
  auto image = Image::from_buffer(read("uastc_mip.ktx2"), ImageType::extension("ktx2"),
                                  CompressedImageFormats{CompressedImageFormats::ASTC_LDR}, true,
                                  ImageSampler::default_sampler(), RenderAssetUsages::all())
                   .unwrap();
  EXPECT_EQ(image.texture_descriptor.format, TextureFormat::Astc4x4UnormSrgb);
  EXPECT_EQ(image.texture_descriptor.mip_level_count, 5u);
  EXPECT_EQ(image.data, read("uastc_mip.ASTC_RGBA"));
}

TEST(Ktx2Uastc, Etc2OnlyDevicesGetEtc2Blocks) {
  auto image = Image::from_buffer(read("uastc_mip.ktx2"), ImageType::extension("ktx2"),
                                  CompressedImageFormats{CompressedImageFormats::ETC2}, false,
                                  ImageSampler::default_sampler(), RenderAssetUsages::all());
  ASSERT_TRUE(image.is_ok()) << image.error().display_format();
  EXPECT_EQ(image.value().texture_descriptor.format, TextureFormat::Etc2Rgba8Unorm);
  // ETC2 RGBA and ASTC 4x4 both use 16 bytes per block, so the ASTC reference gives the size. The
  // levels of a 20x12 image take 15, 6, 2, 1 and 1 blocks, 25 in all or 400 bytes.
  EXPECT_EQ(image.value().data.size(), read("uastc_mip.ASTC_RGBA").size()) << "16 bytes per block, every level";
}

// One- and two-channel UASTC (the descriptor's channel says so) on devices with ETC2 only.
TEST(Ktx2Uastc, OneAndTwoChannelsBecomeEacOnEtc2OnlyDevices) {
  struct Case {
    std::uint8_t channel;  // the descriptor's UASTC channel id
    TextureFormat format;
    std::size_t bytes_per_block;
  };
  for (Case c : {Case{4, TextureFormat::EacR11Unorm, 8}, Case{5, TextureFormat::EacRg11Unorm, 16},
                 Case{6, TextureFormat::EacRg11Unorm, 16}}) {
    // Read again for each case, so that one patched channel does not carry over into the next.
    auto file = read("uastc_mip.ktx2");
    // The first sample's channel byte: descriptor offset, total size word, 24 bytes of block header.
    const std::uint32_t dfd = std::uint32_t(file[48]) | std::uint32_t(file[49]) << 8 | std::uint32_t(file[50]) << 16 |
                              std::uint32_t(file[51]) << 24;
    // The channel id is the low four bits of the byte, and the mask keeps the flags in the upper
    // four.
    file[dfd + 4 + 24 + 3] = std::uint8_t((file[dfd + 4 + 24 + 3] & 0xF0) | c.channel);
    auto image =
        Image::from_buffer(file, ImageType::extension("ktx2"), CompressedImageFormats{CompressedImageFormats::ETC2},
                           false, ImageSampler::default_sampler(), RenderAssetUsages::all());
    ASSERT_TRUE(image.is_ok()) << int(c.channel) << ": " << image.error().display_format();
    EXPECT_EQ(image.value().texture_descriptor.format, c.format);
    // Dividing by 16 turns the ASTC size into a block count. With 25 blocks, one channel takes 200
    // bytes and two channels take 400.
    EXPECT_EQ(image.value().data.size(), read("uastc_mip.ASTC_RGBA").size() / 16 * c.bytes_per_block);
  }
}

}  // namespace
}  // namespace ktx2_uastc_test_local
