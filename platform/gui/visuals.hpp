#pragma once
// The visual settings of a theme: colours, strokes, radii, shadows. Dear ImGui has no shadows,
// per-state radii or frame expansion of its own; the wrapper's buttons, check boxes and frames
// draw the per-state radius, fills and expansion, and shadows are kept for a renderer that
// draws them (none does yet).
#include "gui/color.hpp"

namespace gui {

struct WidgetVisuals {
  float corner_radius = 2;
  Stroke outline{1, Color32::rgb(160, 160, 160)};
  Stroke foreground{1, Color32::rgb(160, 160, 160)};  // text, check marks, slider handles
  Color32 fill = Color32::rgb(50, 50, 50);            // widgets that always have a background
  Color32 weak_fill = Color32::rgb(60, 60, 60);       // widgets whose background is optional
  float expansion = 0;                                // frame grown beyond the widget's rectangle
  friend bool operator==(const WidgetVisuals&, const WidgetVisuals&) = default;
};

struct Shadow {
  Vec2 offset;
  float blur = 0;
  float spread = 0;
  Color32 color;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

enum class SliderHandle : unsigned char { Circle, Rectangle };

struct Visuals {
  bool dark_mode = true;
  bool override_text_color = false;
  Color32 text_color_override;
  WidgetVisuals noninteractive;
  WidgetVisuals inactive;
  WidgetVisuals hovered;
  WidgetVisuals active;
  WidgetVisuals open;
  Color32 selection_fill = Color32::rgb(0, 92, 128);
  Stroke selection_stroke{1, Color32::rgb(192, 222, 255)};
  Color32 hyperlink = Color32::rgb(90, 170, 255);
  Color32 faint_background = Color32::premultiplied(5, 5, 5, 0);
  Color32 extreme_background = Color32::rgb(10, 10, 10);
  Color32 code_background = Color32::rgb(64, 64, 64);
  Color32 warning_text = Color32::rgb(255, 143, 0);
  Color32 error_text = Color32::rgb(255, 0, 0);
  Color32 window_fill = Color32::rgb(27, 27, 27);
  Color32 panel_fill = Color32::rgb(27, 27, 27);
  Stroke window_outline{1, Color32::rgb(60, 60, 60)};
  float window_corner_radius = 6;
  Shadow window_shadow{{10, 20}, 15, 0, Color32::premultiplied(0, 0, 0, 96)};
  bool highlight_top_window = true;
  float menu_corner_radius = 6;
  Shadow popup_shadow{{6, 10}, 8, 0, Color32::premultiplied(0, 0, 0, 96)};
  float resize_corner_size = 12;
  float clip_margin = 3;
  Stroke text_cursor{2, Color32::rgb(192, 222, 255)};
  bool text_cursor_blink = true;
  float text_cursor_on = 0.5f;
  float text_cursor_off = 0.5f;
  bool text_cursor_preview = false;
  bool button_frames = true;
  bool collapsing_header_frames = false;
  bool indent_guide = true;
  bool striped_rows = false;
  bool slider_trailing_fill = false;
  SliderHandle slider_handle = SliderHandle::Circle;
  bool interact_cursor = false;
  bool image_loading_spinners = true;
  bool numeric_color_gamma_bytes = true;

  static Visuals dark();
  static Visuals light();
  friend bool operator==(const Visuals&, const Visuals&) = default;
};

enum class Theme : unsigned char { Dark, Light };
enum class ThemePreference : unsigned char { Dark, Light, System };

}  // namespace gui
