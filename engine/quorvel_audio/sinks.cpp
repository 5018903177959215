/*
 * Checks gains and speeds before they reach the mixer, and logs the ones it replaces.
 */
#include "quorvel_audio/sinks.hpp"

#include <cmath>

#include "quorvel_utils/log.hpp"

namespace quorvel_audio::sinks {

float checked_volume(float volume) {
  if (std::isfinite(volume) && volume >= 0.0f && volume <= ::audio::kMaxVolume) return volume;
  // A finite positive value that failed the first test can only be too large, such as 2000; NaN,
  // infinities and -1 get the other message.
  if (std::isfinite(volume) && volume > 0.0f) {
    QUORVEL_WARN("quorvel_audio::sinks", "Volume ", volume, " is above the largest gain ", ::audio::kMaxVolume,
                 "; using 0.");
  } else {
    QUORVEL_WARN("quorvel_audio::sinks", "Volume ", volume, " is not a finite gain of 0 or more; using 0.");
  }
  return 0.0f;
}

float checked_speed(float speed) {
  // Zero is refused here, though it is a valid gain.
  if (std::isfinite(speed) && speed > 0.0f) return speed;
  QUORVEL_WARN("quorvel_audio::sinks", "Speed ", speed, " is not a finite factor above 0; using 1.");
  return 1.0f;
}

}  // namespace quorvel_audio::sinks
