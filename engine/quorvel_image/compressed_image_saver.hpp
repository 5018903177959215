#pragma once
// Writes an image as a Basis Universal file (UASTC with generated mipmaps) for an asset
// processor, and returns the settings the image loader reads it back with. The encoding is
// done by the Basis Universal encoder command line.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_image/image_loader.hpp"

namespace quorvel_image::compressed_image_saver {

using image::Image;
using image_loader::ImageLoaderSettings;

struct CompressedImageSaverError {
  enum class Kind : std::uint8_t { Io, UnsupportedImage, Encode };
  Kind kind = Kind::Encode;
  quorvel_asset::io::source::IoError io;
  std::string message;

  std::string display_format() const;
  std::string debug_format() const;
};

// The encoder parameters handed to Basis Universal for one image.
struct BasisEncodeParams {
  bool uastc = true;
  std::uint32_t uastc_level = 2;
  std::uint32_t etc1s_quality = 128;
  bool status_output = false;
  bool mipmaps = true;
  bool perceptual = true;
  std::uint32_t threads = 4;
  std::uint32_t width = 0, height = 0;

  // The encoder's command line for the source picture and the output file.
  std::vector<std::string> command_line(const std::string& source_png, const std::string& output) const;
};

bool is_srgb_format(gpu::TextureFormat format);

class CompressedImageSaver {
 public:
  using Asset = Image;
  using Settings = quorvel_asset::meta::EmptySettings;
  using OutputSettings = ImageLoaderSettings;

  // The encoder program; the default is the one scripts/install-deps puts under build-tools/.
  std::filesystem::path encoder = default_encoder();
  static std::filesystem::path default_encoder();

  static BasisEncodeParams params_for(const Image& image);
  // The Basis file of an image of width × height RGBA8 texels.
  quorvel_utils::Result<std::vector<std::uint8_t>, CompressedImageSaverError> encode(const Image& image) const;
  // Encodes, writes every byte (retrying partial writes) and returns the loader settings.
  quorvel_utils::Result<ImageLoaderSettings, CompressedImageSaverError> save(
      quorvel_asset::io::source::ByteWriter& writer, const Image& image) const;
};

}  // namespace quorvel_image::compressed_image_saver

QUORVEL_TYPE(quorvel_image::compressed_image_saver::CompressedImageSaver);
