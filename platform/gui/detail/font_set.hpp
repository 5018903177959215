#pragma once
// The fonts of a context: one atlas per font options and scale, shared by every context that
// asks for the same (a second window's context then costs no font build).
#include <imgui.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gui/font.hpp"
#include "gui/label_map.hpp"
#include "gui/output.hpp"
#include "quorvel_utils/result.hpp"

namespace gui {

struct FontSet {
  FontOptions options;
  float scale = 1;
  ImFontAtlas atlas;
  std::string text_font;  // the bytes of the text font the atlas was given; it keeps pointing at them
  std::vector<FontError> refused;
  ImVector<ImWchar> text_ranges;  // the atlas keeps pointing at them
  GlyphMap glyphs;
  ImFont* body = nullptr;
  ImFont* heading = nullptr;
  ImFont* small = nullptr;
  FontAtlas pixels;

  FontSet() = default;
  FontSet(const FontSet&) = delete;
  FontSet& operator=(const FontSet&) = delete;
  // Each context's frame locks the shared atlas; the last one may go mid-frame.
  ~FontSet() { atlas.Locked = false; }
};

// The font set for `options` at `scale`, built on first request, shared while anyone holds it.
quorvel_utils::Result<std::shared_ptr<FontSet>, FontError> shared_font_set(const FontOptions& options, float scale);

}  // namespace gui
