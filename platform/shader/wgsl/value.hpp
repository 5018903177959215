// Constant values of the front end's evaluator, before they become IR expressions.
#pragma once

#include <vector>

#include "shader/ir.hpp"

namespace shader::wgsl {

// Value type: scalars, vectors and matrices by shape; arrays and structs by handle, or for
// an abstract array by its elements' type (the first element's).
struct VType {
  ir::TypeKind kind = ir::TypeKind::Scalar;
  ir::Scalar scalar{};
  uint8_t size = 0, rows = 0;
  ir::TypeH handle;    // concrete arrays and structs
  uint32_t count = 0;  // abstract arrays
  bool operator==(const VType&) const = default;
  // An abstract struct (modf's or frexp's result of an abstract value) keeps the handle of its
  // f32 form, which names its members, and marks itself with an abstract scalar.
  bool is_abstract() const {
    return (kind == ir::TypeKind::Scalar || kind == ir::TypeKind::Vector || kind == ir::TypeKind::Matrix ||
            kind == ir::TypeKind::Struct || (kind == ir::TypeKind::Array && !handle)) &&
           scalar.is_abstract();
  }
};

struct Value {
  enum class K : uint8_t { Lit, Comp, Zero, Splat } k = K::Lit;
  VType ty;
  ir::Literal lit{};
  std::vector<Value> items;  // Comp: components/columns/elements/members; Splat: the scalar
};

}  // namespace shader::wgsl
