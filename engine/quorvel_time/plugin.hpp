#pragma once
// The time plugin: the four clocks and the update strategy as resources, the time update in
// `First`, the fixed-step loop in `RunFixedMainLoop`, and the event update made to wait for a
// fixed step so that an event stays readable until at least one fixed step has seen it.
#include <optional>

#include "quorvel_app/plugin.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_time/fixed.hpp"
#include "quorvel_time/real.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_time/update.hpp"
#include "quorvel_time/virt.hpp"

namespace quorvel_time {

// The set of the time update in `First`.
struct TimeSystem final : quorvel_ecs::schedule::set::SystemSetBase<TimeSystem> {};

class TimePlugin final : public quorvel_app::PluginBase<TimePlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

// Advances the three clocks once per update (see `update_time`).
void time_system(quorvel_ecs::change_detection::ResMut<Time<real::Real>> real_time,
                 quorvel_ecs::change_detection::ResMut<Time<virt::Virtual>> virtual_time,
                 quorvel_ecs::change_detection::ResMut<Time<>> time,
                 quorvel_ecs::change_detection::Res<TimeUpdateStrategy> strategy,
                 std::optional<quorvel_ecs::change_detection::Res<TimeReceiver>> receiver,
                 quorvel_ecs::system::system_param::Local<bool> received_time);

}  // namespace quorvel_time

QUORVEL_TYPE(quorvel_time::TimeSystem);
QUORVEL_TYPE(quorvel_time::TimePlugin);
QUORVEL_SYSTEM(quorvel_time::time_system);
QUORVEL_SYSTEM(quorvel_time::fixed::run_fixed_main_schedule);
