#pragma once
// The opened output and the playback systems: starting queued requests, ending those that can
// never play, cleaning up finished sounds by their mode's marker, and keeping
// spatial sinks' points current.
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "audio/output.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_audio/audio.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_audio/pitch.hpp"
#include "quorvel_audio/sinks.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_transform/components.hpp"

namespace quorvel_audio::audio_output {

using audio::DefaultSpatialScale;
using audio::GlobalVolume;
using audio::PlaybackSettings;
using audio::SpatialListener;
using quorvel_ecs::Commands;
using quorvel_ecs::Entity;
using quorvel_ecs::Local;
using quorvel_ecs::Query;
using quorvel_ecs::change_detection::Res;
using quorvel_ecs::query::fetch::Option;
using quorvel_ecs::query::filter::Changed;
using quorvel_ecs::query::filter::Or;
using quorvel_ecs::query::filter::With;
using quorvel_ecs::query::filter::Without;
using quorvel_math::Vec3;
using quorvel_transform::components::GlobalTransform;
using sinks::AudioSink;
using sinks::SpatialAudioSink;

// Where sinks attach, decided once when the plugin is built; no handle means no device, and
// audio stays off for the run.
struct AudioOutput {
  std::optional<::audio::OutputHandle> output_handle;
};

// Beside a sink: at the end of the sound, despawn the entity with its descendants.
struct PlaybackDespawnMarker {};
// Beside a sink: at the end of the sound, remove the player, the sink, the settings and this.
struct PlaybackRemoveMarker {};

bool audio_output_available(Res<AudioOutput> output);

// Around the starting of queued requests: the sinks made in one update are held back from the
// mixer until all are made, so sounds asked for in one frame begin on the same output sample.
void hold_audio_starts(Res<AudioOutput> output);
void release_audio_starts(Res<AudioOutput> output);

using ListenerQuery = Query<std::tuple<Entity, const GlobalTransform&, const SpatialListener&>>;

// The world positions of the first listener's ears: its GlobalTransform applied as a point
// transform to its ear offsets; without a listener the default ears, (-2, 0, 0) and (2, 0, 0).
class EarPositions {
 public:
  explicit EarPositions(ListenerQuery query) : query(std::move(query)) {}
  std::pair<Vec3, Vec3> get() const;
  // The first listener and whether there are others; visits at most two.
  std::optional<Entity> first(bool* more) const;

  ListenerQuery query;
};

namespace detail {
// What starting one request needs apart from its source.
struct StartRequest {
  const ::audio::OutputHandle* output;
  float global_volume;
  const EarPositions* ears;
  const DefaultSpatialScale* default_scale;
};
// Makes, configures and feeds the sink of one request and queues its insertion; false when
// making the sink failed (warned; the entity stays a request).
bool start_playback(Commands& commands, Entity entity, const PlaybackSettings& settings,
                    const GlobalTransform* transform, const StartRequest& request,
                    std::unique_ptr<::audio::Source> (*open)(const void* asset), const void* asset);
// The path of a server-issued handle, else the id's text.
std::string source_name(const quorvel_asset::AssetPath* path, const std::string& id_text);
// The one error line for a request given up on.
void log_failed_request(Entity entity, audio::PlaybackMode mode, const std::string& source);
}  // namespace detail

template <class Source>
using RequestQuery = Query<
    std::tuple<Entity, const audio::AudioPlayer<Source>&, const PlaybackSettings&, Option<const GlobalTransform&>>,
    std::tuple<Without<AudioSink>, Without<SpatialAudioSink>>>;

// Starts every request (a player with settings and no sink) whose source asset is loaded.
template <audio_source::PlayableAsset Source>
void play_queued_audio_system(Res<AudioOutput> output, Res<quorvel_asset::Assets<Source>> sources,
                              Res<GlobalVolume> global_volume, RequestQuery<Source> requests, EarPositions ears,
                              Res<DefaultSpatialScale> default_scale, Commands commands) {
  if (!output->output_handle) return;
  const detail::StartRequest request{&*output->output_handle, global_volume->volume.value, &ears, &*default_scale};
  auto open = [](const void* asset) { return static_cast<const Source*>(asset)->open_stream(); };
  for (auto [entity, player, settings, transform] : requests) {
    const Source* source = sources->get(player.handle.id());
    if (source == nullptr) continue;
    (void)detail::start_playback(commands, entity, settings, transform, request, +open, source);
  }
}

// The requests already reported as given up on, so that one left waiting is reported once.
struct FailedRequests {
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> reported;
};

// Ends every request that can never play, as its mode says: Despawn despawns the entity with
// its descendants, Remove takes the player and its settings away, Once and Loop leave it
// waiting. A request can never play when its source's load failed (logged once; it starts if a
// reload succeeds), or when no output device was opened and its source is loaded: the sound
// ends where it would have started, silently, since the missing device was reported once.
// Outside `AudioPlaySet`: it needs no output device.
template <audio_source::PlayableAsset Source>
void end_failed_audio(Res<AudioOutput> output, Res<quorvel_asset::Assets<Source>> sources,
                      Res<quorvel_asset::AssetServer> server, RequestQuery<Source> requests,
                      Local<FailedRequests> failed, Commands commands) {
  const auto end = [&](Entity entity, audio::PlaybackMode mode) {
    if (mode == audio::PlaybackMode::Despawn) {
      quorvel_hierarchy::hierarchy::despawn_tree(commands, entity);
    } else if (mode == audio::PlaybackMode::Remove) {
      commands.entity(entity).template remove<std::tuple<audio::AudioPlayer<Source>, PlaybackSettings>>();
    }
  };
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> still_failed;
  for (auto [entity, player, settings, transform] : requests) {
    (void)transform;
    if (sources->contains(player.handle.id())) {
      if (!output->output_handle) end(entity, settings.mode);
      continue;
    }
    if (!server->load_state(player.handle.id().untyped()).is_failed()) continue;
    still_failed.insert(entity);
    if (failed->reported.contains(entity)) continue;
    detail::log_failed_request(entity, settings.mode,
                               detail::source_name(player.handle.path(), player.handle.id().debug_format()));
    end(entity, settings.mode);
  }
  failed->reported = std::move(still_failed);
}

template <class Source, class Sink, class Marker>
using FinishedQuery =
    Query<std::tuple<Entity, const Sink&>, std::tuple<With<Marker>, With<audio::AudioPlayer<Source>>>>;

// Despawns or strips the entities whose marked sound has ended.
template <audio_source::PlayableAsset Source>
void cleanup_finished_audio(Commands commands, FinishedQuery<Source, AudioSink, PlaybackDespawnMarker> despawn_plain,
                            FinishedQuery<Source, SpatialAudioSink, PlaybackDespawnMarker> despawn_spatial,
                            FinishedQuery<Source, AudioSink, PlaybackRemoveMarker> remove_plain,
                            FinishedQuery<Source, SpatialAudioSink, PlaybackRemoveMarker> remove_spatial) {
  for (auto [entity, sink] : despawn_plain)
    if (sink.empty()) quorvel_hierarchy::hierarchy::despawn_tree(commands, entity);
  for (auto [entity, sink] : despawn_spatial)
    if (sink.empty()) quorvel_hierarchy::hierarchy::despawn_tree(commands, entity);
  for (auto [entity, sink] : remove_plain)
    if (sink.empty())
      commands.entity(entity)
          .template remove<std::tuple<audio::AudioPlayer<Source>, AudioSink, PlaybackSettings, PlaybackRemoveMarker>>();
  for (auto [entity, sink] : remove_spatial)
    if (sink.empty())
      commands.entity(entity)
          .template remove<
              std::tuple<audio::AudioPlayer<Source>, SpatialAudioSink, PlaybackSettings, PlaybackRemoveMarker>>();
}

using EmitterQuery = Query<std::tuple<const GlobalTransform&, const SpatialAudioSink&, const PlaybackSettings&>,
                           Or<Changed<GlobalTransform>, Changed<PlaybackSettings>>>;
using SpatialSinkQuery = Query<std::tuple<const SpatialAudioSink&, const PlaybackSettings&>>;
using ListenerChangeProbe =
    Query<std::tuple<>, std::tuple<Or<Changed<SpatialListener>, Changed<GlobalTransform>, Changed<PlaybackSettings>>,
                                   With<SpatialListener>>>;

// Moves the emitter of every spatial sink whose transform or settings changed.
void update_emitter_positions(EmitterQuery emitters, Res<DefaultSpatialScale> default_scale);
// Moves the ears of every spatial sink when the listener or the default scale changed.
void update_listener_positions(SpatialSinkQuery sinks, ListenerChangeProbe changed, EarPositions ears,
                               Res<DefaultSpatialScale> default_scale);

}  // namespace quorvel_audio::audio_output

QUORVEL_TYPE(quorvel_audio::audio_output::AudioOutput);
QUORVEL_TYPE(quorvel_audio::audio_output::PlaybackDespawnMarker);
QUORVEL_TYPE(quorvel_audio::audio_output::PlaybackRemoveMarker);
QUORVEL_TYPE(quorvel_audio::audio_output::EarPositions);
QUORVEL_TYPE(quorvel_audio::audio_output::FailedRequests);
QUORVEL_SYSTEM(quorvel_audio::audio_output::audio_output_available);
QUORVEL_SYSTEM(quorvel_audio::audio_output::hold_audio_starts);
QUORVEL_SYSTEM(quorvel_audio::audio_output::release_audio_starts);
QUORVEL_SYSTEM(quorvel_audio::audio_output::update_emitter_positions);
QUORVEL_SYSTEM(quorvel_audio::audio_output::update_listener_positions);

// The playback systems are named with their source type.
#define QUORVEL_AUDIO_SOURCE_SYSTEMS(source)                                               \
  QUORVEL_SYSTEM_AS(quorvel_audio::audio_output::play_queued_audio_system<source>,         \
                    "quorvel_audio::audio_output::play_queued_audio_system<" #source ">"); \
  QUORVEL_SYSTEM_AS(quorvel_audio::audio_output::cleanup_finished_audio<source>,           \
                    "quorvel_audio::audio_output::cleanup_finished_audio<" #source ">");   \
  QUORVEL_SYSTEM_AS(quorvel_audio::audio_output::end_failed_audio<source>,                 \
                    "quorvel_audio::audio_output::end_failed_audio<" #source ">")
QUORVEL_AUDIO_SOURCE_SYSTEMS(quorvel_audio::audio_source::AudioSource);
QUORVEL_AUDIO_SOURCE_SYSTEMS(quorvel_audio::pitch::Pitch);

// The listener parameter: the listener query's access, nothing more.
template <>
struct quorvel_ecs::system::system_param::SystemParamTraits<quorvel_audio::audio_output::EarPositions>
    : quorvel_ecs::system::system_param::SystemParamTraits<quorvel_audio::audio_output::ListenerQuery> {
  using Inner = quorvel_ecs::system::system_param::SystemParamTraits<quorvel_audio::audio_output::ListenerQuery>;
  static quorvel_audio::audio_output::EarPositions fetch(State& s, const SystemMetadata& meta, SharedWorldView world,
                                                         Tick this_run) {
    return quorvel_audio::audio_output::EarPositions(Inner::fetch(s, meta, world, this_run));
  }
};
