// Any text (broken UTF-8, controls, mixed directions) through the text buffer: split into up
// to four spans of different sizes and laid out in every wrap mode and alignment the first
// bytes pick, never a crash, a hang or a glyph outside its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "text/buffer.hpp"
#include "text/default_font.hpp"
#include "text/font_system.hpp"

namespace {

text::FontSystem& fonts() {
  static text::FontSystem* system = [] {
    text::FontDatabase db;
    auto font = text::default_font();
    db.add_font_data(std::make_shared<const std::vector<std::uint8_t>>(font.begin(), font.end()));
    return new text::FontSystem("en-US", std::move(db));
  }();
  return *system;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0];
  const float width = float(data[1] | (data[2] << 8)) / 16.0f;
  std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);

  std::vector<std::pair<std::string_view, text::Attrs>> spans;
  for (int i = 0; i < 4 && !rest.empty(); ++i) {
    const std::size_t cut = i == 3 ? rest.npos : rest.find('\x01');
    text::Attrs attrs;
    attrs.family = text::Family::named(std::string(text::kDefaultFontFamily));
    if (i % 2) attrs.metrics = text::Metrics{float(4 + 7 * i), float(6 + 9 * i)};
    attrs.metadata = std::size_t(i);
    spans.emplace_back(rest.substr(0, cut), attrs);
    rest = cut == rest.npos ? std::string_view{} : rest.substr(cut + 1);
  }

  text::Buffer buffer({12.0f, 14.0f});
  buffer.set_wrap(text::Wrap(mode & 3));
  buffer.set_size(mode & 4 ? std::optional<float>(width) : std::nullopt,
                  mode & 8 ? std::optional<float>(width * 2.0f) : std::nullopt);
  buffer.set_rich_text(spans, text::Attrs{});
  buffer.set_align(text::Align((mode >> 4) & 3));
  buffer.layout(fonts());
  buffer.set_size(width / 2.0f + 1.0f, std::nullopt);
  buffer.layout(fonts());
  for (const text::LayoutRun& run : buffer.layout_runs()) {
    for (const text::LayoutGlyph& g : run.glyphs) {
      if (g.start > g.end || g.end > buffer.text().size()) std::abort();
      (void)g.physical({0.0f, 0.0f}, 1.5f);
    }
  }
  fonts().trim_cache();
  return 0;
}
