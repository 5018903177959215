// Lowering: math, subgroup, atomic and texture built-in functions.
#include "shader/wgsl/lower_internal.hpp"
#include "shader/wgsl/builtin_overloads.hpp"

namespace shader::wgsl::detail {

// Lowers a math call in a fixed order: arity, conversion of abstract arguments, overload check,
// check of constant values, folding, and only then an IR expression. Converting before the
// overload check matters because that check compares types exactly. A null fx means there is no
// function body to append to, so the call must fold unless an override expression is being
// lowered.
Operand Lowerer::math_call(MathFunction mf, std::vector<Operand>& args, FnCtx* fx, Span sp) {
  int arity = math_function_arity(mf);
  // Everything below indexes args by the signature, including math_overload_refusal, so a wrong
  // count has to stop here.
  if (int(args.size()) != arity)
    fail("wrong number of arguments for '" + std::string(math_function_name(mf)) + "'", sp, "here");
  // Automatic conversions: arguments share a leaf type, except where the signature mixes.
  switch (mf) {
    case MathFunction::Ldexp: {
      std::vector<Operand*> ps{&args[0]};
      // An abstract integer as the first argument becomes an abstract float, since ldexp has no
      // integer overload.
      unify_scalar(args[0], Scalar::abstract_float());
      // The exponent turns into i32 only beside a concrete first argument. In ldexp(x, 3) with x
      // an f32 the 3 becomes i32, while in ldexp(1.5, 3) both stay abstract, which the overload
      // check allows.
      if (args[1].is_const && !args[1].h && args[1].val.ty.is_abstract() && !op_scalar(args[0]).is_abstract())
        convert_leaves(args[1].val, Scalar::i32(), false, sp);
      break;
    }
    case MathFunction::ExtractBits:
      unify_scalar(args[0], Scalar::i32());  // the overloads are over i32 and u32 only
      for (size_t i = 1; i < 3; ++i) unify_scalar(args[i], Scalar::u32());
      break;
    case MathFunction::InsertBits:
      // The two values are matched with each other first, so insertBits(x, 1, 0, 8) with x a u32
      // gives a u32 1. The i32 conversions below are for a pair that is still abstract afterwards.
      unify({&args[0], &args[1]});
      unify_scalar(args[0], Scalar::i32());
      unify_scalar(args[1], Scalar::i32());
      for (size_t i = 2; i < 4; ++i) unify_scalar(args[i], Scalar::u32());
      break;
    default: {
      std::vector<Operand*> ps;
      // The pointers let unify change the arguments in place; args must not grow while they are in
      // use.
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
  // So sqrt(4) is treated as sqrt(4.0). Ldexp's exponent at index 1 is left out because it has to
  // remain an integer. The list above also depends on the order of the MathFunction enumerators,
  // as it uses ranges of them.
  if (float_only)
    for (size_t i = 0; i < args.size(); ++i)
      if (mf != MathFunction::Ldexp || i == 0) unify_scalar(args[i], Scalar::abstract_float());
  // Fixed parameter types come last: the pack functions need exactly f32, i32 or u32 leaves, and
  // an abstract vector such as vec4(0, 0, 0, 1) gets them only here.
  for (size_t i = 0; i < args.size(); ++i)
    if (auto ps = math_parameter_scalar(mf, i)) unify_scalar(args[i], *ps);
  {
    // The types are gathered after all the conversions, so an error message lists the types that
    // were actually compared.
    std::vector<VType> types;
    for (const auto& a : args) types.push_back(op_vtype(a));
    if (const char* rule = math_overload_refusal(mf, types.data(), types.size()))
      fail("built-in '" + std::string(math_function_name(mf)) + "' " + rule + ", not " + type_list(types), sp,
           "no overload takes these arguments");
  }
  // This runs before it is known whether the whole call is constant, so constant arguments of a
  // runtime call are checked as well.
  check_const_math_args(mf, args, sp);
  bool all_const = true;
  for (auto& a : args) all_const = all_const && a.is_const;
  if (all_const) {
    std::vector<Value> vals;
    for (auto& a : args) vals.push_back(a.val);
    Value out;
    // A fold that declines is not an error inside a function or an override expression: control
    // goes on and builds the runtime expression. Anywhere else there is nothing to fall back on.
    if (fold_math(mf, vals, out, sp)) return constant_operand(out, sp);
    if (!fx && !override_expr_)
      fail("'" + std::string(math_function_name(mf)) + "' is not supported in constant expressions", sp, "here");
  }
  // Reached with no function and no override expression only when some argument is not constant,
  // as the constant case has returned or failed above.
  if (!fx && !override_expr_) fail("expected a constant expression", sp, "not constant");
  // The IR expression gets three operands of one shape, so mix(a, b, 0.5) over vec3<f32> has its
  // 0.5 splatted to a vec3. A constant that is still abstract is made concrete first, so that the
  // splat has a runtime type.
  if (mf == MathFunction::Mix && args.size() == 3) {
    VType a0 = op_vtype(args[0]);
    if (args[2].is_const && !args[2].h) concretize(args[2].val);
    if (a0.kind == TypeKind::Vector && op_vtype(args[2]).kind == TypeKind::Scalar)
      args[2] = splat_operand(args[2], a0.size, fx);
  }
  expr::Math x;
  x.fun = mf;
  // The slots follow the order of the arguments. Four is enough because insertBits, the longest
  // signature handled here, takes four.
  ExprH* slots[4] = {&x.arg, &x.arg1, &x.arg2, &x.arg3};
  for (size_t i = 0; i < args.size(); ++i) *slots[i] = as_expr(args[i], fx);
  TypeH at = args[0].ty;
  const TypeInner ai = inner(at);  // a copy: the result types below grow the type arena
  // The result has the first argument's type unless a case below says otherwise, which covers
  // functions such as max, sqrt and reverseBits.
  TypeH rt = at;
  Scalar s = leaf_scalar(at);
  auto scalar_t = [&](Scalar sc) { return scalar_type(sc); };
  switch (mf) {
    case MathFunction::Dot:
    case MathFunction::Length:
    case MathFunction::Distance: rt = scalar_t(s); break;
    case MathFunction::Determinant: rt = scalar_t(s); break;
    // The two dimensions swap places: a matrix with size 2 and rows 3 gives one with size 3 and
    // rows 2.
    case MathFunction::Transpose: rt = matrix_type(ai.rows, ai.size, s); break;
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
    case MathFunction::Unpack4x8unorm: rt = vector_type(4, Scalar::f32()); break;
    case MathFunction::Unpack2x16snorm:
    case MathFunction::Unpack2x16unorm:
    case MathFunction::Unpack2x16float: rt = vector_type(2, Scalar::f32()); break;
    case MathFunction::Unpack4xI8: rt = vector_type(4, Scalar::i32()); break;
    case MathFunction::Unpack4xU8: rt = vector_type(4, Scalar::u32()); break;
    case MathFunction::Modf: {
      // The suffix comes from the argument type, so each argument type has its own result struct,
      // with both members of that type.
      std::string sfx = suffix_of(at);
      rt = predeclared("__modf_result_" + sfx, {{"fract", at}, {"whole", at}});
      break;
    }
    case MathFunction::Frexp: {
      std::string sfx = suffix_of(at);
      // The exponents are i32 in the argument's shape: a vec3<f32> gives a vec3<i32>, and a scalar
      // gives one i32.
      TypeH et = ai.kind == TypeKind::Vector ? vector_type(ai.size, Scalar::i32()) : scalar_t(Scalar::i32());
      rt = predeclared("__frexp_result_" + sfx, {{"fract", at}, {"exp", et}});
      break;
    }
    default: break;
  }
  return runtime(append_expr(fx, x, sp, rt), rt, sp);
}

// Dispatches a built-in by name. Math, select, all and any come first because they can be folded
// without a function; from the fx check on, the rest need a body to append to. Built-ins that
// yield no value, such as barriers and stores, return an empty Operand.
Operand Lowerer::builtin_call(const ast::Expr& call, std::string_view n, FnCtx* fx, bool as_statement) {
  Span sp = call.span;
  if (auto mf = math_function_from_name(n)) {
    auto args = args_of(call, fx);
    return math_call(*mf, args, fx, sp);
  }
  if (n == "select") {
    auto args = args_of(call, fx);
    if (args.size() != 3) fail("select takes three arguments", sp, "here");
    // Only the two values are unified. The condition is a bool and has no type to share with them.
    unify({&args[0], &args[1]});
    // The folds and the IR below take the shapes as equal: refuse any other first.
    const VType ft = op_vtype(args[0]), tt = op_vtype(args[1]), ct = op_vtype(args[2]);
    if (!(ft == tt) || (ft.kind != TypeKind::Scalar && ft.kind != TypeKind::Vector))
      fail("select's first two arguments must be scalars or vectors of one type, not " + vtype_name(ft) + " and " +
               vtype_name(tt),
           sp, "here");
    // A single bool may choose between two whole vectors, but a vector of bools needs vector
    // values of its own size, since the fold below indexes all three by the same i.
    if (ct.scalar.kind != ScalarKind::Bool || (ct.kind != TypeKind::Scalar && ct.kind != TypeKind::Vector) ||
        (ct.kind == TypeKind::Vector && (ft.kind != TypeKind::Vector || ct.size != ft.size)))
      fail("select's condition must be a bool or a vector of bools of the arguments' size, not " + vtype_name(ct), sp,
           "here");
    if (args[0].is_const && args[1].is_const && args[2].is_const) {
      Value c = args[2].val;
      // A scalar condition picks one of the values whole, so neither needs expanding. The
      // arguments are ordered false value, true value, condition: select(1, 2, true) is 2.
      if (c.ty.kind == TypeKind::Scalar) {
        expand(c);
        return constant_operand(c.lit.b ? args[1].val : args[0].val, sp);
      }
      // Values are expanded before their items or lit are read, and so is each component of the
      // condition in the loop.
      Value f = args[0].val, t = args[1].val;
      expand(c);
      expand(f);
      expand(t);
      // Starting from the false value, only the components whose condition is true are replaced:
      // select(vec3(1, 2, 3), vec3(4, 5, 6), vec3(true, false, true)) gives (4, 2, 6).
      Value r = f;
      for (size_t i = 0; i < r.items.size(); ++i) {
        Value ci = c.items[i];
        expand(ci);
        if (ci.lit.b) r.items[i] = t.items[i];
      }
      return constant_operand(r, sp);
    }
    if (!fx && !override_expr_) fail("expected a constant expression", sp, "not constant");
    expr::Select x;
    // The IR names its operands by role, so the source order is turned round here: args[1] is
    // accepted and args[0] rejected.
    x.accept = as_expr(args[1], fx);     // accept
    x.reject = as_expr(args[0], fx);     // reject
    x.condition = as_expr(args[2], fx);  // condition
    return runtime(append_expr(fx, x, sp, args[0].ty), args[0].ty, sp);
  }
  if (n == "all" || n == "any") {
    auto args = args_of(call, fx);
    if (args.size() != 1) fail("'" + std::string(n) + "' takes one argument", sp, "here");
    const VType at = op_vtype(args[0]);
    if ((at.kind != TypeKind::Scalar && at.kind != TypeKind::Vector) || at.scalar.kind != ScalarKind::Bool)
      fail("built-in '" + std::string(n) + "' takes a bool or a vector of bools, not " + vtype_name(at), sp,
           "no overload takes this argument");
    if (args[0].is_const) {
      auto ls = flat(args[0].val);
      // The start value is the neutral one, true for all and false for any, so a single leaf
      // decides the result by itself.
      bool r = n == "all";
      for (auto& l : ls) r = n == "all" ? (r && l.b) : (r || l.b);
      return constant_operand(scalar_value(Literal::from_bool(r)), sp);
    }
    TypeH bt = scalar_type(Scalar::boolean());
    // For a single bool, all and any both equal their argument, so it is returned and no
    // Relational is built.
    if (inner(args[0].ty).kind == TypeKind::Scalar) return args[0];
    expr::Relational x;
    x.fun = n == "all" ? RelationalFunction::All : RelationalFunction::Any;
    x.argument = args[0].h;
    return runtime(append_expr(fx, x, sp, bt), bt, sp);
  }
  // Everything below dereferences fx, so this check must stay ahead of it.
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
      // Abstract numbers become f32, the only element type accepted below; an f16 argument is
      // refused.
      unify_scalar(args[0], Scalar::f32());
      const VType at = op_vtype(args[0]);
      if ((at.kind != TypeKind::Scalar && at.kind != TypeKind::Vector) || at.scalar != Scalar::f32())
        fail("built-in '" + std::string(n) + "' takes an f32 or a vector of f32, not " + vtype_name(at), sp,
             "no overload takes this argument");
      expr::Derivative x;
      x.axis = d.axis;
      x.control = d.ctl;
      x.expr = as_expr(args[0], fx);
      return runtime(append_expr(fx, x, sp, args[0].ty), args[0].ty, sp);
    }
  }
  if (n == "arrayLength") {
    // The false argument keeps the operand as a pointer; the check below depends on that.
    auto args = args_of(call, fx, false);
    // is_const is tested before ty is looked up, and the count before both, so args[0] is not read
    // when there are no arguments.
    if (args.size() != 1 || args[0].is_const || inner(args[0].ty).kind != TypeKind::Pointer)
      fail("arrayLength takes a pointer to a runtime-sized array", sp, "here");
    expr::ArrayLength x;
    x.array = args[0].h;
    TypeH ut = scalar_type(Scalar::u32());
    return runtime(append_expr(fx, x, sp, ut), ut, sp);
  }
  // subgroupBarrier must be handled here, ahead of the prefix test for "subgroup" below, because
  // subgroup_call has no entry for it.
  if (n == "storageBarrier" || n == "workgroupBarrier" || n == "textureBarrier" || n == "subgroupBarrier") {
    if (call.args().count) fail("barriers take no arguments", sp, "here");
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
    // The result has the pointee's type, so loading through a pointer to an atomic<u32> gives a
    // u32 and not an atomic.
    TypeH rt = inner(args[0].ty).base;
    // Of an atomic, the load is atomic and gives its value.
    if (inner(rt).kind == TypeKind::Atomic)
      rt = scalar_type(inner(rt).scalar);
    else if (const char* why = unconstructible(rt))
      fail("workgroupUniformLoad loads an atomic or a constructible value, not " + type_name(rt) + ", which is " + why,
           sp, "not constructible");
    // The pending expressions, among them the pointer, have to be emitted before the statement
    // that uses them.
    flush(*fx);
    expr::WorkGroupUniformLoadResult r;
    r.ty = rt;
    fx->f->expressions.append(r, sp);
    // fx->types runs parallel to the expression arena, so each direct append needs a push here to
    // keep the indices aligned.
    fx->types.push_back(rt);
    ExprH rh = ExprH::from_index(fx->f->expressions.size() - 1);
    // The statement itself produces the result, so emit_start moves past it and the next emit
    // range does not include it.
    fx->emit_start = uint32_t(fx->f->expressions.size());
    Statement s;
    s.kind = StmtKind::WorkGroupUniformLoad;
    s.pointer = args[0].h;
    s.result = rh;
    fx->block->push(std::move(s), sp);
    return runtime(rh, rt, sp);
  }
  // Only prefixes are tested here; the callees report names they do not know. substr stops at the
  // end of a short name, so such a name just compares unequal.
  if (n.substr(0, 8) == "subgroup" || n.substr(0, 4) == "quad") return subgroup_call(call, n, fx);
  if (n.substr(0, 6) == "atomic") return atomic_call(call, n, fx, as_statement);
  if (n.substr(0, 7) == "texture") return texture_call(call, n, fx);
  fail("unknown function: '" + std::string(n) + "'", ex(call.a).span, "not defined");
}

// Each family of built-ins fills in the same Statement st and the result type rt, and sets found.
// The shared tail then checks the extension, appends the result expression and pushes the
// statement. subgroupElect alone adds a comparison after that.
Operand Lowerer::subgroup_call(const ast::Expr& call, std::string_view n, FnCtx* fx) {
  Span sp = call.span;
  auto args = args_of(call, fx);
  Statement st;
  TypeH rt;
  auto need = [&](size_t k) {
    if (args.size() != k) fail("wrong number of arguments for '" + std::string(n) + "'", sp, "here");
  };
  // An abstract constant has no runtime type, so it takes its default one before it becomes an
  // expression: subgroupAdd(1) adds i32 values.
  auto concrete = [&](size_t i) {
    if (args[i].is_const && !args[i].h) concretize(args[i].val);
    return as_expr(args[i], fx);
  };
  // Converts only abstract constants. A typed index keeps its type, which lets the check further
  // down tell i32 from u32.
  auto index = [&](size_t i, Scalar to = Scalar::u32()) {
    if (args[i].is_const && !args[i].h && args[i].val.ty.is_abstract()) convert_leaves(args[i].val, to, false, args[i].span);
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
  // subgroupElect(): the one active invocation that no active invocation precedes, which is
  // where an exclusive sum of ones is zero.
  const bool elect = n == "subgroupElect";
  // With lanes 2, 5 and 7 active, the exclusive sums of ones are 0, 1 and 2, so only lane 2 finds
  // zero. The comparison with zero is made at the end, once the sum's result exists.
  if (elect) {
    need(0);
    st.kind = StmtKind::SubgroupCollective;
    st.subgroup_op = SubgroupOperation::Add;
    st.collective = CollectiveOperation::ExclusiveScan;
    Operand one = constant_operand(scalar_value(Literal::from_u32(1)), sp);
    st.value = as_expr(one, fx);
    rt = scalar_type(Scalar::u32());
    found = true;
  }
  if (n == "subgroupBallot") {
    need(1);
    const VType pt = op_vtype(args[0]);
    if (pt.kind != TypeKind::Scalar || pt.scalar.kind != ScalarKind::Bool)
      fail("built-in 'subgroupBallot' takes a bool, not " + vtype_name(pt), sp, "no overload takes this argument");
    st.kind = StmtKind::SubgroupBallot;
    st.value = as_expr(args[0], fx);
    rt = vector_type(4, Scalar::u32());
    found = true;
  }
  for (const auto& c : colls) {
    // Once an earlier branch or row has matched, the rest are skipped, so st is filled in only
    // once.
    if (found || n != c.name) continue;
    need(1);
    st.kind = StmtKind::SubgroupCollective;
    st.subgroup_op = c.op;
    st.collective = c.c;
    st.value = concrete(0);
    // The type is read from the appended expression, which is concrete even when the argument was
    // an abstract constant.
    rt = fx->types[st.value.index()];
    found = true;
  }
  for (const auto& g : gaths) {
    if (found || n != g.name) continue;
    // The indexed modes take the value and one more argument. The swaps and subgroupBroadcastFirst
    // take the value alone.
    need(g.indexed ? 2 : 1);
    st.kind = StmtKind::SubgroupGather;
    st.gather_mode = g.mode;
    st.value = concrete(0);
    if (g.indexed) {
      // A lane index may be signed (an abstract one is i32, as the overloads rank it); a delta
      // or a mask is a u32.
      const bool relative =
          g.mode == GatherMode::ShuffleDown || g.mode == GatherMode::ShuffleUp || g.mode == GatherMode::ShuffleXor;
      st.compare = index(1, relative ? Scalar::u32() : Scalar::i32());
      const VType lt = op_vtype(args[1]);
      // A u32 is accepted in every indexed mode, an i32 only where the argument names a lane. So
      // subgroupShuffle(v, 1i) passes and subgroupShuffleUp(v, 1i) is refused.
      if (lt.kind != TypeKind::Scalar || (lt.scalar != Scalar::u32() && (relative || lt.scalar != Scalar::i32())))
        fail("built-in '" + std::string(n) + "' takes " + (relative ? "a u32" : "an i32 or u32") + " as its " +
                 (g.mode == GatherMode::ShuffleXor ? "mask" : relative ? "delta" : "lane index") + ", not " +
                 vtype_name(lt),
             args[1].span, "no overload takes this argument");
      const bool broadcast = g.mode == GatherMode::Broadcast || g.mode == GatherMode::QuadBroadcast;
      const char* what = g.mode == GatherMode::QuadBroadcast                                    ? "id"
                         : g.mode == GatherMode::ShuffleDown || g.mode == GatherMode::ShuffleUp ? "delta"
                         : g.mode == GatherMode::ShuffleXor                                     ? "mask"
                                                                                                : "source lane index";
      // The limit passed is 4 for quadBroadcast, as a quad has four invocations, and 128 for the
      // other modes.
      check_lane_arg(n, args[1], broadcast, g.mode == GatherMode::QuadBroadcast ? 4 : 128, what);
    }
    rt = fx->types[st.value.index()];
    found = true;
  }
  if (!found) fail("unknown function: '" + std::string(n) + "'", ex(call.a).span, "not defined");
  // Checked only after a name has matched, so a misspelt built-in is reported as unknown and not
  // as needing the extension.
  require_extension("subgroups", "the built-in function '" + std::string(n) + "'", ex(call.a).span);
  // The order matters: flush the pending expressions, append the result, move emit_start past it,
  // then push the statement. The operands are then emitted before the statement, and the result
  // stays out of every emit range.
  flush(*fx);
  Expression r = expr::SubgroupOperationResult{rt};
  // A ballot has its own result expression, which carries no type; its vec4<u32> is still recorded
  // in fx->types.
  if (st.kind == StmtKind::SubgroupBallot) r = expr::SubgroupBallotResult{};
  fx->f->expressions.append(r, sp);
  fx->types.push_back(rt);
  st.result = ExprH::from_index(fx->f->expressions.size() - 1);
  fx->emit_start = uint32_t(fx->f->expressions.size());
  fx->block->push(std::move(st), sp);
  // st has been moved into the block by now, so the handle is taken from the arena again, where
  // the result is still the last entry.
  Operand result = runtime(ExprH::from_index(fx->f->expressions.size() - 1), rt, sp);
  if (!elect) return result;
  // Unlike the collective's result, this comparison is an ordinary expression and falls into the
  // next emit range.
  expr::Binary eq;
  eq.op = BinaryOp::Equal;
  eq.left = result.h;
  Operand zero = constant_operand(scalar_value(Literal::from_u32(0)), sp);
  eq.right = as_expr(zero, fx);
  const TypeH bt = scalar_type(Scalar::boolean());
  return runtime(append_expr(fx, eq, sp, bt), bt, sp);
}

// Checks the pointer and converts the values once for all the atomic built-ins, then branches by
// name. A load becomes an expression and a store a plain statement; the others become an Atomic
// statement with a separate result expression.
Operand Lowerer::atomic_call(const ast::Expr& call, std::string_view n, FnCtx* fx, bool as_statement) {
  Span sp = call.span;
  auto args = args_of(call, fx, false);
  // The order of these tests matters: the list must not be empty, the operand must have a runtime
  // type, and it must be a pointer before its base is examined.
  if (args.empty() || args[0].is_const || inner(args[0].ty).kind != TypeKind::Pointer ||
      inner(inner(args[0].ty).base).kind != TypeKind::Atomic)
    fail("the first argument of '" + std::string(n) + "' must be a pointer to an atomic", sp, "here");
  TypeH at = inner(args[0].ty).base;
  Scalar s = inner(at).scalar;
  TypeH vt = scalar_type(s);
  // Index 0 stays a pointer, while the others are loaded here because args_of was told not to. For
  // an atomic<u32>, the literal in atomicAdd(&a, 1) becomes a u32; a value of any other type is
  // refused.
  for (size_t i = 1; i < args.size(); ++i) {
    args[i] = load(args[i], fx);
    unify_scalar(args[i], s);
    const VType vt_i = op_vtype(args[i]);
    if (vt_i.kind != TypeKind::Scalar || vt_i.scalar != s)
      fail("built-in '" + std::string(n) + "' takes values of the atomic's type " + scalar_name_of(s) + ", not " +
               vtype_name(vt_i),
           args[i].span, "not " + scalar_name_of(s));
  }
  if (n == "atomicLoad") {
    if (args.size() != 1) fail("atomicLoad takes one argument", sp, "here");
    expr::Load x;
    x.pointer = args[0].h;
    return runtime(append_expr(fx, x, sp, vt), vt, sp);
  }
  if (n == "atomicStore") {
    if (args.size() != 2) fail("atomicStore takes two arguments", sp, "here");
    // The value is made into an expression before push_stmt adds the statement that refers to it.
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
    // The counts include the pointer: atomicAdd(&a, v) has two arguments,
    // atomicCompareExchangeWeak(&a, old, new) three.
    size_t want = fn == AtomicFunction::CompareExchange ? 3 : 2;
    if (args.size() != want) fail("wrong number of arguments for '" + std::string(n) + "'", sp, "here");
    Statement st;
    st.kind = StmtKind::Atomic;
    st.atomic = fn;
    st.pointer = args[0].h;
    if (fn == AtomicFunction::CompareExchange) {
      // The source order is the expected value and then the new one, which go to compare and
      // value.
      st.compare = as_expr(args[1], fx);
      st.value = as_expr(args[2], fx);
    } else {
      st.value = as_expr(args[1], fx);
    }
    TypeH rt = vt;
    // Compare-exchange returns both the old value and whether the exchange took place, in a struct
    // named after the atomic's scalar. The other functions return the old value directly.
    if (fn == AtomicFunction::CompareExchange)
      rt = predeclared("__atomic_compare_exchange_result_" + scalar_name_of(s),
                       {{"old_value", vt}, {"exchanged", scalar_type(Scalar::boolean())}});
    flush(*fx);
    expr::AtomicResult r;
    r.ty = rt;
    r.comparison = fn == AtomicFunction::CompareExchange;
    fx->f->expressions.append(r, sp);
    fx->types.push_back(rt);
    st.result = ExprH::from_index(fx->f->expressions.size() - 1);
    fx->emit_start = uint32_t(fx->f->expressions.size());
    // Built before the push, because st is moved into the block and its result handle must not be
    // read afterwards.
    Operand o = runtime(st.result, rt, sp);
    fx->block->push(std::move(st), sp);
    (void)as_statement;
    return o;
  }
  fail("unknown function: '" + std::string(n) + "'", sp, "not defined");
}

// The queries, textureLoad and textureStore each return early. The rest is shared by sampling and
// gathering, which read their arguments from left to right: an optional component, texture,
// sampler, coordinates, array index, what the built-in itself needs, and an offset.
Operand Lowerer::texture_call(const ast::Expr& call, std::string_view n, FnCtx* fx) {
  Span sp = call.span;
  auto args = args_of(call, fx);
  auto need = [&](size_t lo, size_t hi) {
    if (args.size() < lo || args.size() > hi)
      fail("wrong number of arguments for '" + std::string(n) + "'", sp, "here");
  };
  // A copy: the argument conversions and result types below grow the type arena.
  auto image_of = [&](size_t i) -> TypeInner {
    // The index is tested first, so a call with too few arguments ends in a message about the
    // missing texture and not in a read past the end.
    if (i >= args.size() || args[i].is_const || inner(args[i].ty).kind != TypeKind::Image)
      fail("expected a texture argument for '" + std::string(n) + "'", i < args.size() ? args[i].span : sp, "here");
    const TypeInner img = inner(args[i].ty);
    // A second argument to textureDimensions selects the form with a level, which the overload
    // table refuses for storage and multisampled textures.
    const bool with_level = n == "textureDimensions" && args.size() >= 2;
    if (!texture_overload_takes(n, with_level, texture_shape(img), img.image_class.sampled_kind))
      fail("no overload of '" + std::string(n) + (with_level ? "' with a level" : "'") + " takes a " +
               texture_name(img),
           args[i].span, "here");
    return img;
  };
  // Unlike i32_arg, this names the only type these parameters have, so the argument is unified
  // with f32 whether or not it is constant.
  auto f32_arg = [&](size_t i) {
    unify_scalar(args[i], Scalar::f32());
    return as_expr(args[i], fx);
  };
  // Coordinates and indices may be i32 or u32, so only an abstract constant is converted; a u32
  // expression passes through unchanged.
  auto i32_arg = [&](size_t i) {
    if (args[i].is_const && !args[i].h && args[i].val.ty.is_abstract())
      convert_leaves(args[i].val, Scalar::i32(), false, args[i].span);
    return as_expr(args[i], fx);
  };
  auto vec4_of = [&](ScalarKind k) { return vector_type(4, Scalar{k, 4}); };
  if (n == "textureDimensions" || n == "textureNumLayers" || n == "textureNumLevels" || n == "textureNumSamples") {
    const TypeInner img = image_of(0);
    expr::ImageQuery x;
    x.image = args[0].h;
    TypeH rt = scalar_type(Scalar::u32());
    if (n == "textureDimensions") {
      need(1, 2);
      x.query = ImageQuery::Size;
      // The level is i32 or u32, so an abstract one is i32, as for every level and index.
      if (args.size() == 2) x.level = i32_arg(1);
      // Cube textures fall under 2, since their size is that of one face. A 1D texture gives a
      // plain u32, a 3D one a vec3<u32>.
      uint8_t dims = img.dim == ImageDim::D1 ? 1 : img.dim == ImageDim::D3 ? 3 : 2;
      if (dims > 1) rt = vector_type(dims, Scalar::u32());
    } else {
      need(1, 1);
      x.query = n == "textureNumLayers"   ? ImageQuery::NumLayers
                : n == "textureNumLevels" ? ImageQuery::NumLevels
                                          : ImageQuery::NumSamples;
    }
    return runtime(append_expr(fx, x, sp, rt), rt, sp);
  }
  if (n == "textureLoad") {
    const TypeInner img = image_of(0);
    need(2, 4);
    // A level (or a sample index) comes after the coordinates and the array index, except on
    // storage textures, which have neither.
    const bool storage = img.image_class.kind == ImageClassKind::Storage;
    // A sampled 2D array takes 2 + 1 + 1 = 4 arguments, a plain storage texture 2 + 0 + 0 = 2. The
    // exact count also tells the optional arguments below apart.
    const size_t want = 2 + (img.arrayed ? 1 : 0) + (storage ? 0 : 1);
    if (args.size() != want)
      fail("textureLoad on " + std::string(storage ? "a storage" : img.image_class.multi ? "a multisampled" : "this") +
               " texture takes " + std::to_string(want) + " arguments: the texture, the coordinates" +
               (img.arrayed ? ", the array index" : "") +
               (storage ? "" : img.image_class.multi ? " and the sample index" : " and the level"),
           sp, "here");
    expr::ImageLoad x;
    x.image = args[0].h;
    x.coordinate = i32_arg(1);
    size_t k = 2;
    if (img.arrayed) {
      if (k >= args.size()) fail("textureLoad on an arrayed texture needs an array index", sp, "here");
      x.array_index = i32_arg(k++);
    }
    if (k < args.size()) {
      ExprH v = i32_arg(k++);
      // The last argument has the same position for both kinds of texture, and only the texture's
      // class says whether it is a sample index or a level.
      if (img.image_class.multi)
        x.sample = v;
      else
        x.level = v;
    }
    TypeH rt;
    // Depth textures load a single f32. The others load four components, whose kind comes from the
    // texel format for storage textures and from the sampled type otherwise.
    if (img.image_class.kind == ImageClassKind::Depth)
      rt = scalar_type(Scalar::f32());
    else if (img.image_class.kind == ImageClassKind::Storage)
      rt = vec4_of(storage_format_kind(img.image_class.format));
    else
      rt = vec4_of(img.image_class.sampled_kind);
    return runtime(append_expr(fx, x, sp, rt), rt, sp);
  }
  if (n == "textureStore") {
    const TypeInner img = image_of(0);
    need(3, 4);
    // This comes after need, as the exact count depends on whether the texture is arrayed.
    if (args.size() != (img.arrayed ? 4u : 3u))
      fail(std::string("textureStore on ") + (img.arrayed ? "an arrayed" : "this") + " texture takes " +
               (img.arrayed ? "4 arguments: the texture, the coordinates, the array index" : "3 arguments: the texture, the coordinates") +
               " and the value",
           sp, "here");
    Statement s;
    s.kind = StmtKind::ImageStore;
    s.image = args[0].h;
    s.coordinate = i32_arg(1);
    size_t k = 2;
    if (img.arrayed) s.array_index = i32_arg(k++);
    if (k >= args.size()) fail("textureStore needs a value", sp, "here");
    // The texel format decides the value's component type, so an abstract vec4 stored to an
    // unsigned integer format becomes a vec4<u32>.
    ScalarKind vk = storage_format_kind(img.image_class.format);
    unify_scalar(args[k], Scalar{vk, 4});
    s.value = as_expr(args[k], fx);
    push_stmt(*fx, std::move(s), sp);
    return Operand{};
  }
  // Sampling and gathering.
  expr::ImageSample x;
  size_t k = 0;
  // A first argument that is not a texture can only be the component, as in textureGather(1, t, s,
  // uv). The texture is then at index 1, which k records.
  if (n == "textureGather" && !args.empty() && (args[0].is_const || inner(args[0].ty).kind != TypeKind::Image)) {
    // textureGather(component, t, s, coords, ...)
    Value c = args[0].val;
    if (!args[0].is_const)
      fail("the component of 'textureGather' must be a const-expression", args[0].span, "not constant");
    if (c.ty.kind != TypeKind::Scalar || !c.ty.scalar.is_int())
      fail("the gather component must be an integer", args[0].span, "here");
    expand(c);
    // Widening to 64 bits keeps a large u32 positive, so the range check refuses it instead of
    // seeing a negative number.
    int64_t comp = c.lit.kind == Literal::Kind::U32 ? int64_t(c.lit.u) : c.lit.i;
    if (comp < 0 || comp > 3)
      fail("the gather component must be in 0..3, not " + std::to_string(comp), args[0].span, "out of range");
    // Stored one higher than the component, because zero means that nothing is gathered: component
    // 2 becomes 3.
    x.gather = uint8_t(comp + 1);
    k = 1;
  } else if (n == "textureGather" || n == "textureGatherCompare") {
    // With no component given, the first is gathered: component 0, stored as 1.
    x.gather = 1;
  }
  const TypeInner img = image_of(k);
  if (k == 1 && img.image_class.kind == ImageClassKind::Depth)
    fail("textureGather on a depth texture takes no component", args[0].span, "here");
  // Only depth textures have the form without a component, so k must be 1 for the others. This and
  // the check above cover both mismatches.
  if (n == "textureGather" && k == 0 && img.image_class.kind != ImageClassKind::Depth)
    fail("textureGather on a texture that is not a depth texture takes the component to gather first", sp,
         "no component");
  x.image = args[k].h;
  // The sampler at k + 1 and the coordinates at k + 2 must exist before they are read, which means
  // three arguments, or four after a component.
  if (k + 2 >= args.size()) fail("wrong number of arguments for '" + std::string(n) + "'", sp, "here");
  if (args[k + 1].is_const || inner(args[k + 1].ty).kind != TypeKind::Sampler)
    fail("expected a sampler", args[k + 1].span, "here");
  x.sampler = args[k + 1].h;
  x.coordinate = f32_arg(k + 2);
  // i is the next argument not yet used. It moves forward only after a check that the argument
  // exists, so the unsigned subtraction in rest() cannot wrap.
  size_t i = k + 3;
  if (img.arrayed) {
    if (i >= args.size()) fail("sampling an arrayed texture needs an array index", sp, "here");
    x.array_index = i32_arg(i++);
  }
  bool depth = img.image_class.kind == ImageClassKind::Depth;
  auto rest = [&]() { return args.size() - i; };
  if (n == "textureSample") {
    x.level = SampleLevel::Auto;
    // One argument may remain, and it is taken as the offset below: textureSample(t, s, uv,
    // vec2(1, 0)) has i at 3 and rest() equal to 1.
    if (rest() > 1) fail("too many arguments for textureSample", sp, "here");
  } else if (n == "textureSampleBias") {
    if (rest() < 1) fail("textureSampleBias needs a bias", sp, "here");
    x.level = SampleLevel::Bias;
    x.level_a = f32_arg(i++);
  } else if (n == "textureSampleLevel") {
    if (rest() < 1) fail("textureSampleLevel needs a level", sp, "here");
    x.level = SampleLevel::Exact;
    // A depth texture's level is an integer, while a sampled texture's level is an f32 that may
    // lie between two levels.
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
    // textureSampleCompare lets the level be chosen automatically; the other two read level zero.
    x.level = n == "textureSampleCompareLevel" || n == "textureGatherCompare" ? SampleLevel::Zero : SampleLevel::Auto;
  } else if (n == "textureSampleBaseClampToEdge") {
    x.level = SampleLevel::Zero;
    x.clamp_to_edge = true;
  } else if (n == "textureGather") {
    x.level = SampleLevel::Zero;
  } else {
    fail("unknown function: '" + std::string(n) + "'", ex(call.a).span, "not defined");
  }
  // After the required arguments, a single one left over is the offset. Two or more are not
  // consumed here and fail in the next check.
  if (rest() == 1) {
    x.offset = texture_offset(n, img, args[i]);
    ++i;
  }
  if (rest() != 0) fail("too many arguments for '" + std::string(n) + "'", sp, "here");
  TypeH rt;
  // Sampling a depth texture gives one f32, but gathering from it gives four, one for each texel.
  // Any other texture gives a vec4 of its sampled kind in both cases.
  if (depth && !x.gather)
    rt = scalar_type(Scalar::f32());
  else if (depth)
    rt = vec4_of(ScalarKind::Float);
  else
    rt = vec4_of(img.image_class.sampled_kind);
  return runtime(append_expr(fx, x, sp, rt), rt, sp);
}

}  // namespace shader::wgsl::detail
