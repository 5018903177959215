#pragma once
// Copies every main-world camera into its render-world counterpart each extraction; strips
// an inactive camera's counterpart of what an active one gets.
#include <optional>
#include <tuple>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/renderer/gpu_preprocessing_support.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"
#include "quorvel_utils/settings_check.hpp"

namespace quorvel_render::camera::extract {

using namespace camera;

using ExtractedCameraQuery = quorvel_ecs::Query<std::tuple<
    quorvel_ecs::Entity, const sync_world::RenderEntity&, const Camera&, const CameraRenderGraph&,
    const quorvel_transform::components::global_transform::GlobalTransform&, const view::visibility::VisibleEntities&,
    const primitives::Frustum&, quorvel_ecs::query::fetch::Option<const view::ColorGrading&>,
    quorvel_ecs::query::fetch::Option<const Exposure&>, quorvel_ecs::query::fetch::Option<const TemporalJitter&>,
    quorvel_ecs::query::fetch::Option<const view::visibility::RenderLayers&>,
    quorvel_ecs::query::fetch::Option<const projection::Projection&>,
    quorvel_ecs::query::fetch::Has<view::GpuCulling>>>;
using PrimaryWindowEntity =
    quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::query::filter::With<quorvel_window::window::PrimaryWindow>>;
using RenderEntityMapper = quorvel_ecs::Query<const sync_world::RenderEntity&>;

// Why each camera the last run left out was left out, so a camera is reported once, when it
// goes wrong, not every frame.
struct SkippedCameras {
  std::vector<std::pair<quorvel_ecs::Entity, std::string>> reasons;
};

// The cameras whose refused exposure or clear colour was told.
struct CameraValueRefusals {
  quorvel_utils::settings_check::Refusals<quorvel_ecs::Entity, quorvel_ecs::entity::EntityHash> exposure;
  quorvel_utils::settings_check::Refusals<quorvel_ecs::Entity, quorvel_ecs::entity::EntityHash> clear_color;
};
// The render world's records of the last extraction, whose values stand in for refused ones.
using PreviousExtractedCameras = quorvel_ecs::Query<const ExtractedCamera&>;

// Why the render world cannot draw a camera with this viewport into a target of `target_size`,
// or nothing when it can: every part of the viewport outside the target, a depth range that is not
// finite or not in order within 0..1, a viewport or target past `limits` (when known). A viewport that reaches
// past its target is drawn where they overlap.
struct UndrawableCamera {
  std::string reason;
  bool past_limits = false;  // an error of the set-up, not of a value that may be passing
};
std::optional<UndrawableCamera> undrawable_camera(const std::optional<Viewport>& viewport,
                                                  quorvel_math::UVec2 target_size,
                                                  const std::optional<gpu::Limits>& limits);

// Without the support resource GPU culling counts as unsupported; without the device no limit
// is checked. A camera that cannot be drawn is stripped as an inactive one, with one warning;
// so is one in `unmade` whose target is still the one its textures could not be made for. An
// exposure whose linear value is not finite, or a custom clear colour that `clear_color_fault`
// refuses, is refused with one warning naming the camera while it stays so: the camera's last
// extracted value is kept (the default exposure, or the application's clear colour, before one).
void extract_cameras(quorvel_ecs::Commands commands, Extract<ExtractedCameraQuery> cameras,
                     Extract<PrimaryWindowEntity> primary_window,
                     std::optional<quorvel_ecs::Res<renderer::gpu_preprocessing_support::GpuPreprocessingSupport>>
                         gpu_preprocessing_support,
                     Extract<RenderEntityMapper> mapper, std::optional<quorvel_ecs::Res<renderer::RenderDevice>> device,
                     quorvel_ecs::Local<SkippedCameras> skipped, PreviousExtractedCameras previous,
                     quorvel_ecs::Local<CameraValueRefusals> refusals,
                     std::optional<quorvel_ecs::ResMut<view::UnmadeViewTargets>> unmade = std::nullopt);

// The bundle an inactive camera loses, and the command that strips it (declared with the views,
// whose preparation strips a camera too).
using view::ExtractedCameraComponents;
using view::remove_extracted_camera_components;
using view::RemoveExtractedCameraComponents;

}  // namespace quorvel_render::camera::extract

namespace quorvel_render::camera {
using extract::extract_cameras;
using extract::remove_extracted_camera_components;
}  // namespace quorvel_render::camera

QUORVEL_TYPE(quorvel_render::camera::extract::SkippedCameras);
QUORVEL_TYPE(quorvel_render::camera::extract::CameraValueRefusals);

// Named under the camera module, where the system names it.
QUORVEL_SYSTEM_AS(quorvel_render::camera::extract::extract_cameras, "quorvel_render::camera::camera::extract_cameras");
