/*
 * Defines value types that settings, loaders and decoders pass to one another. A caller describes
 * an encoding as an ImageType, which to_image_format resolves to an ImageFormat, and from_buffer
 * returns either an Image or a TextureError. The sampler types mirror gpu ones and are converted
 * by to_sampler_descriptor. Most of these types own what they hold, but ImageType keeps a view of
 * the caller's text. The order of several enums is part of the contract, since casts and name
 * tables elsewhere index by it.
 */
#pragma once
// The CPU-side image asset: texel bytes plus the texture, sampler and view descriptions the
// renderer needs, and the vocabulary shared by its decoders and loaders.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_asset/render_asset.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_image::image {

using quorvel_asset::render_asset::RenderAssetUsages;

// The kFormats table in image_loader.cpp lists these names in the same order, and its reader casts
// the index straight to this enum, so change both together.
enum class ImageFormat : std::uint8_t { Basis, Hdr, Ktx2, Png };
std::string_view image_format_name(ImageFormat format);

// Case-insensitive (ASCII); known-but-not-decodable families log a warning and give nothing.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension);
std::optional<ImageFormat> image_format_from_mime_type(std::string_view mime_type);

// The values of this enum and the next three are used twice: cast to gpu enums in
// to_sampler_descriptor, and as indices into the name tables of image_loader.cpp. A new enumerator
// needs its place in both.
enum class ImageAddressMode : std::uint8_t { ClampToEdge, Repeat, MirrorRepeat, ClampToBorder };
enum class ImageFilterMode : std::uint8_t { Nearest, Linear };
enum class ImageCompareFunction : std::uint8_t {
  Never,
  Less,
  Equal,
  LessEqual,
  Greater,
  NotEqual,
  GreaterEqual,
  Always
};
enum class ImageSamplerBorderColor : std::uint8_t { TransparentBlack, OpaqueBlack, OpaqueWhite, Zero };

// These defaults serve descriptors built in code. One read from settings must spell out everything
// but label, compare and border_color.
struct ImageSamplerDescriptor {
  std::optional<std::string> label;
  ImageAddressMode address_mode_u = ImageAddressMode::ClampToEdge;
  ImageAddressMode address_mode_v = ImageAddressMode::ClampToEdge;
  ImageAddressMode address_mode_w = ImageAddressMode::ClampToEdge;
  ImageFilterMode mag_filter = ImageFilterMode::Nearest;
  ImageFilterMode min_filter = ImageFilterMode::Nearest;
  ImageFilterMode mipmap_filter = ImageFilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  std::optional<ImageCompareFunction> compare;
  std::uint16_t anisotropy_clamp = 1;
  std::optional<ImageSamplerBorderColor> border_color;

  gpu::SamplerDescriptor to_sampler_descriptor() const;
  bool operator==(const ImageSamplerDescriptor&) const = default;
};

// Being default depends on the absence of a descriptor, not on its values: a descriptor left at
// its defaults is still not is_default() and differs from default_sampler().
struct ImageSampler {
  // Default: the renderer's shared sampler; a descriptor: a sampler of the image's own.
  std::optional<ImageSamplerDescriptor> descriptor;

  static ImageSampler default_sampler() { return {}; }
  static ImageSampler from_descriptor(ImageSamplerDescriptor d) { return {std::move(d)}; }
  bool is_default() const { return !descriptor.has_value(); }
  bool operator==(const ImageSampler&) const = default;
};

// A set of flags with one bit each, so they combine with |: BC and ETC2 together are 6.
struct CompressedImageFormats {
  std::uint32_t bits = 0;
  static constexpr std::uint32_t ASTC_LDR = 1;
  static constexpr std::uint32_t BC = 2;
  static constexpr std::uint32_t ETC2 = 4;

  static constexpr CompressedImageFormats none() { return {0}; }
  // Requires all bits of flag. With bits = 6, contains(BC) is true, but contains(3) is false
  // because 6 & 3 is 2.
  constexpr bool contains(std::uint32_t flag) const { return (bits & flag) == flag; }
  bool supports(gpu::TextureFormat format) const;
  bool operator==(const CompressedImageFormats&) const = default;
};

enum class DataFormat : std::uint8_t { Rgb, Rgba, Rrr, Rrrg, Rg };
std::string_view data_format_name(DataFormat format);

// The defaulted comparison includes uastc even for kinds that ignore it, so leave it at Rgb there
// or equal formats will compare unequal.
struct TranscodeFormat {
  enum class Kind : std::uint8_t { Etc1s, Uastc, R8UnormSrgb, Rg8UnormSrgb, Rgb8 };
  Kind kind = Kind::Etc1s;
  DataFormat uastc = DataFormat::Rgb;  // only for Uastc

  // Etc1s, Uastc(Rrrg), ...
  std::string debug_format() const;
  bool operator==(const TranscodeFormat&) const = default;
};

// A tagged record: kind decides whether text, transcode or neither carries the detail, and the
// formatting functions read just that part.
struct TextureError {
  enum class Kind : std::uint8_t {
    InvalidImageMimeType,
    InvalidImageExtension,
    ImageError,
    UnsupportedTextureFormat,
    SuperCompressionNotSupported,
    SuperDecompressionError,
    InvalidData,
    TranscodeError,
    FormatRequiresTranscodingError,
    IncompleteCubemap,
  };
  Kind kind = Kind::InvalidData;
  std::string text;           // every variant with a text payload (ImageError: the codec's display text)
  TranscodeFormat transcode;  // FormatRequiresTranscodingError

  static TextureError make(Kind kind, std::string text) { return {kind, std::move(text), {}}; }
  // Use this rather than make for the transcoding kind, because its messages are built from
  // transcode and ignore text.
  static TextureError requires_transcoding(TranscodeFormat f) { return {Kind::FormatRequiresTranscodingError, {}, f}; }

  std::string display_format() const;
  std::string debug_format() const;
  bool operator==(const TextureError&) const = default;
};
std::string_view texture_error_kind_name(TextureError::Kind kind);

template <class T>
using TextureResult = quorvel_utils::Result<T, TextureError>;

// How a caller names a buffer's encoding; the texts are borrowed.
struct ImageType {
  enum class Kind : std::uint8_t { MimeType, Extension, Format };
  Kind kind = Kind::Format;
  // The string behind this view has to stay alive until to_image_format has run.
  std::string_view text;
  ImageFormat format = ImageFormat::Png;

  // The empty braces set format to its zero value, Basis, rather than to the Png default above. It
  // carries no meaning while kind names a text.
  static ImageType mime_type(std::string_view t) { return {Kind::MimeType, t, {}}; }
  static ImageType extension(std::string_view t) { return {Kind::Extension, t, {}}; }
  static ImageType of_format(ImageFormat f) { return {Kind::Format, {}, f}; }
  TextureResult<ImageFormat> to_image_format() const;
};

// A forward declaration is enough to declare from_dynamic, though that takes the type by value;
// calling or defining it needs the full type.
struct DynamicImage;

// Nothing ties data to texture_descriptor, so code that changes size, format or mip count must
// keep the bytes in step. Copying an Image copies its texels; move it where possible.
struct Image {
  std::vector<std::uint8_t> data;
  gpu::TextureDescriptor texture_descriptor;
  ImageSampler sampler;
  std::optional<gpu::TextureViewDescriptor> texture_view_descriptor;
  RenderAssetUsages asset_usage = RenderAssetUsages::all();

  // 1x1 opaque white rgba8unorm-srgb.
  Image();
  static Image new_image(gpu::Extent3d size, gpu::TextureDimension dimension, std::vector<std::uint8_t> data,
                         gpu::TextureFormat format, RenderAssetUsages asset_usage);
  static Image new_fill(gpu::Extent3d size, gpu::TextureDimension dimension, std::span<const std::uint8_t> pixel,
                        gpu::TextureFormat format, RenderAssetUsages asset_usage);

  static TextureResult<Image> from_buffer(std::span<const std::uint8_t> buffer, ImageType image_type,
                                          CompressedImageFormats supported_compressed_formats, bool is_srgb,
                                          ImageSampler image_sampler, RenderAssetUsages asset_usage);
  static Image from_dynamic(DynamicImage decoded, bool is_srgb, RenderAssetUsages asset_usage);

  bool is_compressed() const;
  // Width and height come from the descriptor, not from the length of data.
  std::uint32_t width() const { return texture_descriptor.size.width; }
  std::uint32_t height() const { return texture_descriptor.size.height; }
};

// Bytes per texel of a 1x1-block format; a block-compressed format ends the program.
std::uint32_t pixel_size(gpu::TextureFormat format);
bool is_compressed_format(gpu::TextureFormat format);

}  // namespace quorvel_image::image

QUORVEL_TYPE(quorvel_image::image::Image);
