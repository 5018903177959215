/*
 * Keeps a separate stack of type descriptions for each thread, so reads on different threads never
 * mix, and renders it as text for messages.
 */
#include "quorvel_reflect/type_info_stack.hpp"

namespace quorvel_reflect::type_info_stack {

TypeInfoStack& TypeInfoStack::current() {
  thread_local TypeInfoStack stack;
  return stack;
}

std::string TypeInfoStack::suffix() const {
  std::string out = " (stack: ";
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) out += " -> ";
    out += '`';
    out += entries_[i]->type_path();
    out += '`';
  }
  out += ')';
  return out;
}

}  // namespace quorvel_reflect::type_info_stack
