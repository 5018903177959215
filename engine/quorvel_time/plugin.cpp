/*
 * Connects the clocks to an app and its world. TimePlugin::build adds the resources, the
 * reflection data and the systems; time_system then hands the clock resources to update_time, and
 * run_fixed_main_schedule spends the resulting virtual delta on whole runs of FixedMain. The
 * generic clock is shared by both: it shows the fixed clock inside a fixed step and the virtual
 * clock outside.
 */
#include "quorvel_time/plugin.hpp"

#include <utility>

#include "quorvel_app/app.hpp"
#include "quorvel_app/event_registry.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_time/timer.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_time {

using quorvel_ecs::World;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::schedule::schedule::Schedules;
using quorvel_ecs::system::make_system;

namespace {
// Each clock is a resource that scenes and tools reach through reflection.
void clock_type_data(quorvel_reflect::TypeRegistry& registry) {
  using quorvel_ecs::reflect::component::resource_ops;
  registry.register_type_data<Time<>>(resource_ops<Time<>>());
  registry.register_type_data<Time<real::Real>>(resource_ops<Time<real::Real>>());
  registry.register_type_data<Time<virt::Virtual>>(resource_ops<Time<virt::Virtual>>());
  registry.register_type_data<Time<fixed::Fixed>>(resource_ops<Time<fixed::Fixed>>());
}

// Panics with the type's path when the resource is missing. The reference points into the world,
// so fetch it again after anything that may change the world.
template <class R>
R& require_resource(World& world) {
  R* value = world.get_resource_mut<R>();
  if (!value) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *value;
}
}  // namespace

// Without a TimeReceiver resource, update_time gets a null receiver. `received_time` is local to
// this system and keeps its value from one run to the next.
void time_system(quorvel_ecs::change_detection::ResMut<Time<real::Real>> real_time,
                 quorvel_ecs::change_detection::ResMut<Time<virt::Virtual>> virtual_time,
                 quorvel_ecs::change_detection::ResMut<Time<>> time,
                 quorvel_ecs::change_detection::Res<TimeUpdateStrategy> strategy,
                 std::optional<quorvel_ecs::change_detection::Res<TimeReceiver>> receiver,
                 quorvel_ecs::system::system_param::Local<bool> received_time) {
  // The mutable accesses mark all three clocks changed on every run.
  update_time(*real_time, *virtual_time, *time, *strategy, receiver ? &**receiver : nullptr, *received_time);
}

namespace fixed {

// With the default 15.625 ms timestep and an empty overstep, a virtual delta of 40 ms gives two
// runs and leaves 8.75 ms for the next update.
void run_fixed_main_schedule(World& world) {
  // Planned before looking for the schedule, so the overstep takes in the virtual delta even when
  // FixedMain does not exist.
  const std::uint64_t planned =
      plan_fixed_steps(require_resource<Time<virt::Virtual>>(world), require_resource<Time<Fixed>>(world));

  Schedules* schedules = world.get_resource_mut<Schedules>();
  // The schedule is moved out of the world because running it needs the whole world mutably. Until
  // it is put back, Schedules has no FixedMain entry from here.
  std::optional<Schedule> schedule =
      schedules ? schedules->remove(quorvel_app::FixedMain{}) : std::optional<Schedule>();
  if (schedule) {
    // The clocks are fetched again around each run: the schedule may touch the world.
    for (std::uint64_t step = 0;
         step < planned && begin_fixed_step(require_resource<Time<Fixed>>(world), require_resource<Time<>>(world));
         ++step) {
      schedule->run(world);
    }
    // Read before the move below, because the warning needs the label after `schedule` has been
    // given away.
    auto label = schedule->label();
    // Schedules is looked up afresh, as the runs may have changed the world since the first
    // lookup. If a system inserted another FixedMain meanwhile, insert returns that one: the
    // schedule that was running wins and the newcomer is dropped with a warning.
    std::optional<Schedule> replaced = quorvel_app::world_ops::schedules_mut(world).insert(std::move(*schedule));
    if (replaced) {
      QUORVEL_WARN("quorvel_ecs::world", "Schedule `", label->describe(),
                   "` was inserted during a call to `World::schedule_scope`: its value has been overwritten");
    }
  }
  publish_virtual_time(require_resource<Time<virt::Virtual>>(world), require_resource<Time<>>(world));
}

}  // namespace fixed

void TimePlugin::build(quorvel_app::App& app) {
  app.init_resource<Time<>>();
  app.init_resource<Time<real::Real>>();
  app.init_resource<Time<virt::Virtual>>();
  app.init_resource<Time<fixed::Fixed>>();
  app.init_resource<TimeUpdateStrategy>();

  app.register_type<Time<>>()
      .register_type<Time<real::Real>>()
      .register_type<Time<virt::Virtual>>()
      .register_type<Time<fixed::Fixed>>()
      .register_type<timer::Timer>()
      .register_type_with(&clock_type_data);

  // ambiguous_with sets no order between the time update and the event update; it only declares
  // that either may run first.
  app.add_systems(
      quorvel_app::First{},
      SystemConfigs(make_system<&time_system>())
          .in_set(TimeSystem{})
          .ambiguous_with(
              quorvel_ecs::schedule::function_sets::system_set<&quorvel_app::event_registry::event_update_system>()));
  app.add_systems(quorvel_app::RunFixedMainLoop{},
                  SystemConfigs(make_system<&fixed::run_fixed_main_schedule>())
                      .in_set(quorvel_app::FixedMainLoopSet(quorvel_app::FixedMainLoopSet::Value::FixedMainLoop)));
  // Signals from within the fixed step, so an update that runs no step sends no signal and the
  // waiting event update keeps its buffers.
  app.add_systems(quorvel_app::FixedPostUpdate{},
                  make_system<&quorvel_app::event_registry::signal_event_update_system>());

  // From now on event buffers are swapped only after a fixed step has run.
  require_resource<quorvel_app::event_registry::EventRegistry>(app.world()).should_update =
      quorvel_app::event_registry::ShouldUpdateEvents::Waiting;
}

}  // namespace quorvel_time
