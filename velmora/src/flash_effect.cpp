/*
 * Fades a white layer over the whole screen, once for each time the settings are switched on. In
 * Update the panel's settings are copied into FlashConfig, step_flash moves each flash-carrying
 * scene camera on by the frame's time, and the overlay paints the strongest intensity it finds.
 * The active and triggered flags carry the cycle: armed, running, then spent until a disabled
 * frame re-arms it. Cameras get their state at start-up, or later if they appear afterwards.
 */
#include "velmora/src/flash_effect.hpp"

#include <algorithm>
#include <cmath>

#include "gui/ui.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_utils/log.hpp"

namespace velmora::flash {

namespace {
constexpr const char* kFlashTarget = "velmora::flash";
constexpr float kFlashTwoPi = 6.2831855f;
}  // namespace

quorvel_render::camera::clear_color::ClearColorConfig flash_clear_color() {
  return quorvel_render::camera::clear_color::ClearColorConfig::custom(
      quorvel_color::color::Srgba{0.1f, 0.05f, 0.05f, 1.0f});
}

void step_flash(FlashEffect& e, const FlashConfig& k, quorvel_utils::Duration delta) {
  if (!k.enabled) {
    e.active = false;
    e.current_intensity = 0.0f;
    e.triggered = false;
    return;
  }
  if (!e.active) {
    // Not active but triggered means the flash has run out; it stays dark until the disabled
    // branch clears triggered.
    if (e.triggered) {
      e.current_intensity = 0.0f;
      return;
    }
    float duration = k.duration;
    if (!(std::isfinite(duration) && duration >= 0.0f)) {
      QUORVEL_WARN_ONCE(kFlashTarget, "flash: duración inválida (", duration, "), se usa 0");
      duration = 0.0f;
    }
    e.active = true;
    e.duration = duration;
    e.timer = quorvel_time::timer::Timer::from_seconds(duration, quorvel_time::timer::TimerMode::Once);
    e.triggered = true;
  }
  // The starting frame falls through to here, so its own delta already counts towards the flash.
  e.timer.tick(delta);
  const float t = e.timer.elapsed_secs();
  // A zero duration keeps p at 0 instead of dividing by zero.
  float p = e.duration > 0.0f ? t / e.duration : 0.0f;
  p = std::min(p, 1.0f);
  if (k.accelerating) {
    // The pulse quickens because p also grows with t. With a duration of 1 s at t = 0.25, the
    // phase is 3.5 x 0.25 = 0.875 turns, s is about 0.707 and v about 0.62.
    const float s = std::fabs(std::sin((10.0f * p + 1.0f) * t * kFlashTwoPi));
    const float v = (1.0f - 0.5f * p) * s;
    e.current_intensity = k.intensity * std::max(v, 0.0f);
  } else {
    // A triangle: p = 0.25 gives 0.5, p = 0.5 gives the peak of 1, p = 0.75 gives 0.5 again.
    const float v = p < 0.5f ? std::min(2.0f * p, 1.0f) : std::max(2.0f - 2.0f * p, 0.0f);
    e.current_intensity = k.intensity * v;
  }
  // triggered stays set here, which is what stops the next frame from starting over.
  if (e.timer.finished()) {
    e.active = false;
    e.current_intensity = 0.0f;
  }
}

std::uint8_t flash_alpha_byte(float opacity) {
  // Clamped before the cast, since converting an out-of-range float to an integer is undefined. An
  // opacity of 0.5 gives 127.
  const float scaled = std::min(std::max(opacity * 255.0f, 0.0f), 255.0f);
  if (!(scaled > 0.0f)) return 0;  // NaN too
  return static_cast<std::uint8_t>(scaled);
}

void setup_flash_effect(quorvel_ecs::Commands commands, FlashCameras cameras) {
  for (quorvel_ecs::Entity e : cameras) commands.entity(e).insert(FlashEffect{});
}

void attach_flash_effect_if_missing(quorvel_ecs::Commands commands, UnflashedCameras cameras) {
  for (quorvel_ecs::Entity e : cameras) commands.entity(e).insert(FlashEffect{});
}

void sync_flash_config_from_ui(quorvel_ecs::Res<ui::UiConfigs> ui, quorvel_ecs::ResMut<FlashConfig> config) {
  *config = ui->flash;
}

void flash_effect_system(
    quorvel_ecs::Res<quorvel_time::Time<>> time, quorvel_ecs::Res<FlashConfig> config,
    quorvel_ecs::Query<std::tuple<FlashEffect&, quorvel_render::camera::camera::Camera&>,
                       quorvel_ecs::With<scene3d::components::Scene3DCamera>>
        cameras) {
  const quorvel_utils::Duration delta = time->delta();
  for (auto [effect, camera] : cameras) {
    step_flash(*effect, *config, delta);
    // Written on each run, whether or not the flash is enabled.
    camera->clear_color = flash_clear_color();
  }
}

void flash_gui_overlay_system(
    quorvel_gui::GuiContexts contexts, quorvel_ecs::Res<FlashConfig> config,
    quorvel_ecs::Query<const FlashEffect&, quorvel_ecs::With<scene3d::components::Scene3DCamera>> effects) {
  if (!config->enabled) return;
  float a = 0.0f;
  // One layer covers the screen, so several cameras share it and the largest intensity wins.
  for (const FlashEffect& e : effects) a = std::max(a, e.current_intensity);
  if (!(a > 0.0f)) return;
  gui::Context* ctx = contexts.try_ctx_mut();
  if (!ctx || !ctx->in_frame()) return;
  ctx->ui().fill_screen(kFlashAreaId, gui::Color32::white_alpha(flash_alpha_byte(a)));
}

void FlashPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using quorvel_app::main_schedule::Update;
  app.init_resource<FlashConfig>();
  app.add_systems(quorvel_app::main_schedule::Startup{}, SystemConfigs(make_system<&setup_flash_effect>()));
  app.add_systems(Update{}, SystemConfigs(make_system<&attach_flash_effect_if_missing>()));
  app.add_systems(Update{}, SystemConfigs(make_system<&sync_flash_config_from_ui>()));
  app.add_systems(Update{}, SystemConfigs::group(make_system<&flash_effect_system>(),
                                                 make_system<&flash_gui_overlay_system>()));
}

}  // namespace velmora::flash
