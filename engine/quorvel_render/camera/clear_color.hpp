#pragma once
// The application-wide clear colour and how one camera clears its main texture.
#include <variant>

#include "quorvel_color/color.hpp"
#include "quorvel_utils/reflect_enums.hpp"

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

}  // namespace quorvel_render::camera::clear_color

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::camera::clear_color::ClearColor, color);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::clear_color::ClearColor);
QUORVEL_REFLECT(quorvel_render::camera::clear_color::ClearColorConfig::Default);
QUORVEL_REFLECT(quorvel_render::camera::clear_color::ClearColorConfig::None);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_render::camera::clear_color::ClearColorConfig, value, Default, (Custom), None);
