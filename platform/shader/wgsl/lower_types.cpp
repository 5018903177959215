// Lowering: type expressions, predeclared aliases, textures, address spaces and layout.
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

// Scalars, vectors and matrices are described by value, without a handle; other kinds keep their
// handle and record only the scalar at their leaves. vec3<f32> becomes kind Vector, size 3, scalar
// f32, while array<vec3<f32>, 4> becomes its handle plus scalar f32.
VType Lowerer::vt_of(TypeH h) const {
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

// Follows array bases down to the first type that is not an array, so array<array<i32, 2>, 3>
// gives i32. convert_leaves compares this with its target to tell whether an array needs
// converting.
Scalar Lowerer::leaf_scalar(TypeH h) const {
  const TypeInner& i = inner(h);
  if (i.kind == TypeKind::Array) return leaf_scalar(i.base);
  return i.scalar;
}

// The reverse of vt_of: by-value kinds are looked up again from their scalar and sizes, and the
// rest return the handle they carry. An abstract array without a handle therefore has to be
// concretized first, as materialize_global does.
TypeH Lowerer::handle_of(const VType& v) {
  switch (v.kind) {
    case TypeKind::Scalar: return scalar_type(v.scalar);
    case TypeKind::Vector: return vector_type(v.size, v.scalar);
    case TypeKind::Matrix: return matrix_type(v.size, v.rows, v.scalar);
    default: return v.handle;
  }
}

// Arrays take their alignment from the element by recursion, and their size is count times stride:
// array<vec3<f32>, 4> has elements of size 12 and alignment 16, so its stride is 16 and its size
// 64.
Layout Lowerer::lay(TypeH h) {
  const TypeInner& i = inner(h);
  if (i.kind == TypeKind::Struct) {
    auto it = struct_align_.find(h.value);
    return {i.span, it != struct_align_.end() ? it->second : layout_of(m_.types, h).align};
  }
  if (i.kind == TypeKind::Array) {
    Layout e = lay(i.base);
    // A runtime-sized or Pending array counts as a single stride, since its length is not known
    // here. For Pending, i.count is an expression index and must not enter the product.
    return {i.array_size == ArraySizeKind::Constant ? i.count * i.stride : i.stride, e.align};
  }
  return layout_of(m_.types, h);
}

// count matters only when sized is true; otherwise zero is stored. The stride is the element size
// rounded up to its alignment. try_type refuses counts below 1 and oversized arrays before it
// calls this.
TypeH Lowerer::make_array(TypeH base, bool sized, uint32_t count) {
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

std::optional<Scalar> Lowerer::scalar_name(std::string_view n) {
  if (n == "f32") return Scalar::f32();
  if (n == "i32") return Scalar::i32();
  if (n == "u32") return Scalar::u32();
  if (n == "bool") return Scalar::boolean();
  if (n == "f16") return Scalar::f16();
  return std::nullopt;
}

// Decodes predeclared aliases by character position: vec3f is size 3 of f32, mat4x3h is 4 columns
// and 3 rows of f16. The length test comes first in each condition, so the later indexing stays
// within the name.
std::optional<TypeInner> Lowerer::shorthand(std::string_view n) {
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

// Matches only the bare six-character form, such as mat2x3 (c = 2, r = 3), whose component type
// comes from a template argument. c and r are written only on success.
bool Lowerer::matrix_name(std::string_view n, uint8_t& c, uint8_t& r) {
  if (n.size() == 6 && n.substr(0, 3) == "mat" && n[4] == 'x' && n[3] >= '2' && n[3] <= '4' && n[5] >= '2' &&
      n[5] <= '4') {
    c = uint8_t(n[3] - '0');
    r = uint8_t(n[5] - '0');
    return true;
  }
  return false;
}

// f16 is recognised by its kind and its width of 2 bytes, so other scalars pass. try_type calls
// this for the plain name and for aliases such as vec2h, parse_number for literals with the f16
// suffix.
void Lowerer::check_f16(Scalar s, Span sp) {
  if (s.kind == ScalarKind::Float && s.width == 2 && !f16_enabled_)
    fail("the f16 type requires 'enable f16;'", sp, "f16 used here");
}

std::string_view Lowerer::ident_arg(Id id, const char* what) {
  const auto& e = ex(id);
  if (e.kind != EKind::Ident || e.targs.count) fail(std::string("expected ") + what, e.span, "here");
  return e.name;
}

// There are three outcomes: a type, nullopt when the expression names no complete type, or a
// failure when a type is misused. nullopt is not an error by itself, so a caller can still read
// vec3(1, 2, 3) as a constructor; type() turns it into one.
std::optional<TypeH> Lowerer::try_type(Id id) {
  const auto& e = ex(id);
  if (e.kind != EKind::Ident) return std::nullopt;
  std::string_view n = e.name;
  auto targ = [&](uint32_t i) { return t_.item(e.targs, i); };
  auto need = [&](uint32_t lo, uint32_t hi) {
    if (e.targs.count < lo || e.targs.count > hi)
      fail("wrong number of template arguments for '" + std::string(n) + "'", e.span, "here");
  };
  // User declarations shadow predeclared names: a local first, then a module-scope one.
  if (find_local(local_consts_, n))
    fail("cannot use " + declared_as(n, nullptr) + " as a type", e.span, "not a type");
  auto g = globals_.find(n);
  if (g != globals_.end()) {
    const auto& d = t_.decls[g->second];
    if (d.kind == DKind::Struct || d.kind == DKind::Alias) {
      if (e.targs.count)
        fail("'" + std::string(n) + "' takes no template arguments: it is a declared type", e.span, "here");
      return d.kind == DKind::Struct ? lower_struct(g->second) : lower_alias(g->second);
    }
    // Any other module-scope declaration still hides the predeclared name, so the lookup ends here
    // and does not fall through to f32, vec3 and the rest.
    return std::nullopt;
  }
  if (auto s = scalar_name(n)) {
    need(0, 0);
    check_f16(*s, e.span);
    return scalar_type(*s);
  }
  if (auto sh = shorthand(n)) {
    if (e.targs.count) fail("'" + std::string(n) + "' takes no template arguments: it is a predeclared alias", e.span, "here");
    check_f16(sh->scalar, e.span);
    return type_h(*sh);
  }
  if (n == "vec2" || n == "vec3" || n == "vec4") {
    if (e.targs.count == 0) return std::nullopt;  // inferred constructor
    need(1, 1);
    Scalar s = scalar_of_type(targ(0));
    return vector_type(uint8_t(n[3] - '0'), s);
  }
  uint8_t c, r;
  if (matrix_name(n, c, r)) {
    if (e.targs.count == 0) return std::nullopt;
    need(1, 1);
    Scalar s = scalar_of_type(targ(0));
    if (s.kind != ScalarKind::Float) fail("matrix components must be floating point", e.span, "here");
    return matrix_type(c, r, s);
  }
  if (n == "array") {
    if (e.targs.count == 0) return std::nullopt;
    need(1, 2);
    TypeH base = type(targ(0));
    if (e.targs.count == 1) return make_array(base, false, 0);
    {
      // The count is lowered with override_expr_ set, so that it may depend on overrides. The
      // earlier value is put back rather than false, as this can run inside another override
      // expression.
      const bool saved = override_expr_;
      override_expr_ = true;
      Operand o = expr(targ(1), nullptr);
      override_expr_ = saved;
      // A constant count drops through to const_int below, which evaluates the same argument again
      // as an integer. Only counts unknown until pipeline creation build a Pending array.
      if (!o.is_const) {
        const TypeInner& ot = inner(o.ty);
        if (ot.kind != TypeKind::Scalar || (ot.scalar != Scalar::i32() && ot.scalar != Scalar::u32()))
          fail("array element count must be an i32 or u32", ex(targ(1)).span, "count");
        TypeInner a;
        a.kind = TypeKind::Array;
        a.base = base;
        a.array_size = ArraySizeKind::Pending;
        // WGSL: two such arrays are one type when their counts are the same override's name;
        // `(N)` is an expression, so its array is a type of its own.
        ExprH count = o.h;
        const ast::Expr& spelled = ex(targ(1));
        // emplace keeps the first entry: if override N was first met as expression 7 and is now
        // expression 12, both arrays store 7 and so have equal counts.
        if (const auto* ov = m_.global_expressions[count].get_if<expr::Override>();
            ov && spelled.kind == EKind::Ident && !spelled.parenthesised)
          count = override_counts_.emplace(ov->override_.value, count).first->second;
        // For a Pending array, count holds the index of the count expression and not a number of
        // elements; type_name and mismatch read it that way.
        a.count = count.value;
        Layout el = lay(base);
        a.stride = round_up(el.align, el.size);
        return type_h(std::move(a));
      }
    }
    int64_t count = const_int(targ(1), "array element count");
    if (count <= 0) fail("array element count must be greater than 0", ex(targ(1)).span, "count");
    Layout el = lay(base);
    // The product is formed in 64 bits: 268435456 elements of stride 16 make 4294967296, one past
    // the limit, while 268435455 elements fit.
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
    if (e.targs.count == 3) {
      if (sp != AddressSpace::Storage) fail("only pointers into storage take an access mode", e.span, "here");
      acc = access_mode(targ(2));
      if (acc == StorageAccess::Store)
        fail("access mode 'write' is not valid for the storage address space: it takes read or read_write",
             ex(targ(2)).span, "here");
    }
    if (std::string f = store_type_fault(base, sp, acc); !f.empty()) fail(f, e.span, "here");
    return pointer_type(base, sp, acc);
  }
  if (n == "sampler" || n == "sampler_comparison") {
    need(0, 0);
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

// Tries the depth_ and storage_ prefixes before the sampled forms, since each family has its own
// rule for template arguments: none for depth, two for storage, one for sampled. t is filled in
// along the way and reaches type_h only once the arguments have passed.
TypeH Lowerer::texture_type(const ast::Expr& e) {
  std::string_view n = e.name.substr(8);
  TypeInner t;
  t.kind = TypeKind::Image;
  // Sets t.dim and t.arrayed as a side effect, and returns false with t untouched for an unknown
  // suffix. Multisampled names are not known here, so the depth and sampled branches test for
  // multisampled_2d first.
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
    // The Cube test covers both cube and cube_array, because dims gives them the same dim.
    if (!dims(n.substr(8)) || t.dim == ImageDim::Cube)
      fail("unknown texture type '" + std::string(e.name) + "'", e.span, "here");
    if (e.targs.count != 2) fail("storage textures take a texel format and an access mode", e.span, "here");
    t.image_class.kind = ImageClassKind::Storage;
    std::string_view f = enumerant(t_.item(e.targs, 0), "a texel format");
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

// For places where only a type will do: an empty result from try_type becomes an error. fail does
// not return, which is why no value follows it.
TypeH Lowerer::type(Id id) {
  if (auto h = try_type(id)) return *h;
  const auto& e = ex(id);
  if (e.name == "f64" || e.name == "i64" || e.name == "u64")
    fail("unknown type '" + std::string(e.name) + "': WGSL has no 64-bit types", e.span, "not a type");
  fail("unknown type '" + std::string(e.name) + "'", e.span, "not a type");
}

// Resolves through type(), so an alias of a scalar works wherever the scalar does: with alias Real
// = f32, vec3<Real> is vec3<f32>.
Scalar Lowerer::scalar_of_type(Id id) {
  TypeH h = type(id);
  const TypeInner& i = inner(h);
  if (i.kind != TypeKind::Scalar) fail("expected a scalar type", ex(id).span, "here");
  return i.scalar;
}

AddressSpace Lowerer::address_space(Id id) {
  std::string_view n = enumerant(id, "an address space");
  if (n == "function") return AddressSpace::Function;
  if (n == "private") return AddressSpace::Private;
  if (n == "workgroup") return AddressSpace::WorkGroup;
  if (n == "uniform") return AddressSpace::Uniform;
  if (n == "storage") return AddressSpace::Storage;
  if (n == "push_constant") {
    // Ours, beyond WGSL: the engine's pipeline layouts take push constant ranges.
    require_extension("push_constant", "the push_constant address space", ex(id).span);
    return AddressSpace::PushConstant;
  }
  // Textures and samplers are in the handle address space, which WGSL never spells.
  if (n == "handle") fail("the handle address space cannot be named in a shader", ex(id).span, "here");
  fail("unknown address space '" + std::string(n) + "'", ex(id).span, "here");
}

// All three modes are accepted here and narrowed by the caller: ptr refuses write, while storage
// textures take any of them.
uint8_t Lowerer::access_mode(Id id) {
  std::string_view n = enumerant(id, "an access mode");
  if (n == "read") return StorageAccess::Load;
  if (n == "write") return StorageAccess::Store;
  if (n == "read_write") return StorageAccess::LoadStore;
  fail("unknown access mode '" + std::string(n) + "'", ex(id).span, "here");
}

}  // namespace shader::wgsl::detail
