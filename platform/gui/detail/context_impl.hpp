#pragma once
// Inside of a context, shared by the package's sources.
#include <imgui.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/context.hpp"
#include "gui/ui.hpp"

namespace gui {

struct Context::Impl {
  ImGuiContext* imgui = nullptr;
  std::unique_ptr<ImFontAtlas> atlas;
  FontOptions fonts;
  float scale = 1;
  float display_width = 0;
  float display_height = 0;

  // Font files stay loaded while the atlas may be rebuilt from them.
  std::vector<std::vector<unsigned char>> font_files;
  // Emoji (UTF-8, as given) to the code point the atlas draws it as.
  std::unordered_map<std::string, char32_t> emoji_glyphs;
  FontAtlas atlas_pixels;
  std::uint64_t next_atlas_version = 1;

  std::deque<InputEvent> pending;
  bool in_frame = false;
  FrameOutput output;
  // Draw lists whose colours are already premultiplied (the fill windows).
  std::vector<const ImDrawList*> premultiplied_lists;
  Ui ui;

  explicit Impl(Context& owner) : ui(owner) {}
  ~Impl();

  // Makes this the current Dear ImGui context; every entry point calls it first.
  void activate() const { ImGui::SetCurrentContext(imgui); }
  void apply_pending_input();
  void copy_output();
};

// Builds the atlas for `impl.fonts` at `impl.scale` (font.cpp).
quorvel_utils::Result<void, FontError> build_fonts(Context::Impl& impl);

}  // namespace gui
