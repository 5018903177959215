#pragma once
// The image codecs' decoded picture in one of ten colour layouts, and the PNG (libpng) and
// Radiance HDR decoders that produce it. Values are native-endian.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quorvel_utils/result.hpp"

namespace quorvel_image::image {

enum class ColorLayout : std::uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

struct DynamicImage {
  ColorLayout layout = ColorLayout::Rgba8;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;  // tightly packed rows, top first
};

std::uint32_t channel_count(ColorLayout layout);
std::uint32_t bytes_per_texel(ColorLayout layout);

struct CodecError {
  std::string message;
  std::string display_format() const { return message; }
  std::string debug_format() const;
};

// Decoded pictures above this many bytes are refused rather than allocated.
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 32;

quorvel_utils::Result<DynamicImage, CodecError> decode_png(std::span<const std::uint8_t> buffer);
quorvel_utils::Result<DynamicImage, CodecError> decode_hdr(std::span<const std::uint8_t> buffer);

// A PNG of tightly packed RGBA8 rows; refuses data of another length.
quorvel_utils::Result<std::vector<std::uint8_t>, CodecError> encode_png_rgba8(std::uint32_t width, std::uint32_t height,
                                                                              std::span<const std::uint8_t> rgba);

}  // namespace quorvel_image::image
