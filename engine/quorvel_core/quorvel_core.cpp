#include "quorvel_core/quorvel_core.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_tasks/usages.hpp"

namespace quorvel_core {

void TaskPoolPlugin::build(quorvel_app::App& app) {
  task_pool_options.create_default_pools();
  auto system = std::make_unique<quorvel_ecs::system::FunctionSystem<&tick_global_task_pools>>();
  // Stands for the optional main-thread-only marker parameter: executors keep it on the
  // main thread, whose local tasks it ticks.
  system->metadata_mut().mark_main_thread_only();
  app.add_systems(quorvel_app::Last{}, std::move(system));
}

void tick_global_task_pools() { quorvel_tasks::usages::tick_main_thread_task_executors(); }

void FrameCountPlugin::build(quorvel_app::App& app) {
  app.init_resource<FrameCount>();
  app.add_systems(quorvel_app::Last{}, quorvel_ecs::system::make_system<&update_frame_count>());
}

void update_frame_count(quorvel_ecs::change_detection::ResMut<FrameCount> frame_count) {
  frame_count->count += 1u;  // unsigned: wraps
}

}  // namespace quorvel_core
