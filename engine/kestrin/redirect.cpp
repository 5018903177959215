#include "kestrin/redirect.hpp"

#include "quorvel_utils/format.hpp"

namespace kestrin::redirect {

std::string RedirectError::display_format() const {
  struct Visitor {
    std::string operator()(const FunctionNotFound& e) const {
      return "can't find function " + e.name + " for redirection";
    }
    std::string operator()(const ArgumentMismatch& e) const {
      return e.replaced + " cannot override " + e.replacing + " due to argument mismatch";
    }
    std::string operator()(const ReturnTypeMismatch& e) const {
      return e.replaced + " cannot override " + e.replacing + " due to return type mismatch";
    }
    std::string operator()(const CircularReference& e) const {
      return "circular reference; can't find an order for : " + e.functions;
    }
  };
  return std::visit(Visitor{}, value);
}

std::string RedirectError::debug_format() const { return "RedirectError(\"" + display_format() + "\")"; }

}  // namespace kestrin::redirect
