/*
 * Hooks state transitions into the app's main schedule when the plugin is built, editing the run
 * order first and then registering the schedule that order refers to.
 */
#include "quorvel_state/app.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/world_ops.hpp"

namespace quorvel_state::app {

using quorvel_ecs::schedule::config::SystemSetConfigs;
using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::schedule::schedule::Schedules;
using state::StateTransition;
using state::StateTransitionSet;

void StatesPlugin::build(quorvel_app::App& app) {
  auto* order = app.world().get_resource_mut<quorvel_app::MainScheduleOrder>();
  // The order resource must exist before this plugin is built, since its labels are positioned
  // relative to entries there.
  if (!order)
    quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_app::MainScheduleOrder>());
  order->insert_after(quorvel_app::PreUpdate{}, StateTransition{});
  order->insert_startup_before(quorvel_app::PreStartup{}, StateTransition{});

  auto handle = app.world().resource_mut_or_init<Schedules>();
  // The handle is untyped, so the change tick is stamped by hand, even when the early return below
  // adds nothing.
  auto& schedules = *static_cast<Schedules*>(handle.value);
  *handle.changed = app.world().change_tick();
  // A schedule already registered under this label is kept as it is, with its systems.
  if (schedules.contains(StateTransition{})) return;
  Schedule schedule(StateTransition{});
  using V = StateTransitionSet::Value;
  // Chaining makes argument order the run order: exits come before enters.
  schedule.configure_sets(
      SystemSetConfigs::group(StateTransitionSet(V::DependentTransitions), StateTransitionSet(V::ExitSchedules),
                              StateTransitionSet(V::TransitionSchedules), StateTransitionSet(V::EnterSchedules))
          .chain());
  schedules.insert(std::move(schedule));
}

}  // namespace quorvel_state::app
