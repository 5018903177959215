/*
 * Steps one animation's clock and position, counts each finished pass, and then either stops or
 * wraps into the clip.
 */
#include "quorvel_animation/player.hpp"

#include <cmath>

namespace quorvel_animation {

void ActiveAnimation::update(float delta, float duration) {
  just_completed = false;
  last_seek_time = seek_time;
  if (is_finished()) return;
  elapsed += delta;
  const float step = delta * speed;
  seek_time += step;
  const bool completed = (speed > 0.0f && seek_time >= duration) || (speed < 0.0f && seek_time < 0.0f);
  // A clip without length plays as one instant: its position is always 0.
  const bool instant = !(duration > 0.0f);
  if (completed) {
    just_completed = true;
    ++completions;
    if (is_finished()) {
      if (instant) seek_time = 0.0f;
      return;
    }
  }
  if (instant) {
    seek_time = 0.0f;
    return;
  }
  // Wrapping keeps the overshoot: with a duration of 2, a position of 2.5 becomes 0.5 and one of
  // -0.5 becomes 1.5.
  if (seek_time >= duration) seek_time = std::fmod(seek_time, duration);
  if (seek_time < 0.0f) seek_time = duration + seek_time;
}

}  // namespace quorvel_animation
