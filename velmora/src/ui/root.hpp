#pragma once
// velmora::ui::root: the panel's root system (the tab row along the top of the primary window
// and the window of the selected tab), the quit key and the panel's dark theme.
//
//   PanelResources r{configs, pixelate, tool, stars, bloom, overlay, lighting, tab, reset, flash};
//   PanelTouched t = draw_tool_panel(ui, r);  // what the drawn page was handed
#include <cstdint>
#include <optional>

#include "gui/ui.hpp"
#include "gui/visuals.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_input/button_input.hpp"
#include "quorvel_input/keyboard.hpp"
#include "velmora/src/gui_state.hpp"
#include "velmora/src/nova.hpp"
#include "velmora/src/overlay/resources.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/ui.hpp"
#include "velmora/src/warp_stars.hpp"

namespace velmora::ui {

// The ten tabs in the order of the tab row; `GuiTabState` holds one of these values or kNoTab.
enum class GuiTab : std::uint8_t {
  Master = 0,
  Astronaut = 1,
  BlackHole = 2,
  Tunnel = 3,
  Starfield = 4,
  Nova = 5,
  Bloom = 6,
  Lighting = 7,
  Animation = 8,
  Flash = 9,
};
inline constexpr std::uint8_t kNoTab = 10;

struct PanelResources {
  UiConfigs& configs;
  scene3d::resources::PixelateSettings& pixelate;
  scene3d::resources::AnimationTool& tool;
  warp_stars::WarpStarsConfig& stars;
  scene3d::resources::GlobalBloomSettings& bloom;
  overlay::resources::GlobalOverlayToggle& overlay;
  scene3d::resources::LightingSettings& lighting;
  GuiTabState& tab;
  nova::NovaResetRequest& reset;
  flash::FlashConfig& flash;  // takes the page's flash settings right after the Flash window
};

// The resources a frame of the panel took write access to.
struct PanelTouched {
  bool configs = false, pixelate = false, tool = false, stars = false, bloom = false, overlay = false, lighting = false,
       tab = false, reset = false, flash = false;
};

// The tab row; a click on the selected tab selects none, on another selects it.
bool draw_tab_bar(gui::Ui& ui, GuiTabState& tab);
// One frame of the shown panel: the tab row, then the selected tab's window. A closed Animation
// Tool opens again when its tab is chosen, or with `shown_again` (the panel's first frame after
// it was hidden) while its tab is selected.
PanelTouched draw_tool_panel(gui::Ui& ui, const PanelResources& r, bool shown_again = false);

// While the tool has an idle reason and nothing to play, a window at the bottom of the display
// says why and what brings an animation; playing or holding snapshots ends the reason for good.
// Returns whether it changed the tool.
bool draw_idle_notice(gui::Ui& ui, scene3d::resources::AnimationTool& tool);

// The show's dark look.
gui::Visuals show_visuals();

void ui_system(quorvel_gui::GuiContexts contexts, quorvel_ecs::ResMut<UiConfigs> configs,
               quorvel_ecs::ResMut<scene3d::resources::PixelateSettings> pixelate,
               quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool,
               quorvel_ecs::Res<scene3d::resources::AnimationToolSettings> tool_settings,
               quorvel_ecs::ResMut<warp_stars::WarpStarsConfig> stars, quorvel_ecs::ResMut<nova::NovaConfig> nova,
               quorvel_ecs::ResMut<scene3d::resources::GlobalBloomSettings> bloom,
               quorvel_ecs::ResMut<flash::FlashConfig> flash,
               quorvel_ecs::ResMut<overlay::resources::GlobalOverlayToggle> overlay,
               quorvel_ecs::ResMut<scene3d::resources::LightingSettings> lighting,
               quorvel_ecs::Res<GlobalGuiToggle> toggle, quorvel_ecs::ResMut<GuiTabState> tab,
               quorvel_ecs::ResMut<nova::NovaResetRequest> reset, quorvel_ecs::Local<bool> shown_before);

}  // namespace velmora::ui

namespace velmora {

// The condition of the show's keys (Q, X, Space, Left Ctrl+Z): no GUI widget has the keyboard,
// so a key typed into a panel field edits the field and nothing else.
bool shortcut_keys_free(std::optional<quorvel_ecs::Res<quorvel_gui::GuiInputCapture>> capture);

// Q (by key position) sends one exit event with success in the update it goes down.
void handle_quit_key_system(
    quorvel_ecs::Res<quorvel_input::button_input::ButtonInput<quorvel_input::keyboard::KeyCode>> keys,
    quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits);
// Stores the show's look into the style of the primary window context's theme in effect.
void setup_gui_theme(quorvel_gui::GuiContexts contexts);

}  // namespace velmora

QUORVEL_SYSTEM(velmora::ui::ui_system);
QUORVEL_SYSTEM(velmora::handle_quit_key_system);
QUORVEL_SYSTEM(velmora::shortcut_keys_free);
QUORVEL_SYSTEM(velmora::setup_gui_theme);
