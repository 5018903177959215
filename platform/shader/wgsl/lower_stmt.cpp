// Lowering: function bodies, statements and emit ranges.
#include <unordered_set>

#include "shader/wgsl/behaviour.hpp"
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

// Turns parsed function bodies into IR statements. lower_fn sets up an FnCtx and sends the body
// through lower_block_into, statement and statement_kind to a handler for the statement's kind.
// Expressions gather in one list per function; flush wraps those added since emit_start in an Emit
// statement on the current block, fx.block. A handler that opens a nested block must flush first,
// point fx.block at the new block, flush again at its end and put the old pointer back, or
// expressions land in the wrong block. Names live on the fx.locals stack, where scope_start marks
// the innermost scope.
void Lowerer::flush(FnCtx& fx) {
  uint32_t end = uint32_t(fx.f->expressions.size());
  if (fx.emit_start < end) {
    Statement s;
    s.kind = StmtKind::Emit;
    // The range is half open: with emit_start 3 and five expressions in the list, the Emit covers
    // 3 and 4, and the next range starts at 5.
    s.start = fx.emit_start;
    s.end = end;
    Span sp = fx.f->expressions.span(ExprH::from_index(fx.emit_start));
    for (uint32_t i = fx.emit_start + 1; i < end; ++i)
      sp = Span::join(sp, fx.f->expressions.span(ExprH::from_index(i)));
    fx.block->push(std::move(s), sp);
  }
  fx.emit_start = end;
}

// Flushing first puts the Emit for the statement's operands ahead of the statement itself, so the
// values it refers to are computed before it runs.
void Lowerer::push_stmt(FnCtx& fx, Statement s, Span sp) {
  flush(fx);
  fx.block->push(std::move(s), sp);
}

// Lends the block the grown storage of an earlier one. close_block empties a block before it joins
// spare_blocks_, so the vectors swapped in hold capacity but no statements.
void Lowerer::open_block(Block& b) {
  // A block that already holds statements must be left alone, since the swap would hand them to
  // the spare that is destroyed by pop_back.
  if (spare_blocks_.empty() || !b.empty()) return;
  b.body.swap(spare_blocks_.back().body);
  b.spans.swap(spare_blocks_.back().spans);
  spare_blocks_.pop_back();
}

// Shrinks a finished block to its exact size and keeps the larger storage for the next open_block.
// Five statements in a capacity of eight move to a block of five, and the room for eight goes back
// to the pool.
void Lowerer::close_block(Block& b) {
  if (b.body.capacity() == b.body.size() && b.spans.capacity() == b.spans.size()) return;
  Block exact;
  exact.body.reserve(b.body.size());
  exact.spans.assign(b.spans.begin(), b.spans.end());
  // Statements are moved, not copied, because an If, Loop or Switch carries whole nested blocks.
  for (Statement& st : b.body) exact.body.push_back(std::move(st));
  b.body.clear();
  b.spans.clear();
  spare_blocks_.push_back(std::move(b));
  // b was moved from on the line before, so it needs this assignment before anyone can read it
  // again.
  b = std::move(exact);
}

// WGSL's limit, and SPIR-V's.
constexpr uint32_t kMaxParameters = 255;

// Works in three stages: signature into arguments and result, body into statements, then the
// finished Function goes either into an entry point or into the module's function list. A second
// call for the same declaration returns at once because of the Done state.
void Lowerer::lower_fn(uint32_t di) {
  if (states_[di].state == Done) return;
  begin(di);
  DeclScope scope(*this);
  FnCtx* outer_consts = local_consts_;
  const auto& d = t_.decls[di];
  std::optional<ShaderStage> stage;
  if (find_attr(d.attrs, "vertex")) stage = ShaderStage::Vertex;
  if (find_attr(d.attrs, "fragment")) stage = ShaderStage::Fragment;
  if (find_attr(d.attrs, "compute")) stage = ShaderStage::Compute;
  Function f;
  f.name = std::string(d.name);
  f.must_use = find_attr(d.attrs, "must_use") != nullptr;
  FnCtx fx;
  // The per-expression and local lists are scratch: their storage moves from one function to
  // the next instead of growing anew each time.
  fx.types.swap(scratch_types_);
  fx.locals.swap(scratch_locals_);
  fx.types.clear();
  fx.locals.clear();
  std::swap(f.expressions, scratch_expressions_);
  struct GiveBack {
    FnCtx& fx;
    Lowerer& l;
    // give_back is declared after fx and so is destroyed before it, which keeps the reference
    // valid here. As a destructor it also runs when the function is left early by an exception.
    ~GiveBack() {
      l.scratch_types_.swap(fx.types);
      l.scratch_locals_.swap(fx.locals);
    }
  } give_back{fx, *this};
  fx.f = &f;
  fx.is_entry = stage.has_value();
  // The module's severities go in first, as the base on which a filter in the function's own
  // attributes is then worked out.
  set_uniformity_severities(fx, module_uniformity_);
  if (auto s = uniformity_filter(d.attrs, fx.uniformity)) set_uniformity_severities(fx, *s);
  // 255 parameters pass. With 256, the field at index 255 is the first one over the limit and is
  // the one the message points at.
  if (d.fields_count > kMaxParameters)
    fail("a function takes at most " + std::to_string(kMaxParameters) + " parameters, not " +
             std::to_string(d.fields_count),
         t_.field(d, kMaxParameters).span, "one too many");
  f.arguments.reserve(d.fields_count);
  for (uint32_t i = 0; i < d.fields_count; ++i) {
    const auto& p = t_.field(d, i);
    FunctionArgument a;
    a.name = std::string(p.name);
    a.ty = type(p.ty);
    a.binding = binding_of(p.attrs, p.span);
    check_io_binding(p.attrs, a.ty, a.binding);
    if (stage && a.binding) default_interpolation(*a.binding, a.ty);
    // Compares with each earlier parameter. The limit checked above keeps this quadratic search
    // small.
    for (uint32_t j = 0; j < i; ++j)
      if (t_.field(d, j).name == p.name)
        fail("redefinition of parameter '" + std::string(p.name) + "'", p.span, "here");
    Local l;
    l.k = Local::K::Arg;
    l.name = p.name;
    l.expr = ExprH{uint32_t(i)};  // argument index, kept in the handle field
    l.ty = a.ty;
    fx.push_local(l);
    f.arguments.push_back(std::move(a));
  }
  if (d.ret) {
    FunctionResult r;
    r.ty = type(d.ret);
    r.binding = binding_of(d.ret_attrs, d.span);
    check_io_binding(d.ret_attrs, r.ty, r.binding);
    if (stage && r.binding) default_interpolation(*r.binding, r.ty);
    f.result = r;
    // return_stmt reads this: while it is empty, a return that carries a value is refused.
    fx.result = r.ty;
  }
  // A tree without bodies gets this one back at its end, for as long as it is lowered.
  struct Again {
    ast::Tree* t;
    bool& open;
    size_t exprs = 0, stmts = 0, attrs = 0, lists = 0;
    // Cuts the tree's lists back to the sizes noted before the second parse, which drops the nodes
    // that parse appended. With t null the body was in the tree from the start and nothing is
    // touched.
    ~Again() {
      if (!t) return;
      open = false;
      t->exprs.resize(exprs);
      t->stmts.resize(stmts);
      t->attrs.resize(attrs);
      t->lists.resize(lists);
    }
  } again{nullptr, body_again_open_};
  Id body_id = d.body;
  if (!d.body && again_) {
    // Declarations are lowered in dependency order, so no function is lowered inside another.
    if (body_again_open_) fail("function '" + std::string(d.name) + "' is lowered out of order", d.name_span, "here");
    again.t = again_;
    body_again_open_ = true;
    // The sizes must be read before parse_body runs, since they mark where its additions begin.
    again.exprs = again.t->exprs.size();
    again.stmts = again.t->stmts.size();
    again.attrs = again.t->attrs.size();
    again.lists = again.t->lists.size();
    body_id = ast::parse_body(src_, *again.t, d);
    if (!body_id) fatal("a function body that parsed once does not parse again");
  }
  const auto& body = t_.s(body_id);
  fx.block = &f.body;
  open_block(f.body);
  // fx lives on this call's stack, so the pointer is set for the body alone and put back below,
  // before fx goes away.
  local_consts_ = &fx;
  // Passing true makes the body share its scope with the parameters pushed above.
  lower_block_into(body, fx, true);
  {
    const ast::Stmt* endless = nullptr;
    // Works on the syntax tree rather than the lowered statements. It yields the ways the body can
    // end as bits and, through endless, a loop that cannot be left.
    const uint8_t b = ast::behaviour(t_, body, endless);
    if (endless) {
      // The lengths of "for", "while" and "loop", so the message underlines the keyword and not
      // the whole loop: a while starting at offset 100 is marked from 100 to 105.
      const uint32_t keyword = endless->kind == SKind::For ? 3 : endless->kind == SKind::While ? 5 : 4;
      fail("loop does not exit: a loop must be able to break or return",
           Span{endless->span.start, endless->span.start + keyword}, "neither breaks nor returns");
    }
    // kNext set means control can run off the end of the body. The span is the last character of
    // the body, its closing brace.
    if (d.ret && (b & ast::kNext))
      fail("missing return at end of function '" + std::string(d.name) +
               "': a function with a return type must not reach the end of its body",
           Span{body.span.end - 1, body.span.end}, "the body can end here");
  }
  // Expressions may still be pending when the body ends, for example from a last statement `_ = a
  // + b;`, which pushes no statement of its own.
  flush(fx);
  close_block(f.body);
  local_consts_ = outer_consts;
  apply_uniformity_severities(fx);
  front_load_pre_emitted(f);
  states_[di].state = Done;
  if (stage) {
    // Must come before f is moved into the entry point below.
    check_integer_interpolation(d, *stage, f);
    EntryPoint ep;
    ep.name = std::string(d.name);
    ep.stage = *stage;
    if (*stage == ShaderStage::Compute) {
      auto ws = find_attr(d.attrs, "workgroup_size");
      if (!ws) fail("compute entry points need @workgroup_size", d.name_span, "here");
      // The dimensions share one concrete type (abstract integers take any).
      std::optional<std::pair<TypeH, Span>> dim_type;
      std::vector<std::pair<int64_t, Span>> abstract_dims;
      // The first concrete dimension fixes the type and its place, and later ones are compared
      // with it. So (8i, 4u) is refused with both spans shown, while (8i, 4) passes.
      auto same_dim_type = [&](TypeH t, Span sp) {
        if (!dim_type) {
          dim_type = std::pair{t, sp};
        } else if (dim_type->first != t) {
          fail2("@workgroup_size dimensions must all be i32 or all be u32", sp, type_name(t), dim_type->second,
                type_name(dim_type->first));
        }
      };
      for (uint32_t k = 0; k < 3; ++k) {
        // Dimensions left out count as 1: @workgroup_size(8, 4) gives 8, 4, 1.
        ep.workgroup_size[k] = 1;
        if (k < ws->args.count) {
          const Id a = t_.item(ws->args, k);
          const bool saved = override_expr_;
          // Override expressions are allowed just while this argument is lowered; the earlier
          // setting is put back right after.
          override_expr_ = true;
          Operand o = expr(a, nullptr);
          override_expr_ = saved;
          if (!o.is_const) {
            // An override-expression: the pipeline's override values give the size.
            const TypeInner& ot = inner(o.ty);
            if (ot.kind != TypeKind::Scalar || (ot.scalar != Scalar::i32() && ot.scalar != Scalar::u32()))
              fail("workgroup size must be an i32 or u32", ex(a).span, "here");
            same_dim_type(o.ty, ex(a).span);
            // Zero marks a size that comes from the override expression stored beside it. It
            // cannot be mistaken for a constant, as constants below 1 are refused further down.
            ep.workgroup_size[k] = 0;
            ep.workgroup_size_overrides[k] = o.h;
            continue;
          }
          const Value& v = o.val;
          if (v.k != Value::K::Lit || !v.ty.scalar.is_int() || v.ty.kind != TypeKind::Scalar)
            fail("workgroup size must be a constant integer", ex(a).span, "here");
          if (!v.ty.scalar.is_abstract()) same_dim_type(scalar_type(v.ty.scalar), ex(a).span);
          const int64_t n =
              v.lit.kind == Literal::Kind::U32 || v.lit.kind == Literal::Kind::U64 ? int64_t(v.lit.u) : v.lit.i;
          // The upper bound is the largest uint32_t, so the narrowing cast two lines below loses
          // nothing.
          if (n < 1 || n > 0xFFFFFFFFll) fail("workgroup size must be at least 1", ws->span, "here");
          // Kept until all three are seen, because a later dimension may still decide the type. In
          // (3000000000, 1u) the type is u32 and the first value is accepted; in (3000000000, 1)
          // everything is abstract, so it is checked against i32.
          if (v.ty.scalar.is_abstract()) abstract_dims.emplace_back(n, ex(a).span);
          ep.workgroup_size[k] = uint32_t(n);
        }
      }
      // Abstract dimensions take the others' type, i32 when all are abstract.
      if (!dim_type || dim_type->first == scalar_type(Scalar::i32()))
        for (const auto& [n, sp] : abstract_dims) check_fits_i32(n, sp);
    }
    if (auto edt = find_attr(d.attrs, "early_depth_test")) {
      EarlyDepthTest e;
      // Without an argument the test is still recorded on the entry point, with conservative left
      // at its default.
      if (edt->args.count) {
        std::string_view c = ident_arg(t_.item(edt->args, 0), "a conservative depth");
        if (c == "greater_equal")
          e.conservative = EarlyDepthTest::Conservative::GreaterEqual;
        else if (c == "less_equal")
          e.conservative = EarlyDepthTest::Conservative::LessEqual;
        else if (c == "unchanged")
          e.conservative = EarlyDepthTest::Conservative::Unchanged;
      }
      ep.early_depth_test = e;
    }
    ep.function = std::move(f);
    // An entry point is stored in m_.entry_points with its function inside, so it gets this flag
    // in place of a handle into m_.functions.
    states_[di].entry = true;
    m_.entry_points.push_back(std::move(ep));
  } else {
    auto h = m_.functions.append(std::move(f), d.span);
    states_[di].handle = h.value;
  }
}

// Lowers the children into whatever block fx.block names. It neither switches blocks nor flushes;
// sub_block and lower_fn do that around it. What it does restore is the scope and the severities
// it changed.
void Lowerer::lower_block_into(const ast::Stmt& b, FnCtx& fx, bool function_body) {
  std::optional<UniformitySeverities> outer_severity;
  if (b.attrs.count)
    if (auto s = uniformity_filter(b.attrs, fx.uniformity)) outer_severity = set_uniformity_severities(fx, *s);
  check_stmt_attributes(b.attrs);
  size_t scope = fx.locals.size();
  size_t outer_scope = fx.scope_start;
  // A function body starts its scope at 0 so that it takes in the parameters. With two parameters
  // at 0 and 1, a nested block would start at 2 and could shadow them; the body itself may not.
  fx.scope_start = function_body ? 0 : scope;
  for (uint32_t i = 0; i < b.children.count; ++i) {
    const ast::Stmt& s = t_.s(t_.item(b.children, i));
    statement(s, fx);
  }
  // Drops the names declared in this block. For a function body the parameters stay, as they were
  // pushed before scope was read.
  fx.pop_locals(scope);
  fx.scope_start = outer_scope;
  if (outer_severity) set_uniformity_severities(fx, *outer_severity);
}

Block Lowerer::sub_block(const ast::Stmt& b, FnCtx& fx) {
  // Sends pending expressions, such as an if condition, to the enclosing block. Left pending, they
  // would be emitted inside the nested block, after the point where they are needed.
  flush(fx);
  Block out;
  Block* saved = fx.block;
  fx.block = &out;
  open_block(out);
  lower_block_into(b, fx);
  // Must run while fx.block still names out, so the block's last expressions stay in it.
  flush(fx);
  close_block(out);
  fx.block = saved;
  return out;
}

// A name's position in fx.locals tells its scope. With scope_start 3, an existing local at index 1
// may be shadowed, and one at index 4 is a redefinition. Handlers call this before they push the
// new name.
void Lowerer::check_name(std::string_view n, Span sp, const FnCtx& fx) {
  // Keywords and reserved words are refused where the name is parsed. A name may be declared once per scope; inner
  // scopes may shadow it.
  if (const Local* l = fx.innermost_local(n); l && size_t(l - fx.locals.data()) >= fx.scope_start) {
    if (l->k == Local::K::Arg)
      fail("redefinition of parameter '" + std::string(n) + "': a function's body shares its parameters' scope", sp,
           "redefinition");
    fail("redefinition of '" + std::string(n) + "'", sp, "redefinition");
  }
}

void Lowerer::statement(const ast::Stmt& s, FnCtx& fx) {
  if (s.attrs.count && s.kind != SKind::Block) {
    // A block's filters are set where its body is lowered.
    auto sev = uniformity_filter(s.attrs, fx.uniformity);
    check_stmt_attributes(s.attrs);
    if (sev) {
      // The call hands back the severities it replaced, so the filter holds for this one statement
      // and what is nested in it.
      UniformitySeverities outer = set_uniformity_severities(fx, *sev);
      statement_kind(s, fx);
      set_uniformity_severities(fx, outer);
      return;
    }
  }
  statement_kind(s, fx);
}

// The handlers are kept out of line, so recursion through nested statements does not carry the
// locals of all of them in each frame of this function.
void Lowerer::statement_kind(const ast::Stmt& s, FnCtx& fx) {
  switch (s.kind) {
    case SKind::Block: block_stmt(s, fx); break;
    case SKind::Const: const_stmt(s, fx); break;
    case SKind::Let: let_stmt(s, fx); break;
    case SKind::Var: var_stmt(s, fx); break;
    case SKind::Assign:
    case SKind::Compound: assign_stmt(s, fx); break;
    case SKind::Increment:
    case SKind::Decrement: increment_stmt(s, fx); break;
    case SKind::Phony: phony_stmt(s, fx); break;
    case SKind::Call: call_stmt(s, fx); break;
    case SKind::If: if_stmt(s, fx); break;
    case SKind::Switch: switch_stmt(s, fx); break;
    case SKind::Loop: loop_stmt(s, fx); break;
    case SKind::For: for_stmt(s, fx); break;
    case SKind::While: while_stmt(s, fx); break;
    case SKind::Break:
    case SKind::Continue: jump_stmt(s, fx); break;
    // Valid uses are picked out by continuing() before they get here, so one that arrives is
    // nested too deep or outside a continuing block.
    case SKind::BreakIf: fail("'break if' must be the last statement of a continuing block", s.span, "here");
    case SKind::Return: return_stmt(s, fx); break;
    case SKind::Discard: discard_stmt(s, fx); break;
    case SKind::ConstAssert: const_assert(s.a); break;
    // loop_stmt skips its own continuing child and lowers it separately; any other one ends up
    // here.
    case SKind::Continuing: fail("continuing must be inside a loop", s.span, "here");
    // switch_stmt reads its cases directly, and an empty statement has nothing to lower.
    case SKind::Case:
    case SKind::Empty: break;
  }
}

[[gnu::noinline]] void Lowerer::block_stmt(const ast::Stmt& s, FnCtx& fx) {
  Statement st;
  st.kind = StmtKind::Block;
  st.block() = sub_block(s, fx);
  push_stmt(fx, std::move(st), s.span);
}

// Adds neither an expression nor a statement. The value is kept in the Local, and expressions are
// made from it where the name is used.
[[gnu::noinline]] void Lowerer::const_stmt(const ast::Stmt& s, FnCtx& fx) {
  check_name(s.name, s.name_span, fx);
  Value v = const_eval(s.init);
  if (s.ty) v = convert_to(std::move(v), vt_of(type(s.ty)), s.span);
  Local l;
  l.k = Local::K::Const;
  l.name = s.name;
  l.value = std::move(v);
  fx.push_local(std::move(l));
}

[[gnu::noinline]] void Lowerer::let_stmt(const ast::Stmt& s, FnCtx& fx) {
  check_name(s.name, s.name_span, fx);
  Operand o = load(expr(s.init, &fx), &fx);
  if (s.ty) {
    // A constant with no handle is not yet an expression and can still be converted, as in `let x:
    // f32 = 1;`. Any other operand must have exactly the declared type.
    TypeH want = type(s.ty);
    if (o.is_const && !o.h)
      o.val = convert_to(std::move(o.val), vt_of(want), s.span);
    else if (o.ty != want)
      fail("the initializer's type " + mismatch(o.ty, want), s.span, "here");
  }
  ExprH h = as_expr(o, &fx);
  TypeH ty = fx.types[h.index()];
  // A let of a constant value is still no const-expression: the name keeps a back end from
  // writing the value into the expressions that use it, where it would become one.
  const ExprKind kind = fx.f->expressions[h].kind();
  const bool constant_value = kind == ExprKind::Literal || kind == ExprKind::ZeroValue || kind == ExprKind::Constant ||
                              kind == ExprKind::Override;
  if (!is_pre_emitted(kind) || constant_value) {
    // fx.named is indexed by expression and grows on demand: index 7 needs size 8.
    if (fx.named.size() <= h.index()) fx.named.resize(h.index() + 1);
    // An expression keeps its first name. After `let a = x + y; let b = a;` both locals share one
    // handle, and the name recorded for it is a.
    if (!fx.named[h.index()]) {
      fx.named[h.index()] = true;
      fx.f->named_expressions.emplace_back(h, std::string(s.name));
    }
  }
  Local l;
  l.k = Local::K::Let;
  l.name = s.name;
  l.expr = h;
  l.ty = ty;
  // True when a continue of the same loop came earlier in the text. Such a jump can skip this
  // declaration on its way to the continuing block.
  l.after_continue = fx.continue_seen;
  // Pushed only after the initializer was lowered, so in an inner scope `let x = x + 1;` reads the
  // outer x.
  fx.push_local(std::move(l));
}

// The start value takes one of two routes: kept on the variable as lv.init, or written by a Store
// at the point of declaration.
[[gnu::noinline]] void Lowerer::var_stmt(const ast::Stmt& s, FnCtx& fx) {
  check_name(s.name, s.name_span, fx);
  if (s.targs.count && address_space(t_.item(s.targs, 0)) != AddressSpace::Function)
    fail("function-scope variables must be in the function address space", s.span, "here");
  if (s.targs.count > 1) fail("only storage variables take an access mode", s.span, "here");
  std::optional<Operand> init;
  if (s.init) init = load(expr(s.init, &fx), &fx);
  TypeH ty;
  if (s.ty) {
    ty = type(s.ty);
    if (init && init->is_const && !init->h) init->val = convert_to(std::move(init->val), vt_of(ty), s.span);
  } else if (init) {
    // Without a declared type an abstract value has to settle on a concrete one, so `var x = 1;`
    // becomes an i32.
    if (init->is_const && !init->h) concretize(init->val);
    ty = init->is_const && !init->h ? handle_of(init->val.ty) : init->ty;
  } else {
    fail("a variable needs a type or an initializer", s.span, "here");
  }
  LocalVariable lv;
  lv.name = std::string(s.name);
  lv.ty = ty;
  // Inside a loop the declaration runs on every iteration and must reset the variable
  // each time, so the value (or the zero value) is stored there; elsewhere it runs at
  // most once and a constant initialiser can stay on the variable.
  bool in_loop = fx.loop_depth > 0 || fx.in_continuing;
  // Just a literal or a zero value can stay on the variable; another constant, such as a composed
  // vector, is stored even outside loops.
  bool simple_const =
      init && init->is_const && !init->h && (init->val.k == Value::K::Lit || init->val.k == Value::K::Zero);
  bool store_init = init && (in_loop || !simple_const);
  if (simple_const && !in_loop) lv.init = materialize(init->val, &fx, init->span);
  // In a loop, `var x: i32;` would otherwise still hold the value of the pass before, so a zero is
  // stored as if it had been written out.
  if (!init && in_loop) {
    Value z;
    z.k = Value::K::Zero;
    z.ty = vt_of(ty);
    init = constant_operand(z, s.span);
    store_init = true;
  }
  auto vh = fx.f->local_variables.append(std::move(lv), s.span);
  Local l;
  l.k = Local::K::Var;
  l.name = s.name;
  l.var = vh;
  l.ty = ty;
  l.after_continue = fx.continue_seen;
  if (store_init) {
    // A value computed before the declaration comes first; a constant is written
    // after the pointer, as an assignment `x = value;` lowers.
    std::optional<ExprH> v;
    if (!(init->is_const && !init->h)) v = as_expr(*init, &fx);
    expr::LocalVariable x;
    x.local = vh;
    ExprH p = append_expr(&fx, x, s.name_span, pointer_type(ty, AddressSpace::Function, 0));
    if (!v) v = as_expr(*init, &fx);
    // Catches a mismatch in computed values. A constant kept on the variable skips this, having
    // been converted to ty or having supplied it.
    if (fx.types[v->index()] != ty)
      fail("the initializer's type " + mismatch(fx.types[v->index()], ty), s.span, "here");
    push_stmt(fx, store_stmt(p, *v), s.span);
  }
  fx.push_local(std::move(l));
}

[[gnu::noinline]] void Lowerer::assign_stmt(const ast::Stmt& s, FnCtx& fx) {
  // The target is lowered once, and its handle serves both the load of a compound assignment and
  // the store. In `a[f()] += 1` the call to f therefore runs once.
  Operand lhs = expr(s.a, &fx);
  if (!lhs.is_ref || lhs.is_const)
    fail("invalid left-hand side of an assignment", t_.e(s.a).span, "cannot assign to this expression");
  if (!(lhs.access & StorageAccess::Store)) fail("cannot assign to a read-only value", t_.e(s.a).span, "read-only");
  Operand rhs = load(expr(s.b, &fx), &fx);
  ExprH value;
  if (s.kind == SKind::Compound) {
    Operand cur = load(lhs, &fx);
    value = combine(s.op, cur, rhs, s.span, fx);
  } else {
    // A bare constant adapts to the target, so `x = 1;` works for an f32 x. Computed values must
    // match exactly, which the check below enforces.
    if (rhs.is_const && !rhs.h) rhs.val = convert_to(std::move(rhs.val), vt_of(lhs.ty), s.span);
    value = as_expr(rhs, &fx);
    if (fx.types[value.index()] != lhs.ty)
      fail("cannot assign a value of type " + type_name(fx.types[value.index()]) + " to " + type_name(lhs.ty), s.span,
           "type mismatch");
  }
  push_stmt(fx, store_stmt(lhs.h, value), s.span);
}

[[gnu::noinline]] void Lowerer::increment_stmt(const ast::Stmt& s, FnCtx& fx) {
  Operand lhs = expr(s.a, &fx);
  if (!lhs.is_ref) fail("invalid operand of an increment", s.span, "here");
  const VType lt = vt_of(lhs.ty);
  if (lt.kind != TypeKind::Scalar || (lt.scalar.kind != ScalarKind::Sint && lt.scalar.kind != ScalarKind::Uint))
    fail(std::string(s.kind == SKind::Increment ? "increment" : "decrement") +
             " takes a reference to i32 or u32, not " + vtype_name(lt),
         t_.e(s.a).span, "not an integer scalar");
  Operand cur = load(lhs, &fx);
  // The 1 starts out abstract, so the same constant serves i32 and u32; the unify call in combine
  // gives it the operand's type.
  Operand one = constant_operand(scalar_value(lit_abstract_int(1)), s.span);
  ExprH v = combine(s.kind == SKind::Increment ? Op::Add : Op::Sub, cur, one, s.span, fx);
  push_stmt(fx, store_stmt(lhs.h, v), s.span);
}

[[gnu::noinline]] void Lowerer::if_stmt(const ast::Stmt& s, FnCtx& fx) {
  Operand c = load(expr(s.cond, &fx), &fx);
  if (op_vtype(c).kind != TypeKind::Scalar || op_scalar(c).kind != ScalarKind::Bool)
    fail("if condition must be a bool", t_.e(s.cond).span, "not a bool");
  Statement st;
  st.kind = StmtKind::If;
  // The condition's expressions are flushed by the sub_block call that follows, which puts them in
  // the enclosing block, ahead of the If.
  st.condition = as_expr(c, &fx);
  st.accept() = sub_block(t_.s(s.body), fx);
  if (s.other) {
    const ast::Stmt& o = t_.s(s.other);
    if (o.kind == SKind::If) {
      // An else-if is not a block, so sub_block, which walks children, does not fit. The same
      // flush and switch of fx.block is done by hand, and the inner condition is computed inside
      // the reject block, where it runs only if the first one was false.
      flush(fx);
      Block* saved = fx.block;
      fx.block = &st.reject();
      open_block(st.reject());
      statement(o, fx);
      flush(fx);
      close_block(st.reject());
      fx.block = saved;
    } else {
      st.reject() = sub_block(o, fx);
    }
  }
  push_stmt(fx, std::move(st), s.span);
}

[[gnu::noinline]] void Lowerer::switch_stmt(const ast::Stmt& s, FnCtx& fx) {
  Operand sel = load(expr(s.cond, &fx), &fx);
  // Only an abstract selector takes its type from the cases; a concrete one gives them its own.
  if (sel.is_const && !sel.h && sel.val.ty.is_abstract()) {
    // One u32 case is enough to make an abstract selector u32: `switch 1 { case 2u {} default {}
    // }` selects on u32. Without any it becomes i32.
    bool has_u = false;
    for (uint32_t i = 0; i < s.children.count && !has_u; ++i) {
      const ast::Stmt& c = t_.s(t_.item(s.children, i));
      for (uint32_t k = 0; k < c.list.count; ++k) {
        Id sid = t_.item(c.list, k);
        if (sid) {
          Value v = const_eval(sid);
          if (v.ty.scalar == Scalar::u32()) has_u = true;
        }
      }
    }
    convert_leaves(sel.val, has_u ? Scalar::u32() : Scalar::i32(), false, sel.span);
  }
  Scalar ss = op_scalar(sel);
  if (op_vtype(sel).kind != TypeKind::Scalar || (ss != Scalar::i32() && ss != Scalar::u32()))
    fail("switch selector must be i32 or u32", t_.e(s.cond).span, "here");
  Statement st;
  st.kind = StmtKind::Switch;
  st.selector = as_expr(sel, &fx);
  bool has_default = false;
  std::unordered_set<int64_t> values;  // every selector has the kind ss gives
  for (uint32_t i = 0; i < s.children.count; ++i) {
    const ast::Stmt& c = t_.s(t_.item(s.children, i));
    // The body is lowered once per clause, however many selectors the clause lists.
    Block body = sub_block(t_.s(c.body), fx);
    for (uint32_t k = 0; k < c.list.count; ++k) {
      Id sid = t_.item(c.list, k);
      SwitchCase sc;
      // An id of zero in the selector list stands for `default`, which may appear among ordinary
      // values.
      if (!sid) {
        if (has_default) fail("a switch can have only one default", c.span, "second default");
        has_default = true;
        sc.kind = SwitchCase::Kind::Default;
      } else {
        Value v = const_eval(sid);
        // Conversion comes before the duplicate test, so `1` and `1i` are seen as the same
        // selector.
        if (v.ty.is_abstract()) convert_leaves(v, ss, false, t_.e(sid).span);
        if (v.ty.kind != TypeKind::Scalar || v.ty.scalar != ss)
          fail("case selector type does not match the switch selector", t_.e(sid).span, "here");
        sc.kind = ss == Scalar::u32() ? SwitchCase::Kind::U32 : SwitchCase::Kind::I32;
        sc.value = ss == Scalar::u32() ? int64_t(v.lit.u) : v.lit.i;
        if (!values.insert(sc.value).second) fail("duplicate case selector", t_.e(sid).span, "duplicate");
      }
      // One SwitchCase is made per selector and the last one owns the body. `case 1, 2, default`
      // gives two empty cases that fall through and a default with the statements.
      bool last = k + 1 == c.list.count;
      sc.fall_through = !last;
      if (last) sc.body = std::move(body);
      st.cases().push_back(std::move(sc));
    }
  }
  if (!has_default) fail("a switch needs a default case", s.span, "no default");
  push_stmt(fx, std::move(st), s.span);
}

[[gnu::noinline]] void Lowerer::loop_stmt(const ast::Stmt& s, FnCtx& fx) {
  Statement st;
  st.kind = StmtKind::Loop;
  // Anything still pending was computed before the loop and must be emitted outside it, or it
  // would run again on each pass.
  flush(fx);
  fx.loop_depth++;
  bool outer_continue = fx.continue_seen;
  // A continue belongs to the innermost loop, so each loop starts with a clear flag and restores
  // the outer one when it ends.
  fx.continue_seen = false;
  // The body's declarations stay in scope in continuing, so its scope closes after that.
  size_t scope = fx.locals.size();
  size_t outer_scope = fx.scope_start;
  fx.scope_start = scope;
  Block* saved = fx.block;
  fx.block = &st.body();
  open_block(st.body());
  for (uint32_t i = 0; i < s.children.count; ++i) {
    const ast::Stmt& c = t_.s(t_.item(s.children, i));
    if (c.kind != SKind::Continuing) statement(c, fx);
  }
  flush(fx);
  close_block(st.body());
  fx.block = saved;
  for (uint32_t i = 0; i < s.children.count; ++i) {
    const ast::Stmt& c = t_.s(t_.item(s.children, i));
    if (c.kind != SKind::Continuing) continue;
    // This also refuses two continuing blocks in one loop, since the first of them cannot be last.
    if (i + 1 != s.children.count) fail("continuing must be the last statement of a loop", c.span, "here");
    // scope marks where the body's locals begin; they are still on the stack at this point.
    continuing(c, st, fx, scope);
  }
  fx.pop_locals(scope);
  fx.scope_start = outer_scope;
  fx.continue_seen = outer_continue;
  fx.loop_depth--;
  push_stmt(fx, std::move(st), s.span);
}

// Builds a Block that holds the initializer and a Loop. `for (var i = 0; i < 4; i++) { B }`
// becomes the variable i, then a loop whose body is a conditional break followed by B as a nested
// block, with i++ as its continuing block. The outer block confines i to the statement.
[[gnu::noinline]] void Lowerer::for_stmt(const ast::Stmt& s, FnCtx& fx) {
  flush(fx);
  size_t scope = fx.locals.size();
  size_t outer_scope = fx.scope_start;
  fx.scope_start = scope;
  Statement outer;
  outer.kind = StmtKind::Block;
  Block* saved = fx.block;
  fx.block = &outer.block();
  open_block(outer.block());
  // Lowered before loop_depth grows, because the initializer runs once per for statement and its
  // variables need no reset on each pass.
  if (s.init) statement(t_.s(s.init), fx);
  Statement lp;
  lp.kind = StmtKind::Loop;
  flush(fx);
  fx.block = &lp.body();
  open_block(lp.body());
  fx.loop_depth++;
  bool outer_continue = fx.continue_seen;
  fx.continue_seen = false;
  // Without a condition no break is added, and the loop ends only through its body.
  if (s.cond) break_unless(s.cond, fx);
  Block body = sub_block(t_.s(s.body), fx);
  Statement bs;
  bs.kind = StmtKind::Block;
  bs.block() = std::move(body);
  push_stmt(fx, std::move(bs), t_.s(s.body).span);
  close_block(lp.body());
  if (s.update) {
    fx.block = &lp.continuing();
    open_block(lp.continuing());
    bool was = fx.in_continuing;
    // The update runs in the loop's continuing block, so a continue in the body still reaches it.
    fx.in_continuing = true;
    statement(t_.s(s.update), fx);
    flush(fx);
    close_block(lp.continuing());
    fx.in_continuing = was;
  }
  fx.continue_seen = outer_continue;
  fx.loop_depth--;
  // push_stmt writes to fx.block, so it has to name the outer block again before the loop is
  // pushed.
  fx.block = &outer.block();
  push_stmt(fx, std::move(lp), s.span);
  flush(fx);
  close_block(outer.block());
  fx.block = saved;
  fx.pop_locals(scope);
  fx.scope_start = outer_scope;
  push_stmt(fx, std::move(outer), s.span);
}

// The same shape as a for loop without initializer and update, so it needs no surrounding block
// and no scope of its own.
[[gnu::noinline]] void Lowerer::while_stmt(const ast::Stmt& s, FnCtx& fx) {
  Statement lp;
  lp.kind = StmtKind::Loop;
  flush(fx);
  Block* saved = fx.block;
  fx.block = &lp.body();
  open_block(lp.body());
  fx.loop_depth++;
  bool outer_continue = fx.continue_seen;
  fx.continue_seen = false;
  // Lowered inside the loop's body, so the condition is computed afresh on every pass.
  break_unless(s.cond, fx);
  Block body = sub_block(t_.s(s.body), fx);
  Statement bs;
  bs.kind = StmtKind::Block;
  bs.block() = std::move(body);
  push_stmt(fx, std::move(bs), t_.s(s.body).span);
  close_block(lp.body());
  fx.continue_seen = outer_continue;
  fx.loop_depth--;
  fx.block = saved;
  push_stmt(fx, std::move(lp), s.span);
}

[[gnu::noinline]] void Lowerer::return_stmt(const ast::Stmt& s, FnCtx& fx) {
  // Nested statements and loops of a continuing block count too.
  if (fx.in_continuing) fail("return is not allowed in a continuing block", s.span, "here");
  Statement st;
  st.kind = StmtKind::Return;
  if (s.a) {
    Operand v = load(expr(s.a, &fx), &fx);
    if (!fx.result) fail("this function returns no value", s.span, "here");
    // Lets a constant take the declared result type, so `return 1;` is valid in a function that
    // returns f32.
    if (v.is_const && !v.h) v.val = convert_to(std::move(v.val), vt_of(*fx.result), s.span);
    st.value = as_expr(v, &fx);
  }
  push_stmt(fx, std::move(st), s.span);
}

[[gnu::noinline]] void Lowerer::phony_stmt(const ast::Stmt& s, FnCtx& fx) {
  // No statement is pushed. The expressions wait for the next flush, at the latest the one that
  // ends the enclosing block.
  Operand o = load(expr(s.b, &fx), &fx);
  if (!o.is_const) {
    // Keep the evaluation: emit covers it.
  }
}

namespace {

// The built-ins with a result that a call statement may drop: those not marked @must_use.
bool result_may_be_dropped(std::string_view n) {
  static const char* const names[] = {
      "atomicLoad", "atomicAdd", "atomicSub", "atomicMax",      "atomicMin",
      "atomicAnd",  "atomicOr",  "atomicXor", "atomicExchange", "atomicCompareExchangeWeak"};
  for (const char* d : names)
    if (n == d) return true;
  return false;
}

}  // namespace

// Sorts the callee into user function, type constructor or built-in, since each has its own rule
// about a dropped result, and then lowers the call. A local of that name takes precedence over
// module declarations, and these over built-ins.
[[gnu::noinline]] void Lowerer::call_stmt(const ast::Stmt& s, FnCtx& fx) {
  const ast::Expr& c = t_.e(s.a);
  const ast::Expr& callee = t_.e(c.a);
  const std::string_view n = callee.name;
  // Only functions are called by a statement; a value constructed and dropped is refused,
  // as is the dropped result of a function marked @must_use.
  std::optional<uint32_t> user_fn;
  bool constructor = false;
  if (!find_local(&fx, n)) {
    if (auto g = globals_.find(n); g != globals_.end()) {
      const DKind k = t_.decls[g->second].kind;
      if (k == DKind::Fn) user_fn = g->second;
      constructor = k == DKind::Struct || k == DKind::Alias;
    } else if (n != "bitcast") {
      // Template arguments mark a type, which is why bitcast is excluded above. Six characters
      // starting with "mat" fit names such as mat4x4; try_type is the last resort for other type
      // names.
      constructor = callee.targs.count || n == "vec2" || n == "vec3" || n == "vec4" || n == "array" ||
                    (n.size() == 6 && n.substr(0, 3) == "mat") || try_type(c.a);
    }
  }
  if (user_fn && find_attr(t_.decls[*user_fn].attrs, "must_use"))
    fail("ignoring the result of '" + std::string(n) + "', which is marked @must_use", c.span,
         "result dropped; assign it to '_' to ignore it");
  if (constructor)
    fail("a value constructor is not a statement: the value '" + std::string(n) + "(...)' would be dropped", c.span,
         "value constructed and dropped");
  Operand r = call_expr(c, &fx, true);
  // A constant or a handle in r means that the call produced a value. User functions are exempt,
  // as the @must_use test above has already dealt with them.
  if (!user_fn && (r.is_const || r.h) && !result_may_be_dropped(n))
    fail("ignoring the result of built-in '" + std::string(n) + "', which is @must_use", c.span,
         "result dropped; assign it to '_' to ignore it");
  // The dropped result has no statement that refers to it, so its expressions are emitted here.
  flush(fx);
}

[[gnu::noinline]] void Lowerer::jump_stmt(const ast::Stmt& s, FnCtx& fx) {
  Statement st;
  st.kind = s.kind == SKind::Break ? StmtKind::Break : StmtKind::Continue;
  // Declarations that follow in this loop's body copy this flag into after_continue.
  if (st.kind == StmtKind::Continue) fx.continue_seen = true;
  push_stmt(fx, std::move(st), s.span);
}

[[gnu::noinline]] void Lowerer::discard_stmt(const ast::Stmt& s, FnCtx& fx) {
  Statement st;
  st.kind = StmtKind::Kill;
  push_stmt(fx, std::move(st), s.span);
}

// Fills the continuing block of a loop whose body is already lowered but whose locals are still on
// the stack. All the context it changes is saved and put back, so nested loops can pass through
// here too.
void Lowerer::continuing(const ast::Stmt& c, Statement& lp, FnCtx& fx, size_t body_scope) {
  Block* saved = fx.block;
  fx.block = &lp.continuing();
  open_block(lp.continuing());
  bool was = fx.in_continuing;
  fx.in_continuing = true;
  std::optional<UniformitySeverities> outer_severity;
  if (c.attrs.count)
    if (auto sev = uniformity_filter(c.attrs, fx.uniformity)) outer_severity = set_uniformity_severities(fx, *sev);
  check_stmt_attributes(c.attrs);
  size_t outer_start = fx.cont_body_start, outer_end = fx.cont_body_end;
  // Marks the loop body's locals as a half-open range. If the body declared indices 4 to 6, the
  // range is 4 to 7 and the continuing block's own scope starts at 7, so it can see those names
  // and may also shadow them.
  fx.cont_body_start = body_scope;
  fx.cont_body_end = fx.locals.size();
  size_t scope = fx.locals.size();
  size_t outer_scope = fx.scope_start;
  fx.scope_start = scope;
  for (uint32_t i = 0; i < c.children.count; ++i) {
    const ast::Stmt& s = t_.s(t_.item(c.children, i));
    if (s.kind == SKind::BreakIf) {
      if (i + 1 != c.children.count)
        fail("'break if' must be the last statement of a continuing block", s.span, "here");
      Operand b = load(expr(s.cond, &fx), &fx);
      // The condition becomes a field of the loop and not a statement; its expressions are emitted
      // at the end of the continuing block by the flush below.
      lp.break_if = as_expr(b, &fx);
      continue;
    }
    statement(s, fx);
  }
  flush(fx);
  close_block(lp.continuing());
  // Removes just the names of the continuing block. loop_stmt pops those of the body afterwards.
  fx.pop_locals(scope);
  fx.scope_start = outer_scope;
  fx.cont_body_start = outer_start;
  fx.cont_body_end = outer_end;
  if (outer_severity) set_uniformity_severities(fx, *outer_severity);
  fx.in_continuing = was;
  fx.block = saved;
}

// Adds `if cond {} else { break; }` to the current block, which the caller must already have set
// to the loop's body. With the break on the reject side the condition needs no negation.
void Lowerer::break_unless(Id cond, FnCtx& fx) {
  Operand c = load(expr(cond, &fx), &fx);
  if (op_vtype(c).kind != TypeKind::Scalar || op_scalar(c).kind != ScalarKind::Bool)
    fail("loop condition must be a bool", t_.e(cond).span, "not a bool");
  Statement st;
  st.kind = StmtKind::If;
  st.condition = as_expr(c, &fx);
  Statement br;
  br.kind = StmtKind::Break;
  st.reject().push(std::move(br), t_.e(cond).span);
  push_stmt(fx, std::move(st), t_.e(cond).span);
}

ExprH Lowerer::combine(Op op, Operand cur, Operand rhs, Span sp, FnCtx& fx) {
  // Build a synthetic binary over already-lowered operands.
  if (op == Op::Shl || op == Op::Shr) {
    // A shift count is u32 whatever the left side is, so the operands are not unified: in `x <<=
    // 2` with an i32 x, the 2 becomes u32.
    if (rhs.is_const && !rhs.h && rhs.val.ty.is_abstract()) convert_leaves(rhs.val, Scalar::u32(), false, rhs.span);
  } else {
    unify({&cur, &rhs});
  }
  check_binary_operands(op, cur, rhs, sp);
  check_const_rhs(op, cur, rhs);
  VType at = op_vtype(cur), bt = op_vtype(rhs);
  VType rt = binary_type(op, at, bt, sp);
  // Products with a matrix, and float vector times float scalar, keep the scalar as it is. Other
  // mixes are widened: `v *= 2.0` stays as written, while `v += 1.0` or an integer `v *= 2` turns
  // the right side into a vector first.
  bool keep_scalar = op == Op::Mul && (at.kind == TypeKind::Matrix || bt.kind == TypeKind::Matrix ||
                                       (at.scalar.is_float() && bt.scalar.is_float()));
  if (!keep_scalar && bt.kind == TypeKind::Scalar && at.kind == TypeKind::Vector)
    rhs = splat_operand(rhs, at.size, &fx);
  expr::Binary x;
  x.op = ir_binary(op);
  x.left = as_expr(cur, &fx);
  x.right = as_expr(rhs, &fx);
  TypeH ty = handle_of(rt);
  // The result goes back into the left operand, so its type must not change. With a scalar f and a
  // vector v, `f *= v` gives a vector and is refused here.
  if (ty != cur.ty) fail("the result type " + mismatch(ty, cur.ty), sp, "here");
  return append_expr(&fx, x, sp, ty);
}

}  // namespace shader::wgsl::detail
