// Font bytes through the font check, the database, shaping and layout, and the rasteriser: any
// bytes end in a refusal or in laid-out, rasterised glyphs, never a crash, a hang or a read out
// of bounds.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "text/buffer.hpp"
#include "text/font_check.hpp"
#include "text/font_system.hpp"
#include "text/rasterizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto checked = text::check_face(bytes);
  (void)(checked.is_err() ? checked.error().display_format() : std::string{});

  text::FontDatabase db;
  auto ids = db.add_font_data(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
  if (ids.empty() || ids.size() > 8) return 0;
  text::FontSystem fonts("en-US", std::move(db));
  text::Rasterizer rasterizer;
  int rendered = 0;
  for (text::FaceId id : ids) {
    text::Attrs attrs;
    attrs.family = text::Family::named(fonts.db().face(id)->family);
    text::Buffer buffer({12.0f, 14.0f});
    buffer.set_size(40.0f, 30.0f);
    buffer.set_text("Ta fi\xCC\x81 \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 1-2\nx", attrs);
    for (text::Wrap wrap : {text::Wrap::WordOrGlyph, text::Wrap::Glyph}) {
      buffer.set_wrap(wrap);
      buffer.layout(fonts);
    }
    for (const text::LayoutRun& run : buffer.layout_runs()) {
      for (const text::LayoutGlyph& g : run.glyphs) {
        if (rendered++ > 12) break;
        text::PhysicalGlyph p = g.physical({0.0f, 0.0f}, 1.0f);
        p.key.flags = rendered % 2 ? text::kFakeItalic : 0;
        (void)rasterizer.render(fonts.db(), p.key);
      }
    }
  }
  return 0;
}
