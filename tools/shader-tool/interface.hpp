// What a pipeline sees of a module's entry points: stages, workgroup sizes, inputs, outputs and
// the resources each one uses, one line per fact, spelt from the IR's types by structure, so
// that two texts of one program give the same lines whatever names their types carry.
#pragma once

#include <string>

#include "shader/ir.hpp"
#include "shader/valid/validator.hpp"

namespace shader_tool {

std::string entry_interfaces(const shader::ir::Module& m, const shader::valid::ModuleInfo& info);

}  // namespace shader_tool
