// Lowering: the arguments that WGSL constrains when they are const-expressions, and those it
// requires to be const-expressions. A constant known here is checked here even where the
// value it feeds is computed at run time, as every other WebGPU implementation refuses it.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

namespace {

// Tells check_lane_arg which literals to leave to overload resolution, abstract floats included.
bool float_lit(const Literal& l) {
  return l.kind == Literal::Kind::F16 || l.kind == Literal::Kind::F32 || l.kind == Literal::Kind::F64 ||
         l.kind == Literal::Kind::AbstractFloat;
}

}  // namespace

// The sampled and depth texture types, as messages about their sampling name them.
std::string texture_name(const TypeInner& t) {
  // The name is built from the dimension, then the array suffix, then the element type: an arrayed
  // D2 image of Sint gives texture_2d_array<i32>. Multisampled names are fixed to 2d and ignore
  // dim.
  std::string dim = t.dim == ImageDim::D1 ? "1d" : t.dim == ImageDim::D2 ? "2d" : t.dim == ImageDim::D3 ? "3d" : "cube";
  if (t.arrayed) dim += "_array";
  const ImageClass& c = t.image_class;
  if (c.kind == ImageClassKind::Depth) return c.multi ? "texture_depth_multisampled_2d" : "texture_depth_" + dim;
  const std::string k = c.sampled_kind == ScalarKind::Sint ? "i32" : c.sampled_kind == ScalarKind::Uint ? "u32" : "f32";
  if (c.kind == ImageClassKind::Storage) return "texture_storage_" + dim;
  return c.multi ? "texture_multisampled_2d<" + k + ">" : "texture_" + dim + "<" + k + ">";
}

// No value means the operand is computed at run time, which callers take as nothing to check. flat
// works on a copy, so the operand keeps its compact form.
std::optional<std::vector<Literal>> Lowerer::const_leaves(const Operand& o) {
  if (!o.is_const) return std::nullopt;
  return flat(o.val);
}

void Lowerer::check_const_math_args(MathFunction mf, const std::vector<Operand>& args, Span sp) {
  std::vector<std::optional<std::vector<Literal>>> leaves;
  std::vector<const std::vector<Literal>*> known;
  for (const Operand& a : args) leaves.push_back(const_leaves(a));
  // The pointers refer into leaves, so it must be complete first: a later push_back could move its
  // elements. A null entry marks an argument that is not constant.
  for (const auto& l : leaves) known.push_back(l ? &*l : nullptr);
  const eval::OperandError e = eval::math_operands(mf, args.empty() ? Scalar{} : op_scalar(args[0]), known);
  // A negative e.arg blames the call as a whole, so the error takes the span of the call instead
  // of one argument's.
  if (!e.message.empty()) fail(e.message, e.arg < 0 ? sp : args[size_t(e.arg)].span, "here");
}

// The left operand gives only its scalar type, so a bad constant on the right is refused even when
// the left side is a run-time value.
void Lowerer::check_const_rhs(Op op, const Operand& a, const Operand& b) {
  // Only these look at a constant right operand; the leaves are not gathered for the rest.
  if (op != Op::Div && op != Op::Mod && op != Op::Shl && op != Op::Shr) return;
  const auto r = const_leaves(b);
  if (!r) return;
  const std::string e = eval::right_operand(ir_binary(op), op_scalar(a), *r);
  if (!e.empty()) fail(e, b.span, op == Op::Shl || op == Op::Shr ? "a constant amount" : "a constant zero");
}

void Lowerer::check_lane_arg(std::string_view fn, const Operand& a, bool must_be_const, int64_t limit,
                             const char* what) {
  const std::string f(fn);
  // A run-time argument is an error only where the built-in demands a constant; otherwise there is
  // no value to compare with the limit.
  if (!a.is_const) {
    if (must_be_const)
      fail("the " + std::string(what) + " of '" + f + "' must be a const-expression", a.span, "not constant");
    return;
  }
  const auto v = const_leaves(a);
  if (!v || v->size() != 1 || float_lit((*v)[0])) return;  // the overload rules refuse it
  const std::string e = eval::lane_error(f, what, (*v)[0], limit, must_be_const);
  if (!e.empty()) fail(e, a.span, "out of range");
}

bool Lowerer::takes_offset(std::string_view fn, const TypeInner& img) {
  const bool depth = img.image_class.kind == ImageClassKind::Depth;
  // For 3D textures only the four plain sampling functions qualify, and none of them on a depth
  // texture.
  if (img.dim == ImageDim::D3)
    return !depth && (fn == "textureSample" || fn == "textureSampleBias" || fn == "textureSampleLevel" ||
                      fn == "textureSampleGrad");
  // Arrayed 2D textures pass, since arrayed is a separate flag; 1D and cube textures stop here.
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
  // The conversion works on a copy, so the type error below can still name the type the argument
  // was written with.
  Value v = a.val;
  // Only abstract integers adapt to i32. A vector of u32 or of any float keeps its type and is
  // refused by the next check.
  if (v.ty.kind == TypeKind::Vector && v.ty.scalar.kind == ScalarKind::AbstractInt)
    convert_leaves(v, Scalar::i32(), false, a.span);
  if (v.ty.kind != TypeKind::Vector || v.ty.size != n || v.ty.scalar != Scalar::i32())
    fail("the offset of '" + f + "' on " + texture_name(img) + " must be a vec" + std::to_string(n) + "<i32>, not " +
             vtype_name(a.val.ty),
         a.span, "here");
  const auto comps = flat(v);
  // Both bounds are allowed: vec2(-8, 7) passes and vec2(0, 8) fails. Reading the signed field is
  // right because the type check has already required i32.
  for (size_t i = 0; i < comps.size(); ++i)
    if (comps[i].i < -8 || comps[i].i > 7)
      fail("each component of the offset of '" + f + "' must be in -8..7, not " + std::to_string(comps[i].i), a.span,
           "out of range");
  return materialize(v, nullptr, a.span);
}

}  // namespace shader::wgsl::detail
