#pragma once
// velmora::ui::widgets: the rows the panel's pages are made of, a label then one control on one
// field, and the text formatting of the readouts. The rows' sliders settle their field into its
// range and onto its step each time they are drawn; a bare `slider` settles on each draw only when
// its options ask (gui::Settle), and none reports a draw's settling as a change.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/ui.hpp"

namespace velmora::ui::widgets {

inline constexpr std::string_view kPlaybackBanner =
    "▶ Reproducción activa: controles deshabilitados. Use Animation Tool.";
inline constexpr std::string_view kLogTarget = "velmora::ui";

// printf-style formatting into a string (readouts and log lines).
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// Where a panel widget was drawn this frame, keyed by its text (sliders and drags: their id).
struct DrawnWidget {
  std::string key;
  gui::Rect rect;
};
// A harness sets a list here to find the panel's widgets; null (the default) records nothing.
void set_widget_log(std::vector<DrawnWidget>* log);
void log_widget(std::string_view key, const gui::Rect& rect);
// A closed drop-down's shown text, listed as "<id>=<text>".
void log_shown(std::string_view id, std::string_view shown, const gui::Rect& rect);

// The GUI layer's controls, listed in the widget log (a label under its text).
void label(gui::Ui& ui, std::string_view text);
gui::Response button(gui::Ui& ui, std::string_view text, const gui::ButtonStyle& style = {});
gui::Response checkbox(gui::Ui& ui, std::string_view text, bool& value);
gui::Response selectable(gui::Ui& ui, std::string_view text, bool selected);
gui::Response slider(gui::Ui& ui, std::string_view id, float& value, float min, float max,
                     const gui::SliderOptions& o = {});
template <class T>
gui::Response selectable_value(gui::Ui& ui, T& current, const T& value, std::string_view text) {
  gui::Response r = selectable(ui, text, current == value);
  if (r.clicked && !(current == value)) {
    current = value;
    r.changed = true;
  }
  return r;
}
template <class T>
gui::Response radio_value(gui::Ui& ui, T& current, const T& value, std::string_view text) {
  gui::Response r = ui.radio_value(current, value, text);
  log_widget(text, r.rect);
  return r;
}
// A drop-down listed under `id` (or `caption`) while it is closed.
template <class F>
bool combo(gui::Ui& ui, std::string_view caption, std::string_view id, std::string_view shown, float width, F&& body) {
  const bool open = ui.begin_combo(caption, id, shown, width);
  if (!open) {
    log_widget(id.empty() ? caption : id, ui.last_rect());
    log_shown(id.empty() ? caption : id, shown, ui.last_rect());
    return false;
  }
  body(ui);
  ui.end_combo();
  return true;
}

// A collapsible section listed under its header text.
template <class F>
bool collapsing(gui::Ui& ui, std::string_view text, std::string_view id, F&& body) {
  const bool open = ui.begin_collapsing(text, id);
  log_widget(text, ui.last_rect());
  if (open) {
    body(ui);
    ui.end_collapsing();
  }
  return open;
}

struct Slider {
  double step = 0;
  std::string_view suffix = {};
  std::string_view text = {};
};

// A horizontal row: the plain label, then a slider over `value` identified by `id`.
gui::Response slider_row(gui::Ui& ui, std::string_view label, std::string_view id, float& value, float min, float max,
                         const Slider& s = {});
// The same slider drawn disabled unless `enabled`.
gui::Response gated_slider_row(gui::Ui& ui, bool enabled, std::string_view label, std::string_view id, float& value,
                               float min, float max, const Slider& s = {});
// Label, slider with a step, then the value as a readout with `decimals` decimals.
gui::Response slider_readout_row(gui::Ui& ui, std::string_view label, std::string_view id, float& value, float min,
                                 float max, double step, int decimals);
gui::Response drag_row(gui::Ui& ui, std::string_view label, std::string_view id, float& value,
                       const gui::DragOptions& o);
gui::Response drag_u64_row(gui::Ui& ui, std::string_view label, std::string_view id, std::uint64_t& value, double speed,
                           std::uint64_t min, std::uint64_t max);
// The status-labelled check box of the manual-control rows.
void manual_control_row(gui::Ui& ui, bool& value, std::string_view off_text);

// The banner and the disabled scope every tab page opens with.
template <class F>
void playback_locked(gui::Ui& ui, bool playing, F&& body) {
  if (playing) label(ui, kPlaybackBanner);
  ui.disabled(playing, body);
}

}  // namespace velmora::ui::widgets
