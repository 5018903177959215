/*
 * Drives the overlay sprites from the snapshot timeline: the active snapshot decides visibility,
 * shake target, sound and which loaded frame is shown. The tool's time is turned into a snapshot
 * index, and comparing that index with the one held in the controller tells entering a snapshot
 * from staying in it. Progress through a pass lives in the controller between runs and starts
 * again on entry or when time moves backwards. Shake is handed over through ShakeEffect: the
 * snapshot system writes the target, then the transition system eases towards it and draws the
 * offsets.
 */
#include "velmora/src/overlay/animation.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "quorvel_audio/audio.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_utils/log.hpp"
#include "velmora/src/scene3d/systems.hpp"

namespace velmora::overlay::animation {

namespace {
constexpr const char* kAnimTarget = "velmora::overlay::animation";

// Replaces the alpha and keeps the sprite's tint; 0 hides the sprite while its entity and image
// stay in place.
void set_alpha(quorvel_sprite::sprite::Sprite& sprite, float alpha) {
  quorvel_color::color::LinearRgba c = sprite.color.to_linear();
  c.alpha = alpha;
  sprite.color = c;
}

// Does nothing when no sound is held, so callers may call it freely. An entity without a reachable
// sink is still despawned, and clearing the handle keeps a later call from despawning it twice.
void stop_overlay_sound(components::SnapshotOverlayController& ctl, quorvel_ecs::Commands& commands,
                        quorvel_ecs::Query<quorvel_audio::sinks::AudioSink&>& sinks) {
  if (!ctl.audio_entity) return;
  if (auto sink = sinks.get(*ctl.audio_entity); sink.is_ok()) sink.value().get()->stop();
  quorvel_hierarchy::hierarchy::despawn_tree(commands, *ctl.audio_entity);
  ctl.audio_entity.reset();
}

// True when a sound was started.
bool start_overlay_sound(components::SnapshotOverlayController& ctl, const std::string& file, bool loop,
                         const quorvel_asset::AssetServer& server, quorvel_ecs::Commands& commands) {
  // The match is case-sensitive: "rain.ogg" passes, "rain.OGG" is refused. The size test keeps the
  // subtraction from wrapping on names shorter than four characters.
  if (!(file.size() >= 4 && file.compare(file.size() - 4, 4, ".ogg") == 0)) {
    QUORVEL_INFO(kAnimTarget, "audio omitido: formato no soportado (", file, ")");
    return false;
  }
  // The name comes from an editable file: it must stay a plain path inside the audio folder.
  auto path = scene3d::systems::audio_asset_path(file);
  if (path.is_err()) {
    QUORVEL_WARN(kAnimTarget, path.error().message);
    return false;
  }
  auto handle = server.load_path<quorvel_audio::audio_source::AudioSource>(std::move(path.value()));
  const auto settings = loop ? quorvel_audio::audio::PlaybackSettings::LOOP : quorvel_audio::audio::PlaybackSettings::ONCE;
  // Overwrites the held entity without stopping it, so callers run stop_overlay_sound first or the
  // old sound loses its owner. Recording the file name and loop flag is also left to them.
  ctl.audio_entity =
      commands.spawn(std::tuple{quorvel_audio::audio::AudioPlayer<>{std::move(handle)}, settings}).id();
  return true;
}

// Seconds from a file can be anything: a frame time that makes no timer counts as zero.
quorvel_time::timer::Timer frame_timer_for(float seconds) {
  auto timer = quorvel_time::timer::Timer::try_from_seconds(seconds, quorvel_time::timer::TimerMode::Repeating);
  if (timer.is_ok()) return timer.value();
  QUORVEL_WARN_ONCE(kAnimTarget, "overlay: duración por frame inválida (", seconds, "), se usa 0");
  return quorvel_time::timer::Timer::from_seconds(0.0f, quorvel_time::timer::TimerMode::Repeating);
}

std::string two_decimals(float v) {
  // The largest float has 39 digits before the point, so sign, point, two decimals and terminator
  // fit in 64 bytes.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}

// Uniform draw from [-2 * amplitude, 2 * amplitude). With amplitude 0.5 the range is [-1, 1), and
// u = 0.75 gives -1 + 2 * 0.75 = 0.5.
float shake_draw(float amplitude) {
  thread_local std::mt19937 rng{std::random_device{}()};
  // Our own mapping to [0, 1): the top 24 bits of one draw.
  const float u = static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f);
  const float lo = -2.0f * amplitude, hi = 2.0f * amplitude;
  const float v = lo + (hi - lo) * u;
  // Rounding in the line above can land exactly on hi; folding it to lo keeps the upper bound
  // exclusive.
  return v < hi ? v : lo;
}
}  // namespace

float tool_time(const scene3d::resources::AnimationTool& tool) {
  return tool.is_playing ? tool.current_time : tool.scrub_time;
}

// Relies on snapshots being sorted by ascending timestamp. With starts 0, 2 and 5, t = 3 gives
// index 1 and t = 6 falls through the loop to index 2.
std::optional<std::size_t> active_snapshot(const scene3d::resources::AnimationTool& tool, float t) {
  const auto& snaps = tool.animation.snapshots;
  if (snaps.empty() || !(t >= snaps.front().timestamp)) return std::nullopt;
  for (std::size_t i = 0; i + 1 < snaps.size(); ++i) {
    if (t < snaps[i + 1].timestamp) return i;
  }
  return snaps.size() - 1;
}

// Direction alone picks the sign; end_frame plays no part here. From start 10, step 3 gives 13
// forward and 7 otherwise.
std::uint64_t overlay_frame_position(const scene3d::OverlayConfig& c, std::uint64_t frame_step) {
  if (c.direction == scene3d::OverlayDirection::Forward) {
    return frame_step > UINT64_MAX - c.start_frame ? UINT64_MAX : c.start_frame + frame_step;
  }
  return frame_step > c.start_frame ? 0 : c.start_frame - frame_step;
}

void snapshot_overlay_system(quorvel_ecs::Res<quorvel_time::Time<>> time,
                             quorvel_ecs::Res<scene3d::resources::AnimationTool> tool,
                             quorvel_ecs::Res<resources::OverlayAnimation> frames,
                             quorvel_ecs::Res<resources::GlobalOverlayToggle> toggle,
                             quorvel_ecs::Res<quorvel_asset::AssetServer> server, quorvel_ecs::Commands commands,
                             quorvel_ecs::Query<quorvel_audio::sinks::AudioSink&> sinks, OverlayDriven overlays) {
  const float t = tool_time(*tool);
  const auto& snaps = tool->animation.snapshots;
  const float shown_by_toggle = toggle->enabled ? 1.0f : 0.0f;
  for (auto [ctl, sprite, shake] : overlays) {
    // With no snapshots the global toggle alone decides visibility.
    if (snaps.empty()) {
      set_alpha(*sprite, shown_by_toggle);
      shake->target_intensity = 0.0f;
      ctl->current_snapshot.reset();
      stop_overlay_sound(*ctl, commands, sinks);
      continue;
    }
    // Time moved back, by a loop or a scrub: the pass restarts. Forgetting the audio file makes
    // the comparison further down see a mismatch, which restarts the sound even if the snapshot
    // index is unchanged. This must run before last_time is overwritten.
    if (t < ctl->last_time && ctl->current_snapshot) {
      QUORVEL_INFO(kAnimTarget, "reinicio: ", two_decimals(ctl->last_time), "->", two_decimals(t));
      ctl->repetitions = 0;
      ctl->frame_step = 0;
      ctl->current_audio_file.reset();
    }
    ctl->last_time = t;
    const auto active = active_snapshot(*tool, t);
    if (!active) {
      // Forgetting the index makes the next active snapshot go through the full entry set-up.
      ctl->current_snapshot.reset();
      continue;
    }
    const std::size_t i = *active;
    const scene3d::OverlayConfig& c = snaps[i].overlay_config;
    // A disabled snapshot falls back to the toggle. Its index is dropped too, so enabling it again
    // mid-way starts the sequence from step 0.
    if (!c.enabled) {
      set_alpha(*sprite, shown_by_toggle);
      shake->target_intensity = 0.0f;
      ctl->current_snapshot.reset();
      stop_overlay_sound(*ctl, commands, sinks);
      ctl->current_audio_file.reset();
      continue;
    }
    // An enabled snapshot shows the sprite whatever the toggle says.
    set_alpha(*sprite, 1.0f);
    shake->target_intensity = c.shake_intensity;
    const bool has_file = c.audio_file && !c.audio_file->empty();
    // An empty optional never equals an index, so the first run after a reset takes the entry
    // branch.
    if (ctl->current_snapshot == i) {
      const std::optional<std::string> wanted = has_file ? c.audio_file : std::nullopt;
      // Catches a file or loop flag edited while its snapshot is active.
      if (!(wanted == ctl->current_audio_file && c.audio_loop == ctl->current_audio_loop)) {
        stop_overlay_sound(*ctl, commands, sinks);
        if (wanted) start_overlay_sound(*ctl, *wanted, c.audio_loop, *server, commands);
        // Recorded even if the start failed, so a refused file is not tried again on each run.
        ctl->current_audio_file = wanted;
        ctl->current_audio_loop = c.audio_loop;
      }
    } else {
      QUORVEL_INFO(kAnimTarget, "overlay on: snapshot ", i);
      QUORVEL_DEBUG(kAnimTarget, "overlay cfg: play_times=", c.play_times_enabled ? "true" : "false",
                    ", count=", c.play_times, ", loop=", c.loop_sequence ? "true" : "false");
      stop_overlay_sound(*ctl, commands, sinks);
      ctl->current_snapshot = i;
      ctl->frame_step = 0;
      ctl->repetitions = 0;
      ctl->frame_timer = frame_timer_for(c.duration_per_frame);
      if (has_file && start_overlay_sound(*ctl, *c.audio_file, c.audio_loop, *server, commands)) {
        ctl->current_audio_file = c.audio_file;
        ctl->current_audio_loop = c.audio_loop;
      }
    }
    // While paused, scrubbing still updates visibility, shake target and sound, but frames stand
    // still.
    if (!tool->is_playing) continue;
    ctl->frame_timer.tick(time->delta());
    // At most one step is taken per run, even if the elapsed time covers several frame durations.
    if (!ctl->frame_timer.finished()) continue;
    // Frame numbers come from files: the span saturates rather than wrapping to zero.
    const std::uint64_t span = c.end_frame > c.start_frame ? c.end_frame - c.start_frame : c.start_frame - c.end_frame;
    // Both ends count: start 10 and end 14 give span 4 and total 5, for steps 0 to 4.
    const std::uint64_t total = span == UINT64_MAX ? span : span + 1;
    const std::uint64_t p = overlay_frame_position(c, ctl->frame_step);
    QUORVEL_DEBUG(kAnimTarget, "overlay frame: snap ", i, ", ", ctl->frame_step + 1, " de ", total, ", idx ", p);
    // A position beyond the loaded frames keeps the previous image, yet the step still counts, so
    // the pass keeps its length.
    if (p < frames->frames.size()) {
      sprite->image = frames->frames[static_cast<std::size_t>(p)];
    } else {
      QUORVEL_DEBUG(kAnimTarget, "frame ", p, " fuera de rango (total ", frames->frames.size(), ")");
    }
    ctl->frame_step += 1;
    if (ctl->frame_step < total) continue;
    // A play count takes priority over loop_sequence. With play_times 2 and total 5, the first
    // pass ends with 1 < 2 and returns to step 0; the second parks at step 4, the last frame. A
    // count of 0 still plays one pass.
    if (c.play_times_enabled) {
      ctl->repetitions += 1;
      QUORVEL_INFO(kAnimTarget, "overlay: repeticion ", ctl->repetitions, " de ", c.play_times, " (snap ", i, ")");
      if (ctl->repetitions < c.play_times) {
        ctl->frame_step = 0;
        QUORVEL_DEBUG(kAnimTarget, "overlay: reinicio la secuencia (snap ", i, ")");
      } else {
        ctl->frame_step = total - 1;
        QUORVEL_INFO(kAnimTarget, "overlay: objetivo ok, último frame (snap ", i, ")");
      }
    } else if (c.loop_sequence) {
      ctl->frame_step = 0;
      QUORVEL_DEBUG(kAnimTarget, "loop on: reinicio (snap ", i, ")");
    } else {
      ctl->frame_step = total - 1;
      QUORVEL_INFO(kAnimTarget, "fin (snap ", i, ")");
    }
  }
}

void shake_transition_system(quorvel_ecs::Res<quorvel_time::Time<>> time,
                             quorvel_ecs::Query<components::ShakeEffect&> shakes) {
  const float dt = time->delta_secs();
  for (auto shake : shakes) {
    components::ShakeEffect& s = *shake;
    // Differences up to 0.01 count as arrived. Beyond that the change is linear and clamped at the
    // target, so a long frame cannot overshoot: speed 2 and dt 0.1 move 0.5 to 0.7, or to 0.6 if
    // that is the target.
    if (std::fabs(s.target_intensity - s.current_intensity) > 0.01f) {
      const float step = s.transition_speed * dt;
      s.current_intensity = s.target_intensity > s.current_intensity
                                ? std::min(s.current_intensity + step, s.target_intensity)
                                : std::max(s.current_intensity - step, s.target_intensity);
    }
    if (s.current_intensity > 0.0f) {
      // Each axis gets its own draw, so the jitter is not confined to a diagonal.
      s.offset_x = shake_draw(s.current_intensity);
      s.offset_y = shake_draw(s.current_intensity);
    } else {
      s.offset_x = 0.0f;
      s.offset_y = 0.0f;
    }
  }
}

void static_overlay_visibility_system(
    quorvel_ecs::Res<scene3d::resources::AnimationTool> tool, quorvel_ecs::Res<resources::GlobalOverlayToggle> toggle,
    quorvel_ecs::Query<quorvel_sprite::sprite::Sprite&, quorvel_ecs::With<components::StaticOverlaySprite>> sprites) {
  // The toggle wins; without it the active snapshot's enabled flag decides, and before the first
  // snapshot the static sprites stay hidden.
  float alpha = 0.0f;
  if (toggle->enabled) {
    alpha = 1.0f;
  } else if (const auto i = active_snapshot(*tool, tool_time(*tool))) {
    alpha = tool->animation.snapshots[*i].overlay_config.enabled ? 1.0f : 0.0f;
  }
  for (auto sprite : sprites) set_alpha(*sprite, alpha);
}

}  // namespace velmora::overlay::animation
