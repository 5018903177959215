#pragma once
// A diagnostic for components that propagate from parent to child: warns once per entity
// whose `Parent` lacks the component. Off unless `ReportHierarchyIssue<T>` is enabled.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/detail/system_ticks.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_hierarchy::valid_parent_check_plugin {

using quorvel_ecs::ComponentId;
using quorvel_ecs::Entity;
using quorvel_ecs::Tick;
using quorvel_ecs::World;

template <class T>
struct ReportHierarchyIssue {
  bool enabled = false;
  bool operator==(const ReportHierarchyIssue&) const = default;
};

// Reads an entity's name (the text of its `Name`), or null when it has none.
using NameReader = const std::string* (*)(const World& world, Entity entity);

// The state of one check system: its ticks, its matched tables and the reported set.
struct ValidParentCheckState {
  detail::SystemTicks ticks;
  ComponentId component = 0;
  ComponentId parent = 0;
  uint32_t seen_archetypes = 0;
  std::vector<uint32_t> tables;
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> reported;
};

void init_check_state(World& world, ValidParentCheckState& state, ComponentId component);
// One run with explicit ticks: examines entities with the component whose `Parent` changed
// or whose component was added since `last_run`.
void check_valid_parents(World& world, ValidParentCheckState& state, std::string_view short_name, Tick last_run,
                         Tick this_run, NameReader names);

// The check for one component type, as its system runs it.
template <class T>
class CheckHierarchyComponentHasValidParent {
 public:
  explicit CheckHierarchyComponentHasValidParent(World& world, NameReader names = nullptr) : names_(names) {
    init_check_state(world, state_, world.register_component<T>());
  }
  // Runs only while the report resource is enabled; the last-run tick moves only then.
  bool run_if_enabled(World& world) {
    const ReportHierarchyIssue<T>* report = world.get_resource<ReportHierarchyIssue<T>>();
    if (!report || !report->enabled) return false;
    run(world);
    return true;
  }
  void run(World& world) {
    Tick this_run = detail::SystemTicks::begin(world);
    check_valid_parents(world, state_, quorvel_utils::short_type_path<T>(), state_.ticks.last_run, this_run, names_);
    state_.ticks.last_run = this_run;
  }
  const ValidParentCheckState& state() const { return state_; }

 private:
  ValidParentCheckState state_;
  NameReader names_;
};

// The plugin's build against the world: the report resource, off unless already present.
template <class T>
void init_report_resource(World& world) {
  world.init_resource<ReportHierarchyIssue<T>>();
}

}  // namespace quorvel_hierarchy::valid_parent_check_plugin

QUORVEL_TYPE_TEMPLATE(quorvel_hierarchy::valid_parent_check_plugin::ReportHierarchyIssue);
