#pragma once
// A font system over the built-in font and DejaVu, and readers of laid-out lines.
#include <string>
#include <string_view>
#include <vector>

#include "fonts.hpp"
#include "text/buffer.hpp"
#include "text/font_system.hpp"

namespace text::testing {

inline FontSystem make_fonts() {
  FontDatabase db;
  db.add_font_data(default_font_bytes());
  for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf"}) db.add_font_data(dejavu(file));
  return FontSystem("en-US", std::move(db));
}

inline Attrs mono() {
  Attrs a;
  a.family = Family::named(std::string(kDefaultFontFamily));
  return a;
}

inline Attrs sans() {
  Attrs a;
  a.family = Family::named("DejaVu Sans");
  return a;
}

// The clusters' text in visual order.
inline std::string visual_text(const LayoutRun& run, std::string_view text) {
  std::string out;
  std::uint32_t last_start = UINT32_MAX;
  for (const LayoutGlyph& g : run.glyphs) {
    if (g.start == last_start) continue;  // several glyphs of one cluster
    last_start = g.start;
    out += text.substr(g.start, g.end - g.start);
  }
  return out;
}

// Each line's text in logical order (from its first to its last byte), joined by "|".
inline std::string line_texts(const Buffer& buffer) {
  std::string out;
  for (const LayoutRun& run : buffer.layout_runs()) {
    if (!out.empty() || &run != buffer.layout_runs().data()) out += '|';
    std::size_t lo = SIZE_MAX, hi = 0;
    for (const LayoutGlyph& g : run.glyphs) {
      lo = std::min<std::size_t>(lo, g.start);
      hi = std::max<std::size_t>(hi, g.end);
    }
    if (lo < hi) out += buffer.text().substr(lo, hi - lo);
  }
  return out;
}

// The width of the text on one unwrapped line.
inline float width_of(FontSystem& fonts, std::string_view text, const Attrs& attrs, Metrics metrics) {
  Buffer b(metrics);
  b.set_wrap(Wrap::None);
  b.set_text(text, attrs);
  b.layout(fonts);
  return b.layout_runs().empty() ? 0.0f : b.layout_runs()[0].line_w;
}

}  // namespace text::testing
