#pragma once
// Schedule labels: the names schedules are stored and found under.
//
//   struct Update final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<Update> {};
//   QUORVEL_TYPE(quorvel_app::main_schedule::Update);  // the debug text is "Update"
//
// A label with fields declares `operator==`, `hash_fields(LabelHasher&)` and, when its
// debug text is not its short type path, `debug_text(bool pretty)`.
#include <memory>
#include <string>

#include "quorvel_ecs/intern.hpp"
#include "quorvel_ecs/label.hpp"

namespace quorvel_ecs::schedule::schedule_label {

// The interface every schedule label implements; its virtual table is the label's table of
// operations.
class ScheduleLabel : public label::EquatableLabel {
 public:
  virtual std::string describe(bool pretty = false) const = 0;
  virtual std::unique_ptr<ScheduleLabel> boxed_copy() const = 0;
  virtual const label::EquatableLabel& equality_view() const = 0;
  virtual void hash_into(label::LabelHasher& hasher) const = 0;
};

using InternedScheduleLabel = intern::InternedLabel<ScheduleLabel>;

// The handle of the one permanent copy equal to `label`, made on first use. Any thread.
InternedScheduleLabel intern_schedule_label(const ScheduleLabel& label);

template <class Self>
class ScheduleLabelBase : public label::detail::LabelImpl<Self, ScheduleLabel> {
 public:
  InternedScheduleLabel intern() const { return intern_schedule_label(*this); }
};

}  // namespace quorvel_ecs::schedule::schedule_label
