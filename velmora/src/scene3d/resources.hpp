#pragma once
// velmora::scene3d::resources: the authoring tool, the master timeline and the scene's
// settings resources.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"
#include "velmora/src/scene3d/snapshot_records.hpp"

namespace velmora::scene3d::resources {

// Set once the astronaut's loads settled (loaded or failed) and once its tree was logged.
struct LoadingStatus {
  bool astronaut_loaded = false;
  bool astronaut_inspected = false;
};

struct PixelateSettings {
  float block_size = 1.0f;
};

struct GlobalBloomSettings {
  float intensity = 0.3f;
  float threshold = 1.0f;
  float knee = 0.1f;
  float low_frequency_boost = 0.7f;
  float high_pass_frequency = 1.0f;
  float intensity_scale = 1.0f;
  // The Bloom tab's preview switch: applied to the 3D camera while on, and what a snapshot
  // records as its bloom's on/off.
  bool enabled = false;
};

struct LightingSettings {
  float ambient_brightness = 0.4f;
  float directional_illuminance = 5000.0f;
  float point_light_intensity = 8000.0f;
  bool enabled = false;
};

struct AnimationTool {
  AnimationData animation{"New Animation", {}, 0.0f, false};
  std::vector<AnimationSnapshot> snapshot_history;
  std::vector<std::string> available_animations;
  // The entry the panel's list shows as loaded: kept on `loaded_file` by the file operations.
  std::size_t selected_animation = 0;
  // The stem of the file in "animations/" that the animation was last loaded from or saved to;
  // empty when none (at start, and once that file is deleted or the animation cleared by it).
  std::string loaded_file;
  // Why nothing plays after the start, shown on screen until an animation plays or is made.
  std::string idle_reason;
  std::size_t play_all_index = 0;
  std::string save_name;
  std::string audio_file = "morvek_uno.ogg";
  bool audio_enabled = false;
  std::optional<quorvel_ecs::Entity> audio_entity;
  float current_time = 0.0f;
  float scrub_time = 0.0f;
  float playback_speed = 1.0f;
  bool is_playing = false;
  bool play_all = false;
  bool play_times_active = false;
  std::uint32_t play_times_count = 0;
  std::uint32_t play_times_target = 1;
  std::optional<std::size_t> hovered_snapshot;
  std::optional<std::size_t> selected_snapshot;
  // Kept for the tool panel's drawing and save step.
  float panel_timeline_offset = 0.0f;
  bool panel_window_open = true;
  bool panel_saving = false;
};

struct AnimationToolSettings {
  std::string folder = "assets/animations";
  float value = 0.0f;
  bool flag = true;
};

struct MasterTimelineEntry {
  std::string animation_name;
  float duration = 5.0f;

  friend bool operator==(const MasterTimelineEntry&, const MasterTimelineEntry&) = default;
};

struct MasterTimeline {
  std::vector<MasterTimelineEntry> entries;
  float total_duration = 0.0f;
  bool auto_play = false;
  std::vector<std::string> available_animations;
  std::vector<std::size_t> selected_available;
  std::vector<std::size_t> selected_entries;
  std::size_t current_index = 0;
  float current_time = 0.0f;
  float playback_speed = 1.0f;
  bool window_enabled = true;
  bool is_playing = false;
  bool window_visible = false;
  bool auto_play_mode = true;
};

}  // namespace velmora::scene3d::resources

QUORVEL_TYPE(velmora::scene3d::resources::LoadingStatus);
QUORVEL_TYPE(velmora::scene3d::resources::PixelateSettings);
QUORVEL_TYPE(velmora::scene3d::resources::GlobalBloomSettings);
QUORVEL_TYPE(velmora::scene3d::resources::LightingSettings);
QUORVEL_TYPE(velmora::scene3d::resources::AnimationTool);
QUORVEL_TYPE(velmora::scene3d::resources::AnimationToolSettings);
QUORVEL_TYPE(velmora::scene3d::resources::MasterTimeline);
QUORVEL_TYPE(velmora::scene3d::resources::MasterTimelineEntry);
