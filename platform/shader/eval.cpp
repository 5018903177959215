/*
 * Evaluates shader constants: conversions, bit casts, operators and built-in functions on single
 * literals, and on top of them whole override-expressions for a given set of override values.
 * Failures are thrown as Refusal; a private exception carries messages that already name the
 * override at fault until a public entry point turns it into a Refusal. The Overrides evaluator
 * walks an expression arena recursively, keeps results per expression and per override, and
 * switches between the module's arena and one function's arena. Overrides that depend on others
 * are evaluated in dependency order first, so long chains do not recurse deeply. The operand
 * checks are separate functions that return a message instead of throwing, so they also serve
 * where only some operands are known.
 */
#include "shader/eval.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace shader::eval {

using namespace shader::ir;

namespace {

[[noreturn]] void refuse(std::string message, std::string label = "here") {
  throw Refusal{std::move(message), std::move(label)};
}

// Sets the flag that tells an expression this evaluator cannot handle from one that is in error;
// evaluate passes the flag on when it rewrites the message.
[[noreturn]] void unsupported(std::string message) { throw Refusal{std::move(message), "here", true}; }

// A refusal whose message already names its override-expression; passed out unchanged.
struct Named {
  // Being a type apart from Refusal matters: the handlers in override_of and evaluate add a prefix
  // to a Refusal, so a chain of overrides would otherwise collect one prefix per level.
  std::string message;
};

// The shortest text that reads back as v.
std::string number_text(double v) {
  // The shortest form of a double needs at most 24 characters, so the buffer cannot run out.
  // to_chars writes no terminator; the length comes from r.ptr.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

// Widths other than those tested fall back to the 32-bit kind.
Literal::Kind literal_kind(Scalar s) {
  switch (s.kind) {
    case ScalarKind::Float:
      return s.width == 8 ? Literal::Kind::F64 : s.width == 2 ? Literal::Kind::F16 : Literal::Kind::F32;
    case ScalarKind::Sint: return s.width == 8 ? Literal::Kind::I64 : Literal::Kind::I32;
    case ScalarKind::Uint: return s.width == 8 ? Literal::Kind::U64 : Literal::Kind::U32;
    case ScalarKind::Bool: return Literal::Kind::Bool;
    case ScalarKind::AbstractInt: return Literal::Kind::AbstractInt;
    case ScalarKind::AbstractFloat: return Literal::Kind::AbstractFloat;
  }
  return Literal::Kind::I32;
}

// Sets the kind alone; the value is what a default-constructed Literal holds.
Literal zero(Scalar s) {
  Literal l;
  l.kind = literal_kind(s);
  return l;
}

std::string scalar_name(Scalar s) {
  switch (s.kind) {
    case ScalarKind::Float: return s.width == 2 ? "f16" : s.width == 8 ? "f64" : "f32";
    case ScalarKind::Sint: return s.width == 8 ? "i64" : "i32";
    case ScalarKind::Uint: return s.width == 8 ? "u64" : "u32";
    case ScalarKind::Bool: return "bool";
    case ScalarKind::AbstractInt: return "abstract-int";
    case ScalarKind::AbstractFloat: return "abstract-float";
  }
  return "?";
}

float round_to_f16(float v) {
  // Zero keeps its sign, and infinities and NaN pass through for the caller to refuse; none of
  // them has an exponent to work with below.
  if (!std::isfinite(v) || v == 0) return v;
  float a = std::fabs(v);
  // 65520 lies halfway between 65504, the largest finite f16, and 65536. The tie goes to the even
  // side, which is out of range, so infinity starts here.
  if (a >= 65520.0f) return v > 0 ? INFINITY : -INFINITY;
  int e;
  // frexp returns a fraction in [0.5, 1), so the leading bit's exponent is e - 1. Below -14 f16 is
  // subnormal and its spacing stays at 2^-24, which the clamp gives.
  std::frexp(a, &e);
  int exp = e - 1;
  if (exp < -14) exp = -14;
  // The spacing of f16 values around a, with ten fraction bits. For 2049 the exponent is 11 and
  // the spacing 2; 1024.5 rounds to the even 1024 in the default rounding mode, giving 2048.
  float quantum = std::ldexp(1.0f, exp - 10);
  float r = std::nearbyint(a / quantum) * quantum;
  return v < 0 ? -r : r;
}

namespace {

// The f16 value next to v towards zero: quantizeToF16 and pack2x16float may take either
// neighbour, and the other implementations take this one. Past f16's largest finite value
// there is none.
float truncate_to_f16(double v, const char* what) {
  const double a = std::fabs(v);
  // Written as a negated comparison so that NaN is refused too.
  if (!(a <= 65504.0))
    refuse(std::string(what) + "'s argument " + number_text(v) + " is outside the finite range of f16");
  if (a == 0) return float(v);
  int e;
  std::frexp(a, &e);
  const double quantum = std::ldexp(1.0, std::max(e - 1, -14) - 10);
  // Rounds the magnitude down, hence towards zero for both signs: 2051 has spacing 2,
  // floor(1025.5) = 1025, and the result is 2050 where round_to_f16 gives 2052.
  const double r = std::floor(a / quantum) * quantum;
  return float(v < 0 ? -r : r);
}

}  // namespace

std::string float_range_error(double v, Scalar s) {
  // An empty result means the value fits. NaN fails the comparison and is reported like a value
  // that is too large.
  const double largest = s.width == 4 ? double(FLT_MAX) : s.width == 2 ? 65504.0 : DBL_MAX;
  if (std::fabs(v) <= largest) return {};
  return "value " + number_text(v) + " cannot be represented as " + scalar_name(s) + ": its largest finite value is " +
         number_text(largest);
}

Literal make_float(double v, Scalar s) {
  Literal l;
  l.kind = literal_kind(s);
  // Rounding comes before the finite check, so a double that is finite but overflows the narrower
  // type is caught: 65520 as f16 becomes infinity and is refused.
  if (s.width == 4)
    v = float(v);
  else if (s.width == 2)
    v = round_to_f16(float(v));
  if (!std::isfinite(v)) refuse("constant expression overflows or is not a number");
  l.f = v;
  return l;
}

namespace {

// The largest value of float type s at most `limit`, an integer type's largest value.
double largest_held(uint64_t limit, Scalar s) {
  // For f32 and the largest i32, 2147483647 becomes the float 2147483648, which is past the limit,
  // and the next float down is 2147483520. The comparison with 2^64 comes first because casting
  // that double to uint64_t would be undefined.
  double d = double(limit);
  // Rounded up past the limit when the limit has more bits than a double: 2^64 - 1 becomes 2^64.
  if (d >= 18446744073709551615.0 || uint64_t(d) > limit) d = std::nextafter(d, 0.0);
  if (s.width == 4) {
    float f = float(d);
    if (double(f) > d) f = std::nextafter(f, 0.0f);
    return f;
  }
  if (s.width == 2) return std::min(d, 65504.0);
  return d;
}

}  // namespace

// With explicit_conv false only abstract values may change type, and not from float to integer.
// Equal types return at once, whichever way the flag is set. The result's kind is set up front,
// and the switch fills the one field that kind uses.
Literal convert(const Literal& l, Scalar to, bool explicit_conv) {
  Scalar from = l.scalar();
  if (from == to) return l;
  Literal r;
  r.kind = literal_kind(to);
  bool from_float = from.is_float();
  bool from_bool = from.kind == ScalarKind::Bool;
  // Serves conversions from float and conversions to float. Integer to integer reads l.i or l.u
  // directly, since a double holds only 53 bits of them.
  double fv = from_float  ? l.f
              : from_bool ? (l.b ? 1.0 : 0.0)
                          : (from.kind == ScalarKind::Uint ? double(l.u) : double(l.i));
  // Writes si for a signed target and ui for an unsigned one, within lo..hi_u. Floats saturate,
  // concrete integers keep their low bits, and abstract integers must fit even in an explicit
  // conversion: 3000000000 to i32 is refused.
  auto int_value = [&](int64_t lo, uint64_t hi_u, bool is_signed, int64_t& si, uint64_t& ui) {
    if (from_float) {
      if (!explicit_conv) refuse("cannot convert a floating-point value to an integer implicitly");
      // Saturating, to the value nearest the truncation among those the float type also holds
      // exactly: f32 holds no i32 above 2147483520. The lower limits are powers of two, held
      // by every float type.
      double t = std::trunc(fv);
      if (std::isnan(t)) t = 0;
      // The comparisons with the limits run before the casts, as casting an out-of-range double to
      // an integer is undefined. An f32 of 3e9 gives the i32 2147483520, and -1.5 gives the u32 0.
      const double hi_d = largest_held(hi_u, from);
      if (is_signed) {
        si = t <= double(lo) ? lo : t >= hi_d ? int64_t(hi_d) : int64_t(t);
      } else {
        ui = t <= 0 ? 0 : t >= hi_d ? uint64_t(hi_d) : uint64_t(t);
      }
      return;
    }
    if (from_bool) {
      si = l.b;
      ui = l.b;
      return;
    }
    bool from_unsigned = from.kind == ScalarKind::Uint;
    if (explicit_conv && !from.is_abstract()) {
      // Same-width integer conversions reinterpret the bits.
      uint64_t bits = from_unsigned ? l.u : uint64_t(l.i);
      if (to.width == 4) {
        si = int32_t(uint32_t(bits));
        ui = uint32_t(bits);
      } else {
        si = int64_t(bits);
        ui = bits;
      }
      return;
    }
    // Abstract integer: the value must fit.
    int64_t v = l.i;
    // The sign is tested before the cast to unsigned, which would turn a negative value into a
    // huge one.
    if (is_signed) {
      if (v < lo || (v > 0 && uint64_t(v) > hi_u))
        refuse("value " + std::to_string(v) + " does not fit in the target type", "out of range");
      si = v;
    } else {
      if (v < 0 || uint64_t(v) > hi_u)
        refuse("value " + std::to_string(v) + " does not fit in the target type", "out of range");
      ui = uint64_t(v);
    }
  };
  switch (to.kind) {
    case ScalarKind::Bool:
      if (!explicit_conv) refuse("cannot convert to bool implicitly");
      r.b = from_float ? fv != 0 : from_bool ? l.b : (from.kind == ScalarKind::Uint ? l.u != 0 : l.i != 0);
      break;
    case ScalarKind::Float:
    case ScalarKind::AbstractFloat: {
      if (!explicit_conv && !from.is_abstract()) refuse("cannot convert between concrete types implicitly");
      if (from_bool && !explicit_conv) refuse("cannot convert bool implicitly");
      double v = fv;
      if (to.kind == ScalarKind::Float) {
        // The range is tested on the value before rounding, so 65510 is refused for f16 although
        // rounding would bring it down to 65504. An abstract float target skips both steps and
        // keeps the full double.
        if (std::string e = float_range_error(v, to); !e.empty()) refuse(std::move(e), "out of range");
        if (to.width == 4) v = float(v);
        if (to.width == 2) v = round_to_f16(float(v));
      }
      r.f = v;
      break;
    }
    case ScalarKind::Sint:
    case ScalarKind::AbstractInt: {
      if (!explicit_conv && !from.is_abstract()) refuse("cannot convert between concrete types implicitly");
      int64_t si = 0;
      uint64_t ui = 0;
      if (to.width == 4)
        int_value(INT32_MIN, INT32_MAX, true, si, ui);
      else
        int_value(INT64_MIN, INT64_MAX, true, si, ui);
      r.i = si;
      break;
    }
    case ScalarKind::Uint: {
      if (!explicit_conv && !from.is_abstract()) refuse("cannot convert between concrete types implicitly");
      int64_t si = 0;
      uint64_t ui = 0;
      if (to.width == 4)
        int_value(0, UINT32_MAX, false, si, ui);
      else
        int_value(0, UINT64_MAX, false, si, ui);
      r.u = ui;
      break;
    }
  }
  return r;
}

namespace {

// f16 bits of a value f16 holds exactly.
uint32_t f16_bits(double v) {
  // The sign is read with signbit, so negative zero keeps it and gives 0x8000.
  const float q = float(v);
  const uint32_t sign = std::signbit(q) ? 0x8000u : 0;
  const float m = std::fabs(q);
  if (m == 0) return sign;
  int e;
  std::frexp(m, &e);
  // Subnormals have no implicit leading bit: the fraction is the value times 2^24, with an
  // exponent field of 0.
  if (e - 1 < -14) return sign | uint32_t(std::ldexp(m, 24));
  // ldexp(m, 11 - e) scales the value to 1024..2047, and the mask drops the leading 1. For 1.5, e
  // is 1: the exponent field is 15 << 10 = 0x3C00, 1536 & 0x3FF = 0x200, together 0x3E00.
  return sign | uint32_t((e - 1 + 15) << 10) | (uint32_t(std::ldexp(m, 11 - e)) & 0x3FFu);
}

// The inverse of f16_bits, which also decodes infinities and NaN; callers test for those. 0x3C00
// has e = 15 and m = 0, giving 1024 * 2^-10 = 1.
double f16_value(uint32_t h) {
  const uint32_t e = (h >> 10) & 0x1F, m = h & 0x3FF;
  const double sign = (h & 0x8000) ? -1.0 : 1.0;
  if (e == 0) return sign * std::ldexp(double(m), -24);
  if (e == 31) return m ? NAN : sign * INFINITY;
  return sign * std::ldexp(double(m | 0x400), int(e) - 25);
}

// An f16 fills only the low 16 bits, while 32-bit kinds fill the word. Kinds not listed are read
// from l.i as an i32.
uint32_t bits_of(const Literal& l) {
  switch (l.kind) {
    case Literal::Kind::F16: return f16_bits(l.f);
    case Literal::Kind::F32: return std::bit_cast<uint32_t>(float(l.f));
    case Literal::Kind::U32: return uint32_t(l.u);
    default: return uint32_t(int32_t(l.i));
  }
}

Literal from_bits(uint32_t bits, Scalar to) {
  Literal r;
  r.kind = literal_kind(to);
  if (r.kind == Literal::Kind::F32 || r.kind == Literal::Kind::F16) {
    const double f = r.kind == Literal::Kind::F32 ? double(std::bit_cast<float>(bits)) : f16_value(bits);
    // A constant expression holds finite floats only, however they are made.
    if (!std::isfinite(f))
      refuse(std::string("bitcast gives ") +
             (std::isnan(f) ? "nan"
              : f > 0       ? "inf"
                            : "-inf") +
             ", which cannot be represented as " + scalar_name(to) + " in a constant expression");
    r.f = f;
  } else if (r.kind == Literal::Kind::U32) {
    r.u = bits;
  } else {
    r.i = int32_t(bits);
  }
  return r;
}

}  // namespace

// For components of equal width; bitcast_components handles the case where the widths differ.
Literal bitcast(const Literal& l, Scalar to) { return from_bits(bits_of(l), to); }

std::vector<Literal> bitcast_components(const std::vector<Literal>& from, Scalar from_scalar, Scalar to) {
  if (from_scalar.width == to.width) {
    std::vector<Literal> r;
    r.reserve(from.size());
    for (const Literal& l : from) r.push_back(bitcast(l, to));
    return r;
  }
  // The first component holds the lowest bits, as in memory.
  uint64_t bits = 0;
  // The components are packed into one 64-bit word and cut again at the new width. Two f16 values
  // 1.0 and 1.5 are 0x3C00 and 0x3E00 and give the single u32 0x3E003C00. The word limits the
  // input to 64 bits in total, and the mask needs an out_w below 64.
  const unsigned in_w = from_scalar.width * 8, out_w = to.width * 8;
  for (size_t k = 0; k < from.size(); ++k) bits |= uint64_t(bits_of(from[k])) << (in_w * k);
  const size_t n = from.size() * in_w / out_w;
  std::vector<Literal> r;
  r.reserve(n);
  const uint64_t mask = (uint64_t(1) << out_w) - 1;
  for (size_t k = 0; k < n; ++k) r.push_back(from_bits(uint32_t((bits >> (out_w * k)) & mask), to));
  return r;
}

// Shared by binary, where both operands are known, and right_operand, where only the divisor is,
// so both report the same text.
std::string division_by_zero() { return "integer division by zero"; }

std::string shift_too_wide(unsigned bits) {
  return "a shift amount must be less than " + std::to_string(bits) + ", the bit width of the shifted value";
}

// The type of a picks the branch, and b must have the same type except as a shift amount.
// Comparisons are settled first because they return a bool for operands of every type.
Literal binary(BinaryOp op, const Literal& a, const Literal& b) {
  using O = BinaryOp;
  Literal r;
  r.kind = a.kind;
  Scalar s = a.scalar();
  bool cmp = op == O::Equal || op == O::NotEqual || op == O::Less || op == O::LessEqual || op == O::Greater ||
             op == O::GreaterEqual;
  if (cmp) {
    // c is -1, 0 or 1 for ordered values. 2 stands for unordered: a NaN or two different bools,
    // for which NotEqual holds and the other five comparisons do not.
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
      case O::Equal: res = c == 0; break;
      case O::NotEqual: res = c != 0; break;
      case O::Less: res = c == -1; break;
      case O::LessEqual: res = c == -1 || c == 0; break;
      case O::Greater: res = c == 1; break;
      case O::GreaterEqual: res = c == 1 || c == 0; break;
      default: break;
    }
    return Literal::from_bool(res);
  }
  if (s.kind == ScalarKind::Bool) {
    switch (op) {
      case O::And:
      case O::LogicalAnd: r.b = a.b && b.b; return r;
      case O::InclusiveOr:
      case O::LogicalOr: r.b = a.b || b.b; return r;
      case O::ExclusiveOr: r.b = a.b != b.b; return r;
      default: refuse("operator cannot be applied to bool");
    }
  }
  if (s.is_float()) {
    // There is no separate test for a zero divisor: x / 0 gives an infinity or NaN, which the
    // finite check at the end refuses.
    double x = a.f, y = b.f, v = 0;
    switch (op) {
      case O::Add: v = x + y; break;
      case O::Subtract: v = x - y; break;
      case O::Multiply: v = x * y; break;
      case O::Divide: v = x / y; break;
      case O::Modulo: v = std::fmod(x, y); break;
      default: refuse("operator cannot be applied to floating-point values");
    }
    // f32 is computed again in float arithmetic and replaces the double result. f16 is computed in
    // double and then rounded. The remaining widths keep the double.
    if (s.width == 4) {
      float fx = float(x), fy = float(y), fv = 0;
      // default can only be Modulo here, as the switch above has refused the operators that do not
      // apply to floats.
      switch (op) {
        case O::Add: fv = fx + fy; break;
        case O::Subtract: fv = fx - fy; break;
        case O::Multiply: fv = fx * fy; break;
        case O::Divide: fv = fx / fy; break;
        default: fv = std::fmod(fx, fy); break;
      }
      v = fv;
    } else if (s.width == 2) {
      v = round_to_f16(float(v));
    }
    if (!std::isfinite(v)) refuse("constant expression overflows or is not a number");
    r.f = v;
    return r;
  }
  if (s.kind == ScalarKind::Uint) {
    uint64_t x = a.u, y = b.u, v = 0;
    // The work is done in 64 bits and cut to the type at the end: for u32, 4294967295 + 1 becomes
    // 0 and 3 - 5 becomes 4294967294.
    uint64_t mask = s.width == 4 ? 0xFFFFFFFFull : ~0ull;
    unsigned bits = s.width * 8;
    auto overflow = [&] { refuse("constant expression overflows u" + std::to_string(bits)); };
    // Addition, subtraction and multiplication of concrete integers wrap, in const-expressions
    // as at run time; shifts that lose bits and abstract integers do not.
    switch (op) {
      case O::Add: v = x + y; break;
      case O::Subtract: v = x - y; break;
      case O::Multiply: v = x * y; break;
      case O::Divide:
        if (y == 0) refuse(division_by_zero());
        v = x / y;
        break;
      case O::Modulo:
        if (y == 0) refuse(division_by_zero());
        v = x % y;
        break;
      case O::And: v = x & y; break;
      case O::InclusiveOr: v = x | y; break;
      case O::ExclusiveOr: v = x ^ y; break;
      case O::ShiftLeft:
        // This test also keeps the C++ shifts below defined. In the next one y must be nonzero,
        // since x >> (bits - y) would shift a u64 by 64. For u32, 0x80000000 << 1 leaves 1 after x
        // >> 31 and is refused.
        if (y >= bits) refuse(shift_too_wide(bits));
        // Set bits shifted out are an overflow, as they are for signed values.
        if (y && (x >> (bits - y)) != 0) overflow();
        v = x << y;
        break;
      case O::ShiftRight:
        if (y >= bits) refuse(shift_too_wide(bits));
        v = x >> y;
        break;
      default: refuse("operator cannot be applied to integers");
    }
    r.u = v & mask;
    return r;
  }
  // signed: i32, i64, abstract int
  int64_t x = a.i, y = b.i, v = 0;
  int64_t lo = s.width == 4 ? INT32_MIN : INT64_MIN, hi = s.width == 4 ? INT32_MAX : INT64_MAX;
  unsigned bits = s.kind == ScalarKind::AbstractInt ? 64 : s.width * 8;
  auto overflow = [&] { refuse("constant expression overflows " + scalar_name(s)); };
  // The shift amount may be unsigned while the shifted value is signed, so it is read by b's own
  // kind; the other operators here read b.i.
  uint64_t shift_amount = b.kind == Literal::Kind::U32 || b.kind == Literal::Kind::U64 ? b.u : uint64_t(b.i);
  const bool wraps = s.kind != ScalarKind::AbstractInt;
  // Callers compute in uint64_t because signed overflow is undefined in C++. For i32, 2147483647 +
  // 1 is 2147483648 unsigned, whose low 32 bits read as -2147483648.
  auto wrap = [&](uint64_t u) { return s.width == 4 ? int64_t(int32_t(uint32_t(u))) : int64_t(u); };
  switch (op) {
    case O::Add:
      if (wraps)
        v = wrap(uint64_t(x) + uint64_t(y));
      else if (__builtin_add_overflow(x, y, &v))
        overflow();
      break;
    case O::Subtract:
      if (wraps)
        v = wrap(uint64_t(x) - uint64_t(y));
      else if (__builtin_sub_overflow(x, y, &v))
        overflow();
      break;
    case O::Multiply:
      if (wraps)
        v = wrap(uint64_t(x) * uint64_t(y));
      else if (__builtin_mul_overflow(x, y, &v))
        overflow();
      break;
    case O::Divide:
      if (y == 0) refuse(division_by_zero());
      // The quotient would be one above the largest value. At 64 bits the C++ division itself
      // would be undefined, and so would the remainder, which is why Modulo has the same test.
      if (x == lo && y == -1) overflow();
      v = x / y;
      break;
    case O::Modulo:
      if (y == 0) refuse(division_by_zero());
      if (x == lo && y == -1) overflow();
      v = x % y;
      break;
    case O::And: v = x & y; break;
    case O::InclusiveOr: v = x | y; break;
    case O::ExclusiveOr: v = x ^ y; break;
    case O::ShiftLeft:
      // An abstract integer has no bit width to shift past, only a range to leave.
      if (s.kind == ScalarKind::AbstractInt && shift_amount >= bits) {
        if (x != 0) overflow();
        v = 0;
        break;
      }
      if (shift_amount >= bits) refuse(shift_too_wide(bits));
      // The shift is done unsigned, cut to i32 if need be, then undone to see whether anything was
      // lost. For i32, 1 << 31 becomes -2147483648, which shifts back to -1 rather than 1 and is
      // refused; -1 << 31 shifts back to -1 and is accepted.
      v = int64_t(uint64_t(x) << shift_amount);
      if (s.width == 4) v = int32_t(uint32_t(v));
      if ((v >> shift_amount) != x) overflow();
      break;
    case O::ShiftRight:
      if (s.kind == ScalarKind::AbstractInt && shift_amount >= bits) {
        // What shifting by every bit would leave: copies of the sign. A C++ shift by 64 or more is
        // undefined, so it is written out.
        v = x < 0 ? -1 : 0;
        break;
      }
      if (shift_amount >= bits) refuse(shift_too_wide(bits));
      v = x >> shift_amount;
      break;
    default: refuse("operator cannot be applied to integers");
  }
  if (v < lo || v > hi) overflow();
  r.i = v;
  return r;
}

Literal unary(UnaryOp op, Literal l) {
  Scalar s = l.scalar();
  switch (op) {
    case UnaryOp::Negate:
      if (s.is_float()) {
        l.f = -l.f;
      } else if (s.kind == ScalarKind::Sint || s.kind == ScalarKind::AbstractInt) {
        // The most negative value negates to itself, abstract integers included: WGSL's negation
        // says so of every integral type.
        const int64_t lo = s.width == 4 ? INT32_MIN : INT64_MIN;
        if (l.i != lo) l.i = -l.i;
      } else {
        refuse("cannot negate an unsigned or bool value");
      }
      break;
    case UnaryOp::LogicalNot:
      if (s.kind != ScalarKind::Bool) refuse("'!' needs a bool operand");
      l.b = !l.b;
      break;
    case UnaryOp::BitwiseNot:
      // A u32 is held in 64 bits, so ~ also sets the upper half and must be cut back: ~0 is
      // 4294967295. A sign-extended i32 needs no cut, as ~5 = -6 stays in range.
      if (s.kind == ScalarKind::Uint)
        l.u = s.width == 4 ? uint32_t(~l.u) : ~l.u;
      else if (s.is_int())
        l.i = ~l.i;
      else
        refuse("'~' needs an integer operand");
      break;
  }
  return l;
}

namespace {

bool unsigned_lit(const Literal& l) { return l.kind == Literal::Kind::U32 || l.kind == Literal::Kind::U64; }

bool float_lit(const Literal& l) {
  return l.kind == Literal::Kind::F16 || l.kind == Literal::Kind::F32 || l.kind == Literal::Kind::F64 ||
         l.kind == Literal::Kind::AbstractFloat;
}

// An integer literal's value; a u64 past the i64 range saturates, beyond every bound checked here.
int64_t int_of(const Literal& l) {
  if (unsigned_lit(l)) return l.u > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(l.u);
  return l.i;
}

// -1, 0 or 1 as a is below, equal to or above b (both numbers of one kind).
int compare(const Literal& a, const Literal& b) {
  // Signed and unsigned integers may meet here; they are compared as int64_t after int_of, so -1
  // is below a u32 1.
  if (float_lit(a)) return a.f < b.f ? -1 : a.f > b.f ? 1 : 0;
  if (unsigned_lit(a) && unsigned_lit(b)) return a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
  const int64_t x = int_of(a), y = int_of(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

std::string text_of(const Literal& l) {
  if (l.kind == Literal::Kind::Bool) return l.b ? "true" : "false";
  if (!float_lit(l)) return unsigned_lit(l) ? std::to_string(l.u) : std::to_string(l.i);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", l.f);
  std::string s = buf;
  // Keeps a float recognisable in a message: 1 is printed as 1.0. The n in the set stops inf and
  // nan from getting the suffix.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

OperandError math_operands(MathFunction f, Scalar s, const std::vector<const std::vector<Literal>*>& args) {
  using M = MathFunction;
  const std::string fn = math_function_name(f);
  // An argument that is missing, null or empty is not known, and the checks that need it pass.
  // This lets the same checks run when only some operands are constant.
  auto known = [&](size_t k) { return k < args.size() && args[k] && !args[k]->empty() ? args[k] : nullptr; };
  // The first pair of components of two arguments that `broken` finds, a scalar standing for each.
  auto pairs = [&](size_t a, size_t b, auto&& broken) -> std::string {
    const auto *x = known(a), *y = known(b);
    if (!x || !y) return {};
    const size_t n = std::max(x->size(), y->size());
    // The remainder repeats a single component against a vector: with sizes 1 and 3, x is read at
    // index 0 three times.
    for (size_t i = 0; i < n; ++i)
      if (std::string e = broken((*x)[i % x->size()], (*y)[i % y->size()]); !e.empty()) return e;
    return {};
  };
  switch (f) {
    case M::ExtractBits:
    case M::InsertBits: {
      // The offset is the second argument of extractBits but the third of insertBits, after the
      // bits to insert; the count follows it in both.
      const size_t at = f == M::ExtractBits ? 1 : 2;
      const int64_t bits = s.is_abstract() ? 32 : int64_t(s.width) * 8;
      return {pairs(at, at + 1, [&](const Literal& offset, const Literal& count) -> std::string {
        const int64_t o = int_of(offset), c = int_of(count);
        // Summed in 64 bits, so two large u32 values cannot wrap round to a small total. For a
        // 32-bit value, 20 + 16 = 36 is reported and 16 + 16 passes.
        if (o + c <= bits) return {};
        return "the offset and count of '" + fn + "' must add up to at most " + std::to_string(bits) +
               ", the bit width of its value, not " + std::to_string(o) + " + " + std::to_string(c);
      })};
    }
    case M::Clamp:
      return {pairs(1, 2, [&](const Literal& low, const Literal& high) -> std::string {
        if (compare(low, high) <= 0) return {};
        return "clamp's low bound must not exceed its high bound when both are constant: " + text_of(low) + " > " +
               text_of(high);
      })};
    case M::SmoothStep:
      return {pairs(0, 1, [&](const Literal& low, const Literal& high) -> std::string {
        if (compare(low, high) != 0) return {};
        return "smoothstep's low and high edges must differ when both are constant: both are " + text_of(low);
      })};
    case M::Ldexp: {
      const auto* e = known(1);
      if (!e) return {};
      // e2 past the exponent bias + 1 overflows every value.
      const int64_t bias = s.width == 2 ? 15 : s.width == 4 ? 127 : 1023;
      for (const Literal& l : *e)
        if (int_of(l) > bias + 1)
          return {"ldexp's exponent must be at most " + std::to_string(bias + 1) + " for " + scalar_name(s) +
                      " when it is constant, not " + std::to_string(int_of(l)),
                  1};
      return {};
    }
    case M::Pack2x16float:
    case M::QuantizeToF16: {
      const auto* e = known(0);
      if (!e) return {};
      for (const Literal& l : *e)
        if (float_lit(l) && !(std::fabs(l.f) <= 65504.0))
          return {
              "the argument of '" + fn + "' must be in the finite range of f16 when it is constant, not " + text_of(l),
              0};
      return {};
    }
    default: return {};
  }
}

// Checks the right operand when the left one is known by type only. An abstract left side is held
// to 32 bits here, whereas binary shifts abstract values in 64. Float components are skipped.
std::string right_operand(BinaryOp op, Scalar left, const std::vector<Literal>& right) {
  if ((op == BinaryOp::Divide || op == BinaryOp::Modulo) && left.is_int()) {
    for (const Literal& l : right)
      if (!float_lit(l) && int_of(l) == 0) return division_by_zero();
  }
  if (op == BinaryOp::ShiftLeft || op == BinaryOp::ShiftRight) {
    const int64_t bits = left.is_abstract() ? 32 : int64_t(left.width) * 8;
    for (const Literal& l : right)
      if (!float_lit(l) && int_of(l) >= bits) return shift_too_wide(unsigned(bits));
  }
  return {};
}

std::string index_error(const Literal& index, uint64_t count) {
  const int64_t k = int_of(index);
  // The sign test comes first, so the cast to unsigned cannot turn -1 into a large index that is
  // reported differently or accepted.
  if (k >= 0 && uint64_t(k) < count) return {};
  return "index " + std::to_string(k) + " is out of bounds";
}

std::string lane_error(const std::string& fn, const char* what, const Literal& lane, int64_t limit,
                       bool must_be_const) {
  // limit is exclusive, while the message gives the inclusive range: a limit of 4 prints 0..3.
  const int64_t k = int_of(lane);
  if (k >= 0 && k < limit) return {};
  return "the " + std::string(what) + " of '" + fn + "' must be in 0.." + std::to_string(limit - 1) +
         (must_be_const ? "" : " when it is constant") + ", not " + std::to_string(k);
}

namespace {

using Fn1 = double (*)(double);

// The float functions of one argument, or null.
Fn1 float_function(MathFunction f) {
  using M = MathFunction;
  // Arguments outside a function's domain are not tested here. The square root of -1 is NaN and
  // the logarithm of 0 is minus infinity, and math_component passes the result to make_float,
  // which refuses both.
  switch (f) {
    case M::Floor: return [](double x) { return std::floor(x); };
    case M::Ceil: return [](double x) { return std::ceil(x); };
    case M::Trunc: return [](double x) { return std::trunc(x); };
    // nearbyint takes halves to the even neighbour in the default rounding mode: 2.5 gives 2 and
    // 3.5 gives 4, where std::round would give 3 for 2.5.
    case M::Round: return [](double x) { return std::nearbyint(x); };
    case M::Fract: return [](double x) { return x - std::floor(x); };
    case M::Sqrt: return [](double x) { return std::sqrt(x); };
    case M::InverseSqrt: return [](double x) { return 1.0 / std::sqrt(x); };
    case M::Sin: return [](double x) { return std::sin(x); };
    case M::Cos: return [](double x) { return std::cos(x); };
    case M::Tan: return [](double x) { return std::tan(x); };
    case M::Asin: return [](double x) { return std::asin(x); };
    case M::Acos: return [](double x) { return std::acos(x); };
    case M::Atan: return [](double x) { return std::atan(x); };
    case M::Sinh: return [](double x) { return std::sinh(x); };
    case M::Cosh: return [](double x) { return std::cosh(x); };
    case M::Tanh: return [](double x) { return std::tanh(x); };
    case M::Asinh: return [](double x) { return std::asinh(x); };
    case M::Acosh: return [](double x) { return std::acosh(x); };
    case M::Atanh: return [](double x) { return std::atanh(x); };
    case M::Exp: return [](double x) { return std::exp(x); };
    case M::Exp2: return [](double x) { return std::exp2(x); };
    case M::Log: return [](double x) { return std::log(x); };
    case M::Log2: return [](double x) { return std::log2(x); };
    case M::Radians: return [](double x) { return x * (3.14159265358979323846 / 180.0); };
    case M::Degrees: return [](double x) { return x * (180.0 / 3.14159265358979323846); };
    default: return nullptr;
  }
}

}  // namespace

// Decides the route in Overrides::eval: true sends the components one by one to math_component,
// false tries math_geometric and then math_packing. A function added to math_component must be
// listed here as well.
bool component_wise(MathFunction f, Scalar s) {
  using M = MathFunction;
  switch (f) {
    case M::Abs:
    case M::Min:
    case M::Max:
    case M::Clamp:
    case M::Saturate:
    case M::Sign: return true;
    case M::Pow:
    case M::Atan2:
    case M::Step:
    case M::Mix:
    case M::SmoothStep:
    case M::Fma:
    case M::Ldexp: return s.is_float();
    case M::CountOneBits:
    case M::ReverseBits:
    case M::CountLeadingZeros:
    case M::CountTrailingZeros:
    case M::ExtractBits:
    case M::InsertBits:
    case M::FirstLeadingBit:
    // The bit functions in math_component work on a uint32_t, so other widths and abstract
    // integers are turned away.
    case M::FirstTrailingBit: return s.is_int() && !s.is_abstract() && s.width == 4;
    case M::QuantizeToF16: return s.is_float() && !s.is_abstract();
    default: return float_function(f) != nullptr;  // refused below for other kinds
  }
}

// l holds the same component of each argument, in argument order. Float results are computed in
// double and rounded once by make_float, which also refuses results that are not finite.
Literal math_component(MathFunction f, Scalar s, const std::vector<Literal>& l) {
  using M = MathFunction;
  if (Fn1 fn = float_function(f)) {
    if (!s.is_float()) refuse(std::string(math_function_name(f)) + " needs floating-point arguments");
    return make_float(fn(l[0].f), s);
  }
  // Starts as a copy of the first argument, so the branches that assign only r.f, r.i or r.u keep
  // its kind.
  Literal r = l[0];
  switch (f) {
    // The most negative i32 is returned unchanged, because 2147483648 is not an i32. Unsigned
    // values need no work.
    case M::Abs:
      if (s.is_float())
        r.f = std::fabs(r.f);
      else if (s.kind != ScalarKind::Uint && !(s.width == 4 && r.i == INT32_MIN))
        r.i = r.i < 0 ? -r.i : r.i;
      return r;
    case M::Min:
    // The comparison with the flag swaps the choice for max. For 2 and 5, Less is true: min finds
    // true != false and takes 2, max finds true != true and takes 5.
    case M::Max: return binary(BinaryOp::Less, l[0], l[1]).b != (f == M::Max) ? l[0] : l[1];
    case M::Clamp: {
      // The larger of value and low bound, then the smaller of that and the high bound: 7 in 0..5
      // stays 7 and then becomes 5.
      Literal v = binary(BinaryOp::Less, l[0], l[1]).b ? l[1] : l[0];
      return binary(BinaryOp::Less, l[2], v).b ? l[2] : v;
    }
    case M::Saturate: r.f = r.f < 0 ? 0 : r.f > 1 ? 1 : r.f; return r;
    case M::Sign:
      if (s.is_float())
        r.f = r.f > 0 ? 1 : r.f < 0 ? -1 : 0;
      else
        r.i = r.i > 0 ? 1 : r.i < 0 ? -1 : 0;
      return r;
    case M::Pow:
      // pow is exp2(y * log2(x)), and has that formula's domain: no negative base, and a zero
      // base only to a positive power.
      if (l[0].f < 0 || (l[0].f == 0 && !(l[1].f > 0)))
        refuse("pow(" + text_of(l[0]) + ", " + text_of(l[1]) +
               ") is outside pow's domain: its base must be positive, or zero with a positive exponent");
      return make_float(std::pow(l[0].f, l[1].f), s);
    case M::Atan2: return make_float(std::atan2(l[0].f, l[1].f), s);
    // The edge is the first argument and the value the second; a value equal to the edge gives 1.
    case M::Step: return make_float(l[1].f >= l[0].f ? 1.0 : 0.0, s);
    case M::Mix: return make_float(l[0].f * (1.0 - l[2].f) + l[1].f * l[2].f, s);
    case M::Fma: return make_float(l[0].f * l[1].f + l[2].f, s);
    case M::SmoothStep: {
      // Equal edges divide by zero, so math_operands refuses them beforehand. Edges 0 and 2 with x
      // = 1 give t = 0.5 and 0.25 * 2 = 0.5.
      double t = (l[2].f - l[0].f) / (l[1].f - l[0].f);
      t = t < 0 ? 0 : t > 1 ? 1 : t;
      return make_float(t * t * (3.0 - 2.0 * t), s);
    }
    case M::Ldexp: {
      // The exponent is clamped so that the cast to int cannot overflow. 4096 either way already
      // takes a nonzero double out of range or down to zero, so the clamp does not alter a result.
      const int64_t e = l[1].kind == Literal::Kind::U32 ? int64_t(l[1].u) : l[1].i;
      return make_float(std::ldexp(l[0].f, int(std::clamp<int64_t>(e, -4096, 4096))), s);
    }
    case M::CountOneBits:
    case M::ReverseBits:
    case M::CountLeadingZeros:
    case M::CountTrailingZeros: {
      uint32_t x = s.kind == ScalarKind::Uint ? uint32_t(l[0].u) : uint32_t(l[0].i), v = 0;
      switch (f) {
        case M::CountOneBits: v = __builtin_popcount(x); break;
        // Zero is handled apart because the clz and ctz builtins are undefined for it.
        case M::CountLeadingZeros: v = x ? __builtin_clz(x) : 32; break;
        case M::CountTrailingZeros: v = x ? __builtin_ctz(x) : 32; break;
        default:
          // Bit i moves to bit 31 - i, so 1 becomes 0x80000000.
          for (int i = 0; i < 32; ++i)
            if (x & (1u << i)) v |= 1u << (31 - i);
          break;
      }
      if (s.kind == ScalarKind::Uint)
        r.u = v;
      else
        r.i = int32_t(v);
      return r;
    }
    case M::ExtractBits:
    case M::InsertBits:
    case M::FirstLeadingBit:
    case M::FirstTrailingBit: {
      const bool sint = s.kind == ScalarKind::Sint;
      // Works on the raw 32 bits for both signs; the sign matters again only when the result is
      // stored and where a field is sign-extended.
      auto bits = [&](const Literal& x) { return sint ? uint32_t(int32_t(x.i)) : uint32_t(x.u); };
      const uint32_t x = bits(l[0]);
      uint32_t v = 0;
      if (f == M::FirstLeadingBit || f == M::FirstTrailingBit) {
        // The sign bit's copies do not count for a signed value: -1 has no leading bit.
        const uint32_t y = f == M::FirstLeadingBit && sint && (x >> 31) ? ~x : x;
        // No bit found gives all ones: -1 for i32, 4294967295 for u32. For the i32 -2, y is ~x =
        // 1, so its leading bit is 0.
        v = y == 0                    ? 0xFFFFFFFFu
            : f == M::FirstLeadingBit ? 31u - uint32_t(__builtin_clz(y))
                                      : uint32_t(__builtin_ctz(y));
      } else {
        const size_t at = f == M::ExtractBits ? 1 : 2;
        const uint64_t offset = l[at].u, count = l[at + 1].u;
        // Keeps the shifts below within 64 bits, and holds for callers that have not run
        // math_operands.
        if (offset + count > 32)
          refuse(std::string(math_function_name(f)) + "'s offset and count (" + std::to_string(offset) + " + " +
                 std::to_string(count) + ") exceed the 32 bits of " + scalar_name(s));
        // In 64 bits: an offset of 32 with a count of 0 is a valid field of no bits.
        const uint32_t mask = uint32_t((((1ull << count) - 1u) << offset) & 0xFFFFFFFFull);
        if (f == M::InsertBits) {
          // Clears the field, then puts the low bits of the second argument in it: 0xFF with 0x3
          // at offset 4 and count 4 gives 0x0F | 0x30 = 0x3F. The shift is 64-bit because the
          // offset may be 32.
          v = (x & ~mask) | (uint32_t(uint64_t(bits(l[1])) << offset) & mask);
        } else if (count == 0) {
          v = 0;
        } else {
          v = (x & mask) >> offset;
          // Extends the field's top bit for i32: 0xF0 at offset 4 and count 4 gives 0xF, bit 3 is
          // set, and the result becomes -1. A count of 32 has nothing to extend, and 1u << 32
          // would be undefined.
          if (sint && (v >> (count - 1)) & 1u) v |= count == 32 ? 0 : ~((1u << count) - 1u);
        }
      }
      if (sint)
        r.i = int32_t(v);
      else
        r.u = v;
      return r;
    }
    case M::QuantizeToF16: return make_float(truncate_to_f16(l[0].f, "quantizeToF16"), s);
    default: unsupported("'" + std::string(math_function_name(f)) + "' is not supported in constant expressions");
  }
}

// Takes whole arguments, as these functions mix components. No value means the function is not one
// of these or not for this type, and eval then tries math_packing.
std::optional<std::vector<Literal>> math_geometric(MathFunction f, Scalar s,
                                                   const std::vector<std::vector<Literal>>& args) {
  using M = MathFunction;
  switch (f) {
    case M::Dot: {
      // Going through binary gives the rules of the written-out sum: concrete integers wrap,
      // floats are rounded at each step and an overflow is refused.
      Literal acc = zero(s);
      for (size_t i = 0; i < args[0].size(); ++i)
        acc = binary(BinaryOp::Add, acc, binary(BinaryOp::Multiply, args[0][i], args[1][i]));
      return std::vector<Literal>{acc};
    }
    case M::Length:
    case M::Distance:
    case M::Normalize: {
      if (!s.is_float()) return std::nullopt;
      std::vector<Literal> x = args[0];
      if (f == M::Distance)
        for (size_t i = 0; i < x.size(); ++i) x[i].f -= args[1][i].f;
      // Summed in double and rounded once at the end, so an f32 component of 1e30, whose square is
      // beyond f32, still has a length.
      double acc = 0;
      for (auto& l : x) acc += l.f * l.f;
      double len = std::sqrt(acc);
      if (f != M::Normalize) return std::vector<Literal>{make_float(len, s)};
      std::vector<Literal> out;
      // A zero vector gives 0 / 0, a NaN, which make_float refuses.
      for (auto& l : x) out.push_back(make_float(l.f / len, s));
      return out;
    }
    case M::FaceForward:
    case M::Reflect:
    case M::Refract: {
      if (!s.is_float()) return std::nullopt;
      using B = BinaryOp;
      const auto& e1 = args[0];
      const auto& e2 = args[1];
      auto dot = [&](const std::vector<Literal>& a, const std::vector<Literal>& b) {
        Literal acc = zero(s);
        for (size_t i = 0; i < a.size(); ++i) acc = binary(B::Add, acc, binary(B::Multiply, a[i], b[i]));
        return acc;
      };
      std::vector<Literal> out;
      if (f == M::FaceForward) {
        // The first argument is kept only for a negative product of the other two; a product of
        // zero negates it.
        const bool negative = binary(B::Less, dot(e2, args[2]), zero(s)).b;
        for (const Literal& l : e1) out.push_back(negative ? l : unary(UnaryOp::Negate, l));
        return out;
      }
      const Literal d = dot(e2, e1);
      if (f == M::Reflect) {
        const Literal twice = binary(B::Multiply, make_float(2.0, s), d);
        for (size_t i = 0; i < e1.size(); ++i)
          out.push_back(binary(B::Subtract, e1[i], binary(B::Multiply, twice, e2[i])));
        return out;
      }
      // k = 1 - eta * eta * (1 - dot(n, i) * dot(n, i)); no refraction when it is negative.
      const Literal eta = args[2][0], one = make_float(1.0, s);
      const Literal k = binary(
          B::Subtract, one,
          binary(B::Multiply, binary(B::Multiply, eta, eta), binary(B::Subtract, one, binary(B::Multiply, d, d))));
      // The result is a zero vector of the incident vector's size, and the square root below does
      // not see a negative number.
      if (k.f < 0) return std::vector<Literal>(e1.size(), zero(s));
      const Literal t = binary(B::Add, binary(B::Multiply, eta, d), make_float(std::sqrt(k.f), s));
      for (size_t i = 0; i < e1.size(); ++i)
        out.push_back(binary(B::Subtract, binary(B::Multiply, eta, e1[i]), binary(B::Multiply, t, e2[i])));
      return out;
    }
    case M::Determinant: {
      // Column-major, n by n; expanded along the first column, as the cofactors are.
      const auto& m = args[0];
      // The size is recovered from the number of components, so 9 means 3 by 3. Other counts are
      // not square and give no value.
      const size_t n = m.size() == 4 ? 2 : m.size() == 9 ? 3 : m.size() == 16 ? 4 : 0;
      if (!n) return std::nullopt;
      using B = BinaryOp;
      // Works on lists of the columns and rows still in play, so no smaller matrix has to be
      // copied. It is a std::function because the body calls itself by name.
      std::function<Literal(const std::vector<size_t>&, const std::vector<size_t>&)> det =
          [&](const std::vector<size_t>& cols, const std::vector<size_t>& rows) -> Literal {
        auto at = [&](size_t c, size_t r) { return m[cols[c] * n + rows[r]]; };
        if (cols.size() == 2)
          return binary(B::Subtract, binary(B::Multiply, at(0, 0), at(1, 1)), binary(B::Multiply, at(1, 0), at(0, 1)));
        Literal acc = zero(s);
        // Takes the entry of the first remaining row in each column, times the determinant without
        // that row and column, with signs alternating from plus. The recursion stops at two
        // columns, where the product difference is written out.
        for (size_t c = 0; c < cols.size(); ++c) {
          std::vector<size_t> rest;
          for (size_t k = 0; k < cols.size(); ++k)
            if (k != c) rest.push_back(cols[k]);
          const Literal term = binary(B::Multiply, at(c, 0), det(rest, {rows.begin() + 1, rows.end()}));
          acc = c % 2 ? binary(B::Subtract, acc, term) : binary(B::Add, acc, term);
        }
        return acc;
      };
      std::vector<size_t> all(n);
      for (size_t i = 0; i < n; ++i) all[i] = i;
      return std::vector<Literal>{det(all, all)};
    }
    case M::Cross: {
      const auto& a = args[0];
      const auto& b = args[1];
      // The differences are formed in double and each component is rounded once, unlike the steps
      // through binary above.
      double c[3] = {a[1].f * b[2].f - a[2].f * b[1].f, a[2].f * b[0].f - a[0].f * b[2].f,
                     a[0].f * b[1].f - a[1].f * b[0].f};
      std::vector<Literal> out;
      for (double v : c) out.push_back(make_float(v, s));
      return out;
    }
    default: return std::nullopt;
  }
}

// args[0] is the vector to pack, or a single word to unpack. The result's type differs from the
// argument's, so callers take it from the literals returned.
std::optional<std::vector<Literal>> math_packing(MathFunction f, const std::vector<std::vector<Literal>>& args) {
  using M = MathFunction;
  const auto& a = args[0];
  auto byte_of = [](uint64_t word, int k) { return uint32_t(word >> (8 * k)) & 0xFFu; };
  // The cast through int8_t brings the sign back: byte 0xFF becomes -1.
  auto signed_byte = [&](uint64_t word, int k) { return int32_t(int8_t(byte_of(word, k))); };
  // floor(0.5 + scale * clamp(v, lo, 1)), as the packing built-ins round, each step in f32 as
  // their arguments are.
  auto fixed = [](double v, double lo, double scale) {
    // 0.5 with a scale of 255 is 127.5, and adding 0.5 and flooring gives 128. -1 with a scale of
    // 127 gives floor(-126.5) = -127. Values beyond lo or 1 are clamped first.
    const float scaled = float(scale) * std::min(1.0f, std::max(float(lo), float(v)));
    return int64_t(std::floor(0.5f + scaled));
  };
  std::vector<Literal> out;
  switch (f) {
    case M::Dot4I8Packed: {
      int32_t acc = 0;
      for (int k = 0; k < 4; ++k) acc += signed_byte(a[0].u, k) * signed_byte(args[1][0].u, k);
      return std::vector<Literal>{Literal::from_i32(acc)};
    }
    case M::Dot4U8Packed: {
      uint32_t acc = 0;
      for (int k = 0; k < 4; ++k) acc += byte_of(a[0].u, k) * byte_of(args[1][0].u, k);
      return std::vector<Literal>{Literal::from_u32(acc)};
    }
    case M::Pack4x8snorm:
    case M::Pack4x8unorm:
    case M::Pack2x16snorm:
    case M::Pack2x16unorm:
    case M::Pack2x16float:
    case M::Pack4xI8:
    case M::Pack4xU8:
    case M::Pack4xI8Clamp:
    case M::Pack4xU8Clamp: {
      const bool wide = f == M::Pack2x16snorm || f == M::Pack2x16unorm || f == M::Pack2x16float;
      const uint32_t bits = wide ? 16 : 8, mask = wide ? 0xFFFFu : 0xFFu;
      uint32_t word = 0;
      for (size_t k = 0; k < a.size(); ++k) {
        int64_t v = 0;
        switch (f) {
          case M::Pack4x8snorm: v = fixed(a[k].f, -1, 127); break;
          case M::Pack4x8unorm: v = fixed(a[k].f, 0, 255); break;
          case M::Pack2x16snorm: v = fixed(a[k].f, -1, 32767); break;
          case M::Pack2x16unorm: v = fixed(a[k].f, 0, 65535); break;
          // The value is brought onto an f16 step first, since f16_bits expects one that f16 holds
          // exactly.
          case M::Pack2x16float: v = f16_bits(truncate_to_f16(a[k].f, "pack2x16float")); break;
          case M::Pack4xI8: v = a[k].i; break;
          case M::Pack4xU8: v = int64_t(a[k].u); break;
          case M::Pack4xI8Clamp: v = std::clamp<int64_t>(a[k].i, -128, 127); break;
          default: v = std::min<int64_t>(int64_t(a[k].u), 255); break;
        }
        // Component 0 takes the lowest bits. The mask drops the sign bits of a negative value, so
        // -1 becomes 0xFF, and cuts the unclamped packs to their low byte: 300 becomes 44.
        word |= (uint32_t(v) & mask) << (bits * k);
      }
      return std::vector<Literal>{Literal::from_u32(word)};
    }
    case M::Unpack4x8snorm:
    case M::Unpack4x8unorm:
    case M::Unpack2x16snorm:
    case M::Unpack2x16unorm:
    case M::Unpack2x16float:
    case M::Unpack4xI8:
    case M::Unpack4xU8: {
      const uint64_t w = a[0].u;
      const bool wide = f == M::Unpack2x16snorm || f == M::Unpack2x16unorm || f == M::Unpack2x16float;
      for (int k = 0; k < (wide ? 2 : 4); ++k) {
        const uint32_t part = wide ? uint32_t(w >> (16 * k)) & 0xFFFFu : byte_of(w, k);
        switch (f) {
          case M::Unpack4x8snorm:
            // The lowest code would fall just below the range, -128 / 127 being about -1.008, so
            // it is raised to -1, as it is for 16 bits.
            out.push_back(make_float(std::max(double(int8_t(part)) / 127.0, -1.0), Scalar::f32()));
            break;
          case M::Unpack4x8unorm: out.push_back(make_float(double(part) / 255.0, Scalar::f32())); break;
          case M::Unpack2x16snorm:
            out.push_back(make_float(std::max(double(int16_t(part)) / 32767.0, -1.0), Scalar::f32()));
            break;
          case M::Unpack2x16unorm: out.push_back(make_float(double(part) / 65535.0, Scalar::f32())); break;
          case M::Unpack2x16float: {
            const double v = f16_value(part);
            if (!std::isfinite(v)) refuse("unpack2x16float of a word that holds an infinity or a NaN");
            out.push_back(make_float(v, Scalar::f32()));
            break;
          }
          case M::Unpack4xI8: out.push_back(Literal::from_i32(int8_t(part))); break;
          default: out.push_back(Literal::from_u32(part)); break;
        }
      }
      return out;
    }
    default: return std::nullopt;
  }
}

// ------------------------------------------------------------------------------------------
// Override-expressions

Overrides::Overrides(const Module& m, std::vector<std::pair<std::string, double>> values)
    : m_(m),
      values_(std::move(values)),
      exprs_(m.global_expressions.size()),
      overrides_(m.overrides.size()),
      busy_(m.overrides.size()),
      marks_(m.overrides.size()),
      arena_(&m.global_expressions),
      values_of_(&exprs_) {}

namespace {

// The name is preferred, then the numeric id; an override with neither is shown as a question
// mark.
std::string override_name(const Override& o) {
  return "'" + (o.name ? *o.name : o.id ? std::to_string(*o.id) : std::string("?")) + "'";
}

// The overrides an expression reads itself (not through other overrides), in order.
void overrides_read(const Arena<Expression>& exprs, ExprH h, std::vector<Handle<Override>>& out, int depth = 0) {
  // Past this depth nothing more is gathered. An override missed this way is still evaluated when
  // eval reaches it.
  if (depth > 256) return;
  const Expression& e = exprs[h];
  if (const auto* o = e.get_if<expr::Override>()) {
    if (std::find(out.begin(), out.end(), o->override_) == out.end()) out.push_back(o->override_);
    return;
  }
  // Payloads not listed contribute no operands, so an expression kind added to eval needs a branch
  // here too; otherwise its overrides are missing from the evaluation order and the messages.
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        auto sub = [&](ExprH x) {
          // Optional operands, such as the later arguments of a math call, may be null handles.
          if (x) overrides_read(exprs, x, out, depth + 1);
        };
        if constexpr (std::is_same_v<P, expr::Compose>) {
          for (ExprH c : p.components) sub(c);
        } else if constexpr (std::is_same_v<P, expr::Splat>) {
          sub(p.value);
        } else if constexpr (std::is_same_v<P, expr::Swizzle>) {
          sub(p.vector);
        } else if constexpr (std::is_same_v<P, expr::AccessIndex>) {
          sub(p.base);
        } else if constexpr (std::is_same_v<P, expr::Access>) {
          sub(p.base);
          sub(p.index);
        } else if constexpr (std::is_same_v<P, expr::Unary> || std::is_same_v<P, expr::As>) {
          sub(p.expr);
        } else if constexpr (std::is_same_v<P, expr::Binary>) {
          sub(p.left);
          sub(p.right);
        } else if constexpr (std::is_same_v<P, expr::Select>) {
          sub(p.condition);
          sub(p.accept);
          sub(p.reject);
        } else if constexpr (std::is_same_v<P, expr::Math>) {
          sub(p.arg);
          sub(p.arg1);
          sub(p.arg2);
          sub(p.arg3);
        } else if constexpr (std::is_same_v<P, expr::Relational>) {
          sub(p.argument);
        }
      },
      e.payload);
}

// A size of 0 marks a scalar, which has exactly one component; vectors carry their component
// count.
Value scalar_of(Literal l) { return Value{l.scalar(), 0, {l}}; }

// Both operands at the size of the larger, a scalar repeated.
void widen(Value& v, uint8_t n) {
  // A vector of another size is left as it is, so the caller must compare sizes afterwards, as the
  // binary case does.
  if (v.size == n || v.size != 0) return;
  v.size = n;
  v.components.assign(n, v.components[0]);
}

}  // namespace

// Converts a supplied double to the override's type. Nothing is rounded to an integer or
// saturated: a value that does not fit throws, naming the override.
Literal Overrides::given(const Override& o, double v) const {
  const Scalar s = m_.types[o.ty].inner.scalar;
  auto unfit = [&]() -> Literal {
    throw Named{"the override " + override_name(o) + " is " + scalar_name(s) + " and cannot take the value " +
                number_text(v)};
  };
  switch (s.kind) {
    case ScalarKind::Bool: return Literal::from_bool(v != 0 && !std::isnan(v));
    case ScalarKind::Float: {
      if (!std::isfinite(v)) return unfit();
      try {
        // make_float's refusal speaks of a constant expression, so it is replaced by the message
        // naming the override and the value.
        return make_float(v, s);
      } catch (const Refusal&) {
        return unfit();
      }
    }
    case ScalarKind::Sint:
    case ScalarKind::Uint: {
      const bool sint = s.kind == ScalarKind::Sint;
      const double lo = sint ? (s.width == 8 ? -9223372036854775808.0 : -2147483648.0) : 0.0;
      // hi is exclusive, one past the largest value, because a double holds 2^63 and 2^64 exactly
      // but not the integers just below them. For u32, 4294967295 passes and 4294967296 does not.
      const double hi =
          s.width == 8 ? (sint ? 9223372036854775808.0 : 18446744073709551616.0) : (sint ? 2147483648.0 : 4294967296.0);
      // The negated form refuses NaN as well, and the second test refuses fractions such as 1.5.
      if (!(v >= lo && v < hi) || v != std::trunc(v)) return unfit();
      Literal l = zero(s);
      if (sint)
        l.i = int64_t(v);
      else
        l.u = uint64_t(v);
      return l;
    }
    default: return unfit();
  }
}

Value Overrides::override_of(Handle<Override> h) {
  std::optional<Literal>& slot = overrides_[h.index()];
  if (slot) return scalar_of(*slot);
  const Override& o = m_.overrides[h];
  if (m_.types[o.ty].inner.kind != TypeKind::Scalar)
    throw Named{"the override " + override_name(o) + " is not a scalar"};
  // A supplied value wins over the initialiser, which is then not evaluated, so an initialiser
  // that would fail does no harm.
  if (const double* v = given_value(o)) {
    slot = given(o, *v);
    return scalar_of(*slot);
  }
  if (!o.init) throw Named{"the override " + override_name(o) + " has no value and no initialiser"};
  if (busy_[h.index()]) throw Named{"the override " + override_name(o) + " depends on itself"};
  // While ordering_ is set the call comes from dependencies_first itself, which has already put
  // the dependencies in order; starting again would only repeat the walk.
  if (!ordering_) dependencies_first(h);
  busy_[h.index()] = 1;
  try {
    // The depth starts again at 0 for each override, so the limit in eval does not bound a chain
    // of overrides; the ordering pass does that work.
    Value v = eval_global(o.init, 0);
    busy_[h.index()] = 0;
    if (v.size != 0 || v.components.size() != 1)
      throw Named{"the override " + override_name(o) + " has an initialiser that is not a scalar"};
    slot = v.components[0];
    return v;
  } catch (const Refusal& r) {
    busy_[h.index()] = 0;
    throw Named{"the override " + override_name(o) + " cannot be evaluated: " + r.message};
  } catch (const Named&) {
    busy_[h.index()] = 0;
    throw;
  }
}

// Keys match the decimal id or the name, and the first match in the order given wins. The pointer
// refers into values_.
const double* Overrides::given_value(const Override& o) const {
  for (const auto& [key, v] : values_)
    if ((o.id && key == std::to_string(*o.id)) || (o.name && key == *o.name)) return &v;
  return nullptr;
}

// An initialiser evaluated on demand would evaluate those it reads inside it, recursing as deep
// as a chain of overrides is long: they are evaluated first, each after those it reads.
void Overrides::dependencies_first(Handle<Override> root) {
  enum : uint8_t { Unseen, Open, Closed };
  std::vector<uint8_t>& mark = marks_;  // all Unseen between calls, so a call costs what it visits
  // reads is one stack shared by the open overrides: the top frame owns the entries from first to
  // the end, and next is its cursor.
  struct Frame {
    Handle<Override> h;
    size_t first, next;
  };
  std::vector<Frame> stack;
  std::vector<Handle<Override>> reads;  // each open override's, from its frame's first
  std::vector<Handle<Override>> order;
  // Overrides that already have a result or a supplied value need no visit, and those without an
  // initialiser are left for override_of to report.
  auto pending = [&](Handle<Override> h) {
    const Override& o = m_.overrides[h];
    return !overrides_[h.index()] && o.init && !given_value(o);
  };
  auto open = [&](Handle<Override> h) {
    mark[h.index()] = Open;
    const size_t first = reads.size();
    // Gathered in a list of its own because overrides_read skips handles already in its output.
    // Writing straight to reads would drop one that an outer frame has listed, and the order would
    // lose that dependency.
    std::vector<Handle<Override>> own;
    overrides_read(m_.global_expressions, m_.overrides[h].init, own);
    reads.insert(reads.end(), own.begin(), own.end());
    stack.push_back({h, first, first});
  };
  auto done = [&] {
    ordering_ = false;
    mark[root.index()] = Unseen;
    // Closed marks are found through order, open ones left by an exception through stack, and the
    // root is cleared by itself as it is not put in order.
    for (Handle<Override> h : order) mark[h.index()] = Unseen;
    for (const Frame& f : stack) mark[f.h.index()] = Unseen;
  };
  try {
    open(root);
    // A depth-first walk without recursion. If a reads b and c, and b reads c, then a, b and c are
    // opened in turn, c closes first and then b, so order is c, b; a is left to the caller.
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == reads.size()) {
        mark[f.h.index()] = Closed;
        if (f.h != root) order.push_back(f.h);
        reads.resize(f.first);
        stack.pop_back();
        continue;
      }
      // The cursor moves before open is called, as its push may move the stack's storage and leave
      // f dangling.
      const Handle<Override> d = reads[f.next++];
      // Open means the override is on the path being followed, so reaching it again closes a
      // cycle.
      if (mark[d.index()] == Open) throw Named{"the override " + override_name(m_.overrides[d]) + " depends on itself"};
      if (mark[d.index()] == Unseen && pending(d)) open(d);
    }
    // From here override_of must not start another ordering pass. Each one in order finds the
    // results of those it reads already stored.
    ordering_ = true;
    for (Handle<Override> h : order) override_of(h);
  } catch (...) {
    done();
    throw;
  }
  done();
}

Literal Overrides::override_value(Handle<Override> h) {
  // Named is private to this file's evaluation, so it becomes a Refusal here, with its message
  // unchanged.
  try {
    return override_of(h).components[0];
  } catch (const Named& n) {
    throw Refusal{n.message};
  }
}

Value Overrides::value(ExprH h, const std::string& what) { return evaluate(h, what); }

Value Overrides::value_in(const Arena<Expression>& exprs, ExprH h, const std::string& what) {
  // Results are kept for one function arena at a time and recognised by its address, so repeated
  // calls for one function reuse them. The arena's expressions must not change between such calls.
  if (fn_arena_ != &exprs) {
    fn_arena_ = &exprs;
    fn_exprs_.assign(exprs.size(), std::nullopt);
  }
  arena_ = &exprs;
  values_of_ = &fn_exprs_;
  try {
    Value v = evaluate(h, what);
    arena_ = &m_.global_expressions;
    values_of_ = &exprs_;
    return v;
  } catch (...) {
    // The module's arena is restored on failure as well, or a later call to value would read its
    // handle in the wrong arena.
    arena_ = &m_.global_expressions;
    values_of_ = &exprs_;
    throw;
  }
}

// Reads the arena in use, which is why evaluate can call it for a function's expression before
// value_in switches back.
std::string Overrides::names_read(ExprH h) const { return names_read_in(*arena_, h); }

std::string Overrides::names_read_in(const Arena<Expression>& exprs, ExprH h) const {
  std::vector<Handle<Override>> read;
  overrides_read(exprs, h, read);
  std::string names;
  for (size_t i = 0; i < read.size(); ++i) names += (i ? ", " : "") + override_name(m_.overrides[read[i]]);
  return names;
}

Value Overrides::evaluate(ExprH h, const std::string& what) {
  try {
    return eval(h, 0);
  } catch (const Named& n) {
    throw Refusal{n.message};
  } catch (const Refusal& r) {
    // A plain Refusal does not say which inputs led to it, so the overrides read are added, giving
    // for example: cannot be evaluated with the overrides 'a', 'b': integer division by zero. A
    // Named message already does so and is passed on as it is.
    const std::string names = names_read(h);
    const bool several = names.find(',') != std::string::npos;
    throw Refusal{
        what + " cannot be evaluated" +
            (names.empty() ? std::string() : " with the override" + std::string(several ? "s " : " ") + names) + ": " +
            r.message,
        "here", r.unsupported};
  }
}

// Constants and override initialisers are module-scope expressions, whatever arena uses them.
Value Overrides::eval_global(ExprH h, int depth) {
  // The arena and its result table change together, since a handle's index is meaningful only in
  // its own arena. Both are put back on either way out, so an expression in a function can go on
  // with its next operand.
  const Arena<Expression>* arena = arena_;
  std::vector<std::optional<Value>>* values = values_of_;
  arena_ = &m_.global_expressions;
  values_of_ = &exprs_;
  try {
    Value v = eval(h, depth);
    arena_ = arena;
    values_of_ = values;
    return v;
  } catch (...) {
    arena_ = arena;
    values_of_ = values;
    throw;
  }
}

Value Overrides::eval(ExprH h, int depth) {
  // Bounds the C++ recursion for a nested expression.
  if (depth > 256) refuse("the override-expression nests too deeply");
  // Bound before any recursion, so it still points into the right table after a nested eval_global
  // has switched tables and back. The tables are not resized during an evaluation.
  std::optional<Value>& slot = (*values_of_)[h.index()];
  if (slot) return *slot;
  const Expression& e = (*arena_)[h];
  auto shape_of = [&](TypeH t) -> std::pair<Scalar, uint8_t> {
    const TypeInner& ti = m_.types[t].inner;
    if (ti.kind == TypeKind::Scalar) return {ti.scalar, 0};
    if (ti.kind == TypeKind::Vector) return {ti.scalar, ti.size};
    unsupported("an override-expression of a matrix, array or structure type cannot be evaluated");
  };
  auto component = [&](const Value& v, int64_t k) {
    const int64_t n = v.size ? v.size : 1;
    if (v.size == 0) unsupported("only vectors can be indexed here");
    if (k < 0 || k >= n) refuse("index " + std::to_string(k) + " is out of bounds", "out of bounds");
    return scalar_of(v.components[size_t(k)]);
  };
  Value r;
  switch (e.kind()) {
    case ExprKind::Literal: r = scalar_of(e.as<expr::Literal>().value); break;
    case ExprKind::Constant: r = eval_global(m_.constants[e.as<expr::Constant>().constant].init, depth + 1); break;
    case ExprKind::Override: r = override_of(e.as<expr::Override>().override_); break;
    case ExprKind::ZeroValue: {
      auto [s, n] = shape_of(e.as<expr::ZeroValue>().ty);
      r = Value{s, n, std::vector<Literal>(n ? n : 1, zero(s))};
      break;
    }
    case ExprKind::Compose: {
      const auto& c = e.as<expr::Compose>();
      auto [s, n] = shape_of(c.ty);
      r = Value{s, n, {}};
      // Parts may be vectors themselves, so their components are joined in order: a two-component
      // vector and two scalars make a vector of four.
      for (ExprH p : c.components) {
        Value v = eval(p, depth + 1);
        r.components.insert(r.components.end(), v.components.begin(), v.components.end());
      }
      if (r.components.size() != (n ? n : 1u)) refuse("a vector's components do not match its size");
      break;
    }
    case ExprKind::Splat: {
      const auto& sp = e.as<expr::Splat>();
      r = eval(sp.value, depth + 1);
      widen(r, sp.size);
      break;
    }
    case ExprKind::Swizzle: {
      const auto& sw = e.as<expr::Swizzle>();
      Value v = eval(sw.vector, depth + 1);
      r = Value{v.scalar, sw.size, {}};
      for (uint8_t k = 0; k < sw.size; ++k) r.components.push_back(component(v, sw.pattern[k]).components[0]);
      break;
    }
    case ExprKind::AccessIndex: {
      const auto& a = e.as<expr::AccessIndex>();
      r = component(eval(a.base, depth + 1), a.index);
      break;
    }
    case ExprKind::Access: {
      const auto& a = e.as<expr::Access>();
      Value base = eval(a.base, depth + 1);
      Value index = eval(a.index, depth + 1);
      const Literal& k = index.components[0];
      if (index.size || !k.scalar().is_int()) refuse("an index must be an integer");
      r = component(base, k.kind == Literal::Kind::U32 || k.kind == Literal::Kind::U64 ? int64_t(k.u) : k.i);
      break;
    }
    case ExprKind::Unary: {
      const auto& u = e.as<expr::Unary>();
      r = eval(u.expr, depth + 1);
      for (Literal& l : r.components) l = unary(u.op, l);
      break;
    }
    case ExprKind::Binary: {
      const auto& b = e.as<expr::Binary>();
      // A left-leaning chain (a + b + c ...) is no nesting: its links are evaluated from the
      // innermost outwards, each finding its left side known, rather than by recursion.
      auto pending_link = [&](ExprH l) { return (*arena_)[l].kind() == ExprKind::Binary && !(*values_of_)[l.index()]; };
      if (pending_link(b.left)) {
        std::vector<ExprH> chain;
        // For ((a + b) + c) + d the chain holds (a + b) + c and then a + b. Evaluating it
        // backwards stores a + b first, so each link goes only one level deeper, however long the
        // chain is.
        for (ExprH l = b.left; pending_link(l); l = (*arena_)[l].as<expr::Binary>().left) chain.push_back(l);
        for (size_t k = chain.size(); k-- > 0;) eval(chain[k], depth + 1);
      }
      Value x = eval(b.left, depth + 1), y = eval(b.right, depth + 1);
      const uint8_t n = std::max(x.size, y.size);
      widen(x, n);
      widen(y, n);
      if (x.components.size() != y.components.size()) refuse("vector sizes do not match");
      r = Value{x.scalar, n, {}};
      for (size_t k = 0; k < x.components.size(); ++k)
        r.components.push_back(binary(b.op, x.components[k], y.components[k]));
      // Taken from the result, not the operands: a comparison of two f32 vectors gives bools.
      r.scalar = r.components[0].scalar();
      break;
    }
    case ExprKind::Select: {
      const auto& c = e.as<expr::Select>();
      Value cond = eval(c.condition, depth + 1);
      Value yes = eval(c.accept, depth + 1), no = eval(c.reject, depth + 1);
      // A scalar condition picks one side whole; a vector condition starts from the reject side
      // and takes the accept side's component where it is true.
      if (cond.size == 0) {
        r = cond.components[0].b ? yes : no;
      } else {
        r = no;
        for (size_t k = 0; k < r.components.size() && k < cond.components.size(); ++k)
          if (cond.components[k].b) r.components[k] = yes.components[k];
      }
      break;
    }
    case ExprKind::As: {
      const auto& a = e.as<expr::As>();
      r = eval(a.expr, depth + 1);
      if (a.convert) {
        for (Literal& l : r.components) l = convert(l, a.scalar, true);
      } else {
        r.components = bitcast_components(r.components, r.scalar, a.scalar);
        const size_t n = r.components.size();
        // A bit cast may change the number of components, as when two f16 become one u32; a single
        // one is then marked as a scalar.
        r.size = n == 1 ? 0 : uint8_t(n);
      }
      r.scalar = a.scalar;
      break;
    }
    case ExprKind::Math: {
      const auto& mt = e.as<expr::Math>();
      std::vector<Value> args;
      for (ExprH x : {mt.arg, mt.arg1, mt.arg2, mt.arg3})
        if (x) args.push_back(eval(x, depth + 1));
      const Scalar s = args[0].scalar;
      // With every operand known the bounds on them hold as they do for const operands.
      std::vector<const std::vector<Literal>*> known;
      for (const Value& a : args) known.push_back(&a.components);
      if (OperandError bad = math_operands(mt.fun, s, known); !bad.message.empty()) refuse(bad.message);
      if (component_wise(mt.fun, s)) {
        // Scalars among the arguments are repeated to the widest one, so that mix of two vectors
        // with a scalar weight finds a weight for each component.
        uint8_t n = 0;
        for (const Value& a : args) n = std::max(n, a.size);
        for (Value& a : args) widen(a, n);
        r = Value{s, n, {}};
        for (size_t k = 0; k < args[0].components.size(); ++k) {
          std::vector<Literal> at;
          for (const Value& a : args) at.push_back(a.components[k]);
          r.components.push_back(math_component(mt.fun, s, at));
        }
        r.scalar = r.components[0].scalar();
        break;
      }
      // The arguments keep their own sizes here, because these functions combine components across
      // an argument.
      std::vector<std::vector<Literal>> flat;
      for (const Value& a : args) flat.push_back(a.components);
      if (auto out = math_geometric(mt.fun, s, flat)) {
        r = Value{s, uint8_t(out->size() == 1 ? 0 : out->size()), std::move(*out)};
        break;
      }
      if (auto out = math_packing(mt.fun, flat)) {
        // The type comes from the result, as packing turns floats into a u32 and unpacking does
        // the reverse.
        r = Value{(*out)[0].scalar(), uint8_t(out->size() == 1 ? 0 : out->size()), std::move(*out)};
        break;
      }
      unsupported("'" + std::string(math_function_name(mt.fun)) + "' is not supported in constant expressions");
    }
    case ExprKind::Relational: {
      const auto& rl = e.as<expr::Relational>();
      if (rl.fun != RelationalFunction::All && rl.fun != RelationalFunction::Any)
        unsupported("this relational built-in is not supported in constant expressions");
      Value v = eval(rl.argument, depth + 1);
      bool all = true, any = false;
      for (const Literal& l : v.components) {
        all = all && l.b;
        any = any || l.b;
      }
      r = scalar_of(Literal::from_bool(rl.fun == RelationalFunction::All ? all : any));
      break;
    }
    default: unsupported("this expression is not an override-expression");
  }
  // Stored on success only, so an expression that was refused is evaluated and refused again the
  // next time.
  slot = r;
  return r;
}

}  // namespace shader::eval
