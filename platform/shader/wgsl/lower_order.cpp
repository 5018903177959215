// Lowering: the order of module-scope declarations. A declaration lowered before one it names
// would lower that one on demand, recursing as deep as the chain of names is long; lowered in
// dependency order, each finds what it names already lowered, whatever order the text has.
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

void Lowerer::cyclic(uint32_t i) {
  const auto& d = t_.decls[i];
  fail("declaration of '" + std::string(d.name) + "' is cyclic", d.name_span, "depends on itself");
}

// The declarations that lowering resolves names to, in the order it meets them. A function
// counts only as a call's target from a function, since anything else refuses it without
// lowering it. A function body's names were gathered as it was parsed.
void Lowerer::names_of(uint32_t di, std::vector<uint32_t>& out) {
  const ast::Decl& d = t_.decls[di];
  const bool from_fn = d.kind == DKind::Fn;
  std::vector<ast::NameUse>& uses = order_uses_;
  ast::NameWalk& walk = order_walk_;
  uses.clear();
  switch (d.kind) {
    case DKind::Struct:
    case DKind::Fn:
      for (uint32_t k = 0; k < d.fields_count; ++k) {
        const ast::Field& f = t_.field(d, k);
        walk.expr(t_, f.ty, uses);
        walk.attrs(t_, f.attrs, uses);
      }
      if (d.kind == DKind::Struct) break;
      walk.expr(t_, d.ret, uses);
      walk.attrs(t_, d.ret_attrs, uses);
      uses.insert(uses.end(), t_.uses.begin() + d.uses.first, t_.uses.begin() + d.uses.first + d.uses.count);
      walk.attrs(t_, d.attrs, uses);
      break;
    case DKind::Alias: walk.expr(t_, d.ty, uses); break;
    case DKind::Const:
    case DKind::Override:
    case DKind::Var:
      walk.attrs(t_, d.attrs, uses);
      walk.expr(t_, d.init, uses);
      walk.expr(t_, d.ty, uses);
      break;
    case DKind::ConstAssert: break;
  }
  for (const ast::NameUse& u : uses) {
    auto g = globals_.find(u.name);
    if (g == globals_.end()) continue;
    const DKind k = t_.decls[g->second].kind;
    if (u.call ? (k == DKind::Fn && from_fn) || k == DKind::Struct || k == DKind::Alias : k != DKind::Fn)
      out.push_back(g->second);
  }
}

std::vector<uint32_t> Lowerer::dependency_order() {
  const uint32_t n = uint32_t(t_.decls.size());
  enum : uint8_t { Unseen, Open, Closed };
  std::vector<uint8_t> mark(n, Unseen);
  std::vector<uint32_t> order;
  order.reserve(n);
  struct Frame {
    uint32_t decl, first, next, end;
  };
  std::vector<Frame> stack;
  std::vector<uint32_t> names;  // each open declaration's, its frame's [next, end)
  auto open = [&](uint32_t i) {
    mark[i] = Open;
    const uint32_t first = uint32_t(names.size());
    names_of(i, names);
    stack.push_back({i, first, first, uint32_t(names.size())});
  };
  for (uint32_t root = 0; root < n; ++root) {
    if (mark[root] != Unseen) continue;
    open(root);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.end) {
        mark[f.decl] = Closed;
        order.push_back(f.decl);
        names.resize(f.first);
        stack.pop_back();
        continue;
      }
      const uint32_t d = names[f.next++];
      if (mark[d] == Open) cyclic(d);
      if (mark[d] == Unseen) open(d);
    }
  }
  return order;
}

}  // namespace shader::wgsl::detail
