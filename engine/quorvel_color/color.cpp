/*
 * Turns a colour held in one of ten spaces into linear RGBA by visiting the variant with ToLinear.
 * HSL passes through HSV to HWB, whose tail builds sRGB-encoded channels and decodes them; LCh
 * becomes Lab and then XYZ; Oklch becomes Oklab. The steps are pure functions, so calls share no
 * state. Alpha is copied at each step, and channels outside 0 to 1 are kept.
 */
#include "quorvel_color/color.hpp"

#include <cmath>
#include <cstdint>

namespace quorvel_color::color {
namespace {

// pi/180 rounded to single precision.
constexpr float kDegreesToRadians = 0.017453292f;

// Lab constants; the yr threshold is kappa * epsilon as computed in single precision.
constexpr float kLabEpsilon = 0.008856452f;
constexpr float kLabKappa = 903.2963f;
constexpr float kLabKappaEpsilon = 8.000001f;
constexpr float kD65X = 0.95047f;
constexpr float kD65Z = 1.08883f;

// Floor to an unsigned byte: negatives and NaN give 0, large values 255.
std::uint8_t saturating_sector(float x) {
  // NaN fails this comparison too, so it is caught before the cast, which is undefined for a float
  // outside the byte's range.
  if (!(x > 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return static_cast<std::uint8_t>(x);
}

// Hue remainder in [0, 360): a negative hue counts from the top of the circle, so -30 is
// 330. A tiny negative remainder can round up to exactly 360 when shifted; that is 0.
float hue_rem_euclid(float hue) {
  // fmod keeps the sign of the hue: -390 leaves -30, which the shift below turns into 330.
  float r = std::fmod(hue, 360.0f);
  if (r < 0.0f) {
    r += 360.0f;
    if (r >= 360.0f) r = 0.0f;
  }
  return r;
}

LinearRgba xyza_to_linear(const Xyza& c) {
  return LinearRgba{
      3.2404542f * c.x + -1.5371385f * c.y + -0.4985314f * c.z,
      -0.969266f * c.x + 1.8760108f * c.y + 0.041556f * c.z,
      0.0556434f * c.x + -0.2040259f * c.y + 1.0572252f * c.z,
      c.alpha,
  };
}

LinearRgba laba_to_linear(const Laba& c) {
  const float l = c.lightness * 100.0f;
  const float a = c.a * 100.0f;
  const float b = c.b * 100.0f;
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = a / 500.0f + fy;
  const float fz = fy - b / 200.0f;
  const float fx3 = std::pow(fx, 3.0f);
  const float fz3 = std::pow(fz, 3.0f);
  // Near black the cube gives way to a straight line: L* = 5 with a* = 10 has fx about 0.201,
  // whose cube 0.0081 is under epsilon. X and Z test their cube, Y tests L* itself.
  const float xr = fx3 > kLabEpsilon ? fx3 : (116.0f * fx - 16.0f) / kLabKappa;
  // L* = 8 is just under the threshold, so it takes the line: 8 / 903.2963 is about 0.008856.
  const float yr = l > kLabKappaEpsilon ? std::pow(fy, 3.0f) : l / kLabKappa;
  const float zr = fz3 > kLabEpsilon ? fz3 : (116.0f * fz - 16.0f) / kLabKappa;
  return xyza_to_linear(Xyza{xr * kD65X, yr, zr * kD65Z, c.alpha});
}

LinearRgba oklaba_to_linear(const Oklaba& c) {
  const float l_ = c.lightness + 0.39633778f * c.a + 0.21580376f * c.b;
  const float m_ = c.lightness - 0.105561346f * c.a - 0.06385417f * c.b;
  const float s_ = c.lightness - 0.08948418f * c.a - 1.2914855f * c.b;
  const float l = l_ * l_ * l_;
  const float m = m_ * m_ * m_;
  const float s = s_ * s_ * s_;
  return LinearRgba{
      4.0767417f * l - 3.3077116f * m + 0.23096994f * s,
      -1.268438f * l + 2.6097574f * m - 0.34131938f * s,
      -0.0041960864f * l - 0.7034186f * m + 1.7076147f * s,
      c.alpha,
  };
}

Hwba hsva_to_hwba(const Hsva& c) { return Hwba{c.hue, (1.0f - c.saturation) * c.value, 1.0f - c.value, c.alpha}; }

Hsva hsla_to_hsva(const Hsla& c) {
  const float v = c.lightness + c.saturation * std::fmin(c.lightness, 1.0f - c.lightness);
  // Black has v = 0 and the quotient would be 0 / 0, so saturation is set to 0. Lightness 0.4 with
  // saturation 0.5 gives v = 0.6 and s about 0.667.
  const float s = v == 0.0f ? 0.0f : 2.0f * (1.0f - c.lightness / v);
  return Hsva{c.hue, s, v, c.alpha};
}

struct ToLinear {
  LinearRgba operator()(const Srgba& c) const {
    return LinearRgba{srgb_decode(c.red), srgb_decode(c.green), srgb_decode(c.blue), c.alpha};
  }
  LinearRgba operator()(const LinearRgba& c) const { return c; }
  LinearRgba operator()(const Hsla& c) const { return hwba_to_linear(hsva_to_hwba(hsla_to_hsva(c))); }
  LinearRgba operator()(const Hsva& c) const { return hwba_to_linear(hsva_to_hwba(c)); }
  LinearRgba operator()(const Hwba& c) const { return hwba_to_linear(c); }
  LinearRgba operator()(const Laba& c) const { return laba_to_linear(c); }
  LinearRgba operator()(const Lcha& c) const {
    const float h = c.hue * kDegreesToRadians;
    return laba_to_linear(Laba{c.lightness, c.chroma * std::cos(h), c.chroma * std::sin(h), c.alpha});
  }
  LinearRgba operator()(const Oklaba& c) const { return oklaba_to_linear(c); }
  LinearRgba operator()(const Oklcha& c) const {
    const float h = c.hue * kDegreesToRadians;
    return oklaba_to_linear(Oklaba{c.lightness, c.chroma * std::cos(h), c.chroma * std::sin(h), c.alpha});
  }
  LinearRgba operator()(const Xyza& c) const { return xyza_to_linear(c); }
};

}  // namespace

float srgb_decode(float c) {
  // Negative channels come back unscaled, so -0.2 stays -0.2; NaN fails both comparisons and
  // leaves through pow as NaN.
  if (c <= 0.0f) return c;
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Whiteness and blackness that sum above 1 are not rescaled: hue 200 with 0.7 and 0.6 gives w =
// 0.7, v = 0.4 and n = 0.5, so w is then the largest channel.
LinearRgba hwba_to_linear(const Hwba& c) {
  const float w = c.whiteness;
  const float v = 1.0f - c.blackness;
  const float x = hue_rem_euclid(c.hue) / 60.0f;
  const float floor_x = std::floor(x);
  const std::uint8_t sector = saturating_sector(floor_x);
  float f = x - floor_x;
  // In odd sectors the moving channel falls instead of rising: at hue 80, x is about 1.333, so f
  // becomes 0.667 and red fades while green stays at v.
  if (sector % 2 == 1) f = 1.0f - f;
  const float n = w + f * (v - w);
  float r = 0.0f, g = 0.0f, b = 0.0f;
  switch (sector) {
    case 0: r = v, g = n, b = w; break;
    case 1: r = n, g = v, b = w; break;
    case 2: r = w, g = v, b = n; break;
    case 3: r = w, g = n, b = v; break;
    case 4: r = n, g = w, b = v; break;
    default: r = v, g = w, b = n; break;  // 5: the remainder keeps x below 6
  }
  return LinearRgba{srgb_decode(r), srgb_decode(g), srgb_decode(b), c.alpha};
}

LinearRgba Color::to_linear() const { return std::visit(ToLinear{}, static_cast<const variant&>(*this)); }

}  // namespace quorvel_color::color
