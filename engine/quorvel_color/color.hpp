#pragma once

#include <variant>

#include "quorvel_color/hsla.hpp"
#include "quorvel_color/hsva.hpp"
#include "quorvel_color/hwba.hpp"
#include "quorvel_color/laba.hpp"
#include "quorvel_color/lcha.hpp"
#include "quorvel_color/linear_rgba.hpp"
#include "quorvel_color/oklaba.hpp"
#include "quorvel_color/oklcha.hpp"
#include "quorvel_color/srgba.hpp"
#include "quorvel_color/xyza.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_color::color {

using hsla::Hsla;
using hsva::Hsva;
using hwba::Hwba;
using laba::Laba;
using lcha::Lcha;
using linear_rgba::LinearRgba;
using oklaba::Oklaba;
using oklcha::Oklcha;
using srgba::Srgba;
using xyza::Xyza;

// A colour in any of the ten spaces. The alternative order is the variant index that
// reflection and serialisation use: do not reorder.
struct Color : std::variant<Srgba, LinearRgba, Hsla, Hsva, Hwba, Laba, Lcha, Oklaba, Oklcha, Xyza> {
  using variant::variant;

  // Linear RGBA in single precision, unclamped; alpha is copied unchanged.
  LinearRgba to_linear() const;
};

// The sRGB transfer curve, decoding one channel (never applied to alpha).
float srgb_decode(float c);

// The shared tail of the hue-based spaces.
LinearRgba hwba_to_linear(const Hwba& hwba);

}  // namespace quorvel_color::color

// Each variant holds the colour of its space whole.
QUORVEL_REFLECT_VARIANT_WRAPPED(quorvel_color::color::Color, (Srgba), (LinearRgba), (Hsla), (Hsva), (Hwba), (Laba),
                                (Lcha), (Oklaba), (Oklcha), (Xyza));

namespace quorvel_color {
using color::Color;
using hsla::Hsla;
using hsva::Hsva;
using hwba::Hwba;
using laba::Laba;
using lcha::Lcha;
using linear_rgba::LinearRgba;
using oklaba::Oklaba;
using oklcha::Oklcha;
using srgba::Srgba;
using xyza::Xyza;
}  // namespace quorvel_color
