/*
 * Runs .basis fixtures through Image::from_buffer and checks which GPU format comes out for a
 * given set of supported compressed formats, and which error text comes out for files that are
 * refused. Fixtures are opened by a relative path, so the tests depend on the working directory
 * they are started from. The expected formats also record the order of preference when a device
 * supports several families.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "quorvel_image/image.hpp"

namespace basis_test_local {
namespace {

using namespace quorvel_image::image;
using gpu::TextureFormat;

// A file that cannot be opened gives an empty vector rather than an error, because the iterator of
// a failed stream is at its end at once. Tests check for that so a wrong directory is not mistaken
// for a decoding failure.
std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream in(std::string("../../platform/basis/tests/data/") + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The rows fix the preference for this payload: ASTC wins over BC, BC wins over ETC2, and an empty
// set falls back to plain RGBA8.
TEST(BasisDecoding, TheSupportedSetPicksTheTarget) {
  const auto file = fixture("uastc_rgba.basis");
  ASSERT_FALSE(file.empty());
  struct Case {
    std::uint32_t set;
    TextureFormat format;
  };
  for (const Case& c :
       {Case{0, TextureFormat::Rgba8UnormSrgb},
        Case{CompressedImageFormats::BC | CompressedImageFormats::ETC2, TextureFormat::Bc7RgbaUnormSrgb},
        Case{CompressedImageFormats::ETC2, TextureFormat::Etc2Rgba8UnormSrgb},
        Case{CompressedImageFormats::ASTC_LDR | CompressedImageFormats::BC, TextureFormat::Astc4x4UnormSrgb}}) {
    // RENDER_WORLD is passed because it differs from the expected all(), so the check below can
    // tell whether the argument was used.
    auto r = Image::from_buffer(file, ImageType::extension("basis"), {c.set}, true, ImageSampler::default_sampler(),
                                RenderAssetUsages::RENDER_WORLD);
    ASSERT_TRUE(r.is_ok()) << r.error().display_format();
    EXPECT_EQ(r.value().texture_descriptor.format, c.format);
    EXPECT_EQ(r.value().asset_usage, RenderAssetUsages::all());  // the caller's usage reaches only codec images
    EXPECT_FALSE(r.value().data.empty());
  }
}

TEST(BasisDecoding, Etc2OnlyDevicesGetEtc2ForBothPayloads) {
  // One fixture for each Basis payload kind, ETC1S and UASTC. The sRGB flag is false here, so the
  // Unorm variant is expected.
  for (const char* name : {"etc1s_rgba.basis", "uastc_rgba.basis"}) {
    auto r = Image::from_buffer(fixture(name), ImageType::of_format(ImageFormat::Basis), {CompressedImageFormats::ETC2},
                                false, {}, RenderAssetUsages::all());
    ASSERT_TRUE(r.is_ok()) << name << ": " << r.error().display_format();
    EXPECT_EQ(r.value().texture_descriptor.format, TextureFormat::Etc2Rgba8Unorm) << name;
  }
}

TEST(BasisDecoding, VideoFramesAreRefusedWhateverTheTarget) {
  const auto file = fixture("etc1s_video.basis");
  ASSERT_FALSE(file.empty());
  // The empty set is included so that the refusal is also checked when the target would be
  // uncompressed.
  for (std::uint32_t set :
       {0u, std::uint32_t(CompressedImageFormats::BC), std::uint32_t(CompressedImageFormats::ETC2)}) {
    SCOPED_TRACE(set);
    auto r =
        Image::from_buffer(file, ImageType::of_format(ImageFormat::Basis), {set}, true, {}, RenderAssetUsages::all());
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(r.error().display_format(), "unsupported texture format: TextureTypeVideoFrames");
  }
}

TEST(BasisDecoding, DamagedHeaderIsInvalidData) {
  auto file = fixture("etc1s_flat.basis");
  ASSERT_GT(file.size(), 8u);
  // Flipping all bits changes the byte whatever its value was. The size check above keeps the
  // index in range.
  file[3] ^= 0xFF;
  auto r = Image::from_buffer(file, ImageType::of_format(ImageFormat::Basis), {}, true, {}, RenderAssetUsages::all());
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().display_format(), "invalid data: Invalid header");
}

}  // namespace
}  // namespace basis_test_local
