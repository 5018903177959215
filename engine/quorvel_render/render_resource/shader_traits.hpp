#pragma once
// What a composed shader module can do besides producing its stage outputs, so that a pass can
// tell when one draw is wholly replaced by another.

namespace shader::ir {
struct Module;
}

namespace quorvel_render::render_resource::shader_traits {

struct ShaderTraits {
  // No discard, no depth or sample-mask output, no storage writes anywhere in the module.
  bool writes_only_outputs = false;
  // The highest bind group a global of the module is bound to; -1 for none.
  int max_group = -1;
};

ShaderTraits shader_traits(const ::shader::ir::Module& module);

}  // namespace quorvel_render::render_resource::shader_traits
