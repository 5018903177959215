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
  // for text; Noto Color Emoji, then Symbola, for emoji. A text font the GUI cannot use is refused
  // and the next one taken: a named one falls back to Dear ImGui's built-in font, a found one to
  // the fixed path, then the built-in font. An emoji font that cannot be used is refused and left
  // out of the set.
  std::string text_font;
  std::vector<std::string> emoji_fonts;
  std::vector<std::string> emoji = default_emoji();
  friend bool operator==(const FontOptions&, const FontOptions&) = default;
};

struct FontError {
  enum Kind : unsigned char {
    NotFound,     // no file for the font (`font` names it)
    Unreadable,   // the file is there but cannot be read whole or FreeType cannot open it (`font` is the path)
    NoGlyph,      // no font given has a glyph for the emoji `font` names
    BuildFailed,  // the atlas could not be packed
    Unusable,     // FreeType opens the text font but Dear ImGui could not draw with it (`font` is the path)
  };
  Kind kind = NotFound;
  std::string font;
  std::string reason;  // why, when more is known than the kind says

  std::string debug_format() const;    // e.g. NotFound("DejaVu Sans")
  std::string display_format() const;  // e.g. font not found: DejaVu Sans
  friend bool operator==(const FontError&, const FontError&) = default;
};

}  // namespace gui
