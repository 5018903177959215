#pragma once
// The asset loader of "basis", "ktx2" and "png" files: reads the whole file, chooses how its
// bytes are interpreted (extension, named format or leading bytes) and decodes them with
// `Image::from_buffer`. Also the settings a meta side file carries for such an image.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notation/reader.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_image/image.hpp"

namespace quorvel_image::image_loader {

using image::CompressedImageFormats;
using image::Image;
using image::ImageFormat;
using image::ImageSampler;
using image::RenderAssetUsages;
using image::TextureError;

struct ImageFormatSetting {
  enum class Kind : std::uint8_t { FromExtension, Format, Guess };
  Kind kind = Kind::FromExtension;
  ImageFormat format = ImageFormat::Png;  // only for Format

  static ImageFormatSetting from_extension() { return {}; }
  static ImageFormatSetting of(ImageFormat f) { return {Kind::Format, f}; }
  static ImageFormatSetting guess() { return {Kind::Guess, ImageFormat::Png}; }
  bool operator==(const ImageFormatSetting&) const = default;
};

struct ImageLoaderSettings {
  ImageFormatSetting format;
  bool is_srgb = true;
  ImageSampler sampler;
  RenderAssetUsages asset_usage = RenderAssetUsages::all();

  // Every field is required; a missing one is "missing field `<name>`".
  static notation::Result<ImageLoaderSettings> read_settings(notation::Reader& reader);
  void write_settings(quorvel_asset::meta::MetaWriter& writer) const;
  bool operator==(const ImageLoaderSettings&) const = default;
};

struct FileTextureError {
  TextureError error;
  std::string path;

  // "Error reading image file <path>: <error>, this is an error in `quorvel_render`."
  std::string display_format() const;
  std::string debug_format() const;
};

struct ImageLoaderError {
  enum class Kind : std::uint8_t { Io, FileTexture };
  Kind kind = Kind::FileTexture;
  quorvel_asset::io::source::IoError io;
  FileTextureError file_texture;

  // "Could not load texture file: <file texture error>", or "Could not read image file: <io error>".
  std::string display_format() const;
  std::string debug_format() const;
};

class ImageLoader {
 public:
  using Asset = Image;
  using Settings = ImageLoaderSettings;

  explicit ImageLoader(CompressedImageFormats supported = CompressedImageFormats::none())
      : supported_compressed_formats_(supported) {}
  CompressedImageFormats supported_compressed_formats() const { return supported_compressed_formats_; }

  std::vector<std::string> extensions() const { return {"basis", "ktx2", "png"}; }
  quorvel_utils::Result<Image, ImageLoaderError> load(quorvel_asset::io::source::Reader& reader,
                                                      const ImageLoaderSettings& settings,
                                                      quorvel_asset::LoadContext& context) const;
  // The load after the read, for a path given as text.
  quorvel_utils::Result<Image, ImageLoaderError> decode(std::span<const std::uint8_t> bytes,
                                                        const ImageLoaderSettings& settings,
                                                        std::string_view path) const;

 private:
  CompressedImageFormats supported_compressed_formats_;
};

// The format the leading bytes name, as the codecs' signature table recognises it. PNG and
// Radiance HDR give their format; the other known formats log their feature warning (where
// they have one) and fail with UnsupportedTextureFormat; unknown bytes fail with ImageError.
image::TextureResult<ImageFormat> guess_format(std::span<const std::uint8_t> bytes);

// The text after the last "." of the path's final component; none for a final component
// without a dot, with only a leading dot, or "..".
std::optional<std::string> path_extension(std::string_view path);

notation::Result<ImageSampler> read_image_sampler(notation::Reader& reader);
void write_image_sampler(quorvel_asset::meta::MetaWriter& writer, const ImageSampler& sampler);

}  // namespace quorvel_image::image_loader

QUORVEL_TYPE(quorvel_image::image_loader::ImageLoader);
QUORVEL_TYPE(quorvel_image::image_loader::ImageLoaderSettings);
