#pragma once
// Core plugins: the task pools sized at start-up with their main-thread tick in `Last`, the
// registration of `Name` for reflection, and the frame counter advanced once per update in
// `Last`.
#include <cstdint>

#include "quorvel_app/plugin.hpp"
#include "quorvel_core/name.hpp"
#include "quorvel_core/task_pool_options.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"

namespace quorvel_core {

class TaskPoolPlugin final : public quorvel_app::PluginBase<TaskPoolPlugin> {
 public:
  TaskPoolPlugin() = default;
  explicit TaskPoolPlugin(TaskPoolOptions options) : task_pool_options(options) {}
  void build(quorvel_app::App& app) override;
  TaskPoolOptions task_pool_options;
};

// Registers `Name` with the application's type registry.
class TypeRegistrationPlugin final : public quorvel_app::PluginBase<TypeRegistrationPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

// Never inserted; a system declares main-thread-only access through it.
struct NonSendMarker {};

// Runs the main thread's ready local tasks (at most 300, no waiting). Main thread only.
void tick_global_task_pools();

struct FrameCount {
  std::uint32_t count = 0;  // wraps to 0 after 4,294,967,295
};

class FrameCountPlugin final : public quorvel_app::PluginBase<FrameCountPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

void update_frame_count(quorvel_ecs::change_detection::ResMut<FrameCount> frame_count);

}  // namespace quorvel_core

QUORVEL_TYPE(quorvel_core::TaskPoolPlugin);
QUORVEL_TYPE(quorvel_core::TypeRegistrationPlugin);
QUORVEL_TYPE(quorvel_core::NonSendMarker);
QUORVEL_TYPE(quorvel_core::FrameCount);
QUORVEL_TYPE(quorvel_core::FrameCountPlugin);
QUORVEL_SYSTEM(quorvel_core::tick_global_task_pools);
QUORVEL_SYSTEM(quorvel_core::update_frame_count);
