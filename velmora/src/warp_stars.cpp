/*
 * Turns the live starfield settings into snapshot records: both builders lay the edited look over
 * a copy of the animation run, then choose which clock and switches the record takes.
 */
#include "velmora/src/warp_stars.hpp"

namespace velmora::warp_stars {

namespace {
// Takes r by value, so the live run is untouched and fields not assigned here pass through.
scene3d::StarfieldConfig with_look(const WarpStarsConfig& c, scene3d::StarfieldConfig r) {
  r.position = c.position;
  r.rotation = c.rotation;
  r.scale = c.scale;
  r.star_size = c.star_size;
  r.spawn_seed = c.spawn_seed;
  r.spawn_rate = c.spawn_rate;
  r.max_stars = c.max_stars;
  r.line_length_multiplier = c.line_length_multiplier;
  r.center_gap_radius = c.center_gap_radius;
  r.reverse_direction = c.reverse_direction;
  // A record describes a run that has not begun.
  r.elapsed = 0.0f;
  return r;
}
}  // namespace

scene3d::StarfieldConfig starfield_snapshot(const WarpStarsConfig& c) {
  scene3d::StarfieldConfig r = with_look(c, c.animation);
  // The loop is the Starfield tab's switch, not the one playback last applied.
  r.loop_enabled = c.timeline_loop;
  // Otherwise the start time already in the animation run stands.
  if (c.timeline_in_control()) r.start_elapsed_time = c.timeline_elapsed;
  return r;
}

scene3d::StarfieldConfig starfield_recording(const WarpStarsConfig& c) {
  scene3d::StarfieldConfig r = with_look(c, c.animation);
  r.enabled = true;
  r.duration = c.timeline_duration;
  r.intensity = c.timeline_intensity;
  r.warp_enabled = c.timeline_warp;
  r.loop_enabled = c.timeline_loop;
  r.start_elapsed_time = c.timeline_elapsed;
  return r;
}

}  // namespace velmora::warp_stars
