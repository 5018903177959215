// WGSL's behaviour analysis of statements: how control may leave each one. A function with a
// return type must not be able to reach the end of its body, and every loop must be able to
// end, by a break or a return.
#pragma once

#include <cstdint>

#include "shader/wgsl/ast.hpp"

namespace shader::wgsl::ast {

enum Behaviour : uint8_t { kNext = 1, kReturn = 2, kBreak = 4, kContinue = 8 };

// The set of behaviours (a mask of Behaviour) of a statement of the tree. `endless` becomes
// the first loop inside it, in the text's order, that can neither break nor return, unless
// it already holds one; unreachable statements are analysed too.
uint8_t behaviour(const Tree& tree, const Stmt& s, const Stmt*& endless);

}  // namespace shader::wgsl::ast
