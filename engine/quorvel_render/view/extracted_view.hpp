#pragma once
// A view's render-world description and the markers that switch its culling mode.
#include <array>
#include <cstdint>
#include <optional>

#include "quorvel_math/mat.hpp"
#include "quorvel_render/view/color_grading.hpp"
#include "quorvel_transform/components/global_transform.hpp"

namespace quorvel_render::view::extracted_view {

struct ExtractedView {
  quorvel_math::Mat4 clip_from_view = quorvel_math::Mat4::IDENTITY;
  quorvel_transform::components::global_transform::GlobalTransform world_from_view{};
  // Used instead of clip_from_view times the inverse of world_from_view when present.
  std::optional<quorvel_math::Mat4> clip_from_world;
  bool hdr = false;
  // x origin, y origin, width, height, in physical pixels of the target.
  std::array<std::uint32_t, 4> viewport{0, 0, 0, 0};
  color_grading::ColorGrading color_grading{};
};

struct GpuCulling {};
struct NoCpuCulling {};

}  // namespace quorvel_render::view::extracted_view

QUORVEL_TYPE_AS(quorvel_render::view::extracted_view::ExtractedView, "quorvel_render::view::ExtractedView");
QUORVEL_TYPE_AS(quorvel_render::view::extracted_view::GpuCulling, "quorvel_render::view::GpuCulling");
QUORVEL_TYPE_AS(quorvel_render::view::extracted_view::NoCpuCulling, "quorvel_render::view::NoCpuCulling");
