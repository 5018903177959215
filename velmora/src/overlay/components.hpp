/*
 * Plain state with no logic of its own: the empty structs serve as query filters, while the shake
 * and controller structs carry values from one system run to the next.
 */
#pragma once
// velmora::overlay::components: overlay markers, the overlay sprite's shake and frame-sequence
// state, and the one-shot flag of the controller's attachment.
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_time/timer.hpp"
#include "quorvel_utils/type_path.hpp"

namespace velmora::overlay::components {

struct OverlayControllerSetup {
  bool done = false;
};

struct Overlay2DCamera {};
struct StaticOverlay2DCamera {};
struct OverlaySprite {};
struct StaticOverlaySprite {};

// Intensities are amplitudes: offsets span twice the current one either way. The speed is in
// intensity units per second, so 2 takes 0 to 1 in half a second.
struct ShakeEffect {
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float current_intensity = 0.0f;
  float target_intensity = 0.0f;
  float transition_speed = 2.0f;
};

struct SnapshotOverlayController {
  // Empty means the next active snapshot is treated as newly entered.
  std::optional<std::size_t> current_snapshot;
  std::optional<std::string> current_audio_file;
  quorvel_time::timer::Timer frame_timer =
      quorvel_time::timer::Timer::from_seconds(0.1f, quorvel_time::timer::TimerMode::Repeating);
  // Step within the pass, not a frame number; start_frame and direction turn it into one.
  std::uint64_t frame_step = 0;
  // The playing sound's entity, owned here: despawn it before replacing it.
  std::optional<quorvel_ecs::Entity> audio_entity;
  std::uint32_t repetitions = 0;
  float last_time = 0.0f;
  bool current_audio_loop = false;
};

}  // namespace velmora::overlay::components

QUORVEL_TYPE(velmora::overlay::components::OverlayControllerSetup);
QUORVEL_TYPE(velmora::overlay::components::Overlay2DCamera);
QUORVEL_TYPE(velmora::overlay::components::StaticOverlay2DCamera);
QUORVEL_TYPE(velmora::overlay::components::OverlaySprite);
QUORVEL_TYPE(velmora::overlay::components::StaticOverlaySprite);
QUORVEL_TYPE(velmora::overlay::components::ShakeEffect);
QUORVEL_TYPE(velmora::overlay::components::SnapshotOverlayController);
