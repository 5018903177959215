#pragma once
// velmora::scene3d::animation_tool: the authoring tool's operations on its resource: the
// snapshot list, the saved animations in "animations/", and sampling the list at a time.
//
//   capture_snapshot(tool, values);                  // appended as snap_<n>, list re-timed
//   load_animation(tool, "intro", ui.astronaut);     // reads animations/intro.toml
//   auto at = interpolate_model_transform(tool.animation.snapshots, t);
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvel_math/quat.hpp"
#include "quorvel_utils/result.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/resources.hpp"
#include "velmora/src/ui.hpp"

namespace velmora::scene3d::animation_tool {

using quorvel_math::Quat;
using quorvel_math::Vec3;
using resources::AnimationTool;

// The folder of the saved animations, relative to the working directory.
inline constexpr std::string_view kAnimationsFolder = "animations";

// A file operation's failure, shown to the author as its text.
struct AnimationToolError {
  std::string message;

  std::string display_format() const { return message; }
  std::string debug_format() const { return "AnimationToolError(" + message + ")"; }
  friend bool operator==(const AnimationToolError&, const AnimationToolError&) = default;
};

// What one capture records; an absent optional record counts as its record default.
struct SnapshotValues {
  Vec3 position{};
  Vec3 rotation{};
  AstronautConfig astronaut_config{};
  Vec3 blackhole_position{};
  Vec3 blackhole_rotation{};
  BlackHoleConfig blackhole_config{};
  CameraConfig camera_config{};
  float model_animation_speed = 1.0f;
  float pixelate_block_size = 1.0f;
  LightingConfig lighting_config{};
  bool pixelate_enabled = false;
  StarfieldConfig starfield_config{};
  std::optional<OverlayConfig> overlay_config;
  std::optional<BloomConfig> bloom_config;
  std::optional<TunnelSnapshotConfig> tunnel_config;
  std::optional<FlashConfig> flash_config;
  std::optional<NovaSnapshotConfig> nova_config;
};

void capture_snapshot(AnimationTool& tool, const SnapshotValues& values);
// Each timestamp the sum of the durations before it, the total their sum: what capture leaves.
void retime(AnimationData& animation);
// The one way a snapshot's duration is edited: the list is re-timed with it, so the total and
// the later timestamps never disagree with the durations (an index past the end does nothing).
void set_snapshot_duration(AnimationTool& tool, std::size_t index, float duration);
// Removes the last snapshot and re-times the rest.
void remove_last_snapshot(AnimationTool& tool);
// Removes one snapshot, the selection following it (none when it was the selected one); with
// `retime_list` the timestamps and total are recomputed from the durations.
void remove_snapshot(AnimationTool& tool, std::size_t index, bool retime_list);
void clear_snapshots(AnimationTool& tool);
void init_play_times(AnimationTool& tool);

using animation_file::valid_utf8;

using animation_file::kAnimationFileLimit;

// The whole file as UTF-8 text, at most `limit` bytes. Only a regular file is read, and opening
// it never waits (a FIFO is an error at once); every error names the file.
quorvel_utils::Result<std::string, AnimationToolError> read_text_file(const std::string& path, std::uint64_t limit);
// Removes what saves killed before their rename left in `folder`: the temporaries of processes
// no longer running, both replace_file's and the ".<target>.tmp-<pid>" of earlier versions
// (for targets whose names end in `target_suffix`). Returns how many it removed.
std::size_t remove_stale_saves(const std::string& folder, std::string_view target_suffix);

// The name refused when it could reach outside the animations folder: a path separator,
// a NUL, or an absolute path.
quorvel_utils::Result<void, AnimationToolError> check_animation_name(std::string_view name);
// Points `selected_animation` at the entry of `loaded_file`, past the end when it has none, so
// the list never names as loaded what the tool does not hold.
void select_loaded_file(AnimationTool& tool);
// Lists "animations/", the selection following the loaded file, after removing the stale
// temporaries of saves that were killed.
quorvel_utils::Result<void, AnimationToolError> list_animation_files(AnimationTool& tool);
// On success the file becomes the loaded one.
quorvel_utils::Result<void, AnimationToolError> load_animation(AnimationTool& tool, std::string_view name,
                                                               ui::ModelPlacement& model_target);
// Writes the tool's animation to "animations/<name>.toml" ("current_animation" for an empty
// name) by quorvel_utils::replace_file, so a failure leaves the old file whole; the file becomes
// the loaded one. Returns the path written.
quorvel_utils::Result<std::string, AnimationToolError> save_animation(AnimationTool& tool);

// X, then Y, then Z rotation from angles in degrees, by half angles.
Quat quat_from_euler_degrees(Vec3 degrees);
// X-Y-Z angles of a rotation, in degrees.
Vec3 euler_degrees_from_quat(const Quat& q);

// The first i with timestamp[i] <= t < timestamp[i + 1] and the fraction inside it.
struct Bracket {
  std::size_t left;
  float f;
};
std::optional<Bracket> find_bracket(std::span<const AnimationSnapshot> snapshots, float t);

struct ModelTransform {
  Vec3 position;
  Vec3 rotation;  // degrees
};
std::optional<ModelTransform> interpolate_model_transform(std::span<const AnimationSnapshot> snapshots, float t);
AstronautConfig interpolate_astronaut_config(std::span<const AnimationSnapshot> snapshots, float t);
TunnelSnapshotConfig interpolate_tunnel_config(std::span<const AnimationSnapshot> snapshots, float t);
NovaSnapshotConfig interpolate_nova_config(std::span<const AnimationSnapshot> snapshots, float t);

}  // namespace velmora::scene3d::animation_tool

QUORVEL_TYPE(velmora::scene3d::animation_tool::AnimationToolError);
