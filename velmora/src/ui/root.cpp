/*
 * Draws the tab row and the window of the selected tab, then marks the ECS resources that the
 * window could have written. On each run ui_system draws the idle notice, stops there while the
 * panel is hidden, and otherwise bundles references into PanelResources, taken without raising
 * change flags. draw_tool_panel lets draw_tab_bar update the selection first, so a clicked tab's
 * window appears in the same frame, and returns a PanelTouched whose flags ui_system turns into
 * set_changed calls. The remaining functions cover the quit key, the keyboard condition for
 * shortcuts and the theme.
 */
#include "velmora/src/ui/root.hpp"

#include "velmora/src/ui/animation_panel.hpp"
#include "velmora/src/ui/tabs.hpp"
#include "velmora/src/ui/widgets.hpp"

namespace velmora::ui {

namespace {

// Indexed by the tab number, so the order must match GuiTab: kTabLabels[8] is "Animation" and
// GuiTab::Animation is 8. The tab row also counts to a literal 10, the value of kNoTab.
constexpr const char* kTabLabels[] = {"Master", "Astronaut", "Black Hole", "Tunnel",    "Starfield",
                                      "Nova",   "Bloom",     "Lighting",   "Animation", "Flash"};

gui::WindowOptions window_at(float x, float y, float w = 340, float h = 420) {
  gui::WindowOptions o;
  o.default_pos = {x, y};
  o.has_default_pos = true;
  o.default_size = {w, h};
  return o;
}

}  // namespace

bool draw_tab_bar(gui::Ui& ui, GuiTabState& tab) {
  constexpr float kMargin = 20, kGap = 5, kMinWidth = 80;
  bool clicked_any = false;
  // Rows of as many tabs as the window is wide, so that every tab stays within reach.
  const float width = ui.available_width();
  // Worked through with a width of 800 and a first button starting at x = 20: right = 20 - 20 +
  // 800 - 20 = 780. Another tab then joins the row only if the last one ends at 695 or less, since
  // 695 + 5 + 80 = 780.
  float right = 0;  // where a row must end, known from its first tab
  // Lives outside the row closure, so the next row resumes with the tab that did not fit.
  std::uint8_t t = 0;
  while (t < 10) {
    ui.horizontal([&](gui::Ui& ui) {
      ui.add_space(kMargin);
      for (bool first = true; t < 10; ++t, first = false) {
        // The first tab of a row skips this test. Each row therefore draws at least one tab, and
        // the outer loop ends even when the window is narrower than a button.
        if (!first && ui.last_rect().max.x + kGap + kMinWidth > right) break;
        gui::ButtonStyle style;
        style.min_size = {kMinWidth, 30};
        style.has_fill = true;
        style.has_text_color = true;
        const bool selected = tab.tab == t;
        style.fill = selected ? gui::Color32::rgb(70, 130, 180) : gui::Color32::rgb(60, 60, 60);
        style.text_color = selected ? gui::Color32::rgb(255, 255, 255) : gui::Color32::rgb(220, 220, 220);
        if (widgets::button(ui, kTabLabels[t], style).clicked) {
          // selected was read before the click, so this toggles: with tab 3 open, a click on 3
          // stores 10 and a click on 5 stores 5.
          tab.tab = selected ? kNoTab : t;
          clicked_any = true;
        }
        if (first) right = ui.last_rect().min.x - kMargin + width - kMargin;
        ui.add_space(kGap);
      }
      ui.add_space(kMargin);
    });
  }
  return clicked_any;
}

// The flags are about access, not about edits: a page drawn with a mutable reference counts as
// touched even if no value moved. Outside the Animation page, the tool flag comes from the page
// function's return value instead.
PanelTouched draw_tool_panel(gui::Ui& ui, const PanelResources& r, bool shown_again) {
  PanelTouched touched;
  ui.top_panel("velmora_tab_bar", [&](gui::Ui& ui) { touched.tab = draw_tab_bar(ui, r.tab); });
  // The window's ❌ is its only way out; choosing its tab or showing the panel is the way back.
  if (r.tab.tab == static_cast<std::uint8_t>(GuiTab::Animation) && (touched.tab || shown_again)) {
    r.tool.panel_window_open = true;
  }
  // Values of 10 and above end here, so the cast in the switch below sees only 0 to 9. Master has
  // a tab but no window.
  if (r.tab.tab >= kNoTab || r.tab.tab == static_cast<std::uint8_t>(GuiTab::Master)) return touched;
  const bool playing = r.tool.is_playing;
  switch (static_cast<GuiTab>(r.tab.tab)) {
    case GuiTab::Animation: {
      // A closed window was handed nothing, so only the tab flag can be set in this result.
      if (!r.tool.panel_window_open) return touched;
      // animation_panel_ui gets six mutable references and returns nothing, so all six count as
      // written while the window is open.
      touched.configs = touched.tool = touched.pixelate = touched.stars = touched.bloom = touched.lighting = true;
      const animation_panel::AnimationPanelRefs refs{r.tool, r.configs, r.pixelate, r.stars, r.bloom, r.lighting};
      ui.window("Animation Tool", window_at(350, 300, 600, 700),
                [&](gui::Ui& ui) { animation_panel::animation_panel_ui(ui, refs); });
      break;
    }
    case GuiTab::Astronaut:
      touched.configs = touched.pixelate = touched.overlay = true;
      ui.window("Control del Astronauta", window_at(10, 700), [&](gui::Ui& ui) {
        touched.tool = tabs::astronaut_tab_ui(ui, playing, r.configs, r.pixelate, r.overlay, r.tool);
      });
      break;
    case GuiTab::BlackHole:
      touched.configs = true;
      ui.window("Control del Agujero Negro", window_at(10, 500),
                [&](gui::Ui& ui) { touched.tool = tabs::blackhole_tab_ui(ui, playing, r.configs, r.tool); });
      break;
    case GuiTab::Tunnel:
      touched.configs = true;
      ui.window("Control del Túnel 3D", window_at(10, 300),
                [&](gui::Ui& ui) { touched.tool = tabs::tunnel_tab_ui(ui, playing, r.configs, r.tool); });
      break;
    case GuiTab::Starfield:
      touched.stars = true;
      ui.window("Controles del Starfield", window_at(350, 700),
                [&](gui::Ui& ui) { touched.tool = tabs::starfield_tab_ui(ui, playing, r.stars, r.tool); });
      break;
    case GuiTab::Nova:
      touched.configs = touched.reset = true;
      ui.window("Controles Nova", window_at(400, 100),
                [&](gui::Ui& ui) { touched.tool = tabs::nova_tab_ui(ui, playing, r.configs, r.tool, r.reset); });
      break;
    case GuiTab::Bloom:
      touched.bloom = true;
      ui.window("✨ Bloom Global", window_at(700, 700, 300, 200),
                [&](gui::Ui& ui) { touched.tool = tabs::bloom_tab_ui(ui, playing, r.bloom, r.tool); });
      break;
    case GuiTab::Lighting:
      touched.lighting = true;
      ui.window("🔆 Configuración de Iluminación", window_at(10, 100),
                [&](gui::Ui& ui) { touched.tool = tabs::lighting_tab_ui(ui, playing, r.lighting, r.tool); });
      break;
    case GuiTab::Flash:
      touched.configs = true;
      ui.window("Flash Global", window_at(20, 20),
                [&](gui::Ui& ui) { touched.tool = tabs::flash_tab_ui(ui, playing, r.configs, r.tool); });
      // The flash effect reads the copy; taken here, it holds the edit of this very frame.
      r.flash = r.configs.flash;
      // Covers the copy above, which is written on every frame this page is drawn, edited or not;
      // configs is flagged separately as its source.
      touched.flash = true;
      break;
    case GuiTab::Master: break;
  }
  return touched;
}

bool draw_idle_notice(gui::Ui& ui, scene3d::resources::AnimationTool& tool) {
  if (tool.idle_reason.empty()) return false;
  if (tool.is_playing || !tool.animation.snapshots.empty()) {
    // Clearing the text makes the next call return at the first test, so the change is reported
    // once per reason.
    tool.idle_reason.clear();
    return true;
  }
  // Asked for below the display, so moved up into it: its bottom. Sized ahead, since a window
  // that fits its content measures it hidden on its first frame.
  gui::WindowOptions o = window_at(20, 1e6f, 700, 90);
  o.id = "velmora_idle_notice";
  ui.window("Nothing to play", o, [&](gui::Ui& ui) {
    for (const std::string_view line :
         {std::string_view(tool.idle_reason),
          std::string_view("X shows the tool panel; its Animation tab loads a saved animation or records one.")}) {
      ui.label(line);
      widgets::log_widget(line, ui.last_rect());
    }
  });
  return false;
}

// Only builds the value; setup_gui_theme installs it. The braced widget styles are positional, so
// their order must follow the member order of the gui structs.
gui::Visuals show_visuals() {
  using gui::Color32;
  const gui::Stroke grey{1.0f, Color32::rgb(160, 160, 160)};
  gui::Visuals v;
  v.dark_mode = true;
  v.override_text_color = false;
  v.noninteractive = {2.0f, grey, grey, Color32::rgb(27, 27, 27), Color32::rgb(27, 27, 27), 0.0f};
  v.inactive = {2.0f, grey, grey, Color32::rgb(50, 50, 50), Color32::rgb(60, 60, 60), 0.0f};
  v.hovered = {3.0f, grey, grey, Color32::rgb(60, 60, 60), Color32::rgb(70, 70, 70), 1.0f};
  v.active = {2.0f, grey, grey, Color32::rgb(70, 70, 70), Color32::rgb(55, 55, 55), 1.0f};
  v.open = {2.0f, grey, grey, Color32::rgb(27, 27, 27), Color32::rgb(45, 45, 45), 0.0f};
  v.selection_fill = Color32::rgb(0, 92, 128);
  v.selection_stroke = {1.0f, Color32::rgb(192, 222, 255)};
  v.hyperlink = Color32::rgb(90, 170, 255);
  // Premultiplied with alpha 0 adds light instead of covering: under premultiplied blending a
  // backdrop of 40 becomes 45.
  v.faint_background = Color32::premultiplied(5, 5, 5, 0);
  v.extreme_background = Color32::rgb(10, 10, 10);
  v.code_background = Color32::rgb(64, 64, 64);
  v.warning_text = Color32::rgb(255, 143, 0);
  v.error_text = Color32::rgb(255, 0, 0);
  v.window_fill = Color32::rgb(40, 40, 40);
  v.panel_fill = Color32::rgb(40, 40, 40);
  v.window_outline = grey;
  v.window_corner_radius = 6.0f;
  v.window_shadow = {{10.0f, 20.0f}, 15.0f, 0.0f, Color32::premultiplied(0, 0, 0, 96)};
  v.highlight_top_window = true;
  v.menu_corner_radius = 6.0f;
  v.popup_shadow = {{6.0f, 10.0f}, 8.0f, 0.0f, Color32::premultiplied(0, 0, 0, 96)};
  v.resize_corner_size = 12.0f;
  v.clip_margin = 3.0f;
  v.text_cursor = {2.0f, Color32::rgb(192, 222, 255)};
  v.text_cursor_blink = true;
  v.text_cursor_on = 0.5f;
  v.text_cursor_off = 0.5f;
  v.text_cursor_preview = false;
  v.button_frames = true;
  v.collapsing_header_frames = false;
  v.indent_guide = true;
  v.striped_rows = false;
  v.slider_trailing_fill = false;
  v.slider_handle = gui::SliderHandle::Circle;
  v.interact_cursor = false;
  v.image_loading_spinners = true;
  v.numeric_color_gamma_bytes = true;
  return v;
}

void ui_system(quorvel_gui::GuiContexts contexts, quorvel_ecs::ResMut<UiConfigs> configs,
               quorvel_ecs::ResMut<scene3d::resources::PixelateSettings> pixelate,
               quorvel_ecs::ResMut<scene3d::resources::AnimationTool> tool,
               quorvel_ecs::Res<scene3d::resources::AnimationToolSettings> /*tool_settings*/,
               quorvel_ecs::ResMut<warp_stars::WarpStarsConfig> stars, quorvel_ecs::ResMut<nova::NovaConfig> /*nova*/,
               quorvel_ecs::ResMut<scene3d::resources::GlobalBloomSettings> bloom,
               quorvel_ecs::ResMut<flash::FlashConfig> flash,
               quorvel_ecs::ResMut<overlay::resources::GlobalOverlayToggle> overlay,
               quorvel_ecs::ResMut<scene3d::resources::LightingSettings> lighting,
               quorvel_ecs::Res<GlobalGuiToggle> toggle, quorvel_ecs::ResMut<GuiTabState> tab,
               quorvel_ecs::ResMut<nova::NovaResetRequest> reset, quorvel_ecs::Local<bool> shown_before) {
  // True on the frame where visibility goes from off to on. shown_before is updated before the
  // hidden-panel return below; otherwise it would stay true while hidden and a reopening would go
  // unnoticed.
  const bool shown_again = toggle->visible && !*shown_before;
  *shown_before = toggle->visible;
  // Drawn whether the panel is shown or not: without it a failed start is a black screen.
  scene3d::resources::AnimationTool& unmarked = tool.bypass_change_detection();
  // The notice edits the tool through the unmarked reference, so its return value is what raises
  // the change flag. The empty test comes first, so the GUI context is not fetched here when there
  // is nothing to say.
  if (!unmarked.idle_reason.empty() && draw_idle_notice(contexts.ctx_mut().ui(), unmarked)) tool.set_changed();
  if (!toggle->visible) return;
  gui::Context& ctx = contexts.ctx_mut();
  // Handed out without marking; what the drawn page was given is marked afterwards.
  const PanelResources r{configs.bypass_change_detection(),  pixelate.bypass_change_detection(),
                         tool.bypass_change_detection(),     stars.bypass_change_detection(),
                         bloom.bypass_change_detection(),    overlay.bypass_change_detection(),
                         lighting.bypass_change_detection(), tab.bypass_change_detection(),
                         reset.bypass_change_detection(),    flash.bypass_change_detection()};
  const PanelTouched t = draw_tool_panel(ctx.ui(), r, shown_again);
  // A flag missed here or in draw_tool_panel leaves an edit stored but unseen by systems that
  // react to changes.
  if (t.configs) configs.set_changed();
  if (t.pixelate) pixelate.set_changed();
  if (t.tool) tool.set_changed();
  if (t.stars) stars.set_changed();
  if (t.bloom) bloom.set_changed();
  if (t.overlay) overlay.set_changed();
  if (t.lighting) lighting.set_changed();
  if (t.tab) tab.set_changed();
  if (t.reset) reset.set_changed();
  if (t.flash) flash.set_changed();
}

}  // namespace velmora::ui

namespace velmora {

// Without a capture resource the keys count as free.
bool shortcut_keys_free(std::optional<quorvel_ecs::Res<quorvel_gui::GuiInputCapture>> capture) {
  return !capture || !(*capture)->keyboard;
}

void handle_quit_key_system(
    quorvel_ecs::Res<quorvel_input::button_input::ButtonInput<quorvel_input::keyboard::KeyCode>> keys,
    quorvel_ecs::event::EventWriter<quorvel_app::AppExit> exits) {
  if (keys->just_pressed(quorvel_input::keyboard::KeyCode::KeyQ)) exits.send(quorvel_app::AppExit::success());
}

void setup_gui_theme(quorvel_gui::GuiContexts contexts) {
  gui::Context& ctx = contexts.ctx_mut();
  ctx.set_visuals(ctx.theme(), ui::show_visuals());
}

}  // namespace velmora
