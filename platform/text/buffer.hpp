#pragma once
// A block of rich text, shaped and laid out into lines. Text is split into paragraphs at hard
// line breaks, ordered by the Unicode bidirectional algorithm, broken into words at line-break
// opportunities, shaped word by word (through the font system's cache) and wrapped to the
// width. Work is redone only as far as a change needs: new text reshapes, new metrics rescale,
// a new width or wrap mode rewraps, a new height or alignment only re-places the lines.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/font_database.hpp"
#include "text/font_system.hpp"
#include "text/glyph_key.hpp"

namespace text {

struct Metrics {
  float font_size = 0.0f;    // pixels
  float line_height = 0.0f;  // pixels
  friend bool operator==(const Metrics&, const Metrics&) = default;
};

enum class Wrap : std::uint8_t {
  None,         // one line per paragraph
  Glyph,        // between any two grapheme clusters
  Word,         // at line-break opportunities; a longer word overflows
  WordOrGlyph,  // at opportunities, and inside a word that fits no line
};

enum class Align : std::uint8_t { Left, Center, Right, Justified };

// The look of one span of text.
struct Attrs {
  Family family = Family::of(Generic::SansSerif);
  std::uint16_t weight = kWeightNormal;
  Style style = Style::Normal;
  Stretch stretch = Stretch::Normal;
  std::optional<Metrics> metrics;      // unset: the buffer's
  std::optional<std::uint32_t> color;  // RGBA, red in the lowest byte
  std::size_t metadata = 0;            // handed back on every glyph of the span
};

// A glyph placed at whole pixels, with the key its image is rasterised under.
struct PhysicalGlyph {
  GlyphKey key;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct LayoutGlyph {
  std::uint32_t start = 0;  // byte range of the glyph's cluster in the buffer's text
  std::uint32_t end = 0;
  float font_size = 0.0f;
  std::optional<float> line_height;  // the span's, when it has metrics
  float x = 0.0f;                    // pen position in the line
  float y = 0.0f;                    // relative to the baseline, down
  float w = 0.0f;                    // advance
  float x_offset = 0.0f;             // in ems
  float y_offset = 0.0f;             // in ems, up
  FaceId face;
  std::uint16_t glyph_id = 0;
  bool rtl = false;
  std::optional<std::uint32_t> color;
  std::size_t metadata = 0;

  // x = (x + font size × x offset) × scale + offset, rounded to quarter pixels into the key's
  // bin; y = (y − font size × y offset) × scale + offset, truncated.
  PhysicalGlyph physical(std::pair<float, float> offset, float scale) const;
};

class Buffer;

// A line's glyphs in visual order, made from the buffer's own record of each glyph as they are
// read rather than kept (a text of millions of glyphs on its lines would take some 64 bytes a
// glyph): walking them is linear, and so is each indexing, which walks from the line's start.
// Valid while the buffer is unchanged.
class LayoutGlyphs {
 public:
  // A stretch of the line's glyphs in logical order, read backwards when right to left.
  struct Piece {
    std::uint32_t begin = 0, end = 0;
    bool rtl = false;
  };

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = LayoutGlyph;
    using difference_type = std::ptrdiff_t;
    using pointer = const LayoutGlyph*;
    using reference = const LayoutGlyph&;

    iterator() = default;
    const LayoutGlyph& operator*() const { return glyph_; }
    const LayoutGlyph* operator->() const { return &glyph_; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.n_ == b.n_; }

   private:
    friend class LayoutGlyphs;
    void load();
    const LayoutGlyphs* owner_ = nullptr;
    std::size_t n_ = 0;      // glyphs read before this one
    std::size_t piece_ = 0;  // into the owner's pieces
    std::uint32_t k_ = 0;    // read of the piece
    std::uint32_t i_ = 0;    // the glyph, in the paragraph's logical order
    bool have_end_ = false;  // the glyph read before was a neighbour, whose end is known
    std::uint32_t last_i_ = 0, last_raw_ = 0;
    LayoutGlyph glyph_;
  };

  LayoutGlyphs() = default;
  iterator begin() const;
  iterator end() const;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  LayoutGlyph operator[](std::size_t i) const;
  LayoutGlyph front() const { return (*this)[0]; }
  LayoutGlyph back() const { return (*this)[count_ - 1]; }

 private:
  friend class Buffer;
  const Buffer* buffer_ = nullptr;
  std::size_t paragraph_ = 0;
  const Piece* pieces_ = nullptr;
  std::size_t piece_count_ = 0;
  std::size_t count_ = 0;
  float x_ = 0.0f;      // where the line starts
  float extra_ = 0.0f;  // what justification adds to each space
};

// One laid-out line, top first; glyphs in visual order.
struct LayoutRun {
  std::size_t line_i = 0;  // paragraph number
  std::string_view text;   // the paragraph's text
  bool rtl = false;        // the paragraph's direction
  LayoutGlyphs glyphs;
  float line_y = 0.0f;               // baseline, down from the top of the buffer
  float line_top = 0.0f;             // top of the line
  float line_w = 0.0f;               // width without whitespace hanging at a wrap
  std::optional<float> line_height;  // the largest of the line's span line heights, if any
};

class Buffer {
 public:
  explicit Buffer(Metrics metrics = {14.0f, 20.0f});
  // Copies and moves re-point their runs into their own text and glyphs.
  Buffer(const Buffer& other);
  Buffer& operator=(const Buffer& other);
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;

  Metrics metrics() const { return metrics_; }
  void set_metrics(Metrics metrics);
  std::pair<std::optional<float>, std::optional<float>> size() const { return {width_, height_}; }
  void set_size(std::optional<float> width, std::optional<float> height);
  Wrap wrap() const { return wrap_; }
  void set_wrap(Wrap wrap);

  void set_text(std::string_view text, const Attrs& attrs);
  // The spans' texts joined in order; `defaults` are the attributes of an empty text.
  void set_rich_text(std::span<const std::pair<std::string_view, Attrs>> spans, const Attrs& defaults);
  const std::string& text() const { return text_; }

  std::size_t line_count() const { return paragraphs_.size(); }
  // Unset: left for left-to-right paragraphs, right for right-to-left ones.
  void set_align(std::optional<Align> align);
  void set_line_align(std::size_t line, std::optional<Align> align);

  // Brings the layout up to date: shapes, rescales, rewraps and places what changed. False when
  // the text is refused (its layout needs more memory than there is, or it is 4 GiB or more):
  // logged once with its size, it has no lines until the text is set again.
  bool layout(FontSystem& fonts);
  bool refused() const { return refused_; }
  // The lines from the last layout(); with a height, lines whose baseline lies below it are
  // left out.
  std::span<const LayoutRun> layout_runs() const { return runs_; }

  // How often each stage ran, for tests of what a change redoes.
  struct Counters {
    std::uint64_t shapes = 0, wraps = 0, placements = 0;
  };
  const Counters& counters() const { return counters_; }
  // Bytes the buffer holds on the heap (its containers' capacities), for bounds on its memory.
  std::size_t held_bytes() const;

  struct Span {
    std::size_t start = 0, end = 0;  // bytes of text()
    Attrs attrs;
    std::optional<FaceId> face;
    float font_size = 0.0f, scale = 0.0f;  // scale: pixels per font unit
    float ascent = 0.0f, descent = 0.0f;   // pixels, both positive
    LayoutGlyph proto;                     // what every glyph of the span shares
  };
  // One per glyph of the text, so kept to 12 bytes: what few glyphs have (offsets, a span other
  // than the paragraph's first, an end not at the next cluster) is kept beside them.
  struct Glyph {
    std::uint32_t start = 0;     // bytes of text()
    std::int32_t x_advance = 0;  // font units
    std::uint16_t glyph_id = 0;
    std::uint8_t level = 0;  // bidi embedding level
    bool space : 1 = false;
    bool grapheme_start : 1 = true;
    bool offset : 1 = false;  // has an entry in the paragraph's offsets
    bool gap : 1 = false;     // its cluster ends where the paragraph's ends say
  };
  struct GlyphOffset {
    std::uint32_t glyph = 0;
    std::int32_t x = 0, y = 0;  // font units, y up
  };
  // Glyphs [begin, end) of a paragraph; [ws, end) is whitespace that may hang past a wrap.
  struct Unit {
    std::uint32_t begin = 0, ws = 0, end = 0;
    float content_w = 0.0f, ws_w = 0.0f;
  };
  struct Line {
    std::uint32_t begin = 0, content_end = 0, end = 0;
    float w = 0.0f;
    bool wrapped = false;  // ended by wrapping rather than by the paragraph
  };
  struct Paragraph {
    std::size_t start = 0, end = 0;  // bytes of text(), without the line break
    bool rtl = false;
    bool bidi = false;  // some glyph has an odd level
    std::optional<Align> align;
    std::vector<Glyph> glyphs;  // logical order
    std::uint32_t span = 0;     // of the first glyph
    // (first glyph, span) where the span changes; the offsets by glyph.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> span_changes;
    std::vector<GlyphOffset> offsets;
    // (glyph, end) for the last glyph of a piece that the next glyph does not follow.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
    std::vector<Unit> words;
    std::vector<Line> lines;
    bool graphemes_known = false;
  };

 private:
  void shape(FontSystem& fonts);
  void measure(FontSystem& fonts);
  void rewrap(FontSystem& fonts);
  void place();
  void refuse(const char* why);
  void split_paragraphs();
  friend class LayoutGlyphs;
  void rebase_runs(const char* old_text, const LayoutGlyphs::Piece* old_pieces);
  float width(const Paragraph& p, std::uint32_t i) const;

  Metrics metrics_;
  std::optional<float> width_, height_;
  Wrap wrap_ = Wrap::WordOrGlyph;
  std::string text_;
  std::vector<Span> spans_;
  Attrs defaults_;
  Span default_span_;  // metrics of lines without glyphs
  std::vector<Paragraph> paragraphs_;
  std::vector<LayoutGlyphs::Piece> pieces_;  // of the lines laid out, line after line
  std::vector<LayoutRun> runs_;
  bool shape_dirty_ = true, measure_dirty_ = true, wrap_dirty_ = true, place_dirty_ = true;
  bool refused_ = false;
  Counters counters_;
};

}  // namespace text
