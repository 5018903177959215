// WGSL front end: text to IR module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel_utils/result.hpp"
#include "shader/ir.hpp"

namespace shader::wgsl {

struct Label {
  Span span;
  std::string text;
  bool operator==(const Label&) const = default;
  std::string debug_format() const;
};

struct ParseError {
  std::string message;
  std::vector<Label> labels;
  std::vector<std::string> notes;
  std::string debug_format() const;
};

// Stack a thread needs to take the deepest module the front end accepts through every stage
// (parse, validate, both writers) and to refuse deeper ones; the validator refuses modules made
// otherwise past the same budget (shader/nesting.hpp), so it holds for them too
// (tests/stack_budget_test.cpp). Sanitizer builds put red zones around every frame and need
// several times as much.
#if defined(QUORVEL_SANITIZED) && QUORVEL_SANITIZED
inline constexpr size_t kStackNeeded = size_t(6) << 20;
#else
inline constexpr size_t kStackNeeded = size_t(1) << 20;
#endif

// WGSL's characters, over UTF-8 at offset i: the length of the blank (blankspace) there, 0
// where none is; the end of the identifier (XID_Start or '_', then XID_Continue) starting there,
// i where none does; the end of the code point there (one byte past ill-formed UTF-8).
size_t blank_size(std::string_view text, size_t i);
size_t ident_end(std::string_view text, size_t i);
size_t code_point_end(std::string_view text, size_t i);
// The length of the line break at i, 0 where none starts: WGSL's line breaks are LF, VT, FF,
// CR (CR LF as one), U+0085, U+2028 and U+2029. Line comments end there, and diagnostics
// count their lines by it.
size_t line_break_size(std::string_view text, size_t i);

// The offset past the blanks and comments (nested block comments included) that start at i in
// a WGSL text. An unterminated block comment runs to the end; `unterminated`, when given, gets
// where it starts (and is left alone otherwise). A line comment ends at any line break.
size_t skip_trivia(std::string_view text, size_t i, size_t* unterminated = nullptr);

// WGSL's numeric literals: the longest decimal_int_literal, hex_int_literal,
// decimal_float_literal or hex_float_literal at offset i (`end` is i where none is), with the
// type its form and suffix give, and whether it is hexadecimal.
enum class NumberType : uint8_t { AbstractInt, I32, U32, AbstractFloat, F32, F16 };
struct NumberToken {
  size_t end = 0;
  NumberType type = NumberType::AbstractInt;
  bool hex = false;
};
NumberToken number_token(std::string_view text, size_t i);

// The value of a whole numeric literal token, or why it has none: too large for its type, or a
// hexadecimal f32 or f16 its type does not hold exactly. A value too small for its type rounds.
quorvel_utils::Result<ir::Literal, std::string> number_value(std::string_view token);

// Parses one text with a fresh front end; spans are byte offsets into it.
quorvel_utils::Result<ir::Module, ParseError> parse(std::string_view text);

}  // namespace shader::wgsl
