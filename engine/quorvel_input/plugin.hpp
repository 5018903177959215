#pragma once
// InputPlugin: the input event queues, the state resources and the seven input systems in
// PreUpdate, inside the InputSystem set.
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/schedule/set.hpp"

namespace quorvel_input {

class InputSystem final : public quorvel_ecs::schedule::set::SystemSetBase<InputSystem> {
 public:
  bool operator==(const InputSystem&) const { return true; }
  void hash_fields(quorvel_ecs::label::LabelHasher&) const {}
  std::string debug_text(bool) const { return "InputSystem"; }
};

class InputPlugin final : public quorvel_app::plugin::PluginBase<InputPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_input

QUORVEL_TYPE(quorvel_input::InputSystem);
QUORVEL_TYPE(quorvel_input::InputPlugin);
