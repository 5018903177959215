#pragma once
// Function redirection: the error value (the redirector itself comes with final assembly).
#include <string>
#include <variant>

namespace kestrin::redirect {

struct RedirectError {
  struct FunctionNotFound {
    std::string name;
  };
  struct ArgumentMismatch {
    std::string replaced, replacing;
  };
  struct ReturnTypeMismatch {
    std::string replaced, replacing;
  };
  struct CircularReference {
    std::string functions;
  };
  std::variant<FunctionNotFound, ArgumentMismatch, ReturnTypeMismatch, CircularReference> value;

  std::string display_format() const;
  std::string debug_format() const;
};

}  // namespace kestrin::redirect
