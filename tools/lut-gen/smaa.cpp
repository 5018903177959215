#include "smaa.hpp"

#include <algorithm>
#include <cmath>

namespace lut_gen {

namespace {

struct Point {
  double x, y;
};

Coverage operator+(Coverage a, Coverage b) { return {a.below + b.below, a.above + b.above}; }
Coverage scaled(Coverage a, double k) { return {a.below * k, a.above * k}; }

// Coverage between y = 0 and the segment p -> q (p.x < q.x) over the pixel [x, x + 1].
Coverage segment_coverage(Point p, Point q, double x) {
  const double a = std::max(x, p.x), b = std::min(x + 1.0, q.x);
  if (a >= b) return {};
  const double slope = (q.y - p.y) / (q.x - p.x);
  const double ya = p.y + slope * (a - p.x), yb = p.y + slope * (b - p.x);
  Coverage out;
  const auto add = [&out](double y, double area) { (y < 0 ? out.below : out.above) += area; };
  if ((ya >= 0 && yb >= 0) || (ya <= 0 && yb <= 0)) {
    add(ya + yb, std::abs(ya + yb) / 2 * (b - a));
  } else {
    const double cross = a + ya / (ya - yb) * (b - a);
    add(ya, std::abs(ya) * (cross - a) / 2);
    add(yb, std::abs(yb) * (b - cross) / 2);
  }
  return out;
}

// Short U shapes cover less than their two straight halves suggest: the halves' coverage is
// bent toward sqrt(2a) / 2, fully at distance 0 and not at all from distance 32 on.
Coverage smooth_u(double d, Coverage a1, Coverage a2) {
  const double p = std::min(d / 32.0, 1.0);
  const auto bend = [p](double a) { return std::sqrt(a * 2.0) * 0.5 * (1 - p) + a * p; };
  return {bend(a1.below) + bend(a2.below), bend(a1.above) + bend(a2.above)};
}

bool single(Crossing c) { return c == Crossing::Positive || c == Crossing::Negative; }
Crossing opposite(Crossing c) { return c == Crossing::Positive ? Crossing::Negative : Crossing::Positive; }

}  // namespace

Coverage smaa_ortho_area(Crossing left_end, Crossing right_end, int left, int right, double offset) {
  const double d = left + right + 1.0;
  const double x = left;
  const auto height = [offset](Crossing c) { return c == Crossing::Positive ? 0.5 + offset : offset - 0.5; };
  const auto from_left = [&](Crossing c) { return segment_coverage({0, height(c)}, {d / 2, 0}, x); };
  const auto to_right = [&](Crossing c) { return segment_coverage({d / 2, 0}, {d, height(c)}, x); };
  const auto z_shape = [&](Crossing l, Crossing r) {
    const Coverage straight = segment_coverage({0, height(l)}, {d, height(r)}, x);
    if (offset == 0) return straight;
    // Off-centre samples see the straight line and the two bent halves equally likely.
    return scaled(straight + from_left(l) + to_right(r), 0.5);
  };

  if (!single(left_end) && !single(right_end)) return {};  // no end tells the shape
  if (left_end == Crossing::None) return left >= right ? to_right(right_end) : Coverage{};
  if (right_end == Crossing::None) return left <= right ? from_left(left_end) : Coverage{};
  // An end crossed on both sides goes the way that makes a Z with the other end.
  if (left_end == Crossing::Both) return z_shape(opposite(right_end), right_end);
  if (right_end == Crossing::Both) return z_shape(left_end, opposite(left_end));
  if (left_end == right_end) return smooth_u(d, from_left(left_end), to_right(right_end));
  return z_shape(left_end, right_end);
}

namespace {

// Area of the unit square at (x0, y0) on the side of the line through p and q where
// (q.y - p.y) * x - (q.x - p.x) * y is larger than on the line (below a line going up-right).
double square_below(Point p, Point q, double x0, double y0) {
  const double a = q.y - p.y, b = p.x - q.x;
  const double c = a * p.x + b * p.y;
  const Point corners[4] = {{x0, y0}, {x0 + 1, y0}, {x0 + 1, y0 + 1}, {x0, y0 + 1}};
  // Clip the square against the half plane, then take the polygon's area.
  Point clipped[8];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    const Point s = corners[i], e = corners[(i + 1) % 4];
    const double fs = a * s.x + b * s.y - c, fe = a * e.x + b * e.y - c;
    if (fs >= 0) clipped[n++] = s;
    if ((fs >= 0) != (fe >= 0)) {
      const double t = fs / (fs - fe);
      clipped[n++] = {s.x + (e.x - s.x) * t, s.y + (e.y - s.y) * t};
    }
  }
  double area = 0;
  for (int i = 0; i < n; ++i) {
    const Point s = clipped[i], e = clipped[(i + 1) % n];
    area += s.x * e.y - e.x * s.y;
  }
  return std::abs(area) / 2;
}

// Where a diagonal line may start (left end) or end (right end, before adding the length) for
// each crossing code. An end that crossing edges do not pin down has two readings; the area
// is the mean of the pairs (first with first, second with second).
constexpr Point kDiagStarts[4][2] = {{{0, 0}, {1, 0}}, {{1, 0}, {1, 0}}, {{1, 1}, {1, 1}}, {{1, 1}, {1, 0}}};
constexpr Point kDiagEnds[4][2] = {{{0, 0}, {1, 0}}, {{1, 1}, {1, 1}}, {{1, 0}, {1, 0}}, {{1, 1}, {1, 0}}};

}  // namespace

Coverage smaa_diag_area(int left_code, int right_code, int left, int right, std::array<double, 2> offset) {
  const double d = left + right + 1.0;
  Coverage sum;
  for (int reading = 0; reading < 2; ++reading) {
    const Point s = kDiagStarts[left_code][reading], e = kDiagEnds[right_code][reading];
    // Sub-sample offsets move the line's ends vertically.
    const Point p{s.x, s.y + offset[0]}, q{e.x + d, e.y + d + offset[1]};
    // The pixel below the line's path, and the one above it.
    const double lower = square_below(p, q, 1.0 + left, left);
    const double upper = square_below(p, q, 1.0 + left, 1.0 + left);
    sum = sum + Coverage{1.0 - lower, upper};
  }
  return scaled(sum, 0.5);
}

namespace {

// Halves round up, with room for the last-bit differences between mirror-image computations of
// one coverage (1/6 of a pixel is exactly 42.5 steps).
std::uint8_t unorm8(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(v * 255.0 + 0.5 + 1e-9), 0.0, 255.0));
}

constexpr int kOrthoBlock = 16, kDiagBlock = 20, kBandHeight = 80;
constexpr Crossing kCrossings[4] = {Crossing::None, Crossing::Positive, Crossing::Negative, Crossing::Both};

}  // namespace

std::vector<std::uint8_t> smaa_area_texels() {
  std::vector<std::uint8_t> texels(std::size_t{kSmaaAreaWidth} * kSmaaAreaHeight * 2, 0);
  const auto put = [&texels](int x, int y, Coverage c) {
    const std::size_t at = (std::size_t{static_cast<unsigned>(y)} * kSmaaAreaWidth + x) * 2;
    texels[at] = unorm8(c.below);
    texels[at + 1] = unorm8(c.above);
  };
  for (std::size_t band = 0; band < kSmaaOrthoOffsets.size(); ++band) {
    for (Crossing l : kCrossings) {
      for (Crossing r : kCrossings) {
        for (int j = 0; j < kOrthoBlock; ++j) {
          for (int i = 0; i < kOrthoBlock; ++i) {
            const int x = kOrthoBlock * static_cast<int>(l) + i;
            const int y = kBandHeight * static_cast<int>(band) + kOrthoBlock * static_cast<int>(r) + j;
            put(x, y, smaa_ortho_area(l, r, i * i, j * j, kSmaaOrthoOffsets[band]));
          }
        }
      }
    }
  }
  for (std::size_t band = 0; band < kSmaaDiagOffsets.size(); ++band) {
    for (int l = 0; l < 4; ++l) {
      for (int r = 0; r < 4; ++r) {
        for (int j = 0; j < kDiagBlock; ++j) {
          for (int i = 0; i < kDiagBlock; ++i) {
            const int x = kSmaaAreaWidth / 2 + kDiagBlock * l + i;
            const int y = kBandHeight * static_cast<int>(band) + kDiagBlock * r + j;
            put(x, y, smaa_diag_area(l, r, i, j, kSmaaDiagOffsets[band]));
          }
        }
      }
    }
  }
  return texels;
}

int smaa_search_delta(const std::array<int, 4>& crossing, const std::array<int, 4>& line, bool right) {
  // Index 3 is the nearer pixel of the fetched pair (on the current row), 2 the farther one;
  // 1 and 0 are the same pixels one row up. A crossing edge is stored on the pixel to its right.
  int d = 0;
  if (line[3] == 1 && (!right || (crossing[1] == 0 && crossing[3] == 0))) d = 1;
  const bool between_blocked = right ? crossing[0] == 1 || crossing[2] == 1 : crossing[1] == 1 || crossing[3] == 1;
  if (d == 1 && line[2] == 1 && !between_blocked) d = 2;
  return d;
}

std::vector<std::uint8_t> smaa_search_texels() {
  // The shader fetches edges at a quarter pixel toward the search and an eighth of a pixel up:
  // the four bits weigh 1, 3, 7 and 21 thirty-seconds, so every combination has its own value.
  constexpr int kWeights[4] = {1, 3, 7, 21};
  int bits_of[33];
  std::fill(std::begin(bits_of), std::end(bits_of), -1);
  for (int bits = 0; bits < 16; ++bits) {
    int sum = 0;
    for (int k = 0; k < 4; ++k) sum += ((bits >> k) & 1) * kWeights[k];
    bits_of[sum] = bits;
  }
  const auto unpack = [](int bits) {
    return std::array<int, 4>{bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1};
  };
  // The full table is 66 x 33: x = 32 e.r (+ 33 for the right search), y = 32 - 32 e.g; its
  // top-left 64 x 16 holds every value that is not 0.
  std::vector<std::uint8_t> texels(std::size_t{kSmaaSearchWidth} * kSmaaSearchHeight, 0);
  for (int y = 0; y < kSmaaSearchHeight; ++y) {
    for (int x = 0; x < kSmaaSearchWidth; ++x) {
      const bool right = x >= 33;
      const int crossing_sum = right ? x - 33 : x;
      const int line_sum = 32 - y;
      if (bits_of[crossing_sum] < 0 || bits_of[line_sum] < 0) continue;
      const int d = smaa_search_delta(unpack(bits_of[crossing_sum]), unpack(bits_of[line_sum]), right);
      texels[std::size_t{static_cast<unsigned>(y)} * kSmaaSearchWidth + x] = static_cast<std::uint8_t>(127 * d);
    }
  }
  return texels;
}

}  // namespace lut_gen
