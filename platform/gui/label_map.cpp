/*
 * Turns label text into the code points the atlas holds, using a sorted table for single code
 * points and a longest-first list for joined sequences. Text is decoded one code point at a time,
 * looked up in the list and then the table, and encoded again. Both lookups return 0 for "no
 * entry", so an atlas value of 0 can't be told from a missing one.
 */
#include "gui/label_map.hpp"

#include <algorithm>

namespace gui {

namespace {

bool is_dropped(char32_t c) { return c == 0xFE0E || c == 0xFE0F || c == 0x200D; }

}  // namespace

// `pos` must be below `text.size()`, as the lead byte is read unchecked. It moves forward on every
// path, which is what ends the callers' loops.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut off by the end of the text uses up only its lead byte; the bytes left are
  // decoded on their own.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    unsigned char b = byte(pos + i);
    // Stepping over the lead byte alone keeps what follows: E2 41 42 gives U+FFFD, then "AB".
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos += length;
  // Overlong forms, surrogates and values past U+10FFFF are well-formed in their bits, so the
  // whole sequence is consumed for one U+FFFD. C0 80 decodes to 0, below the two-byte minimum
  // 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}

// Does no range check. U+E000 becomes EE 80 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::vector<char32_t> GlyphMap::drawn_code_points(std::string_view emoji) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < emoji.size();) {
    char32_t c = decode_utf8(emoji, pos);
    if (!is_dropped(c)) out.push_back(c);
  }
  return out;
}

std::u32string GlyphMap::sequence_code_points(std::string_view emoji) {
  std::u32string out;
  for (std::size_t pos = 0; pos < emoji.size();) {
    char32_t c = decode_utf8(emoji, pos);
    if (c != 0xFE0E && c != 0xFE0F) out.push_back(c);
  }
  return out;
}

// An empty key is refused because `map` and `match_sequence` read element 0 of each. A known
// sequence gets the new atlas value in place.
void GlyphMap::add_sequence(std::u32string sequence, char32_t atlas) {
  if (sequence.empty()) return;
  for (auto& [seq, cp] : sequences_) {
    if (seq == sequence) {
      cp = atlas;
      return;
    }
  }
  // Inserting before the first shorter entry keeps the list longest first, with equal lengths in
  // the order added.
  auto it = std::find_if(sequences_.begin(), sequences_.end(),
                         [&](const auto& e) { return e.first.size() < sequence.size(); });
  sequences_.insert(it, {std::move(sequence), atlas});
}

char32_t GlyphMap::find_sequence(const std::u32string& sequence) const {
  for (const auto& [seq, cp] : sequences_) {
    if (seq == sequence) return cp;
  }
  return 0;
}

void GlyphMap::add(char32_t code_point, char32_t atlas) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), code_point,
                             [](const auto& e, char32_t c) { return e.first < c; });
  if (it != entries_.end() && it->first == code_point) {
    it->second = atlas;
  } else {
    entries_.insert(it, {code_point, atlas});
  }
}

char32_t GlyphMap::find(char32_t code_point) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), code_point,
                             [](const auto& e, char32_t c) { return e.first < c; });
  return it != entries_.end() && it->first == code_point ? it->second : 0;
}

// The first full match wins, so the order of `sequences_` makes it the longest. `pos` changes only
// on a match.
char32_t GlyphMap::match_sequence(char32_t first, std::string_view utf8, std::size_t& pos) const {
  for (const auto& [seq, atlas] : sequences_) {
    if (seq[0] != first) continue;
    std::size_t p = pos;
    std::size_t k = 1;
    while (k < seq.size() && p < utf8.size()) {
      char32_t c = decode_utf8(utf8, p);
      // Stored keys have no variation selectors, so those in the text are skipped without
      // advancing `k`.
      if (c == 0xFE0E || c == 0xFE0F) continue;
      if (c != seq[k]) break;
      ++k;
    }
    if (k == seq.size()) {
      pos = p;
      return atlas;
    }
  }
  return 0;
}

// The result views either `utf8` or `scratch`, so it lasts only as long as that text is unchanged.
// `utf8` must not point into `scratch`, which is cleared before the text is read again.
std::string_view GlyphMap::map(std::string_view utf8, std::string& scratch) const {
  // Most labels are plain: no four-byte sequence, no malformed byte, nothing to drop or remap.
  bool plain = true;
  for (std::size_t pos = 0; pos < utf8.size() && plain;) {
    auto lead = static_cast<unsigned char>(utf8[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    char32_t c = decode_utf8(utf8, pos);
    plain = c != kReplacement && c <= 0xFFFF && !is_dropped(c) && find(c) == 0 &&
            std::none_of(sequences_.begin(), sequences_.end(), [c](const auto& e) { return e.first[0] == c; });
  }
  if (plain) return utf8;
  scratch.clear();
  scratch.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    char32_t c = decode_utf8(utf8, pos);
    if (is_dropped(c)) continue;
    // Sequences go before single code points; otherwise man + ZWJ + rocket would come out as two
    // glyphs.
    if (char32_t joined = match_sequence(c, utf8, pos); joined != 0) {
      append_utf8(scratch, joined);
      continue;
    }
    if (char32_t mapped = find(c); mapped != 0) {
      c = mapped;
    } else if (c > 0xFFFF) {
      c = kReplacement;
    }
    append_utf8(scratch, c);
  }
  return scratch;
}

}  // namespace gui
