/*
 * Builds the panel's label-and-control rows on the GUI layer and can note where the controls were
 * drawn. The thin wrappers draw a control and pass its rectangle to the log; the rows place a
 * plain label beside a control and hand back that control's response. Logging goes through one
 * thread-local pointer and does nothing while it is null.
 */
#include "velmora/src/ui/widgets.hpp"

#include <cstdarg>
#include <cstdio>

namespace velmora::ui::widgets {

namespace {
// Not owned: whoever sets a list must clear the pointer before the list goes away. Being
// thread-local, it sees the widgets drawn on the thread that set it.
thread_local std::vector<DrawnWidget>* widget_log = nullptr;
}  // namespace

// Entries are appended and not cleared here, so a harness that wants one frame's widgets empties
// its list between frames.
void set_widget_log(std::vector<DrawnWidget>* log) { widget_log = log; }
void log_widget(std::string_view key, const gui::Rect& rect) {
  if (widget_log) widget_log->push_back({std::string(key), rect});
}

void log_shown(std::string_view id, std::string_view shown, const gui::Rect& rect) {
  if (widget_log) widget_log->push_back({std::string(id) + "=" + std::string(shown), rect});
}

void label(gui::Ui& ui, std::string_view text) {
  ui.label(text);
  log_widget(text, ui.last_rect());
}
gui::Response button(gui::Ui& ui, std::string_view text, const gui::ButtonStyle& style) {
  gui::Response r = ui.button(text, style);
  log_widget(text, r.rect);
  return r;
}
gui::Response checkbox(gui::Ui& ui, std::string_view text, bool& value) {
  gui::Response r = ui.checkbox(text, value);
  log_widget(text, r.rect);
  return r;
}
gui::Response selectable(gui::Ui& ui, std::string_view text, bool selected) {
  gui::Response r = ui.selectable(text, selected);
  log_widget(text, r.rect);
  return r;
}
gui::Response slider(gui::Ui& ui, std::string_view id, float& value, float min, float max,
                     const gui::SliderOptions& o) {
  gui::Response r = ui.slider(id, value, min, max, o);
  log_widget(id, r.rect);
  return r;
}

// Tries a stack buffer first and formats again on the heap if the text is too long. A result of
// 255 characters still fits beside its terminator; 256 does not. A formatting error gives an empty
// string.
std::string format(const char* pattern, ...) {
  char small[256];
  va_list args;
  va_start(args, pattern);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy, which must be ended
  // on both ways out.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, pattern, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(n));
  } else {
    // The extra byte takes the terminator vsnprintf writes: 300 characters need 301 here, cut back
    // to 300 below.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), pattern, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

gui::Response slider_row(gui::Ui& ui, std::string_view label, std::string_view id, float& value, float min, float max,
                         const Slider& s) {
  gui::Response r;
  ui.horizontal([&](gui::Ui& ui) {
    ui.label(label);
    gui::SliderOptions o;
    o.step = s.step;
    o.suffix = s.suffix;
    o.text = s.text;
    o.settle = gui::Settle::EveryDraw;
    r = slider(ui, id, value, min, max, o);
  });
  return r;
}

gui::Response gated_slider_row(gui::Ui& ui, bool enabled, std::string_view label, std::string_view id, float& value,
                               float min, float max, const Slider& s) {
  gui::Response r;
  ui.disabled(!enabled, [&](gui::Ui& ui) { r = slider_row(ui, label, id, value, min, max, s); });
  return r;
}

gui::Response slider_readout_row(gui::Ui& ui, std::string_view label, std::string_view id, float& value, float min,
                                 float max, double step, int decimals) {
  gui::Response r;
  ui.horizontal([&](gui::Ui& ui) {
    ui.label(label);
    gui::SliderOptions o;
    o.step = step;
    o.settle = gui::Settle::EveryDraw;
    r = slider(ui, id, value, min, max, o);
    // Drawn after the slider, so it shows the value as just dragged and settled.
    ui.label(format("%.*f", decimals, static_cast<double>(value)));
  });
  return r;
}

gui::Response drag_row(gui::Ui& ui, std::string_view label, std::string_view id, float& value,
                       const gui::DragOptions& o) {
  gui::Response r;
  ui.horizontal([&](gui::Ui& ui) {
    ui.label(label);
    r = ui.drag(id, value, o);
    log_widget(id, r.rect);
  });
  return r;
}

gui::Response drag_u64_row(gui::Ui& ui, std::string_view label, std::string_view id, std::uint64_t& value, double speed,
                           std::uint64_t min, std::uint64_t max) {
  gui::Response r;
  ui.horizontal([&](gui::Ui& ui) {
    ui.label(label);
    r = ui.drag_u64(id, value, speed, min, max);
    log_widget(id, r.rect);
  });
  return r;
}

void manual_control_row(gui::Ui& ui, bool& value, std::string_view off_text) {
  ui.horizontal([&](gui::Ui& ui) {
    checkbox(ui, "Control Manual", value);
    // Reads value after the check box may have flipped it, so the status matches the box at once.
    ui.label(value ? "Activo" : off_text);
  });
}

}  // namespace velmora::ui::widgets
