// WGSL's operator table, checked apart from evaluation so that constant folding and
// runtime lowering refuse the same operands.
#include "shader/wgsl/operators.hpp"

namespace shader::wgsl {

using ast::Op;
using ir::ScalarKind;
using ir::TypeKind;

namespace {

bool scalar_or_vector(const VType& t) { return t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector; }
// Matrices fail this test too, so callers that accept them must look at the kind first.
bool numeric(const VType& t) { return scalar_or_vector(t) && t.scalar.kind != ScalarKind::Bool; }
bool integer(const VType& t) { return scalar_or_vector(t) && t.scalar.is_int(); }
bool boolean(const VType& t) { return scalar_or_vector(t) && t.scalar.kind == ScalarKind::Bool; }
// Does not compare `rows`, so it cannot tell matrices of different heights apart; the callers
// below rule matrices out before relying on it. For scalars `size` is ignored.
bool same_type(const VType& a, const VType& b) {
  return a.kind == b.kind && a.scalar == b.scalar && (a.kind == TypeKind::Scalar || a.size == b.size);
}

// Returns null when the operands fit. The matrix rules come first because the checks after them
// assume scalars and vectors.
const char* arithmetic(Op op, const VType& a, const VType& b) {
  const bool am = a.kind == TypeKind::Matrix, bm = b.kind == TypeKind::Matrix;
  if (am || bm) {
    // The side that is not a matrix must be numeric; a matrix skips that test, which it would fail
    // by its kind.
    if ((!am && !numeric(a)) || (!bm && !numeric(b))) return "takes numbers";
    if (a.scalar != b.scalar) return "takes a matrix and an operand of its element type";
    if (op == Op::Add || op == Op::Sub) {
      if (am && bm && a.size == b.size && a.rows == b.rows) return nullptr;
      return "adds and subtracts only matrices of one shape";
    }
    if (op != Op::Mul) return "takes no matrices";
    // A scalar scales a matrix from either side, and there are no inner sizes to compare.
    if (a.kind == TypeKind::Scalar || b.kind == TypeKind::Scalar) return nullptr;
    // matCxR * vecC, vecR * matCxR, matKxR * matCxK: the inner sizes agree.
    if (a.size != (bm ? b.rows : b.size))
      return am && bm ? "multiplies a matKxR by a matCxK" : am ? "multiplies a matCxR by a vecC" : "multiplies a vecR by a matCxR";
    // A matrix's `size` is its column count. mat3x2 * vec3 compares 3 with 3, mat3x2 * mat4x3
    // compares 3 columns with 3 rows, and vec2 * mat3x2 compares 2 with 2 rows.
    return nullptr;
  }
  if (!numeric(a) || !numeric(b)) return "takes numbers";
  if (a.scalar != b.scalar) return "takes operands of one scalar type";
  // Sizes matter just when both sides are vectors, so vec3 * f32 passes and vec3 * vec2 is
  // refused.
  if (a.kind == TypeKind::Vector && b.kind == TypeKind::Vector && a.size != b.size) return "takes vectors of one size";
  return nullptr;
}

}  // namespace

// The switch has no default: the unary operators break out to the last return.
const char* binary_operator_refusal(Op op, const VType& a, const VType& b) {
  switch (op) {
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Div:
    case Op::Mod: return arithmetic(op, a, b);
    case Op::Eq:
    case Op::Ne:
      // Testing `a` is enough, since `same_type` then forces the same kind on `b`.
      if (!scalar_or_vector(a) || !same_type(a, b)) return "compares two scalars or vectors of one type";
      return nullptr;
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge:
      if (!numeric(a) || !same_type(a, b)) return "compares two numbers or numeric vectors of one type";
      return nullptr;
    case Op::And:
    case Op::Or:
      // Bools are taken here but not by Xor below, and vectors of bool are taken here but not by
      // the logical operators.
      if (!(integer(a) || boolean(a)) || !same_type(a, b)) return "takes two integers or bools of one type";
      return nullptr;
    case Op::Xor:
      if (!integer(a) || !same_type(a, b)) return "takes two integers of one type";
      return nullptr;
    case Op::LogicalAnd:
    case Op::LogicalOr:
      if (a.kind != TypeKind::Scalar || b.kind != TypeKind::Scalar || a.scalar.kind != ScalarKind::Bool ||
          b.scalar.kind != ScalarKind::Bool)
        return "takes bool scalars";
      return nullptr;
    case Op::Shl:
    case Op::Shr:
      if (!integer(a)) return "shifts integers";
      // The amount need not match the shifted scalar type, but must match its shape: i32 << u32
      // passes, while vec3<i32> << u32 is refused for want of a vec3<u32>.
      if (!scalar_or_vector(b) || b.scalar.kind != ScalarKind::Uint || b.kind != a.kind ||
          (a.kind == TypeKind::Vector && a.size != b.size))
        return "takes a u32 shift amount, or a vector of u32 of the shifted vector's size";
      return nullptr;
    case Op::Neg:
    case Op::Not:
    case Op::BitNot: break;
  }
  return "is not a binary operator";
}

const char* unary_operator_refusal(Op op, const VType& a) {
  switch (op) {
    case Op::Neg:
      // Unsigned operands pass `numeric`, so they need a test of their own.
      if (!numeric(a) || a.scalar.kind == ScalarKind::Uint)
        return "negates signed integers and floats, or vectors of them";
      return nullptr;
    case Op::Not:
      if (!boolean(a)) return "takes a bool or a vector of bool";
      return nullptr;
    case Op::BitNot:
      if (!integer(a)) return "takes an integer or a vector of integers";
      return nullptr;
    default: return "is not a unary operator";
  }
}

// Indexed by the numeric value of `Op`, so the entries must stay in the order the enum declares
// its operators; a change there needs the same change here. "-" appears twice, for negation and
// for subtraction.
const char* operator_spelling(Op op) {
  static const char* const spellings[] = {"-", "!", "~",  "+", "-",  "*",  "/", "%",  "==", "!=", "<",
                                          "<=", ">", ">=", "&", "^", "|", "&&", "||", "<<", ">>"};
  return spellings[size_t(op)];
}

}  // namespace shader::wgsl
