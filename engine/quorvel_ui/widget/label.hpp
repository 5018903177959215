#pragma once
// `Label`: marks a text block whose text is offered to assistive technologies as a label's value.
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ui::widget::label {

// Marks a text block whose text is offered to assistive technologies as a label.
struct Label {
  bool operator==(const Label&) const = default;
};

}  // namespace quorvel_ui::widget::label

namespace quorvel_ui {
using widget::label::Label;
}  // namespace quorvel_ui

QUORVEL_REFLECT(quorvel_ui::widget::label::Label);
QUORVEL_REFLECT_DEFAULT(quorvel_ui::widget::label::Label);
