#pragma once
// The sink components: each owns the platform sink of one playing sound, and dropping the
// component ends that sound.
#include <array>
#include <cstddef>
#include <utility>

#include "audio/sink.hpp"
#include "quorvel_math/quorvel_math.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_audio::sinks {

using quorvel_math::Vec3;

// What a gain or speed becomes before it reaches the mixer: a gain that is NaN, infinite,
// negative or above audio::kMaxVolume is 0.0 (silence), a speed that is NaN, infinite or not positive is 1.0, each with
// a warning naming the value refused.
float checked_volume(float volume);
float checked_speed(float speed);

// The controls both sink kinds share. They act on the audio thread's state through atomics
// and locks, so they work through a shared reference.
template <class PlatformSink>
class SinkControls {
 public:
  explicit SinkControls(PlatformSink sink) : sink(std::move(sink)) {}

  void set_volume(float volume) const { sink.set_volume(checked_volume(volume)); }
  void set_speed(float speed) const { sink.set_speed(checked_speed(speed)); }
  void pause() const { sink.pause(); }
  void play() const { sink.play(); }
  bool is_paused() const { return sink.is_paused(); }
  void stop() const { sink.stop(); }
  // True once every sound appended has ended (played out or stopped).
  bool empty() const { return sink.empty(); }
  std::size_t len() const { return sink.len(); }

  mutable PlatformSink sink;
};

class AudioSink : public SinkControls<::audio::Sink> {
 public:
  using SinkControls::SinkControls;
};

class SpatialAudioSink : public SinkControls<::audio::SpatialSink> {
 public:
  using SinkControls::SinkControls;

  void set_emitter_position(Vec3 p) const { sink.set_emitter_position({p.x, p.y, p.z}); }
  void set_left_ear_position(Vec3 p) const { sink.set_left_ear_position({p.x, p.y, p.z}); }
  void set_right_ear_position(Vec3 p) const { sink.set_right_ear_position({p.x, p.y, p.z}); }
  // Emitter, left ear, right ear, as last set.
  std::array<Vec3, 3> positions() const {
    auto p = sink.positions();
    return {Vec3{p[0][0], p[0][1], p[0][2]}, Vec3{p[1][0], p[1][1], p[1][2]}, Vec3{p[2][0], p[2][1], p[2][2]}};
  }
};

}  // namespace quorvel_audio::sinks

QUORVEL_TYPE(quorvel_audio::sinks::AudioSink);
QUORVEL_TYPE(quorvel_audio::sinks::SpatialAudioSink);
