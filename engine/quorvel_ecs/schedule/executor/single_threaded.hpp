#pragma once
// Runs the systems one after another on the calling thread, keeping their deferred work
// until a sync point or the end of the run.
#include "quorvel_ecs/bit_set.hpp"
#include "quorvel_ecs/schedule/executor.hpp"

namespace quorvel_ecs::schedule::executor::single_threaded {

class InOrderExecutor final : public SystemExecutor {
 public:
  ExecutorKind kind() const override { return ExecutorKind::InOrder; }
  void init(const SystemSchedule& schedule) override;
  void run(SystemSchedule& schedule, World& world) override;
  void set_apply_final_deferred(bool apply) override { apply_final_deferred_ = apply; }

 private:
  void apply_deferred(SystemSchedule& schedule, World& world);

  InOrderState state_;
  bit_set::BitSet unapplied_systems_;
  bit_set::BitSet applying_systems_;
  bool apply_final_deferred_ = true;
};

}  // namespace quorvel_ecs::schedule::executor::single_threaded
