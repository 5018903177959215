#pragma once
// Screen-space reflection settings on a 3D camera, and the per-view settings buffer every 3D
// view binds whether or not it reflects.
#include <cstdint>
#include <span>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/uniforms.hpp"

namespace quorvel_pbr::ssr {

struct ScreenSpaceReflections {
  // Surfaces rougher than this keep their environment-map light and are not reflected.
  float perceptual_roughness_threshold = 0.1f;
  // Linear view depth behind a depth sample that still counts as inside the surface.
  float thickness = 0.25f;
  std::uint32_t linear_steps = 16;
  // 1 spaces the linear steps evenly; larger crowds them near the ray's start.
  float linear_march_exponent = 1.0f;
  std::uint32_t bisection_steps = 4;
  bool use_secant = true;

  // The pass reads the depth prepass and the G-buffer.
  using Requires =
      quorvel_ecs::component::Requires<quorvel_core_pipeline::prepass::DepthPrepass,
                                       quorvel_core_pipeline::prepass::DeferredPrepass>;
};

namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using T = quorvel_render::render_resource::gpu_record::Type;
// The WGSL struct `ScreenSpaceReflectionsSettings` of the mesh view types.
inline constexpr Field SSR_SETTINGS_FIELDS[] = {
    {"perceptual_roughness_threshold", T::F32}, {"thickness", T::F32},       {"linear_steps", T::U32},
    {"linear_march_exponent", T::F32},          {"bisection_steps", T::U32}, {"use_secant", T::U32},
};
inline constexpr Record SSR_SETTINGS{"ScreenSpaceReflectionsSettings", SSR_SETTINGS_FIELDS};
}  // namespace record

inline constexpr std::uint32_t SSR_SETTINGS_UNIFORM_SIZE = quorvel_render::render_resource::gpu_record::size_of(
    record::SSR_SETTINGS, quorvel_render::render_resource::gpu_record::Space::Uniform);
static_assert(SSR_SETTINGS_UNIFORM_SIZE == 24);
static_assert(quorvel_render::render_resource::gpu_record::offset_of(
                  record::SSR_SETTINGS, 5, quorvel_render::render_resource::gpu_record::Space::Uniform) == 20);

// The render-world form on a camera's render entity, and its GPU record.
struct ScreenSpaceReflectionsUniform {
  float perceptual_roughness_threshold = 0.1f;
  float thickness = 0.25f;
  std::uint32_t linear_steps = 16;
  float linear_march_exponent = 1.0f;
  std::uint32_t bisection_steps = 4;
  std::uint32_t use_secant = 1;

  static ScreenSpaceReflectionsUniform from(const ScreenSpaceReflections& settings);
  void write(std::span<std::byte> out) const;
};

struct ScreenSpaceReflectionsBuffer {
  quorvel_render::view::uniforms::DynamicUniformBuffer buffer{
      "", ::gpu::BufferUsages::COPY_DST | ::gpu::BufferUsages::UNIFORM, true, {}};
};

// 0 for a view without reflections.
struct ViewScreenSpaceReflectionsUniformOffset {
  std::uint32_t offset = 0;
};

using SsrViews =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, quorvel_ecs::query::fetch::Option<const ScreenSpaceReflectionsUniform&>>,
                       quorvel_ecs::query::filter::With<quorvel_render::view::extracted_view::ExtractedView>>;
void prepare_ssr_settings(quorvel_ecs::Commands commands, SsrViews views,
                          quorvel_ecs::ResMut<ScreenSpaceReflectionsBuffer> buffer,
                          quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                          quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue);

// The settings, their extraction, the per-view buffer and the reflection pass, which runs after
// the deferred lighting pass and before the forward opaque pass.
class ScreenSpaceReflectionsPlugin final : public quorvel_app::PluginBase<ScreenSpaceReflectionsPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_pbr::ssr

QUORVEL_REFLECT(quorvel_pbr::ssr::ScreenSpaceReflections, perceptual_roughness_threshold, thickness, linear_steps,
                linear_march_exponent, bisection_steps, use_secant);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::ssr::ScreenSpaceReflections);
QUORVEL_TYPE(quorvel_pbr::ssr::ScreenSpaceReflectionsUniform);
QUORVEL_TYPE(quorvel_pbr::ssr::ScreenSpaceReflectionsBuffer);
QUORVEL_TYPE(quorvel_pbr::ssr::ViewScreenSpaceReflectionsUniformOffset);
QUORVEL_TYPE(quorvel_pbr::ssr::ScreenSpaceReflectionsPlugin);
QUORVEL_SYSTEM(quorvel_pbr::ssr::prepare_ssr_settings);
