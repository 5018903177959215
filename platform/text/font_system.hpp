#pragma once
// The shaping side of the text layer: the font database, the locale text is shaped for, and a
// cache of shaped words (single-font, single-direction runs, in font units) that the caller
// ages once a frame with trim_cache().
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/font_database.hpp"

namespace text {

// One glyph of a shaped word, in font units, in logical order.
struct ShapedGlyph {
  std::uint16_t glyph_id = 0;
  std::uint32_t cluster = 0;  // byte offset of the glyph's cluster in the word
  std::int32_t x_advance = 0;
  std::int32_t x_offset = 0;
  std::int32_t y_offset = 0;  // up
  friend bool operator==(const ShapedGlyph&, const ShapedGlyph&) = default;
};

namespace detail {
struct FontSystemImpl;
}

class FontSystem {
 public:
  // An empty database and the user's locale.
  FontSystem();
  FontSystem(std::string locale, FontDatabase database);
  ~FontSystem();
  FontSystem(FontSystem&&) noexcept;
  FontSystem& operator=(FontSystem&&) noexcept;

  const std::string& locale() const;
  FontDatabase& db();
  const FontDatabase& db() const;

  // Shapes text in the face, right to left when `rtl`; served from the cache when the same text
  // was shaped before. HarfBuzz sees it in runs of at most 4 KiB, cut before a cluster it marks
  // safe to break, and where the Stream-Safe Text Format (UAX #15) puts a CGJ (a run of more than
  // 30 non-starters): marks past those keep their base's cluster, unattached to it. The reference
  // stays valid until the next trim_cache().
  const std::vector<ShapedGlyph>& shape_word(FaceId face, std::string_view text, bool rtl);

  std::size_t cache_len() const;
  std::uint64_t cache_age() const;
  // Drops every cached word whose last use is more than two ages old, then ages the cache.
  void trim_cache();

  detail::FontSystemImpl& impl() { return *impl_; }

 private:
  std::unique_ptr<detail::FontSystemImpl> impl_;
};

}  // namespace text
