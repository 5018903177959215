#pragma once
// What a composed shader module can do besides producing its stage outputs, so that a pass can
// tell when one draw is wholly replaced by another, and which bindings its code reaches.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace shader::ir {
struct Module;
}

namespace quorvel_render::render_resource::shader_traits {

struct ShaderTraits {
  // No discard, no depth or sample-mask output, no storage writes anywhere in the module.
  bool writes_only_outputs = false;
  // The highest bind group a global of the module is bound to; -1 for none.
  int max_group = -1;
  // The (group, binding) pairs of the bound globals that code an entry point reaches refers to,
  // as group << 32 | binding, sorted: a module that imports a binding it never uses does not
  // read it.
  std::vector<std::uint64_t> reached_bindings;
  // False for traits of no module read (a module the cache no longer holds): they may reach any binding.
  bool bindings_known = false;

  bool reaches_binding(std::uint32_t group, std::uint32_t binding) const {
    return !bindings_known || std::binary_search(reached_bindings.begin(), reached_bindings.end(),
                                                 (std::uint64_t(group) << 32) | binding);
  }
};

ShaderTraits shader_traits(const ::shader::ir::Module& module);

}  // namespace quorvel_render::render_resource::shader_traits
