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
    if (e.function.result && replaces_fixed_output(e.function.result->binding)) writes = true;
  }
  t.writes_only_outputs = !writes;
  return t;
}

}  // namespace quorvel_render::render_resource::shader_traits
