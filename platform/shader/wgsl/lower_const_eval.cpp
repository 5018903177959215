// Lowering: constant evaluation of operators and math built-ins.
#include "shader/wgsl/lower_internal.hpp"

#include <algorithm>
#include <cmath>

namespace shader::wgsl::detail {

int64_t Lowerer::const_int(Id id, const char* what) {
  Value v = const_eval(id);
  if (v.k != Value::K::Lit || !v.ty.scalar.is_int() || v.ty.kind != TypeKind::Scalar)
    fail(std::string(what) + " must be a constant integer", ex(id).span, "here");
  return v.lit.kind == Literal::Kind::U32 || v.lit.kind == Literal::Kind::U64 ? int64_t(v.lit.u) : v.lit.i;
}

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

Literal Lowerer::fold_binary(Op op, const Literal& a, const Literal& b, Span sp) {
  Literal r;
  r.kind = a.kind;
  Scalar s = a.scalar();
  bool cmp = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
  if (cmp) {
    int c;
    if (s.is_float())
      c = a.f < b.f ? -1 : a.f > b.f ? 1 : a.f == b.f ? 0 : 2;
    else if (s.kind == ScalarKind::Uint)
      c = a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
    else if (s.kind == ScalarKind::Bool)
      c = a.b == b.b ? 0 : 2;
    else
      c = a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    bool res = false;
    switch (op) {
      case Op::Eq: res = c == 0; break;
      case Op::Ne: res = c != 0; break;
      case Op::Lt: res = c == -1; break;
      case Op::Le: res = c == -1 || c == 0; break;
      case Op::Gt: res = c == 1; break;
      case Op::Ge: res = c == 1 || c == 0; break;
      default: break;
    }
    return Literal::from_bool(res);
  }
  if (s.kind == ScalarKind::Bool) {
    switch (op) {
      case Op::And:
      case Op::LogicalAnd: r.b = a.b && b.b; return r;
      case Op::Or:
      case Op::LogicalOr: r.b = a.b || b.b; return r;
      case Op::Xor: r.b = a.b != b.b; return r;
      default: fail("operator cannot be applied to bool", sp, "here");
    }
  }
  if (s.is_float()) {
    double x = a.f, y = b.f, v = 0;
    switch (op) {
      case Op::Add: v = x + y; break;
      case Op::Sub: v = x - y; break;
      case Op::Mul: v = x * y; break;
      case Op::Div: v = x / y; break;
      case Op::Mod: v = std::fmod(x, y); break;
      default: fail("operator cannot be applied to floating-point values", sp, "here");
    }
    if (s.width == 4) {
      float fx = float(x), fy = float(y), fv = 0;
      switch (op) {
        case Op::Add: fv = fx + fy; break;
        case Op::Sub: fv = fx - fy; break;
        case Op::Mul: fv = fx * fy; break;
        case Op::Div: fv = fx / fy; break;
        default: fv = std::fmod(fx, fy); break;
      }
      v = fv;
    } else if (s.width == 2) {
      v = round_to_f16(float(v));
    }
    if (!std::isfinite(v)) fail("constant expression overflows or is not a number", sp, "here");
    r.f = v;
    return r;
  }
  if (s.kind == ScalarKind::Uint) {
    uint64_t x = a.u, y = b.u, v = 0;
    uint64_t mask = s.width == 4 ? 0xFFFFFFFFull : ~0ull;
    unsigned bits = s.width * 8;
    switch (op) {
      case Op::Add:
        v = x + y;
        if ((v & mask) < x) fail("constant expression overflows u" + std::to_string(bits), sp, "here");
        break;
      case Op::Sub:
        if (y > x) fail("constant expression overflows u" + std::to_string(bits), sp, "here");
        v = x - y;
        break;
      case Op::Mul:
        v = x * y;
        if (x != 0 && ((v & mask) / x != y || v > mask))
          fail("constant expression overflows u" + std::to_string(bits), sp, "here");
        break;
      case Op::Div:
        if (y == 0) fail("division by zero in a constant expression", sp, "here");
        v = x / y;
        break;
      case Op::Mod:
        if (y == 0) fail("division by zero in a constant expression", sp, "here");
        v = x % y;
        break;
      case Op::And: v = x & y; break;
      case Op::Or: v = x | y; break;
      case Op::Xor: v = x ^ y; break;
      case Op::Shl:
        if (y >= bits) fail("shift amount too large", sp, "here");
        v = x << y;
        break;
      case Op::Shr:
        if (y >= bits) fail("shift amount too large", sp, "here");
        v = x >> y;
        break;
      default: fail("operator cannot be applied to integers", sp, "here");
    }
    r.u = v & mask;
    return r;
  }
  // signed: i32, i64, abstract int
  int64_t x = a.i, y = b.i, v = 0;
  int64_t lo = s.width == 4 ? INT32_MIN : INT64_MIN, hi = s.width == 4 ? INT32_MAX : INT64_MAX;
  unsigned bits = s.kind == ScalarKind::AbstractInt ? 64 : s.width * 8;
  auto overflow = [&] { fail("constant expression overflows " + scalar_name_of(s), sp, "here"); };
  uint64_t shift_amount = b.kind == Literal::Kind::U32 || b.kind == Literal::Kind::U64 ? b.u : uint64_t(b.i);
  switch (op) {
    case Op::Add:
      if (__builtin_add_overflow(x, y, &v)) overflow();
      break;
    case Op::Sub:
      if (__builtin_sub_overflow(x, y, &v)) overflow();
      break;
    case Op::Mul:
      if (__builtin_mul_overflow(x, y, &v)) overflow();
      break;
    case Op::Div:
      if (y == 0) fail("division by zero in a constant expression", sp, "here");
      if (x == lo && y == -1) overflow();
      v = x / y;
      break;
    case Op::Mod:
      if (y == 0) fail("division by zero in a constant expression", sp, "here");
      if (x == lo && y == -1) overflow();
      v = x % y;
      break;
    case Op::And: v = x & y; break;
    case Op::Or: v = x | y; break;
    case Op::Xor: v = x ^ y; break;
    case Op::Shl:
      if (shift_amount >= bits) fail("shift amount too large", sp, "here");
      v = int64_t(uint64_t(x) << shift_amount);
      if (s.width == 4) v = int32_t(uint32_t(v));
      if ((v >> shift_amount) != x) overflow();
      break;
    case Op::Shr:
      if (shift_amount >= bits) fail("shift amount too large", sp, "here");
      v = x >> shift_amount;
      break;
    default: fail("operator cannot be applied to integers", sp, "here");
  }
  if (v < lo || v > hi) overflow();
  r.i = v;
  return r;
}

VType Lowerer::binary_type(Op op, const VType& a, const VType& b, Span sp) {
  bool cmp = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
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
      r.size = a.rows;
    } else if (a.kind == TypeKind::Vector && b.kind == TypeKind::Matrix) {
      if (a.size != b.rows) fail("vector and matrix sizes do not match", sp, "here");
      r.kind = TypeKind::Vector;
      r.size = b.size;
    } else {
      r = a.kind == TypeKind::Matrix ? a : b;
    }
    return r;
  }
  if ((op == Op::Add || op == Op::Sub) && a.kind == TypeKind::Matrix && a == b) return a;
  VType r = a.kind == TypeKind::Vector ? a : b;
  if (a.kind != TypeKind::Scalar && a.kind != TypeKind::Vector)
    fail("operator cannot be applied to this type", sp, "here");
  if (b.kind != TypeKind::Scalar && b.kind != TypeKind::Vector)
    fail("operator cannot be applied to this type", sp, "here");
  if (a.kind == TypeKind::Vector && b.kind == TypeKind::Vector && a.size != b.size)
    fail("vector sizes do not match", sp, "here");
  if (op != Op::Shl && op != Op::Shr && a.scalar != b.scalar)
    fail("operand types " + vtype_name(a) + " and " + vtype_name(b) + " do not match", sp, "here");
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

Value Lowerer::splat_value(const Value& s, uint8_t n) {
  Value v;
  v.k = Value::K::Splat;
  v.ty.kind = TypeKind::Vector;
  v.ty.size = n;
  v.ty.scalar = s.ty.scalar;
  v.items.push_back(s);
  return v;
}

Value Lowerer::fold_binary_value(Op op, Value a, Value b, Span sp) {
  VType rt = binary_type(op, a.ty, b.ty, sp);
  if (op == Op::Mul && (a.ty.kind == TypeKind::Matrix || b.ty.kind == TypeKind::Matrix))
    return fold_matrix_mul(a, b, rt, sp);
  if (a.ty.kind == TypeKind::Scalar && b.ty.kind == TypeKind::Scalar) {
    expand(a);
    expand(b);
    return scalar_value(fold_binary(op, a.lit, b.lit, sp));
  }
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
  if (a.ty.kind == TypeKind::Scalar) a = splat_value(a, n);
  if (b.ty.kind == TypeKind::Scalar) b = splat_value(b, n);
  expand(a);
  expand(b);
  Value r;
  r.k = Value::K::Comp;
  r.ty = rt;
  for (size_t i = 0; i < n; ++i) {
    Value x = a.items[i], y = b.items[i];
    expand(x);
    expand(y);
    r.items.push_back(scalar_value(fold_binary(op, x.lit, y.lit, sp)));
  }
  return r;
}

Value Lowerer::fold_matrix_mul(Value a, Value b, const VType& rt, Span sp) {
  auto comp = [&](Value& v, size_t i) -> Value& {
    expand(v);
    return v.items[i];
  };
  auto num = [&](Value& v, size_t c, size_t r) -> Literal {
    Value& col = comp(v, c);
    expand(col);
    Value& x = col.items[r];
    expand(x);
    return x.lit;
  };
  if (a.ty.kind == TypeKind::Scalar || b.ty.kind == TypeKind::Scalar) {
    Value m = a.ty.kind == TypeKind::Matrix ? a : b;
    Value s = a.ty.kind == TypeKind::Scalar ? a : b;
    expand(m);
    for (auto& col : m.items) col = fold_binary_value(Op::Mul, col, s, sp);
    return m;
  }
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
  if (a.ty.kind == TypeKind::Matrix && b.ty.kind == TypeKind::Vector) {
    auto v = vec_of(b);
    for (size_t i = 0; i < a.ty.rows; ++i) r.items.push_back(scalar_value(dotl(row_of(a, i), v)));
  } else if (a.ty.kind == TypeKind::Vector) {
    auto v = vec_of(a);
    for (size_t i = 0; i < b.ty.size; ++i) r.items.push_back(scalar_value(dotl(v, col_of(b, i))));
  } else {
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

Value Lowerer::fold_unary(Op op, Value v, Span sp) {
  if (v.ty.kind == TypeKind::Scalar) {
    expand(v);
    Literal& l = v.lit;
    Scalar s = l.scalar();
    switch (op) {
      case Op::Neg:
        if (s.is_float())
          l.f = -l.f;
        else if (s.kind == ScalarKind::Sint || s.kind == ScalarKind::AbstractInt) {
          int64_t lo = s.width == 4 ? INT32_MIN : INT64_MIN;
          if (s.kind == ScalarKind::AbstractInt && l.i == INT64_MIN) {
            // -9223372036854775808 arrives as its magnitude, stored wrapped.
          } else if (l.i == lo) {
            fail("constant expression overflows " + scalar_name_of(s), sp, "here");
          } else {
            l.i = -l.i;
          }
        } else
          fail("cannot negate an unsigned or bool value", sp, "here");
        break;
      case Op::Not:
        if (s.kind != ScalarKind::Bool) fail("'!' needs a bool operand", sp, "here");
        l.b = !l.b;
        break;
      default:
        if (s.kind == ScalarKind::Uint)
          l.u = s.width == 4 ? uint32_t(~l.u) : ~l.u;
        else if (s.is_int())
          l.i = ~l.i;
        else
          fail("'~' needs an integer operand", sp, "here");
        break;
    }
    return v;
  }
  if (v.ty.kind == TypeKind::Vector || v.ty.kind == TypeKind::Matrix) {
    expand(v);
    for (auto& i : v.items) i = fold_unary(op, i, sp);
    return v;
  }
  fail("unary operator cannot be applied to this type", sp, "here");
}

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
  Literal l;
  l.kind = lit_kind(s);
  if (s.width == 4)
    v = float(v);
  else if (s.width == 2)
    v = round_to_f16(float(v));
  if (!std::isfinite(v)) fail("constant expression overflows or is not a number", sp, "here");
  l.f = v;
  return l;
}

bool Lowerer::fold_math(MathFunction mf, std::vector<Value>& args, Value& out, Span sp) {
  Scalar s = args[0].ty.scalar;
  auto fl1 = [&](double (*fn)(double)) {
    if (!s.is_float()) fail(std::string(math_function_name(mf)) + " needs floating-point arguments", sp, "here");
    out = map_components(
        args, [&](const std::vector<Literal>& l) { return make_float(fn(l[0].f), s, sp); }, sp);
    return true;
  };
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
  switch (mf) {
    case MathFunction::Abs:
      out = map_components(
          args,
          [&](const std::vector<Literal>& l) {
            Literal r = l[0];
            if (s.is_float())
              r.f = std::fabs(r.f);
            else if (s.kind != ScalarKind::Uint) {
              if (s.width == 4 && r.i == INT32_MIN)
                r.i = INT32_MIN;
              else
                r.i = r.i < 0 ? -r.i : r.i;
            }
            return r;
          },
          sp);
      return true;
    case MathFunction::Min:
    case MathFunction::Max: {
      bool mx = mf == MathFunction::Max;
      out = map_components(
          args,
          [&](const std::vector<Literal>& l) {
            Literal lt = fold_binary(Op::Lt, l[0], l[1], sp);
            return (lt.b != mx) ? l[0] : l[1];
          },
          sp);
      return true;
    }
    case MathFunction::Clamp:
      out = map_components(
          args,
          [&](const std::vector<Literal>& l) {
            Literal v = fold_binary(Op::Lt, l[0], l[1], sp).b ? l[0] : l[1];  // max(e, lo)... computed below
            v = fold_binary(Op::Lt, l[0], l[1], sp).b ? l[1] : l[0];
            return fold_binary(Op::Lt, l[2], v, sp).b ? l[2] : v;
          },
          sp);
      return true;
    case MathFunction::Saturate:
      out = map_components(
          args,
          [&](const std::vector<Literal>& l) {
            Literal r = l[0];
            r.f = r.f < 0 ? 0 : r.f > 1 ? 1 : r.f;
            return r;
          },
          sp);
      return true;
    case MathFunction::Sign:
      out = map_components(
          args,
          [&](const std::vector<Literal>& l) {
            Literal r = l[0];
            if (s.is_float())
              r.f = r.f > 0 ? 1 : r.f < 0 ? -1 : 0;
            else
              r.i = r.i > 0 ? 1 : r.i < 0 ? -1 : 0;
            return r;
          },
          sp);
      return true;
    case MathFunction::Floor: return fl1([](double x) { return std::floor(x); });
    case MathFunction::Ceil: return fl1([](double x) { return std::ceil(x); });
    case MathFunction::Trunc: return fl1([](double x) { return std::trunc(x); });
    case MathFunction::Round: return fl1([](double x) { return std::nearbyint(x); });
    case MathFunction::Fract: return fl1([](double x) { return x - std::floor(x); });
    case MathFunction::Sqrt: return fl1([](double x) { return std::sqrt(x); });
    case MathFunction::InverseSqrt: return fl1([](double x) { return 1.0 / std::sqrt(x); });
    case MathFunction::Sin: return fl1([](double x) { return std::sin(x); });
    case MathFunction::Cos: return fl1([](double x) { return std::cos(x); });
    case MathFunction::Tan: return fl1([](double x) { return std::tan(x); });
    case MathFunction::Asin: return fl1([](double x) { return std::asin(x); });
    case MathFunction::Acos: return fl1([](double x) { return std::acos(x); });
    case MathFunction::Atan: return fl1([](double x) { return std::atan(x); });
    case MathFunction::Sinh: return fl1([](double x) { return std::sinh(x); });
    case MathFunction::Cosh: return fl1([](double x) { return std::cosh(x); });
    case MathFunction::Tanh: return fl1([](double x) { return std::tanh(x); });
    case MathFunction::Asinh: return fl1([](double x) { return std::asinh(x); });
    case MathFunction::Acosh: return fl1([](double x) { return std::acosh(x); });
    case MathFunction::Atanh: return fl1([](double x) { return std::atanh(x); });
    case MathFunction::Exp: return fl1([](double x) { return std::exp(x); });
    case MathFunction::Exp2: return fl1([](double x) { return std::exp2(x); });
    case MathFunction::Log: return fl1([](double x) { return std::log(x); });
    case MathFunction::Log2: return fl1([](double x) { return std::log2(x); });
    case MathFunction::Radians: return fl1([](double x) { return x * (3.14159265358979323846 / 180.0); });
    case MathFunction::Degrees: return fl1([](double x) { return x * (180.0 / 3.14159265358979323846); });
    case MathFunction::Pow:
    case MathFunction::Atan2:
    case MathFunction::Step: {
      if (!s.is_float()) return false;
      out = map_components(
          args,
          [&](const std::vector<Literal>& l) {
            double x = l[0].f, y = l[1].f;
            double v = mf == MathFunction::Pow     ? std::pow(x, y)
                       : mf == MathFunction::Atan2 ? std::atan2(x, y)
                                                   : (y >= x ? 1.0 : 0.0);
            return make_float(v, s, sp);
          },
          sp);
      return true;
    }
    case MathFunction::Mix:
    case MathFunction::SmoothStep:
    case MathFunction::Fma: {
      if (!s.is_float()) return false;
      if (args[2].ty.kind == TypeKind::Scalar && args[0].ty.kind == TypeKind::Vector)
        args[2] = splat_value(args[2], args[0].ty.size);
      out = map_components(
          args,
          [&](const std::vector<Literal>& l) {
            double a = l[0].f, b = l[1].f, c = l[2].f, v;
            if (mf == MathFunction::Mix)
              v = a * (1.0 - c) + b * c;
            else if (mf == MathFunction::Fma)
              v = a * b + c;
            else {
              double t = (c - a) / (b - a);
              t = t < 0 ? 0 : t > 1 ? 1 : t;
              v = t * t * (3.0 - 2.0 * t);
            }
            return make_float(v, s, sp);
          },
          sp);
      return true;
    }
    case MathFunction::Dot: {
      same_shape(false);
      auto x = flat(args[0]), y = flat(args[1]);
      Literal acc = zero_literal(s);
      for (size_t i = 0; i < x.size(); ++i) acc = fold_binary(Op::Add, acc, fold_binary(Op::Mul, x[i], y[i], sp), sp);
      out = scalar_value(acc);
      return true;
    }
    case MathFunction::Length:
    case MathFunction::Distance:
    case MathFunction::Normalize: {
      // A scalar has no direction: WGSL takes only vectors here, unlike length and distance.
      if (mf == MathFunction::Normalize && args[0].ty.kind != TypeKind::Vector)
        fail("the argument of 'normalize' must be a vector", sp, "here");
      if (!s.is_float()) return false;
      same_shape(true);
      auto x = flat(args[0]);
      if (mf == MathFunction::Distance) {
        auto y = flat(args[1]);
        for (size_t i = 0; i < x.size(); ++i) x[i].f -= y[i].f;
      }
      double acc = 0;
      for (auto& l : x) acc += l.f * l.f;
      double len = std::sqrt(acc);
      if (mf != MathFunction::Normalize) {
        out = scalar_value(make_float(len, s, sp));
        return true;
      }
      out = map_components(
          {args[0]}, [&](const std::vector<Literal>& l) { return make_float(l[0].f / len, s, sp); }, sp);
      return true;
    }
    case MathFunction::Cross: {
      same_shape(false, 3);
      auto a = flat(args[0]), b = flat(args[1]);
      Value r;
      r.k = Value::K::Comp;
      r.ty = args[0].ty;
      double c[3] = {a[1].f * b[2].f - a[2].f * b[1].f, a[2].f * b[0].f - a[0].f * b[2].f,
                     a[0].f * b[1].f - a[1].f * b[0].f};
      for (double v : c) r.items.push_back(scalar_value(make_float(v, s, sp)));
      out = r;
      return true;
    }
    case MathFunction::Ldexp: {
      if (!s.is_float()) return false;
      out = map_components(
          args,
          [&](const std::vector<Literal>& l) {
            const int64_t e = l[1].kind == Literal::Kind::U32 ? int64_t(l[1].u) : l[1].i;
            return make_float(std::ldexp(l[0].f, int(std::clamp<int64_t>(e, -4096, 4096))), s, sp);
          },
          sp);
      return true;
    }
    case MathFunction::Modf:
    case MathFunction::Frexp: {
      if (!s.is_float()) return false;
      // The abstract result structure has no type in the module: its f32 form stands for it.
      Value a = args[0];
      if (a.ty.is_abstract()) convert_leaves(a, Scalar::f32(), false, sp);
      if (a.ty.kind != TypeKind::Scalar && a.ty.kind != TypeKind::Vector)
        fail("the argument of '" + std::string(math_function_name(mf)) + "' must be a scalar or a vector", sp, "here");
      const Scalar fs = a.ty.scalar;
      const bool modf = mf == MathFunction::Modf;
      Value first = map_components(
          {a},
          [&](const std::vector<Literal>& l) {
            int e = 0;
            double whole = 0;
            return make_float(modf ? std::modf(l[0].f, &whole) : std::frexp(l[0].f, &e), fs, sp);
          },
          sp);
      Value second = map_components(
          {a},
          [&](const std::vector<Literal>& l) {
            int e = 0;
            double whole = 0;
            if (!modf) {
              std::frexp(l[0].f, &e);
              return Literal::from_i32(e);
            }
            std::modf(l[0].f, &whole);
            return make_float(whole, fs, sp);
          },
          sp);
      const TypeH at = handle_of(a.ty);
      const TypeH st = modf ? predeclared("__modf_result_" + suffix_of(at), {{"fract", at}, {"whole", at}})
                            : predeclared("__frexp_result_" + suffix_of(at), {{"fract", at}, {"exp", handle_of(second.ty)}});
      Value r;
      r.k = Value::K::Comp;
      r.ty = vt_of(st);
      r.items.push_back(std::move(first));
      r.items.push_back(std::move(second));
      out = std::move(r);
      return true;
    }
    case MathFunction::CountOneBits:
    case MathFunction::ReverseBits:
    case MathFunction::CountLeadingZeros:
    case MathFunction::CountTrailingZeros: {
      if (!s.is_int() || s.is_abstract()) return false;
      out = map_components(
          args,
          [&](const std::vector<Literal>& l) {
            Literal r = l[0];
            uint32_t x = s.kind == ScalarKind::Uint ? uint32_t(l[0].u) : uint32_t(l[0].i), v = 0;
            switch (mf) {
              case MathFunction::CountOneBits: v = __builtin_popcount(x); break;
              case MathFunction::CountLeadingZeros: v = x ? __builtin_clz(x) : 32; break;
              case MathFunction::CountTrailingZeros: v = x ? __builtin_ctz(x) : 32; break;
              default:
                for (int i = 0; i < 32; ++i)
                  if (x & (1u << i)) v |= 1u << (31 - i);
                break;
            }
            if (s.kind == ScalarKind::Uint)
              r.u = v;
            else
              r.i = int32_t(v);
            return r;
          },
          sp);
      return true;
    }
    default: return false;
  }
}

}  // namespace shader::wgsl::detail
