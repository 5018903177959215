#include "quorvel_render/view/uniforms.hpp"

#include <cstring>

namespace quorvel_render::view::uniforms {

using quorvel_math::Mat3;
using quorvel_math::Mat4;
using quorvel_math::Vec3;
using quorvel_math::Vec4;

namespace {
void put(std::byte* at, float v) { std::memcpy(at, &v, sizeof v); }
void put(std::byte* at, const Vec3& v) {
  put(at, v.x);
  put(at + 4, v.y);
  put(at + 8, v.z);
}
void put(std::byte* at, const Vec4& v) {
  put(at, v.x);
  put(at + 4, v.y);
  put(at + 8, v.z);
  put(at + 12, v.w);
}
void put(std::byte* at, const Mat4& m) {
  put(at, m.x_axis);
  put(at + 16, m.y_axis);
  put(at + 32, m.z_axis);
  put(at + 48, m.w_axis);
}

// The LMS of D65 divided by the shifted white point's LMS, between the two fixed bases.
Mat3 white_balance(float temperature, float tint) {
  const float x = 0.31272f - temperature;
  const float y = 0.32903f + tint;
  const float l = 0.701634f + (0.452749f * x - 0.051461f) / y;
  const float m = 1.15856f + (0.045854f - 0.296122f * x) / y;
  const float s = -0.904175f + (0.953127f - 0.955206f * x) / y;
  const Mat3 rgb_to_lms = Mat3::from_cols({0.311692f, 0.0905138f, 0.00764433f}, {0.652085f, 0.901341f, 0.0486554f},
                                          {0.0362225f, 0.00814478f, 0.9437f});
  const Mat3 lms_to_rgb = Mat3::from_cols({4.06305f, -0.40791f, -0.0118812f}, {-2.93241f, 1.40437f, -0.0486532f},
                                          {-0.130646f, 0.0035363f, 1.0605344f});
  const Mat3 scale = Mat3::from_diagonal({0.975538f / l, 1.01648f / m, 1.08475f / s});
  return lms_to_rgb * scale * rgb_to_lms;
}
}  // namespace

ColorGradingUniform ColorGradingUniform::from(const color_grading::ColorGrading& g) {
  ColorGradingUniform u;
  u.balance = white_balance(g.global.temperature, g.global.tint);
  auto per_section = [&](float color_grading::ColorGradingSection::*field) {
    return Vec3{g.shadows.*field, g.midtones.*field, g.highlights.*field};
  };
  u.saturation = per_section(&color_grading::ColorGradingSection::saturation);
  u.contrast = per_section(&color_grading::ColorGradingSection::contrast);
  u.gamma = per_section(&color_grading::ColorGradingSection::gamma);
  u.gain = per_section(&color_grading::ColorGradingSection::gain);
  u.lift = per_section(&color_grading::ColorGradingSection::lift);
  u.midtone_range = {g.global.midtones_range.start, g.global.midtones_range.end};
  u.exposure = g.global.exposure;
  u.hue = g.global.hue;
  u.post_saturation = g.global.post_saturation;
  return u;
}

void ColorGradingUniform::write(std::span<std::byte, COLOR_GRADING_UNIFORM_SIZE> out) const {
  std::memset(out.data(), 0, out.size());
  std::byte* p = out.data();
  put(p + 0, balance.x_axis);
  put(p + 16, balance.y_axis);
  put(p + 32, balance.z_axis);
  put(p + 48, saturation);
  put(p + 64, contrast);
  put(p + 80, gamma);
  put(p + 96, gain);
  put(p + 112, lift);
  put(p + 128, midtone_range.x);
  put(p + 132, midtone_range.y);
  put(p + 136, exposure);
  put(p + 140, hue);
  put(p + 144, post_saturation);
}

void ViewUniform::write(std::span<std::byte, VIEW_UNIFORM_SIZE> out) const {
  std::memset(out.data(), 0, out.size());
  std::byte* p = out.data();
  put(p + 0, clip_from_world);
  put(p + 64, unjittered_clip_from_world);
  put(p + 128, world_from_clip);
  put(p + 192, world_from_view);
  put(p + 256, view_from_world);
  put(p + 320, clip_from_view);
  put(p + 384, view_from_clip);
  put(p + 448, world_position);
  put(p + 460, exposure);
  put(p + 464, viewport);
  for (std::size_t i = 0; i < frustum.size(); ++i) put(p + 480 + 16 * i, frustum[i]);
  color_grading.write(std::span<std::byte, COLOR_GRADING_UNIFORM_SIZE>(p + 576, COLOR_GRADING_UNIFORM_SIZE));
  put(p + 736, mip_bias);
}

}  // namespace quorvel_render::view::uniforms
