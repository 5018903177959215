#pragma once
// The font system's state, shared by its own code and the text buffer's.
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/font_system.hpp"

namespace text::detail {

struct WordKeyView {
  std::uint32_t face;
  bool rtl;
  std::string_view text;
};

struct WordKey {
  std::uint32_t face;
  bool rtl;
  std::string text;
};

struct WordHash {
  using is_transparent = void;
  std::size_t operator()(const WordKeyView& k) const noexcept {
    return std::hash<std::string_view>{}(k.text) ^ (std::size_t{k.face} * 0x9E3779B97F4A7C15ull) ^ std::size_t{k.rtl};
  }
  std::size_t operator()(const WordKey& k) const noexcept { return (*this)(WordKeyView{k.face, k.rtl, k.text}); }
};

struct WordEq {
  using is_transparent = void;
  static WordKeyView view(const WordKey& k) { return {k.face, k.rtl, k.text}; }
  static WordKeyView view(const WordKeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const WordKeyView x = view(a), y = view(b);
    return x.face == y.face && x.rtl == y.rtl && x.text == y.text;
  }
};

struct CachedWord {
  std::vector<ShapedGlyph> glyphs;
  std::uint64_t age = 0;
};

struct FontSystemImpl {
  std::string locale;
  FontDatabase database;
  hb_language_t language = nullptr;
  hb_buffer_t* hb_buffer = nullptr;
  std::unordered_map<WordKey, CachedWord, WordHash, WordEq> words;
  std::uint64_t age = 0;
  UBiDi* bidi = nullptr;
  UBreakIterator* line_breaks = nullptr;
  UBreakIterator* graphemes = nullptr;
  std::vector<char16_t> utf16;
  std::vector<std::int32_t> utf16_to_byte;
  // Scratch of shape_word.
  std::vector<std::size_t> cuts;
  std::vector<ShapedGlyph> chunk;
  std::vector<std::uint8_t> unsafe;

  ~FontSystemImpl();
};

// Words longer than this reach the buffer straight from the shaper, a run at a time: a long word
// is rarely met twice, and a cached copy would hold its glyphs twice over.
inline constexpr std::size_t kLongWord = 4096;

// Shapes `text` as FontSystem::shape_word does, uncached, handing its glyphs to `sink` in
// logical order a run at a time; nothing when the face has no font.
void shape_runs(FontSystemImpl& fs, FaceId face, std::string_view text, bool rtl,
                const std::function<void(std::span<const ShapedGlyph>)>& sink);

}  // namespace text::detail
