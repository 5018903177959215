// Lowering of the syntax tree into the IR: name resolution in any declaration order,
// constant evaluation with abstract numbers, WGSL memory layout, function bodies with
// emit ranges.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "shader/wgsl/ast.hpp"
#include "shader/wgsl/value.hpp"

namespace shader::wgsl {
namespace {

using namespace shader::ir;
using ast::DKind;
using ast::EKind;
using ast::Id;
using ast::Op;
using ast::SKind;

struct Failure {};  // unwinds lowering after the error is recorded

float round_to_f16(float v) {
  // Round an f32 to the nearest f16 value (ties to even), kept as f32.
  if (!std::isfinite(v) || v == 0) return v;
  float a = std::fabs(v);
  if (a >= 65520.0f) return v > 0 ? INFINITY : -INFINITY;
  int e;
  std::frexp(a, &e);
  int exp = e - 1;
  if (exp < -14) exp = -14;
  float quantum = std::ldexp(1.0f, exp - 10);
  float r = std::nearbyint(a / quantum) * quantum;
  return v < 0 ? -r : r;
}

// ---------------------------------------------------------------------------------------
// Local name bindings inside a function.
struct Local {
  enum class K : uint8_t { Var, Let, Const, Arg } k = K::Let;
  std::string_view name;
  Handle<LocalVariable> var;
  ExprH expr;
  TypeH ty;     // store type (Var) or value type (Let/Arg)
  Value value;  // Const
};

// Result of lowering one expression inside a function.
struct Operand {
  bool is_const = false;
  Value val;
  ExprH h;
  TypeH ty;  // value type, or the store type when is_ref
  bool is_ref = false;
  AddressSpace space = AddressSpace::Function;
  uint8_t access = 0;
  Span span;
};

struct FnCtx;

// Sets a pointer for the lifetime of a scope.
struct LocalScope {
  LocalScope(FnCtx*& slot, FnCtx* value) : slot_(slot), saved_(slot) { slot_ = value; }
  ~LocalScope() { slot_ = saved_; }
  FnCtx*& slot_;
  FnCtx* saved_;
};

struct FnCtx {
  Function* f = nullptr;
  std::vector<TypeH> types;  // per expression: its type (pointer type for pointers)
  std::vector<Local> locals;
  Block* block = nullptr;
  uint32_t emit_start = 0;
  int loop_depth = 0;
  bool in_continuing = false;
  bool is_entry = false;
  size_t scope_start = 0;  // first local of the innermost scope
  std::optional<TypeH> result;
};

class Lowerer {
 public:
  Lowerer(std::string_view text, const ast::Tree& tree, ParseError& err) : src_(text), t_(tree), err_(err) {}

  bool run(Module& out) {
    try {
      for (auto e : t_.enables) {
        if (e == "f16") f16_enabled_ = true;
      }
      states_.resize(t_.decls.size());
      for (size_t i = 0; i < t_.decls.size(); ++i) {
        const auto& d = t_.decls[i];
        if (d.kind == DKind::ConstAssert) continue;
        auto [it, inserted] = globals_.emplace(d.name, uint32_t(i));
        if (!inserted) {
          fail2("redefinition of '" + std::string(d.name) + "'", d.name_span, "redefinition",
                t_.decls[it->second].name_span, "previous definition");
        }
      }
      for (size_t i = 0; i < t_.decls.size(); ++i) lower_decl(uint32_t(i));
      for (size_t i = 0; i < t_.decls.size(); ++i)
        if (t_.decls[i].kind == DKind::ConstAssert) const_assert(t_.decls[i].init);
    } catch (const Failure&) {
      return false;
    }
    out = std::move(m_);
    return true;
  }

 private:
  // ------------------------------------------------------------------ errors
  [[noreturn]] void fail(std::string msg, Span s, std::string label = {}) {
    err_.message = std::move(msg);
    err_.labels.push_back(Label{s, std::move(label)});
    throw Failure{};
  }
  [[noreturn]] void fail2(std::string msg, Span a, std::string la, Span b, std::string lb) {
    err_.message = std::move(msg);
    err_.labels.push_back(Label{a, std::move(la)});
    err_.labels.push_back(Label{b, std::move(lb)});
    throw Failure{};
  }
  const ast::Expr& ex(Id id) const { return t_.e(id); }

  // ------------------------------------------------------------------ types
  TypeH type_h(TypeInner inner, std::optional<std::string> name = std::nullopt, Span s = {}) {
    return m_.types.insert(Type{std::move(name), std::move(inner)}, s);
  }
  const TypeInner& inner(TypeH h) const { return m_.types[h].inner; }

  VType vt_of(TypeH h) const {
    const TypeInner& i = inner(h);
    VType v;
    v.kind = i.kind;
    switch (i.kind) {
      case TypeKind::Scalar:
      case TypeKind::Vector:
      case TypeKind::Matrix:
        v.scalar = i.scalar;
        v.size = i.size;
        v.rows = i.rows;
        break;
      default:
        v.handle = h;
        v.scalar = leaf_scalar(h);
        break;
    }
    return v;
  }
  Scalar leaf_scalar(TypeH h) const {
    const TypeInner& i = inner(h);
    if (i.kind == TypeKind::Array) return leaf_scalar(i.base);
    return i.scalar;
  }

  TypeH handle_of(const VType& v) {
    switch (v.kind) {
      case TypeKind::Scalar: return type_h(TypeInner::make_scalar(v.scalar));
      case TypeKind::Vector: return type_h(TypeInner::make_vector(v.size, v.scalar));
      case TypeKind::Matrix: return type_h(TypeInner::make_matrix(v.size, v.rows, v.scalar));
      default: return v.handle;
    }
  }

  Layout lay(TypeH h) {
    const TypeInner& i = inner(h);
    if (i.kind == TypeKind::Struct) {
      auto it = struct_align_.find(h.value);
      return {i.span, it != struct_align_.end() ? it->second : layout_of(m_.types, h).align};
    }
    if (i.kind == TypeKind::Array) {
      Layout e = lay(i.base);
      return {i.array_size == ArraySizeKind::Constant ? i.count * i.stride : i.stride, e.align};
    }
    return layout_of(m_.types, h);
  }

  TypeH make_array(TypeH base, bool sized, uint32_t count) {
    TypeInner a;
    a.kind = TypeKind::Array;
    a.base = base;
    a.array_size = sized ? ArraySizeKind::Constant : ArraySizeKind::Dynamic;
    a.count = sized ? count : 0;
    Layout e = lay(base);
    a.stride = round_up(e.align, e.size);
    TypeH h = type_h(std::move(a));
    return h;
  }

  std::optional<Scalar> scalar_name(std::string_view n) {
    if (n == "f32") return Scalar::f32();
    if (n == "i32") return Scalar::i32();
    if (n == "u32") return Scalar::u32();
    if (n == "bool") return Scalar::boolean();
    if (n == "f16") return Scalar::f16();
    if (n == "f64") return Scalar::f64();
    if (n == "i64") return Scalar::i64();
    if (n == "u64") return Scalar::u64();
    return std::nullopt;
  }

  // Predeclared shorthand aliases (vec3f, mat4x4h, ...).
  std::optional<TypeInner> shorthand(std::string_view n) {
    if (n.size() == 5 && n.substr(0, 3) == "vec" && n[3] >= '2' && n[3] <= '4') {
      Scalar s;
      switch (n[4]) {
        case 'f': s = Scalar::f32(); break;
        case 'i': s = Scalar::i32(); break;
        case 'u': s = Scalar::u32(); break;
        case 'h': s = Scalar::f16(); break;
        default: return std::nullopt;
      }
      return TypeInner::make_vector(uint8_t(n[3] - '0'), s);
    }
    if (n.size() == 7 && n.substr(0, 3) == "mat" && n[4] == 'x' && n[3] >= '2' && n[3] <= '4' && n[5] >= '2' &&
        n[5] <= '4' && (n[6] == 'f' || n[6] == 'h'))
      return TypeInner::make_matrix(uint8_t(n[3] - '0'), uint8_t(n[5] - '0'),
                                    n[6] == 'f' ? Scalar::f32() : Scalar::f16());
    return std::nullopt;
  }

  static bool matrix_name(std::string_view n, uint8_t& c, uint8_t& r) {
    if (n.size() == 6 && n.substr(0, 3) == "mat" && n[4] == 'x' && n[3] >= '2' && n[3] <= '4' && n[5] >= '2' &&
        n[5] <= '4') {
      c = uint8_t(n[3] - '0');
      r = uint8_t(n[5] - '0');
      return true;
    }
    return false;
  }

  void check_f16(Scalar s, Span sp) {
    if (s.kind == ScalarKind::Float && s.width == 2 && !f16_enabled_)
      fail("the f16 type requires 'enable f16;'", sp, "f16 used here");
  }

  std::string_view ident_arg(Id id, const char* what) {
    const auto& e = ex(id);
    if (e.kind != EKind::Ident || e.targs.count) fail(std::string("expected ") + what, e.span, "here");
    return e.name;
  }

  // Resolves a type expression; returns none when the name is not a type.
  std::optional<TypeH> try_type(Id id) {
    const auto& e = ex(id);
    if (e.kind != EKind::Ident) return std::nullopt;
    std::string_view n = e.name;
    auto targ = [&](uint32_t i) { return t_.item(e.targs, i); };
    auto need = [&](uint32_t lo, uint32_t hi) {
      if (e.targs.count < lo || e.targs.count > hi)
        fail("wrong number of template arguments for '" + std::string(n) + "'", e.span, "here");
    };
    // User declarations shadow predeclared names.
    auto g = globals_.find(n);
    if (g != globals_.end()) {
      const auto& d = t_.decls[g->second];
      if (d.kind == DKind::Struct) return lower_struct(g->second);
      if (d.kind == DKind::Alias) return lower_alias(g->second);
      return std::nullopt;
    }
    if (auto s = scalar_name(n)) {
      need(0, 0);
      check_f16(*s, e.span);
      return type_h(TypeInner::make_scalar(*s));
    }
    if (auto sh = shorthand(n)) {
      check_f16(sh->scalar, e.span);
      return type_h(*sh);
    }
    if (n == "vec2" || n == "vec3" || n == "vec4") {
      if (e.targs.count == 0) return std::nullopt;  // inferred constructor
      need(1, 1);
      Scalar s = scalar_of_type(targ(0));
      return type_h(TypeInner::make_vector(uint8_t(n[3] - '0'), s));
    }
    uint8_t c, r;
    if (matrix_name(n, c, r)) {
      if (e.targs.count == 0) return std::nullopt;
      need(1, 1);
      Scalar s = scalar_of_type(targ(0));
      if (s.kind != ScalarKind::Float) fail("matrix components must be floating point", e.span, "here");
      return type_h(TypeInner::make_matrix(c, r, s));
    }
    if (n == "array") {
      if (e.targs.count == 0) return std::nullopt;
      need(1, 2);
      TypeH base = type(targ(0));
      if (e.targs.count == 1) return make_array(base, false, 0);
      int64_t count = const_int(targ(1), "array element count");
      if (count <= 0) fail("array element count must be greater than 0", ex(targ(1)).span, "count");
      Layout el = lay(base);
      if (uint64_t(count) * round_up(el.align, el.size) > 0xFFFFFFFFull)
        fail("array type is too large: its size does not fit in 32 bits", e.span, "too large");
      return make_array(base, true, uint32_t(count));
    }
    if (n == "atomic") {
      need(1, 1);
      TypeInner a;
      a.kind = TypeKind::Atomic;
      a.scalar = scalar_of_type(targ(0));
      if (a.scalar != Scalar::i32() && a.scalar != Scalar::u32() && a.scalar != Scalar::i64() &&
          a.scalar != Scalar::u64())
        fail("atomic type must be i32 or u32", e.span, "here");
      return type_h(a);
    }
    if (n == "ptr") {
      need(2, 3);
      AddressSpace sp = address_space(targ(0));
      TypeH base = type(targ(1));
      uint8_t acc = sp == AddressSpace::Storage ? StorageAccess::Load : StorageAccess::LoadStore;
      if (e.targs.count == 3) acc = access_mode(targ(2));
      return type_h(TypeInner::make_pointer(base, sp, acc));
    }
    if (n == "sampler" || n == "sampler_comparison") {
      TypeInner s;
      s.kind = TypeKind::Sampler;
      s.comparison = n == "sampler_comparison";
      return type_h(s);
    }
    if (n == "acceleration_structure" || n == "ray_query") {
      TypeInner s;
      s.kind = n == "ray_query" ? TypeKind::RayQuery : TypeKind::AccelerationStructure;
      return type_h(s);
    }
    if (n == "binding_array") {
      need(1, 2);
      TypeInner b;
      b.kind = TypeKind::BindingArray;
      b.base = type(targ(0));
      if (e.targs.count == 2) {
        b.array_size = ArraySizeKind::Constant;
        b.count = uint32_t(const_int(targ(1), "binding array size"));
      } else {
        b.array_size = ArraySizeKind::Dynamic;
      }
      return type_h(b);
    }
    if (n.substr(0, 8) == "texture_") return texture_type(e);
    return std::nullopt;
  }

  TypeH texture_type(const ast::Expr& e) {
    std::string_view n = e.name.substr(8);
    TypeInner t;
    t.kind = TypeKind::Image;
    auto dims = [&](std::string_view s) -> bool {
      if (s == "1d") {
        t.dim = ImageDim::D1;
        return true;
      }
      if (s == "2d") {
        t.dim = ImageDim::D2;
        return true;
      }
      if (s == "2d_array") {
        t.dim = ImageDim::D2;
        t.arrayed = true;
        return true;
      }
      if (s == "3d") {
        t.dim = ImageDim::D3;
        return true;
      }
      if (s == "cube") {
        t.dim = ImageDim::Cube;
        return true;
      }
      if (s == "cube_array") {
        t.dim = ImageDim::Cube;
        t.arrayed = true;
        return true;
      }
      return false;
    };
    if (n.substr(0, 6) == "depth_") {
      std::string_view rest = n.substr(6);
      t.image_class.kind = ImageClassKind::Depth;
      if (rest == "multisampled_2d") {
        t.dim = ImageDim::D2;
        t.image_class.multi = true;
      } else if (!dims(rest) || rest == "1d" || rest == "3d") {
        fail("unknown texture type '" + std::string(e.name) + "'", e.span, "here");
      }
      if (e.targs.count) fail("depth textures take no template arguments", e.span, "here");
      return type_h(t);
    }
    if (n.substr(0, 8) == "storage_") {
      if (!dims(n.substr(8)) || t.dim == ImageDim::Cube)
        fail("unknown texture type '" + std::string(e.name) + "'", e.span, "here");
      if (e.targs.count != 2) fail("storage textures take a texel format and an access mode", e.span, "here");
      t.image_class.kind = ImageClassKind::Storage;
      std::string_view f = ident_arg(t_.item(e.targs, 0), "a texel format");
      auto fmt = storage_format_from_name(f);
      if (!fmt) fail("unknown texel format '" + std::string(f) + "'", ex(t_.item(e.targs, 0)).span, "here");
      t.image_class.format = *fmt;
      t.image_class.access = access_mode(t_.item(e.targs, 1));
      return type_h(t);
    }
    if (n == "multisampled_2d") {
      t.dim = ImageDim::D2;
      t.image_class.multi = true;
    } else if (!dims(n)) {
      fail("unknown texture type '" + std::string(e.name) + "'", e.span, "here");
    }
    if (e.targs.count != 1) fail("sampled textures take one sample type", e.span, "here");
    Scalar s = scalar_of_type(t_.item(e.targs, 0));
    if (s.width != 4 || s.kind == ScalarKind::Bool) fail("texture sample type must be f32, i32 or u32", e.span, "here");
    t.image_class.kind = ImageClassKind::Sampled;
    t.image_class.sampled_kind = s.kind;
    return type_h(t);
  }

  TypeH type(Id id) {
    if (auto h = try_type(id)) return *h;
    const auto& e = ex(id);
    fail("unknown type '" + std::string(e.name) + "'", e.span, "not a type");
  }

  Scalar scalar_of_type(Id id) {
    TypeH h = type(id);
    const TypeInner& i = inner(h);
    if (i.kind != TypeKind::Scalar) fail("expected a scalar type", ex(id).span, "here");
    return i.scalar;
  }

  AddressSpace address_space(Id id) {
    std::string_view n = ident_arg(id, "an address space");
    if (n == "function") return AddressSpace::Function;
    if (n == "private") return AddressSpace::Private;
    if (n == "workgroup") return AddressSpace::WorkGroup;
    if (n == "uniform") return AddressSpace::Uniform;
    if (n == "storage") return AddressSpace::Storage;
    if (n == "push_constant") return AddressSpace::PushConstant;
    if (n == "handle") return AddressSpace::Handle;
    fail("unknown address space '" + std::string(n) + "'", ex(id).span, "here");
  }

  uint8_t access_mode(Id id) {
    std::string_view n = ident_arg(id, "an access mode");
    if (n == "read") return StorageAccess::Load;
    if (n == "write") return StorageAccess::Store;
    if (n == "read_write") return StorageAccess::LoadStore;
    fail("unknown access mode '" + std::string(n) + "'", ex(id).span, "here");
  }

  // ------------------------------------------------------------------ declarations
  enum : uint8_t { NotStarted, InProgress, Done };
  struct DeclState {
    uint8_t state = NotStarted;
    uint32_t handle = 0;
    bool entry = false;
  };

  void begin(uint32_t i) {
    if (states_[i].state == InProgress) {
      const auto& d = t_.decls[i];
      fail("declaration of '" + std::string(d.name) + "' is cyclic", d.name_span, "depends on itself");
    }
    states_[i].state = InProgress;
  }

  void lower_decl(uint32_t i) {
    if (states_[i].state == Done) return;
    const auto& d = t_.decls[i];
    switch (d.kind) {
      case DKind::Struct: lower_struct(i); break;
      case DKind::Alias: lower_alias(i); break;
      case DKind::Const: lower_const(i); break;
      case DKind::Override: lower_override(i); break;
      case DKind::Var: lower_global(i); break;
      case DKind::Fn: lower_fn(i); break;
      case DKind::ConstAssert: break;
    }
  }

  const ast::Attr* find_attr(ast::List attrs, std::string_view name) {
    for (uint32_t k = 0; k < attrs.count; ++k) {
      const auto& a = t_.at(t_.item(attrs, k));
      if (a.name == name) return &a;
    }
    return nullptr;
  }
  int64_t attr_int(const ast::Attr& a, uint32_t idx = 0) {
    if (a.args.count <= idx) fail("attribute '" + std::string(a.name) + "' needs an argument", a.span, "here");
    return const_int(t_.item(a.args, idx), "attribute argument");
  }

  std::optional<Binding> binding_of(ast::List attrs, Span where) {
    std::optional<Binding> b;
    if (auto a = find_attr(attrs, "builtin")) {
      Binding bb;
      bb.kind = Binding::Kind::BuiltIn;
      std::string_view n = a->args.count ? ident_arg(t_.item(a->args, 0), "a built-in name") : "";
      auto bi = builtin_from_name(n);
      if (!bi) fail("unknown built-in '" + std::string(n) + "'", a->span, "here");
      bb.built_in = *bi;
      bb.invariant = find_attr(attrs, "invariant") != nullptr;
      if (bb.invariant && bb.built_in != BuiltIn::Position)
        fail("@invariant applies only to @builtin(position)", a->span, "here");
      if (auto ip = find_attr(attrs, "interpolate"))
        fail("@interpolate applies only to @location bindings", ip->span, "here");
      b = bb;
    }
    if (auto a = find_attr(attrs, "location")) {
      if (b) fail("a binding cannot be both @builtin and @location", where, "here");
      Binding bb;
      bb.kind = Binding::Kind::Location;
      int64_t loc = attr_int(*a);
      if (loc < 0) fail("location must be non-negative", a->span, "here");
      bb.location = uint32_t(loc);
      if (auto bs = find_attr(attrs, "blend_src")) bb.blend_src = uint32_t(attr_int(*bs));
      if (auto ip = find_attr(attrs, "interpolate")) {
        std::string_view ty = ident_arg(t_.item(ip->args, 0), "an interpolation type");
        if (ty == "perspective")
          bb.interpolation = Interpolation::Perspective;
        else if (ty == "linear")
          bb.interpolation = Interpolation::Linear;
        else if (ty == "flat")
          bb.interpolation = Interpolation::Flat;
        else
          fail("unknown interpolation type '" + std::string(ty) + "'", ip->span, "here");
        if (ip->args.count > 1) {
          std::string_view s = ident_arg(t_.item(ip->args, 1), "an interpolation sampling");
          if (s == "center")
            bb.sampling = Sampling::Center;
          else if (s == "centroid")
            bb.sampling = Sampling::Centroid;
          else if (s == "sample")
            bb.sampling = Sampling::Sample;
          else if (s == "first")
            bb.sampling = Sampling::First;
          else if (s == "either")
            bb.sampling = Sampling::Either;
          else
            fail("unknown interpolation sampling '" + std::string(s) + "'", ip->span, "here");
        }
      }
      b = bb;
    }
    return b;
  }

  // Fills in the interpolation WGSL implies for user-defined IO of entry points.
  void default_interpolation(Binding& b, TypeH ty) {
    if (b.kind != Binding::Kind::Location) return;
    Scalar s = leaf_scalar(ty);
    if (!b.interpolation) {
      b.interpolation = s.kind == ScalarKind::Float ? Interpolation::Perspective : Interpolation::Flat;
    }
    if (!b.sampling && *b.interpolation != Interpolation::Flat) b.sampling = Sampling::Center;
  }

  TypeH lower_struct(uint32_t i) {
    LocalScope scope(local_consts_, nullptr);
    if (states_[i].state == Done) return TypeH{states_[i].handle};
    begin(i);
    const auto& d = t_.decls[i];
    TypeInner s;
    s.kind = TypeKind::Struct;
    uint32_t offset = 0, align = 1;
    for (size_t k = 0; k < d.fields.size(); ++k) {
      const auto& f = d.fields[k];
      StructMember mem;
      mem.name = std::string(f.name);
      mem.ty = type(f.ty);
      Layout l = lay(mem.ty);
      const TypeInner& mi = inner(mem.ty);
      bool runtime = mi.kind == TypeKind::Array && mi.array_size == ArraySizeKind::Dynamic;
      if (runtime && k + 1 != d.fields.size())
        fail("a runtime-sized array must be the last member of a struct", f.span, "not last");
      uint32_t malign = l.align, msize = l.size;
      if (auto a = find_attr(f.attrs, "align")) {
        int64_t v = attr_int(*a);
        if (v <= 0 || (v & (v - 1)) != 0) fail("@align must be a positive power of two", a->span, "here");
        if (uint32_t(v) < l.align && false) {
        }
        malign = uint32_t(v);
      }
      if (auto a = find_attr(f.attrs, "size")) {
        int64_t v = attr_int(*a);
        if (v < int64_t(l.size)) fail("@size must be at least the size of the member's type", a->span, "too small");
        msize = uint32_t(v);
      }
      if (uint64_t(offset) + malign + msize > 0xFFFFFFFFull)
        fail("struct '" + std::string(d.name) + "' is too large: its size does not fit in 32 bits", f.span, "here");
      offset = round_up(malign, offset);
      mem.offset = offset;
      mem.binding = binding_of(f.attrs, f.span);
      if (mem.binding) default_interpolation(*mem.binding, mem.ty);
      offset += msize;
      if (malign > align) align = malign;
      s.members.push_back(std::move(mem));
    }
    s.span = round_up(align, offset);
    TypeH h = type_h(std::move(s), std::string(d.name), d.span);
    struct_align_[h.value] = align;
    states_[i] = {Done, h.value};
    return h;
  }

  TypeH lower_alias(uint32_t i) {
    LocalScope scope(local_consts_, nullptr);
    if (states_[i].state == Done) return TypeH{states_[i].handle};
    begin(i);
    TypeH h = type(t_.decls[i].ty);
    states_[i] = {Done, h.value};
    return h;
  }

  void lower_const(uint32_t i) {
    LocalScope scope(local_consts_, nullptr);
    if (states_[i].state == Done) return;
    begin(i);
    const auto& d = t_.decls[i];
    if (!d.init) fail("a const declaration needs an initializer", d.span, "here");
    Value v = const_eval(d.init);
    if (d.ty) {
      TypeH ty = type(d.ty);
      v = convert_to(std::move(v), vt_of(ty), ex(d.init).span);
    }
    // Abstract constants are kept as values and folded at each use.
    uint32_t idx = uint32_t(const_values_.size());
    const_values_.push_back(v);
    // Abstract constants are declared with their concrete type (so written headers carry
    // them) but folded by value wherever they are used.
    Value c = v;
    concretize(c);
    TypeH ty = handle_of(c.ty);
    ExprH init = materialize_global(c);
    Handle<Constant> ch = m_.constants.append(Constant{std::string(d.name), ty, init}, d.span);
    const_handles_.push_back(v.ty.is_abstract() ? Handle<Constant>{} : ch);
    states_[i] = {Done, idx};
  }

  void lower_override(uint32_t i) {
    LocalScope scope(local_consts_, nullptr);
    if (states_[i].state == Done) return;
    begin(i);
    const auto& d = t_.decls[i];
    Override o;
    o.name = std::string(d.name);
    if (auto a = find_attr(d.attrs, "id")) {
      int64_t v = attr_int(*a);
      if (v < 0 || v > 65535) fail("override id must be in 0..65535", a->span, "out of range");
      o.id = uint16_t(v);
    }
    std::optional<Value> init;
    std::optional<Operand> dynamic;  // an initialiser that depends on other overrides
    if (d.init) {
      bool saved = override_expr_;
      override_expr_ = true;
      Operand op = expr(d.init, nullptr);
      override_expr_ = saved;
      if (op.is_const)
        init = std::move(op.val);
      else
        dynamic = op;
    }
    if (d.ty) {
      o.ty = type(d.ty);
      if (init) init = convert_to(std::move(*init), vt_of(o.ty), ex(d.init).span);
      if (dynamic && dynamic->ty != o.ty)
        fail("the initializer's type " + type_name(dynamic->ty) + " does not match " + type_name(o.ty), ex(d.init).span,
             "here");
    } else if (init) {
      concretize(*init);
      o.ty = handle_of(init->ty);
    } else if (dynamic) {
      o.ty = dynamic->ty;
    } else {
      fail("an override needs a type or an initializer", d.span, "here");
    }
    if (inner(o.ty).kind != TypeKind::Scalar) fail("an override must have a scalar type", d.span, "here");
    if (init) o.init = materialize_global(*init);
    if (dynamic) o.init = dynamic->h;
    auto h = m_.overrides.append(std::move(o), d.span);
    states_[i] = {Done, h.value};
  }

  void lower_global(uint32_t i) {
    LocalScope scope(local_consts_, nullptr);
    if (states_[i].state == Done) return;
    begin(i);
    const auto& d = t_.decls[i];
    GlobalVariable g;
    g.name = std::string(d.name);
    std::optional<Value> init;
    if (d.init) init = const_eval(d.init);
    if (d.ty) {
      g.ty = type(d.ty);
      if (init) init = convert_to(std::move(*init), vt_of(g.ty), ex(d.init).span);
    } else if (init) {
      concretize(*init);
      g.ty = handle_of(init->ty);
    } else {
      fail("a variable needs a type or an initializer", d.span, "here");
    }
    const TypeInner& ti = inner(g.ty);
    bool handle_type = ti.kind == TypeKind::Image || ti.kind == TypeKind::Sampler ||
                       ti.kind == TypeKind::AccelerationStructure || (ti.kind == TypeKind::BindingArray);
    if (d.targs.count) {
      g.space = address_space(t_.item(d.targs, 0));
      if (g.space == AddressSpace::Storage) {
        g.access = d.targs.count > 1 ? access_mode(t_.item(d.targs, 1)) : uint8_t(StorageAccess::Load);
      } else if (d.targs.count > 1) {
        fail("only storage variables take an access mode", d.span, "here");
      }
      if (g.space == AddressSpace::Function)
        fail("module-scope variables cannot be in the function address space", d.span, "here");
    } else if (handle_type) {
      g.space = AddressSpace::Handle;
    } else {
      fail("a module-scope variable needs an address space", d.name_span, "declared here");
    }
    auto grp = find_attr(d.attrs, "group");
    auto bnd = find_attr(d.attrs, "binding");
    if (grp && bnd) {
      int64_t gv = attr_int(*grp), bv = attr_int(*bnd);
      if (gv < 0 || bv < 0) fail("group and binding must be non-negative", grp->span, "here");
      g.binding = ResourceBinding{uint32_t(gv), uint32_t(bv)};
    } else if (grp || bnd) {
      fail("@group and @binding must be given together", (grp ? grp : bnd)->span, "here");
    }
    if (init) g.init = materialize_global(*init);
    auto h = m_.global_variables.append(std::move(g), d.span);
    states_[i] = {Done, h.value};
  }

  // ------------------------------------------------------------------ constant values
  static Literal lit_abstract_int(int64_t v) {
    Literal l;
    l.kind = Literal::Kind::AbstractInt;
    l.i = v;
    return l;
  }
  static Literal lit_abstract_float(double v) {
    Literal l;
    l.kind = Literal::Kind::AbstractFloat;
    l.f = v;
    return l;
  }

  static Value scalar_value(Literal l) {
    Value v;
    v.k = Value::K::Lit;
    v.lit = l;
    v.ty.kind = TypeKind::Scalar;
    v.ty.scalar = l.scalar();
    return v;
  }

  static Literal::Kind lit_kind(Scalar s) {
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

  static Literal zero_literal(Scalar s) {
    Literal l;
    l.kind = lit_kind(s);
    return l;
  }

  Value parse_number(const ast::Expr& e) {
    std::string_view s = e.name;
    Span sp = e.span;
    if (e.kind == EKind::Int) {
      char suffix = 0;
      if (!s.empty() && (s.back() == 'i' || s.back() == 'u')) {
        suffix = s.back();
        s.remove_suffix(1);
        if (!s.empty() && s.back() == 'l') s.remove_suffix(1), suffix = suffix == 'i' ? 'I' : 'U';
      }
      int base = 10;
      if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
      } else if (s.size() > 1 && s[0] == '0')
        fail("integer literals cannot have leading zeros", sp, "here");
      uint64_t v = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) fail("integer literal is out of range", sp, "here");
      switch (suffix) {
        case 'i':
          if (v > 0x7FFFFFFFull) fail("value does not fit in i32", sp, "out of range");
          return scalar_value(Literal::from_i32(int32_t(v)));
        case 'u':
          if (v > 0xFFFFFFFFull) fail("value does not fit in u32", sp, "out of range");
          return scalar_value(Literal::from_u32(uint32_t(v)));
        case 'I': {
          Literal l;
          l.kind = Literal::Kind::I64;
          l.i = int64_t(v);
          if (v > 0x7FFFFFFFFFFFFFFFull) fail("value does not fit in i64", sp, "out of range");
          return scalar_value(l);
        }
        case 'U': {
          Literal l;
          l.kind = Literal::Kind::U64;
          l.u = v;
          return scalar_value(l);
        }
        default:
          // The literal 9223372036854775808 may only stand after a minus sign; accept it
          // here and let negation bring it into range.
          if (v > 0x8000000000000000ull) fail("value does not fit in an abstract integer", sp, "out of range");
          return scalar_value(lit_abstract_int(int64_t(v)));
      }
    }
    char suffix = 0;
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (!s.empty() && (s.back() == 'f' || s.back() == 'h')) {
      suffix = s.back();
      s.remove_suffix(1);
    } else if (s.size() > 2 && s.substr(s.size() - 2) == "lf") {
      suffix = 'd';
      s.remove_suffix(2);
    }
    double v = 0;
    if (hex) {
      std::string tmp(s.substr(2));
      if (tmp.find_first_of("pP") == std::string::npos) tmp += "p0";
      auto r = std::from_chars(tmp.data(), tmp.data() + tmp.size(), v, std::chars_format::hex);
      if (r.ec != std::errc()) fail("invalid floating-point literal", sp, "here");
    } else {
      auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      if (r.ec != std::errc()) fail("floating-point literal is out of range", sp, "here");
    }
    Literal l;
    if (suffix == 'f') {
      float f = float(v);
      if (!std::isfinite(f)) fail("value does not fit in f32", sp, "out of range");
      l = Literal::from_f32(f);
      if (!hex) {
        float direct = 0;
        std::from_chars(s.data(), s.data() + s.size(), direct);
        l.f = direct;  // parse straight to f32: no double rounding
      }
    } else if (suffix == 'h') {
      check_f16(Scalar::f16(), sp);
      l.kind = Literal::Kind::F16;
      l.f = round_to_f16(float(v));
      if (!std::isfinite(l.f)) fail("value does not fit in f16", sp, "out of range");
    } else if (suffix == 'd') {
      l.kind = Literal::Kind::F64;
      l.f = v;
    } else {
      l = lit_abstract_float(v);
    }
    if (!std::isfinite(l.f)) fail("floating-point literal is out of range", sp, "here");
    return scalar_value(l);
  }

  // Makes Zero and Splat values explicit one level down.
  void expand(Value& v) {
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

  std::vector<VType> component_types(const VType& t) {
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

  bool value_is_zero(const Value& v) {
    if (v.k == Value::K::Zero) return true;
    if (v.k == Value::K::Lit) {
      const Literal& l = v.lit;
      return l.f == 0 && !std::signbit(l.f) && l.i == 0 && l.u == 0 && !l.b;
    }
    for (const auto& i : v.items)
      if (!value_is_zero(i)) return false;
    return true;
  }

  // Converts a scalar literal to another scalar type; explicit selects conversion-constructor
  // rules (saturating float to int, any number to bool), otherwise abstract-only rules.
  Literal convert_lit(const Literal& l, Scalar to, bool explicit_conv, Span sp) {
    Scalar from = l.scalar();
    if (from == to) return l;
    Literal r;
    r.kind = lit_kind(to);
    bool from_float = from.is_float();
    bool from_bool = from.kind == ScalarKind::Bool;
    double fv = from_float  ? l.f
                : from_bool ? (l.b ? 1.0 : 0.0)
                            : (from.kind == ScalarKind::Uint ? double(l.u) : double(l.i));
    auto int_value = [&](int64_t lo, uint64_t hi_u, bool is_signed, int64_t& si, uint64_t& ui) {
      if (from_float) {
        if (!explicit_conv) fail("cannot convert a floating-point value to an integer implicitly", sp, "here");
        double t = std::trunc(fv);
        if (std::isnan(t)) t = 0;
        if (is_signed) {
          double lo_d = double(lo), hi_d = double(int64_t(hi_u));
          si = t <= lo_d ? lo : t >= hi_d ? int64_t(hi_u) : int64_t(t);
        } else {
          double hi_d = double(hi_u);
          ui = t <= 0 ? 0 : t >= hi_d ? hi_u : uint64_t(t);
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
      if (is_signed) {
        if (v < lo || (v > 0 && uint64_t(v) > hi_u))
          fail("value " + std::to_string(v) + " does not fit in the target type", sp, "out of range");
        si = v;
      } else {
        if (v < 0 || uint64_t(v) > hi_u)
          fail("value " + std::to_string(v) + " does not fit in the target type", sp, "out of range");
        ui = uint64_t(v);
      }
    };
    switch (to.kind) {
      case ScalarKind::Bool:
        if (!explicit_conv) fail("cannot convert to bool implicitly", sp, "here");
        r.b = from_float ? fv != 0 : from_bool ? l.b : (from.kind == ScalarKind::Uint ? l.u != 0 : l.i != 0);
        break;
      case ScalarKind::Float:
      case ScalarKind::AbstractFloat: {
        if (!explicit_conv && !from.is_abstract()) fail("cannot convert between concrete types implicitly", sp, "here");
        if (from_bool && !explicit_conv) fail("cannot convert bool implicitly", sp, "here");
        double v = fv;
        if (to.kind == ScalarKind::Float && to.width == 4) {
          float f = float(v);
          if (!std::isfinite(f)) fail("value does not fit in f32", sp, "out of range");
          v = f;
        } else if (to.kind == ScalarKind::Float && to.width == 2) {
          float f = round_to_f16(float(v));
          if (!std::isfinite(f)) fail("value does not fit in f16", sp, "out of range");
          v = f;
        }
        r.f = v;
        break;
      }
      case ScalarKind::Sint:
      case ScalarKind::AbstractInt: {
        if (!explicit_conv && !from.is_abstract()) fail("cannot convert between concrete types implicitly", sp, "here");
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
        if (!explicit_conv && !from.is_abstract()) fail("cannot convert between concrete types implicitly", sp, "here");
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

  // Converts every leaf scalar of v to `to`, keeping the shape.
  void convert_leaves(Value& v, Scalar to, bool explicit_conv, Span sp) {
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
      v.ty.count = 0;
    }
  }

  VType element_vtype(const VType& t) {
    if (t.handle) return vt_of(inner(t.handle).base);
    fail("internal: abstract array without elements", {}, "");
  }

  // Makes abstract numbers concrete: integers to i32, floats to f32.
  void concretize(Value& v) {
    if (!v.ty.is_abstract()) return;
    Scalar to = v.ty.scalar.kind == ScalarKind::AbstractInt ? Scalar::i32() : Scalar::f32();
    convert_leaves(v, to, false, {});
  }

  Value convert_to(Value v, const VType& to, Span sp) {
    if (v.ty == to) return v;
    bool shape_ok = v.ty.kind == to.kind && v.ty.size == to.size && v.ty.rows == to.rows;
    if (to.kind == TypeKind::Array && v.ty.kind == TypeKind::Array) {
      const TypeInner& ta = inner(to.handle);
      uint32_t n = v.k == Value::K::Comp ? uint32_t(v.items.size())
                   : v.ty.handle         ? inner(v.ty.handle).count
                                         : v.ty.count;
      if (n != ta.count || ta.array_size != ArraySizeKind::Constant) fail("array lengths do not match", sp, "here");
      VType et = vt_of(ta.base);
      if (v.k == Value::K::Comp) {
        for (auto& i : v.items) i = convert_to(std::move(i), et, sp);
      } else if (v.k == Value::K::Zero) {
      }
      v.ty = to;
      return v;
    }
    if (!shape_ok || !v.ty.is_abstract() || to.kind == TypeKind::Struct)
      fail("cannot convert a value of type " + vtype_name(v.ty) + " to " + vtype_name(to), sp, "here");
    convert_leaves(v, to.scalar, false, sp);
    return v;
  }

  std::string scalar_name_of(Scalar s) {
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
  std::string vtype_name(const VType& t) {
    switch (t.kind) {
      case TypeKind::Scalar: return scalar_name_of(t.scalar);
      case TypeKind::Vector: return "vec" + std::to_string(t.size) + "<" + scalar_name_of(t.scalar) + ">";
      case TypeKind::Matrix:
        return "mat" + std::to_string(t.size) + "x" + std::to_string(t.rows) + "<" + scalar_name_of(t.scalar) + ">";
      default:
        if (t.handle) return type_name(t.handle);
        return "array<" + scalar_name_of(t.scalar) + ">";
    }
  }
  std::string type_name(TypeH h) {
    const Type& ty = m_.types[h];
    if (ty.name) return *ty.name;
    const TypeInner& i = ty.inner;
    switch (i.kind) {
      case TypeKind::Scalar:
      case TypeKind::Vector:
      case TypeKind::Matrix: return vtype_name(vt_of(h));
      case TypeKind::Array:
        return "array<" + type_name(i.base) +
               (i.array_size == ArraySizeKind::Constant ? ", " + std::to_string(i.count) : "") + ">";
      case TypeKind::Pointer: return "ptr<" + type_name(i.base) + ">";
      case TypeKind::Atomic: return "atomic<" + scalar_name_of(i.scalar) + ">";
      case TypeKind::Image: return "texture";
      case TypeKind::Sampler: return i.comparison ? "sampler_comparison" : "sampler";
      default: return "type";
    }
  }

  // ------------------------------------------------------------------ materialising
  ExprH materialize_global(Value& v) {
    concretize(v);
    return materialize(v, nullptr, {});
  }

  ExprH append_expr(FnCtx* fx, Expression e, Span sp, TypeH ty) {
    if (!fx) return m_.global_expressions.append(std::move(e), sp);
    bool pre = is_pre_emitted(e.kind);
    if (pre) flush(*fx);
    ExprH h = fx->f->expressions.append(std::move(e), sp);
    fx->types.push_back(ty);
    if (pre) fx->emit_start = uint32_t(fx->f->expressions.size());
    return h;
  }

  ExprH materialize(const Value& v, FnCtx* fx, Span sp) {
    Expression e;
    TypeH ty = handle_of(v.ty);
    switch (v.k) {
      case Value::K::Lit:
        e.kind = ExprKind::Literal;
        e.literal = v.lit;
        break;
      case Value::K::Zero:
        e.kind = ExprKind::ZeroValue;
        e.ty = ty;
        break;
      case Value::K::Splat:
        e.kind = ExprKind::Splat;
        e.size = v.ty.size;
        e.a = materialize(v.items[0], fx, sp);
        break;
      case Value::K::Comp:
        if (v.ty.kind == TypeKind::Scalar) {
          e.kind = ExprKind::Literal;
          e.literal = v.items[0].lit;
          break;
        }
        e.kind = ExprKind::Compose;
        e.ty = ty;
        for (const auto& i : v.items) e.list.push_back(materialize(i, fx, sp));
        break;
    }
    return append_expr(fx, std::move(e), sp, ty);
  }

  // ------------------------------------------------------------------ constant evaluation
  int64_t const_int(Id id, const char* what) {
    Value v = const_eval(id);
    if (v.k != Value::K::Lit || !v.ty.scalar.is_int() || v.ty.kind != TypeKind::Scalar)
      fail(std::string(what) + " must be a constant integer", ex(id).span, "here");
    return v.lit.kind == Literal::Kind::U32 || v.lit.kind == Literal::Kind::U64 ? int64_t(v.lit.u) : v.lit.i;
  }

  Value const_eval(Id id) {
    Operand o = expr(id, nullptr);
    if (!o.is_const) fail("expected a constant expression", ex(id).span, "not constant");
    return std::move(o.val);
  }

  void const_assert(Id id) {
    Value v = const_eval(id);
    if (v.k != Value::K::Lit || v.lit.kind != Literal::Kind::Bool)
      fail("const_assert needs a bool", ex(id).span, "here");
    if (!v.lit.b) fail("const_assert failure", ex(id).span, "evaluates to false");
  }

  static double lit_f(const Literal& l) { return l.f; }

  Literal fold_binary(Op op, const Literal& a, const Literal& b, Span sp) {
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

  // Result type of a binary operator on value types (after conversions), or fails.
  VType binary_type(Op op, const VType& a, const VType& b, Span sp) {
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

  Value splat_value(const Value& s, uint8_t n) {
    Value v;
    v.k = Value::K::Splat;
    v.ty.kind = TypeKind::Vector;
    v.ty.size = n;
    v.ty.scalar = s.ty.scalar;
    v.items.push_back(s);
    return v;
  }

  Value fold_binary_value(Op op, Value a, Value b, Span sp) {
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

  Value fold_matrix_mul(Value a, Value b, const VType& rt, Span sp) {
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
      for (size_t i = 0; i < xs.size(); ++i)
        acc = fold_binary(Op::Add, acc, fold_binary(Op::Mul, xs[i], ys[i], sp), sp);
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

  Value fold_unary(Op op, Value v, Span sp) {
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

  // Applies a scalar function to each component; all args have the same shape.
  template <class F>
  Value map_components(std::vector<Value> args, F f, Span sp) {
    if (args[0].ty.kind == TypeKind::Scalar) {
      std::vector<Literal> ls;
      for (auto& a : args) {
        expand(a);
        if (a.ty.kind != TypeKind::Scalar) fail("argument shapes do not match", sp, "here");
        ls.push_back(a.lit);
      }
      return scalar_value(f(ls));
    }
    for (auto& a : args) {
      expand(a);
      if (a.ty.kind != args[0].ty.kind || a.ty.size != args[0].ty.size)
        fail("argument shapes do not match", sp, "here");
    }
    Value r;
    r.k = Value::K::Comp;
    r.ty = args[0].ty;
    for (size_t i = 0; i < args[0].items.size(); ++i) {
      std::vector<Value> sub;
      for (auto& a : args) sub.push_back(a.items[i]);
      r.items.push_back(map_components(std::move(sub), f, sp));
    }
    if (!r.items.empty()) r.ty.scalar = r.items[0].ty.scalar;
    return r;
  }

  std::vector<Literal> flat(Value v) {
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

  Literal make_float(double v, Scalar s, Span sp) {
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

  // Folds a math built-in over constants; returns false when it is not foldable here.
  bool fold_math(MathFunction mf, std::vector<Value>& args, Value& out, Span sp) {
    Scalar s = args[0].ty.scalar;
    auto fl1 = [&](double (*fn)(double)) {
      if (!s.is_float()) fail(std::string(math_function_name(mf)) + " needs floating-point arguments", sp, "here");
      out = map_components(
          args, [&](const std::vector<Literal>& l) { return make_float(fn(l[0].f), s, sp); }, sp);
      return true;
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
        auto x = flat(args[0]), y = flat(args[1]);
        if (x.size() != y.size()) fail("dot needs vectors of one size", sp, "here");
        Literal acc = zero_literal(s);
        for (size_t i = 0; i < x.size(); ++i) acc = fold_binary(Op::Add, acc, fold_binary(Op::Mul, x[i], y[i], sp), sp);
        out = scalar_value(acc);
        return true;
      }
      case MathFunction::Length:
      case MathFunction::Distance:
      case MathFunction::Normalize: {
        if (!s.is_float()) return false;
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
        auto a = flat(args[0]), b = flat(args[1]);
        if (a.size() != 3 || b.size() != 3) fail("cross needs vec3 arguments", sp, "here");
        Value r;
        r.k = Value::K::Comp;
        r.ty = args[0].ty;
        double c[3] = {a[1].f * b[2].f - a[2].f * b[1].f, a[2].f * b[0].f - a[0].f * b[2].f,
                       a[0].f * b[1].f - a[1].f * b[0].f};
        for (double v : c) r.items.push_back(scalar_value(make_float(v, s, sp)));
        out = r;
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

  // ------------------------------------------------------------------ expressions
  Operand constant_operand(Value v, Span sp) {
    Operand o;
    o.is_const = true;
    o.val = std::move(v);
    o.span = sp;
    return o;
  }

  Operand runtime(ExprH h, TypeH ty, Span sp) {
    Operand o;
    o.h = h;
    o.ty = ty;
    o.span = sp;
    return o;
  }

  Local* find_local(FnCtx* fx, std::string_view n) {
    if (!fx) return nullptr;
    for (size_t i = fx->locals.size(); i-- > 0;)
      if (fx->locals[i].name == n) return &fx->locals[i];
    return nullptr;
  }

  Operand ident_expr(const ast::Expr& e, FnCtx* fx) {
    // Constant expressions inside a function see its local constants.
    if (!fx && local_consts_) {
      if (Local* l = find_local(local_consts_, e.name)) {
        if (l->k != Local::K::Const) fail("'" + std::string(e.name) + "' is not a constant", e.span, "not constant");
        return constant_operand(l->value, e.span);
      }
    }
    if (Local* l = find_local(fx, e.name)) {
      switch (l->k) {
        case Local::K::Const: return constant_operand(l->value, e.span);
        case Local::K::Var: {
          Expression x;
          x.kind = ExprKind::LocalVariable;
          x.local = l->var;
          ExprH h = append_expr(fx, x, e.span, type_h(TypeInner::make_pointer(l->ty, AddressSpace::Function, 0)));
          Operand o = runtime(h, l->ty, e.span);
          o.is_ref = true;
          o.space = AddressSpace::Function;
          o.access = StorageAccess::LoadStore;
          return o;
        }
        case Local::K::Arg: {
          Expression x;
          x.kind = ExprKind::FunctionArgument;
          x.index = l->expr.value;
          return runtime(append_expr(fx, x, e.span, l->ty), l->ty, e.span);
        }
        case Local::K::Let: return runtime(l->expr, l->ty, e.span);
      }
    }
    auto g = globals_.find(e.name);
    if (g == globals_.end())
      fail("no definition in scope for identifier: '" + std::string(e.name) + "'", e.span, "unknown identifier");
    uint32_t di = g->second;
    const auto& d = t_.decls[di];
    switch (d.kind) {
      case DKind::Const: {
        lower_const(di);
        uint32_t idx = states_[di].handle;
        if (fx && const_handles_[idx]) {
          // Concrete constants are referenced by handle inside functions.
          Expression x;
          x.kind = ExprKind::Constant;
          x.constant = const_handles_[idx];
          TypeH ty = m_.constants[x.constant].ty;
          Operand o = constant_operand(const_values_[idx], e.span);
          o.h = append_expr(fx, x, e.span, ty);
          o.ty = ty;
          return o;
        }
        return constant_operand(const_values_[idx], e.span);
      }
      case DKind::Override: {
        lower_override(di);
        if (!fx && !override_expr_) fail("overrides cannot be used in constant expressions here", e.span, "override");
        Expression x;
        x.kind = ExprKind::Override;
        x.override_ = Handle<Override>{states_[di].handle};
        TypeH ty = m_.overrides[x.override_].ty;
        return runtime(append_expr(fx, x, e.span, ty), ty, e.span);
      }
      case DKind::Var: {
        lower_global(di);
        if (!fx) fail("a variable cannot be used in a constant expression", e.span, "variable");
        Handle<GlobalVariable> gh{states_[di].handle};
        const GlobalVariable& gv = m_.global_variables[gh];
        Expression x;
        x.kind = ExprKind::GlobalVariable;
        x.global = gh;
        if (gv.space == AddressSpace::Handle) return runtime(append_expr(fx, x, e.span, gv.ty), gv.ty, e.span);
        uint8_t acc = gv.space == AddressSpace::Storage ? gv.access
                      : gv.space == AddressSpace::Uniform || gv.space == AddressSpace::PushConstant
                          ? uint8_t(StorageAccess::Load)
                          : uint8_t(StorageAccess::LoadStore);
        ExprH h = append_expr(fx, x, e.span, type_h(TypeInner::make_pointer(gv.ty, gv.space, gv.access)));
        Operand o = runtime(h, gv.ty, e.span);
        o.is_ref = true;
        o.space = gv.space;
        o.access = acc;
        return o;
      }
      default: fail("'" + std::string(e.name) + "' is not a value", e.span, "here");
    }
  }

  // Turns a reference into its loaded value.
  Operand load(Operand o, FnCtx* fx) {
    if (!o.is_ref) return o;
    if (o.is_const) {
      o.is_ref = false;
      return o;
    }
    const TypeInner& ti = inner(o.ty);
    if (ti.kind == TypeKind::Atomic) fail("atomic values must be accessed with atomic built-ins", o.span, "here");
    Expression x;
    x.kind = ExprKind::Load;
    x.a = o.h;
    ExprH h = append_expr(fx, x, o.span, o.ty);
    return runtime(h, o.ty, o.span);
  }

  // Value of an operand as an IR expression with type `want` (abstract constants converted).
  ExprH as_expr(Operand& o, FnCtx* fx) {
    if (o.is_const) {
      if (o.h) return o.h;
      concretize(o.val);
      o.h = materialize(o.val, fx, o.span);
      o.ty = handle_of(o.val.ty);
      return o.h;
    }
    return o.h;
  }

  VType op_vtype(const Operand& o) { return o.is_const && !o.h ? o.val.ty : vt_of(o.ty); }

  // Converts an abstract constant operand to the leaf scalar of `to` (same shape kept).
  void unify_scalar(Operand& o, Scalar to) {
    if (!o.is_const || o.h) return;
    if (o.val.ty.is_abstract() && !to.is_abstract()) {
      // Abstract integers may become floats; floats never become integers.
      if (o.val.ty.scalar.kind == ScalarKind::AbstractFloat && to.kind != ScalarKind::Float) return;
      if (to.kind == ScalarKind::Bool) return;
      convert_leaves(o.val, to, false, o.span);
    } else if (o.val.ty.scalar.kind == ScalarKind::AbstractInt && to.kind == ScalarKind::AbstractFloat) {
      convert_leaves(o.val, to, false, o.span);
    }
  }

  Scalar op_scalar(const Operand& o) { return o.is_const && !o.h ? o.val.ty.scalar : leaf_scalar(o.ty); }

  // Brings a set of operands to one leaf scalar type (WGSL's automatic conversions).
  void unify(std::vector<Operand*> ops) {
    std::optional<Scalar> concrete;
    bool any_float = false;
    for (auto* o : ops) {
      Scalar s = op_scalar(*o);
      if (!s.is_abstract()) {
        if (!concrete) concrete = s;
      } else if (s.kind == ScalarKind::AbstractFloat)
        any_float = true;
    }
    Scalar target = concrete ? *concrete : any_float ? Scalar::abstract_float() : Scalar::abstract_int();
    for (auto* o : ops) unify_scalar(*o, target);
  }

  Operand splat_runtime(Operand o, uint8_t n, FnCtx* fx) {
    ExprH v = as_expr(o, fx);
    Expression x;
    x.kind = ExprKind::Splat;
    x.size = n;
    x.a = v;
    TypeH ty = type_h(TypeInner::make_vector(n, leaf_scalar(o.ty)));
    return runtime(append_expr(fx, x, o.span, ty), ty, o.span);
  }

  // A constant scalar splats to a constant vector, as the written form `vecN<T>(c)` folds.
  Operand splat_operand(Operand o, uint8_t n, FnCtx* fx) {
    if (o.is_const) {
      Value v = o.val;
      concretize(v);
      return constant_operand(splat_value(v, n), o.span);
    }
    return splat_runtime(o, n, fx);
  }

  static BinaryOp ir_binary(Op op) {
    switch (op) {
      case Op::Add: return BinaryOp::Add;
      case Op::Sub: return BinaryOp::Subtract;
      case Op::Mul: return BinaryOp::Multiply;
      case Op::Div: return BinaryOp::Divide;
      case Op::Mod: return BinaryOp::Modulo;
      case Op::Eq: return BinaryOp::Equal;
      case Op::Ne: return BinaryOp::NotEqual;
      case Op::Lt: return BinaryOp::Less;
      case Op::Le: return BinaryOp::LessEqual;
      case Op::Gt: return BinaryOp::Greater;
      case Op::Ge: return BinaryOp::GreaterEqual;
      case Op::And: return BinaryOp::And;
      case Op::Xor: return BinaryOp::ExclusiveOr;
      case Op::Or: return BinaryOp::InclusiveOr;
      case Op::LogicalAnd: return BinaryOp::LogicalAnd;
      case Op::LogicalOr: return BinaryOp::LogicalOr;
      case Op::Shl: return BinaryOp::ShiftLeft;
      case Op::Shr: return BinaryOp::ShiftRight;
      default: return BinaryOp::Add;
    }
  }

  // Operator chains recurse through here: the operands are lowered in a small frame and
  // the rest of the work happens in its own.
  Operand binary_expr(const ast::Expr& e, FnCtx* fx) {
    Operand a = load(expr(e.a, fx), fx);
    Operand b = load(expr(e.b, fx), fx);
    return binary_values(e, std::move(a), std::move(b), fx);
  }

  [[gnu::noinline]] Operand binary_values(const ast::Expr& e, Operand a, Operand b, FnCtx* fx) {
    Op op = e.op;
    if (op == Op::Shl || op == Op::Shr) {
      // The shift amount is u32 (of the same shape); the left operand keeps its own type.
      Scalar ls = op_scalar(a);
      if (b.is_const && !b.h && b.val.ty.is_abstract()) convert_leaves(b.val, Scalar::u32(), false, b.span);
      if (a.is_const && !a.h && a.val.ty.is_abstract() && !(b.is_const && !b.h)) {
        concretize(a.val);
      }
      (void)ls;
    } else {
      unify({&a, &b});
    }
    if (a.is_const && b.is_const && !a.h && !b.h)
      return constant_operand(fold_binary_value(op, a.val, b.val, e.span), e.span);
    if (a.is_const && b.is_const && (op != Op::Shl && op != Op::Shr)) {
      // Both constant but one is a named constant: still fold, the value is known.
      return constant_operand(fold_binary_value(op, a.val, b.val, e.span), e.span);
    }
    if (!fx && !override_expr_) fail("expected a constant expression", e.span, "not constant");
    VType at = op_vtype(a), bt = op_vtype(b);
    if (at.is_abstract()) {
      concretize(a.val);
      at = a.val.ty;
    }
    if (bt.is_abstract()) {
      concretize(b.val);
      bt = b.val.ty;
    }
    VType rt = binary_type(op, at, bt, e.span);
    // Splat the scalar side, except where the IR multiplies vectors or matrices by scalars.
    bool keep_scalar = op == Op::Mul && (at.kind == TypeKind::Matrix || bt.kind == TypeKind::Matrix ||
                                         (at.scalar.is_float() && bt.scalar.is_float()));
    if (!keep_scalar) {
      if (at.kind == TypeKind::Scalar && bt.kind == TypeKind::Vector) a = splat_operand(a, bt.size, fx);
      if (bt.kind == TypeKind::Scalar && at.kind == TypeKind::Vector) b = splat_operand(b, at.size, fx);
    }
    Expression x;
    x.kind = ExprKind::Binary;
    x.binary = ir_binary(op);
    x.a = as_expr(a, fx);
    x.b = as_expr(b, fx);
    TypeH ty = handle_of(rt);
    return runtime(append_expr(fx, x, e.span, ty), ty, e.span);
  }

  Operand unary_expr(const ast::Expr& e, FnCtx* fx) { return unary_value(e, load(expr(e.a, fx), fx), fx); }

  [[gnu::noinline]] Operand unary_value(const ast::Expr& e, Operand a, FnCtx* fx) {
    if (a.is_const) return constant_operand(fold_unary(e.op, a.val, e.span), e.span);
    Expression x;
    x.kind = ExprKind::Unary;
    x.unary = e.op == Op::Neg ? UnaryOp::Negate : e.op == Op::Not ? UnaryOp::LogicalNot : UnaryOp::BitwiseNot;
    x.a = as_expr(a, fx);
    return runtime(append_expr(fx, x, e.span, a.ty), a.ty, e.span);
  }

  int swizzle_index(char c) {
    switch (c) {
      case 'x':
      case 'r': return 0;
      case 'y':
      case 'g': return 1;
      case 'z':
      case 'b': return 2;
      case 'w':
      case 'a': return 3;
      default: return -1;
    }
  }

  Operand member_expr(const ast::Expr& e, FnCtx* fx) {
    Operand base = expr(e.a, fx);
    VType bt = op_vtype(base);
    if (!base.is_const && !base.is_ref) {
      const TypeInner& bi = inner(base.ty);
      if (bi.kind == TypeKind::Pointer) {  // p.x on a pointer value reads through it
        base.is_ref = true;
        base.space = bi.space;
        base.access = bi.access ? bi.access : uint8_t(StorageAccess::LoadStore);
        base.ty = bi.base;
        bt = vt_of(base.ty);
      }
    }
    if (bt.kind == TypeKind::Struct) {
      const TypeInner& si = inner(bt.handle);
      for (uint32_t i = 0; i < si.members.size(); ++i) {
        if (si.members[i].name && *si.members[i].name == e.name) {
          TypeH mty = si.members[i].ty;
          if (base.is_const) {
            Value v = base.val;
            expand(v);
            return constant_operand(v.items[i], e.span);
          }
          return access_index(base, i, mty, e.span, fx);
        }
      }
      fail("no member named '" + std::string(e.name) + "'", e.span, "unknown member");
    }
    if (bt.kind != TypeKind::Vector) fail("invalid field access", e.span, "not a struct or vector");
    uint8_t pat[4];
    size_t n = e.name.size();
    if (n < 1 || n > 4) fail("invalid swizzle '" + std::string(e.name) + "'", e.span, "here");
    bool rgba = e.name[0] == 'r' || e.name[0] == 'g' || e.name[0] == 'b' || e.name[0] == 'a';
    for (size_t i = 0; i < n; ++i) {
      int k = swizzle_index(e.name[i]);
      bool c_rgba = e.name[i] == 'r' || e.name[i] == 'g' || e.name[i] == 'b' || e.name[i] == 'a';
      if (k < 0 || k >= bt.size || c_rgba != rgba)
        fail("invalid swizzle '" + std::string(e.name) + "'", e.span, "here");
      pat[i] = uint8_t(k);
    }
    VType st;
    st.kind = TypeKind::Scalar;
    st.scalar = bt.scalar;
    if (n == 1) {
      if (base.is_const) {
        Value v = base.val;
        expand(v);
        return constant_operand(v.items[pat[0]], e.span);
      }
      return access_index(base, pat[0], handle_of(st), e.span, fx);
    }
    if (base.is_const) {
      Value v = base.val;
      expand(v);
      Value r;
      r.k = Value::K::Comp;
      r.ty = bt;
      r.ty.size = uint8_t(n);
      for (size_t i = 0; i < n; ++i) r.items.push_back(v.items[pat[i]]);
      return constant_operand(r, e.span);
    }
    Operand v = load(base, fx);
    Expression x;
    x.kind = ExprKind::Swizzle;
    x.size = uint8_t(n);
    x.a = v.h;
    std::memcpy(x.pattern, pat, 4);
    VType rt = bt;
    rt.size = uint8_t(n);
    TypeH ty = handle_of(rt);
    return runtime(append_expr(fx, x, e.span, ty), ty, e.span);
  }

  Operand access_index(Operand base, uint32_t index, TypeH elem, Span sp, FnCtx* fx) {
    Expression x;
    x.kind = ExprKind::AccessIndex;
    x.a = as_expr(base, fx);
    x.index = index;
    if (base.is_ref) {
      ExprH h = append_expr(fx, x, sp, type_h(TypeInner::make_pointer(elem, base.space, base.access)));
      Operand o = runtime(h, elem, sp);
      o.is_ref = true;
      o.space = base.space;
      o.access = base.access;
      return o;
    }
    return runtime(append_expr(fx, x, sp, elem), elem, sp);
  }

  TypeH element_type(TypeH h, Span sp) {
    const TypeInner& i = inner(h);
    switch (i.kind) {
      case TypeKind::Vector: return type_h(TypeInner::make_scalar(i.scalar));
      case TypeKind::Matrix: return type_h(TypeInner::make_vector(i.rows, i.scalar));
      case TypeKind::Array:
      case TypeKind::BindingArray: return i.base;
      default: fail("cannot index a value of type " + type_name(h), sp, "not indexable");
    }
  }

  Operand index_expr(const ast::Expr& e, FnCtx* fx) {
    Operand base = expr(e.a, fx);
    Operand idx = load(expr(e.b, fx), fx);
    if (!base.is_const && !base.is_ref) {
      const TypeInner& bi = inner(base.ty);
      if (bi.kind == TypeKind::Pointer) {
        base.is_ref = true;
        base.space = bi.space;
        base.access = bi.access ? bi.access : uint8_t(StorageAccess::LoadStore);
        base.ty = bi.base;
      }
    }
    if (idx.is_const) {
      Value iv = idx.val;
      if (iv.ty.kind != TypeKind::Scalar || !iv.ty.scalar.is_int()) fail("index must be an integer", idx.span, "here");
      expand(iv);
      int64_t k = iv.lit.kind == Literal::Kind::U32 ? int64_t(iv.lit.u) : iv.lit.i;
      if (base.is_const) {
        Value v = base.val;
        expand(v);
        if (k < 0 || uint64_t(k) >= v.items.size())
          fail("index " + std::to_string(k) + " is out of bounds", e.span, "out of bounds");
        return constant_operand(v.items[size_t(k)], e.span);
      }
      TypeH et = element_type(base.ty, e.span);
      const TypeInner& bi = inner(base.ty);
      uint32_t limit = bi.kind == TypeKind::Vector                ? bi.size
                       : bi.kind == TypeKind::Matrix              ? bi.size
                       : bi.array_size == ArraySizeKind::Constant ? bi.count
                                                                  : 0xFFFFFFFFu;
      if (k < 0 || uint64_t(k) >= limit)
        fail("index " + std::to_string(k) + " is out of bounds", e.span, "out of bounds");
      return access_index(base, uint32_t(k), et, e.span, fx);
    }
    if (!fx && !override_expr_) fail("expected a constant expression", e.span, "not constant");
    if (base.is_const) {
      as_expr(base, fx);
      base.is_const = false;
    }
    TypeH et = element_type(base.ty, e.span);
    Expression x;
    x.kind = ExprKind::Access;
    x.a = base.h;
    x.b = idx.h;
    if (base.is_ref) {
      ExprH h = append_expr(fx, x, e.span, type_h(TypeInner::make_pointer(et, base.space, base.access)));
      Operand o = runtime(h, et, e.span);
      o.is_ref = true;
      o.space = base.space;
      o.access = base.access;
      return o;
    }
    return runtime(append_expr(fx, x, e.span, et), et, e.span);
  }

  // Left-leaning operator chains are iterative in the parser but recursive here: bound
  // them so hostile input fails cleanly instead of exhausting the stack.
  Operand expr(Id id, FnCtx* fx) {
    if (expr_depth_ >= ast::kMaxExpressionDepth) fail("expression nests too deeply", ex(id).span, "here");
    ++expr_depth_;
    Operand o = expr_inner(id, fx);
    --expr_depth_;
    return o;
  }

  Operand expr_inner(Id id, FnCtx* fx) {
    const auto& e = ex(id);
    switch (e.kind) {
      case EKind::Bool: return constant_operand(scalar_value(Literal::from_bool(e.bval)), e.span);
      case EKind::Int:
      case EKind::Float: return constant_operand(parse_number(e), e.span);
      case EKind::Ident: {
        if (e.targs.count == 0) return ident_expr(e, fx);
        fail("expected a value, found a type", e.span, "type");
      }
      case EKind::Unary: return unary_expr(e, fx);
      case EKind::Binary:
        if (fx && (e.op == Op::LogicalAnd || e.op == Op::LogicalOr)) return short_circuit(e, fx);
        return binary_expr(e, fx);
      case EKind::Member: return member_expr(e, fx);
      case EKind::Index: return index_expr(e, fx);
      case EKind::Call: return call_expr(e, fx, false);
      case EKind::AddrOf: return addr_of_expr(e, fx);
      case EKind::Deref: return deref_expr(e, fx);
    }
    fail("unsupported expression", e.span, "here");
  }

  [[gnu::noinline]] Operand addr_of_expr(const ast::Expr& e, FnCtx* fx) {
    Operand o = expr(e.a, fx);
    if (!o.is_ref || o.is_const) fail("cannot take the address of this expression", e.span, "not a reference");
    Operand p = o;
    p.is_ref = false;
    p.ty = type_h(TypeInner::make_pointer(o.ty, o.space, o.access));
    if (inner(o.ty).kind == TypeKind::Vector && ex(e.a).kind == EKind::Member) {
    }
    p.span = e.span;
    return p;
  }

  [[gnu::noinline]] Operand deref_expr(const ast::Expr& e, FnCtx* fx) {
    Operand o = expr(e.a, fx);
    if (o.is_ref) o = load(o, fx);
    if (o.is_const || inner(o.ty).kind != TypeKind::Pointer)
      fail("cannot dereference a value that is not a pointer", e.span, "not a pointer");
    const TypeInner& pi = inner(o.ty);
    o.is_ref = true;
    o.space = pi.space;
    o.access = pi.space == AddressSpace::Storage   ? pi.access
               : pi.space == AddressSpace::Uniform ? uint8_t(StorageAccess::Load)
                                                   : uint8_t(StorageAccess::LoadStore);
    o.ty = pi.base;
    o.span = e.span;
    return o;
  }

  // a && b / a || b: the right side runs only when needed, so side effects stay in order.
  Operand short_circuit(const ast::Expr& e, FnCtx* fx) {
    size_t before_stmts = fx->block->size();
    size_t before_exprs = fx->f->expressions.size();
    Operand a = load(expr(e.a, fx), fx);
    if (a.is_const) {
      Operand b = load(expr(e.b, fx), fx);
      if (b.is_const) return constant_operand(fold_binary_value(e.op, a.val, b.val, e.span), e.span);
    }
    (void)before_stmts;
    (void)before_exprs;
    // Try the simple form: if the right side adds no statements, a plain binary is exact.
    Block* saved = fx->block;
    Block probe;
    flush(*fx);
    fx->block = &probe;
    Operand b = load(expr(e.b, fx), fx);
    bool pure = true;
    for (const auto& st : probe.body) pure = pure && st.kind == StmtKind::Emit;
    fx->block = saved;
    if (pure) {
      for (size_t i = 0; i < probe.body.size(); ++i) saved->push(std::move(probe.body[i]), probe.spans[i]);
      probe = Block{};
    }
    unify({&a, &b});
    if (pure) {
      // Expressions appended while probing are still pending emission in the outer block.
      Expression x;
      x.kind = ExprKind::Binary;
      x.binary = e.op == Op::LogicalAnd ? BinaryOp::LogicalAnd : BinaryOp::LogicalOr;
      x.a = as_expr(a, fx);
      x.b = as_expr(b, fx);
      if (op_scalar(a).kind != ScalarKind::Bool || op_scalar(b).kind != ScalarKind::Bool)
        fail("'&&' and '||' need bool operands", e.span, "here");
      TypeH ty = type_h(TypeInner::make_scalar(Scalar::boolean()));
      return runtime(append_expr(fx, x, e.span, ty), ty, e.span);
    }
    // Right side has statements: evaluate into a local bool under an if.
    TypeH bt = type_h(TypeInner::make_scalar(Scalar::boolean()));
    auto var = fx->f->local_variables.append(LocalVariable{std::nullopt, bt, {}}, e.span);
    Expression lv;
    lv.kind = ExprKind::LocalVariable;
    lv.local = var;
    ExprH ptr = append_expr(fx, lv, e.span, type_h(TypeInner::make_pointer(bt, AddressSpace::Function, 0)));
    ExprH av = as_expr(a, fx);
    push_stmt(*fx, store_stmt(ptr, av), e.span);
    // The probe block holds the right side's statements; finish it with the store.
    Block* outer = fx->block;
    fx->block = &probe;
    ExprH bv = as_expr(b, fx);
    push_stmt(*fx, store_stmt(ptr, bv), e.span);
    flush(*fx);
    fx->block = outer;
    Statement s;
    s.kind = StmtKind::If;
    s.condition = av;
    if (e.op == Op::LogicalAnd)
      s.accept = std::move(probe);
    else
      s.reject = std::move(probe);
    push_stmt(*fx, std::move(s), e.span);
    Expression ld;
    ld.kind = ExprKind::Load;
    ld.a = ptr;
    return runtime(append_expr(fx, ld, e.span, bt), bt, e.span);
  }

  Statement store_stmt(ExprH ptr, ExprH val) {
    Statement s;
    s.kind = StmtKind::Store;
    s.pointer = ptr;
    s.value = val;
    return s;
  }

  // ------------------------------------------------------------------ calls and built-ins
  std::vector<Operand> args_of(const ast::Expr& call, FnCtx* fx, bool load_them = true) {
    std::vector<Operand> out;
    for (uint32_t i = 0; i < call.args.count; ++i) {
      Operand o = expr(t_.item(call.args, i), fx);
      out.push_back(load_them ? load(o, fx) : o);
    }
    return out;
  }

  Value compose_value(VType ty, std::vector<Value> comps) {
    Value v;
    v.k = Value::K::Comp;
    v.ty = ty;
    v.items = std::move(comps);
    return v;
  }

  // Flattens vector arguments of a vector constructor into scalars.
  Operand construct(const ast::Expr& call, const ast::Expr& callee, FnCtx* fx, std::optional<TypeH> explicit_ty) {
    std::vector<Operand> args = args_of(call, fx);
    Span sp = call.span;
    std::string_view n = callee.name;
    VType target;
    bool inferred = !explicit_ty;
    if (explicit_ty) {
      target = vt_of(*explicit_ty);
    } else {
      uint8_t c, r;
      if (n == "vec2" || n == "vec3" || n == "vec4") {
        target.kind = TypeKind::Vector;
        target.size = uint8_t(n[3] - '0');
      } else if (matrix_name(n, c, r)) {
        target.kind = TypeKind::Matrix;
        target.size = c;
        target.rows = r;
      } else if (n == "array") {
        target.kind = TypeKind::Array;
      }
      if (args.empty()) fail("a constructor without a type needs arguments", sp, "here");
    }
    if (inferred) {
      std::vector<Operand*> ps;
      for (auto& a : args) ps.push_back(&a);
      if (target.kind != TypeKind::Array) unify(ps);
      target.scalar = op_scalar(args[0]);
    } else {
      // Convert abstract arguments towards the target's leaf scalar.
      if (target.kind == TypeKind::Scalar || target.kind == TypeKind::Vector || target.kind == TypeKind::Matrix) {
        bool conversion = args.size() == 1 && (op_vtype(args[0]).kind == target.kind);
        for (auto& a : args) {
          if (!conversion) unify_scalar(a, target.scalar);
        }
      }
    }
    // Zero value.
    if (args.empty()) {
      Value z;
      z.k = Value::K::Zero;
      z.ty = target;
      return constant_operand(z, sp);
    }
    bool all_const = true;
    for (auto& a : args) all_const = all_const && a.is_const;

    if (target.kind == TypeKind::Scalar) {
      if (args.size() != 1) fail("a scalar constructor takes one argument", sp, "here");
      Operand& a = args[0];
      VType at = op_vtype(a);
      if (at.kind != TypeKind::Scalar)
        fail("cannot convert " + vtype_name(at) + " to " + vtype_name(target), sp, "here");
      if (a.is_const) {
        Value v = a.val;
        convert_leaves(v, target.scalar, true, sp);
        v.ty = target;
        return constant_operand(v, sp);
      }
      return convert_runtime(a, target, fx, sp);
    }
    if (target.kind == TypeKind::Vector) {
      if (args.size() == 1 && op_vtype(args[0]).kind == TypeKind::Vector) {
        Operand& a = args[0];
        VType at = op_vtype(a);
        if (at.size != target.size) fail("vector sizes do not match", sp, "here");
        if (inferred) target.scalar = at.scalar;
        if (a.is_const) {
          Value v = a.val;
          convert_leaves(v, target.scalar, true, sp);
          v.ty = target;
          return constant_operand(v, sp);
        }
        return convert_runtime(a, target, fx, sp);
      }
      if (args.size() == 1 && op_vtype(args[0]).kind == TypeKind::Scalar) {
        Operand& a = args[0];
        if (!inferred) unify_scalar(a, target.scalar);
        if (op_scalar(a) != target.scalar)
          fail("cannot build " + vtype_name(target) + " from " + vtype_name(op_vtype(a)), sp, "here");
        if (a.is_const) {
          Value v = a.val;
          return constant_operand(splat_value(v, target.size), sp);
        }
        return splat_runtime(a, target.size, fx);
      }
      // Components: scalars and vectors whose sizes add up.
      uint32_t total = 0;
      for (auto& a : args) {
        VType at = op_vtype(a);
        if (at.kind != TypeKind::Scalar && at.kind != TypeKind::Vector)
          fail("invalid vector component", a.span, "here");
        if (at.scalar != target.scalar)
          fail("vector component type " + vtype_name(at) + " does not match " + vtype_name(target), a.span, "here");
        total += at.kind == TypeKind::Scalar ? 1 : at.size;
      }
      if (total != target.size)
        fail("vector constructor has " + std::to_string(total) + " components, expected " + std::to_string(target.size),
             sp, "here");
      if (all_const) {
        std::vector<Value> comps;
        for (auto& a : args) {
          Value v = a.val;
          if (v.ty.kind == TypeKind::Scalar)
            comps.push_back(v);
          else {
            expand(v);
            for (auto& c : v.items) comps.push_back(c);
          }
        }
        return constant_operand(compose_value(target, std::move(comps)), sp);
      }
      return compose_runtime(target, args, fx, sp);
    }
    if (target.kind == TypeKind::Matrix) {
      if (args.size() == 1 && op_vtype(args[0]).kind == TypeKind::Matrix) {
        Operand& a = args[0];
        if (a.is_const) {
          Value v = a.val;
          if (inferred) target.scalar = v.ty.scalar;
          convert_leaves(v, target.scalar, true, sp);
          v.ty = target;
          return constant_operand(v, sp);
        }
        if (inferred) target.scalar = leaf_scalar(a.ty);
        return convert_runtime(a, target, fx, sp);
      }
      if (inferred && !target.scalar.is_float()) {
        if (target.scalar.kind == ScalarKind::AbstractInt) {
          for (auto& a : args) unify_scalar(a, Scalar::abstract_float());
          target.scalar = Scalar::abstract_float();
        } else {
          fail("matrix components must be floating point", sp, "here");
        }
      }
      VType col;
      col.kind = TypeKind::Vector;
      col.size = target.rows;
      col.scalar = target.scalar;
      bool columns = op_vtype(args[0]).kind == TypeKind::Vector;
      if (columns) {
        if (args.size() != target.size)
          fail("matrix constructor needs " + std::to_string(target.size) + " columns", sp, "here");
        for (auto& a : args)
          if (op_vtype(a) != col) fail("matrix column type does not match", a.span, "here");
        if (all_const) {
          std::vector<Value> cols;
          for (auto& a : args) cols.push_back(a.val);
          return constant_operand(compose_value(target, std::move(cols)), sp);
        }
        return compose_runtime(target, args, fx, sp);
      }
      if (args.size() != size_t(target.size) * target.rows)
        fail("matrix constructor has the wrong number of components", sp, "here");
      for (auto& a : args)
        if (op_vtype(a).kind != TypeKind::Scalar || op_scalar(a) != target.scalar)
          fail("matrix component type does not match", a.span, "here");
      if (all_const) {
        std::vector<Value> cols;
        for (uint8_t c = 0; c < target.size; ++c) {
          std::vector<Value> comps;
          for (uint8_t r = 0; r < target.rows; ++r) comps.push_back(args[c * target.rows + r].val);
          cols.push_back(compose_value(col, std::move(comps)));
        }
        return constant_operand(compose_value(target, std::move(cols)), sp);
      }
      std::vector<Operand> cols;
      for (uint8_t c = 0; c < target.size; ++c) {
        std::vector<Operand> comps(args.begin() + c * target.rows, args.begin() + (c + 1) * target.rows);
        cols.push_back(compose_runtime(col, comps, fx, sp));
      }
      return compose_runtime(target, cols, fx, sp);
    }
    if (target.kind == TypeKind::Array) {
      VType et;
      if (!inferred) {
        const TypeInner& ai = inner(target.handle);
        if (ai.array_size != ArraySizeKind::Constant) fail("cannot construct a runtime-sized array", sp, "here");
        if (ai.count != args.size())
          fail("array constructor needs " + std::to_string(ai.count) + " elements", sp, "here");
        et = vt_of(ai.base);
      } else {
        // Element type: the common type of the arguments.
        et = op_vtype(args[0]);
        bool abstract = et.is_abstract();
        for (auto& a : args) {
          VType t = op_vtype(a);
          if (!t.is_abstract()) {
            et = t;
            abstract = false;
            break;
          }
          if (t.scalar.kind == ScalarKind::AbstractFloat) et = t;
        }
        (void)abstract;
      }
      for (auto& a : args) {
        if (a.is_const && !a.h)
          a.val = convert_to(std::move(a.val), et, a.span);
        else if (op_vtype(a) != et)
          fail("array element type does not match", a.span, "here");
      }
      if (inferred) {
        if (et.is_abstract()) {
          target.handle = {};
          target.count = uint32_t(args.size());
          target.scalar = et.scalar;
        } else {
          target.handle = make_array(handle_of(et), true, uint32_t(args.size()));
          target.scalar = et.scalar;
        }
      }
      if (all_const) {
        std::vector<Value> elems;
        for (auto& a : args) elems.push_back(a.val);
        return constant_operand(compose_value(target, std::move(elems)), sp);
      }
      return compose_runtime(target, args, fx, sp);
    }
    if (target.kind == TypeKind::Struct) {
      const auto& members = inner(target.handle).members;
      if (members.size() != args.size())
        fail("struct constructor needs " + std::to_string(members.size()) + " members", sp, "here");
      for (size_t i = 0; i < args.size(); ++i) {
        VType mt = vt_of(members[i].ty);
        if (args[i].is_const && !args[i].h)
          args[i].val = convert_to(std::move(args[i].val), mt, args[i].span);
        else if (op_vtype(args[i]) != mt)
          fail("struct member type does not match", args[i].span, "here");
      }
      if (all_const) {
        std::vector<Value> ms;
        for (auto& a : args) ms.push_back(a.val);
        return constant_operand(compose_value(target, std::move(ms)), sp);
      }
      return compose_runtime(target, args, fx, sp);
    }
    fail("cannot construct a value of this type", sp, "here");
  }

  Operand compose_runtime(const VType& target, std::vector<Operand>& args, FnCtx* fx, Span sp) {
    if (!fx && !override_expr_) fail("expected a constant expression", sp, "not constant");
    Expression x;
    x.kind = ExprKind::Compose;
    TypeH ty = handle_of(target);
    x.ty = ty;
    for (auto& a : args) x.list.push_back(as_expr(a, fx));
    return runtime(append_expr(fx, x, sp, ty), ty, sp);
  }

  Operand convert_runtime(Operand& a, const VType& target, FnCtx* fx, Span sp) {
    if (!fx && !override_expr_) fail("expected a constant expression", sp, "not constant");
    ExprH v = as_expr(a, fx);
    if (leaf_scalar(a.ty) == target.scalar) return a;
    Expression x;
    x.kind = ExprKind::As;
    x.a = v;
    x.scalar = target.scalar;
    x.convert = true;
    VType rt = vt_of(a.ty);
    rt.scalar = target.scalar;
    TypeH ty = handle_of(rt);
    return runtime(append_expr(fx, x, sp, ty), ty, sp);
  }

  Operand call_expr(const ast::Expr& call, FnCtx* fx, bool as_statement) {
    const ast::Expr& callee = ex(call.a);
    std::string_view n = callee.name;
    // Types (declared, predeclared or templated) construct values.
    if (callee.targs.count == 0 && find_local(fx, n) == nullptr) {
      auto g = globals_.find(n);
      if (g != globals_.end() && t_.decls[g->second].kind == DKind::Fn)
        return user_call(call, g->second, fx, as_statement);
    }
    if (n == "bitcast") return bitcast_call(call, callee, fx);
    if (n == "vec2" || n == "vec3" || n == "vec4" || n == "array" || (n.size() == 6 && n.substr(0, 3) == "mat")) {
      if (callee.targs.count == 0) return construct(call, callee, fx, std::nullopt);
    }
    if (globals_.find(n) == globals_.end() || callee.targs.count) {
      if (auto ty = try_type(call.a)) return construct(call, callee, fx, ty);
    } else if (auto ty = try_type(call.a)) {
      return construct(call, callee, fx, ty);
    }
    return builtin_call(call, n, fx, as_statement);
  }

  Operand bitcast_call(const ast::Expr& call, const ast::Expr& callee, FnCtx* fx) {
    if (callee.targs.count != 1 || call.args.count != 1)
      fail("bitcast takes one type and one argument", call.span, "here");
    TypeH to = type(t_.item(callee.targs, 0));
    VType tv = vt_of(to);
    auto args = args_of(call, fx);
    Operand& a = args[0];
    if (a.is_const && !a.h) concretize(a.val);
    VType av = op_vtype(a);
    uint32_t abytes = (av.kind == TypeKind::Vector ? av.size : 1) * av.scalar.width;
    uint32_t tbytes = (tv.kind == TypeKind::Vector ? tv.size : 1) * tv.scalar.width;
    if (abytes != tbytes || (tv.kind != TypeKind::Scalar && tv.kind != TypeKind::Vector))
      fail("bitcast between types of different sizes", call.span, "here");
    if (a.is_const && av.scalar.width == 4 && tv.scalar.width == 4 && av.size == tv.size) {
      Value v = a.val;
      auto cast1 = [&](Literal l) {
        uint32_t bits;
        if (l.kind == Literal::Kind::F32) {
          float f = float(l.f);
          std::memcpy(&bits, &f, 4);
        } else if (l.kind == Literal::Kind::U32)
          bits = uint32_t(l.u);
        else
          bits = uint32_t(int32_t(l.i));
        Literal r;
        r.kind = lit_kind(tv.scalar);
        if (r.kind == Literal::Kind::F32) {
          float f;
          std::memcpy(&f, &bits, 4);
          r.f = f;
        } else if (r.kind == Literal::Kind::U32)
          r.u = bits;
        else
          r.i = int32_t(bits);
        return r;
      };
      Value out = map_components(
          {v}, [&](const std::vector<Literal>& l) { return cast1(l[0]); }, call.span);
      out.ty = tv;
      bool finite = true;
      for (auto& l : flat(out))
        if (l.kind == Literal::Kind::F32 && !std::isfinite(l.f)) finite = false;
      if (finite || !fx) return constant_operand(out, call.span);
    }
    if (!fx && !override_expr_) fail("expected a constant expression", call.span, "not constant");
    Expression x;
    x.kind = ExprKind::As;
    x.a = as_expr(a, fx);
    x.scalar = tv.scalar;
    x.convert = false;
    return runtime(append_expr(fx, x, call.span, to), to, call.span);
  }

  Operand user_call(const ast::Expr& call, uint32_t di, FnCtx* fx, bool as_statement) {
    if (!fx) fail("function calls are not constant expressions", call.span, "call");
    lower_fn(di);
    if (states_[di].entry) fail("entry points cannot be called", call.span, "entry point");
    Handle<Function> fh{states_[di].handle};
    const Function& f = m_.functions[fh];
    auto args = args_of(call, fx);
    if (args.size() != f.arguments.size())
      fail("wrong number of arguments: expected " + std::to_string(f.arguments.size()) + ", found " +
               std::to_string(args.size()),
           call.span, "here");
    Statement s;
    s.kind = StmtKind::Call;
    s.function = fh;
    for (size_t i = 0; i < args.size(); ++i) {
      VType pt = vt_of(f.arguments[i].ty);
      if (args[i].is_const && !args[i].h) args[i].val = convert_to(std::move(args[i].val), pt, args[i].span);
      s.arguments.push_back(as_expr(args[i], fx));
    }
    std::optional<TypeH> rty;
    if (f.result) rty = f.result->ty;
    flush(*fx);
    Operand o;
    o.span = call.span;
    if (rty) {
      Expression r;
      r.kind = ExprKind::CallResult;
      r.function = fh;
      fx->f->expressions.append(r, call.span);
      fx->types.push_back(*rty);
      s.result = ExprH::from_index(fx->f->expressions.size() - 1);
      fx->emit_start = uint32_t(fx->f->expressions.size());
      o = runtime(s.result, *rty, call.span);
    } else if (!as_statement) {
      fail("function '" + std::string(t_.decls[di].name) + "' does not return a value", call.span, "used as a value");
    }
    fx->block->push(std::move(s), call.span);
    return o;
  }

  TypeH predeclared(const std::string& name, std::vector<std::pair<std::string, TypeH>> members) {
    for (auto& [n, h] : m_.special_types.predeclared)
      if (n == name) return h;
    TypeInner s;
    s.kind = TypeKind::Struct;
    uint32_t off = 0, align = 1;
    for (auto& [mn, mt] : members) {
      Layout l = lay(mt);
      off = round_up(l.align, off);
      s.members.push_back(StructMember{mn, mt, std::nullopt, off});
      off += l.size;
      if (l.align > align) align = l.align;
    }
    s.span = round_up(align, off);
    TypeH h = type_h(std::move(s), name);
    m_.special_types.predeclared.emplace_back(name, h);
    return h;
  }

  std::string suffix_of(TypeH ty) {
    const TypeInner& i = inner(ty);
    std::string sc = scalar_name_of(i.scalar);
    if (i.kind == TypeKind::Vector) return "vec" + std::to_string(i.size) + "_" + sc;
    return sc;
  }

  Operand math_call(MathFunction mf, std::vector<Operand>& args, FnCtx* fx, Span sp) {
    int arity = math_function_arity(mf);
    if (int(args.size()) != arity)
      fail("wrong number of arguments for '" + std::string(math_function_name(mf)) + "'", sp, "here");
    // Automatic conversions: arguments share a leaf type, except where the signature mixes.
    switch (mf) {
      case MathFunction::Ldexp: {
        std::vector<Operand*> ps{&args[0]};
        unify_scalar(args[0], Scalar::abstract_float());
        if (args[1].is_const && !args[1].h && args[1].val.ty.is_abstract() && !op_scalar(args[0]).is_abstract())
          convert_leaves(args[1].val, Scalar::i32(), false, sp);
        break;
      }
      case MathFunction::ExtractBits:
        for (size_t i = 1; i < 3; ++i) unify_scalar(args[i], Scalar::u32());
        break;
      case MathFunction::InsertBits:
        unify({&args[0], &args[1]});
        for (size_t i = 2; i < 4; ++i) unify_scalar(args[i], Scalar::u32());
        break;
      default: {
        std::vector<Operand*> ps;
        for (auto& a : args) ps.push_back(&a);
        unify(ps);
        break;
      }
    }
    // Float-only functions take abstract ints as floats.
    bool float_only =
        !(mf == MathFunction::Abs || mf == MathFunction::Min || mf == MathFunction::Max || mf == MathFunction::Clamp ||
          mf == MathFunction::Sign || mf == MathFunction::Dot ||
          (mf >= MathFunction::CountTrailingZeros && mf <= MathFunction::FirstLeadingBit) ||
          mf >= MathFunction::Pack4x8snorm || mf == MathFunction::Dot4I8Packed || mf == MathFunction::Dot4U8Packed);
    if (float_only)
      for (size_t i = 0; i < args.size(); ++i)
        if (mf != MathFunction::Ldexp || i == 0) unify_scalar(args[i], Scalar::abstract_float());
    bool all_const = true;
    for (auto& a : args) all_const = all_const && a.is_const;
    if (all_const) {
      std::vector<Value> vals;
      for (auto& a : args) vals.push_back(a.val);
      Value out;
      if (fold_math(mf, vals, out, sp)) return constant_operand(out, sp);
      if (!fx && !override_expr_)
        fail("'" + std::string(math_function_name(mf)) + "' is not supported in constant expressions", sp, "here");
    }
    if (!fx && !override_expr_) fail("expected a constant expression", sp, "not constant");
    if (mf == MathFunction::Mix && args.size() == 3) {
      VType a0 = op_vtype(args[0]);
      if (args[2].is_const && !args[2].h) concretize(args[2].val);
      if (a0.kind == TypeKind::Vector && op_vtype(args[2]).kind == TypeKind::Scalar)
        args[2] = splat_operand(args[2], a0.size, fx);
    }
    Expression x;
    x.kind = ExprKind::Math;
    x.math = mf;
    ExprH* slots[4] = {&x.a, &x.b, &x.c, &x.d};
    for (size_t i = 0; i < args.size(); ++i) *slots[i] = as_expr(args[i], fx);
    TypeH at = args[0].ty;
    const TypeInner& ai = inner(at);
    TypeH rt = at;
    Scalar s = leaf_scalar(at);
    auto scalar_t = [&](Scalar sc) { return type_h(TypeInner::make_scalar(sc)); };
    switch (mf) {
      case MathFunction::Dot:
      case MathFunction::Length:
      case MathFunction::Distance: rt = scalar_t(s); break;
      case MathFunction::Determinant: rt = scalar_t(s); break;
      case MathFunction::Transpose: rt = type_h(TypeInner::make_matrix(ai.rows, ai.size, s)); break;
      case MathFunction::Dot4I8Packed: rt = scalar_t(Scalar::i32()); break;
      case MathFunction::Dot4U8Packed: rt = scalar_t(Scalar::u32()); break;
      case MathFunction::Pack4x8snorm:
      case MathFunction::Pack4x8unorm:
      case MathFunction::Pack2x16snorm:
      case MathFunction::Pack2x16unorm:
      case MathFunction::Pack2x16float:
      case MathFunction::Pack4xI8:
      case MathFunction::Pack4xU8:
      case MathFunction::Pack4xI8Clamp:
      case MathFunction::Pack4xU8Clamp: rt = scalar_t(Scalar::u32()); break;
      case MathFunction::Unpack4x8snorm:
      case MathFunction::Unpack4x8unorm: rt = type_h(TypeInner::make_vector(4, Scalar::f32())); break;
      case MathFunction::Unpack2x16snorm:
      case MathFunction::Unpack2x16unorm:
      case MathFunction::Unpack2x16float: rt = type_h(TypeInner::make_vector(2, Scalar::f32())); break;
      case MathFunction::Unpack4xI8: rt = type_h(TypeInner::make_vector(4, Scalar::i32())); break;
      case MathFunction::Unpack4xU8: rt = type_h(TypeInner::make_vector(4, Scalar::u32())); break;
      case MathFunction::Modf: {
        std::string sfx = suffix_of(at);
        rt = predeclared("__modf_result_" + sfx, {{"fract", at}, {"whole", at}});
        break;
      }
      case MathFunction::Frexp: {
        std::string sfx = suffix_of(at);
        TypeH et = ai.kind == TypeKind::Vector ? type_h(TypeInner::make_vector(ai.size, Scalar::i32()))
                                               : scalar_t(Scalar::i32());
        rt = predeclared("__frexp_result_" + sfx, {{"fract", at}, {"exp", et}});
        break;
      }
      default: break;
    }
    return runtime(append_expr(fx, x, sp, rt), rt, sp);
  }

  Operand builtin_call(const ast::Expr& call, std::string_view n, FnCtx* fx, bool as_statement) {
    Span sp = call.span;
    if (auto mf = math_function_from_name(n)) {
      auto args = args_of(call, fx);
      return math_call(*mf, args, fx, sp);
    }
    if (n == "select") {
      auto args = args_of(call, fx);
      if (args.size() != 3) fail("select takes three arguments", sp, "here");
      unify({&args[0], &args[1]});
      if (args[0].is_const && args[1].is_const && args[2].is_const) {
        Value c = args[2].val;
        if (c.ty.kind == TypeKind::Scalar) {
          expand(c);
          return constant_operand(c.lit.b ? args[1].val : args[0].val, sp);
        }
        Value f = args[0].val, t = args[1].val;
        expand(c);
        expand(f);
        expand(t);
        Value r = f;
        for (size_t i = 0; i < r.items.size(); ++i) {
          Value ci = c.items[i];
          expand(ci);
          if (ci.lit.b) r.items[i] = t.items[i];
        }
        return constant_operand(r, sp);
      }
      if (!fx && !override_expr_) fail("expected a constant expression", sp, "not constant");
      Expression x;
      x.kind = ExprKind::Select;
      x.b = as_expr(args[1], fx);  // accept
      x.c = as_expr(args[0], fx);  // reject
      x.a = as_expr(args[2], fx);  // condition
      return runtime(append_expr(fx, x, sp, args[0].ty), args[0].ty, sp);
    }
    if (n == "all" || n == "any") {
      auto args = args_of(call, fx);
      if (args.size() != 1) fail("'" + std::string(n) + "' takes one argument", sp, "here");
      if (args[0].is_const) {
        auto ls = flat(args[0].val);
        bool r = n == "all";
        for (auto& l : ls) r = n == "all" ? (r && l.b) : (r || l.b);
        return constant_operand(scalar_value(Literal::from_bool(r)), sp);
      }
      TypeH bt = type_h(TypeInner::make_scalar(Scalar::boolean()));
      if (inner(args[0].ty).kind == TypeKind::Scalar) return args[0];
      Expression x;
      x.kind = ExprKind::Relational;
      x.relational = n == "all" ? RelationalFunction::All : RelationalFunction::Any;
      x.a = args[0].h;
      return runtime(append_expr(fx, x, sp, bt), bt, sp);
    }
    if (!fx) fail("'" + std::string(n) + "' is not allowed in a constant expression", sp, "here");
    struct Deriv {
      const char* name;
      DerivativeAxis axis;
      DerivativeControl ctl;
    };
    static const Deriv derivs[] = {{"dpdx", DerivativeAxis::X, DerivativeControl::None},
                                   {"dpdxCoarse", DerivativeAxis::X, DerivativeControl::Coarse},
                                   {"dpdxFine", DerivativeAxis::X, DerivativeControl::Fine},
                                   {"dpdy", DerivativeAxis::Y, DerivativeControl::None},
                                   {"dpdyCoarse", DerivativeAxis::Y, DerivativeControl::Coarse},
                                   {"dpdyFine", DerivativeAxis::Y, DerivativeControl::Fine},
                                   {"fwidth", DerivativeAxis::Width, DerivativeControl::None},
                                   {"fwidthCoarse", DerivativeAxis::Width, DerivativeControl::Coarse},
                                   {"fwidthFine", DerivativeAxis::Width, DerivativeControl::Fine}};
    for (const auto& d : derivs) {
      if (n == d.name) {
        auto args = args_of(call, fx);
        if (args.size() != 1) fail("derivatives take one argument", sp, "here");
        unify_scalar(args[0], Scalar::f32());
        Expression x;
        x.kind = ExprKind::Derivative;
        x.axis = d.axis;
        x.control = d.ctl;
        x.a = as_expr(args[0], fx);
        return runtime(append_expr(fx, x, sp, args[0].ty), args[0].ty, sp);
      }
    }
    if (n == "arrayLength") {
      auto args = args_of(call, fx, false);
      if (args.size() != 1 || args[0].is_const || inner(args[0].ty).kind != TypeKind::Pointer)
        fail("arrayLength takes a pointer to a runtime-sized array", sp, "here");
      Expression x;
      x.kind = ExprKind::ArrayLength;
      x.a = args[0].h;
      TypeH ut = type_h(TypeInner::make_scalar(Scalar::u32()));
      return runtime(append_expr(fx, x, sp, ut), ut, sp);
    }
    if (n == "storageBarrier" || n == "workgroupBarrier" || n == "textureBarrier" || n == "subgroupBarrier") {
      if (call.args.count) fail("barriers take no arguments", sp, "here");
      Statement s;
      s.kind = StmtKind::Barrier;
      s.barrier = n == "storageBarrier"     ? BarrierStorage
                  : n == "workgroupBarrier" ? BarrierWorkGroup
                  : n == "textureBarrier"   ? BarrierTexture
                                            : BarrierSubGroup;
      push_stmt(*fx, std::move(s), sp);
      return Operand{};
    }
    if (n == "workgroupUniformLoad") {
      auto args = args_of(call, fx, false);
      if (args.size() != 1 || args[0].is_const || inner(args[0].ty).kind != TypeKind::Pointer)
        fail("workgroupUniformLoad takes a pointer", sp, "here");
      TypeH rt = inner(args[0].ty).base;
      flush(*fx);
      Expression r;
      r.kind = ExprKind::WorkGroupUniformLoadResult;
      r.ty = rt;
      fx->f->expressions.append(r, sp);
      fx->types.push_back(rt);
      ExprH rh = ExprH::from_index(fx->f->expressions.size() - 1);
      fx->emit_start = uint32_t(fx->f->expressions.size());
      Statement s;
      s.kind = StmtKind::WorkGroupUniformLoad;
      s.pointer = args[0].h;
      s.result = rh;
      fx->block->push(std::move(s), sp);
      return runtime(rh, rt, sp);
    }
    if (n.substr(0, 8) == "subgroup" || n.substr(0, 4) == "quad") return subgroup_call(call, n, fx);
    if (n.substr(0, 6) == "atomic") return atomic_call(call, n, fx, as_statement);
    if (n.substr(0, 7) == "texture") return texture_call(call, n, fx);
    fail("unknown function: '" + std::string(n) + "'", ex(call.a).span, "not defined");
  }

  // Subgroup and quad built-ins are statements with a result expression.
  Operand subgroup_call(const ast::Expr& call, std::string_view n, FnCtx* fx) {
    Span sp = call.span;
    auto args = args_of(call, fx);
    Statement st;
    TypeH rt;
    auto need = [&](size_t k) {
      if (args.size() != k) fail("wrong number of arguments for '" + std::string(n) + "'", sp, "here");
    };
    auto concrete = [&](size_t i) {
      if (args[i].is_const && !args[i].h) concretize(args[i].val);
      return as_expr(args[i], fx);
    };
    auto index = [&](size_t i) {
      if (args[i].is_const && !args[i].h && args[i].val.ty.is_abstract())
        convert_leaves(args[i].val, Scalar::u32(), false, args[i].span);
      return as_expr(args[i], fx);
    };
    struct Coll {
      const char* name;
      SubgroupOperation op;
      CollectiveOperation c;
    };
    static const Coll colls[] = {{"subgroupAll", SubgroupOperation::All, CollectiveOperation::Reduce},
                                 {"subgroupAny", SubgroupOperation::Any, CollectiveOperation::Reduce},
                                 {"subgroupAdd", SubgroupOperation::Add, CollectiveOperation::Reduce},
                                 {"subgroupMul", SubgroupOperation::Mul, CollectiveOperation::Reduce},
                                 {"subgroupMin", SubgroupOperation::Min, CollectiveOperation::Reduce},
                                 {"subgroupMax", SubgroupOperation::Max, CollectiveOperation::Reduce},
                                 {"subgroupAnd", SubgroupOperation::And, CollectiveOperation::Reduce},
                                 {"subgroupOr", SubgroupOperation::Or, CollectiveOperation::Reduce},
                                 {"subgroupXor", SubgroupOperation::Xor, CollectiveOperation::Reduce},
                                 {"subgroupExclusiveAdd", SubgroupOperation::Add, CollectiveOperation::ExclusiveScan},
                                 {"subgroupExclusiveMul", SubgroupOperation::Mul, CollectiveOperation::ExclusiveScan},
                                 {"subgroupInclusiveAdd", SubgroupOperation::Add, CollectiveOperation::InclusiveScan},
                                 {"subgroupInclusiveMul", SubgroupOperation::Mul, CollectiveOperation::InclusiveScan}};
    struct Gath {
      const char* name;
      GatherMode mode;
      bool indexed;
    };
    static const Gath gaths[] = {{"subgroupBroadcastFirst", GatherMode::BroadcastFirst, false},
                                 {"subgroupBroadcast", GatherMode::Broadcast, true},
                                 {"subgroupShuffle", GatherMode::Shuffle, true},
                                 {"subgroupShuffleDown", GatherMode::ShuffleDown, true},
                                 {"subgroupShuffleUp", GatherMode::ShuffleUp, true},
                                 {"subgroupShuffleXor", GatherMode::ShuffleXor, true},
                                 {"quadBroadcast", GatherMode::QuadBroadcast, true},
                                 {"quadSwapX", GatherMode::QuadSwapX, false},
                                 {"quadSwapY", GatherMode::QuadSwapY, false},
                                 {"quadSwapDiagonal", GatherMode::QuadSwapDiagonal, false}};
    bool found = false;
    if (n == "subgroupBallot") {
      if (args.size() > 1) fail("subgroupBallot takes at most one argument", sp, "here");
      st.kind = StmtKind::SubgroupBallot;
      if (args.size() == 1) st.value = as_expr(args[0], fx);
      rt = type_h(TypeInner::make_vector(4, Scalar::u32()));
      found = true;
    }
    for (const auto& c : colls) {
      if (found || n != c.name) continue;
      need(1);
      st.kind = StmtKind::SubgroupCollective;
      st.subgroup_op = c.op;
      st.collective = c.c;
      st.value = concrete(0);
      rt = fx->types[st.value.index()];
      found = true;
    }
    for (const auto& g : gaths) {
      if (found || n != g.name) continue;
      need(g.indexed ? 2 : 1);
      st.kind = StmtKind::SubgroupGather;
      st.gather_mode = g.mode;
      st.value = concrete(0);
      if (g.indexed) st.compare = index(1);
      rt = fx->types[st.value.index()];
      found = true;
    }
    if (!found) fail("unknown function: '" + std::string(n) + "'", ex(call.a).span, "not defined");
    flush(*fx);
    Expression r;
    r.kind = st.kind == StmtKind::SubgroupBallot ? ExprKind::SubgroupBallotResult : ExprKind::SubgroupOperationResult;
    r.ty = rt;
    fx->f->expressions.append(r, sp);
    fx->types.push_back(rt);
    st.result = ExprH::from_index(fx->f->expressions.size() - 1);
    fx->emit_start = uint32_t(fx->f->expressions.size());
    fx->block->push(std::move(st), sp);
    return runtime(ExprH::from_index(fx->f->expressions.size() - 1), rt, sp);
  }

  Operand atomic_call(const ast::Expr& call, std::string_view n, FnCtx* fx, bool as_statement) {
    Span sp = call.span;
    auto args = args_of(call, fx, false);
    if (args.empty() || args[0].is_const || inner(args[0].ty).kind != TypeKind::Pointer ||
        inner(inner(args[0].ty).base).kind != TypeKind::Atomic)
      fail("the first argument of '" + std::string(n) + "' must be a pointer to an atomic", sp, "here");
    TypeH at = inner(args[0].ty).base;
    Scalar s = inner(at).scalar;
    TypeH vt = type_h(TypeInner::make_scalar(s));
    for (size_t i = 1; i < args.size(); ++i) {
      args[i] = load(args[i], fx);
      unify_scalar(args[i], s);
    }
    if (n == "atomicLoad") {
      if (args.size() != 1) fail("atomicLoad takes one argument", sp, "here");
      Expression x;
      x.kind = ExprKind::Load;
      x.a = args[0].h;
      return runtime(append_expr(fx, x, sp, vt), vt, sp);
    }
    if (n == "atomicStore") {
      if (args.size() != 2) fail("atomicStore takes two arguments", sp, "here");
      ExprH v = as_expr(args[1], fx);
      push_stmt(*fx, store_stmt(args[0].h, v), sp);
      return Operand{};
    }
    static const std::pair<const char*, AtomicFunction> funcs[] = {
        {"atomicAdd", AtomicFunction::Add},
        {"atomicSub", AtomicFunction::Subtract},
        {"atomicAnd", AtomicFunction::And},
        {"atomicOr", AtomicFunction::InclusiveOr},
        {"atomicXor", AtomicFunction::ExclusiveOr},
        {"atomicMin", AtomicFunction::Min},
        {"atomicMax", AtomicFunction::Max},
        {"atomicExchange", AtomicFunction::Exchange},
        {"atomicCompareExchangeWeak", AtomicFunction::CompareExchange}};
    for (const auto& [name, fn] : funcs) {
      if (n != name) continue;
      size_t want = fn == AtomicFunction::CompareExchange ? 3 : 2;
      if (args.size() != want) fail("wrong number of arguments for '" + std::string(n) + "'", sp, "here");
      Statement st;
      st.kind = StmtKind::Atomic;
      st.atomic = fn;
      st.pointer = args[0].h;
      if (fn == AtomicFunction::CompareExchange) {
        st.compare = as_expr(args[1], fx);
        st.value = as_expr(args[2], fx);
      } else {
        st.value = as_expr(args[1], fx);
      }
      TypeH rt = vt;
      if (fn == AtomicFunction::CompareExchange)
        rt = predeclared("__atomic_compare_exchange_result_" + scalar_name_of(s),
                         {{"old_value", vt}, {"exchanged", type_h(TypeInner::make_scalar(Scalar::boolean()))}});
      flush(*fx);
      Expression r;
      r.kind = ExprKind::AtomicResult;
      r.ty = rt;
      r.comparison = fn == AtomicFunction::CompareExchange;
      fx->f->expressions.append(r, sp);
      fx->types.push_back(rt);
      st.result = ExprH::from_index(fx->f->expressions.size() - 1);
      fx->emit_start = uint32_t(fx->f->expressions.size());
      Operand o = runtime(st.result, rt, sp);
      fx->block->push(std::move(st), sp);
      (void)as_statement;
      return o;
    }
    fail("unknown function: '" + std::string(n) + "'", sp, "not defined");
  }

  // Texture built-ins: the image comes first; optional parameters follow by signature.
  Operand texture_call(const ast::Expr& call, std::string_view n, FnCtx* fx) {
    Span sp = call.span;
    auto args = args_of(call, fx);
    auto need = [&](size_t lo, size_t hi) {
      if (args.size() < lo || args.size() > hi)
        fail("wrong number of arguments for '" + std::string(n) + "'", sp, "here");
    };
    auto image_of = [&](size_t i) -> const TypeInner& {
      if (i >= args.size() || args[i].is_const || inner(args[i].ty).kind != TypeKind::Image)
        fail("expected a texture argument for '" + std::string(n) + "'", i < args.size() ? args[i].span : sp, "here");
      return inner(args[i].ty);
    };
    auto f32_arg = [&](size_t i) {
      unify_scalar(args[i], Scalar::f32());
      return as_expr(args[i], fx);
    };
    auto i32_arg = [&](size_t i) {
      if (args[i].is_const && !args[i].h && args[i].val.ty.is_abstract())
        convert_leaves(args[i].val, Scalar::i32(), false, args[i].span);
      return as_expr(args[i], fx);
    };
    auto global_const = [&](size_t i) {
      if (!args[i].is_const) fail("texture offsets must be constant expressions", args[i].span, "not constant");
      Value v = args[i].val;
      if (v.ty.is_abstract()) convert_leaves(v, Scalar::i32(), false, args[i].span);
      return materialize(v, nullptr, args[i].span);
    };
    auto vec4_of = [&](ScalarKind k) { return type_h(TypeInner::make_vector(4, Scalar{k, 4})); };
    Expression x;
    if (n == "textureDimensions" || n == "textureNumLayers" || n == "textureNumLevels" || n == "textureNumSamples") {
      const TypeInner& img = image_of(0);
      x.kind = ExprKind::ImageQuery;
      x.image = args[0].h;
      TypeH rt = type_h(TypeInner::make_scalar(Scalar::u32()));
      if (n == "textureDimensions") {
        need(1, 2);
        x.query = ImageQuery::Size;
        if (args.size() == 2) {
          unify_scalar(args[1], Scalar::u32());
          x.level_a = as_expr(args[1], fx);
        }
        uint8_t dims = img.dim == ImageDim::D1 ? 1 : img.dim == ImageDim::D3 ? 3 : 2;
        if (dims > 1) rt = type_h(TypeInner::make_vector(dims, Scalar::u32()));
      } else {
        need(1, 1);
        x.query = n == "textureNumLayers"   ? ImageQuery::NumLayers
                  : n == "textureNumLevels" ? ImageQuery::NumLevels
                                            : ImageQuery::NumSamples;
      }
      return runtime(append_expr(fx, x, sp, rt), rt, sp);
    }
    if (n == "textureLoad") {
      const TypeInner& img = image_of(0);
      need(2, 4);
      x.kind = ExprKind::ImageLoad;
      x.image = args[0].h;
      x.coordinate = i32_arg(1);
      size_t k = 2;
      if (img.arrayed) {
        if (k >= args.size()) fail("textureLoad on an arrayed texture needs an array index", sp, "here");
        x.array_index = i32_arg(k++);
      }
      if (k < args.size()) {
        ExprH v = i32_arg(k++);
        if (img.image_class.multi)
          x.sample = v;
        else
          x.level_a = v;
      }
      TypeH rt;
      if (img.image_class.kind == ImageClassKind::Depth)
        rt = type_h(TypeInner::make_scalar(Scalar::f32()));
      else if (img.image_class.kind == ImageClassKind::Storage)
        rt = vec4_of(storage_format_kind(img.image_class.format));
      else
        rt = vec4_of(img.image_class.sampled_kind);
      return runtime(append_expr(fx, x, sp, rt), rt, sp);
    }
    if (n == "textureStore") {
      const TypeInner& img = image_of(0);
      need(3, 4);
      Statement s;
      s.kind = StmtKind::ImageStore;
      s.image = args[0].h;
      s.coordinate = i32_arg(1);
      size_t k = 2;
      if (img.arrayed) s.array_index = i32_arg(k++);
      if (k >= args.size()) fail("textureStore needs a value", sp, "here");
      ScalarKind vk = storage_format_kind(img.image_class.format);
      unify_scalar(args[k], Scalar{vk, 4});
      s.value = as_expr(args[k], fx);
      push_stmt(*fx, std::move(s), sp);
      return Operand{};
    }
    // Sampling and gathering.
    x.kind = ExprKind::ImageSample;
    size_t k = 0;
    if (n == "textureGather" && !args.empty() && (args[0].is_const || inner(args[0].ty).kind != TypeKind::Image)) {
      // textureGather(component, t, s, coords, ...)
      Value c = args[0].val;
      if (!args[0].is_const) fail("the gather component must be a constant", args[0].span, "here");
      expand(c);
      int64_t comp = c.lit.kind == Literal::Kind::U32 ? int64_t(c.lit.u) : c.lit.i;
      if (comp < 0 || comp > 3) fail("gather component must be 0 to 3", args[0].span, "here");
      x.gather = uint8_t(comp + 1);
      k = 1;
    } else if (n == "textureGather" || n == "textureGatherCompare") {
      x.gather = 1;
    }
    const TypeInner& img = image_of(k);
    x.image = args[k].h;
    if (k + 2 >= args.size()) fail("wrong number of arguments for '" + std::string(n) + "'", sp, "here");
    if (args[k + 1].is_const || inner(args[k + 1].ty).kind != TypeKind::Sampler)
      fail("expected a sampler", args[k + 1].span, "here");
    x.sampler = args[k + 1].h;
    x.coordinate = f32_arg(k + 2);
    size_t i = k + 3;
    if (img.arrayed) {
      if (i >= args.size()) fail("sampling an arrayed texture needs an array index", sp, "here");
      x.array_index = i32_arg(i++);
    }
    bool depth = img.image_class.kind == ImageClassKind::Depth;
    auto rest = [&]() { return args.size() - i; };
    auto offset_allowed = img.dim == ImageDim::D2 || img.dim == ImageDim::D3;
    if (n == "textureSample") {
      x.level = SampleLevel::Auto;
      if (rest() > 1) fail("too many arguments for textureSample", sp, "here");
    } else if (n == "textureSampleBias") {
      if (rest() < 1) fail("textureSampleBias needs a bias", sp, "here");
      x.level = SampleLevel::Bias;
      x.level_a = f32_arg(i++);
    } else if (n == "textureSampleLevel") {
      if (rest() < 1) fail("textureSampleLevel needs a level", sp, "here");
      x.level = SampleLevel::Exact;
      if (depth)
        x.level_a = i32_arg(i++);
      else
        x.level_a = f32_arg(i++);
    } else if (n == "textureSampleGrad") {
      if (rest() < 2) fail("textureSampleGrad needs two gradients", sp, "here");
      x.level = SampleLevel::Gradient;
      x.level_a = f32_arg(i++);
      x.level_b = f32_arg(i++);
    } else if (n == "textureSampleCompare" || n == "textureSampleCompareLevel" || n == "textureGatherCompare") {
      if (rest() < 1) fail("'" + std::string(n) + "' needs a depth reference", sp, "here");
      x.depth_ref = f32_arg(i++);
      x.level = n == "textureSampleCompareLevel" || n == "textureGatherCompare" ? SampleLevel::Zero : SampleLevel::Auto;
    } else if (n == "textureSampleBaseClampToEdge") {
      x.level = SampleLevel::Zero;
      x.clamp_to_edge = true;
    } else if (n == "textureGather") {
      x.level = SampleLevel::Zero;
    } else {
      fail("unknown function: '" + std::string(n) + "'", ex(call.a).span, "not defined");
    }
    if (rest() == 1) {
      if (!offset_allowed) fail("offsets are allowed only for 2D and 3D textures", args[i].span, "here");
      x.offset = global_const(i++);
    }
    if (rest() != 0) fail("too many arguments for '" + std::string(n) + "'", sp, "here");
    TypeH rt;
    if (depth && !x.gather)
      rt = type_h(TypeInner::make_scalar(Scalar::f32()));
    else if (depth)
      rt = vec4_of(ScalarKind::Float);
    else
      rt = vec4_of(img.image_class.sampled_kind);
    return runtime(append_expr(fx, x, sp, rt), rt, sp);
  }

  // ------------------------------------------------------------------ functions
  void flush(FnCtx& fx) {
    uint32_t end = uint32_t(fx.f->expressions.size());
    if (fx.emit_start < end) {
      Statement s;
      s.kind = StmtKind::Emit;
      s.start = fx.emit_start;
      s.end = end;
      Span sp = fx.f->expressions.span(ExprH::from_index(fx.emit_start));
      for (uint32_t i = fx.emit_start + 1; i < end; ++i)
        sp = Span::join(sp, fx.f->expressions.span(ExprH::from_index(i)));
      fx.block->push(std::move(s), sp);
    }
    fx.emit_start = end;
  }

  void push_stmt(FnCtx& fx, Statement s, Span sp) {
    flush(fx);
    fx.block->push(std::move(s), sp);
  }

  void lower_fn(uint32_t di) {
    if (states_[di].state == Done) return;
    begin(di);
    FnCtx* outer_consts = local_consts_;
    const auto& d = t_.decls[di];
    std::optional<ShaderStage> stage;
    if (find_attr(d.attrs, "vertex")) stage = ShaderStage::Vertex;
    if (find_attr(d.attrs, "fragment")) stage = ShaderStage::Fragment;
    if (find_attr(d.attrs, "compute")) stage = ShaderStage::Compute;
    Function f;
    f.name = std::string(d.name);
    FnCtx fx;
    fx.f = &f;
    fx.is_entry = stage.has_value();
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const auto& p = d.fields[i];
      FunctionArgument a;
      a.name = std::string(p.name);
      a.ty = type(p.ty);
      a.binding = binding_of(p.attrs, p.span);
      if (stage && a.binding) default_interpolation(*a.binding, a.ty);
      for (size_t j = 0; j < i; ++j)
        if (d.fields[j].name == p.name) fail("redefinition of parameter '" + std::string(p.name) + "'", p.span, "here");
      Local l;
      l.k = Local::K::Arg;
      l.name = p.name;
      l.expr = ExprH{uint32_t(i)};  // argument index, kept in the handle field
      l.ty = a.ty;
      fx.locals.push_back(l);
      f.arguments.push_back(std::move(a));
    }
    if (d.ret) {
      FunctionResult r;
      r.ty = type(d.ret);
      r.binding = binding_of(d.ret_attrs, d.span);
      if (stage && r.binding) default_interpolation(*r.binding, r.ty);
      f.result = r;
      fx.result = r.ty;
    }
    const auto& body = t_.s(d.body);
    fx.block = &f.body;
    local_consts_ = &fx;
    lower_block_into(body, fx);
    flush(fx);
    local_consts_ = outer_consts;
    states_[di].state = Done;
    if (stage) {
      EntryPoint ep;
      ep.name = std::string(d.name);
      ep.stage = *stage;
      if (*stage == ShaderStage::Compute) {
        auto ws = find_attr(d.attrs, "workgroup_size");
        if (!ws) fail("compute entry points need @workgroup_size", d.name_span, "here");
        for (uint32_t k = 0; k < 3; ++k) {
          ep.workgroup_size[k] = 1;
          if (k < ws->args.count) {
            int64_t v = const_int(t_.item(ws->args, k), "workgroup size");
            if (v < 1) fail("workgroup size must be at least 1", ws->span, "here");
            ep.workgroup_size[k] = uint32_t(v);
          }
        }
      }
      if (auto edt = find_attr(d.attrs, "early_depth_test")) {
        EarlyDepthTest e;
        if (edt->args.count) {
          std::string_view c = ident_arg(t_.item(edt->args, 0), "a conservative depth");
          if (c == "greater_equal")
            e.conservative = EarlyDepthTest::Conservative::GreaterEqual;
          else if (c == "less_equal")
            e.conservative = EarlyDepthTest::Conservative::LessEqual;
          else if (c == "unchanged")
            e.conservative = EarlyDepthTest::Conservative::Unchanged;
        }
        ep.early_depth_test = e;
      }
      ep.function = std::move(f);
      states_[di].entry = true;
      m_.entry_points.push_back(std::move(ep));
    } else {
      auto h = m_.functions.append(std::move(f), d.span);
      states_[di].handle = h.value;
    }
  }

  void lower_block_into(const ast::Stmt& b, FnCtx& fx) {
    size_t scope = fx.locals.size();
    size_t outer_scope = fx.scope_start;
    fx.scope_start = scope;
    for (uint32_t i = 0; i < b.children.count; ++i) {
      const ast::Stmt& s = t_.s(t_.item(b.children, i));
      if (s.kind == SKind::Continuing) continue;
      statement(s, fx);
    }
    fx.locals.resize(scope);
    fx.scope_start = outer_scope;
  }

  Block sub_block(const ast::Stmt& b, FnCtx& fx) {
    flush(fx);
    Block out;
    Block* saved = fx.block;
    fx.block = &out;
    lower_block_into(b, fx);
    flush(fx);
    fx.block = saved;
    return out;
  }

  void check_name(std::string_view n, Span sp, const FnCtx& fx) {
    static const char* const reserved[] = {"var",   "let",    "const", "fn",       "if",     "else",   "loop", "for",
                                           "while", "return", "break", "continue", "struct", "switch", "true", "false"};
    for (const char* r : reserved)
      if (n == r) fail("'" + std::string(n) + "' is a reserved word", sp, "here");
    // A name may be declared once per scope; inner scopes may shadow it.
    for (size_t i = fx.scope_start; i < fx.locals.size(); ++i)
      if (fx.locals[i].name == n && fx.locals[i].k != Local::K::Arg)
        fail("redefinition of '" + std::string(n) + "'", sp, "redefinition");
  }

  // Each statement kind lowers in its own frame: nested blocks recurse through here, and
  // one frame holding every kind's locals would multiply the stack used per nesting level.
  void statement(const ast::Stmt& s, FnCtx& fx) {
    switch (s.kind) {
      case SKind::Block: block_stmt(s, fx); break;
      case SKind::Const: const_stmt(s, fx); break;
      case SKind::Let: let_stmt(s, fx); break;
      case SKind::Var: var_stmt(s, fx); break;
      case SKind::Assign:
      case SKind::Compound: assign_stmt(s, fx); break;
      case SKind::Increment:
      case SKind::Decrement: increment_stmt(s, fx); break;
      case SKind::Phony: phony_stmt(s, fx); break;
      case SKind::Call: call_stmt(s, fx); break;
      case SKind::If: if_stmt(s, fx); break;
      case SKind::Switch: switch_stmt(s, fx); break;
      case SKind::Loop: loop_stmt(s, fx); break;
      case SKind::For: for_stmt(s, fx); break;
      case SKind::While: while_stmt(s, fx); break;
      case SKind::Break:
      case SKind::Continue: jump_stmt(s, fx); break;
      case SKind::BreakIf: fail("'break if' must be the last statement of a continuing block", s.span, "here");
      case SKind::Return: return_stmt(s, fx); break;
      case SKind::Discard: discard_stmt(s, fx); break;
      case SKind::ConstAssert: const_assert(s.a); break;
      case SKind::Continuing: fail("continuing must be inside a loop", s.span, "here");
      case SKind::Case:
      case SKind::Empty: break;
    }
  }

  [[gnu::noinline]] void block_stmt(const ast::Stmt& s, FnCtx& fx) {
    Statement st;
    st.kind = StmtKind::Block;
    st.block = sub_block(s, fx);
    push_stmt(fx, std::move(st), s.span);
  }

  [[gnu::noinline]] void const_stmt(const ast::Stmt& s, FnCtx& fx) {
    check_name(s.name, s.name_span, fx);
    Value v = const_eval(s.init);
    if (s.ty) v = convert_to(std::move(v), vt_of(type(s.ty)), s.span);
    Local l;
    l.k = Local::K::Const;
    l.name = s.name;
    l.value = std::move(v);
    fx.locals.push_back(std::move(l));
  }

  [[gnu::noinline]] void let_stmt(const ast::Stmt& s, FnCtx& fx) {
    check_name(s.name, s.name_span, fx);
    Operand o = load(expr(s.init, &fx), &fx);
    if (s.ty) {
      TypeH want = type(s.ty);
      if (o.is_const && !o.h)
        o.val = convert_to(std::move(o.val), vt_of(want), s.span);
      else if (o.ty != want)
        fail("the initializer's type " + type_name(o.ty) + " does not match " + type_name(want), s.span, "here");
    }
    ExprH h = as_expr(o, &fx);
    TypeH ty = fx.types[h.index()];
    if (!is_pre_emitted(fx.f->expressions[h].kind)) {
      bool named = false;
      for (auto& ne : fx.f->named_expressions)
        if (ne.first == h) {
          named = true;
          break;
        }
      if (!named) fx.f->named_expressions.emplace_back(h, std::string(s.name));
    }
    Local l;
    l.k = Local::K::Let;
    l.name = s.name;
    l.expr = h;
    l.ty = ty;
    fx.locals.push_back(std::move(l));
  }

  [[gnu::noinline]] void var_stmt(const ast::Stmt& s, FnCtx& fx) {
    check_name(s.name, s.name_span, fx);
    if (s.targs.count && address_space(t_.item(s.targs, 0)) != AddressSpace::Function)
      fail("function-scope variables must be in the function address space", s.span, "here");
    std::optional<Operand> init;
    if (s.init) init = load(expr(s.init, &fx), &fx);
    TypeH ty;
    if (s.ty) {
      ty = type(s.ty);
      if (init && init->is_const && !init->h) init->val = convert_to(std::move(init->val), vt_of(ty), s.span);
    } else if (init) {
      if (init->is_const && !init->h) concretize(init->val);
      ty = init->is_const && !init->h ? handle_of(init->val.ty) : init->ty;
    } else {
      fail("a variable needs a type or an initializer", s.span, "here");
    }
    LocalVariable lv;
    lv.name = std::string(s.name);
    lv.ty = ty;
    // Inside a loop the declaration runs on every iteration and must reset the variable
    // each time, so the value (or the zero value) is stored there; elsewhere it runs at
    // most once and a constant initialiser can stay on the variable.
    bool in_loop = fx.loop_depth > 0 || fx.in_continuing;
    bool simple_const =
        init && init->is_const && !init->h && (init->val.k == Value::K::Lit || init->val.k == Value::K::Zero);
    bool store_init = init && (in_loop || !simple_const);
    if (simple_const && !in_loop) lv.init = materialize(init->val, &fx, init->span);
    if (!init && in_loop) {
      Value z;
      z.k = Value::K::Zero;
      z.ty = vt_of(ty);
      init = constant_operand(z, s.span);
      store_init = true;
    }
    auto vh = fx.f->local_variables.append(std::move(lv), s.span);
    Local l;
    l.k = Local::K::Var;
    l.name = s.name;
    l.var = vh;
    l.ty = ty;
    if (store_init) {
      // A value computed before the declaration comes first; a constant is written
      // after the pointer, as an assignment `x = value;` lowers.
      std::optional<ExprH> v;
      if (!(init->is_const && !init->h)) v = as_expr(*init, &fx);
      Expression x;
      x.kind = ExprKind::LocalVariable;
      x.local = vh;
      ExprH p = append_expr(&fx, x, s.name_span, type_h(TypeInner::make_pointer(ty, AddressSpace::Function, 0)));
      if (!v) v = as_expr(*init, &fx);
      if (fx.types[v->index()] != ty)
        fail("the initializer's type " + type_name(fx.types[v->index()]) + " does not match " + type_name(ty), s.span,
             "here");
      push_stmt(fx, store_stmt(p, *v), s.span);
    }
    fx.locals.push_back(std::move(l));
  }

  [[gnu::noinline]] void assign_stmt(const ast::Stmt& s, FnCtx& fx) {
    Operand lhs = expr(s.a, &fx);
    if (!lhs.is_ref || lhs.is_const)
      fail("invalid left-hand side of an assignment", t_.e(s.a).span, "cannot assign to this expression");
    if (!(lhs.access & StorageAccess::Store)) fail("cannot assign to a read-only value", t_.e(s.a).span, "read-only");
    Operand rhs = load(expr(s.b, &fx), &fx);
    ExprH value;
    if (s.kind == SKind::Compound) {
      Operand cur = load(lhs, &fx);
      value = combine(s.op, cur, rhs, s.span, fx);
    } else {
      if (rhs.is_const && !rhs.h) rhs.val = convert_to(std::move(rhs.val), vt_of(lhs.ty), s.span);
      value = as_expr(rhs, &fx);
      if (fx.types[value.index()] != lhs.ty)
        fail("cannot assign a value of type " + type_name(fx.types[value.index()]) + " to " + type_name(lhs.ty), s.span,
             "type mismatch");
    }
    push_stmt(fx, store_stmt(lhs.h, value), s.span);
  }

  [[gnu::noinline]] void increment_stmt(const ast::Stmt& s, FnCtx& fx) {
    Operand lhs = expr(s.a, &fx);
    if (!lhs.is_ref) fail("invalid operand of an increment", s.span, "here");
    Operand cur = load(lhs, &fx);
    Operand one = constant_operand(scalar_value(lit_abstract_int(1)), s.span);
    ExprH v = combine(s.kind == SKind::Increment ? Op::Add : Op::Sub, cur, one, s.span, fx);
    push_stmt(fx, store_stmt(lhs.h, v), s.span);
  }

  [[gnu::noinline]] void if_stmt(const ast::Stmt& s, FnCtx& fx) {
    Operand c = load(expr(s.cond, &fx), &fx);
    if (op_vtype(c).kind != TypeKind::Scalar || op_scalar(c).kind != ScalarKind::Bool)
      fail("if condition must be a bool", t_.e(s.cond).span, "not a bool");
    Statement st;
    st.kind = StmtKind::If;
    st.condition = as_expr(c, &fx);
    st.accept = sub_block(t_.s(s.body), fx);
    if (s.other) {
      const ast::Stmt& o = t_.s(s.other);
      if (o.kind == SKind::If) {
        flush(fx);
        Block* saved = fx.block;
        fx.block = &st.reject;
        statement(o, fx);
        flush(fx);
        fx.block = saved;
      } else {
        st.reject = sub_block(o, fx);
      }
    }
    push_stmt(fx, std::move(st), s.span);
  }

  [[gnu::noinline]] void switch_stmt(const ast::Stmt& s, FnCtx& fx) {
    Operand sel = load(expr(s.cond, &fx), &fx);
    if (sel.is_const && !sel.h) {
      bool has_u = false;
      for (uint32_t i = 0; i < s.children.count && !has_u; ++i) {
        const ast::Stmt& c = t_.s(t_.item(s.children, i));
        for (uint32_t k = 0; k < c.list.count; ++k) {
          Id sid = t_.item(c.list, k);
          if (sid) {
            Value v = const_eval(sid);
            if (v.ty.scalar == Scalar::u32()) has_u = true;
          }
        }
      }
      convert_leaves(sel.val, has_u ? Scalar::u32() : Scalar::i32(), false, sel.span);
    }
    Scalar ss = op_scalar(sel);
    if (op_vtype(sel).kind != TypeKind::Scalar || (ss != Scalar::i32() && ss != Scalar::u32()))
      fail("switch selector must be i32 or u32", t_.e(s.cond).span, "here");
    Statement st;
    st.kind = StmtKind::Switch;
    st.selector = as_expr(sel, &fx);
    bool has_default = false;
    for (uint32_t i = 0; i < s.children.count; ++i) {
      const ast::Stmt& c = t_.s(t_.item(s.children, i));
      Block body = sub_block(t_.s(c.body), fx);
      for (uint32_t k = 0; k < c.list.count; ++k) {
        Id sid = t_.item(c.list, k);
        SwitchCase sc;
        if (!sid) {
          if (has_default) fail("a switch can have only one default", c.span, "second default");
          has_default = true;
          sc.kind = SwitchCase::Kind::Default;
        } else {
          Value v = const_eval(sid);
          if (v.ty.is_abstract()) convert_leaves(v, ss, false, t_.e(sid).span);
          if (v.ty.kind != TypeKind::Scalar || v.ty.scalar != ss)
            fail("case selector type does not match the switch selector", t_.e(sid).span, "here");
          sc.kind = ss == Scalar::u32() ? SwitchCase::Kind::U32 : SwitchCase::Kind::I32;
          sc.value = ss == Scalar::u32() ? int64_t(v.lit.u) : v.lit.i;
          for (const auto& prev : st.cases)
            if (prev.kind == sc.kind && prev.value == sc.value)
              fail("duplicate case selector", t_.e(sid).span, "duplicate");
        }
        bool last = k + 1 == c.list.count;
        sc.fall_through = !last;
        if (last) sc.body = std::move(body);
        st.cases.push_back(std::move(sc));
      }
    }
    if (!has_default) fail("a switch needs a default case", s.span, "no default");
    push_stmt(fx, std::move(st), s.span);
  }

  [[gnu::noinline]] void loop_stmt(const ast::Stmt& s, FnCtx& fx) {
    Statement st;
    st.kind = StmtKind::Loop;
    flush(fx);
    fx.loop_depth++;
    st.body = sub_block(s, fx);
    for (uint32_t i = 0; i < s.children.count; ++i) {
      const ast::Stmt& c = t_.s(t_.item(s.children, i));
      if (c.kind != SKind::Continuing) continue;
      if (i + 1 != s.children.count) fail("continuing must be the last statement of a loop", c.span, "here");
      continuing(c, st, fx);
    }
    fx.loop_depth--;
    push_stmt(fx, std::move(st), s.span);
  }

  [[gnu::noinline]] void for_stmt(const ast::Stmt& s, FnCtx& fx) {
    flush(fx);
    size_t scope = fx.locals.size();
    size_t outer_scope = fx.scope_start;
    fx.scope_start = scope;
    Statement outer;
    outer.kind = StmtKind::Block;
    Block* saved = fx.block;
    fx.block = &outer.block;
    if (s.init) statement(t_.s(s.init), fx);
    Statement lp;
    lp.kind = StmtKind::Loop;
    flush(fx);
    fx.block = &lp.body;
    fx.loop_depth++;
    if (s.cond) break_unless(s.cond, fx);
    Block body = sub_block(t_.s(s.body), fx);
    Statement bs;
    bs.kind = StmtKind::Block;
    bs.block = std::move(body);
    push_stmt(fx, std::move(bs), t_.s(s.body).span);
    if (s.update) {
      fx.block = &lp.continuing;
      bool was = fx.in_continuing;
      fx.in_continuing = true;
      statement(t_.s(s.update), fx);
      flush(fx);
      fx.in_continuing = was;
    }
    fx.loop_depth--;
    fx.block = &outer.block;
    push_stmt(fx, std::move(lp), s.span);
    flush(fx);
    fx.block = saved;
    fx.locals.resize(scope);
    fx.scope_start = outer_scope;
    push_stmt(fx, std::move(outer), s.span);
  }

  [[gnu::noinline]] void while_stmt(const ast::Stmt& s, FnCtx& fx) {
    Statement lp;
    lp.kind = StmtKind::Loop;
    flush(fx);
    Block* saved = fx.block;
    fx.block = &lp.body;
    fx.loop_depth++;
    break_unless(s.cond, fx);
    Block body = sub_block(t_.s(s.body), fx);
    Statement bs;
    bs.kind = StmtKind::Block;
    bs.block = std::move(body);
    push_stmt(fx, std::move(bs), t_.s(s.body).span);
    fx.loop_depth--;
    fx.block = saved;
    push_stmt(fx, std::move(lp), s.span);
  }

  [[gnu::noinline]] void return_stmt(const ast::Stmt& s, FnCtx& fx) {
    Statement st;
    st.kind = StmtKind::Return;
    if (s.a) {
      Operand v = load(expr(s.a, &fx), &fx);
      if (!fx.result) fail("this function returns no value", s.span, "here");
      if (v.is_const && !v.h) v.val = convert_to(std::move(v.val), vt_of(*fx.result), s.span);
      st.value = as_expr(v, &fx);
    }
    push_stmt(fx, std::move(st), s.span);
  }

  [[gnu::noinline]] void phony_stmt(const ast::Stmt& s, FnCtx& fx) {
    Operand o = load(expr(s.b, &fx), &fx);
    if (!o.is_const) {
      // Keep the evaluation: emit covers it.
    }
  }

  [[gnu::noinline]] void call_stmt(const ast::Stmt& s, FnCtx& fx) {
    const ast::Expr& c = t_.e(s.a);
    call_expr(c, &fx, true);
    flush(fx);
  }

  [[gnu::noinline]] void jump_stmt(const ast::Stmt& s, FnCtx& fx) {
    Statement st;
    st.kind = s.kind == SKind::Break ? StmtKind::Break : StmtKind::Continue;
    push_stmt(fx, std::move(st), s.span);
  }

  [[gnu::noinline]] void discard_stmt(const ast::Stmt& s, FnCtx& fx) {
    Statement st;
    st.kind = StmtKind::Kill;
    push_stmt(fx, std::move(st), s.span);
  }

  void continuing(const ast::Stmt& c, Statement& lp, FnCtx& fx) {
    Block* saved = fx.block;
    fx.block = &lp.continuing;
    bool was = fx.in_continuing;
    fx.in_continuing = true;
    size_t scope = fx.locals.size();
    size_t outer_scope = fx.scope_start;
    fx.scope_start = scope;
    for (uint32_t i = 0; i < c.children.count; ++i) {
      const ast::Stmt& s = t_.s(t_.item(c.children, i));
      if (s.kind == SKind::BreakIf) {
        if (i + 1 != c.children.count)
          fail("'break if' must be the last statement of a continuing block", s.span, "here");
        Operand b = load(expr(s.cond, &fx), &fx);
        lp.break_if = as_expr(b, &fx);
        continue;
      }
      if (s.kind == SKind::Return) fail("return is not allowed in a continuing block", s.span, "here");
      statement(s, fx);
    }
    flush(fx);
    fx.locals.resize(scope);
    fx.scope_start = outer_scope;
    fx.in_continuing = was;
    fx.block = saved;
  }

  // if (!cond) { break; } at the top of a loop body.
  void break_unless(Id cond, FnCtx& fx) {
    Operand c = load(expr(cond, &fx), &fx);
    if (op_vtype(c).kind != TypeKind::Scalar || op_scalar(c).kind != ScalarKind::Bool)
      fail("loop condition must be a bool", t_.e(cond).span, "not a bool");
    Statement st;
    st.kind = StmtKind::If;
    st.condition = as_expr(c, &fx);
    Statement br;
    br.kind = StmtKind::Break;
    st.reject.push(std::move(br), t_.e(cond).span);
    push_stmt(fx, std::move(st), t_.e(cond).span);
  }

  ExprH combine(Op op, Operand cur, Operand rhs, Span sp, FnCtx& fx) {
    // Build a synthetic binary over already-lowered operands.
    if (op == Op::Shl || op == Op::Shr) {
      if (rhs.is_const && !rhs.h && rhs.val.ty.is_abstract()) convert_leaves(rhs.val, Scalar::u32(), false, rhs.span);
    } else {
      unify({&cur, &rhs});
    }
    VType at = op_vtype(cur), bt = op_vtype(rhs);
    VType rt = binary_type(op, at, bt, sp);
    bool keep_scalar = op == Op::Mul && (at.kind == TypeKind::Matrix || bt.kind == TypeKind::Matrix ||
                                         (at.scalar.is_float() && bt.scalar.is_float()));
    if (!keep_scalar && bt.kind == TypeKind::Scalar && at.kind == TypeKind::Vector)
      rhs = splat_operand(rhs, at.size, &fx);
    Expression x;
    x.kind = ExprKind::Binary;
    x.binary = ir_binary(op);
    x.a = as_expr(cur, &fx);
    x.b = as_expr(rhs, &fx);
    TypeH ty = handle_of(rt);
    if (ty != cur.ty) fail("the result type " + type_name(ty) + " does not match " + type_name(cur.ty), sp, "here");
    return append_expr(&fx, x, sp, ty);
  }

  std::string_view src_;
  const ast::Tree& t_;
  ParseError& err_;
  Module m_;
  bool f16_enabled_ = false;
  int expr_depth_ = 0;
  bool override_expr_ = false;     // lowering an override-expression (override and private initialisers)
  FnCtx* local_consts_ = nullptr;  // function whose local constants constant expressions see
  std::unordered_map<std::string_view, uint32_t> globals_;
  std::vector<DeclState> states_;
  std::vector<Value> const_values_;
  std::vector<Handle<Constant>> const_handles_;
  std::unordered_map<uint32_t, uint32_t> struct_align_;
};

}  // namespace

Result<ir::Module, ParseError> parse(std::string_view text) {
  ast::Tree tree;
  ParseError err;
  if (!ast::parse_tree(text, tree, err)) return err;
  ir::Module m;
  Lowerer lw(text, tree, err);
  if (!lw.run(m)) return err;
  return m;
}

}  // namespace shader::wgsl
