#pragma once
// Errors of the notation reader: a kind, a human message and the 1-based line and column
// (columns count code points) where reading stopped.
#include <cstdint>
#include <string>

#include "quorvel_utils/result.hpp"

namespace notation {

struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

enum class ErrorKind : unsigned char {
  UnexpectedEnd,        // the text ended inside a value
  UnexpectedCharacter,  // a character that starts no token
  ExpectedToken,        // a delimiter or punctuation was required: ( ) [ ] { } , :
  ExpectedValue,        // a value of another kind was found than the one requested
  InvalidNumber,        // malformed integer or float syntax
  IntegerOutOfRange,    // an integer that does not fit the requested type
  InvalidEscape,        // bad escape in a string or char literal
  InvalidUtf8,          // a string or char literal that is not UTF-8
  UnterminatedString,   // a string or raw string without its closing quote
  UnterminatedComment,  // a block comment without its closing */
  InvalidChar,          // a char literal holding zero or several characters
  StructNameMismatch,   // the name written before "(" differs from the requested one
  MissingStructName,    // explicit_struct_names is on and no name was written
  InvalidAttribute,     // a malformed #![...] or an unknown extension name
  TrailingCharacters,   // finish(): something follows the value
  RecursionLimit,       // nesting deeper than the reader's limit
  InvalidLength,        // the caller's element count check (Reader::invalid_length)
  Custom,               // a message made by the caller (Reader::custom_error)
};

const char* error_kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Custom;
  std::string message;
  Position position;

  // "3:14: expected `:`, found `}`"
  std::string display_format() const;
  // Error { kind: ExpectedToken, message: "expected `:`, found `}`", line: 3, column: 14 }
  std::string debug_format() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = quorvel_utils::Result<T, Error>;
using quorvel_utils::Err;

}  // namespace notation
