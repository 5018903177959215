#include "text/font_system.hpp"

#include <algorithm>

#include "text/detail/font_system_impl.hpp"
#include "text/locale.hpp"

namespace text {

namespace detail {

FontSystemImpl::~FontSystemImpl() {
  if (hb_buffer) hb_buffer_destroy(hb_buffer);
  if (bidi) ubidi_close(bidi);
  if (line_breaks) ubrk_close(line_breaks);
  if (graphemes) ubrk_close(graphemes);
}

}  // namespace detail

FontSystem::FontSystem() : FontSystem(user_locale(), FontDatabase{}) {}

FontSystem::FontSystem(std::string locale, FontDatabase database) : impl_(std::make_unique<detail::FontSystemImpl>()) {
  impl_->locale = std::move(locale);
  impl_->database = std::move(database);
  impl_->language = hb_language_from_string(impl_->locale.c_str(), -1);
  impl_->hb_buffer = hb_buffer_create();
  impl_->bidi = ubidi_open();
  UErrorCode status = U_ZERO_ERROR;
  impl_->line_breaks = ubrk_open(UBRK_LINE, impl_->locale.c_str(), nullptr, 0, &status);
  if (U_FAILURE(status)) impl_->line_breaks = nullptr;
  status = U_ZERO_ERROR;
  impl_->graphemes = ubrk_open(UBRK_CHARACTER, impl_->locale.c_str(), nullptr, 0, &status);
  if (U_FAILURE(status)) impl_->graphemes = nullptr;
}

FontSystem::~FontSystem() = default;
FontSystem::FontSystem(FontSystem&&) noexcept = default;
FontSystem& FontSystem::operator=(FontSystem&&) noexcept = default;

const std::string& FontSystem::locale() const { return impl_->locale; }
FontDatabase& FontSystem::db() { return impl_->database; }
const FontDatabase& FontSystem::db() const { return impl_->database; }
std::size_t FontSystem::cache_len() const { return impl_->words.size(); }
std::uint64_t FontSystem::cache_age() const { return impl_->age; }

const std::vector<ShapedGlyph>& FontSystem::shape_word(FaceId face, std::string_view text, bool rtl) {
  auto& words = impl_->words;
  auto it = words.find(detail::WordKeyView{face.value, rtl, text});
  if (it != words.end()) {
    it->second.age = impl_->age;
    return it->second.glyphs;
  }
  detail::CachedWord word;
  word.age = impl_->age;
  if (hb_font_t* font = impl_->database.hb_font(face); font && !text.empty()) {
    hb_buffer_t* buffer = impl_->hb_buffer;
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_language(buffer, impl_->language);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    word.glyphs.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      word.glyphs[i] = {static_cast<std::uint16_t>(info[i].codepoint), info[i].cluster, pos[i].x_advance,
                        pos[i].x_offset, pos[i].y_offset};
    }
    // HarfBuzz gives right-to-left runs in visual order; the buffer works in logical order.
    if (rtl) std::reverse(word.glyphs.begin(), word.glyphs.end());
  }
  return words.emplace(detail::WordKey{face.value, rtl, std::string(text)}, std::move(word)).first->second.glyphs;
}

void FontSystem::trim_cache() {
  const std::uint64_t age = impl_->age;
  std::erase_if(impl_->words, [age](const auto& entry) { return entry.second.age + 2 < age; });
  impl_->age += 1;
}

}  // namespace text
