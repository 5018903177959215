#pragma once
// The display transforms the tonemapping tables hold, in double precision. Each table function
// takes the table coordinate the tonemapping shader computes (0..1 per channel, the first and
// last texels' centres at 0 and 1) and returns display-linear Rec. 709 RGB in 0..1; the
// scene functions take scene-linear Rec. 709 RGB through the shader's input encoding first.
#include <array>

namespace lut_gen {

using Rgb = std::array<double, 3>;

inline constexpr int kAgxSize = 32;
inline constexpr int kBlenderFilmicSize = 64;
inline constexpr int kTonyMcMapfaceSize = 48;

// log2(c / 0.18) clamped to [min_stops, max_stops], mapped to 0..1, with the shader's guard
// against log2(0).
double log2_encode(double c, double min_stops, double max_stops);

// AgX, its original base form: the table input is the inset, log-encoded (-10..+6.5 stops)
// colour; the table applies the AgX sigmoid per channel and decodes its 2.4 power. The inset is
// not undone (later variants add an outset matrix, whose negative terms would let a channel
// fall while an input rises).
Rgb agx_table(const Rgb& u);
Rgb agx_scene(const Rgb& c);

// Blender's Filmic view, base contrast: the table input is log-encoded over -11..+12 stops;
// bright colours move toward white before the per-channel filmic curve over -10..+6.5 stops.
Rgb blender_filmic_table(const Rgb& u);
Rgb blender_filmic_scene(const Rgb& c);

// A look-alike of TonyMcMapface from its stated goals: the table input is c / (c + 1) per
// channel. Luminance follows one smooth curve (mid grey stays 0.18, white is approached but
// never passed); a colour whose largest channel would near or pass 1 is blended toward white
// along the line to the white point (the dominant wavelength, so the hue, is kept) just enough
// to bring that channel under a soft limit.
Rgb tony_mc_mapface_table(const Rgb& u);
Rgb tony_mc_mapface_scene(const Rgb& c);

// Rec. 709 luminance.
double luminance(const Rgb& c);

}  // namespace lut_gen
