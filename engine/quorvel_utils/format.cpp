/*
 * Turns floats, strings, characters and nested values into display and debug text. Floats go
 * through one digit extractor and are then laid out positionally or with an exponent; text is
 * decoded one code point at a time, escaped where needed and encoded again as UTF-8. The struct,
 * tuple and list builders each grow one string: callers add already formatted values in order,
 * then call a finishing method once, which closes the brackets and moves the string out, so a
 * builder is spent afterwards.
 */
#include "quorvel_utils/format.hpp"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorvel_utils {
namespace {

// The shortest round-trip digits of a finite non-zero |value| and its decimal exponent:
// value = 0.d1 d2 ... dn x 10^(exponent + 1), i.e. d1.d2...dn x 10^exponent.
struct Digits {
  std::string digits;
  int exponent = 0;
};

// Instantiated per float type because the shortest digits depend on it: 0.1f gives "1" with
// exponent -1, whereas the same value widened to double would need many more digits. For 1500.0,
// to_chars writes "1.5e+03", which becomes digits "15" and exponent 3.
template <class F>
Digits shortest_digits(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d;
  std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') d.digits += c;
  }
  d.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// The exponent places the point in one of three ways. Digits "15" with exponent -3 give "0.0015"
// (two padding zeros), and with exponent 3 give "1500", or "1500.0" when whole numbers get a
// fraction; digits "1234" with exponent 1 are split into "12.34".
void append_positional(std::string& out, const Digits& d, bool whole_gets_fraction) {
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (d.exponent >= n - 1) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent - (n - 1)), '0');
    if (whole_gets_fraction) out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
  }
}

void append_exponential(std::string& out, const Digits& d) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += std::to_string(d.exponent);
}

// Handles the values that shortest_digits can't take. It assigns to `out` instead of appending, so
// it must run before a sign is written. Negative zero needs signbit here, since `value < 0` is
// false for it.
template <class F>
bool special(std::string& out, F value, bool debug) {
  if (std::isnan(value)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out = value < 0 ? "-inf" : "inf";
    return true;
  }
  if (value == 0) {
    out = std::signbit(value) ? "-0" : "0";
    if (debug) out += ".0";
    return true;
  }
  return false;
}

template <class F>
std::string display_form(F value) {
  std::string out;
  if (special(out, value, false)) return out;
  if (value < 0) out += '-';
  append_positional(out, shortest_digits(std::fabs(value)), false);
  return out;
}

// Small and large magnitudes switch to exponent form. With the double bounds, 0.00005 prints
// "5e-5" and 1e16 prints "1e16", while 1.0 stays positional as "1.0". The lower bound itself is
// positional, the upper one is not.
template <class F>
std::string debug_form(F value, F small, F large) {
  std::string out;
  if (special(out, value, true)) return out;
  if (value < 0) out += '-';
  F magnitude = std::fabs(value);
  Digits d = shortest_digits(magnitude);
  if (magnitude < small || magnitude >= large) {
    append_exponential(out, d);
  } else {
    append_positional(out, d, true);
  }
  return out;
}

// Decodes one UTF-8 sequence at `s[i]`; returns its length, or 0 when malformed.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte's high bits give the length; a stray continuation byte or an invalid lead gives
  // 0. The size check that follows must come before the continuation bytes are read.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  if (len == 1) {
    cp = c;
    return 1;
  }
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, 0x7F >> 3 leaves 2, and two
  // six-bit shifts build 0x20AC.
  char32_t v = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < min_for_len[len] || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0;
  cp = v;
  return len;
}

bool is_printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp != 0x7F;
  if (cp < 0xA0) return false;
  // Invisible format characters are escaped so that a message shows them.
  if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
      (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF) {
    return false;
  }
  // Created once on first use and kept for the life of the process, so the result doesn't depend
  // on the program's current locale. If the system lacks this locale, code points that passed the
  // checks above count as printable.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return true;
  return iswprint_l(static_cast<wint_t>(cp), utf8) != 0;
}

void append_hex_escape(std::string& out, char32_t cp) {
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
  out += "\\u{";
  out.append(buf, res.ptr);
  out += '}';
}

void append_escaped(std::string& out, char32_t cp, char quote) {
  switch (cp) {
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case '\\': out += "\\\\"; return;
    case '\0': out += "\\0"; return;
    default: break;
  }
  if (cp == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (is_printable(cp)) {
    append_utf8(out, cp);
  } else {
    append_hex_escape(out, cp);
  }
}

// Indents every line after the first by four spaces (nested values in the alternate form).
std::string indented(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

}  // namespace

// Display form never uses an exponent, so 1e20 is written out with its twenty zeros.
std::string format_f32(float value) { return display_form(value); }
std::string format_f64(double value) { return display_form(value); }
std::string debug_f32(float value) { return debug_form(value, 1e-4f, 1e16f); }
std::string debug_f64(double value) { return debug_form(value, 1e-4, 1e16); }

std::string debug_str(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    // Skipping a single byte lets decoding resume at the next possible lead byte. A truncated E2
    // 82 at the end therefore yields two replacement characters.
    if (len == 0) {
      append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    append_escaped(out, cp, '"');
    i += len;
  }
  out += '"';
  return out;
}

std::string debug_char(char32_t c) {
  std::string out = "'";
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  append_escaped(out, c, '\'');
  out += '\'';
  return out;
}

DebugStruct::DebugStruct(std::string_view name, bool alternate) : out_(name), alternate_(alternate) {}

// `value_text` is inserted as is, so strings must already be quoted and escaped. In the alternate
// form each field ends with a comma and starts its own line; nested values gain four spaces per
// level through indented().
DebugStruct& DebugStruct::field(std::string_view name, std::string_view value_text) {
  if (alternate_) {
    out_ += has_fields_ ? "\n    " : " {\n    ";
    out_ += name;
    out_ += ": ";
    out_ += indented(value_text);
    out_ += ',';
  } else {
    out_ += has_fields_ ? ", " : " { ";
    out_ += name;
    out_ += ": ";
    out_ += value_text;
  }
  has_fields_ = true;
  return *this;
}

// Marks omitted fields with "..". Without any fields the result is `Name { .. }` on one line, even
// in the alternate form.
std::string DebugStruct::finish_non_exhaustive() {
  if (!has_fields_) {
    out_ += " { .. }";
  } else {
    out_ += alternate_ ? "\n    ..\n}" : ", .. }";
  }
  has_fields_ = false;
  return std::move(out_);
}

// A struct without fields is just its name, because the opening brace is written by the first
// field.
std::string DebugStruct::finish() {
  if (has_fields_) out_ += alternate_ ? "\n}" : " }";
  return std::move(out_);
}

DebugTuple::DebugTuple(std::string_view name, bool alternate)
    : out_(name), alternate_(alternate), empty_name_(name.empty()) {}

DebugTuple& DebugTuple::field(std::string_view value_text) {
  if (alternate_) {
    out_ += fields_ ? "\n    " : "(\n    ";
    out_ += indented(value_text);
    out_ += ',';
  } else {
    out_ += fields_ ? ", " : "(";
    out_ += value_text;
  }
  ++fields_;
  return *this;
}

// With no fields, an anonymous tuple gives "()" and a named one its bare name. The extra comma is
// needed only in the compact form, as the alternate form already puts one after each field.
std::string DebugTuple::finish() {
  if (fields_ == 0) {
    if (empty_name_) out_ += "()";
    return std::move(out_);
  }
  if (alternate_) {
    out_ += "\n)";
  } else {
    // A one-element anonymous tuple keeps its comma: "(1,)".
    if (fields_ == 1 && empty_name_) out_ += ',';
    out_ += ')';
  }
  return std::move(out_);
}

DebugList::DebugList(bool alternate) : out_("["), alternate_(alternate) {}

DebugList& DebugList::entry(std::string_view value_text) {
  if (alternate_) {
    out_ += "\n    ";
    out_ += indented(value_text);
    out_ += ',';
  } else {
    if (has_entries_) out_ += ", ";
    out_ += value_text;
  }
  has_entries_ = true;
  return *this;
}

// The newline is added only after entries, so an empty list is "[]" in both forms.
std::string DebugList::finish() {
  if (alternate_ && has_entries_) out_ += '\n';
  out_ += ']';
  return std::move(out_);
}

namespace detail {

// 24 bytes are enough: the longest 64-bit value takes 20 characters, sign included. to_chars
// writes no terminator, so the end comes from res.ptr.
void append_i64(std::string& out, long long value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_u64(std::string& out, unsigned long long value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace detail

// Surrogates and values past U+10FFFF are replaced first, so what is appended is always
// well-formed UTF-8. 0x20AC takes the three-byte branch and gives E2 82 AC, the inverse of
// decode_utf8.
void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace quorvel_utils
