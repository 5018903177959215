// Lowering: constant evaluation of operators and math built-ins.
#include "shader/wgsl/lower_internal.hpp"

#include <algorithm>
#include <cmath>

namespace shader::wgsl::detail {

// Returns the constant as int64_t whatever its integer type; abstract integers are accepted too,
// and their range is left to the caller.
int64_t Lowerer::const_int(Id id, const char* what) {
  Value v = const_eval(id);
  if (v.k != Value::K::Lit || !v.ty.scalar.is_int() || v.ty.kind != TypeKind::Scalar)
    fail(std::string(what) + " must be a constant integer", ex(id).span, "here");
  // Unsigned literals are held in u and the others in i, so 4294967295u comes back as 4294967295
  // and not as -1.
  return v.lit.kind == Literal::Kind::U32 || v.lit.kind == Literal::Kind::U64 ? int64_t(v.lit.u) : v.lit.i;
}

// The value may still be abstract. A caller that needs a concrete type converts it, as lower_const
// does for a declared type.
Value Lowerer::const_eval(Id id) {
  Operand o = expr(id, nullptr);
  if (!o.is_const) fail("expected a constant expression", ex(id).span, "not constant");
  return std::move(o.val);
}

void Lowerer::const_assert(Id id) {
  Value v = const_eval(id);
  if (v.k != Value::K::Lit || v.lit.kind != Literal::Kind::Bool) fail("const_assert needs a bool", ex(id).span, "here");
  if (!v.lit.b) fail("const_assert failure", ex(id).span, "evaluates to false");
}

// Folds one pair of scalars. The vector and matrix folds below break their operands down until
// they reach this call.
Literal Lowerer::fold_binary(Op op, const Literal& a, const Literal& b, Span sp) {
  return evaluated(sp, [&] { return eval::binary(ir_binary(op), a, b); });
}

// Checks the operand types and gives the result type without looking at values. fold_binary_value
// calls it first and relies on the shapes it has accepted when it indexes components.
VType Lowerer::binary_type(Op op, const VType& a, const VType& b, Span sp) {
  bool cmp = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
  // In a matrix type size counts columns and rows counts rows, so the inner dimensions are a.size
  // and b.rows. A mat3x2 times a mat4x3 has 3 on both sides and gives 4 columns of 2 rows, a
  // mat4x2.
  if (op == Op::Mul && (a.kind == TypeKind::Matrix || b.kind == TypeKind::Matrix)) {
    VType r;
    r.scalar = a.scalar;
    if (a.kind == TypeKind::Matrix && b.kind == TypeKind::Matrix) {
      if (a.size != b.rows) fail("matrix dimensions do not match for multiplication", sp, "here");
      r.kind = TypeKind::Matrix;
      r.size = b.size;
      r.rows = a.rows;
    } else if (a.kind == TypeKind::Matrix && b.kind == TypeKind::Vector) {
      if (a.size != b.size) fail("matrix and vector sizes do not match", sp, "here");
      r.kind = TypeKind::Vector;
      // One component for each row: mat3x2 * vec3 gives a vec2.
      r.size = a.rows;
    } else if (a.kind == TypeKind::Vector && b.kind == TypeKind::Matrix) {
      if (a.size != b.rows) fail("vector and matrix sizes do not match", sp, "here");
      r.kind = TypeKind::Vector;
      // One component for each column: vec2 * mat3x2 gives a vec3.
      r.size = b.size;
    } else {
      // Matrix times scalar, in either order, keeps the matrix type.
      r = a.kind == TypeKind::Matrix ? a : b;
    }
    return r;
  }
  // Matrices add and subtract only with an identical type. Any other matrix operand that gets this
  // far is refused by the kind checks that follow.
  if ((op == Op::Add || op == Op::Sub) && a.kind == TypeKind::Matrix && a == b) return a;
  // The result takes the shape of a vector operand if there is one. With two scalars this picks b,
  // which is why the shift case further down has to set the scalar again.
  VType r = a.kind == TypeKind::Vector ? a : b;
  if (a.kind != TypeKind::Scalar && a.kind != TypeKind::Vector)
    fail("operator cannot be applied to this type", sp, "here");
  if (b.kind != TypeKind::Scalar && b.kind != TypeKind::Vector)
    fail("operator cannot be applied to this type", sp, "here");
  if (a.kind == TypeKind::Vector && b.kind == TypeKind::Vector && a.size != b.size)
    fail("vector sizes do not match", sp, "here");
  // Shifts are exempt because the amount has a type of its own: i32 << u32 is valid and gives i32.
  if (op != Op::Shl && op != Op::Shr && a.scalar != b.scalar)
    fail("operand types " + vtype_name(a) + " and " + vtype_name(b) + " do not match", sp, "here");
  // A comparison keeps the shape but yields bool, so two vec3<f32> operands give a vec3<bool>.
  if (cmp)
    r.scalar = Scalar::boolean();
  else if (op == Op::Shl || op == Op::Shr)
    r.scalar = a.scalar;
  if (op == Op::LogicalAnd || op == Op::LogicalOr) {
    if (a.kind != TypeKind::Scalar || a.scalar.kind != ScalarKind::Bool)
      fail("'&&' and '||' need bool operands", sp, "here");
  }
  return r;
}

// Holds a single item and leaves the count to the type; expand later turns it into n components.
Value Lowerer::splat_value(const Value& s, uint8_t n) {
  Value v;
  v.k = Value::K::Splat;
  v.ty.kind = TypeKind::Vector;
  v.ty.size = n;
  v.ty.scalar = s.ty.scalar;
  v.items.push_back(s);
  return v;
}

// Folds by shape: matrix products go to fold_matrix_mul, scalars to fold_binary, and the rest
// component by component. The operands are taken by value because expand rewrites them in place.
Value Lowerer::fold_binary_value(Op op, Value a, Value b, Span sp) {
  VType rt = binary_type(op, a.ty, b.ty, sp);
  // This must come before the other cases, since a product may pair a matrix with a scalar or a
  // vector, which the code below does not handle.
  if (op == Op::Mul && (a.ty.kind == TypeKind::Matrix || b.ty.kind == TypeKind::Matrix))
    return fold_matrix_mul(a, b, rt, sp);
  if (a.ty.kind == TypeKind::Scalar && b.ty.kind == TypeKind::Scalar) {
    expand(a);
    expand(b);
    return scalar_value(fold_binary(op, a.lit, b.lit, sp));
  }
  // binary_type has let only equal matrix types through to here, so both have the same number of
  // columns and each pair folds as vectors.
  if (a.ty.kind == TypeKind::Matrix) {  // matrix +/- matrix
    expand(a);
    expand(b);
    Value r;
    r.k = Value::K::Comp;
    r.ty = rt;
    for (size_t i = 0; i < a.items.size(); ++i) r.items.push_back(fold_binary_value(op, a.items[i], b.items[i], sp));
    return r;
  }
  uint8_t n = rt.size;
  // A scalar beside a vector is widened, so vec3(1, 2, 3) + 1 folds as (1, 2, 3) + (1, 1, 1) and
  // gives (2, 3, 4).
  if (a.ty.kind == TypeKind::Scalar) a = splat_value(a, n);
  if (b.ty.kind == TypeKind::Scalar) b = splat_value(b, n);
  expand(a);
  expand(b);
  Value r;
  r.k = Value::K::Comp;
  r.ty = rt;
  for (size_t i = 0; i < n; ++i) {
    // Components may themselves be in compact form, so each is copied and expanded before its
    // literal is read.
    Value x = a.items[i], y = b.items[i];
    expand(x);
    expand(y);
    r.items.push_back(scalar_value(fold_binary(op, x.lit, y.lit, sp)));
  }
  return r;
}

// Multiplies by way of rows, columns and dot products. rt comes from binary_type, which has
// matched the dimensions, so the helpers index without checks of their own.
Value Lowerer::fold_matrix_mul(Value a, Value b, const VType& rt, Span sp) {
  auto comp = [&](Value& v, size_t i) -> Value& {
    expand(v);
    return v.items[i];
  };
  // Matrices are stored as columns, so the column is picked first and the row within it second.
  auto num = [&](Value& v, size_t c, size_t r) -> Literal {
    Value& col = comp(v, c);
    expand(col);
    Value& x = col.items[r];
    expand(x);
    return x.lit;
  };
  // A scalar scales each column as a vector. The order of the operands does not matter here, so
  // both orders share this path.
  if (a.ty.kind == TypeKind::Scalar || b.ty.kind == TypeKind::Scalar) {
    Value m = a.ty.kind == TypeKind::Matrix ? a : b;
    Value s = a.ty.kind == TypeKind::Scalar ? a : b;
    expand(m);
    for (auto& col : m.items) col = fold_binary_value(Op::Mul, col, s, sp);
    return m;
  }
  // Sums from left to right, starting at a zero of the operands' own type. Each step goes through
  // fold_binary, so intermediate results are evaluated under the same rules as written operators.
  // Both lists must be non-empty and equally long.
  auto dotl = [&](std::vector<Literal> xs, std::vector<Literal> ys) {
    Literal acc = zero_literal(xs[0].scalar());
    for (size_t i = 0; i < xs.size(); ++i) acc = fold_binary(Op::Add, acc, fold_binary(Op::Mul, xs[i], ys[i], sp), sp);
    return acc;
  };
  auto row_of = [&](Value& m, size_t r) {
    std::vector<Literal> out;
    for (size_t c = 0; c < m.ty.size; ++c) out.push_back(num(m, c, r));
    return out;
  };
  auto vec_of = [&](Value& v) {
    std::vector<Literal> out;
    expand(v);
    for (auto& x : v.items) {
      Value y = x;
      expand(y);
      out.push_back(y.lit);
    }
    return out;
  };
  auto col_of = [&](Value& m, size_t c) {
    Value col = comp(m, c);
    return vec_of(col);
  };
  Value r;
  r.k = Value::K::Comp;
  r.ty = rt;
  // Component i is row i times the vector. With columns (1, 2) and (3, 4) and the vector (5, 6),
  // the rows are (1, 3) and (2, 4), and the result is (23, 34).
  if (a.ty.kind == TypeKind::Matrix && b.ty.kind == TypeKind::Vector) {
    auto v = vec_of(b);
    for (size_t i = 0; i < a.ty.rows; ++i) r.items.push_back(scalar_value(dotl(row_of(a, i), v)));
  } else if (a.ty.kind == TypeKind::Vector) {
    // Here the vector meets the columns instead: (5, 6) times the same matrix gives 5 + 12 = 17
    // and 15 + 24 = 39.
    auto v = vec_of(a);
    for (size_t i = 0; i < b.ty.size; ++i) r.items.push_back(scalar_value(dotl(v, col_of(b, i))));
  } else {
    // Column c of the product is a times column c of b, so the result is built one column at a
    // time.
    for (size_t c = 0; c < b.ty.size; ++c) {
      Value col;
      col.k = Value::K::Comp;
      col.ty.kind = TypeKind::Vector;
      col.ty.size = a.ty.rows;
      col.ty.scalar = a.ty.scalar;
      auto bc = col_of(b, c);
      for (size_t i = 0; i < a.ty.rows; ++i) col.items.push_back(scalar_value(dotl(row_of(a, i), bc)));
      r.items.push_back(std::move(col));
    }
  }
  return r;
}

// Recurses from matrix to columns to scalars and keeps the operand's type.
Value Lowerer::fold_unary(Op op, Value v, Span sp) {
  if (v.ty.kind == TypeKind::Scalar) {
    expand(v);
    // An operator other than Neg and Not is taken as bitwise not, so callers must pass only unary
    // operators.
    const UnaryOp u = op == Op::Neg ? UnaryOp::Negate : op == Op::Not ? UnaryOp::LogicalNot : UnaryOp::BitwiseNot;
    v.lit = evaluated(sp, [&] { return eval::unary(u, v.lit); });
    return v;
  }
  if (v.ty.kind == TypeKind::Vector || v.ty.kind == TypeKind::Matrix) {
    expand(v);
    for (auto& i : v.items) i = fold_unary(op, i, sp);
    return v;
  }
  fail("unary operator cannot be applied to this type", sp, "here");
}

// Walks depth first, so a matrix comes out column by column; the transpose fold depends on that
// order. A scalar gives a list of one.
std::vector<Literal> Lowerer::flat(Value v) {
  std::vector<Literal> out;
  expand(v);
  if (v.k == Value::K::Lit) {
    out.push_back(v.lit);
    return out;
  }
  for (auto& i : v.items) {
    auto sub = flat(i);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

Literal Lowerer::make_float(double v, Scalar s, Span sp) {
  return evaluated(sp, [&] { return eval::make_float(v, s); });
}

// The caller must pass as many components as ty has, because the count is not compared here.
Value Lowerer::vector_of(const VType& ty, const std::vector<Literal>& components) {
  Value v;
  v.k = Value::K::Comp;
  v.ty = ty;
  for (const Literal& l : components) v.items.push_back(scalar_value(l));
  return v;
}

// Returns true once out holds the folded value, and false, before out is written, when this
// function has no fold for the element type. Arguments can already have been converted by then.
// Wrong shapes fail outright. args must not be empty, since its first entry gives the element
// type.
bool Lowerer::fold_math(MathFunction mf, std::vector<Value>& args, Value& out, Span sp) {
  Scalar s = args[0].ty.scalar;
  // The folds below walk the flattened operands in step, so their shapes must agree.
  auto same_shape = [&](bool scalars_too, uint8_t size = 0) {
    for (const auto& a : args) {
      bool ok = a.ty.kind == TypeKind::Vector || (scalars_too && a.ty.kind == TypeKind::Scalar);
      if (!ok || a.ty.kind != args[0].ty.kind || (a.ty.kind == TypeKind::Vector && a.ty.size != args[0].ty.size) ||
          (size && a.ty.size != size))
        fail("the arguments of '" + std::string(math_function_name(mf)) + "' must be " +
                 (size          ? "vec" + std::to_string(size) + " vectors"
                  : scalars_too ? "scalars or vectors of one size"
                                : "vectors of one size"),
             sp, "here");
    }
  };
  // Passes each argument as a flat list of literals along with the element type. The result is a
  // list even for functions that yield one number.
  auto geometric = [&] {
    std::vector<std::vector<Literal>> flats;
    for (const auto& a : args) flats.push_back(flat(a));
    return evaluated(sp, [&] { return eval::math_geometric(mf, s, flats); });
  };
  switch (mf) {
    case MathFunction::Dot: {
      same_shape(false);
      out = scalar_value(geometric().value().at(0));
      return true;
    }
    case MathFunction::Length:
    case MathFunction::Distance:
    case MathFunction::Normalize: {
      // A scalar has no direction: WGSL takes only vectors here, unlike length and distance.
      if (mf == MathFunction::Normalize && args[0].ty.kind != TypeKind::Vector)
        fail("the argument of 'normalize' must be a vector", sp, "here");
      // Integer arguments, abstract ones included, are not folded here; false leaves them to the
      // caller.
      if (!s.is_float()) return false;
      same_shape(true);
      // Length and distance give one literal, so vec2(3.0, 4.0) has length 5; normalize gives one
      // for each component.
      const auto r = geometric().value();
      if (mf != MathFunction::Normalize) {
        out = scalar_value(r[0]);
        return true;
      }
      out.k = Value::K::Comp;
      out.ty = args[0].ty;
      out.items.clear();
      for (const Literal& l : r) out.items.push_back(scalar_value(l));
      return true;
    }
    case MathFunction::Cross: {
      same_shape(false, 3);
      Value r;
      r.k = Value::K::Comp;
      r.ty = args[0].ty;
      const auto parts = geometric();
      for (const Literal& l : *parts) r.items.push_back(scalar_value(l));
      out = r;
      return true;
    }
    case MathFunction::Modf:
    case MathFunction::Frexp: {
      if (!s.is_float()) return false;
      // The abstract result structure has no type in the module: it is its f32 form marked
      // abstract, whose parts stay abstract until it is used where a concrete value is needed.
      const Value& a = args[0];
      if (a.ty.kind != TypeKind::Scalar && a.ty.kind != TypeKind::Vector)
        fail("the argument of '" + std::string(math_function_name(mf)) + "' must be a scalar or a vector", sp, "here");
      const bool abstract = a.ty.is_abstract();
      const Scalar fs = a.ty.scalar;
      const bool modf = mf == MathFunction::Modf;
      // The fractional part is built first for both functions: modf(-1.5) gives -0.5, and
      // frexp(6.0) gives 0.75, because 6 is 0.75 * 2^3.
      Value first = map_components(
          {a},
          [&](const std::vector<Literal>& l) {
            int e = 0;
            double whole = 0;
            return make_float(modf ? std::modf(l[0].f, &whole) : std::frexp(l[0].f, &e), fs, sp);
          },
          sp);
      // The second part is the whole number, -1 for modf(-1.5), or the exponent, 3 for frexp(6.0).
      // The exponent is an integer even though the argument is a float, and is abstract if the
      // argument is.
      Value second = map_components(
          {a},
          [&](const std::vector<Literal>& l) {
            int e = 0;
            double whole = 0;
            if (!modf) {
              std::frexp(l[0].f, &e);
              Literal n = eval::zero(abstract ? Scalar::abstract_int() : Scalar::i32());
              n.i = e;
              return n;
            }
            std::modf(l[0].f, &whole);
            return make_float(whole, fs, sp);
          },
          sp);
      // The structure is declared with concrete member types; part has the argument's shape, and
      // the exponent has the same shape in i32.
      VType part = a.ty;
      part.scalar = abstract ? Scalar::f32() : fs;
      const TypeH at = handle_of(part);
      VType exp_ty = part;
      exp_ty.scalar = Scalar::i32();
      const TypeH st = modf ? predeclared("__modf_result_" + suffix_of(at), {{"fract", at}, {"whole", at}})
                            : predeclared("__frexp_result_" + suffix_of(at), {{"fract", at}, {"exp", handle_of(exp_ty)}});
      Value r;
      r.k = Value::K::Comp;
      r.ty = vt_of(st);
      if (abstract) r.ty.scalar = Scalar::abstract_float();
      // The items must follow the member order declared above: fract, then whole or exp.
      r.items.push_back(std::move(first));
      r.items.push_back(std::move(second));
      out = std::move(r);
      return true;
    }
    case MathFunction::FaceForward:
    case MathFunction::Reflect:
    case MathFunction::Refract: {
      if (!s.is_float()) return false;
      const bool refract = mf == MathFunction::Refract;
      // Refract ends in a scalar while faceForward has a third vector. Reflect has only two
      // arguments, hence the test of args.size() before the third is read.
      if (args[0].ty.kind != TypeKind::Vector || args[1].ty != args[0].ty ||
          (refract ? args[2].ty.kind != TypeKind::Scalar || args[2].ty.scalar != s : args.size() > 2 && args[2].ty != args[0].ty))
        fail("the arguments of '" + std::string(math_function_name(mf)) + "' must be vectors of one type" +
                 (refract ? ", and a scalar of their element type" : ""),
             sp, "here");
      out = vector_of(args[0].ty, geometric().value());
      return true;
    }
    case MathFunction::Determinant: {
      if (!s.is_float()) return false;
      if (args[0].ty.kind != TypeKind::Matrix || args[0].ty.size != args[0].ty.rows)
        fail("the argument of 'determinant' must be a square matrix", sp, "here");
      out = scalar_value(geometric().value().at(0));
      return true;
    }
    case MathFunction::Transpose: {
      if (args[0].ty.kind != TypeKind::Matrix) fail("the argument of 'transpose' must be a matrix", sp, "here");
      const VType from = args[0].ty;
      // Element j of column i lies at i * rows + j. For a mat3x2 flattened as 1, 2, 3, 4, 5, 6, j
      // = 0 collects 1, 3, 5 and j = 1 collects 2, 4, 6, giving two columns of three.
      const std::vector<Literal> m = flat(args[0]);
      VType column;
      column.kind = TypeKind::Vector;
      column.scalar = from.scalar;
      column.size = from.size;
      out = Value{};
      out.k = Value::K::Comp;
      out.ty = from;
      out.ty.size = from.rows;
      out.ty.rows = from.size;
      for (uint8_t j = 0; j < from.rows; ++j) {
        std::vector<Literal> c;
        for (uint8_t i = 0; i < from.size; ++i) c.push_back(m[size_t(i) * from.rows + j]);
        out.items.push_back(vector_of(column, c));
      }
      return true;
    }
    case MathFunction::Dot4I8Packed:
    case MathFunction::Dot4U8Packed:
    case MathFunction::Pack4x8snorm:
    case MathFunction::Pack4x8unorm:
    case MathFunction::Pack2x16snorm:
    case MathFunction::Pack2x16unorm:
    case MathFunction::Pack2x16float:
    case MathFunction::Pack4xI8:
    case MathFunction::Pack4xU8:
    case MathFunction::Pack4xI8Clamp:
    case MathFunction::Pack4xU8Clamp:
    case MathFunction::Unpack4x8snorm:
    case MathFunction::Unpack4x8unorm:
    case MathFunction::Unpack2x16snorm:
    case MathFunction::Unpack2x16unorm:
    case MathFunction::Unpack2x16float:
    case MathFunction::Unpack4xI8:
    case MathFunction::Unpack4xU8: {
      // Each takes one concrete type: an abstract argument converts to it.
      using M = MathFunction;
      // These ranges compare enumerators, so they depend on the order in which MathFunction
      // declares them; a new or moved entry can change the type chosen here.
      const bool floats = mf >= M::Pack4x8snorm && mf <= M::Pack2x16float;
      const Scalar want = floats                                           ? Scalar::f32()
                          : mf == M::Pack4xI8 || mf == M::Pack4xI8Clamp ? Scalar::i32()
                                                                          : Scalar::u32();
      // The narrower test for two components has to come before the one for four. Zero stands for
      // a scalar argument, as the unpacking and packed dot functions take.
      const uint8_t size = mf >= M::Pack2x16snorm && mf <= M::Pack2x16float ? 2 : mf >= M::Pack4x8snorm && mf <= M::Pack4xU8Clamp ? 4 : 0;
      std::vector<std::vector<Literal>> flats;
      for (auto& a : args) {
        if (a.ty.scalar.is_abstract()) convert_leaves(a, want, false, sp);
        if (a.ty.scalar != want || (size ? a.ty.kind != TypeKind::Vector || a.ty.size != size : a.ty.kind != TypeKind::Scalar))
          fail("the argument of '" + std::string(math_function_name(mf)) + "' must be " +
                   (size ? "a vec" + std::to_string(size) + "<" + eval::scalar_name(want) + ">" : eval::scalar_name(want)),
               sp, "here");
        flats.push_back(flat(a));
      }
      const std::vector<Literal> r = evaluated(sp, [&] { return eval::math_packing(mf, flats); }).value();
      // Packing and packed dot products yield one literal and unpacking yields several; the
      // literals themselves give the result's element type.
      if (r.size() == 1) {
        out = scalar_value(r[0]);
      } else {
        VType v;
        v.kind = TypeKind::Vector;
        v.scalar = r[0].scalar();
        v.size = uint8_t(r.size());
        out = vector_of(v, r);
      }
      return true;
    }
    case MathFunction::CountLeadingZeros:
    case MathFunction::CountOneBits:
    case MathFunction::CountTrailingZeros:
    case MathFunction::ReverseBits:
    case MathFunction::ExtractBits:
    case MathFunction::InsertBits:
    case MathFunction::FirstLeadingBit:
    case MathFunction::FirstTrailingBit:
    case MathFunction::QuantizeToF16: {
      // An abstract argument takes the concrete type the overloads have.
      const Scalar want = mf == MathFunction::QuantizeToF16 ? Scalar::f32() : Scalar::i32();
      // insertBits has two value arguments, the base and the new bits, and both convert. The
      // offset and count after them are left as they are.
      const size_t n = mf == MathFunction::InsertBits ? 2 : 1;
      for (size_t i = 0; i < n; ++i)
        if (args[i].ty.scalar.is_abstract()) convert_leaves(args[i], want, false, sp);
      // Read again because the conversion may have changed it, and the component_wise test below
      // must see the concrete type.
      s = args[0].ty.scalar;
      if (mf == MathFunction::ExtractBits || mf == MathFunction::InsertBits)
        for (size_t i = n; i < args.size(); ++i)
          if (args[i].ty.kind == TypeKind::Scalar && args[0].ty.kind == TypeKind::Vector)
            args[i] = splat_value(args[i], args[0].ty.size);
      break;
    }
    default: break;
  }
  // Everything that reaches this point is folded one component at a time or not at all.
  if (!eval::component_wise(mf, s)) return false;
  if ((mf == MathFunction::Mix || mf == MathFunction::SmoothStep || mf == MathFunction::Fma) &&
      args[2].ty.kind == TypeKind::Scalar && args[0].ty.kind == TypeKind::Vector)
    args[2] = splat_value(args[2], args[0].ty.size);
  // The bit range is one pair of scalars for every component.
  if ((mf == MathFunction::ExtractBits || mf == MathFunction::InsertBits) && args[0].ty.kind == TypeKind::Vector)
    for (size_t i = mf == MathFunction::ExtractBits ? 1 : 2; i < args.size(); ++i)
      if (args[i].ty.kind == TypeKind::Scalar) args[i] = splat_value(args[i], args[0].ty.size);
  // Each call gets the literals at one position from all the arguments, which is why scalars
  // beside vectors were widened first.
  out = map_components(
      args, [&](const std::vector<Literal>& l) { return evaluated(sp, [&] { return eval::math_component(mf, s, l); }); },
      sp);
  return true;
}

}  // namespace shader::wgsl::detail
