#pragma once
// Prepares the application for state machines: `StateTransition` joins both lists of the
// main schedule order, and its schedule is created with the four chained transition sets.
#include "quorvel_app/plugin.hpp"
#include "quorvel_state/state.hpp"

namespace quorvel_state::app {

class StatesPlugin final : public quorvel_app::PluginBase<StatesPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_state::app

QUORVEL_TYPE(quorvel_state::app::StatesPlugin);
