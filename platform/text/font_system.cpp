#include "text/font_system.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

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

namespace {

// A run reaches HarfBuzz with at most this many bytes: its buffer stays small whatever the word.
constexpr std::size_t kMaxRun = 4096;
// A long run is cut at a cluster HarfBuzz says is safe to break before, no later than this many
// bytes before the run's end, where lookups cut short by the end may still have changed it.
constexpr std::size_t kRunMargin = 512;
// Bytes of context either side of a run: five characters of four bytes, and room to spare.
constexpr std::size_t kContext = 32;

// The cuts of the Stream-Safe Text Format (UAX #15): where a COMBINING GRAPHEME JOINER goes, before
// a character whose NFKD decomposition would take a sequence of non-starters past 30. A mark
// after a CGJ still attaches to the base before it, so the cut itself ends the run HarfBuzz sees.
void stream_safe_cuts(std::string_view text, std::vector<std::size_t>& cuts) {
  cuts.clear();
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
  if (U_FAILURE(status) || !nfkd) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t count = 0;  // non-starters in a row
  UChar decomposition[64];
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    UChar32 c = 0;
    std::int32_t n = 0;  // ICU reads in 32 bits: a window of one character, whatever the word
    U8_NEXT(bytes + i, n, static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - i)), c);
    i += std::size_t(n);
    if (c < 0x80) {  // ASCII, and ill-formed bytes (U+FFFD to the shaper): starters
      count = 0;
      continue;
    }
    status = U_ZERO_ERROR;
    n = unorm2_getDecomposition(nfkd, c, decomposition, 64, &status);
    std::size_t total = 1, leading = 0, trailing = 0;
    bool starter = u_getCombiningClass(c) == 0;
    if (U_SUCCESS(status) && n >= 0) {
      total = 0;
      starter = false;
      for (std::int32_t k = 0; k < n;) {
        UChar32 d = 0;
        U16_NEXT(decomposition, k, n, d);
        ++total;
        if (u_getCombiningClass(d) == 0) {
          starter = true;
          trailing = 0;
        } else {
          ++trailing;
          if (!starter) ++leading;
        }
      }
    } else if (!starter) {
      leading = trailing = 1;
    }
    if (count + leading > 30) {
      cuts.push_back(at);
      count = 0;
    }
    count = starter ? trailing : count + total;
  }
}

// Bytes [from, to) of `text` shaped by HarfBuzz (the rest of the text its context), appended to
// `out` in logical order; false when the font is gone.
void shape_run(hb_font_t* font, hb_buffer_t* buffer, hb_language_t language, std::string_view text,
               std::size_t from, std::size_t to, bool rtl, std::vector<ShapedGlyph>& out,
               std::vector<std::uint8_t>* unsafe) {
  // HarfBuzz reads five characters of context on either side, in 32-bit counts: it is given a
  // window of the text, its clusters moved back to the word's bytes.
  std::size_t begin = from - std::min<std::size_t>(from, kContext), end = std::min(text.size(), to + kContext);
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  hb_buffer_clear_contents(buffer);
  hb_buffer_add_utf8(buffer, text.data() + begin, static_cast<int>(end - begin), static_cast<unsigned>(from - begin),
                     static_cast<int>(to - from));
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_language(buffer, language);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
  for (unsigned k = 0; k < count; ++k) {
    // HarfBuzz gives right-to-left runs in visual order; the buffer works in logical order.
    const unsigned i = rtl ? count - 1 - k : k;
    out.push_back({static_cast<std::uint16_t>(info[i].codepoint), static_cast<std::uint32_t>(begin + info[i].cluster),
                   pos[i].x_advance,
                   pos[i].x_offset, pos[i].y_offset});
    if (unsafe) {
      unsafe->push_back((hb_glyph_info_get_glyph_flags(&info[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0);
    }
  }
}

}  // namespace

namespace detail {

void shape_runs(FontSystemImpl& fs, FaceId face, std::string_view text, bool rtl,
                const std::function<void(std::span<const ShapedGlyph>)>& sink) {
  // Clusters are 32-bit: a word of 4 GiB or more has no glyphs (the buffer refuses such texts).
  hb_font_t* font = fs.database.hb_font(face);
  if (!font || text.empty() || text.size() > UINT32_MAX) return;
  std::vector<std::size_t>& cuts = fs.cuts;
  stream_safe_cuts(text, cuts);
  cuts.push_back(text.size());
  std::vector<ShapedGlyph>& chunk = fs.chunk;
  std::vector<std::uint8_t>& unsafe = fs.unsafe;
  std::size_t from = 0;
  bool continues = false;  // the run starts inside a cluster begun before it
  bool any_kept = false;
  std::uint32_t last_cluster = 0;
  for (const std::size_t segment_end : cuts) {
    while (from < segment_end) {
      std::size_t to = segment_end;
      if (to - from > kMaxRun) {
        to = from + kMaxRun;
        while (to > from + 1 && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) --to;
      }
      chunk.clear();
      unsafe.clear();
      shape_run(font, fs.hb_buffer, fs.language, text, from, to, rtl, chunk, &unsafe);
      std::size_t keep = chunk.size();
      std::size_t next = to;
      if (to < segment_end) {
        // Keep the clusters before the last safe break short of the margin, and shape the rest
        // again with what follows; failing a safe break, any cluster edge; failing one, all of
        // it, the next run continuing its last cluster.
        std::size_t safe = 0, any = 0, late = 0;
        for (std::size_t g = chunk.size(); g-- > 1;) {
          if (chunk[g].cluster <= chunk[g - 1].cluster) continue;  // not a cluster's first glyph
          if (chunk[g].cluster + kRunMargin > to) {
            if (late == 0) late = g;
          } else if (!unsafe[g]) {
            safe = g;
            break;
          } else if (any == 0) {
            any = g;
          }
        }
        if (const std::size_t edge = safe ? safe : any ? any : late; edge > 0) {
          keep = edge;
          next = chunk[edge].cluster;
        }
      }
      const std::uint32_t merged = any_kept ? last_cluster : 0;
      const std::uint32_t first_cluster = chunk.empty() ? 0 : chunk[0].cluster;
      for (std::size_t g = 0; g < keep; ++g) {
        if (continues && chunk[g].cluster == first_cluster) chunk[g].cluster = merged;
      }
      if (keep > 0) {
        any_kept = true;
        last_cluster = chunk[keep - 1].cluster;
        sink(std::span<const ShapedGlyph>(chunk.data(), keep));
      }
      continues = next == to && to < text.size();
      from = next;
    }
  }
}

}  // namespace detail

const std::vector<ShapedGlyph>& FontSystem::shape_word(FaceId face, std::string_view text, bool rtl) {
  auto& words = impl_->words;
  auto it = words.find(detail::WordKeyView{face.value, rtl, text});
  if (it != words.end()) {
    it->second.age = impl_->age;
    return it->second.glyphs;
  }
  detail::CachedWord word;
  word.age = impl_->age;
  if (impl_->database.hb_font(face) && !text.empty() && text.size() <= UINT32_MAX) {
    word.glyphs.reserve(text.size());  // about one glyph per byte in most scripts
  }
  detail::shape_runs(*impl_, face, text, rtl, [&word](std::span<const ShapedGlyph> run) {
    word.glyphs.insert(word.glyphs.end(), run.begin(), run.end());
  });
  if (word.glyphs.capacity() > 2 * word.glyphs.size()) word.glyphs.shrink_to_fit();
  return words.emplace(detail::WordKey{face.value, rtl, std::string(text)}, std::move(word)).first->second.glyphs;
}

void FontSystem::trim_cache() {
  const std::uint64_t age = impl_->age;
  std::erase_if(impl_->words, [age](const auto& entry) { return entry.second.age + 2 < age; });
  impl_->age += 1;
}

}  // namespace text
