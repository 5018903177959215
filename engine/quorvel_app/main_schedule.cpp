/*
 * Sets up the schedules that make up a frame and runs them from ordered label lists. The plugin
 * inserts Main, FixedMain and RunFixedMainLoop, creates the two order resources and adds one
 * driver system each to Main and FixedMain. Those drivers read their order resource and run the
 * listed schedules one after another, so changing a list changes the frame without touching the
 * drivers.
 */
#include "quorvel_app/main_schedule.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_app::main_schedule {

using quorvel_ecs::schedule::executor::ExecutorKind;
using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::schedule::schedule::Schedules;
using quorvel_ecs::schedule::schedule_label::intern_schedule_label;

std::string FixedMainLoopSet::debug_text(bool) const {
  switch (value_) {
    case Value::BeforeFixedMainLoop: return "BeforeFixedMainLoop";
    case Value::FixedMainLoop: return "FixedMainLoop";
    case Value::AfterFixedMainLoop: return "AfterFixedMainLoop";
  }
  return "FixedMainLoop";
}

MainScheduleOrder::MainScheduleOrder()
    : labels{First().intern(),  PreUpdate().intern(),  RunFixedMainLoop().intern(),
             Update().intern(), SpawnScene().intern(), PostUpdate().intern(),
             Last().intern()},
      startup_labels{PreStartup().intern(), Startup().intern(), PostStartup().intern()} {}

namespace {
std::vector<InternedScheduleLabel>::iterator find_or_panic(std::vector<InternedScheduleLabel>& list,
                                                           const ScheduleLabel& label) {
  // Handles are compared instead of label objects, so the wanted label is interned once before the
  // search.
  InternedScheduleLabel wanted = intern_schedule_label(label);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == wanted) return it;
  }
  quorvel_utils::panic("Expected " + label.describe() + " to exist");
}
}  // namespace

void MainScheduleOrder::insert_after(const ScheduleLabel& after, const ScheduleLabel& schedule) {
  auto it = find_or_panic(labels, after);
  // Repeated inserts behind the same label end up in reverse: A and then B after First gives
  // First, B, A, PreUpdate.
  labels.insert(it + 1, intern_schedule_label(schedule));
}

void MainScheduleOrder::insert_startup_before(const ScheduleLabel& before, const ScheduleLabel& schedule) {
  auto it = find_or_panic(startup_labels, before);
  // Here repeated inserts keep their order: A and then B before Startup gives PreStartup, A, B,
  // Startup.
  startup_labels.insert(it, intern_schedule_label(schedule));
}

FixedMainScheduleOrder::FixedMainScheduleOrder()
    : labels{FixedFirst().intern(), FixedPreUpdate().intern(), FixedUpdate().intern(), FixedPostUpdate().intern(),
             FixedLast().intern()} {}

void Main::run_main(World& world, Local<bool> ran) {
  // The flag belongs to this system and persists between runs. The first run goes from PreStartup
  // through PostStartup and on through First to Last; later runs begin at First.
  if (!*ran) {
    world_ops::resource_scope<MainScheduleOrder>(world, [](World& w, MainScheduleOrder& order) {
      for (InternedScheduleLabel label : order.startup_labels) world_ops::try_run_schedule(w, label);
    });
    *ran = true;
  }
  // The scope hands out the world and the order side by side, so schedules can work on the world
  // while the list is walked.
  world_ops::resource_scope<MainScheduleOrder>(world, [](World& w, MainScheduleOrder& order) {
    for (InternedScheduleLabel label : order.labels) world_ops::try_run_schedule(w, label);
  });
}

void FixedMain::run_fixed_main(World& world) {
  world_ops::resource_scope<FixedMainScheduleOrder>(world, [](World& w, FixedMainScheduleOrder& order) {
    for (InternedScheduleLabel label : order.labels) world_ops::try_run_schedule(w, label);
  });
}

void MainSchedulePlugin::build(app::App& app) {
  Schedule main(Main{});
  // Each of these three schedules mainly sequences other work, so its systems run in order.
  main.set_executor_kind(ExecutorKind::InOrder);
  Schedule fixed_main(FixedMain{});
  fixed_main.set_executor_kind(ExecutorKind::InOrder);
  Schedule run_fixed_main_loop(RunFixedMainLoop{});
  run_fixed_main_loop.set_executor_kind(ExecutorKind::InOrder);

  World& world = app.world();
  Schedules& schedules = world_ops::schedules_mut(world);
  // The schedules are inserted before systems and sets are added below, so those land in the ones
  // configured with the in-order executor.
  schedules.insert(std::move(main));
  schedules.insert(std::move(fixed_main));
  schedules.insert(std::move(run_fixed_main_loop));

  world.init_resource<MainScheduleOrder>();
  world.init_resource<FixedMainScheduleOrder>();

  app.add_systems(Main{}, quorvel_ecs::system::make_system<&Main::run_main>());
  app.add_systems(FixedMain{}, quorvel_ecs::system::make_system<&FixedMain::run_fixed_main>());
  using V = FixedMainLoopSet::Value;
  // Chaining fixes the order of the three sets, so systems placed in the first are done before the
  // fixed loop starts.
  app.configure_sets(RunFixedMainLoop{},
                     quorvel_ecs::schedule::config::SystemSetConfigs::group(FixedMainLoopSet(V::BeforeFixedMainLoop),
                                                                            FixedMainLoopSet(V::FixedMainLoop),
                                                                            FixedMainLoopSet(V::AfterFixedMainLoop))
                         .chain());
}

}  // namespace quorvel_app::main_schedule
