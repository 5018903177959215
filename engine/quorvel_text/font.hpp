#pragma once
// `Font`: the bytes of one font file, checked once when made; and its loader for "ttf" and
// "otf" files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"
#include "text/font_check.hpp"

namespace quorvel_text::font {

struct Font {
  // Shared with the font database, never copied.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;

  // Face 0 of the bytes must pass the font check; the vector itself becomes the shared buffer.
  static quorvel_utils::Result<Font, ::text::FaceParsingError> from_bytes(std::vector<std::uint8_t> bytes);
};

}  // namespace quorvel_text::font

namespace quorvel_text::font_loader {

struct FontLoadError {
  enum class Kind : std::uint8_t { Content, Io };
  Kind kind = Kind::Content;
  ::text::FaceParsingError content = ::text::FaceParsingError::MalformedFont;
  std::string io;  // the reader's error text

  std::string display_format() const;
  std::string debug_format() const;
};

struct FontLoader {
  using Asset = font::Font;
  using Settings = quorvel_asset::meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"ttf", "otf"}; }
  quorvel_utils::Result<font::Font, FontLoadError> load(quorvel_asset::io::source::Reader& reader, const Settings&,
                                                        quorvel_asset::loader::LoadContext& context) const;
};

}  // namespace quorvel_text::font_loader

QUORVEL_TYPE(quorvel_text::font::Font);
QUORVEL_TYPE(quorvel_text::font_loader::FontLoader);
QUORVEL_TYPE(quorvel_text::font_loader::FontLoadError);
