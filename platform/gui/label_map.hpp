#pragma once
// Dear ImGui 1.86 draws 16-bit code points only, so the atlas holds the emoji above U+FFFF under
// private-use code points (from U+E000) and label text is rewritten to match before drawing:
//   - a code point the map holds becomes its atlas code point;
//   - any other code point above U+FFFF, and malformed UTF-8, becomes U+FFFD;
//   - variation selectors (U+FE0E, U+FE0F) are dropped: each emoji has one presentation, the
//     emoji font's;
//   - a joined sequence (man + ZWJ + rocket) the emoji font draws as one glyph becomes that
//     glyph's code point; any other zero-width joiner (U+200D) is dropped, so an unknown sequence
//     shows its parts side by side (the GUI's text path does not shape).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gui {

inline constexpr char32_t kFirstPrivateUse = 0xE000;
inline constexpr char32_t kReplacement = 0xFFFD;

class GlyphMap {
 public:
  // Code points an emoji (UTF-8, possibly a sequence) is drawn with when not joined.
  static std::vector<char32_t> drawn_code_points(std::string_view emoji);
  // The emoji's code points without variation selectors (joiners kept): a sequence's key.
  static std::u32string sequence_code_points(std::string_view emoji);

  // Gives `code_point` the atlas code point `atlas`.
  void add(char32_t code_point, char32_t atlas);
  // The atlas code point of `code_point`, or 0 when the map has none.
  char32_t find(char32_t code_point) const;
  // Gives a joined sequence (from sequence_code_points) one atlas code point.
  void add_sequence(std::u32string sequence, char32_t atlas);
  char32_t find_sequence(const std::u32string& sequence) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<char32_t, char32_t>>& entries() const { return entries_; }

  // `utf8` rewritten for the atlas. Returns `utf8` itself when nothing needs rewriting, else
  // the rewritten text in `scratch`.
  std::string_view map(std::string_view utf8, std::string& scratch) const;
  std::string map(std::string_view utf8) const {
    std::string scratch;
    return std::string(map(utf8, scratch));
  }

 private:
  // The atlas code point of a sequence starting with `first` and going on at `pos` (advanced
  // past it), or 0.
  char32_t match_sequence(char32_t first, std::string_view utf8, std::size_t& pos) const;
  std::vector<std::pair<char32_t, char32_t>> entries_;          // sorted by code point
  std::vector<std::pair<std::u32string, char32_t>> sequences_;  // longest first
};

// Decodes one code point at `pos` (advancing it); malformed input gives U+FFFD and advances by
// at least one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t code_point);

}  // namespace gui
