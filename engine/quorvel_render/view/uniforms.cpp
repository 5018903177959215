/*
 * Converts colour grading settings and a view's matrices into the bytes that shaders read.
 * ColorGradingUniform::from gathers the settings into vectors and a balance matrix, and the write
 * functions pass the fields one by one to a gpu_record writer. The sequence of writer calls
 * mirrors the field tables in the header, so a field added, moved or removed there needs the same
 * change here.
 */
#include "quorvel_render/view/uniforms.hpp"

namespace quorvel_render::view::uniforms {

namespace gpu_record = render_resource::gpu_record;
using quorvel_math::Mat3;
using quorvel_math::Vec3;
using quorvel_math::Vec4;

namespace {
// The LMS of D65 divided by the shifted white point's LMS, between the two fixed bases.
Mat3 white_balance(float temperature, float tint) {
  // Temperature lowers x and tint raises y from the D65 chromaticity. With both at zero, l, m and
  // s come to about 0.9755, 1.0165 and 1.0847, so the scale below is close to identity and colours
  // stay almost unchanged. Since y is a divisor, tint must stay clear of -0.32903.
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
  // The member pointer reads the same setting from three sections; x, y and z hold shadows,
  // midtones and highlights in that order.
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
  gpu_record::Writer w(record::COLOR_GRADING, gpu_record::Space::Uniform, out);
  write(w);
}

void ColorGradingUniform::write(gpu_record::Writer& w) const {
  w.mat3(balance).vec3(saturation).vec3(contrast).vec3(gamma).vec3(gain).vec3(lift);
  w.vec2(midtone_range).f32(exposure).f32(hue).f32(post_saturation);
}

void ViewUniform::write(std::span<std::byte, VIEW_UNIFORM_SIZE> out) const {
  gpu_record::Writer w(record::VIEW, gpu_record::Space::Uniform, out);
  w.mat4(clip_from_world).mat4(unjittered_clip_from_world).mat4(world_from_clip).mat4(world_from_view);
  w.mat4(view_from_world).mat4(clip_from_view).mat4(view_from_clip);
  w.vec3(world_position).f32(exposure).vec4(viewport);
  for (const Vec4& plane : frustum) w.vec4(plane);
  // The nested record is filled between begin and end, so that mip_bias is written as a field of
  // the outer record.
  color_grading.write(w.begin());
  w.end().f32(mip_bias);
}

}  // namespace quorvel_render::view::uniforms
