#pragma once
// Interface drawing settings of a camera (anti-aliasing, box-shadow samples) and a node's
// box shadow.
#include <cstdint>

#include "quorvel_color/color.hpp"
#include "quorvel_ui/geometry.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ui::ui_node {

// A camera without it draws as On.
enum class UiAntiAlias : std::uint8_t { On = 0, Off = 1 };

// Integration samples of the camera's box shadows; a camera without it uses 4.
struct UiBoxShadowSamples {
  std::uint32_t value = 4;
  bool operator==(const UiBoxShadowSamples&) const = default;
};

// One soft shadow under the node: the node's box grown by the spread, moved by the offsets and
// blurred by a Gaussian whose deviation is the blur radius. Percentages of the offset down
// refer to the node's height, the others to its width.
struct BoxShadow {
  quorvel_color::Color color = quorvel_color::LinearRgba{0, 0, 0, 1};
  geometry::Val offset_x = geometry::Val::percent(20);
  geometry::Val offset_y = geometry::Val::percent(20);
  geometry::Val spread_radius = geometry::Val::px(0);
  geometry::Val blur_radius = geometry::Val::percent(10);
  bool operator==(const BoxShadow&) const = default;
};

}  // namespace quorvel_ui::ui_node

namespace quorvel_ui {
using ui_node::BoxShadow;
using ui_node::UiAntiAlias;
using ui_node::UiBoxShadowSamples;
}  // namespace quorvel_ui

QUORVEL_REFLECT_ENUM(quorvel_ui::ui_node::UiAntiAlias, On, Off);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_ui::ui_node::UiBoxShadowSamples, value);
QUORVEL_TYPE(quorvel_ui::ui_node::BoxShadow);
