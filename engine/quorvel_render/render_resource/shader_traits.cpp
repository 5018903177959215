/*
 * Sums up what a draw with a composed shader module can do beyond writing its stage outputs, and
 * which bound globals its code names. Storage writes and struct outputs are judged over the whole
 * module, while discards and bindings are judged only over code the entry points reach. Both call
 * walks descend into nested blocks and called functions and keep one mark per function, so
 * recursion ends.
 */
#include "quorvel_render/render_resource/shader_traits.hpp"

#include <algorithm>
#include <vector>

#include "shader/ir.hpp"

namespace quorvel_render::render_resource::shader_traits {

namespace {
using namespace ::shader::ir;

// Whether the block discards, itself or through the functions it calls; `seen` marks the
// functions already judged (in the arena's order), so every function is walked at most once.
bool kills(const Module& m, const Block& block, std::vector<signed char>& seen) {
  for (const Statement& s : block.body) {
    switch (s.kind) {
      case StmtKind::Kill:
        return true;
      case StmtKind::Call:
        if (s.function.valid() && s.function.index() < seen.size()) {
          // -1 is not judged yet, 0 does not discard, 1 does. The result is written through this
          // reference after the nested walk, which holds because the vector is never resized.
          signed char& v = seen[s.function.index()];
          if (v < 0) {
            v = 0;  // a recursive call adds nothing new
            v = kills(m, m.functions[s.function].body, seen) ? 1 : 0;
          }
          if (v == 1) return true;
        }
        break;
      case StmtKind::Block:
        if (kills(m, s.block(), seen)) return true;
        break;
      case StmtKind::If:
        if (kills(m, s.accept(), seen) || kills(m, s.reject(), seen)) return true;
        break;
      case StmtKind::Loop:
        if (kills(m, s.body(), seen) || kills(m, s.continuing(), seen)) return true;
        break;
      case StmtKind::Switch:
        for (const SwitchCase& c : s.cases())
          if (kills(m, c.body, seen)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Marks in `reached` every function the block calls, and what those call in turn.
void mark_calls(const Module& m, const Block& block, std::vector<char>& reached) {
  for (const Statement& s : block.body) {
    switch (s.kind) {
      case StmtKind::Call:
        // Marked before descending, so a function called from several places, or by itself, is
        // walked once.
        if (s.function.valid() && s.function.index() < reached.size() && !reached[s.function.index()]) {
          reached[s.function.index()] = 1;
          mark_calls(m, m.functions[s.function].body, reached);
        }
        break;
      case StmtKind::Block:
        mark_calls(m, s.block(), reached);
        break;
      case StmtKind::If:
        mark_calls(m, s.accept(), reached);
        mark_calls(m, s.reject(), reached);
        break;
      case StmtKind::Loop:
        mark_calls(m, s.body(), reached);
        mark_calls(m, s.continuing(), reached);
        break;
      case StmtKind::Switch:
        for (const SwitchCase& c : s.cases()) mark_calls(m, c.body, reached);
        break;
      default:
        break;
    }
  }
}

// The bound globals a function's expressions name.
void note_bindings(const Module& m, const Function& f, std::vector<std::uint64_t>& out) {
  // Goes through the function's whole expression arena rather than its statements, so a global
  // named by an expression counts even when no statement uses it.
  for (std::size_t i = 0; i < f.expressions.size(); ++i) {
    const auto* g = f.expressions[f.expressions.handle_at(i)].get_if<expr::GlobalVariable>();
    if (!g || !g->global.valid() || g->global.index() >= m.global_variables.size()) continue;
    const auto& binding = m.global_variables[g->global].binding;
    // Group 1, binding 2 becomes 0x100000002; with the group in the high bits, sorting goes by
    // group and then by binding.
    if (binding) out.push_back((std::uint64_t(binding->group) << 32) | binding->binding);
  }
}

bool replaces_fixed_output(const std::optional<Binding>& b) {
  return b && b->kind == Binding::Kind::BuiltIn &&
         (b->built_in == BuiltIn::FragDepth || b->built_in == BuiltIn::SampleMask);
}
}  // namespace

ShaderTraits shader_traits(const Module& module) {
  ShaderTraits t;
  bool writes = false;
  for (const GlobalVariable& g : module.global_variables) {
    if (g.binding) t.max_group = std::max(t.max_group, static_cast<int>(g.binding->group));
    if (g.space == AddressSpace::Storage && (g.access & StorageAccess::Store)) writes = true;
    if (g.ty.valid()) {
      const TypeInner& inner = module.types[g.ty].inner;
      if (inner.kind == TypeKind::Image && inner.image_class.kind == ImageClassKind::Storage) writes = true;
    }
  }
  // Outputs are judged over every struct, as a shader may return one through any of them.
  for (const Type& ty : module.types)
    for (const StructMember& m : ty.inner.members)
      if (replaces_fixed_output(m.binding)) writes = true;
  // Only what an entry point reaches: imported modules bring functions no stage calls.
  std::vector<signed char> seen(module.functions.size(), -1);
  for (const EntryPoint& e : module.entry_points) {
    if (kills(module, e.function.body, seen)) writes = true;
    // Covers a depth or sample mask returned directly; one inside a returned struct was caught by
    // the member loop above.
    if (e.function.result && replaces_fixed_output(e.function.result->binding)) writes = true;
  }
  t.writes_only_outputs = !writes;
  std::vector<char> reached(module.functions.size(), 0);
  for (const EntryPoint& e : module.entry_points) {
    mark_calls(module, e.function.body, reached);
    // An entry point's function is held by the entry point itself, so the loop over
    // module.functions below does not cover it.
    note_bindings(module, e.function, t.reached_bindings);
  }
  for (std::size_t i = 0; i < reached.size(); ++i)
    if (reached[i]) note_bindings(module, module.functions[module.functions.handle_at(i)], t.reached_bindings);
  // Several functions can name one global. Sorting brings the repeats together for unique and is
  // also what the binary search in reaches_binding needs.
  std::sort(t.reached_bindings.begin(), t.reached_bindings.end());
  t.reached_bindings.erase(std::unique(t.reached_bindings.begin(), t.reached_bindings.end()), t.reached_bindings.end());
  // From here an empty list means that no binding is reached, not that the answer is unknown.
  t.bindings_known = true;
  return t;
}

}  // namespace quorvel_render::render_resource::shader_traits
