#pragma once
// Executors run a schedule's executable form on a world. The sync-point system
// `apply_deferred` marks where the deferred work of the systems run before it is applied.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvel_ecs/bit_set.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/schedule/system_view.hpp"

namespace quorvel_ecs::schedule::executor {

using schedule::SystemSchedule;
using system_view::BoxedCondition;
using system_view::BoxedSystem;
using system_view::System;
using world::World;

enum class ExecutorKind : std::uint8_t { InOrder = 0, InOrderFlushing = 1, TaskPool = 2 };

class SystemExecutor {
 public:
  virtual ~SystemExecutor() = default;
  virtual ExecutorKind kind() const = 0;
  // Sizes the bookkeeping for this executable schedule.
  virtual void init(const SystemSchedule& schedule) = 0;
  // Runs the schedule once; `init` must have been called with the same schedule.
  virtual void run(SystemSchedule& schedule, World& world) = 0;
  virtual void set_apply_final_deferred(bool apply) = 0;
};

std::unique_ptr<SystemExecutor> make_executor(ExecutorKind kind);

// The sync-point system: exclusive, with no access, never run by an executor.
class ApplyDeferred final : public System {
 public:
  std::string name() const override;
  component::TypeId type_identity() const override;
  const query::access::Access& declared_access() const override { return access_; }
  const query::access::Access& archetype_access() const override { return access_; }
  bool may_run_off_main_thread() const override { return false; }
  bool is_exclusive() const override { return true; }
  bool has_deferred_work() const override { return false; }
  bool run_on_shared_world(world::SharedWorldView world) override;
  bool run(World& world) override;
  void apply_deferred_work(World&) override {}
  void queue_deferred_work(world::DeferredWorldView) override {}
  bool validate_params_on_shared_world(world::SharedWorldView) override { return true; }
  bool validate_params(World&) override { return true; }
  void initialize(World& world) override;
  void refresh_archetype_access(world::SharedWorldView) override {}
  void age_last_run(component::Tick now) override;
  std::vector<set::InternedSystemSet> default_sets() const override;
  component::Tick last_run() const override { return last_run_; }
  void set_last_run(component::Tick tick) override { last_run_ = tick; }

 private:
  query::access::Access access_;
  component::Tick last_run_{0};
};

// A new sync-point system, to be added by hand where deferred work must be applied.
BoxedSystem apply_deferred();
// The system is the sync-point system (by type identity).
bool is_sync_point(const System& system);

// Every condition is evaluated (no short cut); true when all are true or there are none.
// A condition whose parameters cannot be fetched counts as false and is not run.
bool evaluate_and_fold_conditions(std::vector<BoxedCondition>& conditions, World& world);

// The bookkeeping both in-order executors keep across one run.
struct InOrderState {
  bit_set::BitSet evaluated_sets;
  bit_set::BitSet completed_systems;

  void init(const SystemSchedule& schedule);
  // Stops the program when the state was sized for another schedule.
  void check_initialised(const SystemSchedule& schedule) const;
  // Whether system `i` runs now: each conditioned set's conditions are evaluated once per run
  // (a false one completes every system of the set), then the system's own conditions, then
  // its parameters. The system counts as completed either way.
  bool should_run(SystemSchedule& schedule, std::size_t i, World& world);
  void clear();

  // Clears the state when the run leaves, also when a panic under a throwing hook unwinds
  // it, so the next run starts afresh.
  class RunGuard {
   public:
    explicit RunGuard(InOrderState& state) : state_(state) {}
    ~RunGuard() { state_.clear(); }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

   private:
    InOrderState& state_;
  };
};

}  // namespace quorvel_ecs::schedule::executor

QUORVEL_TYPE_AS(quorvel_ecs::schedule::executor::ApplyDeferred, "quorvel_ecs::schedule::executor::apply_deferred");
