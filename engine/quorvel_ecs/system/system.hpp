#pragma once
// The interface through which schedules and executors handle every system.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/system_param.hpp"

namespace quorvel_ecs::system::system {

using quorvel_ecs::query::access::Access;
using schedule::set::InternedSystemSet;
using world::DeferredWorldView;
using world::SharedWorldView;
using world::World;

// `run` and `run_on_shared_world` give the function's bool result for a run condition and
// false for a system without a result.
class System {
 public:
  virtual ~System() = default;
  virtual std::string name() const = 0;
  virtual component::TypeId type_identity() const = 0;
  virtual const Access& declared_access() const = 0;
  virtual const Access& archetype_access() const = 0;
  virtual bool may_run_off_main_thread() const = 0;
  virtual bool is_exclusive() const = 0;
  virtual bool has_deferred_work() const = 0;
  virtual bool run_on_shared_world(SharedWorldView world) = 0;
  virtual bool run(World& world) = 0;
  virtual void apply_deferred_work(World& world) = 0;
  virtual void queue_deferred_work(DeferredWorldView world) = 0;
  virtual bool validate_params_on_shared_world(SharedWorldView world) = 0;
  virtual bool validate_params(World& world) = 0;
  virtual void initialize(World& world) = 0;
  virtual void refresh_archetype_access(SharedWorldView world) = 0;
  virtual void age_last_run(Tick now) = 0;
  virtual std::vector<InternedSystemSet> default_sets() const = 0;
  virtual Tick last_run() const = 0;
  virtual void set_last_run(Tick tick) = 0;
};

// Keeps `last_run` within the detectable change age, with one warning per clamp.
void check_system_change_tick(Tick& last_run, Tick now, std::string_view system_name);

namespace detail {
[[noreturn]] void panic_missing_param_state();
[[noreturn]] void panic_built_with_other_world(world::WorldId stored, world::WorldId given);
[[noreturn]] void panic_mismatched_world(std::optional<world::WorldId> stored, world::WorldId given);
[[noreturn]] void panic_exclusive_on_shared_world();
[[noreturn]] void panic_input_required(const std::string& system_name);
}  // namespace detail

}  // namespace quorvel_ecs::system::system

namespace quorvel_ecs::system {
using system::System;
}
