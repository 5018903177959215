#include "quorvel_ecs/schedule/schedule_label.hpp"

namespace quorvel_ecs::schedule::schedule_label {

InternedScheduleLabel intern_schedule_label(const ScheduleLabel& label) {
  // Created once on first use and never destroyed (see intern_system_set).
  static auto* const interner = new intern::LabelInterner<ScheduleLabel>();
  return interner->intern(label);
}

}  // namespace quorvel_ecs::schedule::schedule_label
