/*
 * Joins ready-made path texts into generic, tuple and array paths, and shortens finished paths.
 * Shortening is purely textual: short_type_name() copies separators through and hands each run of
 * characters between them to append_short_path(), which decides how many segments to keep. No type
 * information is needed at that point, so any text in this notation can be shortened.
 */
#include "quorvel_utils/type_path.hpp"

#include <locale.h>
#include <wctype.h>

namespace quorvel_utils {
namespace {

// `:` and `&` are left out on purpose of the split: they stay in the piece, where
// append_short_path() deals with them.
bool is_separator(char c) {
  switch (c) {
    case ' ':
    case '(':
    case ')':
    case ',':
    case ';':
    case '<':
    case '>':
    case '[':
    case ']': return true;
    default: return false;
  }
}

// Decodes the first UTF-8 code point of `s`; 0xFFFD when malformed.
char32_t first_code_point(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads s[0], so `s` must not be empty; append_short_path() checks this before calling.
  unsigned char c = b(0);
  // The leading one bits give the sequence length: 0xC3 is 11000011, so 2 bytes. A continuation
  // byte such as 0x84 matches no pattern and yields 0.
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || s.size() < static_cast<std::size_t>(len)) return 0xFFFD;
  if (len == 1) return c;
  // Masks off the length bits. For "Ä" (0xC3 0x84), 0xC3 & 0x1F is 3, and the loop then makes (3
  // << 6) | 4 = 0xC4.
  char32_t cp = c & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return cp;
}

// Unicode upper case (the Uppercase property), using the C.UTF-8 character classes.
bool is_upper(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  // Created once and kept for the life of the process. If the locale is unavailable it stays null,
  // and letters beyond ASCII count as not upper case.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return utf8 != static_cast<locale_t>(0) && iswupper_l(static_cast<wint_t>(cp), utf8) != 0;
}

void append_short_path(std::string& out, std::string_view path) {
  // A reference's marks are not part of the path they stand before: "&World", "&&World".
  const std::size_t marks = path.find_first_not_of('&');
  if (marks == std::string_view::npos) {
    out += path;
    return;
  }
  out += path.substr(0, marks);
  path.remove_prefix(marks);
  std::size_t last = path.rfind("::");
  if (last == std::string_view::npos) {
    out += path;
    return;
  }
  std::size_t keep = last + 2;
  // With `::` at position 0 there is no earlier segment, and last - 1 would wrap round to the
  // largest size_t.
  if (last > 0) {
    // In "velmora::Overlay::Direction", last is 16 and prev is 7, so start is 9 and "Overlay" is
    // tested; keep then moves from 18 back to 9.
    std::size_t prev = path.rfind("::", last - 1);
    std::size_t start = prev == std::string_view::npos ? 0 : prev + 2;
    std::string_view second_to_last = path.substr(start, last - start);
    // The upper-case test applies only when there are two real segments to keep.
    if (!second_to_last.empty() && is_upper(first_code_point(second_to_last))) keep = start;
  }
  out += path.substr(keep);
}

}  // namespace

std::string short_type_name(std::string_view full) {
  std::string out;
  // Shortening only drops characters, so the output never outgrows this.
  out.reserve(full.size());
  std::size_t i = 0;
  while (i < full.size()) {
    if (is_separator(full[i])) {
      char c = full[i];
      out += c;
      ++i;
      // Otherwise the next piece would start with `::` and could lose it: "Foo<Bar>::z::Qux" would
      // end up as "Foo<Bar>Qux".
      if ((c == ')' || c == '>' || c == ']') && full.substr(i, 2) == "::") {
        out += "::";
        i += 2;
      }
      continue;
    }
    std::size_t end = i;
    while (end < full.size() && !is_separator(full[end])) ++end;
    append_short_path(out, full.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string generic_type_path(std::string_view name, std::initializer_list<std::string_view> args) {
  std::string out(name);
  // Without arguments the bare name is returned, with no `<>`.
  if (args.size() == 0) return out;
  out += '<';
  bool first = true;
  for (std::string_view a : args) {
    if (!first) out += ", ";
    out += a;
    first = false;
  }
  out += '>';
  return out;
}

std::string tuple_type_path(std::initializer_list<std::string_view> elements) {
  std::string out = "(";
  bool first = true;
  for (std::string_view e : elements) {
    if (!first) out += ", ";
    out += e;
    first = false;
  }
  if (elements.size() == 1) out += ',';  // a one-element tuple keeps its comma: "(A,)"
  out += ')';
  return out;
}

std::string array_type_path(std::string_view element, std::size_t length) {
  std::string out = "[";
  out += element;
  out += "; ";
  out += std::to_string(length);
  out += ']';
  return out;
}

namespace detail {
std::string declared_path(std::string_view spelled) {
  std::string out;
  out.reserve(spelled.size());
  for (char c : spelled) {
    if (c != ' ' && c != '\t' && c != '\n') out += c;
  }
  if (out.starts_with("::")) out.erase(0, 2);
  return out;
}
}  // namespace detail

}  // namespace quorvel_utils
