#pragma once
// One GUI context per window: its own widget state and input; no settings file. Contexts with
// the same font options and scale share one font atlas. All contexts are used from one thread
// at a time (Dear ImGui keeps its current context in one global).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/color.hpp"
#include "gui/font.hpp"
#include "gui/input.hpp"
#include "gui/output.hpp"
#include "gui/visuals.hpp"
#include "quorvel_utils/result.hpp"

namespace gui {

class Ui;
class GlyphMap;

// A window the last frame drew (a scroll area or frame group is a child window of its own).
struct WindowInfo {
  std::string name;  // as the library knows it: the title, "###" and the id if one was given
  bool child = false;
  Rect rect;          // display space
  Rect region;        // where content goes: the window less its padding, title bar and scroll bars
  Vec2 content_size;  // what the content took; more than the region is scrolled or cut off
};

struct ContextOptions {
  FontOptions fonts;
  float display_width = 1280;  // logical pixels
  float display_height = 720;
  float scale = 1;  // framebuffer pixels per logical pixel
  // Arrow keys move between widgets, Space activates, Escape backs out (off: keys reach only
  // a number box being typed into).
  bool keyboard_navigation = false;
  // Collapsible sections start open, so one frame draws every row (a check of what a whole
  // page draws).
  bool sections_open = false;
};

class Context {
 public:
  static quorvel_utils::Result<Context, FontError> create(const ContextOptions& options = {});

  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  ~Context();

  void set_display_size(float width, float height);
  // Moves to the fonts of the new scale (built unless another context shares them; the atlas
  // version changes), at the next begin_frame when called mid-frame. Glyphs are rasterised at
  // most at scale 4, scales are taken up to 64.
  void set_scale(float scale);
  float scale() const;

  // Events are applied at the next begin_frame; a press and release of one button or key within
  // a frame are spread over successive frames so no click is lost. A held key's repeats, the
  // taps of a letter or digit (without Ctrl, Alt or Super) and the characters typed reach the
  // next frame or the one after, however many came; only taps of keys widgets act on
  // (Backspace, arrows, Enter) take two frames each.
  void feed(const InputEvent& event);

  void begin_frame(double dt_seconds);
  bool in_frame() const;
  // The widgets of the frame in progress (between begin_frame and end_frame).
  Ui& ui();
  const FrameOutput& end_frame();
  const FrameOutput& last_output() const;

  const FontAtlas& font_atlas() const;
  // The fonts the context's font set refused, in the order they were tried, each logged as a
  // warning too; the set was built with the next font instead.
  const std::vector<FontError>& font_refusals() const;

  // Which theme is in effect: the preferred one, or with ThemePreference::System the system's
  // theme, or the fallback while the system's is unknown.
  void set_theme_preference(ThemePreference preference);
  ThemePreference theme_preference() const;
  void set_system_theme(Theme theme);
  void clear_system_theme();
  void set_fallback_theme(Theme theme);
  Theme theme() const;
  const Visuals& visuals(Theme theme) const;
  // Takes effect from the next begin_frame.
  void set_visuals(Theme theme, const Visuals& visuals);

  // `utf8` as the atlas draws it (see label_map.hpp).
  std::string map_label(std::string_view utf8) const;
  const GlyphMap& glyph_map() const;
  // Whether the atlas has a glyph of its own (not the fallback) for `atlas_code_point`.
  bool has_glyph(char32_t atlas_code_point) const;
  // From now on every text the widgets and painters draw is appended to `log` as given, before
  // it is mapped for the atlas; null stops it. The log must outlive its use.
  void set_text_log(std::vector<std::string>* log);

  // Whether the GUI took the pointer or keyboard this frame (the game should ignore them then):
  // a widget held or typed into, as the frame began.
  bool wants_pointer() const;
  bool wants_keyboard() const;
  // A text or number field is being typed into.
  bool wants_text_input() const;

  // The windows the last frame drew, in the library's order; those hidden while they measure
  // their content on their first frame are left out.
  std::vector<WindowInfo> windows() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit Context(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace gui
