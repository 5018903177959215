#pragma once
// Motion blur for 3D cameras: every pixel is smeared along its own screen-space motion from the
// motion-vector prepass, with the depth prepass keeping sharp foreground edges out of a blurred
// background. A camera opts in by carrying `MotionBlur`, which also asks for both prepasses.
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_core_pipeline::motion_blur {

// Also the shader's uniform: 8 bytes, `shutter_angle` then `samples`.
struct MotionBlur {
  using Requires = quorvel_ecs::component::Requires<prepass::DepthPrepass, prepass::MotionVectorPrepass>;

  // The blur spans this fraction of the distance a pixel moved in one frame; 0 or less turns
  // the pass off.
  float shutter_angle = 0.5f;
  // Samples on each side of the pixel; 0 turns the pass off.
  std::uint32_t samples = 1;

  static constexpr std::size_t UNIFORM_SIZE = 8;
  void write(std::span<std::byte> out) const;
  bool operator==(const MotionBlur&) const = default;
};

// Embeds the shader, extracts the settings into a per-view uniform and puts the node between the
// end of the main passes and bloom; its finish step makes the pipeline resource.
class MotionBlurPlugin final : public quorvel_app::PluginBase<MotionBlurPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::motion_blur

QUORVEL_REFLECT(quorvel_core_pipeline::motion_blur::MotionBlur, shutter_angle, samples);
QUORVEL_TYPE(quorvel_core_pipeline::motion_blur::MotionBlurPlugin);
// Copied from every camera, active or not.
template <>
struct quorvel_render::extract_component::ExtractComponent<quorvel_core_pipeline::motion_blur::MotionBlur> {
  using QueryFilter = quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>;
};
