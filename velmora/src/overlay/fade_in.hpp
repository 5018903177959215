#pragma once
// velmora::overlay::fade_in: the show opens on black that holds, then fades to the picture;
// the black is one GUI layer over the whole window, above the 3D and 2D rendering.
#include <cstdint>

#include "gui/context.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_time/timer.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora::overlay::fade_in {

struct FadeInController {
  bool started = false;
};

struct FadeInEffect {
  quorvel_time::timer::Timer fade_timer =
      quorvel_time::timer::Timer::from_seconds(2.0f, quorvel_time::timer::TimerMode::Once);
  quorvel_time::timer::Timer delay_timer =
      quorvel_time::timer::Timer::from_seconds(5.0f, quorvel_time::timer::TimerMode::Once);
  float alpha = 1.0f;
  bool active = true;
};

// The GUI area's identity, apart from every other area of the show.
inline constexpr const char* kFadeInAreaId = "velmora_fade_in_layer";

// One frame of one effect.
void step_fade_in(FadeInEffect& effect, quorvel_utils::Duration delta);
// The black layer's 8-bit alpha: truncated, negative or NaN giving 0.
std::uint8_t fade_in_alpha_byte(float alpha);
// Paints the first running effect with a positive alpha, if any, into the frame in progress.
void paint_fade_in(gui::Context& ctx, const FadeInController& controller, const FadeInEffect* const* effects,
                   std::size_t count);

void initialize_fade_in_on_startup(quorvel_ecs::Commands commands, quorvel_ecs::ResMut<FadeInController> controller);
void update_fade_in_effect_system(quorvel_ecs::Res<quorvel_time::Time<>> time,
                                  quorvel_ecs::Query<FadeInEffect&> effects);
void fade_in_gui_overlay_system(quorvel_gui::GuiContexts contexts, quorvel_ecs::Res<FadeInController> controller,
                                quorvel_ecs::Query<const FadeInEffect&> effects);

class FadeInPlugin final : public quorvel_app::PluginBase<FadeInPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace velmora::overlay::fade_in

QUORVEL_TYPE(velmora::overlay::fade_in::FadeInController);
QUORVEL_TYPE(velmora::overlay::fade_in::FadeInEffect);
QUORVEL_TYPE(velmora::overlay::fade_in::FadeInPlugin);
QUORVEL_SYSTEM(velmora::overlay::fade_in::initialize_fade_in_on_startup);
QUORVEL_SYSTEM(velmora::overlay::fade_in::update_fade_in_effect_system);
QUORVEL_SYSTEM(velmora::overlay::fade_in::fade_in_gui_overlay_system);
