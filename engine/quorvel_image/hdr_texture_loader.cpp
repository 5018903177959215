/*
 * Loads Radiance HDR pictures as 32-bit float RGBA textures and reads and writes the loader's
 * settings record. Loading reads the whole source into memory and passes it to the decoder, which
 * checks the signature, decodes to three floats a texel and widens them to four. Read failures and
 * decode failures stay apart in the error type.
 */
#include "quorvel_image/hdr_texture_loader.hpp"

#include <cstring>

#include "quorvel_image/image_loader.hpp"

namespace quorvel_image::hdr_texture_loader {

notation::Result<HdrTextureLoaderSettings> HdrTextureLoaderSettings::read_settings(notation::Reader& r) {
  HdrTextureLoaderSettings out;
  auto record = r.begin_struct("HdrTextureLoaderSettings");
  if (record.is_err()) return notation::Err(std::move(record).error());
  bool seen = false;
  for (;;) {
    auto key = r.next_key(*record);
    if (key.is_err()) return notation::Err(std::move(key).error());
    if (!*key) break;
    // Unknown fields are skipped, value included, so that the reader stands at the next key. The
    // known field must appear exactly once: a second one fails at once, a missing one after the
    // record ends.
    if (**key != "asset_usage") {
      if (auto skipped = r.skip_value(); skipped.is_err()) return notation::Err(std::move(skipped).error());
      continue;
    }
    if (seen) return notation::Err(r.custom_error("duplicate field `asset_usage`"));
    seen = true;
    auto usage = RenderAssetUsages::read(r);
    if (usage.is_err()) return notation::Err(std::move(usage).error());
    out.asset_usage = *usage;
  }
  if (!seen) return notation::Err(r.custom_error("missing field `asset_usage`"));
  return out;
}

// Writes the one field that the reader requires, under the same name, so that written settings
// pass its missing-field check.
void HdrTextureLoaderSettings::write_settings(quorvel_asset::meta::MetaWriter& w) const {
  w.begin_record();
  w.field("asset_usage");
  asset_usage.write(w);
  w.end_record();
}

std::string HdrTextureLoaderError::display_format() const {
  if (kind == Kind::Io) return "Could not read HDR file: " + io.display_format();
  return "Could not extract image: " + image.display_format();
}

std::string HdrTextureLoaderError::debug_format() const {
  if (kind == Kind::Io) return "Io(" + io.debug_format() + ")";
  return "Image(" + image.debug_format() + ")";
}

quorvel_utils::Result<Image, HdrTextureLoaderError> HdrTextureLoader::decode(
    std::span<const std::uint8_t> bytes, const HdrTextureLoaderSettings& settings) const {
  auto fail = [](std::string message) {
    HdrTextureLoaderError e;
    e.image = image::CodecError{std::move(message)};
    return quorvel_utils::Err(std::move(e));
  };
  static constexpr char kSignature[] = "#?RADIANCE";
  // The length is tested first so that memcmp never reads past a short input. Ten bytes are
  // compared, which leaves out the literal's terminating null.
  if (bytes.size() < 10 || std::memcmp(bytes.data(), kSignature, 10) != 0)
    return fail("Radiance HDR signature not found");
  auto decoded = image::decode_hdr(bytes);
  if (decoded.is_err()) return fail(decoded.error().message);
  const image::DynamicImage& rgb = decoded.value();
  // Widened before multiplying, so the texel count is not computed in the narrower type of the
  // sides.
  const std::size_t texels = std::size_t(rgb.width) * rgb.height;
  std::vector<std::uint8_t> data(texels * 16);
  const float one = 1.0f;
  for (std::size_t i = 0; i < texels; ++i) {
    // Three floats take 12 bytes and four take 16, so texel 1 moves from offset 12 to offset 16
    // and its alpha of 1.0 lands at offset 28. Copying with memcpy avoids any alignment demand on
    // the byte buffers.
    std::memcpy(&data[i * 16], &rgb.bytes[i * 12], 12);
    std::memcpy(&data[i * 16 + 12], &one, 4);
  }
  Image out;
  out.data = std::move(data);
  out.texture_descriptor.size = {rgb.width, rgb.height, 1};
  // Has to match the 16 bytes per texel built above.
  out.texture_descriptor.format = gpu::TextureFormat::Rgba32Float;
  out.asset_usage = settings.asset_usage;
  return out;
}

quorvel_utils::Result<Image, HdrTextureLoaderError> HdrTextureLoader::load(quorvel_asset::io::source::Reader& reader,
                                                                           const HdrTextureLoaderSettings& settings,
                                                                           quorvel_asset::LoadContext&) const {
  std::vector<std::uint8_t> bytes;
  auto read = reader.read_to_end(bytes);
  // A failed read returns before decoding, so a partly filled buffer is never decoded.
  if (read.is_err()) {
    HdrTextureLoaderError e;
    e.kind = HdrTextureLoaderError::Kind::Io;
    e.io = read.error();
    return quorvel_utils::Err(std::move(e));
  }
  return decode(bytes, settings);
}

}  // namespace quorvel_image::hdr_texture_loader
