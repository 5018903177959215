#pragma once
// `AudioPlugin`, the entry of the audio package, and the pieces it is built from:
//
//   app.add_plugins(AudioPlugin{});
//   commands.spawn(AudioPlayer<>{server.load<AudioSource>("audio/bang.ogg")});
//
// Every playback system is a member of `AudioPlaySet` in `PostUpdate`, after
// `TransformPropagate`, and runs only while an output device is open; only the ending of
// players that can never play (a failed load, or no device) runs without one.
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/plugin.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_audio/audio.hpp"
#include "quorvel_audio/audio_output.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_audio/pitch.hpp"
#include "quorvel_audio/sinks.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/set.hpp"

namespace quorvel_audio {

using audio::AudioPlayer;
using audio::DefaultSpatialScale;
using audio::GlobalVolume;
using audio::PlaybackMode;
using audio::PlaybackSettings;
using audio::SpatialListener;
using audio::SpatialScale;
using audio::Volume;
using audio_output::AudioOutput;
using audio_output::PlaybackDespawnMarker;
using audio_output::PlaybackRemoveMarker;
using audio_source::AudioLoader;
using audio_source::AudioSource;
using audio_source::PlayableAsset;
using pitch::Pitch;
using sinks::AudioSink;
using sinks::SpatialAudioSink;

struct AudioPlaySet final : quorvel_ecs::schedule::set::SystemSetBase<AudioPlaySet> {};
// The starting of queued requests, inside `AudioPlaySet`, between the holding and the release
// of the output's starts: the sounds it starts in one update begin together.
struct AudioStartSet final : quorvel_ecs::schedule::set::SystemSetBase<AudioStartSet> {};

// Registers `Source` as an asset type and adds its two playback systems, unordered, to
// `PostUpdate` in `AudioPlaySet`, and beside the set the ending of players whose source failed.
template <PlayableAsset Source>
quorvel_app::App& add_playable_source(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  quorvel_asset::init_asset<Source>(app);
  app.add_systems(quorvel_app::PostUpdate{},
                  SystemConfigs::group(SystemConfigs(make_system<&audio_output::play_queued_audio_system<Source>>())
                                           .in_set(AudioStartSet{}),
                                       make_system<&audio_output::cleanup_finished_audio<Source>>())
                      .in_set(AudioPlaySet{}));
  return app.add_systems(quorvel_app::PostUpdate{},
                         SystemConfigs(make_system<&audio_output::end_failed_audio<Source>>()));
}

class AudioPlugin final : public quorvel_app::PluginBase<AudioPlugin> {
 public:
  GlobalVolume initial_global_volume{};
  SpatialScale initial_spatial_scale{};

  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_audio

QUORVEL_TYPE(quorvel_audio::AudioPlaySet);
QUORVEL_TYPE(quorvel_audio::AudioStartSet);
QUORVEL_TYPE(quorvel_audio::AudioPlugin);
