// The WGSL writer: statements.
#include "shader/back/wgsl/writer_internal.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "quorvel_utils/format.hpp"
#include "shader/ir_visit.hpp"

namespace shader::back::wgsl::detail {

const std::string* Writer::named(const FnCtx& c, ExprH h) { return c.names[h.index()]; }

// Both pointer kinds count, since either has to be written as a pointer or as a reference and
// cannot go through the plain value path of expr.
bool Writer::is_pointer(const FnCtx& c, ExprH h) {
  const TypeInner& t = (*c.info)[h].inner(m_);
  return t.kind == TypeKind::Pointer || t.kind == TypeKind::ValuePointer;
}

// Writes the left side of a let and leaves the line open: the caller must append the operation,
// then the semicolon and newline. The name goes into baked at once, so expressions written later
// spell the name instead of the operation.
void Writer::bind_result(FnCtx& c, ExprH h) {
  const std::string* n = named(c, h);
  std::string name = n ? local_spelling(*n) : temporary(c, h.index());
  c.baked[h.index()] = name;
  out_ += "let " + name;
  if (flags_ & ExplicitTypes) out_ += typed_suffix(c, h);
  out_ += " = ";
}

// A type no program can spell yields an empty suffix, so the let's type is inferred even when
// ExplicitTypes is set.
std::string Writer::typed_suffix(const FnCtx& c, ExprH h) {
  const auto& r = (*c.info)[h];
  if (r.handle() && unspellable(r.handle())) return "";
  return ": " + res_type(r);
}

// A named expression is bound whatever its use count. An unnamed one is bound when it has two or
// more uses, so that it is evaluated once; with one use it is written in place. Unnamed pointers
// and pre-emitted kinds are repeated at each use instead.
bool Writer::bakes(const FnCtx& c, ExprH h) {
  return named(c, h) != nullptr ||
         (c.uses[h.index()] > 1 && !is_pointer(c, h) && !is_pre_emitted(c.f->expressions[h].kind()));
}

// The If must end the block, since anything after it would have no place in the chain. Asking this
// question can plan calls through quiet, so it may change call_state.
bool Writer::else_if(FnCtx& c, const Block& b) {
  if (b.body.empty() || b.body.back().kind != StmtKind::If) return false;
  return quiet(c, b, 0, b.body.size() - 1);
}

bool Writer::inline_candidate(const FnCtx& c, const Statement& s) const {
  return s.kind == StmtKind::Call && s.result && c.uses[s.result.index()] == 1 && !c.names[s.result.index()];
}

// An Emit that binds nothing leaves no text of its own: its expressions appear later, inside
// whatever uses them.
bool Writer::emit_writes(const FnCtx& c, const Statement& s) {
  for (uint32_t k = s.start; k < s.end; ++k)
    if (bakes(c, ExprH::from_index(k))) return true;
  return false;
}

// A call not yet planned (state 0) counts as writing, so callers run plan_calls on inline
// candidates before asking.
bool Writer::writes(FnCtx& c, const Statement& s) {
  if (s.kind == StmtKind::Emit) return emit_writes(c, s);
  if (s.kind == StmtKind::Call && s.result) return c.call_state[s.result.index()] != 1;
  return true;
}

// Collects the longest run of unplanned candidate calls and silent Emits from i, then tries to
// move all the calls into statement q that ends the run. It is all or nothing: every call of the
// run ends in state 1, or every one in state 2. For this it simulates the text of statement q,
// noting calls and memory reads in the order they would be written, and compares that with the
// order of the IR.
size_t Writer::plan_calls(FnCtx& c, const Block& b, size_t i) {
  std::vector<size_t> calls;
  std::unordered_map<uint32_t, size_t> mine;  // call result -> its statement
  // Expression index to the index of the Emit that evaluates it, for this run and its using
  // statement.
  std::unordered_map<uint32_t, int> emitted_at;
  size_t q = i;
  for (; q < b.body.size(); ++q) {
    const Statement& s = b.body[q];
    if (inline_candidate(c, s) && c.call_state[s.result.index()] == 0) {
      calls.push_back(q);
      mine.emplace(s.result.index(), q);
      continue;
    }
    if (s.kind == StmtKind::Emit && !emit_writes(c, s)) {
      for (uint32_t k = s.start; k < s.end; ++k) emitted_at[k] = int(q);
      continue;
    }
    break;
  }
  // State 2 also settles the matter: later visits plan only calls in state 0, so a refused run is
  // not tried again.
  auto give_up = [&] {
    for (size_t k : calls) c.call_state[b.body[k].result.index()] = 2;
    return i;
  };
  // A run that reaches the end of the block has no statement to take the calls.
  if (q == b.body.size() || calls.empty()) return give_up();
  const Statement& use = b.body[q];
  if (use.kind == StmtKind::Emit)
    for (uint32_t k = use.start; k < use.end; ++k) emitted_at[k] = int(q);
  // In text order: each inlined call (after its arguments) and each memory read, by the
  // statement that evaluates it in the IR; the text keeps the IR's order where these rise.
  // A call reaches a function's own variable only through a pointer argument.
  bool pointer_args = false;
  for (size_t k : calls)
    for (ExprH a : b.body[k].arguments) pointer_args = pointer_args || is_pointer(c, a);
  // Follows access chains down to their base and tells whether that is one of the function's own
  // variables. Any other base, such as a global or a pointer argument, gives false, and its reads
  // are kept in order with the calls.
  auto local_root = [&](ExprH p) {
    for (;;) {
      const Expression& e = c.f->expressions[p];
      if (const auto* a = e.get_if<expr::Access>())
        p = a->base;
      else if (const auto* ai = e.get_if<expr::AccessIndex>())
        p = ai->base;
      else
        return e.kind() == ExprKind::LocalVariable;
    }
  };
  // Statement indices in the order the text would evaluate them.
  std::vector<int> events;
  bool ok = true;
  // Calls met so far. It must reach calls.size(): a call whose single use lies beyond statement q
  // would otherwise be marked as inlined and its effects written too late.
  size_t found = 0;
  // Iterative: a chain of a hundred thousand operators is one expression.
  struct Frame {
    // An expression is visited up to twice: on entry its operands are pushed, and an exit frame
    // pushed beneath them comes up once they are done. found_before lets the exit visit see
    // whether a call turned up among the operands.
    ExprH h;
    bool root, exit;
    size_t found_before;
  };
  std::vector<Frame> stack;
  std::vector<ExprH> ops;
  auto walk = [&](ExprH start, bool root) {
    stack.push_back({start, root, false, 0});
    while (!stack.empty() && ok) {
      const Frame fr = stack.back();
      stack.pop_back();
      if (!fr.h) continue;
      const uint32_t x = fr.h.index();
      const Expression& e = c.f->expressions[fr.h];
      const ExprKind kind = e.kind();
      // All operands are done here, so a call or read is recorded after its own arguments, as it
      // is evaluated.
      if (fr.exit) {
        if (kind == ExprKind::CallResult) {
          events.push_back(int(mine[x]));
          ++found;
        } else if (kind == ExprKind::Load || kind == ExprKind::ImageLoad) {
          // Without pointer arguments no call of the run can change a local, so its reads may
          // stand on either side of a call and leave no event.
          if (kind == ExprKind::Load && !pointer_args && local_root(e.as<expr::Load>().pointer)) continue;
          auto it = emitted_at.find(x);
          // A read emitted before the run gets -1, ahead of every call. If the text would place it
          // after a call, the events fall (3, -1) and the run is refused.
          events.push_back(it == emitted_at.end() ? -1 : it->second);
        } else if (found != fr.found_before) {
          ok = false;  // written in an order of its own: no call may move into it
        }
        continue;
      }
      // A bound expression appears in the text as a bare name, so nothing beneath it is evaluated
      // here. The root is exempt because it is the let whose right side is being examined.
      if (!fr.root && (bakes(c, fr.h) || !c.baked[x].empty())) continue;
      ops.clear();
      // Kinds listed by name are written with their operands in order, so calls may sit inside
      // them. The default group gets an exit frame, which refuses a call found below, except under
      // a Load or ImageLoad, which record their own event instead.
      switch (kind) {
        case ExprKind::CallResult: {
          auto it = mine.find(x);
          if (it == mine.end()) continue;  // bound by a let
          for (ExprH a : b.body[it->second].arguments) ops.push_back(a);
          stack.push_back({fr.h, false, true, found});
          break;
        }
        case ExprKind::Unary:
        case ExprKind::Binary:
        case ExprKind::Access:
        case ExprKind::AccessIndex:
        case ExprKind::Compose:
        case ExprKind::Splat:
        case ExprKind::Swizzle:
        case ExprKind::As:
        case ExprKind::Relational:
        case ExprKind::Math:
          for_each_operand(e, [&](ExprH o) { ops.push_back(o); });
          break;
        default:
          stack.push_back({fr.h, false, true, found});
          for_each_operand(e, [&](ExprH o) { ops.push_back(o); });
      }
      // Pushed last to first, so that the first operand is popped first and the walk goes from
      // left to right like the text.
      for (size_t k = ops.size(); k-- > 0;) stack.push_back({ops[k], false, false, 0});
    }
  };
  // Operands are walked in the order statement writes them, so the two must change together. A
  // kind not listed here, such as a Loop or an Atomic, takes no calls and has those before it
  // bound by lets.
  switch (use.kind) {
    case StmtKind::Emit:
      for (uint32_t k = use.start; k < use.end; ++k)
        if (bakes(c, ExprH::from_index(k))) walk(ExprH::from_index(k), true);
      break;
    case StmtKind::Store:
      walk(use.pointer, false);
      walk(use.value, false);
      break;
    case StmtKind::Call:
      for (ExprH a : use.arguments) walk(a, false);
      break;
    case StmtKind::Return: walk(use.value, false); break;
    case StmtKind::If: walk(use.condition, false); break;
    case StmtKind::Switch: walk(use.selector, false); break;
    default: ok = false;
  }
  // With a global read emitted at 2 and a call at 3, a sum written as read + call gives events 2,
  // 3 and the call is inlined. Written as call + read it gives 3, 2: the call would run before a
  // read it should follow, so it is bound by a let.
  ok = ok && found == calls.size() && std::is_sorted(events.begin(), events.end());
  if (!ok) return give_up();
  for (size_t k : calls) {
    // State 1 makes statement skip the call where it stands, and call_of gives the place of use
    // the call to write.
    c.call_state[b.body[k].result.index()] = 1;
    c.call_of[b.body[k].result.index()] = &b.body[k];
  }
  return q;
}

// Plans any unplanned call it meets, and those plans remain even when the answer is false. It
// writes no text, so callers can still choose another form.
bool Writer::quiet(FnCtx& c, const Block& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const Statement& s = b.body[i];
    if (s.kind == StmtKind::Emit) {
      if (emit_writes(c, s)) return false;
      continue;
    }
    if (!inline_candidate(c, s)) return false;
    if (c.call_state[s.result.index()] == 0) plan_calls(c, b, i);
    if (c.call_state[s.result.index()] != 1) return false;
  }
  return true;
}

void Writer::block(FnCtx& c, const Block& b) { statements(c, b, 0, b.body.size()); }

// The main path through a block: plan a run of calls, bind the reads that must not move past this
// statement, then write it. Planning comes first because writes treats an unplanned call as text,
// and binding comes before statement because the lets have to stand above it. The range lets
// loop_body leave out what a loop header already holds.
void Writer::statements(FnCtx& c, const Block& b, size_t from, size_t to) {
  c.depth++;
  const size_t pending = c.pending.size();
  for (size_t i = from; i < to; ++i) {
    const Statement& s = b.body[i];
    if (inline_candidate(c, s) && c.call_state[s.result.index()] == 0) plan_calls(c, b, i);
    if (writes(c, s)) bind_pending(c, s);
    statement(c, s);
  }
  // Reads still pending from this block are dropped with it; min keeps resize from ever growing
  // the list.
  c.pending.resize(std::min(pending, c.pending.size()));
  c.depth--;
}

// Example: a global is read, then the global is stored to, then the read value is used. At the
// store the read is pending and the store does not use it, so a let is written above the store;
// otherwise the read would be written after the store and see the new value.
void Writer::bind_pending(FnCtx& c, const Statement& s) {
  // Reads are appended as blocks nest, so those of the current block are at the tail, recognised
  // by their depth.
  size_t first = c.pending.size();
  while (first > 0 && c.pending[first - 1].second == c.depth) --first;
  if (first == c.pending.size()) return;
  // What the statement writes itself, through expressions no let binds.
  std::unordered_set<uint32_t> reached;
  // The flag marks an expression whose own let this statement writes: it is bound, yet its
  // operands still have to be followed.
  std::vector<std::pair<ExprH, bool>> stack;
  if (s.kind == StmtKind::Emit) {
    for (uint32_t k = s.start; k < s.end; ++k)
      if (bakes(c, ExprH::from_index(k))) stack.emplace_back(ExprH::from_index(k), true);
  } else {
    for_each_operand(s, [&](ExprH h) { stack.emplace_back(h, false); });
  }
  while (!stack.empty()) {
    const auto [h, root] = stack.back();
    stack.pop_back();
    // Skips absent optional operands and expressions already visited through another path.
    if (!h || !reached.insert(h.index()).second) continue;
    if (!root && (bakes(c, h) || !c.baked[h.index()].empty())) continue;
    // An inlined call is written here with its arguments, so reads among them are reached through
    // the call statement and not through the result expression.
    const Statement* call = c.call_state[h.index()] == 1 ? c.call_of[h.index()] : nullptr;
    if (call)
      for (ExprH a : call->arguments) stack.emplace_back(a, false);
    else
      for_each_operand(c.f->expressions[h], [&](ExprH o) { stack.emplace_back(o, false); });
  }
  for (size_t i = first; i < c.pending.size(); ++i) {
    const uint32_t x = c.pending[i].first;
    // Left alone are reads already written, bound or unused, and those this statement writes
    // itself.
    if (c.written[x] || !c.baked[x].empty() || !c.uses[x] || reached.count(x)) continue;
    const ExprH h = ExprH::from_index(x);
    const std::string name = temporary(c, x);
    ind(c);
    out_ += "let " + name;
    if (flags_ & ExplicitTypes) out_ += typed_suffix(c, h);
    out_ += " = ";
    expr(c, h);
    out_ += ";\n";
    // Recorded after the right side is written, because from here on the expression is spelled by
    // this name.
    c.baked[x] = name;
  }
  // Every read of this block is settled now: bound above, or written by the statement itself.
  c.pending.resize(first);
}

void Writer::call_text(FnCtx& c, const Statement& s) {
  out_ += fn_name(s.function) + "(";
  for (size_t i = 0; i < s.arguments.size(); ++i) {
    if (i) out_ += ", ";
    ExprH a = s.arguments[i];
    if (is_pointer(c, a))
      pointer_value(c, a);
    else
      expr(c, a);
  }
  out_ += ")";
}

// Writes the statement as usual, then takes the trailing semicolon and newline off again, since a
// for header supplies its own separators. The statement must produce a single line; loop_shape and
// for_block check this before they choose one.
void Writer::inline_statement(FnCtx& c, const Statement& s) {
  const int indent = c.indent;
  c.indent = 0;
  statement(c, s);
  c.indent = indent;
  if (out_.size() >= 2 && out_.compare(out_.size() - 2, 2, ";\n") == 0) out_.resize(out_.size() - 2);
}

// Finds what a for or while header could hold, without writing text. On false, out may be partly
// filled and must not be used.
bool Writer::loop_shape(FnCtx& c, const Statement& s, bool need_cond, LoopShape& out) {
  // Neither for nor while has a place for a break at the end of the continuing block.
  if (s.break_if) return false;
  const Block& body = s.body();
  size_t k = 0;
  while (k < body.body.size() && (body.body[k].kind == StmtKind::Emit || inline_candidate(c, body.body[k]))) ++k;
  if (k < body.body.size()) {
    const Statement& t = body.body[k];
    // The form sought is an If with an empty accept block and a reject block of just a Break, so
    // its condition is the loop's condition as it stands, with no negation. What comes before it
    // must be quiet, as the header has room for an expression but not for lets.
    if (t.kind == StmtKind::If && t.accept().empty() && t.reject().body.size() == 1 &&
        t.reject().body[0].kind == StmtKind::Break && quiet(c, body, 0, k))
      out.cond = k;
  }
  if (need_cond && out.cond == SIZE_MAX) return false;
  const Block& cont = s.continuing();
  for (size_t i = 0; i < cont.body.size(); ++i) {
    const Statement& u = cont.body[i];
    if (inline_candidate(c, u) && c.call_state[u.result.index()] == 0) plan_calls(c, cont, i);
    if (!writes(c, u)) continue;
    // A for header has room for one update, so a second statement that writes text rules this form
    // out.
    if (out.update) return false;
    if (u.kind == StmtKind::Call) {
      // A call bound by a let is no update statement.
      if (u.result && c.uses[u.result.index()] + (named(c, u.result) ? 1 : 0) > 0) return false;
    } else if (u.kind == StmtKind::Store) {
      // The first store to such a local is written as a var declaration, which cannot be an
      // update.
      const auto* local = c.f->expressions[u.pointer].get_if<expr::LocalVariable>();
      if (local && c.undeclared[local->local.index()]) return false;
    } else {
      return false;
    }
    out.update = &u;
    out.update_at = i;
  }
  return true;
}

void Writer::loop_body(FnCtx& c, const Statement& s, const LoopShape& shape) {
  const Block& body = s.body();
  // With the breaking If at 1 writing starts at 2, as 0 and 1 are covered by the header; without
  // one it starts at 0.
  const size_t from = shape.cond == SIZE_MAX ? 0 : shape.cond + 1;
  // A lone Block is written directly inside the loop's own braces, which saves one level of
  // nesting.
  if (body.body.size() == from + 1 && body.body[from].kind == StmtKind::Block)
    block(c, body.body[from].block());
  else
    statements(c, body, from, body.body.size());
}

// Recognises a Block that ends in a Loop, with at most one statement before it that writes text.
// All tests come before the first append to out_, so on false the caller can still write the block
// in plain braces.
bool Writer::for_block(FnCtx& c, const Statement& s) {
  const Block& b = s.block();
  if (b.body.empty() || b.body.back().kind != StmtKind::Loop) return false;
  const Statement* init = nullptr;
  for (size_t i = 0; i + 1 < b.body.size(); ++i) {
    const Statement& u = b.body[i];
    // A call directly before the loop cannot move into it, as plan_calls refuses a Loop, so it is
    // bound by a let and can become the initialiser.
    if (inline_candidate(c, u) && c.call_state[u.result.index()] == 0) plan_calls(c, b, i);
    if (!writes(c, u)) continue;
    if (init) return false;
    if (u.kind == StmtKind::Emit) {
      int lets = 0;
      for (uint32_t k = u.start; k < u.end; ++k) lets += bakes(c, ExprH::from_index(k));
      // An Emit that binds two values would need two lines, and the header takes one.
      if (lets != 1) return false;
    } else if (u.kind != StmtKind::Store && u.kind != StmtKind::Call) {
      return false;
    }
    init = &u;
  }
  const Statement& lp = b.body.back();
  LoopShape shape;
  if (!loop_shape(c, lp, false, shape)) return false;
  ind(c);
  // The three parts are independent: with none of them present the header reads for (; ; ) and the
  // loop ends through statements in its body.
  out_ += "for (";
  if (init) inline_statement(c, *init);
  out_ += "; ";
  if (shape.cond != SIZE_MAX) expr(c, lp.body().body[shape.cond].condition);
  out_ += "; ";
  if (shape.update) inline_statement(c, *shape.update);
  out_ += ") {\n";
  c.indent++;
  loop_body(c, lp, shape);
  c.indent--;
  ind(c);
  out_ += "}\n";
  return true;
}

void Writer::statement(FnCtx& c, const Statement& s) {
  const Function& f = *c.f;
  switch (s.kind) {
    case StmtKind::Emit:
      for (uint32_t i = s.start; i < s.end; ++i) {
        ExprH h = ExprH::from_index(i);
        const std::string* n = named(c, h);
        if (!bakes(c, h)) {
          const ExprKind k = f.expressions[h].kind();
          // The read has no text yet. It is queued with its block depth so that bind_pending can
          // pin it down before a statement that might change the memory.
          if ((k == ExprKind::Load || k == ExprKind::ImageLoad) && c.uses[i]) c.pending.emplace_back(i, c.depth);
          continue;
        }
        ind(c);
        std::string name = n ? local_spelling(*n) : temporary(c, i);
        out_ += "let " + name;
        // A pointer's let is left to inference even with ExplicitTypes.
        if ((flags_ & ExplicitTypes) && !is_pointer(c, h)) out_ += typed_suffix(c, h);
        out_ += " = ";
        // The expression is written as the reference it denotes, and the ampersand turns that back
        // into the pointer the let holds.
        if (is_pointer(c, h)) {
          out_ += "&";
          ref(c, h);
        } else {
          expr(c, h);
        }
        out_ += ";\n";
        c.baked[i] = name;
      }
      break;
    case StmtKind::Block:
      // On success the for header and its braces stand for the whole block, as names declared in
      // the header are scoped to the loop.
      if (for_block(c, s)) break;
      ind(c);
      out_ += "{\n";
      c.indent++;
      block(c, s.block());
      c.indent--;
      ind(c);
      out_ += "}\n";
      break;
    case StmtKind::If: {
      ind(c);
      out_ += "if ";
      // An else-if chain is written as one: each link is an If that ends the reject block
      // of the one before, after Emits that write nothing.
      for (const Statement* link = &s; link;) {
        expr(c, link->condition);
        out_ += " {\n";
        c.indent++;
        block(c, link->accept());
        c.indent--;
        const Block& rej = link->reject();
        link = nullptr;
        if (rej.empty()) break;
        ind(c);
        // The statements before the nested If write nothing, so going straight to it as the next
        // link loses no text.
        if (else_if(c, rej)) {
          out_ += "} else if ";
          link = &rej.body.back();
          continue;
        }
        out_ += "} else {\n";
        c.indent++;
        block(c, rej);
        c.indent--;
      }
      // Closes whichever block of the chain was opened last, be it an if, an else if or an else.
      ind(c);
      out_ += "}\n";
      break;
    }
    case StmtKind::Switch: {
      ind(c);
      out_ += "switch ";
      expr(c, s.selector);
      out_ += " {\n";
      c.indent++;
      // True while a case list has selectors but no body yet. Cases 1 and 2 falling through to the
      // default come out as one clause: case 1i, 2i, default.
      bool open = false;
      for (const auto& sc : s.cases()) {
        if (!open) {
          ind(c);
          out_ += "case ";
          open = true;
        } else
          out_ += ", ";
        // Unsigned selectors go through uint32_t, so a stored -1 is written as 4294967295u. The
        // smallest i32 needs a conversion, because in -2147483648i the minus applies to
        // 2147483648i, which is out of range.
        if (sc.kind == SwitchCase::Kind::Default)
          out_ += "default";
        else if (sc.kind == SwitchCase::Kind::U32)
          out_ += std::to_string(uint32_t(sc.value)) + "u";
        else
          out_ += sc.value == INT32_MIN ? "i32(-2147483648)" : std::to_string(sc.value) + "i";
        if (sc.fall_through) {
          // WGSL has no fall-through, so only empty cases can be merged into the selector list of
          // the next one.
          if (!sc.body.empty()) throw Failure{"switch cases that fall through with a body cannot be written"};
          continue;
        }
        out_ += ": {\n";
        c.indent++;
        block(c, sc.body);
        c.indent--;
        ind(c);
        out_ += "}\n";
        open = false;
      }
      if (open) throw Failure{"a switch cannot end in a falling-through case"};
      c.indent--;
      ind(c);
      out_ += "}\n";
      break;
    }
    case StmtKind::Loop: {
      LoopShape shape;
      // A condition is required here: a loop without one keeps the loop form, unless for_block has
      // already taken it together with its initialiser.
      if (loop_shape(c, s, true, shape)) {
        ind(c);
        if (shape.update) {
          out_ += "for (; ";
          expr(c, s.body().body[shape.cond].condition);
          out_ += "; ";
          inline_statement(c, *shape.update);
          out_ += ") {\n";
        } else {
          out_ += "while ";
          expr(c, s.body().body[shape.cond].condition);
          out_ += " {\n";
        }
        c.indent++;
        loop_body(c, s, shape);
        c.indent--;
        ind(c);
        out_ += "}\n";
        break;
      }
      ind(c);
      out_ += "loop {\n";
      c.indent++;
      block(c, s.body());
      // A break if may stand only at the end of a continuing block, so that block is written for
      // it even when it is otherwise empty.
      if (!s.continuing().empty() || s.break_if) {
        ind(c);
        out_ += "continuing {\n";
        c.indent++;
        block(c, s.continuing());
        if (s.break_if) {
          ind(c);
          out_ += "break if ";
          expr(c, s.break_if);
          out_ += ";\n";
        }
        c.indent--;
        ind(c);
        out_ += "}\n";
      }
      c.indent--;
      ind(c);
      out_ += "}\n";
      break;
    }
    case StmtKind::Break:
      ind(c);
      out_ += "break;\n";
      break;
    case StmtKind::Continue:
      ind(c);
      out_ += "continue;\n";
      break;
    case StmtKind::Return:
      ind(c);
      out_ += "return";
      if (s.value) {
        out_ += " ";
        expr(c, s.value);
      }
      out_ += ";\n";
      break;
    case StmtKind::Kill:
      ind(c);
      out_ += "discard;\n";
      break;
    case StmtKind::Barrier:
      // The flags are independent: each one set writes its own call, so storage and workgroup
      // together give two lines.
      if (s.barrier & BarrierStorage) {
        ind(c);
        out_ += "storageBarrier();\n";
      }
      if (s.barrier & BarrierWorkGroup) {
        ind(c);
        out_ += "workgroupBarrier();\n";
      }
      if (s.barrier & BarrierSubGroup) {
        ind(c);
        out_ += "subgroupBarrier();\n";
      }
      if (s.barrier & BarrierTexture) {
        ind(c);
        out_ += "textureBarrier();\n";
      }
      break;
    case StmtKind::Store: {
      ind(c);
      const TypeInner& p = (*c.info)[s.pointer].inner(m_);
      // An atomic cannot be assigned to, so the store becomes a call that takes the pointer
      // itself, not the reference.
      if (p.kind == TypeKind::Pointer && m_.types[p.base].inner.kind == TypeKind::Atomic) {
        out_ += "atomicStore(";
        pointer_value(c, s.pointer);
        out_ += ", ";
        expr(c, s.value);
        out_ += ");\n";
      } else {
        const auto* local = f.expressions[s.pointer].get_if<expr::LocalVariable>();
        if (local && c.undeclared[local->local.index()]) {
          // Cleared so that later stores are plain assignments; a second var would declare the
          // name again.
          c.undeclared[local->local.index()] = 0;
          out_ += "var ";
        }
        ref(c, s.pointer);
        out_ += " = ";
        expr(c, s.value);
        out_ += ";\n";
      }
      break;
    }
    case StmtKind::ImageStore:
      ind(c);
      out_ += "textureStore(";
      expr(c, s.image);
      out_ += ", ";
      expr(c, s.coordinate);
      if (s.array_index) {
        out_ += ", ";
        expr(c, s.array_index);
      }
      out_ += ", ";
      expr(c, s.value);
      out_ += ");\n";
      break;
    case StmtKind::Atomic: {
      ind(c);
      // Bound if used or named: a result with no uses but a name gives 0 + 1 and keeps its let.
      // With neither, the call stands alone as a statement.
      if (s.result && c.uses[s.result.index()] + (named(c, s.result) ? 1 : 0) > 0) bind_result(c, s.result);
      // Indexed by the value of AtomicFunction, so the order must match that enum.
      static const char* const names[] = {"atomicAdd", "atomicSub",      "atomicAnd",
                                          "atomicXor", "atomicOr",       "atomicMin",
                                          "atomicMax", "atomicExchange", "atomicCompareExchangeWeak"};
      // A compare operand decides the operation, whatever s.atomic holds.
      AtomicFunction fn = s.compare ? AtomicFunction::CompareExchange : s.atomic;
      out_ += names[size_t(fn)];
      out_ += "(";
      pointer_value(c, s.pointer);
      if (s.compare) {
        out_ += ", ";
        expr(c, s.compare);
      }
      out_ += ", ";
      expr(c, s.value);
      out_ += ");\n";
      break;
    }
    case StmtKind::WorkGroupUniformLoad:
      ind(c);
      // Bound without looking at the use count, unlike the results of atomics and calls.
      bind_result(c, s.result);
      out_ += "workgroupUniformLoad(";
      pointer_value(c, s.pointer);
      out_ += ");\n";
      break;
    case StmtKind::Call: {
      // Left before ind, so that no stray indentation is written.
      if (s.result && c.call_state[s.result.index()] == 1) break;  // written where it is used
      ind(c);
      if (s.result && c.uses[s.result.index()] + (named(c, s.result) ? 1 : 0) > 0)
        bind_result(c, s.result);
      else if (m_.functions[s.function].must_use)
        out_ += "_ = ";  // a bare call of it is refused on reading back
      call_text(c, s);
      out_ += ";\n";
      break;
    }
    case StmtKind::SubgroupBallot:
      ind(c);
      bind_result(c, s.result);
      out_ += "subgroupBallot(";
      if (s.value) expr(c, s.value);
      out_ += ");\n";
      break;
    case StmtKind::SubgroupCollective: {
      // Indexed by the operation's enum value. The name is put together from parts: an exclusive
      // scan with Add gives subgroupExclusiveAdd, while any collective other than the two scans
      // adds no middle part.
      static const char* const ops[] = {"All", "Any", "Add", "Mul", "Min", "Max", "And", "Or", "Xor"};
      ind(c);
      bind_result(c, s.result);
      out_ += "subgroup";
      if (s.collective == CollectiveOperation::ExclusiveScan) out_ += "Exclusive";
      if (s.collective == CollectiveOperation::InclusiveScan) out_ += "Inclusive";
      out_ += ops[size_t(s.subgroup_op)];
      out_ += "(";
      expr(c, s.value);
      out_ += ");\n";
      break;
    }
    case StmtKind::SubgroupGather: {
      // Indexed by the value of gather_mode, so the order must match that enum.
      static const char* const modes[] = {
          "subgroupBroadcastFirst", "subgroupBroadcast", "subgroupShuffle", "subgroupShuffleDown", "subgroupShuffleUp",
          "subgroupShuffleXor",     "quadBroadcast",     "quadSwapX",       "quadSwapY",           "quadSwapDiagonal"};
      ind(c);
      bind_result(c, s.result);
      out_ += modes[size_t(s.gather_mode)];
      out_ += "(";
      expr(c, s.value);
      // The second argument is written when the statement carries one; the mode itself is not
      // consulted.
      if (s.compare) {
        out_ += ", ";
        expr(c, s.compare);
      }
      out_ += ");\n";
      break;
    }
    // A kind without a case ends the writing with a Failure instead of being left out of the text
    // unnoticed.
    default: throw Failure{"this statement cannot be written as WGSL"};
  }
}

}  // namespace shader::back::wgsl::detail
