/*
 * Turns styled UTF-8 text into positioned glyph runs in four stages: shaping into font units,
 * measuring at a font size, breaking into lines, and placing with alignment and bidirectional
 * order. Setters raise the dirty flag of the earliest stage they affect; layout() runs the stages
 * in order, and each of the first three marks the next one dirty. Runs hold no finished glyphs:
 * they point back into the buffer's paragraphs, spans and pieces, and an iterator builds a glyph
 * when it is read. Copies and moves must therefore repoint the runs.
 */
#include "text/buffer.hpp"

#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <stdexcept>

#include "quorvel_utils/log.hpp"
#include "text/detail/font_system_impl.hpp"

namespace text {

namespace {

// One code point of possibly broken UTF-8: (code point, bytes); a bad byte reads as U+FFFD.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
  // four bytes. E2 82 AC gives 2, then 0x82, then 0x20AC.
  char32_t cp = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Two-byte overlong forms need no test here, since lead bytes below 0xC2 were already turned
  // down.
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, n};
}

// A cheap filter in front of the bidi algorithm: a paragraph without a hit skips the UTF-16
// conversion altogether. A false hit costs time but not correctness, so the ranges may be
// generous. The single values are right-to-left marks and controls.
bool may_be_rtl(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || c == 0x200F || c == 0x202B || c == 0x202E || c == 0x2067 ||
         (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

// Bytes after which a hard line break ends, or 0.
std::size_t line_break_at(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  // CR LF counts as one break of two bytes; taken singly, the pair would add an empty paragraph.
  if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\x85') return 2;
  if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) return 3;
  return 0;
}

bool is_space(std::string_view s, std::size_t i) {
  if (s[i] == ' ' || s[i] == '\t') return true;
  return s.substr(i, 3) == "\xE3\x80\x80";  // ideographic space
}

// Letters, digits and spaces, with , . : ; only between a letter or digit and a space or the
// end: text whose only line-break opportunities follow spaces (checked against ICU).
bool plain_ascii(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word || c == ' ') continue;
    if (c != ',' && c != '.' && c != ':' && c != ';') return false;
    const char before = i > 0 ? s[i - 1] : ' ';
    const bool after_word = before != ' ' && before != ',' && before != '.' && before != ':' && before != ';';
    if (!after_word || (i + 1 < s.size() && s[i + 1] != ' ')) return false;
  }
  return true;
}

// Fills `out` with ascending byte offsets, from 0 to the text's size, so neighbouring entries
// enclose one word with its trailing spaces: "ab  cd" gives 0, 4, 6. An empty text gives the lone
// 0, hence no word. Without a line break iterator, all text takes the rule for spaces.
void word_boundaries(detail::FontSystemImpl& fs, std::string_view t, std::vector<std::size_t>& out) {
  out.clear();
  out.push_back(0);
  if (t.empty()) return;
  if (plain_ascii(t) || !fs.line_breaks) {
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (t[i - 1] == ' ' && t[i] != ' ') out.push_back(i);
    }
    out.push_back(t.size());
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, t.data(), static_cast<int64_t>(t.size()), &status);
  ubrk_setUText(fs.line_breaks, &ut, &status);
  if (U_SUCCESS(status)) {
    for (int32_t b = ubrk_next(fs.line_breaks); b != UBRK_DONE; b = ubrk_next(fs.line_breaks)) {
      // Keeping the offsets strictly ascending means that no word is empty.
      if (std::size_t(b) > out.back() && std::size_t(b) <= t.size()) out.push_back(std::size_t(b));
    }
  }
  utext_close(&ut);
  // Also covers an ICU failure: the whole paragraph then becomes a single word.
  if (out.back() != t.size()) out.push_back(t.size());
}

// Embedding levels per byte of the paragraph; false when all are 0 (nothing right to left).
bool bidi_levels(detail::FontSystemImpl& fs, std::string_view t, std::vector<std::uint8_t>& levels, bool& rtl) {
  rtl = false;
  bool any = false;
  for (std::size_t i = 0; i < t.size();) {
    auto [cp, n] = decode(t, i);
    if (may_be_rtl(cp)) {
      any = true;
      break;
    }
    i += n;
  }
  if (!any || !fs.bidi) return false;

  fs.utf16.clear();
  fs.utf16_to_byte.clear();
  for (std::size_t i = 0; i < t.size();) {
    auto [cp, n] = decode(t, i);
    if (cp >= 0x10000) {
      // A surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives D83D and DE00. Both units
      // map to the same byte, keeping the two arrays the same length.
      fs.utf16.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      fs.utf16.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      fs.utf16_to_byte.push_back(std::int32_t(i));
      fs.utf16_to_byte.push_back(std::int32_t(i));
    } else {
      fs.utf16.push_back(char16_t(cp));
      fs.utf16_to_byte.push_back(std::int32_t(i));
    }
    i += n;
  }
  UErrorCode status = U_ZERO_ERROR;
  ubidi_setPara(fs.bidi, reinterpret_cast<const UChar*>(fs.utf16.data()), std::int32_t(fs.utf16.size()),
                UBIDI_DEFAULT_LTR, nullptr, &status);
  if (U_FAILURE(status)) return false;
  const UBiDiLevel* l = ubidi_getLevels(fs.bidi, &status);
  if (U_FAILURE(status) || !l) return false;
  rtl = (ubidi_getParaLevel(fs.bidi) & 1) != 0;
  levels.assign(t.size(), 0);
  for (std::size_t u = 0; u < fs.utf16.size(); ++u) {
    const std::size_t from = std::size_t(fs.utf16_to_byte[u]);
    const std::size_t to = u + 1 < fs.utf16.size() ? std::size_t(fs.utf16_to_byte[u + 1]) : t.size();
    // The first half of a surrogate pair has an empty byte range, so the second half writes the
    // level for all four bytes.
    for (std::size_t b = from; b < to; ++b) levels[b] = l[u];
  }
  return true;
}

// Changes are sorted by glyph index, and each holds until the next. With changes (5, span 2) and
// (9, span 3), glyph 7 finds (9, 3) as the first one past it and steps back to span 2.
std::uint32_t span_of(const Buffer::Paragraph& p, std::uint32_t i) {
  const auto& changes = p.span_changes;
  if (changes.empty() || i < changes.front().first) return p.span;
  auto it =
      std::upper_bound(changes.begin(), changes.end(), i, [](std::uint32_t v, const auto& c) { return v < c.first; });
  return std::prev(it)->second;
}

// `ends` is filled in glyph order by shape(), which is what allows the binary search.
std::uint32_t gap_end(const Buffer::Paragraph& p, std::uint32_t i) {
  auto it =
      std::lower_bound(p.ends.begin(), p.ends.end(), i, [](const auto& e, std::uint32_t v) { return e.first < v; });
  return it != p.ends.end() && it->first == i ? it->second : static_cast<std::uint32_t>(p.end);
}

// Where glyph i's cluster ends before the at-least-one-byte rule: the start of the next glyph
// that starts later, or its piece's end.
std::uint32_t raw_end(const Buffer::Paragraph& p, std::uint32_t i) {
  for (std::uint32_t k = i;; ++k) {
    const Buffer::Glyph& g = p.glyphs[k];
    if (g.gap) return gap_end(p, k);
    if (k + 1 == p.glyphs.size()) return static_cast<std::uint32_t>(p.end);
    if (p.glyphs[k + 1].start > g.start) return p.glyphs[k + 1].start;
  }
}

std::pair<std::int32_t, std::int32_t> offset_of(const Buffer::Paragraph& p, std::uint32_t i) {
  // The flag spares most lookups a search: `offsets` has entries just for glyphs with a nonzero
  // offset.
  if (!p.glyphs[i].offset) return {0, 0};
  auto it = std::lower_bound(p.offsets.begin(), p.offsets.end(), i,
                             [](const Buffer::GlyphOffset& o, std::uint32_t v) { return o.glyph < v; });
  return it != p.offsets.end() && it->glyph == i ? std::pair{it->x, it->y} : std::pair{0, 0};
}

}  // namespace

static_assert(sizeof(Buffer::Glyph) == 12, "a long word keeps one of these per glyph");

// Advances stay in font units and are scaled on use, so a new font size needs no reshaping. Valid
// once measure() has set the spans' scales.
float Buffer::width(const Paragraph& p, std::uint32_t i) const {
  return float(p.glyphs[i].x_advance) * spans_[span_of(p, i)].scale;
}

PhysicalGlyph LayoutGlyph::physical(std::pair<float, float> offset, float scale) const {
  // Glyph offsets are fractions of the font size. The y offset is subtracted because it points up
  // while y grows downwards. Horizontally the fraction goes into the key's bin; vertically it is
  // cut off towards zero.
  const float fx = (x + font_size * x_offset) * scale + offset.first;
  const float fy = (y - font_size * y_offset) * scale + offset.second;
  auto [whole, bin] = subpixel_bin(fx);
  PhysicalGlyph out;
  // The size enters the key as its exact bit pattern, so sizes differing in the last bit make
  // different keys.
  out.key = GlyphKey{face, glyph_id, std::bit_cast<std::uint32_t>(font_size * scale), bin, SubpixelBin::Zero, 0};
  out.x = whole;
  out.y = static_cast<std::int32_t>(std::trunc(fy));
  return out;
}

Buffer::Buffer(Metrics metrics) : metrics_(metrics) { split_paragraphs(); }

Buffer::Buffer(const Buffer& other)
    : metrics_(other.metrics_),
      width_(other.width_),
      height_(other.height_),
      wrap_(other.wrap_),
      text_(other.text_),
      spans_(other.spans_),
      defaults_(other.defaults_),
      default_span_(other.default_span_),
      paragraphs_(other.paragraphs_),
      pieces_(other.pieces_),
      runs_(other.runs_),
      shape_dirty_(other.shape_dirty_),
      measure_dirty_(other.measure_dirty_),
      wrap_dirty_(other.wrap_dirty_),
      place_dirty_(other.place_dirty_),
      refused_(other.refused_),
      counters_(other.counters_) {
  // The copied runs still point into `other`; its base addresses turn those pointers back into
  // offsets.
  rebase_runs(other.text_.data(), other.pieces_.data());
}

Buffer& Buffer::operator=(const Buffer& other) {
  // The copy is complete before this buffer is touched, so running out of memory leaves the old
  // contents in place.
  if (this != &other) *this = Buffer(other);
  return *this;
}

Buffer::Buffer(Buffer&& other) noexcept
    : metrics_(other.metrics_),
      width_(other.width_),
      height_(other.height_),
      wrap_(other.wrap_),
      spans_(std::move(other.spans_)),
      defaults_(std::move(other.defaults_)),
      default_span_(std::move(other.default_span_)),
      paragraphs_(std::move(other.paragraphs_)),
      runs_(std::move(other.runs_)),
      shape_dirty_(other.shape_dirty_),
      measure_dirty_(other.measure_dirty_),
      wrap_dirty_(other.wrap_dirty_),
      place_dirty_(other.place_dirty_),
      refused_(other.refused_),
      counters_(other.counters_) {
  // A short text lives inside the string object, so its views need moving too.
  const char* old_text = other.text_.data();
  const LayoutGlyphs::Piece* old_pieces = other.pieces_.data();
  // Both old addresses must be read before these moves, after which `other` no longer reports
  // them.
  text_ = std::move(other.text_);
  pieces_ = std::move(other.pieces_);
  rebase_runs(old_text, old_pieces);
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    // The move constructor cannot throw, so the object is not left destroyed between these two
    // steps.
    this->~Buffer();
    new (this) Buffer(std::move(other));
  }
  return *this;
}

// Uses the old pointers just for their distance from the old base, so the old storage need not
// hold its contents any more. `text_` and `pieces_` must already have their final place.
void Buffer::rebase_runs(const char* old_text, const LayoutGlyphs::Piece* old_pieces) {
  for (LayoutRun& run : runs_) {
    run.glyphs.buffer_ = this;
    run.glyphs.pieces_ = pieces_.data() + (run.glyphs.pieces_ - old_pieces);
    run.text = std::string_view(text_.data() + (run.text.data() - old_text), run.text.size());
  }
}

void Buffer::set_metrics(Metrics metrics) {
  if (metrics == metrics_) return;
  metrics_ = metrics;
  // Shaped glyphs stay valid because they are in font units; measure() leads on to wrapping and
  // placing.
  measure_dirty_ = true;
}

void Buffer::set_size(std::optional<float> width, std::optional<float> height) {
  if (width != width_) wrap_dirty_ = true;
  // Height does not influence line breaks, it just decides where placing stops. A width change
  // reaches placing by way of rewrap().
  if (height != height_) place_dirty_ = true;
  width_ = width;
  height_ = height;
}

void Buffer::set_wrap(Wrap wrap) {
  if (wrap == wrap_) return;
  wrap_ = wrap;
  wrap_dirty_ = true;
}

void Buffer::set_text(std::string_view text, const Attrs& attrs) {
  const std::pair<std::string_view, Attrs> span{text, attrs};
  set_rich_text(std::span(&span, 1), attrs);
}

// Pieces are joined in order, so the spans cover the text without holes, and empty pieces leave no
// zero-length span. The pieces must not view this buffer's own text, such as a run's `text`, since
// that is cleared first. Runs of the last layout must not be read until layout() has run again.
void Buffer::set_rich_text(std::span<const std::pair<std::string_view, Attrs>> spans, const Attrs& defaults) {
  text_.clear();
  spans_.clear();
  for (const auto& [piece, attrs] : spans) {
    if (piece.empty()) continue;
    Span span;
    span.start = text_.size();
    text_ += piece;
    span.end = text_.size();
    span.attrs = attrs;
    spans_.push_back(std::move(span));
  }
  defaults_ = defaults;
  // A refusal concerns one text; a new one gets a fresh attempt.
  refused_ = false;
  split_paragraphs();
  shape_dirty_ = measure_dirty_ = wrap_dirty_ = place_dirty_ = true;
}

// Rebuilds the paragraphs, so alignments set earlier are lost and must be set after the text.
// There is at least one paragraph: "" gives an empty one, and "a\n" gives bytes 0 to 1 plus an
// empty one at 2. The break itself belongs to neither side.
void Buffer::split_paragraphs() {
  paragraphs_.clear();
  auto add = [this](std::size_t start, std::size_t end) {
    Paragraph p;
    p.start = start;
    p.end = end;
    paragraphs_.push_back(std::move(p));
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text_.size();) {
    if (std::size_t n = line_break_at(text_, i)) {
      add(start, i);
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  add(start, text_.size());
}

void Buffer::set_align(std::optional<Align> align) {
  for (auto& p : paragraphs_) p.align = align;
  place_dirty_ = true;
}

// `line` counts paragraphs, not wrapped lines; an index past the end is ignored.
void Buffer::set_line_align(std::size_t line, std::optional<Align> align) {
  if (line >= paragraphs_.size() || paragraphs_[line].align == align) return;
  paragraphs_[line].align = align;
  place_dirty_ = true;
}

// The order matters, since each stage reads what the one before produced. After a refusal this
// returns false until a new text is set, whatever other setters are called.
bool Buffer::layout(FontSystem& fonts) {
  if (refused_) return false;
  if (text_.size() > UINT32_MAX) {  // glyphs keep their bytes in 32 bits
    refuse("is 4 GiB or more");
    return false;
  }
  try {
    if (shape_dirty_) shape(fonts);
    if (measure_dirty_) measure(fonts);
    if (wrap_dirty_) rewrap(fonts);
    if (place_dirty_) place();
  } catch (const std::bad_alloc&) {
    refuse("needs more memory than there is to lay out");
    return false;
  } catch (const std::length_error&) {
    refuse("needs more memory than there is to lay out");
    return false;
  }
  return true;
}

// Swapping with an empty vector gives the storage back, which clear() would not. With no runs
// left, nothing of the text is drawn, and the cleared flags match that empty state.
void Buffer::refuse(const char* why) {
  // Everything the layout held goes, so the rest of the program keeps the memory it needs.
  std::vector<Paragraph>().swap(paragraphs_);
  std::vector<LayoutGlyphs::Piece>().swap(pieces_);
  std::vector<LayoutRun>().swap(runs_);
  shape_dirty_ = measure_dirty_ = wrap_dirty_ = place_dirty_ = false;
  refused_ = true;
  try {
    QUORVEL_ERROR("text::buffer", "A text of ", text_.size(), " bytes ", why, "; it is shown empty");
  } catch (const std::bad_alloc&) {
    // With the layout's memory given back this is unlikely; the refusal stands without its line.
  }
}

// Cuts each word into pieces of one span and one bidi level, shapes each piece on its own and
// appends its glyphs. A word stays one unit even when its style changes in the middle, so such a
// change is not a place to break a line.
void Buffer::shape(FontSystem& fonts) {
  detail::FontSystemImpl& fs = fonts.impl();
  const FontDatabase& db = fonts.db();
  auto face_of = [&](const Attrs& a) -> std::optional<FaceId> {
    if (auto id = db.query(a.family, a.weight, a.style, a.stretch)) return id;
    // No face of the family: the first font given stands in, so text still shows.
    if (db.len() > 0) return FaceId{0};
    return std::nullopt;
  };
  for (Span& span : spans_) span.face = face_of(span.attrs);
  default_span_ = Span{};
  default_span_.attrs = defaults_;
  default_span_.face = face_of(defaults_);

  std::vector<std::size_t> bounds;
  std::vector<std::uint8_t> levels;
  // Not reset per paragraph: spans and paragraphs both ascend through the text, so one forward
  // walk serves them all.
  std::size_t si = 0;
  for (Paragraph& p : paragraphs_) {
    p.glyphs.clear();
    p.words.clear();
    p.span = 0;
    p.span_changes.clear();
    p.offsets.clear();
    p.ends.clear();
    // A glyph ends where the next cluster begins, the piece's end after its last: kept only for
    // a piece's last glyph when the next piece's first glyph does not begin there.
    bool open = false;
    std::uint32_t open_glyph = 0, open_end = 0;
    auto close_piece = [&](bool more, std::uint32_t next_start) {
      if (!open) return;
      Glyph& last = p.glyphs[open_glyph];
      // Example: a piece covers bytes 0 to 3, the next piece yields no glyph, and the one after
      // starts at 5. As 5 is not 3, the end 3 is recorded; otherwise the last glyph would seem to
      // reach to 5.
      const bool follows = more ? next_start == open_end : open_end == p.end;
      if (!follows || last.start >= open_end) {
        last.gap = true;
        p.ends.emplace_back(open_glyph, open_end);
      }
      open = false;
    };
    p.graphemes_known = false;
    const std::string_view t = std::string_view(text_).substr(p.start, p.end - p.start);
    p.glyphs.reserve(t.size());  // about one glyph per byte in most scripts
    p.bidi = bidi_levels(fs, t, levels, p.rtl);
    word_boundaries(fs, t, bounds);
    for (std::size_t w = 0; w + 1 < bounds.size(); ++w) {
      Unit word;
      word.begin = static_cast<std::uint32_t>(p.glyphs.size());
      for (std::size_t pos = bounds[w]; pos < bounds[w + 1];) {
        const std::size_t abs = p.start + pos;
        while (si < spans_.size() && spans_[si].end <= abs) ++si;
        if (si >= spans_.size()) break;
        // The span's end is past `abs`, so the subtraction cannot wrap and the piece has at least
        // one byte.
        std::size_t piece_end = std::min(bounds[w + 1], spans_[si].end - p.start);
        const std::uint8_t level = p.bidi ? levels[pos] : 0;
        if (p.bidi) {
          std::size_t e = pos + 1;
          while (e < piece_end && levels[e] == level) ++e;
          piece_end = e;
        }
        if (spans_[si].face) {
          const std::string_view piece = t.substr(pos, piece_end - pos);
          const std::size_t first = p.glyphs.size();
          auto append = [&](std::span<const ShapedGlyph> shaped) {
            for (const ShapedGlyph& s : shaped) {
              const auto index = static_cast<std::uint32_t>(p.glyphs.size());
              Glyph& glyph = p.glyphs.emplace_back();
              // Clusters count from the piece's start; glyphs keep offsets into the whole text.
              glyph.start = static_cast<std::uint32_t>(abs + s.cluster);
              glyph.glyph_id = s.glyph_id;
              glyph.level = level;
              glyph.space = s.cluster < piece.size() && is_space(piece, s.cluster);
              glyph.x_advance = s.x_advance;
              if (s.x_offset != 0 || s.y_offset != 0) {
                glyph.offset = true;
                p.offsets.push_back({index, s.x_offset, s.y_offset});
              }
            }
          };
          const bool rtl = (level & 1) != 0;
          // A long piece passes its glyphs straight to `append`, which can be called repeatedly
          // because it just adds at the end.
          if (piece.size() > detail::kLongWord) {
            detail::shape_runs(fs, *spans_[si].face, piece, rtl, append);
          } else {
            append(fonts.shape_word(*spans_[si].face, piece, rtl));
          }
          if (p.glyphs.size() > first) {
            const auto begin = static_cast<std::uint32_t>(first);
            const auto span = static_cast<std::uint32_t>(si);
            if (first == 0) {
              p.span = span;
            } else if (span_of(p, begin - 1) != span) {
              // Recorded just when the span differs from the previous glyph's, so a text of one
              // style keeps this list empty.
              p.span_changes.emplace_back(begin, span);
            }
            // The earlier piece can be closed no sooner than here, because its end is judged
            // against the first glyph that really follows it.
            close_piece(true, p.glyphs[first].start);
            open = true;
            open_glyph = static_cast<std::uint32_t>(p.glyphs.size() - 1);
            open_end = static_cast<std::uint32_t>(abs + piece.size());
          }
        }
        pos = piece_end;
      }
      word.end = static_cast<std::uint32_t>(p.glyphs.size());
      // Splits the word into content [begin, ws) and trailing whitespace [ws, end). A word of
      // nothing but spaces has ws equal to begin, and a word without glyphs is dropped.
      word.ws = word.end;
      while (word.ws > word.begin && p.glyphs[word.ws - 1].space) --word.ws;
      if (word.end > word.begin) p.words.push_back(word);
    }
    close_piece(false, 0);
    // The room asked for at the start is a glyph per byte, three times what CJK text needs.
    auto fit = [](auto& v) {
      // Shrinking copies the data, so up to an eighth of spare room is tolerated. 3000 bytes of
      // CJK text with 1000 glyphs exceed 1125 and are shrunk.
      if (v.capacity() > v.size() + v.size() / 8) v.shrink_to_fit();
    };
    fit(p.glyphs);
    fit(p.words);
    fit(p.offsets);
  }
  ++counters_.shapes;
  shape_dirty_ = false;
  measure_dirty_ = true;
}

void Buffer::measure(FontSystem& fonts) {
  const FontDatabase& db = fonts.db();
  auto scale_span = [&](Span& span) {
    span.font_size = span.attrs.metrics ? span.attrs.metrics->font_size : metrics_.font_size;
    const FaceInfo* face = span.face ? db.face(*span.face) : nullptr;
    if (!face) {
      // Without a face the advances count for nothing, yet the span still gets a plausible ascent
      // and descent for its line.
      span.scale = 0.0f;
      span.ascent = span.font_size * 0.8f;
      span.descent = span.font_size * 0.2f;
      return;
    }
    span.scale = span.font_size / float(face->metrics.units_per_em);
    span.ascent = float(face->metrics.ascender) * span.scale;
    // Negated to a positive distance below the baseline. At size 16 with 1000 units per em, an
    // ascender of 800 and a descender of -200 give 12.8 and 3.2.
    span.descent = -float(face->metrics.descender) * span.scale;
  };
  for (Span& span : spans_) {
    scale_span(span);
    // Holds all that glyphs of a span share; the iterator copies it and fills in the rest.
    span.proto = LayoutGlyph{};
    span.proto.font_size = span.font_size;
    if (span.attrs.metrics) span.proto.line_height = span.attrs.metrics->line_height;
    span.proto.face = span.face.value_or(FaceId{});
    span.proto.color = span.attrs.color;
    span.proto.metadata = span.attrs.metadata;
  }
  scale_span(default_span_);
  for (Paragraph& p : paragraphs_) {
    for (Unit& u : p.words) {
      u.content_w = 0.0f;
      u.ws_w = 0.0f;
      for (std::uint32_t i = u.begin; i < u.ws; ++i) u.content_w += width(p, i);
      for (std::uint32_t i = u.ws; i < u.end; ++i) u.ws_w += width(p, i);
    }
  }
  measure_dirty_ = false;
  wrap_dirty_ = true;
}

namespace {

// Marks the glyphs before which a line may break inside a word. Runs once per shaping, since
// shape() resets `graphemes_known`. Where the text is plain ASCII or ICU cannot help, each byte
// counts as a boundary.
void find_graphemes(detail::FontSystemImpl& fs, std::string_view text, Buffer::Paragraph& p) {
  p.graphemes_known = true;
  if (p.glyphs.empty()) return;
  const std::string_view t = text.substr(p.start, p.end - p.start);
  std::vector<bool> boundary(t.size() + 1, true);
  if (fs.graphemes && !plain_ascii(t)) {
    boundary.assign(t.size() + 1, false);
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, t.data(), static_cast<int64_t>(t.size()), &status);
    ubrk_setUText(fs.graphemes, &ut, &status);
    if (U_SUCCESS(status)) {
      for (int32_t b = ubrk_first(fs.graphemes); b != UBRK_DONE; b = ubrk_next(fs.graphemes)) {
        if (std::size_t(b) <= t.size()) boundary[std::size_t(b)] = true;
      }
    } else {
      boundary.assign(t.size() + 1, true);
    }
    utext_close(&ut);
  }
  for (std::size_t i = 0; i < p.glyphs.size(); ++i) {
    Buffer::Glyph& g = p.glyphs[i];
    // A glyph with the same start as the one before belongs to its cluster. For "e" followed by a
    // combining accent there is no boundary at byte 1, so the accent's glyph stays with the
    // letter.
    g.grapheme_start = i == 0 || (g.start != p.glyphs[i - 1].start && boundary[g.start - p.start]);
  }
}

// Grapheme units of glyphs [begin, end), handed to `emit` one at a time (true with the last) rather
// than gathered, so a word of a million clusters takes no list of them; whitespace-only clusters
// hang on the unit before.
template <class Width, class Emit>
void grapheme_units(const Buffer::Paragraph& p, std::uint32_t begin, std::uint32_t end, Width&& width, Emit&& emit) {
  // One unit is held back, since whitespace after it may still join it. For "a  b" with widths 5,
  // 3, 3, 5 the units are "a" with content 5 and whitespace 6, then "b". An empty range emits
  // nothing.
  Buffer::Unit pending;
  bool has_pending = false;
  for (std::uint32_t i = begin; i < end;) {
    std::uint32_t j = i + 1;
    while (j < end && !p.glyphs[j].grapheme_start) ++j;
    bool space = true;
    float w = 0.0f;
    for (std::uint32_t k = i; k < j; ++k) {
      space = space && p.glyphs[k].space;
      w += width(k);
    }
    if (space && has_pending) {
      pending.end = j;
      pending.ws_w += w;
    } else {
      if (has_pending) emit(pending, false);
      // Whitespace at the very start has no unit to hang on and forms one without content.
      pending = space ? Buffer::Unit{i, i, j, 0.0f, w} : Buffer::Unit{i, j, j, w, 0.0f};
      has_pending = true;
    }
    i = j;
  }
  if (has_pending) emit(pending, true);
}

}  // namespace

void Buffer::rewrap(FontSystem& fonts) {
  const bool wraps = wrap_ != Wrap::None && width_.has_value();
  // The small allowance keeps rounding in the summed widths from pushing out a word that fits
  // exactly.
  const float limit = width_.value_or(0.0f) + 0.001f;
  for (Paragraph& p : paragraphs_) {
    p.lines.clear();
    const auto n = static_cast<std::uint32_t>(p.glyphs.size());
    if (!wraps || n == 0) {
      float w = 0.0f;
      for (std::uint32_t i = 0; i < n; ++i) w += width(p, i);
      // An empty paragraph also gets a line, so that it takes up height when placed.
      p.lines.push_back({0, n, n, w, false});
      continue;
    }
    if ((wrap_ == Wrap::Glyph || wrap_ == Wrap::WordOrGlyph) && !p.graphemes_known) {
      find_graphemes(fonts.impl(), text_, p);
    }

    auto glyph_w = [&](std::uint32_t i) { return width(p, i); };
    Line line{0, 0, 0, 0.0f, false};
    float total = 0.0f;  // line width with its trailing whitespace
    bool empty = true;
    auto add = [&](const Unit& u) {
      // Whitespace after a unit does not count against the limit. At 100, a word of 60 plus a
      // space of 5 leaves room for one of 35, but 38 makes 103 and wraps, leaving a line of width
      // 60. The first unit of a line is taken however wide it is, so the loop always advances.
      if (!empty && total + u.content_w > limit) {
        line.wrapped = true;
        p.lines.push_back(line);
        line = Line{u.begin, u.begin, u.begin, 0.0f, false};
        total = 0.0f;
        empty = true;
      }
      if (empty) line.begin = u.begin;
      line.w = total + u.content_w;
      total = line.w + u.ws_w;
      line.content_end = u.ws;
      line.end = u.end;
      empty = false;
    };
    if (wrap_ == Wrap::Glyph) {
      grapheme_units(p, 0, n, glyph_w, [&](const Unit& u, bool) { add(u); });
    } else {
      for (const Unit& word : p.words) {
        if (wrap_ == Wrap::WordOrGlyph && word.content_w > limit) {
          // A word too long for any line starts on its own line, then breaks between clusters.
          if (!empty) {
            line.wrapped = true;
            p.lines.push_back(line);
            total = 0.0f;
            empty = true;
          }
          // Just the content is split; the word's trailing whitespace goes onto the last cluster
          // unit. The line stays open afterwards, so the next word may follow on it.
          grapheme_units(p, word.begin, word.ws, glyph_w, [&](Unit u, bool last) {
            if (last) {
              u.end = word.end;
              u.ws_w += word.ws_w;
            }
            add(u);
          });
        } else {
          add(word);
        }
      }
    }
    // The paragraph's own end: trailing whitespace counts, nothing hangs.
    line.w = total;
    // With the hanging part gone, placing keeps the paragraph's final spaces.
    line.content_end = line.end;
    p.lines.push_back(line);
  }
  ++counters_.wraps;
  wrap_dirty_ = false;
  place_dirty_ = true;
}

// Builds pieces and runs from the broken lines. Without a set width, the widest line serves as the
// width to align within.
void Buffer::place() {
  pieces_.clear();
  runs_.clear();
  float align_w = 0.0f;
  if (width_) {
    align_w = *width_;
  } else {
    for (const Paragraph& p : paragraphs_) {
      for (const Line& l : p.lines) align_w = std::max(align_w, l.w);
    }
  }

  std::vector<std::size_t> first_pieces;
  std::vector<UBiDiLevel> run_levels;
  std::vector<std::int32_t> run_order;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> run_ranges;

  struct LineBox {
    float ascent = 0.0f, descent = 0.0f;
    std::optional<float> span_line_height;
  };
  // Steps from one span change to the next instead of visiting each glyph. The tallest ascent,
  // descent and span line height win; an empty line takes its ascent and descent from the default
  // attributes.
  auto box = [&](const Paragraph& p, std::uint32_t begin, std::uint32_t end) {
    LineBox b;
    // The spans of the line: the first glyph's, and those that begin inside it.
    auto change = std::upper_bound(p.span_changes.begin(), p.span_changes.end(), begin,
                                   [](std::uint32_t v, const auto& c) { return v < c.first; });
    for (std::uint32_t i = begin; i < end;) {
      const Span& s = spans_[span_of(p, i)];
      b.ascent = std::max(b.ascent, s.ascent);
      b.descent = std::max(b.descent, s.descent);
      if (s.attrs.metrics) {
        b.span_line_height =
            std::max(b.span_line_height.value_or(s.attrs.metrics->line_height), s.attrs.metrics->line_height);
      }
      if (change == p.span_changes.end()) break;
      i = change++->first;
    }
    if (begin == end) {
      b.ascent = default_span_.ascent;
      b.descent = default_span_.descent;
    }
    return b;
  };
  float line_top = 0.0f;
  bool stopped = false;
  for (std::size_t pi = 0; pi < paragraphs_.size() && !stopped; ++pi) {
    const Paragraph& p = paragraphs_[pi];
    for (std::size_t li = 0; li < p.lines.size(); ++li) {
      const Line& line = p.lines[li];
      // Whitespace hanging past a wrap is left out, so it gets no glyphs and no share of the
      // justification.
      const std::uint32_t end = line.wrapped ? line.content_end : line.end;

      const auto [ascent, descent, span_line_height] = box(p, line.begin, end);
      const float line_height = span_line_height.value_or(metrics_.line_height);
      // Centres the font's box in the line: height 20 with ascent 12.8 and descent 3.2 leaves 4
      // over, 2 of them above, so the baseline is 14.8 below the line's top.
      const float line_y = line_top + (line_height - (ascent + descent)) / 2.0f + ascent;
      // The baseline decides: a line cut off below its baseline is still shown, and the first one
      // beyond it ends the whole layout.
      if (height_ && line_y > *height_) {
        stopped = true;
        break;
      }

      const Align align = p.align.value_or(p.rtl ? Align::Right : Align::Left);
      const bool last_of_paragraph = li + 1 == p.lines.size();
      float x = 0.0f, extra = 0.0f;
      float line_w = line.w;
      if (align == Align::Justified && width_ && !last_of_paragraph) {
        std::uint32_t spaces = 0;
        for (std::uint32_t i = line.begin; i < end; ++i) spaces += p.glyphs[i].space ? 1 : 0;
        if (spaces > 0 && align_w > line.w) {
          // A line of 90 in a width of 100 with 4 spaces gives each 2.5 more. The iterator adds
          // this to the same space glyphs counted here, so the two must agree.
          extra = (align_w - line.w) / float(spaces);
          line_w = align_w;
        }
      } else if (align == Align::Center || (align == Align::Justified && p.rtl && last_of_paragraph)) {
        // Clamped at 0, so a line wider than the box starts at its left edge and overflows to the
        // right.
        x = align == Align::Center ? std::max(0.0f, (align_w - line.w) / 2.0f) : std::max(0.0f, align_w - line.w);
      } else if (align == Align::Right) {
        x = std::max(0.0f, align_w - line.w);
      }

      // Visual order: runs of one level, reordered by their levels; odd runs read backwards.
      run_ranges.clear();
      run_levels.clear();
      for (std::uint32_t i = line.begin; i < end;) {
        std::uint32_t j = i + 1;
        while (j < end && p.glyphs[j].level == p.glyphs[i].level) ++j;
        run_ranges.emplace_back(i, j);
        run_levels.push_back(p.glyphs[i].level);
        i = j;
      }
      run_order.resize(run_ranges.size());
      // Logical order is the answer when there is nothing to reorder; otherwise ICU overwrites it
      // with the logical run for each visual position. Levels 1, 2, 1 give 2, 1, 0.
      for (std::size_t r = 0; r < run_order.size(); ++r) run_order[r] = std::int32_t(r);
      if (p.bidi && run_ranges.size() > 1) {
        ubidi_reorderVisual(run_levels.data(), std::int32_t(run_levels.size()), run_order.data());
      }

      // The line's glyphs are read from the paragraph when asked for: only its pieces are kept.
      first_pieces.push_back(pieces_.size());
      for (std::int32_t r : run_order) {
        const auto [a, b] = run_ranges[std::size_t(r)];
        pieces_.push_back({a, b, (run_levels[std::size_t(r)] & 1) != 0});
      }

      LayoutRun run;
      // Lines wrapped from one paragraph share this number and the paragraph's whole text.
      run.line_i = pi;
      run.text = std::string_view(text_).substr(p.start, p.end - p.start);
      run.rtl = p.rtl;
      run.line_y = line_y;
      run.line_top = line_top;
      run.line_w = line_w;
      run.line_height = span_line_height;
      run.glyphs.buffer_ = this;
      run.glyphs.paragraph_ = pi;
      run.glyphs.piece_count_ = run_order.size();
      run.glyphs.count_ = end - line.begin;
      run.glyphs.x_ = x;
      run.glyphs.extra_ = extra;
      runs_.push_back(run);
      line_top += line_height;
    }
  }
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    // Pointers are set once `pieces_` has stopped growing, because growth may move its storage.
    runs_[r].glyphs.pieces_ = pieces_.data() + first_pieces[r];
  }
  ++counters_.placements;
  place_dirty_ = false;
}

// Adds up capacities rather than sizes, as spare room is held too. The extra byte is the string's
// terminator.
std::size_t Buffer::held_bytes() const {
  std::size_t n = text_.capacity() > 15 ? text_.capacity() + 1 : 0;
  n += spans_.capacity() * sizeof(Span) + paragraphs_.capacity() * sizeof(Paragraph);
  n += pieces_.capacity() * sizeof(LayoutGlyphs::Piece) + runs_.capacity() * sizeof(LayoutRun);
  for (const Paragraph& p : paragraphs_) {
    n += p.glyphs.capacity() * sizeof(Glyph) + p.span_changes.capacity() * sizeof(p.span_changes[0]) +
         p.offsets.capacity() * sizeof(GlyphOffset) + p.ends.capacity() * sizeof(p.ends[0]) +
         p.words.capacity() * sizeof(Unit) + p.lines.capacity() * sizeof(Line);
  }
  return n;
}

LayoutGlyphs::iterator LayoutGlyphs::begin() const {
  iterator it;
  it.owner_ = this;
  // The pen must be set before load(), which carries it over into the glyph it makes.
  it.glyph_.x = x_;
  it.load();
  return it;
}

LayoutGlyphs::iterator LayoutGlyphs::end() const {
  iterator it;
  it.owner_ = this;
  it.n_ = count_;
  return it;
}

// A glyph's position depends on the widths before it, so this walks from the line's start; use the
// iterator to visit a whole line. `i` must be less than the line's glyph count.
LayoutGlyph LayoutGlyphs::operator[](std::size_t i) const {
  iterator it = begin();
  for (std::size_t k = 0; k < i; ++k) ++it;
  return *it;
}

LayoutGlyphs::iterator& LayoutGlyphs::iterator::operator++() {
  // Read before load() replaces the glyph; the width already includes any justification.
  const float x = glyph_.x + glyph_.w;
  ++n_;
  ++k_;
  const Piece& piece = owner_->pieces_[piece_];
  if (k_ == piece.end - piece.begin) {
    ++piece_;
    k_ = 0;
  }
  glyph_.x = x;
  load();
  return *this;
}

// Makes the glyph the iterator stands at, its pen position already set. A glyph's end comes from
// the one read before when that is a neighbour, so a cluster of many glyphs is walked once,
// whichever way its piece reads.
void LayoutGlyphs::iterator::load() {
  // Stops the step past the last glyph, and begin() on an empty line, from reading a piece that is
  // not there.
  if (n_ >= owner_->count_) return;
  const Buffer& buffer = *owner_->buffer_;
  const Buffer::Paragraph& p = buffer.paragraphs_[owner_->paragraph_];
  const Piece& piece = owner_->pieces_[piece_];
  const std::uint32_t i = piece.rtl ? piece.end - 1 - k_ : piece.begin + k_;
  const Buffer::Glyph& g = p.glyphs[i];
  std::uint32_t raw = 0;
  if (have_end_ && last_i_ == i + 1 && !g.gap) {
    // Reading backwards, the glyph after this one was read last: it either starts the next cluster
    // or shares this one and its end. With starts 10, 10, 16, the middle glyph ends at 16 and the
    // first reuses that.
    raw = p.glyphs[i + 1].start > g.start ? p.glyphs[i + 1].start : last_raw_;
  } else if (have_end_ && last_i_ + 1 == i && !p.glyphs[last_i_].gap && g.start <= p.glyphs[last_i_].start) {
    raw = last_raw_;
  } else {
    raw = raw_end(p, i);
  }
  have_end_ = true;
  last_i_ = i;
  last_raw_ = raw;
  i_ = i;

  const Buffer::Span& s = buffer.spans_[span_of(p, i)];
  // This is one over the units per em, so an offset of 100 with 1000 units becomes 0.1, which
  // physical() multiplies by the font size again.
  const float em = s.font_size > 0.0f ? s.scale / s.font_size : 0.0f;
  const auto [x_offset, y_offset] = offset_of(p, i);
  const float x = glyph_.x;
  // Overwrites the whole glyph, including the pen position, which is why `x` was saved above.
  glyph_ = s.proto;
  glyph_.start = g.start;
  glyph_.end = std::max(raw, g.start + 1);
  glyph_.x = x;
  glyph_.w = float(g.x_advance) * s.scale + (g.space ? owner_->extra_ : 0.0f);
  glyph_.rtl = (g.level & 1) != 0;
  glyph_.x_offset = float(x_offset) * em;
  glyph_.y_offset = float(y_offset) * em;
  glyph_.glyph_id = g.glyph_id;
}

}  // namespace text
