#include "quorvel_ecs/schedule/set.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_ecs::schedule::set {

InternedSystemSet intern_system_set(const SystemSetLabel& label) {
  // Created on first use, once, also under concurrent first calls; never destroyed, so
  // handles stay valid through static destruction.
  static auto* const interner = new intern::LabelInterner<SystemSetLabel>();
  return interner->intern(label);
}

namespace detail {
std::string system_type_set_debug_text(std::string_view system_type_name, bool pretty) {
  std::string field = "fn ";
  field += system_type_name;
  field += "()";
  return quorvel_utils::DebugTuple("SystemTypeSet", pretty).field(field).finish();
}
}  // namespace detail

std::string AnonymousSet::debug_text(bool pretty) const {
  return quorvel_utils::DebugTuple("AnonymousSet", pretty).field(std::to_string(id_)).finish();
}

}  // namespace quorvel_ecs::schedule::set
