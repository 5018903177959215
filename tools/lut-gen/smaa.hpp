#pragma once
// SMAA's precomputed tables. The area table gives, for a pixel on an edge line, the coverage of
// the silhouette the line's ends suggest: red is the part on the negative side of the line,
// green the positive side. Its left half holds orthogonal lines, 5 x 5 blocks of 16 x 16 texels
// indexed by the rounded crossing-edge values 4e (0, 1, 3, 4; column 2 stays empty) and by the
// square roots of the distances to the line's two ends; its right half holds diagonal lines,
// 4 x 4 blocks of 20 x 20 texels indexed by the crossing-edge codes and the distances. Seven
// 80-row bands hold the sub-sample offsets (the first, offset 0, is the single-sample mode).
// The search table says how many pixels (0, 1 or 2, stored times 127) an edge line still runs
// into the last bilinear fetch of the horizontal end search.
#include <array>
#include <cstdint>
#include <vector>

namespace lut_gen {

inline constexpr int kSmaaAreaWidth = 160;
inline constexpr int kSmaaAreaHeight = 560;
inline constexpr int kSmaaSearchWidth = 64;
inline constexpr int kSmaaSearchHeight = 16;

struct Coverage {
  double below = 0;  // red
  double above = 0;  // green
  friend bool operator==(const Coverage&, const Coverage&) = default;
};

// Crossing edges at one end of an orthogonal line; the value is the rounded 4e the shader reads
// (e: 0.25 for an edge on the positive side, 0.75 for the negative side, 1 for both).
enum class Crossing : std::uint8_t { None = 0, Positive = 1, Negative = 3, Both = 4 };

inline constexpr std::array<double, 7> kSmaaOrthoOffsets = {0.0, -0.25, 0.25, -0.125, 0.125, -0.375, 0.375};
inline constexpr std::array<std::array<double, 2>, 5> kSmaaDiagOffsets = {
    {{0.0, 0.0}, {0.25, -0.25}, {-0.25, 0.25}, {0.125, -0.125}, {-0.125, 0.125}}};

// Coverage of the pixel `left` pixels from the line's left end and `right` from its right end.
Coverage smaa_ortho_area(Crossing left_end, Crossing right_end, int left, int right, double offset);

// Diagonal line ends: code 2 * (crossing horizontal edge) + (crossing vertical edge).
Coverage smaa_diag_area(int left_code, int right_code, int left, int right, std::array<double, 2> offset);

// RG8 texels, row by row from the top.
std::vector<std::uint8_t> smaa_area_texels();
// R8 texels, row by row from the top.
std::vector<std::uint8_t> smaa_search_texels();

// The search table's value (0, 1 or 2) for the bilinear fetch of 2 x 2 edge bits, given as
// {farther upper, nearer upper, farther lower, nearer lower} for the crossing edges and for the
// line's own edges; `right`: the search goes right.
int smaa_search_delta(const std::array<int, 4>& crossing, const std::array<int, 4>& line, bool right);

}  // namespace lut_gen
