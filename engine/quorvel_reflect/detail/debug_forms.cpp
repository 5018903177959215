/*
 * Builds brace-delimited debug text one entry at a time, on a single line or with each entry
 * indented on its own.
 */
#include "quorvel_reflect/detail/debug_forms.hpp"

namespace quorvel_reflect::detail {

// Indents only what follows a newline, since `open_entry` has already indented the first line of
// an entry.
std::string indent_nested(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\n') out += "    ";
  }
  return out;
}

void DebugBraces::open_entry() {
  if (alternate_) {
    out_ += "\n    ";
  } else if (any_) {
    out_ += ", ";
  }
  any_ = true;
}

DebugBraces& DebugBraces::entry(std::string_view text) {
  open_entry();
  out_ += alternate_ ? indent_nested(text) : std::string(text);
  if (alternate_) out_ += ',';
  return *this;
}

DebugBraces& DebugBraces::entry(std::string_view key, std::string_view value) {
  open_entry();
  out_ += alternate_ ? indent_nested(key) : std::string(key);
  out_ += ": ";
  out_ += alternate_ ? indent_nested(value) : std::string(value);
  if (alternate_) out_ += ',';
  return *this;
}

// The newline is added only after an entry, so an empty value prints `{}` in both forms. The
// buffer is moved out, so this must be the last call.
std::string DebugBraces::finish() {
  if (alternate_ && any_) out_ += '\n';
  out_ += '}';
  return std::move(out_);
}

}  // namespace quorvel_reflect::detail
