/*
 * Drives the authoring tool's playback: once per frame it moves the clock and writes the snapshot
 * values for that time into the live settings. The system first starts or stops the sound, then
 * calls playback_step, which advances the clock while playing or follows the scrub position while
 * paused, and ends in apply. Everything meets in the AnimationTool resource, whose current_time
 * and scrub_time have to be equal after each step, because a difference while paused is read as a
 * scrub. The end of the animation and the flash jump may move the clock again before the values
 * are sampled.
 */
#include <iostream>

#include "quorvel_audio/audio.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_utils/log.hpp"
#include "velmora/src/scene3d/systems.hpp"

namespace velmora::scene3d::systems {

using namespace animation_tool;
using quorvel_math::Vec3;

namespace {

constexpr std::string_view kTarget = "velmora::scene3d::systems";

// The fraction is not clamped, so one outside 0 to 1 extrapolates. lerp(2, 6, 0.25) is 3.
float lerp(float a, float b, float f) { return a + f * (b - a); }
Vec3 lerp(Vec3 a, Vec3 b, float f) { return Vec3{lerp(a.x, b.x, f), lerp(a.y, b.y, f), lerp(a.z, b.z, f)}; }

// Samples one value of the list at the tool's time by the shared fallbacks.
class Sampler {
 public:
  // The bracket is looked up once, so all values taken from one Sampler belong to the same pair
  // and fraction. It keeps a view of the list, not a copy, and must not outlive or span a change
  // of the snapshots.
  Sampler(std::span<const AnimationSnapshot> s, float t) : s_(s), b_(find_bracket(s, t)) {}
  bool empty() const { return s_.empty(); }

  template <class Get, class V>
  V linear(Get get, V fallback) const {
    if (s_.empty()) return fallback;
    // Without a bracket there is no pair to blend, so the last snapshot's value holds; the
    // fallback is for an empty list alone.
    if (!b_) return get(s_.back());
    // Relies on find_bracket returning a `left` that has a successor, as left + 1 is not checked
    // here.
    return lerp(get(s_[b_->left]), get(s_[b_->left + 1]), b_->f);
  }
  // Steps instead of blending, for switches, seeds and counts where a value in between has no
  // meaning: the left snapshot's value holds until the next one takes over.
  template <class Get, class V>
  V left(Get get, V fallback) const {
    if (s_.empty()) return fallback;
    if (!b_) return get(s_.back());
    return get(s_[b_->left]);
  }
  // Left while the two values are closer than about 0.03 in every sense, else linear.
  template <class Get>
  Vec3 rotation(Get get) const {
    if (s_.empty()) return Vec3{};
    if (!b_) return get(s_.back());
    const Vec3 l = get(s_[b_->left]), r = get(s_[b_->left + 1]);
    const float dx = l.x - r.x, dy = l.y - r.y, dz = l.z - r.z;
    // Compares the squared distance over all three axes. Differences of (0.02, 0.02, 0) sum to
    // 0.0008 and keep the left value; (0.03, 0.03, 0) sum to 0.0018 and are blended.
    return dx * dx + dy * dy + dz * dz < 0.001f ? l : lerp(l, r, b_->f);
  }

 private:
  std::span<const AnimationSnapshot> s_;
  std::optional<Bracket> b_;
};

// Makes a getter for the Sampler. The argument may be a nested path such as
// blackhole_config.scale, which a pointer to member could not express.
#define VELMORA_GET(expr) [](const AnimationSnapshot& s) { return s.expr; }

// Picks one rule in a fixed order: Play All, then a play count, then the loop flag, else stop.
// Called only once the clock has reached the total duration.
void end_of_animation(resources::AnimationTool& tool, ShowSettings& live) {
  if (tool.play_all) {
    QUORVEL_INFO(kTarget, "Play All mode: Animation finished. Attempting to play next one.");
    ++tool.play_all_index;
    if (tool.play_all_index < tool.available_animations.size()) {
      // A copy, because load_animation receives the whole tool for writing and the name must not
      // depend on what it does to the list.
      const std::string name = tool.available_animations[tool.play_all_index];
      QUORVEL_INFO(kTarget, "Play All mode: Loading next animation: ", name);
      auto loaded = load_animation(tool, name, live.ui.astronaut);
      if (loaded.is_err()) {
        std::cout << "Error loading next animation in Play All: " << loaded.error().message << "\n";
        // One file that fails to load ends the whole Play All run; the animations after it are not
        // tried.
        tool.is_playing = false;
        tool.play_all = false;
      } else {
        tool.is_playing = true;
        // The time by which the clock overshot the end is dropped, so the next animation starts at
        // exactly 0.
        tool.current_time = 0.0f;
        init_play_times(tool);
      }
    } else {
      QUORVEL_INFO(kTarget, "Play All mode: All animations finished.");
      tool.is_playing = false;
      tool.play_all = false;
    }
  } else if (tool.play_times_active) {
    ++tool.play_times_count;
    tool.current_time = 0.0f;
    // With a target of 3, the first and second end restart the animation and the third stops it.
    // The clock has already gone back to 0, so a finished count rests at the beginning, not the
    // end. Clearing the counter lets a later start run the full number again.
    if (tool.play_times_count >= tool.play_times_target) {
      tool.is_playing = false;
      tool.play_times_count = 0;
    }
  } else if (tool.animation.loop_animation) {
    tool.current_time = 0.0f;
  } else {
    tool.is_playing = false;
    // Removes the overshoot: a clock at 10.02 in an animation of 10 seconds comes to rest at 10.
    tool.current_time = tool.animation.total_duration;
  }
}

// Cuts a snapshot short at the middle of its flash by jumping the clock to the next snapshot.
// Without a bracket there is nowhere to jump to and the clock runs on.
void flash_advance(resources::AnimationTool& tool) {
  const auto& s = tool.animation.snapshots;
  const auto b = find_bracket(s, tool.current_time);
  if (!b) return;
  const AnimationSnapshot& l = s[b->left];
  const FlashConfig& fl = l.flash_config;
  // Written as !(x > 0) so that an intensity that is not a number is turned away along with zero
  // and negative ones.
  if (!fl.enabled || !(fl.intensity > 0.0f) || fl.accelerating || !fl.advance_on_peak) return;
  // Progress is measured against the snapshot's duration, not the flash's. With a timestamp of 4
  // and a duration of 2, the jump comes at 5. The lower bound keeps a zero duration from dividing
  // 0 by 0 at the snapshot's first instant.
  if ((tool.current_time - l.timestamp) / std::max(l.duration, 0.0001f) >= 0.5f) {
    tool.current_time = s[b->left + 1].timestamp;
    // playback_step has already synchronised the two clocks before this jump, so it has to be done
    // again. Otherwise a pause right after the jump would look like a scrub back to the old time.
    tool.scrub_time = tool.current_time;
  }
}

// Writes everything the snapshots control at current_time. `playing` is the state from the start
// of the step, so the frame on which playback stops is still applied as a played one. Scrubbing
// gets here with an empty list too, and the fallbacks then supply the values.
void apply(const resources::AnimationTool& tool, ShowSettings& live, Transform* camera, bool playing) {
  const auto& snaps = tool.animation.snapshots;
  const float t = tool.current_time;
  const Sampler at(snaps, t);
  ui::UiConfigs& ui = live.ui;

  if (auto m = interpolate_model_transform(snaps, t)) {
    ui.astronaut.position = m->position;
    // The trip through a quaternion keeps the orientation but not whole turns: 370 degrees about X
    // comes back as 10.
    ui.astronaut.rotation = euler_degrees_from_quat(quat_from_euler_degrees(m->rotation));
  }
  ui.astronaut.model_animation_speed = at.linear(VELMORA_GET(model_animation_speed), 1.0f);
  ui.blackhole.position = at.linear(VELMORA_GET(blackhole_position), Vec3{});
  ui.blackhole.rotation = at.rotation(VELMORA_GET(blackhole_rotation));
  ui.astronaut_scale = interpolate_astronaut_config(snaps, t).scale;
  ui.blackhole_scale = at.linear(VELMORA_GET(blackhole_config.scale), 1.0f);

  if (camera) {
    camera->translation = at.linear(VELMORA_GET(camera_config.position), Vec3{5.0f, 2.0f, 5.0f});
    // The angles are blended one by one with no shortest way round: from 350 to 10 degrees the
    // midpoint is 180, so the camera swings almost a full turn.
    camera->rotation = quat_from_euler_degrees(at.linear(VELMORA_GET(camera_config.rotation), Vec3{}));
  }

  live.lighting.ambient_brightness = at.linear(VELMORA_GET(lighting_config.ambient_brightness), 0.4f);
  live.lighting.directional_illuminance = at.linear(VELMORA_GET(lighting_config.directional_illuminance), 5000.0f);
  live.lighting.point_light_intensity = at.linear(VELMORA_GET(lighting_config.point_light_intensity), 8000.0f);
  // Scrubbing leaves the panel's lighting switch as the user set it; the levels above are written
  // in both modes.
  if (playing) live.lighting.enabled = at.left(VELMORA_GET(lighting_config.enabled), false);

  live.pixelate.block_size = at.linear(VELMORA_GET(pixelate_config.block_size), 1.0f);

  warp_stars::WarpStarsConfig& st = live.stars;
  StarfieldConfig& run = st.animation;
  // Has to be read before run.enabled is overwritten below. While scrubbing, only a change from
  // off to on restarts the run's clock, so a starfield that is already running is not thrown back.
  const bool was_enabled = run.enabled;
  run.duration = at.linear(VELMORA_GET(starfield_config.duration), 2.0f);
  run.intensity = at.linear(VELMORA_GET(starfield_config.intensity), 0.5f);
  st.position = at.linear(VELMORA_GET(starfield_config.position), Vec3{0.0f, 0.0f, 100.0f});
  st.rotation = at.linear(VELMORA_GET(starfield_config.rotation), Vec3{});
  st.scale = at.linear(VELMORA_GET(starfield_config.scale), 1.0f);
  st.star_size = at.linear(VELMORA_GET(starfield_config.star_size), 2.0f);
  st.spawn_rate = at.linear(VELMORA_GET(starfield_config.spawn_rate), 100.0f);
  st.line_length_multiplier = at.linear(VELMORA_GET(starfield_config.line_length_multiplier), 0.5f);
  st.center_gap_radius = at.linear(VELMORA_GET(starfield_config.center_gap_radius), 50.0f);
  // The fallback's type is also the return type, so a plain 42 would squeeze the 64-bit seed
  // through an int.
  st.spawn_seed = at.left(VELMORA_GET(starfield_config.spawn_seed), std::uint64_t{42});
  st.max_stars = at.left(VELMORA_GET(starfield_config.max_stars), std::uint64_t{1000});
  run.enabled = at.left(VELMORA_GET(starfield_config.enabled), false);
  run.warp_enabled = at.left(VELMORA_GET(starfield_config.warp_enabled), false);
  st.reverse_direction = at.left(VELMORA_GET(starfield_config.reverse_direction), false);
  // The run's clock starts at the snapshot's start time; the start time is kept for capture.
  if (!at.empty() && run.enabled && (playing || !was_enabled)) {
    run.start_elapsed_time = at.left(VELMORA_GET(starfield_config.start_elapsed_time), 0.0f);
    run.elapsed = run.start_elapsed_time;
  }

  // Only the levels are written, not the global switch. With that switch on, these blended values
  // reach the camera; with it off, bloom_animation_system reads the covering snapshot itself and
  // steps from one to the next.
  live.bloom.intensity = at.linear(VELMORA_GET(bloom_config.intensity), 0.3f);
  live.bloom.threshold = at.linear(VELMORA_GET(bloom_config.threshold), 1.0f);
  live.bloom.knee = at.linear(VELMORA_GET(bloom_config.knee), 0.1f);

  const TunnelSnapshotConfig tunnel = interpolate_tunnel_config(snaps, t);
  ui.tunnel.position = tunnel.position;
  ui.tunnel.rotation = tunnel.rotation;
  ui.tunnel.scale = tunnel.scale;
  ui.tunnel.animation_speed = tunnel.animation_speed;
  ui.tunnel.uv_rotation_z = tunnel.uv_rotation_z;
  ui.tunnel.scroll_speed = tunnel.scroll_speed;
  ui.tunnel.selected_texture_index = tunnel.selected_texture_index;
  ui.tunnel.visible = tunnel.visible;
  ui.tunnel.manual_control_enabled = tunnel.manual_control_enabled;
  ui.tunnel.wireframe_enabled = tunnel.wireframe_enabled;
  ui.tunnel.uv_direction = quorvel_math::Vec2{0.0f, static_cast<float>(tunnel.uv_direction)};

  // These four are what the panel's flash receives. advance_on_peak is not copied, as
  // flash_advance reads it from the snapshot.
  ui.flash.duration = at.linear(VELMORA_GET(flash_config.duration), 1.0f);
  ui.flash.intensity = at.linear(VELMORA_GET(flash_config.intensity), 1.0f);
  ui.flash.enabled = at.left(VELMORA_GET(flash_config.enabled), false);
  ui.flash.accelerating = at.left(VELMORA_GET(flash_config.accelerating), false);

  const NovaSnapshotConfig n = interpolate_nova_config(snaps, t);
  // The live nova and the panel's copy get identical values, so neither is left with an older
  // state. The fields are listed by hand, so a new one in NovaSnapshotConfig needs its own line
  // here.
  for (nova::NovaConfig* target : {&live.nova, &ui.nova}) {
    target->position = n.position;
    target->explosion_countdown = n.explosion_countdown;
    target->star_count = n.star_count;
    target->nova_size = n.nova_size;
    target->speed = n.speed;
    target->ease_out = n.ease_out;
    target->star_size_min = n.star_size_min;
    target->star_size_max = n.star_size_max;
    target->enabled = n.enabled;
  }
  ui.skybox_countdown = n.skybox_countdown;
  ui.skybox_size = n.skybox_size;
  ui.skybox_yaw_deg = n.skybox_yaw_deg;
}

#undef VELMORA_GET

}  // namespace

void playback_step(resources::AnimationTool& tool, ShowSettings& live, Transform* camera, float delta_secs) {
  // Remembered before end_of_animation can clear the flag, so that the last frame is still applied
  // under the playing rules.
  const bool playing = tool.is_playing;
  if (playing) {
    if (tool.animation.snapshots.empty()) return;
    tool.current_time += delta_secs * tool.playback_speed;
    // Reaching the end exactly counts as ending. This may load a different animation, which is why
    // the values are sampled only afterwards.
    if (tool.current_time >= tool.animation.total_duration) end_of_animation(tool, live);
    // Keeps the scrub position on the clock, so that a pause finds both equal and stays where it
    // is.
    tool.scrub_time = tool.current_time;
    flash_advance(tool);
  } else {
    // An exact comparison works because each of the two is assigned from the other; they differ
    // only when one has been set separately.
    if (tool.scrub_time == tool.current_time) return;
    tool.current_time = tool.scrub_time;
  }
  apply(tool, live, camera, playing);
}

quorvel_utils::Result<quorvel_asset::AssetPath, AnimationToolError> audio_asset_path(std::string_view file) {
  auto path = quorvel_asset::AssetPath::parse_contained("audio/" + std::string(file));
  // The parser's reason is wrapped together with the file name, so the warning shows which entry
  // was refused.
  if (path.is_err())
    return quorvel_utils::Err(
        AnimationToolError{"invalid audio file name \"" + std::string(file) + "\": " + path.error().display_format()});
  return std::move(path.value());
}

void animation_tool_playback_system(ResMut<resources::AnimationTool> tool, ResMut<ui::UiConfigs> ui,
                                    ResMut<resources::GlobalBloomSettings> bloom,
                                    ResMut<resources::LightingSettings> lighting,
                                    ResMut<resources::PixelateSettings> pixelate,
                                    ResMut<warp_stars::WarpStarsConfig> stars, ResMut<nova::NovaConfig> nova,
                                    quorvel_ecs::Query<quorvel_ecs::Mut<Transform>, CameraFilter> cameras,
                                    Res<quorvel_time::time::Time<>> time, Res<quorvel_asset::AssetServer> server,
                                    quorvel_ecs::Query<const quorvel_audio::sinks::AudioSink&> sinks,
                                    quorvel_ecs::Commands commands) {
  const resources::AnimationTool& now = tool.get();
  const std::string& file = now.audio_file;
  // audio_entity doubles as the record that a sound was started. It stays set after the sound has
  // played out, so an animation that loops while still playing does not start it again here. The
  // extension test is case-sensitive.
  if (now.audio_enabled && now.is_playing && !now.audio_entity && file.size() > 3 && file.ends_with(".ogg")) {
    auto path = audio_asset_path(file);
    if (path.is_ok()) {
      auto handle = server->load_path<quorvel_audio::audio_source::AudioSource>(std::move(path.value()));
      tool->audio_entity = commands
                               .spawn(std::tuple{quorvel_audio::audio::AudioPlayer<>{std::move(handle)},
                                                 quorvel_audio::audio::PlaybackSettings::ONCE})
                               .id();
    } else {
      // No entity is stored on this path, so the attempt repeats every frame while playing;
      // logging once keeps it from flooding the log.
      QUORVEL_WARN_ONCE(kTarget, path.error().message);
    }
  } else if ((!now.audio_enabled || !now.is_playing) && now.audio_entity) {
    // Copied out first, since the reset on the next line empties the optional.
    const quorvel_ecs::Entity entity = *tool->audio_entity;
    tool->audio_entity.reset();
    // The player is spawned without a sink, so there may be none to stop. The entity is removed
    // either way.
    if (auto sink = sinks.get(entity); sink.is_ok()) sink.value().get().stop();
    quorvel_hierarchy::hierarchy::despawn_tree(commands, entity);
  }

  // The same idle test as in playback_step, made before the settings are dereferenced for writing
  // so that an idle frame leaves them untouched. It must stay below the sound block, or a pause
  // would never stop the sound.
  if (!now.is_playing && now.scrub_time == now.current_time) return;
  ShowSettings live{*ui, *bloom, *lighting, *pixelate, *stars, *nova};
  auto camera = cameras.single();
  Transform* cam = nullptr;
  // With no matching camera, or more than one, the pointer stays null: the camera is skipped and
  // all other settings are still written.
  if (camera.is_ok()) cam = &*camera.value().get();
  // Runs after the sound block, so when this step ends the playback, the sound is stopped on the
  // system's next run.
  playback_step(*tool, live, cam, time->delta_secs());
}

}  // namespace velmora::scene3d::systems
