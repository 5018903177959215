#pragma once
// The records through which the world asks for sound: a player naming a source asset with its
// playback settings, the listener's ears, and the volume and spatial scale every new sound
// starts from.
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_math/quorvel_math.hpp"
#include "quorvel_math/type_paths.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_audio::audio_source {
struct AudioSource;
}

namespace quorvel_audio::audio {

using quorvel_math::Vec3;

// A linear gain: 1.0 leaves the samples as decoded, 0.0 silences them.
struct Volume {
  float value = 1.0f;
  friend bool operator==(const Volume&, const Volume&) = default;
};

// The gain every new sink is started with, times its own settings' volume. Sounds already
// playing keep theirs.
struct GlobalVolume {
  Volume volume{};
  friend bool operator==(const GlobalVolume&, const GlobalVolume&) = default;
};

// Multiplies emitter and ear positions, axis by axis, before they reach a spatial sink.
struct SpatialScale {
  Vec3 value = Vec3::ONE;
  friend bool operator==(const SpatialScale&, const SpatialScale&) = default;
};

// The scale of spatial sounds whose settings carry none.
struct DefaultSpatialScale {
  SpatialScale scale{};
  friend bool operator==(const DefaultSpatialScale&, const DefaultSpatialScale&) = default;
};

enum class PlaybackMode : std::uint8_t {
  Once = 0,     // played once; the entity keeps its empty sink
  Loop = 1,     // repeated without end
  Despawn = 2,  // the entity and its descendants are despawned at the end
  Remove = 3,   // the playback components are removed at the end
};

// Read once, when the sink is made; afterwards the sink component controls the sound (only
// `spatial_scale` is read again by the spatial updates).
struct PlaybackSettings {
  PlaybackMode mode = PlaybackMode::Once;
  Volume volume{};
  float speed = 1.0f;
  bool paused = false;
  bool spatial = false;
  std::optional<SpatialScale> spatial_scale;

  static const PlaybackSettings ONCE;
  static const PlaybackSettings LOOP;
  static const PlaybackSettings DESPAWN;
  static const PlaybackSettings REMOVE;

  PlaybackSettings with_mode(PlaybackMode v) const {
    PlaybackSettings s = *this;
    s.mode = v;
    return s;
  }
  PlaybackSettings with_volume(Volume v) const {
    PlaybackSettings s = *this;
    s.volume = v;
    return s;
  }
  PlaybackSettings with_speed(float v) const {
    PlaybackSettings s = *this;
    s.speed = v;
    return s;
  }
  PlaybackSettings with_paused() const {
    PlaybackSettings s = *this;
    s.paused = true;
    return s;
  }
  PlaybackSettings with_spatial(bool v) const {
    PlaybackSettings s = *this;
    s.spatial = v;
    return s;
  }
  PlaybackSettings with_spatial_scale(SpatialScale v) const {
    PlaybackSettings s = *this;
    s.spatial_scale = v;
    return s;
  }
  friend bool operator==(const PlaybackSettings&, const PlaybackSettings&) = default;
};

inline const PlaybackSettings PlaybackSettings::ONCE = PlaybackSettings{}.with_mode(PlaybackMode::Once);
inline const PlaybackSettings PlaybackSettings::LOOP = PlaybackSettings{}.with_mode(PlaybackMode::Loop);
inline const PlaybackSettings PlaybackSettings::DESPAWN = PlaybackSettings{}.with_mode(PlaybackMode::Despawn);
inline const PlaybackSettings PlaybackSettings::REMOVE = PlaybackSettings{}.with_mode(PlaybackMode::Remove);

// The ears of the listener, in its local space. Found only on an entity that also has a
// GlobalTransform.
struct SpatialListener {
  Vec3 left_ear_offset = Vec3::X * -2.0f;
  Vec3 right_ear_offset = Vec3::X * 2.0f;

  // Ears on the X axis, `gap` apart, centred on the listener.
  static SpatialListener from_gap(float gap) { return {Vec3::X * (-gap / 2.0f), Vec3::X * (gap / 2.0f)}; }
  friend bool operator==(const SpatialListener&, const SpatialListener&) = default;
};

// A request to play `handle`'s source; the sink component added once it plays controls it.
template <class Source = audio_source::AudioSource>
struct AudioPlayer {
  quorvel_asset::Handle<Source> handle;

  using Requires = quorvel_ecs::component::Requires<PlaybackSettings>;
};

}  // namespace quorvel_audio::audio

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_audio::audio::Volume, value);
QUORVEL_REFLECT(quorvel_audio::audio::GlobalVolume, volume);
QUORVEL_REFLECT_DEFAULT(quorvel_audio::audio::GlobalVolume);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_audio::audio::SpatialScale, value);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_audio::audio::DefaultSpatialScale, scale);
QUORVEL_REFLECT_DEFAULT(quorvel_audio::audio::DefaultSpatialScale);
QUORVEL_REFLECT_ENUM(quorvel_audio::audio::PlaybackMode, Once, Loop, Despawn, Remove);
QUORVEL_REFLECT(quorvel_audio::audio::PlaybackSettings, mode, volume, speed, paused, spatial, spatial_scale);
QUORVEL_REFLECT_DEFAULT(quorvel_audio::audio::PlaybackSettings);
QUORVEL_REFLECT(quorvel_audio::audio::SpatialListener, left_ear_offset, right_ear_offset);
QUORVEL_REFLECT_DEFAULT(quorvel_audio::audio::SpatialListener);

// The player of encoded files prints without its argument, the others with it.
template <class Source>
struct quorvel_utils::TypePathOf<quorvel_audio::audio::AudioPlayer<Source>> {
  static std::string make() {
    if constexpr (std::is_same_v<Source, quorvel_audio::audio_source::AudioSource>) {
      return "quorvel_audio::audio::AudioPlayer";
    } else {
      return quorvel_utils::generic_type_path("quorvel_audio::audio::AudioPlayer",
                                              {quorvel_utils::type_path<Source>()});
    }
  }
};
