/*
 * Builds small KTX2 files in memory with the test writer and decodes them through
 * Image::from_buffer, checking either the resulting image or the error. A test fills in a File,
 * serialises it with write() and passes the bytes to decode(). Several tests change the same File
 * between decodes, so the order of their assignments matters. The cases cover damaged containers,
 * data reordering, channel widening, sRGB conversion, format identification and sizes that
 * overflow.
 */
#include <gtest/gtest.h>

#include "ktx2_writer.hpp"
#include "quorvel_image/image.hpp"

namespace ktx2_test_local {
namespace {

using namespace quorvel_image::image;
using gpu::TextureFormat;
using ktx2_test::Bytes;

// By default no compressed family is supported and sRGB is requested. Tests that expect a plain
// Unorm format or a block format have to pass their own values.
TextureResult<Image> decode(const Bytes& b, bool srgb = true, CompressedImageFormats set = {}) {
  return Image::from_buffer(b, ImageType::extension("ktx2"), set, srgb, ImageSampler::default_sampler(),
                            RenderAssetUsages::all());
}

// Values wrap at 256, so counting(96, 200) reaches 255 at index 55 and goes on from 0. Expected
// values need the same cast to a byte.
Bytes counting(std::size_t n, std::uint8_t start = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}

TEST(Ktx2Reading, ContainerFaultsAreRefusedWithTheReadersName) {
  ktx2_test::File f;
  f.vk_format = 37;
  Bytes good = ktx2_test::write(f);
  // The fixed KTX2 header and index take 80 bytes, so 79 is the longest file that is still too
  // short for them.
  Bytes short_file(good.begin(), good.begin() + 79);
  Bytes bad_magic = good;
  // The length stays intact, so the signature check is what must refuse this file.
  bad_magic[1] = 'X';
  EXPECT_EQ(decode(short_file).error().display_format(), "invalid data: Failed to parse ktx2 file: UnexpectedEnd");
  EXPECT_EQ(decode(bad_magic).error().display_format(), "invalid data: Failed to parse ktx2 file: BadMagic");
  f.scheme = ktx2::kSupercompressionBasisLz;
  EXPECT_EQ(decode(ktx2_test::write(f)).error().display_format(),
            "failed to load an image: Unsupported supercompression scheme: BasisLZ");
  // The File is reused, so the scheme has to be reset first. Otherwise the unsupported scheme
  // would be reported again and the short level never examined.
  f.scheme = 0;
  f.levels = {Bytes(10)};  // 4x4 rgba8 needs 64 bytes
  EXPECT_EQ(decode(ktx2_test::write(f)).error().kind, TextureError::Kind::InvalidData);
}

TEST(Ktx2Reading, LayersFacesAndMipsAreReorderedLayerMajor) {
  for (bool zstd : {false, true}) {
    ktx2_test::File f;
    f.vk_format = 37;
    f.width = f.height = 4;
    f.faces = 6;
    f.level_count = 2;
    f.scheme = zstd ? ktx2::kSupercompressionZstandard : 0;
    // The file stores level by level: six 4x4 faces of 64 bytes, then six 2x2 faces of 16 bytes.
    f.levels = {counting(6 * 64), counting(6 * 16, 200)};
    Image image = decode(ktx2_test::write(f), false).unwrap();
    EXPECT_EQ(image.texture_descriptor.format, TextureFormat::Rgba8Unorm);
    EXPECT_EQ(image.texture_descriptor.size, (gpu::Extent3d{4, 4, 6}));
    EXPECT_EQ(image.texture_descriptor.mip_level_count, 2u);
    EXPECT_EQ(image.texture_view_descriptor->dimension, gpu::TextureViewDimension::Cube);
    // The image stores face by face instead, each face holding its own mip chain of 64 + 16 = 80
    // bytes.
    ASSERT_EQ(image.data.size(), 6u * 80);
    // Face 1: its level 0 bytes, then its level 1 bytes.
    EXPECT_EQ(image.data[80], static_cast<std::uint8_t>(64));
    // Face 1 starts at byte 80 and its level 1 at 144. In the file that byte was number 16 of
    // level 1, hence 200 + 16 = 216.
    EXPECT_EQ(image.data[80 + 64], static_cast<std::uint8_t>(200 + 16));
    // Two layers of six faces make 12 array layers, so both level sizes must double along with the
    // layer count.
    f.layers = 2;
    f.levels = {counting(12 * 64), counting(12 * 16)};
    Image array = decode(ktx2_test::write(f)).unwrap();
    EXPECT_EQ(array.texture_descriptor.size.depth_or_array_layers, 12u);
    EXPECT_EQ(array.texture_view_descriptor->dimension, gpu::TextureViewDimension::CubeArray);
  }
}

TEST(Ktx2Reading, ThreeChannelDataOfA3dTextureIsWidenedInEveryDepthSlice) {
  ktx2_test::File f;
  f.vk_format = 23;  // R8G8B8_UNORM
  f.width = f.height = 2;
  f.depth = 3;
  // Twelve texels of three bytes make 36 bytes in, and four bytes per texel make 48 out.
  f.levels = {counting(2 * 2 * 3 * 3, 1)};
  Image image = decode(ktx2_test::write(f), false).unwrap();
  EXPECT_EQ(image.texture_descriptor.format, TextureFormat::Rgba8Unorm);
  EXPECT_EQ(image.texture_descriptor.dimension, gpu::TextureDimension::D3);
  EXPECT_EQ(image.texture_descriptor.size, (gpu::Extent3d{2, 2, 3}));
  EXPECT_EQ(image.texture_view_descriptor->dimension, gpu::TextureViewDimension::D3);
  ASSERT_EQ(image.data.size(), 48u);
  // The index runs across slices without a gap. Texel 4 opens the second slice and must hold 13,
  // 14, 15, then alpha 255.
  for (std::size_t t = 0; t < 12; ++t) {
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(image.data[t * 4 + c], static_cast<std::uint8_t>(1 + t * 3 + c));
    EXPECT_EQ(image.data[t * 4 + 3], 255);
  }
}

TEST(Ktx2Reading, SrgbSingleChannelGoesThroughTheCurve) {
  ktx2_test::File f;
  f.vk_format = 15;
  f.width = 4, f.height = 1;
  f.levels = {Bytes{0, 10, 128, 255}};
  Image image = decode(ktx2_test::write(f), true).unwrap();
  EXPECT_EQ(image.texture_descriptor.format, TextureFormat::R8Unorm);
  EXPECT_EQ(image.texture_descriptor.dimension, gpu::TextureDimension::D1);
  // The result is truncated, not rounded: 10 becomes about 0.77 and ends as 0, while 128 becomes
  // about 55.04 and ends as 55. The bytes are made linear because the target format, R8Unorm, has
  // no sRGB decoding of its own.
  EXPECT_EQ(image.data, (Bytes{0, 0, 55, 255}));
}

TEST(Ktx2Reading, CompressedFormatsNeedTheirFamily) {
  ktx2_test::File f;
  f.vk_format = 145;  // BC7 unorm
  f.width = f.height = 30;
  // Thirty texels need eight 4x4 blocks per side at 16 bytes a block. The reported extent is
  // rounded up to those blocks, hence 32 below.
  f.levels = {Bytes(8 * 8 * 16)};
  EXPECT_EQ(decode(ktx2_test::write(f), false).error().display_format(),
            "unsupported texture format: Format not supported by this GPU: " +
                std::string(gpu::format_name(TextureFormat::Bc7RgbaUnorm)));
  Image image = decode(ktx2_test::write(f), true, {CompressedImageFormats::BC}).unwrap();
  // The requested colour space wins over the one in the file: a Unorm number decoded with srgb set
  // gives the sRGB format.
  EXPECT_EQ(image.texture_descriptor.format, TextureFormat::Bc7RgbaUnormSrgb);
  EXPECT_EQ(image.texture_descriptor.size, (gpu::Extent3d{32, 32, 1}));
}

TEST(Ktx2FormatIdentification, VulkanNumbersAndDescriptors) {
  ktx2_test::File f;
  f.vk_format = 124;
  EXPECT_EQ(decode(ktx2_test::write(f)).error().display_format(), "unsupported texture format: D16_UNORM");
  // With format number 0 the file names no Vulkan format, so the reader has to work it out from
  // the data format descriptor.
  f.vk_format = 0;
  ktx2_test::Basic astc;
  astc.color_model = 162;
  // ASTC has no 7 x 7 block size, so this fails even though the ASTC family is enabled.
  astc.dimensions = {7, 7, 1, 1};
  astc.samples = {ktx2_test::Sample{}};
  f.dfd = ktx2_test::descriptor({ktx2_test::basic_block(astc)});
  EXPECT_EQ(decode(ktx2_test::write(f), true, {CompressedImageFormats::ASTC_LDR}).error().display_format(),
            "unsupported texture format: Invalid ASTC dimension: 7 x 7");
  ktx2_test::Basic unknown;
  unknown.color_model = 200;
  f.dfd = ktx2_test::descriptor({ktx2_test::basic_block(unknown)});
  EXPECT_EQ(decode(ktx2_test::write(f)).error().display_format(),
            "unsupported texture format: Unknown KTX2 color model: Some(ColorModel(200))");
}

}  // namespace

namespace {

TEST(Ktx2Reading, DeclaredLayerCountsBeyondTheDataAreRefusedBeforeAllocating) {
  ktx2_test::File f;
  f.vk_format = 37;
  f.layers = 0x474E5089u;
  f.faces = 6;
  // 64 bytes cover a single 4x4 face, while the declared layers and faces would need about 459
  // billion bytes. The size check must therefore come before any buffer is sized from the header.
  f.levels = {Bytes(64)};
  EXPECT_EQ(decode(ktx2_test::write(f)).error().kind, TextureError::Kind::InvalidData);
}

// Extents whose byte count wraps 64 bits once sized a level as zero bytes and divided by it.
TEST(Ktx2Reading, ExtentsWhoseByteCountWrapsAreRefused) {
  struct Case {
    std::uint32_t vk_format, width, height, depth;
  };
  // In the second case 2^31 * 2^31 * 4 is 2^64 texels, which is already zero in 64 bits before the
  // channels are counted.
  for (const Case c : {Case{97, 1u << 19, 1u << 19, 0x16000000u},  // 8-byte texels: the product is 2^64 * 22
                       Case{23, 1u << 31, 1u << 31, 4}}) {         // widened from three channels first
    ktx2_test::File f;
    f.vk_format = c.vk_format;
    f.width = c.width;
    f.height = c.height;
    f.depth = c.depth;
    f.levels = {Bytes(64)};
    SCOPED_TRACE(c.vk_format);
    EXPECT_EQ(decode(ktx2_test::write(f)).error().kind, TextureError::Kind::InvalidData);
  }
}

}  // namespace
}  // namespace ktx2_test_local
