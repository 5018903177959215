// Left-leaning chains of one operator group (`a + b - c`), which WGSL writes without
// parentheses: the WGSL writer writes them flat and the validator's nesting measure counts
// them as it writes them, so both read the groups here.
#pragma once

#include "shader/ir.hpp"

namespace shader::detail {

// The group a binary operator chains on the left with, unparenthesised; 0 for none.
inline int chain_group(ir::BinaryOp op) {
  using ir::BinaryOp;
  switch (op) {
    case BinaryOp::Add:
    case BinaryOp::Subtract: return 1;
    case BinaryOp::Multiply:
    case BinaryOp::Divide:
    case BinaryOp::Modulo: return 2;
    case BinaryOp::And: return 3;
    case BinaryOp::ExclusiveOr: return 4;
    case BinaryOp::InclusiveOr: return 5;
    case BinaryOp::LogicalAnd: return 6;
    case BinaryOp::LogicalOr: return 7;
    default: return 0;
  }
}

}  // namespace shader::detail
