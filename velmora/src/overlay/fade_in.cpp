/*
 * Holds a black layer over the window, then fades it out. A startup system spawns one effect
 * entity and sets the controller's started flag; on each update one system advances the effect's
 * timers and another paints black with the resulting alpha. Once the fade timer finishes, the
 * effect goes inactive and is neither stepped nor painted again.
 */
#include "velmora/src/overlay/fade_in.hpp"

#include <algorithm>
#include <vector>

#include "gui/ui.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_utils/log.hpp"

namespace velmora::overlay::fade_in {

namespace {
constexpr const char* kFadeInTarget = "velmora::overlay::fade_in";
}

void step_fade_in(FadeInEffect& effect, quorvel_utils::Duration delta) {
  if (!effect.active) return;
  // The delay runs first. The step that completes it still shows full black, and any time left
  // over from that step is not passed on to the fade.
  if (effect.delay_timer.finished()) {
    effect.fade_timer.tick(delta);
    // With the 2 second fade, 1 second in gives a fraction of 0.5 and an alpha of 0.5, painted as
    // byte 127.
    effect.alpha = std::max(1.0f - effect.fade_timer.fraction(), 0.0f);
    if (effect.fade_timer.finished()) {
      effect.active = false;
      effect.alpha = 0.0f;
    }
  } else {
    effect.delay_timer.tick(delta);
    effect.alpha = 1.0f;
  }
}

std::uint8_t fade_in_alpha_byte(float alpha) {
  const float scaled = alpha * 255.0f;
  // The negated test also catches NaN. Both limits are needed before the cast, since converting a
  // float outside the byte's range is undefined behaviour.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 255.0f) return 255;
  return static_cast<std::uint8_t>(scaled);
}

void paint_fade_in(gui::Context& ctx, const FadeInController& controller, const FadeInEffect* const* effects,
                   std::size_t count) {
  if (!controller.started) return;
  for (std::size_t i = 0; i < count; ++i) {
    const FadeInEffect& e = *effects[i];
    if (!e.active || !(e.alpha > 0.0f)) continue;
    ctx.ui().fill_screen(kFadeInAreaId, gui::Color32::premultiplied(0, 0, 0, fade_in_alpha_byte(e.alpha)));
    // Stopping at the first match keeps several effects from stacking into a darker layer.
    return;
  }
}

void initialize_fade_in_on_startup(quorvel_ecs::Commands commands, quorvel_ecs::ResMut<FadeInController> controller) {
  controller->started = true;
  commands.spawn(FadeInEffect{});
  QUORVEL_INFO(kFadeInTarget, "FADE IN: Aplicando efecto fade-in como entidad independiente.");
}

void update_fade_in_effect_system(quorvel_ecs::Res<quorvel_time::Time<>> time,
                                  quorvel_ecs::Query<FadeInEffect&> effects) {
  const quorvel_utils::Duration delta = time->delta();
  for (auto effect : effects) {
    if (effect->active) step_fade_in(*effect, delta);
  }
}

void fade_in_gui_overlay_system(quorvel_gui::GuiContexts contexts, quorvel_ecs::Res<FadeInController> controller,
                                quorvel_ecs::Query<const FadeInEffect&> effects) {
  if (!controller->started) return;
  std::vector<const FadeInEffect*> list;
  for (const FadeInEffect& effect : effects) list.push_back(&effect);
  bool any = false;
  for (const FadeInEffect* e : list) any = any || (e->active && e->alpha > 0.0f);
  // Leaves before the GUI context is requested, so a finished fade costs no GUI work.
  if (!any) return;
  gui::Context* ctx = contexts.try_ctx_mut();
  // Painting adds to the current frame, so without a context or an open frame this run draws
  // nothing.
  if (!ctx || !ctx->in_frame()) return;
  paint_fade_in(*ctx, *controller, list.data(), list.size());
}

void FadeInPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  app.init_resource<FadeInController>();
  app.add_systems(quorvel_app::main_schedule::Startup{},
                  SystemConfigs(make_system<&initialize_fade_in_on_startup>()));
  app.add_systems(quorvel_app::main_schedule::Update{},
                  SystemConfigs::group(make_system<&update_fade_in_effect_system>(),
                                       make_system<&fade_in_gui_overlay_system>()));
}

}  // namespace velmora::overlay::fade_in
