#pragma once
// Runs the systems one after another on the calling thread, applying each system's deferred
// work right after it.
#include "quorvel_ecs/schedule/executor.hpp"

namespace quorvel_ecs::schedule::executor::simple {

class InOrderFlushingExecutor final : public SystemExecutor {
 public:
  ExecutorKind kind() const override { return ExecutorKind::InOrderFlushing; }
  void init(const SystemSchedule& schedule) override;
  void run(SystemSchedule& schedule, World& world) override;
  // Nothing is ever left pending.
  void set_apply_final_deferred(bool) override {}

 private:
  InOrderState state_;
};

}  // namespace quorvel_ecs::schedule::executor::simple
