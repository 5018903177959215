/*
 * Turns JSON text into a flat array of nodes in one recursive descent and looks members up in it.
 * JsonTree::parse appends the root as node 0 and hands it to parse_value, which fills a node that
 * already exists and appends one for each child before descending into it. Parser and tree share
 * the node array, the decoded strings and one error slot; the first failure fills the slot and
 * returns false through every caller. Nodes built before a failure stay in the tree, so its
 * contents count only when parse returned true.
 */
#include "gltf/detail/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace gltf::detail {

namespace {
// Bounds the recursion of parse_value and with it the stack used. The root has depth 0, so 128
// nested containers pass and the 129th is refused; a scalar inside the innermost one is still
// accepted.
constexpr int kMaxDepth = 128;
}

struct JsonParser {
  JsonTree& tree;
  std::string_view s;
  std::size_t pos = 0;
  JsonError& error;

  bool fail(std::size_t at, std::string message) {
    error.offset = static_cast<std::uint32_t>(at);
    error.message = std::move(message);
    return false;
  }

  void skip_ws() {
    while (pos < s.size()) {
      const char c = s[pos];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos;
    }
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Expects surrogates to be combined already, as parse_string does. U+00E9 becomes the two bytes
  // 0xc3 0xa9.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  // Length of the UTF-8 sequence at `p`, or 0 when it is not well formed.
  std::size_t utf8_length(std::size_t p) const {
    const auto b0 = static_cast<unsigned char>(s[p]);
    std::size_t n;
    std::uint32_t cp;
    // Below 0xc2 lie the continuation bytes, which cannot start a sequence, and 0xc0 and 0xc1,
    // which could only spell ASCII in two bytes. The callers handle ASCII before asking.
    if (b0 < 0xc2) return 0;
    if (b0 < 0xe0) {
      n = 2;
      cp = b0 & 0x1f;
    } else if (b0 < 0xf0) {
      n = 3;
      cp = b0 & 0x0f;
    } else if (b0 < 0xf5) {
      n = 4;
      cp = b0 & 0x07;
    } else {
      return 0;
    }
    if (p + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
      const auto b = static_cast<unsigned char>(s[p + i]);
      if ((b & 0xc0) != 0x80) return 0;
      cp = (cp << 6) | (b & 0x3f);
    }
    // The bit patterns alone admit too much: e0 80 80 decodes to 0, which is overlong, and ed a0
    // 80 to 0xd800, a surrogate.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp < 0xe000))
      return 0;
    return n;
  }

  bool parse_hex4(std::size_t p, std::uint32_t& out) {
    if (p + 4 > s.size()) return fail(p, "truncated \\u escape");
    out = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int h = hex(s[p + i]);
      if (h < 0) return fail(p + i, "invalid \\u escape");
      out = (out << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // At the opening quote; leaves pos after the closing quote.
  bool parse_string(std::string_view& out) {
    const std::size_t start = ++pos;
    std::size_t p = start;
    while (p < s.size()) {
      const auto c = static_cast<unsigned char>(s[p]);
      if (c == '"') {
        out = s.substr(start, p - start);
        pos = p + 1;
        return true;
      }
      // Up to the first backslash the value equals its source text, so a string without escapes
      // has returned above as a view and allocated nothing.
      if (c == '\\') break;
      if (c < 0x20) return fail(p, "control character in string");
      if (c < 0x80) {
        ++p;
      } else {
        const std::size_t n = utf8_length(p);
        if (n == 0) return fail(p, "invalid UTF-8 in string");
        p += n;
      }
    }
    if (p >= s.size()) return fail(start - 1, "unterminated string");
    // The plain prefix is copied once and decoding goes on from the backslash. Nodes keep views of
    // this string, which works because a deque does not move its elements when it grows at the
    // end.
    std::string& decoded = tree.decoded_.emplace_back(s.substr(start, p - start));
    while (p < s.size()) {
      const auto c = static_cast<unsigned char>(s[p]);
      if (c == '"') {
        out = decoded;
        pos = p + 1;
        return true;
      }
      if (c < 0x20) return fail(p, "control character in string");
      if (c == '\\') {
        if (p + 1 >= s.size()) break;
        const char e = s[p + 1];
        p += 2;
        switch (e) {
          case '"': decoded += '"'; break;
          case '\\': decoded += '\\'; break;
          case '/': decoded += '/'; break;
          case 'b': decoded += '\b'; break;
          case 'f': decoded += '\f'; break;
          case 'n': decoded += '\n'; break;
          case 'r': decoded += '\r'; break;
          case 't': decoded += '\t'; break;
          case 'u': {
            std::uint32_t cp;
            if (!parse_hex4(p, cp)) return false;
            p += 4;
            if (cp >= 0xd800 && cp < 0xdc00) {
              std::uint32_t lo;
              if (p + 1 >= s.size() || s[p] != '\\' || s[p + 1] != 'u') return fail(p, "unpaired surrogate");
              if (!parse_hex4(p + 2, lo)) return false;
              if (lo < 0xdc00 || lo >= 0xe000) return fail(p, "unpaired surrogate");
              p += 6;
              cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
            } else if (cp >= 0xdc00 && cp < 0xe000) {
              return fail(p - 6, "unpaired surrogate");
            }
            put_utf8(decoded, cp);
            break;
          }
          default: return fail(p - 1, "invalid escape");
        }
      } else if (c < 0x80) {
        decoded += static_cast<char>(c);
        ++p;
      } else {
        const std::size_t n = utf8_length(p);
        if (n == 0) return fail(p, "invalid UTF-8 in string");
        decoded.append(s.substr(p, n));
        p += n;
      }
    }
    return fail(start - 1, "unterminated string");
  }

  bool parse_number(JsonNode& n) {
    const std::size_t start = pos;
    std::size_t p = pos;
    if (p < s.size() && s[p] == '-') ++p;
    if (p >= s.size()) return fail(start, "invalid number");
    // A leading zero ends the integer part, so 01 reads as 0 here and the caller then rejects the
    // 1 that follows.
    if (s[p] == '0') {
      ++p;
    } else if (s[p] >= '1' && s[p] <= '9') {
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    } else {
      return fail(start, "invalid number");
    }
    bool integral = true;
    if (p < s.size() && s[p] == '.') {
      integral = false;
      ++p;
      const std::size_t d = p;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
      if (p == d) return fail(start, "invalid number");
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
      integral = false;
      ++p;
      if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
      const std::size_t d = p;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
      if (p == d) return fail(start, "invalid number");
    }
    const char* b = s.data() + start;
    const char* e = s.data() + p;
    n.kind = JsonKind::Number;
    // Up to 15 digits fit exactly without overflow; longer integers take the general road.
    const std::size_t digits = static_cast<std::size_t>(e - b) - (*b == '-');
    // The largest value here, 999999999999999, is below 2^53, so the double is exact. The sign is
    // applied after the conversion, which keeps -0 a negative zero.
    if (integral && digits <= 15) {
      std::int64_t v = 0;
      for (const char* q = b + (*b == '-'); q < e; ++q) v = v * 10 + (*q - '0');
      n.integral = true;
      n.number = *b == '-' ? -static_cast<double>(v) : static_cast<double>(v);
    } else {
      n.integral = integral;
      auto r = std::from_chars(b, e, n.number);
      // Out of range is still a number: strtod rounds it to infinity or to zero.
      if (r.ec == std::errc::result_out_of_range) n.number = std::strtod(std::string(b, e).c_str(), nullptr);
    }
    pos = p;
    return true;
  }

  bool literal(std::string_view word) {
    if (s.substr(pos, word.size()) != word) return fail(pos, "unexpected character");
    pos += word.size();
    return true;
  }

  // Fills the node at index, which the caller has already appended. The node is reached by index
  // throughout because parsing children grows the array and can move it, which would leave a
  // reference dangling.
  bool parse_value(std::uint32_t index, int depth) {
    skip_ws();
    if (pos >= s.size()) return fail(pos, "unexpected end of input");
    // Set after the whitespace and paired with an end just past the last character, so raw()
    // returns a value without surrounding blanks and a string with its quotes.
    tree.nodes_[index].begin = static_cast<std::uint32_t>(pos);
    const char c = s[pos];
    switch (c) {
      case '{':
      case '[': {
        if (depth >= kMaxDepth) return fail(pos, "nesting too deep");
        const bool object = c == '{';
        tree.nodes_[index].kind = object ? JsonKind::Object : JsonKind::Array;
        ++pos;
        skip_ws();
        const char close = object ? '}' : ']';
        std::uint32_t prev = kNoNode;
        std::uint32_t count = 0;
        if (pos < s.size() && s[pos] == close) {
          ++pos;
        } else {
          for (;;) {
            std::string_view key;
            if (object) {
              skip_ws();
              if (pos >= s.size() || s[pos] != '"') return fail(pos, "expected member name");
              if (!parse_string(key)) return false;
              skip_ws();
              if (pos >= s.size() || s[pos] != ':') return fail(pos, "expected ':'");
              ++pos;
            }
            // A child's descendants are appended before its next sibling, so siblings are linked
            // and need not be adjacent: in [1,[2],3] the elements are nodes 1, 2 and 4.
            const auto child = static_cast<std::uint32_t>(tree.nodes_.size());
            tree.nodes_.emplace_back();
            tree.nodes_[child].key = key;
            if (prev == kNoNode) {
              tree.nodes_[index].first = child;
            } else {
              tree.nodes_[prev].next = child;
            }
            prev = child;
            ++count;
            if (!parse_value(child, depth + 1)) return false;
            skip_ws();
            if (pos >= s.size()) return fail(pos, "unexpected end of input");
            if (s[pos] == ',') {
              ++pos;
              // Going round again demands another element, which is what refuses a trailing comma
              // as in [1,].
              continue;
            }
            if (s[pos] == close) {
              ++pos;
              break;
            }
            return fail(pos, object ? "expected ',' or '}'" : "expected ',' or ']'");
          }
        }
        tree.nodes_[index].count = count;
        if (object && count > 1) {
          // A member named twice would let two readers of one file see two documents.
          std::vector<std::string_view> keys;
          keys.reserve(count);
          for (std::uint32_t c = tree.nodes_[index].first; c != kNoNode; c = tree.nodes_[c].next)
            keys.push_back(tree.nodes_[c].key);
          std::sort(keys.begin(), keys.end());
          auto dup = std::adjacent_find(keys.begin(), keys.end());
          if (dup != keys.end()) return fail(pos - 1, "duplicate member name \"" + std::string(*dup) + "\"");
        }
        break;
      }
      case '"': {
        std::string_view text;
        if (!parse_string(text)) return false;
        tree.nodes_[index].kind = JsonKind::String;
        tree.nodes_[index].text = text;
        break;
      }
      case 't':
      case 'f':
        if (!literal(c == 't' ? "true" : "false")) return false;
        tree.nodes_[index].kind = JsonKind::Bool;
        tree.nodes_[index].boolean = c == 't';
        break;
      case 'n':
        if (!literal("null")) return false;
        tree.nodes_[index].kind = JsonKind::Null;
        break;
      default:
        if (c != '-' && (c < '0' || c > '9')) return fail(pos, "unexpected character");
        if (!parse_number(tree.nodes_[index])) return false;
        break;
    }
    tree.nodes_[index].end = static_cast<std::uint32_t>(pos);
    return true;
  }
};

// Drops the nodes and decoded strings of an earlier parse, so views taken from them end here. The
// error is written only on failure.
bool JsonTree::parse(std::string_view source, JsonError& error) {
  source_ = source;
  nodes_.clear();
  decoded_.clear();
  // Nodes store byte offsets in 32 bits, so the text has to stay within that range.
  if (source.size() >= 0xffffffffu) {
    error = {0, "JSON text too large"};
    return false;
  }
  // Dense JSON has about one value per 4 bytes; growing the array later costs a full copy.
  nodes_.reserve(source.size() / 4 + 16);
  nodes_.emplace_back();
  JsonParser p{*this, source, 0, error};
  if (!p.parse_value(0, 0)) return false;
  p.skip_ws();
  // One value is the whole document: a second {} after the first is an error, while trailing
  // whitespace passes.
  if (p.pos != source.size()) return p.fail(p.pos, "trailing characters after the document");
  return true;
}

// Walks the members in document order, so a lookup takes time in proportion to their number. The
// key is compared with the decoded name. A node that is not an object yields kNoNode, but the
// index passed in must itself belong to the tree.
std::uint32_t JsonTree::member(std::uint32_t object, std::string_view key) const {
  const JsonNode& o = nodes_[object];
  if (o.kind != JsonKind::Object) return kNoNode;
  for (std::uint32_t c = o.first; c != kNoNode; c = nodes_[c].next) {
    if (nodes_[c].key == key) return c;
  }
  return kNoNode;
}

}  // namespace gltf::detail
