// Source diagnostics for one file: header, location, numbered source lines with the labelled
// ranges underlined, notes; plain text or ANSI colours.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorvel_utils/result.hpp"
#include "shader/ir.hpp"

namespace shader::wgsl {
struct ParseError;
}
namespace shader::valid {
struct ValidationError;
}

namespace shader::diagnostic {

enum class Severity : uint8_t { Bug, Error, Warning, Note, Help };

struct Label {
  uint32_t start = 0;  // byte range in the source
  uint32_t end = 0;
  std::string message;
};

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string message;
  std::vector<Label> labels;  // all primary
  std::vector<std::string> notes;
};

struct RenderError {
  std::string message;
  std::string display_format() const { return message; }
  std::string debug_format() const;
};

// Renders into memory. A label outside the source is an error (the caller picks a fallback).
quorvel_utils::Result<std::string, RenderError> render(const Diagnostic& d, std::string_view path,
                                                       std::string_view source, bool ansi);

// Colour only when TERM is set and not "dumb" and NO_COLOR is unset (any value turns it off).
bool colour_from_environment();
// For a program writing to `fd`: colour only on a terminal, and then as the environment says,
// so diagnostics sent to a file or a pipe hold no escape codes.
bool colour_for_stream(int fd);

Diagnostic from_parse_error(const wgsl::ParseError& e);
// Notes are the chain of causes, nearest first.
Diagnostic from_validation_error(const valid::ValidationError& e);

}  // namespace shader::diagnostic
