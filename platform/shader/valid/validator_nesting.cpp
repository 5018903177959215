// Validation: the nesting budget (shader/nesting.hpp). The stages after validation recurse over
// types, blocks and expressions; measured here without recursion, a module past the budget is
// refused before any of them runs, whoever made it.
#include <algorithm>

#include "shader/detail/chains.hpp"
#include "shader/ir_visit.hpp"
#include "shader/nesting.hpp"
#include "shader/valid/validator_internal.hpp"

namespace shader::valid::detail {

namespace {

using shader::detail::chain_group;

std::string past(const char* what, uint32_t depth, int budget) {
  return std::string(what) + " nest " + std::to_string(depth) + " deep here, more than the " + std::to_string(budget) +
         " the translator allows";
}

// The depth of expression i from its operands' (before it), as the WGSL writer recurses: a
// named expression is read by its name, and a left-leaning chain of one operator group is
// written flat, one level however long. Operands out of order are refused elsewhere.
uint32_t expression_depth(const Arena<Expression>& a, size_t i, const std::vector<uint32_t>& depth,
                          const std::vector<uint8_t>& named) {
  auto seen = [&](ExprH o) { return o.value && o.value <= i && !(o.index() < named.size() && named[o.index()]); };
  auto inner = [&](ExprH o) { return seen(o) ? depth[o.index()] : 1u; };
  const Expression& e = a.items()[i];
  const auto* b = e.get_if<expr::Binary>();
  const auto* l = b && seen(b->left) ? a.items()[b->left.index()].get_if<expr::Binary>() : nullptr;
  if (l && chain_group(b->op) && chain_group(l->op) == chain_group(b->op))
    return std::max(depth[b->left.index()], inner(b->right) + 1);
  uint32_t d = 0;
  for_each_operand(e, [&](ExprH o) { d = std::max(d, inner(o)); });
  return d + 1;
}

}  // namespace

void Validator::check_type_nesting(TypeH h) {
  const TypeInner& t = ti(h);
  uint32_t inner = 0;
  // check_type has refused handles that are not declared before this one.
  for_each_handle(t, [&](const TypeH& o, HandleRole) {
    if (o.value < h.value) inner = std::max(inner, type_depth_[o.index()]);
  });
  uint32_t depth = 0;
  switch (t.kind) {
    case TypeKind::Vector:
    case TypeKind::Matrix: depth = 1; break;
    case TypeKind::Array:
    case TypeKind::BindingArray:
    case TypeKind::Struct: depth = inner + 1; break;
    case TypeKind::Pointer: depth = inner; break;
    default: break;
  }
  if (depth > uint32_t(nesting::kComposite)) fail(past("Composite types", depth, nesting::kComposite), m_.types.span(h));
  type_depth_.push_back(depth);
}

void Validator::check_global_expr_nesting(ExprH h) {
  global_expr_depth_.push_back(expression_depth(m_.global_expressions, h.index(), global_expr_depth_, {}));
  if (global_expr_depth_.back() > uint32_t(nesting::kExpressionIr))
    fail(past("Expressions", global_expr_depth_.back(), nesting::kExpressionIr), m_.global_expressions.span(h));
}

void Validator::check_nesting(const Function& f) {
  // As the WGSL writer recurses: a named expression is read by its name, and a left-leaning
  // chain of one operator group is written flat, one level however long.
  const size_t n = f.expressions.size();
  std::vector<uint32_t> depth(n);
  std::vector<uint8_t> named(n);
  for (const auto& ne : f.named_expressions)
    if (f.expressions.contains(ne.first)) named[ne.first.index()] = 1;
  for (size_t i = 0; i < n; ++i) {
    depth[i] = expression_depth(f.expressions, i, depth, named);
    if (depth[i] > uint32_t(nesting::kExpressionIr))
      fail("Expression [" + std::to_string(i + 1) + "]: " + past("expressions", depth[i], nesting::kExpressionIr),
           f.expressions.span(f.expressions.handle_at(i)));
  }
  struct Open {
    const Block* b;
    uint32_t depth;
  };
  std::vector<Open> stack{{&f.body, 1}};
  while (!stack.empty()) {
    const Open o = stack.back();
    stack.pop_back();
    for (size_t i = 0; i < o.b->body.size(); ++i) {
      const CompoundParts* parts = o.b->body[i].parts();
      if (!parts) continue;
      if (o.depth + 1 > uint32_t(nesting::kBlocks))
        fail(past("Blocks", o.depth + 1, nesting::kBlocks), i < o.b->spans.size() ? o.b->spans[i] : Span{});
      for (const Block* c : {&parts->first, &parts->second})
        if (!c->empty()) stack.push_back({c, o.depth + 1});
      for (const SwitchCase& c : parts->cases)
        if (!c.body.empty()) stack.push_back({&c.body, o.depth + 1});
    }
  }
}

}  // namespace shader::valid::detail
