// The names a declaration may take from module scope, gathered where its tree is at hand: the
// parser keeps a function body's so that lowering can order declarations from them alone.
#include "shader/wgsl/ast.hpp"

namespace shader::wgsl::ast {

namespace {

// Attributes whose arguments are expressions (the others take enumerants).
bool takes_expressions(std::string_view a) {
  // An attribute outside this list has its arguments left unwalked, so the `position` in
  // `@builtin(position)` is not reported as a use.
  return a == "align" || a == "size" || a == "location" || a == "blend_src" || a == "id" || a == "group" ||
         a == "binding" || a == "workgroup_size";
}

// Template arguments that name enumerants: ptr's address space and access mode, a storage
// texture's format and access.
uint32_t enumerants(const Expr& e) {
  // Bit i of the mask leaves out template argument i. For `ptr<storage, T, read>` bits 0 and 2 are
  // set, so just `T` is walked; with two arguments bit 2 matches nothing.
  if (e.name == "ptr") return 0b101;
  if (e.name.substr(0, 16) == "texture_storage_") return 0b11;
  return 0;
}

}  // namespace

// Counts bindings instead of flagging them: when an inner `x` shadows an outer one, the count goes
// to 2, and leaving the inner scope brings it to 1, so the outer `x` still hides the module-scope
// name.
void NameWalk::bind(std::string_view n) {
  scope_.push_back(n);
  ++hidden_[n];
}

// Uses whatever bindings are in force; since `body` clears them when it ends, a walk after it
// treats each name as module scope.
void NameWalk::expr(const Tree& t, Id e, std::vector<NameUse>& out) {
  if (!e) return;
  work_.push_back({Item::K::Expr, e});
  run(t, out);
}

void NameWalk::attrs(const Tree& t, List l, std::vector<NameUse>& out) {
  for (uint32_t k = 0; k < l.count; ++k) {
    const Attr& a = t.at(t.item(l, k));
    if (!takes_expressions(a.name)) continue;
    // Pushed last to first, because the work stack pops the newest item and uses should come out
    // in source order.
    for (uint32_t i = a.args.count; i-- > 0;) work_.push_back({Item::K::Expr, t.item(a.args, i)});
    run(t, out);
  }
}

void NameWalk::body(const Tree& t, const Decl& d, std::vector<NameUse>& out) {
  scope_.clear();
  hidden_.clear();
  // Parameters are bound before the body is queued, so they hide module-scope names throughout it.
  // Their types are not walked here.
  for (uint32_t k = 0; k < d.fields_count; ++k) bind(t.field(d, k).name);
  if (d.body) work_.push_back({Item::K::Stmt, d.body});
  run(t, out);
  // The body's own block unbinds down to the parameters and no further, so they are dropped here.
  scope_.clear();
  hidden_.clear();
}

// Walks with an explicit stack instead of recursion, so deep trees cost heap and not call stack.
// Whatever must happen first is pushed last.
void NameWalk::run(const Tree& t, std::vector<NameUse>& out) {
  using K = Item::K;
  auto push_list = [&](K k, List l, uint32_t skip_mask = 0) {
    for (uint32_t i = l.count; i-- > 0;)
      if (!(i < 32 && (skip_mask >> i & 1))) work_.push_back({k, t.item(l, i)});
  };
  auto push = [&](K k, Id id) {
    if (id) work_.push_back({k, id});
  };
  auto use = [&](std::string_view n, bool call) {
    // Unbinding leaves a zero count in the map, so finding the entry is not enough to call a name
    // hidden. Repeated uses are recorded each time.
    if (auto h = hidden_.find(n); h != hidden_.end() && h->second) return;
    out.push_back({n, call});
  };
  while (!work_.empty()) {
    const Item it = work_.back();
    work_.pop_back();
    switch (it.k) {
      case K::Bind: bind(t.s(it.v).name); continue;
      case K::Unbind:
        // For Unbind, `v` is a scope depth to return to and not a node id.
        while (scope_.size() > it.v) {
          --hidden_[scope_.back()];
          scope_.pop_back();
        }
        continue;
      case K::Expr: {
        const Expr& e = t.e(it.v);
        switch (e.kind) {
          case EKind::Ident:
            use(e.name, false);
            push_list(K::Expr, e.targs, enumerants(e));
            break;
          case EKind::Call: {
            // The callee node is read here and not pushed; walking it as an Ident would record the
            // name a second time, as a plain use.
            const Expr& callee = t.e(e.a);
            use(callee.name, true);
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
    const Stmt& s = t.s(it.v);
    switch (s.kind) {
      case SKind::Block:
      case SKind::Loop:
      case SKind::Continuing:
        // The marker lies beneath the children, so it is popped after them. With one parameter
        // bound it holds 1, and a `let` in the block is unbound while the parameter stays.
        work_.push_back({K::Unbind, uint32_t(scope_.size())});
        push_list(K::Stmt, s.children);
        break;
      case SKind::Var:
      case SKind::Let:
      case SKind::Const:
        // Bind lies beneath the type and initializer, so the name becomes visible after them: in
        // `let x = x + 1;` the right-hand `x` is still the outer one and counts as a use.
        work_.push_back({K::Bind, it.v});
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
        // A zero id, as for a missing else branch, is dropped by `push`.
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
        for (uint32_t i = s.list.count; i-- > 0;) push(K::Expr, t.item(s.list, i));
        break;
      case SKind::For:
        // Runs as init, condition, body, update, then Unbind, so a variable declared in init
        // covers the other three parts and ends with the loop.
        work_.push_back({K::Unbind, uint32_t(scope_.size())});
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
}

}  // namespace shader::wgsl::ast
