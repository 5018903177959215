#pragma once
// The widgets of one frame of a context (Context::ui() between begin_frame and end_frame).
// Labels may hold any UTF-8: emoji above U+FFFF are drawn through the atlas's private-use
// glyphs (see label_map.hpp). Widgets report what changed; none keeps state of its own.
// A widget's identity is its text (or `id`) within the enclosing window, section and id
// scope: widgets of the same text side by side need an id_scope each (or "text##key", Dear
// ImGui's convention, which shows only "text").
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gui/color.hpp"
#include "gui/input.hpp"

namespace gui {

class Context;
class GlyphMap;

struct WindowOptions {
  std::string_view id;  // the identity; the title when empty
  Vec2 default_pos{0, 0};
  Vec2 default_size{0, 0};  // 0 = fit the content
  bool has_default_pos = false;
};

// When a slider brings the stored value into its range (and onto its step): only as the author
// sets one, or also each time it is drawn, writing a value that came from elsewhere back settled.
// A change is reported only for the author's input, never for a draw's settling.
enum class Settle : unsigned char { OnInput, EveryDraw };

struct SliderOptions {
  double step = 0;  // 0 = none; else the value snaps to min + k * step
  std::string_view suffix = {};
  std::string_view text = {};  // shown right of the slider
  int decimals = -1;      // -1 = from the step (3 without one)
  float width = 0;        // 0 = the library's default
  Settle settle = Settle::OnInput;
};

struct DragOptions {
  double speed = 1;  // value change per point of drag
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  int decimals = 3;
  std::string_view suffix = {};
};

struct ButtonStyle {
  Vec2 min_size{0, 0};
  bool has_fill = false;
  Color32 fill;
  bool has_text_color = false;
  Color32 text_color;
};

struct Response {
  bool clicked = false;
  bool changed = false;
  bool hovered = false;
  Rect rect;  // where the widget (a slider's rail) was drawn
  explicit operator bool() const { return clicked || changed; }
};

// A sensing rectangle to draw into (Ui::painter). Colours are premultiplied; drawing is clipped
// to the rectangle.
class Painter {
 public:
  Rect rect() const { return rect_; }
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }  // the primary button is held on it
  bool clicked() const { return clicked_; }  // the primary button went down and up on it this frame
  bool has_hover_pos() const { return has_hover_; }
  Vec2 hover_pos() const { return hover_; }
  bool has_press_pos() const { return has_press_; }
  Vec2 press_pos() const { return press_; }  // where the current (or just clicked) press began

  void rect_filled(Rect r, float radius, Color32 color) const;
  void rect_stroke(Rect r, float radius, Stroke stroke) const;
  void line(Vec2 a, Vec2 b, Stroke stroke) const;
  // Small text with its top-left corner at `pos`.
  void text(Vec2 pos, std::string_view text, Color32 color) const;
  // The same in the proportional font at `size` points.
  void text(Vec2 pos, std::string_view text, Color32 color, float size) const;

 private:
  friend class Ui;
  const GlyphMap* glyphs_ = nullptr;
  std::vector<std::string>* text_log_ = nullptr;
  // Dear ImGui's draw list of the window it was made in, and the small font (ImDrawList, ImFont):
  // drawing goes there whatever context or window is current by then.
  void* list_ = nullptr;
  void* font_ = nullptr;
  float text_size_ = 0;
  float alpha_ = 1;
  Rect rect_;
  bool hovered_ = false;
  bool pressed_ = false;
  bool clicked_ = false;
  bool has_hover_ = false;
  bool has_press_ = false;
  Vec2 hover_;
  Vec2 press_;
};

class Ui {
 public:
  explicit Ui(Context& context) : context_(&context) {}
  Context& context() { return *context_; }

  // Containers: each runs `body(ui)` inside and closes itself.
  template <class F>
  void window(std::string_view title, const WindowOptions& options, F&& body) {
    if (begin_window(title, options)) body(*this);
    end_window();
  }
  // Full width along the top of the display, sized to its content, fixed identity.
  template <class F>
  void top_panel(std::string_view id, F&& body) {
    begin_top_panel(id);
    body(*this);
    end_window();
  }
  // Covers the whole display with one premultiplied colour, above every window, takes no input.
  // The colour reaches the output unchanged, also one whose channels exceed its alpha (added
  // light, such as Color32::white_alpha).
  void fill_screen(std::string_view id, Color32 color);
  template <class F>
  void horizontal(F&& body) {
    begin_row();
    body(*this);
    end_row();
  }
  // Widgets inside get identities apart from same-text widgets outside.
  template <class F>
  void id_scope(std::string_view key, F&& body) {
    begin_id_scope(key);
    body(*this);
    end_id_scope();
  }
  // A column whose buttons and labels are centred in the available width.
  template <class F>
  void vertical_centered(F&& body) {
    begin_centered();
    body(*this);
    end_centered();
  }
  // A fixed-size group inside a frame (an outline with 6 points of inner margin); clips, never scrolls.
  template <class F>
  void frame_group(Vec2 size, F&& body) {
    begin_frame_group(size);
    body(*this);
    end_frame_group();
  }
  template <class F>
  void disabled(bool disabled, F&& body) {
    begin_disabled(disabled);
    body(*this);
    end_disabled();
  }
  // Closed until clicked open; `id` keeps it apart from others with the same text.
  template <class F>
  bool collapsing(std::string_view text, std::string_view id, F&& body) {
    bool open = begin_collapsing(text, id);
    if (open) {
      body(*this);
      end_collapsing();
    }
    return open;
  }
  // A scroll area as tall as its content, at most `max_height`.
  template <class F>
  void scroll_area(std::string_view id, float max_height, F&& body) {
    begin_scroll_area(id, max_height);
    body(*this);
    end_scroll_area();
  }
  // A scroll area filling the rest of the region.
  template <class F>
  void scroll_area_fill(std::string_view id, F&& body) {
    begin_scroll_area(id, -1);
    body(*this);
    end_scroll_area();
  }
  // A drop-down: `id` empty takes the identity from `caption`; `selected_text` shows when closed.
  // `body` draws the entries (selectables) while it is open.
  template <class F>
  bool combo(std::string_view caption, std::string_view id, std::string_view selected_text, float width, F&& body) {
    bool open = begin_combo(caption, id, selected_text, width);
    if (open) {
      body(*this);
      end_combo();
    }
    return open;
  }

  float available_width() const;
  // The modifier keys held this frame (a click with Ctrl held adds to a selection).
  Modifiers modifiers() const;

  // Text.
  void label(std::string_view text);
  void heading(std::string_view text);
  void weak(std::string_view text);
  void colored(Color32 color, std::string_view text);
  void separator();
  void add_space(float points);

  // Controls.
  Response button(std::string_view text, const ButtonStyle& style = {});
  Response checkbox(std::string_view text, bool& value);
  Response radio(std::string_view text, bool selected);
  template <class T>
  Response radio_value(T& current, const T& value, std::string_view text) {
    Response r = radio(text, current == value);
    if (r.clicked && !(current == value)) {
      current = value;
      r.changed = true;
    }
    return r;
  }
  Response selectable(std::string_view text, bool selected);
  template <class T>
  Response selectable_value(T& current, const T& value, std::string_view text) {
    Response r = selectable(text, current == value);
    if (r.clicked && !(current == value)) {
      current = value;
      r.changed = true;
    }
    return r;
  }
  // Shows `text` while the last widget is hovered.
  void tooltip(std::string_view text);
  bool last_hovered() const;
  // Where the last widget or container was drawn.
  Rect last_rect() const;

  // A slider over an f64 through f32; what it sets is clamped and snapped (see Settle).
  Response slider(std::string_view id, double& value, double min, double max, const SliderOptions& options = {});
  Response slider(std::string_view id, float& value, float min, float max, const SliderOptions& options = {}) {
    double v = value;
    Response r = slider(id, v, min, max, options);
    value = static_cast<float>(v);
    return r;
  }
  // Integer sliders saturate at the bounds of the range and of the type; the range is at most
  // +-2^62 (Dear ImGui's limit for 64-bit sliders). A value left unsettled is left as it was,
  // also one beyond what an i64 holds.
  template <class T>
  requires std::is_integral_v<T> Response slider_int(std::string_view id, T& value, T min, T max,
                                                     Settle settle = Settle::OnInput) {
    std::int64_t v = saturate<std::int64_t>(value);
    Response r = slider_i64(id, v, saturate<std::int64_t>(min), saturate<std::int64_t>(max), settle);
    if (r.changed || settle == Settle::EveryDraw) value = saturate<T>(v);
    return r;
  }
  Response drag(std::string_view id, double& value, const DragOptions& options = {});
  Response drag(std::string_view id, float& value, const DragOptions& options = {}) {
    double v = value;
    Response r = drag(id, v, options);
    value = static_cast<float>(v);
    return r;
  }
  // Whole-number drag value: no decimals, range [min, max], saturating.
  Response drag_u64(std::string_view id, std::uint64_t& value, double speed = 0.25, std::uint64_t min = 0,
                    std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

  void progress_bar(float fraction, std::string_view overlay = {});

  // A rectangle of the available width and `height`, sensing hover and presses.
  Painter painter(float height);

  // Scopes behind the templates above (pair each begin with its end).
  bool begin_window(std::string_view title, const WindowOptions& options);
  void begin_top_panel(std::string_view id);
  void end_window();
  void begin_row();
  void end_row();
  void begin_centered();
  void end_centered();
  void begin_id_scope(std::string_view key);
  void end_id_scope();
  void begin_frame_group(Vec2 size);
  void end_frame_group();
  void begin_disabled(bool disabled);
  void end_disabled();
  bool begin_collapsing(std::string_view text, std::string_view id);
  void end_collapsing();
  void begin_scroll_area(std::string_view id, float max_height);
  void end_scroll_area();
  bool begin_combo(std::string_view caption, std::string_view id, std::string_view selected_text, float width);
  void end_combo();

 private:
  template <class To, class From>
  static To saturate(From v) {
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
  }
  Response slider_i64(std::string_view id, std::int64_t& value, std::int64_t min, std::int64_t max, Settle settle);

  Context* context_;
};

}  // namespace gui
