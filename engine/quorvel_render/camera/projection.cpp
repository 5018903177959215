/*
 * Computes the view-to-clip matrices, sub-view matrices and frustum corners of both projections.
 * The update methods store what depends on the viewport, an aspect ratio or a rectangle, and the
 * const methods read it later, so update has to run after a size or setting changes. Depth is
 * reversed throughout: 1 at the near plane, falling towards 0 with distance. Sub-views divide the
 * full image into pixels counted from its top left and build a matrix for the chosen part.
 */
#include "quorvel_render/camera/projection.hpp"

#include <cmath>
#include <string>

#include "quorvel_utils/panic.hpp"

namespace quorvel_render::camera::projection {

namespace {
// Takes the other value where one is NaN.
float min_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b < a ? b : a); }
// Gives NaN only when both values are NaN.
float max_nan(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : (b > a ? b : a); }

[[noreturn]] void panic_update(const char* kind) {
  quorvel_utils::panic(std::string("Failed to update PerspectiveProjection: width and height must be positive, "
                                   "non-zero values: ") +
                       kind);
}
}  // namespace

void PerspectiveProjection::update(float width, float height) {
  // Zero is tested first, so a size of 0 by NaN is reported as Zero. Past these checks 1920 by
  // 1080 stores about 1.778.
  if (width == 0.0f || height == 0.0f) panic_update("Zero");
  if (std::isinf(width) || std::isinf(height)) panic_update("Infinite");
  if (std::isnan(width) || std::isnan(height)) panic_update("NaN");
  aspect_ratio = width / height;
}

// The far distance plays no part: clip z is near and clip w is -z, so depth is near / -z. With
// near 0.1, a point at z = -0.1 gets 1, one at z = -10 gets 0.01, and depth reaches 0 only at
// infinity.
Mat4 PerspectiveProjection::clip_from_view() const {
  float f = 1.0f / std::tan(fov * 0.5f);
  return Mat4::from_cols({f / aspect_ratio, 0, 0, 0}, {0, f, 0, 0}, {0, 0, 0, -1}, {0, 0, near, 0});
}

Mat4 PerspectiveProjection::clip_from_view_for_sub_view(const SubCameraView& sub) const {
  float fw = float(sub.full_size.x), fh = float(sub.full_size.y);
  float sw = float(sub.size.x), sh = float(sub.size.y);
  float ox = sub.offset.x;
  // The offset runs down from the top while the near-plane rectangle runs up from the bottom, so y
  // is flipped here. For a full size of 200 by 100, a size of 100 by 100 and an offset of (100,
  // 0), oy is 0, l is 0 and r is the right edge: the right half of the image.
  float oy = fh - (sub.offset.y + sh);
  float top = near * std::tan(fov * 0.5f);
  float right = (fw / fh) * top;
  float width = right + right, height = top + top;
  float l = (ox * width) / fw - right;
  float r = ((ox + sw) * width) / fw - right;
  float b = (oy * height) / fh - top;
  float t = ((oy + sh) * height) / fh - top;
  float two_near = near + near;
  float x = two_near / (r - l), y = two_near / (t - b);
  float a = (r + l) / (r - l), bb = (t + b) / (t - b);
  return Mat4::from_cols({x, 0, 0, 0}, {0, y, 0, 0}, {a, bb, 0, -1}, {0, 0, near, 0});
}

// The sign of the depths is kept for z, while the extents use their magnitude. At z = -1 with a
// fov of pi / 2 and an aspect ratio of 2, the corners lie at x = ±2, y = ±1.
std::array<Vec3, 8> PerspectiveProjection::frustum_corners(float z_near, float z_far) const {
  float tn = std::tan(fov * 0.5f);
  float k = aspect_ratio;
  float a = std::fabs(z_near) * tn, b = std::fabs(z_far) * tn;
  return {Vec3{a * k, -a, z_near}, Vec3{a * k, a, z_near}, Vec3{-(a * k), a, z_near}, Vec3{-(a * k), -a, z_near},
          Vec3{b * k, -b, z_far},  Vec3{b * k, b, z_far},  Vec3{-(b * k), b, z_far},  Vec3{-(b * k), -b, z_far}};
}

Vec2 ScalingMode::projection_size(float w, float h) const {
  // The case numbers are positions in the variant's type list, so reordering that list means
  // renumbering these.
  switch (value.index()) {
    case 0: return {w, h};
    case 1: {
      const auto& m = std::get<Fixed>(value);
      return {m.width, m.height};
    }
    case 2: {
      const auto& m = std::get<AutoMin>(value);
      // Compares aspect ratios by cross-multiplying. A 200 by 100 viewport with minimums of 100 by
      // 100 is the wider one, so the height stays 100 and the width grows to 200.
      if (w * m.min_height > h * m.min_width) return {w * m.min_height / h, m.min_height};
      return {m.min_width, h * m.min_width / w};
    }
    case 3: {
      const auto& m = std::get<AutoMax>(value);
      // The opposite choice to AutoMin: a 200 by 100 viewport with maximums of 100 by 100 keeps
      // the width at 100 and shrinks the height to 50.
      if (w * m.max_height < h * m.max_width) return {w * m.max_height / h, m.max_height};
      return {m.max_width, h * m.max_width / w};
    }
    case 4: {
      const auto& m = std::get<FixedVertical>(value);
      return {w * m.viewport_height / h, m.viewport_height};
    }
    // Index 5. An alternative added to the variant without a case of its own would land here and
    // make std::get throw.
    default: {
      const auto& m = std::get<FixedHorizontal>(value);
      return {m.viewport_width, h * m.viewport_width / w};
    }
  }
}

void OrthographicProjection::update(float width, float height) {
  Vec2 size = scaling_mode.projection_size(width, height);
  // The origin is the fraction of the size lying left of and below the camera axis. At 800 by 600,
  // scale 1 and origin 0.5, the area runs from (-400, -300) to (400, 300).
  float ox = size.x * viewport_origin.x, oy = size.y * viewport_origin.y;
  Vec2 a{-(ox * scale), -(oy * scale)};
  Vec2 b{scale * (size.x - ox), scale * (size.y - oy)};
  // A negative scale swaps the two corners, so they are put back in order here.
  area.min = {min_nan(a.x, b.x), min_nan(a.y, b.y)};
  area.max = {max_nan(a.x, b.x), max_nan(a.y, b.y)};
}

Mat4 orthographic_clip_from_view(float l, float r, float b, float t, float near, float far) {
  // Depth is (z + far) / (far - near): with near 0 and far 1000, z = 0 gives 1, z = -250 gives
  // 0.75 and z = -1000 gives 0. Opposite bounds must differ, since their differences are divisors.
  float rw = 1.0f / (r - l), rh = 1.0f / (t - b), rd = 1.0f / (far - near);
  return Mat4::from_cols({rw + rw, 0, 0, 0}, {0, rh + rh, 0, 0}, {0, 0, rd, 0},
                         {-(l + r) * rw, -(t + b) * rh, far * rd, 1});
}

Mat4 OrthographicProjection::clip_from_view() const {
  return orthographic_clip_from_view(area.min.x, area.max.x, area.min.y, area.max.y, near, far);
}

Mat4 OrthographicProjection::clip_from_view_for_sub_view(const SubCameraView& sub) const {
  float fw = float(sub.full_size.x), fh = float(sub.full_size.y);
  float sw = float(sub.size.x), sh = float(sub.size.y);
  float top = area.max.y, bottom = area.min.y;
  float h = top - bottom;
  // The height comes from the area but the width from the full size's ratio, spread about the
  // area's centre. An area of -1 to 1 with a full size of 200 by 100 becomes 4 wide, -2 to 2, or
  // 0.02 a pixel.
  float w = (fw / fh) * h;
  float cx = (area.max.x + area.min.x) * 0.5f;
  float left = cx - w * 0.5f, right = w * 0.5f + cx;
  float step_w = (right - left) / fw, step_h = h / fh;
  float l = left + sub.offset.x * step_w;
  float r = l + step_w * sw;
  float t = top - sub.offset.y * step_h;
  float b = t - step_h * sh;
  return orthographic_clip_from_view(l, r, b, t, near, far);
}

// Both slices have the same rectangle, as nothing shrinks with distance; scale is already part of
// the area.
std::array<Vec3, 8> OrthographicProjection::frustum_corners(float z_near, float z_far) const {
  const Vec2 &mn = area.min, &mx = area.max;
  return {Vec3{mx.x, mn.y, z_near}, Vec3{mx.x, mx.y, z_near}, Vec3{mn.x, mx.y, z_near}, Vec3{mn.x, mn.y, z_near},
          Vec3{mx.x, mn.y, z_far},  Vec3{mx.x, mx.y, z_far},  Vec3{mn.x, mx.y, z_far},  Vec3{mn.x, mn.y, z_far}};
}

}  // namespace quorvel_render::camera::projection
