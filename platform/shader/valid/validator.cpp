#include "shader/valid/validator.hpp"

#include <string>
#include <string_view>

namespace shader::valid {
namespace {

using namespace shader::ir;

struct Invalid {};

const char* const kCapabilityNames[] = {"push_constant",
                                        "float64",
                                        "primitive_index",
                                        "sampled_texture_and_storage_buffer_array_non_uniform_indexing",
                                        "uniform_buffer_and_storage_texture_array_non_uniform_indexing",
                                        "storage_texture_array_non_uniform_indexing",
                                        "clip_distance",
                                        "cull_distance",
                                        "storage_texture_16bit_norm_formats",
                                        "multiview",
                                        "early_depth_test",
                                        "multisampled_shading",
                                        "ray_query",
                                        "dual_source_blending",
                                        "cube_array_textures",
                                        "shader_int64",
                                        "subgroup",
                                        "subgroup_barrier",
                                        "subgroup_vertex_stage",
                                        "shader_int64_atomic_min_max",
                                        "shader_int64_atomic_all_ops"};

const char* stage_name(ShaderStage s) {
  switch (s) {
    case ShaderStage::Vertex: return "Vertex";
    case ShaderStage::Fragment: return "Fragment";
    default: return "Compute";
  }
}

class Validator {
 public:
  Validator(const Module& m, uint8_t flags, uint32_t caps, uint8_t subgroup_stages, uint16_t subgroup_ops)
      : m_(m), flags_(flags), caps_(caps), subgroup_stages_(subgroup_stages), subgroup_ops_(subgroup_ops) {}

  bool run(ModuleInfo& out, ValidationError& err) {
    try {
      for (size_t i = 0; i < m_.types.size(); ++i) check_type(m_.types.handle_at(i));
      info_.global_expressions.resize(m_.global_expressions.size());
      for (size_t i = 0; i < m_.global_expressions.size(); ++i) resolve_global_expr(m_.global_expressions.handle_at(i));
      for (size_t i = 0; i < m_.constants.size(); ++i) check_constant(m_.constants.handle_at(i));
      for (size_t i = 0; i < m_.overrides.size(); ++i) check_override(m_.overrides.handle_at(i));
      for (size_t i = 0; i < m_.global_variables.size(); ++i) check_global(m_.global_variables.handle_at(i));
      for (size_t i = 0; i < m_.functions.size(); ++i) {
        auto h = m_.functions.handle_at(i);
        const Function& f = m_.functions[h];
        ctx_ = Ctx{"Function [" + std::to_string(i + 1) + "] '" + f.name.value_or("") + "' is invalid",
                   m_.functions.span(h)};
        info_.functions.push_back(check_function(f, std::nullopt, i));
        if (flags_ & ControlFlowUniformity) uniformity(f, std::nullopt, info_.functions.back());
      }
      for (size_t i = 0; i < m_.entry_points.size(); ++i) {
        const EntryPoint& ep = m_.entry_points[i];
        for (size_t j = 0; j < i; ++j)
          if (m_.entry_points[j].name == ep.name && m_.entry_points[j].stage == ep.stage)
            fail_top("Entry point " + ep.name + " at " + stage_name(ep.stage) + " is invalid", {},
                     "Multiple entry points with the same name and stage");
        ctx_ = Ctx{"Entry point " + ep.name + " at " + stage_name(ep.stage) + " is invalid", {}};
        FunctionInfo fi = check_function(ep.function, ep.stage, m_.functions.size());
        if (flags_ & ControlFlowUniformity) uniformity(ep.function, ep.stage, fi);
        check_entry_point(ep, fi);
        info_.entry_points.push_back(std::move(fi));
      }
    } catch (const Invalid&) {
      err = std::move(err_);
      return false;
    }
    out = std::move(info_);
    return true;
  }

 private:
  struct Ctx {
    std::string message;
    Span span;
  };

  // Records an error: the context item is the display text, the detail its cause.
  [[noreturn]] void fail(const std::string& detail, Span where, std::vector<std::string> more = {}) {
    err_.message = ctx_.message;
    if (!ctx_.span.is_none()) err_.spans.emplace_back(ctx_.span, ctx_.message);
    if (!where.is_none() && !(where == ctx_.span)) err_.spans.emplace_back(where, detail);
    err_.causes.push_back(detail);
    for (auto& c : more) err_.causes.push_back(std::move(c));
    throw Invalid{};
  }
  [[noreturn]] void fail_top(std::string message, Span where, const std::string& detail) {
    ctx_ = Ctx{std::move(message), where};
    fail(detail, {});
  }

  // ------------------------------------------------------------------ type helpers
  const TypeInner& ti(TypeH h) const { return m_.types[h].inner; }

  std::string scalar_str(Scalar s) const {
    switch (s.kind) {
      case ScalarKind::Float: return s.width == 2 ? "f16" : s.width == 8 ? "f64" : "f32";
      case ScalarKind::Sint: return s.width == 8 ? "i64" : "i32";
      case ScalarKind::Uint: return s.width == 8 ? "u64" : "u32";
      case ScalarKind::Bool: return "bool";
      case ScalarKind::AbstractInt: return "{AbstractInt}";
      default: return "{AbstractFloat}";
    }
  }
  std::string type_str(const TypeInner& t) const {
    switch (t.kind) {
      case TypeKind::Scalar: return scalar_str(t.scalar);
      case TypeKind::Vector: return "vec" + std::to_string(t.size) + "<" + scalar_str(t.scalar) + ">";
      case TypeKind::Matrix:
        return "mat" + std::to_string(t.size) + "x" + std::to_string(t.rows) + "<" + scalar_str(t.scalar) + ">";
      case TypeKind::Atomic: return "atomic<" + scalar_str(t.scalar) + ">";
      case TypeKind::Pointer: return "ptr<" + type_str(ti(t.base)) + ">";
      case TypeKind::ValuePointer: {
        TypeInner v = t.size ? TypeInner::make_vector(t.size, t.scalar) : TypeInner::make_scalar(t.scalar);
        return "ptr<" + type_str(v) + ">";
      }
      case TypeKind::Array:
        return "array<" + name_of(t.base) +
               (t.array_size == ArraySizeKind::Constant ? ", " + std::to_string(t.count) : "") + ">";
      case TypeKind::Struct: return "struct";
      case TypeKind::Image: return "texture";
      case TypeKind::Sampler: return t.comparison ? "sampler_comparison" : "sampler";
      case TypeKind::BindingArray: return "binding_array<" + name_of(t.base) + ">";
      case TypeKind::AccelerationStructure: return "acceleration_structure";
      case TypeKind::RayQuery: return "ray_query";
    }
    return "?";
  }
  std::string name_of(TypeH h) const {
    const Type& t = m_.types[h];
    return t.name ? *t.name : type_str(t.inner);
  }
  std::string res_str(const TypeResolution& r) const { return r.handle ? name_of(r.handle) : type_str(r.value); }

  static TypeResolution by_handle(TypeH h) {
    TypeResolution r;
    r.handle = h;
    return r;
  }
  static TypeResolution by_value(TypeInner v) {
    TypeResolution r;
    r.value = std::move(v);
    return r;
  }

  // Two types are the same when their inner forms are equal (handles are unique by value).
  bool same(const TypeResolution& a, const TypeResolution& b) const {
    if (a.handle && b.handle) return a.handle == b.handle;
    return a.inner(m_) == b.inner(m_);
  }

  Layout layout(TypeH h) const { return layout_of(m_.types, h); }

  bool is_constructible(TypeH h) const {
    const TypeInner& t = ti(h);
    switch (t.kind) {
      case TypeKind::Scalar:
      case TypeKind::Vector:
      case TypeKind::Matrix: return true;
      case TypeKind::Array: return t.array_size == ArraySizeKind::Constant && is_constructible(t.base);
      case TypeKind::Struct:
        for (const auto& mem : t.members)
          if (!is_constructible(mem.ty)) return false;
        return true;
      default: return false;
    }
  }
  bool host_shareable(TypeH h) const {
    const TypeInner& t = ti(h);
    switch (t.kind) {
      case TypeKind::Scalar:
      case TypeKind::Vector:
      case TypeKind::Matrix:
      case TypeKind::Atomic: return t.scalar.kind != ScalarKind::Bool;
      case TypeKind::Array: return host_shareable(t.base);
      case TypeKind::Struct:
        for (const auto& mem : t.members)
          if (!host_shareable(mem.ty)) return false;
        return true;
      default: return false;
    }
  }

  void check_scalar_caps(Scalar s, Span sp) {
    if (s.kind == ScalarKind::Float && s.width == 8 && !(caps_ & Float64)) fail("Capability FLOAT64 is required", sp);
    if ((s.kind == ScalarKind::Sint || s.kind == ScalarKind::Uint) && s.width == 8 && !(caps_ & Int64))
      fail("Capability SHADER_INT64 is required", sp);
    if (s.is_abstract()) fail("Abstract types may only appear in constant expressions", sp);
  }

  // ------------------------------------------------------------------ types
  void check_type(TypeH h) {
    const Type& t = m_.types[h];
    Span sp = m_.types.span(h);
    ctx_ = Ctx{"Type [" + std::to_string(h.value) + "] '" + t.name.value_or("") + "' is invalid", sp};
    const TypeInner& i = t.inner;
    auto before = [&](TypeH other) {
      if (!m_.types.contains(other) || other.value >= h.value)
        fail("Type [" + std::to_string(other.value) + "] is used before it is declared", sp);
    };
    switch (i.kind) {
      case TypeKind::Scalar:
      case TypeKind::Vector:
      case TypeKind::Matrix:
      case TypeKind::Atomic:
        check_scalar_caps(i.scalar, sp);
        if (i.kind == TypeKind::Vector && (i.size < 2 || i.size > 4)) fail("Vector size must be 2, 3 or 4", sp);
        if (i.kind == TypeKind::Matrix &&
            (i.scalar.kind != ScalarKind::Float || i.size < 2 || i.size > 4 || i.rows < 2 || i.rows > 4))
          fail("Matrix must have 2 to 4 floating-point columns and rows", sp);
        if (i.kind == TypeKind::Atomic) {
          bool ok32 = i.scalar == Scalar::i32() || i.scalar == Scalar::u32();
          bool ok64 = (i.scalar == Scalar::i64() || i.scalar == Scalar::u64()) &&
                      (caps_ & (Int64AtomicMinMax | Int64AtomicAll));
          if (!ok32 && !ok64) fail("Atomic type " + type_str(i) + " is not supported", sp);
        }
        break;
      case TypeKind::Pointer: before(i.base); break;
      case TypeKind::Array: {
        before(i.base);
        const TypeInner& b = ti(i.base);
        if (b.kind == TypeKind::Array && b.array_size == ArraySizeKind::Dynamic)
          fail("Array elements must have a fixed size", sp);
        if (b.kind == TypeKind::Image || b.kind == TypeKind::Sampler || b.kind == TypeKind::Pointer)
          fail("Array element type " + name_of(i.base) + " is not allowed", sp);
        if (b.kind == TypeKind::Struct && struct_has_runtime_array(i.base))
          fail("Array elements must have a fixed size", sp);
        if (flags_ & Structs) {
          Layout e = layout(i.base);
          if (i.stride < round_up(e.align, e.size) || i.stride % e.align != 0)
            fail("Array stride " + std::to_string(i.stride) + " does not match the element layout", sp);
        }
        if (i.array_size == ArraySizeKind::Constant && i.count == 0) fail("Array size must be greater than zero", sp);
        break;
      }
      case TypeKind::Struct: {
        if (i.members.empty()) fail("Struct must have at least one member", sp);
        uint32_t end = 0;
        for (size_t k = 0; k < i.members.size(); ++k) {
          const auto& mem = i.members[k];
          before(mem.ty);
          const TypeInner& mt = ti(mem.ty);
          if (mt.kind == TypeKind::Array && mt.array_size == ArraySizeKind::Dynamic && k + 1 != i.members.size())
            fail("Runtime-sized array must be the last member of a struct", sp);
          if (mt.kind == TypeKind::Image || mt.kind == TypeKind::Sampler || mt.kind == TypeKind::Pointer)
            fail("Struct member '" + mem.name.value_or("") + "' has a type that cannot be stored in a struct", sp);
          if (flags_ & Structs) {
            Layout l = layout(mem.ty);
            if (mem.offset % l.align != 0)
              fail("Member '" + mem.name.value_or("") + "' at offset " + std::to_string(mem.offset) +
                       " is not aligned to " + std::to_string(l.align),
                   sp);
            if (mem.offset < end) fail("Member '" + mem.name.value_or("") + "' overlaps the previous member", sp);
            end = mem.offset + l.size;
          }
          for (size_t j = 0; j < k; ++j)
            if (mem.name && i.members[j].name == mem.name)
              fail("Struct member '" + *mem.name + "' is defined twice", sp);
        }
        if ((flags_ & Structs) && i.span < end)
          fail("Struct span " + std::to_string(i.span) + " is smaller than its members", sp);
        break;
      }
      case TypeKind::Image: {
        const ImageClass& c = i.image_class;
        if (i.dim == ImageDim::Cube && i.arrayed && !(caps_ & CubeArrayTextures))
          fail("Capability CUBE_ARRAY_TEXTURES is required", sp);
        if (c.kind == ImageClassKind::Storage && storage_format_is_16bit_norm(c.format) &&
            !(caps_ & StorageTexture16BitNormFormats))
          fail("Capability STORAGE_TEXTURE_16BIT_NORM_FORMATS is required", sp);
        if (c.multi && (i.dim != ImageDim::D2 || i.arrayed))
          fail("Multisampled textures must be 2D and not arrayed", sp);
        break;
      }
      case TypeKind::BindingArray: before(i.base); break;
      case TypeKind::AccelerationStructure:
      case TypeKind::RayQuery:
        if (!(caps_ & RayQuery)) fail("Capability RAY_QUERY is required", sp);
        break;
      default: break;
    }
  }

  bool struct_has_runtime_array(TypeH h) const {
    const TypeInner& t = ti(h);
    if (t.kind != TypeKind::Struct || t.members.empty()) return false;
    const TypeInner& last = ti(t.members.back().ty);
    return last.kind == TypeKind::Array && last.array_size == ArraySizeKind::Dynamic;
  }

  // ------------------------------------------------------------------ address-space layout
  // Uniform buffers: struct alignment rounds up to 16, array strides are multiples of 16, a
  // struct member is followed by padding to 16.
  void check_layout(TypeH h, AddressSpace space, Span sp, const std::string& where) {
    const TypeInner& t = ti(h);
    bool uniform = space == AddressSpace::Uniform;
    if (t.kind == TypeKind::Array) {
      if (uniform && t.stride % 16 != 0)
        fail("The array stride " + std::to_string(t.stride) + " of " + where +
                 " is not a multiple of 16, as the uniform address space requires",
             sp);
      check_layout(t.base, space, sp, where);
    } else if (t.kind == TypeKind::Struct) {
      for (size_t k = 0; k < t.members.size(); ++k) {
        const auto& mem = t.members[k];
        const TypeInner& mt = ti(mem.ty);
        if (uniform) {
          uint32_t align = layout(mem.ty).align;
          if (mt.kind == TypeKind::Struct || mt.kind == TypeKind::Array) align = round_up(16, align);
          if (mem.offset % align != 0)
            fail("The offset " + std::to_string(mem.offset) + " of member '" + mem.name.value_or("") +
                     "' is not a multiple of " + std::to_string(align) + ", as the uniform address space requires",
                 sp);
          if (mt.kind == TypeKind::Struct && k + 1 < t.members.size()) {
            uint32_t need = mem.offset + round_up(16, mt.span);
            if (t.members[k + 1].offset < need)
              fail("Member '" + t.members[k + 1].name.value_or("") +
                       "' must start at least 16-byte aligned after the struct member '" + mem.name.value_or("") +
                       "' in the uniform address space",
                   sp);
          }
        }
        check_layout(mem.ty, space, sp, "member '" + mem.name.value_or("") + "'");
      }
    }
  }

  // ------------------------------------------------------------------ global expressions
  TypeResolution resolve_const(const Expression& e, Span sp) {
    switch (e.kind) {
      case ExprKind::Literal: {
        check_scalar_caps(e.literal.scalar(), sp);
        return by_value(TypeInner::make_scalar(e.literal.scalar()));
      }
      case ExprKind::Constant:
        if (!m_.constants.contains(e.constant)) fail("Constant handle is out of range", sp);
        return by_handle(m_.constants[e.constant].ty);
      case ExprKind::Override:
        if (!m_.overrides.contains(e.override_)) fail("Override handle is out of range", sp);
        return by_handle(m_.overrides[e.override_].ty);
      case ExprKind::ZeroValue:
        if (!m_.types.contains(e.ty)) fail("Type handle is out of range", sp);
        return by_handle(e.ty);
      default: return {};
    }
  }

  void resolve_global_expr(ExprH h) {
    const Expression& e = m_.global_expressions[h];
    Span sp = m_.global_expressions.span(h);
    ctx_ = Ctx{"Global expression [" + std::to_string(h.value) + "] is invalid", sp};
    auto operand = [&](ExprH o) -> const TypeResolution& {
      if (!o || o.value >= h.value)
        fail("Expression [" + std::to_string(o.value) + "] is used before it is defined", sp);
      return info_.global_expressions[o.index()];
    };
    TypeResolution r;
    switch (e.kind) {
      case ExprKind::Literal:
      case ExprKind::Constant:
      case ExprKind::Override:
      case ExprKind::ZeroValue: r = resolve_const(e, sp); break;
      case ExprKind::Compose:
        for (ExprH c : e.list) operand(c);
        check_compose(
            e, [&](ExprH c) -> const TypeResolution& { return info_.global_expressions[c.index()]; }, sp);
        r = by_handle(e.ty);
        break;
      case ExprKind::Splat: {
        const TypeInner& s = operand(e.a).inner(m_);
        if (s.kind != TypeKind::Scalar) fail("Splat needs a scalar", sp);
        r = by_value(TypeInner::make_vector(e.size, s.scalar));
        break;
      }
      default: {
        // Other operations are allowed when an override feeds them; type them generically.
        FunctionInfo dummy;
        r = resolve_generic(
            e, sp, [&](ExprH o) -> const TypeResolution& { return operand(o); }, nullptr);
        break;
      }
    }
    info_.global_expressions[h.index()] = r;
  }

  template <class Get>
  void check_compose(const Expression& e, Get get, Span sp) {
    if (!m_.types.contains(e.ty)) fail("Type handle is out of range", sp);
    const TypeInner& t = ti(e.ty);
    auto want = [&](const TypeResolution& r, const TypeInner& w) {
      if (!(r.inner(m_) == w)) fail("Composing " + name_of(e.ty) + " got a component of type " + res_str(r), sp);
    };
    switch (t.kind) {
      case TypeKind::Vector: {
        uint32_t total = 0;
        for (ExprH c : e.list) {
          const TypeInner& ci = get(c).inner(m_);
          if (ci.scalar != t.scalar || (ci.kind != TypeKind::Scalar && ci.kind != TypeKind::Vector))
            fail("Composing " + name_of(e.ty) + " got a component of type " + res_str(get(c)), sp);
          total += ci.kind == TypeKind::Scalar ? 1 : ci.size;
        }
        if (total != t.size)
          fail("Composing " + name_of(e.ty) + " needs " + std::to_string(t.size) + " components, got " +
                   std::to_string(total),
               sp);
        break;
      }
      case TypeKind::Matrix: {
        if (e.list.size() != t.size)
          fail("Composing " + name_of(e.ty) + " needs " + std::to_string(t.size) + " columns", sp);
        TypeInner col = TypeInner::make_vector(t.rows, t.scalar);
        for (ExprH c : e.list) want(get(c), col);
        break;
      }
      case TypeKind::Array:
        if (t.array_size != ArraySizeKind::Constant || e.list.size() != t.count)
          fail("Composing " + name_of(e.ty) + " needs " + std::to_string(t.count) + " elements", sp);
        for (ExprH c : e.list) want(get(c), ti(t.base));
        break;
      case TypeKind::Struct:
        if (e.list.size() != t.members.size())
          fail("Composing " + name_of(e.ty) + " needs " + std::to_string(t.members.size()) + " members", sp);
        for (size_t i = 0; i < e.list.size(); ++i) want(get(e.list[i]), ti(t.members[i].ty));
        break;
      default: fail("Cannot compose a value of type " + name_of(e.ty), sp);
    }
  }

  void check_constant(Handle<Constant> h) {
    const Constant& c = m_.constants[h];
    Span sp = m_.constants.span(h);
    ctx_ = Ctx{"Constant [" + std::to_string(h.value) + "] '" + c.name.value_or("") + "' is invalid", sp};
    if (!m_.types.contains(c.ty)) fail("Type handle is out of range", sp);
    if (!m_.global_expressions.contains(c.init)) fail("Initializer handle is out of range", sp);
    if (!is_constructible(c.ty)) fail("The type " + name_of(c.ty) + " is not constructible", sp);
    const Expression& ie = m_.global_expressions[c.init];
    if (ie.kind == ExprKind::Override) fail("A constant cannot be initialized by an override", sp);
    if (!same(by_handle(c.ty), info_.global_expressions[c.init.index()]))
      fail("The initializer's type " + res_str(info_.global_expressions[c.init.index()]) +
               " does not match the constant's type " + name_of(c.ty),
           sp);
  }

  void check_override(Handle<Override> h) {
    const Override& o = m_.overrides[h];
    Span sp = m_.overrides.span(h);
    ctx_ = Ctx{"Override [" + std::to_string(h.value) + "] '" + o.name.value_or("") + "' is invalid", sp};
    if (!m_.types.contains(o.ty) || ti(o.ty).kind != TypeKind::Scalar) fail("An override must have a scalar type", sp);
    if (ti(o.ty).scalar.width == 8 && ti(o.ty).scalar.kind == ScalarKind::Float) fail("An override cannot be f64", sp);
    for (size_t i = 0; i + 1 < h.value; ++i) {
      const Override& p = m_.overrides.items()[i];
      if (o.id && p.id == o.id) fail("Override id " + std::to_string(*o.id) + " is used twice", sp);
    }
    if (o.init) {
      if (!m_.global_expressions.contains(o.init)) fail("Initializer handle is out of range", sp);
      if (!same(by_handle(o.ty), info_.global_expressions[o.init.index()]))
        fail("The initializer's type does not match the override's type", sp);
    }
  }

  void check_global(Handle<GlobalVariable> h) {
    const GlobalVariable& g = m_.global_variables[h];
    Span sp = m_.global_variables.span(h);
    ctx_ = Ctx{"Global variable [" + std::to_string(h.value) + "] '" + g.name.value_or("") + "' is invalid", sp};
    if (!m_.types.contains(g.ty)) fail("Type handle is out of range", sp);
    const TypeInner& t = ti(g.ty);
    TypeH base = g.ty;
    if (t.kind == TypeKind::BindingArray) base = t.base;
    const TypeInner& bt = ti(base);
    bool needs_binding = false;
    switch (g.space) {
      case AddressSpace::Function: fail("Global variables cannot be in the function address space", sp);
      case AddressSpace::Private:
      case AddressSpace::WorkGroup:
        if (t.kind == TypeKind::Image || t.kind == TypeKind::Sampler || t.kind == TypeKind::BindingArray)
          fail("Type " + name_of(g.ty) + " is not allowed in this address space", sp);
        if (g.space == AddressSpace::WorkGroup && g.init) fail("Workgroup variables cannot have an initializer", sp);
        if (g.space == AddressSpace::Private && !is_constructible(g.ty))
          fail("Private variables must have a constructible type", sp);
        break;
      case AddressSpace::Uniform:
        needs_binding = true;
        if (!host_shareable(base) || !is_constructible(base))
          fail("Type " + name_of(base) + " cannot be used in the uniform address space", sp);
        if (flags_ & Structs) check_layout(base, AddressSpace::Uniform, sp, "'" + g.name.value_or("") + "'");
        if (!(flags_ & Structs)) {
        }
        break;
      case AddressSpace::Storage:
        needs_binding = true;
        if (!host_shareable(base)) fail("Type " + name_of(base) + " cannot be used in the storage address space", sp);
        if (!(g.access & StorageAccess::Load)) fail("Storage variables must be readable", sp);
        if (flags_ & Structs) check_layout(base, AddressSpace::Storage, sp, "'" + g.name.value_or("") + "'");
        break;
      case AddressSpace::Handle:
        needs_binding = true;
        if (bt.kind != TypeKind::Image && bt.kind != TypeKind::Sampler && bt.kind != TypeKind::AccelerationStructure)
          fail("Type " + name_of(g.ty) + " cannot be a handle", sp);
        break;
      case AddressSpace::PushConstant:
        if (!(caps_ & PushConstant)) fail("Capability PUSH_CONSTANT is required", sp);
        if (!host_shareable(base)) fail("Type " + name_of(base) + " cannot be a push constant", sp);
        break;
    }
    if (g.init &&
        (g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage || g.space == AddressSpace::Handle))
      fail("Variables in this address space cannot have an initializer", sp);
    if (g.init) {
      if (!m_.global_expressions.contains(g.init)) fail("Initializer handle is out of range", sp);
      if (!same(by_handle(g.ty), info_.global_expressions[g.init.index()]))
        fail("The initializer's type does not match the variable's type", sp);
    }
    if (flags_ & Bindings) {
      if (needs_binding && !g.binding) fail("For resource variables, a binding is required", sp);
      if (!needs_binding && g.binding) fail("Variables in this address space cannot have a binding", sp);
    }
  }

  // ------------------------------------------------------------------ expression typing
  template <class Get>
  TypeResolution resolve_generic(const Expression& e, Span sp, Get get, const Function* f) {
    auto inner_of = [&](ExprH h) -> const TypeInner& { return get(h).inner(m_); };
    switch (e.kind) {
      case ExprKind::Literal:
      case ExprKind::Constant:
      case ExprKind::Override:
      case ExprKind::ZeroValue: return resolve_const(e, sp);
      case ExprKind::Compose: check_compose(e, get, sp); return by_handle(e.ty);
      case ExprKind::Splat: {
        const TypeInner& s = inner_of(e.a);
        if (s.kind != TypeKind::Scalar || e.size < 2 || e.size > 4)
          fail("Splat needs a scalar and a size of 2 to 4", sp);
        return by_value(TypeInner::make_vector(e.size, s.scalar));
      }
      case ExprKind::Swizzle: {
        const TypeInner& v = inner_of(e.a);
        if (v.kind != TypeKind::Vector) fail("Swizzle needs a vector, got " + res_str(get(e.a)), sp);
        for (uint8_t i = 0; i < e.size; ++i)
          if (e.pattern[i] >= v.size) fail("Swizzle component out of range", sp);
        return by_value(TypeInner::make_vector(e.size, v.scalar));
      }
      case ExprKind::Access:
      case ExprKind::AccessIndex: {
        const TypeResolution& br = get(e.a);
        const TypeInner& b = br.inner(m_);
        bool dynamic = e.kind == ExprKind::Access;
        if (dynamic) {
          const TypeInner& it = inner_of(e.b);
          if (it.kind != TypeKind::Scalar || (it.scalar.kind != ScalarKind::Sint && it.scalar.kind != ScalarKind::Uint))
            fail("Index must be an integer, got " + res_str(get(e.b)), sp);
        }
        auto check_bound = [&](uint32_t n) {
          if (!dynamic && e.index >= n)
            fail("Index " + std::to_string(e.index) + " is out of bounds for " + res_str(br), sp);
        };
        if (b.kind == TypeKind::Pointer) {
          const TypeInner& p = ti(b.base);
          switch (p.kind) {
            case TypeKind::Array:
            case TypeKind::BindingArray:
              if (p.array_size == ArraySizeKind::Constant) check_bound(p.count);
              return by_value(TypeInner::make_pointer(p.base, b.space, b.access));
            case TypeKind::Vector: {
              check_bound(p.size);
              TypeInner v;
              v.kind = TypeKind::ValuePointer;
              v.scalar = p.scalar;
              v.space = b.space;
              v.access = b.access;
              return by_value(v);
            }
            case TypeKind::Matrix: {
              check_bound(p.size);
              TypeInner v;
              v.kind = TypeKind::ValuePointer;
              v.scalar = p.scalar;
              v.size = p.rows;
              v.space = b.space;
              v.access = b.access;
              return by_value(v);
            }
            case TypeKind::Struct:
              if (dynamic) fail("Structs cannot be indexed dynamically", sp);
              check_bound(uint32_t(p.members.size()));
              return by_value(TypeInner::make_pointer(p.members[e.index].ty, b.space, b.access));
            default: fail("Type " + name_of(b.base) + " cannot be indexed", sp);
          }
        }
        if (b.kind == TypeKind::ValuePointer) {
          if (b.size == 0) fail("A pointer to a scalar cannot be indexed", sp);
          check_bound(b.size);
          TypeInner v = b;
          v.size = 0;
          return by_value(v);
        }
        switch (b.kind) {
          case TypeKind::Vector: check_bound(b.size); return by_value(TypeInner::make_scalar(b.scalar));
          case TypeKind::Matrix: check_bound(b.size); return by_value(TypeInner::make_vector(b.rows, b.scalar));
          case TypeKind::Array:
            if (b.array_size == ArraySizeKind::Constant) check_bound(b.count);
            return by_handle(b.base);
          case TypeKind::BindingArray:
            if (b.array_size == ArraySizeKind::Constant) check_bound(b.count);
            return by_handle(b.base);
          case TypeKind::Struct:
            if (dynamic) fail("Structs cannot be indexed dynamically", sp);
            check_bound(uint32_t(b.members.size()));
            return by_handle(b.members[e.index].ty);
          default: fail("Type " + res_str(br) + " cannot be indexed", sp);
        }
      }
      case ExprKind::FunctionArgument:
        if (!f || e.index >= f->arguments.size())
          fail("Function argument " + std::to_string(e.index) + " does not exist", sp);
        return by_handle(f->arguments[e.index].ty);
      case ExprKind::GlobalVariable: {
        if (!m_.global_variables.contains(e.global)) fail("Global variable handle is out of range", sp);
        const GlobalVariable& g = m_.global_variables[e.global];
        if (g.space == AddressSpace::Handle) return by_handle(g.ty);
        return by_value(TypeInner::make_pointer(g.ty, g.space, g.access));
      }
      case ExprKind::LocalVariable:
        if (!f || !f->local_variables.contains(e.local)) fail("Local variable handle is out of range", sp);
        return by_value(TypeInner::make_pointer(f->local_variables[e.local].ty, AddressSpace::Function, 0));
      case ExprKind::Load: {
        const TypeInner& p = inner_of(e.a);
        if (p.kind == TypeKind::Pointer) {
          const TypeInner& pt = ti(p.base);
          if (p.space == AddressSpace::Storage && !(p.access & StorageAccess::Load))
            fail("Loading from a write-only storage pointer", sp);
          if (pt.kind == TypeKind::Atomic) return by_value(TypeInner::make_scalar(pt.scalar));
          return by_handle(p.base);
        }
        if (p.kind == TypeKind::ValuePointer)
          return by_value(p.size ? TypeInner::make_vector(p.size, p.scalar) : TypeInner::make_scalar(p.scalar));
        fail("Load needs a pointer, got " + res_str(get(e.a)), sp);
      }
      case ExprKind::ImageSample: {
        const TypeInner& img = inner_of(e.image);
        const TypeInner& smp = inner_of(e.sampler);
        if (img.kind != TypeKind::Image) fail("Sampling needs a texture", sp);
        if (smp.kind != TypeKind::Sampler) fail("Sampling needs a sampler", sp);
        if (img.image_class.kind == ImageClassKind::Storage || img.image_class.multi)
          fail("This texture cannot be sampled", sp);
        bool depth = img.image_class.kind == ImageClassKind::Depth;
        if (e.depth_ref && !depth) fail("Depth comparison needs a depth texture", sp);
        if (e.depth_ref && !smp.comparison) fail("Depth comparison needs a comparison sampler", sp);
        if (!e.depth_ref && smp.comparison) fail("A comparison sampler needs a depth reference", sp);
        if (img.image_class.kind == ImageClassKind::Sampled && img.image_class.sampled_kind != ScalarKind::Float &&
            !e.gather)
          fail("Integer textures cannot be sampled", sp);
        uint8_t dims = img.dim == ImageDim::D1 ? 1 : img.dim == ImageDim::D2 ? 2 : 3;
        const TypeInner& c = inner_of(e.coordinate);
        uint8_t csize = c.kind == TypeKind::Scalar ? 1 : c.size;
        if (c.scalar.kind != ScalarKind::Float || csize != dims)
          fail("Sample coordinates must be a vector of " + std::to_string(dims) + " floats", sp);
        if (img.arrayed != bool(e.array_index)) fail("The array index does not match the texture's arrayed-ness", sp);
        if (e.gather && img.dim != ImageDim::D2 && img.dim != ImageDim::Cube)
          fail("Gathering needs a 2D or cube texture", sp);
        if (e.offset && (img.dim == ImageDim::Cube)) fail("Offsets are not allowed on cube textures", sp);
        if (depth && !e.gather) return by_value(TypeInner::make_scalar(Scalar::f32()));
        ScalarKind k = depth ? ScalarKind::Float : img.image_class.sampled_kind;
        return by_value(TypeInner::make_vector(4, Scalar{k, 4}));
      }
      case ExprKind::ImageLoad: {
        const TypeInner& img = inner_of(e.image);
        if (img.kind != TypeKind::Image) fail("textureLoad needs a texture", sp);
        if (img.image_class.kind == ImageClassKind::Storage && !(img.image_class.access & StorageAccess::Load))
          fail("textureLoad needs a readable storage texture", sp);
        if (img.arrayed != bool(e.array_index)) fail("The array index does not match the texture's arrayed-ness", sp);
        if (img.image_class.multi && !e.sample) fail("Loading from a multisampled texture needs a sample index", sp);
        if (img.image_class.kind == ImageClassKind::Depth) return by_value(TypeInner::make_scalar(Scalar::f32()));
        ScalarKind k = img.image_class.kind == ImageClassKind::Storage ? storage_format_kind(img.image_class.format)
                                                                       : img.image_class.sampled_kind;
        return by_value(TypeInner::make_vector(4, Scalar{k, 4}));
      }
      case ExprKind::ImageQuery: {
        const TypeInner& img = inner_of(e.image);
        if (img.kind != TypeKind::Image) fail("Image query needs a texture", sp);
        if (e.query == ImageQuery::Size) {
          uint8_t dims = img.dim == ImageDim::D1 ? 1 : img.dim == ImageDim::D3 ? 3 : 2;
          if (dims == 1) return by_value(TypeInner::make_scalar(Scalar::u32()));
          return by_value(TypeInner::make_vector(dims, Scalar::u32()));
        }
        if (e.query == ImageQuery::NumLayers && !img.arrayed) fail("textureNumLayers needs an arrayed texture", sp);
        if (e.query == ImageQuery::NumSamples && !img.image_class.multi)
          fail("textureNumSamples needs a multisampled texture", sp);
        return by_value(TypeInner::make_scalar(Scalar::u32()));
      }
      case ExprKind::Unary: {
        const TypeResolution& r = get(e.a);
        const TypeInner& t = r.inner(m_);
        bool ok = false;
        if (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) {
          switch (e.unary) {
            case UnaryOp::Negate: ok = t.scalar.kind == ScalarKind::Float || t.scalar.kind == ScalarKind::Sint; break;
            case UnaryOp::LogicalNot: ok = t.scalar.kind == ScalarKind::Bool; break;
            case UnaryOp::BitwiseNot:
              ok = t.scalar.kind == ScalarKind::Sint || t.scalar.kind == ScalarKind::Uint;
              break;
          }
        }
        if (t.kind == TypeKind::Matrix && e.unary == UnaryOp::Negate) ok = true;
        if (!ok) fail("Unary operation cannot work with " + res_str(r), sp);
        return r;
      }
      case ExprKind::Binary: return binary(e, get(e.a), get(e.b), sp);
      case ExprKind::Select: {
        const TypeInner& c = inner_of(e.a);
        const TypeResolution& acc = get(e.b);
        if (!same(acc, get(e.c)))
          fail("Select's values have different types: " + res_str(acc) + " and " + res_str(get(e.c)), sp);
        const TypeInner& at = acc.inner(m_);
        bool ok = c.kind == TypeKind::Scalar ? c.scalar.kind == ScalarKind::Bool
                                             : c.kind == TypeKind::Vector && c.scalar.kind == ScalarKind::Bool &&
                                                   at.kind == TypeKind::Vector && at.size == c.size;
        if (!ok) fail("Select's condition must be bool or a bool vector of the values' size", sp);
        return acc;
      }
      case ExprKind::Derivative: {
        const TypeInner& t = inner_of(e.a);
        if ((t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) || t.scalar != Scalar::f32())
          fail("Derivatives need f32 scalars or vectors", sp);
        return get(e.a);
      }
      case ExprKind::Relational: {
        const TypeInner& t = inner_of(e.a);
        if (e.relational == RelationalFunction::All || e.relational == RelationalFunction::Any) {
          if (t.kind != TypeKind::Vector || t.scalar.kind != ScalarKind::Bool) fail("all/any need a bool vector", sp);
          return by_value(TypeInner::make_scalar(Scalar::boolean()));
        }
        if (!t.scalar.is_float()) fail("isNan/isInf need floats", sp);
        return by_value(t.kind == TypeKind::Vector ? TypeInner::make_vector(t.size, Scalar::boolean())
                                                   : TypeInner::make_scalar(Scalar::boolean()));
      }
      case ExprKind::Math: return math(e, get, sp);
      case ExprKind::As: {
        const TypeInner& t = inner_of(e.a);
        if (t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector && t.kind != TypeKind::Matrix)
          fail("Cannot convert " + res_str(get(e.a)), sp);
        check_scalar_caps(e.scalar, sp);
        if (!e.convert && e.scalar.width != t.scalar.width) fail("Bitcast between scalars of different widths", sp);
        TypeInner r = t;
        r.scalar = e.scalar;
        return by_value(r);
      }
      case ExprKind::CallResult: {
        if (!m_.functions.contains(e.function)) fail("Function handle is out of range", sp);
        const Function& callee = m_.functions[e.function];
        if (!callee.result) fail("The called function returns nothing", sp);
        return by_handle(callee.result->ty);
      }
      case ExprKind::AtomicResult:
      case ExprKind::WorkGroupUniformLoadResult:
        if (!m_.types.contains(e.ty)) fail("Type handle is out of range", sp);
        return by_handle(e.ty);
      case ExprKind::SubgroupBallotResult: return by_value(TypeInner::make_vector(4, Scalar::u32()));
      case ExprKind::SubgroupOperationResult:
        if (!m_.types.contains(e.ty)) fail("Type handle is out of range", sp);
        return by_handle(e.ty);
      case ExprKind::ArrayLength: {
        const TypeInner& p = inner_of(e.a);
        bool ok = false;
        if (p.kind == TypeKind::Pointer) {
          const TypeInner& b = ti(p.base);
          ok =
              (b.kind == TypeKind::Array && b.array_size == ArraySizeKind::Dynamic) || struct_has_runtime_array(p.base);
        }
        if (!ok) fail("arrayLength needs a pointer to a runtime-sized array", sp);
        return by_value(TypeInner::make_scalar(Scalar::u32()));
      }
      default: fail("Expression kind is not supported", sp);
    }
  }

  TypeResolution binary(const Expression& e, const TypeResolution& ar, const TypeResolution& br, Span sp) {
    const TypeInner& a = ar.inner(m_);
    const TypeInner& b = br.inner(m_);
    auto bad_msg = [&]() {
      return "Operation " + std::string(op_name(e.binary)) + " can't work with " + res_str(ar) + " and " + res_str(br);
    };
    auto numeric = [](const TypeInner& t) {
      return (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) && t.scalar.kind != ScalarKind::Bool;
    };
    auto same_shape = [&]() {
      return a.kind == b.kind && a.size == b.size && a.scalar == b.scalar &&
             (a.kind == TypeKind::Scalar || a.kind == TypeKind::Vector);
    };
    switch (e.binary) {
      case BinaryOp::Add:
      case BinaryOp::Subtract:
        if (a.kind == TypeKind::Matrix && a == b) return ar;
        if (!numeric(a) || !same_shape()) fail(bad_msg(), sp);
        return ar;
      case BinaryOp::Divide:
      case BinaryOp::Modulo:
        if (!numeric(a) || !same_shape()) fail(bad_msg(), sp);
        return ar;
      case BinaryOp::Multiply: {
        if (a.kind == TypeKind::Matrix || b.kind == TypeKind::Matrix) {
          if (a.scalar != b.scalar) fail(bad_msg(), sp);
          if (a.kind == TypeKind::Matrix && b.kind == TypeKind::Scalar) return ar;
          if (a.kind == TypeKind::Scalar && b.kind == TypeKind::Matrix) return br;
          if (a.kind == TypeKind::Matrix && b.kind == TypeKind::Vector) {
            if (a.size != b.size) fail(bad_msg(), sp);
            return by_value(TypeInner::make_vector(a.rows, a.scalar));
          }
          if (a.kind == TypeKind::Vector && b.kind == TypeKind::Matrix) {
            if (a.size != b.rows) fail(bad_msg(), sp);
            return by_value(TypeInner::make_vector(b.size, a.scalar));
          }
          if (a.kind == TypeKind::Matrix && b.kind == TypeKind::Matrix) {
            if (a.size != b.rows) fail(bad_msg(), sp);
            return by_value(TypeInner::make_matrix(b.size, a.rows, a.scalar));
          }
          fail(bad_msg(), sp);
        }
        if (!numeric(a) || !numeric(b) || a.scalar != b.scalar) fail(bad_msg(), sp);
        if (same_shape()) return ar;
        if (a.scalar.kind == ScalarKind::Float && a.kind == TypeKind::Vector && b.kind == TypeKind::Scalar) return ar;
        if (a.scalar.kind == ScalarKind::Float && a.kind == TypeKind::Scalar && b.kind == TypeKind::Vector) return br;
        fail(bad_msg(), sp);
      }
      case BinaryOp::Equal:
      case BinaryOp::NotEqual:
      case BinaryOp::Less:
      case BinaryOp::LessEqual:
      case BinaryOp::Greater:
      case BinaryOp::GreaterEqual: {
        if (!same_shape()) fail(bad_msg(), sp);
        bool ordered = e.binary != BinaryOp::Equal && e.binary != BinaryOp::NotEqual;
        if (ordered && a.scalar.kind == ScalarKind::Bool) fail(bad_msg(), sp);
        return by_value(a.kind == TypeKind::Vector ? TypeInner::make_vector(a.size, Scalar::boolean())
                                                   : TypeInner::make_scalar(Scalar::boolean()));
      }
      case BinaryOp::LogicalAnd:
      case BinaryOp::LogicalOr:
        if (!same_shape() || a.scalar.kind != ScalarKind::Bool) fail(bad_msg(), sp);
        return ar;
      case BinaryOp::And:
      case BinaryOp::InclusiveOr:
      case BinaryOp::ExclusiveOr:
        if (!same_shape() || a.scalar.kind == ScalarKind::Float) fail(bad_msg(), sp);
        return ar;
      case BinaryOp::ShiftLeft:
      case BinaryOp::ShiftRight:
        if (!numeric(a) || a.scalar.kind == ScalarKind::Float || b.scalar.kind != ScalarKind::Uint ||
            a.kind != b.kind || a.size != b.size)
          fail(bad_msg(), sp);
        return ar;
    }
    fail(bad_msg(), sp);
  }

  static const char* op_name(BinaryOp op) {
    static const char* const names[] = {"Add",          "Subtract",  "Multiply",    "Divide",      "Modulo",
                                        "Equal",        "NotEqual",  "Less",        "LessEqual",   "Greater",
                                        "GreaterEqual", "And",       "ExclusiveOr", "InclusiveOr", "LogicalAnd",
                                        "LogicalOr",    "ShiftLeft", "ShiftRight"};
    return names[size_t(op)];
  }

  template <class Get>
  TypeResolution math(const Expression& e, Get get, Span sp) {
    int arity = math_function_arity(e.math);
    ExprH args[4] = {e.a, e.b, e.c, e.d};
    for (int i = 0; i < 4; ++i)
      if (bool(args[i]) != (i < arity))
        fail(std::string("Wrong number of arguments for ") + math_function_name(e.math), sp);
    const TypeResolution& r0 = get(e.a);
    const TypeInner& t = r0.inner(m_);
    auto is_float = [&](const TypeInner& x) {
      return (x.kind == TypeKind::Scalar || x.kind == TypeKind::Vector) && x.scalar.kind == ScalarKind::Float;
    };
    auto bad_msg = [&]() {
      return std::string("Argument of type ") + res_str(r0) + " is not valid for " + math_function_name(e.math);
    };
    auto same_as_first = [&](int from) {
      for (int i = from; i < arity; ++i)
        if (!same(get(args[i]), r0))
          fail(std::string("Arguments of ") + math_function_name(e.math) + " have different types: " + res_str(r0) +
                   " and " + res_str(get(args[i])),
               sp);
    };
    using MF = MathFunction;
    switch (e.math) {
      case MF::Abs:
      case MF::Min:
      case MF::Max:
      case MF::Clamp:
      case MF::Sign:
        if ((t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) || t.scalar.kind == ScalarKind::Bool)
          fail(bad_msg(), sp);
        same_as_first(1);
        return r0;
      case MF::Dot:
        if (t.kind != TypeKind::Vector || t.scalar.kind == ScalarKind::Bool) fail(bad_msg(), sp);
        same_as_first(1);
        return by_value(TypeInner::make_scalar(t.scalar));
      case MF::Length:
      case MF::Distance:
        if (!is_float(t)) fail(bad_msg(), sp);
        same_as_first(1);
        return by_value(TypeInner::make_scalar(t.scalar));
      case MF::Cross:
        if (!is_float(t) || t.kind != TypeKind::Vector || t.size != 3) fail(bad_msg(), sp);
        same_as_first(1);
        return r0;
      case MF::Normalize:
      case MF::FaceForward:
      case MF::Reflect:
        if (!is_float(t) || t.kind != TypeKind::Vector) fail(bad_msg(), sp);
        same_as_first(1);
        return r0;
      case MF::Refract:
        if (!is_float(t) || t.kind != TypeKind::Vector || !same(get(e.b), r0)) fail(bad_msg(), sp);
        return r0;
      case MF::Mix: {
        if (!is_float(t)) fail(bad_msg(), sp);
        if (!same(get(e.b), r0)) fail(bad_msg(), sp);
        const TypeInner& c = get(e.c).inner(m_);
        if (!same(get(e.c), r0) && !(c.kind == TypeKind::Scalar && c.scalar == t.scalar)) fail(bad_msg(), sp);
        return r0;
      }
      case MF::Step:
      case MF::SmoothStep:
      case MF::Fma:
      case MF::Pow:
      case MF::Atan2:
        if (!is_float(t)) fail(bad_msg(), sp);
        same_as_first(1);
        return r0;
      case MF::Ldexp: {
        if (!is_float(t)) fail(bad_msg(), sp);
        const TypeInner& x = get(e.b).inner(m_);
        if (x.scalar.kind != ScalarKind::Sint || x.kind != t.kind || x.size != t.size) fail(bad_msg(), sp);
        return r0;
      }
      case MF::Transpose:
        if (t.kind != TypeKind::Matrix) fail(bad_msg(), sp);
        return by_value(TypeInner::make_matrix(t.rows, t.size, t.scalar));
      case MF::Determinant:
        if (t.kind != TypeKind::Matrix || t.size != t.rows) fail(bad_msg(), sp);
        return by_value(TypeInner::make_scalar(t.scalar));
      case MF::Modf:
      case MF::Frexp: {
        if (!is_float(t)) fail(bad_msg(), sp);
        std::string prefix = e.math == MF::Modf ? "__modf_result_" : "__frexp_result_";
        std::string suffix =
            (t.kind == TypeKind::Vector ? "vec" + std::to_string(t.size) + "_" : "") + scalar_str(t.scalar);
        for (size_t i = 0; i < m_.types.size(); ++i) {
          const Type& ty = m_.types.items()[i];
          if (ty.name && *ty.name == prefix + suffix) return by_handle(m_.types.handle_at(i));
        }
        fail("The predeclared type " + prefix + suffix + " is missing", sp);
      }
      case MF::CountTrailingZeros:
      case MF::CountLeadingZeros:
      case MF::CountOneBits:
      case MF::ReverseBits:
      case MF::FirstTrailingBit:
      case MF::FirstLeadingBit:
        if ((t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) ||
            (t.scalar.kind != ScalarKind::Sint && t.scalar.kind != ScalarKind::Uint))
          fail(bad_msg(), sp);
        return r0;
      case MF::ExtractBits:
      case MF::InsertBits: {
        if ((t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) ||
            (t.scalar.kind != ScalarKind::Sint && t.scalar.kind != ScalarKind::Uint))
          fail(bad_msg(), sp);
        int first_u = e.math == MF::ExtractBits ? 1 : 2;
        if (e.math == MF::InsertBits && !same(get(e.b), r0)) fail(bad_msg(), sp);
        for (int i = first_u; i < arity; ++i)
          if (!(get(args[i]).inner(m_) == TypeInner::make_scalar(Scalar::u32()))) fail(bad_msg(), sp);
        return r0;
      }
      case MF::Pack4x8snorm:
      case MF::Pack4x8unorm:
        if (!(t == TypeInner::make_vector(4, Scalar::f32()))) fail(bad_msg(), sp);
        return by_value(TypeInner::make_scalar(Scalar::u32()));
      case MF::Pack2x16snorm:
      case MF::Pack2x16unorm:
      case MF::Pack2x16float:
        if (!(t == TypeInner::make_vector(2, Scalar::f32()))) fail(bad_msg(), sp);
        return by_value(TypeInner::make_scalar(Scalar::u32()));
      case MF::Pack4xI8:
      case MF::Pack4xI8Clamp:
        if (!(t == TypeInner::make_vector(4, Scalar::i32()))) fail(bad_msg(), sp);
        return by_value(TypeInner::make_scalar(Scalar::u32()));
      case MF::Pack4xU8:
      case MF::Pack4xU8Clamp:
        if (!(t == TypeInner::make_vector(4, Scalar::u32()))) fail(bad_msg(), sp);
        return by_value(TypeInner::make_scalar(Scalar::u32()));
      case MF::Unpack4x8snorm:
      case MF::Unpack4x8unorm:
        if (!(t == TypeInner::make_scalar(Scalar::u32()))) fail(bad_msg(), sp);
        return by_value(TypeInner::make_vector(4, Scalar::f32()));
      case MF::Unpack2x16snorm:
      case MF::Unpack2x16unorm:
      case MF::Unpack2x16float:
        if (!(t == TypeInner::make_scalar(Scalar::u32()))) fail(bad_msg(), sp);
        return by_value(TypeInner::make_vector(2, Scalar::f32()));
      case MF::Unpack4xI8:
        if (!(t == TypeInner::make_scalar(Scalar::u32()))) fail(bad_msg(), sp);
        return by_value(TypeInner::make_vector(4, Scalar::i32()));
      case MF::Unpack4xU8:
        if (!(t == TypeInner::make_scalar(Scalar::u32()))) fail(bad_msg(), sp);
        return by_value(TypeInner::make_vector(4, Scalar::u32()));
      case MF::Dot4I8Packed:
      case MF::Dot4U8Packed:
        if (!(t == TypeInner::make_scalar(Scalar::u32()))) fail(bad_msg(), sp);
        same_as_first(1);
        return by_value(TypeInner::make_scalar(e.math == MF::Dot4I8Packed ? Scalar::i32() : Scalar::u32()));
      case MF::QuantizeToF16:
        if (!is_float(t) || t.scalar != Scalar::f32()) fail(bad_msg(), sp);
        return r0;
      case MF::Saturate:
      default:
        if (!is_float(t) && t.kind != TypeKind::Matrix) fail(bad_msg(), sp);
        same_as_first(1);
        return r0;
    }
  }

  // ------------------------------------------------------------------ functions
  struct FnState {
    const Function* f = nullptr;
    FunctionInfo* info = nullptr;
    std::vector<uint8_t> emitted;  // per expression: 1 once evaluated in scope
    std::optional<ShaderStage> stage;
    size_t self_index = 0;
  };

  const TypeResolution& operand(FnState& st, ExprH h, ExprH user, Span sp) {
    if (!h || h.value > st.f->expressions.size())
      fail("Expression [" + std::to_string(h.value) + "] does not exist", sp);
    if (user && h.value >= user.value)
      fail(
          "Expression [" + std::to_string(user.value) + "] uses [" + std::to_string(h.value) + "] before it is defined",
          sp);
    return st.info->expressions[h.index()];
  }

  // A statement's operand must have been evaluated at this point.
  void use(FnState& st, ExprH h, Span sp) {
    if (!h || h.value > st.f->expressions.size())
      fail("Expression [" + std::to_string(h.value) + "] does not exist", sp);
    if (!(flags_ & Blocks)) return;
    if (!st.emitted[h.index()]) fail("Expression [" + std::to_string(h.value) + "] is used before it is evaluated", sp);
  }

  FunctionInfo check_function(const Function& f, std::optional<ShaderStage> stage, size_t self_index) {
    FunctionInfo fi;
    fi.global_uses.assign(m_.global_variables.size(), 0);
    FnState st;
    st.f = &f;
    st.info = &fi;
    st.stage = stage;
    st.self_index = self_index;
    for (const auto& a : f.arguments) {
      if (!m_.types.contains(a.ty)) fail("Argument type handle is out of range", {});
      const TypeInner& at = ti(a.ty);
      if (at.kind == TypeKind::Pointer && at.space != AddressSpace::Function && at.space != AddressSpace::Private &&
          at.space != AddressSpace::WorkGroup && at.space != AddressSpace::Storage && at.space != AddressSpace::Uniform)
        fail("Argument '" + a.name.value_or("") + "' is a pointer into an address space that functions cannot take",
             {});
      if (at.kind == TypeKind::Atomic || (at.kind == TypeKind::Array && at.array_size == ArraySizeKind::Dynamic))
        fail("Argument '" + a.name.value_or("") + "' has a type that cannot be passed by value", {});
    }
    if (f.result && !m_.types.contains(f.result->ty)) fail("Result type handle is out of range", {});
    if (f.result && !is_constructible(f.result->ty))
      fail("The result type " + name_of(f.result->ty) + " is not constructible", {});
    for (size_t i = 0; i < f.local_variables.size(); ++i) {
      auto lh = f.local_variables.handle_at(i);
      const LocalVariable& lv = f.local_variables[lh];
      if (!m_.types.contains(lv.ty)) fail("Local variable type handle is out of range", f.local_variables.span(lh));
      if (!is_constructible(lv.ty))
        fail("Local variable '" + lv.name.value_or("") + "' has a type that is not constructible",
             f.local_variables.span(lh));
    }
    fi.expressions.resize(f.expressions.size());
    st.emitted.assign(f.expressions.size(), 0);
    for (size_t i = 0; i < f.expressions.size(); ++i) {
      ExprH h = f.expressions.handle_at(i);
      const Expression& e = f.expressions[h];
      Span sp = f.expressions.span(h);
      auto get = [&](ExprH o) -> const TypeResolution& { return operand(st, o, h, sp); };
      fi.expressions[i] = resolve_generic(e, sp, get, &f);
      if (is_pre_emitted(e.kind)) st.emitted[i] = 1;
      if (e.kind == ExprKind::GlobalVariable) fi.global_uses[e.global.index()] |= UseRead;
      if (e.kind == ExprKind::ImageSample && st.stage && *st.stage != ShaderStage::Fragment &&
          e.level == SampleLevel::Auto)
        fail("Implicit-level sampling is only allowed in fragment shaders", sp);
      if (e.kind == ExprKind::Derivative && st.stage && *st.stage != ShaderStage::Fragment)
        fail("Derivatives are only allowed in fragment shaders", sp);
      if ((e.kind == ExprKind::Derivative || (e.kind == ExprKind::ImageSample && e.level == SampleLevel::Auto)))
        fi.needs_uniformity = true;
      if (e.kind == ExprKind::ImageSample && e.offset && !m_.global_expressions.contains(e.offset))
        fail("Sample offset must be a constant expression", sp);
    }
    for (size_t i = 0; i < f.local_variables.size(); ++i) {
      auto lh = f.local_variables.handle_at(i);
      const LocalVariable& lv = f.local_variables[lh];
      if (lv.init) {
        if (!f.expressions.contains(lv.init))
          fail("Local variable initializer is out of range", f.local_variables.span(lh));
        if (!is_pre_emitted(f.expressions[lv.init].kind) && f.expressions[lv.init].kind != ExprKind::Compose &&
            f.expressions[lv.init].kind != ExprKind::Splat)
          fail("Local variable '" + lv.name.value_or("") + "' must be initialized by a constant expression",
               f.local_variables.span(lh));
        if (!same(by_handle(lv.ty), fi.expressions[lv.init.index()]))
          fail("The initializer of '" + lv.name.value_or("") + "' has type " +
                   res_str(fi.expressions[lv.init.index()]) + ", not " + name_of(lv.ty),
               f.local_variables.span(lh));
      }
    }
    Flow flow;
    block(st, f.body, flow);
    // Callee effects were merged while walking calls.
    return fi;
  }

  struct Flow {
    int loop_depth = 0;
    bool in_continuing = false;
    bool in_switch = false;
    int nonuniform = 0;  // depth of control flow that depends on non-uniform values
  };

  void block(FnState& st, const Block& b, Flow& flow) {
    std::vector<size_t> emitted_here;
    for (size_t i = 0; i < b.body.size(); ++i) {
      Span sp = i < b.spans.size() ? b.spans[i] : Span{};
      statement(st, b.body[i], sp, flow, emitted_here);
    }
    // Expressions evaluated in this block go out of scope with it.
    for (size_t k : emitted_here) st.emitted[k] = 0;
  }

  void statement(FnState& st, const Statement& s, Span sp, Flow& flow, std::vector<size_t>& scope) {
    const Function& f = *st.f;
    auto ty = [&](ExprH h) -> const TypeInner& { return st.info->expressions[h.index()].inner(m_); };
    auto mark = [&](ExprH h) {
      if (!st.emitted[h.index()]) {
        st.emitted[h.index()] = 1;
        scope.push_back(h.index());
      }
    };
    switch (s.kind) {
      case StmtKind::Emit: {
        if (s.start > s.end || s.end > f.expressions.size()) fail("Emit range is out of bounds", sp);
        for (uint32_t i = s.start; i < s.end; ++i) {
          const Expression& e = f.expressions.items()[i];
          if (e.kind == ExprKind::CallResult || e.kind == ExprKind::AtomicResult ||
              e.kind == ExprKind::WorkGroupUniformLoadResult || e.kind == ExprKind::SubgroupBallotResult ||
              e.kind == ExprKind::SubgroupOperationResult)
            fail("Expression [" + std::to_string(i + 1) + "] is a statement's result and cannot be emitted", sp);
          if ((flags_ & Blocks) && !is_pre_emitted(e.kind) && st.emitted[i])
            fail("Expression [" + std::to_string(i + 1) + "] is emitted twice", sp);
          // Operands must already be available.
          check_operands_available(st, ExprH::from_index(i), sp);
          if (!st.emitted[i]) {
            st.emitted[i] = 1;
            scope.push_back(i);
          }
        }
        break;
      }
      case StmtKind::Block: {
        Flow inner = flow;
        block(st, s.block, inner);
        break;
      }
      case StmtKind::If: {
        use(st, s.condition, sp);
        const TypeInner& c = ty(s.condition);
        if (!(c == TypeInner::make_scalar(Scalar::boolean()))) fail("If condition must be a bool", sp);
        Flow inner = flow;
        block(st, s.accept, inner);
        block(st, s.reject, inner);
        break;
      }
      case StmtKind::Switch: {
        use(st, s.selector, sp);
        const TypeInner& c = ty(s.selector);
        if (!(c == TypeInner::make_scalar(Scalar::i32()) || c == TypeInner::make_scalar(Scalar::u32())))
          fail("Switch selector must be i32 or u32", sp);
        bool has_default = false;
        for (size_t i = 0; i < s.cases.size(); ++i) {
          const SwitchCase& sc = s.cases[i];
          if (sc.kind == SwitchCase::Kind::Default) {
            if (has_default) fail("Switch has more than one default case", sp);
            has_default = true;
          } else {
            bool want_u = c.scalar.kind == ScalarKind::Uint;
            if ((sc.kind == SwitchCase::Kind::U32) != want_u)
              fail("Case selector type does not match the switch selector", sp);
            for (size_t j = 0; j < i; ++j)
              if (s.cases[j].kind == sc.kind && s.cases[j].value == sc.value)
                fail("Switch has duplicate case value " + std::to_string(sc.value), sp);
          }
          Flow inner = flow;
          inner.in_switch = true;
          block(st, sc.body, inner);
        }
        if (!has_default) fail("Switch needs a default case", sp);
        break;
      }
      case StmtKind::Loop: {
        Flow inner = flow;
        inner.loop_depth++;
        inner.in_switch = false;
        // Expressions of the body stay visible in continuing.
        std::vector<size_t> body_scope;
        for (size_t i = 0; i < s.body.body.size(); ++i)
          statement(st, s.body.body[i], i < s.body.spans.size() ? s.body.spans[i] : Span{}, inner, body_scope);
        Flow cont = inner;
        cont.in_continuing = true;
        std::vector<size_t> cont_scope;
        for (size_t i = 0; i < s.continuing.body.size(); ++i) {
          const Statement& cs = s.continuing.body[i];
          if (cs.kind == StmtKind::Return || cs.kind == StmtKind::Kill)
            fail("Return and discard are not allowed in a continuing block", sp);
          statement(st, cs, i < s.continuing.spans.size() ? s.continuing.spans[i] : Span{}, cont, cont_scope);
        }
        if (s.break_if) {
          use(st, s.break_if, sp);
          if (!(ty(s.break_if) == TypeInner::make_scalar(Scalar::boolean())))
            fail("Break-if condition must be a bool", sp);
        }
        for (size_t k : cont_scope) st.emitted[k] = 0;
        for (size_t k : body_scope) st.emitted[k] = 0;
        break;
      }
      case StmtKind::Break:
        if (flow.loop_depth == 0 && !flow.in_switch) fail("Break outside of a loop or switch", sp);
        if (flow.in_continuing && !flow.in_switch) fail("Break is not allowed in a continuing block", sp);
        break;
      case StmtKind::Continue:
        if (flow.loop_depth == 0) fail("Continue outside of a loop", sp);
        if (flow.in_continuing) fail("Continue is not allowed in a continuing block", sp);
        break;
      case StmtKind::Return: {
        if (s.value) {
          use(st, s.value, sp);
          if (!f.result) fail("The function returns no value but a value is returned", sp);
          if (!same(st.info->expressions[s.value.index()], by_handle(f.result->ty)))
            fail("The returned value of type " + res_str(st.info->expressions[s.value.index()]) +
                     " does not match the result type " + name_of(f.result->ty),
                 sp);
        } else if (f.result) {
          fail("The function must return a value of type " + name_of(f.result->ty), sp);
        }
        break;
      }
      case StmtKind::Kill:
        if (st.stage && *st.stage != ShaderStage::Fragment) fail("Discard is only allowed in fragment shaders", sp);
        break;
      case StmtKind::Barrier:
        if (st.stage && *st.stage != ShaderStage::Compute) fail("Barriers are only allowed in compute shaders", sp);
        if ((s.barrier & BarrierSubGroup) && !(caps_ & SubgroupBarrier))
          fail("Capability SUBGROUP_BARRIER is required", sp);
        st.info->needs_uniformity = true;
        break;
      case StmtKind::Store: {
        use(st, s.pointer, sp);
        use(st, s.value, sp);
        const TypeInner& p = ty(s.pointer);
        TypeResolution pointee;
        if (p.kind == TypeKind::Pointer) {
          const TypeInner& b = ti(p.base);
          if (b.kind == TypeKind::Atomic)
            pointee = by_value(TypeInner::make_scalar(b.scalar));
          else
            pointee = by_handle(p.base);
          if (p.space == AddressSpace::Uniform || p.space == AddressSpace::Handle ||
              p.space == AddressSpace::PushConstant ||
              (p.space == AddressSpace::Storage && !(p.access & StorageAccess::Store)))
            fail("Cannot store through a read-only pointer", sp);
        } else if (p.kind == TypeKind::ValuePointer) {
          pointee = by_value(p.size ? TypeInner::make_vector(p.size, p.scalar) : TypeInner::make_scalar(p.scalar));
          if (p.space == AddressSpace::Uniform ||
              (p.space == AddressSpace::Storage && !(p.access & StorageAccess::Store)))
            fail("Cannot store through a read-only pointer", sp);
        } else {
          fail("Store needs a pointer", sp);
        }
        if (!same(pointee, st.info->expressions[s.value.index()]))
          fail("Cannot store a value of type " + res_str(st.info->expressions[s.value.index()]) + " into " +
                   res_str(pointee),
               sp);
        mark_global_write(st, s.pointer);
        break;
      }
      case StmtKind::ImageStore: {
        use(st, s.image, sp);
        use(st, s.coordinate, sp);
        use(st, s.value, sp);
        if (s.array_index) use(st, s.array_index, sp);
        const TypeInner& img = ty(s.image);
        if (img.kind != TypeKind::Image || img.image_class.kind != ImageClassKind::Storage ||
            !(img.image_class.access & StorageAccess::Store))
          fail("textureStore needs a writable storage texture", sp);
        const TypeInner& v = ty(s.value);
        if (!(v == TypeInner::make_vector(4, Scalar{storage_format_kind(img.image_class.format), 4})))
          fail("textureStore value must be a vec4 of the format's channel type", sp);
        if (st.stage && *st.stage == ShaderStage::Vertex)
          fail("Storage textures cannot be written in vertex shaders", sp);
        mark_global_write(st, s.image);
        break;
      }
      case StmtKind::Atomic: {
        use(st, s.pointer, sp);
        use(st, s.value, sp);
        if (s.compare) use(st, s.compare, sp);
        const TypeInner& p = ty(s.pointer);
        if (p.kind != TypeKind::Pointer || ti(p.base).kind != TypeKind::Atomic)
          fail("Atomic operation needs a pointer to an atomic", sp);
        if (p.space != AddressSpace::Storage && p.space != AddressSpace::WorkGroup)
          fail("Atomics must be in storage or workgroup memory", sp);
        if (p.space == AddressSpace::Storage && !(p.access & StorageAccess::Store))
          fail("Atomic operation needs a read_write storage buffer", sp);
        Scalar as = ti(p.base).scalar;
        if (!(ty(s.value) == TypeInner::make_scalar(as))) fail("Atomic operand type does not match the atomic", sp);
        if (as.width == 8 && !(caps_ & Int64AtomicAll) &&
            !((s.atomic == AtomicFunction::Min || s.atomic == AtomicFunction::Max) && (caps_ & Int64AtomicMinMax)))
          fail("Capability SHADER_INT64_ATOMIC_ALL_OPS is required", sp);
        if (s.result) {
          if (!f.expressions.contains(s.result) || f.expressions[s.result].kind != ExprKind::AtomicResult)
            fail("Atomic result must be an atomic-result expression", sp);
          mark(s.result);
        }
        mark_global_write(st, s.pointer);
        break;
      }
      case StmtKind::WorkGroupUniformLoad: {
        use(st, s.pointer, sp);
        const TypeInner& p = ty(s.pointer);
        if (p.kind != TypeKind::Pointer || p.space != AddressSpace::WorkGroup)
          fail("workgroupUniformLoad needs a pointer into workgroup memory", sp);
        if (st.stage && *st.stage != ShaderStage::Compute)
          fail("workgroupUniformLoad is only allowed in compute shaders", sp);
        if (!f.expressions.contains(s.result) || f.expressions[s.result].kind != ExprKind::WorkGroupUniformLoadResult)
          fail("workgroupUniformLoad needs a result expression", sp);
        st.info->needs_uniformity = true;
        mark(s.result);
        break;
      }
      case StmtKind::Call: {
        if (!m_.functions.contains(s.function)) fail("Called function does not exist", sp);
        if (s.function.index() >= st.self_index)
          fail("Function [" + std::to_string(s.function.value) + "] is called before it is defined", sp);
        const Function& callee = m_.functions[s.function];
        if (callee.arguments.size() != s.arguments.size())
          fail("Function '" + callee.name.value_or("") + "' takes " + std::to_string(callee.arguments.size()) +
                   " arguments, " + std::to_string(s.arguments.size()) + " given",
               sp);
        for (size_t i = 0; i < s.arguments.size(); ++i) {
          use(st, s.arguments[i], sp);
          if (!same(st.info->expressions[s.arguments[i].index()], by_handle(callee.arguments[i].ty)))
            fail("Argument " + std::to_string(i) + " of '" + callee.name.value_or("") + "' has type " +
                     res_str(st.info->expressions[s.arguments[i].index()]) + ", expected " +
                     name_of(callee.arguments[i].ty),
                 sp);
        }
        if (s.result) {
          if (!f.expressions.contains(s.result) || f.expressions[s.result].kind != ExprKind::CallResult ||
              f.expressions[s.result].function != s.function)
            fail("Call result must be a call-result expression of the called function", sp);
          if (!callee.result) fail("The called function returns nothing", sp);
          mark(s.result);
        } else if (callee.result) {
          // A result may be dropped.
        }
        const FunctionInfo& ci = info_.functions[s.function.index()];
        for (size_t g = 0; g < ci.global_uses.size(); ++g) st.info->global_uses[g] |= ci.global_uses[g];
        if (ci.needs_uniformity) st.info->needs_uniformity = true;
        break;
      }
      case StmtKind::SubgroupBallot:
      case StmtKind::SubgroupGather:
      case StmtKind::SubgroupCollective:
        subgroup(st, s, sp);
        mark(s.result);
        break;
      default: fail("Statement kind is not supported", sp);
    }
  }

  void subgroup(FnState& st, const Statement& s, Span sp) {
    const Function& f = *st.f;
    if (!(caps_ & Subgroup)) fail("Capability SUBGROUP is required", sp);
    if (st.stage) {
      uint8_t bit = *st.stage == ShaderStage::Vertex     ? StageVertex
                    : *st.stage == ShaderStage::Fragment ? StageFragment
                                                         : StageCompute;
      if (!(subgroup_stages_ & bit))
        fail("Subgroup operations are not supported in the " + std::string(stage_name(*st.stage)) + " stage", sp);
      if (*st.stage == ShaderStage::Vertex && !(caps_ & SubgroupVertexStage))
        fail("Capability SUBGROUP_VERTEX_STAGE is required", sp);
    }
    ExprKind want =
        s.kind == StmtKind::SubgroupBallot ? ExprKind::SubgroupBallotResult : ExprKind::SubgroupOperationResult;
    if (!s.result || !f.expressions.contains(s.result) || f.expressions[s.result].kind != want)
      fail("Subgroup operation needs a result expression", sp);
    auto ty = [&](ExprH h) -> const TypeInner& { return st.info->expressions[h.index()].inner(m_); };
    auto need_op = [&](uint16_t bit, const char* what) {
      if (!(subgroup_ops_ & bit)) fail(std::string("Subgroup operation ") + what + " is not supported", sp);
    };
    auto numeric = [&](const TypeInner& t) {
      return (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) && t.scalar.kind != ScalarKind::Bool;
    };
    if (s.kind == StmtKind::SubgroupBallot) {
      need_op(SubgroupBallot, "ballot");
      if (s.value) {
        use(st, s.value, sp);
        if (!(ty(s.value) == TypeInner::make_scalar(Scalar::boolean())))
          fail("subgroupBallot's predicate must be a bool", sp);
      }
      return;
    }
    use(st, s.value, sp);
    const TypeInner& a = ty(s.value);
    if (!same(st.info->expressions[s.value.index()], st.info->expressions[s.result.index()]))
      fail("Subgroup operation result type does not match its argument", sp);
    if (s.kind == StmtKind::SubgroupCollective) {
      switch (s.subgroup_op) {
        case SubgroupOperation::All:
        case SubgroupOperation::Any:
          need_op(SubgroupVote, "vote");
          if (!(a == TypeInner::make_scalar(Scalar::boolean()))) fail("subgroupAll and subgroupAny take a bool", sp);
          break;
        case SubgroupOperation::And:
        case SubgroupOperation::Or:
        case SubgroupOperation::Xor:
          need_op(SubgroupArithmetic, "arithmetic");
          if (!numeric(a) || a.scalar.kind == ScalarKind::Float) fail("Bitwise subgroup operations take integers", sp);
          break;
        default:
          need_op(SubgroupArithmetic, "arithmetic");
          if (!numeric(a)) fail("Arithmetic subgroup operations take numbers", sp);
          break;
      }
      if (s.collective != CollectiveOperation::Reduce && s.subgroup_op != SubgroupOperation::Add &&
          s.subgroup_op != SubgroupOperation::Mul)
        fail("Only add and mul have scan forms", sp);
      return;
    }
    if (!numeric(a)) fail("Subgroup gathers take numeric scalars or vectors", sp);
    switch (s.gather_mode) {
      case GatherMode::BroadcastFirst:
      case GatherMode::Broadcast: need_op(SubgroupBallot, "broadcast"); break;
      case GatherMode::Shuffle:
      case GatherMode::ShuffleXor: need_op(SubgroupShuffle, "shuffle"); break;
      case GatherMode::ShuffleDown:
      case GatherMode::ShuffleUp: need_op(SubgroupShuffleRelative, "relative shuffle"); break;
      default: need_op(SubgroupQuadFrameworkRelative, "quad"); break;
    }
    bool indexed = s.gather_mode == GatherMode::Broadcast || s.gather_mode == GatherMode::Shuffle ||
                   s.gather_mode == GatherMode::ShuffleDown || s.gather_mode == GatherMode::ShuffleUp ||
                   s.gather_mode == GatherMode::ShuffleXor || s.gather_mode == GatherMode::QuadBroadcast;
    if (indexed) {
      use(st, s.compare, sp);
      const TypeInner& i = ty(s.compare);
      if (!(i == TypeInner::make_scalar(Scalar::u32()) || i == TypeInner::make_scalar(Scalar::i32())))
        fail("Subgroup lane index must be an i32 or u32 scalar", sp);
    } else if (s.compare) {
      fail("This subgroup gather takes no index", sp);
    }
  }

  void mark_global_write(FnState& st, ExprH p) {
    const Function& f = *st.f;
    while (p) {
      const Expression& e = f.expressions[p];
      if (e.kind == ExprKind::GlobalVariable) {
        st.info->global_uses[e.global.index()] |= UseWrite;
        return;
      }
      if (e.kind == ExprKind::Access || e.kind == ExprKind::AccessIndex)
        p = e.a;
      else
        return;
    }
  }

  void check_operands_available(FnState& st, ExprH h, Span sp) {
    if (!(flags_ & Blocks)) return;
    const Expression& e = st.f->expressions[h];
    auto need = [&](ExprH o) {
      if (o && !st.emitted[o.index()])
        fail("Expression [" + std::to_string(h.value) + "] uses [" + std::to_string(o.value) +
                 "], which is not evaluated in this scope",
             sp);
    };
    switch (e.kind) {
      case ExprKind::Compose:
        for (ExprH c : e.list) need(c);
        break;
      case ExprKind::ImageSample:
        need(e.image);
        need(e.sampler);
        need(e.coordinate);
        need(e.array_index);
        need(e.level_a);
        need(e.level_b);
        need(e.depth_ref);
        break;
      case ExprKind::ImageLoad:
        need(e.image);
        need(e.coordinate);
        need(e.array_index);
        need(e.sample);
        need(e.level_a);
        break;
      case ExprKind::ImageQuery:
        need(e.image);
        need(e.level_a);
        break;
      default:
        need(e.a);
        need(e.b);
        need(e.c);
        need(e.d);
        break;
    }
  }

  // ------------------------------------------------------------------ entry points
  void check_entry_point(const EntryPoint& ep, const FunctionInfo& fi) {
    const Function& f = ep.function;
    if (ep.stage == ShaderStage::Compute) {
      for (uint32_t s : ep.workgroup_size)
        if (s == 0) fail("Workgroup size must be at least 1 in every dimension", {});
      if (f.result) fail("Compute entry points cannot return a value", {});
    } else if (ep.workgroup_size[0] || ep.workgroup_size[1] || ep.workgroup_size[2]) {
      if (!(ep.workgroup_size[0] == 0 && ep.workgroup_size[1] == 0 && ep.workgroup_size[2] == 0))
        fail("Only compute entry points have a workgroup size", {});
    }
    if (ep.early_depth_test) {
      if (ep.stage != ShaderStage::Fragment) fail("Early depth test applies to fragment shaders only", {});
      if (!(caps_ & EarlyDepthTest)) fail("Capability EARLY_DEPTH_TEST is required", {});
    }
    std::vector<uint32_t> in_locations, out_locations;
    std::vector<BuiltIn> in_builtins, out_builtins;
    bool has_position = false;
    for (const auto& a : f.arguments)
      io(ep.stage, true, a.ty, a.binding, in_locations, in_builtins, has_position, a.name.value_or(""));
    if (f.result)
      io(ep.stage, false, f.result->ty, f.result->binding, out_locations, out_builtins, has_position, "result");
    if (ep.stage == ShaderStage::Vertex) {
      bool pos = false;
      for (BuiltIn b : out_builtins) pos = pos || b == BuiltIn::Position;
      if (!pos) fail("The vertex shader must return @builtin(position)", {});
    }
    // Resources used by the entry point need bindings even when validation of bindings is
    // otherwise relaxed; a global workgroup variable is only allowed in compute shaders.
    for (size_t g = 0; g < fi.global_uses.size(); ++g) {
      if (!fi.global_uses[g]) continue;
      const GlobalVariable& gv = m_.global_variables.items()[g];
      if (gv.space == AddressSpace::WorkGroup && ep.stage != ShaderStage::Compute)
        fail("Workgroup variable '" + gv.name.value_or("") + "' is used by a " + std::string(stage_name(ep.stage)) +
                 " shader",
             {});
      if (gv.space == AddressSpace::Storage && (gv.access & StorageAccess::Store) && (fi.global_uses[g] & UseWrite) &&
          ep.stage == ShaderStage::Vertex)
        fail("Vertex shaders cannot write to storage buffer '" + gv.name.value_or("") + "'", {});
      if ((gv.space == AddressSpace::Uniform || gv.space == AddressSpace::Storage ||
           gv.space == AddressSpace::Handle) &&
          !gv.binding)
        fail("Resource '" + gv.name.value_or("") + "' is used without a binding", {});
    }
    if (fi.needs_uniformity && ep.stage == ShaderStage::Vertex) {
    }
  }

  void io(ShaderStage stage, bool input, TypeH ty, const std::optional<Binding>& binding, std::vector<uint32_t>& locs,
          std::vector<BuiltIn>& builtins, bool& has_pos, const std::string& what) {
    const TypeInner& t = ti(ty);
    if (!binding) {
      if (t.kind != TypeKind::Struct)
        fail("Entry point " + std::string(input ? "argument" : "result") + " '" + what + "' needs a binding", {});
      for (const auto& mem : t.members) {
        if (!mem.binding) fail("Struct member '" + mem.name.value_or("") + "' of entry point IO needs a binding", {});
        io(stage, input, mem.ty, mem.binding, locs, builtins, has_pos, mem.name.value_or(""));
      }
      return;
    }
    const Binding& b = *binding;
    if (b.kind == Binding::Kind::Location) {
      if (stage == ShaderStage::Compute) fail("Compute shaders have no user-defined IO", {});
      if ((stage == ShaderStage::Vertex && !input) || (stage == ShaderStage::Fragment && input) || true) {
        Scalar s = t.scalar;
        if ((t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) || s.kind == ScalarKind::Bool)
          fail("Location " + std::to_string(b.location) + " ('" + what + "') must be a numeric scalar or vector", {});
        if (s.kind != ScalarKind::Float && b.interpolation && *b.interpolation != Interpolation::Flat &&
            !(stage == ShaderStage::Vertex && input) && !(stage == ShaderStage::Fragment && !input))
          fail("Integer IO '" + what + "' must use flat interpolation", {});
      }
      uint32_t key = b.location * 2 + (b.blend_src.value_or(0));
      for (uint32_t l : locs)
        if (l == key) fail("Location " + std::to_string(b.location) + " is used more than once", {});
      locs.push_back(key);
      if (b.blend_src && !(caps_ & DualSourceBlending)) fail("Capability DUAL_SOURCE_BLENDING is required", {});
      if (b.sampling && *b.sampling == Sampling::Sample && !(caps_ & MultisampledShading))
        fail("Capability MULTISAMPLED_SHADING is required", {});
      return;
    }
    for (BuiltIn x : builtins)
      if (x == b.built_in) fail("Built-in " + std::string(builtin_name(b.built_in)) + " is used more than once", {});
    builtins.push_back(b.built_in);
    auto want = [&](TypeInner w, bool ok_stage) {
      if (!ok_stage)
        fail("Built-in " + std::string(builtin_name(b.built_in)) + " is not available " +
                 (input ? "as an input" : "as an output") + " of a " + stage_name(stage) + " shader",
             {});
      if (!(t == w))
        fail("Built-in " + std::string(builtin_name(b.built_in)) + " has the wrong type " + name_of(ty), {});
    };
    TypeInner u = TypeInner::make_scalar(Scalar::u32());
    TypeInner uv3 = TypeInner::make_vector(3, Scalar::u32());
    TypeInner f4 = TypeInner::make_vector(4, Scalar::f32());
    bool vs = stage == ShaderStage::Vertex, fs = stage == ShaderStage::Fragment, cs = stage == ShaderStage::Compute;
    switch (b.built_in) {
      case BuiltIn::Position:
        want(f4, (vs && !input) || (fs && input));
        has_pos = true;
        break;
      case BuiltIn::VertexIndex:
      case BuiltIn::InstanceIndex: want(u, vs && input); break;
      case BuiltIn::FrontFacing: want(TypeInner::make_scalar(Scalar::boolean()), fs && input); break;
      case BuiltIn::FragDepth: want(TypeInner::make_scalar(Scalar::f32()), fs && !input); break;
      case BuiltIn::SampleIndex:
        want(u, fs && input);
        if (!(caps_ & MultisampledShading)) fail("Capability MULTISAMPLED_SHADING is required", {});
        break;
      case BuiltIn::SampleMask: want(u, fs); break;
      case BuiltIn::PrimitiveIndex:
        want(u, fs && input);
        if (!(caps_ & PrimitiveIndex)) fail("Capability PRIMITIVE_INDEX is required", {});
        break;
      case BuiltIn::ViewIndex:
        want(TypeInner::make_scalar(Scalar::i32()), (vs || fs) && input);
        if (!(caps_ & Multiview)) fail("Capability MULTIVIEW is required", {});
        break;
      case BuiltIn::ClipDistance:
        if (!(caps_ & ClipDistance)) fail("Capability CLIP_DISTANCE is required", {});
        if (!vs || input || t.kind != TypeKind::Array)
          fail("clip_distances must be an f32 array output of a vertex shader", {});
        break;
      case BuiltIn::CullDistance:
        if (!(caps_ & CullDistance)) fail("Capability CULL_DISTANCE is required", {});
        break;
      case BuiltIn::PointSize: want(TypeInner::make_scalar(Scalar::f32()), vs && !input); break;
      case BuiltIn::GlobalInvocationId:
      case BuiltIn::LocalInvocationId:
      case BuiltIn::WorkGroupId:
      case BuiltIn::NumWorkGroups:
      case BuiltIn::WorkGroupSize: want(uv3, cs && input); break;
      case BuiltIn::LocalInvocationIndex: want(u, cs && input); break;
      case BuiltIn::NumSubgroups:
      case BuiltIn::SubgroupId:
        want(u, cs && input);
        if (!(caps_ & Subgroup)) fail("Capability SUBGROUP is required", {});
        break;
      case BuiltIn::SubgroupSize:
      case BuiltIn::SubgroupInvocationId:
        want(u, (cs || fs || vs) && input);
        if (!(caps_ & Subgroup)) fail("Capability SUBGROUP is required", {});
        if (vs && !(caps_ & SubgroupVertexStage)) fail("Capability SUBGROUP_VERTEX_STAGE is required", {});
        break;
      default: want(u, input); break;
    }
  }

  // ------------------------------------------------------------------ uniformity
  // A simplified form of WGSL's uniformity analysis: values from invocation-specific
  // built-ins, mutable module-scope memory and atomics are non-uniform; control flow that
  // branches on them is non-uniform; derivatives, implicit-level sampling, barriers and
  // calls to functions that need them must stay in uniform control flow. Function
  // parameters of ordinary functions count as uniform, so the analysis may miss errors but
  // does not refuse valid shaders for them.
  struct UniState {
    const Function* f = nullptr;
    FunctionInfo* info = nullptr;
    std::vector<uint8_t> nonuniform;     // per expression
    std::vector<uint8_t> local_tainted;  // per local variable
    bool changed = false;
    bool after_nonuniform_return = false;
    bool loop_exit_nonuniform = false;
    bool check = false;  // report violations (last pass only)
  };

  bool builtin_is_uniform(BuiltIn b) {
    return b == BuiltIn::WorkGroupId || b == BuiltIn::NumWorkGroups || b == BuiltIn::WorkGroupSize ||
           b == BuiltIn::SubgroupSize || b == BuiltIn::NumSubgroups || b == BuiltIn::ViewIndex;
  }

  bool arg_nonuniform(const Function& f, uint32_t index, bool entry) {
    if (!entry || index >= f.arguments.size()) return false;
    const auto& a = f.arguments[index];
    if (a.binding) return !(a.binding->kind == Binding::Kind::BuiltIn && builtin_is_uniform(a.binding->built_in));
    return true;  // IO struct: has at least one varying member in practice
  }

  // Root of a pointer expression and whether reading through it is non-uniform.
  bool pointer_nonuniform(UniState& u, ExprH p) {
    const Function& f = *u.f;
    bool index_nonuniform = false;
    while (p) {
      const Expression& e = f.expressions[p];
      switch (e.kind) {
        case ExprKind::GlobalVariable: {
          const GlobalVariable& g = m_.global_variables[e.global];
          bool mutable_space = g.space == AddressSpace::Private || g.space == AddressSpace::WorkGroup ||
                               (g.space == AddressSpace::Storage && (g.access & StorageAccess::Store));
          return mutable_space || index_nonuniform;
        }
        case ExprKind::LocalVariable: return u.local_tainted[e.local.index()] || index_nonuniform;
        case ExprKind::Access:
          index_nonuniform = index_nonuniform || u.nonuniform[e.b.index()];
          p = e.a;
          break;
        case ExprKind::AccessIndex: p = e.a; break;
        default: return u.nonuniform[p.index()] || index_nonuniform;
      }
    }
    return index_nonuniform;
  }

  void taint_store(UniState& u, ExprH p, bool value_nonuniform, bool flow_nonuniform) {
    if (!value_nonuniform && !flow_nonuniform) return;
    const Function& f = *u.f;
    while (p) {
      const Expression& e = f.expressions[p];
      if (e.kind == ExprKind::LocalVariable) {
        if (!u.local_tainted[e.local.index()]) {
          u.local_tainted[e.local.index()] = 1;
          u.changed = true;
        }
        return;
      }
      if (e.kind == ExprKind::Access || e.kind == ExprKind::AccessIndex)
        p = e.a;
      else if (e.kind == ExprKind::FunctionArgument || e.kind == ExprKind::GlobalVariable)
        return;
      else
        return;
    }
  }

  void uni_expr(UniState& u, ExprH h, bool entry) {
    const Function& f = *u.f;
    const Expression& e = f.expressions[h];
    bool n = false;
    auto any = [&](ExprH o) {
      if (o && u.nonuniform[o.index()]) n = true;
    };
    switch (e.kind) {
      case ExprKind::FunctionArgument: n = arg_nonuniform(f, e.index, entry); break;
      case ExprKind::Load: n = pointer_nonuniform(u, e.a); break;
      case ExprKind::AtomicResult: n = true; break;
      case ExprKind::WorkGroupUniformLoadResult: n = false; break;
      case ExprKind::CallResult: n = info_.functions[e.function.index()].needs_uniformity && false; break;
      case ExprKind::ImageLoad: {
        const TypeInner& img = u.info->expressions[e.image.index()].inner(m_);
        if (img.kind == TypeKind::Image && img.image_class.kind == ImageClassKind::Storage &&
            (img.image_class.access & StorageAccess::Store))
          n = true;
        any(e.image);
        any(e.coordinate);
        any(e.array_index);
        any(e.sample);
        any(e.level_a);
        break;
      }
      case ExprKind::Compose:
        for (ExprH c : e.list) any(c);
        break;
      case ExprKind::ImageSample:
        any(e.image);
        any(e.sampler);
        any(e.coordinate);
        any(e.array_index);
        any(e.level_a);
        any(e.level_b);
        any(e.depth_ref);
        break;
      case ExprKind::ImageQuery:
        any(e.image);
        any(e.level_a);
        break;
      default:
        any(e.a);
        any(e.b);
        any(e.c);
        any(e.d);
        break;
    }
    if (n != bool(u.nonuniform[h.index()])) {
      u.nonuniform[h.index()] = n ? 1 : 0;
      u.changed = true;
    }
  }

  [[noreturn]] void uniformity_error(const std::string& what, Span where) {
    fail("Required uniformity of control flow for " + what + " is not fulfilled: it depends on a non-uniform value",
         where);
  }

  void uni_block(UniState& u, const Block& b, bool nonuniform, bool entry) {
    for (size_t i = 0; i < b.body.size(); ++i)
      uni_stmt(u, b.body[i], i < b.spans.size() ? b.spans[i] : Span{}, nonuniform, entry);
  }

  void uni_stmt(UniState& u, const Statement& s, Span sp, bool nonuniform, bool entry) {
    const Function& f = *u.f;
    nonuniform = nonuniform || u.after_nonuniform_return;
    auto nu = [&](ExprH h) { return h && u.nonuniform[h.index()]; };
    switch (s.kind) {
      case StmtKind::Emit:
        for (uint32_t i = s.start; i < s.end; ++i) {
          ExprH h = ExprH::from_index(i);
          uni_expr(u, h, entry);
          const Expression& e = f.expressions[h];
          if (u.check && nonuniform) {
            if (e.kind == ExprKind::Derivative) uniformity_error("derivatives", f.expressions.span(h));
            if (e.kind == ExprKind::ImageSample && !e.gather &&
                (e.level == SampleLevel::Auto || e.level == SampleLevel::Bias))
              uniformity_error("implicit-level texture sampling", f.expressions.span(h));
          }
        }
        break;
      case StmtKind::Block: uni_block(u, s.block, nonuniform, entry); break;
      case StmtKind::If: {
        bool c = nonuniform || nu(s.condition);
        uni_block(u, s.accept, c, entry);
        uni_block(u, s.reject, c, entry);
        break;
      }
      case StmtKind::Switch: {
        bool c = nonuniform || nu(s.selector);
        for (const auto& sc : s.cases) uni_block(u, sc.body, c, entry);
        break;
      }
      case StmtKind::Loop: {
        bool saved = u.loop_exit_nonuniform;
        u.loop_exit_nonuniform = false;
        bool c = nonuniform;
        // A second walk sees what the first one found (a non-uniform exit makes the following
        // iterations non-uniform). It is skipped when the first changed nothing: it would
        // repeat it exactly, and nested loops would cost two to the power of their depth.
        bool outer_changed = u.changed;
        for (int pass = 0; pass < 2; ++pass) {
          u.changed = false;
          bool returned = u.after_nonuniform_return;
          uni_block(u, s.body, c, entry);
          uni_block(u, s.continuing, c, entry);
          if (nu(s.break_if)) u.loop_exit_nonuniform = true;
          bool next = nonuniform || u.loop_exit_nonuniform;
          bool same = !u.changed && next == c && returned == u.after_nonuniform_return;
          outer_changed = outer_changed || u.changed;
          c = next;
          if (same) break;
        }
        u.changed = outer_changed;
        u.loop_exit_nonuniform = saved;
        break;
      }
      case StmtKind::Break:
      case StmtKind::Continue:
        if (nonuniform) u.loop_exit_nonuniform = true;
        break;
      case StmtKind::Return:
        if (nonuniform) u.after_nonuniform_return = true;
        if (nonuniform) u.loop_exit_nonuniform = true;
        break;
      case StmtKind::Barrier:
        if (u.check && nonuniform) uniformity_error("barriers", sp);
        break;
      case StmtKind::WorkGroupUniformLoad:
        if (u.check && nonuniform) uniformity_error("workgroupUniformLoad", sp);
        break;
      case StmtKind::Store: taint_store(u, s.pointer, nu(s.value), nonuniform); break;
      case StmtKind::Atomic:
        if (s.result && !u.nonuniform[s.result.index()]) {
          u.nonuniform[s.result.index()] = 1;
          u.changed = true;
        }
        break;
      case StmtKind::SubgroupGather:
      case StmtKind::SubgroupCollective: {
        bool lane_varying = (s.kind == StmtKind::SubgroupCollective && s.collective != CollectiveOperation::Reduce) ||
                            (s.kind == StmtKind::SubgroupGather && s.gather_mode != GatherMode::BroadcastFirst &&
                             s.gather_mode != GatherMode::Broadcast);
        if (lane_varying && !u.nonuniform[s.result.index()]) {
          u.nonuniform[s.result.index()] = 1;
          u.changed = true;
        }
        break;
      }
      case StmtKind::Call: {
        const FunctionInfo& ci = info_.functions[s.function.index()];
        if (u.check && nonuniform && ci.needs_uniformity)
          uniformity_error("the call to '" + m_.functions[s.function].name.value_or("") + "'", sp);
        bool arg_n = false;
        for (ExprH a : s.arguments) {
          arg_n = arg_n || nu(a);
          // A pointer argument may be written by the callee.
          const TypeInner& at = u.info->expressions[a.index()].inner(m_);
          if (at.kind == TypeKind::Pointer || at.kind == TypeKind::ValuePointer) taint_store(u, a, arg_n, nonuniform);
        }
        if (s.result) {
          bool r = arg_n || returns_nonuniform_[s.function.index()];
          if (r != bool(u.nonuniform[s.result.index()])) {
            u.nonuniform[s.result.index()] = r;
            u.changed = true;
          }
        }
        break;
      }
      default: break;
    }
  }

  void uniformity(const Function& f, std::optional<ShaderStage> stage, FunctionInfo& fi) {
    UniState u;
    u.f = &f;
    u.info = &fi;
    u.nonuniform.assign(f.expressions.size(), 0);
    u.local_tainted.assign(f.local_variables.size(), 0);
    bool entry = stage.has_value();
    for (size_t i = 0; i < f.expressions.size(); ++i) {
      const Expression& e = f.expressions.items()[i];
      if (is_pre_emitted(e.kind)) uni_expr(u, ExprH::from_index(i), entry);
    }
    for (int pass = 0; pass < 8; ++pass) {
      u.changed = false;
      u.after_nonuniform_return = false;
      uni_block(u, f.body, false, entry);
      if (!u.changed) break;
    }
    u.check = true;
    u.after_nonuniform_return = false;
    uni_block(u, f.body, false, entry);
    // Whether the function's result depends on non-uniform values when its arguments are uniform.
    bool ret = false;
    std::vector<const Block*> stack{&f.body};
    while (!stack.empty()) {
      const Block* b = stack.back();
      stack.pop_back();
      for (const auto& st : b->body) {
        if (st.kind == StmtKind::Return && st.value && u.nonuniform[st.value.index()]) ret = true;
        stack.push_back(&st.block);
        stack.push_back(&st.accept);
        stack.push_back(&st.reject);
        stack.push_back(&st.body);
        stack.push_back(&st.continuing);
        for (const auto& c : st.cases) stack.push_back(&c.body);
      }
    }
    if (!entry) returns_nonuniform_.push_back(ret);
  }

  std::vector<bool> returns_nonuniform_;
  const Module& m_;
  uint8_t flags_;
  uint32_t caps_;
  uint8_t subgroup_stages_;
  uint16_t subgroup_ops_;
  ModuleInfo info_;
  ValidationError err_;
  Ctx ctx_;
};

}  // namespace

const char* capability_name(uint32_t bit) {
  for (uint32_t i = 0; i < 21; ++i)
    if (bit == (1u << i)) return kCapabilityNames[i];
  return "";
}

bool capability_from_name(std::string_view name, uint32_t& bit) {
  for (uint32_t i = 0; i < 21; ++i)
    if (name == kCapabilityNames[i]) {
      bit = 1u << i;
      return true;
    }
  return false;
}

Result<ModuleInfo, ValidationError> validate(const Module& module, uint8_t flags, uint32_t capabilities,
                                             uint8_t subgroup_stages, uint16_t subgroup_operations) {
  Validator v(module, flags, capabilities, subgroup_stages, subgroup_operations);
  ModuleInfo info;
  ValidationError err;
  if (!v.run(info, err)) return err;
  return info;
}

}  // namespace shader::valid
