/*
 * The camera's settings are plain values that compare member by member, held together by one
 * component and registered for reflection further down. Small free functions supply the start
 * values of the companion components, and the component's requirement list refers to them by
 * address. A specialisation at the end has the component extracted, and the 3D render nodes then
 * read it from the view. The transmissive node, for one, takes its step count from here.
 */
#pragma once
// The component that makes a camera a 3D camera, with the settings only the 3D passes read.
// Inserting it alone gives a complete camera through its required components.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "gpu/gpu.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/view/color_grading.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_core_pipeline::core_3d::camera_3d {

namespace depth_load_op {
struct Load {
  bool operator==(const Load&) const = default;
};
}  // namespace depth_load_op

// Variant index = declaration order: Clear (the depth to clear to), Load.
struct Camera3dDepthLoadOp : std::variant<float, depth_load_op::Load> {
  using variant::variant;
  // The default clears to 0.0, the same value a default Camera3d spells out for its own depth
  // setting.
  Camera3dDepthLoadOp() : variant(std::in_place_index<0>, 0.0f) {}
  // The alternative is chosen by index and not by type, so the float always lands in slot 0, the
  // slot is_clear tests.
  static Camera3dDepthLoadOp Clear(float depth) { return Camera3dDepthLoadOp(std::in_place_index<0>, depth); }
  // The namespace in front of the type is needed: inside this struct the bare name Load finds this
  // function and not the tag type.
  static Camera3dDepthLoadOp Load() { return Camera3dDepthLoadOp(depth_load_op::Load{}); }
  bool is_clear() const { return index() == 0; }
  // Valid only while is_clear() is true; when Load is held, std::get throws
  // std::bad_variant_access.
  float clear_value() const { return std::get<0>(*this); }
  // The casts select the comparison of std::variant itself; comparing a and b directly would call
  // this operator again without end. Two values are equal when they hold the same alternative with
  // equal contents, so Clear(0.0f) equals Clear(0.0f) but not Clear(1.0f) or Load().
  friend bool operator==(const Camera3dDepthLoadOp& a, const Camera3dDepthLoadOp& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// WebGPU texture-usage bits wanted for the view's depth texture.
struct Camera3dDepthTextureUsage {
  // Kept as a raw integer, so it can carry bits that WebGPU does not define; to_usages drops them
  // on reading. For example 0x34 & 0x1F gives 0x14.
  std::uint32_t value = static_cast<std::uint32_t>(gpu::TextureUsages::RENDER_ATTACHMENT);
  // Compares the raw bits before masking: 0x30 and 0x10 are unequal here although to_usages gives
  // the same result for both.
  bool operator==(const Camera3dDepthTextureUsage&) const = default;
  // Only the five defined bits survive.
  gpu::TextureUsages to_usages() const { return static_cast<gpu::TextureUsages>(value & 0x1Fu); }
};

// A value-initialised quality is Low, since that is 0, while a default Camera3d starts at Medium.
enum class ScreenSpaceTransmissionQuality : std::uint8_t { Low = 0, Medium = 1, High = 2, Ultra = 3 };

// Names the same Core3d label under which Core3dPlugin::build registers the sub-graph. The two
// have to agree, or a camera would ask for a graph other than the one filled there.
inline quorvel_render::camera::CameraRenderGraph core_3d_render_graph() {
  return quorvel_render::camera::CameraRenderGraph(labels::Core3d{});
}
// The four numbers are matched by position, so they depend on the order in which
// PerspectiveProjection takes them. The first, 0.7853982, equals pi/4.
inline quorvel_render::camera::projection::Projection default_3d_projection() {
  return quorvel_render::camera::projection::Projection::perspective(
      quorvel_render::camera::projection::PerspectiveProjection{0.7853982f, 1.0f, 0.1f, 1000.0f});
}
inline tonemapping::DebandDither default_3d_deband_dither() { return tonemapping::DebandDither::Enabled; }
inline tonemapping::Tonemapping default_3d_tonemapping() { return tonemapping::Tonemapping::TonyMcMapface; }
inline quorvel_render::camera::Exposure default_3d_exposure() { return quorvel_render::camera::Exposure{9.7f}; }

// Five of the required components are paired with a function from above that supplies their value;
// Camera and ColorGrading are listed without one.
struct Camera3d {
  using Requires = quorvel_ecs::component::Requires<
      quorvel_render::camera::Camera,
      quorvel_ecs::component::WithValue<tonemapping::DebandDither, &default_3d_deband_dither>,
      quorvel_ecs::component::WithValue<quorvel_render::camera::CameraRenderGraph, &core_3d_render_graph>,
      quorvel_ecs::component::WithValue<quorvel_render::camera::projection::Projection, &default_3d_projection>,
      quorvel_ecs::component::WithValue<tonemapping::Tonemapping, &default_3d_tonemapping>,
      quorvel_render::view::color_grading::ColorGrading,
      quorvel_ecs::component::WithValue<quorvel_render::camera::Exposure, &default_3d_exposure>>;

  Camera3dDepthLoadOp depth_load_op = Camera3dDepthLoadOp::Clear(0.0f);
  Camera3dDepthTextureUsage depth_texture_usages;
  // Each step costs a copy of the whole colour target before its items are drawn. With 5 unbatched
  // items, 2 steps draw 3 and then 2 items, and 10 steps shrink to 5. At 0 the transmissive node
  // draws everything in one pass with no copy and does not need the transmission texture.
  std::size_t screen_space_specular_transmission_steps = 1;
  ScreenSpaceTransmissionQuality screen_space_specular_transmission_quality = ScreenSpaceTransmissionQuality::Medium;
  bool operator==(const Camera3d&) const = default;
};

}  // namespace quorvel_core_pipeline::core_3d::camera_3d

QUORVEL_REFLECT(quorvel_core_pipeline::core_3d::camera_3d::depth_load_op::Load);
// The names follow the order of the alternatives, Clear at index 0 and Load at index 1; keep both
// lists in step when adding one.
QUORVEL_REFLECT_VARIANT(quorvel_core_pipeline::core_3d::camera_3d::Camera3dDepthLoadOp, Clear, Load);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::core_3d::camera_3d::Camera3dDepthLoadOp);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_core_pipeline::core_3d::camera_3d::Camera3dDepthTextureUsage, value);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::core_3d::camera_3d::Camera3dDepthTextureUsage);
QUORVEL_REFLECT_ENUM(quorvel_core_pipeline::core_3d::camera_3d::ScreenSpaceTransmissionQuality, Low, Medium, High,
                     Ultra);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::core_3d::camera_3d::ScreenSpaceTransmissionQuality);
// The fields are listed by hand, so a new setting on Camera3d has to be named here too to be part
// of its reflected form.
QUORVEL_REFLECT(quorvel_core_pipeline::core_3d::camera_3d::Camera3d, depth_load_op, depth_texture_usages,
                screen_space_specular_transmission_steps, screen_space_specular_transmission_quality);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::core_3d::camera_3d::Camera3d);
// Copied from cameras only.
template <>
struct quorvel_render::extract_component::ExtractComponent<quorvel_core_pipeline::core_3d::camera_3d::Camera3d> {
  using QueryFilter = quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>;
};

namespace quorvel_core_pipeline::core_3d {
using camera_3d::Camera3d;
using camera_3d::Camera3dDepthLoadOp;
using camera_3d::Camera3dDepthTextureUsage;
using camera_3d::ScreenSpaceTransmissionQuality;
}  // namespace quorvel_core_pipeline::core_3d
