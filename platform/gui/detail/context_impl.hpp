#pragma once
// Inside of a context, shared by the package's sources.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/context.hpp"
#include "gui/label_map.hpp"
#include "gui/visuals.hpp"
#include "gui/ui.hpp"
#include "gui/detail/font_set.hpp"

namespace gui {

// Framebuffer scales above this are taken as this.
inline constexpr float kMaxScale = 64;
// Glyphs are rasterised at the framebuffer scale up to 4 (an atlas of 2048 x 4096); above it
// they are drawn enlarged, since Dear ImGui's FreeType builder fails on much larger atlases.
inline float font_scale(float scale) { return scale < 4 ? scale : 4.0f; }

struct Context::Impl {
  ImGuiContext* imgui = nullptr;
  FontOptions fonts;
  float scale = 1;
  float display_width = 0;
  float display_height = 0;
  std::shared_ptr<FontSet> font_set;

  std::deque<InputEvent> pending;
  static constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::Count);
  // Quiet keys pressed and released within the last frame: released as the next one begins.
  std::array<bool, kKeyCount> release_next{};
  bool in_frame = false;
  bool fonts_dirty = false;
  FrameOutput output;
  // Draw lists whose colours are already premultiplied (the fill windows).
  std::vector<const ImDrawList*> premultiplied_lists;
  Ui ui;

  Visuals visuals[2] = {Visuals::dark(), Visuals::light()};
  ThemePreference preference = ThemePreference::System;
  bool has_system_theme = false;
  Theme system_theme = Theme::Dark;
  Theme fallback_theme = Theme::Dark;

  // Layout scopes of the frame being built, innermost last: a column, or a row whose next item
  // is its first or follows another.
  enum class Layout : std::uint8_t { Column, Centered, RowEmpty, Row };
  std::vector<Layout> layouts;
  // Content heights of the capped scroll areas, from their last frame.
  std::unordered_map<ImGuiID, float> scroll_heights;
  struct ScrollScope {
    ImGuiID key;
    bool capped;
  };
  std::vector<ScrollScope> scrolls;
  std::string scratch[2];
  std::vector<std::string>* text_log = nullptr;  // see Context::set_text_log
  bool sections_open = false;
  // Tells apart the frame groups of one window within a frame.
  unsigned group_serial = 0;
  // How far down the top panels drawn so far this frame reach; windows stay below.
  float top_reserved = 0;

  Theme theme() const {
    switch (preference) {
      case ThemePreference::Dark: return Theme::Dark;
      case ThemePreference::Light: return Theme::Light;
      case ThemePreference::System: break;
    }
    return has_system_theme ? system_theme : fallback_theme;
  }
  const Visuals& current_visuals() const { return visuals[static_cast<int>(theme())]; }
  void apply_visuals();

  explicit Impl(Context& owner) : ui(owner) {}
  ~Impl();

  // Makes this the current Dear ImGui context; every entry point calls it first.
  void activate() const { ImGui::SetCurrentContext(imgui); }
  const GlyphMap& glyphs() const { return font_set->glyphs; }
  // Every text drawn goes through here, so the log sees what the atlas is asked for.
  std::string_view map_text(std::string_view text, std::string& local) const {
    if (text_log != nullptr) text_log->emplace_back(text);
    return glyphs().map(text, local);
  }
  void apply_pending_input();
  void rebuild_fonts();
  void copy_output();
};

// Switches the context to the font set of its options and scale (font.cpp).
quorvel_utils::Result<void, FontError> use_fonts(Context::Impl& impl);

}  // namespace gui
