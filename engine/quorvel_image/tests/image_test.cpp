/*
 * Exercises the in-memory image type and its helper functions on values built in code, with no
 * image file decoded. The tests cover construction, pixel sizes, format lookup from extensions and
 * MIME types, compressed-family checks, error wording and the conversion of sampler settings to a
 * GPU descriptor. They share no state, so they can run in any order. Display and debug strings are
 * compared exactly, so rewording an error in the library means changing it here too.
 */
#include <gtest/gtest.h>

#include "quorvel_image/image.hpp"

namespace image_test_local {
namespace {

using namespace quorvel_image::image;
using gpu::TextureFormat;

TEST(Image, DefaultIsOneOpaqueWhiteTexel) {
  const Image image;
  EXPECT_EQ(image.data, (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(image.texture_descriptor.format, TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(image.texture_descriptor.dimension, gpu::TextureDimension::D2);
  EXPECT_EQ(image.texture_descriptor.size, (gpu::Extent3d{1, 1, 1}));
  EXPECT_EQ(image.texture_descriptor.usage, gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST);
  EXPECT_TRUE(image.sampler.is_default());
  EXPECT_FALSE(image.texture_view_descriptor.has_value());
  EXPECT_EQ(image.asset_usage, RenderAssetUsages::all());
}

TEST(Image, NewFillRepeatsThePixelOverWholeChunks) {
  const std::uint8_t pixel[] = {10, 20, 30, 40};
  Image a =
      Image::new_fill({2, 2, 1}, gpu::TextureDimension::D2, pixel, TextureFormat::Rgba8Unorm, RenderAssetUsages::all());
  ASSERT_EQ(a.data.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(a.data[i], pixel[i % 4]);
  // The pattern may be shorter than a texel: two bytes over four-byte texels give 7, 9, 7, 9 in
  // each of the four texels.
  const std::uint8_t two[] = {7, 9};
  Image b =
      Image::new_fill({2, 2, 1}, gpu::TextureDimension::D2, two, TextureFormat::Rgba8Unorm, RenderAssetUsages::all());
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(b.data[i], two[i % 2]);
  // Four bytes hold one whole three-byte chunk with one byte left over, and a partial chunk is not
  // written.
  const std::uint8_t three[] = {1, 2, 3};
  Image c =
      Image::new_fill({1, 1, 1}, gpu::TextureDimension::D2, three, TextureFormat::Rgba8Unorm, RenderAssetUsages::all());
  EXPECT_EQ(c.data, (std::vector<std::uint8_t>{1, 2, 3, 255}));  // the trailing byte keeps the default texel
}

TEST(Image, PixelSizeOfCompressedFormatEndsTheProgram) {
  EXPECT_EQ(pixel_size(TextureFormat::Rgba32Float), 16u);
  // The death test runs the call in a child process, so ending the program there does not stop the
  // other tests.
  EXPECT_DEATH(pixel_size(TextureFormat::Bc7RgbaUnorm), "Using pixel_size for compressed textures is invalid");
}

TEST(ImageFormat, RecognitionIgnoresCaseAndKeepsTheCallersTextInErrors) {
  EXPECT_EQ(image_format_from_extension("PNG"), ImageFormat::Png);
  EXPECT_EQ(image_format_from_mime_type("image/KTX2"), ImageFormat::Ktx2);
  EXPECT_EQ(image_format_from_mime_type("image/x-basis"), ImageFormat::Basis);
  EXPECT_EQ(image_format_from_mime_type("image/vnd.radiance"), ImageFormat::Hdr);
  // Unrecognised text gives an empty optional here. It becomes an error only when the lookup goes
  // through ImageType, as below.
  EXPECT_EQ(image_format_from_extension("jpg"), std::nullopt);
  EXPECT_EQ(image_format_from_mime_type("image/exr"), std::nullopt);
  // Lookup ignores case, yet the message must repeat "AvIf" as it was passed and not a lowered
  // copy.
  auto e = ImageType::extension("AvIf").to_image_format();
  ASSERT_TRUE(e.is_err());
  EXPECT_EQ(e.error().display_format(), "invalid image extension: AvIf");
  auto m = ImageType::mime_type("image/Nope").to_image_format();
  ASSERT_TRUE(m.is_err());
  EXPECT_EQ(m.error().display_format(), "invalid image mime type: image/Nope");
  EXPECT_EQ(ImageType::of_format(ImageFormat::Hdr).to_image_format().value(), ImageFormat::Hdr);
}

TEST(CompressedImageFormats, SupportByFamily) {
  // With no family bit set, compressed formats are refused, ASTC HDR included, while uncompressed
  // ones need no bit at all.
  const CompressedImageFormats none{};
  for (auto f : {TextureFormat::Bc7RgbaUnorm, TextureFormat::Etc2Rgba8Unorm, TextureFormat::EacR11Unorm,
                 TextureFormat::Astc4x4Unorm, TextureFormat::Astc12x12Hdr})
    EXPECT_FALSE(none.supports(f)) << gpu::format_name(f);
  EXPECT_TRUE(none.supports(TextureFormat::Rgba8Unorm));
  EXPECT_TRUE(none.supports(TextureFormat::R32Float));
  EXPECT_TRUE(CompressedImageFormats{CompressedImageFormats::BC}.supports(TextureFormat::Bc1RgbaUnormSrgb));
  // The ASTC_LDR bit also admits the HDR variants of ASTC formats.
  EXPECT_TRUE(CompressedImageFormats{CompressedImageFormats::ASTC_LDR}.supports(TextureFormat::Astc6x6Hdr));
}

TEST(Image, IsCompressedExcludesAstcHdr) {
  EXPECT_TRUE(is_compressed_format(TextureFormat::Bc4RSnorm));
  EXPECT_TRUE(is_compressed_format(TextureFormat::EacRg11Snorm));
  EXPECT_TRUE(is_compressed_format(TextureFormat::Astc8x8UnormSrgb));
  // This differs from supports(), which does want a family bit for ASTC HDR, so the two checks
  // cannot stand in for each other.
  EXPECT_FALSE(is_compressed_format(TextureFormat::Astc8x8Hdr));
  EXPECT_FALSE(is_compressed_format(TextureFormat::Rgba16Float));
}

TEST(TextureError, DisplayAndDebugForms) {
  const auto t = TextureError::requires_transcoding({TranscodeFormat::Kind::Uastc, DataFormat::Rrrg});
  EXPECT_EQ(t.display_format(), "format requires transcoding: Uastc(Rrrg)");
  EXPECT_EQ(t.debug_format(), "FormatRequiresTranscodingError(Uastc(Rrrg))");
  const TextureError cube{TextureError::Kind::IncompleteCubemap, {}, {}};
  EXPECT_EQ(cube.display_format(), "only cubemaps with six faces are supported");
  // A kind without a payload prints as its bare name, while a text payload is added in quotes and
  // parentheses.
  EXPECT_EQ(cube.debug_format(), "IncompleteCubemap");
  EXPECT_EQ(TextureError::make(TextureError::Kind::InvalidData, "x").debug_format(), "InvalidData(\"x\")");
}

TEST(ImageSamplerDescriptor, MapsEveryFieldToTheGpuSampler) {
  ImageSamplerDescriptor d;
  d.label = "s";
  d.address_mode_u = ImageAddressMode::Repeat;
  d.address_mode_w = ImageAddressMode::ClampToBorder;
  d.min_filter = ImageFilterMode::Linear;
  d.compare = ImageCompareFunction::GreaterEqual;
  d.border_color = ImageSamplerBorderColor::OpaqueWhite;
  d.anisotropy_clamp = 8;
  const gpu::SamplerDescriptor g = d.to_sampler_descriptor();
  EXPECT_EQ(g.label, "s");
  EXPECT_EQ(g.address_mode_u, gpu::AddressMode::Repeat);
  EXPECT_EQ(g.address_mode_w, gpu::AddressMode::ClampToBorder);
  EXPECT_EQ(g.min_filter, gpu::FilterMode::Linear);
  EXPECT_EQ(g.compare, gpu::CompareFunction::GreaterEqual);
  EXPECT_EQ(g.border_color, gpu::SamplerBorderColor::OpaqueWhite);
  EXPECT_EQ(g.anisotropy_clamp, 8);
  // An unset compare must stay empty and not turn into some default function, because a GPU
  // sampler with a compare function is a comparison sampler.
  EXPECT_FALSE(ImageSamplerDescriptor{}.to_sampler_descriptor().compare.has_value());
}

}  // namespace
}  // namespace image_test_local
