// The WGSL writer: types, structs, bindings and literals.
#include "shader/back/wgsl/writer_internal.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "quorvel_utils/format.hpp"
#include "shader/ir_visit.hpp"

namespace shader::back::wgsl::detail {

namespace {

// With no format given, std::to_chars writes the shortest text that reads back as the same double,
// whatever the locale. That is at most 24 characters, so the buffer suffices and the error code is
// not looked at. Whole values come without a point: 1.0 gives 1.
std::string fmt_double(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
std::string fmt_float(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

// Widths are in bytes. A float that is neither 2 nor 8 wide is written f32, and an integer that is
// not 8 wide takes the 32-bit name.
std::string Writer::scalar(Scalar s) {
  switch (s.kind) {
    case ScalarKind::Float: return s.width == 2 ? "f16" : s.width == 8 ? "f64" : "f32";
    case ScalarKind::Sint: return s.width == 8 ? "i64" : "i32";
    case ScalarKind::Uint: return s.width == 8 ? "u64" : "u32";
    case ScalarKind::Bool: return "bool";
    default: throw Failure{"abstract types cannot be written"};
  }
}

const char* Writer::access_name(uint8_t a) {
  return a == StorageAccess::LoadStore ? "read_write" : a == StorageAccess::Store ? "write" : "read";
}

std::string Writer::type_inner(const TypeInner& t, const Type* named) {
  switch (t.kind) {
    case TypeKind::Scalar: return scalar(t.scalar);
    case TypeKind::Vector: return "vec" + std::to_string(t.size) + "<" + scalar(t.scalar) + ">";
    case TypeKind::Matrix:
      return "mat" + std::to_string(t.size) + "x" + std::to_string(t.rows) + "<" + scalar(t.scalar) + ">";
    case TypeKind::Atomic: return "atomic<" + scalar(t.scalar) + ">";
    case TypeKind::Pointer: {
      std::string s = "ptr<" + std::string(address_space_name(t.space)) + ", " + type(t.base);
      // WGSL accepts an access mode in a ptr type for the storage address space alone, so the
      // other spaces leave it out.
      if (t.space == AddressSpace::Storage) s += std::string(", ") + access_name(t.access);
      return s + ">";
    }
    case TypeKind::ValuePointer: {
      // A size of 0 marks a pointer to a scalar; any other size is the vector's component count.
      TypeInner v = t.size ? TypeInner::make_vector(t.size, t.scalar) : TypeInner::make_scalar(t.scalar);
      std::string s = "ptr<" + std::string(address_space_name(t.space)) + ", " + type_inner(v);
      if (t.space == AddressSpace::Storage) s += std::string(", ") + access_name(t.access);
      return s + ">";
    }
    case TypeKind::Array:
      if (t.array_size == ArraySizeKind::Constant)
        return "array<" + type(t.base) + ", " + std::to_string(t.count) + ">";
      if (t.array_size == ArraySizeKind::Pending) {
        // The count is an override-expression: written in place into a scratch buffer.
        std::string saved;
        // The first swap parks the text written so far in saved and leaves out_ empty for
        // global_expr. The second puts that text back and leaves the count's text in saved. For a
        // pending size, t.count is a global expression handle and not a number.
        saved.swap(out_);
        global_expr(ExprH{t.count});
        saved.swap(out_);
        return "array<" + type(t.base) + ", " + saved + ">";
      }
      return "array<" + type(t.base) + ">";
    case TypeKind::BindingArray:
      if (t.array_size == ArraySizeKind::Constant)
        return "binding_array<" + type(t.base) + ", " + std::to_string(t.count) + ">";
      return "binding_array<" + type(t.base) + ">";
    case TypeKind::Struct:
      // The name sits on the arena entry, not in the inner type, so the caller has to pass that
      // entry as named; a struct without it throws.
      if (!named || !named->name) throw Failure{"unnamed struct types cannot be written"};
      return spelled(*named->name);
    case TypeKind::Sampler: return t.comparison ? "sampler_comparison" : "sampler";
    case TypeKind::AccelerationStructure: return "acceleration_structure";
    case TypeKind::RayQuery: return "ray_query";
    case TypeKind::Image: {
      std::string dim;
      switch (t.dim) {
        case ImageDim::D1: dim = "1d"; break;
        case ImageDim::D2: dim = "2d"; break;
        case ImageDim::D3: dim = "3d"; break;
        case ImageDim::Cube: dim = "cube"; break;
      }
      if (t.arrayed) dim += "_array";
      const ImageClass& c = t.image_class;
      switch (c.kind) {
        case ImageClassKind::Sampled: {
          // The component type is taken as 4 bytes wide, so Float gives f32 and Uint gives u32.
          // The multisampled spelling leaves dim and arrayed aside.
          std::string k = scalar(Scalar{c.sampled_kind, 4});
          if (c.multi) return "texture_multisampled_2d<" + k + ">";
          return "texture_" + dim + "<" + k + ">";
        }
        case ImageClassKind::Depth:
          if (c.multi) return "texture_depth_multisampled_2d";
          return "texture_depth_" + dim;
        case ImageClassKind::Storage:
          return "texture_storage_" + dim + "<" + storage_format_name(c.format) + ", " + access_name(c.access) + ">";
      }
    }
  }
  return "?";
}

std::string Writer::res_type(const valid::TypeResolution& r) {
  if (r.handle()) return type(r.handle());
  return type_inner(r.value());
}

// Each piece ends in a space, so the result can be put straight before a member name; no binding
// gives empty text.
std::string Writer::binding(const std::optional<Binding>& b) {
  if (!b) return "";
  if (b->kind == Binding::Kind::BuiltIn) {
    std::string s = std::string("@builtin(") + builtin_name(b->built_in) + ") ";
    if (b->invariant) s += "@invariant ";
    return s;
  }
  std::string s = "@location(" + number(b->location) + ") ";
  if (b->blend_src) s += "@blend_src(" + number(*b->blend_src) + ") ";
  if (b->interpolation) {
    // Both tables are indexed by the enum's numeric value, so their order must follow the enums:
    // indices 2 and 4 give "@interpolate(flat, either) ". Sampling is written only together with
    // an interpolation, being the second argument of that attribute.
    static const char* const in[] = {"perspective", "linear", "flat"};
    static const char* const sa[] = {"center", "centroid", "sample", "first", "either"};
    s += std::string("@interpolate(") + in[size_t(*b->interpolation)];
    if (b->sampling) s += std::string(", ") + sa[size_t(*b->sampling)];
    s += ") ";
  }
  return s;
}

// Writes @align and @size so that WGSL's own layout rules arrive at the offsets and span recorded
// in the IR. All layouts are worked out first, because a member's size depends on the alignment of
// the next one.
void Writer::write_struct(TypeH h) {
  const Type& t = m_.types[h];
  const auto& ms = t.inner.members;
  out_ += "struct " + spelled(*t.name) + " {\n";
  size_t n = ms.size();
  std::vector<Layout> ls(n);
  uint32_t max_align = 1;
  for (size_t i = 0; i < n; ++i) {
    ls[i] = layout_of(m_.types, ms[i].ty);
    // An explicit alignment of 0 means none was given, and the maximum then keeps the type's own.
    ls[i].align = std::max(ls[i].align, ms[i].align);
    max_align = std::max(max_align, ls[i].align);
  }
  for (size_t i = 0; i < n; ++i) {
    uint32_t size = ls[i].size;
    const TypeInner& mt = m_.types[ms[i].ty].inner;
    bool runtime = mt.kind == TypeKind::Array && mt.array_size == ArraySizeKind::Dynamic;
    if (i + 1 < n) {
      // The size is widened only where natural placement misses the next offset. Two f32 members
      // at offsets 0 and 8: 4 rounded up to 4 is 4, not 8, so the first gets a size of 8. The
      // subtraction relies on ascending offsets.
      if (round_up(ls[i + 1].align, ms[i].offset + size) != ms[i + 1].offset) size = ms[i + 1].offset - ms[i].offset;
    } else if (!runtime && round_up(max_align, ms[i].offset + size) != t.inner.span && t.inner.span > ms[i].offset) {
      // The last member takes up trailing padding: a lone f32 in a span of 16 ends at 4, so it
      // gets a size of 16. A runtime-sized array has no fixed size to state, and the test on the
      // offset keeps the difference above zero.
      size = t.inner.span - ms[i].offset;
    }
    std::string attrs;
    if (ms[i].align) attrs = "@align(" + number(ms[i].align) + ") ";
    if (size != ls[i].size) attrs += "@size(" + number(size) + ") ";
    out_ += "    " + attrs + binding(ms[i].binding) + ms[i].name.value_or("member" + std::to_string(i)) + ": " +
            type(ms[i].ty) + ",\n";
  }
  out_ += "}\n\n";
}

// The kind is tested first because f carries the value for the float kinds only.
bool Writer::non_finite(const Literal& l) {
  return (l.kind == Literal::Kind::F32 || l.kind == Literal::Kind::F16 || l.kind == Literal::Kind::F64) &&
         !std::isfinite(l.f);
}

// Call this only where non_finite holds: a kind other than F32 or F16 is named f64, and a value
// that is neither NaN nor positive is named -inf.
std::string Writer::non_finite_name(const Literal& l) {
  return std::string(std::isnan(l.f) ? "nan"
                     : l.f > 0       ? "inf"
                                     : "-inf") +
         " of type " +
         (l.kind == Literal::Kind::F32   ? "f32"
          : l.kind == Literal::Kind::F16 ? "f16"
                                         : "f64");
}

std::string Writer::literal(const Literal& l) {
  // A const-expression cannot hold such a value; a function writes it through a run-time
  // bitcast (float_bit_lets).
  if (non_finite(l))
    throw Failure{global_owner_ + " holds " + non_finite_name(l) +
                  ", which no module-scope expression can hold (WGSL's constant and override "
                  "expressions are finite)"};
  switch (l.kind) {
    case Literal::Kind::F32: {
      // The shortest text of the largest f32 reads as a value past it, which WGSL refuses:
      // near it, write all the digits.
      const float f = float(l.f);
      // The largest f32 is about 3.40282347e38. fmt_float would give 3.4028235e+38, which is above
      // it; fmt_double gives 3.4028234663852886e+38, which fits.
      if (std::fabs(f) > 3.4e38f) return fmt_double(f) + "f";
      return fmt_float(f) + "f";
    }
    case Literal::Kind::F16: return fmt_float(float(l.f)) + "h";
    case Literal::Kind::F64: return fmt_double(l.f) + "lf";
    case Literal::Kind::I32:
      // In WGSL the minus is an operator on the literal, and 2147483648i does not fit an i32.
      // Without a suffix the number is abstract, so it can be negated first and converted
      // afterwards.
      if (l.i == INT32_MIN) return "i32(-2147483648)";
      return std::to_string(l.i) + "i";
    case Literal::Kind::U32: return std::to_string(l.u) + "u";
    case Literal::Kind::I64:
      // The same limit applies to li literals, so the minimum is reached by subtracting 1 from the
      // lowest value that can be spelled.
      if (l.i == INT64_MIN) return "i64(-9223372036854775807li - 1li)";
      return std::to_string(l.i) + "li";
    case Literal::Kind::U64: return std::to_string(l.u) + "lu";
    case Literal::Kind::Bool: return l.b ? "true" : "false";
    default: throw Failure{"abstract literals cannot be written"};
  }
}

namespace {

// The components of a constant scalar or vector, or false where the expression is not one.
bool constant_parts(const Module& m, const Arena<Expression>& a, ExprH h, std::vector<double>& out) {
  // Values are appended to out as they are found, so after a false result out may hold some of
  // them and must be discarded.
  const Expression& e = a[h];
  switch (e.kind()) {
    case ExprKind::Literal: {
      const Literal& l = e.as<expr::Literal>().value;
      // These two kinds cover the parts wanted here: modf yields f32 pairs, and frexp yields an
      // f32 with an i32 exponent.
      if (l.kind == Literal::Kind::F32) out.push_back(l.f);
      else if (l.kind == Literal::Kind::I32) out.push_back(double(l.i));
      else return false;
      return true;
    }
    case ExprKind::ZeroValue: {
      const TypeInner& t = m.types[e.as<expr::ZeroValue>().ty].inner;
      if (t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) return false;
      out.insert(out.end(), t.kind == TypeKind::Vector ? t.size : 1, 0.0);
      return true;
    }
    case ExprKind::Splat: {
      const auto& sp = e.as<expr::Splat>();
      std::vector<double> one;
      if (!constant_parts(m, a, sp.value, one) || one.size() != 1) return false;
      out.insert(out.end(), sp.size, one[0]);
      return true;
    }
    case ExprKind::Compose:
      // Nested vectors are flattened in order: a vec2 splat of 1 followed by 2 and 3 gives 1, 1,
      // 2, 3.
      for (ExprH c : e.as<expr::Compose>().components)
        if (!constant_parts(m, a, c, out)) return false;
      return true;
    default: return false;
  }
}

// An abstract value whose modf or frexp, made f32, is the given parts; none where no double
// gives them back exactly.
std::optional<double> abstract_argument(bool modf, double first, double second) {
  // A fraction rounded up to 1 in f32 comes from the abstract value just below it, which
  // rounds to 1 (the tie goes to the even 1).
  const double below_one = 1.0 - std::ldexp(1.0, -25);
  const double fr = std::fabs(first) == 1.0 ? std::copysign(below_one, first) : first;
  // Inverts the built-in: modf parts 0.5 and 2 give 2.5, and frexp parts 0.5 and 3 give 0.5 * 2^3
  // = 4.
  const double x = modf ? second + fr : std::ldexp(fr, int(second));
  double whole = 0;
  int exp = 0;
  const double back = modf ? std::modf(x, &whole) : std::frexp(x, &exp);
  // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
  const auto same = [](double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); };
  if (!same(double(float(back)), first)) return std::nullopt;
  // Parts that no call yields are turned down here or just above. For modf, 0.5 and -1 add up to
  // -0.5, whose fraction is -0.5; for frexp, 0.25 and 1 give 0.5, which splits into 0.5 and 0.
  if (modf ? !same(double(float(whole)), second) : double(exp) != second) return std::nullopt;
  return x;
}

}  // namespace

// Writes a constant modf or frexp result as a call that yields it, since the result structs have
// reserved names that WGSL source cannot spell. The text is built aside and added to out_ only on
// success, so a false result leaves the output untouched.
bool Writer::abstract_result_call(const Arena<Expression>& arena, const expr::Compose& comp, bool modf) {
  const TypeInner& part = m_.types[m_.types[comp.ty].inner.members.at(0).ty].inner;
  if (part.scalar != Scalar::f32()) return false;
  std::vector<double> first, second;
  if (!constant_parts(m_, arena, comp.components[0], first) || !constant_parts(m_, arena, comp.components[1], second) ||
      first.size() != second.size() || first.empty())
    return false;
  std::string text = modf ? "modf(" : "frexp(";
  // The vector constructor has no component type, which keeps the arguments abstract. Fractions
  // 0.5 and 0.25 with wholes 2 and 1 become modf(vec2(2.5, 1.25)).
  if (first.size() > 1) text += "vec" + std::to_string(first.size()) + "(";
  for (size_t i = 0; i < first.size(); ++i) {
    const auto x = abstract_argument(modf, first[i], second[i]);
    if (!x) return false;
    std::string n = fmt_double(*x);
    // Digits alone would read as an abstract integer, which has no -0.
    if (n.find_first_of(".e") == std::string::npos) n += ".0";
    text += (i ? ", " : "") + n;
  }
  out_ += text + (first.size() > 1 ? "))" : ")");
  return true;
}

// WGSL reserves identifiers that start with two underscores. An array is as unspellable as its
// element type, at any depth; struct members are not looked into.
bool Writer::unspellable(TypeH h) const {
  const Type& t = m_.types[h];
  if (t.name && t.name->rfind("__", 0) == 0) return true;
  return t.inner.kind == TypeKind::Array && unspellable(t.inner.base);
}

}  // namespace shader::back::wgsl::detail
