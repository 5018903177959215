/*
 * Converts numbers to and from two compact texel encodings, half floats and a shared-exponent
 * triple. The half functions work on the bit pattern of a float, while the triple is built from
 * powers of two in double precision. Packing rounds; unpacking gives exactly the value that was
 * encoded.
 */
#include "pack.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lut_gen {

std::uint16_t float_to_half(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  std::uint32_t mantissa = bits & 0x7FFFFFu;
  // Infinity keeps a zero mantissa; a NaN gets a nonzero one, or it would turn into infinity. Its
  // payload is dropped.
  if (exponent == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0));
  const int e = static_cast<int>(exponent) - 127 + 15;
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (e <= 0) {
    // Subnormal half (or zero): shift the mantissa with its implicit bit into place.
    if (e < -10) return static_cast<std::uint16_t>(sign);
    mantissa |= 0x800000u;
    // The shift runs from 14 at e = 0 to 24 at e = -10. For 2^-24, e is -9 and the shift 23,
    // leaving 1, the smallest half.
    const int shift = 14 - e;
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFFu;
  // A carry out of the mantissa moves into the exponent, up to infinity: still correct.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = (half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  const std::uint32_t mantissa = half & 0x3FFu;
  float magnitude = 0;
  if (exponent == 0) {
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    magnitude = mantissa ? std::nanf("") : INFINITY;
  } else {
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  std::uint32_t bits = 0;
  std::memcpy(&bits, &magnitude, 4);
  // Setting the sign bit directly keeps it on zero and NaN too: 0x8000 becomes -0.
  bits |= sign;
  float out = 0;
  std::memcpy(&out, &bits, 4);
  return out;
}

namespace {
constexpr int kMantissaBits = 9;
constexpr int kBias = 15;
constexpr int kMaxExponent = 31;
// The largest mantissa at the top exponent: 511/512 * 2^16 = 65408.
const double kMaxValue = std::ldexp(511.0 / 512.0, kMaxExponent - kBias);
}  // namespace

std::uint32_t pack_rgb9e5(const std::array<double, 3>& rgb) {
  std::array<double, 3> c{};
  for (int i = 0; i < 3; ++i) c[i] = std::isnan(rgb[i]) ? 0.0 : std::clamp(rgb[i], 0.0, kMaxValue);
  const double max_c = std::max({c[0], c[1], c[2]});
  // Zero has no finite logarithm, so black must leave before log2.
  if (max_c == 0) return 0;
  // The largest channel sets the exponent and lands in the upper half of the mantissa range: 1.0
  // gives exponent 16, scale 2^-8 and mantissa 256. The lower bound keeps tiny values at exponent
  // 0.
  int exponent = std::max(-kBias - 1, static_cast<int>(std::floor(std::log2(max_c)))) + 1 + kBias;
  double scale = std::ldexp(1.0, exponent - kBias - kMantissaBits);
  // Rounding the largest channel up to 512 needs the next exponent.
  if (std::floor(max_c / scale + 0.5) >= (1 << kMantissaBits)) {
    // With 0.9999 the scale 2^-9 would round to 512, so exponent 16 stores 256 instead. The clamp
    // to kMaxValue keeps this from passing 31.
    ++exponent;
    scale *= 2;
  }
  std::uint32_t packed = static_cast<std::uint32_t>(exponent) << 27;
  for (int i = 0; i < 3; ++i) {
    const auto m = static_cast<std::uint32_t>(std::min(511.0, std::floor(c[i] / scale + 0.5)));
    packed |= m << (kMantissaBits * i);
  }
  return packed;
}

std::array<double, 3> unpack_rgb9e5(std::uint32_t packed) {
  const int exponent = static_cast<int>(packed >> 27);
  const double scale = std::ldexp(1.0, exponent - kBias - kMantissaBits);
  return {(packed & 0x1FFu) * scale, ((packed >> 9) & 0x1FFu) * scale, ((packed >> 18) & 0x1FFu) * scale};
}

}  // namespace lut_gen
