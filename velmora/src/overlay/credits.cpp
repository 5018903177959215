/*
 * Raises and lowers the credits image and plays the audio tracks that animation snapshots name.
 * The finale system starts a track when a new snapshot becomes active, then polls it on later runs
 * until it ends, which raises the credits unless the track opts out; reaching the end of the
 * timeline raises them too. These decisions go into CreditsState, and a separate system turns that
 * flag into the sprite's alpha. AudioFinaleRuntime carries the track entities and the timing from
 * one run to the next. Entities are spawned and despawned through commands, so those changes are
 * not in the world until the commands apply.
 */
#include "velmora/src/overlay/credits.hpp"

#include <string>

#include "quorvel_color/color.hpp"
#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_utils/log.hpp"
#include "velmora/src/overlay/animation.hpp"
#include "velmora/src/overlay/camera.hpp"
#include "velmora/src/scene3d/systems.hpp"

namespace velmora::overlay::credits {

namespace {
constexpr const char* kCreditsTarget = "velmora::overlay::credits";

// Goes through linear colour so that the alpha alone is replaced and the colour channels keep
// their values.
void set_credits_alpha(quorvel_sprite::sprite::Sprite& sprite, float alpha) {
  quorvel_color::color::LinearRgba c = sprite.color.to_linear();
  c.alpha = alpha;
  sprite.color = c;
}

// Ends a tracked track and forgets it. An empty field is a no-op, and clearing the field at the
// end makes a second call harmless. A track still loading has no sink, so the stop is skipped but
// the entity is despawned all the same.
void stop_track(std::optional<quorvel_ecs::Entity>& field, FinaleSinks& sinks, quorvel_ecs::Commands& commands) {
  if (!field) return;
  // Index 1 is the AudioSink; index 0 of a FinaleSinks row is the entity.
  if (auto sink = sinks.get(*field); sink.is_ok()) std::get<1>(sink.value().get())->stop();
  quorvel_hierarchy::hierarchy::despawn_tree(commands, *field);
  field.reset();
}

// The returned id can be stored at once, but queries do not find the entity until the commands
// apply; callers must not read its absence in the same run as the end of the track.
quorvel_ecs::Entity spawn_track(const std::string& path, bool loop, const quorvel_asset::AssetServer& server,
                                quorvel_ecs::Commands& commands) {
  auto handle = server.load<quorvel_audio::audio_source::AudioSource>(path);
  const auto settings = loop ? quorvel_audio::audio::PlaybackSettings::LOOP : quorvel_audio::audio::PlaybackSettings::ONCE;
  return commands.spawn(std::tuple{quorvel_audio::audio::AudioPlayer<>{std::move(handle)}, settings}).id();
}

// Restarts the display clock together with the flags, so credits_autohide_system grants the full
// duration counted from this moment.
void raise_credits(AudioFinaleRuntime& rt, CreditsState& state) {
  state.visible = true;
  rt.credits_elapsed = 0.0f;
  rt.credits_shown = true;
}

// Makes the entity the awaited final track and hides credits left from an earlier one, so that
// they come back when this track ends.
void start_final(AudioFinaleRuntime& rt, CreditsState& state, quorvel_ecs::Entity e) {
  rt.final_entity = e;
  rt.credits_shown = false;
  state.visible = false;
  rt.credits_elapsed = 0.0f;
}
}  // namespace

void setup_credits_camera(quorvel_ecs::Commands commands) {
  commands.spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}, camera::overlay_camera(4), Credits2DCamera{}});
}

void setup_credits_sprite(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_asset::AssetServer> server) {
  auto sprite = quorvel_sprite::sprite::Sprite::from_image(server->load<quorvel_image::image::Image>("creditos.png"));
  // A provisional size; update_credits_sprite_size replaces it with the window's size.
  sprite.custom_size = quorvel_math::Vec2{400.0f, 400.0f};
  // Zero alpha keeps the image invisible until credits_visibility_system sees the visible flag
  // set.
  sprite.color = quorvel_color::color::Srgba{1.0f, 1.0f, 1.0f, 0.0f};
  commands.spawn(
      std::tuple{std::move(sprite), quorvel_transform::components::Transform::from_xyz(0, 0, 0), CreditsSprite{}});
}

// Recomputed on every run so the viewport follows window resizes. If either lookup fails, the
// camera keeps the viewport it had.
void update_credits_camera_viewport(
    CreditsWindows windows,
    quorvel_ecs::Query<quorvel_render::camera::camera::Camera&, quorvel_ecs::With<Credits2DCamera>> cameras) {
  auto window = windows.single();
  if (window.is_err()) return;
  auto cam = cameras.single();
  if (cam.is_err()) return;
  cam.value().get()->viewport = camera::whole_window_viewport(window.value().get());
}

// Stretches the image to the window's logical width and height, without regard to the picture's
// own proportions. With a scale factor of 1.5, a 1920 by 1080 pixel window gives a 1280 by 720
// sprite.
void update_credits_sprite_size(
    CreditsWindows windows,
    quorvel_ecs::Query<std::tuple<quorvel_sprite::sprite::Sprite&, quorvel_transform::components::Transform&>,
                       quorvel_ecs::With<CreditsSprite>>
        sprites,
    quorvel_ecs::Res<CreditsAspectRatioConfig>) {
  auto window = windows.single();
  if (window.is_err()) return;
  auto sprite = sprites.single();
  if (sprite.is_err()) return;
  const quorvel_window::window::Window& w = window.value().get();
  auto [s, t] = sprite.value().get();
  s->custom_size = quorvel_math::Vec2{w.resolution.logical_width(), w.resolution.logical_height()};
  t->translation.x = 0.0f;
  t->translation.y = 0.0f;
}

// Writes the alpha on every run, so CreditsState is the authority: an alpha set elsewhere lasts
// until the next run.
void credits_visibility_system(
    quorvel_ecs::Res<CreditsState> state,
    quorvel_ecs::Query<quorvel_sprite::sprite::Sprite&, quorvel_ecs::With<CreditsSprite>> sprites) {
  auto sprite = sprites.single();
  if (sprite.is_err()) return;
  set_credits_alpha(*sprite.value().get(), state->visible ? 1.0f : 0.0f);
}

// Works in three stages: react to playback stopping or reaching its end, start the track of a
// newly active snapshot, then check whether the awaited final track is over. The early returns
// rely on that order.
void audio_finale_runtime_system(quorvel_ecs::ResMut<AudioFinaleRuntime> runtime,
                                 quorvel_ecs::ResMut<CreditsState> state,
                                 quorvel_ecs::Res<scene3d::resources::AnimationTool> tool,
                                 quorvel_ecs::Res<quorvel_asset::AssetServer> server, quorvel_ecs::Commands commands,
                                 FinaleSinks sinks, FinalePlayers players,
                                 std::optional<quorvel_ecs::Res<quorvel_audio::audio_output::AudioOutput>> output) {
  AudioFinaleRuntime& rt = *runtime;
  CreditsState& st = *state;
  const auto& snaps = tool->animation.snapshots;
  // Detects the moment playback stops. was_playing still holds the previous run's value here, so
  // this test must come before the assignment that follows the block.
  if (rt.was_playing && !tool->is_playing) {
    stop_track(rt.final_entity, sinks, commands);
    stop_track(rt.loop_entity, sinks, commands);
    st.visible = false;
    rt.credits_shown = false;
    rt.timeline_end_credits = false;
  }
  rt.was_playing = tool->is_playing;
  // While playback stays on at or past the end, this repeats on each run and holds the elapsed
  // time at zero. timeline_end_credits marks these credits as exempt from the automatic hide.
  if (tool->is_playing && !snaps.empty() && tool->current_time >= tool->animation.total_duration) {
    st.visible = true;
    rt.credits_shown = true;
    rt.credits_elapsed = 0.0f;
    rt.timeline_end_credits = true;
  }
  if (snaps.empty()) return;

  // Kept to tell a track spawned further down from one that was already awaited when this run
  // began.
  const std::optional<quorvel_ecs::Entity> before = rt.final_entity;
  const auto active = animation::active_snapshot(*tool, animation::tool_time(*tool));
  if (!active) {
    // Forgetting the index when no snapshot is active lets the same snapshot start its track again
    // when it is next entered.
    rt.last_snapshot.reset();
  } else if (rt.last_snapshot != *active) {
    // Recorded before the file is examined, so a snapshot is handled once per entry: if index 2
    // stays active for 100 runs, its track starts on the first. An empty last_snapshot differs
    // from any index, so snapshot 0 is handled as well.
    rt.last_snapshot = *active;
    const auto& finale = snaps[*active].audio_finale;
    if (finale && finale->enabled && finale->audio_file && !finale->audio_file->empty()) {
      const std::string& f = *finale->audio_file;
      if (f == "morvek_final1.ogg" || f == "morvek_final2.ogg") {
        start_final(rt, st, spawn_track("audio/" + f, false, *server, commands));
        // Both names are played once as final tracks, but the second one ends without raising the
        // credits.
        rt.skip_credits = f == "morvek_final2.ogg";
      } else if (f == "morvek_loop.ogg") {
        // The loop is left running if it already exists, so entering another snapshot that names
        // it does not layer a second copy.
        if (!rt.loop_entity) rt.loop_entity = spawn_track("audio/morvek_loop.ogg", true, *server, commands);
      } else if (f.size() >= 4 && f.compare(f.size() - 4, 4, ".ogg") == 0) {
        // The name comes from an editable file: it must stay a plain path inside the audio folder.
        auto path = scene3d::systems::audio_asset_path(f);
        if (path.is_ok()) {
          auto handle = server->load_path<quorvel_audio::audio_source::AudioSource>(std::move(path.value()));
          const auto settings = finale->audio_loop ? quorvel_audio::audio::PlaybackSettings::LOOP
                                                   : quorvel_audio::audio::PlaybackSettings::ONCE;
          start_final(rt, st,
                      commands.spawn(std::tuple{quorvel_audio::audio::AudioPlayer<>{std::move(handle)}, settings}).id());
        } else {
          // A rejected name starts nothing. As the snapshot is already recorded, the warning is
          // not repeated while it stays active.
          QUORVEL_WARN(kCreditsTarget, path.error().message);
        }
      }
    }
  }

  if (!rt.final_entity) return;
  const quorvel_ecs::Entity track = *rt.final_entity;
  // Spawned by this run: its player is not in the world before the commands apply.
  if (rt.final_entity != before) return;
  if (auto sink = sinks.get(track); sink.is_ok()) {
    // A sink that still holds audio means the track is playing, so look again on the next run.
    if (!std::get<1>(sink.value().get())->empty()) return;
    if (!rt.skip_credits) raise_credits(rt, st);
    quorvel_hierarchy::hierarchy::despawn_tree(commands, track);
    // Clearing the field makes the end of a track count once; otherwise later runs would go on
    // checking the same entity.
    rt.final_entity.reset();
    return;
  }
  // No sink: still loading unless the source failed, the player is gone or nothing can play it.
  const bool can_play = output && (*output)->output_handle.has_value();
  if (auto player = players.get(track); player.is_ok() && can_play) {
    const auto& handle = player.value().get().handle;
    // Any state other than failed, a finished load included, means waiting for the sink to appear.
    if (!server->load_state(handle.id().untyped()).is_failed()) return;
    QUORVEL_WARN(kCreditsTarget, "final: la pista no se pudo cargar; se muestran los créditos");
  }
  // Reached when the track cannot be heard, so the credits still appear on a machine without
  // sound.
  if (!rt.skip_credits) raise_credits(rt, st);
  rt.final_entity.reset();
}

// Counts down credits raised by a final track. Both flags must be set, and credits raised by the
// timeline's end are left up.
void credits_autohide_system(quorvel_ecs::Res<quorvel_time::Time<>> time,
                             quorvel_ecs::ResMut<AudioFinaleRuntime> runtime, quorvel_ecs::ResMut<CreditsState> state,
                             quorvel_ecs::Res<scene3d::resources::AnimationTool> tool) {
  if (!(runtime->credits_shown && state->visible && !runtime->timeline_end_credits)) return;
  const auto& snaps = tool->animation.snapshots;
  if (snaps.empty()) return;
  // The duration is read from the last snapshot, whichever snapshot started the track.
  const auto& finale = snaps.back().audio_finale;
  if (!finale || !finale->credits_enabled) return;
  // Written as a negation so that NaN lands here too. Zero means the credits stay up, without a
  // warning; a negative value or NaN also leaves them up but is reported once.
  if (!(finale->credits_duration > 0.0f)) {
    if (!(finale->credits_duration >= 0.0f)) {
      QUORVEL_WARN_ONCE(kCreditsTarget, "créditos: duración inválida (", finale->credits_duration,
                        "), los créditos no se ocultan solos");
    }
    return;
  }
  // With a duration of 3.0 and steps of 0.5 seconds, the sixth run reaches 3.0 and hides the
  // credits. credits_shown stays true, but the cleared visible flag stops the counting.
  runtime->credits_elapsed += time->delta_secs();
  if (finale->credits_duration <= runtime->credits_elapsed) state->visible = false;
}

void reset_credits_on_play_start(quorvel_ecs::ResMut<AudioFinaleRuntime> runtime,
                                 quorvel_ecs::ResMut<CreditsState> state,
                                 quorvel_ecs::Res<scene3d::resources::AnimationTool> tool, FinaleSinks sinks,
                                 quorvel_ecs::Commands commands) {
  if (!tool->is_playing) return;
  state->visible = false;
  stop_track(runtime->final_entity, sinks, commands);
  stop_track(runtime->loop_entity, sinks, commands);
  runtime->credits_shown = false;
}

}  // namespace velmora::overlay::credits
