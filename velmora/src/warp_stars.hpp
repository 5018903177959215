#pragma once
// velmora::warp_stars: the warp starfield's settings. `animation` is the snapshot-driven run
// (the playback writes it); the `timeline_` fields are the starfield's own clock, which the
// panel starts and stops apart from the snapshots.
#include <cstddef>
#include <cstdint>

#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"
#include "velmora/src/scene3d/snapshot_records.hpp"

namespace velmora::warp_stars {

struct WarpStarsConfig {
  std::uint64_t spawn_seed = 42;
  std::size_t max_stars = 1000;
  scene3d::StarfieldConfig animation = scene3d::StarfieldConfig::record_default();
  float base_speed = 5.0f;  // depth units per second at intensity 1
  float warp_speed_multiplier = 3.0f;
  float star_size = 2.0f;  // pixels: dot radius, streak width at the star
  float line_length_multiplier = 0.5f;
  float center_gap_radius = 50.0f;  // pixels, scaled by the intensity
  quorvel_math::Vec3 position{0.0f, 0.0f, 100.0f};  // in the camera's frame
  quorvel_math::Vec3 rotation{};                    // degrees
  float scale = 1.0f;
  float spawn_rate = 100.0f;  // stars per second; 0 or less staggers at random
  float viewport_width = 800.0f;
  float viewport_height = 600.0f;
  float focal_length_px = 200.0f;
  float timeline_duration = 0.0f;  // 0: no limit
  float timeline_intensity = 1.0f;
  float timeline_elapsed = 0.0f;
  bool independent_timeline = true;
  bool timeline_loop = true;
  bool timeline_warp = true;
  bool timeline_running = true;
  bool reverse_direction = false;
  bool last_reverse_direction = false;

  // The own timeline drives the starfield (while the tool does not play).
  bool timeline_in_control() const { return independent_timeline && timeline_running; }
};

// The snapshot record the tool captures from the live settings: the run state (on, warp,
// length, intensity) from `animation`, the look, the place and the loop from the fields the
// Starfield tab edits; the start time is the own timeline's clock while that timeline has control.
scene3d::StarfieldConfig starfield_snapshot(const WarpStarsConfig& config);
// The panel's recording: the own timeline's settings stand for the run, switched on.
scene3d::StarfieldConfig starfield_recording(const WarpStarsConfig& config);

}  // namespace velmora::warp_stars

QUORVEL_TYPE(velmora::warp_stars::WarpStarsConfig);
