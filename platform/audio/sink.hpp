#pragma once
// Sinks: channels into an output's mixer. Each plays the sounds appended to it one after the
// other; volume, speed, pause and stop take effect at the mixer's next control check (once
// per audio block). Dropping a sink stops its sound; a stop, like a pause, fades over 5 ms.
#include <array>
#include <cstddef>
#include <memory>

#include "audio/error.hpp"
#include "audio/output.hpp"
#include "audio/source.hpp"

namespace audio {

namespace detail {
struct SinkShared;
}

using Point = std::array<float, 3>;  // x, y, z in world units

// The largest volume a sink takes (+60 dB). Past it one sound would pin the mix at full scale
// and bury every other sound.
inline constexpr float kMaxVolume = 1000.0f;

class Sink {
 public:
  // NoDevice when the output behind the handle is closed.
  static Result<Sink> try_new(const OutputHandle& output);
  Sink(Sink&&) noexcept;
  Sink& operator=(Sink&&) noexcept;
  ~Sink();

  void append(std::unique_ptr<Source> source);  // counts as unfinished at once
  // A volume that is NaN, infinite, negative or above kMaxVolume silences the sink, with a
  // warning naming the value.
  void set_volume(float volume);
  void set_speed(float speed);
  void pause();
  void play();
  bool is_paused() const;
  void stop();  // ends the current sound and every queued one
  bool empty() const;
  std::size_t len() const;  // sounds appended that have not ended

 private:
  friend class SpatialSink;
  explicit Sink(std::shared_ptr<detail::SinkShared> s) : shared_(std::move(s)) {}
  static Result<Sink> create(const OutputHandle& output, const Point* points);
  void release();
  std::shared_ptr<detail::SinkShared> shared_;
};

// A sink rendered in stereo from an emitter and two ear points: each ear hears the sound's
// mono mix at a gain of 1 / max(1, distance from the emitter).
class SpatialSink {
 public:
  static Result<SpatialSink> try_new(const OutputHandle& output, Point emitter, Point left_ear, Point right_ear);

  void append(std::unique_ptr<Source> source) { sink_.append(std::move(source)); }
  void set_volume(float volume) { sink_.set_volume(volume); }
  void set_speed(float speed) { sink_.set_speed(speed); }
  void pause() { sink_.pause(); }
  void play() { sink_.play(); }
  bool is_paused() const { return sink_.is_paused(); }
  void stop() { sink_.stop(); }
  bool empty() const { return sink_.empty(); }
  std::size_t len() const { return sink_.len(); }

  void set_emitter_position(Point p);
  void set_left_ear_position(Point p);
  void set_right_ear_position(Point p);
  // The points the mixer uses from its next control check: emitter, left ear, right ear.
  std::array<Point, 3> positions() const;

 private:
  explicit SpatialSink(Sink s) : sink_(std::move(s)) {}
  Sink sink_;
};

}  // namespace audio
