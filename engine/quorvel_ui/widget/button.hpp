#pragma once
// `Button`: a pressable interface box. Focus blocks the nodes below it; its interaction state
// starts at None; its accessible name comes from its interface children's text.
#include "quorvel_ecs/component.hpp"
#include "quorvel_ui/ui_node.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ui::widget::button {

inline focus::FocusPolicy button_focus_policy() { return focus::FocusPolicy::block(); }

struct Button {
  using Requires =
      quorvel_ecs::component::Requires<ui_node::Node,
                                       quorvel_ecs::component::WithValue<focus::FocusPolicy, &button_focus_policy>,
                                       focus::Interaction>;
  bool operator==(const Button&) const = default;
};

}  // namespace quorvel_ui::widget::button

namespace quorvel_ui {
using widget::button::Button;
}  // namespace quorvel_ui

QUORVEL_REFLECT(quorvel_ui::widget::button::Button);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::widget::button::Button);
