#pragma once
// The virtual clock's context: game time follows real time, clamped per advance, scaled by
// a relative speed, and standing still while paused.
#include "quorvel_time/time.hpp"

namespace quorvel_time::virt {

struct Virtual {
  // The largest real-time delta one advance accepts.
  Duration max_delta = Duration::from_millis(250);
  bool paused = false;
  double relative_speed = 1.0;
  // What the latest advance used: 0.0 while paused, else relative_speed.
  double effective_speed = 1.0;
  // Whether the current bad relative speed was already warned about; not reflected.
  bool warned_bad_speed = false;

  friend bool operator==(const Virtual& a, const Virtual& b) {
    return a.max_delta == b.max_delta && a.paused == b.paused && a.relative_speed == b.relative_speed &&
           a.effective_speed == b.effective_speed;
  }
};

}  // namespace quorvel_time::virt

QUORVEL_REFLECT(quorvel_time::virt::Virtual, max_delta, paused, relative_speed, effective_speed);
QUORVEL_REFLECT_DEFAULT(quorvel_time::virt::Virtual);
