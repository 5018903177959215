#pragma once
// The per-view constants every view-dependent shader reads, in one buffer of aligned records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quorvel_math/mat.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/view/color_grading.hpp"

namespace quorvel_render::view::uniforms {

namespace record {
using render_resource::gpu_record::Field;
using render_resource::gpu_record::Record;
using T = render_resource::gpu_record::Type;
// The WGSL structs `ColorGrading` and `View` of the view module.
inline constexpr Field COLOR_GRADING_FIELDS[] = {
    {"balance", T::Mat3}, {"saturation", T::Vec3},     {"contrast", T::Vec3},      {"gamma", T::Vec3},
    {"gain", T::Vec3},    {"lift", T::Vec3},           {"midtone_range", T::Vec2}, {"exposure", T::F32},
    {"hue", T::F32},      {"post_saturation", T::F32},
};
inline constexpr Record COLOR_GRADING{"ColorGrading", COLOR_GRADING_FIELDS};
inline constexpr Field VIEW_FIELDS[] = {
    {"clip_from_world", T::Mat4}, {"unjittered_clip_from_world", T::Mat4},
    {"world_from_clip", T::Mat4}, {"world_from_view", T::Mat4},
    {"view_from_world", T::Mat4}, {"clip_from_view", T::Mat4},
    {"view_from_clip", T::Mat4},  {"world_position", T::Vec3},
    {"exposure", T::F32},         {"viewport", T::Vec4},
    {"frustum", T::Vec4, 6},      {"color_grading", T::Record, 0, &COLOR_GRADING},
    {"mip_bias", T::F32},
};
inline constexpr Record VIEW{"View", VIEW_FIELDS};
}  // namespace record

inline constexpr std::size_t VIEW_UNIFORM_SIZE =
    render_resource::gpu_record::size_of(record::VIEW, render_resource::gpu_record::Space::Uniform);
inline constexpr std::size_t COLOR_GRADING_UNIFORM_SIZE =
    render_resource::gpu_record::size_of(record::COLOR_GRADING, render_resource::gpu_record::Space::Uniform);
static_assert(VIEW_UNIFORM_SIZE == 752 && COLOR_GRADING_UNIFORM_SIZE == 160);

// The shader form of `ColorGrading`; one component per section (shadows, midtones, highlights).
struct ColorGradingUniform {
  quorvel_math::Mat3 balance = quorvel_math::Mat3::IDENTITY;
  quorvel_math::Vec3 saturation{1, 1, 1};
  quorvel_math::Vec3 contrast{1, 1, 1};
  quorvel_math::Vec3 gamma{1, 1, 1};
  quorvel_math::Vec3 gain{1, 1, 1};
  quorvel_math::Vec3 lift{0, 0, 0};
  quorvel_math::Vec2 midtone_range{0.2f, 0.7f};
  float exposure = 0.0f;
  float hue = 0.0f;
  float post_saturation = 1.0f;

  static ColorGradingUniform from(const color_grading::ColorGrading& grading);
  // The 160 bytes of the shader struct.
  void write(std::span<std::byte, COLOR_GRADING_UNIFORM_SIZE> out) const;
  // Its fields, into a writer standing at a `ColorGrading` record.
  void write(render_resource::gpu_record::Writer& out) const;
};

struct ViewUniform {
  quorvel_math::Mat4 clip_from_world{};
  quorvel_math::Mat4 unjittered_clip_from_world{};
  quorvel_math::Mat4 world_from_clip{};
  quorvel_math::Mat4 world_from_view{};
  quorvel_math::Mat4 view_from_world{};
  quorvel_math::Mat4 clip_from_view{};
  quorvel_math::Mat4 view_from_clip{};
  quorvel_math::Vec3 world_position{0, 0, 0};
  float exposure = 0.0f;
  quorvel_math::Vec4 viewport{0, 0, 0, 0};
  std::array<quorvel_math::Vec4, 6> frustum{};
  ColorGradingUniform color_grading{};
  float mip_bias = 0.0f;

  // The 752 bytes of the shader struct `View` (uniform layout rules).
  void write(std::span<std::byte, VIEW_UNIFORM_SIZE> out) const;
};

// Records of one type at offsets aligned to the device's uniform offset alignment. The GPU
// buffer only grows; `changed` forces the next preparation to make a new one.
struct DynamicUniformBuffer {
  std::string label;
  gpu::BufferUsages usage = gpu::BufferUsages::COPY_DST | gpu::BufferUsages::UNIFORM;
  bool changed = true;
  std::optional<render_resource::Buffer> buffer;
};

struct ViewUniforms {
  DynamicUniformBuffer uniforms;
};

struct ViewUniformOffset {
  std::uint32_t offset = 0;
};

}  // namespace quorvel_render::view::uniforms

QUORVEL_TYPE_AS(quorvel_render::view::uniforms::ViewUniforms, "quorvel_render::view::ViewUniforms");
QUORVEL_TYPE_AS(quorvel_render::view::uniforms::ViewUniformOffset, "quorvel_render::view::ViewUniformOffset");
