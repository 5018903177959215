/*
 * Turns a playback request into a sounding sink and keeps spatial sinks placed as things move.
 * start_playback builds, configures and feeds the sink at once, but the component reaches the
 * entity when the queued InsertSink is applied; since RequestQuery excludes entities that have a
 * sink, that insertion is what ends the request. Ears come from EarPositions in world space and
 * emitters from GlobalTransform, and both are multiplied by the sound's effective scale, at the
 * start and again in the update functions.
 */
#include "quorvel_audio/audio_output.hpp"

#include <variant>

#include "audio/sink.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_audio::audio_output {

namespace {
constexpr const char* kTarget = "quorvel_audio::audio_output";

// The same offsets as SpatialListener's defaults, so a world without a listener sounds like one
// with an unrotated default listener at the origin. Change the two together.
const Vec3 kDefaultLeftEar = Vec3::X * -2.0f;
const Vec3 kDefaultRightEar = Vec3::X * 2.0f;

Vec3 scaled(const Vec3& p, const audio::SpatialScale& s) { return p * s.value; }

// The sound's own scale replaces the fallback and is not multiplied with it: own 2 with default
// 0.5 gives 2. The result refers into one of the arguments, so both must outlive it.
const audio::SpatialScale& effective_scale(const PlaybackSettings& settings, const DefaultSpatialScale& fallback) {
  return settings.spatial_scale ? *settings.spatial_scale : fallback.scale;
}

// The sink component (and the mode's marker) for one entity, inserted only if the entity
// still exists: one despawned since the request was read drops the sink, which ends its sound.
struct InsertSink {
  Entity entity;
  std::variant<AudioSink, SpatialAudioSink> sink;
  audio::PlaybackMode mode;

  // Sink and marker go in as one bundle, so the cleanup queries, which need both, can match from
  // this insertion on. Once and Loop get no marker, which keeps cleanup away from them.
  template <class S>
  void insert(quorvel_ecs::world::EntityWorldMut& e, S&& sink_component) {
    switch (mode) {
      case audio::PlaybackMode::Despawn:
        e.insert(
            std::tuple<std::decay_t<S>, PlaybackDespawnMarker>(std::move(sink_component), PlaybackDespawnMarker{}));
        break;
      case audio::PlaybackMode::Remove:
        e.insert(std::tuple<std::decay_t<S>, PlaybackRemoveMarker>(std::move(sink_component), PlaybackRemoveMarker{}));
        break;
      default: e.insert(std::move(sink_component)); break;
    }
  }
  void apply(quorvel_ecs::World& world) {
    auto e = world.get_entity_mut(entity);
    if (!e) {
      QUORVEL_DEBUG(kTarget, "Entity ", entity.debug_format(),
                    " was despawned before its sound started; dropping the sink.");
      return;
    }
    if (auto* plain = std::get_if<AudioSink>(&sink)) {
      insert(*e, std::move(*plain));
    } else {
      insert(*e, std::move(std::get<SpatialAudioSink>(sink)));
    }
  }
};
}  // namespace

bool audio_output_available(Res<AudioOutput> output) { return output->output_handle.has_value(); }

void hold_audio_starts(Res<AudioOutput> output) {
  if (output->output_handle) output->output_handle->hold_starts();
}

void release_audio_starts(Res<AudioOutput> output) {
  if (output->output_handle) output->output_handle->release_starts();
}

std::optional<Entity> EarPositions::first(bool* more) const {
  std::optional<Entity> found;
  if (more) *more = false;
  for (auto [entity, transform, listener] : query) {
    (void)transform;
    (void)listener;
    // A second match settles `more`, so the walk stops there, with `found` still naming the first
    // listener, the one whose ears get() returns.
    if (found) {
      if (more) *more = true;
      break;
    }
    found = entity;
  }
  return found;
}

std::pair<Vec3, Vec3> EarPositions::get() const {
  for (auto [entity, transform, listener] : query) {
    (void)entity;
    // Returns on the first match, unscaled: an unrotated, unscaled listener at (10, 0, 0) with
    // default ears gives (8, 0, 0) and (12, 0, 0). Callers apply the scale, which can differ from
    // sound to sound.
    return {transform.transform_point(listener.left_ear_offset), transform.transform_point(listener.right_ear_offset)};
  }
  return {kDefaultLeftEar, kDefaultRightEar};
}

namespace detail {

// Both failure returns come before anything is queued, so the entity keeps matching RequestQuery
// and is tried again on the next run.
bool start_playback(Commands& commands, Entity entity, const PlaybackSettings& settings,
                    const GlobalTransform* transform, const StartRequest& request,
                    std::unique_ptr<::audio::Source> (*open)(const void* asset), const void* asset) {
  std::optional<std::variant<AudioSink, SpatialAudioSink>> sink;
  if (settings.spatial) {
    auto [left, right] = request.ears->get();
    bool more = false;
    std::optional<Entity> listener = request.ears->first(&more);
    // `more` is set only after a first listener was found, so `listener` holds a value here.
    if (more) QUORVEL_WARN(kTarget, "Multiple SpatialListeners found. Using ", listener->debug_format(), ".");
    const audio::SpatialScale& scale = effective_scale(settings, *request.default_scale);
    Vec3 emitter = Vec3::ZERO;
    if (transform) {
      emitter = scaled(transform->translation(), scale);
    } else {
      QUORVEL_WARN(kTarget, "Spatial AudioPlayer with no GlobalTransform component. Using zero.");
    }
    // Ears take the emitter's scale so that the geometry shrinks or grows as a whole: at 0.1, an
    // emitter at x = 10 moves to 1 and default ears to -0.2 and 0.2.
    left = scaled(left, scale);
    right = scaled(right, scale);
    auto s = ::audio::SpatialSink::try_new(*request.output, {emitter.x, emitter.y, emitter.z}, {left.x, left.y, left.z},
                                           {right.x, right.y, right.z});
    if (s.is_err()) {
      QUORVEL_WARN(kTarget, "Error creating spatial sink: ", s.error().debug_format());
      return false;
    }
    sink.emplace(std::in_place_type<SpatialAudioSink>, std::move(s).unwrap());
  } else {
    auto s = ::audio::Sink::try_new(*request.output);
    if (s.is_err()) {
      QUORVEL_WARN(kTarget, "Error creating sink: ", s.error().debug_format());
      return false;
    }
    sink.emplace(std::in_place_type<AudioSink>, std::move(s).unwrap());
  }
  std::visit(
      [&](auto& s) {
        // Speed, volume and pause are set before the stream is appended, so no sample can play
        // with the sink's initial values. Volumes multiply: 0.5 under a global 0.8 gives 0.4.
        s.set_speed(settings.speed);
        s.set_volume(settings.volume.value * request.global_volume);
        if (settings.paused) s.pause();
        std::unique_ptr<::audio::Source> stream = open(asset);
        if (settings.mode == audio::PlaybackMode::Loop) stream = std::make_unique<::audio::Repeat>(std::move(stream));
        s.sink.append(std::move(stream));
      },
      *sink);
  commands.queue(InsertSink{entity, std::move(*sink), settings.mode});
  return true;
}

std::string source_name(const quorvel_asset::AssetPath* path, const std::string& id_text) {
  return path ? "'" + path->display_format() + "'" : id_text;
}

// Logs and nothing more; end_failed_audio then ends the request. The wording mirrors what that
// function does for each mode, so change them together.
void log_failed_request(Entity entity, audio::PlaybackMode mode, const std::string& source) {
  const std::string head = "Audio source " + source + " failed to load; ";
  switch (mode) {
    case audio::PlaybackMode::Despawn:
      QUORVEL_ERROR(kTarget, head, "despawning its player ", entity.debug_format(), ".");
      break;
    case audio::PlaybackMode::Remove:
      QUORVEL_ERROR(kTarget, head, "removing the player from ", entity.debug_format(), ".");
      break;
    default: QUORVEL_ERROR(kTarget, head, "the player on ", entity.debug_format(), " will not play it."); break;
  }
}

}  // namespace detail

void update_emitter_positions(EmitterQuery emitters, Res<DefaultSpatialScale> default_scale) {
  for (auto [transform, sink, settings] : emitters) {
    sink.set_emitter_position(scaled(transform.translation(), effective_scale(settings, *default_scale)));
  }
}

void update_listener_positions(SpatialSinkQuery sinks, ListenerChangeProbe changed, EarPositions ears,
                               Res<DefaultSpatialScale> default_scale) {
  // Skips the visit to all spatial sinks when nothing relevant changed. Past this point the ears
  // are computed once and scaled per sink.
  if (!default_scale.is_changed() && changed.is_empty()) return;
  const auto [left, right] = ears.get();
  for (auto [sink, settings] : sinks) {
    const audio::SpatialScale& scale = effective_scale(settings, *default_scale);
    sink.set_left_ear_position(scaled(left, scale));
    sink.set_right_ear_position(scaled(right, scale));
  }
}

}  // namespace quorvel_audio::audio_output
