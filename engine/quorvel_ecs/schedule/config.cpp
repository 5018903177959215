/*
 * Builds leaves and groups of the configuration trees and records ambiguity exemptions on a leaf.
 * Groups move their members in, keep their order and start unchained without conditions.
 */
#include "quorvel_ecs/schedule/config.hpp"

#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::schedule::config {

void NodeGraphInfo::add_ambiguous_with(InternedSystemSet set) {
  // Exemptions only widen: the first set turns Check into a list, later ones extend it, and
  // IgnoreAll already covers any set.
  switch (ambiguity.kind) {
    case AmbiguityMode::Kind::Check:
      ambiguity.kind = AmbiguityMode::Kind::IgnoreWithSets;
      ambiguity.sets = {set};
      break;
    case AmbiguityMode::Kind::IgnoreWithSets: ambiguity.sets.push_back(set); break;
    case AmbiguityMode::Kind::IgnoreAll: break;
  }
}

SystemConfigs::SystemConfigs(BoxedSystem system)
    : Base([&] {
        NodeConfig<BoxedSystem> leaf;
        // Must precede the move below, which leaves `system` empty.
        leaf.graph_info.sets = system->default_sets();
        leaf.node = std::move(system);
        return leaf;
      }()) {}

SystemConfigs SystemConfigs::group(std::vector<SystemConfigs> members) {
  Base::Group g;
  g.members.reserve(members.size());
  // Stored as the base type; SystemConfigs adds no fields, so nothing is lost.
  for (SystemConfigs& m : members) g.members.push_back(std::move(m));
  return SystemConfigs(Base(std::move(g)));
}

namespace {
InternedSystemSet checked(InternedSystemSet set) {
  // A set with a system type id stands for a system's own type and panics here, before a leaf is
  // made.
  if (set->system_type_id().has_value()) {
    quorvel_utils::panic("configuring system type sets is not allowed");
  }
  return set;
}
}  // namespace

SystemSetConfigs::SystemSetConfigs(InternedSystemSet set) : Base(NodeConfig<InternedSystemSet>{checked(set), {}, {}}) {}

SystemSetConfigs::SystemSetConfigs(const SystemSetLabel& set) : SystemSetConfigs(set::intern_system_set(set)) {}

SystemSetConfigs SystemSetConfigs::group(std::vector<SystemSetConfigs> members) {
  Base::Group g;
  g.members.reserve(members.size());
  for (SystemSetConfigs& m : members) g.members.push_back(std::move(m));
  return SystemSetConfigs(Base(std::move(g)));
}

}  // namespace quorvel_ecs::schedule::config
