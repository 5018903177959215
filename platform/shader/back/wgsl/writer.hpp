// WGSL back end: writes a validated module as WGSL text.
#pragma once

#include <string>

#include "quorvel_utils/result.hpp"
#include "shader/ir.hpp"
#include "shader/valid/validator.hpp"

namespace shader::back::wgsl {

enum WriterFlags : uint8_t {
  ExplicitTypes = 1,  // write the type of every let and var
  // Write pipeline-overridable constants as `override` declarations (a composer's headers
  // declare them for importers); without it a module holding one is refused.
  Overrides = 2,
};

struct Error {
  std::string message;
  std::string display_format() const { return message; }
  std::string debug_format() const;
};

quorvel_utils::Result<std::string, Error> write(const ir::Module& module, const valid::ModuleInfo& info,
                                                uint8_t flags = 0);

}  // namespace shader::back::wgsl
