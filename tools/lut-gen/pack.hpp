#pragma once
// Texel encodings of the tables: IEEE half floats and the shared-exponent 9-9-9-5 format.
#include <array>
#include <cstdint>

namespace lut_gen {

// Round to nearest, ties to even; overflow becomes infinity, NaN stays NaN.
std::uint16_t float_to_half(float value);
float half_to_float(std::uint16_t half);

// Red in bits 0-8, green 9-17, blue 18-26, the exponent (bias 15) in 27-31. Channels are
// clamped to 0 and to the largest encodable value; each mantissa is rounded to nearest.
std::uint32_t pack_rgb9e5(const std::array<double, 3>& rgb);
std::array<double, 3> unpack_rgb9e5(std::uint32_t packed);

}  // namespace lut_gen
