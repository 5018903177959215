#pragma once
// The state-transition schedule's label and its four chained sets.
#include <cstdint>
#include <string>

#include "quorvel_ecs/schedule/schedule_label.hpp"
#include "quorvel_ecs/schedule/set.hpp"

namespace quorvel_state::state {

// Runs before the start-up labels and after `PreUpdate` in every update.
struct StateTransition final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<StateTransition> {};

class StateTransitionSet final : public quorvel_ecs::schedule::set::SystemSetBase<StateTransitionSet> {
 public:
  enum class Value : std::uint8_t {
    DependentTransitions = 0,
    ExitSchedules = 1,
    TransitionSchedules = 2,
    EnterSchedules = 3,
  };
  constexpr explicit StateTransitionSet(Value value) : value_(value) {}
  Value value() const { return value_; }
  bool operator==(const StateTransitionSet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool pretty) const;

 private:
  Value value_;
};

}  // namespace quorvel_state::state

QUORVEL_TYPE(quorvel_state::state::StateTransition);
QUORVEL_TYPE(quorvel_state::state::StateTransitionSet);
