#pragma once
// A diagnostic for components that propagate from parent to child: warns once per entity
// whose `Parent` lacks the component. Off unless `ReportHierarchyIssue<T>` is enabled.
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components.hpp"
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

// Logs the warning for one entity, unless it was reported before.
void report_invalid_parent(const World& world, std::unordered_set<Entity, quorvel_ecs::entity::EntityHash>& reported,
                           Entity entity, std::string_view short_name, NameReader names);

// The check for one component type, as its system runs it: examines entities with the
// component whose `Parent` changed or whose component was added since the last run.
template <class T>
class CheckHierarchyComponentHasValidParent {
 public:
  using Linked =
      quorvel_ecs::Query<std::tuple<Entity, quorvel_ecs::Ref<components::Parent>>, quorvel_ecs::query::filter::With<T>>;
  using Holders = quorvel_ecs::Query<Entity, quorvel_ecs::query::filter::With<T>>;

  explicit CheckHierarchyComponentHasValidParent(World& world, NameReader names = nullptr)
      : names_(names),
        component_(world.register_component<T>()),
        linked_(quorvel_ecs::system::query::make_query_state<typename Linked::Data, typename Linked::Filter>(world)),
        holders_(quorvel_ecs::system::query::make_query_state<typename Holders::Data, typename Holders::Filter>(world)),
        // As a new system: every stored tick within the maximum age counts as newer.
        last_run_(world.change_tick().get() - quorvel_ecs::component::MAX_TICK_AGE) {}
  // Runs only while the report resource is enabled; the last-run tick moves only then.
  bool run_if_enabled(World& world) {
    const ReportHierarchyIssue<T>* report = world.get_resource<ReportHierarchyIssue<T>>();
    if (!report || !report->enabled) return false;
    run(world);
    return true;
  }
  void run(World& world) {
    const Tick this_run = world.increment_change_tick();
    linked_.refresh_archetypes(world);
    holders_.refresh_archetypes(world);
    const Linked linked(world, linked_, last_run_, this_run);
    const Holders holders(world, holders_, last_run_, this_run);
    const std::string short_name = quorvel_utils::short_type_path<T>();
    for (auto [entity, parent] : linked) {
      if (!parent.is_changed() && !world.get_ticks_by_id(entity, component_)->added.is_newer_than(last_run_, this_run))
        continue;
      if (holders.contains(parent->parent)) continue;
      report_invalid_parent(world, reported_, entity, short_name, names_);
    }
    last_run_ = this_run;
  }

 private:
  NameReader names_;
  ComponentId component_;
  quorvel_ecs::QueryState linked_;
  quorvel_ecs::QueryState holders_;
  Tick last_run_;
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> reported_;
};

// The plugin's build against the world: the report resource, off unless already present.
template <class T>
void init_report_resource(World& world) {
  world.init_resource<ReportHierarchyIssue<T>>();
}

}  // namespace quorvel_hierarchy::valid_parent_check_plugin

QUORVEL_TYPE_TEMPLATE(quorvel_hierarchy::valid_parent_check_plugin::ReportHierarchyIssue);
