// Lowering: the arguments that WGSL constrains when they are const-expressions, and those it
// requires to be const-expressions. A constant known here is checked here even where the
// value it feeds is computed at run time, as every other WebGPU implementation refuses it.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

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
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string texture_name(const TypeInner& t) {
  std::string dim = t.dim == ImageDim::D1 ? "1d" : t.dim == ImageDim::D2 ? "2d" : t.dim == ImageDim::D3 ? "3d" : "cube";
  if (t.arrayed) dim += "_array";
  const ImageClass& c = t.image_class;
  if (c.kind == ImageClassKind::Depth) return c.multi ? "texture_depth_multisampled_2d" : "texture_depth_" + dim;
  const std::string k = c.sampled_kind == ScalarKind::Sint ? "i32" : c.sampled_kind == ScalarKind::Uint ? "u32" : "f32";
  if (c.kind == ImageClassKind::Storage) return "texture_storage_" + dim;
  return c.multi ? "texture_multisampled_2d<" + k + ">" : "texture_" + dim + "<" + k + ">";
}

std::optional<std::vector<Literal>> Lowerer::const_leaves(const Operand& o) {
  if (!o.is_const) return std::nullopt;
  return flat(o.val);
}

void Lowerer::check_const_math_args(MathFunction mf, const std::vector<Operand>& args, Span sp) {
  const std::string fn = math_function_name(mf);
  // Pairs of components of two arguments, a scalar standing for each component.
  auto pairs = [&](size_t a, size_t b, auto&& each) {
    const auto x = const_leaves(args[a]), y = const_leaves(args[b]);
    if (!x || !y || x->empty() || y->empty()) return;
    const size_t n = std::max(x->size(), y->size());
    for (size_t i = 0; i < n; ++i) each((*x)[i % x->size()], (*y)[i % y->size()]);
  };
  switch (mf) {
    case MathFunction::ExtractBits:
    case MathFunction::InsertBits: {
      const size_t at = mf == MathFunction::ExtractBits ? 1 : 2;
      const Scalar s = op_scalar(args[0]);
      const int64_t bits = s.is_abstract() ? 32 : int64_t(s.width) * 8;
      pairs(at, at + 1, [&](const Literal& offset, const Literal& count) {
        const int64_t o = int_of(offset), c = int_of(count);
        if (o + c > bits)
          fail("the offset and count of '" + fn + "' must add up to at most " + std::to_string(bits) +
                   ", the bit width of its value, not " + std::to_string(o) + " + " + std::to_string(c),
               sp, "here");
      });
      break;
    }
    case MathFunction::Clamp:
      pairs(1, 2, [&](const Literal& low, const Literal& high) {
        if (compare(low, high) > 0)
          fail("clamp's low bound must not exceed its high bound when both are constant: " + text_of(low) + " > " +
                   text_of(high),
               sp, "here");
      });
      break;
    case MathFunction::SmoothStep:
      pairs(0, 1, [&](const Literal& low, const Literal& high) {
        if (compare(low, high) == 0)
          fail("smoothstep's low and high edges must differ when both are constant: both are " + text_of(low), sp,
               "here");
      });
      break;
    case MathFunction::Ldexp: {
      const auto e = const_leaves(args[1]);
      if (!e) break;
      // e2 past the exponent bias + 1 overflows every value.
      const Scalar s = op_scalar(args[0]);
      const int64_t bias = s.width == 2 ? 15 : s.width == 4 ? 127 : 1023;
      for (const Literal& l : *e)
        if (int_of(l) > bias + 1)
          fail("ldexp's exponent must be at most " + std::to_string(bias + 1) + " for " + scalar_name_of(s) +
                   " when it is constant, not " + std::to_string(int_of(l)),
               args[1].span, "here");
      break;
    }
    case MathFunction::Pack2x16float:
    case MathFunction::QuantizeToF16: {
      const auto e = const_leaves(args[0]);
      if (!e) break;
      for (const Literal& l : *e)
        if (float_lit(l) && !(std::fabs(l.f) <= 65504.0))
          fail("the argument of '" + fn + "' must be in the finite range of f16 when it is constant, not " + text_of(l),
               args[0].span, "here");
      break;
    }
    default: break;
  }
}

void Lowerer::check_const_rhs(Op op, const Operand& a, const Operand& b) {
  const auto r = const_leaves(b);
  if (!r) return;
  const Scalar ls = op_scalar(a);
  if ((op == Op::Div || op == Op::Mod) && ls.is_int()) {
    for (const Literal& l : *r)
      if (!float_lit(l) && int_of(l) == 0) fail(eval::division_by_zero(), b.span, "a constant zero");
  }
  if (op == Op::Shl || op == Op::Shr) {
    const int64_t bits = ls.is_abstract() ? 32 : int64_t(ls.width) * 8;
    for (const Literal& l : *r)
      if (!float_lit(l) && int_of(l) >= bits) fail(eval::shift_too_wide(unsigned(bits)), b.span, "a constant amount");
  }
}

void Lowerer::check_lane_arg(std::string_view fn, const Operand& a, bool must_be_const, int64_t limit,
                             const char* what) {
  const std::string f(fn);
  if (!a.is_const) {
    if (must_be_const)
      fail("the " + std::string(what) + " of '" + f + "' must be a const-expression", a.span, "not constant");
    return;
  }
  const auto v = const_leaves(a);
  if (!v || v->size() != 1 || float_lit((*v)[0])) return;  // the overload rules refuse it
  const int64_t k = int_of((*v)[0]);
  if (k < 0 || k >= limit)
    fail("the " + std::string(what) + " of '" + f + "' must be in 0.." + std::to_string(limit - 1) +
             (must_be_const ? "" : " when it is constant") + ", not " + std::to_string(k),
         a.span, "out of range");
}

bool Lowerer::takes_offset(std::string_view fn, const TypeInner& img) {
  const bool depth = img.image_class.kind == ImageClassKind::Depth;
  if (img.dim == ImageDim::D3)
    return !depth && (fn == "textureSample" || fn == "textureSampleBias" || fn == "textureSampleLevel" ||
                      fn == "textureSampleGrad");
  if (img.dim != ImageDim::D2) return false;
  if (fn == "textureSample" || fn == "textureSampleLevel" || fn == "textureGather") return true;
  if (fn == "textureSampleBias" || fn == "textureSampleGrad") return !depth;
  return depth && (fn == "textureSampleCompare" || fn == "textureSampleCompareLevel" || fn == "textureGatherCompare");
}

ExprH Lowerer::texture_offset(std::string_view fn, const TypeInner& img, const Operand& a) {
  const std::string f(fn);
  if (!takes_offset(fn, img)) fail("'" + f + "' takes no offset for " + texture_name(img), a.span, "here");
  if (!a.is_const) fail("the offset of '" + f + "' must be a const-expression", a.span, "not constant");
  const uint8_t n = img.dim == ImageDim::D3 ? 3 : 2;
  Value v = a.val;
  if (v.ty.kind == TypeKind::Vector && v.ty.scalar.kind == ScalarKind::AbstractInt)
    convert_leaves(v, Scalar::i32(), false, a.span);
  if (v.ty.kind != TypeKind::Vector || v.ty.size != n || v.ty.scalar != Scalar::i32())
    fail("the offset of '" + f + "' on " + texture_name(img) + " must be a vec" + std::to_string(n) + "<i32>, not " +
             vtype_name(a.val.ty),
         a.span, "here");
  const auto comps = flat(v);
  for (size_t i = 0; i < comps.size(); ++i)
    if (comps[i].i < -8 || comps[i].i > 7)
      fail("each component of the offset of '" + f + "' must be in -8..7, not " + std::to_string(comps[i].i), a.span,
           "out of range");
  return materialize(v, nullptr, a.span);
}

}  // namespace shader::wgsl::detail
