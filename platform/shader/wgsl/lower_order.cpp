// Lowering: the order of module-scope declarations. A declaration lowered before one it names
// would lower that one on demand, recursing as deep as the chain of names is long; lowered in
// dependency order, each finds what it names already lowered, whatever order the text has.
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

namespace {

// Attributes whose arguments are expressions (the others take enumerants).
bool takes_expressions(std::string_view a) {
  return a == "align" || a == "size" || a == "location" || a == "blend_src" || a == "id" || a == "group" ||
         a == "binding" || a == "workgroup_size";
}

}  // namespace

void Lowerer::cyclic(uint32_t i) {
  const auto& d = t_.decls[i];
  fail("declaration of '" + std::string(d.name) + "' is cyclic", d.name_span, "depends on itself");
}

// Names that lowering resolves to module-scope declarations, in the order it meets them. A
// local hides the declaration of its name; a function counts only as a call's target from a
// function, since anything else refuses it without lowering it. Walked with an explicit stack,
// as blocks and expressions nest.
void Lowerer::names_of(uint32_t di, std::vector<uint32_t>& out) {
  const ast::Decl& d = t_.decls[di];
  const bool from_fn = d.kind == DKind::Fn;
  using K = OrderItem::K;
  std::vector<OrderItem>& work = order_work_;
  std::vector<std::string_view>& scope = order_scope_;  // locals in scope that hide a declaration
  std::unordered_map<std::string_view, uint32_t>& hidden = order_hidden_;
  work.clear();
  scope.clear();
  hidden.clear();
  auto global = [&](std::string_view n) -> std::optional<uint32_t> {
    auto g = globals_.find(n);
    if (g == globals_.end()) return std::nullopt;
    if (auto h = hidden.find(n); h != hidden.end() && h->second) return std::nullopt;
    return g->second;
  };
  auto bind = [&](std::string_view n) {
    if (globals_.find(n) == globals_.end()) return;
    scope.push_back(n);
    ++hidden[n];
  };
  auto push_list = [&](K k, ast::List l, uint32_t skip_mask = 0) {
    for (uint32_t i = l.count; i-- > 0;)
      if (!(i < 32 && (skip_mask >> i & 1))) work.push_back({k, t_.item(l, i)});
  };
  auto push = [&](K k, Id id) {
    if (id) work.push_back({k, id});
  };
  // Template arguments that name enumerants: ptr's address space and access mode, a storage
  // texture's format and access.
  auto enumerants = [](const ast::Expr& e) -> uint32_t {
    if (e.name == "ptr") return 0b101;
    if (e.name.substr(0, 16) == "texture_storage_") return 0b11;
    return 0;
  };
  auto run = [&] {
    while (!work.empty()) {
      const OrderItem it = work.back();
      work.pop_back();
      switch (it.k) {
        case K::Bind: bind(t_.s(it.v).name); continue;
        case K::Unbind:
          while (scope.size() > it.v) {
            --hidden[scope.back()];
            scope.pop_back();
          }
          continue;
        case K::Expr: {
          const ast::Expr& e = ex(it.v);
          switch (e.kind) {
            case EKind::Ident:
              if (auto g = global(e.name); g && t_.decls[*g].kind != DKind::Fn) out.push_back(*g);
              push_list(K::Expr, e.targs, enumerants(e));
              break;
            case EKind::Call: {
              const ast::Expr& callee = ex(e.a);
              if (auto g = global(callee.name)) {
                const DKind k = t_.decls[*g].kind;
                if ((k == DKind::Fn && from_fn) || k == DKind::Struct || k == DKind::Alias) out.push_back(*g);
              }
              push_list(K::Expr, e.args());
              push_list(K::Expr, callee.targs, enumerants(callee));
              break;
            }
            case EKind::Binary:
            case EKind::Index:
              push(K::Expr, e.b);
              push(K::Expr, e.a);
              break;
            case EKind::Unary:
            case EKind::Member:
            case EKind::AddrOf:
            case EKind::Deref: push(K::Expr, e.a); break;
            default: break;
          }
          continue;
        }
        case K::Stmt: break;
      }
      const ast::Stmt& s = t_.s(it.v);
      switch (s.kind) {
        case SKind::Block:
        case SKind::Loop:
        case SKind::Continuing:
          work.push_back({K::Unbind, uint32_t(scope.size())});
          push_list(K::Stmt, s.children);
          break;
        case SKind::Var:
        case SKind::Let:
        case SKind::Const:
          work.push_back({K::Bind, it.v});
          push(K::Expr, s.ty);
          push(K::Expr, s.init);
          break;
        case SKind::Assign:
        case SKind::Compound:
          push(K::Expr, s.b);
          push(K::Expr, s.a);
          break;
        case SKind::Phony: push(K::Expr, s.b); break;
        case SKind::Increment:
        case SKind::Decrement:
        case SKind::Call:
        case SKind::Return:
        case SKind::ConstAssert: push(K::Expr, s.a); break;
        case SKind::BreakIf: push(K::Expr, s.cond); break;
        case SKind::If:
          push(K::Stmt, s.other);
          push(K::Stmt, s.body);
          push(K::Expr, s.cond);
          break;
        case SKind::Switch:
          push_list(K::Stmt, s.children);
          push(K::Expr, s.cond);
          break;
        case SKind::Case:
          push(K::Stmt, s.body);
          for (uint32_t i = s.list.count; i-- > 0;) push(K::Expr, t_.item(s.list, i));
          break;
        case SKind::For:
          work.push_back({K::Unbind, uint32_t(scope.size())});
          push(K::Stmt, s.update);
          push(K::Stmt, s.body);
          push(K::Expr, s.cond);
          push(K::Stmt, s.init);
          break;
        case SKind::While:
          push(K::Stmt, s.body);
          push(K::Expr, s.cond);
          break;
        default: break;
      }
    }
  };
  auto attrs = [&](ast::List l) {
    for (uint32_t k = 0; k < l.count; ++k) {
      const ast::Attr& a = t_.at(t_.item(l, k));
      if (takes_expressions(a.name)) {
        push_list(K::Expr, a.args);
        run();
      }
    }
  };
  auto expr_then_run = [&](Id id) {
    push(K::Expr, id);
    run();
  };
  switch (d.kind) {
    case DKind::Struct:
    case DKind::Fn:
      for (uint32_t k = 0; k < d.fields_count; ++k) {
        const ast::Field& f = t_.field(d, k);
        expr_then_run(f.ty);
        attrs(f.attrs);
      }
      if (d.kind == DKind::Struct) break;
      expr_then_run(d.ret);
      attrs(d.ret_attrs);
      for (uint32_t k = 0; k < d.fields_count; ++k) bind(t_.field(d, k).name);
      push(K::Stmt, d.body);
      run();
      work.push_back({K::Unbind, 0});
      run();
      attrs(d.attrs);
      break;
    case DKind::Alias: expr_then_run(d.ty); break;
    case DKind::Const:
    case DKind::Override:
    case DKind::Var:
      attrs(d.attrs);
      expr_then_run(d.init);
      expr_then_run(d.ty);
      break;
    case DKind::ConstAssert: break;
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
