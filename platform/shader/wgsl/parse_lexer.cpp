// The WGSL parser: lexing, and WGSL's characters.
#include "shader/wgsl/parse_internal.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstring>

namespace shader::wgsl::ast::parsing {

void Parser::skip_trivia() {
  size_t open = std::string_view::npos;
  pos_ = wgsl::skip_trivia(src_, pos_, &open);
  if (open != std::string_view::npos)
    fail_at("unterminated block comment", span(open, open + 2), "comment starts here");
}

Tok Parser::lex() {
  skip_trivia();
  Tok t;
  t.start = static_cast<uint32_t>(pos_);
  const size_t n = src_.size();
  if (pos_ >= n) {
    t.kind = T::Eof;
    t.end = t.start;
    return t;
  }
  unsigned char c = src_[pos_];
  auto at = [&](size_t k) -> char { return pos_ + k < n ? src_[pos_ + k] : '\0'; };
  auto op = [&](T k, size_t len) {
    t.kind = k;
    pos_ += len;
  };
  if (ident_start(c) || c >= 0x80) {
    const size_t e = ident_end(src_, pos_);
    if (e > pos_) {
      pos_ = e;
      t.kind = T::Ident;
    } else {
      t.kind = T::Error;
      pos_ = code_point_end(src_, pos_);
    }
  } else if (digit(c) || (c == '.' && digit(at(1)))) {
    lex_number(t);
  } else {
    switch (c) {
      case '@': op(T::At, 1); break;
      case '(': op(T::LParen, 1); break;
      case ')': op(T::RParen, 1); break;
      case '{': op(T::LBrace, 1); break;
      case '}': op(T::RBrace, 1); break;
      case '[': op(T::LBracket, 1); break;
      case ']': op(T::RBracket, 1); break;
      case ';': op(T::Semi, 1); break;
      case ':': op(T::Colon, 1); break;
      case ',': op(T::Comma, 1); break;
      case '.': op(T::Dot, 1); break;
      case '~': op(T::Tilde, 1); break;
      case '-':
        if (at(1) == '>')
          op(T::Arrow, 2);
        else if (at(1) == '-')
          op(T::MinusMinus, 2);
        else if (at(1) == '=')
          op(T::MinusEq, 2);
        else
          op(T::Minus, 1);
        break;
      case '+':
        if (at(1) == '+')
          op(T::PlusPlus, 2);
        else if (at(1) == '=')
          op(T::PlusEq, 2);
        else
          op(T::Plus, 1);
        break;
      case '*': at(1) == '=' ? op(T::StarEq, 2) : op(T::Star, 1); break;
      case '/': at(1) == '=' ? op(T::SlashEq, 2) : op(T::Slash, 1); break;
      case '%': at(1) == '=' ? op(T::PercentEq, 2) : op(T::Percent, 1); break;
      case '^': at(1) == '=' ? op(T::CaretEq, 2) : op(T::Caret, 1); break;
      case '=': at(1) == '=' ? op(T::EqEq, 2) : op(T::Eq, 1); break;
      case '!': at(1) == '=' ? op(T::Ne, 2) : op(T::Bang, 1); break;
      case '&':
        if (at(1) == '&')
          op(T::AmpAmp, 2);
        else if (at(1) == '=')
          op(T::AmpEq, 2);
        else
          op(T::Amp, 1);
        break;
      case '|':
        if (at(1) == '|')
          op(T::PipePipe, 2);
        else if (at(1) == '=')
          op(T::PipeEq, 2);
        else
          op(T::Pipe, 1);
        break;
      case '<':
        if (at(1) == '<')
          at(2) == '=' ? op(T::ShlEq, 3) : op(T::Shl, 2);
        else if (at(1) == '=')
          op(T::Le, 2);
        else
          op(T::Lt, 1);
        break;
      case '>':
        if (at(1) == '>')
          at(2) == '=' ? op(T::ShrEq, 3) : op(T::Shr, 2);
        else if (at(1) == '=')
          op(T::Ge, 2);
        else
          op(T::Gt, 1);
        break;
      default:
        t.kind = T::Error;
        pos_ += 1;
        break;
    }
  }
  t.end = static_cast<uint32_t>(pos_);
  return t;
}

void Parser::lex_number(Tok& t) {
  const NumberToken k = number_token(src_, pos_);
  pos_ = k.end;
  t.kind =
      k.type == NumberType::AbstractInt || k.type == NumberType::I32 || k.type == NumberType::U32 ? T::Int : T::Float;
  // No WGSL token follows a number directly with a digit or a letter, so such text is refused
  // whatever comes next: these say why.
  const auto next = [&](size_t k2) -> unsigned char { return pos_ + k2 < src_.size() ? src_[pos_ + k2] : 0; };
  const Span here = span(t.start, pos_);
  if (digit(next(0))) {
    fail_at("a number has no leading zero unless a point or an exponent follows", here, "a number of its own");
  } else if (next(0) == 'l' && (next(1) == 'f' || next(1) == 'i' || next(1) == 'u') && !ident_cont(next(2))) {
    fail_at(std::string("the suffix 'l") + char(next(1)) + "' is not WGSL's: it has no " +
                (next(1) == 'f' ? "f64" : "64-bit integers"),
            span(t.start, pos_ + 2), "here");
  } else if (ident_cont(next(0))) {
    const std::string_view number = src_.substr(t.start, pos_ - t.start);
    const char c = char(next(0));
    const bool hex_no_exponent = k.hex && number.find_first_of("pP") == std::string_view::npos;
    const char* why = (c | 0x20) == (k.hex ? 'p' : 'e') ? ": an exponent needs its digits"
                      : hex_no_exponent && c == 'h' && number.find('.') != std::string_view::npos
                          ? ": a hexadecimal float takes a suffix only after its exponent"
                          : "";
    fail_at(std::string("'") + c + "' cannot follow a number directly" + why, span(pos_, pos_ + 1),
            "after the number " + std::string(number));
  }
}

}  // namespace shader::wgsl::ast::parsing

namespace shader::wgsl {

NumberToken number_token(std::string_view s, size_t i) {
  using ast::parsing::digit;
  using ast::parsing::hexdigit;
  const size_t n = s.size();
  const auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
  const auto run = [&](size_t k, bool (*is)(unsigned char)) {
    while (is(at(k))) ++k;
    return k;
  };
  // The end of an exponent at k, led by one of the two letters; k where none is.
  const auto exponent = [&](size_t k, char lower) {
    if ((at(k) | 0x20) != lower) return k;
    size_t d = k + 1;
    if (at(d) == '+' || at(d) == '-') ++d;
    const size_t e = run(d, digit);
    return e > d ? e : k;
  };
  const auto suffixed = [&](size_t k, char a, char b, NumberType ta, NumberType tb, NumberType none) {
    if (at(k) == a) return NumberToken{k + 1, ta, false};
    if (at(k) == b) return NumberToken{k + 1, tb, false};
    return NumberToken{k, none, false};
  };
  const auto float_suffix = [&](size_t k) {
    return suffixed(k, 'f', 'h', NumberType::F32, NumberType::F16, NumberType::AbstractFloat);
  };
  if (at(i) == '0' && (at(i + 1) | 0x20) == 'x') {
    const size_t whole = run(i + 2, hexdigit);
    size_t k = whole;
    bool point = false;
    if (at(k) == '.') {
      const size_t frac = run(k + 1, hexdigit);
      // A point needs a hexadecimal digit on one side.
      if (frac > k + 1 || whole > i + 2) {
        point = true;
        k = frac;
      }
    }
    if (point || whole > i + 2) {
      const size_t e = exponent(k, 'p');
      // f and h are suffixes only after an exponent: before one, f is a digit and h no part.
      NumberToken r = e > k ? float_suffix(e) : NumberToken{k, NumberType::AbstractFloat, false};
      if (!point && e == k) r = suffixed(k, 'i', 'u', NumberType::I32, NumberType::U32, NumberType::AbstractInt);
      r.hex = true;
      return r;
    }
    return {i + 1, NumberType::AbstractInt, false};  // the 0 of decimal_int_literal
  }
  const size_t whole = run(i, digit);
  size_t k = whole;
  bool is_float = false;
  if (at(k) == '.' && (whole > i || digit(at(k + 1)))) {
    is_float = true;
    k = run(k + 1, digit);
  }
  if (!is_float && whole == i) return {i, NumberType::AbstractInt, false};
  const size_t e = exponent(k, 'e');
  is_float = is_float || e > k;
  k = e;
  if (is_float) return float_suffix(k);
  // Digits alone: a bare suffix follows only 0 or digits not led by 0.
  if (at(i) == '0' && whole > i + 1) return {i + 1, NumberType::AbstractInt, false};
  if (at(k) == 'f' || at(k) == 'h') return float_suffix(k);
  return suffixed(k, 'i', 'u', NumberType::I32, NumberType::U32, NumberType::AbstractInt);
}

namespace {

// The code point at i (i < text.size()) and the offset past it; -1 for bytes that start no
// well-formed UTF-8 sequence, of which it takes one.
UChar32 code_point_at(std::string_view text, size_t i, size_t& next) {
  int32_t k = int32_t(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), k, int32_t(text.size()), c);
  next = size_t(k);
  return c;
}

}  // namespace

size_t line_break_size(std::string_view s, size_t i) {
  const size_t n = s.size();
  const auto b = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
  switch (b(i)) {
    case '\n':
    case '\v':
    case '\f': return 1;
    case '\r': return b(i + 1) == '\n' ? 2 : 1;
    case 0xC2: return b(i + 1) == 0x85 ? 2 : 0;
    case 0xE2: return b(i + 1) == 0x80 && (b(i + 2) == 0xA8 || b(i + 2) == 0xA9) ? 3 : 0;
    default: return 0;
  }
}

size_t blank_size(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return ast::parsing::blank(c) ? 1 : 0;
  if (const size_t k = line_break_size(s, i)) return k;
  // U+200E and U+200F, the left-to-right and right-to-left marks.
  const auto b = [&](size_t k) -> unsigned char { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  return c == 0xE2 && b(i + 1) == 0x80 && (b(i + 2) == 0x8E || b(i + 2) == 0x8F) ? 3 : 0;
}

size_t code_point_end(std::string_view s, size_t i) {
  size_t next = i + 1;
  if (static_cast<unsigned char>(s[i]) >= 0x80) code_point_at(s, i, next);
  return next;
}

size_t ident_end(std::string_view s, size_t i) {
  const size_t n = s.size();
  bool first = true;
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!(first ? ast::parsing::ident_start(c) : ast::parsing::ident_cont(c))) break;
      ++i;
    } else {
      size_t next = i;
      const UChar32 cp = code_point_at(s, i, next);
      if (cp < 0 || !u_hasBinaryProperty(cp, first ? UCHAR_XID_START : UCHAR_XID_CONTINUE)) break;
      i = next;
    }
    first = false;
  }
  return i;
}

namespace {

// Comments are skipped eight bytes at a time: each step finds the first byte that may end one.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
// The high bit of each byte of w below n (n at most 128); exact for the lowest such byte, as
// for the two below, which is all first_candidate reads.
constexpr uint64_t bytes_below(uint64_t w, uint8_t n) { return (w - kOnes * n) & ~w & kHighs; }
constexpr uint64_t bytes_equal(uint64_t w, uint8_t c) { return bytes_below(w ^ (kOnes * c), 1); }

// The first index at or after i where `is` holds, or the end; `mask` flags, as high bits, the
// bytes of eight that `is` may hold for (at least the lowest one exactly).
template <class Mask, class Is>
size_t first_candidate(std::string_view s, size_t i, Mask mask, Is is) {
  const size_t n = s.size();
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      const uint64_t m = mask(w);
      if (!m) {
        i += 8;
        continue;
      }
      i += size_t(std::countr_zero(m)) / 8;
      if (is(i)) return i;
      ++i;
    }
  }
  for (; i < n; ++i)
    if (is(i)) return i;
  return n;
}

// A line comment ends at a line break, each of which starts with \n, \v, \f, \r, 0xC2 or 0xE2.
size_t line_comment_end(std::string_view s, size_t i) {
  return first_candidate(
      s, i, [](uint64_t w) { return bytes_below(w, 0x0E) | (w & kHighs); },
      [&](size_t k) {
        const auto c = static_cast<unsigned char>(s[k]);
        return (c < 0x0E || c >= 0x80) && line_break_size(s, k) != 0;
      });
}

// The next '/' or '*' in a block comment.
size_t next_slash_or_star(std::string_view s, size_t i) {
  return first_candidate(
      s, i, [](uint64_t w) { return bytes_equal(w, '/') | bytes_equal(w, '*'); },
      [&](size_t k) { return s[k] == '/' || s[k] == '*'; });
}

// The end of the block comment at i, or of the text, with `unterminated` set to i there.
size_t block_comment_end(std::string_view src, size_t i, size_t* unterminated) {
  const size_t n = src.size();
  auto at = [&](size_t k) -> char { return k < n ? src[k] : '\0'; };
  const size_t start = i;
  int depth = 1;
  i += 2;
  while (depth > 0 && (i = next_slash_or_star(src, i)) < n) {
    if (src[i] == '/' && at(i + 1) == '*') {
      ++depth;
      i += 2;
    } else if (src[i] == '*' && at(i + 1) == '/') {
      --depth;
      i += 2;
    } else {
      ++i;
    }
  }
  if (depth > 0 && unterminated) *unterminated = start;
  return i;
}

// Past the comment or non-ASCII blank at i, or i where none is.
[[gnu::noinline]] size_t comment_or_blank_end(std::string_view src, size_t i, size_t* unterminated) {
  if (src[i] != '/') return i + blank_size(src, i);
  if (i + 1 >= src.size()) return i;
  if (src[i + 1] == '/') return line_comment_end(src, i + 2);
  if (src[i + 1] == '*') return block_comment_end(src, i, unterminated);
  return i;
}

}  // namespace

size_t skip_trivia(std::string_view src, size_t i, size_t* unterminated) {
  const size_t n = src.size();
  for (;;) {
    // ASCII blanks are one table look-up each, and a token's first byte ends the run at once.
    while (i < n && ast::parsing::blank(static_cast<unsigned char>(src[i]))) ++i;
    if (i >= n) return i;
    const auto c = static_cast<unsigned char>(src[i]);
    if (c != '/' && c < 0x80) return i;
    const size_t past = comment_or_blank_end(src, i, unterminated);
    if (past == i) return i;
    i = past;
  }
}

}  // namespace shader::wgsl
