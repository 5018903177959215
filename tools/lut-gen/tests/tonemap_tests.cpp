/*
 * Checks the three tonemapping tables twice over: the bytes the generator emits, decoded back to
 * colours, and the double-precision transforms behind them. The decoded tables are built once, on
 * first use, and shared read-only by the tests that loop over them. Stored texels are compared
 * with the exact functions only where rounding can be allowed for; ordering properties with tight
 * margins are tested on the exact functions. The last test needs no stored table and calls one
 * scene function directly.
 */
#include "tonemap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "ktx2/reader.hpp"
#include "ktx2/zstd.hpp"
#include "pack.hpp"
#include "tables.hpp"

namespace {

using lut_gen::Rgb;

// Pairs the decompressed texel bytes with the functions they were computed from: entry takes a
// table coordinate, scene takes a scene-linear colour. size is the edge length of the cube, so
// texels holds size^3 entries of 4 bytes (shared exponent) or 8 bytes (half floats).
struct Table {
  std::string name;
  int size = 0;
  bool shared_exponent = false;
  Rgb (*entry)(const Rgb&) = nullptr;
  Rgb (*scene)(const Rgb&) = nullptr;
  std::vector<std::uint8_t> texels;

  // x varies fastest, then y, then z. In the 32-wide table, texel (3, 7, 11) is number (11 * 32 +
  // 7) * 32 + 3 = 11491. Coordinates must lie in 0..size-1, as nothing here checks them.
  Rgb texel(int x, int y, int z) const {
    const std::size_t i = (std::size_t(z) * size + y) * size + x;
    if (shared_exponent) {
      std::uint32_t packed = 0;
      // memcpy because a byte vector gives no right to read it through a wider pointer type.
      std::memcpy(&packed, &texels[i * 4], 4);
      return lut_gen::unpack_rgb9e5(packed);
    }
    Rgb out{};
    for (int c = 0; c < 3; ++c) {
      std::uint16_t h = 0;
      // Four halves make a texel; the stride of 8 steps over the fourth, which is not read.
      std::memcpy(&h, &texels[i * 8 + 2 * c], 2);
      out[c] = lut_gen::half_to_float(h);
    }
    return out;
  }
  // How far an encoded texel may lie from the exact value.
  double tolerance(const Rgb& exact) const {
    // The error is measured against the largest channel, since a shared exponent is set by it and
    // gives a small channel the same coarse step. With top = 1 the bound is about 0.0039 for
    // shared exponent and 0.00098 for halves; the small constants keep it above zero for black.
    const double top = std::max({exact[0], exact[1], exact[2]});
    return shared_exponent ? top / 256 + 1e-9 : top / 1024 + 1e-7;
  }
};

// The tables as the generator writes them, read back through the container reader.
const std::vector<Table>& tables() {
  // A function-local static: the generator runs once per test process, however many tests ask.
  static const std::vector<Table> all = [] {
    struct Source {
      const char* file;
      int size;
      bool shared_exponent;
      Rgb (*entry)(const Rgb&);
      Rgb (*scene)(const Rgb&);
    };
    const Source sources[] = {
        {"agx.ktx2", lut_gen::kAgxSize, false, lut_gen::agx_table, lut_gen::agx_scene},
        {"blender_filmic.ktx2", lut_gen::kBlenderFilmicSize, false, lut_gen::blender_filmic_table,
         lut_gen::blender_filmic_scene},
        {"tony_mc_mapface.ktx2", lut_gen::kTonyMcMapfaceSize, true, lut_gen::tony_mc_mapface_table,
         lut_gen::tony_mc_mapface_scene},
    };
    const auto files = lut_gen::generate_tables().unwrap();
    std::vector<Table> out;
    for (const Source& s : sources) {
      for (const auto& f : files) {
        // The slash makes the whole file name match, so a longer name that merely ends the same
        // way is not taken.
        if (!f.path.ends_with(std::string("/") + s.file)) continue;
        const auto reader = ktx2::Reader::open(f.bytes).unwrap();
        out.push_back({s.file, s.size, s.shared_exponent, s.entry, s.scene,
                       ktx2::zstd_decompress(reader.level_data(0)).unwrap()});
      }
    }
    return out;
  }();
  return all;
}

TEST(LutTonemapping, TexelsMatchTheTransformsAtTheirSamplePoints) {
  // Fails when an expected file is absent or matched twice; with an empty list the loop below
  // would pass without testing anything.
  ASSERT_EQ(tables().size(), 3u);
  for (const Table& t : tables()) {
    SCOPED_TRACE(t.name);
    const int n = t.size - 1;
    // Corners plus points with unequal coordinates, which expose swapped axes. With n = 31, {n /
    // 2, n / 3, n / 5} is (15, 10, 6). The fixed point (3, 7, 11) fits even the smallest table.
    const int points[][3] = {
        {0, 0, 0},         {n, n, n},     {n, 0, 0},         {0, n, 0}, {0, 0, n}, {n / 2, n / 3, n / 5},
        {1, n - 1, n / 2}, {n, n / 2, 0}, {n / 4, n / 4, n}, {3, 7, 11}};
    for (const auto& p : points) {
      SCOPED_TRACE(testing::PrintToString(p));
      // Dividing by size - 1, not size, puts the first and last texels at exactly 0 and 1.
      const Rgb exact = t.entry({p[0] / double(n), p[1] / double(n), p[2] / double(n)});
      const Rgb got = t.texel(p[0], p[1], p[2]);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], exact[c], t.tolerance(exact)) << c;
    }
  }
}

TEST(LutTonemapping, GreysStayGreyAndRiseFromBlackToWhite) {
  for (const Table& t : tables()) {
    SCOPED_TRACE(t.name);
    const int n = t.size - 1;
    double previous = -1;
    for (int i = 0; i <= n; ++i) {
      const Rgb g = t.texel(i, i, i);
      // Exact equality holds because equal channels go through the same arithmetic and encode to
      // the same bits.
      EXPECT_EQ(g[0], g[1]) << i;
      EXPECT_EQ(g[1], g[2]) << i;
      EXPECT_GE(g[0], previous) << i;
      previous = g[0];
    }
    EXPECT_EQ(t.texel(0, 0, 0), (Rgb{0, 0, 0}));
    for (double v : t.texel(n, n, n)) EXPECT_NEAR(v, 1.0, 1e-3);
    // Exactly 0 even through the logarithm: its guard turns 0 into about -13.5 stops, below both
    // log ranges, so the clamp lands on the bottom end.
    for (double v : t.scene({0, 0, 0})) EXPECT_EQ(v, 0.0);
  }
}

TEST(LutTonemapping, LuminanceRisesAlongEveryChannelRamp) {
  for (const Table& t : tables()) {
    SCOPED_TRACE(t.name);
    const int n = t.size - 1;
    for (int axis = 0; axis < 3; ++axis) {
      // Ramps one channel while the other two are held at low, middle and high levels: 27 ramps
      // per table.
      for (int a : {0, n / 3, n}) {
        for (int b : {0, n / 2, n}) {
          double previous = -1;
          for (int i = 0; i <= n; ++i) {
            int p[3];
            p[axis] = i;
            p[(axis + 1) % 3] = a;
            p[(axis + 2) % 3] = b;
            // Uses the exact function, since rounding in stored texels could make luminance dip
            // between neighbours.
            const Rgb exact = t.entry({p[0] / double(n), p[1] / double(n), p[2] / double(n)});
            const double l = lut_gen::luminance(exact);
            ASSERT_GE(l, previous - 1e-12) << axis << " " << a << " " << b << " " << i;
            previous = l;
          }
        }
      }
    }
  }
}

TEST(LutTonemapping, BrighteningAColourNeverDimsAChannel) {
  const Rgb colours[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0.5, 0.1}, {0.2, 0.5, 1}, {0.9, 0.1, 0.8}};
  for (const Table& t : tables()) {
    for (const Rgb& c : colours) {
      SCOPED_TRACE(t.name + " " + testing::PrintToString(c));
      Rgb previous{};
      // Multiplying by 1.1 covers 22 stops in about 160 steps and leaves the ratios between
      // channels unchanged.
      for (double k = 1.0 / 1024; k < 4096; k *= 1.1) {
        const Rgb out = t.scene({c[0] * k, c[1] * k, c[2] * k});
        for (int i = 0; i < 3; ++i) ASSERT_GE(out[i], previous[i] - 1e-12) << k << " " << i;
        previous = out;
      }
    }
  }
}

TEST(LutTonemapping, SceneValues) {
  struct Case {
    const char* what;
    Rgb in;
    std::function<void(const Rgb&)> check;
  };
  const Case cases[] = {
      {"mid grey stays mid grey",
       {0.18, 0.18, 0.18},
       [](const Rgb& c) {
         // The margin is needed for AgX: the rows of its inset matrix sum to 1 only approximately
         // (the first to 1.000136), so grey shifts slightly.
         for (double v : c) EXPECT_NEAR(v, 0.18, 2e-3);
       }},
      {"over-bright saturated red turns white",
       {2000, 0, 0},
       [](const Rgb& c) {
         for (double v : c) EXPECT_NEAR(v, 1.0, 0.02);
       }},
      {"over-bright saturated blue turns white",
       {0, 0, 5000},
       [](const Rgb& c) {
         // Blue weighs only 0.0722 in luminance, so 5000 yields 361, comparable to the 425 of the
         // red case.
         for (double v : c) EXPECT_NEAR(v, 1.0, 0.02);
       }},
      {"a moderate orange keeps its channel order",
       {0.5, 0.2, 0.05},
       [](const Rgb& c) {
         EXPECT_GT(c[0], c[1]);
         EXPECT_GT(c[1], c[2]);
       }},
      {"a moderate teal keeps its channel order",
       {0.02, 0.3, 0.25},
       [](const Rgb& c) {
         EXPECT_GT(c[1], c[2]);
         EXPECT_GT(c[2], c[0]);
       }},
      {"negative input counts as 0",
       {-5, -1, -0.5},
       [](const Rgb& c) {
         for (double v : c) EXPECT_EQ(v, 0.0);
       }},
      {"output stays within the display range",
       {50, 3, 0.001},
       [](const Rgb& c) {
         for (double v : c) {
           EXPECT_GE(v, 0.0);
           EXPECT_LE(v, 1.0);
         }
       }},
  };
  for (const Table& t : tables()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(t.name + ": " + c.what);
      c.check(t.scene(c.in));
    }
  }
}

TEST(LutTonemapping, TonyMcMapfaceKeepsTheDominantWavelength) {
  // Output chromaticity lies on the segment from the input's toward white: the direction from
  // white (after luminance normalisation) is the input's, only shorter.
  const Rgb inputs[] = {{1, 0.2, 0.1}, {0.1, 0.8, 0.3}, {0.05, 0.1, 0.9}, {0.7, 0.7, 0.1}};
  for (const Rgb& base : inputs) {
    for (double k : {0.05, 0.5, 2.0, 8.0, 40.0}) {
      const Rgb in = {base[0] * k, base[1] * k, base[2] * k};
      const Rgb out = lut_gen::tony_mc_mapface_scene(in);
      const double li = lut_gen::luminance(in), lo = lut_gen::luminance(out);
      Rgb di{}, d_out{};
      for (int c = 0; c < 3; ++c) {
        // White has every channel equal to its luminance, so after the division it is (1, 1, 1)
        // and subtracting 1 leaves the offset from white.
        di[c] = in[c] / li - 1;
        d_out[c] = out[c] / lo - 1;
      }
      // Projects the output offset onto the input offset: s = 1 means unchanged chromaticity, s =
      // 0 means white. The divisor is non-zero because none of the inputs is grey.
      const double s =
          (d_out[0] * di[0] + d_out[1] * di[1] + d_out[2] * di[2]) / (di[0] * di[0] + di[1] * di[1] + di[2] * di[2]);
      EXPECT_GE(s, 0.0);
      EXPECT_LE(s, 1.0 + 1e-9);
      // The projection alone would accept a hue shift; this requires that nothing is left over
      // beside the line.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(d_out[c], s * di[c], 1e-6) << k;
    }
  }
}

}  // namespace
