// Lowering: constant values, literal conversions and their materialisation as IR expressions.
#include "shader/wgsl/lower_internal.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace shader::wgsl::detail {

namespace {

// A literal's exponent digits (an optional sign, then decimal digits), saturated far beyond
// every float's range.
int64_t exponent_of(std::string_view s) {
  size_t k = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) ++k;
  int64_t e = 0;
  // The cap of 2^40 also keeps e * 10 within 64 bits however many digits follow: "-12" gives -12,
  // and a run of a hundred nines gives 2^40.
  for (; k < s.size(); ++k) e = std::min<int64_t>(e * 10 + (s[k] - '0'), int64_t(1) << 40);
  return negative ? -e : e;
}

// The binary exponents of the highest and lowest set bits of a hexadecimal float's value (its
// text after "0x", without suffix); none when the value is zero.
struct SetBits {
  int64_t high, low;
};
// Each hexadecimal digit covers four binary places, counted from the point and shifted by the
// exponent. In "1.8p1" (3 in decimal) the digit 1 has weight 1 and the digit 8 has weight -3 with
// its set bit 3 places higher, so high is 1 and low is 0.
std::optional<SetBits> hex_set_bits(std::string_view s) {
  const size_t p = s.find_first_of("pP");
  const int64_t exp = p == std::string_view::npos ? 0 : exponent_of(s.substr(p + 1));
  const std::string_view digits = s.substr(0, p);
  const size_t dot = digits.find('.');
  const int64_t whole_digits = int64_t(dot == std::string_view::npos ? digits.size() : dot);
  std::optional<SetBits> r;
  int64_t k = 0;
  for (const char ch : digits) {
    if (ch == '.') continue;
    const unsigned d = ch <= '9' ? unsigned(ch - '0') : unsigned((ch | 0x20) - 'a' + 10);
    if (d) {
      const int64_t weight = 4 * (whole_digits - 1 - k) + exp;
      const int64_t low = weight + std::countr_zero(d);
      if (!r) r = SetBits{weight + std::bit_width(d) - 1, low};
      r->low = low;
    }
    ++k;
  }
  return r;
}

// Whether a decimal float's value (its text without suffix, not zero) is below one: what tells
// a value too small for the type, which rounds to zero, from one too large.
bool decimal_below_one(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  const int64_t exp = e == std::string_view::npos ? 0 : exponent_of(s.substr(e + 1));
  const std::string_view m = s.substr(0, e);
  const size_t dot = std::min(m.find('.'), m.size());
  const size_t first = m.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  // The power of ten of the first nonzero digit: 1 for "12.5", -2 for "0.05". Adding the exponent
  // gives -1 for "12.5e-2", which is 0.125 and so below one.
  const int64_t lead = first < dot ? int64_t(dot - first) - 1 : -int64_t(first - dot);
  return lead + exp < 0;
}

// A decimal number's significant digits and the power of ten they are scaled by, without
// leading or trailing zeros (no digits for zero).
struct Decimal {
  std::string digits;
  int64_t exp = 0;
};
Decimal decimal_of(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  Decimal d;
  d.exp = e == std::string_view::npos ? 0 : exponent_of(s.substr(e + 1));
  bool point = false;
  for (const char ch : s.substr(0, e)) {
    if (ch == '.') {
      point = true;
      continue;
    }
    // Every digit after the point scales the number down, even a zero that is not kept: "0.05"
    // becomes digits 5 with exp -2.
    if (point) --d.exp;
    if (ch != '0' || !d.digits.empty()) d.digits += ch;
  }
  // Each zero dropped from the end raises exp to keep the value: "12.50e1" leaves the loop above
  // as 1250 with exp -1 and ends as 125 with exp 0.
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exp;
  }
  return d;
}

// The sign of a - b, both positive.
int compare(const Decimal& a, const Decimal& b) {
  // With no leading zeros, exp plus the digit count gives the magnitude, so unequal sums settle
  // the order. At equal sums the digits compare as text: 125 and 130 both have magnitude 3, and
  // "125" sorts before "13".
  const int64_t ma = a.exp + int64_t(a.digits.size()), mb = b.exp + int64_t(b.digits.size());
  if (ma != mb) return ma < mb ? -1 : 1;
  const int c = a.digits.compare(b.digits);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A decimal literal's value (its text without suffix, not zero) rounded to f16 once, from d, its
// nearest double: d is rounded but where it is a tie, which the literal's side of d breaks.
double decimal_to_f16(std::string_view s, double d) {
  if (d == 0 || !std::isfinite(d)) return d;
  int e;
  std::frexp(d, &e);
  // The spacing of f16 values around d: 10 fraction bits below its leading bit, and never finer
  // than 2^-24, the subnormal step. For d = 1 it is 2^-10.
  const double quantum = std::ldexp(1.0, std::max(e - 1, -14) - 10);
  const double t = d / quantum, low = std::floor(t);
  // Away from a tie the double is on the same side of the midpoint as the literal, so rounding it
  // again gives the right answer.
  if (t - low != 0.5) return std::nearbyint(t) * quantum;
  // Ties of f16 have few digits: 60 hold each exactly.
  char buf[96];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 60);
  // The double 1.00048828125 lies halfway between 1 and 1 + 2^-10. If the literal is exactly that,
  // low is 1024, which is even, so the result is 1. A literal with one more nonzero digit far
  // behind can parse to the same double, but it compares greater and rounds up.
  const int side = compare(decimal_of(s), decimal_of(std::string_view(buf, size_t(r.ptr - buf))));
  const bool up = side > 0 || (side == 0 && std::fmod(low, 2.0) != 0);
  return (up ? low + 1 : low) * quantum;
}

}  // namespace

Literal Lowerer::lit_abstract_int(int64_t v) {
  Literal l;
  l.kind = Literal::Kind::AbstractInt;
  l.i = v;
  return l;
}

Literal Lowerer::lit_abstract_float(double v) {
  Literal l;
  l.kind = Literal::Kind::AbstractFloat;
  l.f = v;
  return l;
}

Value Lowerer::scalar_value(Literal l) {
  Value v;
  v.k = Value::K::Lit;
  v.lit = l;
  v.ty.kind = TypeKind::Scalar;
  v.ty.scalar = l.scalar();
  return v;
}

Literal::Kind Lowerer::lit_kind(Scalar s) { return eval::literal_kind(s); }

Literal Lowerer::zero_literal(Scalar s) { return eval::zero(s); }

// The f16 suffix is checked against the enable directive here, because number_value sees only the
// text. Its error string is passed on with the literal's span.
Value Lowerer::parse_number(const ast::Expr& e) {
  if (number_token(e.name, 0).type == NumberType::F16) check_f16(Scalar::f16(), e.span);
  auto r = number_value(e.name);
  if (!r.is_ok()) fail(std::move(r.error()), e.span, "here");
  return scalar_value(r.value());
}

// Turns the compact Zero and Splat forms into a list of components, one level deep: a zero mat2x2
// becomes two Zero columns, not four literals. A zero scalar ends as Lit, so afterwards a value is
// either Lit or Comp.
void Lowerer::expand(Value& v) {
  if (v.k == Value::K::Comp || v.k == Value::K::Lit) return;
  if (v.k == Value::K::Zero) {
    std::vector<Value> items;
    if (v.ty.kind == TypeKind::Scalar) {
      v = scalar_value(zero_literal(v.ty.scalar));
      return;
    }
    for (const VType& et : component_types(v.ty)) {
      Value z;
      z.k = et.kind == TypeKind::Scalar ? Value::K::Lit : Value::K::Zero;
      z.ty = et;
      if (z.k == Value::K::Lit) z.lit = zero_literal(et.scalar);
      items.push_back(std::move(z));
    }
    v.items = std::move(items);
    v.k = Value::K::Comp;
    return;
  }
  // Splat
  Value s = v.items[0];
  v.items.assign(v.ty.size, s);
  v.k = Value::K::Comp;
}

// Matrices are split by column: a mat3x2 gives three vectors of two. Kinds without components give
// an empty list.
std::vector<VType> Lowerer::component_types(const VType& t) {
  std::vector<VType> out;
  switch (t.kind) {
    case TypeKind::Vector: {
      VType s;
      s.kind = TypeKind::Scalar;
      s.scalar = t.scalar;
      out.assign(t.size, s);
      break;
    }
    case TypeKind::Matrix: {
      VType c;
      c.kind = TypeKind::Vector;
      c.scalar = t.scalar;
      c.size = t.rows;
      out.assign(t.size, c);
      break;
    }
    case TypeKind::Array: {
      const TypeInner& a = inner(t.handle);
      // Checked before out.assign, so a huge declared count is refused before memory is taken for
      // it.
      if (a.count > kMaxConstantElements)
        fail("a constant array of " + std::to_string(a.count) + " elements is over the limit of " +
                 std::to_string(kMaxConstantElements) + " elements that constant evaluation builds",
             {}, "");
      out.assign(a.count, vt_of(a.base));
      break;
    }
    case TypeKind::Struct: {
      for (const auto& m : inner(t.handle).members) out.push_back(vt_of(m.ty));
      break;
    }
    default: break;
  }
  return out;
}

// Negative zero does not count, since its sign bit would be lost in a plain zero value. A Splat or
// Comp is zero when all its items are, which includes a Comp with no items.
bool Lowerer::value_is_zero(const Value& v) {
  if (v.k == Value::K::Zero) return true;
  if (v.k == Value::K::Lit) {
    const Literal& l = v.lit;
    return l.f == 0 && !std::signbit(l.f) && l.i == 0 && l.u == 0 && !l.b;
  }
  for (const auto& i : v.items)
    if (!value_is_zero(i)) return false;
  return true;
}

Literal Lowerer::convert_lit(const Literal& l, Scalar to, bool explicit_conv, Span sp) {
  return evaluated(sp, [&] { return eval::convert(l, to, explicit_conv); });
}

// Converts in place, recursing to the literals, and updates types on the way back up, so that
// items are already converted when an array type is rebuilt from them. A concrete array with
// another leaf scalar is refused unless the conversion is explicit.
void Lowerer::convert_leaves(Value& v, Scalar to, bool explicit_conv, Span sp) {
  if (v.ty.kind == TypeKind::Struct) fail("cannot convert a struct value", sp, "here");
  if (v.ty.kind == TypeKind::Array && v.ty.handle) {
    if (leaf_scalar(v.ty.handle) == to) return;
    if (!v.ty.is_abstract() && !explicit_conv) fail("cannot convert an array value", sp, "here");
  }
  switch (v.k) {
    case Value::K::Lit: v.lit = convert_lit(v.lit, to, explicit_conv, sp); break;
    case Value::K::Zero: break;
    case Value::K::Splat: convert_leaves(v.items[0], to, explicit_conv, sp); break;
    case Value::K::Comp:
      for (auto& i : v.items) convert_leaves(i, to, explicit_conv, sp);
      break;
  }
  v.ty.scalar = to;
  if (v.ty.kind == TypeKind::Array) {
    // Rebuild the concrete array type from the converted element.
    VType et = v.k == Value::K::Comp ? v.items[0].ty : element_vtype(v.ty);
    if (et.is_abstract()) return;
    uint32_t n = v.k == Value::K::Comp ? uint32_t(v.items.size()) : v.ty.count;
    v.ty.handle = make_array(handle_of(et), true, n);
    // count gives the length only while there is no handle; from here the handle carries it.
    v.ty.count = 0;
  }
}

VType Lowerer::element_vtype(const VType& t) {
  if (t.handle) return vt_of(inner(t.handle).base);
  fail("internal: abstract array without elements", {}, "");
}

// Gives an abstract value its default concrete type: 1 becomes i32 and 1.0 becomes f32. Concrete
// values are left as they are, so calling it twice does no harm.
void Lowerer::concretize(Value& v, Span sp) {
  if (!v.ty.is_abstract()) return;
  if (v.ty.kind == TypeKind::Struct) {
    // An abstract result structure becomes its f32 form.
    v = convert_to(std::move(v), vt_of(v.ty.handle), sp);
    return;
  }
  if (v.ty.kind == TypeKind::Array && v.k == Value::K::Comp && !v.items.empty() &&
      v.items[0].ty.kind == TypeKind::Struct) {
    // An abstract array of them becomes an array of that form.
    for (auto& i : v.items) concretize(i, sp);
    v.ty.handle = make_array(handle_of(v.items[0].ty), true, uint32_t(v.items.size()));
    v.ty.scalar = v.items[0].ty.scalar;
    v.ty.count = 0;
    return;
  }
  Scalar to = v.ty.scalar.kind == ScalarKind::AbstractInt ? Scalar::i32() : Scalar::f32();
  convert_leaves(v, to, false, sp);
}

// A probe that answers with a bool instead of an exception. err_ is saved first and put back on
// failure, so that the attempt leaves no error behind.
bool Lowerer::try_concretize(Value& v) {
  ParseError saved = err_;
  try {
    concretize(v);
    return true;
  } catch (const Failure&) {
    err_ = std::move(saved);
    return false;
  }
}

// Only abstract values change type here: concrete ones pass through the equality test or fail. An
// i32 value is thus refused for f32, while the abstract integer 1 converts to either.
Value Lowerer::convert_to(Value v, const VType& to, Span sp) {
  if (v.ty == to) return v;
  bool shape_ok = v.ty.kind == to.kind && v.ty.size == to.size && v.ty.rows == to.rows;
  if (to.kind == TypeKind::Array && v.ty.kind == TypeKind::Array) {
    // A concrete array is of one type: only abstract arrays convert.
    if (v.ty.handle && v.ty.handle != to.handle)
      fail("cannot convert a value of type " + vtype_name(v.ty) + " to " + vtype_name(to), sp, "here");
    const TypeInner& ta = inner(to.handle);
    // The length is read from wherever this form keeps it: the items of a Comp, the type behind a
    // handle, or ty.count for an array that has none.
    uint32_t n = v.k == Value::K::Comp ? uint32_t(v.items.size()) : v.ty.handle ? inner(v.ty.handle).count : v.ty.count;
    if (n != ta.count || ta.array_size != ArraySizeKind::Constant) fail("array lengths do not match", sp, "here");
    VType et = vt_of(ta.base);
    // Items are converted one by one under the same rules, which handles nested arrays. A Zero has
    // no items and only takes the new type.
    if (v.k == Value::K::Comp) {
      for (auto& i : v.items) i = convert_to(std::move(i), et, sp);
    }
    v.ty = to;
    return v;
  }
  if (v.ty.kind == TypeKind::Struct && v.ty.is_abstract() && to.kind == TypeKind::Struct) {
    // An abstract result structure converts to a form of it whose members take its parts: its
    // f32 form, or its f16 one.
    const auto& from = inner(v.ty.handle).members;
    const auto& into = inner(to.handle).members;
    // Members are matched by name and position. The value must be a Comp with one item per member,
    // since each part is converted separately to its own member type.
    bool same = from.size() == into.size() && v.k == Value::K::Comp && v.items.size() == into.size();
    for (size_t i = 0; same && i < into.size(); ++i) same = from[i].name == into[i].name;
    if (!same) fail("cannot convert a value of type " + vtype_name(v.ty) + " to " + vtype_name(to), sp, "here");
    for (size_t i = 0; i < into.size(); ++i) v.items[i] = convert_to(std::move(v.items[i]), vt_of(into[i].ty), sp);
    v.ty = to;
    return v;
  }
  if (!shape_ok || !v.ty.is_abstract() || to.kind == TypeKind::Struct)
    fail("cannot convert a value of type " + vtype_name(v.ty) + " to " + vtype_name(to), sp, "here");
  convert_leaves(v, to.scalar, false, sp);
  return v;
}

std::string Lowerer::scalar_name_of(Scalar s) { return eval::scalar_name(s); }

std::string Lowerer::vtype_name(const VType& t) {
  switch (t.kind) {
    case TypeKind::Scalar: return scalar_name_of(t.scalar);
    case TypeKind::Vector: return "vec" + std::to_string(t.size) + "<" + scalar_name_of(t.scalar) + ">";
    case TypeKind::Matrix:
      return "mat" + std::to_string(t.size) + "x" + std::to_string(t.rows) + "<" + scalar_name_of(t.scalar) + ">";
    default:
      if (t.kind == TypeKind::Struct && t.is_abstract()) {
        // The f32 form stands for it; its name ends in its parts' type.
        std::string n = type_name(t.handle);
        // Cuts the three characters of the scalar's name, so a type named r_f32 is shown as
        // r_abstract.
        return n.substr(0, n.size() - 3) + "abstract";
      }
      if (t.handle) return type_name(t.handle);
      return "array<" + scalar_name_of(t.scalar) + ">";
  }
}

std::string Lowerer::type_list(const std::vector<VType>& ts) {
  std::string out;
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i) out += i + 1 == ts.size() ? " and " : ", ";
    out += vtype_name(ts[i]);
  }
  return out;
}

// A declared name wins over the structure. Pointers leave out their address space and access mode,
// and images are just "texture", so two different types can have the same text; mismatch explains
// further in that case.
std::string Lowerer::type_name(TypeH h) {
  const Type& ty = m_.types[h];
  if (ty.name) return *ty.name;
  const TypeInner& i = ty.inner;
  switch (i.kind) {
    case TypeKind::Scalar:
    case TypeKind::Vector:
    case TypeKind::Matrix: return vtype_name(vt_of(h));
    case TypeKind::Array:
      return "array<" + type_name(i.base) +
             (i.array_size == ArraySizeKind::Constant  ? ", " + std::to_string(i.count)
              : i.array_size == ArraySizeKind::Pending ? ", " + pending_count_name(m_, i.count)
                                                       : "") +
             ">";
    case TypeKind::Pointer: return "ptr<" + type_name(i.base) + ">";
    case TypeKind::Atomic: return "atomic<" + scalar_name_of(i.scalar) + ">";
    case TypeKind::Image: return "texture";
    case TypeKind::Sampler: return i.comparison ? "sampler_comparison" : "sampler";
    default: return "type";
  }
}

std::string Lowerer::mismatch(TypeH got, TypeH want) {
  std::string out = type_name(got) + " does not match " + type_name(want);
  if (type_name(got) != type_name(want)) return out;
  // Alike by name, they differ where the name shows nothing: down the pointers and arrays.
  for (TypeH a = got, b = want; a != b;) {
    const TypeInner& x = m_.types[a].inner;
    const TypeInner& y = m_.types[b].inner;
    if (x.kind != y.kind || (x.kind != TypeKind::Pointer && x.kind != TypeKind::Array)) break;
    if (x.kind == TypeKind::Pointer && x.space != y.space)
      return out + " (one points into " + address_space_name(x.space) + ", the other into " +
             address_space_name(y.space) + ")";
    if (x.kind == TypeKind::Pointer && x.access != y.access) return out + " (their access modes differ)";
    if (x.kind == TypeKind::Array && x.array_size == ArraySizeKind::Pending && x.count != y.count)
      return out +
             " (an array sized by an override-expression other than an override's bare name is a type of its own)";
    a = x.base;
    b = y.base;
  }
  return out;
}

// Changes the caller's value to its concrete form, so that it and the emitted expression agree in
// type. The null fx says that no function is being lowered.
ExprH Lowerer::materialize_global(Value& v) {
  concretize(v);
  return materialize(v, nullptr, {});
}

// Components are appended before the expression that refers to them, since the parent stores their
// handles. Abstract values must be made concrete first, as the type of each node is taken from
// v.ty.
ExprH Lowerer::materialize(const Value& v, FnCtx* fx, Span sp) {
  Expression e;
  TypeH ty = handle_of(v.ty);
  switch (v.k) {
    case Value::K::Lit: e = expr::Literal{v.lit}; break;
    case Value::K::Zero: e = expr::ZeroValue{ty}; break;
    case Value::K::Splat: e = expr::Splat{v.ty.size, materialize(v.items[0], fx, sp)}; break;
    case Value::K::Comp: {
      if (v.ty.kind == TypeKind::Scalar) {
        e = expr::Literal{v.items[0].lit};
        break;
      }
      expr::Compose c{ty, {}};
      for (const auto& i : v.items) c.components.push_back(materialize(i, fx, sp));
      e = std::move(c);
      break;
    }
  }
  return append_expr(fx, std::move(e), sp, ty);
}

}  // namespace shader::wgsl::detail

namespace shader::wgsl {

using ir::Literal;
using ir::Scalar;
using quorvel_utils::Err;

// number_token decides the type and whether the text is hexadecimal; the text is then parsed
// without prefix and suffix. The whole token must be one literal, so an empty string or extra
// characters are an error. Errors carry no position, which parse_number adds.
quorvel_utils::Result<Literal, std::string> number_value(std::string_view token) {
  const NumberToken k = number_token(token, 0);
  if (token.empty() || k.end != token.size()) return Err("'" + std::string(token) + "' is no numeric literal");
  std::string_view s = token;
  if (k.type != NumberType::AbstractInt && k.type != NumberType::AbstractFloat) s.remove_suffix(1);
  if (k.hex) s.remove_prefix(2);
  if (k.type == NumberType::AbstractInt || k.type == NumberType::I32 || k.type == NumberType::U32) {
    uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, k.hex ? 16 : 10);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return Err(std::string("integer literal is out of range"));
    switch (k.type) {
      case NumberType::I32:
        // 0x80000000i is 2147483648 and is refused: hexadecimal digits give a value, not a bit
        // pattern.
        if (v > 0x7FFFFFFFull) return Err(std::string("value does not fit in i32"));
        return Literal::from_i32(int32_t(v));
      case NumberType::U32:
        if (v > 0xFFFFFFFFull) return Err(std::string("value does not fit in u32"));
        return Literal::from_u32(uint32_t(v));
      default:
        // A literal is unsigned text, so 9223372036854775808 is out of range even after a
        // minus sign: negation applies to a value the literal must already be.
        if (v > 0x7FFFFFFFFFFFFFFFull) return Err(std::string("value does not fit in an abstract integer"));
        Literal l;
        l.kind = Literal::Kind::AbstractInt;
        l.i = int64_t(v);
        return l;
    }
  }
  const bool f32 = k.type == NumberType::F32, f16 = k.type == NumberType::F16;
  // For an abstract float this holds f16, so each use is guarded by f32 || f16.
  const Scalar concrete = f32 ? Scalar::f32() : Scalar::f16();
  // A value too small for its type rounds (to zero at worst); only one too large is refused. A
  // hexadecimal literal of a concrete type must be exact, though.
  double v = 0;
  if (k.hex) {
    const std::optional<detail::SetBits> bits = detail::hex_set_bits(s);
    std::string tmp(s);
    if (tmp.find_first_of("pP") == std::string::npos) tmp += "p0";
    auto r = std::from_chars(tmp.data(), tmp.data() + tmp.size(), v, std::chars_format::hex);
    if (r.ptr != tmp.data() + tmp.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
      return Err(std::string("invalid floating-point literal"));
    // from_chars reports overflow and underflow with the same code. The highest set bit tells them
    // apart: 0x1p2000 has high 2000 and is refused, while 0x1p-2000 becomes 0.
    if (r.ec == std::errc::result_out_of_range) {
      if (bits && bits->high >= 0) return Err(std::string("floating-point literal is out of range"));
      v = 0;
    }
    // Past the largest finite value it is refused as such below.
    if (bits && (f32 || f16)) {
      const int64_t precision = f32 ? 24 : 11, min_exp = f32 ? -126 : -14;
      // Exact means that the set bits span no more than the precision and none lies below the
      // smallest subnormal, 2^-149 for f32 and 2^-24 for f16. 0x1.000002p0f spans 24 bits and
      // passes; 0x1.000001p0f spans 25 and is refused.
      if (eval::float_range_error(v, concrete).empty() &&
          (bits->high - bits->low >= precision || bits->low < min_exp - precision + 1))
        return Err("the value of the hexadecimal literal is not exactly representable as " +
                   eval::scalar_name(concrete));
    }
  } else {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr != s.data() + s.size()) return Err(std::string("invalid floating-point literal"));
    // 1e-400 becomes 0 here, while 1e400 goes on to the error below.
    if (r.ec == std::errc::result_out_of_range && detail::decimal_below_one(s))
      v = 0;
    else if (r.ec != std::errc())
      return Err(std::string("floating-point literal is out of range"));
  }
  if (f32 || f16)
    if (std::string e = eval::float_range_error(v, concrete); !e.empty()) return Err(std::move(e));
  Literal l;
  if (f32) {
    l = Literal::from_f32(float(v));
    // Hexadecimal needs no second parse: the exactness test has already shown that the conversion
    // to float loses nothing.
    if (!k.hex) {
      // Parsed straight to f32, with no double rounding; one too small for it is zero.
      float direct = 0;
      if (std::from_chars(s.data(), s.data() + s.size(), direct).ec != std::errc()) direct = 0;
      l.f = direct;
    }
  } else if (f16) {
    l.kind = Literal::Kind::F16;
    // A decimal was already rounded once to double, so it needs the tie handling of
    // decimal_to_f16; a hexadecimal value that got here is exact.
    l.f = k.hex ? v : detail::decimal_to_f16(s, v);
  } else {
    l.kind = Literal::Kind::AbstractFloat;
    l.f = v;
  }
  if (!std::isfinite(l.f)) return Err(std::string("floating-point literal is out of range"));
  return l;
}

}  // namespace shader::wgsl
