/*
 * Holds the settings of a camera's lens and the values derived from a viewport size. A caller
 * passes the size to update, which stores the aspect ratio or the visible area, and then asks for
 * matrices or corners, which use the stored values without checking that they are current. The
 * enum keeps one projection by value and forwards each operation to it. The reflection lists at
 * the end name the fields by hand, so a new field has to be added there too.
 */
#pragma once
// Perspective and orthographic projections (right-handed view space looking along -Z,
// reversed depth) and the enum over both. All three give the same operations, called by
// static dispatch from the per-projection systems.
#include <array>
#include <cstdint>
#include <variant>

#include "quorvel_math/mat.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_render::camera::projection {

using camera::SubCameraView;
using quorvel_math::Mat4;
using quorvel_math::Vec2;
using quorvel_math::Vec3;

// The visible view-space rectangle at the camera plane.
struct Rect {
  // The bottom-left corner, since y grows upwards in view space.
  Vec2 min{0.0f, 0.0f};
  Vec2 max{0.0f, 0.0f};
  bool operator==(const Rect& o) const {
    return min.x == o.min.x && min.y == o.min.y && max.x == o.max.x && max.y == o.max.y;
  }
};

struct PerspectiveProjection {
  // The full vertical angle in radians; the matrix uses the tangent of half of it.
  float fov = 0.785398163397448309616f;  // pi / 4
  // Width over height. update overwrites it, so a value set by hand lasts until the next call.
  float aspect_ratio = 1.0f;
  float near = 0.1f;
  // Does not enter the matrix, whose depth range is infinite. It takes effect where get_far() is
  // read, as when a frustum is built.
  float far = 1000.0f;

  // Stops the program on a zero, infinite or NaN size.
  void update(float width, float height);
  Mat4 clip_from_view() const;
  // Takes the aspect ratio from the sub-view's full size, not from aspect_ratio.
  Mat4 clip_from_view_for_sub_view(const SubCameraView& sub) const;
  float get_far() const { return far; }
  // Bottom-right, top-right, top-left, bottom-left; the near slice first.
  std::array<Vec3, 8> frustum_corners(float z_near, float z_far) const;
  bool operator==(const PerspectiveProjection&) const = default;
};

// Chooses how a viewport size becomes a projection size in view units, before the projection's
// scale is applied. projection_size picks the rule by position in the variant, so the order of the
// alternatives matters.
struct ScalingMode {
  // One unit for each logical pixel.
  struct WindowSize {
    bool operator==(const WindowSize&) const = default;
  };
  // Ignores the viewport, so the picture stretches when the aspect ratios differ.
  struct Fixed {
    float width = 0.0f, height = 0.0f;
    bool operator==(const Fixed&) const = default;
  };
  // Keeps the viewport's aspect ratio and makes the size as small as it can be with neither side
  // under its minimum.
  struct AutoMin {
    float min_width = 0.0f, min_height = 0.0f;
    bool operator==(const AutoMin&) const = default;
  };
  // Keeps the viewport's aspect ratio and makes the size as large as it can be with neither side
  // over its maximum.
  struct AutoMax {
    float max_width = 0.0f, max_height = 0.0f;
    bool operator==(const AutoMax&) const = default;
  };
  // The width follows the viewport's aspect ratio: a height of 10 on a 1600 by 800 viewport gives
  // 20 by 10.
  struct FixedVertical {
    float viewport_height = 0.0f;
    bool operator==(const FixedVertical&) const = default;
  };
  // The height follows instead: a width of 10 on the same viewport gives 10 by 5.
  struct FixedHorizontal {
    float viewport_width = 0.0f;
    bool operator==(const FixedHorizontal&) const = default;
  };
  // A default-made mode holds the first alternative, WindowSize.
  std::variant<WindowSize, Fixed, AutoMin, AutoMax, FixedVertical, FixedHorizontal> value;

  // The projection size for a logical viewport of w by h.
  Vec2 projection_size(float w, float h) const;
  bool operator==(const ScalingMode&) const = default;
};

struct OrthographicProjection {
  // May be negative, which puts the near plane behind the camera.
  float near = 0.0f;
  float far = 1000.0f;
  // Where the camera axis meets the viewport, as a fraction from the bottom left: (0, 0) puts it
  // in that corner, (0.5, 0.5) in the centre.
  Vec2 viewport_origin{0.5f, 0.5f};
  ScalingMode scaling_mode;
  // Multiplies the projection size, so 0.5 shows half the width and height and things look twice
  // as large.
  float scale = 1.0f;
  // Derived by update from the fields above and overwritten there. Until the first update it is
  // this 2 by 2 square, and changes to scale or mode do not show.
  Rect area{{-1.0f, -1.0f}, {1.0f, 1.0f}};

  static OrthographicProjection for_3d() { return OrthographicProjection{}; }
  static OrthographicProjection for_2d() {
    OrthographicProjection p;
    // Lets things on both sides of the camera plane be seen. With far at 1000, z = 0 falls at
    // depth 0.5, in the middle of the range.
    p.near = -1000.0f;
    return p;
  }

  void update(float width, float height);
  Mat4 clip_from_view() const;
  Mat4 clip_from_view_for_sub_view(const SubCameraView& sub) const;
  float get_far() const { return far; }
  std::array<Vec3, 8> frustum_corners(float z_near, float z_far) const;
  bool operator==(const OrthographicProjection&) const = default;
};

// Holds a perspective projection when default-made, as that is the first alternative.
struct Projection {
  std::variant<PerspectiveProjection, OrthographicProjection> value;

  static Projection perspective(PerspectiveProjection p) { return Projection{p}; }
  static Projection orthographic(OrthographicProjection p) { return Projection{p}; }

  void update(float width, float height) {
    // Visits by reference, so the stored projection itself is changed, not a copy. A held
    // perspective projection still stops the program on a bad size.
    std::visit([&](auto& p) { p.update(width, height); }, value);
  }
  Mat4 clip_from_view() const {
    return std::visit([](const auto& p) { return p.clip_from_view(); }, value);
  }
  Mat4 clip_from_view_for_sub_view(const SubCameraView& sub) const {
    return std::visit([&](const auto& p) { return p.clip_from_view_for_sub_view(sub); }, value);
  }
  float get_far() const {
    return std::visit([](const auto& p) { return p.get_far(); }, value);
  }
  std::array<Vec3, 8> frustum_corners(float z_near, float z_far) const {
    return std::visit([&](const auto& p) { return p.frustum_corners(z_near, z_far); }, value);
  }
  bool operator==(const Projection&) const = default;
};

// Ortho clip-from-view of the rectangle [l, r] x [b, t], reversed depth.
Mat4 orthographic_clip_from_view(float l, float r, float b, float t, float near, float far);

}  // namespace quorvel_render::camera::projection

namespace quorvel_render::camera {
using projection::OrthographicProjection;
using projection::PerspectiveProjection;
using projection::Projection;
using projection::ScalingMode;
}  // namespace quorvel_render::camera

QUORVEL_REFLECT(quorvel_render::camera::projection::PerspectiveProjection, fov, aspect_ratio, near, far);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::projection::PerspectiveProjection);
QUORVEL_REFLECT(quorvel_render::camera::projection::ScalingMode::WindowSize);
QUORVEL_REFLECT(quorvel_render::camera::projection::ScalingMode::Fixed, width, height);
QUORVEL_REFLECT(quorvel_render::camera::projection::ScalingMode::AutoMin, min_width, min_height);
QUORVEL_REFLECT(quorvel_render::camera::projection::ScalingMode::AutoMax, max_width, max_height);
QUORVEL_REFLECT(quorvel_render::camera::projection::ScalingMode::FixedVertical, viewport_height);
QUORVEL_REFLECT(quorvel_render::camera::projection::ScalingMode::FixedHorizontal, viewport_width);
// The alternatives stand in the same order as in the variant's declaration.
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_render::camera::projection::ScalingMode, value, WindowSize, Fixed, AutoMin,
                               AutoMax, FixedVertical, FixedHorizontal);
QUORVEL_REFLECT(quorvel_render::camera::projection::Rect, min, max);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::projection::Rect);
QUORVEL_REFLECT(quorvel_render::camera::projection::OrthographicProjection, near, far, viewport_origin, scaling_mode,
                scale, area);
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::projection::OrthographicProjection);
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_render::camera::projection::Projection, value, (Perspective), (Orthographic));
QUORVEL_REFLECT_DEFAULT(quorvel_render::camera::projection::Projection);
