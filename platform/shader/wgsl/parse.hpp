// WGSL front end: text to IR module.
#pragma once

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

// Parses one text with a fresh front end; spans are byte offsets into it.
quorvel_utils::Result<ir::Module, ParseError> parse(std::string_view text);

}  // namespace shader::wgsl
