#pragma once
// The part of a camera's viewport that render passes read: a physical rectangle of the
// target and the depth range drawn into.
#include "quorvel_math/vec.hpp"

namespace quorvel_render::camera::viewport {

struct DepthRange {
  float start = 0.0f;
  float end = 1.0f;
  bool operator==(const DepthRange&) const = default;
};

struct Viewport {
  quorvel_math::UVec2 physical_position{0, 0};
  quorvel_math::UVec2 physical_size{1, 1};
  DepthRange depth{};
  bool operator==(const Viewport&) const = default;
};

}  // namespace quorvel_render::camera::viewport

namespace quorvel_render::camera {
using viewport::Viewport;
}  // namespace quorvel_render::camera
