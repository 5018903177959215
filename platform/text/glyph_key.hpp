#pragma once
// What names one rasterised glyph: face, glyph, size and the quarter-pixel horizontal bin of its
// position. Vertical positions are whole pixels, so their bin is always Zero.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "text/font_database.hpp"

namespace text {

enum class SubpixelBin : std::uint8_t { Zero, One, Two, Three };

// The whole pixel and the bin of a position rounded to the nearest quarter pixel, ties away
// from zero: 3.4 gives (3, Two), -0.25 gives (-1, Three).
std::pair<std::int32_t, SubpixelBin> subpixel_bin(float position);
float bin_offset(SubpixelBin bin);  // 0, 0.25, 0.5 or 0.75

inline constexpr std::uint32_t kFakeItalic = 1;  // skew outlines by 14 degrees

struct GlyphKey {
  FaceId face;
  std::uint16_t glyph_id = 0;
  std::uint32_t font_size_bits = 0;  // the float size in pixels, as bits
  SubpixelBin x_bin = SubpixelBin::Zero;
  SubpixelBin y_bin = SubpixelBin::Zero;
  std::uint32_t flags = 0;

  float font_size() const;
  // GlyphKey { face: 0, glyph_id: 36, font_size_bits: 1107296256, x_bin: Two, y_bin: Zero, flags: 0 }
  std::string debug_format() const;
  friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

}  // namespace text

template <>
struct std::hash<text::GlyphKey> {
  std::size_t operator()(const text::GlyphKey& k) const noexcept {
    std::uint64_t h = (std::uint64_t{k.face.value} << 32) ^ k.font_size_bits;
    h ^= (std::uint64_t{k.glyph_id} << 16) ^ (std::uint64_t(k.x_bin) << 8) ^ (std::uint64_t(k.y_bin) << 10) ^
         (std::uint64_t{k.flags} << 48);
    h *= 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};
