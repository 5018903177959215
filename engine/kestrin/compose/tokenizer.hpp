#pragma once
// Splits a text into identifiers (module paths and quoted runs included), single other
// characters and, when asked, whitespace runs. Tokens are slices of the input.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrin::compose::tokenizer {

struct Token {
  enum class Kind { Identifier, Other, Whitespace };
  Kind kind = Kind::Other;
  std::string_view text;  // an Other token's text is its one character (all its bytes)
  size_t pos = 0;         // byte position of its first byte

  bool is_identifier(std::string_view t) const { return kind == Kind::Identifier && text == t; }
  bool is_other(char c) const { return kind == Kind::Other && text.size() == 1 && text[0] == c; }
};

class Tokenizer {
 public:
  Tokenizer(std::string_view text, bool emit_whitespace);

  std::optional<Token> next();
  const Token* peek() const { return next_ < tokens_.size() ? &tokens_[next_] : nullptr; }

 private:
  // Read from the front without erasing: a deque allocates in small blocks.
  std::vector<Token> tokens_;
  size_t next_ = 0;
};

}  // namespace kestrin::compose::tokenizer
