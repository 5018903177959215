/*
 * Turns a module path into a decoration that can stand inside an identifier, by base32 without
 * padding between a fixed prefix and suffix, and turns the encoded part back into the path.
 */
#include "kestrin/compose/decoration.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace kestrin::compose::decoration {
namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// U8_NEXT advances the index and yields a negative value for an ill-formed sequence.
bool valid_utf8(std::string_view s) {
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    if (c < 0) return false;
  }
  return true;
}
}  // namespace

std::string base32_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  // Old bits shift out at the top; only the low `bits` are still pending. Byte 0x61 gives 01100
  // and, padded with zeros, 00100: "ME".
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 31]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::optional<std::string> decode_module_name(std::string_view text) {
  // Whole bytes leave 0, 2, 4, 5 or 7 characters over.
  const size_t rest = text.size() % 8;
  if (rest == 1 || rest == 3 || rest == 6) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 5 / 8);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero: "ME" decodes, "MF" doesn't, so each name has one encoding.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

std::string module_decoration(std::string_view module_path) {
  std::string out(kDecorationPrefix);
  out += base32_encode(module_path);
  out += kDecorationSuffix;
  return out;
}

}  // namespace kestrin::compose::decoration
