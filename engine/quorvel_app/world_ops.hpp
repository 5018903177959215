#pragma once
// World operations the application framework needs around schedules and resources: running
// a stored schedule by label, lending a resource out of the world for the length of an
// operation, and clearing change trackers at the end of an update.
#include <string>
#include <utility>

#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_app::world_ops {

using quorvel_ecs::component::ComponentId;
using quorvel_ecs::component::Tick;
using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::schedule::schedule::Schedules;
using quorvel_ecs::schedule::schedule_label::InternedScheduleLabel;
using quorvel_ecs::world::World;

// "Requested resource {} does not exist in the `World`." and its three advice lines.
[[noreturn]] void panic_missing_resource(const std::string& type_name);

// The world's `Schedules`, marked changed; the missing-resource panic when absent.
Schedules& schedules_mut(World& world);

// Takes the schedule out, runs `op` on it and stores it back. A schedule stored under the
// label meanwhile is dropped after a warning; the one that ran stays.
void schedule_scope(World& world, InternedScheduleLabel label, void (*op)(World&, Schedule&, void*), void* ctx);

// Runs the schedule stored under `label`; false when there is no `Schedules` or no such
// schedule (nothing is logged).
bool try_run_schedule(World& world, InternedScheduleLabel label);
// Runs the schedule stored under `label`; panics when it is missing.
void run_schedule(World& world, InternedScheduleLabel label);

// Takes the world's `Schedules` out (a new one when absent), leaves `id` out of the conflicts
// its schedules report, and puts it back: the systems that share that component or resource
// need no order between them.
void ignore_component_conflicts(World& world, ComponentId id);

// Updates the removed-component queues, makes the last change tick the current one and
// advances the change tick.
void clear_trackers(World& world);

namespace detail {
[[noreturn]] void panic_scope_missing(const std::string& type_name);
[[noreturn]] void panic_scope_inserted(const std::string& type_name);
[[noreturn]] void panic_scope_slot_gone(const std::string& type_name);
}  // namespace detail

// Removes `R` with its ticks, runs `op(world, value)`, then stores the value back with the
// ticks it had. `R` inserted meanwhile is a panic (the original would silently replace it).
template <class R, class F>
decltype(auto) resource_scope(World& world, F&& op) {
  const std::string name = quorvel_utils::type_path<R>();
  auto id = world.components().template resource_id<R>();
  auto ticks = world.template resource_ticks<R>();
  if (!id || !ticks) detail::panic_scope_missing(name);
  std::optional<R> value = world.template remove_resource<R>();
  if (!value) detail::panic_scope_missing(name);
  auto put_back = [&] {
    if (world.template contains_resource<R>()) detail::panic_scope_inserted(name);
    if (!world.has_resource_slot(*id)) detail::panic_scope_slot_gone(name);
    world.template insert_resource<R>(std::move(*value));
    auto handle = world.get_resource_mut_by_id(*id);
    *handle->added = ticks->added;
    *handle->changed = ticks->changed;
  };
  if constexpr (std::is_void_v<decltype(op(world, *value))>) {
    op(world, *value);
    put_back();
  } else {
    decltype(auto) result = op(world, *value);
    put_back();
    return result;
  }
}

}  // namespace quorvel_app::world_ops
