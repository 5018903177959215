// Validation: typing of global and function expressions.
#include "shader/valid/validator_internal.hpp"

namespace shader::valid::detail {

// Types one module-scope expression and stores the result in the slot of its own handle. Calls
// must go in handle order, because operands are read from slots that earlier calls filled, and
// info_.global_expressions must already have a slot for h. ctx_ is set before any check so that a
// failure is reported against this expression.
void Validator::resolve_global_expr(ExprH h) {
  const Expression& e = m_.global_expressions[h];
  Span sp = m_.global_expressions.span(h);
  ctx_ = Ctx{"Global expression [" + std::to_string(h.value) + "] is invalid", sp};
  // Fetches the type of an operand and rejects a null handle, or one that is not strictly earlier
  // than h. That rule bars self-references and cycles, and it ensures the slot being read has been
  // filled. Expression 5 may use 4, but neither 5 nor 6.
  auto operand = [&](ExprH o) -> const TypeResolution& {
    if (!o || o.value >= h.value) fail("Expression [" + std::to_string(o.value) + "] is used before it is defined", sp);
    return info_.global_expressions[o.index()];
  };
  TypeResolution r;
  switch (e.kind()) {
    case ExprKind::Literal:
    case ExprKind::Constant:
    case ExprKind::Override:
    case ExprKind::ZeroValue: r = resolve_const(e, sp); break;
    case ExprKind::Compose: {
      const auto& comp = e.as<expr::Compose>();
      // The loop is there only for the order check. The getter handed to check_compose indexes the
      // table directly, so without this pass a null or forward component would read a slot that is
      // not filled yet.
      for (ExprH c : comp.components) operand(c);
      check_compose(
          e, [&](ExprH c) -> const TypeResolution& { return info_.global_expressions[c.index()]; }, sp);
      r = by_handle(comp.ty);
      break;
    }
    case ExprKind::Splat: {
      const auto& splat = e.as<expr::Splat>();
      // The component type is carried over unchanged, so a u32 splatted to size 3 becomes a vector
      // of three u32.
      const TypeInner& s = operand(splat.value).inner(m_);
      if (s.kind != TypeKind::Scalar) fail("Splat needs a scalar", sp);
      r = by_value(TypeInner::make_vector(splat.size, s.scalar));
      break;
    }
    default: {
      // Other operations are allowed when an override feeds them; type them generically.
      FunctionInfo dummy;
      // The null function pointer makes FunctionArgument and LocalVariable expressions fail inside
      // resolve_generic, as there is no function to look them up in. The getter still goes through
      // operand, so the order rule holds for these kinds as well.
      r = resolve_generic(
          e, sp, [&](ExprH o) -> const TypeResolution& { return operand(o); }, nullptr);
      break;
    }
  }
  // Reached only when every check above passed; later expressions read their operand types from
  // this slot.
  info_.global_expressions[h.index()] = r;
}

// Checks that the components of a Compose fit the target type; it returns nothing, and callers
// take the result type from the handle in the expression. The getter parameter lets global and
// function expressions share the rules while looking up operand types in different tables. Being a
// template defined in a source file, it can be instantiated only from code that sees this
// definition.
template <class Get>
void Validator::check_compose(const Expression& e, Get get, Span sp) {
  const auto& x = e.as<expr::Compose>();
  if (!m_.types.contains(x.ty)) fail("Type handle is out of range", sp);
  const TypeInner& t = ti(x.ty);
  // Demands an exact type match, with no conversion between scalar kinds or widths. The inner
  // types are compared, so it makes no difference whether a component was resolved by handle or by
  // value.
  auto want = [&](const TypeResolution& r, const TypeInner& w) {
    if (!(r.inner(m_) == w)) fail("Composing " + name_of(x.ty) + " got a component of type " + res_str(r), sp);
  };
  switch (t.kind) {
    case TypeKind::Vector: {
      // Vectors may be built from a mix of scalars and smaller vectors, so the widths are summed
      // instead of the operands counted. For a vec4, a vec2 and two scalars give 2 + 1 + 1 = 4 and
      // pass, while two vec3 give 6 and fail. A lone scalar gives 1, so repeating one value needs
      // Splat.
      uint32_t total = 0;
      for (ExprH c : x.components) {
        const TypeInner& ci = get(c).inner(m_);
        if (ci.scalar != t.scalar || (ci.kind != TypeKind::Scalar && ci.kind != TypeKind::Vector))
          fail("Composing " + name_of(x.ty) + " got a component of type " + res_str(get(c)), sp);
        total += ci.kind == TypeKind::Scalar ? 1 : ci.size;
      }
      if (total != t.size)
        fail("Composing " + name_of(x.ty) + " needs " + std::to_string(t.size) + " components, got " +
                 std::to_string(total),
             sp);
      break;
    }
    case TypeKind::Matrix: {
      if (x.components.size() != t.size)
        fail("Composing " + name_of(x.ty) + " needs " + std::to_string(t.size) + " columns", sp);
      // Here size counts the columns and rows gives the length of each. A matrix with size 4 and
      // rows 3 therefore takes exactly four vec3 operands; a flat list of twelve scalars is
      // refused by the count check above.
      TypeInner col = TypeInner::make_vector(t.rows, t.scalar);
      for (ExprH c : x.components) want(get(c), col);
      break;
    }
    case TypeKind::Array:
      // Only arrays with a constant count can be composed. Lengths set by an override or known at
      // run time are refused whatever the number of operands, since t.count is meaningful here
      // only for the constant kind.
      if (t.array_size != ArraySizeKind::Constant || x.components.size() != t.count)
        fail("Composing " + name_of(x.ty) + " needs " + std::to_string(t.count) + " elements", sp);
      for (ExprH c : x.components) want(get(c), ti(t.base));
      break;
    case TypeKind::Struct:
      if (x.components.size() != t.members.size())
        fail("Composing " + name_of(x.ty) + " needs " + std::to_string(t.members.size()) + " members", sp);
      // Operands pair with members by position. The count check above must come first, as it keeps
      // members[i] within bounds.
      for (size_t i = 0; i < x.components.size(); ++i) want(get(x.components[i]), ti(t.members[i].ty));
      break;
    default: fail("Cannot compose a value of type " + name_of(x.ty), sp);
  }
}

// Computes the type of any expression from its operand types, which it obtains only through get,
// so the caller decides which table is read and which order rules apply. f is the enclosing
// function, or null at module scope. It returns the type and leaves storing it to the caller. Each
// path returns or ends in fail, so fail must not return normally.
template <class Get>
TypeResolution Validator::resolve_generic(const Expression& e, Span sp, Get get, const Function* f) {
  auto inner_of = [&](ExprH h) -> const TypeInner& { return get(h).inner(m_); };
  // Texture operands: 32-bit integer indices and coordinates, f32 levels and gradients.
  auto of_size = [&](ExprH h, ScalarKind a, ScalarKind b, uint8_t n) {
    const TypeInner& t = inner_of(h);
    // A size of 1 means a plain scalar here, not a vector of one component. With n = 2 and the two
    // integer kinds, vec2<i32> and vec2<u32> pass, while i32, vec3<i32> and any 16-bit or 64-bit
    // component fail.
    const bool shape = n == 1 ? t.kind == TypeKind::Scalar : t.kind == TypeKind::Vector && t.size == n;
    return shape && t.scalar.width == 4 && (t.scalar.kind == a || t.scalar.kind == b);
  };
  auto int_operand = [&](ExprH h, uint8_t n, const char* what) {
    // A null handle is accepted without complaint, so callers can pass optional operands directly.
    // Where an operand is mandatory, its presence has to be tested separately, as ImageLoad does
    // for the sample index.
    if (h && !of_size(h, ScalarKind::Sint, ScalarKind::Uint, n))
      fail(std::string(what) + " must be " +
               (n == 1 ? "an i32 or u32" : "a vector of " + std::to_string(n) + " i32 or u32") + ", not " +
               res_str(get(h)),
           sp);
  };
  auto f32_operand = [&](ExprH h, uint8_t n, const char* what) {
    if (h && !of_size(h, ScalarKind::Float, ScalarKind::Float, n))
      fail(std::string(what) + " must be " + (n == 1 ? "an f32" : "a vector of " + std::to_string(n) + " f32") +
               ", not " + res_str(get(h)),
           sp);
  };
  switch (e.kind()) {
    case ExprKind::Literal:
    case ExprKind::Constant:
    case ExprKind::Override:
    case ExprKind::ZeroValue: return resolve_const(e, sp);
    // Unlike the global path, no separate order check is needed here: each component is looked up
    // through get, which the callers make responsible for checking operands.
    case ExprKind::Compose: check_compose(e, get, sp); return by_handle(e.as<expr::Compose>().ty);
    case ExprKind::Splat: {
      const TypeInner& s = inner_of(e.as<expr::Splat>().value);
      if (s.kind != TypeKind::Scalar || e.as<expr::Splat>().size < 2 || e.as<expr::Splat>().size > 4)
        fail("Splat needs a scalar and a size of 2 to 4", sp);
      return by_value(TypeInner::make_vector(e.as<expr::Splat>().size, s.scalar));
    }
    case ExprKind::Swizzle: {
      const auto& swz = e.as<expr::Swizzle>();
      const TypeInner& v = inner_of(swz.vector);
      if (v.kind != TypeKind::Vector) fail("Swizzle needs a vector, got " + res_str(get(swz.vector)), sp);
      // Each pattern entry is a zero-based component index. On a vec2, entry 1 passes and entry 2
      // fails because 2 >= 2. Entries may repeat, and the result can be longer than the source: a
      // pattern of 0, 0, 1, 1 on a vec2 gives a vec4.
      for (uint8_t i = 0; i < swz.size; ++i)
        if (swz.pattern[i] >= v.size) fail("Swizzle component out of range", sp);
      return by_value(TypeInner::make_vector(swz.size, v.scalar));
    }
    case ExprKind::Access:
    case ExprKind::AccessIndex: {
      // Both kinds share the type rules and differ in what can be checked: Access takes its index
      // from another expression, AccessIndex stores a literal number. Indexing a pointer yields a
      // pointer to the element, and indexing a value yields the element itself.
      bool dynamic = e.kind() == ExprKind::Access;
      const TypeResolution& br = get(dynamic ? e.as<expr::Access>().base : e.as<expr::AccessIndex>().base);
      const TypeInner& b = br.inner(m_);
      if (dynamic) {
        const TypeInner& it = inner_of(e.as<expr::Access>().index);
        if (it.kind != TypeKind::Scalar || (it.scalar.kind != ScalarKind::Sint && it.scalar.kind != ScalarKind::Uint))
          fail("Index must be an integer, got " + res_str(get(e.as<expr::Access>().index)), sp);
      }
      // Does nothing for a dynamic index, whose value is not examined here. A literal index must
      // be below n, so index 3 into a vec3 fails. For structs this call also guards the members
      // lookup that follows it.
      auto check_bound = [&](uint32_t n) {
        if (!dynamic && e.as<expr::AccessIndex>().index >= n)
          fail("Index " + std::to_string(e.as<expr::AccessIndex>().index) + " is out of bounds for " + res_str(br), sp);
      };
      // Space and access are copied from the outer pointer into each result, so that a later Load
      // through a long access chain still sees whether the memory can be read.
      if (b.kind == TypeKind::Pointer) {
        const TypeInner& p = ti(b.base);
        switch (p.kind) {
          case TypeKind::Array:
          case TypeKind::BindingArray:
            // Only a constant count gives a limit to test against. For other sizes even a literal
            // index is accepted here without a bound.
            if (p.array_size == ArraySizeKind::Constant) check_bound(p.count);
            return by_value(TypeInner::make_pointer(p.base, b.space, b.access));
          case TypeKind::Vector: {
            check_bound(p.size);
            // Vector components and matrix columns may have no type handle of their own in the
            // module, so the result is a ValuePointer that describes its target inline. A size of
            // 0 stands for a pointer to a scalar.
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
            // The target is one column, so its length is the number of rows. For a matrix with
            // size 4 and rows 3, the first index must be below 4 and gives a pointer to a vec3; a
            // second must be below 3 and gives a pointer to a scalar.
            v.size = p.rows;
            v.space = b.space;
            v.access = b.access;
            return by_value(v);
          }
          case TypeKind::Struct:
            // Members can differ in type, so without a literal index there is no single result
            // type. This test must precede the AccessIndex read below, which is valid only for the
            // non-dynamic kind.
            if (dynamic) fail("Structs cannot be indexed dynamically", sp);
            check_bound(uint32_t(p.members.size()));
            return by_value(TypeInner::make_pointer(p.members[e.as<expr::AccessIndex>().index].ty, b.space, b.access));
          default: fail("Type " + name_of(b.base) + " cannot be indexed", sp);
        }
      }
      if (b.kind == TypeKind::ValuePointer) {
        if (b.size == 0) fail("A pointer to a scalar cannot be indexed", sp);
        check_bound(b.size);
        // Stepping from a vector to one component keeps scalar, space and access and only clears
        // size. The result then trips the size test above if it is indexed again.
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
        // Reached for globals in the Handle address space, which resolve to their type directly
        // and not to a pointer; the element is then a value too.
        case TypeKind::BindingArray:
          if (b.array_size == ArraySizeKind::Constant) check_bound(b.count);
          return by_handle(b.base);
        case TypeKind::Struct:
          if (dynamic) fail("Structs cannot be indexed dynamically", sp);
          check_bound(uint32_t(b.members.size()));
          return by_handle(b.members[e.as<expr::AccessIndex>().index].ty);
        default: fail("Type " + res_str(br) + " cannot be indexed", sp);
      }
    }
    case ExprKind::FunctionArgument: {
      const auto& farg = e.as<expr::FunctionArgument>();
      // The null test on f comes first because a global expression is resolved without a function;
      // the same guard protects the local variable lookup below.
      if (!f || farg.index >= f->arguments.size())
        fail("Function argument " + std::to_string(farg.index) + " does not exist", sp);
      return by_handle(f->arguments[farg.index].ty);
    }
    case ExprKind::GlobalVariable: {
      const auto& gv = e.as<expr::GlobalVariable>();
      if (!m_.global_variables.contains(gv.global)) fail("Global variable handle is out of range", sp);
      const GlobalVariable& g = m_.global_variables[gv.global];
      // Textures and samplers are used as values, with no load in between, so the image cases
      // below can test for the Image and Sampler kinds directly. Globals in other spaces become
      // pointers and have to be loaded.
      if (g.space == AddressSpace::Handle) return by_handle(g.ty);
      return by_value(TypeInner::make_pointer(g.ty, g.space, g.access));
    }
    case ExprKind::LocalVariable: {
      const auto& lv = e.as<expr::LocalVariable>();
      if (!f || !f->local_variables.contains(lv.local)) fail("Local variable handle is out of range", sp);
      return by_value(TypeInner::make_pointer(f->local_variables[lv.local].ty, AddressSpace::Function, 0));
    }
    case ExprKind::Load: {
      const auto& load = e.as<expr::Load>();
      const TypeInner& p = inner_of(load.pointer);
      if (p.kind == TypeKind::Pointer) {
        const TypeInner& pt = ti(p.base);
        // Access bits are consulted for storage pointers only. Pointers to local variables are
        // built with access 0, so dropping the space test would reject every load of a whole
        // local.
        if (p.space == AddressSpace::Storage && !(p.access & StorageAccess::Load))
          fail("Loading from a write-only storage pointer", sp);
        // Loading an atomic gives its plain scalar, so an atomic<u32> yields u32; the atomic type
        // itself never appears as a loaded value.
        if (pt.kind == TypeKind::Atomic) return by_value(TypeInner::make_scalar(pt.scalar));
        // Its length is known only to the buffer: such a value has no type a let, a phony
        // assignment or a store could hold.
        if (pt.kind == TypeKind::Array && pt.array_size == ArraySizeKind::Pending)
          fail("The type " + name_of(p.base) +
                   " is an array sized by an override and cannot be loaded as a whole: it is not constructible",
               sp);
        if (has_runtime_array(p.base))
          fail("The type " + name_of(p.base) +
                   " holds a runtime-sized array and cannot be loaded as a whole; use its elements or a pointer to it",
               sp);
        return by_handle(p.base);
      }
      if (p.kind == TypeKind::ValuePointer)
        return by_value(p.size ? TypeInner::make_vector(p.size, p.scalar) : TypeInner::make_scalar(p.scalar));
      fail("Load needs a pointer, got " + res_str(get(load.pointer)), sp);
    }
    case ExprKind::ImageSample: {
      const TypeInner& img = inner_of(e.as<expr::ImageSample>().image);
      const TypeInner& smp = inner_of(e.as<expr::ImageSample>().sampler);
      if (img.kind != TypeKind::Image) fail("Sampling needs a texture", sp);
      if (smp.kind != TypeKind::Sampler) fail("Sampling needs a sampler", sp);
      if (img.image_class.kind == ImageClassKind::Storage || img.image_class.multi)
        fail("This texture cannot be sampled", sp);
      bool depth = img.image_class.kind == ImageClassKind::Depth;
      if (e.as<expr::ImageSample>().depth_ref && !depth) fail("Depth comparison needs a depth texture", sp);
      if (e.as<expr::ImageSample>().depth_ref && !smp.comparison)
        fail("Depth comparison needs a comparison sampler", sp);
      if (!e.as<expr::ImageSample>().depth_ref && smp.comparison)
        fail("A comparison sampler needs a depth reference", sp);
      // Integer texels cannot be filtered, so ordinary sampling is refused. Gathering returns the
      // texels unfiltered, which is why it is exempt.
      if (img.image_class.kind == ImageClassKind::Sampled && img.image_class.sampled_kind != ScalarKind::Float &&
          !e.as<expr::ImageSample>().gather)
        fail("Integer textures cannot be sampled", sp);
      // Cube textures fall into the last branch with 3D ones, since a cube is addressed by a
      // direction vector. The layer of an arrayed texture is a separate operand and does not add
      // to this count: a 2D array still takes two coordinates.
      uint8_t dims = img.dim == ImageDim::D1 ? 1 : img.dim == ImageDim::D2 ? 2 : 3;
      const TypeInner& c = inner_of(e.as<expr::ImageSample>().coordinate);
      // A type that is neither scalar nor vector gets 0, which can never equal dims (1 to 3), so
      // it fails the test below without a branch of its own.
      uint8_t csize = c.kind == TypeKind::Scalar ? 1 : c.kind == TypeKind::Vector ? c.size : 0;
      if (c.scalar.kind != ScalarKind::Float || csize != dims)
        fail("Sample coordinates must be a vector of " + std::to_string(dims) + " floats", sp);
      // Compares presence with arrayed-ness, so both a missing index on an arrayed texture and a
      // surplus one on a plain texture are refused.
      if (img.arrayed != bool(e.as<expr::ImageSample>().array_index))
        fail("The array index does not match the texture's arrayed-ness", sp);
      if (e.as<expr::ImageSample>().gather && img.dim != ImageDim::D2 && img.dim != ImageDim::Cube)
        fail("Gathering needs a 2D or cube texture", sp);
      if (e.as<expr::ImageSample>().offset && (img.dim == ImageDim::Cube))
        fail("Offsets are not allowed on cube textures", sp);
      const auto& smp_x = e.as<expr::ImageSample>();
      // The writers emit the offset as given: its shape must be the texture's.
      if (smp_x.offset && m_.global_expressions.contains(smp_x.offset)) {
        const TypeInner& o = info_.global_expressions[smp_x.offset.index()].inner(m_);
        if (img.dim == ImageDim::D1 || o.kind != TypeKind::Vector || o.size != dims || o.scalar != Scalar::i32())
          fail("The offset must be a vec" + std::to_string(dims) + "<i32> for this texture, not " +
                   res_str(info_.global_expressions[smp_x.offset.index()]),
               sp);
      }
      int_operand(smp_x.array_index, 1, "The array index");
      f32_operand(smp_x.depth_ref, 1, "The depth reference");
      if (smp_x.level == SampleLevel::Bias) f32_operand(smp_x.level_a, 1, "The bias");
      // An exact level is an integer for depth textures and an f32 for the others. A level_a that
      // is absent is let through.
      if (smp_x.level == SampleLevel::Exact && smp_x.level_a &&
          !(depth ? of_size(smp_x.level_a, ScalarKind::Sint, ScalarKind::Uint, 1)
                  : of_size(smp_x.level_a, ScalarKind::Float, ScalarKind::Float, 1)))
        fail(std::string("The level must be ") + (depth ? "an i32 or u32" : "an f32") + ", not " +
                 res_str(get(smp_x.level_a)),
             sp);
      if (smp_x.level == SampleLevel::Gradient) {
        // Each gradient has one component per coordinate: an f32 for 1D, a vec2 for 2D and a vec3
        // for 3D and cube.
        f32_operand(smp_x.level_a, dims, "The gradient");
        f32_operand(smp_x.level_b, dims, "The gradient");
      }
      // Sampling a depth texture gives a single f32, but gathering returns four values even from a
      // depth texture, one per texel, so it continues to the vec4 below. The width of 4 there is
      // in bytes, that is, 32-bit components.
      if (depth && !e.as<expr::ImageSample>().gather) return by_value(TypeInner::make_scalar(Scalar::f32()));
      ScalarKind k = depth ? ScalarKind::Float : img.image_class.sampled_kind;
      return by_value(TypeInner::make_vector(4, Scalar{k, 4}));
    }
    case ExprKind::ImageLoad: {
      const auto& ild = e.as<expr::ImageLoad>();
      const TypeInner& img = inner_of(ild.image);
      if (img.kind != TypeKind::Image) fail("textureLoad needs a texture", sp);
      if (img.image_class.kind == ImageClassKind::Storage && !(img.image_class.access & StorageAccess::Load))
        fail("textureLoad needs a readable storage texture", sp);
      if (img.arrayed != bool(ild.array_index)) fail("The array index does not match the texture's arrayed-ness", sp);
      if (img.image_class.multi && !ild.sample) fail("Loading from a multisampled texture needs a sample index", sp);
      if (img.dim == ImageDim::Cube) fail("textureLoad cannot read a cube texture", sp);
      int_operand(ild.coordinate, img.dim == ImageDim::D1 ? 1 : img.dim == ImageDim::D3 ? 3 : 2, "The coordinate");
      int_operand(ild.array_index, 1, "The array index");
      int_operand(ild.level, 1, "The level");
      int_operand(ild.sample, 1, "The sample index");
      if (img.image_class.kind == ImageClassKind::Depth) return by_value(TypeInner::make_scalar(Scalar::f32()));
      // Storage textures carry no sampled kind of their own; the component kind follows from the
      // texel format. Whatever number of channels the format has, the result is a vec4.
      ScalarKind k = img.image_class.kind == ImageClassKind::Storage ? storage_format_kind(img.image_class.format)
                                                                     : img.image_class.sampled_kind;
      return by_value(TypeInner::make_vector(4, Scalar{k, 4}));
    }
    case ExprKind::ImageQuery: {
      const auto& iq = e.as<expr::ImageQuery>();
      const TypeInner& img = inner_of(iq.image);
      if (img.kind != TypeKind::Image) fail("Image query needs a texture", sp);
      int_operand(iq.level, 1, "The level");
      if (iq.query == ImageQuery::Size) {
        // Cube and 2D textures both report two extents. Layers are not part of the size and have
        // their own query, so a 2D array still gives a vec2<u32>.
        uint8_t dims = img.dim == ImageDim::D1 ? 1 : img.dim == ImageDim::D3 ? 3 : 2;
        if (dims == 1) return by_value(TypeInner::make_scalar(Scalar::u32()));
        return by_value(TypeInner::make_vector(dims, Scalar::u32()));
      }
      if (iq.query == ImageQuery::NumLayers && !img.arrayed) fail("textureNumLayers needs an arrayed texture", sp);
      if (iq.query == ImageQuery::NumSamples && !img.image_class.multi)
        fail("textureNumSamples needs a multisampled texture", sp);
      return by_value(TypeInner::make_scalar(Scalar::u32()));
    }
    case ExprKind::Unary: {
      const auto& un = e.as<expr::Unary>();
      const TypeResolution& r = get(un.expr);
      const TypeInner& t = r.inner(m_);
      // Starts out false, so a type or operator that no branch accepts ends in failure. Unsigned
      // integers cannot be negated, and a matrix supports negation only.
      bool ok = false;
      if (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) {
        switch (un.op) {
          case UnaryOp::Negate: ok = t.scalar.kind == ScalarKind::Float || t.scalar.kind == ScalarKind::Sint; break;
          case UnaryOp::LogicalNot: ok = t.scalar.kind == ScalarKind::Bool; break;
          case UnaryOp::BitwiseNot: ok = t.scalar.kind == ScalarKind::Sint || t.scalar.kind == ScalarKind::Uint; break;
        }
      }
      if (t.kind == TypeKind::Matrix && un.op == UnaryOp::Negate) ok = true;
      if (!ok) fail("Unary operation cannot work with " + res_str(r), sp);
      return r;
    }
    case ExprKind::Binary: return binary(e, get(e.as<expr::Binary>().left), get(e.as<expr::Binary>().right), sp);
    case ExprKind::Select: {
      const auto& sel = e.as<expr::Select>();
      const TypeInner& c = inner_of(sel.condition);
      const TypeResolution& acc = get(sel.accept);
      if (!same(acc, get(sel.reject)))
        fail("Select's values have different types: " + res_str(acc) + " and " + res_str(get(sel.reject)), sp);
      const TypeInner& at = acc.inner(m_);
      // A scalar bool picks one whole value, so the values may be of any type. A bool vector picks
      // per component and therefore needs vector values of equal length: a vec3<bool> works with
      // two vec3<f32>, not with two f32.
      bool ok = c.kind == TypeKind::Scalar ? c.scalar.kind == ScalarKind::Bool
                                           : c.kind == TypeKind::Vector && c.scalar.kind == ScalarKind::Bool &&
                                                 at.kind == TypeKind::Vector && at.size == c.size;
      if (!ok) fail("Select's condition must be bool or a bool vector of the values' size", sp);
      return acc;
    }
    case ExprKind::Derivative: {
      const auto& der = e.as<expr::Derivative>();
      const TypeInner& t = inner_of(der.expr);
      if ((t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector) || t.scalar != Scalar::f32())
        fail("Derivatives need f32 scalars or vectors", sp);
      return get(der.expr);
    }
    case ExprKind::Relational: {
      const auto& rel = e.as<expr::Relational>();
      const TypeInner& t = inner_of(rel.argument);
      if (rel.fun == RelationalFunction::All || rel.fun == RelationalFunction::Any) {
        if (t.kind != TypeKind::Vector || t.scalar.kind != ScalarKind::Bool) fail("all/any need a bool vector", sp);
        return by_value(TypeInner::make_scalar(Scalar::boolean()));
      }
      if (!t.scalar.is_float()) fail("isNan/isInf need floats", sp);
      return by_value(t.kind == TypeKind::Vector ? TypeInner::make_vector(t.size, Scalar::boolean())
                                                 : TypeInner::make_scalar(Scalar::boolean()));
    }
    case ExprKind::Math: return math(e, get, sp);
    case ExprKind::As: {
      const auto& cast = e.as<expr::As>();
      const TypeInner& t = inner_of(cast.expr);
      if (t.kind != TypeKind::Scalar && t.kind != TypeKind::Vector && t.kind != TypeKind::Matrix)
        fail("Cannot convert " + res_str(get(cast.expr)), sp);
      check_scalar_caps(cast.scalar, sp);
      // By default the shape of the operand is kept and just its scalar replaced, so a vec3<i32>
      // cast to f32 gives vec3<f32>. Only a bitcast with an explicit size can change the number of
      // components.
      TypeInner r = t;
      r.scalar = cast.scalar;
      if (!cast.convert && cast.size) {
        // The whole value's bits are kept: f16 pairs to or from 32-bit components.
        const uint32_t in = t.kind == TypeKind::Vector ? t.size : 1;
        // Total widths in bytes must agree. A vec2<f16> has 2 * 2 = 4 bytes and matches one u32 (1
        // * 4); a vec4<f16> has 8 and matches a vec2<u32>. Matrices are excluded, and a size of 1
        // yields a scalar, not a vector.
        if (t.kind == TypeKind::Matrix || cast.size > 4 || in * t.scalar.width != cast.size * cast.scalar.width)
          fail("Bitcast between types of different sizes", sp);
        r = cast.size == 1 ? TypeInner::make_scalar(cast.scalar) : TypeInner::make_vector(cast.size, cast.scalar);
      } else if (!cast.convert && cast.scalar.width != t.scalar.width) {
        // Without a target size the component count stays the same, so each component must keep
        // its width: f32 to u32 is fine, f16 to u32 is not.
        fail("Bitcast between scalars of different widths", sp);
      }
      return by_value(r);
    }
    case ExprKind::CallResult: {
      const auto& call = e.as<expr::CallResult>();
      if (!m_.functions.contains(call.function)) fail("Function handle is out of range", sp);
      const Function& callee = m_.functions[call.function];
      if (!callee.result) fail("The called function returns nothing", sp);
      return by_handle(callee.result->ty);
    }
    case ExprKind::AtomicResult:
    case ExprKind::WorkGroupUniformLoadResult: {
      // The result type is recorded in the expression itself and not derived from operands, so
      // only the range of the handle can be checked at this point.
      TypeH ty = e.kind() == ExprKind::AtomicResult ? e.as<expr::AtomicResult>().ty
                                                    : e.as<expr::WorkGroupUniformLoadResult>().ty;
      if (!m_.types.contains(ty)) fail("Type handle is out of range", sp);
      return by_handle(ty);
    }
    case ExprKind::SubgroupBallotResult: return by_value(TypeInner::make_vector(4, Scalar::u32()));
    case ExprKind::SubgroupOperationResult: {
      const auto& sgr = e.as<expr::SubgroupOperationResult>();
      if (!m_.types.contains(sgr.ty)) fail("Type handle is out of range", sp);
      return by_handle(sgr.ty);
    }
    case ExprKind::ArrayLength: {
      const TypeInner& p = inner_of(e.as<expr::ArrayLength>().array);
      bool ok = false;
      if (p.kind == TypeKind::Pointer) {
        const TypeInner& b = ti(p.base);
        // Accepts a pointer to the array itself or to a struct that struct_has_runtime_array
        // reports as holding one. An array of constant or override-given length is refused.
        ok = (b.kind == TypeKind::Array && b.array_size == ArraySizeKind::Dynamic) || struct_has_runtime_array(p.base);
      }
      if (!ok) fail("arrayLength needs a pointer to a runtime-sized array", sp);
      return by_value(TypeInner::make_scalar(Scalar::u32()));
    }
    default: fail("Expression kind is not supported", sp);
  }
}

// Applies the operand rules of each binary operator and returns the result type. There are no
// implicit conversions: both sides must already have the same scalar type, shifts excepted. Where
// the result has the type of an operand, that operand's own resolution is returned unchanged.
TypeResolution Validator::binary(const Expression& e, const TypeResolution& ar, const TypeResolution& br, Span sp) {
  const BinaryOp bop = e.as<expr::Binary>().op;
  const TypeInner& a = ar.inner(m_);
  const TypeInner& b = br.inner(m_);
  auto bad_msg = [&]() {
    return "Operation " + std::string(op_name(bop)) + " can't work with " + res_str(ar) + " and " + res_str(br);
  };
  auto numeric = [](const TypeInner& t) {
    return (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) && t.scalar.kind != ScalarKind::Bool;
  };
  // Also requires a scalar or vector, so two equal matrices do not count as the same shape. That
  // is why addition tests for matrices separately, and why comparing matrices fails.
  auto same_shape = [&]() {
    return a.kind == b.kind && a.size == b.size && a.scalar == b.scalar &&
           (a.kind == TypeKind::Scalar || a.kind == TypeKind::Vector);
  };
  switch (bop) {
    case BinaryOp::Add:
    case BinaryOp::Subtract:
      // Matrices can be added and subtracted when their types are identical. Division and modulo
      // have no such line, so they reject matrices.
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
        // For matrix times vector, the vector length must equal the number of columns and the
        // result has one component per row. A matrix with size 4 and rows 3 times a vec4 gives a
        // vec3.
        if (a.kind == TypeKind::Matrix && b.kind == TypeKind::Vector) {
          if (a.size != b.size) fail(bad_msg(), sp);
          return by_value(TypeInner::make_vector(a.rows, a.scalar));
        }
        // With the vector on the left the roles swap: a vec3 times that same matrix matches its 3
        // rows and gives one component per column, a vec4.
        if (a.kind == TypeKind::Vector && b.kind == TypeKind::Matrix) {
          if (a.size != b.rows) fail(bad_msg(), sp);
          return by_value(TypeInner::make_vector(b.size, a.scalar));
        }
        if (a.kind == TypeKind::Matrix && b.kind == TypeKind::Matrix) {
          if (a.size != b.rows) fail(bad_msg(), sp);
          // Columns of the left must equal rows of the right; the result takes its columns from
          // the right and its rows from the left. With size 2, rows 3 on the left and size 4, rows
          // 2 on the right, the product has size 4 and rows 3.
          return by_value(TypeInner::make_matrix(b.size, a.rows, a.scalar));
        }
        fail(bad_msg(), sp);
      }
      if (!numeric(a) || !numeric(b) || a.scalar != b.scalar) fail(bad_msg(), sp);
      if (same_shape()) return ar;
      // Scaling a vector by a scalar is accepted for floats in either order, and the result takes
      // the type of the vector side.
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
      bool ordered = bop != BinaryOp::Equal && bop != BinaryOp::NotEqual;
      // Bools can be tested for equality but have no order, so true < false is refused.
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
      // Only floats are excluded, so these operators also work on bools and bool vectors, in
      // contrast to the arithmetic operators, which reject bool through numeric.
      if (!same_shape() || a.scalar.kind == ScalarKind::Float) fail(bad_msg(), sp);
      return ar;
    case BinaryOp::ShiftLeft:
    case BinaryOp::ShiftRight:
      // The two sides may differ in scalar type, as the shift amount is always unsigned while the
      // shifted value may be signed. Shapes must still agree: a vec3<i32> is shifted by a
      // vec3<u32>, not by a single u32.
      if (!numeric(a) || a.scalar.kind == ScalarKind::Float || b.scalar.kind != ScalarKind::Uint || a.kind != b.kind ||
          a.size != b.size)
        fail(bad_msg(), sp);
      return ar;
  }
  // Catches an operator value that matches no case, so the function cannot end without a result.
  fail(bad_msg(), sp);
}

const char* Validator::op_name(BinaryOp op) {
  // Indexed by the numeric value of the operator, so the names must stay in the order in which
  // BinaryOp declares them. A new operator needs an entry at the matching place, or later names
  // shift and the last one reads past the end.
  static const char* const names[] = {"Add",          "Subtract",  "Multiply",    "Divide",      "Modulo",
                                      "Equal",        "NotEqual",  "Less",        "LessEqual",   "Greater",
                                      "GreaterEqual", "And",       "ExclusiveOr", "InclusiveOr", "LogicalAnd",
                                      "LogicalOr",    "ShiftLeft", "ShiftRight"};
  return names[size_t(op)];
}

// Types a call of a built-in math function. It first settles the number of arguments, then lets
// the type of the first one decide which overload applies and compares the rest with it.
template <class Get>
TypeResolution Validator::math(const Expression& e, Get get, Span sp) {
  const auto& mx = e.as<expr::Math>();
  int arity = math_function_arity(mx.fun);
  ExprH args[4] = {mx.arg, mx.arg1, mx.arg2, mx.arg3};
  // Exactly the first arity arguments must be set and the rest null. With an arity of 2, arg and
  // arg1 are required, and a stray arg2 fails just as a missing arg1 does. After this loop the
  // cases can pass their arguments to get without testing for null.
  for (int i = 0; i < 4; ++i)
    if (bool(args[i]) != (i < arity))
      fail(std::string("Wrong number of arguments for ") + math_function_name(mx.fun), sp);
  const TypeResolution& r0 = get(mx.arg);
  const TypeInner& t = r0.inner(m_);
  auto is_float = [&](const TypeInner& x) {
    return (x.kind == TypeKind::Scalar || x.kind == TypeKind::Vector) && x.scalar.kind == ScalarKind::Float;
  };
  auto bad_msg = [&]() {
    return std::string("Argument of type ") + res_str(r0) + " is not valid for " + math_function_name(mx.fun);
  };
  // Compares arguments from index from up to the arity with the first. For a function with one
  // argument the loop does not run, which lets functions of different arity share a case, such as
  // Abs with Clamp.
  auto same_as_first = [&](int from) {
    for (int i = from; i < arity; ++i)
      if (!same(get(args[i]), r0))
        fail(std::string("Arguments of ") + math_function_name(mx.fun) + " have different types: " + res_str(r0) +
                 " and " + res_str(get(args[i])),
             sp);
  };
  using MF = MathFunction;
  switch (mx.fun) {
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
    // Scalars are accepted as well as vectors, and the result is always a single scalar of the
    // same component type.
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
      // Separated from the general test below only to give a clearer message; a float scalar would
      // be rejected there too.
      if (is_float(t) && t.kind == TypeKind::Scalar)
        fail(std::string(math_function_name(mx.fun)) + " takes a vector, not the scalar " + res_str(r0), sp);
      if (!is_float(t) || t.kind != TypeKind::Vector) fail(bad_msg(), sp);
      same_as_first(1);
      return r0;
    case MF::Refract:
      if (!is_float(t) || t.kind != TypeKind::Vector || !same(get(mx.arg1), r0)) fail(bad_msg(), sp);
      return r0;
    case MF::Mix: {
      if (!is_float(t)) fail(bad_msg(), sp);
      if (!same(get(mx.arg1), r0)) fail(bad_msg(), sp);
      const TypeInner& c = get(mx.arg2).inner(m_);
      // The blend factor may match the other two arguments or be a single scalar of their
      // component type. Two vec3<f32> can be mixed by a vec3<f32> or by an f32, but two f32 cannot
      // be mixed by a vec3<f32>.
      if (!same(get(mx.arg2), r0) && !(c.kind == TypeKind::Scalar && c.scalar == t.scalar)) fail(bad_msg(), sp);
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
      const TypeInner& x = get(mx.arg1).inner(m_);
      // The exponent is a signed integer with the same shape as the value: a vec2<f32> needs a
      // vector of two signed integers. Its kind differs from the first argument by design, so
      // same_as_first cannot be used.
      if (x.scalar.kind != ScalarKind::Sint || x.kind != t.kind || x.size != t.size) fail(bad_msg(), sp);
      return r0;
    }
    case MF::Transpose:
      if (t.kind != TypeKind::Matrix) fail(bad_msg(), sp);
      // make_matrix takes columns first, so passing rows and then size swaps the two: size 4 with
      // rows 3 becomes size 3 with rows 4.
      return by_value(TypeInner::make_matrix(t.rows, t.size, t.scalar));
    case MF::Determinant:
      if (t.kind != TypeKind::Matrix || t.size != t.rows) fail(bad_msg(), sp);
      return by_value(TypeInner::make_scalar(t.scalar));
    case MF::Modf:
    case MF::Frexp: {
      if (!is_float(t)) fail(bad_msg(), sp);
      // These functions return a struct that has to be in the module's type list before
      // validation. It is found by name alone, built from the function, the vector size if any and
      // the scalar name; the first match in type order is used, and a missing type is an error.
      std::string prefix = mx.fun == MF::Modf ? "__modf_result_" : "__frexp_result_";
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
      // Index of the first u32 argument. ExtractBits has only the value before its offset and
      // count, while InsertBits also has the new bits at index 1, which must match the type of the
      // value. Offset and count are single u32 scalars even when the value is a vector.
      int first_u = mx.fun == MF::ExtractBits ? 1 : 2;
      if (mx.fun == MF::InsertBits && !same(get(mx.arg1), r0)) fail(bad_msg(), sp);
      for (int i = first_u; i < arity; ++i)
        if (!(get(args[i]).inner(m_) == TypeInner::make_scalar(Scalar::u32()))) fail(bad_msg(), sp);
      return r0;
    }
    case MF::Pack4x8snorm:
    case MF::Pack4x8unorm:
      // The packing cases compare the whole type, so component count, kind and width must all
      // match; a vec4<f16> or a vec3<f32> is refused. The result is one u32, and the unpacking
      // cases below mirror this.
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
      // Both variants take their packed vectors as u32; only the signedness of the result differs.
      return by_value(TypeInner::make_scalar(mx.fun == MF::Dot4I8Packed ? Scalar::i32() : Scalar::u32()));
    case MF::QuantizeToF16:
      if (!is_float(t) || t.scalar != Scalar::f32()) fail(bad_msg(), sp);
      return r0;
    case MF::Saturate:
    // Functions with no case of their own also land here: they take float scalars, float vectors
    // or matrices, with all arguments and the result of one type. A new MathFunction with other
    // rules needs its own case above.
    default:
      if (!is_float(t) && t.kind != TypeKind::Matrix) fail(bad_msg(), sp);
      same_as_first(1);
      return r0;
  }
}

// Validates one function and returns its gathered facts. Signature and locals are checked first,
// since typing the expressions follows their type handles; then every expression is typed in
// order, then initializers are compared with those types, and the body is walked last.
FunctionInfo Validator::check_function(const Function& f, std::optional<ShaderStage> stage, size_t self_index) {
  check_nesting(f);
  FunctionInfo fi;
  // One slot of use flags per global variable, addressed by the index of its handle.
  fi.global_uses.assign(m_.global_variables.size(), 0);
  // The state keeps pointers to f and to the local fi, so it is valid only during this call, and
  // what the helpers write through it ends up in the returned value.
  FnState st;
  st.f = &f;
  st.info = &fi;
  st.stage = stage;
  st.self_index = self_index;
  for (const auto& a : f.arguments) {
    if (!m_.types.contains(a.ty)) fail("Argument type handle is out of range", {});
    const TypeInner& at = ti(a.ty);
    // Pointers are judged by address space and not by constructibility, which is tested below only
    // for atomics, arrays and structs. A pointer into any space outside the five listed is
    // refused.
    if (at.kind == TypeKind::Pointer && at.space != AddressSpace::Function && at.space != AddressSpace::Private &&
        at.space != AddressSpace::WorkGroup && at.space != AddressSpace::Uniform && at.space != AddressSpace::Storage)
      fail("Argument '" + a.name.value_or("") + "' is a pointer into the " + space_str(at.space, at.access) +
               " address space; function parameters take pointers into the function, private, workgroup, uniform "
               "and storage address spaces only",
           {});
    // A value parameter's type is constructible (beside pointers, textures and samplers).
    if ((at.kind == TypeKind::Atomic || at.kind == TypeKind::Array || at.kind == TypeKind::Struct) &&
        !is_constructible(a.ty))
      fail("Argument '" + a.name.value_or("") + "' has the type " + name_of(a.ty) +
               ", which is not constructible and cannot be passed by value",
           {});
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
  // Sized once before the loop, so references to earlier entries stay valid while later ones are
  // filled in; appending inside the loop could reallocate and break them.
  fi.expressions.resize(f.expressions.size());
  st.emitted.assign(f.expressions.size(), 0);
  for (size_t i = 0; i < f.expressions.size(); ++i) {
    ExprH h = f.expressions.handle_at(i);
    const Expression& e = f.expressions[h];
    Span sp = f.expressions.span(h);
    // Passes the current handle along with the operand, so that the lookup knows which expression
    // is asking.
    auto get = [&](ExprH o) -> const TypeResolution& { return operand(st, o, h, sp); };
    fi.expressions[i] = resolve_generic(e, sp, get, &f);
    // Kinds that need no Emit statement count as available from the start; the flags of all others
    // are still 0 when the walk of the body begins.
    if (is_pre_emitted(e.kind())) st.emitted[i] = 1;
    // Merely naming a global marks it as read, even if the pointer is later used only for a store.
    // resolve_generic has already rejected handles out of range, so the index fits global_uses.
    if (const auto* g = e.get_if<expr::GlobalVariable>()) fi.global_uses[g->global.index()] |= UseRead;
    const auto* sample = e.get_if<expr::ImageSample>();
    // Automatic and biased levels depend on implicit derivatives, which exist only in the fragment
    // stage. Sampling with an exact level or with gradients is not restricted here, nor is
    // gathering.
    if (sample && !sample->gather && (sample->level == SampleLevel::Auto || sample->level == SampleLevel::Bias))
      stage_bound(st, StageFragment,
                  sample->depth_ref                    ? "textureSampleCompare"
                  : sample->level == SampleLevel::Bias ? "textureSampleBias"
                                                       : "textureSample",
                  sp, "Implicit-level sampling is only allowed in fragment shaders");
    if (const auto* d = e.get_if<expr::Derivative>()) {
      // Builds the name used in the message from axis and control: the Y axis with fine control
      // gives dpdyFine. An axis other than X or Y is taken as fwidth.
      std::string name = d->axis == DerivativeAxis::X ? "dpdx" : d->axis == DerivativeAxis::Y ? "dpdy" : "fwidth";
      if (d->control == DerivativeControl::Coarse) name += "Coarse";
      if (d->control == DerivativeControl::Fine) name += "Fine";
      stage_bound(st, StageFragment, std::move(name), sp, "Derivatives are only allowed in fragment shaders");
    }
    if ((e.kind() == ExprKind::Derivative || (sample && sample->level == SampleLevel::Auto)))
      fi.needs_uniformity = true;
    // Completes the offset check in resolve_generic, which examines the type only of handles found
    // among the global expressions.
    if (sample && sample->offset && !m_.global_expressions.contains(sample->offset))
      fail("Sample offset must be a constant expression", sp);
  }
  // Initializers are handled in a second pass over the locals, because their types are known only
  // once the expression loop above has finished.
  for (size_t i = 0; i < f.local_variables.size(); ++i) {
    auto lh = f.local_variables.handle_at(i);
    const LocalVariable& lv = f.local_variables[lh];
    if (lv.init) {
      if (!f.expressions.contains(lv.init))
        fail("Local variable initializer is out of range", f.local_variables.span(lh));
      // Looks at the kind of the initializer expression itself: it must be one that needs no Emit,
      // a Compose or a Splat. A Load or a Binary, for example, has a value only after it is
      // emitted in the body.
      if (!is_pre_emitted(f.expressions[lv.init].kind()) && f.expressions[lv.init].kind() != ExprKind::Compose &&
          f.expressions[lv.init].kind() != ExprKind::Splat)
        fail("Local variable '" + lv.name.value_or("") + "' must be initialized by a constant expression",
             f.local_variables.span(lh));
      if (!same(by_handle(lv.ty), fi.expressions[lv.init.index()]))
        fail("The initializer of '" + lv.name.value_or("") + "' has type " + res_str(fi.expressions[lv.init.index()]) +
                 ", not " + name_of(lv.ty),
             f.local_variables.span(lh));
    }
  }
  Flow flow;
  // Runs after all expressions are typed and the pre-emitted ones are marked, so statements can
  // rely on both. alias_analysis follows, working on the same state once the walk is complete.
  block(st, f.body, flow);
  alias_analysis(st);
  // Callee effects were merged while walking calls.
  return fi;
}

}  // namespace shader::valid::detail
