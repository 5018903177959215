#pragma once
// Inside of a context, shared by the package's sources.
#include <imgui.h>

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

namespace gui {

struct Context::Impl {
  ImGuiContext* imgui = nullptr;
  std::unique_ptr<ImFontAtlas> atlas;
  FontOptions fonts;
  float scale = 1;
  float display_width = 0;
  float display_height = 0;

  // Font files stay mapped while the atlas may be rebuilt from them.
  struct MappedFile {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept : data(std::exchange(other.data, nullptr)), size(other.size) {}
    MappedFile& operator=(MappedFile&& other) noexcept {
      std::swap(data, other.data);
      std::swap(size, other.size);
      return *this;
    }
    ~MappedFile();
  };
  std::vector<MappedFile> font_files;
  GlyphMap glyphs;
  ImVector<ImWchar> text_ranges;  // alive while the atlas may be rebuilt
  ImFont* body_font = nullptr;
  ImFont* heading_font = nullptr;
  ImFont* small_font = nullptr;
  FontAtlas atlas_pixels;
  std::uint64_t next_atlas_version = 1;

  std::deque<InputEvent> pending;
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
  enum class Layout : std::uint8_t { Column, RowEmpty, Row };
  std::vector<Layout> layouts;
  // Content heights of the capped scroll areas, from their last frame.
  std::unordered_map<ImGuiID, float> scroll_heights;
  struct ScrollScope {
    ImGuiID key;
    bool capped;
  };
  std::vector<ScrollScope> scrolls;
  std::string scratch[2];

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
  void apply_pending_input();
  void rebuild_fonts();
  void copy_output();
};

// Builds the atlas for `impl.fonts` at `impl.scale` (font.cpp).
quorvel_utils::Result<void, FontError> build_fonts(Context::Impl& impl);

}  // namespace gui
