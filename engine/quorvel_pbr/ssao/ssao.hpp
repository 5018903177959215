/*
 * Declares how SSAO is switched on and how a camera's settings reach the render world. The
 * plugin's finish schedules extract_ssao_settings if the GPU qualifies. The system's query takes
 * the two prepasses as Has flags and not as filters, so a camera that lacks them is still visited
 * and its old copy can be removed.
 */
#pragma once
// Screen-space ambient occlusion: the plugin and the extraction of the camera component.
#include <string_view>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::ssao {

inline constexpr std::string_view SSAO_LOG_TARGET = "quorvel_pbr::ssao";
// Logged by finish, which then returns before adding the extraction system, so settings on cameras
// have no effect.
inline constexpr std::string_view SSAO_R16FLOAT_STORAGE_WARNING =
    "ScreenSpaceAmbientOcclusionPlugin not loaded. GPU lacks support: TextureFormat::R16Float does not support "
    "TextureUsages::STORAGE_BINDING.";
inline constexpr std::string_view SSAO_STORAGE_TEXTURES_WARNING =
    "ScreenSpaceAmbientOcclusionPlugin not loaded. GPU lacks support: Limits::max_storage_textures_per_shader_stage is "
    "less than 5.";
// Stops after "Msaa::" because the logging call passes the variant name as the next argument,
// which completes the text.
inline constexpr std::string_view SSAO_MSAA_ERROR =
    "SSAO is being used which requires Msaa::Off, but Msaa is currently set to Msaa::";

using SsaoCameras = quorvel_render::extract_param::Extract<quorvel_ecs::Query<
    std::tuple<const quorvel_render::sync_world::RenderEntity&, const quorvel_render::camera::Camera&,
               const ScreenSpaceAmbientOcclusion&, const quorvel_render::view::Msaa&,
               quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::prepass::DepthPrepass>,
               quorvel_ecs::query::fetch::Has<quorvel_core_pipeline::prepass::NormalPrepass>>,
    quorvel_ecs::With<quorvel_core_pipeline::core_3d::camera_3d::Camera3d>>>;
// A multisampled camera is left out with an error line; the other cameras are still copied. A
// camera without its depth and normal prepasses (dropped at run time, say) loses its copy.
void extract_ssao_settings(quorvel_ecs::Commands commands, SsaoCameras cameras);

// The work is split by what it needs: build does not ask about the GPU, while finish does nothing
// without a render app.
class ScreenSpaceAmbientOcclusionPlugin final : public quorvel_app::PluginBase<ScreenSpaceAmbientOcclusionPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// These return views, so the shader text is not copied.
std::string_view preprocess_depth_wgsl();
std::string_view ssao_wgsl();
std::string_view spatial_denoise_wgsl();

}  // namespace quorvel_pbr::ssao

QUORVEL_TYPE(quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionPlugin);
QUORVEL_SYSTEM(quorvel_pbr::ssao::extract_ssao_settings);
