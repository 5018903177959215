// WGSL's operator table: which operand types each operator takes, once abstract operands
// have been converted to the other side's type.
#pragma once

#include "shader/wgsl/ast.hpp"
#include "shader/wgsl/value.hpp"

namespace shader::wgsl {

// The rule an operator's operands break, worded to follow "operator OP", or null when
// WGSL has an overload for them.
const char* binary_operator_refusal(ast::Op op, const VType& a, const VType& b);
const char* unary_operator_refusal(ast::Op op, const VType& a);
// The operator as written, for messages.
const char* operator_spelling(ast::Op op);

}  // namespace shader::wgsl
