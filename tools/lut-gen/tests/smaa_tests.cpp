#include "smaa.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ktx2/reader.hpp"
#include "ktx2/zstd.hpp"
#include "tables.hpp"

namespace {

using lut_gen::Crossing;

std::vector<std::uint8_t> level_of(const std::string& name) {
  for (const auto& f : lut_gen::generate_tables().unwrap()) {
    if (f.path.ends_with("/" + name)) {
      const auto reader = ktx2::Reader::open(f.bytes).unwrap();
      return ktx2::zstd_decompress(reader.level_data(0)).unwrap();
    }
  }
  ADD_FAILURE() << "no table " << name;
  return {};
}

struct Area {
  std::vector<std::uint8_t> texels = level_of("SMAAAreaLUT.ktx2");

  std::array<int, 2> at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * lut_gen::kSmaaAreaWidth + x) * 2;
    return {texels[i], texels[i + 1]};
  }
  // Orthogonal block of crossing codes (0, 1, 3, 4) at square-root distances i, j.
  std::array<int, 2> ortho(int band, int left_code, int right_code, int i, int j) const {
    return at(16 * left_code + i, 80 * band + 16 * right_code + j);
  }
  std::array<int, 2> diag(int band, int left_code, int right_code, int left, int right) const {
    return at(80 + 20 * left_code + left, 80 * band + 20 * right_code + right);
  }
};

const Area& area() {
  static const Area a;
  return a;
}

TEST(LutSmaaArea, KnownCells) {
  ASSERT_EQ(area().texels.size(), std::size_t{160} * 560 * 2);
  struct Case {
    const char* what;
    std::array<int, 2> got;
    std::array<int, 2> want;
  };
  const Case cases[] = {
      // A Z through the middle of a one-pixel line: an eighth on each side.
      {"Z, one pixel", area().ortho(0, 1, 3, 0, 0), {32, 32}},
      {"Z mirrored, one pixel", area().ortho(0, 3, 1, 0, 0), {32, 32}},
      // The corner pixel of a long L is almost half covered, below the line.
      {"L below, corner of a long line", area().ortho(0, 3, 0, 0, 15), {127, 0}},
      {"L above, corner of a long line", area().ortho(0, 1, 0, 0, 15), {0, 127}},
      // The half of an L away from its crossing edge is not filtered.
      {"L, far half", area().ortho(0, 3, 0, 2, 1), {0, 0}},
      {"L from the right, far half", area().ortho(0, 0, 3, 1, 2), {0, 0}},
      // A one-pixel U: two eighths bent up to a quarter each, almost fully.
      {"U above, one pixel", area().ortho(0, 1, 1, 0, 0), {0, 126}},
      {"no crossing edges", area().ortho(0, 0, 0, 5, 7), {0, 0}},
      {"crossed on both sides at one end only", area().ortho(0, 4, 0, 0, 3), {0, 0}},
      // A both-sided end makes a Z with the other end.
      {"both-sided left end, Z", area().ortho(0, 4, 3, 0, 0), {32, 32}},
      // Diagonal lines pinned at both ends run along pixel diagonals: half of one pixel.
      {"diagonal, vertical then horizontal end", area().diag(0, 1, 2, 3, 9), {128, 0}},
      {"diagonal, horizontal then vertical end", area().diag(0, 2, 1, 7, 0), {0, 128}},
      // Without crossing edges the two readings of the line are averaged.
      {"diagonal, no crossing edges", area().diag(0, 0, 0, 4, 4), {64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(LutSmaaArea, UnusedRegionsStayEmpty) {
  for (int y = 0; y < 560; ++y) {
    // Orthogonal column for a rounded 4e of 2, which no edge value gives.
    for (int x = 32; x < 48; ++x) ASSERT_EQ(area().at(x, y), (std::array<int, 2>{0, 0})) << x << " " << y;
    // Diagonal bands beyond the five sub-sample offsets.
    if (y >= 400) {
      for (int x = 80; x < 160; ++x) ASSERT_EQ(area().at(x, y), (std::array<int, 2>{0, 0})) << x << " " << y;
    }
  }
}

TEST(LutSmaaArea, OrthogonalSymmetries) {
  const int codes[] = {0, 1, 3, 4};
  const auto flip = [](int code) { return code == 1 ? 3 : code == 3 ? 1 : code; };
  // Bands whose offsets are each other's negatives.
  const int negated_band[] = {0, 2, 1, 4, 3, 6, 5};
  for (int band = 0; band < 7; ++band) {
    for (int l : codes) {
      for (int r : codes) {
        for (int i = 0; i < 16; ++i) {
          for (int j = 0; j < 16; ++j) {
            const auto v = area().ortho(band, l, r, i, j);
            // Mirrored left to right: the other end's crossings, the distances swapped.
            ASSERT_EQ(area().ortho(band, r, l, j, i), v) << band << " " << l << " " << r << " " << i << " " << j;
            // Mirrored top to bottom: crossings and offset flip, red and green swap.
            const auto flipped = area().ortho(negated_band[band], flip(l), flip(r), i, j);
            ASSERT_EQ(flipped, (std::array<int, 2>{v[1], v[0]}))
                << band << " " << l << " " << r << " " << i << " " << j;
          }
        }
      }
    }
  }
}

TEST(LutSmaaArea, DiagonalLinesPinnedAtBothEndsAreSymmetricUnderHalfTurn) {
  // Turning the line half round swaps its ends and the pixels on either side; ends without
  // crossing edges have readings that do not turn into each other, so they are left out.
  for (int l = 1; l < 4; ++l) {
    for (int r = 1; r < 4; ++r) {
      for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
          const auto v = area().diag(0, l, r, i, j);
          const auto turned = area().diag(0, r, l, j, i);
          ASSERT_EQ(v[0], turned[1]) << l << " " << r << " " << i << " " << j;
        }
      }
    }
  }
}

TEST(LutSmaaArea, CoverageAlongALineAddsUpToItsSilhouette) {
  // Summed over every pixel of a line of length d, the coverage is the area between the line
  // and the silhouette: d / 8 for an L's triangle and for each of a Z's two triangles, d / 4 for
  // a U (unbent from distance 32 on).
  struct Case {
    const char* what;
    Crossing left, right;
    double below, above;  // times d
  };
  const Case cases[] = {
      {"L below", Crossing::Negative, Crossing::None, 1.0 / 8, 0},
      {"L above", Crossing::Positive, Crossing::None, 0, 1.0 / 8},
      {"L from the right", Crossing::None, Crossing::Negative, 1.0 / 8, 0},
      {"Z", Crossing::Positive, Crossing::Negative, 1.0 / 8, 1.0 / 8},
      {"Z with a both-sided end", Crossing::Both, Crossing::Positive, 1.0 / 8, 1.0 / 8},
      {"U below", Crossing::Negative, Crossing::Negative, 1.0 / 4, 0},
  };
  for (const Case& c : cases) {
    for (int d : {1, 2, 7, 32, 45, 200}) {
      if (c.left == c.right && d < 32) continue;
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(d));
      double below = 0, above = 0;
      for (int l = 0; l < d; ++l) {
        const auto cov = lut_gen::smaa_ortho_area(c.left, c.right, l, d - 1 - l, 0.0);
        below += cov.below;
        above += cov.above;
      }
      EXPECT_NEAR(below, c.below * d, 1e-9);
      EXPECT_NEAR(above, c.above * d, 1e-9);
    }
  }
}

TEST(LutSmaaArea, CoverageNeverExceedsAPixel) {
  for (Crossing l : {Crossing::None, Crossing::Positive, Crossing::Negative, Crossing::Both}) {
    for (Crossing r : {Crossing::None, Crossing::Positive, Crossing::Negative, Crossing::Both}) {
      for (int a = 0; a < 16; ++a) {
        for (int b = 0; b < 16; ++b) {
          for (double offset : lut_gen::kSmaaOrthoOffsets) {
            const auto c = lut_gen::smaa_ortho_area(l, r, a * a, b * b, offset);
            ASSERT_GE(c.below, 0.0);
            ASSERT_GE(c.above, 0.0);
            ASSERT_LE(c.below + c.above, 1.0);
          }
        }
      }
    }
  }
}

TEST(LutSmaaSearch, DeltaForEachEdgeLayout) {
  // Bits: {farther upper, nearer upper, farther lower, nearer lower}.
  struct Case {
    const char* what;
    std::array<int, 4> crossing, line;
    int left, right;
  };
  const Case cases[] = {
      {"line through both pixels", {0, 0, 0, 0}, {0, 0, 1, 1}, 2, 2},
      {"line ends in the nearer pixel", {0, 0, 0, 0}, {0, 0, 0, 1}, 1, 1},
      {"line already ended", {0, 0, 0, 0}, {0, 0, 1, 0}, 0, 0},
      {"edges one row up do not count", {0, 0, 0, 0}, {1, 1, 0, 0}, 0, 0},
      {"crossing edge left of the nearer pixel", {0, 0, 0, 1}, {0, 0, 1, 1}, 1, 0},
      {"crossing edge above, left of the nearer pixel", {0, 1, 0, 0}, {0, 0, 1, 1}, 1, 0},
      {"crossing edge left of the farther pixel", {0, 0, 1, 0}, {0, 0, 1, 1}, 2, 1},
      {"crossing edge above, left of the farther pixel", {1, 0, 0, 0}, {0, 0, 1, 1}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lut_gen::smaa_search_delta(c.crossing, c.line, false), c.left);
    EXPECT_EQ(lut_gen::smaa_search_delta(c.crossing, c.line, true), c.right);
  }
}

TEST(LutSmaaSearch, TexelsAtTheShadersCoordinates) {
  const auto texels = level_of("SMAASearchLUT.ktx2");
  ASSERT_EQ(texels.size(), std::size_t{64} * 16);
  std::set<int> values(texels.begin(), texels.end());
  EXPECT_EQ(values, (std::set<int>{0, 127, 254}));
  // x = 32 e.r (+ 33 searching right), y = 32 - 32 e.g, e the bilinear fetch in 32nds.
  const auto at = [&](int crossing32, int line32, bool right) {
    return int{texels[std::size_t(32 - line32) * 64 + crossing32 + (right ? 33 : 0)]};
  };
  EXPECT_EQ(at(0, 32, false), 254);
  EXPECT_EQ(at(0, 32, true), 254);
  EXPECT_EQ(at(0, 28, false), 254);  // the two lower bits: 7 + 21
  EXPECT_EQ(at(0, 21, false), 127);
  EXPECT_EQ(at(21, 28, false), 127);  // nearer lower crossing edge
  EXPECT_EQ(at(21, 28, true), 0);
  EXPECT_EQ(at(7, 28, true), 127);  // farther lower crossing edge
  EXPECT_EQ(at(7, 28, false), 254);
  EXPECT_EQ(at(5, 28, false), 0);  // 5/32 is no bilinear value of four edge bits
}

}  // namespace
