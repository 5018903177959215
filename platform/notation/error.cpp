/*
 * Gives the reader's enums fixed names and renders its Compound and Error values as text. The two
 * name functions are plain switches over the enumerators. Error's debug form puts the name of its
 * kind next to the message and the position, while its display form leaves the kind out and prints
 * line, column and message.
 */
#include "notation/error.hpp"

#include "notation/reader.hpp"

namespace notation {

// The returned strings are literals, so a caller may keep the pointer. The switch has no default
// label, which lets a compiler warn when a new kind is not named here. A number outside the
// enumerators ends at the last return.
const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::UnexpectedEnd: return "UnexpectedEnd";
    case ErrorKind::UnexpectedCharacter: return "UnexpectedCharacter";
    case ErrorKind::ExpectedToken: return "ExpectedToken";
    case ErrorKind::ExpectedValue: return "ExpectedValue";
    case ErrorKind::InvalidNumber: return "InvalidNumber";
    case ErrorKind::IntegerOutOfRange: return "IntegerOutOfRange";
    case ErrorKind::InvalidEscape: return "InvalidEscape";
    case ErrorKind::InvalidUtf8: return "InvalidUtf8";
    case ErrorKind::UnterminatedString: return "UnterminatedString";
    case ErrorKind::UnterminatedComment: return "UnterminatedComment";
    case ErrorKind::InvalidChar: return "InvalidChar";
    case ErrorKind::StructNameMismatch: return "StructNameMismatch";
    case ErrorKind::MissingStructName: return "MissingStructName";
    case ErrorKind::InvalidAttribute: return "InvalidAttribute";
    case ErrorKind::TrailingCharacters: return "TrailingCharacters";
    case ErrorKind::RecursionLimit: return "RecursionLimit";
    case ErrorKind::InvalidLength: return "InvalidLength";
    case ErrorKind::Custom: return "Custom";
  }
  return "Custom";
}

// Built like error_kind_name; here a value outside the enumerators comes out as Unit.
const char* value_kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Bool: return "Bool";
    case ValueKind::Integer: return "Integer";
    case ValueKind::Float: return "Float";
    case ValueKind::String: return "String";
    case ValueKind::Char: return "Char";
    case ValueKind::Unit: return "Unit";
    case ValueKind::None: return "None";
    case ValueKind::Some: return "Some";
    case ValueKind::Identifier: return "Identifier";
    case ValueKind::Struct: return "Struct";
    case ValueKind::Tuple: return "Tuple";
    case ValueKind::NamedStruct: return "NamedStruct";
    case ValueKind::NamedTuple: return "NamedTuple";
    case ValueKind::List: return "List";
    case ValueKind::Map: return "Map";
  }
  return "Unit";
}

// A close_ of '\0' marks a compound that ends without a delimiter, so it prints as the word none
// and not as a NUL character.
std::string Compound::debug_format() const {
  return quorvel_utils::DebugStruct("Compound")
      .field("close", close_ == '\0' ? std::string("none") : quorvel_utils::debug_char(static_cast<char32_t>(close_)))
      .field("open", open_ ? "true" : "false")
      .finish();
}

std::string Error::display_format() const {
  return std::to_string(position.line) + ":" + std::to_string(position.column) + ": " + message;
}

std::string Error::debug_format() const {
  return quorvel_utils::DebugStruct("Error")
      .field("kind", error_kind_name(kind))
      .field("message", quorvel_utils::debug_str(message))
      .field("line", std::to_string(position.line))
      .field("column", std::to_string(position.column))
      .finish();
}

}  // namespace notation
