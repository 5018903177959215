/*
 * Checks the conversion of colours to linear RGBA against fixed reference values and against
 * equivalent inputs that must agree. The table covers the branches of the curves and the hue
 * sectors, while the later tests pin down exact matrix columns, hue wrapping, vanishing chroma and
 * copied alpha. Two further tests fix the variant order and the reflected type paths, which are
 * identities that other code can depend on rather than arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quorvel_color/color.hpp"

namespace color_test_local {
namespace {

using namespace quorvel_color::color;

// One row of the reference table; the name goes into the failure trace, since the rows share a
// single assertion site.
struct ColorCase {
  std::string name;
  Color color;
  LinearRgba expected;
};

// Colour channels may differ by up to 4 units in the last place, which absorbs rounding in pow.
// Alpha is compared exactly because the conversions copy it without arithmetic.
void expect_linear_eq(const LinearRgba& got, const LinearRgba& want, const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_FLOAT_EQ(got.red, want.red);
  EXPECT_FLOAT_EQ(got.green, want.green);
  EXPECT_FLOAT_EQ(got.blue, want.blue);
  EXPECT_EQ(got.alpha, want.alpha);
}

// Reference values computed independently, operation by operation in single precision.
TEST(ColorToLinear, ReferenceTable) {
  // Rows are picked by branch. The HSL black row has v = 0 and reaches the guard against 0 / 0;
  // hue 330 lands in sector 5 with x = 5.5; the dark Lab row has fz of about 0.131, which puts zr
  // below zero and ends in a negative blue.
  const std::vector<ColorCase> cases = {
      {"srgb mid grey", Srgba{0.5f, 0.5f, 0.5f, 0.3f}, {0.214041144f, 0.214041144f, 0.214041144f, 0.3f}},
      {"srgb both curve branches",
       Srgba{0.8f, 0.2f, 0.04045f, 1.0f},
       {0.603827417f, 0.0331047624f, 0.00313080498f, 1.0f}},
      {"srgb zero and negative kept", Srgba{0.0f, -0.2f, -1.5f, 0.5f}, {0.0f, -0.2f, -1.5f, 0.5f}},
      {"hsl", Hsla{210.0f, 0.5f, 0.4f, 1.0f}, {0.0331047587f, 0.13286832f, 0.318546832f, 1.0f}},
      {"hsl black", Hsla{77.0f, 0.9f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
      {"hsl white", Hsla{300.0f, 0.4f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"hsv", Hsva{45.0f, 0.8f, 0.9f, 1.0f}, {0.787412345f, 0.476999849f, 0.0272117779f, 1.0f}},
      {"hwb pure green", Hwba{120.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}},
      {"hwb 360 wraps to red", Hwba{360.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}},
      {"hwb 330", Hwba{330.0f, 0.1f, 0.2f, 1.0f}, {0.603827417f, 0.0100228256f, 0.170644939f, 1.0f}},
      {"hwb not normalised", Hwba{200.0f, 0.7f, 0.6f, 1.0f}, {0.447988421f, 0.214041084f, 0.13286832f, 1.0f}},
      {"lab D65 white", Laba{1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
      {"lab", Laba{0.5f, 0.2f, -0.3f, 1.0f}, {0.210687324f, 0.154305652f, 0.402175516f, 1.0f}},
      {"lab L=8 linear yr", Laba{0.08f, 0.0f, 0.0f, 1.0f}, {0.0088564558f, 0.00885644928f, 0.00885645393f, 1.0f}},
      {"lab dark, linear xr and zr",
       Laba{0.05f, 0.1f, 0.1f, 1.0f},
       {0.0169311259f, 0.00287862099f, -0.00172026036f, 1.0f}},
      {"lch", Lcha{0.6f, 0.4f, 300.0f, 1.0f}, {0.293864727f, 0.243818417f, 0.614742279f, 1.0f}},
      {"oklab white", Oklaba{1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.99999994f, 1.0f}},
      {"oklab", Oklaba{0.6f, 0.1f, -0.1f, 1.0f}, {0.349089772f, 0.125065044f, 0.488112748f, 1.0f}},
      {"oklch", Oklcha{0.7f, 0.15f, 120.0f, 1.0f}, {0.291656494f, 0.408340216f, 0.0250000656f, 1.0f}},
  };
  for (const auto& c : cases) expect_linear_eq(c.color.to_linear(), c.expected, c.name);
}

// The matrix's seven-decimal values, one column per unit axis, exactly.
TEST(ColorToLinear, XyzMatrixColumnsAreExact) {
  const struct {
    Xyza in;
    LinearRgba out;
  } cases[] = {
      {{1.0f, 0.0f, 0.0f, 1.0f}, {3.2404542f, -0.969266f, 0.0556434f, 1.0f}},
      {{0.0f, 1.0f, 0.0f, 1.0f}, {-1.5371385f, 1.8760108f, -0.2040259f, 1.0f}},
      {{0.0f, 0.0f, 1.0f, 1.0f}, {-0.4985314f, 0.041556f, 1.0572252f, 1.0f}},
  };
  // Exact equality is possible here: with one axis at 1 and the others at 0, the sums add only
  // zeros to a single coefficient, so no rounding enters.
  for (const auto& c : cases) EXPECT_EQ(Color(c.in).to_linear(), c.out);
}

TEST(ColorToLinear, SrgbDecodeBranches) {
  // 0.04045 is the inclusive end of the straight segment, so it must be divided by 12.92 and not
  // go through pow.
  EXPECT_EQ(srgb_decode(0.04045f), 0.04045f / 12.92f);
  EXPECT_EQ(srgb_decode(0.0f), 0.0f);
  EXPECT_EQ(srgb_decode(-0.2f), -0.2f);
  EXPECT_GT(srgb_decode(1.5f), 1.5f);  // above 1 extrapolates along the curve
  // NaN compares unequal to itself, so it has to be tested with isnan.
  EXPECT_TRUE(std::isnan(srgb_decode(std::numeric_limits<float>::quiet_NaN())));
}

TEST(ColorToLinear, LinearPassesThroughBitForBit) {
  // The values are ones that arithmetic or clamping would disturb: a negative zero, a subnormal, a
  // channel above 1 and a negative alpha.
  const LinearRgba in{-0.0f, 1e-40f, 7.5f, -2.0f};
  const LinearRgba out = Color(in).to_linear();
  // The sign is checked apart because -0.0 == 0.0, so the equality below would not notice its
  // loss.
  EXPECT_EQ(std::signbit(out.red), true);
  EXPECT_EQ(out, in);
}

// A negative hue counts back from 360: -30 is 330, not a point of the red-to-yellow sector.
TEST(ColorToLinear, NegativeHueUsesEuclideanRemainder) {
  const struct {
    float hue;
    float same_as;
  } cases[] = {
      {-30.0f, 330.0f},        {-390.0f, 330.0f}, {-120.0f, 240.0f},
      {-360.0f, 0.0f},         {-1e-5f, 0.0f},  // 360 - 1e-5 rounds to 360 in single precision
      {720.0f + 45.0f, 45.0f},
  };
  // With whiteness 0.1 and blackness 0.2, hue 330 gives encoded channels 0.8, 0.1, 0.45. Without
  // the wrap, -30 would floor to -1, saturate to sector 0 and give 0.8, 0.45, 0.1, so green and
  // blue would trade places.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hue);
    const LinearRgba got = Color(Hwba{c.hue, 0.1f, 0.2f, 1.0f}).to_linear();
    const LinearRgba want = Color(Hwba{c.same_as, 0.1f, 0.2f, 1.0f}).to_linear();
    EXPECT_FLOAT_EQ(got.red, want.red);
    EXPECT_FLOAT_EQ(got.green, want.green);
    EXPECT_FLOAT_EQ(got.blue, want.blue);
  }
  // The same holds through the HSL and HSV paths, which end in the same tail.
  EXPECT_EQ(Color(Hsla{-30.0f, 0.5f, 0.5f, 1.0f}).to_linear(), Color(Hsla{330.0f, 0.5f, 0.5f, 1.0f}).to_linear());
  // Exact comparison holds because -30 + 360 is exactly 330 in single precision and both sides
  // then run the same arithmetic.
  EXPECT_EQ(Color(Hsva{-30.0f, 0.5f, 0.5f, 1.0f}).to_linear(), Color(Hsva{330.0f, 0.5f, 0.5f, 1.0f}).to_linear());
}

// Zero chroma turns both the cosine and the sine product into zero, so the hue must drop out. The
// products may be negative zeros, which leave the later sums unchanged.
TEST(ColorToLinear, CylindricalWithoutChromaIgnoresHue) {
  for (float hue : {0.0f, 45.0f, 200.0f, -90.0f}) {
    SCOPED_TRACE(hue);
    EXPECT_EQ(Color(Lcha{0.4f, 0.0f, hue, 1.0f}).to_linear(), Color(Laba{0.4f, 0.0f, 0.0f, 1.0f}).to_linear());
    EXPECT_EQ(Color(Oklcha{0.4f, 0.0f, hue, 1.0f}).to_linear(), Color(Oklaba{0.4f, 0.0f, 0.0f, 1.0f}).to_linear());
  }
}

TEST(ColorToLinear, AlphaIsCopiedForEverySpace) {
  // Differs from the default alpha of 1 and from the other channel values below, so a dropped or
  // swapped alpha would show.
  const float alpha = 0.2f;
  const std::vector<Color> colors = {
      Srgba{0.3f, 0.4f, 0.5f, alpha}, LinearRgba{0.3f, 0.4f, 0.5f, alpha}, Hsla{10.0f, 0.4f, 0.5f, alpha},
      Hsva{10.0f, 0.4f, 0.5f, alpha}, Hwba{10.0f, 0.4f, 0.5f, alpha},      Laba{0.3f, 0.1f, 0.1f, alpha},
      Lcha{0.3f, 0.1f, 10.0f, alpha}, Oklaba{0.3f, 0.1f, 0.1f, alpha},     Oklcha{0.3f, 0.1f, 10.0f, alpha},
      Xyza{0.3f, 0.4f, 0.5f, alpha},
  };
  // The list follows the variant order, and the printed index tells which space failed.
  for (const auto& c : colors) EXPECT_EQ(c.to_linear().alpha, alpha) << "variant " << c.index();
}

// Moving an alternative changes the index of those around it, and with it the meaning of an index
// already stored.
TEST(Color, VariantOrder) {
  EXPECT_EQ(Color(Srgba{}).index(), 0u);
  EXPECT_EQ(Color(LinearRgba{}).index(), 1u);
  EXPECT_EQ(Color(Hsla{}).index(), 2u);
  EXPECT_EQ(Color(Hsva{}).index(), 3u);
  EXPECT_EQ(Color(Hwba{}).index(), 4u);
  EXPECT_EQ(Color(Laba{}).index(), 5u);
  EXPECT_EQ(Color(Lcha{}).index(), 6u);
  EXPECT_EQ(Color(Oklaba{}).index(), 7u);
  EXPECT_EQ(Color(Oklcha{}).index(), 8u);
  EXPECT_EQ(Color(Xyza{}).index(), 9u);
}

}  // namespace

namespace {

// The types are named through their quorvel_color aliases, yet the path must give the namespace
// that defines the type. Renaming one of those inner namespaces therefore changes the path.
TEST(Color, TypePaths) {
  using quorvel_utils::type_path;
  EXPECT_EQ(type_path<quorvel_color::Srgba>(), "quorvel_color::srgba::Srgba");
  EXPECT_EQ(type_path<quorvel_color::LinearRgba>(), "quorvel_color::linear_rgba::LinearRgba");
  EXPECT_EQ(type_path<quorvel_color::Hsla>(), "quorvel_color::hsla::Hsla");
  EXPECT_EQ(type_path<quorvel_color::Hsva>(), "quorvel_color::hsva::Hsva");
  EXPECT_EQ(type_path<quorvel_color::Hwba>(), "quorvel_color::hwba::Hwba");
  EXPECT_EQ(type_path<quorvel_color::Laba>(), "quorvel_color::laba::Laba");
  EXPECT_EQ(type_path<quorvel_color::Lcha>(), "quorvel_color::lcha::Lcha");
  EXPECT_EQ(type_path<quorvel_color::Oklaba>(), "quorvel_color::oklaba::Oklaba");
  EXPECT_EQ(type_path<quorvel_color::Oklcha>(), "quorvel_color::oklcha::Oklcha");
  EXPECT_EQ(type_path<quorvel_color::Xyza>(), "quorvel_color::xyza::Xyza");
  EXPECT_EQ(type_path<quorvel_color::Color>(), "quorvel_color::color::Color");
}

}  // namespace
}  // namespace color_test_local
