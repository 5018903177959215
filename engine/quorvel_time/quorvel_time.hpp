#pragma once
// The time package: clocks, timers and stopwatches, the frame-time channel, the time
// update and the fixed-step loop steps.
#include "quorvel_time/channel.hpp"
#include "quorvel_time/fixed.hpp"
#include "quorvel_time/real.hpp"
#include "quorvel_time/stopwatch.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_time/timer.hpp"
#include "quorvel_time/update.hpp"
#include "quorvel_time/virt.hpp"
