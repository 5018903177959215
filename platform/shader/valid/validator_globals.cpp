// Validation: constants, overrides and global variables.
#include "shader/valid/validator_internal.hpp"

namespace shader::valid::detail {

namespace {

// Searches by value: arrays and binding arrays are followed to their element, structs through
// their members, and a pointer's target is not followed. A handle out of range or more than 64
// levels of nesting answers false, so false means that none was found within that depth.
bool holds_atomic(const Module& m, TypeH h, int depth = 0) {
  if (depth > 64 || !m.types.contains(h)) return false;
  const TypeInner& t = m.types[h].inner;
  switch (t.kind) {
    case TypeKind::Atomic: return true;
    case TypeKind::Array:
    case TypeKind::BindingArray: return holds_atomic(m, t.base, depth + 1);
    case TypeKind::Struct:
      for (const StructMember& s : t.members)
        if (holds_atomic(m, s.ty, depth + 1)) return true;
      return false;
    default: return false;
  }
}

}  // namespace

// Types the expression kinds that need no operand. A literal yields its scalar by value, since the
// module may declare no such type; the other three yield the handle that their declaration or the
// expression itself names. Each handle is range-checked before it indexes its arena.
TypeResolution Validator::resolve_const(const Expression& e, Span sp) {
  switch (e.kind()) {
    case ExprKind::Literal: {
      const auto& lit = e.as<expr::Literal>();
      check_scalar_caps(lit.value.scalar(), sp);
      return by_value(TypeInner::make_scalar(lit.value.scalar()));
    }
    case ExprKind::Constant: {
      const auto& cst = e.as<expr::Constant>();
      if (!m_.constants.contains(cst.constant)) fail("Constant handle is out of range", sp);
      return by_handle(m_.constants[cst.constant].ty);
    }
    case ExprKind::Override: {
      const auto& ovr = e.as<expr::Override>();
      if (!m_.overrides.contains(ovr.override_)) fail("Override handle is out of range", sp);
      return by_handle(m_.overrides[ovr.override_].ty);
    }
    case ExprKind::ZeroValue: {
      const auto& zero = e.as<expr::ZeroValue>();
      if (!m_.types.contains(zero.ty)) fail("Type handle is out of range", sp);
      return by_handle(zero.ty);
    }
    // An empty resolution tells the caller that the kind is not one typed here; it is not an
    // error.
    default: return {};
  }
}

void Validator::check_constant(Handle<Constant> h) {
  const Constant& c = m_.constants[h];
  Span sp = m_.constants.span(h);
  // fail() takes its headline and main span from ctx_, so this must come before the first check,
  // or an error would be reported against whatever was checked before.
  ctx_ = Ctx{"Constant [" + std::to_string(h.value) + "] '" + c.name.value_or("") + "' is invalid", sp};
  if (!m_.types.contains(c.ty)) fail("Type handle is out of range", sp);
  // The range check must precede the two lookups by c.init below. The second of them reads the
  // type already resolved for that expression, so info_.global_expressions must be filled before
  // constants are checked.
  if (!m_.global_expressions.contains(c.init)) fail("Initializer handle is out of range", sp);
  if (!is_constructible(c.ty)) fail("The type " + name_of(c.ty) + " is not constructible", sp);
  const Expression& ie = m_.global_expressions[c.init];
  if (ie.kind() == ExprKind::Override) fail("A constant cannot be initialized by an override", sp);
  // Compares inner forms when one side is held by value: an i32 literal matches a constant
  // declared with a handle to i32, but not one declared u32.
  if (!same(by_handle(c.ty), info_.global_expressions[c.init.index()]))
    fail("The initializer's type " + res_str(info_.global_expressions[c.init.index()]) +
             " does not match the constant's type " + name_of(c.ty),
         sp);
}

void Validator::check_override(Handle<Override> h) {
  const Override& o = m_.overrides[h];
  Span sp = m_.overrides.span(h);
  ctx_ = Ctx{"Override [" + std::to_string(h.value) + "] '" + o.name.value_or("") + "' is invalid", sp};
  // The range test comes first because ti() indexes the arena with the handle.
  if (!m_.types.contains(o.ty) || ti(o.ty).kind != TypeKind::Scalar) fail("An override must have a scalar type", sp);
  if (ti(o.ty).scalar.width == 8 && ti(o.ty).scalar.kind == ScalarKind::Float) fail("An override cannot be f64", sp);
  // Handle values count from 1 and items() from 0, so this visits just the overrides declared
  // earlier: for handle 3 it looks at items 0 and 1. A clash is therefore reported on the later of
  // the two.
  for (size_t i = 0; i + 1 < h.value; ++i) {
    const Override& p = m_.overrides.items()[i];
    // Testing o.id first matters: two overrides without an id would otherwise compare equal and
    // count as a clash.
    if (o.id && p.id == o.id) fail("Override id " + std::to_string(*o.id) + " is used twice", sp);
  }
  if (o.init) {
    if (!m_.global_expressions.contains(o.init)) fail("Initializer handle is out of range", sp);
    if (!same(by_handle(o.ty), info_.global_expressions[o.init.index()]))
      fail("The initializer's type does not match the override's type", sp);
  }
}

void Validator::check_global(Handle<GlobalVariable> h) {
  const GlobalVariable& g = m_.global_variables[h];
  Span sp = m_.global_variables.span(h);
  ctx_ = Ctx{"Global variable [" + std::to_string(h.value) + "] '" + g.name.value_or("") + "' is invalid", sp};
  if (!m_.types.contains(g.ty)) fail("Type handle is out of range", sp);
  const TypeInner& t = ti(g.ty);
  TypeH base = g.ty;
  // A binding array is judged by its element, so the address space rules below apply to each bound
  // resource. The checks that must see the array itself use t or g.ty instead.
  if (t.kind == TypeKind::BindingArray) base = t.base;
  const TypeInner& bt = ti(base);
  bool needs_binding = false;
  if (t.kind == TypeKind::Array && t.array_size == ArraySizeKind::Pending && g.space != AddressSpace::WorkGroup)
    fail("Only workgroup variables can be arrays sized by an override", sp);
  // This also covers workgroup variables, where is_plain below would let a runtime-sized array
  // through.
  if (g.space != AddressSpace::Storage && has_runtime_array(base))
    fail("Type " + name_of(base) + " holds a runtime-sized array, which only the storage address space can hold, not " +
             space_str(g.space, g.access),
         sp);
  if (g.space == AddressSpace::Storage && !(g.access & StorageAccess::Store) && contains_atomic(base))
    fail("Type " + name_of(base) + " holds atomics, which need a read_write storage buffer, not a read-only one", sp);
  switch (g.space) {
    // No break is needed, because fail() throws.
    case AddressSpace::Function: fail("Global variables cannot be in the function address space", sp);
    case AddressSpace::Private:
    case AddressSpace::WorkGroup:
      // Workgroup memory holds plain types only: a pointer is no value it can store.
      if (t.kind == TypeKind::Image || t.kind == TypeKind::Sampler || t.kind == TypeKind::BindingArray ||
          (g.space == AddressSpace::WorkGroup && !is_plain(g.ty)))
        fail("Type " + name_of(g.ty) + " is not allowed in this address space", sp);
      if (g.space == AddressSpace::WorkGroup && g.init) fail("Workgroup variables cannot have an initializer", sp);
      if (g.space == AddressSpace::Private && !is_constructible(g.ty))
        fail("Private variables must have a constructible type", sp);
      break;
    case AddressSpace::Uniform:
      needs_binding = true;
      // Both tests are needed: host_shareable refuses bool but accepts atomics, while
      // is_constructible refuses atomics but accepts bool.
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
      // WGSL keeps atomics in storage to read_write variables, even ones that are only loaded.
      if (!(g.access & StorageAccess::Store) && holds_atomic(m_, base))
        fail("Atomics in the storage address space need a read_write storage buffer", sp);
      if (flags_ & Structs) check_layout(base, AddressSpace::Storage, sp, "'" + g.name.value_or("") + "'");
      break;
    case AddressSpace::Handle:
      needs_binding = true;
      // Tests the element type, so a binding array of textures passes as a single texture does.
      if (bt.kind != TypeKind::Image && bt.kind != TypeKind::Sampler && bt.kind != TypeKind::AccelerationStructure)
        fail("Type " + name_of(g.ty) + " cannot be a handle", sp);
      break;
    case AddressSpace::PushConstant:
      // needs_binding stays false here, so a push constant that carries a binding is refused at
      // the end when bindings are checked.
      if (!(caps_ & PushConstant)) fail("Capability PUSH_CONSTANT is required", sp);
      if (!host_shareable(base)) fail("Type " + name_of(base) + " cannot be a push constant", sp);
      break;
  }
  if (g.init &&
      (g.space == AddressSpace::Uniform || g.space == AddressSpace::Storage || g.space == AddressSpace::Handle))
    fail("Variables in this address space cannot have an initializer", sp);
  if (g.init) {
    if (!m_.global_expressions.contains(g.init)) fail("Initializer handle is out of range", sp);
    // The comparison uses the variable's full type, not the unwrapped base.
    if (!same(by_handle(g.ty), info_.global_expressions[g.init.index()]))
      fail("The initializer's type does not match the variable's type", sp);
  }
  // Bindings are checked in both directions, a missing one and a superfluous one, but just when
  // the caller asked for it with the Bindings flag.
  if (flags_ & Bindings) {
    if (needs_binding && !g.binding) fail("For resource variables, a binding is required", sp);
    if (!needs_binding && g.binding) fail("Variables in this address space cannot have a binding", sp);
  }
}

}  // namespace shader::valid::detail
