#pragma once
// How schedules hold systems and run conditions: owned through the system interface.
#include <memory>

#include "quorvel_ecs/system/system.hpp"

namespace quorvel_ecs::schedule::system_view {

using System = system::System;
using BoxedSystem = std::unique_ptr<System>;
// A read-only system without input whose run yields a boolean.
using BoxedCondition = std::unique_ptr<System>;

}  // namespace quorvel_ecs::schedule::system_view
