#pragma once
// The part of a camera's viewport that render passes read: a physical rectangle of the
// target and the depth range drawn into.
#include "quorvel_math/type_paths.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"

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

QUORVEL_REFLECT(quorvel_render::camera::viewport::DepthRange, start, end);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::viewport::DepthRange);
QUORVEL_REFLECT(quorvel_render::camera::viewport::Viewport, physical_position, physical_size, depth);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::viewport::Viewport);
