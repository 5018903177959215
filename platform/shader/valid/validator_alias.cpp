// Validation: WGSL's alias analysis. Within a function every memory view has a root: the
// variable or pointer parameter it is reached from. A function's summary says which roots it
// and its callees read and write; a call may not hand the callee two views of one root, or a
// view of a module-scope variable the callee also names itself, where one access writes.
#include "shader/valid/validator_internal.hpp"

namespace shader::valid::detail {

namespace {

struct Root {
  enum class Kind : uint8_t { None, Global, Local, Parameter } kind = Kind::None;
  uint32_t index = 0;
  bool operator==(const Root&) const = default;
};

// A `let` of a pointer is the pointer's own expression, so following bases finds every root.
Root root_of(const Function& f, ExprH p) {
  while (p && f.expressions.contains(p)) {
    const Expression& e = f.expressions[p];
    if (const auto* g = e.get_if<expr::GlobalVariable>()) return {Root::Kind::Global, uint32_t(g->global.index())};
    if (const auto* l = e.get_if<expr::LocalVariable>()) return {Root::Kind::Local, uint32_t(l->local.index())};
    if (const auto* a = e.get_if<expr::FunctionArgument>()) return {Root::Kind::Parameter, a->index};
    if (const auto* x = e.get_if<expr::Access>())
      p = x->base;
    else if (const auto* y = e.get_if<expr::AccessIndex>())
      p = y->base;
    else
      break;
  }
  return {};
}

void record(FunctionInfo& fi, Root r, uint8_t bits) {
  if (r.kind == Root::Kind::Global && r.index < fi.global_accesses.size()) fi.global_accesses[r.index] |= bits;
  if (r.kind == Root::Kind::Parameter && r.index < fi.parameter_accesses.size())
    fi.parameter_accesses[r.index] |= bits;
}

}  // namespace

void Validator::alias_analysis(FnState& st) {
  const Function& f = *st.f;
  st.info->parameter_accesses.assign(f.arguments.size(), 0);
  st.info->global_accesses.assign(m_.global_variables.size(), 0);
  for (const Expression& e : f.expressions)
    if (const auto* l = e.get_if<expr::Load>()) record(*st.info, root_of(f, l->pointer), UseRead);
  alias_block(st, f.body);
}

void Validator::alias_block(FnState& st, const Block& b) {
  const Function& f = *st.f;
  for (size_t i = 0; i < b.body.size(); ++i) {
    const Statement& s = b.body[i];
    switch (s.kind) {
      case StmtKind::Store: record(*st.info, root_of(f, s.pointer), UseWrite); break;
      // Every atomic read-modify-write both reads and writes; atomicLoad and atomicStore are a
      // load and a store.
      case StmtKind::Atomic: record(*st.info, root_of(f, s.pointer), UseRead | UseWrite); break;
      case StmtKind::WorkGroupUniformLoad: record(*st.info, root_of(f, s.pointer), UseRead); break;
      case StmtKind::Call: alias_call(st, s, i < b.spans.size() ? b.spans[i] : Span{}); break;
      default: break;
    }
    if (const CompoundParts* parts = s.parts()) {
      alias_block(st, parts->first);
      alias_block(st, parts->second);
      for (const SwitchCase& c : parts->cases) alias_block(st, c.body);
    }
  }
}

void Validator::alias_call(FnState& st, const Statement& s, Span sp) {
  const Function& f = *st.f;
  const Function& callee = m_.functions[s.function];
  const FunctionInfo& ci = info_.functions[s.function.index()];
  const std::string name = callee.name.value_or("");
  auto param = [&](size_t i) { return "'" + callee.arguments[i].name.value_or("") + "'"; };
  auto root_name = [&](Root r) -> std::string {
    if (r.kind == Root::Kind::Global) return m_.global_variables.items()[r.index].name.value_or("");
    if (r.kind == Root::Kind::Local) return f.local_variables.items()[r.index].name.value_or("");
    return f.arguments[r.index].name.value_or("");
  };
  std::vector<Root> roots(s.arguments.size());
  for (size_t i = 0; i < s.arguments.size() && i < callee.arguments.size(); ++i)
    if (ti(callee.arguments[i].ty).kind == TypeKind::Pointer) roots[i] = root_of(f, s.arguments[i]);
  auto access = [&](size_t i) -> uint8_t {
    return i < ci.parameter_accesses.size() ? ci.parameter_accesses[i] : uint8_t(0);
  };
  const std::string rule = " (WGSL refuses aliased pointer arguments where one access is a write)";
  for (size_t i = 0; i < roots.size(); ++i) {
    if (roots[i].kind == Root::Kind::None) continue;
    for (size_t j = i + 1; j < roots.size(); ++j) {
      if (!(roots[j] == roots[i]) || !((access(i) | access(j)) & UseWrite)) continue;
      const size_t w = (access(i) & UseWrite) ? i : j, other = w == i ? j : i;
      // WGSL's rule asks only that either parameter is written, the other accessed or not.
      fail("Arguments " + std::to_string(i) + " and " + std::to_string(j) + " of '" + name + "' both point into '" +
               root_name(roots[i]) + "', and '" + name + "' writes through parameter " + param(w) +
               (access(other) ? "" : ", though it never accesses " + param(other)) + rule,
           sp);
    }
    if (roots[i].kind != Root::Kind::Global || roots[i].index >= ci.global_accesses.size()) continue;
    const uint8_t named = ci.global_accesses[roots[i].index];
    const bool writes_param = access(i) & UseWrite, reads_param = access(i) & UseRead;
    if ((writes_param && named) || (reads_param && (named & UseWrite)))
      fail("Argument " + std::to_string(i) + " of '" + name + "' points into '" + root_name(roots[i]) + "', which '" +
               name + "' also " + ((named & UseWrite) ? "writes" : "reads") + " as a module-scope variable, and '" +
               name + "' " +
               (writes_param ? "writes" : "reads") + " through parameter " + param(i) + rule,
           sp);
  }
  // The callee's accesses are the caller's, through the roots of its arguments.
  for (size_t i = 0; i < roots.size(); ++i) record(*st.info, roots[i], access(i));
  for (size_t g = 0; g < ci.global_accesses.size() && g < st.info->global_accesses.size(); ++g)
    st.info->global_accesses[g] |= ci.global_accesses[g];
}

}  // namespace shader::valid::detail
