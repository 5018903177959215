// Lowering: a lowered function's expressions reordered so that its emits join.
#include "shader/ir_visit.hpp"
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

// Puts a function's pre-emitted expressions first, keeps the rest in their old relative order,
// renumbers the operands and ranges that refer to them, and joins neighbouring emits whose ranges
// now meet. Take x, P, y with only P pre-emitted, and emits of 0..1 and 2..3: the order becomes P,
// x, y, the emits map to 1..2 and 2..3, and one emit of 1..3 is left.
void Lowerer::front_load_pre_emitted(Function& f) {
  const auto& items = f.expressions.items();
  const uint32_t n = uint32_t(items.size());
  std::vector<Block*> blocks;
  for (std::vector<Block*> stack{&f.body}; !stack.empty();) {
    Block* b = stack.back();
    stack.pop_back();
    blocks.push_back(b);
    for (Statement& s : b->body)
      if (CompoundParts* parts = s.parts()) {
        stack.push_back(&parts->first);
        stack.push_back(&parts->second);
        for (SwitchCase& c : parts->cases) stack.push_back(&c.body);
      }
  }
  // An emit covering one would no longer be a range; such a function keeps its order.
  bool reorder = true;
  for (const Block* b : blocks)
    for (const Statement& s : b->body)
      if (s.kind == StmtKind::Emit)
        for (uint32_t i = s.start; i < s.end && reorder; ++i) reorder = !is_pre_emitted(items[i].kind());
  std::vector<uint32_t> order, moved_to(n);
  order.reserve(n);
  for (uint32_t i = 0; reorder && i < n; ++i)
    if (is_pre_emitted(items[i].kind())) order.push_back(i);
  for (uint32_t i = 0; reorder && i < n; ++i)
    if (!is_pre_emitted(items[i].kind())) order.push_back(i);
  for (uint32_t k = 0; k < order.size(); ++k) moved_to[order[k]] = k;
  bool identity = true;
  for (uint32_t k = 0; k < order.size() && identity; ++k) identity = order[k] == k;
  // When reordering is ruled out, order stays empty and identity stays true, so both cases end
  // here with indices and statements untouched.
  if (!reorder || identity) {
    Arena<Expression> exact = f.expressions.take_exact();
    scratch_expressions_ = std::move(f.expressions);
    f.expressions = std::move(exact);
    return;
  }
  // Pre-emitted expressions hold no operand of the function, so every operand still comes
  // before its user.
  auto remap = [&](auto& h, HandleRole role) {
    // moved_to covers only this function's expressions, so a handle of another type or role must
    // not be looked up in it.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(h)>, ExprH>)
      if (role == HandleRole::Operand || role == HandleRole::Result) h = ExprH::from_index(moved_to[h.index()]);
  };
  for (Expression& e : f.expressions) for_each_handle(e, remap);
  for (LocalVariable& lv : f.local_variables)
    if (lv.init) lv.init = ExprH::from_index(moved_to[lv.init.index()]);
  for (auto& [h, name] : f.named_expressions) h = ExprH::from_index(moved_to[h.index()]);
  for (Block* b : blocks) {
    size_t kept = 0;
    for (size_t i = 0; i < b->body.size(); ++i) {
      Statement& s = b->body[i];
      visit_detail::statement(s, remap);
      // An empty range has no last expression to map, and s.end - 1 would wrap at zero.
      if (s.kind == StmtKind::Emit && s.start < s.end) {
        s.start = moved_to[s.start];
        // The end is exclusive, so the last covered expression is mapped and one added. A range
        // holds no pre-emitted expression, so it stays contiguous and its two ends are enough.
        s.end = moved_to[s.end - 1] + 1;
        Statement* last = kept ? &b->body[kept - 1] : nullptr;
        // Only the statement kept just before can absorb this one; any statement between two emits
        // keeps them apart.
        if (last && last->kind == StmtKind::Emit && last->end == s.start) {
          last->end = s.end;
          b->spans[kept - 1] = Span::join(b->spans[kept - 1], b->spans[i]);
          continue;
        }
      }
      if (kept != i) {
        b->body[kept] = std::move(s);
        b->spans[kept] = b->spans[i];
      }
      ++kept;
    }
    if (kept == b->body.size()) continue;
    b->body.resize(kept);
    b->spans.resize(kept);
    b->body.shrink_to_fit();
    b->spans.shrink_to_fit();
  }
  Arena<Expression> exact = f.expressions.take_exact(order);
  scratch_expressions_ = std::move(f.expressions);
  f.expressions = std::move(exact);
}

}  // namespace shader::wgsl::detail
