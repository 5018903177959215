// Lowering: diagnostic filters (`diagnostic(...)` directives and `@diagnostic` attributes).
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

// Turns diagnostic attributes into severities for two uniformity rules and stamps them on the
// expressions they govern. Filters are applied in list order on top of the severities in effect,
// so a later one for the same rule wins. While a function is lowered, a change of severities
// leaves a mark at the current size of its expression arena. The final pass replays those marks by
// index, so an expression appended after it has run is not stamped.
std::optional<UniformitySeverities> Lowerer::uniformity_filter(ast::List attrs, UniformitySeverities in_effect) {
  UniformitySeverities s = in_effect;
  for (uint32_t k = 0; k < attrs.count; ++k) read_filter(t_.at(t_.item(attrs, k)), s);
  // An empty result means nothing changed, which covers both a list without filters and filters
  // that restate what is in effect.
  if (s == in_effect) return std::nullopt;
  return s;
}

void Lowerer::read_filter(const ast::Attr& a, UniformitySeverities& out) {
  {
    if (a.name != "diagnostic") return;
    if (a.args.count != 2) fail("a diagnostic filter takes a severity and a rule name", a.span, "here");
    const ast::Expr& sev = t_.e(t_.item(a.args, 0));
    const ast::Expr& rule = t_.e(t_.item(a.args, 1));
    DiagnosticSeverity s = DiagnosticSeverity::Error;
    if (sev.kind != ast::EKind::Ident || sev.targs.count) fail("expected a diagnostic severity", sev.span, "here");
    if (sev.name == "error")
      s = DiagnosticSeverity::Error;
    else if (sev.name == "warning")
      s = DiagnosticSeverity::Warning;
    else if (sev.name == "info")
      s = DiagnosticSeverity::Info;
    else if (sev.name == "off")
      s = DiagnosticSeverity::Off;
    else
      fail("unknown diagnostic severity '" + std::string(sev.name) + "'", sev.span,
           "expected error, warning, info or off");
    bool dotted = rule.kind == ast::EKind::Member && rule.a && t_.e(rule.a).kind == ast::EKind::Ident;
    if (!dotted && (rule.kind != ast::EKind::Ident || rule.targs.count))
      fail("expected a diagnostic rule name", rule.span, "here");
    // Rules of other tools (`tool.rule`) and rules this translator does not know are left alone.
    if (!dotted && rule.name == "derivative_uniformity") out.derivative = s;
    if (!dotted && rule.name == "subgroup_uniformity") out.subgroup = s;
  }
}

// Returns the severities in effect before the call, so that a caller can pass them back here to
// end a scope.
UniformitySeverities Lowerer::set_uniformity_severities(FnCtx& fx, UniformitySeverities s) {
  UniformitySeverities before = fx.uniformity;
  if (s == before) return before;
  fx.uniformity = s;
  // The mark carries the index the next expression will get: with 12 expressions in the arena, it
  // governs index 12 onwards.
  fx.severity_marks.emplace_back(uint32_t(fx.f->expressions.size()), s);
  return before;
}

void Lowerer::apply_uniformity_severities(FnCtx& fx) {
  if (fx.severity_marks.empty()) return;
  Arena<Expression>& exprs = fx.f->expressions;
  UniformitySeverities s;
  // The arena size never shrinks between marks, so one forward cursor is enough; of several marks
  // at one index, the last wins.
  size_t next = 0;
  for (size_t i = 0; i < exprs.size(); ++i) {
    while (next < fx.severity_marks.size() && fx.severity_marks[next].first <= i) s = fx.severity_marks[next++].second;
    Expression& e = exprs[ExprH::from_index(i)];
    if (auto* d = std::get_if<expr::Derivative>(&e.payload))
      d->uniformity = s.derivative;
    else if (auto* smp = e.get_if<expr::ImageSample>())
      smp->uniformity = s.derivative;
    else if (auto* op = std::get_if<expr::SubgroupOperationResult>(&e.payload))
      op->uniformity = s.subgroup;
    else if (auto* ballot = std::get_if<expr::SubgroupBallotResult>(&e.payload))
      ballot->uniformity = s.subgroup;
  }
  fx.severity_marks.clear();
}

}  // namespace shader::wgsl::detail
