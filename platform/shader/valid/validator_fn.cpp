// Validation: statements, blocks and the operands they use.
#include <unordered_set>

#include "shader/ir_visit.hpp"
#include "shader/valid/validator_internal.hpp"

namespace shader::valid::detail {

// Walks a function's statements in order and rejects the module at the first broken rule. A set of
// emitted flags in the function state tells which expressions are available; each scope keeps a
// list of those it switched on and clears them when it ends. Control context travels down in a
// Flow copied at every nested block, so loops, switches and continuing blocks change the rules for
// their own contents. What a statement touches is gathered in the function's info, and a call
// merges the callee's info into the caller's, so callees have to be validated first.
const TypeResolution& Validator::operand(FnState& st, ExprH h, ExprH user, Span sp) {
  // Handles count from 1 and zero means none, so a value equal to the size is still valid: with 5
  // expressions, 5 passes and 6 fails.
  if (!h || h.value > st.f->expressions.size()) fail("Expression [" + std::to_string(h.value) + "] does not exist", sp);
  // An expression may refer only to lower handles, which also rules out referring to itself.
  // Without a user there is no order to check.
  if (user && h.value >= user.value)
    fail("Expression [" + std::to_string(user.value) + "] uses [" + std::to_string(h.value) + "] before it is defined",
         sp);
  return st.info->expressions[h.index()];
}

// Called on an operand before its type is looked up, because the type lookups in this code index
// by handle without a check of their own.
void Validator::use(FnState& st, ExprH h, Span sp) {
  if (!h || h.value > st.f->expressions.size()) fail("Expression [" + std::to_string(h.value) + "] does not exist", sp);
  // The existence test above runs whatever the flags are; tracking of evaluation is skipped unless
  // block validation is on.
  if (!(flags_ & Blocks)) return;
  if (!st.emitted[h.index()]) fail("Expression [" + std::to_string(h.value) + "] is used before it is evaluated", sp);
}

// Leaves the emitted flags as it found them, so a sibling block or the code after this one cannot
// use what was evaluated inside.
void Validator::block(FnState& st, const Block& b, Flow& flow) {
  std::vector<size_t> emitted_here;
  for (size_t i = 0; i < b.body.size(); ++i) {
    // The span list may be shorter than the body; a statement without one is reported with an
    // empty span.
    Span sp = i < b.spans.size() ? b.spans[i] : Span{};
    statement(st, b.body[i], sp, flow, emitted_here);
  }
  // Expressions evaluated in this block go out of scope with it.
  for (size_t k : emitted_here) st.emitted[k] = 0;
}

void Validator::statement(FnState& st, const Statement& s, Span sp, Flow& flow, std::vector<size_t>& scope) {
  const Function& f = *st.f;
  // Indexes the resolved types directly, so the handle must have passed use() or an equal check
  // first.
  auto ty = [&](ExprH h) -> const TypeInner& { return st.info->expressions[h.index()].inner(m_); };
  switch (s.kind) {
    case StmtKind::Emit: {
      // The range is half open and counts from zero: start 2 and end 4 cover items 2 and 3, which
      // messages call [3] and [4]. An empty range is accepted, and end may equal the size.
      if (s.start > s.end || s.end > f.expressions.size()) fail("Emit range is out of bounds", sp);
      for (uint32_t i = s.start; i < s.end; ++i) {
        const Expression& e = f.expressions.items()[i];
        // These values come into being when their statement runs, and leaf_statement() marks them
        // there. Emitting one would make it available before or without that statement.
        if (e.kind() == ExprKind::CallResult || e.kind() == ExprKind::AtomicResult ||
            e.kind() == ExprKind::WorkGroupUniformLoadResult || e.kind() == ExprKind::SubgroupBallotResult ||
            e.kind() == ExprKind::SubgroupOperationResult)
          fail("Expression [" + std::to_string(i + 1) + "] is a statement's result and cannot be emitted", sp);
        // Kinds that count as emitted from the start may lie inside a range, so they are exempt
        // from the duplicate test.
        if ((flags_ & Blocks) && !is_pre_emitted(e.kind()) && st.emitted[i])
          fail("Expression [" + std::to_string(i + 1) + "] is emitted twice", sp);
        // Operands must already be available.
        check_operands_available(st, ExprH::from_index(i), sp);
        // The operands were checked before this flag is set, so an expression can use earlier ones
        // of the same range but not itself. One that was already available stays off the scope
        // list; otherwise the end of this block would take it away from the enclosing scope.
        if (!st.emitted[i]) {
          st.emitted[i] = 1;
          scope.push_back(i);
        }
      }
      break;
    }
    case StmtKind::Block: {
      // The copy keeps changes to the flow inside the block.
      Flow inner = flow;
      block(st, s.block(), inner);
      break;
    }
    case StmtKind::If: {
      // The condition is checked in the enclosing scope, before either branch has emitted
      // anything.
      use(st, s.condition, sp);
      const TypeInner& c = ty(s.condition);
      if (!(c == TypeInner::make_scalar(Scalar::boolean()))) fail("If condition must be a bool", sp);
      Flow inner = flow;
      block(st, s.accept(), inner);
      // The accept block has cleared its flags by now, so the reject block cannot see values
      // evaluated there.
      block(st, s.reject(), inner);
      break;
    }
    case StmtKind::Switch: {
      use(st, s.selector, sp);
      const TypeInner& c = ty(s.selector);
      // Comparing whole types rejects vectors and integers of other widths along with
      // non-integers.
      if (!(c == TypeInner::make_scalar(Scalar::i32()) || c == TypeInner::make_scalar(Scalar::u32())))
        fail("Switch selector must be i32 or u32", sp);
      bool has_default = false;
      std::unordered_set<int64_t> values;
      for (size_t i = 0; i < s.cases().size(); ++i) {
        const SwitchCase& sc = s.cases()[i];
        if (sc.kind == SwitchCase::Kind::Default) {
          if (has_default) fail("Switch has more than one default case", sp);
          has_default = true;
        } else {
          bool want_u = c.scalar.kind == ScalarKind::Uint;
          // The selector decides the kind: with a u32 selector, a case written as i32 fails even
          // when the number is the same.
          if ((sc.kind == SwitchCase::Kind::U32) != want_u)
            fail("Case selector type does not match the switch selector", sp);
          // Every case has the selector's kind by now, so the value alone tells duplicates.
          if (!values.insert(sc.value).second) fail("Switch has duplicate case value " + std::to_string(sc.value), sp);
        }
        Flow inner = flow;
        // Makes break legal in the case body, even in a continuing block. The other fields are
        // inherited, so continue still refers to the enclosing loop and stays forbidden in its
        // continuing block.
        inner.in_switch = true;
        block(st, sc.body, inner);
      }
      // Tested after the cases because the default may stand anywhere among them; a switch with no
      // cases at all fails here too.
      if (!has_default) fail("Switch needs a default case", sp);
      break;
    }
    case StmtKind::Loop: {
      Flow inner = flow;
      inner.loop_depth++;
      // A break in the body now belongs to this loop. If the flag of an outer switch survived, a
      // break in this loop's continuing block would be let through.
      inner.in_switch = false;
      // A loop inside a continuing block has a break and continue of its own.
      inner.in_continuing = false;
      // Expressions of the body stay visible in continuing.
      std::vector<size_t> body_scope;
      // The statements are run here and not through block(), which would clear the body's flags
      // before the continuing block and the break-if condition could use them.
      for (size_t i = 0; i < s.body().body.size(); ++i)
        statement(st, s.body().body[i], i < s.body().spans.size() ? s.body().spans[i] : Span{}, inner, body_scope);
      Flow cont = inner;
      cont.in_continuing = true;
      // Unlike in_continuing, this flag is not reset by a nested loop. A break in a loop inside
      // the continuing block leaves just that loop, while a return there would still leave the
      // outer one.
      cont.under_continuing = true;
      std::vector<size_t> cont_scope;
      for (size_t i = 0; i < s.continuing().body.size(); ++i) {
        const Statement& cs = s.continuing().body[i];
        // discard demotes the invocation and goes on, so it may stand there; return may not.
        if (cs.kind == StmtKind::Return) fail("Return is not allowed in a continuing block", sp);
        statement(st, cs, i < s.continuing().spans.size() ? s.continuing().spans[i] : Span{}, cont, cont_scope);
      }
      // The condition may use values from both the body and the continuing block, so it has to be
      // checked before the two scopes are cleared below.
      if (s.break_if) {
        use(st, s.break_if, sp);
        if (!(ty(s.break_if) == TypeInner::make_scalar(Scalar::boolean())))
          fail("Break-if condition must be a bool", sp);
      }
      for (size_t k : cont_scope) st.emitted[k] = 0;
      for (size_t k : body_scope) st.emitted[k] = 0;
      break;
    }
    default: leaf_statement(st, s, sp, flow, scope); break;
  }
}

// Kept out of statement(), whose frame is on the stack once per level of nesting.
[[gnu::noinline]] void Validator::leaf_statement(FnState& st, const Statement& s, Span sp, Flow& flow,
                                                 std::vector<size_t>& scope) {
  const Function& f = *st.f;
  auto ty = [&](ExprH h) -> const TypeInner& { return st.info->expressions[h.index()].inner(m_); };
  // Makes a statement's result available from here to the end of the enclosing scope. It is called
  // after the operands are checked, so a statement cannot take its own result as input.
  auto mark = [&](ExprH h) {
    if (!st.emitted[h.index()]) {
      st.emitted[h.index()] = 1;
      scope.push_back(h.index());
    }
  };
  switch (s.kind) {
    case StmtKind::Break:
      // Either a loop or a switch will do as the target of a break.
      if (flow.loop_depth == 0 && !flow.in_switch) fail("Break outside of a loop or switch", sp);
      // Within a continuing block, a break is accepted when it leaves a switch nested there. A
      // nested loop has cleared in_continuing, so its breaks pass as well.
      if (flow.in_continuing && !flow.in_switch) fail("Break is not allowed in a continuing block", sp);
      break;
    case StmtKind::Continue:
      // A switch does not count here, but a continue in a switch inside a loop is fine because the
      // depth carries through.
      if (flow.loop_depth == 0) fail("Continue outside of a loop", sp);
      if (flow.in_continuing) fail("Continue is not allowed in a continuing block", sp);
      break;
    case StmtKind::Return: {
      // The back edge must post-dominate the continuing block, which a return anywhere in it breaks.
      if (flow.under_continuing) fail("Return is not allowed in a continuing block", sp);
      // A value and a declared result must come together: each one without the other is an error,
      // and if both are present their types must match.
      if (s.value) {
        use(st, s.value, sp);
        if (!f.result) fail("The function returns no value but a value is returned", sp);
        if (!same(st.info->expressions[s.value.index()], by_handle(f.result->ty)))
          fail("The returned value of type " + res_str(st.info->expressions[s.value.index()]) +
                   " does not match the result type " + name_of(f.result->ty),
               sp);
      } else if (f.result) {
        fail("The function must return a value of type " + name_of(f.result->ty), sp);
      }
      break;
    }
    case StmtKind::Kill:
      stage_bound(st, StageFragment, "discard", sp, "Discard is only allowed in fragment shaders");
      break;
    case StmtKind::Barrier: {
      // The bits can be combined, but the report uses one name, the first match in this order:
      // workgroup and storage together are reported as workgroupBarrier.
      const char* name = (s.barrier & BarrierWorkGroup) ? "workgroupBarrier"
                         : (s.barrier & BarrierStorage) ? "storageBarrier"
                         : (s.barrier & BarrierTexture) ? "textureBarrier"
                                                        : "subgroupBarrier";
      stage_bound(st, StageCompute, name, sp, "Barriers are only allowed in compute shaders");
      // Tested apart from the name above, so a combined barrier that includes the subgroup bit
      // still needs the capability.
      if ((s.barrier & BarrierSubGroup) && !(caps_ & SubgroupBarrier))
        fail("Capability SUBGROUP_BARRIER is required", sp);
      // Calls pass this flag on, so every caller up to the entry point carries it too.
      st.info->needs_uniformity = true;
      break;
    }
    case StmtKind::Store: {
      use(st, s.pointer, sp);
      use(st, s.value, sp);
      const TypeInner& p = ty(s.pointer);
      // Holds the type the stored value must have, which is not always the pointer's base type: an
      // atomic takes its plain scalar.
      TypeResolution pointee;
      if (p.kind == TypeKind::Pointer) {
        const TypeInner& b = ti(p.base);
        if (b.kind == TypeKind::Atomic)
          pointee = by_value(TypeInner::make_scalar(b.scalar));
        else if (!is_constructible(p.base))
          fail("Cannot store into " + name_of(p.base) + ": the type is not constructible", sp);
        else
          pointee = by_handle(p.base);
        // The first three spaces are read-only whatever the access bits say. Storage memory
        // depends on its access bits, and other spaces pass.
        if (p.space == AddressSpace::Uniform || p.space == AddressSpace::Handle ||
            p.space == AddressSpace::PushConstant ||
            (p.space == AddressSpace::Storage && !(p.access & StorageAccess::Store)))
          fail("Cannot store through a read-only pointer", sp);
      } else if (p.kind == TypeKind::ValuePointer) {
        // A size of zero stands for a scalar: size 3 with f32 expects a vec3 of f32, size 0 a
        // single f32.
        pointee = by_value(p.size ? TypeInner::make_vector(p.size, p.scalar) : TypeInner::make_scalar(p.scalar));
        if (p.space == AddressSpace::Uniform ||
            (p.space == AddressSpace::Storage && !(p.access & StorageAccess::Store)))
          fail("Cannot store through a read-only pointer", sp);
      } else {
        fail("Store needs a pointer", sp);
      }
      if (!same(pointee, st.info->expressions[s.value.index()]))
        fail("Cannot store a value of type " + res_str(st.info->expressions[s.value.index()]) + " into " +
                 res_str(pointee),
             sp);
      // Runs after the checks because it follows the pointer handle without testing it.
      mark_global_write(st, s.pointer);
      break;
    }
    case StmtKind::ImageStore: {
      use(st, s.image, sp);
      use(st, s.coordinate, sp);
      use(st, s.value, sp);
      if (s.array_index) use(st, s.array_index, sp);
      const TypeInner& img = ty(s.image);
      if (img.kind != TypeKind::Image || img.image_class.kind != ImageClassKind::Storage ||
          !(img.image_class.access & StorageAccess::Store))
        fail("textureStore needs a writable storage texture", sp);
      {
        // Every dimension other than 1D and 3D takes two coordinates; an array layer comes
        // separately in array_index.
        const uint8_t dims = img.dim == ImageDim::D1 ? 1 : img.dim == ImageDim::D3 ? 3 : 2;
        // Accepts n signed or unsigned integers of 4 bytes each: a scalar when n is 1, otherwise a
        // vector of exactly n.
        auto int_of = [&](ExprH h, uint8_t n) {
          const TypeInner& t = ty(h);
          return (n == 1 ? t.kind == TypeKind::Scalar : t.kind == TypeKind::Vector && t.size == n) &&
                 t.scalar.width == 4 && (t.scalar.kind == ScalarKind::Sint || t.scalar.kind == ScalarKind::Uint);
        };
        if (!int_of(s.coordinate, dims))
          fail("textureStore coordinates must be " + std::to_string(dims) + " i32 or u32", sp);
        if (s.array_index && !int_of(s.array_index, 1)) fail("textureStore's array index must be an i32 or u32", sp);
      }
      const TypeInner& v = ty(s.value);
      // The value has four components of 4 bytes whatever the format's own channel count or size;
      // the format only decides their kind.
      if (!(v == TypeInner::make_vector(4, Scalar{storage_format_kind(img.image_class.format), 4})))
        fail("textureStore value must be a vec4 of the format's channel type", sp);
      stage_bound(st, StageFragment | StageCompute, "textureStore", sp,
                  "Storage textures cannot be written in vertex shaders");
      mark_global_write(st, s.image);
      break;
    }
    case StmtKind::Atomic: {
      use(st, s.pointer, sp);
      use(st, s.value, sp);
      if (s.compare) use(st, s.compare, sp);
      const TypeInner& p = ty(s.pointer);
      if (p.kind != TypeKind::Pointer || ti(p.base).kind != TypeKind::Atomic)
        fail("Atomic operation needs a pointer to an atomic", sp);
      if (p.space != AddressSpace::Storage && p.space != AddressSpace::WorkGroup)
        fail("Atomics must be in storage or workgroup memory", sp);
      // Even an atomic load-and-modify needs the store bit; workgroup memory has no such test.
      if (p.space == AddressSpace::Storage && !(p.access & StorageAccess::Store))
        fail("Atomic operation needs a read_write storage buffer", sp);
      Scalar as = ti(p.base).scalar;
      if (!(ty(s.value) == TypeInner::make_scalar(as))) fail("Atomic operand type does not match the atomic", sp);
      // Width is in bytes, so 8 means a 64-bit atomic. Min and Max pass with either capability,
      // while an Add needs the one for all operations.
      if (as.width == 8 && !(caps_ & Int64AtomicAll) &&
          !((s.atomic == AtomicFunction::Min || s.atomic == AtomicFunction::Max) && (caps_ & Int64AtomicMinMax)))
        fail("Capability SHADER_INT64_ATOMIC_ALL_OPS is required", sp);
      if (s.result) {
        // contains() goes first because the lookup after it needs a valid handle. The result is
        // optional for atomics.
        if (!f.expressions.contains(s.result) || f.expressions[s.result].kind() != ExprKind::AtomicResult)
          fail("Atomic result must be an atomic-result expression", sp);
        mark(s.result);
      }
      mark_global_write(st, s.pointer);
      break;
    }
    case StmtKind::WorkGroupUniformLoad: {
      use(st, s.pointer, sp);
      const TypeInner& p = ty(s.pointer);
      if (p.kind != TypeKind::Pointer || p.space != AddressSpace::WorkGroup)
        fail("workgroupUniformLoad needs a pointer into workgroup memory", sp);
      stage_bound(st, StageCompute, "workgroupUniformLoad", sp,
                  "workgroupUniformLoad is only allowed in compute shaders");
      if (!f.expressions.contains(s.result) || f.expressions[s.result].kind() != ExprKind::WorkGroupUniformLoadResult)
        fail("workgroupUniformLoad needs a result expression", sp);
      st.info->needs_uniformity = true;
      mark(s.result);
      break;
    }
    case StmtKind::Call: {
      if (!m_.functions.contains(s.function)) fail("Called function does not exist", sp);
      // Functions may call only those with a lower index: the one at index 2 can call 0 and 1.
      // This excludes recursion and ensures that the callee's info read below is already filled
      // in.
      if (s.function.index() >= st.self_index)
        fail("Function [" + std::to_string(s.function.value) + "] is called before it is defined", sp);
      const Function& callee = m_.functions[s.function];
      // The counts must match before the loop, which indexes both lists with the same counter.
      if (callee.arguments.size() != s.arguments.size())
        fail("Function '" + callee.name.value_or("") + "' takes " + std::to_string(callee.arguments.size()) +
                 " arguments, " + std::to_string(s.arguments.size()) + " given",
             sp);
      for (size_t i = 0; i < s.arguments.size(); ++i) {
        use(st, s.arguments[i], sp);
        if (!same_argument(st.info->expressions[s.arguments[i].index()], callee.arguments[i].ty)) {
          const std::string given = res_str(st.info->expressions[s.arguments[i].index()]);
          const std::string wanted = name_of(callee.arguments[i].ty);
          // Two distinct array types can print the same name, and the message would then say that
          // a type was expected and given. The extra note is added in just that case.
          fail("Argument " + std::to_string(i) + " of '" + callee.name.value_or("") + "' has type " + given +
                   ", expected " + wanted +
                   (given == wanted && wanted.find("array<") != std::string::npos
                        ? " (an array sized by an override-expression other than an override's bare name "
                          "is a type of its own)"
                        : ""),
               sp);
        }
      }
      if (s.result) {
        // The expression also records which function it belongs to, so the result of one function
        // cannot be claimed by a call to another.
        if (!f.expressions.contains(s.result) || f.expressions[s.result].kind() != ExprKind::CallResult ||
            f.expressions[s.result].as<expr::CallResult>().function != s.function)
          fail("Call result must be a call-result expression of the called function", sp);
        if (!callee.result) fail("The called function returns nothing", sp);
        mark(s.result);
      } else if (callee.result) {
        // A result may be dropped.
      }
      const FunctionInfo& ci = info_.functions[s.function.index()];
      // Both lists are indexed by global variable. Merging at each call means that an entry point
      // ends up with the uses of everything it reaches, directly or through other functions.
      for (size_t g = 0; g < ci.global_uses.size(); ++g) st.info->global_uses[g] |= ci.global_uses[g];
      if (ci.needs_uniformity) st.info->needs_uniformity = true;
      check_callee_stages(st, ci, callee.name.value_or(""), sp);
      break;
    }
    case StmtKind::SubgroupBallot:
    case StmtKind::SubgroupGather:
    case StmtKind::SubgroupCollective:
      subgroup(st, s, sp);
      // Has to follow subgroup(), which makes sure that the result handle exists before it is used
      // as an index.
      mark(s.result);
      break;
    default: fail("Statement kind is not supported", sp);
  }
}

namespace {

uint8_t stage_bit(ShaderStage s) {
  return s == ShaderStage::Vertex ? StageVertex : s == ShaderStage::Fragment ? StageFragment : StageCompute;
}

const char* stage_word(ShaderStage s) {
  return s == ShaderStage::Vertex ? "vertex" : s == ShaderStage::Fragment ? "fragment" : "compute";
}

}  // namespace

// In an entry point the stage is known and a mismatch fails at once with the direct message. In an
// ordinary function the use is recorded instead, and check_callee_stages() judges it when an entry
// point calls the function.
void Validator::stage_bound(FnState& st, uint8_t stages, std::string operation, Span sp, const char* direct) {
  if (st.stage) {
    if (!(stages & stage_bit(*st.stage))) fail(direct, sp);
    return;
  }
  // An operation allowed in all three stages restricts nobody. The mask matters because the
  // caller's value may carry further bits.
  if ((stages & (StageVertex | StageFragment | StageCompute)) == (StageVertex | StageFragment | StageCompute)) return;
  // One record for each set of stages is enough to reject a caller. The first use stands for the
  // rest: after a barrier, a workgroupUniformLoad adds nothing, as both are compute only.
  for (const auto& u : st.info->stage_bound)
    if (u.stages == stages) return;
  st.info->stage_bound.push_back(StageBoundUse{stages, std::move(operation), st.f->name.value_or(""), sp});
}

// Applies the callee's recorded stage limits to the caller: an entry point is tested against them,
// an ordinary function takes them over for its own callers.
void Validator::check_callee_stages(FnState& st, const FunctionInfo& callee, const std::string& callee_name, Span sp) {
  for (const auto& u : callee.stage_bound) {
    if (!st.stage) {
      bool known = false;
      for (const auto& mine : st.info->stage_bound) known = known || mine.stages == u.stages;
      // The record is copied unchanged, so it keeps the name and span of the function that
      // contains the operation, however many calls lie between.
      if (!known) st.info->stage_bound.push_back(u);
      continue;
    }
    if (u.stages & stage_bit(*st.stage)) continue;
    std::string rule = u.stages == StageFragment  ? "only allowed in fragment shaders"
                       : u.stages == StageCompute ? "only allowed in compute shaders"
                                                  : std::string("not supported in the ") + stage_name(*st.stage) +
                                                        " stage";
    std::string detail = "Function '" + u.function + "' uses " + u.operation + ", which is " + rule + ", and the " +
                         stage_word(*st.stage) + " entry point '" + entry_name_ + "' calls it";
    // If main calls a, a calls b and b uses discard, the record names b while the callee is a, so
    // the message ends with "through 'a'". For a direct call the two names are equal and nothing
    // is added.
    if (callee_name != u.function) detail += " through '" + callee_name + "'";
    // The error is put together here because it points at several places: the context, the call
    // and the operation itself. The detail text is moved last, after the span for the call has
    // copied it.
    err_.message = ctx_.message;
    if (!ctx_.span.is_none()) err_.spans.emplace_back(ctx_.span, ctx_.message);
    if (!sp.is_none()) err_.spans.emplace_back(sp, detail);
    if (!u.span.is_none()) err_.spans.emplace_back(u.span, u.operation + " is used here");
    err_.causes.push_back(std::move(detail));
    throw Failure{};
  }
}

void Validator::subgroup(FnState& st, const Statement& s, Span sp) {
  const Function& f = *st.f;
  if (!(caps_ & Subgroup)) fail("Capability SUBGROUP is required", sp);
  if (!st.stage) {
    // Where a call may take it: the listed stages, the vertex stage only with its capability.
    uint8_t stages = subgroup_stages_ & ((caps_ & SubgroupVertexStage) ? 0xff : uint8_t(~StageVertex));
    // The direct message is empty because it is used only when the stage is known, and this branch
    // runs when it is not.
    stage_bound(st, stages, "a subgroup operation", sp, "");
  } else {
    uint8_t bit = *st.stage == ShaderStage::Vertex     ? StageVertex
                  : *st.stage == ShaderStage::Fragment ? StageFragment
                                                       : StageCompute;
    // An entry point needs its stage in the supported set; the vertex stage needs its own
    // capability on top of that.
    if (!(subgroup_stages_ & bit))
      fail("Subgroup operations are not supported in the " + std::string(stage_name(*st.stage)) + " stage", sp);
    if (*st.stage == ShaderStage::Vertex && !(caps_ & SubgroupVertexStage))
      fail("Capability SUBGROUP_VERTEX_STAGE is required", sp);
  }
  ExprKind want =
      s.kind == StmtKind::SubgroupBallot ? ExprKind::SubgroupBallotResult : ExprKind::SubgroupOperationResult;
  // The result is required here, unlike for calls and atomics, and its kind depends on whether
  // this is a ballot.
  if (!s.result || !f.expressions.contains(s.result) || f.expressions[s.result].kind() != want)
    fail("Subgroup operation needs a result expression", sp);
  auto ty = [&](ExprH h) -> const TypeInner& { return st.info->expressions[h.index()].inner(m_); };
  auto need_op = [&](uint16_t bit, const char* what) {
    if (!(subgroup_ops_ & bit)) fail(std::string("Subgroup operation ") + what + " is not supported", sp);
  };
  // True for integer and float scalars and vectors, false for bools and for every other kind of
  // type.
  auto numeric = [&](const TypeInner& t) {
    return (t.kind == TypeKind::Scalar || t.kind == TypeKind::Vector) && t.scalar.kind != ScalarKind::Bool;
  };
  if (s.kind == StmtKind::SubgroupBallot) {
    need_op(SubgroupBallot, "ballot");
    // The predicate of a ballot may be left out; the other operations need a value, since use()
    // fails on an empty handle.
    if (s.value) {
      use(st, s.value, sp);
      if (!(ty(s.value) == TypeInner::make_scalar(Scalar::boolean())))
        fail("subgroupBallot's predicate must be a bool", sp);
    }
    return;
  }
  use(st, s.value, sp);
  const TypeInner& a = ty(s.value);
  // Holds for collectives and gathers alike, so a vec3 goes in and a vec3 comes out. A ballot has
  // returned before this.
  if (!same(st.info->expressions[s.value.index()], st.info->expressions[s.result.index()]))
    fail("Subgroup operation result type does not match its argument", sp);
  if (s.kind == StmtKind::SubgroupCollective) {
    switch (s.subgroup_op) {
      case SubgroupOperation::All:
      case SubgroupOperation::Any:
        need_op(SubgroupVote, "vote");
        if (!(a == TypeInner::make_scalar(Scalar::boolean()))) fail("subgroupAll and subgroupAny take a bool", sp);
        break;
      case SubgroupOperation::And:
      case SubgroupOperation::Or:
      case SubgroupOperation::Xor:
        need_op(SubgroupArithmetic, "arithmetic");
        // Once bools are excluded by numeric(), ruling out floats leaves the integers.
        if (!numeric(a) || a.scalar.kind == ScalarKind::Float) fail("Bitwise subgroup operations take integers", sp);
        break;
      default:
        need_op(SubgroupArithmetic, "arithmetic");
        if (!numeric(a)) fail("Arithmetic subgroup operations take numbers", sp);
        break;
    }
    // Anything but Reduce is a scan. Min passes as a reduction and fails as a scan, while Add
    // passes as both.
    if (s.collective != CollectiveOperation::Reduce && s.subgroup_op != SubgroupOperation::Add &&
        s.subgroup_op != SubgroupOperation::Mul)
      fail("Only add and mul have scan forms", sp);
    return;
  }
  if (!numeric(a)) fail("Subgroup gathers take numeric scalars or vectors", sp);
  switch (s.gather_mode) {
    case GatherMode::BroadcastFirst:
    // Broadcasts are covered by the ballot feature bit and have none of their own.
    case GatherMode::Broadcast: need_op(SubgroupBallot, "broadcast"); break;
    case GatherMode::Shuffle:
    case GatherMode::ShuffleXor: need_op(SubgroupShuffle, "shuffle"); break;
    case GatherMode::ShuffleDown:
    case GatherMode::ShuffleUp: need_op(SubgroupShuffleRelative, "relative shuffle"); break;
    default: need_op(SubgroupQuadFrameworkRelative, "quad"); break;
  }
  // These modes carry a lane index or shift, held in the compare field that atomics use for
  // another purpose.
  bool indexed = s.gather_mode == GatherMode::Broadcast || s.gather_mode == GatherMode::Shuffle ||
                 s.gather_mode == GatherMode::ShuffleDown || s.gather_mode == GatherMode::ShuffleUp ||
                 s.gather_mode == GatherMode::ShuffleXor || s.gather_mode == GatherMode::QuadBroadcast;
  if (indexed) {
    // An empty handle fails in use(), which makes the index mandatory for these modes; the branch
    // below refuses one for the rest.
    use(st, s.compare, sp);
    const TypeInner& i = ty(s.compare);
    if (!(i == TypeInner::make_scalar(Scalar::u32()) || i == TypeInner::make_scalar(Scalar::i32())))
      fail("Subgroup lane index must be an i32 or u32 scalar", sp);
  } else if (s.compare) {
    fail("This subgroup gather takes no index", sp);
  }
}

// Follows a pointer back through its accesses to the global it starts from and flags that as
// written. Storing through an index into a member of a global takes two steps and marks the whole
// global. A chain that starts from anything else records nothing.
void Validator::mark_global_write(FnState& st, ExprH p) {
  const Function& f = *st.f;
  while (p) {
    const Expression& e = f.expressions[p];
    if (e.kind() == ExprKind::GlobalVariable) {
      st.info->global_uses[e.as<expr::GlobalVariable>().global.index()] |= UseWrite;
      return;
    }
    if (e.kind() == ExprKind::Access)
      p = e.as<expr::Access>().base;
    else if (e.kind() == ExprKind::AccessIndex)
      p = e.as<expr::AccessIndex>().base;
    else
      return;
  }
}

// Called by Emit before the expression itself is marked, so every operand must come from an
// earlier emit, an earlier statement result or a kind available from the start.
void Validator::check_operands_available(FnState& st, ExprH h, Span sp) {
  if (!(flags_ & Blocks)) return;
  const Expression& e = st.f->expressions[h];
  auto need = [&](ExprH o) {
    // Optional operands that are absent are skipped.
    if (o && !st.emitted[o.index()])
      fail("Expression [" + std::to_string(h.value) + "] uses [" + std::to_string(o.value) +
               "], which is not evaluated in this scope",
           sp);
  };
  for_each_operand(e, need);
}

}  // namespace shader::valid::detail
