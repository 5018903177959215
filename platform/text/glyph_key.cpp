/*
 * Turns a pixel position into a whole pixel plus a quarter-pixel bin and back into an offset, and
 * reads a key's size out of its stored bits.
 */
#include "text/glyph_key.hpp"

#include <bit>
#include <cmath>

namespace text {

std::pair<std::int32_t, SubpixelBin> subpixel_bin(float position) {
  // Rounding comes before the split so that it can carry: 3.9 gives 16 quarters, hence pixel 4 and
  // bin Zero.
  const double quarters = std::round(double(position) * 4.0);  // std::round: halves away from zero
  // Floor, not truncation, keeps the remainder in 0 to 3 for negative positions too.
  const double whole = std::floor(quarters / 4.0);
  const int bin = static_cast<int>(quarters - whole * 4.0);
  return {static_cast<std::int32_t>(whole), SubpixelBin(bin & 3)};
}

float bin_offset(SubpixelBin bin) { return 0.25f * float(bin); }

float GlyphKey::font_size() const { return std::bit_cast<float>(font_size_bits); }

std::string GlyphKey::debug_format() const {
  static constexpr const char* bins[] = {"Zero", "One", "Two", "Three"};
  return "GlyphKey { face: " + std::to_string(face.value) + ", glyph_id: " + std::to_string(glyph_id) +
         ", font_size_bits: " + std::to_string(font_size_bits) + ", x_bin: " + bins[int(x_bin)] +
         ", y_bin: " + bins[int(y_bin)] + ", flags: " + std::to_string(flags) + " }";
}

}  // namespace text
