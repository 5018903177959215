/*
 * Declares a loader that turns the bytes of a Radiance picture into an Image and reports failure
 * through HdrTextureLoaderError. load takes a reader and a LoadContext, while decode takes bytes
 * already in memory; both are const and receive their settings per call. Those settings hold the
 * usage flags, which come from a notation reader and go back out through a meta writer.
 */
#pragma once
// The asset loader of Radiance HDR ("hdr") pictures: always rgba32float, alpha 1.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "notation/reader.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_image/image_texture_conversion.hpp"

namespace quorvel_image::hdr_texture_loader {

using image::Image;
using image::RenderAssetUsages;

struct HdrTextureLoaderSettings {
  RenderAssetUsages asset_usage = RenderAssetUsages::all();

  static notation::Result<HdrTextureLoaderSettings> read_settings(notation::Reader& reader);
  void write_settings(quorvel_asset::meta::MetaWriter& writer) const;
  bool operator==(const HdrTextureLoaderSettings&) const = default;
};

struct HdrTextureLoaderError {
  // Tells which of the two payloads below to read; both members exist in every value, so check
  // kind first.
  enum class Kind : std::uint8_t { Io, Image };
  Kind kind = Kind::Image;
  quorvel_asset::io::source::IoError io;
  // The member may share the namespace's name because lookup before :: ignores data members.
  image::CodecError image;

  // "Could not extract image: <codec error>", or "Could not read HDR file: <io error>".
  std::string display_format() const;
  std::string debug_format() const;
};

class HdrTextureLoader {
 public:
  using Asset = Image;
  using Settings = HdrTextureLoaderSettings;

  std::vector<std::string> extensions() const { return {"hdr"}; }
  quorvel_utils::Result<Image, HdrTextureLoaderError> load(quorvel_asset::io::source::Reader& reader,
                                                           const HdrTextureLoaderSettings& settings,
                                                           quorvel_asset::LoadContext& context) const;
  quorvel_utils::Result<Image, HdrTextureLoaderError> decode(std::span<const std::uint8_t> bytes,
                                                             const HdrTextureLoaderSettings& settings) const;
};

}  // namespace quorvel_image::hdr_texture_loader

QUORVEL_TYPE(quorvel_image::hdr_texture_loader::HdrTextureLoader);
QUORVEL_TYPE(quorvel_image::hdr_texture_loader::HdrTextureLoaderSettings);
