/*
 * Holds one animation as plain values that can be copied and compared. AnimationData owns the
 * snapshots, and each snapshot bundles one record per part of the show with the time at which it
 * takes over. Playback blends or steps between neighbouring snapshots, so the list has to be in
 * ascending timestamp order. Several fields have two defaults, one for a missing key and one for a
 * missing record; changing a member initialiser can change both, except where record_default()
 * sets the field itself. Equality is memberwise and exact, with no tolerance for floats.
 */
#pragma once
// velmora::scene3d::snapshot_records: the records of an animation file. Member initialisers
// are the field defaults (what a record read from a file takes for a missing key);
// `record_default()` is the value of a record missing as a whole, which differs in places.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_math/vec.hpp"
#include "quorvel_utils/type_path.hpp"
#include "velmora/src/flash.hpp"

namespace velmora::scene3d::snapshot_records {

using quorvel_math::Vec2;
using quorvel_math::Vec3;
using Rgba = std::array<float, 4>;
using flash::FlashConfig;

// Both kinds of default agree here, so an absent record and an empty one give the same astronaut.
struct AstronautConfig {
  float scale = 1.0f;
  bool manual_control_enabled = false;
  float animation_speed = 1.0f;
  bool disable_tween = false;
  bool ease_out = false;
  float ease_strength = 3.0f;
  bool floating = false;
  float floating_amplitude = 0.0f;
  float floating_frequency = 1.0f;
  float floating_phase = 0.0f;
  std::int32_t floating_axis = 1;
  float floating_window = 0.1f;

  static AstronautConfig record_default() { return {}; }
  friend bool operator==(const AstronautConfig&, const AstronautConfig&) = default;
};

struct BlackHoleConfig {
  float scale = 1.0f;
  bool manual_control_enabled = false;
  float animation_speed = 1.0f;
  bool visible = true;

  static BlackHoleConfig record_default() {
    BlackHoleConfig c;
    // A file without this record hides the black hole, while a record that merely omits the key
    // shows it: {scale: 2} alone gives a visible model at twice the size.
    c.visible = false;
    return c;
  }
  friend bool operator==(const BlackHoleConfig&, const BlackHoleConfig&) = default;
};

// The clip distances depend on what is missing: a record without the two keys gets 0.1 and 1000,
// an absent record gets 0.01 and 5000.
struct CameraConfig {
  Vec3 position{};  // required
  Vec3 rotation{};  // required; degrees about X, Y, Z
  float fov = 90.0f;
  float near = 0.1f;
  float far = 1000.0f;

  // The values are matched to the members by position, so reordering the fields above would
  // silently exchange the floats.
  static CameraConfig record_default() { return {{5.0f, 2.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, 90.0f, 0.01f, 5000.0f}; }
  friend bool operator==(const CameraConfig&, const CameraConfig&) = default;
};

struct LightingConfig {
  float ambient_brightness = 0.4f;
  float directional_illuminance = 5000.0f;
  float point_light_intensity = 8000.0f;
  // The three levels are stored regardless, but update_lighting_system applies none of them until
  // the live switch is on. Playback copies this flag into that switch only while playing, not
  // while scrubbing.
  bool enabled = false;

  static LightingConfig record_default() { return {}; }
  friend bool operator==(const LightingConfig&, const LightingConfig&) = default;
};

// The rotation is in radians, unlike the degrees of the camera and starfield records, so angles
// cannot be copied between them without conversion.
struct TunnelSnapshotConfig {
  Vec3 position{};  // required
  Vec3 rotation{};  // required; radians
  // Zero-initialised, which would flatten the tunnel to nothing. It relies on being required when
  // read, and record_default() therefore sets it to 1 on each axis.
  Vec3 scale{};     // required
  float animation_speed = 1.0f;
  bool visible = false;
  bool manual_control_enabled = false;
  bool wireframe_enabled = false;
  std::uint64_t selected_texture_index = 0;
  // Playback turns this into the vector (0, uv_direction): 1 becomes (0, 1), -1 becomes (0, -1),
  // and the 0 of a missing key gives no direction at all.
  std::int32_t uv_direction = 0;
  float uv_rotation_z = 0.0f;
  float scroll_speed = 1.0f;
  Vec2 tunnel_material_uv_offset{0.0f, 0.0f};
  Rgba tunnel_material_base_color{1.0f, 1.0f, 1.0f, 1.0f};
  float tunnel_material_fade_start = 0.5f;
  float tunnel_material_fade_length = 0.3f;
  float tunnel_material_emissive_strength = 1.0f;
  float checkerboard_scale = 1.0f;

  static TunnelSnapshotConfig record_default() {
    TunnelSnapshotConfig c;
    c.scale = Vec3{1.0f, 1.0f, 1.0f};
    c.uv_direction = 1;
    return c;
  }
  friend bool operator==(const TunnelSnapshotConfig&, const TunnelSnapshotConfig&) = default;
};

// Every field is required when read; the member values are the record default.
struct NovaSnapshotConfig {
  Vec3 position{};
  float explosion_countdown = 3.0f;
  std::uint32_t star_count = 500;
  float nova_size = 20.0f;
  float speed = 10.0f;
  float ease_out = 0.8f;
  float star_size_min = 0.1f;
  float star_size_max = 0.3f;
  // The three skybox values travel separately from the rest: playback writes them to the panel's
  // settings, whereas the fields above go into the nova configurations.
  float skybox_countdown = 10.0f;
  float skybox_size = 200.0f;
  float skybox_yaw_deg = 0.0f;
  bool enabled = false;

  static NovaSnapshotConfig record_default() { return {}; }
  friend bool operator==(const NovaSnapshotConfig&, const NovaSnapshotConfig&) = default;
};

// Serves both as the saved record and as the live state, since the starfield's configuration holds
// one as its running animation. Position, scale, seed and similar values are copied from here into
// the fields of that configuration, not into its nested record.
struct StarfieldConfig {
  bool enabled = false;
  float duration = 2.0f;
  float intensity = 0.5f;
  bool warp_enabled = false;
  bool loop_enabled = false;
  // Where the run's clock begins. Playback copies it into `elapsed`, and keeps it separately so
  // that a later capture records the start and not the moving clock.
  float start_elapsed_time = 0.0f;
  Vec3 position{};  // required
  Vec3 rotation{};  // required; degrees
  float scale = 1.0f;
  float star_size = 2.0f;
  std::uint64_t spawn_seed = 42;
  float spawn_rate = 100.0f;
  std::uint64_t max_stars = 1000;
  float line_length_multiplier = 0.5f;
  float center_gap_radius = 50.0f;
  bool reverse_direction = false;
  // Part of the defaulted comparison, so two otherwise equal records differ as soon as one of the
  // clocks has moved.
  float elapsed = 0.0f;  // the live run's clock; not saved

  static StarfieldConfig record_default() {
    StarfieldConfig c;
    // The same position is playback's fallback for an empty snapshot list; the two should be
    // changed together.
    c.position = Vec3{0.0f, 0.0f, 100.0f};
    return c;
  }
  friend bool operator==(const StarfieldConfig&, const StarfieldConfig&) = default;
};

enum class OverlayDirection : std::uint8_t { Forward = 0, Backward = 1 };

// The starfield_ fields are the overlay's own and are separate from StarfieldConfig, which is the
// one playback_step reads for the live starfield.
struct OverlayConfig {
  bool enabled = false;                                    // required
  std::uint64_t start_frame = 0;                           // required
  std::uint64_t end_frame = 0;                             // required
  float duration_per_frame = 0.0f;                         // required
  OverlayDirection direction = OverlayDirection::Forward;  // required
  float shake_intensity = 0.0f;                            // required
  bool loop_sequence = false;                              // required
  bool play_times_enabled = false;
  std::uint32_t play_times = 0;
  std::optional<std::string> audio_file;
  bool audio_loop = false;
  bool starfield_enabled = false;
  float starfield_duration = 0.0f;
  float starfield_intensity = 0.0f;
  bool starfield_warp_enabled = false;
  bool starfield_loop_enabled = false;
  float starfield_position_x = 0.0f;
  float starfield_position_y = 0.0f;
  float starfield_position_z = 0.0f;
  float starfield_rotation_x = 0.0f;
  float starfield_rotation_y = 0.0f;
  float starfield_rotation_z = 0.0f;
  float starfield_scale = 0.0f;
  float starfield_star_size = 0.0f;
  std::uint64_t starfield_spawn_seed = 0;
  float starfield_spawn_rate = 0.0f;

  // An absent record yields a usable overlay setup with frames 0 to 9 at 0.1 seconds each and a
  // starfield, yet `enabled` stays false. A record that is present but lacks the optional keys
  // gets the zeros above instead, including a starfield scale of 0.
  static OverlayConfig record_default() {
    OverlayConfig c;
    c.end_frame = 9;
    c.duration_per_frame = 0.1f;
    c.play_times = 1;
    c.starfield_enabled = true;
    c.starfield_intensity = 1.0f;
    c.starfield_loop_enabled = true;
    c.starfield_scale = 1.0f;
    c.starfield_star_size = 2.0f;
    c.starfield_spawn_seed = 42;
    c.starfield_spawn_rate = 100.0f;
    return c;
  }
  friend bool operator==(const OverlayConfig&, const OverlayConfig&) = default;
};

// Needs no record_default(): the snapshot holds it as an optional, so an absent record stays
// absent instead of being filled in.
struct AudioFinaleConfig {
  bool enabled = false;
  bool credits_enabled = false;
  std::optional<std::string> audio_file;
  bool audio_loop = false;
  float credits_duration = 7.0f;

  friend bool operator==(const AudioFinaleConfig&, const AudioFinaleConfig&) = default;
};

struct PixelateConfig {
  bool enabled = false;
  float block_size = 1.0f;

  static PixelateConfig record_default() { return {}; }
  friend bool operator==(const PixelateConfig&, const PixelateConfig&) = default;
};

// An absent record and an incomplete one behave in opposite ways. With the global bloom off, no
// record gives bloom at intensity 0.3, while a record without the `enabled` key makes
// bloom_animation_system set the intensity to 0.
struct BloomConfig {
  bool enabled = false;
  float intensity = 0.3f;
  float threshold = 1.0f;
  float knee = 0.1f;
  float scale = 1.0f;

  static BloomConfig record_default() {
    BloomConfig c;
    c.enabled = true;
    return c;
  }
  friend bool operator==(const BloomConfig&, const BloomConfig&) = default;
};

// Plays the part of record_default() for the flash, whose type is declared in another header.
inline FlashConfig flash_record_default() { return {}; }

// Member values: the record defaults of the ten always-present records.
struct AnimationSnapshot {
  std::string name;
  Vec3 position{};
  Vec3 rotation{};  // degrees, applied X then Y then Z
  float model_animation_speed = 1.0f;
  AstronautConfig astronaut_config = AstronautConfig::record_default();
  Vec3 blackhole_position{};
  Vec3 blackhole_rotation{};
  BlackHoleConfig blackhole_config = BlackHoleConfig::record_default();
  CameraConfig camera_config = CameraConfig::record_default();
  LightingConfig lighting_config = LightingConfig::record_default();
  PixelateConfig pixelate_config = PixelateConfig::record_default();
  StarfieldConfig starfield_config = StarfieldConfig::record_default();
  // In seconds from the start of the animation. The snapshot holds until the next one's timestamp,
  // not until timestamp + duration.
  float timestamp = 0.0f;
  // Does not end the segment. flash_advance measures its progress against it: with a timestamp of
  // 4 and a duration of 2, halfway is at 5 even if the next snapshot comes at 8.
  float duration = 2.0f;
  OverlayConfig overlay_config = OverlayConfig::record_default();
  BloomConfig bloom_config = BloomConfig::record_default();
  TunnelSnapshotConfig tunnel_config = TunnelSnapshotConfig::record_default();
  FlashConfig flash_config = flash_record_default();
  // These two may be absent, and absent is distinct from present with default values.
  std::optional<NovaSnapshotConfig> nova_config;
  std::optional<AudioFinaleConfig> audio_finale;

  friend bool operator==(const AnimationSnapshot&, const AnimationSnapshot&) = default;
};

struct AnimationData {
  std::string name;
  std::vector<AnimationSnapshot> snapshots;
  // Closes the last snapshot's segment and is the time at which playback ends, so a last timestamp
  // at or beyond it would never be covered.
  float total_duration = 0.0f;
  // The weakest of the end rules: Play All and an active play count are both looked at first.
  bool loop_animation = false;

  friend bool operator==(const AnimationData&, const AnimationData&) = default;
};

}  // namespace velmora::scene3d::snapshot_records

namespace velmora::scene3d {
using flash::FlashConfig;
using snapshot_records::AnimationData;
using snapshot_records::AnimationSnapshot;
using snapshot_records::AstronautConfig;
using snapshot_records::AudioFinaleConfig;
using snapshot_records::BlackHoleConfig;
using snapshot_records::BloomConfig;
using snapshot_records::CameraConfig;
using snapshot_records::LightingConfig;
using snapshot_records::NovaSnapshotConfig;
using snapshot_records::OverlayConfig;
using snapshot_records::OverlayDirection;
using snapshot_records::PixelateConfig;
using snapshot_records::StarfieldConfig;
using snapshot_records::TunnelSnapshotConfig;
}  // namespace velmora::scene3d

QUORVEL_TYPE(velmora::scene3d::snapshot_records::AnimationData);
QUORVEL_TYPE(velmora::scene3d::snapshot_records::AnimationSnapshot);
