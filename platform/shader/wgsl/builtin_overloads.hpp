// WGSL's overloads of the math built-ins: the argument types each takes, once abstract
// arguments have been converted.
#pragma once

#include <cstddef>
#include <optional>

#include "shader/ir.hpp"
#include "shader/wgsl/value.hpp"

namespace shader::wgsl {

// The rule the arguments break, worded to follow "'name'", or null when an overload takes them.
const char* math_overload_refusal(ir::MathFunction f, const VType* args, size_t count);
// The one scalar type parameter i has whatever the other arguments are (abstract arguments
// convert to it), if it has one.
std::optional<ir::Scalar> math_parameter_scalar(ir::MathFunction f, size_t i);

}  // namespace shader::wgsl
