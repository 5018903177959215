/*
 * Turns raw file bytes into a checked Font, and a failed read or check into a FontLoadError. The
 * loader reads the whole file, passes the buffer on to from_bytes and tags an error as Io or
 * Content. The two formatters then read only the field that the tag selects.
 */
#include "quorvel_text/font.hpp"

namespace quorvel_text::font {

quorvel_utils::Result<Font, ::text::FaceParsingError> Font::from_bytes(std::vector<std::uint8_t> bytes) {
  // The check has to run before the bytes are moved into the shared buffer; when it fails, no Font
  // is made and the bytes go with the parameter.
  auto checked = ::text::check_face(bytes, 0);
  if (checked.is_err()) return quorvel_utils::Err(checked.error().kind);
  return Font{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))};
}

}  // namespace quorvel_text::font

namespace quorvel_text::font_loader {

std::string FontLoadError::display_format() const {
  return kind == Kind::Content ? std::string(::text::display_text(content)) : io;
}
std::string FontLoadError::debug_format() const {
  return kind == Kind::Content ? "Content(" + std::string(::text::debug_name(content)) + ")" : "Io(" + io + ")";
}

quorvel_utils::Result<font::Font, FontLoadError> FontLoader::load(quorvel_asset::io::source::Reader& reader,
                                                                  const Settings&,
                                                                  quorvel_asset::loader::LoadContext&) const {
  std::vector<std::uint8_t> bytes;
  if (auto read = reader.read_to_end(bytes); read.is_err()) {
    return quorvel_utils::Err(FontLoadError{FontLoadError::Kind::Io, {}, read.error().display_format()});
  }
  auto made = font::Font::from_bytes(std::move(bytes));
  if (made.is_err()) return quorvel_utils::Err(FontLoadError{FontLoadError::Kind::Content, made.error(), {}});
  return std::move(made).value();
}

}  // namespace quorvel_text::font_loader
