// Lowering: value constructors, conversions, bitcasts and calls of user functions.
#include "shader/wgsl/lower_internal.hpp"

#include <cstdint>
#include <cstring>

namespace shader::wgsl::detail {

// Arguments are lowered left to right, so the expressions they add come out in source order. An
// argument that is itself a call leads through expr back into the lowering of calls below. With
// load_them false the operands stay as expr returned them, for a caller that needs the reference
// and not the value behind it.
std::vector<Operand> Lowerer::args_of(const ast::Expr& call, FnCtx* fx, bool load_them) {
  std::vector<Operand> out;
  out.reserve(call.args().count);
  for (uint32_t i = 0; i < call.args().count; ++i) {
    Operand o = expr(t_.item(call.args(), i), fx);
    out.push_back(load_them ? load(o, fx) : o);
  }
  return out;
}

// Nothing is checked here: callers have already matched the number and types of comps against ty.
// Items are the direct components, so a matrix holds column vectors and not loose scalars.
Value Lowerer::compose_value(VType ty, std::vector<Value> comps) {
  Value v;
  v.k = Value::K::Comp;
  v.ty = ty;
  v.items = std::move(comps);
  return v;
}

// Returns nullptr for a constructible type, otherwise a phrase that completes the "it is ..."
// message of check_constructible. Arrays and structures recurse into their parts, but the answer
// names the outermost reason: an array of atomics reports its elements, not "an atomic".
const char* Lowerer::unconstructible(TypeH h) {
  const TypeInner& t = inner(h);
  switch (t.kind) {
    case TypeKind::Scalar:
    case TypeKind::Vector:
    case TypeKind::Matrix: return nullptr;
    case TypeKind::Array:
      if (t.array_size == ArraySizeKind::Dynamic) return "a runtime-sized array";
      if (t.array_size == ArraySizeKind::Pending) return "an array sized by an override";
      return unconstructible(t.base) ? "an array of elements that are not constructible" : nullptr;
    case TypeKind::Struct:
      for (const auto& m : t.members)
        if (unconstructible(m.ty)) return "a structure with a member that is not constructible";
      return nullptr;
    case TypeKind::Atomic: return "an atomic";
    default: return "not a value type";
  }
}

// Constructors nest as deep as expressions do: the recursion into the arguments stays in this
// small frame, and the large one of the work on them is not on the stack while it recurses.
Operand Lowerer::construct(const ast::Expr& call, const ast::Expr& callee, FnCtx* fx,
                           std::optional<TypeH> explicit_ty) {
  // Only values of fixed footprint and without atomics have constructors.
  if (explicit_ty) check_constructible(*explicit_ty, call.span);
  // The check above runs before args_of, so an unusable type is reported ahead of any error inside
  // the arguments.
  return construct_from(call, callee, fx, explicit_ty, args_of(call, fx));
}

void Lowerer::check_constructible(TypeH ty, Span sp) {
  if (const char* why = unconstructible(ty))
    fail("type " + type_name(ty) + " has no constructor: it is " + why, sp, "not constructible");
}

// Works in three stages: settle the target type, bring abstract arguments towards it, then check
// and build by kind. If all arguments are constants the result is folded into a Value; a single
// runtime argument turns the whole into a Compose or As expression. Without explicit_ty the name
// gives just the shape, and the element type comes from the arguments.
Operand Lowerer::construct_from(const ast::Expr& call, const ast::Expr& callee, FnCtx* fx,
                                std::optional<TypeH> explicit_ty, std::vector<Operand> args) {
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
      // The digit at index 3 is the size: "vec3" gives '3' - '0' = 3.
      target.size = uint8_t(n[3] - '0');
    } else if (matrix_name(n, c, r)) {
      // For matrices size counts columns and rows counts the length of each column, so mat2x3 has
      // size 2 and rows 3.
      target.kind = TypeKind::Matrix;
      target.size = c;
      target.rows = r;
    } else if (n == "array") {
      target.kind = TypeKind::Array;
    }
    if (args.empty()) {
      // vecN() is the zero value of vecN<abstract-int>; matrices have no such inferred zero.
      if (target.kind == TypeKind::Vector)
        target.scalar = Scalar::abstract_int();
      else if (target.kind == TypeKind::Matrix)
        fail("the zero value of a matrix needs its element type, as in " + std::string(n) + "<f32>()", sp,
             "no element type");
      else
        fail("a constructor without a type needs arguments", sp, "here");
    }
  }
  // unify works through pointers, so it changes the operands in args themselves, and reading the
  // scalar of the first one afterwards is enough. Arrays are left out because their elements may
  // be composites; their branch below finds the element type and sets the scalar again.
  if (inferred && !args.empty()) {
    std::vector<Operand*> ps;
    for (auto& a : args) ps.push_back(&a);
    if (target.kind != TypeKind::Array) unify(ps);
    target.scalar = op_scalar(args[0]);
  } else {
    // Convert abstract arguments towards the target's leaf scalar.
    if (target.kind == TypeKind::Scalar || target.kind == TypeKind::Vector || target.kind == TypeKind::Matrix) {
      // A sole argument of the target's own kind is a conversion and keeps its type until
      // convert_leaves or convert_runtime handles it: i32(2.5) must still see the fraction. In
      // vec2<f32>(1, 2) the arguments are components, so both abstract integers are brought
      // towards f32 here.
      bool conversion = args.size() == 1 && (op_vtype(args[0]).kind == target.kind);
      for (auto& a : args) {
        if (!conversion) unify_scalar(a, target.scalar);
      }
    }
  }
  // Zero value.
  if (args.empty()) {
    // This comes before the count checks of each kind, so an empty argument list is valid for
    // arrays and structures of any length. The value is stored as a compact Zero without items;
    // code that walks the items has to expand it first.
    Value z;
    z.k = Value::K::Zero;
    z.ty = target;
    return constant_operand(z, sp);
  }
  // Decides between folding and emitting for every composite below. In a mixed list the constants
  // become expressions too, through as_expr in compose_runtime.
  bool all_const = true;
  for (auto& a : args) all_const = all_const && a.is_const;

  if (target.kind == TypeKind::Scalar) {
    if (args.size() != 1) fail("a scalar constructor takes one argument", sp, "here");
    Operand& a = args[0];
    VType at = op_vtype(a);
    if (at.kind != TypeKind::Scalar) fail("cannot convert " + vtype_name(at) + " to " + vtype_name(target), sp, "here");
    if (a.is_const) {
      Value v = a.val;
      // Conversion works on the leaves, so the type of the value as a whole is set separately
      // afterwards.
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
      // A vector conversion changes the element type but not the length; a vec4 is not shortened
      // to a vec3 here.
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
      // One scalar fills all components but is not converted on the way: vec3<f32>(1i) is refused,
      // while vec3<f32>(1) works because the abstract 1 has already been brought to f32.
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
    // Vectors count with their full size, so vec4(v, 0, 1) with a two-component v gives 2 + 1 + 1
    // = 4. The element types must match exactly at this point, since abstract arguments have been
    // unified above.
    for (auto& a : args) {
      VType at = op_vtype(a);
      if (at.kind != TypeKind::Scalar && at.kind != TypeKind::Vector) fail("invalid vector component", a.span, "here");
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
          // A constant vector may be held in compact form, such as the Zero made above, with no
          // items to read. Expanding it first keeps the flattened list at exactly target.size
          // scalars.
          expand(v);
          for (auto& c : v.items) comps.push_back(c);
        }
      }
      return constant_operand(compose_value(target, std::move(comps)), sp);
    }
    // Vector arguments are passed on whole here; just the constant path flattens them.
    return compose_runtime(target, args, fx, sp);
  }
  if (target.kind == TypeKind::Matrix) {
    if (args.size() == 1 && op_vtype(args[0]).kind == TypeKind::Matrix) {
      Operand& a = args[0];
      const VType at = op_vtype(a);
      if (at.size != target.size || at.rows != target.rows)
        fail("a matrix conversion keeps the shape: " + vtype_name(at) + " does not convert to mat" +
                 std::to_string(target.size) + "x" + std::to_string(target.rows),
             sp, "another shape");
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
      // WGSL has no integer matrices, so mat2x2(1, 2, 3, 4) becomes abstract float. The arguments
      // and target.scalar have to change together, because the component checks below compare one
      // with the other.
      if (target.scalar.kind == ScalarKind::AbstractInt) {
        for (auto& a : args) unify_scalar(a, Scalar::abstract_float());
        target.scalar = Scalar::abstract_float();
      } else {
        fail("matrix components must be floating point", sp, "here");
      }
    }
    VType col;
    // The type of one column: its length is the row count, so mat2x3 takes two columns of vec3.
    col.kind = TypeKind::Vector;
    col.size = target.rows;
    col.scalar = target.scalar;
    // The first argument decides between the column form and the scalar form. A mixed list then
    // fails the per-argument check of the chosen form.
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
    // The product is computed as size_t to match args.size(): mat2x3 needs 2 * 3 = 6 scalars.
    if (args.size() != size_t(target.size) * target.rows)
      fail("matrix constructor has the wrong number of components", sp, "here");
    for (auto& a : args)
      if (op_vtype(a).kind != TypeKind::Scalar || op_scalar(a) != target.scalar)
        fail("matrix component type does not match", a.span, "here");
    if (all_const) {
      std::vector<Value> cols;
      for (uint8_t c = 0; c < target.size; ++c) {
        std::vector<Value> comps;
        // Scalars are listed column by column. For mat2x3, column 1 starts at args[1 * 3 + 0], the
        // fourth argument.
        for (uint8_t r = 0; r < target.rows; ++r) comps.push_back(args[c * target.rows + r].val);
        cols.push_back(compose_value(col, std::move(comps)));
      }
      return constant_operand(compose_value(target, std::move(cols)), sp);
    }
    // The scalars are first grouped into one Compose per column, and the matrix is then composed
    // from those. Its components are thus column vectors, as they are in the constant form.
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
      // Missing elements are not filled with zeros; a shorter list is an error unless it is empty,
      // which was handled as the zero value above.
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
      // A constant without an expression handle can still be converted in place. Anything else
      // already has a fixed type, so it must match the element type exactly.
      if (a.is_const && !a.h)
        a.val = convert_to(std::move(a.val), et, a.span);
      else if (op_vtype(a) != et)
        fail("array element type does not match", a.span, "here");
    }
    if (inferred) {
      // An array of abstract elements gets an empty type handle and is described by its count and
      // scalar. A concrete one gets a real array type from make_array.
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
    // Arguments match members by position, one for each. Conversion follows the same rule as for
    // array elements: plain constants adapt to the member type, other operands must already have
    // it.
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

// Callers have checked the components against target. A null fx means module scope, where a
// runtime value is acceptable just while an override expression is being lowered; elsewhere the
// source needed a constant.
Operand Lowerer::compose_runtime(const VType& target, std::vector<Operand>& args, FnCtx* fx, Span sp) {
  if (!fx && !override_expr_) fail("expected a constant expression", sp, "not constant");
  expr::Compose x;
  TypeH ty = handle_of(target);
  x.ty = ty;
  x.components.reserve(args.size());
  // Each component becomes an expression before the Compose is appended, so the Compose refers to
  // expressions that already exist.
  for (auto& a : args) x.components.push_back(as_expr(a, fx));
  return runtime(append_expr(fx, x, sp, ty), ty, sp);
}

// Takes just the scalar from target and keeps the shape of the operand: an operand of vec3<i32>
// with an f32 target gives vec3<f32>. Callers must therefore compare kinds and sizes first.
Operand Lowerer::convert_runtime(Operand& a, const VType& target, FnCtx* fx, Span sp) {
  if (!fx && !override_expr_) fail("expected a constant expression", sp, "not constant");
  ExprH v = as_expr(a, fx);
  // A conversion to the type the operand already has adds no As expression.
  if (leaf_scalar(a.ty) == target.scalar) return a;
  expr::As x;
  x.expr = v;
  x.scalar = target.scalar;
  x.convert = true;
  VType rt = vt_of(a.ty);
  rt.scalar = target.scalar;
  TypeH ty = handle_of(rt);
  return runtime(append_expr(fx, x, sp, ty), ty, sp);
}

// Resolves the callee by name, and the order of the lookups is what makes shadowing work.
// as_statement says that the result is discarded, which lets user_call and builtin_call accept
// callees that return nothing.
Operand Lowerer::call_expr(const ast::Expr& call, FnCtx* fx, bool as_statement) {
  const ast::Expr& callee = ex(call.a);
  std::string_view n = callee.name;
  // Declarations shadow the predeclared types and built-ins: a local first, then a
  // module-scope declaration. Types (declared, predeclared or templated) construct values.
  if (find_local(fx ? fx : local_consts_, n))
    fail("cannot use " + declared_as(n, fx) + " as a call target", callee.span, "not a function or type");
  if (auto g = globals_.find(n); g != globals_.end()) {
    const DKind k = t_.decls[g->second].kind;
    if (k == DKind::Fn) {
      if (callee.targs.count)
        fail("function '" + std::string(n) + "' takes no template arguments", callee.span, "here");
      return user_call(call, g->second, fx, as_statement);
    }
    if (k != DKind::Struct && k != DKind::Alias)
      fail("cannot use " + declared_as(n, fx) + " as a call target", callee.span, "not a function or type");
    // Structures and aliases arrive here with a resolved type, so an alias of vec3<f32> is
    // constructed just like vec3<f32> written out.
    return construct(call, callee, fx, try_type(call.a));
  }
  if (n == "bitcast") return bitcast_call(call, callee, fx);
  if (n == "vec2" || n == "vec3" || n == "vec4" || n == "array" || (n.size() == 6 && n.substr(0, 3) == "mat")) {
    // A bare name such as vec3 leaves its element type to be inferred. With a template list the
    // name falls through to try_type below and arrives in construct with an explicit type.
    if (callee.targs.count == 0) return construct(call, callee, fx, std::nullopt);
  }
  // Past this point the name is no type, so what remains must be a built-in function.
  if (auto ty = try_type(call.a)) return construct(call, callee, fx, ty);
  if (callee.targs.count)
    fail("'" + std::string(n) + "' takes no template arguments", callee.span, "template list on a built-in function");
  Operand r = builtin_call(call, n, fx, as_statement);
  // Barriers and stores give nothing that a value could refer to.
  if (!as_statement && !r.is_const && !r.h)
    fail("built-in '" + std::string(n) + "' does not return a value", call.span, "used as a value");
  return r;
}

// An abstract integer headed for an unsigned type of the same shape is converted by value. Other
// constants are made concrete, then folded bit by bit, and runtime operands become an As
// expression.
Operand Lowerer::bitcast_call(const ast::Expr& call, const ast::Expr& callee, FnCtx* fx) {
  if (callee.targs.count != 1 || call.args().count != 1)
    fail("bitcast takes one type and one argument", call.span, "here");
  TypeH to = type(t_.item(callee.targs, 0));
  VType tv = vt_of(to);
  auto args = args_of(call, fx);
  Operand& a = args[0];
  if (a.is_const && !a.h && tv.scalar.kind == ScalarKind::Uint) {
    // bitcast<u32> of an abstract integer is u32's conversion: the identity where it fits.
    VType ai = a.val.ty;
    if (ai.scalar.kind == ScalarKind::AbstractInt && ai.kind == tv.kind && ai.size == tv.size) {
      // Checked before concretizing, which would otherwise give the literal a signed type.
      // bitcast<u32>(4294967295) is accepted, while bitcast<u32>(-1) is an error.
      for (const Literal& l : flat(a.val))
        if (l.i < 0 || l.i > int64_t(UINT32_MAX))
          fail("bitcast<u32> of the abstract integer " + std::to_string(l.i) +
                   " is its value, which does not fit in u32",
               call.span, "out of range");
      Value out = convert_to(std::move(a.val), tv, call.span);
      return constant_operand(out, call.span);
    }
  }
  // Abstract types have no bit pattern of their own, so the value needs a concrete type before the
  // widths below are compared.
  if (a.is_const && !a.h) concretize(a.val);
  VType av = op_vtype(a);
  // bitcast reinterprets numeric scalars and vectors only.
  auto numeric = [](const VType& t) {
    return (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) && t.scalar.kind != ScalarKind::Bool;
  };
  if (!numeric(av) || !numeric(tv))
    fail("bitcast takes numeric scalars and vectors, not " + vtype_name(av) + " to " + vtype_name(tv), call.span,
         "no overload takes these types");
  // Total bytes must agree, not component counts: vec2<f16> is 2 * 2 = 4 bytes and can become one
  // u32 of 1 * 4 bytes.
  uint32_t abytes = (av.kind == TypeKind::Vector ? av.size : 1) * av.scalar.width;
  uint32_t tbytes = (tv.kind == TypeKind::Vector ? tv.size : 1) * tv.scalar.width;
  if (abytes != tbytes || (tv.kind != TypeKind::Scalar && tv.kind != TypeKind::Vector))
    fail("bitcast between types of different sizes", call.span, "here");
  if (a.is_const) {
    // The components are flattened, reinterpreted as one run of bits and split by the target's
    // width. The number of literals can differ from the number of input components, so the value
    // is rebuilt from the target's shape.
    std::vector<Literal> bits =
        evaluated(call.span, [&] { return eval::bitcast_components(flat(a.val), av.scalar, tv.scalar); });
    Value out = tv.kind == TypeKind::Scalar ? scalar_value(bits[0]) : vector_of(tv, bits);
    out.ty = tv;
    return constant_operand(out, call.span);
  }
  if (!fx && !override_expr_) fail("expected a constant expression", call.span, "not constant");
  expr::As x;
  x.expr = as_expr(a, fx);
  x.scalar = tv.scalar;
  // Marks the As as a reinterpretation of bits; convert_runtime sets the same flag to true for a
  // conversion by value.
  x.convert = false;
  // f16 to or from 32 bits changes the number of components.
  if (av.scalar.width != tv.scalar.width) x.size = uint8_t(tv.kind == TypeKind::Vector ? tv.size : 1);
  return runtime(append_expr(fx, x, call.span, to), to, call.span);
}

// Emits a Call statement and, if the callee returns a value, a CallResult expression that stands
// for it. A call has to live in a block, so without a function context it is refused.
Operand Lowerer::user_call(const ast::Expr& call, uint32_t di, FnCtx* fx, bool as_statement) {
  if (!fx) fail("function calls are not constant expressions", call.span, "call");
  // The callee is lowered first so that its handle, parameters and result type exist before they
  // are read, even if it is declared later in the source.
  lower_fn(di);
  if (states_[di].entry) fail("entry points cannot be called", call.span, "entry point");
  Handle<Function> fh{states_[di].handle};
  auto args = args_of(call, fx);
  // Read after the arguments: lowering them may lower other callees, which grows the function
  // arena, so no reference into it is held across.
  std::optional<TypeH> rty;
  if (m_.functions[fh].result) rty = m_.functions[fh].result->ty;
  const size_t params = m_.functions[fh].arguments.size();
  if (args.size() != params)
    fail("wrong number of arguments: expected " + std::to_string(params) + ", found " + std::to_string(args.size()),
         call.span, "here");
  Statement s;
  s.kind = StmtKind::Call;
  s.function = fh;
  s.arguments.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    // The function is looked up again through its handle on each pass, in keeping with the rule
    // above that no reference into the arena is held.
    VType pt = vt_of(m_.functions[fh].arguments[i].ty);
    if (args[i].is_const && !args[i].h) args[i].val = convert_to(std::move(args[i].val), pt, args[i].span);
    s.arguments.push_back(as_expr(args[i], fx));
  }
  // Pending expressions, the arguments among them, must be emitted into the block before the Call
  // statement that uses them.
  flush(*fx);
  Operand o;
  o.span = call.span;
  if (rty) {
    expr::CallResult r;
    r.function = fh;
    fx->f->expressions.append(r, call.span);
    // The result is appended directly to the arena, so its type has to be pushed by hand to keep
    // types in step with expressions, index for index.
    fx->types.push_back(*rty);
    s.result = ExprH::from_index(fx->f->expressions.size() - 1);
    // The Call statement itself produces the result, so the next range to emit must begin after
    // it. With 12 expressions before the call, the result gets index 12 and emit_start becomes 13.
    fx->emit_start = uint32_t(fx->f->expressions.size());
    o = runtime(s.result, *rty, call.span);
  } else if (!as_statement) {
    fail("function '" + std::string(t_.decls[di].name) + "' does not return a value", call.span, "used as a value");
  }
  // Pushed after the flush, and before anything that uses the result. For a callee without a
  // result the returned operand carries just the span.
  fx->block->push(std::move(s), call.span);
  return o;
}

// The name alone is the key: if it is already registered, the existing type is returned and
// members is ignored. A name must therefore stand for the same member list throughout a module.
TypeH Lowerer::predeclared(const std::string& name, std::vector<std::pair<std::string, TypeH>> members) {
  for (auto& [n, h] : m_.special_types.predeclared)
    if (n == name) return h;
  TypeInner s;
  s.kind = TypeKind::Struct;
  uint32_t off = 0, align = 1;
  for (auto& [mn, mt] : members) {
    Layout l = lay(mt);
    // Each member starts at the next multiple of its alignment, and the span is rounded up to the
    // largest one. An f32 followed by a vec3<f32> gets offsets 0 and 16, ends at 28 and spans 32.
    off = round_up(l.align, off);
    s.members.push_back(StructMember{mn, mt, std::nullopt, off});
    off += l.size;
    if (l.align > align) align = l.align;
  }
  s.span = round_up(align, off);
  TypeH h = type_h(std::move(s), name);
  // Recorded in the module so that the loop at the top finds it on the next request.
  m_.special_types.predeclared.emplace_back(name, h);
  return h;
}

// Builds a name part from the element type, with the size in front for vectors, as in vec4_f32.
// Other kinds give just the scalar name, so the result does not tell a matrix from a scalar.
std::string Lowerer::suffix_of(TypeH ty) {
  const TypeInner& i = inner(ty);
  std::string sc = scalar_name_of(i.scalar);
  if (i.kind == TypeKind::Vector) return "vec" + std::to_string(i.size) + "_" + sc;
  return sc;
}

}  // namespace shader::wgsl::detail
