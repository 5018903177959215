// SPIR-V writer: expressions, bounds checks and conversions.
#include "shader/back/spv/writer_internal.hpp"

namespace shader::back::spv::detail {

// Shared shape of the small emitters op1, op2, op3, extract and composite: take a fresh id, append
// one instruction to out(), return the id. C++ evaluates arguments before the call, so a nested
// op2(op1(...)) emits the inner instruction first, which keeps each operand defined ahead of its
// use.
uint32_t Writer::op1(::spv::Op op, uint32_t t, uint32_t a) {
  uint32_t r = id();
  Ins(op) << t << r << a >> out();
  return r;
}

uint32_t Writer::op2(::spv::Op op, uint32_t t, uint32_t a, uint32_t b) {
  uint32_t r = id();
  Ins(op) << t << r << a << b >> out();
  return r;
}

uint32_t Writer::op3(::spv::Op op, uint32_t t, uint32_t a, uint32_t b, uint32_t c) {
  uint32_t r = id();
  Ins(op) << t << r << a << b << c >> out();
  return r;
}

// Emits a call into the extended instruction set whose import id is glsl_. The inst argument is a
// GLSLstd450 number, not a core opcode, so the two kinds must not be mixed up with op1 to op3.
uint32_t Writer::ext(uint32_t t, uint32_t inst, std::vector<uint32_t> args) {
  uint32_t r = id();
  Ins i(::spv::OpExtInst);
  i << t << r << glsl_ << inst;
  i.ids(args);
  i.to(out());
  return r;
}

// Repeats one scalar id n times as the constituents of a vector, so n has to match the component
// count of vec_ty. For n = 3 the operands are scalar, scalar, scalar.
uint32_t Writer::splat(uint32_t vec_ty, uint32_t n, uint32_t scalar) {
  uint32_t r = id();
  Ins i(::spv::OpCompositeConstruct);
  i << vec_ty << r;
  i.ids(std::vector<uint32_t>(n, scalar));
  i.to(out());
  return r;
}

uint32_t Writer::extract(uint32_t t, uint32_t v, uint32_t k) {
  uint32_t r = id();
  Ins(::spv::OpCompositeExtract) << t << r << v << k >> out();
  return r;
}

uint32_t Writer::composite(uint32_t t, const std::vector<uint32_t>& parts) {
  uint32_t r = id();
  Ins i(::spv::OpCompositeConstruct);
  i << t << r;
  i.ids(parts);
  i.to(out());
  return r;
}

// Memoizes by expression handle, with 0 meaning not emitted yet, as no SPIR-V id is 0. The first
// request therefore decides where the instruction lands in out(). For a Load, later uses of the
// same handle see the value read at that point and do not read memory again.
uint32_t Writer::expr(ExprH h) {
  uint32_t& slot = fs_->exprs[h.index()];
  if (slot) return slot;
  uint32_t v = expr_inner(h);
  // The table is indexed again and not written through slot, because expr_inner recurses into expr
  // for the operands and the store should not depend on that reference still being valid.
  fs_->exprs[h.index()] = v;
  return v;
}

// Gives the element count known without asking the shader at run time, looking through a pointer
// to its pointee. A result of 0 means there is no such count, and bounded_index then turns to
// array_length. A Pending array has its count worked out by array_count.
uint32_t Writer::index_bound(const TypeInner& b) {
  const TypeInner& t = b.kind == TypeKind::Pointer ? m_.types[b.base].inner : b;
  switch (t.kind) {
    case TypeKind::Vector: return t.size;
    case TypeKind::Matrix: return t.size;
    case TypeKind::Array:
      if (t.array_size == ArraySizeKind::Pending) return array_count(t);
      return t.array_size == ArraySizeKind::Dynamic ? 0 : t.count;
    case TypeKind::BindingArray: return t.array_size == ArraySizeKind::Dynamic ? 0 : t.count;
    case TypeKind::ValuePointer: return t.size;
    default: return 0;
  }
}

// OpArrayLength wants a pointer to a struct plus the number of its runtime-sized member, not a
// pointer to the array. The branches recover that pair from the form of the pointer expression: a
// whole global, a member of one, or a function argument with a recorded pair. Other forms are
// refused.
uint32_t Writer::array_length(ExprH ptr) {
  const Expression& e = fs_->f->expressions[ptr];
  uint32_t var = 0, member = 0;
  if (e.kind() == ExprKind::GlobalVariable) {
    size_t g = e.as<expr::GlobalVariable>().global.index();
    var = global_ids_[g];
    const TypeInner& t = m_.types[m_.global_variables[e.as<expr::GlobalVariable>().global].ty].inner;
    // A wrapped global has the array as the sole member to measure, number 0. Otherwise the
    // variable's own struct is used, whose runtime-sized array can only be the last member: with 3
    // members that is number 2.
    member = global_wrapped_[g] ? 0 : uint32_t(t.members.size() - 1);
  } else if (e.kind() == ExprKind::AccessIndex) {
    // The struct's last member, of the variable itself (a pointer parameter may stand for it).
    const uint32_t b = expr(e.as<expr::AccessIndex>().base);
    // The base must resolve to the id of a global itself, since only then does the source member
    // number apply directly to the variable. A wrapped global has an extra struct level, so the
    // number would not fit.
    auto g = global_of_id_.find(b);
    if (g == global_of_id_.end() || global_wrapped_[g->second]) fail("arrayLength of this pointer is not supported");
    var = b;
    member = e.as<expr::AccessIndex>().index;
  } else if (e.kind() == ExprKind::FunctionArgument && fs_->arg_lengths.count(e.as<expr::FunctionArgument>().index)) {
    // A pointer parameter does not reveal which buffer it came from, so the variable and member
    // are taken from arg_lengths, which must have an entry for this argument index.
    std::tie(var, member) = fs_->arg_lengths.at(e.as<expr::FunctionArgument>().index);
  } else {
    fail("arrayLength of this pointer is not supported");
  }
  uint32_t r = id();
  Ins(::spv::OpArrayLength) << u32() << r << var << member >> out();
  return r;
}

// Emits the index and, unless the policy is Unchecked, clamps it to the last element with an
// unsigned minimum. For a vec4, index 7 becomes min(7, 3) = 3. The result may be the untouched
// index id or a new u32 id, and access compares the two to learn the index type.
uint32_t Writer::bounded_index(ExprH base, ExprH index) {
  uint32_t idx = expr(index);
  const TypeInner& bt = tin(base);
  // A base held by value has no address space, so Function stands in for it when the policy is
  // picked.
  AddressSpace space =
      bt.kind == TypeKind::Pointer || bt.kind == TypeKind::ValuePointer ? bt.space : AddressSpace::Function;
  const TypeInner& under = bt.kind == TypeKind::Pointer ? m_.types[bt.base].inner : bt;
  // Indices into binding arrays are returned as they are, before any policy is looked at.
  if (under.kind == TypeKind::BindingArray) return idx;
  BoundsCheckPolicy policy = host_shared(space) ? o_.bounds_checks.buffer : o_.bounds_checks.index;
  if (policy == BoundsCheckPolicy::Unchecked) return idx;
  // Reading a signed index as unsigned lets one UMin cover both ends: -1 becomes 4294967295 and is
  // clamped to the last element.
  if (tin(index).scalar.kind == ScalarKind::Sint) idx = op1(::spv::OpBitcast, u32(), idx);
  uint32_t n = index_bound(bt);
  uint32_t last;
  if (n) {
    last = constant_u32(n - 1);
  } else {
    // The count is only known when the shader runs, so the length query and the subtraction are
    // emitted for each clamped access. A base that array_length cannot trace to a variable stops
    // the translation here.
    uint32_t len = array_length(base);
    last = op2(::spv::OpISub, u32(), len, constant_u32(1));
  }
  return ext(u32(), GLSLstd450UMin, {idx, last});
}

// Emits the instructions for one expression and returns its id. It should be reached through expr,
// since a direct call would emit the expression a second time. Besides the id, pointer expressions
// may leave an entry in fs_->split that later loads and accesses look up.
uint32_t Writer::expr_inner(ExprH h) {
  const Expression& e = fs_->f->expressions[h];
  // Folding is tried before the switch, so a folded expression emits none of its operands. A
  // result of 0 means it was not folded.
  if (uint32_t folded = folded_override(h)) return folded;
  switch (e.kind()) {
    case ExprKind::Literal: return literal(e.as<expr::Literal>().value);
    case ExprKind::Constant: return global_expr(m_.constants[e.as<expr::Constant>().constant].init);
    case ExprKind::Override: return override_value(e.as<expr::Override>().override_);
    case ExprKind::ZeroValue: return constant_null(type_id(e.as<expr::ZeroValue>().ty));
    case ExprKind::FunctionArgument: return fs_->args.at(e.as<expr::FunctionArgument>().index);
    case ExprKind::GlobalVariable: {
      size_t g = e.as<expr::GlobalVariable>().global.index();
      uint32_t v = global_values_[g];
      if (!v) fail("a global variable is used that the function's analysis did not record");
      // A problem with a global's initializer is kept per global and raised only here, when an
      // expression uses that global.
      if (!init_failures_[g].empty()) fail(init_failures_[g]);
      const GlobalVariable& gv = m_.global_variables.items()[g];
      const TypeInner& t = m_.types[gv.ty].inner;
      // A uniform global that is itself a split matrix gets a pending entry under this
      // expression's handle, so that the load or column access that follows can take the split
      // path.
      if (gv.space == AddressSpace::Uniform && split_matrix(t)) fs_->split[h.index()] = {v, 0, &t, {}};
      return v;
    }
    case ExprKind::LocalVariable: return fs_->locals.at(e.as<expr::LocalVariable>().local.index());
    case ExprKind::Compose: {
      std::vector<uint32_t> parts;
      for (ExprH p : e.as<expr::Compose>().components) parts.push_back(expr(p));
      return composite(ty(h), parts);
    }
    case ExprKind::Splat: return splat(ty(h), e.as<expr::Splat>().size, expr(e.as<expr::Splat>().value));
    case ExprKind::Swizzle: {
      const auto& swz = e.as<expr::Swizzle>();
      uint32_t v = expr(swz.vector);
      uint32_t r = id();
      Ins i(::spv::OpVectorShuffle);
      // OpVectorShuffle takes two vectors and numbers their components in one run. Passing v twice
      // meets that form, and pattern values below the size of v select from the first copy.
      i << ty(h) << r << v << v;
      for (uint8_t k = 0; k < swz.size; ++k) i << swz.pattern[k];
      i.to(out());
      return r;
    }
    case ExprKind::Access: return access(h, e, true);
    case ExprKind::AccessIndex: return access(h, e, false);
    case ExprKind::Load: {
      const auto& load = e.as<expr::Load>();
      const TypeInner& pt = tin(load.pointer);
      // The pointer is emitted before split_pointer is asked, because emitting it is what records
      // the entry in fs_->split. With the order reversed, the first load of a split matrix would
      // miss its entry.
      uint32_t p = expr(load.pointer);
      if (const auto* sp = split_pointer(load.pointer)) return split_load(h, *sp);
      // Here the pointee contains a split matrix, so its type in the uniform block differs from
      // the ordinary one. It is loaded with the block's type and then rebuilt by from_uniform as
      // the type the rest of the function expects.
      if (pt.kind == TypeKind::Pointer && pt.space == AddressSpace::Uniform && needs_split(pt.base))
        return from_uniform(pt.base, op1(::spv::OpLoad, uniform_type_id(pt.base), p));
      // An atomic is read with OpAtomicLoad, which needs scope and memory semantics operands.
      // Semantics 0 is relaxed: the load is atomic but orders no other memory access.
      if (pt.kind == TypeKind::Pointer && m_.types[pt.base].inner.kind == TypeKind::Atomic) {
        uint32_t r = id();
        Ins(::spv::OpAtomicLoad) << ty(h) << r << p << constant_u32(atomic_scope(pt.space)) << constant_u32(0) >> out();
        return r;
      }
      return op1(::spv::OpLoad, ty(h), p);
    }
    case ExprKind::ImageSample: return image_sample(h, e);
    case ExprKind::ImageLoad: return image_load(h, e);
    case ExprKind::ImageQuery: return image_query(h, e);
    case ExprKind::Unary: {
      const auto& un = e.as<expr::Unary>();
      const TypeInner& t = tin(un.expr);
      uint32_t a = expr(un.expr);
      switch (un.op) {
        case UnaryOp::Negate:
          // OpFNegate accepts scalars and vectors but not matrices, so the operation is applied to
          // each column. The 0 passed as second operand means there is none.
          if (t.kind == TypeKind::Matrix)
            return per_column(h, a, 0, [&](uint32_t ct, uint32_t x, uint32_t) { return op1(::spv::OpFNegate, ct, x); });
          return op1(t.scalar.kind == ScalarKind::Float ? ::spv::OpFNegate : ::spv::OpSNegate, ty(h), a);
        case UnaryOp::LogicalNot: return op1(::spv::OpLogicalNot, ty(h), a);
        case UnaryOp::BitwiseNot: return op1(::spv::OpNot, ty(h), a);
      }
      break;
    }
    case ExprKind::Binary: return binary(h, e);
    case ExprKind::Select: {
      const auto& sel = e.as<expr::Select>();
      uint32_t c = expr(sel.condition);
      const TypeInner& ct = tin(sel.condition);
      const TypeInner& vt = tin(sel.accept);
      // The SPIR-V form used here takes one boolean per component, so a scalar condition choosing
      // between two vec3 values is first widened to a vec3 of booleans.
      if (ct.kind == TypeKind::Scalar && vt.kind == TypeKind::Vector)
        c = splat(vector_type(Scalar::boolean(), vt.size), vt.size, c);
      return op3(::spv::OpSelect, ty(h), c, expr(sel.accept), expr(sel.reject));
    }
    case ExprKind::Derivative: {
      const auto& der = e.as<expr::Derivative>();
      using A = DerivativeAxis;
      using C = DerivativeControl;
      // Rows are the axis (X, Y, width) and columns the control (coarse, fine, none), matching ax
      // and ct below. A fine Y derivative is ops[1][1], OpDPdyFine.
      static const ::spv::Op ops[3][3] = {{::spv::OpDPdxCoarse, ::spv::OpDPdxFine, ::spv::OpDPdx},
                                          {::spv::OpDPdyCoarse, ::spv::OpDPdyFine, ::spv::OpDPdy},
                                          {::spv::OpFwidthCoarse, ::spv::OpFwidthFine, ::spv::OpFwidth}};
      // Only the coarse and fine opcodes need this capability; the plain ones in the last column
      // do not, so it is not requested for them.
      if (der.control != C::None) capability(::spv::CapabilityDerivativeControl);
      int ax = der.axis == A::X ? 0 : der.axis == A::Y ? 1 : 2;
      int ct = der.control == C::Coarse ? 0 : der.control == C::Fine ? 1 : 2;
      return op1(ops[ax][ct], ty(h), expr(der.expr));
    }
    case ExprKind::Relational: {
      const auto& rel = e.as<expr::Relational>();
      ::spv::Op op = rel.fun == RelationalFunction::All     ? ::spv::OpAll
                     : rel.fun == RelationalFunction::Any   ? ::spv::OpAny
                     : rel.fun == RelationalFunction::IsNan ? ::spv::OpIsNan
                                                            : ::spv::OpIsInf;
      return op1(op, ty(h), expr(rel.argument));
    }
    case ExprKind::Math: return math(h, e);
    case ExprKind::As: return convert(h, e);
    case ExprKind::CallResult:
    case ExprKind::AtomicResult:
    case ExprKind::WorkGroupUniformLoadResult: fail("a result expression is used before its statement");
    case ExprKind::ArrayLength: return array_length(e.as<expr::ArrayLength>().array);
    default: fail("this expression is not supported by the SPIR-V writer");
  }
  fail("unknown expression");
}

// Serves both Access (dynamic, index is an expression) and AccessIndex (index is a number). Bases
// that are pointers yield a pointer and emit no load; binding array elements are loaded at once;
// other bases are values and yield a value. The split uniform cases come first because their
// layout differs from what the source type says.
uint32_t Writer::access(ExprH h, const Expression& e, bool dynamic) {
  ExprH base_e = dynamic ? e.as<expr::Access>().base : e.as<expr::AccessIndex>().base;
  ExprH index_e = dynamic ? e.as<expr::Access>().index : ExprH{};
  uint32_t index_c = dynamic ? 0 : e.as<expr::AccessIndex>().index;
  const TypeInner& bt = tin(base_e);
  // Has to run before split_pointer below, as emitting the base may create the split entry that is
  // looked up.
  uint32_t base = expr(base_e);
  if (const auto* sp = split_pointer(base_e))
    return split_access(h, *sp, dynamic, dynamic ? bounded_index(base_e, index_e) : index_c);
  if (bt.kind == TypeKind::Pointer && bt.space == AddressSpace::Uniform && needs_split(bt.base)) {
    // Members after a split matrix move; a split matrix or an element of an array of them
    // becomes pending.
    const TypeInner& under = m_.types[bt.base].inner;
    if (under.kind == TypeKind::Struct) {
      // The returned id is not needed. The call stands before the lookup so that the member table
      // for this struct is in place, as at() throws when there is no entry.
      uniform_type_id(bt.base);
      uint32_t k = uniform_members_.at(bt.base.value)[index_c];
      const TypeInner& mt = m_.types[under.members[index_c].ty].inner;
      if (split_matrix(mt)) {
        // No access chain is emitted yet: the entry remembers the enclosing struct pointer and the
        // matrix's first member number k, and base itself is returned. The returned id therefore
        // points at the struct, and only code that consults the split entry may use it.
        fs_->split[h.index()] = {base, k, &mt, {}};
        return base;
      }
      // An ordinary member continues to the general pointer path below, with its number replaced
      // by its place in the uniform layout.
      index_c = k;
    } else if (under.kind == TypeKind::Array && split_matrix(m_.types[under.base].inner)) {
      const TypeInner& mt = m_.types[under.base].inner;
      uint32_t idx = dynamic ? bounded_index(base_e, index_e) : constant_u32(index_c);
      uint32_t r = id();
      const uint32_t pt = pointer_type(::spv::StorageClassUniform, column_struct(mt));
      Ins(::spv::OpAccessChain) << pt << r << base << idx >> out();
      // If bounded_index returned the source index unchanged, it keeps its own type, which may be
      // signed. A clamped or constant index is always u32.
      if (fs_->track_chains) chained(r, base, idx, dynamic && idx == expr(index_e) ? ty(index_e) : u32(), pt);
      // Each array element is a struct of columns, so r already points at the matrix's own struct
      // and its columns start at member 0.
      fs_->split[h.index()] = {r, 0, &mt, {}};
      return r;
    }
  }
  if (bt.kind == TypeKind::Pointer || bt.kind == TypeKind::ValuePointer) {
    uint32_t idx = dynamic ? bounded_index(base_e, index_e) : constant_u32(index_c);
    if (!dynamic && bt.kind == TypeKind::Pointer && o_.bounds_checks.buffer == BoundsCheckPolicy::Restrict) {
      // A constant index into a runtime-sized array is only known to fit at run time.
      const TypeInner& under = m_.types[bt.base].inner;
      if (under.kind == TypeKind::Array && under.array_size == ArraySizeKind::Dynamic) {
        // With 3 elements at run time, constant index 5 becomes min(5, 2) = 2. The new id differs
        // from that of the constant, which is why the constant_indices_ test further down compares
        // ids.
        uint32_t last = op2(::spv::OpISub, u32(), array_length(base_e), constant_u32(1));
        idx = ext(u32(), GLSLstd450UMin, {idx, last});
      }
    }
    uint32_t r = id();
    const uint32_t pt = pointer_ty(h);
    Ins(::spv::OpAccessChain) << pt << r << base << idx >> out();
    const bool member = bt.kind == TypeKind::Pointer && m_.types[bt.base].inner.kind == TypeKind::Struct;
    if (fs_->track_chains) {
      chained(r, base, idx, member ? 0 : dynamic && idx == expr(index_e) ? ty(index_e) : u32(), pt, index_c);
      // Recorded only if the constant reached the chain unclamped. The comparison depends on
      // constant_u32 returning the same id for the same value.
      if (!dynamic && idx == constant_u32(index_c)) constant_indices_.insert(idx);
    }
    return r;
  }
  if (bt.kind == TypeKind::BindingArray) {
    // The global stands for the array variable; its elements are loaded on use.
    uint32_t idx = dynamic ? expr(index_e) : constant_u32(index_c);
    const TypeInner& elem = m_.types[bt.base].inner;
    uint32_t et = type_id(bt.base);
    uint32_t p = id();
    Ins(::spv::OpAccessChain) << pointer_type(::spv::StorageClassUniformConstant, et) << p << base << idx >> out();
    if (dynamic && fs_->f->expressions[index_e].kind() != ExprKind::Literal) {
      (void)elem;
    }
    return op1(::spv::OpLoad, et, p);
  }
  // OpCompositeExtract takes literal indices only, so it serves constant accesses into values,
  // structs included. Dynamic ones go on to the cases below.
  if (!dynamic) return extract(ty(h), base, index_c);
  if (bt.kind == TypeKind::Vector) {
    uint32_t idx = bounded_index(base_e, index_e);
    return op2(::spv::OpVectorExtractDynamic, ty(h), base, idx);
  }
  // Arrays and matrices by value: through a temporary, as SPIR-V indexes them only in memory.
  uint32_t bty = ty(base_e);
  uint32_t tmp = id();
  count_variable(true);
  // The variable goes to fs_->vars and not to out(), because SPIR-V requires a function's
  // variables at the start of its first block, while this access may sit in any block. The store
  // stays in out(), where the value is available.
  Ins(::spv::OpVariable) << pointer_type(::spv::StorageClassFunction, bty) << tmp << ::spv::StorageClassFunction >>
      fs_->vars;
  Ins(::spv::OpStore) << tmp << base >> out();
  uint32_t idx = bounded_index(base_e, index_e);
  uint32_t p = id();
  Ins(::spv::OpAccessChain) << pointer_type(::spv::StorageClassFunction, ty(h)) << p << tmp << idx >> out();
  return op1(::spv::OpLoad, ty(h), p);
}

uint32_t Writer::binary(ExprH h, const Expression& e) {
  const auto& bx = e.as<expr::Binary>();
  const TypeInner& lt = tin(bx.left);
  const TypeInner& rt = tin(bx.right);
  uint32_t a = expr(bx.left), b = expr(bx.right);
  uint32_t t = ty(h);
  Scalar s = lt.scalar;
  bool fl = s.kind == ScalarKind::Float, si = s.kind == ScalarKind::Sint, bo = s.kind == ScalarKind::Bool;
  // Changes a or b in place and does nothing if the shapes already agree. The cases that need it
  // call it themselves, since matrix products and float vector scaling must see the operands
  // unwidened.
  auto both_vectors = [&]() {
    // WGSL mixes vectors with scalars in arithmetic; SPIR-V wants both sides alike.
    if (lt.kind == TypeKind::Vector && rt.kind == TypeKind::Scalar) b = splat(type_id(lt), lt.size, b);
    if (lt.kind == TypeKind::Scalar && rt.kind == TypeKind::Vector) a = splat(type_id(rt), rt.size, a);
  };
  using B = BinaryOp;
  switch (bx.op) {
    case B::Add:
    case B::Subtract: {
      ::spv::Op op = bx.op == B::Add ? (fl ? ::spv::OpFAdd : ::spv::OpIAdd) : (fl ? ::spv::OpFSub : ::spv::OpISub);
      // SPIR-V's add and subtract do not take matrices, so the columns of both sides are combined
      // pairwise.
      if (lt.kind == TypeKind::Matrix)
        return per_column(h, a, b, [&](uint32_t ct, uint32_t x, uint32_t y) { return op2(op, ct, x, y); });
      both_vectors();
      return op2(op, t, a, b);
    }
    case B::Multiply: {
      if (lt.kind == TypeKind::Matrix && rt.kind == TypeKind::Matrix) return op2(::spv::OpMatrixTimesMatrix, t, a, b);
      if (lt.kind == TypeKind::Matrix && rt.kind == TypeKind::Vector) return op2(::spv::OpMatrixTimesVector, t, a, b);
      if (lt.kind == TypeKind::Vector && rt.kind == TypeKind::Matrix) return op2(::spv::OpVectorTimesMatrix, t, a, b);
      // The order of these tests matters: matrix and vector partners are gone by now, so what is
      // left is a matrix with a scalar.
      if (lt.kind == TypeKind::Matrix) return op2(::spv::OpMatrixTimesScalar, t, a, b);
      // The operands are swapped because OpMatrixTimesScalar wants the matrix first. The scalar
      // times vector case below swaps for the same reason.
      if (rt.kind == TypeKind::Matrix) return op2(::spv::OpMatrixTimesScalar, t, b, a);
      if (fl && lt.kind == TypeKind::Vector && rt.kind == TypeKind::Scalar)
        return op2(::spv::OpVectorTimesScalar, t, a, b);
      if (fl && lt.kind == TypeKind::Scalar && rt.kind == TypeKind::Vector)
        return op2(::spv::OpVectorTimesScalar, t, b, a);
      // Integers have no vector-times-scalar opcode, so a scalar side is splatted and multiplied
      // per component.
      both_vectors();
      return op2(fl ? ::spv::OpFMul : ::spv::OpIMul, t, a, b);
    }
    case B::Divide:
    case B::Modulo: {
      both_vectors();
      // OpFRem takes the sign of the dividend: -5.5 % 2.0 gives -1.5. Float division needs no
      // replacement of the divisor.
      if (fl) return op2(bx.op == B::Divide ? ::spv::OpFDiv : ::spv::OpFRem, t, a, b);
      // Must follow both_vectors, since safe_divisor builds its constants in the shape of the
      // result and compares them with a and b directly.
      b = safe_divisor(h, a, b);
      if (bx.op == B::Divide) return op2(si ? ::spv::OpSDiv : ::spv::OpUDiv, t, a, b);
      return op2(si ? ::spv::OpSRem : ::spv::OpUMod, t, a, b);
    }
    case B::Equal:
    case B::NotEqual:
    case B::Less:
    case B::LessEqual:
    case B::Greater:
    case B::GreaterEqual: {
      both_vectors();
      ::spv::Op op;
      // The three tables are indexed by distance from Equal, so the six comparison operators must
      // stay contiguous in BinaryOp and in the order of the case labels. Less is 2 and picks the
      // third entry.
      int k = int(bx.op) - int(B::Equal);
      // With a NaN operand the ordered comparisons are false and the unordered not-equal is true,
      // so x != x holds for NaN.
      static const ::spv::Op fops[] = {::spv::OpFOrdEqual,       ::spv::OpFUnordNotEqual,
                                       ::spv::OpFOrdLessThan,    ::spv::OpFOrdLessThanEqual,
                                       ::spv::OpFOrdGreaterThan, ::spv::OpFOrdGreaterThanEqual};
      static const ::spv::Op sops[] = {::spv::OpIEqual,         ::spv::OpINotEqual,    ::spv::OpSLessThan,
                                       ::spv::OpSLessThanEqual, ::spv::OpSGreaterThan, ::spv::OpSGreaterThanEqual};
      static const ::spv::Op uops[] = {::spv::OpIEqual,         ::spv::OpINotEqual,    ::spv::OpULessThan,
                                       ::spv::OpULessThanEqual, ::spv::OpUGreaterThan, ::spv::OpUGreaterThanEqual};
      // Booleans are neither float nor integer to SPIR-V and have their own opcodes. Only equality
      // and inequality are told apart here.
      if (bo)
        op = bx.op == B::Equal ? ::spv::OpLogicalEqual : ::spv::OpLogicalNotEqual;
      else
        op = fl ? fops[k] : si ? sops[k] : uops[k];
      return op2(op, t, a, b);
    }
    case B::And: both_vectors(); return op2(bo ? ::spv::OpLogicalAnd : ::spv::OpBitwiseAnd, t, a, b);
    case B::InclusiveOr: both_vectors(); return op2(bo ? ::spv::OpLogicalOr : ::spv::OpBitwiseOr, t, a, b);
    case B::ExclusiveOr: both_vectors(); return op2(bo ? ::spv::OpLogicalNotEqual : ::spv::OpBitwiseXor, t, a, b);
    case B::LogicalAnd: return op2(::spv::OpLogicalAnd, t, a, b);
    case B::LogicalOr: return op2(::spv::OpLogicalOr, t, a, b);
    case B::ShiftLeft:
    case B::ShiftRight: {
      // The shift amount is taken modulo the bit width.
      uint32_t n = rt.kind == TypeKind::Vector ? rt.size : 0;
      // SPIR-V leaves shifts by the bit width or more undefined. For a 32-bit left operand the
      // mask is 31, so a shift by 33 becomes a shift by 1. The width is that of the left side, but
      // the mask has the type of the right.
      uint32_t mask = constant_splat(rt.scalar, n, double(lt.scalar.width * 8 - 1));
      b = op2(::spv::OpBitwiseAnd, type_of(res(bx.right)), b, mask);
      if (bx.op == B::ShiftLeft) return op2(::spv::OpShiftLeftLogical, t, a, b);
      return op2(si ? ::spv::OpShiftRightArithmetic : ::spv::OpShiftRightLogical, t, a, b);
    }
  }
  fail("unknown binary operator");
}

// Returns a divisor that avoids the two integer cases SPIR-V leaves undefined, putting 1 in place
// of b. So x / 0 gives x and x % 0 gives 0. The choice is made per component, leaving the other
// lanes of a vector alone.
uint32_t Writer::safe_divisor(ExprH h, uint32_t a, uint32_t b) {
  const TypeInner& t = tin(h);
  uint32_t n = t.kind == TypeKind::Vector ? t.size : 0;
  uint32_t bt = vector_type(Scalar::boolean(), n);
  uint32_t zero = constant_splat(t.scalar, n, 0), one = constant_splat(t.scalar, n, 1);
  uint32_t bad = op2(::spv::OpIEqual, bt, b, zero);
  if (t.scalar.kind == ScalarKind::Sint) {
    // The lowest value divided by -1 does not fit its type. Dividing by 1 instead gives
    // -2147483648 / -1 = -2147483648, with remainder 0. Both minimums are powers of two, so
    // passing them as double loses nothing.
    uint32_t minv = t.scalar.width == 8 ? constant_splat(t.scalar, n, double(INT64_MIN))
                                        : constant_splat(t.scalar, n, double(INT32_MIN));
    uint32_t m1 = constant_splat(t.scalar, n, -1);
    uint32_t ov = op2(::spv::OpLogicalAnd, bt, op2(::spv::OpIEqual, bt, a, minv), op2(::spv::OpIEqual, bt, b, m1));
    bad = op2(::spv::OpLogicalOr, bt, bad, ov);
  }
  return op3(::spv::OpSelect, type_id(t), bad, one, b);
}

// Without cx.convert the bits are reinterpreted; with it the value is converted. The tests are
// ordered so that each may rely on the earlier ones: once matrices, booleans and float sources are
// dealt with, the source must be an integer.
uint32_t Writer::convert(ExprH h, const Expression& e) {
  const auto& cx = e.as<expr::As>();
  const TypeInner& from = tin(cx.expr);
  uint32_t a = expr(cx.expr);
  uint32_t t = ty(h);
  Scalar fs = from.scalar, ts = cx.scalar;
  if (!cx.convert) return fs == ts ? a : op1(::spv::OpBitcast, t, a);
  if (fs == ts) return a;
  uint32_t n = from.kind == TypeKind::Vector ? from.size : 0;
  if (from.kind == TypeKind::Matrix) {
    return per_column(h, a, 0, [&](uint32_t ct, uint32_t x, uint32_t) { return op1(::spv::OpFConvert, ct, x); });
  }
  if (fs.kind == ScalarKind::Bool) {
    // SPIR-V booleans have no numeric form that could be converted, so the result is chosen
    // between the constants 1 and 0.
    return op3(::spv::OpSelect, t, a, constant_splat(ts, n, 1), constant_splat(ts, n, 0));
  }
  if (ts.kind == ScalarKind::Bool) {
    uint32_t zero = constant_splat(fs, n, 0);
    // Any nonzero value is true. The unordered comparison also makes NaN true, while -0.0 equals 0
    // and gives false.
    return op2(fs.kind == ScalarKind::Float ? ::spv::OpFUnordNotEqual : ::spv::OpINotEqual, t, a, zero);
  }
  if (fs.kind == ScalarKind::Float && ts.kind == ScalarKind::Float) return op1(::spv::OpFConvert, t, a);
  if (fs.kind == ScalarKind::Float) {
    // Float to integer saturates.
    double lo, hi;
    if (ts.kind == ScalarKind::Sint) {
      lo = ts.width == 8 ? -9223372036854775808.0 : -2147483648.0;
      // For f32, 2147483520 is 2^31 - 128: neighbouring floats are 128 apart just below 2^31, so
      // 2147483647 itself cannot be represented and would round up to 2^31, out of range. The
      // 64-bit bound is 2^63 - 2^39 by the same rule.
      hi = ts.width == 8 ? 9223371487098961920.0 : 2147483520.0;
    } else {
      lo = 0;
      // The unsigned bounds are 2^32 - 256 and 2^64 - 2^40, the last f32 values below the limit.
      // Negative input is raised to lo, so -3.7 converts to 0.
      hi = ts.width == 8 ? 18446742974197923840.0 : 4294967040.0;
    }
    // hi is the largest float the integer type holds: WGSL gives it for anything above, and a
    // conversion out of range is undefined in SPIR-V. NClamp takes a NaN to lo.
    uint32_t c = ext(type_id(from), GLSLstd450NClamp, {a, constant_splat(fs, n, lo), constant_splat(fs, n, hi)});
    return op1(ts.kind == ScalarKind::Sint ? ::spv::OpConvertFToS : ::spv::OpConvertFToU, t, c);
  }
  if (ts.kind == ScalarKind::Float)
    return op1(fs.kind == ScalarKind::Sint ? ::spv::OpConvertSToF : ::spv::OpConvertUToF, t, a);
  // Same width but different signedness: the bits stay as they are, so the i32 value -1 becomes
  // 4294967295.
  if (fs.width == ts.width) return op1(::spv::OpBitcast, t, a);
  return op1(ts.kind == ScalarKind::Sint ? ::spv::OpSConvert : ::spv::OpUConvert, t, a);
}

// Emits all the arguments first and then picks the instruction from the scalar kind of the first
// one. Absent arguments are 0, which is not a valid id, so a case must use only those its function
// takes.
uint32_t Writer::math(ExprH h, const Expression& e) {
  const auto& mx = e.as<expr::Math>();
  using M = MathFunction;
  const TypeInner& at = tin(mx.arg);
  uint32_t t = ty(h);
  Scalar s = at.scalar;
  uint32_t n = at.kind == TypeKind::Vector ? at.size : 0;
  bool fl = s.kind == ScalarKind::Float, si = s.kind == ScalarKind::Sint;
  uint32_t a = expr(mx.arg);
  uint32_t b = mx.arg1 ? expr(mx.arg1) : 0, c = mx.arg2 ? expr(mx.arg2) : 0, d = mx.arg3 ? expr(mx.arg3) : 0;
  auto g = [&](uint32_t inst, std::vector<uint32_t> args) { return ext(t, inst, std::move(args)); };
  auto widen = [&](uint32_t x, ExprH xh) {
    // A scalar argument next to vectors is splatted.
    if (n && tin(xh).kind == TypeKind::Scalar) return splat(type_id(at), n, x);
    return x;
  };
  switch (mx.fun) {
    case M::Abs:
      // An unsigned value is its own absolute value, so the argument's id is returned and no
      // instruction is emitted.
      if (s.kind == ScalarKind::Uint) return a;
      return g(fl ? GLSLstd450FAbs : GLSLstd450SAbs, {a});
    case M::Min: return g(fl ? GLSLstd450FMin : si ? GLSLstd450SMin : GLSLstd450UMin, {a, b});
    case M::Max: return g(fl ? GLSLstd450FMax : si ? GLSLstd450SMax : GLSLstd450UMax, {a, b});
    case M::Clamp: return g(fl ? GLSLstd450FClamp : si ? GLSLstd450SClamp : GLSLstd450UClamp, {a, b, c});
    case M::Saturate: return g(GLSLstd450FClamp, {a, constant_splat(s, n, 0), constant_splat(s, n, 1)});
    case M::Cos: return g(GLSLstd450Cos, {a});
    case M::Cosh: return g(GLSLstd450Cosh, {a});
    case M::Sin: return g(GLSLstd450Sin, {a});
    case M::Sinh: return g(GLSLstd450Sinh, {a});
    case M::Tan: return g(GLSLstd450Tan, {a});
    case M::Tanh: return g(GLSLstd450Tanh, {a});
    case M::Acos: return g(GLSLstd450Acos, {a});
    case M::Asin: return g(GLSLstd450Asin, {a});
    case M::Atan: return g(GLSLstd450Atan, {a});
    case M::Atan2: return g(GLSLstd450Atan2, {a, b});
    case M::Asinh: return g(GLSLstd450Asinh, {a});
    case M::Acosh: return g(GLSLstd450Acosh, {a});
    case M::Atanh: return g(GLSLstd450Atanh, {a});
    case M::Radians: return g(GLSLstd450Radians, {a});
    case M::Degrees: return g(GLSLstd450Degrees, {a});
    case M::Ceil: return g(GLSLstd450Ceil, {a});
    case M::Floor: return g(GLSLstd450Floor, {a});
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. GLSL's plain Round leaves that
    // choice to the implementation.
    case M::Round: return g(GLSLstd450RoundEven, {a});
    case M::Fract: {
      // x - floor(x), as WGSL defines it.
      uint32_t fl2 = g(GLSLstd450Floor, {a});
      return op2(::spv::OpFSub, t, a, fl2);
    }
    case M::Trunc: return g(GLSLstd450Trunc, {a});
    // The struct forms of modf and frexp return both parts as one value, so t is a struct type.
    // The plain forms would write the second part through a pointer.
    case M::Modf: return g(GLSLstd450ModfStruct, {a});
    case M::Frexp: return g(GLSLstd450FrexpStruct, {a});
    case M::Ldexp: return g(GLSLstd450Ldexp, {a, b});
    case M::Exp: return g(GLSLstd450Exp, {a});
    case M::Exp2: return g(GLSLstd450Exp2, {a});
    case M::Log: return g(GLSLstd450Log, {a});
    case M::Log2: return g(GLSLstd450Log2, {a});
    case M::Pow: return g(GLSLstd450Pow, {a, b});
    case M::Dot:
      if (fl) return op2(::spv::OpDot, t, a, b);
      {
        // OpDot is for floats only, so integers are multiplied per component and the lanes added:
        // (1, 2, 3) and (4, 5, 6) give 4 + 10 + 18 = 32.
        uint32_t prod = op2(::spv::OpIMul, type_id(at), a, b);
        uint32_t sum = extract(t, prod, 0);
        for (uint32_t k = 1; k < at.size; ++k) sum = op2(::spv::OpIAdd, t, sum, extract(t, prod, k));
        return sum;
      }
    case M::Dot4I8Packed:
    case M::Dot4U8Packed: {
      bool sg = mx.fun == M::Dot4I8Packed;
      uint32_t st = sg ? i32() : u32();
      // The bit field instructions need the base to have the result's type, so the packed u32
      // words are reread as i32 before signed bytes are taken.
      uint32_t x = sg ? op1(::spv::OpBitcast, i32(), a) : a, y = sg ? op1(::spv::OpBitcast, i32(), b) : b;
      uint32_t sum = 0;
      for (uint32_t k = 0; k < 4; ++k) {
        ::spv::Op ex = sg ? ::spv::OpBitFieldSExtract : ::spv::OpBitFieldUExtract;
        // Byte k starts at bit 8k. The signed extract extends the sign, so a byte 0xFF counts as
        // -1, whereas the unsigned one gives 255.
        uint32_t xa = op3(ex, st, x, constant_u32(k * 8), constant_u32(8));
        uint32_t ya = op3(ex, st, y, constant_u32(k * 8), constant_u32(8));
        uint32_t p = op2(::spv::OpIMul, st, xa, ya);
        // Here sum is an id, not a number: 0 marks that there is no partial sum yet, so the first
        // product is taken as it is.
        sum = sum ? op2(::spv::OpIAdd, st, sum, p) : p;
      }
      return sum;
    }
    case M::Cross: return g(GLSLstd450Cross, {a, b});
    case M::Distance: return g(GLSLstd450Distance, {a, b});
    case M::Length: return g(GLSLstd450Length, {a});
    case M::Normalize: return g(GLSLstd450Normalize, {a});
    case M::FaceForward: return g(GLSLstd450FaceForward, {a, b, c});
    case M::Reflect: return g(GLSLstd450Reflect, {a, b});
    case M::Refract: return g(GLSLstd450Refract, {a, b, c});
    case M::Sign: return g(fl ? GLSLstd450FSign : GLSLstd450SSign, {a});
    case M::Fma: return g(GLSLstd450Fma, {a, b, c});
    // mix(vec3, vec3, f32) has n = 3, so the single blend factor is splatted to the three
    // components FMix expects.
    case M::Mix: return g(GLSLstd450FMix, {a, b, widen(c, mx.arg2)});
    case M::Step: return g(GLSLstd450Step, {widen(a, mx.arg), b});
    case M::SmoothStep: return g(GLSLstd450SmoothStep, {a, b, c});
    case M::Sqrt: return g(GLSLstd450Sqrt, {a});
    case M::InverseSqrt: return g(GLSLstd450InverseSqrt, {a});
    case M::Transpose: return op1(::spv::OpTranspose, t, a);
    case M::Determinant: return g(GLSLstd450Determinant, {a});
    case M::QuantizeToF16: return op1(::spv::OpQuantizeToF16, t, a);
    case M::CountTrailingZeros: {
      uint32_t ut = vector_type(Scalar::u32(), n);
      uint32_t x = si ? op1(::spv::OpBitcast, ut, a) : a;
      // FindILsb gives -1 for zero, which as unsigned is 4294967295, and the minimum below turns
      // it into 32. An input of 8 gives 3 and is unaffected. The work is done in u32 because a
      // signed minimum would keep the -1.
      uint32_t lsb = ext(ut, GLSLstd450FindILsb, {x});
      uint32_t r = ext(ut, GLSLstd450UMin, {lsb, constant_splat(Scalar::u32(), n, 32)});
      return si ? op1(::spv::OpBitcast, t, r) : r;
    }
    case M::CountLeadingZeros: {
      // 31 - msb, where the msb of zero is -1.
      uint32_t it = vector_type(Scalar::i32(), n);
      uint32_t ut = vector_type(Scalar::u32(), n);
      uint32_t x = si ? op1(::spv::OpBitcast, ut, a) : a;
      uint32_t msb = ext(it, GLSLstd450FindUMsb, {x});
      // For 16 the highest bit is 4 and the result 27. For zero it is 31 - (-1) = 32, with no
      // special case, which is why msb is kept signed.
      uint32_t r = op2(::spv::OpISub, it, constant_splat(Scalar::i32(), n, 31), msb);
      return si ? r : op1(::spv::OpBitcast, t, r);
    }
    case M::CountOneBits: return op1(::spv::OpBitCount, t, a);
    case M::ReverseBits: return op1(::spv::OpBitReverse, t, a);
    case M::ExtractBits:
    case M::InsertBits: {
      // Offset and count are clamped to the bit width, as WGSL asks.
      bool ins = mx.fun == M::InsertBits;
      // The two functions place these arguments differently: extraction has offset and count
      // second and third, while insertion has the new bits second and so moves both one place on.
      uint32_t off = ins ? c : b, cnt = ins ? d : c;
      uint32_t w = constant_u32(s.width * 8);
      uint32_t o = ext(u32(), GLSLstd450UMin, {off, w});
      // The offset is limited first so that this subtraction cannot wrap. Offset 28 with count 8
      // leaves room for 4 bits, so k = 4; offset 40 becomes 32, room is 0 and the field is empty.
      uint32_t room = op2(::spv::OpISub, u32(), w, o);
      uint32_t k = ext(u32(), GLSLstd450UMin, {cnt, room});
      if (ins) return bitfield_insert(t, a, b, o, k);
      return op3(si ? ::spv::OpBitFieldSExtract : ::spv::OpBitFieldUExtract, t, a, o, k);
    }
    // The -1 that FindILsb gives for zero is the wanted answer here, so it is not limited as in
    // CountTrailingZeros.
    case M::FirstTrailingBit: return ext(t, GLSLstd450FindILsb, {a});
    // The signed form looks for the highest bit that differs from the sign bit, so both 0 and -1
    // give -1.
    case M::FirstLeadingBit: return ext(t, si ? GLSLstd450FindSMsb : GLSLstd450FindUMsb, {a});
    case M::Pack4x8snorm:
    case M::Pack4x8unorm:
    case M::Pack2x16snorm:
    case M::Pack2x16unorm: {
      // floor(0.5 + scale * clamp(e, lo, 1)) written out: GLSL's Pack* round halves as the
      // driver likes, and the fold rounds them up. Each step is kept exact in f32 (no fused
      // multiply-add), as the fold computes it.
      const bool sn = mx.fun == M::Pack4x8snorm || mx.fun == M::Pack2x16snorm;
      const bool wide = mx.fun == M::Pack2x16snorm || mx.fun == M::Pack2x16unorm;
      const uint32_t k = wide ? 2 : 4, width = 32 / k;
      const double scale = wide ? (sn ? 32767 : 65535) : (sn ? 127 : 255);
      const Scalar f = Scalar::f32();
      const uint32_t ft = vector_type(f, k);
      // Clamping before scaling keeps each lane inside its field. For unorm 4x8, 0.5 becomes
      // 127.5, then 128.0 after the half is added, and floor gives 128.
      uint32_t v = ext(ft, GLSLstd450FClamp, {a, constant_splat(f, k, sn ? -1 : 0), constant_splat(f, k, 1)});
      v = op2(::spv::OpFMul, ft, v, constant_splat(f, k, scale));
      decorate(v, ::spv::DecorationNoContraction);
      v = op2(::spv::OpFAdd, ft, v, constant_splat(f, k, 0.5));
      decorate(v, ::spv::DecorationNoContraction);
      v = ext(ft, GLSLstd450Floor, {v});
      const uint32_t ut = vector_type(Scalar::u32(), k);
      // Signed lanes pass through i32, since converting a negative float straight to unsigned is
      // undefined. The bitcast leaves sign bits above the field, but the insert below takes only
      // the low width bits: -127 is stored as 0x81.
      v = sn ? op1(::spv::OpBitcast, ut, op1(::spv::OpConvertFToS, vector_type(Scalar::i32(), k), v))
             : op1(::spv::OpConvertFToU, ut, v);
      uint32_t r = constant_u32(0);
      for (uint32_t i = 0; i < k; ++i)
        r = bitfield_insert(u32(), r, extract(u32(), v, i), constant_u32(i * width), constant_u32(width));
      return r;
    }
    case M::Pack2x16float: return g(GLSLstd450PackHalf2x16, {a});
    case M::Pack4xI8:
    case M::Pack4xU8:
    case M::Pack4xI8Clamp:
    case M::Pack4xU8Clamp: {
      bool sg = mx.fun == M::Pack4xI8 || mx.fun == M::Pack4xI8Clamp;
      uint32_t v = a;
      uint32_t vt = type_id(at);
      // The clamping variants limit each lane before packing, so 300 is stored as 127. Without it
      // just the low 8 bits survive, and 300 becomes 44.
      if (mx.fun == M::Pack4xI8Clamp)
        v = ext(vt, GLSLstd450SClamp, {v, constant_splat(s, 4, -128), constant_splat(s, 4, 127)});
      // Only an upper limit is needed, as unsigned lanes cannot be below 0.
      if (mx.fun == M::Pack4xU8Clamp) v = ext(vt, GLSLstd450UMin, {v, constant_splat(s, 4, 255)});
      if (sg) v = op1(::spv::OpBitcast, vector_type(Scalar::u32(), 4), v);
      uint32_t r = constant_u32(0);
      // Lane k goes to bits 8k to 8k + 7, so the first component ends up in the lowest byte. The
      // Unpack4x cases below read the bytes in the same order.
      for (uint32_t k = 0; k < 4; ++k)
        r = bitfield_insert(u32(), r, extract(u32(), v, k), constant_u32(k * 8), constant_u32(8));
      return r;
    }
    case M::Unpack4x8snorm: return g(GLSLstd450UnpackSnorm4x8, {a});
    case M::Unpack4x8unorm: return g(GLSLstd450UnpackUnorm4x8, {a});
    case M::Unpack2x16snorm: return g(GLSLstd450UnpackSnorm2x16, {a});
    case M::Unpack2x16unorm: return g(GLSLstd450UnpackUnorm2x16, {a});
    case M::Unpack2x16float: return g(GLSLstd450UnpackHalf2x16, {a});
    case M::Unpack4xI8:
    case M::Unpack4xU8: {
      bool sg = mx.fun == M::Unpack4xI8;
      uint32_t st = sg ? i32() : u32();
      // As for the packed dot product, the word must already be i32 for the signed extract, which
      // then extends each byte's sign.
      uint32_t x = sg ? op1(::spv::OpBitcast, i32(), a) : a;
      std::vector<uint32_t> parts;
      for (uint32_t k = 0; k < 4; ++k)
        parts.push_back(op3(sg ? ::spv::OpBitFieldSExtract : ::spv::OpBitFieldUExtract, st, x, constant_u32(k * 8),
                            constant_u32(8)));
      return composite(t, parts);
    }
    case M::Count: break;
  }
  fail("unknown built-in function");
}

// Replaces cnt bits of base, from bit off upward, with the low cnt bits of insert; a count of 0
// returns base unchanged. off + cnt must not exceed the bit width, or the result is undefined.
// InsertBits clamps both beforehand, and the packing loops pass constants that fill exactly 32
// bits.
uint32_t Writer::bitfield_insert(uint32_t t, uint32_t base, uint32_t insert, uint32_t off, uint32_t cnt) {
  uint32_t r = id();
  Ins(::spv::OpBitFieldInsert) << t << r << base << insert << off << cnt >> out();
  return r;
}

}  // namespace shader::back::spv::detail
