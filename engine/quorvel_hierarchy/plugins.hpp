#pragma once
// The hierarchy's plugins: `HierarchyPlugin` creates the queue of `HierarchyEvent`;
// `ValidParentCheckPlugin<T>` adds the valid-parent check for T to `Last`, off until its
// `ReportHierarchyIssue<T>` is enabled.
#include <optional>
#include <string>
#include <string_view>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_hierarchy/valid_parent_check_plugin.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_hierarchy {

class HierarchyPlugin final : public quorvel_app::PluginBase<HierarchyPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_hierarchy

namespace quorvel_hierarchy::valid_parent_check_plugin {

// The text of an entity's `Name`, or null; valid until the next call on this thread.
const std::string* entity_name(const World& world, Entity entity);

// The check as a system: exclusive, so that its runner may take its own ticks.
template <class T>
void check_hierarchy_component_has_valid_parent(
    World& world,
    quorvel_ecs::system::system_param::Local<std::optional<CheckHierarchyComponentHasValidParent<T>>> check) {
  if (!check->has_value()) check->emplace(world, &entity_name);
  (*check)->run(world);
}

// The run condition: the report resource holds `enabled` true.
template <class T>
bool report_hierarchy_issue_enabled(quorvel_ecs::change_detection::Res<ReportHierarchyIssue<T>> report) {
  return *report == ReportHierarchyIssue<T>{true};
}

template <class T>
class ValidParentCheckPlugin final : public quorvel_app::PluginBase<ValidParentCheckPlugin<T>> {
 public:
  void build(quorvel_app::App& app) override {
    app.init_resource<ReportHierarchyIssue<T>>();
    app.add_systems(quorvel_app::Last{},
                    quorvel_ecs::schedule::config::SystemConfigs(
                        quorvel_ecs::system::make_system<&check_hierarchy_component_has_valid_parent<T>>())
                        .run_if(quorvel_ecs::system::make_system<&report_hierarchy_issue_enabled<T>>()));
  }
};

}  // namespace quorvel_hierarchy::valid_parent_check_plugin

QUORVEL_TYPE(quorvel_hierarchy::HierarchyPlugin);
QUORVEL_TYPE_TEMPLATE(quorvel_hierarchy::valid_parent_check_plugin::ValidParentCheckPlugin);
QUORVEL_TYPE_TEMPLATE(quorvel_hierarchy::valid_parent_check_plugin::CheckHierarchyComponentHasValidParent);

namespace quorvel_hierarchy::valid_parent_check_plugin::detail {
template <class Fn>
struct CheckSystemOf {};
template <class T>
struct CheckSystemOf<void (*)(
    World&, quorvel_ecs::system::system_param::Local<std::optional<CheckHierarchyComponentHasValidParent<T>>>)> {
  static constexpr auto function = &check_hierarchy_component_has_valid_parent<T>;
  static constexpr std::string_view name =
      "quorvel_hierarchy::valid_parent_check_plugin::check_hierarchy_component_has_valid_parent";
};
template <class T>
struct CheckSystemOf<bool (*)(quorvel_ecs::change_detection::Res<ReportHierarchyIssue<T>>)> {
  static constexpr auto function = &report_hierarchy_issue_enabled<T>;
  static constexpr std::string_view name =
      "quorvel_hierarchy::valid_parent_check_plugin::report_hierarchy_issue_enabled";
};
}  // namespace quorvel_hierarchy::valid_parent_check_plugin::detail

// Every component's instances share their template's name, with no declaration per component.
template <auto F>
requires requires { quorvel_hierarchy::valid_parent_check_plugin::detail::CheckSystemOf<decltype(F)>::function; } &&
    (F == quorvel_hierarchy::valid_parent_check_plugin::detail::CheckSystemOf<decltype(F)>::function)
struct quorvel_ecs::system::function_system::SystemNameOf<F> {
  static constexpr std::string_view value =
      quorvel_hierarchy::valid_parent_check_plugin::detail::CheckSystemOf<decltype(F)>::name;
};
