// The math built-ins' overloads, checked before folding or lowering so that constant and
// runtime calls refuse the same arguments; the texture built-ins' texture types.
#include "shader/wgsl/builtin_overloads.hpp"

namespace shader::wgsl {

using ir::MathFunction;
using ir::Scalar;
using ir::ScalarKind;
using ir::TypeKind;

namespace {

// These predicates look only at kind and scalar, so a vector of any size passes. The abstract
// kinds count as numeric here, because bool is the only scalar kind that numeric_sv turns away.
bool scalar_or_vector(const VType& t) { return t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector; }
bool float_sv(const VType& t) { return scalar_or_vector(t) && t.scalar.is_float(); }
bool numeric_sv(const VType& t) { return scalar_or_vector(t) && t.scalar.kind != ScalarKind::Bool; }
bool integer_sv(const VType& t) { return scalar_or_vector(t) && t.scalar.is_int(); }
bool float_vector(const VType& t) { return t.kind == TypeKind::Vector && t.scalar.is_float(); }
// The scalar must match exactly, so an abstract number that was not converted beforehand fails.
// The size is compared only for non-scalars, which lets scalar checks leave it at 0.
bool is(const VType& t, TypeKind k, Scalar s, uint8_t size = 0) {
  return t.kind == k && t.scalar == s && (k == TypeKind::Scalar || t.size == size);
}
// The element type of a scalar or vector, as a scalar.
VType element(const VType& t) {
  // Fields other than kind and scalar keep their defaults, so the result compares equal to the
  // type of a plain scalar operand.
  VType e;
  e.kind = TypeKind::Scalar;
  e.scalar = t.scalar;
  return e;
}

}  // namespace

// Gives the type of a parameter that does not depend on the other arguments; nullopt means it
// follows from them. The index matters only for ExtractBits and InsertBits, and it is not checked
// against the function's arity.
std::optional<Scalar> math_parameter_scalar(MathFunction f, size_t i) {
  using MF = MathFunction;
  switch (f) {
    case MF::Pack4x8snorm:
    case MF::Pack4x8unorm:
    case MF::Pack2x16snorm:
    case MF::Pack2x16unorm:
    case MF::Pack2x16float:
    case MF::QuantizeToF16: return Scalar::f32();
    case MF::Pack4xI8:
    case MF::Pack4xI8Clamp: return Scalar::i32();
    case MF::Pack4xU8:
    case MF::Pack4xU8Clamp:
    case MF::Unpack4x8snorm:
    case MF::Unpack4x8unorm:
    case MF::Unpack2x16snorm:
    case MF::Unpack2x16unorm:
    case MF::Unpack2x16float:
    case MF::Unpack4xI8:
    case MF::Unpack4xU8:
    case MF::Dot4I8Packed:
    case MF::Dot4U8Packed: return Scalar::u32();
    case MF::ExtractBits:
      // In extractBits(e, offset, count), e at index 0 chooses the overload, while indices 1 and 2
      // are u32 for each of them.
      if (i >= 1) return Scalar::u32();
      return std::nullopt;
    case MF::InsertBits:
      // insertBits(e, newbits, offset, count) has two arguments of the chosen type, so the fixed
      // u32 parameters start at index 2.
      if (i >= 2) return Scalar::u32();
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The caller must have checked the argument count against the arity, since cases read a[1], a[2]
// or a[3] without looking at n. Conversions must also be done, as types are compared exactly. The
// text returned is a string literal, so nobody frees it. Broad checks on kind come before checks
// for equal types, so the message names the first rule broken.
const char* math_overload_refusal(MathFunction f, const VType* a, size_t n) {
  using MF = MathFunction;
  auto all = [&](bool (*ok)(const VType&)) {
    for (size_t i = 0; i < n; ++i)
      if (!ok(a[i])) return false;
    return true;
  };
  // Compares the half-open range [from, to) with its first member, cut off at n. A range of one
  // argument passes trivially, which is why one-argument functions can share cases with longer
  // ones.
  auto one_type = [&](size_t from, size_t to) {
    for (size_t i = from; i < to && i < n; ++i)
      if (!(a[i] == a[from])) return false;
    return true;
  };
  const Scalar u32 = Scalar::u32();
  switch (f) {
    case MF::Abs:
    case MF::Min:
    case MF::Max:
    case MF::Clamp:
      if (!all(numeric_sv)) return "takes numeric scalars or vectors";
      // Scalars are not widened to vectors: clamp(v, 0.0, 1.0) with v a vec3<f32> is refused here,
      // since its types are vec3<f32>, f32 and f32.
      if (!one_type(0, n)) return "takes arguments of one type";
      return nullptr;
    case MF::Sign:
      // Only u32 is excluded by kind, so an abstract integer still passes and sign(-3) can be
      // folded.
      if (!all(numeric_sv) || a[0].scalar.kind == ScalarKind::Uint)
        return "takes signed integer or floating-point scalars or vectors";
      return nullptr;
    case MF::Saturate:
    case MF::Cos:
    case MF::Cosh:
    case MF::Sin:
    case MF::Sinh:
    case MF::Tan:
    case MF::Tanh:
    case MF::Acos:
    case MF::Asin:
    case MF::Atan:
    case MF::Atan2:
    case MF::Asinh:
    case MF::Acosh:
    case MF::Atanh:
    case MF::Radians:
    case MF::Degrees:
    case MF::Ceil:
    case MF::Floor:
    case MF::Round:
    case MF::Fract:
    case MF::Trunc:
    case MF::Modf:
    case MF::Frexp:
    case MF::Exp:
    case MF::Exp2:
    case MF::Log:
    case MF::Log2:
    case MF::Pow:
    case MF::Step:
    case MF::SmoothStep:
    case MF::Fma:
    case MF::Sqrt:
    case MF::InverseSqrt:
    case MF::Length:
    case MF::Distance:
      if (!all(float_sv)) return "takes floating-point scalars or vectors";
      // Scalars and vectors do not mix here either: smoothstep(0.0, 1.0, v) with a vector v is
      // refused.
      if (!one_type(0, n)) return "takes arguments of one type";
      return nullptr;
    case MF::Mix:
      if (!all(float_sv)) return "takes floating-point scalars or vectors";
      // The third argument may have the full type or just its element type: mix(vec3<f32>,
      // vec3<f32>, f32) passes, and math_call later widens that f32 to a vec3 for the IR. The
      // first two must always agree.
      if (!one_type(0, 2) || !(a[2] == a[0] || (a[0].kind == TypeKind::Vector && a[2] == element(a[0]))))
        return "takes arguments of one type, or two vectors and a scalar of their element type";
      return nullptr;
    case MF::Ldexp:
      if (!float_sv(a[0])) return "takes a floating-point scalar or vector first";
      // The exponent must have the first argument's shape, so a vec3<f32> needs a vec3<i32>. An
      // abstract integer is accepted too, because math_call leaves the exponent abstract when the
      // first argument is abstract.
      if (!scalar_or_vector(a[1]) || a[1].kind != a[0].kind || a[1].size != a[0].size ||
          (a[1].scalar != Scalar::i32() && a[1].scalar.kind != ScalarKind::AbstractInt))
        return "takes an i32 exponent, or a vector of i32 of the first argument's size";
      return nullptr;
    case MF::Dot:
      // Testing a[0] alone for a vector is enough, as the next check makes the second argument's
      // type equal to it.
      if (!all(numeric_sv) || a[0].kind != TypeKind::Vector) return "takes two numeric vectors";
      if (!one_type(0, n)) return "takes two vectors of one type";
      return nullptr;
    case MF::Cross:
      if (!all(float_vector) || a[0].size != 3 || !one_type(0, n)) return "takes two floating-point vec3 of one type";
      return nullptr;
    case MF::Normalize:
    case MF::FaceForward:
    case MF::Reflect:
      if (!all(float_vector)) return "takes floating-point vectors";
      if (!one_type(0, n)) return "takes vectors of one type";
      return nullptr;
    case MF::Refract:
      // The ratio follows the vectors' element type, so vectors of f16 need an f16 ratio and an
      // f32 one is refused.
      if (!float_vector(a[0]) || !(a[1] == a[0]) || !(a[2] == element(a[0])))
        return "takes two floating-point vectors of one type and a scalar of their element type";
      return nullptr;
    case MF::Transpose:
      if (a[0].kind != TypeKind::Matrix) return "takes a matrix";
      return nullptr;
    case MF::Determinant:
      // For a matrix, size and rows are its two dimensions; a determinant exists only when they
      // are equal.
      if (a[0].kind != TypeKind::Matrix || a[0].size != a[0].rows) return "takes a square matrix";
      return nullptr;
    case MF::QuantizeToF16:
      if (!scalar_or_vector(a[0]) || a[0].scalar != Scalar::f32()) return "takes an f32 scalar or vector";
      return nullptr;
    case MF::CountTrailingZeros:
    case MF::CountLeadingZeros:
    case MF::CountOneBits:
    case MF::ReverseBits:
    case MF::FirstTrailingBit:
    case MF::FirstLeadingBit:
      if (!integer_sv(a[0])) return "takes an integer scalar or vector";
      return nullptr;
    case MF::ExtractBits:
      // The offset and count must be single u32 values even when the first argument is a vector.
      // Abstract literals satisfy this because math_call converts them using
      // math_parameter_scalar.
      if (!integer_sv(a[0]) || !is(a[1], TypeKind::Scalar, u32) || !is(a[2], TypeKind::Scalar, u32))
        return "takes an integer scalar or vector, then a u32 offset and a u32 count";
      return nullptr;
    case MF::InsertBits:
      if (!integer_sv(a[0]) || !(a[1] == a[0]) || !is(a[2], TypeKind::Scalar, u32) || !is(a[3], TypeKind::Scalar, u32))
        return "takes two integer scalars or vectors of one type, then a u32 offset and a u32 count";
      return nullptr;
    case MF::Pack4x8snorm:
    case MF::Pack4x8unorm:
      // Both the element type and the size must match, so a vec4<f16> and a vec3<f32> are refused
      // alike.
      if (!is(a[0], TypeKind::Vector, Scalar::f32(), 4)) return "takes a vec4<f32>";
      return nullptr;
    case MF::Pack2x16snorm:
    case MF::Pack2x16unorm:
    case MF::Pack2x16float:
      if (!is(a[0], TypeKind::Vector, Scalar::f32(), 2)) return "takes a vec2<f32>";
      return nullptr;
    case MF::Pack4xI8:
    case MF::Pack4xI8Clamp:
      if (!is(a[0], TypeKind::Vector, Scalar::i32(), 4)) return "takes a vec4<i32>";
      return nullptr;
    case MF::Pack4xU8:
    case MF::Pack4xU8Clamp:
      if (!is(a[0], TypeKind::Vector, u32, 4)) return "takes a vec4<u32>";
      return nullptr;
    case MF::Unpack4x8snorm:
    case MF::Unpack4x8unorm:
    case MF::Unpack2x16snorm:
    case MF::Unpack2x16unorm:
    case MF::Unpack2x16float:
    case MF::Unpack4xI8:
    case MF::Unpack4xU8:
      if (!is(a[0], TypeKind::Scalar, u32)) return "takes a u32";
      return nullptr;
    case MF::Dot4I8Packed:
    case MF::Dot4U8Packed:
      if (!is(a[0], TypeKind::Scalar, u32) || !is(a[1], TypeKind::Scalar, u32)) return "takes two u32";
      return nullptr;
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new function here. Whatever leaves the switch is refused rather than accepted.
    case MF::Count: break;
  }
  return "is not a math built-in";
}

// Reduces an image type to the one shape that the overload table is indexed by. The class is
// tested before the dimension: storage first, then multisampled, so the final switch sees only
// single-sampled sampled or depth textures.
TextureShape texture_shape(const ir::TypeInner& t) {
  using ir::ImageClassKind;
  using ir::ImageDim;
  using S = TextureShape;
  const ir::ImageClass& c = t.image_class;
  if (c.kind == ImageClassKind::Storage) {
    if (t.dim == ImageDim::D1) return S::Storage1d;
    if (t.dim == ImageDim::D3) return S::Storage3d;
    return t.arrayed ? S::Storage2dArray : S::Storage2d;
  }
  const bool depth = c.kind == ImageClassKind::Depth;
  // Multisampled textures are mapped without reading the dimension or the arrayed flag.
  if (c.multi) return depth ? S::DepthMultisampled2d : S::Multisampled2d;
  switch (t.dim) {
    case ImageDim::D1: return S::D1;
    case ImageDim::D2:
      if (depth) return t.arrayed ? S::Depth2dArray : S::Depth2d;
      return t.arrayed ? S::D2Array : S::D2;
    case ImageDim::D3: return S::D3;
    case ImageDim::Cube:
      if (depth) return t.arrayed ? S::DepthCubeArray : S::DepthCube;
      return t.arrayed ? S::CubeArray : S::Cube;
  }
  return S::D2;
}

namespace {

using Shapes = uint32_t;
// Each shape is one bit at its enumerator's value, for example D2 is 1 and gives the mask 2. The
// 17 shapes fit in 32 bits; growing the enum past 32 would need a wider Shapes.
constexpr Shapes bit(TextureShape s) { return Shapes(1) << unsigned(s); }
template <class... S>
constexpr Shapes shapes(S... s) {
  // A fold over | has no value for an empty pack, so a call needs at least one shape.
  return (bit(s) | ...);
}
using S = TextureShape;
// Multisampled shapes are absent from both level sets, so built-ins that use these sets refuse
// them.
constexpr Shapes kSampledLevels = shapes(S::D1, S::D2, S::D2Array, S::D3, S::Cube, S::CubeArray);
constexpr Shapes kDepthLevels = shapes(S::Depth2d, S::Depth2dArray, S::DepthCube, S::DepthCubeArray);
constexpr Shapes kStorage = shapes(S::Storage1d, S::Storage2d, S::Storage2dArray, S::Storage3d);
// Count must stay last in the enum: with the value 17 it makes this mask the low 17 bits.
constexpr Shapes kAll = (Shapes(1) << unsigned(S::Count)) - 1;

struct TextureOverloads {
  std::string_view name;
  // Separates the two textureDimensions rows; it is false in the rows of the other built-ins.
  bool with_level;
  Shapes takes;
  // Whether its sampled textures must have f32 texels (filtered sampling).
  bool float_texels;
};
// Each built-in by the texture types its overloads take.
constexpr TextureOverloads kTextureOverloads[] = {
    {"textureDimensions", false, kAll, false},
    {"textureDimensions", true, kSampledLevels | kDepthLevels, false},
    {"textureGather", false, shapes(S::D2, S::D2Array, S::Cube, S::CubeArray) | kDepthLevels, false},
    {"textureGatherCompare", false, kDepthLevels, false},
    {"textureLoad", false,
     shapes(S::D1, S::D2, S::D2Array, S::D3, S::Multisampled2d, S::Depth2d, S::Depth2dArray, S::DepthMultisampled2d,
            S::External) |
         kStorage,
     false},
    {"textureNumLayers", false, shapes(S::D2Array, S::CubeArray, S::Depth2dArray, S::DepthCubeArray, S::Storage2dArray),
     false},
    {"textureNumLevels", false, kSampledLevels | kDepthLevels, false},
    {"textureNumSamples", false, shapes(S::Multisampled2d, S::DepthMultisampled2d), false},
    {"textureSample", false, kSampledLevels | kDepthLevels, true},
    {"textureSampleBias", false, shapes(S::D2, S::D2Array, S::D3, S::Cube, S::CubeArray), true},
    {"textureSampleCompare", false, kDepthLevels, false},
    {"textureSampleCompareLevel", false, kDepthLevels, false},
    {"textureSampleGrad", false, shapes(S::D2, S::D2Array, S::D3, S::Cube, S::CubeArray), true},
    {"textureSampleLevel", false, kSampledLevels | kDepthLevels, true},
    {"textureSampleBaseClampToEdge", false, shapes(S::D2, S::External), true},
    {"textureStore", false, kStorage, false},
};

}  // namespace

bool texture_overload_takes(std::string_view name, bool with_level, TextureShape shape, ScalarKind sampled) {
  // The first row matching both name and with_level decides, so a second row with the same pair
  // would never be reached.
  for (const TextureOverloads& o : kTextureOverloads) {
    if (o.name != name || o.with_level != with_level) continue;
    if (!(o.takes & bit(shape))) return false;
    // This relies on the enum's order, with sampled shapes first and Multisampled2d the last of
    // them. Depth, external and storage shapes thus skip the texel test. A texture_2d<u32> is
    // refused for textureSample, whose row asks for float texels, but accepted for textureLoad.
    const bool sampled_shape = shape <= S::Multisampled2d;
    return !(o.float_texels && sampled_shape && sampled != ScalarKind::Float);
  }
  // Also reached when with_level is set for a name other than textureDimensions.
  return false;
}

}  // namespace shader::wgsl
