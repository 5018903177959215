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
  const size_t n = src_.size();
  auto at = [&](size_t k) -> char { return k < n ? src_[k] : '\0'; };
  bool is_float = false;
  if (src_[pos_] == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
    pos_ += 2;
    while (hexdigit(at(pos_))) ++pos_;
    if (at(pos_) == '.') {
      is_float = true;
      ++pos_;
      while (hexdigit(at(pos_))) ++pos_;
    }
    if (at(pos_) == 'p' || at(pos_) == 'P') {
      is_float = true;
      ++pos_;
      if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
      while (digit(at(pos_))) ++pos_;
    }
    if (is_float && (at(pos_) == 'f' || at(pos_) == 'h'))
      ++pos_;
    else if (!is_float && (at(pos_) == 'i' || at(pos_) == 'u'))
      ++pos_;
  } else {
    while (digit(at(pos_))) ++pos_;
    if (at(pos_) == '.') {
      is_float = true;
      ++pos_;
      while (digit(at(pos_))) ++pos_;
    }
    if ((at(pos_) == 'e' || at(pos_) == 'E') &&
        (digit(at(pos_ + 1)) || ((at(pos_ + 1) == '+' || at(pos_ + 1) == '-') && digit(at(pos_ + 2))))) {
      is_float = true;
      pos_ += 2;
      while (digit(at(pos_))) ++pos_;
    }
    char s = at(pos_);
    if (s == 'f' || s == 'h') {
      is_float = true;
      ++pos_;
    } else if (!is_float && (s == 'i' || s == 'u'))
      ++pos_;
    else if (s == 'l' && (at(pos_ + 1) == 'f' || at(pos_ + 1) == 'i' || at(pos_ + 1) == 'u')) {
      if (at(pos_ + 1) == 'f') is_float = true;
      pos_ += 2;
    }
  }
  t.kind = is_float ? T::Float : T::Int;
}

}  // namespace shader::wgsl::ast::parsing

namespace shader::wgsl {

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
