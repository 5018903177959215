// The shader translator's in-memory module: typed arenas of items addressed by handles,
// one span per item, a type arena that keeps each distinct type once.
#pragma once

#include <cstddef>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace shader {

// Ends the program on a broken internal precondition (a handle outside its arena).
[[noreturn]] void fatal(const char* message);

// Byte range in the parsed text; (0, 0) is no span. Upper bits are left to callers.
struct Span {
  uint32_t start = 0;
  uint32_t end = 0;
  bool is_none() const { return start == 0 && end == 0; }
  bool operator==(const Span&) const = default;
  std::string debug_format() const;
  static Span join(Span a, Span b) {
    if (a.is_none()) return b;
    if (b.is_none()) return a;
    return Span{a.start < b.start ? a.start : b.start, a.end > b.end ? a.end : b.end};
  }
};

// Index + 1 into an arena of T; 0 means "no handle".
template <class T>
struct Handle {
  uint32_t value = 0;
  static Handle from_index(size_t i) { return Handle{static_cast<uint32_t>(i + 1)}; }
  size_t index() const { return value - 1; }
  bool valid() const { return value != 0; }
  explicit operator bool() const { return value != 0; }
  bool operator==(const Handle&) const = default;
  auto operator<=>(const Handle&) const = default;
};

template <class T>
class Arena {
 public:
  Handle<T> append(T item, Span span) {
    if (items_.size() >= 0xFFFFFFFFu) fatal("arena is full");
    items_.push_back(std::move(item));
    spans_.push_back(span);
    return Handle<T>::from_index(items_.size() - 1);
  }
  // Builds the item in place from `args`.
  template <class... A>
  Handle<T> emplace(Span span, A&&... args) {
    if (items_.size() >= 0xFFFFFFFFu) fatal("arena is full");
    items_.emplace_back(std::forward<A>(args)...);
    spans_.push_back(span);
    return Handle<T>::from_index(items_.size() - 1);
  }
  const T& operator[](Handle<T> h) const { return items_[check(h)]; }
  T& operator[](Handle<T> h) { return items_[check(h)]; }
  const T& get(Handle<T> h) const { return items_[check(h)]; }
  T& get_mut(Handle<T> h) { return items_[check(h)]; }
  Span span(Handle<T> h) const { return spans_[check(h)]; }
  void set_span(Handle<T> h, Span s) { spans_[check(h)] = s; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void reserve(size_t n) {
    items_.reserve(n);
    spans_.reserve(n);
  }
  bool contains(Handle<T> h) const { return h.value != 0 && h.value <= items_.size(); }
  Handle<T> handle_at(size_t i) const { return Handle<T>::from_index(i); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  const std::vector<T>& items() const { return items_; }
  // The items in storage of exactly their size; this arena keeps its room, now empty, for
  // reuse as scratch.
  Arena take_exact() {
    Arena out;
    out.items_.reserve(items_.size());
    for (T& item : items_) out.items_.push_back(std::move(item));
    out.spans_.assign(spans_.begin(), spans_.end());
    items_.clear();
    spans_.clear();
    return out;
  }
  // The same with the items in the order `order` lists their indices, each once.
  Arena take_exact(const std::vector<uint32_t>& order) {
    Arena out;
    out.items_.reserve(order.size());
    out.spans_.reserve(order.size());
    for (uint32_t i : order) {
      out.items_.push_back(std::move(items_[i]));
      out.spans_.push_back(spans_[i]);
    }
    items_.clear();
    spans_.clear();
    return out;
  }
  // Drops items from index n on (used when lowering rolls back speculative expressions).
  void truncate(size_t n) {
    items_.resize(n);
    spans_.resize(n);
  }
  bool operator==(const Arena& o) const { return items_ == o.items_; }

 private:
  size_t check(Handle<T> h) const {
    if (h.value == 0 || h.value > items_.size()) fatal("handle outside its arena");
    return h.value - 1;
  }
  std::vector<T> items_;
  std::vector<Span> spans_;
};

// Keeps each distinct value once: inserting an equal value returns the first handle and
// keeps the first span. T must provide hash_value(const T&).
template <class T>
class UniqueArena {
 public:
  Handle<T> insert(T item, Span span) {
    size_t h = hash_value(item);
    auto range = index_.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
      if (items_[it->second] == item) return Handle<T>::from_index(it->second);
    items_.push_back(std::move(item));
    spans_.push_back(span);
    index_.emplace(h, items_.size() - 1);
    return Handle<T>::from_index(items_.size() - 1);
  }
  std::optional<Handle<T>> find(const T& item) const {
    auto range = index_.equal_range(hash_value(item));
    for (auto it = range.first; it != range.second; ++it)
      if (items_[it->second] == item) return Handle<T>::from_index(it->second);
    return std::nullopt;
  }
  // Changes an item in place, keeping its handle; the result must still differ from every
  // other item.
  template <class F>
  void modify(Handle<T> h, F&& change) {
    const size_t i = check(h);
    auto range = index_.equal_range(hash_value(items_[i]));
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == i) {
        index_.erase(it);
        break;
      }
    change(items_[i]);
    if (find(items_[i])) fatal("a modified item equals another");
    index_.emplace(hash_value(items_[i]), i);
  }
  const T& operator[](Handle<T> h) const { return items_[check(h)]; }
  const T& get(Handle<T> h) const { return items_[check(h)]; }
  Span span(Handle<T> h) const { return spans_[check(h)]; }
  size_t size() const { return items_.size(); }
  bool contains(Handle<T> h) const { return h.value != 0 && h.value <= items_.size(); }
  Handle<T> handle_at(size_t i) const { return Handle<T>::from_index(i); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  const std::vector<T>& items() const { return items_; }
  bool operator==(const UniqueArena& o) const { return items_ == o.items_; }

 private:
  size_t check(Handle<T> h) const {
    if (h.value == 0 || h.value > items_.size()) fatal("handle outside its arena");
    return h.value - 1;
  }
  std::vector<T> items_;
  std::vector<Span> spans_;
  std::unordered_multimap<size_t, size_t> index_;
};

}  // namespace shader

template <class T>
struct std::hash<shader::Handle<T>> {
  size_t operator()(shader::Handle<T> h) const noexcept { return std::hash<uint32_t>()(h.value); }
};

namespace shader::ir {

struct Type;
struct Expression;
struct Constant;
struct Override;
struct GlobalVariable;
struct LocalVariable;
struct Function;

using TypeH = Handle<Type>;
using ExprH = Handle<Expression>;

enum class ScalarKind : uint8_t { Sint, Uint, Float, Bool, AbstractInt, AbstractFloat };

struct Scalar {
  ScalarKind kind = ScalarKind::Float;
  uint8_t width = 4;  // bytes; bool is 1, abstract kinds 8
  bool operator==(const Scalar&) const = default;
  static constexpr Scalar f32() { return {ScalarKind::Float, 4}; }
  static constexpr Scalar f16() { return {ScalarKind::Float, 2}; }
  static constexpr Scalar f64() { return {ScalarKind::Float, 8}; }
  static constexpr Scalar i32() { return {ScalarKind::Sint, 4}; }
  static constexpr Scalar u32() { return {ScalarKind::Uint, 4}; }
  static constexpr Scalar i64() { return {ScalarKind::Sint, 8}; }
  static constexpr Scalar u64() { return {ScalarKind::Uint, 8}; }
  static constexpr Scalar boolean() { return {ScalarKind::Bool, 1}; }
  static constexpr Scalar abstract_int() { return {ScalarKind::AbstractInt, 8}; }
  static constexpr Scalar abstract_float() { return {ScalarKind::AbstractFloat, 8}; }
  bool is_abstract() const { return kind == ScalarKind::AbstractInt || kind == ScalarKind::AbstractFloat; }
  bool is_float() const { return kind == ScalarKind::Float || kind == ScalarKind::AbstractFloat; }
  bool is_int() const {
    return kind == ScalarKind::Sint || kind == ScalarKind::Uint || kind == ScalarKind::AbstractInt;
  }
};

enum class AddressSpace : uint8_t { Function, Private, WorkGroup, Uniform, Storage, Handle, PushConstant };
// The address space as WGSL spells it.
const char* address_space_name(AddressSpace s);

// Storage access bits (meaningful in the storage address space and for storage textures).
enum StorageAccess : uint8_t { Load = 1, Store = 2, LoadStore = 3 };

enum class ImageDim : uint8_t { D1, D2, D3, Cube };
enum class ImageClassKind : uint8_t { Sampled, Depth, Storage };

enum class StorageFormat : uint8_t {
  R8Unorm,
  R8Snorm,
  R8Uint,
  R8Sint,
  R16Uint,
  R16Sint,
  R16Float,
  Rg8Unorm,
  Rg8Snorm,
  Rg8Uint,
  Rg8Sint,
  R32Uint,
  R32Sint,
  R32Float,
  Rg16Uint,
  Rg16Sint,
  Rg16Float,
  Rgba8Unorm,
  Rgba8Snorm,
  Rgba8Uint,
  Rgba8Sint,
  Bgra8Unorm,
  Rgb10a2Uint,
  Rgb10a2Unorm,
  Rg11b10Float,
  Rg32Uint,
  Rg32Sint,
  Rg32Float,
  Rgba16Uint,
  Rgba16Sint,
  Rgba16Float,
  Rgba32Uint,
  Rgba32Sint,
  Rgba32Float,
  R16Unorm,
  R16Snorm,
  Rg16Unorm,
  Rg16Snorm,
  Rgba16Unorm,
  Rgba16Snorm,
  Count
};
const char* storage_format_name(StorageFormat f);
std::optional<StorageFormat> storage_format_from_name(std::string_view s);
ScalarKind storage_format_kind(StorageFormat f);
bool storage_format_is_16bit_norm(StorageFormat f);

struct ImageClass {
  ImageClassKind kind = ImageClassKind::Sampled;
  ScalarKind sampled_kind = ScalarKind::Float;    // sampled
  bool multi = false;                             // sampled, depth
  StorageFormat format = StorageFormat::R8Unorm;  // storage
  uint8_t access = 0;                             // storage
  bool operator==(const ImageClass&) const = default;
};

enum class BuiltIn : uint8_t {
  Position,
  ViewIndex,
  BaseInstance,
  BaseVertex,
  ClipDistance,
  CullDistance,
  InstanceIndex,
  PointSize,
  VertexIndex,
  DrawID,
  FragDepth,
  PointCoord,
  FrontFacing,
  PrimitiveIndex,
  SampleIndex,
  SampleMask,
  GlobalInvocationId,
  LocalInvocationId,
  LocalInvocationIndex,
  WorkGroupId,
  WorkGroupSize,
  NumWorkGroups,
  NumSubgroups,
  SubgroupId,
  SubgroupSize,
  SubgroupInvocationId,
};
const char* builtin_name(BuiltIn b);
std::optional<BuiltIn> builtin_from_name(std::string_view s);

enum class Interpolation : uint8_t { Perspective, Linear, Flat };
enum class Sampling : uint8_t { Center, Centroid, Sample, First, Either };

struct Binding {
  enum class Kind : uint8_t { BuiltIn, Location } kind = Kind::Location;
  BuiltIn built_in = BuiltIn::Position;
  bool invariant = false;  // position only
  uint32_t location = 0;
  std::optional<uint32_t> blend_src;
  std::optional<Interpolation> interpolation;
  std::optional<Sampling> sampling;
  bool operator==(const Binding&) const = default;
};

struct StructMember {
  std::optional<std::string> name;
  TypeH ty;
  std::optional<Binding> binding;
  uint32_t offset = 0;
  uint32_t align = 0;  // an alignment written above its type's own (@align), raising the struct's; 0 for none
  bool operator==(const StructMember&) const = default;
};

// Pending: an override-expression gives the count once the pipeline's override values are
// known (workgroup variables only); `count` holds the index of its global expression.
enum class ArraySizeKind : uint8_t { Constant, Dynamic, Pending };

enum class TypeKind : uint8_t {
  Scalar,
  Vector,
  Matrix,
  Atomic,
  Pointer,
  ValuePointer,
  Array,
  Struct,
  Image,
  Sampler,
  BindingArray,
  AccelerationStructure,
  RayQuery
};

// Tagged record: only the fields of `kind` are meaningful, the rest stay at their defaults
// so equality and hashing over all fields are equality and hashing by value.
struct TypeInner {
  TypeKind kind = TypeKind::Scalar;
  Scalar scalar{};                              // scalar, vector, matrix, atomic, value pointer
  uint8_t size = 0;                             // vector size; matrix columns; value pointer vector size (0 = scalar)
  uint8_t rows = 0;                             // matrix rows
  TypeH base;                                   // pointer, array, binding array
  AddressSpace space = AddressSpace::Function;  // pointer, value pointer
  uint8_t access = 0;                           // pointer/value pointer into storage
  ArraySizeKind array_size = ArraySizeKind::Constant;  // array, binding array
  uint32_t count = 0;                                  // array element count when constant
  uint32_t stride = 0;                                 // array
  std::vector<StructMember> members;                   // struct
  uint32_t span = 0;                                   // struct size in bytes
  ImageDim dim = ImageDim::D2;                         // image
  bool arrayed = false;                                // image
  ImageClass image_class{};                            // image
  bool comparison = false;                             // sampler
  bool vertex_return = false;                          // acceleration structure, ray query
  bool operator==(const TypeInner&) const = default;

  static TypeInner make_scalar(Scalar s) {
    TypeInner t;
    t.kind = TypeKind::Scalar;
    t.scalar = s;
    return t;
  }
  static TypeInner make_vector(uint8_t n, Scalar s) {
    TypeInner t;
    t.kind = TypeKind::Vector;
    t.size = n;
    t.scalar = s;
    return t;
  }
  static TypeInner make_matrix(uint8_t cols, uint8_t rows, Scalar s) {
    TypeInner t;
    t.kind = TypeKind::Matrix;
    t.size = cols;
    t.rows = rows;
    t.scalar = s;
    return t;
  }
  static TypeInner make_pointer(TypeH base, AddressSpace sp, uint8_t access) {
    TypeInner t;
    t.kind = TypeKind::Pointer;
    t.base = base;
    t.space = sp;
    t.access = sp == AddressSpace::Storage ? access : 0;
    return t;
  }
};

struct Type {
  std::optional<std::string> name;
  TypeInner inner;
  bool operator==(const Type&) const = default;
};
size_t hash_value(const Type& t);

// Literal value; abstract kinds exist only during constant evaluation.
struct Literal {
  enum class Kind : uint8_t { F64, F32, F16, U32, I32, U64, I64, Bool, AbstractInt, AbstractFloat };
  Kind kind = Kind::I32;
  bool b = false;  // next to the kind, so that a literal packs in 32 bytes
  double f = 0;    // float kinds
  int64_t i = 0;   // I32, I64, AbstractInt
  uint64_t u = 0;  // U32, U64
  // Floats compare by their bits: a NaN constant equals itself and -0 differs from 0, so that
  // equal modules compare equal and unequal literals are never merged.
  bool operator==(const Literal& o) const {
    return kind == o.kind && b == o.b && std::bit_cast<uint64_t>(f) == std::bit_cast<uint64_t>(o.f) && i == o.i &&
           u == o.u;
  }
  Scalar scalar() const;
  static Literal from_f32(float v) {
    Literal l;
    l.kind = Kind::F32;
    l.f = v;
    return l;
  }
  static Literal from_i32(int32_t v) {
    Literal l;
    l.kind = Kind::I32;
    l.i = v;
    return l;
  }
  static Literal from_u32(uint32_t v) {
    Literal l;
    l.kind = Kind::U32;
    l.u = v;
    return l;
  }
  static Literal from_bool(bool v) {
    Literal l;
    l.kind = Kind::Bool;
    l.b = v;
    return l;
  }
};

enum class UnaryOp : uint8_t { Negate, LogicalNot, BitwiseNot };
enum class BinaryOp : uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  Modulo,
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  And,
  ExclusiveOr,
  InclusiveOr,
  LogicalAnd,
  LogicalOr,
  ShiftLeft,
  ShiftRight
};
enum class RelationalFunction : uint8_t { All, Any, IsNan, IsInf };
enum class DerivativeAxis : uint8_t { X, Y, Width };
enum class DerivativeControl : uint8_t { Coarse, Fine, None };

enum class MathFunction : uint8_t {
  Abs,
  Min,
  Max,
  Clamp,
  Saturate,
  Cos,
  Cosh,
  Sin,
  Sinh,
  Tan,
  Tanh,
  Acos,
  Asin,
  Atan,
  Atan2,
  Asinh,
  Acosh,
  Atanh,
  Radians,
  Degrees,
  Ceil,
  Floor,
  Round,
  Fract,
  Trunc,
  Modf,
  Frexp,
  Ldexp,
  Exp,
  Exp2,
  Log,
  Log2,
  Pow,
  Dot,
  Dot4I8Packed,
  Dot4U8Packed,
  Cross,
  Distance,
  Length,
  Normalize,
  FaceForward,
  Reflect,
  Refract,
  Sign,
  Fma,
  Mix,
  Step,
  SmoothStep,
  Sqrt,
  InverseSqrt,
  Transpose,
  Determinant,
  QuantizeToF16,
  CountTrailingZeros,
  CountLeadingZeros,
  CountOneBits,
  ReverseBits,
  ExtractBits,
  InsertBits,
  FirstTrailingBit,
  FirstLeadingBit,
  Pack4x8snorm,
  Pack4x8unorm,
  Pack2x16snorm,
  Pack2x16unorm,
  Pack2x16float,
  Pack4xI8,
  Pack4xU8,
  Pack4xI8Clamp,
  Pack4xU8Clamp,
  Unpack4x8snorm,
  Unpack4x8unorm,
  Unpack2x16snorm,
  Unpack2x16unorm,
  Unpack2x16float,
  Unpack4xI8,
  Unpack4xU8,
  Count
};
const char* math_function_name(MathFunction f);
std::optional<MathFunction> math_function_from_name(std::string_view s);
int math_function_arity(MathFunction f);

enum class SampleLevel : uint8_t { Auto, Zero, Exact, Bias, Gradient };
// What a derivative in non-uniform control flow is, as the diagnostic filters in effect where
// it is written say (`derivative_uniformity`): an error unless a filter lowers it.
enum class DiagnosticSeverity : uint8_t { Error, Warning, Info, Off };
enum class ImageQuery : uint8_t { Size, NumLevels, NumLayers, NumSamples };
enum class AtomicFunction : uint8_t {
  Add,
  Subtract,
  And,
  ExclusiveOr,
  InclusiveOr,
  Min,
  Max,
  Exchange,
  CompareExchange
};

enum class ExprKind : uint8_t {
  Literal,
  Constant,
  Override,
  ZeroValue,
  Compose,
  Access,
  AccessIndex,
  Splat,
  Swizzle,
  FunctionArgument,
  GlobalVariable,
  LocalVariable,
  Load,
  ImageSample,
  ImageLoad,
  ImageQuery,
  Unary,
  Binary,
  Select,
  Derivative,
  Relational,
  Math,
  As,
  CallResult,
  AtomicResult,
  WorkGroupUniformLoadResult,
  ArrayLength,
  RayQueryProceedResult,
  RayQueryGetIntersection,
  SubgroupBallotResult,
  SubgroupOperationResult
};

// The seven kinds that are evaluated before a function runs and need no emit statement.
bool is_pre_emitted(ExprKind k);
constexpr bool is_pre_emitted_kind(ExprKind k) {
  return k == ExprKind::Literal || k == ExprKind::Constant || k == ExprKind::Override || k == ExprKind::ZeroValue ||
         k == ExprKind::FunctionArgument || k == ExprKind::GlobalVariable || k == ExprKind::LocalVariable;
}

// A payload kept out of line: for a kind far larger than the others and rare, so that every
// expression need not be as large as it. Copies are deep; read and write it as the kind itself
// (Expression::as, get_if).
template <class T>
class Boxed {
 public:
  Boxed() : p_(std::make_unique<T>()) {}
  Boxed(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: made from the kind implicitly
  Boxed(const Boxed& o) : p_(std::make_unique<T>(*o.p_)) {}
  Boxed(Boxed&& o) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  T& get() { return *p_; }
  const T& get() const { return *p_; }
  bool operator==(const Boxed& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};
template <class T>
struct unboxed {
  using type = T;
};
template <class T>
struct unboxed<Boxed<T>> {
  using type = T;
};
template <class T>
using unboxed_t = typename unboxed<std::remove_const_t<T>>::type;

// One struct per expression kind, in ExprKind order; Expression holds exactly one of them.
namespace expr {
struct Literal {
  ir::Literal value{};
  bool operator==(const Literal&) const = default;
};
struct Constant {
  Handle<ir::Constant> constant;
  bool operator==(const Constant&) const = default;
};
struct Override {
  Handle<ir::Override> override_;
  bool operator==(const Override&) const = default;
};
struct ZeroValue {
  TypeH ty;
  bool operator==(const ZeroValue&) const = default;
};
struct Compose {
  TypeH ty;
  std::vector<ExprH> components;
  bool operator==(const Compose&) const = default;
};
struct Access {
  ExprH base, index;
  bool operator==(const Access&) const = default;
};
struct AccessIndex {
  ExprH base;
  uint32_t index = 0;
  bool operator==(const AccessIndex&) const = default;
};
struct Splat {
  uint8_t size = 0;
  ExprH value;
  bool operator==(const Splat&) const = default;
};
struct Swizzle {
  uint8_t size = 0;
  ExprH vector;
  uint8_t pattern[4] = {0, 0, 0, 0};
  bool operator==(const Swizzle&) const = default;
};
struct FunctionArgument {
  uint32_t index = 0;
  bool operator==(const FunctionArgument&) const = default;
};
struct GlobalVariable {
  Handle<ir::GlobalVariable> global;
  bool operator==(const GlobalVariable&) const = default;
};
struct LocalVariable {
  Handle<ir::LocalVariable> local;
  bool operator==(const LocalVariable&) const = default;
};
struct Load {
  ExprH pointer;
  bool operator==(const Load&) const = default;
};
// The small fields come last, so that expressions stay small.
struct ImageSample {
  ExprH image, sampler;
  ExprH coordinate, array_index;
  ExprH offset;            // global expression
  ExprH level_a, level_b;  // Exact, Bias: level_a; Gradient: level_a (x), level_b (y)
  ExprH depth_ref;
  uint8_t gather = 0;  // 0 none, else 1 + component
  SampleLevel level = SampleLevel::Auto;
  bool clamp_to_edge = false;
  DiagnosticSeverity uniformity = DiagnosticSeverity::Error;  // implicit levels only
  bool operator==(const ImageSample&) const = default;
};
struct ImageLoad {
  ExprH image, coordinate, array_index, sample, level;
  bool operator==(const ImageLoad&) const = default;
};
struct ImageQuery {
  ExprH image;
  ir::ImageQuery query = ir::ImageQuery::Size;
  ExprH level;  // optional
  bool operator==(const ImageQuery&) const = default;
};
struct Unary {
  UnaryOp op = UnaryOp::Negate;
  ExprH expr;
  bool operator==(const Unary&) const = default;
};
struct Binary {
  BinaryOp op = BinaryOp::Add;
  ExprH left, right;
  bool operator==(const Binary&) const = default;
};
struct Select {
  ExprH condition, accept, reject;
  bool operator==(const Select&) const = default;
};
struct Derivative {
  DerivativeAxis axis = DerivativeAxis::X;
  DerivativeControl control = DerivativeControl::None;
  ExprH expr;
  DiagnosticSeverity uniformity = DiagnosticSeverity::Error;
  bool operator==(const Derivative&) const = default;
};
struct Relational {
  RelationalFunction fun = RelationalFunction::All;
  ExprH argument;
  bool operator==(const Relational&) const = default;
};
struct Math {
  MathFunction fun = MathFunction::Abs;
  ExprH arg, arg1, arg2, arg3;
  bool operator==(const Math&) const = default;
};
struct As {
  ExprH expr;
  Scalar scalar{};      // target kind + width
  bool convert = true;  // false: bitcast
  // A bitcast that changes the width (f16 to or from 32 bits): the result's vector size, 1 for
  // a scalar. 0 keeps the argument's shape.
  uint8_t size = 0;
  bool operator==(const As&) const = default;
};
struct CallResult {
  Handle<ir::Function> function;
  bool operator==(const CallResult&) const = default;
};
struct AtomicResult {
  TypeH ty;
  bool comparison = false;
  bool operator==(const AtomicResult&) const = default;
};
struct WorkGroupUniformLoadResult {
  TypeH ty;
  bool operator==(const WorkGroupUniformLoadResult&) const = default;
};
struct ArrayLength {
  ExprH array;  // pointer to a runtime-sized array or to a struct ending in one
  bool operator==(const ArrayLength&) const = default;
};
struct RayQueryProceedResult {
  bool operator==(const RayQueryProceedResult&) const = default;
};
struct RayQueryGetIntersection {
  bool operator==(const RayQueryGetIntersection&) const = default;
};
// Of the statement that makes them; `uniformity` is the `subgroup_uniformity` severity where it
// stands.
struct SubgroupBallotResult {  // vec4<u32>
  DiagnosticSeverity uniformity = DiagnosticSeverity::Error;
  bool operator==(const SubgroupBallotResult&) const = default;
};
struct SubgroupOperationResult {
  TypeH ty;
  DiagnosticSeverity uniformity = DiagnosticSeverity::Error;
  bool operator==(const SubgroupOperationResult&) const = default;
};
}  // namespace expr

struct Expression {
  using Payload =
      std::variant<expr::Literal, expr::Constant, expr::Override, expr::ZeroValue, expr::Compose, expr::Access,
                   expr::AccessIndex, expr::Splat, expr::Swizzle, expr::FunctionArgument, expr::GlobalVariable,
                   expr::LocalVariable, expr::Load, Boxed<expr::ImageSample>, expr::ImageLoad, expr::ImageQuery, expr::Unary,
                   expr::Binary, expr::Select, expr::Derivative, expr::Relational, expr::Math, expr::As,
                   expr::CallResult, expr::AtomicResult, expr::WorkGroupUniformLoadResult, expr::ArrayLength,
                   expr::RayQueryProceedResult, expr::RayQueryGetIntersection, expr::SubgroupBallotResult,
                   expr::SubgroupOperationResult>;
  Payload payload;

  Expression() = default;
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Expression>) Expression(T&& p) : payload(std::forward<T>(p)) {}

  // The alternatives follow ExprKind's order.
  ExprKind kind() const { return ExprKind(payload.index()); }
  // The payload of kind T; ends the program when the expression is another kind.
  template <class T>
  const T& as() const {
    const T* p = get_if<T>();
    if (!p) fatal("expression read as the wrong kind");
    return *p;
  }
  template <class T>
  T& as() {
    T* p = get_if<T>();
    if (!p) fatal("expression read as the wrong kind");
    return *p;
  }
  template <class T>
  const T* get_if() const {
    return const_cast<Expression*>(this)->get_if<T>();
  }
  template <class T>
  T* get_if() {
    if constexpr (std::is_same_v<T, expr::ImageSample>) {
      auto* b = std::get_if<Boxed<T>>(&payload);
      return b ? &b->get() : nullptr;
    } else {
      return std::get_if<T>(&payload);
    }
  }
  bool operator==(const Expression&) const = default;
};
static_assert(std::variant_size_v<Expression::Payload> == size_t(ExprKind::SubgroupOperationResult) + 1);

// The kind of expression a payload struct makes.
template <class P, class V = Expression::Payload>
struct payload_kind;
template <class P, class... Ts>
struct payload_kind<P, std::variant<Ts...>> {
  static constexpr ExprKind value = [] {
    size_t i = 0;
    (void)((std::is_same_v<P, unboxed_t<Ts>> ? false : (++i, true)) && ...);
    return ExprKind(i);
  }();
};
// Function bodies are mostly expressions: a larger payload costs every kept module.
static_assert(sizeof(Expression) <= 40);

struct Constant {
  std::optional<std::string> name;
  TypeH ty;
  ExprH init;  // global expression in canonical form
  bool operator==(const Constant&) const = default;
};

struct Override {
  std::optional<std::string> name;
  std::optional<uint16_t> id;
  TypeH ty;
  ExprH init;  // optional global expression
  bool operator==(const Override&) const = default;
};

struct ResourceBinding {
  uint32_t group = 0;
  uint32_t binding = 0;
  bool operator==(const ResourceBinding&) const = default;
};

struct GlobalVariable {
  std::optional<std::string> name;
  AddressSpace space = AddressSpace::Private;
  uint8_t access = 0;  // storage space only
  std::optional<ResourceBinding> binding;
  TypeH ty;
  ExprH init;  // optional global expression
  bool operator==(const GlobalVariable& o) const {
    return name == o.name && space == o.space && binding == o.binding && ty == o.ty && init == o.init &&
           (space != AddressSpace::Storage || access == o.access);
  }
};

struct LocalVariable {
  std::optional<std::string> name;
  TypeH ty;
  ExprH init;  // optional: a pre-emitted expression of the function
  bool operator==(const LocalVariable&) const = default;
};

struct FunctionArgument {
  std::optional<std::string> name;
  TypeH ty;
  std::optional<Binding> binding;
  bool operator==(const FunctionArgument&) const = default;
};

struct FunctionResult {
  TypeH ty;
  std::optional<Binding> binding;
  bool operator==(const FunctionResult&) const = default;
};

struct Statement;

struct Block {
  std::vector<Statement> body;
  std::vector<Span> spans;
  void push(Statement s, Span span);
  size_t size() const;  // defined once Statement is complete
  bool empty() const;
  bool operator==(const Block&) const;
};

struct SwitchCase {
  enum class Kind : uint8_t { I32, U32, Default } kind = Kind::Default;
  int64_t value = 0;
  Block body;
  bool fall_through = false;
  bool operator==(const SwitchCase&) const = default;
};

enum BarrierBits : uint8_t { BarrierStorage = 1, BarrierWorkGroup = 2, BarrierSubGroup = 4, BarrierTexture = 8 };

enum class SubgroupOperation : uint8_t { All, Any, Add, Mul, Min, Max, And, Or, Xor };
enum class CollectiveOperation : uint8_t { Reduce, InclusiveScan, ExclusiveScan };
enum class GatherMode : uint8_t {
  BroadcastFirst,
  Broadcast,
  Shuffle,
  ShuffleDown,
  ShuffleUp,
  ShuffleXor,
  QuadBroadcast,
  QuadSwapX,
  QuadSwapY,
  QuadSwapDiagonal
};

enum class StmtKind : uint8_t {
  Emit,
  Block,
  If,
  Switch,
  Loop,
  Break,
  Continue,
  Return,
  Kill,
  Barrier,
  Store,
  ImageStore,
  Atomic,
  WorkGroupUniformLoad,
  Call,
  RayQuery,
  SubgroupBallot,
  SubgroupGather,
  SubgroupCollective
};

struct CompoundParts;

// A call's argument list in one pointer: the count and room sit in front of the handles, so
// a statement without arguments holds a null pointer and a small statement stays small.
class ExprList {
 public:
  ExprList() = default;
  ExprList(std::initializer_list<ExprH> items) { assign(items.begin(), items.size()); }
  ExprList(const ExprList& o) { assign(o.begin(), o.size()); }
  ExprList(ExprList&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ExprList& operator=(const ExprList& o) {
    if (this != &o) {
      clear();
      assign(o.begin(), o.size());
    }
    return *this;
  }
  ExprList& operator=(ExprList&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ExprList& operator=(std::initializer_list<ExprH> items) {
    clear();
    assign(items.begin(), items.size());
    return *this;
  }
  ~ExprList() { release(); }

  size_t size() const { return p_ ? p_->size : 0; }
  bool empty() const { return size() == 0; }
  ExprH* begin() { return p_ ? items(p_) : nullptr; }
  ExprH* end() { return p_ ? items(p_) + p_->size : nullptr; }
  const ExprH* begin() const { return p_ ? items(p_) : nullptr; }
  const ExprH* end() const { return p_ ? items(p_) + p_->size : nullptr; }
  ExprH& operator[](size_t i) { return items(p_)[i]; }
  const ExprH& operator[](size_t i) const { return items(p_)[i]; }
  void reserve(size_t n) {
    if (n > capacity()) grow(n);
  }
  void push_back(ExprH h) {
    if (size() == capacity()) grow(capacity() ? 2 * capacity() : 4);
    items(p_)[p_->size++] = h;
  }
  void clear() {
    if (p_) p_->size = 0;
  }
  bool operator==(const ExprList& o) const {
    if (size() != o.size()) return false;
    for (size_t i = 0; i < size(); ++i)
      if ((*this)[i] != o[i]) return false;
    return true;
  }

 private:
  // The handles follow the header in the same allocation.
  struct Rep {
    uint32_t size;
    uint32_t capacity;
  };
  static ExprH* items(Rep* r) { return reinterpret_cast<ExprH*>(r + 1); }
  static const ExprH* items(const Rep* r) { return reinterpret_cast<const ExprH*>(r + 1); }
  size_t capacity() const { return p_ ? p_->capacity : 0; }
  void grow(size_t n) {
    if (n > 0xFFFFFFFFu) fatal("argument list is too long");
    Rep* r = static_cast<Rep*>(::operator new(sizeof(Rep) + n * sizeof(ExprH)));
    r->capacity = uint32_t(n);
    r->size = uint32_t(size());
    for (size_t i = 0; i < size(); ++i) items(r)[i] = items(p_)[i];
    release();
    p_ = r;
  }
  void assign(const ExprH* from, size_t n) {
    if (n == 0) return;
    reserve(n);
    for (size_t i = 0; i < n; ++i) items(p_)[i] = from[i];
    p_->size = uint32_t(n);
  }
  void release() {
    ::operator delete(p_);
    p_ = nullptr;
  }
  Rep* p_ = nullptr;
};

// Tagged record; per kind:
//  Emit: start, end (expression handle range [start, end)).  Block: block.
//  If: condition, accept, reject.  Switch: selector, cases.
//  Loop: body, continuing, break_if (optional).  Return: value (optional).
//  Barrier: barrier bits.  Store: pointer, value.
//  ImageStore: image, coordinate, array_index, value.
//  Atomic: pointer, atomic, value, compare (exchange), result (optional).
//  WorkGroupUniformLoad: pointer, result.  Call: function, arguments, result (optional).
//  SubgroupBallot: value (optional predicate), result.
//  SubgroupGather: gather mode, value (argument), compare (index/delta/mask when the mode
//    takes one), result.
//  SubgroupCollective: subgroup_op, collective, value (argument), result.
// Blocks and cases live out of line, made on first mutable access: most statements have
// none, and a small statement keeps blocks cheap to build, copy and free. No kind holds two
// handles of one union, so those share room; read a handle only for a kind that holds it.
struct Statement {
  StmtKind kind = StmtKind::Emit;
  AtomicFunction atomic = AtomicFunction::Add;
  SubgroupOperation subgroup_op = SubgroupOperation::All;
  CollectiveOperation collective = CollectiveOperation::Reduce;
  GatherMode gather_mode = GatherMode::BroadcastFirst;
  uint8_t barrier = 0;
  uint32_t start = 0, end = 0;
  union {
    ExprH condition;
    ExprH selector;
    ExprH break_if;
    ExprH pointer;
    ExprH image;
  };
  union {
    ExprH compare;
    ExprH array_index;
  };
  ExprH value, coordinate, result;
  Handle<Function> function;
  ExprList arguments;

  Statement() : condition(), compare() {}
  Statement(const Statement& o);
  Statement(Statement&&) noexcept = default;
  Statement& operator=(const Statement& o);
  Statement& operator=(Statement&&) noexcept = default;
  ~Statement();

  Block& block();
  Block& accept();
  Block& reject();
  Block& body();
  Block& continuing();
  std::vector<SwitchCase>& cases();
  const Block& block() const;
  const Block& accept() const;
  const Block& reject() const;
  const Block& body() const;
  const Block& continuing() const;
  const std::vector<SwitchCase>& cases() const;
  // Null when the statement holds no block or case.
  CompoundParts* parts() { return parts_.get(); }
  const CompoundParts* parts() const { return parts_.get(); }
  bool operator==(const Statement& o) const;

 private:
  CompoundParts& make_parts();
  std::unique_ptr<CompoundParts> parts_;
};

// No kind holds more than two blocks: a block statement's, an if's accept or a loop's body
// in `first`, an if's reject or a loop's continuing in `second`.
struct CompoundParts {
  Block first, second;
  std::vector<SwitchCase> cases;
  bool operator==(const CompoundParts&) const = default;
};
static_assert(sizeof(CompoundParts) <= 120);

inline Statement::Statement(const Statement& o)
    : kind(o.kind),
      atomic(o.atomic),
      subgroup_op(o.subgroup_op),
      collective(o.collective),
      gather_mode(o.gather_mode),
      barrier(o.barrier),
      start(o.start),
      end(o.end),
      condition(o.condition),
      compare(o.compare),
      value(o.value),
      coordinate(o.coordinate),
      result(o.result),
      function(o.function),
      arguments(o.arguments),
      parts_(o.parts_ ? std::make_unique<CompoundParts>(*o.parts_) : nullptr) {}
inline Statement& Statement::operator=(const Statement& o) {
  if (this != &o) *this = Statement(o);
  return *this;
}
inline Statement::~Statement() = default;
inline CompoundParts& Statement::make_parts() {
  if (!parts_) parts_ = std::make_unique<CompoundParts>();
  return *parts_;
}
const CompoundParts& empty_compound_parts();
// Blocks share two places by kind: a block is read only through its kind's names, empty
// through the others.
inline Block& Statement::block() { return make_parts().first; }
inline Block& Statement::accept() { return make_parts().first; }
inline Block& Statement::reject() { return make_parts().second; }
inline Block& Statement::body() { return make_parts().first; }
inline Block& Statement::continuing() { return make_parts().second; }
inline std::vector<SwitchCase>& Statement::cases() { return make_parts().cases; }
inline const Block& Statement::block() const {
  return (parts_ && kind == StmtKind::Block ? *parts_ : empty_compound_parts()).first;
}
inline const Block& Statement::accept() const {
  return (parts_ && kind == StmtKind::If ? *parts_ : empty_compound_parts()).first;
}
inline const Block& Statement::reject() const {
  return (parts_ && kind == StmtKind::If ? *parts_ : empty_compound_parts()).second;
}
inline const Block& Statement::body() const {
  return (parts_ && kind == StmtKind::Loop ? *parts_ : empty_compound_parts()).first;
}
inline const Block& Statement::continuing() const {
  return (parts_ && kind == StmtKind::Loop ? *parts_ : empty_compound_parts()).second;
}
inline const std::vector<SwitchCase>& Statement::cases() const {
  return (parts_ ? *parts_ : empty_compound_parts()).cases;
}
inline bool Statement::operator==(const Statement& o) const {
  // An absent part equals an empty one.
  return kind == o.kind && atomic == o.atomic && subgroup_op == o.subgroup_op && collective == o.collective &&
         gather_mode == o.gather_mode && barrier == o.barrier && start == o.start && end == o.end &&
         condition == o.condition && compare == o.compare && value == o.value && coordinate == o.coordinate &&
         result == o.result && function == o.function && arguments == o.arguments &&
         (parts_ ? *parts_ : empty_compound_parts()) == (o.parts_ ? *o.parts_ : empty_compound_parts());
}

// Blocks are mostly statements: a larger statement costs every kept module.
static_assert(sizeof(Statement) <= 56);

inline size_t Block::size() const { return body.size(); }
inline bool Block::empty() const { return body.empty(); }

inline bool Block::operator==(const Block& o) const { return body == o.body; }

struct Function {
  std::optional<std::string> name;
  std::vector<FunctionArgument> arguments;
  std::optional<FunctionResult> result;
  Arena<LocalVariable> local_variables;
  Arena<Expression> expressions;
  std::vector<std::pair<ExprH, std::string>> named_expressions;  // insertion order
  Block body;
  bool must_use = false;  // a call statement may not drop the result
  bool operator==(const Function& o) const {
    return name == o.name && arguments == o.arguments && result == o.result && local_variables == o.local_variables &&
           expressions == o.expressions && named_expressions == o.named_expressions && body == o.body &&
           must_use == o.must_use;
  }
};

enum class ShaderStage : uint8_t { Vertex, Fragment, Compute };

struct EarlyDepthTest {
  enum class Conservative : uint8_t { Force, GreaterEqual, LessEqual, Unchanged } conservative = Conservative::Force;
  bool operator==(const EarlyDepthTest&) const = default;
};

struct EntryPoint {
  std::string name;
  ShaderStage stage = ShaderStage::Vertex;
  std::optional<EarlyDepthTest> early_depth_test;
  uint32_t workgroup_size[3] = {0, 0, 0};
  // Dimensions an override-expression gives (global expressions; their size above is 0), known
  // once the pipeline's override values are.
  ExprH workgroup_size_overrides[3];
  Function function;
  bool operator==(const EntryPoint& o) const {
    return name == o.name && stage == o.stage && early_depth_test == o.early_depth_test &&
           workgroup_size[0] == o.workgroup_size[0] && workgroup_size[1] == o.workgroup_size[1] &&
           workgroup_size[2] == o.workgroup_size[2] && workgroup_size_overrides[0] == o.workgroup_size_overrides[0] &&
           workgroup_size_overrides[1] == o.workgroup_size_overrides[1] &&
           workgroup_size_overrides[2] == o.workgroup_size_overrides[2] && function == o.function;
  }
};

// Types the front end generates for built-in results, by reserved "__" name.
struct SpecialTypes {
  std::vector<std::pair<std::string, TypeH>> predeclared;
  bool operator==(const SpecialTypes&) const = default;
};

struct Module {
  UniqueArena<Type> types;
  SpecialTypes special_types;
  Arena<Constant> constants;
  Arena<Override> overrides;
  Arena<GlobalVariable> global_variables;
  Arena<Expression> global_expressions;
  Arena<Function> functions;
  std::vector<EntryPoint> entry_points;
};

// The count of an array sized by an override-expression (`TypeInner::count` of a Pending
// array) as messages spell it: the override's name when the count is one, else a description.
std::string pending_count_name(const Module& m, uint32_t count);

// Layout of a type as WGSL defines it for host-shareable and workgroup memory.
struct Layout {
  uint32_t size = 0;
  uint32_t align = 1;
};
Layout layout_of(const UniqueArena<Type>& types, TypeH ty);
Layout layout_of(const UniqueArena<Type>& types, const TypeInner& inner);
// The same, with the layouts of an array's element and a struct's members from `child`, so a
// caller that keeps them need not walk the whole type again.
Layout layout_from(const TypeInner& inner, const std::function<Layout(TypeH)>& child);
inline uint32_t round_up(uint32_t align, uint32_t n) { return (n + align - 1) / align * align; }

}  // namespace shader::ir
