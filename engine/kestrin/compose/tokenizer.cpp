/*
 * Splits shader text into tokens in one pass inside the constructor; next() then hands them out by
 * index. The pass is a small state machine: it holds at most one open run, an identifier or
 * whitespace, and emits it when a character that cannot extend it arrives or the text ends. Token
 * text is a view, so the input must outlive the tokens.
 */
#include "kestrin/compose/tokenizer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kestrin::compose::tokenizer {
namespace {

struct Char {
  UChar32 c;  // U+FFFD for a byte that starts no valid sequence
  size_t pos;
  size_t next;  // position after it
};

Char decode(std::string_view text, size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, pos, pos + 1};
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  // U8_NEXT reports an ill-formed sequence as a negative value but still advances i, so the
  // caller's loop moves on.
  if (c < 0) c = 0xFFFD;
  return {c, pos, static_cast<size_t>(i)};
}

// ASCII answered here: shader text is nearly all ASCII, and the property lookups dominate.
bool is_alpha(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}
// Digits and '_' may continue an identifier but not start one: _a gives Other "_" and then
// Identifier "a".
bool is_xid_start(UChar32 c) { return c < 0x80 ? is_alpha(c) : u_hasBinaryProperty(c, UCHAR_XID_START); }
bool is_xid_continue(UChar32 c) {
  if (c < 0x80) return is_alpha(c) || (c >= '0' && c <= '9') || c == '_';
  return u_hasBinaryProperty(c, UCHAR_XID_CONTINUE);
}

}  // namespace

Tokenizer::Tokenizer(std::string_view text, bool emit_whitespace) {
  enum class Building { None, Identifier, Whitespace };
  Building building = Building::None;
  size_t start = 0;
  bool quoted = false;
  // Room for a token per two bytes, once: most tokens are longer than one byte.
  tokens_.reserve(text.size() / 2 + 1);
  auto emit = [&](Token::Kind kind, size_t from, size_t to) {
    tokens_.push_back(Token{kind, text.substr(from, to - from), from});
  };

  size_t p = 0;
  while (p < text.size()) {
    const Char ch = decode(text, p);
    size_t next = ch.next;
    if (ch.c == '"') {
      quoted = !quoted;
      // A closing quote stays in the open run, so "a b"::c is one identifier.
      if (!quoted) {
        p = next;
        continue;
      }
    }
    if (building == Building::Identifier) {
      if (quoted || is_xid_continue(ch.c)) {
        p = next;
        continue;
      }
      // Takes both colons at once: a::b is one token, while a:b gives three.
      if (ch.c == ':' && next < text.size() && text[next] == ':') {
        p = next + 1;
        continue;
      }
      emit(Token::Kind::Identifier, start, p);
      building = Building::None;
    } else if (building == Building::Whitespace) {
      if (is_space(ch.c)) {
        p = next;
        continue;
      }
      emit(Token::Kind::Whitespace, start, p);
      building = Building::None;
    }
    // The character that ended a run is classified here too, so it is not lost.
    if (quoted || is_xid_start(ch.c)) {
      building = Building::Identifier;
      start = p;
    } else if (!is_space(ch.c)) {
      emit(Token::Kind::Other, p, next);
    } else if (emit_whitespace) {
      building = Building::Whitespace;
      start = p;
    }
    p = next;
  }
  // An unclosed quote arrives here with the rest of the text in one identifier.
  if (building == Building::Identifier) emit(Token::Kind::Identifier, start, text.size());
  if (building == Building::Whitespace) emit(Token::Kind::Whitespace, start, text.size());
}

std::optional<Token> Tokenizer::next() {
  if (next_ >= tokens_.size()) return std::nullopt;
  Token t = tokens_[next_++];
  return t;
}

}  // namespace kestrin::compose::tokenizer
