#pragma once
// The application-wide clear colour and how one camera clears its main texture.
#include <optional>
#include <string>
#include <variant>

#include "quorvel_color/color.hpp"
#include "quorvel_render/extract_resource.hpp"
#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/settings_check.hpp"

namespace quorvel_render::camera::clear_color {

struct ClearColor {
  quorvel_color::color::Color color = quorvel_color::color::Srgba{43.0f / 255.0f, 44.0f / 255.0f, 47.0f / 255.0f, 1.0f};
};

struct ClearColorConfig {
  // Clear with the `ClearColor` resource.
  struct Default {
    bool operator==(const Default&) const = default;
  };
  // Keep the previous contents.
  struct None {
    bool operator==(const None&) const = default;
  };
  std::variant<Default, quorvel_color::color::Color, None> value;

  static ClearColorConfig custom(quorvel_color::color::Color c) { return ClearColorConfig{std::move(c)}; }
  static ClearColorConfig none() { return ClearColorConfig{None{}}; }
  bool is_default() const { return value.index() == 0; }
  bool is_none() const { return value.index() == 2; }
  const quorvel_color::color::Color* custom_color() const { return std::get_if<1>(&value); }
};

// Why a clear colour cannot be given to a render pass, which refuses a NaN or an infinity
// ("its color red is NaN"), or is past what a main texture holds (half floats at most, where
// it would be an infinity); nothing when it can.
inline std::optional<std::string> clear_color_fault(const quorvel_color::color::Color& color) {
  constexpr float kMost = 65504.0f;
  const quorvel_color::LinearRgba c = color.to_linear();
  return quorvel_utils::settings_check::first_fault({{"color red", c.red, -kMost, kMost},
                                                     {"color green", c.green, -kMost, kMost},
                                                     {"color blue", c.blue, -kMost, kMost},
                                                     {"color alpha", c.alpha, -kMost, kMost}});
}

}  // namespace quorvel_render::camera::clear_color

// A refused application-wide clear colour: the render world keeps its last good one, or the
// default before the first.
template <>
struct quorvel_render::extract_resource::ExtractResourceFault<quorvel_render::camera::clear_color::ClearColor> {
  static std::optional<std::string> fault(const quorvel_render::camera::clear_color::ClearColor& clear) {
    return quorvel_render::camera::clear_color::clear_color_fault(clear.color);
  }
  static std::optional<quorvel_render::camera::clear_color::ClearColor> stand_in() {
    return quorvel_render::camera::clear_color::ClearColor{};
  }
};

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::camera::clear_color::ClearColor, color);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::clear_color::ClearColor);
QUORVEL_REFLECT(quorvel_render::camera::clear_color::ClearColorConfig::Default);
QUORVEL_REFLECT(quorvel_render::camera::clear_color::ClearColorConfig::None);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_render::camera::clear_color::ClearColorConfig, value, Default, (Custom), None);
