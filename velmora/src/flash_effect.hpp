#pragma once
// velmora::flash: the flash's plugin, its per-camera state and its systems. A flash runs once
// per arming: it starts when the settings are enabled and the previous one has been re-armed
// by a frame with the settings disabled.
#include <cstdint>

#include "gui/context.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_time/timer.hpp"
#include "velmora/src/flash.hpp"
#include "velmora/src/scene3d/components.hpp"
#include "velmora/src/ui.hpp"

namespace velmora::flash {

struct FlashEffect {
  quorvel_time::timer::Timer timer = quorvel_time::timer::Timer::from_seconds(1.0f, quorvel_time::timer::TimerMode::Once);
  float duration = 1.0f;
  float current_intensity = 0.0f;
  bool active = false;
  bool triggered = false;
};

inline constexpr const char* kFlashAreaId = "velmora_flash_layer";

// The scene camera's clear colour whenever it carries a flash: sRGB (0.1, 0.05, 0.05).
quorvel_render::camera::clear_color::ClearColorConfig flash_clear_color();
// One frame of one camera's flash. A duration that is negative or not finite counts as zero.
void step_flash(FlashEffect& effect, const FlashConfig& config, quorvel_utils::Duration delta);
// The white layer's alpha byte for an opacity: integer part of a x 255, clamped to 0..255.
std::uint8_t flash_alpha_byte(float opacity);

using FlashCameras = quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::With<scene3d::components::Scene3DCamera>>;
using UnflashedCameras =
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::With<scene3d::components::Scene3DCamera>,
                                                       quorvel_ecs::Without<FlashEffect>>>;

void setup_flash_effect(quorvel_ecs::Commands commands, FlashCameras cameras);
void attach_flash_effect_if_missing(quorvel_ecs::Commands commands, UnflashedCameras cameras);
void sync_flash_config_from_ui(quorvel_ecs::Res<ui::UiConfigs> ui, quorvel_ecs::ResMut<FlashConfig> config);
void flash_effect_system(
    quorvel_ecs::Res<quorvel_time::Time<>> time, quorvel_ecs::Res<FlashConfig> config,
    quorvel_ecs::Query<std::tuple<FlashEffect&, quorvel_render::camera::camera::Camera&>,
                       quorvel_ecs::With<scene3d::components::Scene3DCamera>>
        cameras);
void flash_gui_overlay_system(
    quorvel_gui::GuiContexts contexts, quorvel_ecs::Res<FlashConfig> config,
    quorvel_ecs::Query<const FlashEffect&, quorvel_ecs::With<scene3d::components::Scene3DCamera>> effects);

class FlashPlugin final : public quorvel_app::PluginBase<FlashPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace velmora::flash

QUORVEL_TYPE(velmora::flash::FlashEffect);
QUORVEL_TYPE(velmora::flash::FlashPlugin);
QUORVEL_SYSTEM(velmora::flash::setup_flash_effect);
QUORVEL_SYSTEM(velmora::flash::attach_flash_effect_if_missing);
QUORVEL_SYSTEM(velmora::flash::sync_flash_config_from_ui);
QUORVEL_SYSTEM(velmora::flash::flash_effect_system);
QUORVEL_SYSTEM(velmora::flash::flash_gui_overlay_system);
