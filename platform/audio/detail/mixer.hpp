#pragma once
// The mixer behind an output stream and the state a sink shares with it. The audio thread
// never waits: it takes each lock with try_lock and keeps the last values when it is busy.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/sink.hpp"
#include "audio/source.hpp"

namespace audio::detail {

struct SinkShared {
  // Controls, set by the world, read at each control check.
  std::atomic<float> volume{1.0f};
  std::atomic<float> speed{1.0f};
  std::atomic<bool> paused{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> released{false};  // the sink was dropped
  std::atomic<std::size_t> unfinished{0};

  std::mutex lock;  // guards `incoming` and `points`
  std::vector<std::unique_ptr<Source>> incoming;
  bool spatial = false;
  Point points[3]{};  // emitter, left ear, right ear

  // Audio thread only.
  struct Voice {
    std::deque<std::unique_ptr<Source>> queue;
    std::vector<float> buf;
    std::size_t buf_pos = 0, buf_len = 0;
    float a[2]{}, b[2]{};  // the frames the resampler interpolates between
    double frac = 0.0;
    std::uint32_t rate = 0;               // of the sound the frames came from
    std::size_t channels = 0, right = 0;  // of the sound in `buf`: its layout and right channel
    bool primed = false, ending = false;
    float gain[2]{};  // the gain reached by the last ramp, per ear
    bool gain_set = false;
    Point points[3]{};
  } voice;
};

class Mixer {
 public:
  // Room for this many sinks at once before the audio thread would grow its list.
  static constexpr std::size_t kReservedSinks = 256;
  Mixer() { active_.reserve(kReservedSinks); }
  void add(std::shared_ptr<SinkShared> sink);
  // SDL's callback: fills `frames` stereo frames.
  void mix(float* out, std::size_t frames);

 private:
  std::mutex add_lock_;
  std::vector<std::shared_ptr<SinkShared>> added_;
  std::vector<std::shared_ptr<SinkShared>> active_;  // audio thread only
};

}  // namespace audio::detail
