#pragma once
// Function redirection: calls of a replaced function become calls of its replacement, then
// the module is rebuilt so that every function follows the functions it calls.
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "quorvel_utils/result.hpp"
#include "shader/ir.hpp"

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

using FunctionH = shader::Handle<shader::ir::Function>;

struct Redirected {
  FunctionH from, to;
  std::string debug_format() const;
};

class Redirector {
 public:
  explicit Redirector(shader::ir::Module module) : module_(std::move(module)) {}

  // Calls of `from` become calls of `to`, except inside `to` and the functions named in
  // `omitted`; entry points are always rewritten. On an error nothing changes.
  quorvel_utils::Result<Redirected, RedirectError> redirect_function(const std::string& from, const std::string& to,
                                                                     const std::set<std::string>& omitted);

  quorvel_utils::Result<shader::ir::Module, RedirectError> into_module() &&;

  const shader::ir::Module& module() const { return module_; }

 private:
  shader::ir::Module module_;
};

}  // namespace kestrin::redirect
