// Lowering: runtime expressions (identifiers, operators, member and index access, loads).
#include "shader/wgsl/lower_internal.hpp"
#include "shader/wgsl/operators.hpp"

#include <cstring>

namespace shader::wgsl::detail {

// Lowers WGSL runtime expressions to IR expressions while folding whatever has a known value.
// Results travel as operands that hold a constant value, an expression handle, or both; a
// reference operand has the pointee's type while its IR expression is a pointer, and load turns it
// into a value. Dispatch goes through expr, which counts depth, to a handler for each syntax kind,
// and as_expr gives a constant its handle only once the IR needs one. Operators first unify
// abstract scalars, then check the operands, and only then fold or append. Long operator chains
// share one stack, chain_, on which nested chains pile up.
Operand Lowerer::constant_operand(Value v, Span sp) {
  Operand o;
  o.is_const = true;
  o.val = std::move(v);
  o.span = sp;
  return o;
}

Operand Lowerer::runtime(ExprH h, TypeH ty, Span sp) {
  Operand o;
  o.h = h;
  o.ty = ty;
  o.span = sp;
  return o;
}

Local* Lowerer::find_local(FnCtx* fx, std::string_view n) { return fx ? fx->innermost_local(n) : nullptr; }

// A constant's operand with its value's kind and type only; the value stays kept.
static Operand kept_operand(const Value& v, Span sp) {
  Operand o;
  o.is_const = true;
  o.val.k = v.k;
  o.val.ty = v.ty;
  o.span = sp;
  return o;
}

// Names resolve to function locals before module declarations. With keep set, a constant comes
// back with its kind and type but without its items, and keep says where the value lives; a caller
// that needs the value must fetch it through kept().
Operand Lowerer::ident_expr(const ast::Expr& e, FnCtx* fx, KeptConst* keep) {
  // Constant expressions inside a function see its local constants.
  if (!fx && local_consts_) {
    if (Local* l = find_local(local_consts_, e.name)) {
      if (l->k != Local::K::Const) fail("'" + std::string(e.name) + "' is not a constant", e.span, "not constant");
      // Slots are stored one-based so that zero can mean "no local": the constant in locals[0] is
      // recorded as 1.
      if (keep) {
        *keep = KeptConst{0, uint32_t(l - local_consts_->locals.data()) + 1, local_consts_};
        return kept_operand(l->value, e.span);
      }
      return constant_operand(l->value, e.span);
    }
  }
  if (Local* l = find_local(fx, e.name)) {
    // A continue that skips the declaration would leave it unset in continuing.
    size_t at = size_t(l - fx->locals.data());
    // The range covers the slots declared in the loop body, so a local declared outside the loop,
    // or in the continuing block itself, is not refused here.
    if (l->after_continue && at >= fx->cont_body_start && at < fx->cont_body_end)
      fail("'" + std::string(e.name) + "' is declared after a continue of its loop and cannot be used in continuing",
           e.span, "used here");
    switch (l->k) {
      case Local::K::Const: {
        if (keep) *keep = KeptConst{0, uint32_t(at) + 1, fx};
        Operand o = keep ? kept_operand(l->value, e.span) : constant_operand(l->value, e.span);
        // Only arrays carry their slot along: as_expr uses it to find the local again and share
        // one module constant between uses. The number is one-based, and zero means no slot.
        if (o.val.ty.kind == TypeKind::Array) o.local_const = uint32_t(l - fx->locals.data()) + 1;
        return o;
      }
      case Local::K::Var: {
        expr::LocalVariable x;
        x.local = l->var;
        ExprH h = append_expr(fx, x, e.span, pointer_type(l->ty, AddressSpace::Function, 0));
        // The expression has pointer type but the operand gets the variable's own type. is_ref
        // records the difference, so an assignment can use the handle as a pointer and a read must
        // pass through load.
        Operand o = runtime(h, l->ty, e.span);
        o.is_ref = true;
        o.space = AddressSpace::Function;
        o.access = StorageAccess::LoadStore;
        return o;
      }
      case Local::K::Arg: {
        expr::FunctionArgument x;
        // For an argument, the local's expr field holds the argument's position and not an
        // expression handle, so it must not be used as an operand.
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
      // Module-scope names may be used ahead of their declaration in WGSL, so the constant is
      // lowered on demand before its handle is read from states_.
      lower_const(di);
      uint32_t idx = states_[di].handle;
      if (fx && const_handles_[idx]) {
        // Concrete constants are referenced by handle inside functions.
        expr::Constant x;
        x.constant = const_handles_[idx];
        TypeH ty = m_.constants[x.constant].ty;
        if (keep) *keep = KeptConst{idx + 1, 0, nullptr};
        Operand o = keep ? kept_operand(const_values_[idx], e.span) : constant_operand(const_values_[idx], e.span);
        // This operand is constant and has a handle too. Folding still reads the value, as_expr
        // returns the handle without building the value again, and unify_scalar leaves the operand
        // alone.
        o.h = append_expr(fx, x, e.span, ty);
        o.ty = ty;
        return o;
      }
      if (keep) *keep = KeptConst{idx + 1, 0, nullptr};
      Operand o = keep ? kept_operand(const_values_[idx], e.span) : constant_operand(const_values_[idx], e.span);
      if (o.val.ty.kind == TypeKind::Array) o.abstract_const = idx + 1;
      return o;
    }
    case DKind::Override: {
      lower_override(di);
      // Overrides have no value yet at translation time, so outside a function they are accepted
      // only while an override expression is being lowered.
      if (!fx && !override_expr_) fail("overrides cannot be used in constant expressions here", e.span, "override");
      expr::Override x;
      x.override_ = Handle<Override>{states_[di].handle};
      TypeH ty = m_.overrides[x.override_].ty;
      return runtime(append_expr(fx, x, e.span, ty), ty, e.span);
    }
    case DKind::Var: {
      lower_global(di);
      if (!fx) fail("a variable cannot be used in a constant expression", e.span, "variable");
      Handle<GlobalVariable> gh{states_[di].handle};
      const GlobalVariable& gv = m_.global_variables[gh];
      expr::GlobalVariable x;
      x.global = gh;
      // Textures and samplers live in the handle address space and are used directly: the result
      // is no reference, so load passes it through unchanged.
      if (gv.space == AddressSpace::Handle) return runtime(append_expr(fx, x, e.span, gv.ty), gv.ty, e.span);
      uint8_t acc = gv.space == AddressSpace::Storage ? gv.access
                    : gv.space == AddressSpace::Uniform || gv.space == AddressSpace::PushConstant
                        ? uint8_t(StorageAccess::Load)
                        : uint8_t(StorageAccess::LoadStore);
      // The pointer type takes the access as declared, whereas the operand gets the effective one
      // computed above, where uniform and push constant data can only be loaded.
      ExprH h = append_expr(fx, x, e.span, pointer_type(gv.ty, gv.space, gv.access));
      Operand o = runtime(h, gv.ty, e.span);
      o.is_ref = true;
      o.space = gv.space;
      o.access = acc;
      return o;
    }
    default: fail("'" + std::string(e.name) + "' is not a value", e.span, "here");
  }
}

// Applies the load rule: a reference becomes a value, and anything else passes through, so callers
// may use it on every operand. A constant reference just drops its flag, since its value is
// already at hand.
Operand Lowerer::load(Operand o, FnCtx* fx) {
  if (!o.is_ref) return o;
  if (o.is_const) {
    o.is_ref = false;
    return o;
  }
  const TypeInner& ti = inner(o.ty);
  if (ti.kind == TypeKind::Atomic) fail("atomic values must be accessed with atomic built-ins", o.span, "here");
  // Only its elements are values: the whole has no constructible type to be loaded as.
  if (ti.kind == TypeKind::Array && ti.array_size == ArraySizeKind::Pending)
    fail("the value of the type " + type_name(o.ty) +
             ", an array sized by an override, cannot be loaded: the type is not constructible",
         o.span, "not constructible");
  expr::Load x;
  x.pointer = o.h;
  ExprH h = append_expr(fx, x, o.span, o.ty);
  return runtime(h, o.ty, o.span);
}

// Gives an operand an expression handle and writes the handle and type back into it, so a second
// call on the same operand appends nothing. Callers that read o.ty of a constant must call this
// first, because a constant operand may carry only the type inside its value.
ExprH Lowerer::as_expr(Operand& o, FnCtx* fx) {
  if (o.is_const) {
    if (o.h) return o.h;
    // A function's constant array becomes one module constant that its uses share.
    if (o.local_const && fx && o.local_const <= fx->locals.size() &&
        o.val.ty == fx->locals[o.local_const - 1].value.ty) {
      // Getting here requires the value to have kept the type of its declaration. If unification
      // has converted it, say from abstract integers to f32, the shared constant would have the
      // wrong element type, and the value is materialized on its own instead.
      concretize(o.val, o.span);
      Local& l = fx->locals[o.local_const - 1];
      if (!l.hoisted) {
        Value c = o.val;
        const TypeH ty = handle_of(c.ty);
        const ExprH init = materialize_global(c);
        // The handle is remembered in the local, so a constant array indexed in ten places yields
        // one module constant and ten small references to it.
        l.hoisted = m_.constants.append(Constant{std::nullopt, ty, init}, o.span);
      }
      const TypeH ty = m_.constants[l.hoisted].ty;
      o.h = append_expr(fx, expr::Constant{l.hoisted}, o.span, ty);
      o.ty = ty;
      return o.h;
    }
    // Each use of an abstract array would otherwise build all its elements again.
    if (o.abstract_const && declared_consts_[o.abstract_const - 1] &&
        o.val.ty == const_values_[o.abstract_const - 1].ty) {
      const Handle<Constant> ch = declared_consts_[o.abstract_const - 1];
      const TypeH ty = m_.constants[ch].ty;
      concretize(o.val, o.span);
      // The declared constant can be shared only if this use settles on the same concrete type;
      // otherwise control falls through to the general path, which builds the value for this use.
      if (handle_of(o.val.ty) == ty) {
        o.h = append_expr(fx, expr::Constant{ch}, o.span, ty);
        o.ty = ty;
        return o.h;
      }
    }
    concretize(o.val, o.span);
    o.h = materialize(o.val, fx, o.span);
    o.ty = handle_of(o.val.ty);
    return o.h;
  }
  return o.h;
}

// Converts an unnamed abstract constant to the type its partner calls for and otherwise leaves it
// untouched. In 1 + 2.5f the 1 becomes an f32. In 2.5 + 1i nothing changes, and the mismatch is
// left for the operand check to report.
void Lowerer::unify_scalar(Operand& o, Scalar to) {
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

// Picks the common scalar: the first concrete one wins, then abstract float if there is one, then
// abstract integer. So (1, 2.5) unify as abstract floats, while (1, 2.5, x) with an f32 x unify as
// f32. Two different concrete types are not reconciled here.
void Lowerer::unify(Operand* const* ops, size_t n) {
  std::optional<Scalar> concrete;
  bool any_float = false;
  for (size_t i = 0; i < n; ++i) {
    Scalar s = op_scalar(*ops[i]);
    if (!s.is_abstract()) {
      if (!concrete) concrete = s;
    } else if (s.kind == ScalarKind::AbstractFloat)
      any_float = true;
  }
  Scalar target = concrete ? *concrete : any_float ? Scalar::abstract_float() : Scalar::abstract_int();
  for (size_t i = 0; i < n; ++i) unify_scalar(*ops[i], target);
}

Operand Lowerer::splat_runtime(Operand o, uint8_t n, FnCtx* fx) {
  // Must precede the use of o.ty below, because as_expr is what fills in the type of a constant
  // operand.
  ExprH v = as_expr(o, fx);
  expr::Splat x;
  x.size = n;
  x.value = v;
  TypeH ty = vector_type(n, leaf_scalar(o.ty));
  return runtime(append_expr(fx, x, o.span, ty), ty, o.span);
}

Operand Lowerer::splat_operand(Operand o, uint8_t n, FnCtx* fx) {
  if (o.is_const) {
    Value v = o.val;
    // The scalar is made concrete before it is repeated, so the resulting vector has a type the IR
    // can express.
    concretize(v);
    return constant_operand(splat_value(v, n), o.span);
  }
  return splat_runtime(o, n, fx);
}

BinaryOp Lowerer::ir_binary(Op op) {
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

Operand Lowerer::binary_expr(const ast::Expr& e, FnCtx* fx) {
  // Tells whether the left operand belongs to the same chain. Inside a function a left && or ||
  // ends the chain, because it needs short_circuit and cannot be lowered as a plain operator.
  auto links = [&](const ast::Expr& x) {
    const ast::Expr& left = ex(x.a);
    return left.kind == EKind::Binary && !(fx && (left.op == Op::LogicalAnd || left.op == Op::LogicalOr));
  };
  if (!links(e)) {
    Operand a = load(expr(e.a, fx), fx);
    Operand b = load(expr(e.b, fx), fx);
    return binary_values(e, std::move(a), std::move(b), fx);
  }
  // A left-leaning chain (a + b + c ...) is one level of nesting however long it is: it is
  // lowered from its innermost left operand outwards, not by recursion.
  const size_t base = chain_.size();
  for (const ast::Expr* x = &e;; x = &ex(x->a)) {
    chain_.push_back(x);
    if (!links(*x)) break;
  }
  Operand a = load(expr(chain_.back()->a, fx), fx);
  // Links were pushed from the outside in, so walking backwards evaluates from the inside out: for
  // a - b - c the stack holds (a - b) - c, then a - b, and a - b is computed first.
  for (size_t i = chain_.size(); i-- > base;) {
    const ast::Expr& link = *chain_[i];
    Operand b = load(expr(link.b, fx), fx);
    a = binary_values(link, std::move(a), std::move(b), fx);
  }
  chain_.resize(base);
  return a;
}

void Lowerer::check_binary_operands(Op op, const Operand& a, const Operand& b, Span sp) {
  const VType at = op_vtype(a), bt = op_vtype(b);
  if (const char* rule = binary_operator_refusal(op, at, bt))
    fail(std::string("operator ") + operator_spelling(op) + " " + rule + ", not " +
             (at == bt ? vtype_name(at) : vtype_name(at) + " and " + vtype_name(bt)),
         sp, "no overload takes these operands");
}

void Lowerer::check_unary_operand(Op op, const Operand& a, Span sp) {
  const VType at = op_vtype(a);
  if (const char* rule = unary_operator_refusal(op, at))
    fail(std::string("operator ") + operator_spelling(op) + " " + rule + ", not " + vtype_name(at), sp,
         "no overload takes this operand");
}

[[gnu::noinline]] Operand Lowerer::binary_values(const ast::Expr& e, Operand a, Operand b, FnCtx* fx) {
  // Shifts skip unification because both sides have separate types. In 1 << x with a runtime x,
  // the 1 becomes i32 whatever x is; in 1 << 3 the 3 becomes u32 and the left side stays abstract,
  // so the folded result is abstract too.
  Op op = e.op;
  if (op == Op::Shl || op == Op::Shr) {
    // The shift amount is u32 (of the same shape); the left operand keeps its own type.
    Scalar ls = op_scalar(a);
    if (b.is_const && !b.h && b.val.ty.is_abstract()) convert_leaves(b.val, Scalar::u32(), false, b.span);
    if (a.is_const && !a.h && a.val.ty.is_abstract() && !b.is_const) {
      concretize(a.val);
    }
    (void)ls;
  } else {
    unify({&a, &b});
  }
  // Has to follow unification, since 1 + 2.5f would otherwise be refused for mixing types, and has
  // to precede folding, which then sees only operand types the operator accepts.
  check_binary_operands(op, a, b, e.span);
  if (a.is_const && b.is_const && !a.h && !b.h)
    return constant_operand(fold_binary_value(op, a.val, b.val, e.span), e.span);
  if (a.is_const && b.is_const) {
    // Both constant but one is a named constant: still fold, the value is known.
    return constant_operand(fold_binary_value(op, a.val, b.val, e.span), e.span);
  }
  if (!fx && !override_expr_) fail("expected a constant expression", e.span, "not constant");
  VType at = op_vtype(a), bt = op_vtype(b);
  // At least one side is a runtime value from here on, so an abstract operand that unification
  // left over must take a concrete type before the result type is worked out.
  if (at.is_abstract()) {
    concretize(a.val);
    at = a.val.ty;
  }
  if (bt.is_abstract()) {
    concretize(b.val);
    bt = b.val.ty;
  }
  check_const_rhs(op, a, b);
  VType rt = binary_type(op, at, bt, e.span);
  // Splat the scalar side, except where the IR multiplies vectors or matrices by scalars.
  bool keep_scalar = op == Op::Mul && (at.kind == TypeKind::Matrix || bt.kind == TypeKind::Matrix ||
                                       (at.scalar.is_float() && bt.scalar.is_float()));
  // For example, an integer vector plus 1 turns the 1 into a vector of the same size, while a
  // float vector times 2.0 keeps its scalar. An integer vector times a scalar is splatted, because
  // only float pairs and matrices are exempt.
  if (!keep_scalar) {
    if (at.kind == TypeKind::Scalar && bt.kind == TypeKind::Vector) a = splat_operand(a, bt.size, fx);
    if (bt.kind == TypeKind::Scalar && at.kind == TypeKind::Vector) b = splat_operand(b, at.size, fx);
  }
  expr::Binary x;
  x.op = ir_binary(op);
  // Operands are turned into expressions before the binary is appended, so their indices come
  // ahead of its own in the arena.
  x.left = as_expr(a, fx);
  x.right = as_expr(b, fx);
  TypeH ty = handle_of(rt);
  return runtime(append_expr(fx, x, e.span, ty), ty, e.span);
}

[[gnu::noinline]] Operand Lowerer::unary_value(const ast::Expr& e, Operand a, FnCtx* fx) {
  check_unary_operand(e.op, a, e.span);
  if (a.is_const) return constant_operand(fold_unary(e.op, a.val, e.span), e.span);
  expr::Unary x;
  x.op = e.op == Op::Neg ? UnaryOp::Negate : e.op == Op::Not ? UnaryOp::LogicalNot : UnaryOp::BitwiseNot;
  x.expr = as_expr(a, fx);
  return runtime(append_expr(fx, x, e.span, a.ty), a.ty, e.span);
}

// Both letter sets map to the same four slots. The result is -1 for other letters; mixing the sets
// within one swizzle, as in xg, is caught in member_expr.
int Lowerer::swizzle_index(char c) {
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

// Lowers the base of a member or index access. A bare identifier goes straight to ident_expr so
// that a large named constant need not be copied for one element; since that bypasses expr, the
// depth is counted here. For other bases keep stays empty, which tells the caller that the operand
// already holds its value.
Operand Lowerer::base_expr(Id id, FnCtx* fx, KeptConst& keep) {
  const ast::Expr& e = ex(id);
  if (e.kind != EKind::Ident || e.targs.count) return expr(id, fx);
  if (expr_depth_ >= ast::kMaxExpressionDepth) fail("expression nests too deeply", e.span, "here");
  ++expr_depth_;
  Operand o = ident_expr(e, fx, &keep);
  --expr_depth_;
  return o;
}

std::optional<uint32_t> Lowerer::member_of(TypeH struct_type, std::string_view name) {
  const auto& members = inner(struct_type).members;
  constexpr size_t kScanned = 16;  // a narrower struct is scanned: no table to build
  if (members.size() <= kScanned) {
    for (uint32_t i = 0; i < members.size(); ++i)
      if (members[i].name && *members[i].name == name) return i;
    return std::nullopt;
  }
  // The table is built on the first lookup of a wide struct and found again by the type's handle,
  // so later lookups cost one hash search.
  auto [it, fresh] = member_index_.try_emplace(struct_type.value);
  if (fresh)
    for (uint32_t i = 0; i < members.size(); ++i)
      if (members[i].name) it->second.try_emplace(*members[i].name, i);
  auto m = it->second.find(std::string(name));
  return m == it->second.end() ? std::nullopt : std::optional<uint32_t>(m->second);
}

Operand Lowerer::member_expr(const ast::Expr& e, FnCtx* fx) {
  KeptConst keep;
  Operand base = base_expr(e.a, fx, keep);
  if (keep.module || keep.local) {
    // A member of a named constant struct is read where the constant is kept.
    const Value& whole = kept(keep);
    if (whole.k == Value::K::Comp && whole.ty.kind == TypeKind::Struct)
      if (std::optional<uint32_t> i = member_of(whole.ty.handle, e.name); i && *i < whole.items.size())
        return constant_operand(whole.items[*i], e.span);
    // The operand came without its items, so the value has to be filled in before the general path
    // below expands or materializes it.
    base.val = whole;
  }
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
    if (std::optional<uint32_t> i = member_of(bt.handle, e.name)) {
      TypeH mty = inner(bt.handle).members[*i].ty;
      if (base.is_const) {
        Value v = std::move(base.val);
        // A value may be held in a short form such as Zero, which has no items to index, so it is
        // expanded first.
        expand(v);
        return constant_operand(std::move(v.items[*i]), e.span);
      }
      return access_index(base, *i, mty, e.span, fx);
    }
    fail("no member named '" + std::string(e.name) + "'", e.span, "unknown member");
  }
  if (bt.kind != TypeKind::Vector) fail("invalid field access", e.span, "not a struct or vector");
  uint8_t pat[4] = {0, 0, 0, 0};  // unused slots take part in equality and hashing
  size_t n = e.name.size();
  if (n < 1 || n > 4) fail("invalid swizzle '" + std::string(e.name) + "'", e.span, "here");
  bool rgba = e.name[0] == 'r' || e.name[0] == 'g' || e.name[0] == 'b' || e.name[0] == 'a';
  for (size_t i = 0; i < n; ++i) {
    int k = swizzle_index(e.name[i]);
    bool c_rgba = e.name[i] == 'r' || e.name[i] == 'g' || e.name[i] == 'b' || e.name[i] == 'a';
    // On a two-component vector, .xz fails because z is slot 2 and the size is 2; .xg fails
    // because it mixes both letter sets.
    if (k < 0 || k >= bt.size || c_rgba != rgba) fail("invalid swizzle '" + std::string(e.name) + "'", e.span, "here");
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
    // A single component of a reference stays a reference, so v.y can be assigned to. Longer
    // swizzles go through load below and give a plain value.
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
  expr::Swizzle x;
  x.size = uint8_t(n);
  x.vector = v.h;
  std::memcpy(x.pattern, pat, 4);
  VType rt = bt;
  rt.size = uint8_t(n);
  TypeH ty = handle_of(rt);
  return runtime(append_expr(fx, x, e.span, ty), ty, e.span);
}

// Appends a fixed-index access that keeps the nature of its base: a reference yields a reference
// with the same space and access, and a value yields a value. Bounds are the caller's duty.
Operand Lowerer::access_index(Operand base, uint32_t index, TypeH elem, Span sp, FnCtx* fx) {
  expr::AccessIndex x;
  x.base = as_expr(base, fx);
  x.index = index;
  if (base.is_ref) {
    ExprH h = append_expr(fx, x, sp, pointer_type(elem, base.space, base.access));
    Operand o = runtime(h, elem, sp);
    o.is_ref = true;
    o.space = base.space;
    o.access = base.access;
    return o;
  }
  return runtime(append_expr(fx, x, sp, elem), elem, sp);
}

TypeH Lowerer::element_type(TypeH h, Span sp) {
  const TypeInner& i = inner(h);
  switch (i.kind) {
    case TypeKind::Vector: return scalar_type(i.scalar);
    // Indexing a matrix gives a column, whose length is the number of rows: an element of a mat3x2
    // is a two-component vector.
    case TypeKind::Matrix: return vector_type(i.rows, i.scalar);
    case TypeKind::Array:
    case TypeKind::BindingArray: return i.base;
    default: fail("cannot index a value of type " + type_name(h), sp, "not indexable");
  }
}

Operand Lowerer::index_expr(const ast::Expr& e, FnCtx* fx) {
  KeptConst keep;
  Operand base = base_expr(e.a, fx, keep);
  Operand idx = load(expr(e.b, fx), fx);
  // An element of a named constant at a constant index is read where the constant is kept.
  const bool in_place = (keep.module || keep.local) && idx.is_const && base.val.k == Value::K::Comp;
  // A runtime index needs the whole value to build an expression from, and a value not held as
  // items, such as a zero array, needs its kind and type in full for the cases below.
  if ((keep.module || keep.local) && !in_place) base.val = kept(keep);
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
    // An abstract index is an i32, as the overloads rank it: a u32 index needs its suffix.
    if (iv.ty.scalar.is_abstract()) convert_leaves(iv, Scalar::i32(), false, idx.span);
    expand(iv);
    // 64 bits hold every i32 and u32 alike, so 4294967295u stays a large positive index instead of
    // turning into -1, and a negative index stays negative for the checks.
    int64_t k = iv.lit.kind == Literal::Kind::U32 ? int64_t(iv.lit.u) : iv.lit.i;
    if (base.is_const) {
      if (base.val.k == Value::K::Zero && base.val.ty.kind == TypeKind::Array && base.val.ty.handle) {
        // An element of a zero array is a zero element: the array is not built.
        const uint32_t n = inner(base.val.ty.handle).count;
        if (k < 0 || uint64_t(k) >= n)
          fail("index " + std::to_string(k) + " is out of bounds", e.span, "out of bounds");
        const VType et = element_vtype(base.val.ty);
        Value z;
        if (et.kind == TypeKind::Scalar) {
          z = scalar_value(zero_literal(et.scalar));
        } else {
          z.k = Value::K::Zero;
          z.ty = et;
        }
        return constant_operand(std::move(z), e.span);
      }
      if (in_place) {
        const Value& whole = kept(keep);
        if (k < 0 || uint64_t(k) >= whole.items.size())
          fail("index " + std::to_string(k) + " is out of bounds", e.span, "out of bounds");
        return constant_operand(whole.items[size_t(k)], e.span);
      }
      Value v = std::move(base.val);
      expand(v);
      if (k < 0 || uint64_t(k) >= v.items.size())
        fail("index " + std::to_string(k) + " is out of bounds", e.span, "out of bounds");
      return constant_operand(std::move(v.items[size_t(k)]), e.span);
    }
    TypeH et = element_type(base.ty, e.span);
    const TypeInner& bi = inner(base.ty);
    // A runtime-sized array may hold any u32 index; a negative one is out of bounds anyway.
    uint64_t limit = bi.kind == TypeKind::Vector                ? bi.size
                     : bi.kind == TypeKind::Matrix              ? bi.size
                     : bi.array_size == ArraySizeKind::Constant ? bi.count
                                                                : uint64_t(1) << 32;
    // Must come before k is narrowed to 32 bits. The limit is exclusive: index 4 on a
    // four-component vector is refused, and for a runtime-sized array the largest u32, 4294967295,
    // still fits.
    if (std::string why = eval::index_error(iv.lit, limit); !why.empty()) fail(why, e.span, "out of bounds");
    return access_index(base, uint32_t(k), et, e.span, fx);
  }
  if (!fx && !override_expr_) fail("expected a constant expression", e.span, "not constant");
  if (base.is_const) {
    // A constant indexed at run time has to exist as an expression. This fills in the handle and
    // the type that element_type reads next, and clearing the flag makes the rest treat the base
    // as a runtime value.
    as_expr(base, fx);
    base.is_const = false;
  }
  TypeH et = element_type(base.ty, e.span);
  expr::Access x;
  x.base = base.h;
  x.index = idx.h;
  if (base.is_ref) {
    ExprH h = append_expr(fx, x, e.span, pointer_type(et, base.space, base.access));
    Operand o = runtime(h, et, e.span);
    o.is_ref = true;
    o.space = base.space;
    o.access = base.access;
    return o;
  }
  return runtime(append_expr(fx, x, e.span, et), et, e.span);
}

// Operands are lowered by coming back through here, so the counter bounds recursion and stops
// deeply nested source with an error before the call stack runs out.
Operand Lowerer::expr(Id id, FnCtx* fx) {
  if (expr_depth_ >= ast::kMaxExpressionDepth) fail("expression nests too deeply", ex(id).span, "here");
  ++expr_depth_;
  Operand o = expr_inner(id, fx);
  --expr_depth_;
  return o;
}

Operand Lowerer::expr_inner(Id id, FnCtx* fx) {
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
      // Only a function has blocks in which the right side can be made conditional; without one,
      // the operator goes through binary_expr like any other.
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

[[gnu::noinline]] Operand Lowerer::addr_of_expr(const ast::Expr& e, FnCtx* fx) {
  Operand o = expr(e.a, fx);
  if (!o.is_ref || o.is_const) fail("cannot take the address of this expression", e.span, "not a reference");
  // A vector's components are not memory locations of their own: no pointer reaches one.
  if (fx && o.h) {
    const Expression& x = fx->f->expressions[o.h];
    ExprH base;
    if (const auto* ai = x.get_if<expr::AccessIndex>()) base = ai->base;
    if (const auto* ac = x.get_if<expr::Access>()) base = ac->base;
    if (base) {
      const TypeInner& bt = inner(fx->types[base.index()]);
      // A component reached through a reference has a pointer to a vector as its base. So &v.x is
      // refused, while &m[1] on a matrix passes: its base points to a matrix, and the column is a
      // whole vector.
      if (bt.kind == TypeKind::Pointer && inner(bt.base).kind == TypeKind::Vector)
        fail("operator & cannot take the address of a vector component", e.span, "a component of a vector");
    }
  }
  // The expression behind a reference is already a pointer, so taking the address appends nothing:
  // the handle stays, and only the flag and the type change.
  Operand p = o;
  p.is_ref = false;
  p.ty = pointer_type(o.ty, o.space, o.access);
  p.span = e.span;
  return p;
}

[[gnu::noinline]] Operand Lowerer::deref_expr(const ast::Expr& e, FnCtx* fx) {
  Operand o = expr(e.a, fx);
  if (o.is_ref) o = load(o, fx);
  if (o.is_const || inner(o.ty).kind != TypeKind::Pointer)
    fail("cannot dereference a value that is not a pointer", e.span, "not a pointer");
  const TypeInner& pi = inner(o.ty);
  // The reverse of addr_of_expr: the pointer's handle is reused as a reference to what it points
  // at, and no memory is read until load is called on the result.
  o.is_ref = true;
  o.space = pi.space;
  o.access = pi.space == AddressSpace::Storage   ? pi.access
             : pi.space == AddressSpace::Uniform ? uint8_t(StorageAccess::Load)
                                                 : uint8_t(StorageAccess::LoadStore);
  o.ty = pi.base;
  o.span = e.span;
  return o;
}

Operand Lowerer::short_circuit(const ast::Expr& e, FnCtx* fx) {
  // A chain (a && b && c ...) is lowered link by link from its innermost left operand, as
  // binary_expr lowers other chains.
  auto links = [&](const ast::Expr& x) {
    const ast::Expr& left = ex(x.a);
    return left.kind == EKind::Binary && (left.op == Op::LogicalAnd || left.op == Op::LogicalOr);
  };
  if (!links(e)) return short_circuit_link(e, load(expr(e.a, fx), fx), fx);
  const size_t base = chain_.size();
  for (const ast::Expr* x = &e;; x = &ex(x->a)) {
    chain_.push_back(x);
    if (!links(*x)) break;
  }
  Operand a = load(expr(chain_.back()->a, fx), fx);
  // Each link's result becomes the left side of the next one out, so a && b && c guards c by the
  // outcome of a && b.
  for (size_t i = chain_.size(); i-- > base;) a = short_circuit_link(*chain_[i], std::move(a), fx);
  chain_.resize(base);
  return a;
}

Operand Lowerer::short_circuit_link(const ast::Expr& e, Operand a, FnCtx* fx) {
  if (a.is_const) {
    Operand b = load(expr(e.b, fx), fx);
    if (b.is_const) {
      check_binary_operands(e.op, a, b, e.span);
      return constant_operand(fold_binary_value(e.op, a.val, b.val, e.span), e.span);
    }
  }
  // Try the simple form: if the right side adds no statements, a plain binary is exact.
  Block* saved = fx->block;
  Block probe;
  // Pending expressions of the left side must be emitted in the outer block before the switch;
  // otherwise they would land in the probe and might run only under the branch.
  flush(*fx);
  fx->block = &probe;
  Operand b = load(expr(e.b, fx), fx);
  // The right side's trailing expressions belong to its block: left pending, they would be
  // emitted in the outer block ahead of the branch that computes what they use.
  flush(*fx);
  bool pure = true;
  // The right side is pure when its block holds nothing but Emit statements. A store, call or
  // nested if makes it impure and forces the branch form.
  for (const auto& st : probe.body) pure = pure && st.kind == StmtKind::Emit;
  // A derivative on the right runs only where the left lets it: the uniformity analysis must
  // see it under the branch.
  for (const auto& st : probe.body)
    for (uint32_t i = st.start; pure && i < st.end; ++i) {
      const Expression& x = fx->f->expressions[ExprH::from_index(i)];
      const auto* smp = x.get_if<expr::ImageSample>();
      pure = x.kind() != ExprKind::Derivative &&
             !(smp && !smp->gather && (smp->level == SampleLevel::Auto || smp->level == SampleLevel::Bias));
    }
  fx->block = saved;
  if (pure) {
    // The probed emits move to the outer block with their spans before the binary is appended, so
    // its right operand is already computed there.
    for (size_t i = 0; i < probe.body.size(); ++i) saved->push(std::move(probe.body[i]), probe.spans[i]);
    probe = Block{};
  }
  unify({&a, &b});
  check_binary_operands(e.op, a, b, e.span);
  if (pure) {
    expr::Binary x;
    x.op = e.op == Op::LogicalAnd ? BinaryOp::LogicalAnd : BinaryOp::LogicalOr;
    x.left = as_expr(a, fx);
    x.right = as_expr(b, fx);
    if (op_scalar(a).kind != ScalarKind::Bool || op_scalar(b).kind != ScalarKind::Bool)
      fail("'&&' and '||' need bool operands", e.span, "here");
    TypeH ty = scalar_type(Scalar::boolean());
    return runtime(append_expr(fx, x, e.span, ty), ty, e.span);
  }
  // Right side has statements: evaluate into a local bool under an if.
  TypeH bt = scalar_type(Scalar::boolean());
  // The branch form for a && b is: store a in the variable, then if (a) store b in it. With a
  // false, b never runs and false remains. For a || b the second store goes in the else side, so b
  // runs only when a is false.
  auto var = fx->f->local_variables.append(LocalVariable{std::nullopt, bt, {}}, e.span);
  expr::LocalVariable lv;
  lv.local = var;
  ExprH ptr = append_expr(fx, lv, e.span, pointer_type(bt, AddressSpace::Function, 0));
  ExprH av = as_expr(a, fx);
  push_stmt(*fx, store_stmt(ptr, av), e.span);
  // The probe block holds the right side's statements; finish it with the store.
  Block* outer = fx->block;
  fx->block = &probe;
  // Done while the probe is the current block, so that an expression made for the right operand is
  // emitted under the branch along with the store that uses it.
  ExprH bv = as_expr(b, fx);
  push_stmt(*fx, store_stmt(ptr, bv), e.span);
  flush(*fx);
  close_block(probe);
  fx->block = outer;
  Statement s;
  s.kind = StmtKind::If;
  s.condition = av;
  if (e.op == Op::LogicalAnd)
    s.accept() = std::move(probe);
  else
    s.reject() = std::move(probe);
  push_stmt(*fx, std::move(s), e.span);
  // The result is read back after the if statement, the point where both paths have left their
  // value in the variable.
  expr::Load ld;
  ld.pointer = ptr;
  return runtime(append_expr(fx, ld, e.span, bt), bt, e.span);
}

Statement Lowerer::store_stmt(ExprH ptr, ExprH val) {
  Statement s;
  s.kind = StmtKind::Store;
  s.pointer = ptr;
  s.value = val;
  return s;
}

}  // namespace shader::wgsl::detail
