#include "tonemap.hpp"

#include <algorithm>
#include <cmath>

namespace lut_gen {

namespace {

using Mat3 = std::array<Rgb, 3>;

Rgb mul(const Mat3& m, const Rgb& c) {
  Rgb out{};
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * c[0] + m[i][1] * c[1] + m[i][2] * c[2];
  return out;
}

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// A sigmoid through (pivot_x, pivot_y) with the given slope there, reaching (0, 0) and (1, 1)
// exactly: on each side y = pivot_y + s * t / (1 + |t|^p)^(1/p), t = slope * (x - pivot_x) / s,
// the scale s chosen so that the end point lies on the curve. p sets how sharply the toe and
// the shoulder bend.
struct Sigmoid {
  double pivot_x, pivot_y, slope, toe_power, shoulder_power;

  static double scale(double run, double rise, double power) {
    // run: slope * horizontal distance to the end, rise: vertical distance (run > rise).
    return run / std::pow(std::pow(run / rise, power) - 1.0, 1.0 / power);
  }

  double operator()(double x) const {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    const bool toe = x < pivot_x;
    const double power = toe ? toe_power : shoulder_power;
    const double s = toe ? scale(slope * pivot_x, pivot_y, power) : scale(slope * (1 - pivot_x), 1 - pivot_y, power);
    const double t = slope * (x - pivot_x) / s;
    return clamp01(pivot_y + s * t / std::pow(1.0 + std::pow(std::abs(t), power), 1.0 / power));
  }
};

// AgX's inset matrix, rows as the tonemapping shader applies it.
const Mat3 kAgxInset = {
    {{0.84247906, 0.0784336, 0.07922375}, {0.04232824, 0.87846864, 0.07916613}, {0.04237565, 0.0784336, 0.87914297}}};

constexpr double kAgxMin = -10.0, kAgxMax = 6.5;

// Mid grey sits at 10 / 16.5 of the log range and leaves as 0.18 after the 2.4 power.
const Sigmoid kAgxCurve{-kAgxMin / (kAgxMax - kAgxMin), std::pow(0.18, 1.0 / 2.4), 2.4, 1.5, 1.5};

constexpr double kFilmicTableMin = -11.0, kFilmicTableMax = 12.0;
constexpr double kFilmicMin = -10.0, kFilmicMax = 6.5;

double srgb_encode(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }
double srgb_decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Filmic's base contrast: mid grey to its sRGB code value, a lower slope and a longer shoulder
// than AgX.
const Sigmoid kFilmicCurve{-kFilmicMin / (kFilmicMax - kFilmicMin), srgb_encode(0.18), 2.0, 1.9, 1.3};

double smoothstep(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

}  // namespace

double luminance(const Rgb& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

double log2_encode(double c, double min_stops, double max_stops) {
  c = std::max(c, 0.0);
  if (c < 0.00003051757) c += 0.00001525878;
  const double x = std::clamp(std::log2(c / 0.18), min_stops, max_stops);
  return (x - min_stops) / (max_stops - min_stops);
}

Rgb agx_table(const Rgb& u) {
  Rgb out{};
  for (int i = 0; i < 3; ++i) out[i] = std::pow(kAgxCurve(u[i]), 2.4);
  return out;
}

Rgb agx_scene(const Rgb& c) {
  Rgb clamped{};
  for (int i = 0; i < 3; ++i) clamped[i] = std::max(c[i], 0.0);
  Rgb u = mul(kAgxInset, clamped);
  for (double& v : u) v = clamp01(log2_encode(v, kAgxMin, kAgxMax));
  return agx_table(u);
}

Rgb blender_filmic_table(const Rgb& u) {
  Rgb c{};
  for (int i = 0; i < 3; ++i) {
    c[i] = 0.18 * std::exp2(clamp01(u[i]) * (kFilmicTableMax - kFilmicTableMin) + kFilmicTableMin);
  }
  // Colours whose largest channel nears the top of the curve's range lose chroma toward that
  // channel's level, so over-bright saturated light turns white instead of clipping to a
  // primary.
  const double top = std::max({c[0], c[1], c[2]});
  const double toward_white = smoothstep(kFilmicMax - 3.0, kFilmicMax + 1.5, std::log2(top / 0.18));
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    const double desaturated = c[i] + (top - c[i]) * toward_white;
    out[i] = clamp01(srgb_decode(kFilmicCurve(log2_encode(desaturated, kFilmicMin, kFilmicMax))));
  }
  return out;
}

Rgb blender_filmic_scene(const Rgb& c) {
  Rgb u{};
  for (int i = 0; i < 3; ++i) u[i] = clamp01(log2_encode(c[i], kFilmicTableMin, kFilmicTableMax));
  return blender_filmic_table(u);
}

namespace {

// Luminance curve: y = l^n / (l^n + k^n), with k chosen so that 0.18 maps to 0.18.
constexpr double kTonyPower = 1.2;
const double kTonyKnee = 0.18 * std::pow(1.0 / 0.18 - 1.0, 1.0 / kTonyPower);

double tony_curve(double l) {
  const double ln = std::pow(l, kTonyPower);
  return ln / (ln + std::pow(kTonyKnee, kTonyPower));
}

// Identity up to the knee, then an exponential approach to 1 with a continuous slope.
double soft_limit(double v) {
  constexpr double kKnee = 0.6;
  if (v <= kKnee) return v;
  return kKnee + (1 - kKnee) * (1 - std::exp(-(v - kKnee) / (1 - kKnee)));
}

}  // namespace

Rgb tony_mc_mapface_table(const Rgb& u) {
  Rgb c{};
  // The last texel (u = 1) stands for unbounded input.
  for (int i = 0; i < 3; ++i) c[i] = clamp01(u[i]) / std::max(1.0 - clamp01(u[i]), 1e-6);
  const double l = luminance(c);
  if (l <= 0) return {0, 0, 0};
  const double y = tony_curve(l);
  Rgb ratio{};
  for (int i = 0; i < 3; ++i) ratio[i] = c[i] / l;  // luminance 1, the colour's chromaticity
  const double ratio_max = std::max({ratio[0], ratio[1], ratio[2]});
  if (ratio_max - 1.0 < 1e-12) return {y, y, y};
  // The largest channel the colour would have at this luminance is softly limited below 1; the
  // blend toward white that gives the limited value keeps the luminance. Along a brightening
  // colour the limit only rises and the blend only grows, so no channel ever falls.
  const double largest = std::max(soft_limit(y * ratio_max), y);
  const double toward_white = (ratio_max - largest / y) / (ratio_max - 1.0);
  Rgb out{};
  for (int i = 0; i < 3; ++i) out[i] = clamp01(y * (ratio[i] + (1.0 - ratio[i]) * toward_white));
  return out;
}

Rgb tony_mc_mapface_scene(const Rgb& c) {
  Rgb u{};
  for (int i = 0; i < 3; ++i) {
    const double v = std::max(c[i], 0.0);
    u[i] = std::isinf(v) ? 1.0 : v / (v + 1.0);
  }
  return tony_mc_mapface_table(u);
}

}  // namespace lut_gen
