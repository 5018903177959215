/*
 * Names actions and appends them to a node without duplicates.
 */
#include "a11y/node.hpp"

#include <algorithm>

namespace a11y {

std::string_view action_name(Action action) {
  switch (action) {
    case Action::Click: return "click";
    case Action::Focus: return "focus";
    case Action::Blur: return "blur";
    case Action::Increment: return "increment";
    case Action::Decrement: return "decrement";
    case Action::ScrollIntoView: return "scroll-into-view";
    case Action::ShowContextMenu: return "show-context-menu";
    case Action::SetValue: return "set-value";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

void Node::add_action(Action action) {
  // A repeat is dropped and the action keeps its first position, so the numbering stays stable.
  if (std::find(actions_.begin(), actions_.end(), action) == actions_.end()) actions_.push_back(action);
}

}  // namespace a11y
