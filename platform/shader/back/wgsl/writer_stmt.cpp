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

bool Writer::is_pointer(const FnCtx& c, ExprH h) {
  const TypeInner& t = (*c.info)[h].inner(m_);
  return t.kind == TypeKind::Pointer || t.kind == TypeKind::ValuePointer;
}

void Writer::bind_result(FnCtx& c, ExprH h) {
  const std::string* n = named(c, h);
  std::string name = n ? local_spelling(*n) : temporary(c, h.index());
  c.baked[h.index()] = name;
  out_ += "let " + name;
  if (flags_ & ExplicitTypes) out_ += typed_suffix(c, h);
  out_ += " = ";
}

std::string Writer::typed_suffix(const FnCtx& c, ExprH h) {
  const auto& r = (*c.info)[h];
  if (r.handle && unspellable(r.handle)) return "";
  return ": " + res_type(r);
}

bool Writer::bakes(const FnCtx& c, ExprH h) {
  return named(c, h) != nullptr ||
         (c.uses[h.index()] > 1 && !is_pointer(c, h) && !is_pre_emitted(c.f->expressions[h].kind()));
}

bool Writer::else_if(const FnCtx& c, const Block& b) {
  if (b.body.empty() || b.body.back().kind != StmtKind::If) return false;
  for (size_t i = 0; i + 1 < b.body.size(); ++i) {
    const Statement& s = b.body[i];
    if (s.kind != StmtKind::Emit) return false;
    for (uint32_t k = s.start; k < s.end; ++k)
      if (bakes(c, ExprH::from_index(k))) return false;
  }
  return true;
}

void Writer::block(FnCtx& c, const Block& b) {
  for (const auto& s : b.body) statement(c, s);
}

void Writer::statement(FnCtx& c, const Statement& s) {
  const Function& f = *c.f;
  switch (s.kind) {
    case StmtKind::Emit:
      for (uint32_t i = s.start; i < s.end; ++i) {
        ExprH h = ExprH::from_index(i);
        const std::string* n = named(c, h);
        if (!bakes(c, h)) continue;
        ind(c);
        std::string name = n ? local_spelling(*n) : temporary(c, i);
        out_ += "let " + name;
        if ((flags_ & ExplicitTypes) && !is_pointer(c, h)) out_ += typed_suffix(c, h);
        out_ += " = ";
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
      bool open = false;
      for (const auto& sc : s.cases()) {
        if (!open) {
          ind(c);
          out_ += "case ";
          open = true;
        } else
          out_ += ", ";
        if (sc.kind == SwitchCase::Kind::Default)
          out_ += "default";
        else if (sc.kind == SwitchCase::Kind::U32)
          out_ += std::to_string(uint32_t(sc.value)) + "u";
        else
          out_ += sc.value == INT32_MIN ? "i32(-2147483648)" : std::to_string(sc.value) + "i";
        if (sc.fall_through) {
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
    case StmtKind::Loop:
      ind(c);
      out_ += "loop {\n";
      c.indent++;
      block(c, s.body());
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
      if (p.kind == TypeKind::Pointer && m_.types[p.base].inner.kind == TypeKind::Atomic) {
        out_ += "atomicStore(";
        pointer_value(c, s.pointer);
        out_ += ", ";
        expr(c, s.value);
        out_ += ");\n";
      } else {
        const auto* local = f.expressions[s.pointer].get_if<expr::LocalVariable>();
        if (local && c.undeclared[local->local.index()]) {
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
      if (s.result && c.uses[s.result.index()] + (named(c, s.result) ? 1 : 0) > 0) bind_result(c, s.result);
      static const char* const names[] = {"atomicAdd", "atomicSub",      "atomicAnd",
                                          "atomicXor", "atomicOr",       "atomicMin",
                                          "atomicMax", "atomicExchange", "atomicCompareExchangeWeak"};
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
      bind_result(c, s.result);
      out_ += "workgroupUniformLoad(";
      pointer_value(c, s.pointer);
      out_ += ");\n";
      break;
    case StmtKind::Call: {
      ind(c);
      if (s.result && c.uses[s.result.index()] + (named(c, s.result) ? 1 : 0) > 0) bind_result(c, s.result);
      out_ += fn_name(s.function) + "(";
      for (size_t i = 0; i < s.arguments.size(); ++i) {
        if (i) out_ += ", ";
        ExprH a = s.arguments[i];
        if (is_pointer(c, a))
          pointer_value(c, a);
        else
          expr(c, a);
      }
      out_ += ");\n";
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
      static const char* const modes[] = {
          "subgroupBroadcastFirst", "subgroupBroadcast", "subgroupShuffle", "subgroupShuffleDown", "subgroupShuffleUp",
          "subgroupShuffleXor",     "quadBroadcast",     "quadSwapX",       "quadSwapY",           "quadSwapDiagonal"};
      ind(c);
      bind_result(c, s.result);
      out_ += modes[size_t(s.gather_mode)];
      out_ += "(";
      expr(c, s.value);
      if (s.compare) {
        out_ += ", ";
        expr(c, s.compare);
      }
      out_ += ");\n";
      break;
    }
    default: throw Failure{"this statement cannot be written as WGSL"};
  }
}

}  // namespace shader::back::wgsl::detail
