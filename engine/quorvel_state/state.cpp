/*
 * Supplies the text form of the transition sets, the same whether or not pretty output is asked
 * for.
 */
#include "quorvel_state/state.hpp"

namespace quorvel_state::state {

std::string StateTransitionSet::debug_text(bool) const {
  switch (value_) {
    case Value::DependentTransitions: return "DependentTransitions";
    case Value::ExitSchedules: return "ExitSchedules";
    case Value::TransitionSchedules: return "TransitionSchedules";
    case Value::EnterSchedules: return "EnterSchedules";
  }
  // Reached only by a value outside the four enumerators.
  return "DependentTransitions";
}

}  // namespace quorvel_state::state
