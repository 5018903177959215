#pragma once
// velmora::warp_stars: the warp starfield's settings. The fields named as in the snapshot's
// starfield record are what the authoring tool captures and writes.
#include <array>
#include <cstdint>

#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora::warp_stars {

struct WarpStarsConfig {
  std::uint64_t spawn_seed = 42;
  std::uint64_t max_stars = 1000;
  float duration = 2.0f;
  float intensity = 0.5f;
  float start_elapsed_time = 0.0f;  // elapsed time of the current run
  quorvel_math::Vec3 position{0.0f, 0.0f, 100.0f};
  quorvel_math::Vec3 rotation{};  // degrees
  float scale = 1.0f;
  float star_size = 2.0f;
  float spawn_rate = 100.0f;
  float line_length_multiplier = 0.5f;
  float center_gap_radius = 50.0f;
  bool enabled = false;
  bool warp_enabled = false;
  bool loop_enabled = false;
  bool reverse_direction = false;
  float spawn_clock = 0.0f;  // role belongs to the starfield effect

  // The starfield's own values; their roles belong to the starfield effect.
  std::uint64_t own_seed = 42;
  std::uint64_t own_capacity = 1000;
  float field_width = 400.0f;
  float field_height = 300.0f;
  std::array<float, 19> tuning{5.0f, 3.0f, 2.0f,   0.5f,   50.0f,  0.0f,   0.0f, 100.0f, 0.0f, 0.0f,
                               0.0f, 1.0f, 100.0f, 800.0f, 600.0f, 200.0f, 0.0f, 1.0f,   0.0f};
  // The independent timeline.
  bool timeline_enabled = false;
  bool timeline_running = false;
  bool timeline_endless = true;
  bool timeline_warp = true;
  bool streaks = true;
  bool fade = true;
  float timeline_limit = 10.0f;
  float timeline_intensity = 1.0f;
  float timeline_elapsed = 0.0f;
};

}  // namespace velmora::warp_stars

QUORVEL_TYPE(velmora::warp_stars::WarpStarsConfig);
