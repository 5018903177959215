// Behaviour analysis over the syntax tree: loops and switches are taken as written, so a
// `for` or `while` counts its condition's break as WGSL's rewriting into `loop` does.
#include "shader/wgsl/behaviour.hpp"

namespace shader::wgsl::ast {
namespace {

// Statements run one after the other: the next one runs only when the one before can go on.
uint8_t sequence(const Tree& t, List children, bool skip_continuing, const Stmt*& endless) {
  uint8_t b = kNext;
  for (uint32_t i = 0; i < children.count; ++i) {
    const Stmt& s = t.s(t.item(children, i));
    if (skip_continuing && s.kind == SKind::Continuing) continue;
    const uint8_t own = behaviour(t, s, endless);
    if (b & kNext) b = uint8_t((b & ~kNext) | own);
  }
  return b;
}

// A loop's body and continuing together: a break ends it normally, continue and the
// continuing block's own way on lead round again.
uint8_t loop_of(const Stmt& loop, uint8_t both, const Stmt*& endless) {
  if (both & kBreak) return uint8_t((both & ~(kBreak | kContinue)) | kNext);
  const uint8_t b = uint8_t(both & ~(kContinue | kNext));
  if (!b && !endless) endless = &loop;
  return b;
}

}  // namespace

uint8_t behaviour(const Tree& t, const Stmt& s, const Stmt*& endless) {
  switch (s.kind) {
    case SKind::Block:
    case SKind::Continuing: return sequence(t, s.children, false, endless);
    case SKind::Break: return kBreak;
    case SKind::Continue: return kContinue;
    case SKind::Return: return kReturn;
    case SKind::BreakIf: return kBreak | kNext;
    case SKind::If: {
      const uint8_t then = behaviour(t, t.s(s.body), endless);
      return uint8_t(then | (s.other ? behaviour(t, t.s(s.other), endless) : uint8_t(kNext)));
    }
    case SKind::Switch: {
      uint8_t b = 0;
      for (uint32_t i = 0; i < s.children.count; ++i) b |= behaviour(t, t.s(t.s(t.item(s.children, i)).body), endless);
      if (b & kBreak) b = uint8_t((b & ~kBreak) | kNext);
      return b;
    }
    case SKind::Loop: {
      uint8_t both = sequence(t, s.children, true, endless);
      if (s.children.count) {
        const Stmt& last = t.s(t.item(s.children, s.children.count - 1));
        if (last.kind == SKind::Continuing) both |= behaviour(t, last, endless);
      }
      return loop_of(s, both, endless);
    }
    case SKind::For: {
      // for (init; cond; update) body = init; loop { if !cond { break; } body continuing { update } }
      uint8_t both = behaviour(t, t.s(s.body), endless);
      if (s.cond) both |= kBreak;
      if (s.update) both |= kNext;
      return loop_of(s, both, endless);
    }
    case SKind::While: return loop_of(s, uint8_t(behaviour(t, t.s(s.body), endless) | kBreak), endless);
    // discard demotes the invocation and goes on.
    case SKind::Discard:
    case SKind::Var:
    case SKind::Let:
    case SKind::Const:
    case SKind::Assign:
    case SKind::Compound:
    case SKind::Increment:
    case SKind::Decrement:
    case SKind::Phony:
    case SKind::Call:
    case SKind::ConstAssert:
    case SKind::Case:
    case SKind::Empty: return kNext;
  }
  return kNext;
}

}  // namespace shader::wgsl::ast
