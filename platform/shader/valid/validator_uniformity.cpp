// Validation: control-flow uniformity of derivatives, implicit-level sampling and barriers.
#include "shader/ir_visit.hpp"
#include "shader/valid/validator_internal.hpp"

namespace shader::valid::detail {

bool Validator::builtin_is_uniform(BuiltIn b) {
  return b == BuiltIn::WorkGroupId || b == BuiltIn::NumWorkGroups || b == BuiltIn::WorkGroupSize ||
         b == BuiltIn::SubgroupSize || b == BuiltIn::NumSubgroups || b == BuiltIn::ViewIndex;
}

bool Validator::arg_nonuniform(const Function& f, uint32_t index, bool entry) {
  if (!entry || index >= f.arguments.size()) return false;
  const auto& a = f.arguments[index];
  if (a.binding) return !(a.binding->kind == Binding::Kind::BuiltIn && builtin_is_uniform(a.binding->built_in));
  return true;  // IO struct: has at least one varying member in practice
}

bool Validator::pointer_nonuniform(UniState& u, ExprH p) {
  const Function& f = *u.f;
  bool index_nonuniform = false;
  while (p) {
    const Expression& e = f.expressions[p];
    switch (e.kind()) {
      case ExprKind::GlobalVariable: {
        const GlobalVariable& g = m_.global_variables[e.as<expr::GlobalVariable>().global];
        bool mutable_space = g.space == AddressSpace::Private || g.space == AddressSpace::WorkGroup ||
                             (g.space == AddressSpace::Storage && (g.access & StorageAccess::Store));
        return mutable_space || index_nonuniform;
      }
      case ExprKind::LocalVariable:
        return u.local_tainted[e.as<expr::LocalVariable>().local.index()] || index_nonuniform;
      case ExprKind::Access: {
        const auto& acc = e.as<expr::Access>();
        index_nonuniform = index_nonuniform || u.nonuniform[acc.index.index()];
        p = acc.base;
        break;
      }
      case ExprKind::AccessIndex: p = e.as<expr::AccessIndex>().base; break;
      default: return u.nonuniform[p.index()] || index_nonuniform;
    }
  }
  return index_nonuniform;
}

void Validator::taint_store(UniState& u, ExprH p, bool value_nonuniform, bool flow_nonuniform) {
  if (!value_nonuniform && !flow_nonuniform) return;
  const Function& f = *u.f;
  while (p) {
    const Expression& e = f.expressions[p];
    if (e.kind() == ExprKind::LocalVariable) {
      if (!u.local_tainted[e.as<expr::LocalVariable>().local.index()]) {
        u.local_tainted[e.as<expr::LocalVariable>().local.index()] = 1;
        u.changed = true;
      }
      return;
    }
    if (e.kind() == ExprKind::Access)
      p = e.as<expr::Access>().base;
    else if (e.kind() == ExprKind::AccessIndex)
      p = e.as<expr::AccessIndex>().base;
    else if (e.kind() == ExprKind::FunctionArgument || e.kind() == ExprKind::GlobalVariable)
      return;
    else
      return;
  }
}

void Validator::uni_expr(UniState& u, ExprH h, bool entry) {
  const Function& f = *u.f;
  const Expression& e = f.expressions[h];
  bool n = false;
  auto any = [&](ExprH o) {
    if (o && u.nonuniform[o.index()]) n = true;
  };
  switch (e.kind()) {
    case ExprKind::FunctionArgument: n = arg_nonuniform(f, e.as<expr::FunctionArgument>().index, entry); break;
    case ExprKind::Load: n = pointer_nonuniform(u, e.as<expr::Load>().pointer); break;
    case ExprKind::AtomicResult: n = true; break;
    case ExprKind::WorkGroupUniformLoadResult: n = false; break;
    case ExprKind::CallResult:
      n = info_.functions[e.as<expr::CallResult>().function.index()].needs_uniformity && false;
      break;
    case ExprKind::ImageLoad: {
      const auto& ild = e.as<expr::ImageLoad>();
      const TypeInner& img = u.info->expressions[ild.image.index()].inner(m_);
      if (img.kind == TypeKind::Image && img.image_class.kind == ImageClassKind::Storage &&
          (img.image_class.access & StorageAccess::Store))
        n = true;
      for_each_operand(e, any);
      break;
    }
    default: for_each_operand(e, any); break;
  }
  if (n != bool(u.nonuniform[h.index()])) {
    u.nonuniform[h.index()] = n ? 1 : 0;
    u.changed = true;
  }
}

void Validator::uniformity_error(const std::string& what, Span where) {
  fail("Required uniformity of control flow for " + what + " is not fulfilled: it depends on a non-uniform value",
       where);
}

void Validator::uni_block(UniState& u, const Block& b, bool nonuniform, bool entry) {
  for (size_t i = 0; i < b.body.size(); ++i)
    uni_stmt(u, b.body[i], i < b.spans.size() ? b.spans[i] : Span{}, nonuniform, entry);
}

void Validator::uni_stmt(UniState& u, const Statement& s, Span sp, bool nonuniform, bool entry) {
  const Function& f = *u.f;
  nonuniform = nonuniform || u.after_nonuniform_return;
  auto nu = [&](ExprH h) { return h && u.nonuniform[h.index()]; };
  switch (s.kind) {
    case StmtKind::Emit:
      for (uint32_t i = s.start; i < s.end; ++i) {
        ExprH h = ExprH::from_index(i);
        uni_expr(u, h, entry);
        const Expression& e = f.expressions[h];
        if (u.check && nonuniform) {
          if (e.kind() == ExprKind::Derivative) uniformity_error("derivatives", f.expressions.span(h));
          const auto* sample = e.get_if<expr::ImageSample>();
          if (sample && !sample->gather && (sample->level == SampleLevel::Auto || sample->level == SampleLevel::Bias))
            uniformity_error("implicit-level texture sampling", f.expressions.span(h));
        }
      }
      break;
    case StmtKind::Block: uni_block(u, s.block(), nonuniform, entry); break;
    case StmtKind::If: {
      bool c = nonuniform || nu(s.condition);
      uni_block(u, s.accept(), c, entry);
      uni_block(u, s.reject(), c, entry);
      break;
    }
    case StmtKind::Switch: {
      bool c = nonuniform || nu(s.selector);
      for (const auto& sc : s.cases()) uni_block(u, sc.body, c, entry);
      break;
    }
    case StmtKind::Loop: {
      bool saved = u.loop_exit_nonuniform;
      u.loop_exit_nonuniform = false;
      bool c = nonuniform;
      // A second walk sees what the first one found (a non-uniform exit makes the following
      // iterations non-uniform). It is skipped when the first changed nothing: it would
      // repeat it exactly, and nested loops would cost two to the power of their depth.
      bool outer_changed = u.changed;
      for (int pass = 0; pass < 2; ++pass) {
        u.changed = false;
        bool returned = u.after_nonuniform_return;
        uni_block(u, s.body(), c, entry);
        uni_block(u, s.continuing(), c, entry);
        if (nu(s.break_if)) u.loop_exit_nonuniform = true;
        bool next = nonuniform || u.loop_exit_nonuniform;
        bool same = !u.changed && next == c && returned == u.after_nonuniform_return;
        outer_changed = outer_changed || u.changed;
        c = next;
        if (same) break;
      }
      u.changed = outer_changed;
      u.loop_exit_nonuniform = saved;
      break;
    }
    case StmtKind::Break:
    case StmtKind::Continue:
      if (nonuniform) u.loop_exit_nonuniform = true;
      break;
    case StmtKind::Return:
      if (nonuniform) u.after_nonuniform_return = true;
      if (nonuniform) u.loop_exit_nonuniform = true;
      break;
    case StmtKind::Barrier:
      if (u.check && nonuniform) uniformity_error("barriers", sp);
      break;
    case StmtKind::WorkGroupUniformLoad:
      if (u.check && nonuniform) uniformity_error("workgroupUniformLoad", sp);
      break;
    case StmtKind::Store: taint_store(u, s.pointer, nu(s.value), nonuniform); break;
    case StmtKind::Atomic:
      if (s.result && !u.nonuniform[s.result.index()]) {
        u.nonuniform[s.result.index()] = 1;
        u.changed = true;
      }
      break;
    case StmtKind::SubgroupGather:
    case StmtKind::SubgroupCollective: {
      bool lane_varying = (s.kind == StmtKind::SubgroupCollective && s.collective != CollectiveOperation::Reduce) ||
                          (s.kind == StmtKind::SubgroupGather && s.gather_mode != GatherMode::BroadcastFirst &&
                           s.gather_mode != GatherMode::Broadcast);
      if (lane_varying && !u.nonuniform[s.result.index()]) {
        u.nonuniform[s.result.index()] = 1;
        u.changed = true;
      }
      break;
    }
    case StmtKind::Call: {
      const FunctionInfo& ci = info_.functions[s.function.index()];
      if (u.check && nonuniform && ci.needs_uniformity)
        uniformity_error("the call to '" + m_.functions[s.function].name.value_or("") + "'", sp);
      bool arg_n = false;
      for (ExprH a : s.arguments) {
        arg_n = arg_n || nu(a);
        // A pointer argument may be written by the callee.
        const TypeInner& at = u.info->expressions[a.index()].inner(m_);
        if (at.kind == TypeKind::Pointer || at.kind == TypeKind::ValuePointer) taint_store(u, a, arg_n, nonuniform);
      }
      if (s.result) {
        bool r = arg_n || returns_nonuniform_[s.function.index()];
        if (r != bool(u.nonuniform[s.result.index()])) {
          u.nonuniform[s.result.index()] = r;
          u.changed = true;
        }
      }
      break;
    }
    default: break;
  }
}

void Validator::uniformity(const Function& f, std::optional<ShaderStage> stage, FunctionInfo& fi) {
  UniState u;
  u.f = &f;
  u.info = &fi;
  u.nonuniform.assign(f.expressions.size(), 0);
  u.local_tainted.assign(f.local_variables.size(), 0);
  bool entry = stage.has_value();
  for (size_t i = 0; i < f.expressions.size(); ++i) {
    const Expression& e = f.expressions.items()[i];
    if (is_pre_emitted(e.kind())) uni_expr(u, ExprH::from_index(i), entry);
  }
  for (int pass = 0; pass < 8; ++pass) {
    u.changed = false;
    u.after_nonuniform_return = false;
    uni_block(u, f.body, false, entry);
    if (!u.changed) break;
  }
  u.check = true;
  u.after_nonuniform_return = false;
  uni_block(u, f.body, false, entry);
  // Whether the function's result depends on non-uniform values when its arguments are uniform.
  bool ret = false;
  std::vector<const Block*> stack{&f.body};
  while (!stack.empty()) {
    const Block* b = stack.back();
    stack.pop_back();
    for (const auto& st : b->body) {
      if (st.kind == StmtKind::Return && st.value && u.nonuniform[st.value.index()]) ret = true;
      if (!st.parts()) continue;
      stack.push_back(&st.block());
      stack.push_back(&st.accept());
      stack.push_back(&st.reject());
      stack.push_back(&st.body());
      stack.push_back(&st.continuing());
      for (const auto& c : st.cases()) stack.push_back(&c.body);
    }
  }
  if (!entry) returns_nonuniform_.push_back(ret);
}

}  // namespace shader::valid::detail
