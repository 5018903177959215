/*
 * Builds the dark and light palettes and copies the current one into Dear ImGui's style. A Visuals
 * value describes a widget once per interaction state, while ImGuiStyle holds a flat colour table
 * and one rounding or border size per kind of part. dark() fills the state groups on top of the
 * member defaults, light() starts from dark() and overrides what differs, and apply_visuals()
 * flattens the result. The copy is one-way, so a later change to the Visuals shows in ImGui only
 * after apply_visuals() runs again.
 */
#include "gui/visuals.hpp"

#include "gui/detail/context_impl.hpp"
#include "gui/detail/convert.hpp"

namespace gui {

// Sets only the five state groups; all other fields keep the initializers in Visuals, which
// already hold the dark values. Each brace list follows the member order of WidgetVisuals: radius,
// outline, foreground, fill, weak fill, expansion. Reordering those members would silently swap
// fill and weak_fill, as both are Color32.
Visuals Visuals::dark() {
  Visuals v;
  v.noninteractive = {2,
                      {1, Color32::rgb(60, 60, 60)},
                      {1, Color32::rgb(140, 140, 140)},
                      Color32::rgb(27, 27, 27),
                      Color32::rgb(27, 27, 27),
                      0};
  // A zero-width outline leaves idle widgets without a border, so its empty colour does not
  // matter.
  v.inactive = {2, {0, {}}, {1, Color32::rgb(180, 180, 180)}, Color32::rgb(60, 60, 60), Color32::rgb(60, 60, 60), 0};
  v.hovered = {3,
               {1, Color32::rgb(150, 150, 150)},
               {1.5f, Color32::rgb(240, 240, 240)},
               Color32::rgb(70, 70, 70),
               Color32::rgb(70, 70, 70),
               1};
  v.active = {2,
              {1, Color32::rgb(255, 255, 255)},
              {2, Color32::rgb(255, 255, 255)},
              Color32::rgb(55, 55, 55),
              Color32::rgb(55, 55, 55),
              1};
  // Here fill and weak_fill differ: apply_visuals() uses the weak one, 45, for the focused
  // window's title bar, which sets it apart from the panel fill of 27.
  v.open = {2,
            {1, Color32::rgb(60, 60, 60)},
            {1, Color32::rgb(210, 210, 210)},
            Color32::rgb(27, 27, 27),
            Color32::rgb(45, 45, 45),
            0};
  return v;
}

// Fields not assigned below keep their dark() values, among them the radii, the shadows and the
// warning and error text colours. A colour added to Visuals with a default meant for dark
// backgrounds therefore needs its own line here.
Visuals Visuals::light() {
  Visuals v = dark();
  v.dark_mode = false;
  v.noninteractive = {2,
                      {1, Color32::rgb(190, 190, 190)},
                      {1, Color32::rgb(80, 80, 80)},
                      Color32::rgb(248, 248, 248),
                      Color32::rgb(248, 248, 248),
                      0};
  v.inactive = {2, {0, {}}, {1, Color32::rgb(60, 60, 60)}, Color32::rgb(230, 230, 230), Color32::rgb(230, 230, 230), 0};
  v.hovered = {3,
               {1, Color32::rgb(105, 105, 105)},
               {1.5f, Color32::rgb(0, 0, 0)},
               Color32::rgb(220, 220, 220),
               Color32::rgb(220, 220, 220),
               1};
  v.active = {2,
              {1, Color32::rgb(0, 0, 0)},
              {2, Color32::rgb(0, 0, 0)},
              Color32::rgb(165, 165, 165),
              Color32::rgb(165, 165, 165),
              1};
  v.open = {2,
            {1, Color32::rgb(160, 160, 160)},
            {1, Color32::rgb(0, 0, 0)},
            Color32::rgb(220, 220, 220),
            Color32::rgb(220, 220, 220),
            0};
  v.selection_fill = Color32::rgb(144, 209, 255);
  v.selection_stroke = {1, Color32::rgb(0, 83, 125)};
  v.hyperlink = Color32::rgb(0, 155, 255);
  v.extreme_background = Color32::rgb(255, 255, 255);
  v.code_background = Color32::rgb(230, 230, 230);
  v.window_fill = Color32::rgb(248, 248, 248);
  v.panel_fill = Color32::rgb(248, 248, 248);
  v.window_outline = {1, Color32::rgb(190, 190, 190)};
  v.text_cursor = {2, Color32::rgb(0, 83, 125)};
  return v;
}

// Dear ImGui has one colour per role, so each role takes the state group that matches it.
void Context::Impl::apply_visuals() {
  // GetStyle() and GetIO() act on the current ImGui context, so this Impl's context has to be the
  // current one when this runs.
  const Visuals& v = current_visuals();
  ImGuiStyle& s = ImGui::GetStyle();
  ImVec4* c = s.Colors;
  Color32 text = v.override_text_color ? v.text_color_override : v.noninteractive.foreground.color;
  c[ImGuiCol_Text] = to_vec4(text);
  // Disabled text reuses the red, green and blue of normal text with alpha set to 128 of 255,
  // about half, so it follows a text override as well.
  c[ImGuiCol_TextDisabled] = to_vec4(Color32::unmultiplied(text.r, text.g, text.b, 128));
  c[ImGuiCol_WindowBg] = to_vec4(v.window_fill);
  // Fully transparent, so a child region shows the background of the window that holds it.
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = to_vec4(v.window_fill);
  c[ImGuiCol_Border] = to_vec4(v.window_outline.color);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  // Frames such as text fields and sliders take fill, while buttons, grips and tabs below take
  // weak_fill. A theme can thus dim its buttons without touching its input fields.
  c[ImGuiCol_FrameBg] = to_vec4(v.inactive.fill);
  c[ImGuiCol_FrameBgHovered] = to_vec4(v.hovered.fill);
  c[ImGuiCol_FrameBgActive] = to_vec4(v.active.fill);
  c[ImGuiCol_TitleBg] = to_vec4(v.panel_fill);
  c[ImGuiCol_TitleBgActive] = to_vec4(v.highlight_top_window ? v.open.weak_fill : v.panel_fill);
  c[ImGuiCol_TitleBgCollapsed] = to_vec4(v.panel_fill);
  c[ImGuiCol_MenuBarBg] = to_vec4(v.panel_fill);
  c[ImGuiCol_ScrollbarBg] = to_vec4(v.extreme_background);
  c[ImGuiCol_ScrollbarGrab] = to_vec4(v.inactive.weak_fill);
  c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(v.hovered.weak_fill);
  c[ImGuiCol_ScrollbarGrabActive] = to_vec4(v.active.weak_fill);
  c[ImGuiCol_CheckMark] = to_vec4(v.inactive.foreground.color);
  c[ImGuiCol_SliderGrab] = to_vec4(v.inactive.foreground.color);
  c[ImGuiCol_SliderGrabActive] = to_vec4(v.active.foreground.color);
  c[ImGuiCol_Button] = to_vec4(v.inactive.weak_fill);
  c[ImGuiCol_ButtonHovered] = to_vec4(v.hovered.weak_fill);
  c[ImGuiCol_ButtonActive] = to_vec4(v.active.weak_fill);
  // ImGui draws a selected row with the plain Header colour, hence the selection fill here; the
  // hovered and pressed variants return to the ordinary widget states.
  c[ImGuiCol_Header] = to_vec4(v.selection_fill);
  c[ImGuiCol_HeaderHovered] = to_vec4(v.hovered.weak_fill);
  c[ImGuiCol_HeaderActive] = to_vec4(v.active.weak_fill);
  c[ImGuiCol_Separator] = to_vec4(v.noninteractive.outline.color);
  c[ImGuiCol_SeparatorHovered] = to_vec4(v.hovered.outline.color);
  c[ImGuiCol_SeparatorActive] = to_vec4(v.active.outline.color);
  c[ImGuiCol_ResizeGrip] = to_vec4(v.inactive.weak_fill);
  c[ImGuiCol_ResizeGripHovered] = to_vec4(v.hovered.weak_fill);
  c[ImGuiCol_ResizeGripActive] = to_vec4(v.active.weak_fill);
  c[ImGuiCol_Tab] = to_vec4(v.inactive.weak_fill);
  c[ImGuiCol_TabHovered] = to_vec4(v.hovered.weak_fill);
  c[ImGuiCol_TabActive] = to_vec4(v.selection_fill);
  c[ImGuiCol_TabUnfocused] = to_vec4(v.inactive.weak_fill);
  c[ImGuiCol_TabUnfocusedActive] = to_vec4(v.open.weak_fill);
  c[ImGuiCol_PlotHistogram] = to_vec4(v.selection_fill);
  c[ImGuiCol_PlotHistogramHovered] = to_vec4(v.selection_stroke.color);
  // Zero alpha hides the stripes even in tables that ask ImGui for alternating row backgrounds.
  c[ImGuiCol_TableRowBgAlt] = v.striped_rows ? to_vec4(v.faint_background) : ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TextSelectedBg] = to_vec4(v.selection_fill);
  c[ImGuiCol_NavHighlight] = to_vec4(v.selection_stroke.color);
  // The dimming behind a modal reuses the window shadow's colour: with the default alpha of 96,
  // the screen behind is darkened by 96/255, about 38%.
  c[ImGuiCol_ModalWindowDimBg] = to_vec4(v.window_shadow.color);
  s.WindowRounding = v.window_corner_radius;
  s.ChildRounding = v.window_corner_radius;
  s.PopupRounding = v.menu_corner_radius;
  s.FrameRounding = v.inactive.corner_radius;
  // ImGui limits rounding to about half the size of the rectangle it draws, so 100 means "as round
  // as possible" for grabs of ordinary size.
  s.GrabRounding = v.slider_handle == SliderHandle::Circle ? 100.0f : v.inactive.corner_radius;
  s.WindowBorderSize = v.window_outline.width;
  s.PopupBorderSize = v.window_outline.width;
  // Both built-in palettes give the inactive outline width 0, so frames get a border only when a
  // customised Visuals sets a wider outline and button_frames is on.
  s.FrameBorderSize = v.button_frames ? v.inactive.outline.width : 0.0f;
  c[ImGuiCol_Border] = to_vec4(v.window_outline.color);
  ImGui::GetIO().ConfigInputTextCursorBlink = v.text_cursor_blink;
}

}  // namespace gui
