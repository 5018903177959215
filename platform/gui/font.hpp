#pragma once
// Font set-up of a context and why it can fail.
#include <string>
#include <vector>

#include "quorvel_utils/result.hpp"

namespace gui {

// The emoji the tool labels use (UTF-8; a sequence such as man + ZWJ + rocket is one entry);
// each gets a glyph in the atlas.
std::vector<std::string> default_emoji();

struct FontOptions {
  float size = 15.0f;  // logical pixels
  // Font files; empty means found at run time (fontconfig, then fixed Debian paths): DejaVu Sans
  // for text; Noto Color Emoji, then Symbola, for emoji.
  std::string text_font;
  std::vector<std::string> emoji_fonts;
  std::vector<std::string> emoji = default_emoji();
  friend bool operator==(const FontOptions&, const FontOptions&) = default;
};

struct FontError {
  enum Kind : unsigned char {
    NotFound,     // no file for the font (`font` names it)
    Unreadable,   // the file is there but FreeType cannot open it (`font` is the path)
    NoGlyph,      // no font given has a glyph for the emoji `font` names
    BuildFailed,  // the atlas could not be packed
  };
  Kind kind = NotFound;
  std::string font;

  std::string debug_format() const;    // e.g. NotFound("DejaVu Sans")
  std::string display_format() const;  // e.g. font not found: DejaVu Sans (install fonts-dejavu-core)
  friend bool operator==(const FontError&, const FontError&) = default;
};

}  // namespace gui
