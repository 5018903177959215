/*
 * Runs schedules by moving them out of the world's Schedules resource, so the running schedule can
 * be given the whole World while nothing in the world still owns it. Both schedule_scope and
 * try_run_schedule hand it back through store_back; they differ in that a missing schedule panics
 * in the first and returns false in the second.
 */
#include "quorvel_app/world_ops.hpp"

#include "quorvel_ecs/world/missing_resource.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_app::world_ops {

void panic_missing_resource(const std::string& type_name) {
  quorvel_utils::panic(quorvel_ecs::world::missing_resource_text(type_name));
}

Schedules& schedules_mut(World& world) {
  Schedules* schedules = world.get_resource_mut<Schedules>();
  if (!schedules) panic_missing_resource(quorvel_utils::type_path<Schedules>());
  return *schedules;
}

namespace {
void store_back(World& world, Schedule schedule) {
  // Read before the move below, since the warning still needs the label once the schedule has been
  // handed over.
  InternedScheduleLabel label = schedule.label();
  std::optional<Schedule> replaced = schedules_mut(world).insert(std::move(schedule));
  if (replaced) {
    // The schedule that ran stays; the one stored during its run is dropped.
    QUORVEL_WARN("quorvel_ecs::world", "Schedule `", label->describe(),
                 "` was inserted during a call to "
                 "`World::schedule_scope`: its value has been overwritten");
  }
}
}  // namespace

void schedule_scope(World& world, InternedScheduleLabel label, void (*op)(World&, Schedule&, void*), void* ctx) {
  Schedules* schedules = world.get_resource_mut<Schedules>();
  std::optional<Schedule> schedule = schedules ? schedules->remove(label) : std::nullopt;
  // A world without Schedules and one lacking just this label end in the same panic.
  if (!schedule) quorvel_utils::panic("The schedule with the label " + label->describe() + " was not found.");
  // The label is vacant while op runs: a nested run_schedule on it panics, and a nested
  // try_run_schedule returns false.
  op(world, *schedule, ctx);
  // Schedules is looked up again here, not through the earlier pointer, because op had the whole
  // world and may have replaced or removed it; if removed, this panics.
  store_back(world, std::move(*schedule));
}

bool try_run_schedule(World& world, InternedScheduleLabel label) {
  Schedules* schedules = world.get_resource_mut<Schedules>();
  if (!schedules) return false;
  std::optional<Schedule> schedule = schedules->remove(label);
  if (!schedule) return false;
  schedule->run(world);
  store_back(world, std::move(*schedule));
  return true;
}

void run_schedule(World& world, InternedScheduleLabel label) {
  schedule_scope(
      world, label, [](World& w, Schedule& s, void*) { s.run(w); }, nullptr);
}

void ignore_component_conflicts(World& world, ComponentId id) {
  Schedules schedules = world.remove_resource<Schedules>().value_or(Schedules{});
  schedules.ignore_component_conflicts(id);
  world.insert_resource(std::move(schedules));
}

void clear_trackers(World& world) {
  world.removed_components().update();
  // Must come before the increment: at change tick 7, the last change tick becomes 7 and the
  // current one 8, so later changes count as newer.
  world.set_last_change_tick(world.change_tick());
  world.increment_change_tick();
}

namespace detail {
// The three panics here serve the resource_scope template: this one fires before its op runs, the
// other two after op returns but before the value is put back.
void panic_scope_missing(const std::string& type_name) {
  quorvel_utils::panic("resource does not exist: " + type_name);
}
void panic_scope_inserted(const std::string& type_name) {
  quorvel_utils::panic("Resource `" + type_name +
                       "` was inserted during a call to World::resource_scope.\n"
                       "This is not allowed as the original resource is reinserted to the world after the "
                       "closure is invoked.");
}
void panic_scope_slot_gone(const std::string& type_name) {
  quorvel_utils::panic("No resource of type " + type_name + " exists in the World.");
}
}  // namespace detail

}  // namespace quorvel_app::world_ops
