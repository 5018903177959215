/*
 * Checks the compressed image saver from its encoder parameters to the saved bytes. The first test
 * needs no encoder; the fixture's tests look for one before they run. The round trip saves a
 * gradient through a writer that takes small pieces, then loads the bytes with the settings that
 * the save returned, so output and settings are proved together. The last test covers the refusals
 * and checks which error kind each one reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "quorvel_image/compressed_image_saver.hpp"
#include "quorvel_utils/test_conditions.hpp"

namespace saver_test_local {
namespace {

using namespace quorvel_image::compressed_image_saver;
using quorvel_asset::io::source::ByteWriter;
using quorvel_asset::io::source::IoError;
using quorvel_image::image::ImageFormat;
using quorvel_image::image::ImageSampler;
using quorvel_image::image::ImageSamplerDescriptor;
using quorvel_image::image::RenderAssetUsages;

// Takes at most `chunk` bytes per write; 0 makes every write accept nothing.
class ChunkWriter final : public ByteWriter {
 public:
  explicit ChunkWriter(std::size_t chunk) : chunk_(chunk) {}
  // Returns how many bytes were taken, so the caller has to offer the rest again. With a chunk of
  // 64, a buffer of 150 bytes needs three calls: 64, 64 and 22.
  quorvel_utils::Result<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    std::size_t n = std::min(chunk_, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    ++calls;
    return n;
  }
  quorvel_utils::Result<void, IoError> flush() override { return {}; }
  quorvel_utils::Result<void, IoError> close() override { return {}; }
  std::vector<std::uint8_t> out;
  int calls = 0;

 private:
  std::size_t chunk_;
};

// Red grows with x and green with y, both from 0 to 255; for size 8, x = 3 gives 3 * 255 / 7 =
// 109. The size must be at least 2, as the divisor is size - 1. Four bytes are written per texel,
// so the format has to be a four-byte one.
Image gradient(std::uint32_t size, gpu::TextureFormat format) {
  std::vector<std::uint8_t> data;
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x)
      data.insert(data.end(), {std::uint8_t(x * 255 / (size - 1)), std::uint8_t(y * 255 / (size - 1)), 96, 255});
  return Image::new_image({size, size, 1}, gpu::TextureDimension::D2, std::move(data), format,
                          RenderAssetUsages::all());
}

TEST(CompressedImageSaver, EncoderParametersFollowTheImagesColourSpace) {
  auto srgb = CompressedImageSaver::params_for(gradient(8, gpu::TextureFormat::Rgba8UnormSrgb));
  auto linear = CompressedImageSaver::params_for(gradient(8, gpu::TextureFormat::Rgba8Unorm));
  EXPECT_TRUE(srgb.perceptual);
  EXPECT_FALSE(linear.perceptual);
  for (const auto& p : {srgb, linear}) {
    EXPECT_TRUE(p.uastc);
    EXPECT_TRUE(p.mipmaps);
    EXPECT_EQ(p.uastc_level, 2u);
    EXPECT_EQ(p.etc1s_quality, 128u);
    EXPECT_EQ(p.threads, 4u);
  }
  const std::vector<std::string> line = linear.command_line("in.png", "out.basis");
  // The whole list is compared, so the order of the arguments counts as well as their values.
  EXPECT_EQ(line, (std::vector<std::string>{"-uastc", "-uastc_level", "2", "-q", "128", "-mipmap", "-linear", "-file",
                                            "in.png", "-output_file", "out.basis"}));
  const std::vector<std::string> perceptual = srgb.command_line("a", "b");
  EXPECT_EQ(std::count(perceptual.begin(), perceptual.end(), "-linear"), 0);

  using F = gpu::TextureFormat;
  for (F f : {F::Rgba8UnormSrgb, F::Bgra8UnormSrgb, F::Bc1RgbaUnormSrgb, F::Bc7RgbaUnormSrgb, F::Etc2Rgba8UnormSrgb,
              F::Astc4x4UnormSrgb, F::Astc12x12UnormSrgb})
    EXPECT_TRUE(is_srgb_format(f)) << int(f);
  for (F f : {F::Rgba8Unorm, F::Bc7RgbaUnorm, F::Astc4x4Unorm, F::Astc6x6Hdr, F::Rgba32Float})
    EXPECT_FALSE(is_srgb_format(f)) << int(f);
}

class SaverWithEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests on this fixture use the saver's default encoder path, so its absence is noticed here
    // and not as a failed save.
    if (!std::filesystem::exists(saver.encoder)) QUORVEL_SKIP_MISSING() << "no Basis encoder at " << saver.encoder;
  }
  CompressedImageSaver saver;
};

TEST_F(SaverWithEncoder, WritesUastcWithMipmapsThatTheLoaderReadsBack) {
  ImageSamplerDescriptor labelled;
  labelled.label = "tiles";
  labelled.address_mode_u = quorvel_image::image::ImageAddressMode::Repeat;
  struct Case {
    gpu::TextureFormat format;
    ImageSampler sampler;
    RenderAssetUsages usage;
  };
  const Case cases[] = {
      {gpu::TextureFormat::Rgba8UnormSrgb, ImageSampler::default_sampler(), RenderAssetUsages::all()},
      {gpu::TextureFormat::Rgba8Unorm, ImageSampler::from_descriptor(labelled), RenderAssetUsages::RENDER_WORLD},
  };
  for (const Case& c : cases) {
    Image source = gradient(16, c.format);
    source.sampler = c.sampler;
    source.asset_usage = c.usage;
    // A 64-byte limit is far below the size of the output, which forces the saver to continue
    // after short writes.
    ChunkWriter writer(64);
    auto settings = saver.save(writer, source);
    ASSERT_TRUE(settings.is_ok()) << settings.error().display_format();
    EXPECT_GT(writer.calls, 1) << "partial writes are retried";
    const bool srgb = c.format == gpu::TextureFormat::Rgba8UnormSrgb;
    EXPECT_EQ(settings.value().format.kind, quorvel_image::image_loader::ImageFormatSetting::Kind::Format);
    EXPECT_EQ(settings.value().format.format, ImageFormat::Basis);
    EXPECT_EQ(settings.value().is_srgb, srgb);
    EXPECT_EQ(settings.value().sampler, c.sampler);
    EXPECT_EQ(settings.value().asset_usage, c.usage);

    // Colour space, sampler and usage come from the returned settings and not from the source, so
    // a wrong setting would show up in the loaded image.
    auto back = Image::from_buffer(writer.out, quorvel_image::image::ImageType::of_format(ImageFormat::Basis), {},
                                   settings.value().is_srgb, settings.value().sampler, settings.value().asset_usage);
    ASSERT_TRUE(back.is_ok()) << back.error().display_format();
    const Image& image = back.value();
    EXPECT_EQ(image.texture_descriptor.size.width, 16u);
    // The levels are 16, 8, 4, 2 and 1 texels wide, which makes five.
    EXPECT_EQ(image.texture_descriptor.mip_level_count, 5u) << "the full chain down to 1x1";
    EXPECT_EQ(image.texture_descriptor.format,
              srgb ? gpu::TextureFormat::Rgba8UnormSrgb : gpu::TextureFormat::Rgba8Unorm);
    int worst = 0;
    // The source has one level of 16 * 16 * 4 = 1024 bytes, so the loop stops before the smaller
    // mips that follow in the loaded data. The bytes are promoted to int, so their difference can
    // be negative before abs.
    for (std::size_t i = 0; i < source.data.size(); ++i)
      worst = std::max(worst, std::abs(source.data[i] - image.data[i]));
    EXPECT_LE(worst, 12) << "level 0 is the source within UASTC's error";
  }
}

TEST_F(SaverWithEncoder, RefusesWritesThatStallAndDataOfAnotherShape) {
  // A writer that accepts nothing must end the save with an error; retrying for ever would hang
  // the test.
  ChunkWriter stalled(0);
  auto r = saver.save(stalled, gradient(8, gpu::TextureFormat::Rgba8Unorm));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.error().kind, CompressedImageSaverError::Kind::Io);
  EXPECT_EQ(r.error().io.kind, IoError::Kind::WriteZero);
  EXPECT_EQ(r.error().io.message, "failed to write whole buffer");

  Image layered = gradient(8, gpu::TextureFormat::Rgba8Unorm);
  // The size still says 8 x 8 while the data grows from 256 to 512 bytes, so the two no longer
  // agree.
  layered.data.resize(layered.data.size() * 2);
  // Sixteen bytes are one texel of four 32-bit floats.
  Image floats = Image::new_fill({4, 4, 1}, gpu::TextureDimension::D2, std::vector<std::uint8_t>(16, 0),
                                 gpu::TextureFormat::Rgba32Float, RenderAssetUsages::all());
  for (const Image& bad : {layered, floats}) {
    // The limit of 1 MiB rules out short writes as a cause; an empty `out` then shows that the
    // refusal came before the first byte was written.
    ChunkWriter writer(1 << 20);
    auto refused = saver.save(writer, bad);
    ASSERT_TRUE(refused.is_err());
    EXPECT_EQ(refused.error().kind, CompressedImageSaverError::Kind::UnsupportedImage);
    EXPECT_TRUE(writer.out.empty());
  }

  CompressedImageSaver missing;
  // The image is a valid one, so the error can only come from starting the encoder.
  missing.encoder = "/nonexistent/basisu";
  ChunkWriter writer(1 << 20);
  auto failed = missing.save(writer, gradient(8, gpu::TextureFormat::Rgba8Unorm));
  ASSERT_TRUE(failed.is_err());
  EXPECT_EQ(failed.error().kind, CompressedImageSaverError::Kind::Encode);
  EXPECT_TRUE(writer.out.empty());
}

}  // namespace
}  // namespace saver_test_local
