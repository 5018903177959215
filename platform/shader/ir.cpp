/*
 * Turns the IR's enums and types into names, arities, hashes and memory layouts. The name tables
 * are subscripted by enum value to get a name and searched to get a value back, so their order is
 * part of the contract with the enums in ir.hpp. Layouts come from one set of rules, layout_from,
 * which asks a callback for the layouts of nested types; the two layout_of overloads supply that
 * callback from a type arena and so recurse through it. The functions keep no mutable state
 * between calls: the statics are built on first use and then only read.
 */
#include "shader/ir.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "quorvel_utils/format.hpp"

namespace shader {

// Ends the process through abort, so nothing is unwound and callers need no path for a return. The
// message goes through "%s", which keeps a percent sign in it literal.
void fatal(const char* message) {
  std::fprintf(stderr, "shader: %s\n", message);
  std::abort();
}

std::string Span::debug_format() const {
  return quorvel_utils::DebugStruct("Span")
      .field("start", quorvel_utils::debug_text(start))
      .field("end", quorvel_utils::debug_text(end))
      .finish();
}

}  // namespace shader

namespace shader::ir {

namespace {
// Subscripted by StorageFormat, so an entry's position is its enum value: "r8snorm" is at 1. The
// six 16-bit normalised formats must stay last, because storage_format_is_16bit_norm tests for
// them by range.
const char* const kFormatNames[] = {
    "r8unorm",    "r8snorm",     "r8uint",       "r8sint",        "r16uint",    "r16sint",     "r16float",
    "rg8unorm",   "rg8snorm",    "rg8uint",      "rg8sint",       "r32uint",    "r32sint",     "r32float",
    "rg16uint",   "rg16sint",    "rg16float",    "rgba8unorm",    "rgba8snorm", "rgba8uint",   "rgba8sint",
    "bgra8unorm", "rgb10a2uint", "rgb10a2unorm", "rg11b10ufloat", "rg32uint",   "rg32sint",    "rg32float",
    "rgba16uint", "rgba16sint",  "rgba16float",  "rgba32uint",    "rgba32sint", "rgba32float", "r16unorm",
    "r16snorm",   "rg16unorm",   "rg16snorm",    "rgba16unorm",   "rgba16snorm"};
// Catches a missing or extra entry. Two swapped names still pass, so the order has to be checked
// by hand.
static_assert(sizeof(kFormatNames) / sizeof(kFormatNames[0]) == size_t(StorageFormat::Count));

// builtin_name subscripts this without a bounds check and builtin_from_name casts the found
// position back, so each BuiltIn value needs its name at its own position.
const char* const kBuiltinNames[] = {"position",
                                     "view_index",
                                     "base_instance",
                                     "base_vertex",
                                     "clip_distances",
                                     "cull_distance",
                                     "instance_index",
                                     "point_size",
                                     "vertex_index",
                                     "draw_index",
                                     "frag_depth",
                                     "point_coord",
                                     "front_facing",
                                     "primitive_index",
                                     "sample_index",
                                     "sample_mask",
                                     "global_invocation_id",
                                     "local_invocation_id",
                                     "local_invocation_index",
                                     "workgroup_id",
                                     "workgroup_size",
                                     "num_workgroups",
                                     "num_subgroups",
                                     "subgroup_id",
                                     "subgroup_size",
                                     "subgroup_invocation_id"};

struct MathInfo {
  const char* name;
  int arity;
};
// Indexed by MathFunction. The arity is the number of arguments in the WGSL call: modf and frexp
// take 1, since both parts of their result come back in a struct instead of through a pointer
// argument.
const MathInfo kMath[] = {{"abs", 1},
                          {"min", 2},
                          {"max", 2},
                          {"clamp", 3},
                          {"saturate", 1},
                          {"cos", 1},
                          {"cosh", 1},
                          {"sin", 1},
                          {"sinh", 1},
                          {"tan", 1},
                          {"tanh", 1},
                          {"acos", 1},
                          {"asin", 1},
                          {"atan", 1},
                          {"atan2", 2},
                          {"asinh", 1},
                          {"acosh", 1},
                          {"atanh", 1},
                          {"radians", 1},
                          {"degrees", 1},
                          {"ceil", 1},
                          {"floor", 1},
                          {"round", 1},
                          {"fract", 1},
                          {"trunc", 1},
                          {"modf", 1},
                          {"frexp", 1},
                          {"ldexp", 2},
                          {"exp", 1},
                          {"exp2", 1},
                          {"log", 1},
                          {"log2", 1},
                          {"pow", 2},
                          {"dot", 2},
                          {"dot4I8Packed", 2},
                          {"dot4U8Packed", 2},
                          {"cross", 2},
                          {"distance", 2},
                          {"length", 1},
                          {"normalize", 1},
                          {"faceForward", 3},
                          {"reflect", 2},
                          {"refract", 3},
                          {"sign", 1},
                          {"fma", 3},
                          {"mix", 3},
                          {"step", 2},
                          {"smoothstep", 3},
                          {"sqrt", 1},
                          {"inverseSqrt", 1},
                          {"transpose", 1},
                          {"determinant", 1},
                          {"quantizeToF16", 1},
                          {"countTrailingZeros", 1},
                          {"countLeadingZeros", 1},
                          {"countOneBits", 1},
                          {"reverseBits", 1},
                          {"extractBits", 3},
                          {"insertBits", 4},
                          {"firstTrailingBit", 1},
                          {"firstLeadingBit", 1},
                          {"pack4x8snorm", 1},
                          {"pack4x8unorm", 1},
                          {"pack2x16snorm", 1},
                          {"pack2x16unorm", 1},
                          {"pack2x16float", 1},
                          {"pack4xI8", 1},
                          {"pack4xU8", 1},
                          {"pack4xI8Clamp", 1},
                          {"pack4xU8Clamp", 1},
                          {"unpack4x8snorm", 1},
                          {"unpack4x8unorm", 1},
                          {"unpack2x16snorm", 1},
                          {"unpack2x16unorm", 1},
                          {"unpack2x16float", 1},
                          {"unpack4xI8", 1},
                          {"unpack4xU8", 1}};
static_assert(sizeof(kMath) / sizeof(kMath[0]) == size_t(MathFunction::Count));

// Folds v into h. The shifted copies of h make the result depend on the order of the calls, and
// the added constant makes a zero field count too: with h and v both 0, h still becomes nonzero.
inline void mix(size_t& h, size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
}  // namespace

// f must be a real format: StorageFormat::Count would read past the table.
const char* storage_format_name(StorageFormat f) { return kFormatNames[size_t(f)]; }
// The match is exact and case-sensitive, and an unknown name gives nullopt, which leaves the error
// to the caller.
std::optional<StorageFormat> storage_format_from_name(std::string_view s) {
  for (size_t i = 0; i < size_t(StorageFormat::Count); ++i)
    if (s == kFormatNames[i]) return StorageFormat(i);
  return std::nullopt;
}
// The kind of scalar a shader sees for a texel, not how it is stored: the unorm and snorm formats
// read as floats, so they share the default with the true float formats. A new integer format has
// to be listed here, or it will silently count as Float.
ScalarKind storage_format_kind(StorageFormat f) {
  switch (f) {
    case StorageFormat::R8Uint:
    case StorageFormat::R16Uint:
    case StorageFormat::Rg8Uint:
    case StorageFormat::R32Uint:
    case StorageFormat::Rg16Uint:
    case StorageFormat::Rgba8Uint:
    case StorageFormat::Rgb10a2Uint:
    case StorageFormat::Rg32Uint:
    case StorageFormat::Rgba16Uint:
    case StorageFormat::Rgba32Uint: return ScalarKind::Uint;
    case StorageFormat::R8Sint:
    case StorageFormat::R16Sint:
    case StorageFormat::Rg8Sint:
    case StorageFormat::R32Sint:
    case StorageFormat::Rg16Sint:
    case StorageFormat::Rgba8Sint:
    case StorageFormat::Rg32Sint:
    case StorageFormat::Rgba16Sint:
    case StorageFormat::Rgba32Sint: return ScalarKind::Sint;
    default: return ScalarKind::Float;
  }
}
// Relies on the enum's order: r16unorm is at 34 and the five formats after it, up to rgba16snorm
// at 39, are the rest of the group. A format of another sort added at the end would be taken for
// one of them.
bool storage_format_is_16bit_norm(StorageFormat f) { return f >= StorageFormat::R16Unorm; }

const char* builtin_name(BuiltIn b) { return kBuiltinNames[size_t(b)]; }

const char* address_space_name(AddressSpace s) {
  switch (s) {
    case AddressSpace::Function: return "function";
    case AddressSpace::Private: return "private";
    case AddressSpace::WorkGroup: return "workgroup";
    case AddressSpace::Uniform: return "uniform";
    case AddressSpace::Storage: return "storage";
    case AddressSpace::PushConstant: return "push_constant";
    // Leaves the switch for the shared return below, which also gives a value outside the enum a
    // name. With no default label, compilers can warn when a new address space is not handled.
    case AddressSpace::Handle: break;
  }
  return "handle";
}
std::optional<BuiltIn> builtin_from_name(std::string_view s) {
  for (size_t i = 0; i < sizeof(kBuiltinNames) / sizeof(kBuiltinNames[0]); ++i)
    if (s == kBuiltinNames[i]) return BuiltIn(i);
  return std::nullopt;
}

const char* math_function_name(MathFunction f) { return kMath[size_t(f)].name; }
std::optional<MathFunction> math_function_from_name(std::string_view s) {
  // Every call the lowerer sees asks, so the names are hashed once.
  static const std::unordered_map<std::string_view, MathFunction> by_name = [] {
    // The keys are views of the string literals in kMath, which live as long as the program, so
    // the map owns no text and a lookup by string_view allocates nothing.
    std::unordered_map<std::string_view, MathFunction> m;
    for (size_t i = 0; i < size_t(MathFunction::Count); ++i) m.emplace(kMath[i].name, MathFunction(i));
    return m;
  }();
  auto it = by_name.find(s);
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}
int math_function_arity(MathFunction f) { return kMath[size_t(f)].arity; }

namespace {
// kind() is the payload's index, so the alternatives must follow ExprKind.
template <ExprKind K, class T>
constexpr bool payload_is = std::is_same_v<unboxed_t<std::variant_alternative_t<size_t(K), Expression::Payload>>, T>;
// Only the pairs listed are compared, so a new ExprKind needs its own entry here to be covered.
// Comparing through unboxed_t lets the check name the plain payload type.
static_assert(payload_is<ExprKind::Literal, expr::Literal> && payload_is<ExprKind::Constant, expr::Constant> &&
              payload_is<ExprKind::Override, expr::Override> && payload_is<ExprKind::ZeroValue, expr::ZeroValue> &&
              payload_is<ExprKind::Compose, expr::Compose> && payload_is<ExprKind::Access, expr::Access> &&
              payload_is<ExprKind::AccessIndex, expr::AccessIndex> && payload_is<ExprKind::Splat, expr::Splat> &&
              payload_is<ExprKind::Swizzle, expr::Swizzle> &&
              payload_is<ExprKind::FunctionArgument, expr::FunctionArgument> &&
              payload_is<ExprKind::GlobalVariable, expr::GlobalVariable> &&
              payload_is<ExprKind::LocalVariable, expr::LocalVariable> && payload_is<ExprKind::Load, expr::Load> &&
              payload_is<ExprKind::ImageSample, expr::ImageSample> &&
              payload_is<ExprKind::ImageLoad, expr::ImageLoad> && payload_is<ExprKind::ImageQuery, expr::ImageQuery> &&
              payload_is<ExprKind::Unary, expr::Unary> && payload_is<ExprKind::Binary, expr::Binary> &&
              payload_is<ExprKind::Select, expr::Select> && payload_is<ExprKind::Derivative, expr::Derivative> &&
              payload_is<ExprKind::Relational, expr::Relational> && payload_is<ExprKind::Math, expr::Math> &&
              payload_is<ExprKind::As, expr::As> && payload_is<ExprKind::CallResult, expr::CallResult> &&
              payload_is<ExprKind::AtomicResult, expr::AtomicResult> &&
              payload_is<ExprKind::WorkGroupUniformLoadResult, expr::WorkGroupUniformLoadResult> &&
              payload_is<ExprKind::ArrayLength, expr::ArrayLength> &&
              payload_is<ExprKind::RayQueryProceedResult, expr::RayQueryProceedResult> &&
              payload_is<ExprKind::RayQueryGetIntersection, expr::RayQueryGetIntersection> &&
              payload_is<ExprKind::SubgroupBallotResult, expr::SubgroupBallotResult> &&
              payload_is<ExprKind::SubgroupOperationResult, expr::SubgroupOperationResult>);
}  // namespace

bool is_pre_emitted(ExprKind k) { return is_pre_emitted_kind(k); }

Scalar Literal::scalar() const {
  switch (kind) {
    case Kind::F64: return Scalar::f64();
    case Kind::F32: return Scalar::f32();
    case Kind::F16: return Scalar::f16();
    case Kind::U32: return Scalar::u32();
    case Kind::I32: return Scalar::i32();
    case Kind::U64: return Scalar::u64();
    case Kind::I64: return Scalar::i64();
    case Kind::Bool: return Scalar::boolean();
    case Kind::AbstractInt: return Scalar::abstract_int();
    case Kind::AbstractFloat: return Scalar::abstract_float();
  }
  // Reached only for a kind outside the enum; it gives the function a value on that path too.
  return Scalar::i32();
}

// One shared empty value, so a caller can be given a reference even when there are no parts. Being
// a local static, it is built on first use and does not depend on the initialisation order of
// other files.
const CompoundParts& empty_compound_parts() {
  static const CompoundParts empty;
  return empty;
}

// body and spans run in parallel: spans[i] is the source of body[i]. Statements added or removed
// elsewhere must change both vectors alike, or later errors point at the wrong source.
void Block::push(Statement s, Span span) {
  // Most blocks hold a handful of statements: one allocation each, not three.
  if (body.capacity() == 0) {
    // Runs on the first push only, so a block that stays empty allocates nothing; from the fifth
    // statement on, the vectors grow as usual.
    body.reserve(4);
    spans.reserve(4);
  }
  body.push_back(std::move(s));
  spans.push_back(span);
}

// Types that compare equal must hash alike, so a field may be mixed in only if equality compares
// it as well. The reverse is not needed: array_size is left out, and arrays that differ only there
// merely collide. Nested types enter by handle, not by content, so there is no recursion and
// hashes are comparable only between types of the same arena.
size_t hash_value(const Type& t) {
  size_t h = t.name ? std::hash<std::string>()(*t.name) : 1;
  const TypeInner& i = t.inner;
  mix(h, size_t(i.kind));
  // Small fields are packed side by side to save a mix: a kind of 2 with a width of 4 gives 0x204.
  // The low field must stay below 256 to keep clear of the one above.
  mix(h, size_t(i.scalar.kind) << 8 | i.scalar.width);
  mix(h, size_t(i.size) << 8 | i.rows);
  mix(h, i.base.value);
  mix(h, size_t(i.space) << 8 | i.access);
  mix(h, i.count);
  mix(h, i.stride);
  mix(h, i.span);
  // Members are mixed in declaration order, so the same members in another order give a different
  // hash in general.
  for (const auto& m : i.members) {
    mix(h, m.ty.value);
    mix(h, m.offset);
    if (m.name) mix(h, std::hash<std::string>()(*m.name));
  }
  mix(h, size_t(i.dim) << 8 | i.arrayed);
  // Three fields share one value: access in the low byte, format above it (its 40 values fit in 8
  // bits) and the class kind from bit 16.
  mix(h, size_t(i.image_class.kind) << 16 | size_t(i.image_class.format) << 8 | i.image_class.access);
  mix(h, i.comparison);
  return h;
}

// Here count is not a number of elements but the index of the global expression that will give it.
// The name is found only when that expression is itself a named override: for array<f32, n> the
// result is "n", while a count of n * 2 is a binary expression and gets the general wording. The
// contains checks let an index outside either arena end there as well.
std::string pending_count_name(const Module& m, uint32_t count) {
  const ExprH h{count};
  if (m.global_expressions.contains(h))
    if (const auto* o = m.global_expressions[h].get_if<expr::Override>(); o && m.overrides.contains(o->override_))
      if (const auto& name = m.overrides[o->override_].name) return *name;
  return "an override-expression";
}

Layout layout_of(const UniqueArena<Type>& types, TypeH ty) { return layout_of(types, types[ty].inner); }

// The lambda borrows the arena only for this call. Each nested handle comes back through the
// overload above, so the recursion ends only if no type contains itself.
Layout layout_of(const UniqueArena<Type>& types, const TypeInner& t) {
  return layout_from(t, [&](TypeH h) { return layout_of(types, h); });
}

// Gives the size and then the alignment in bytes, by WGSL's layout rules. child is called only for
// an array's element and a struct's members, so the rules themselves need no arena.
Layout layout_from(const TypeInner& t, const std::function<Layout(TypeH)>& child) {
  switch (t.kind) {
    case TypeKind::Scalar:
    case TypeKind::Atomic: {
      // A bool takes 4 bytes here whatever width its scalar records; vectors of bool follow the
      // same rule.
      uint32_t w = t.scalar.kind == ScalarKind::Bool ? 4 : t.scalar.width;
      return {w, w};
    }
    case TypeKind::Vector: {
      uint32_t w = t.scalar.kind == ScalarKind::Bool ? 4 : t.scalar.width;
      // Three components align like four but keep their own size: vec3<f32> has size 12 and
      // alignment 16, so a following f32 can sit at offset 12. A vec2<f32> has 8 for both.
      uint32_t align = (t.size == 2 ? 2 : 4) * w;
      return {t.size * w, align};
    }
    case TypeKind::Matrix: {
      uint32_t w = t.scalar.width;
      uint32_t align = (t.rows == 2 ? 2 : 4) * w;
      // A matrix is laid out as t.size columns of t.rows components, each padded to the column's
      // alignment: mat3x3<f32> has 12-byte columns rounded up to 16, so its size is 48, while
      // mat4x2<f32> needs no padding and takes 4 * 8 = 32.
      uint32_t col = round_up(align, t.rows * w);
      return {t.size * col, align};
    }
    case TypeKind::Array: {
      Layout e = child(t.base);
      // An array whose length is not a constant counts as one element, so its size is a minimum
      // and not the final extent. The stride stored in the type is used, not the element's size,
      // because it includes padding: four vec3<f32> at a stride of 16 take 64 bytes, not 48.
      uint32_t n = t.array_size == ArraySizeKind::Constant ? t.count : 1;
      return {n * t.stride, e.align};
    }
    case TypeKind::Struct: {
      uint32_t align = 1;
      // An explicit member alignment can only raise the result: an f32 and a vec3<f32> give 16,
      // and a member marked 32 makes it 32. Only the alignment is worked out here; the size is the
      // span already stored in the type, so code that moves members must update the span itself.
      for (const auto& m : t.members) {
        Layout l = child(m.ty);
        align = std::max({align, l.align, m.align});
      }
      return {t.span, align};
    }
    // The remaining kinds take up no bytes in a buffer; an alignment of 1 leaves the maximum of an
    // enclosing struct unchanged.
    default: return {0, 1};
  }
}

}  // namespace shader::ir
