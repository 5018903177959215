// Lowering: module-scope declarations (structs, aliases, constants, overrides, globals) and
// IO bindings.
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

// Marks a declaration as being lowered; meeting it again in that state means that it depends on
// itself. Callers must test for Done first, because this would set a finished declaration back to
// InProgress.
void Lowerer::begin(uint32_t i) {
  if (states_[i].state == InProgress) cyclic(i);
  states_[i].state = InProgress;
}

// Lowers one declaration unless it is already done, so repeated calls do no harm. The individual
// functions repeat the test because they can also be entered directly.
void Lowerer::lower_decl(uint32_t i) {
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

// Returns the first attribute with that name, or null if there is none. The pointer refers into
// the syntax tree, so it is not the caller's to free.
const ast::Attr* Lowerer::find_attr(ast::List attrs, std::string_view name) {
  for (uint32_t k = 0; k < attrs.count; ++k) {
    const auto& a = t_.at(t_.item(attrs, k));
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Evaluates argument idx, counted from zero, as a constant integer. The sign is not checked: each
// caller applies the range its attribute needs.
int64_t Lowerer::attr_int(const ast::Attr& a, uint32_t idx) {
  if (a.args.count <= idx) fail("attribute '" + std::string(a.name) + "' needs an argument", a.span, "here");
  const Id arg = t_.item(a.args, idx);
  const Value v = const_eval(arg);
  if (v.k != Value::K::Lit || !v.ty.scalar.is_int() || v.ty.kind != TypeKind::Scalar)
    fail("attribute argument must be a constant integer", ex(arg).span, "here");
  const int64_t n = v.lit.kind == Literal::Kind::U32 || v.lit.kind == Literal::Kind::U64 ? int64_t(v.lit.u) : v.lit.i;
  // The argument is i32 or u32, so an abstract integer becomes i32.
  if (v.ty.scalar.kind == ScalarKind::AbstractInt) check_fits_i32(n, ex(arg).span);
  return n;
}

// Both limits are valid, so 2147483647 passes and 2147483648 fails.
void Lowerer::check_fits_i32(int64_t v, Span sp) {
  if (v < INT32_MIN || v > INT32_MAX)
    fail("value " + std::to_string(v) + " cannot be represented as i32, which an abstract integer here becomes", sp,
         "out of range");
}

// Gives the built-in or location binding among the attributes, or nothing if neither is present.
// The built-in is read first, so that a location found afterwards can report the clash.
std::optional<Binding> Lowerer::binding_of(ast::List attrs, Span where) {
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
    // The test must precede the cast to uint32_t, which would turn -1 into 4294967295.
    if (loc < 0) fail("location must be non-negative", a->span, "here");
    bb.location = uint32_t(loc);
    if (auto bs = find_attr(attrs, "blend_src")) bb.blend_src = uint32_t(attr_int(*bs));
    // Without this attribute both interpolation fields stay unset, and default_interpolation fills
    // them in once the type is known.
    if (auto ip = find_attr(attrs, "interpolate")) {
      if (ip->args.count == 0) fail("attribute 'interpolate' needs an argument", ip->span, "here");
      std::string_view ty = ident_arg(t_.item(ip->args, 0), "an interpolation type");
      if (ty == "perspective")
        bb.interpolation = Interpolation::Perspective;
      else if (ty == "linear")
        bb.interpolation = Interpolation::Linear;
      else if (ty == "flat")
        bb.interpolation = Interpolation::Flat;
      else
        fail("unknown interpolation type '" + std::string(ty) + "'", ip->span, "here");
      // The sampling argument is optional; when it is missing the field is left empty for the
      // default.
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

// Fills only what the source left open. A vec4<f32> location becomes perspective with center
// sampling, a u32 location becomes flat with no sampling, and an explicit linear keeps its type
// and gains center.
void Lowerer::default_interpolation(Binding& b, TypeH ty) {
  if (b.kind != Binding::Kind::Location) return;
  Scalar s = leaf_scalar(ty);
  if (!b.interpolation) {
    b.interpolation = s.kind == ScalarKind::Float ? Interpolation::Perspective : Interpolation::Flat;
  }
  // This has to follow the step above, which guarantees that interpolation holds a value to read.
  if (!b.sampling && *b.interpolation != Interpolation::Flat) b.sampling = Sampling::Center;
}

// Lays out the members in order, rounding each offset up to the member's alignment and the total
// up to the largest one. For f32, vec3<f32>, f32 the offsets are 0, 16 and 28, and the size is 32
// with alignment 16.
TypeH Lowerer::lower_struct(uint32_t i) {
  DeclScope scope(*this);
  if (states_[i].state == Done) return TypeH{states_[i].handle};
  begin(i);
  const auto& d = t_.decls[i];
  TypeInner s;
  s.kind = TypeKind::Struct;
  uint32_t offset = 0, align = 1;
  for (uint32_t k = 0; k < d.fields_count; ++k) {
    const auto& f = t_.field(d, k);
    StructMember mem;
    mem.name = std::string(f.name);
    mem.ty = type(f.ty);
    Layout l = lay(mem.ty);
    const TypeInner& mi = inner(mem.ty);
    // Nothing can be placed after an array whose length is unknown, so it is accepted only as the
    // last field.
    bool runtime = mi.kind == TypeKind::Array && mi.array_size == ArraySizeKind::Dynamic;
    if (runtime && k + 1 != d.fields_count)
      fail("a runtime-sized array must be the last member of a struct", f.span, "not last");
    uint32_t malign = l.align, msize = l.size;
    if (auto a = find_attr(f.attrs, "align")) {
      int64_t v = attr_int(*a);
      // A power of two has a single bit set, so v & (v - 1) is zero: 16 & 15 is 0, but 12 & 11 is
      // 8. Zero and negative values are excluded first.
      if (v <= 0 || (v & (v - 1)) != 0) fail("@align must be a positive power of two", a->span, "here");
      if (uint64_t(v) % l.align != 0)
        fail("@align must be a multiple of the member type's alignment, " + std::to_string(l.align), a->span, "here");
      malign = uint32_t(v);
      // Recorded only when the attribute changes something; an @align equal to the natural
      // alignment leaves the member unmarked.
      if (malign != l.align) mem.align = malign;
    }
    if (auto a = find_attr(f.attrs, "size")) {
      const TypeInner& mt = inner(mem.ty);
      if (mt.kind == TypeKind::Array && mt.array_size != ArraySizeKind::Constant)
        fail("@size applies only to members whose size is known when the shader is created", a->span,
             "a runtime- or override-sized array");
      int64_t v = attr_int(*a);
      // The attribute can add padding after a member but never cut into it.
      if (v < int64_t(l.size)) fail("@size must be at least the size of the member's type", a->span, "too small");
      msize = uint32_t(v);
    }
    // Computed in 64 bits and before rounding, so the 32-bit steps below cannot wrap. Adding the
    // whole alignment slightly overstates the padding: offset 4, alignment 16 and size 12 count as
    // 32, while the member really ends at 28.
    if (uint64_t(offset) + malign + msize > 0xFFFFFFFFull)
      fail("struct '" + std::string(d.name) + "' is too large: its size does not fit in 32 bits", f.span, "here");
    offset = round_up(malign, offset);
    mem.offset = offset;
    mem.binding = binding_of(f.attrs, f.span);
    check_io_binding(f.attrs, mem.ty, mem.binding);
    if (mem.binding) default_interpolation(*mem.binding, mem.ty);
    offset += msize;
    if (malign > align) align = malign;
    s.members.push_back(std::move(mem));
  }
  s.span = round_up(align, offset);
  // Runs after the loop because it looks at the members together.
  check_blend_src_members(d, s);
  TypeH h = type_h(std::move(s), std::string(d.name), d.span);
  // Kept by type handle, since an @align on a member can raise the struct's alignment above what
  // the member types alone would give.
  struct_align_[h.value] = align;
  states_[i] = {Done, h.value};
  return h;
}

TypeH Lowerer::lower_alias(uint32_t i) {
  DeclScope scope(*this);
  if (states_[i].state == Done) return TypeH{states_[i].handle};
  begin(i);
  // An alias creates no type of its own; its state records the handle of the type it names.
  TypeH h = type(t_.decls[i].ty);
  states_[i] = {Done, h.value};
  return h;
}

void Lowerer::lower_const(uint32_t i) {
  DeclScope scope(*this);
  if (states_[i].state == Done) return;
  begin(i);
  const auto& d = t_.decls[i];
  if (!d.init) fail("a const declaration needs an initializer", d.span, "here");
  // The value is computed before the declared type is applied, so an abstract initializer can
  // still convert to that type.
  Value v = const_eval(d.init);
  if (d.ty) {
    TypeH ty = type(d.ty);
    v = convert_to(std::move(v), vt_of(ty), ex(d.init).span);
  }
  // Abstract constants are kept as values and folded at each use.
  uint32_t idx = uint32_t(const_values_.size());
  // The index is taken only after the initializer has been evaluated, because that can lower other
  // constants and lengthen this list. const_handles_ and declared_consts_ also gain one entry
  // here, so the three stay in step, and the state stores this index instead of a handle.
  const_values_.push_back(v);
  // Abstract constants are declared with their concrete type (so written headers carry
  // them) but folded by value wherever they are used. One whose value has no concrete
  // form (beyond i32 or f32) stays abstract only: an error belongs to a use that needs it.
  Value c = v;
  Handle<Constant> ch;
  if (try_concretize(c)) {
    TypeH ty = handle_of(c.ty);
    ExprH init = materialize_global(c);
    ch = m_.constants.append(Constant{std::string(d.name), ty, init}, d.span);
  }
  // An abstract constant gets an empty handle here, while declared_consts_ keeps the concrete
  // declaration if there is one.
  const_handles_.push_back(v.ty.is_abstract() ? Handle<Constant>{} : ch);
  declared_consts_.push_back(ch);
  states_[i] = {Done, idx};
}

// An override's or a variable's initialiser is an override-expression: a constant value, or an
// expression of other overrides that the pipeline folds. Returns the declared or inferred type.
TypeH Lowerer::override_initialiser(const ast::Decl& d, std::optional<Value>& init, std::optional<Operand>& dynamic,
                                    const char* what) {
  // Fills at most one of init and dynamic. Neither is set when there is no initializer, and then a
  // declared type is required.
  if (d.init) {
    // The previous setting is restored afterwards, so a nested call does not switch the mode off
    // for an enclosing initializer.
    const bool saved = override_expr_;
    override_expr_ = true;
    Operand op = expr(d.init, nullptr);
    override_expr_ = saved;
    if (op.is_const)
      init = std::move(op.val);
    else
      dynamic = op;
  }
  if (d.ty) {
    TypeH ty = type(d.ty);
    // A constant converts to the declared type, so 1 can initialize an f32. An expression of
    // overrides has no value yet and must already have exactly that type.
    if (init) init = convert_to(std::move(*init), vt_of(ty), ex(d.init).span);
    if (dynamic && dynamic->ty != ty)
      fail("the initializer's type " + mismatch(dynamic->ty, ty), ex(d.init).span, "here");
    return ty;
  }
  if (init) {
    // With no declared type, an abstract value has to settle on a concrete one before it can name
    // a type.
    concretize(*init);
    return handle_of(init->ty);
  }
  if (dynamic) return dynamic->ty;
  fail(std::string(what) + " needs a type or an initializer", d.span, "here");
}

void Lowerer::lower_override(uint32_t i) {
  DeclScope scope(*this);
  if (states_[i].state == Done) return;
  begin(i);
  const auto& d = t_.decls[i];
  Override o;
  o.name = std::string(d.name);
  if (auto a = find_attr(d.attrs, "id")) {
    int64_t v = attr_int(*a);
    // The range is that of the uint16_t field, so the cast below loses nothing.
    if (v < 0 || v > 65535) fail("override id must be in 0..65535", a->span, "out of range");
    o.id = uint16_t(v);
  }
  std::optional<Value> init;
  std::optional<Operand> dynamic;  // an initialiser that depends on other overrides
  o.ty = override_initialiser(d, init, dynamic, "an override");
  if (inner(o.ty).kind != TypeKind::Scalar) fail("an override must have a scalar type", d.span, "here");
  if (init) o.init = materialize_global(*init);
  if (dynamic) o.init = dynamic->h;
  auto h = m_.overrides.append(std::move(o), d.span);
  states_[i] = {Done, h.value};
}

void Lowerer::lower_global(uint32_t i) {
  DeclScope scope(*this);
  if (states_[i].state == Done) return;
  begin(i);
  const auto& d = t_.decls[i];
  GlobalVariable g;
  g.name = std::string(d.name);
  std::optional<Value> init;
  std::optional<Operand> dynamic;  // a private initialiser that depends on overrides
  g.ty = override_initialiser(d, init, dynamic, "a variable");
  const TypeInner& ti = inner(g.ty);
  // These types need no address space in the source; the variable is put in the handle space when
  // none is written.
  bool handle_type = ti.kind == TypeKind::Image || ti.kind == TypeKind::Sampler ||
                     ti.kind == TypeKind::AccelerationStructure || (ti.kind == TypeKind::BindingArray);
  if (d.targs.count) {
    g.space = address_space(t_.item(d.targs, 0));
    if (g.space == AddressSpace::Storage) {
      // Storage without an access mode is read-only.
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
  // The two attributes form one resource binding, so a variable has both or neither.
  if (grp && bnd) {
    int64_t gv = attr_int(*grp), bv = attr_int(*bnd);
    if (gv < 0 || bv < 0) fail("group and binding must be non-negative", grp->span, "here");
    g.binding = ResourceBinding{uint32_t(gv), uint32_t(bv)};
  } else if (grp || bnd) {
    fail("@group and @binding must be given together", (grp ? grp : bnd)->span, "here");
  }
  // This check waits until the address space is known, which the template arguments above decide.
  if (dynamic && g.space != AddressSpace::Private)
    fail("only private variables can be initialized by an override-expression", ex(d.init).span, "here");
  if (init) g.init = materialize_global(*init);
  if (dynamic) g.init = dynamic->h;
  auto h = m_.global_variables.append(std::move(g), d.span);
  states_[i] = {Done, h.value};
}

}  // namespace shader::wgsl::detail
