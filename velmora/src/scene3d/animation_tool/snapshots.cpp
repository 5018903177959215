/*
 * Edits the snapshot list and keeps what depends on it in step: timestamps, total duration, and
 * the selected and hovered indices. Durations are the source from which retime derives the times,
 * so code that changes a duration or the list has to call it, unless a gap is wanted. The
 * play-time counters are set from the overlay settings, and the last two functions convert between
 * Euler degrees and quaternions.
 */
#include <cmath>
#include <set>

#include "quorvel_utils/log.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"

namespace velmora::scene3d::animation_tool {

namespace {

// The number after "snap_": unsigned 32-bit decimal, one leading '+' allowed.
std::optional<std::uint32_t> snap_number(std::string_view name) {
  // The length test ensures that a character follows the prefix, which the call to front() below
  // needs.
  if (!name.starts_with("snap_") || name.size() == 5) return std::nullopt;
  std::string_view rest = name.substr(5);
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v never grows far enough to overflow its 64 bits.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Durations 1, 2 and 0.5 give timestamps 0, 1 and 3 and a total of 3.5. An empty list gives a
// total of 0.
void retime(AnimationData& animation) {
  float sum = 0.0f;
  for (AnimationSnapshot& s : animation.snapshots) {
    s.timestamp = sum;
    sum += s.duration;
  }
  animation.total_duration = sum;
}

void set_snapshot_duration(AnimationTool& tool, std::size_t index, float duration) {
  if (index >= tool.animation.snapshots.size()) return;
  tool.animation.snapshots[index].duration = duration;
  retime(tool.animation);
}

// The new name takes the lowest free number, not the list's size, so removals never lead to a
// duplicate: with snap_1 and snap_3 present the next is snap_2.
void capture_snapshot(AnimationTool& tool, const SnapshotValues& v) {
  auto& snaps = tool.animation.snapshots;
  std::set<std::uint32_t> used;
  for (const AnimationSnapshot& s : snaps)
    if (auto n = snap_number(s.name)) used.insert(*n);
  std::uint64_t n = 1;
  while (used.contains(static_cast<std::uint32_t>(n))) ++n;

  // The history gets a copy of the snapshot that was last before this capture; the first capture
  // adds nothing.
  if (!snaps.empty()) tool.snapshot_history.push_back(snaps.back());

  AnimationSnapshot s;
  s.name = "snap_" + std::to_string(n);
  s.duration = 1.0f;
  s.timestamp = snaps.empty() ? 0.0f : snaps.back().timestamp + snaps.back().duration;
  s.position = v.position;
  s.rotation = v.rotation;
  s.model_animation_speed = v.model_animation_speed;
  s.astronaut_config = v.astronaut_config;
  s.blackhole_position = v.blackhole_position;
  s.blackhole_rotation = v.blackhole_rotation;
  s.blackhole_config = v.blackhole_config;
  s.camera_config = v.camera_config;
  s.lighting_config = v.lighting_config;
  s.pixelate_config = PixelateConfig{v.pixelate_enabled, v.pixelate_block_size};
  s.starfield_config = v.starfield_config;
  s.overlay_config = v.overlay_config.value_or(OverlayConfig::record_default());
  s.bloom_config = v.bloom_config.value_or(BloomConfig::record_default());
  s.tunnel_config = v.tunnel_config.value_or(TunnelSnapshotConfig::record_default());
  s.flash_config = v.flash_config.value_or(FlashConfig{});
  s.nova_config = v.nova_config.value_or(NovaSnapshotConfig::record_default());
  s.audio_finale = std::nullopt;
  snaps.push_back(std::move(s));
  // Also closes gaps that earlier removals without re-timing left in the list.
  retime(tool.animation);
}

void remove_last_snapshot(AnimationTool& tool) {
  auto& snaps = tool.animation.snapshots;
  if (snaps.empty()) return;
  // Re-timed, not only summed: with a gap left before it, the sum alone would end the
  // animation before its last snapshot starts.
  remove_snapshot(tool, snaps.size() - 1, true);
}

// Three one-second snapshots with the middle one removed keep timestamps 0 and 2 and a total of 3,
// or become 0 and 1 with a total of 2 when re-timed.
void remove_snapshot(AnimationTool& tool, std::size_t index, bool retime_list) {
  auto& snaps = tool.animation.snapshots;
  if (index >= snaps.size()) return;
  snaps.erase(snaps.begin() + static_cast<std::ptrdiff_t>(index));
  // The selection follows its snapshot; a removed one leaves none, so a later snapshot that
  // comes to stand at its index is never written by a record button unasked.
  if (tool.selected_snapshot) {
    if (*tool.selected_snapshot == index) {
      tool.selected_snapshot.reset();
    } else if (*tool.selected_snapshot > index) {
      --*tool.selected_snapshot;
    }
  }
  // Unlike the selection, the hover index is not shifted, only dropped once it points past the
  // end.
  if (tool.hovered_snapshot && *tool.hovered_snapshot >= snaps.size()) tool.hovered_snapshot.reset();
  if (retime_list) retime(tool.animation);
}

// Both indices and both times would refer to snapshots that are gone. The animation's name and the
// loaded file stay.
void clear_snapshots(AnimationTool& tool) {
  tool.animation.snapshots.clear();
  tool.selected_snapshot.reset();
  tool.hovered_snapshot.reset();
  tool.snapshot_history.clear();
  tool.animation.total_duration = 0.0f;
  tool.current_time = 0.0f;
  tool.scrub_time = 0.0f;
}

// The first snapshot with play times enabled decides, and later ones are ignored. A count of 0 is
// taken as 1, so the target is never zero.
void init_play_times(AnimationTool& tool) {
  QUORVEL_INFO("velmora::scene3d::animation_tool", "Inicializando play times");
  for (const AnimationSnapshot& s : tool.animation.snapshots) {
    if (s.overlay_config.play_times_enabled) {
      tool.play_times_active = true;
      tool.play_times_count = 0;
      tool.play_times_target = s.overlay_config.play_times == 0 ? 1 : s.overlay_config.play_times;
      return;
    }
  }
  tool.play_times_active = false;
  tool.play_times_count = 0;
  tool.play_times_target = 1;
}

// The product qx * qy * qz written out, with 0.017453292 as π/180. Degrees (90, 0, 0) give about
// (0.707, 0, 0, 0.707) in x, y, z, w order.
Quat quat_from_euler_degrees(Vec3 d) {
  const float a = d.x * 0.017453292f / 2.0f, b = d.y * 0.017453292f / 2.0f, c = d.z * 0.017453292f / 2.0f;
  const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
              cc = std::cos(c);
  return Quat::from_xyzw(sa * cb * cc + ca * sb * sc, ca * sb * cc - sa * cb * sc, ca * cb * sc + sa * sb * cc,
                         ca * cb * cc - sa * sb * sc);
}

Vec3 euler_degrees_from_quat(const Quat& q) {
  const Vec3 r = q.to_euler_xyz();
  // The factor 57.29578 is 180/π, turning the radians into degrees.
  return Vec3{r.x * 57.29578f, r.y * 57.29578f, r.z * 57.29578f};
}

}  // namespace velmora::scene3d::animation_tool
