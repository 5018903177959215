/*
 * Tests the two asset loaders and the text form of their settings. Settings are written to and
 * read from asset metadata, where missing, repeated and unknown entries must be refused. The image
 * loader is then given bytes, settings and a path, to show which of them decides the image type
 * and how failures are worded and logged. The HDR loader is tested last, on tiny Radiance files
 * built in memory. Inputs come from the small helpers defined between the tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "png_writer.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_image/hdr_texture_loader.hpp"
#include "quorvel_image/image_loader.hpp"
#include "quorvel_utils/testing.hpp"

namespace loader_test_local {
namespace {

using namespace quorvel_image::image_loader;
using quorvel_asset::meta::AssetMeta;
using quorvel_asset::meta::read_asset_meta;
using quorvel_asset::meta::write_asset_meta;
using quorvel_image::hdr_texture_loader::HdrTextureLoader;
using quorvel_image::hdr_texture_loader::HdrTextureLoaderSettings;
using quorvel_image::image::ImageSamplerDescriptor;
using TK = quorvel_image::image::TextureError::Kind;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Two RGBA texels with eight different byte values, so a swapped channel or texel would show in
// the decoded data.
std::vector<std::uint8_t> small_png() {
  auto layout = image_test::png_layout(2, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8);
  return image_test::write_png(layout, {1, 2, 3, 4, 5, 6, 7, 8});
}

// The body is inserted as it stands, which lets callers leave out, repeat or misspell a field to
// provoke a particular parse error.
std::string meta_text(std::string_view settings_body) {
  return "(meta_format_version: \"1.0\", asset: Load(loader: \"quorvel_image::image_loader::ImageLoader\", "
         "settings: (" +
         std::string(settings_body) + ")))";
}

TEST(ImageLoaderSettings, MetaRoundTripsEveryFieldAndRequiresAllFour) {
  ImageSamplerDescriptor d;
  d.label = "nearest";
  d.address_mode_u = quorvel_image::image::ImageAddressMode::Repeat;
  d.compare = quorvel_image::image::ImageCompareFunction::GreaterEqual;
  d.border_color = quorvel_image::image::ImageSamplerBorderColor::OpaqueWhite;
  d.anisotropy_clamp = 8;
  // 4.5 has an exact binary form, so writing it as text and reading it back can compare equal.
  d.lod_max_clamp = 4.5f;
  ImageLoaderSettings settings{ImageFormatSetting::of(ImageFormat::Ktx2), false, ImageSampler::from_descriptor(d),
                               RenderAssetUsages::RENDER_WORLD};
  // The default settings go through as well as the changed ones, so values left at their defaults
  // must also be written out. The reader has no fallback for a missing field.
  for (const ImageLoaderSettings& s : {ImageLoaderSettings{}, settings}) {
    auto meta = AssetMeta<ImageLoaderSettings>::load("quorvel_image::image_loader::ImageLoader", s);
    std::string text = write_asset_meta(meta);
    auto back = read_asset_meta<ImageLoaderSettings>(bytes_of(text));
    ASSERT_TRUE(back.is_ok()) << text << "\n" << back.error().display_format();
    EXPECT_EQ(back.value(), meta) << text;
  }

  const std::string all =
      "format: Guess, is_srgb: true, sampler: Default, asset_usage: RenderAssetUsages(\"MAIN_WORLD\")";
  auto read = read_asset_meta<ImageLoaderSettings>(bytes_of(meta_text(all)));
  ASSERT_TRUE(read.is_ok()) << read.error().display_format();
  // The text above says Load, and alternative 0 is the one that carries the loader settings.
  const auto& load = std::get<0>(read.value().asset.value);
  EXPECT_EQ(load.settings.format, ImageFormatSetting::guess());
  EXPECT_EQ(load.settings.asset_usage, RenderAssetUsages::MAIN_WORLD);

  struct Case {
    std::string body;
    std::string error;
  };
  // The first four bodies each leave out one field and are otherwise well formed, so the error can
  // only name that field. The fifth repeats a field that is already in the complete body.
  const Case refused[] = {
      {"format: Guess, sampler: Default, asset_usage: RenderAssetUsages(\"\")", "missing field `is_srgb`"},
      {"is_srgb: true, sampler: Default, asset_usage: RenderAssetUsages(\"\")", "missing field `format`"},
      {"format: Guess, is_srgb: true, asset_usage: RenderAssetUsages(\"\")", "missing field `sampler`"},
      {"format: Guess, is_srgb: true, sampler: Default", "missing field `asset_usage`"},
      {all + ", is_srgb: false", "duplicate field `is_srgb`"},
      {"format: Format(Jpeg), is_srgb: true, sampler: Default, asset_usage: RenderAssetUsages(\"\")",
       "unknown variant `Jpeg`"},
  };
  for (const Case& c : refused) {
    auto r = read_asset_meta<ImageLoaderSettings>(bytes_of(meta_text(c.body)));
    ASSERT_TRUE(r.is_err()) << c.body;
    EXPECT_EQ(r.error().error.message, c.error) << c.body;
  }
}

TEST(ImageLoaderSettings, AssetUsageTextForm) {
  struct Case {
    std::string text;
    std::optional<std::uint8_t> bits;
    std::string error;
  };
  // Names and hex numbers can be mixed: 0x4 with MAIN_WORLD is 4 | 1 = 5, so bits without a name
  // are kept. Blank text means no flags, but a blank part after a bar is an error. The value must
  // fit eight bits, so 0xff passes and 0x100 does not, and the error quotes the digits without
  // their prefix.
  const Case cases[] = {
      {"", 0, ""},
      {"   ", 0, ""},
      {"MAIN_WORLD", 1, ""},
      {" RENDER_WORLD ", 2, ""},
      {"MAIN_WORLD | RENDER_WORLD", 3, ""},
      {"0x4|MAIN_WORLD", 5, ""},
      {"0xff", 255, ""},
      {"MAIN_WORLD |", {}, "encountered empty flag"},
      {"main_world", {}, "unrecognized named flag `main_world`"},
      {"0x100", {}, "invalid hex flag `100`"},
      {"0xg", {}, "invalid hex flag `g`"},
  };
  for (const Case& c : cases) {
    const std::string text = "RenderAssetUsages(\"" + c.text + "\")";
    auto reader = notation::Reader::open(text);
    auto usage = RenderAssetUsages::read(*reader);
    // Tests whether a value is present and not whether it is nonzero, since 0 is a valid result
    // for blank text.
    if (c.bits) {
      ASSERT_TRUE(usage.is_ok()) << c.text << ": " << usage.error().display_format();
      EXPECT_EQ(usage.value().bits, *c.bits) << c.text;
    } else {
      ASSERT_TRUE(usage.is_err()) << c.text;
      EXPECT_EQ(usage.error().message, c.error) << c.text;
    }
  }
}

TEST(ImageLoader, PathExtensions) {
  // Only the last dot of the final path component counts, and the case is kept. A leading dot
  // starts a name, not an extension, so ".hidden" has none. "dot." does have an extension, the
  // empty string, which differs from having none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a/b.png", "png"},     {"b.tar.KTX2", "KTX2"}, {"a.b/c", std::nullopt}, {"x/.hidden", std::nullopt},
      {"x/..", std::nullopt}, {"dot.", ""},           {"plain", std::nullopt},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(path_extension(path), ext) << path;
}

TEST(ImageLoader, ChoosesTheImageTypeByExtensionFormatOrLeadingBytes) {
  const ImageLoader loader;
  const std::vector<std::uint8_t> png = small_png();
  // Default settings take the type from the path, here ".png".
  ImageLoaderSettings by_extension;
  auto plain = loader.decode(png, by_extension, "textures/a.png").unwrap();
  EXPECT_EQ(plain.texture_descriptor.format, gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_TRUE(plain.sampler.is_default());
  EXPECT_EQ(plain.asset_usage, RenderAssetUsages::all());
  EXPECT_EQ(plain.data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  ImageLoaderSettings guess;
  guess.format = ImageFormatSetting::guess();
  guess.is_srgb = false;
  // When guessing, the leading bytes decide and the misleading ".ktx2" in the path is ignored.
  EXPECT_EQ(loader.decode(png, guess, "a.ktx2").unwrap().texture_descriptor.format, gpu::TextureFormat::Rgba8Unorm);

  ImageLoaderSettings as_png;
  as_png.format = ImageFormatSetting::of(ImageFormat::Png);
  // A fixed format overrides the path in the same way.
  EXPECT_TRUE(loader.decode(png, as_png, "a.ktx2").is_ok());
  ImageLoaderSettings as_ktx2;
  as_ktx2.format = ImageFormatSetting::of(ImageFormat::Ktx2);
  // A fixed format is not checked against the content either. The PNG bytes reach the KTX2 reader
  // and fail there as invalid data.
  auto refused = loader.decode(png, as_ktx2, "a.png");
  ASSERT_TRUE(refused.is_err());
  EXPECT_EQ(refused.error().file_texture.error.kind, TK::InvalidData) << "the PNG bytes went to the KTX2 reader";

  struct Failure {
    std::string path;
    std::vector<std::uint8_t> bytes;
    TK kind;
    std::string text;
    std::string warning;  // empty: none
  };
  const std::vector<std::uint8_t> avif = {0, 0, 0, 0x1c, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'};
  // These run with the guess setting, so the type comes from the bytes and the path serves the
  // error report. The first four formats are recognised but not enabled, which also logs a
  // warning. AVIF is recognised and refused without one, and unknown bytes fail earlier as an
  // image error.
  const Failure failures[] = {
      {"photo.jpg", {0xff, 0xd8, 0xff, 0xe0}, TK::UnsupportedTextureFormat, "Jpeg", "feature \"jpeg\" is not enabled"},
      {"a.gif", bytes_of("GIF89a...."), TK::UnsupportedTextureFormat, "Gif", "feature \"gif\" is not enabled"},
      {"a.bmp", bytes_of("BM......"), TK::UnsupportedTextureFormat, "Bmp", "feature \"bmp\" is not enabled"},
      {"a.exr", {0x76, 0x2f, 0x31, 0x01}, TK::UnsupportedTextureFormat, "OpenExr", "feature \"exr\" is not enabled"},
      {"a.avif", avif, TK::UnsupportedTextureFormat, "Avif", ""},
      {"a.bin", bytes_of("nothing known"), TK::ImageError, "The image format could not be determined", ""},
  };
  for (const Failure& f : failures) {
    // Created inside the loop and before decoding, so each case sees only the messages of its own
    // call.
    quorvel_utils::testing::ScopedLogCapture capture;
    auto r = loader.decode(f.bytes, guess, f.path);
    ASSERT_TRUE(r.is_err()) << f.path;
    EXPECT_EQ(r.error().file_texture.error.kind, f.kind) << f.path;
    EXPECT_EQ(r.error().file_texture.error.text, f.text) << f.path;
    auto messages = capture->messages();
    if (f.warning.empty()) {
      EXPECT_TRUE(messages.empty()) << f.path;
    } else {
      // The whole list is compared, so a second or repeated warning fails the test too.
      EXPECT_EQ(messages, std::vector<std::string>{f.warning}) << f.path;
    }
  }
  auto jpeg = loader.decode(failures[0].bytes, guess, "photo.jpg");
  // The full text nests three levels: the loader's message, the file path and the texture error
  // itself.
  EXPECT_EQ(jpeg.error().display_format(),
            "Could not load texture file: Error reading image file photo.jpg: unsupported texture format: Jpeg, this "
            "is an error in `quorvel_render`.");

  // An empty extension and a missing one end in the same error with empty text, although
  // path_extension tells them apart.
  for (const char* path : {"trailing.", "noext"}) {
    auto r = loader.decode(png, by_extension, path);
    ASSERT_TRUE(r.is_err()) << path;
    EXPECT_EQ(r.error().file_texture.error.kind, TK::InvalidImageExtension) << path;
    EXPECT_EQ(r.error().file_texture.error.text, "") << path;
  }
}

// The pixel bytes follow the header directly, so the header passed in must already end with the
// resolution line and its newline.
std::vector<std::uint8_t> loader_hdr_file(const std::string& header, const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

TEST(HdrTextureLoader, RepacksToRgba32FloatWithOpaqueAlpha) {
  const HdrTextureLoader loader;
  // Four bytes make a pixel: three mantissas and a shared exponent. With exponent 129 the scale is
  // 2^(129 - 136) = 1/128, so 128, 64 and 32 become 1.0, 0.5 and 0.25. An exponent of 0 means
  // black. The image is too narrow for run-length coded scanlines, so the pixels are stored
  // plainly.
  auto bytes = loader_hdr_file("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n", {128, 64, 32, 129, 0, 0, 0, 0});
  HdrTextureLoaderSettings settings;
  settings.asset_usage = RenderAssetUsages::RENDER_WORLD;
  auto image = loader.decode(bytes, settings).unwrap();
  ASSERT_EQ(image.data.size(), 2u * 16);
  float texels[8];
  // The image holds raw bytes, so they are copied into floats instead of being read through a cast
  // pointer.
  std::memcpy(texels, image.data.data(), sizeof texels);
  const float expected[8] = {1.0f, 0.5f, 0.25f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(texels[i], expected[i]) << i;
  EXPECT_EQ(image.texture_descriptor.format, gpu::TextureFormat::Rgba32Float);
  EXPECT_EQ(image.texture_descriptor.size.width, 2u);
  EXPECT_EQ(image.texture_descriptor.size.height, 1u);
  EXPECT_EQ(image.texture_descriptor.mip_level_count, 1u);
  EXPECT_TRUE(image.sampler.is_default());
  EXPECT_EQ(image.asset_usage, RenderAssetUsages::RENDER_WORLD);

  struct Bad {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // A cut-off signature and the "#?RGBE" variant are both refused. The last file declares two rows
  // but holds one pixel, and its empty text means that only the common message prefix is checked.
  const Bad bad[] = {
      {bytes_of("#?RADIAN"), "Radiance HDR signature not found"},
      {loader_hdr_file("#?RGBE\n\n-Y 1 +X 1\n", {1, 1, 1, 1}), "Radiance HDR signature not found"},
      {loader_hdr_file("#?RADIANCE\n\n-Y 2 +X 1\n", {1, 1, 1, 1}), ""},
  };
  for (const Bad& b : bad) {
    auto r = loader.decode(b.bytes, {});
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(r.error().display_format().starts_with("Could not extract image: ")) << r.error().display_format();
    if (!b.text.empty()) {
      EXPECT_NE(r.error().display_format().find(b.text), std::string::npos);
    }
  }

  // Empty settings must be refused here too, since asset_usage has no default when it is read from
  // metadata.
  auto meta = read_asset_meta<HdrTextureLoaderSettings>(
      bytes_of("(meta_format_version: \"1.0\", asset: Load(loader: \"x\", settings: ()))"));
  ASSERT_TRUE(meta.is_err());
  EXPECT_EQ(meta.error().error.message, "missing field `asset_usage`");
}

}  // namespace
}  // namespace loader_test_local
