// WGSL front end: text to IR module.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shader/ir.hpp"
#include "shader/result.hpp"

namespace shader::wgsl {

struct Label {
  Span span;
  std::string text;
  bool operator==(const Label&) const = default;
};

struct ParseError {
  std::string message;
  std::vector<Label> labels;
  std::vector<std::string> notes;
};

// Parses one text with a fresh front end; spans are byte offsets into it.
Result<ir::Module, ParseError> parse(std::string_view text);

}  // namespace shader::wgsl
