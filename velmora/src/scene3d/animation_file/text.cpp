/*
 * Builds the readable pieces of error reports and checks text for well-formed UTF-8. The reader
 * words a value with debug_quoted or float_display, then hands the finished message to positioned,
 * which sets it under the faulty line. The writer calls valid_utf8 on its strings. The functions
 * share no state.
 */
#include "velmora/src/scene3d/animation_file/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "velmora/src/scene3d/animation_file.hpp"

namespace velmora::scene3d::animation_file::detail {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below; unsigned, they are copied as they are and UTF-8 stays whole.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string float_display(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest finite double in fixed notation takes under 350 characters, so to_chars cannot run
  // out of room.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string positioned(std::string_view text, std::size_t line, std::size_t column, std::size_t end_column,
                       std::string_view message) {
  if (line == 0) return std::string(message);
  std::string_view rest = text;
  for (std::size_t l = 1; l < line && !rest.empty(); ++l) {
    const auto nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  std::string_view source = rest.substr(0, rest.find('\n'));
  if (source.ends_with('\r')) source.remove_suffix(1);
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  // Columns 5 to 9 give four carets after four spaces.
  const std::size_t width = end_column > column ? end_column - column : 1;
  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
  out += gutter + " |\n";
  out += number + " | " + std::string(source) + "\n";
  out += gutter + " | " + std::string(column > 0 ? column - 1 : 0, ' ') + std::string(width, '^') + "\n";
  out += message;
  return out;
}

}  // namespace velmora::scene3d::animation_file::detail

namespace velmora::scene3d::animation_file {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps the payload bits of the lead byte: for C3 A9 the mask is 0x1F, leaving 3, and the next
    // byte makes it 0xE9.
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each length has a least value, so C0 80, which decodes to 0, is refused as overlong.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace velmora::scene3d::animation_file
