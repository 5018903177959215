// Validation: type helpers, type declarations and host-shareable layout.
#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_set>

#include "shader/valid/validator_internal.hpp"

namespace shader::valid::detail {

// Widths that are not tested fall back to the 32-bit name, so a Float of width 4 gives f32. The
// abstract kinds are put in braces, as WGSL has no way to write them.
std::string Validator::scalar_str(Scalar s) const {
  switch (s.kind) {
    case ScalarKind::Float: return s.width == 2 ? "f16" : s.width == 8 ? "f64" : "f32";
    case ScalarKind::Sint: return s.width == 8 ? "i64" : "i32";
    case ScalarKind::Uint: return s.width == 8 ? "u64" : "u32";
    case ScalarKind::Bool: return "bool";
    case ScalarKind::AbstractInt: return "{AbstractInt}";
    default: return "{AbstractFloat}";
  }
}

std::string space_str(AddressSpace s, uint8_t access) {
  switch (s) {
    case AddressSpace::Function: return "function";
    case AddressSpace::Private: return "private";
    case AddressSpace::WorkGroup: return "workgroup";
    case AddressSpace::Uniform: return "uniform";
    // Access is compared as a whole, not bit by bit: exactly Load prints as read, and any other
    // combination prints as read_write.
    case AddressSpace::Storage: return access == StorageAccess::Load ? "storage, read" : "storage, read_write";
    case AddressSpace::Handle: return "handle";
    case AddressSpace::PushConstant: return "push_constant";
  }
  return "?";
}

// Builds the text for error messages, recursing into element and pointee types. An array prints
// its element through name_of and so keeps a declared name, while a pointer expands its target's
// inner form: a pointer to a named struct in function space reads ptr<function, struct>.
std::string Validator::type_str(const TypeInner& t) const {
  switch (t.kind) {
    case TypeKind::Scalar: return scalar_str(t.scalar);
    case TypeKind::Vector: return "vec" + std::to_string(t.size) + "<" + scalar_str(t.scalar) + ">";
    case TypeKind::Matrix:
      // WGSL puts columns first, and size holds the columns: size 2 with rows 3 gives mat2x3.
      return "mat" + std::to_string(t.size) + "x" + std::to_string(t.rows) + "<" + scalar_str(t.scalar) + ">";
    case TypeKind::Atomic: return "atomic<" + scalar_str(t.scalar) + ">";
    case TypeKind::Pointer: return "ptr<" + space_str(t.space, t.access) + ", " + type_str(ti(t.base)) + ">";
    case TypeKind::ValuePointer: {
      // A size of 0 marks a pointer to a scalar; otherwise size is the component count of the
      // vector pointed to.
      TypeInner v = t.size ? TypeInner::make_vector(t.size, t.scalar) : TypeInner::make_scalar(t.scalar);
      return "ptr<" + space_str(t.space, t.access) + ", " + type_str(v) + ">";
    }
    case TypeKind::Array:
      // For a Pending array, count is the handle of the size expression and not a number of
      // elements, so it must not be printed as one. A runtime-sized array shows no count.
      return "array<" + name_of(t.base) +
             (t.array_size == ArraySizeKind::Constant  ? ", " + std::to_string(t.count)
              : t.array_size == ArraySizeKind::Pending ? ", " + pending_count_name(m_, t.count)
                                                       : "") +
             ">";
    case TypeKind::Struct: return "struct";
    case TypeKind::Image: return "texture";
    case TypeKind::Sampler: return t.comparison ? "sampler_comparison" : "sampler";
    case TypeKind::BindingArray: return "binding_array<" + name_of(t.base) + ">";
    case TypeKind::AccelerationStructure: return "acceleration_structure";
    case TypeKind::RayQuery: return "ray_query";
  }
  return "?";
}

std::string Validator::name_of(TypeH h) const {
  const Type& t = m_.types[h];
  return t.name ? *t.name : type_str(t.inner);
}

TypeResolution Validator::by_handle(TypeH h) { return TypeResolution::of_handle(h); }

// Equal values come back as the same stored object. The store is a deque because appending to it
// leaves the addresses of earlier elements valid, and both the lookup tables and the resolutions
// handed out hold such pointers.
TypeResolution Validator::by_value(const TypeInner& v) {
  const bool small = v.kind == TypeKind::Scalar || v.kind == TypeKind::Vector || v.kind == TypeKind::Matrix ||
                     v.kind == TypeKind::Atomic || v.kind == TypeKind::Pointer || v.kind == TypeKind::ValuePointer;
  // Each field has its own bit range in the key, so equal keys mean equal types. For vec3<f32>,
  // size 3 adds 0x30000 and width 4 adds 0x400; a pointer's base handle fills the upper 32 bits. A
  // field that outgrew its range would spill into the next and merge different types, and a new
  // field used by these kinds must be added to the key.
  if (small) {
    // Every field these kinds use, and no other (the rest stay at their defaults).
    const uint64_t key = uint64_t(v.kind) | uint64_t(v.scalar.kind) << 4 | uint64_t(v.scalar.width) << 8 |
                         uint64_t(v.size) << 16 | uint64_t(v.rows) << 20 | uint64_t(v.space) << 24 |
                         uint64_t(v.access) << 28 | uint64_t(v.base.value) << 32;
    // One lookup both finds and reserves the slot; the null placeholder is replaced at once when
    // the key is new.
    auto [it, added] = value_keys_.try_emplace(key, nullptr);
    if (added) it->second = &values_->emplace_back(v);
    return TypeResolution::of_value(it->second);
  }
  for (const TypeInner* o : other_values_)
    if (*o == v) return TypeResolution::of_value(o);
  other_values_.push_back(&values_->emplace_back(v));
  return TypeResolution::of_value(other_values_.back());
}

bool Validator::same(const TypeResolution& a, const TypeResolution& b) const {
  // Comparing two handles is enough because equal types share one handle. With a value on either
  // side, the inner forms are compared.
  if (a.handle() && b.handle()) return a.handle() == b.handle();
  return a.inner(m_) == b.inner(m_);
}

bool Validator::same_argument(const TypeResolution& a, TypeH param) const {
  if (same(a, by_handle(param))) return true;
  // A pointer to a vector component or a scalar member resolves as a value pointer.
  const TypeInner& v = a.inner(m_);
  const TypeInner& p = ti(param);
  // Only the mismatch of a value pointer against a declared pointer can still be reconciled here,
  // and the address spaces must agree.
  if (v.kind != TypeKind::ValuePointer || p.kind != TypeKind::Pointer || v.space != p.space) return false;
  // Access modes are compared in storage alone, the one space whose written form includes them.
  if (p.space == AddressSpace::Storage && v.access != p.access) return false;
  const TypeInner& base = ti(p.base);
  // A pointer to one component of a vec3<f32> has size 0 and scalar f32, so it fits a parameter
  // ptr<function, f32> in the same space; with size 3 it would need a pointer to vec3<f32>.
  return v.size == 0 ? base.kind == TypeKind::Scalar && base.scalar == v.scalar
                     : base.kind == TypeKind::Vector && base.size == v.size && base.scalar == v.scalar;
}

// Atomics, and arrays sized by an override or at run time, are refused at whatever depth they
// occur. The recursion ends because check_type makes a type refer to earlier types.
bool Validator::is_constructible(TypeH h) const {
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

// Wider than is_constructible: it accepts atomics and arrays of whatever sizing. A caller that
// cannot hold a runtime-sized array must test for that separately, as check_global does.
bool Validator::is_plain(TypeH h) const {
  const TypeInner& t = ti(h);
  switch (t.kind) {
    case TypeKind::Scalar:
    case TypeKind::Vector:
    case TypeKind::Matrix:
    case TypeKind::Atomic: return true;
    case TypeKind::Array: return is_plain(t.base);
    case TypeKind::Struct:
      for (const auto& mem : t.members)
        if (!is_plain(mem.ty)) return false;
      return true;
    default: return false;
  }
}

// Bool is refused at whatever depth it occurs, as WGSL gives it no host-visible layout.
// Runtime-sized arrays pass, so limiting them to storage is left to has_runtime_array.
bool Validator::host_shareable(TypeH h) const {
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

void Validator::check_scalar_caps(Scalar s, Span sp) {
  if (s.kind == ScalarKind::Float && s.width == 8 && !(caps_ & Float64)) fail("Capability FLOAT64 is required", sp);
  if ((s.kind == ScalarKind::Sint || s.kind == ScalarKind::Uint) && s.width == 8 && !(caps_ & Int64))
    fail("Capability SHADER_INT64 is required", sp);
  if (s.is_abstract()) fail("Abstract types may only appear in constant expressions", sp);
}

// Must run in declaration order: each type relies on the earlier ones having passed, and its
// layout is appended at its own index on the way out. The helpers that recurse over types depend
// on the order rule enforced here.
void Validator::check_type(TypeH h) {
  const Type& t = m_.types[h];
  Span sp = m_.types.span(h);
  ctx_ = Ctx{"Type [" + std::to_string(h.value) + "] '" + t.name.value_or("") + "' is invalid", sp};
  const TypeInner& i = t.inner;
  // Refuses the type itself as well as later ones, which rules out cycles. It must run before ti()
  // or layout() is called on the other handle.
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
      // The order is columns, then rows; both must be 2 to 4, and an integer or bool matrix fails
      // on its scalar kind.
      if (i.kind == TypeKind::Matrix &&
          (i.scalar.kind != ScalarKind::Float || i.size < 2 || i.size > 4 || i.rows < 2 || i.rows > 4))
        fail("Matrix must have 2 to 4 floating-point columns and rows", sp);
      if (i.kind == TypeKind::Atomic) {
        bool ok32 = i.scalar == Scalar::i32() || i.scalar == Scalar::u32();
        // Either atomic capability is enough here, but check_scalar_caps above has already
        // demanded Int64 for these 8-byte scalars.
        bool ok64 =
            (i.scalar == Scalar::i64() || i.scalar == Scalar::u64()) && (caps_ & (Int64AtomicMinMax | Int64AtomicAll));
        if (!ok32 && !ok64) fail("Atomic type " + type_str(i) + " is not supported", sp);
      }
      break;
    case TypeKind::Pointer: before(i.base); break;
    case TypeKind::Array: {
      before(i.base);
      const TypeInner& b = ti(i.base);
      // An element whose own count is set by an override is refused too, not just a runtime-sized
      // one.
      if (b.kind == TypeKind::Array && b.array_size != ArraySizeKind::Constant)
        fail("Array elements must have a fixed size", sp);
      if (b.kind == TypeKind::Image || b.kind == TypeKind::Sampler || b.kind == TypeKind::Pointer)
        fail("Array element type " + name_of(i.base) + " is not allowed", sp);
      if (b.kind == TypeKind::Struct && struct_has_runtime_array(i.base))
        fail("Array elements must have a fixed size", sp);
      if (flags_ & Structs) {
        Layout e = layout(i.base);
        // The stride must hold a whole element and keep the next one aligned. A vec3<f32> has size
        // 12 and alignment 16, so round_up gives 16: stride 12 is too small, 24 is large enough
        // but misaligned, and 16 or 32 pass.
        if (i.stride < round_up(e.align, e.size) || i.stride % e.align != 0)
          fail("Array stride " + std::to_string(i.stride) + " does not match the element layout", sp);
      }
      if (i.array_size == ArraySizeKind::Constant && i.count == 0) fail("Array size must be greater than zero", sp);
      // For this sizing, count is an expression handle, so it is range-checked instead of being
      // compared with zero.
      if (i.array_size == ArraySizeKind::Pending && !m_.global_expressions.contains(ExprH{i.count}))
        fail("Array size expression handle is out of range", sp);
      break;
    }
    case TypeKind::Struct: {
      if (i.members.empty()) fail("Struct must have at least one member", sp);
      // First byte after the members seen so far. It advances under the Structs flag alone, like
      // the checks that read it.
      uint32_t end = 0;
      // Sets, not a scan of the earlier members: a struct may have thousands.
      std::unordered_set<std::string_view> names;
      // The key includes blend_src, so two members may share location 0 if one has blend_src 0 and
      // the other 1. Two members at one location that both lack a blend_src still collide.
      std::set<std::pair<uint32_t, std::optional<uint32_t>>> locations;
      for (size_t k = 0; k < i.members.size(); ++k) {
        const auto& mem = i.members[k];
        before(mem.ty);
        const TypeInner& mt = ti(mem.ty);
        if (mt.kind == TypeKind::Array && mt.array_size == ArraySizeKind::Dynamic && k + 1 != i.members.size())
          fail("Runtime-sized array must be the last member of a struct", sp);
        if (mt.kind == TypeKind::Array && mt.array_size == ArraySizeKind::Pending)
          fail("An array sized by an override cannot be a struct member", sp);
        // Applies to the last member as well, which lets struct_has_runtime_array look just one
        // level deep.
        if (struct_has_runtime_array(mem.ty))
          fail("Struct member '" + mem.name.value_or("") + "' has the type " + name_of(mem.ty) +
                   ", which ends in a runtime-sized array; such a struct cannot be nested in another",
               sp);
        if (mt.kind == TypeKind::Image || mt.kind == TypeKind::Sampler || mt.kind == TypeKind::Pointer)
          fail("Struct member '" + mem.name.value_or("") + "' has a type that cannot be stored in a struct", sp);
        if (flags_ & Structs) {
          Layout l = layout(mem.ty);
          // Zero means that no explicit alignment was given. Clearing the lowest set bit leaves
          // zero for a power of two: 32 & 31 is 0, while 24 & 23 is 16 and is refused. The modulo
          // refuses values below the type's own alignment, such as 8 on a vec3<f32>, which needs
          // 16.
          if (mem.align && ((mem.align & (mem.align - 1)) || mem.align % l.align))
            fail("Member '" + mem.name.value_or("") + "' has the alignment " + std::to_string(mem.align) +
                     ", which is no power of two multiple of its type's " + std::to_string(l.align),
                 sp);
          l.align = std::max(l.align, mem.align);
          if (mem.offset % l.align != 0)
            fail("Member '" + mem.name.value_or("") + "' at offset " + std::to_string(mem.offset) +
                     " is not aligned to " + std::to_string(l.align),
                 sp);
          // Members must be listed by rising offset. The end is the bare size without trailing
          // padding, so an f32 at offset 12 may directly follow a vec3<f32> at offset 0.
          if (mem.offset < end) fail("Member '" + mem.name.value_or("") + "' overlaps the previous member", sp);
          end = mem.offset + l.size;
        }
        if (mem.name && !names.insert(*mem.name).second) fail("Struct member '" + *mem.name + "' is defined twice", sp);
        // Every structure's locations are distinct, used by an entry point or not.
        const auto& b = mem.binding;
        if (b && b->kind == Binding::Kind::Location && !locations.emplace(b->location, b->blend_src).second)
          fail("Location " + std::to_string(b->location) + " is used more than once in a struct", sp);
      }
      // A larger span is accepted, which leaves room for padding after the last member.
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
      if (c.multi && (i.dim != ImageDim::D2 || i.arrayed)) fail("Multisampled textures must be 2D and not arrayed", sp);
      break;
    }
    case TypeKind::BindingArray: before(i.base); break;
    case TypeKind::AccelerationStructure:
    case TypeKind::RayQuery:
      if (!(caps_ & RayQuery)) fail("Capability RAY_QUERY is required", sp);
      break;
    default: break;
  }
  // Reached when all checks have passed. Kinds without checks of their own get an entry too, which
  // keeps position and handle index in step. The size test stops a repeated check from appending a
  // second entry, and nested layouts come from the stored ones instead of being computed again.
  if (layouts_.size() == h.index()) layouts_.push_back(layout_from(i, [this](TypeH c) { return layout(c); }));
}

// Looking at the last member alone is enough because check_type allows a runtime-sized array
// nowhere else and refuses to nest such a struct. An array passed directly gives false;
// has_runtime_array covers that case.
bool Validator::struct_has_runtime_array(TypeH h) const {
  const TypeInner& t = ti(h);
  if (t.kind != TypeKind::Struct || t.members.empty()) return false;
  const TypeInner& last = ti(t.members.back().ty);
  return last.kind == TypeKind::Array && last.array_size == ArraySizeKind::Dynamic;
}

bool Validator::has_runtime_array(TypeH h) const {
  const TypeInner& t = ti(h);
  return (t.kind == TypeKind::Array && t.array_size == ArraySizeKind::Dynamic) || struct_has_runtime_array(h);
}

// Descends through elements and members and stops at the first atomic. A pointer counts as holding
// none, whatever it points to.
bool Validator::contains_atomic(TypeH h) const {
  const TypeInner& t = ti(h);
  switch (t.kind) {
    case TypeKind::Atomic: return true;
    case TypeKind::Array:
    case TypeKind::BindingArray: return contains_atomic(t.base);
    case TypeKind::Struct:
      for (const auto& mem : t.members)
        if (contains_atomic(mem.ty)) return true;
      return false;
    default: return false;
  }
}

void Validator::check_layout(TypeH h, AddressSpace space, Span sp, const std::string& where) {
  const TypeInner& t = ti(h);
  bool uniform = space == AddressSpace::Uniform;
  if (t.kind == TypeKind::Array) {
    // An array<f32, 4> with stride 4 fails here although its layout is valid for storage.
    if (uniform && t.stride % 16 != 0)
      fail("The array stride " + std::to_string(t.stride) + " of " + where +
               " is not a multiple of 16, as the uniform address space requires",
           sp);
    // The element keeps the same label, so an error deeper in nested arrays still names the
    // variable or member that holds them.
    check_layout(t.base, space, sp, where);
  } else if (t.kind == TypeKind::Struct) {
    for (size_t k = 0; k < t.members.size(); ++k) {
      const auto& mem = t.members[k];
      const TypeInner& mt = ti(mem.ty);
      if (uniform) {
        uint32_t align = layout(mem.ty).align;
        // Structs and arrays are raised to a multiple of 16: one with alignment 4 must start at 0,
        // 16, 32 and so on, while a plain f32 keeps its alignment of 4.
        if (mt.kind == TypeKind::Struct || mt.kind == TypeKind::Array) align = round_up(16, align);
        if (mem.offset % align != 0)
          fail("The offset " + std::to_string(mem.offset) + " of member '" + mem.name.value_or("") +
                   "' is not a multiple of " + std::to_string(align) + ", as the uniform address space requires",
               sp);
        if (mt.kind == TypeKind::Struct && k + 1 < t.members.size()) {
          // The padding after a nested struct may not be reused. With span 20 at offset 0, need is
          // 32, so a next member at offset 24 is refused even though it does not overlap. A struct
          // in last place has no follower to check.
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

}  // namespace shader::valid::detail
