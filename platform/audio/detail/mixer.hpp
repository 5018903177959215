#pragma once
// The mixer behind an output stream and the state a sink shares with it. The audio thread
// never waits, allocates or frees: sounds and sinks reach it through lock-free lists of nodes
// made on the main thread, and go back the same way to be freed there.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <samplerate.h>

#include "audio/sink.hpp"
#include "audio/source.hpp"

namespace audio::detail {

// A list any thread pushes onto and one thread takes whole. Taking the whole list at once
// (never a single node) keeps it free of the ABA problem.
template <class T>
class TakeAllList {
 public:
  void push(T* node) {
    node->next = head_.load(std::memory_order_relaxed);
    while (!head_.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
    }
  }
  // The nodes pushed so far, oldest first, linked through `next`.
  T* take_all() {
    T* node = head_.exchange(nullptr, std::memory_order_acquire);
    T* oldest_first = nullptr;
    while (node != nullptr) {
      T* next = node->next;
      node->next = oldest_first;
      oldest_first = node;
      node = next;
    }
    return oldest_first;
  }

 private:
  std::atomic<T*> head_{nullptr};
};

using Converter = std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)>;

struct Sound {
  std::unique_ptr<Source> source;
  // Made with the sound when its rate is not the output's or its speed not 1, else handed on by
  // the sound before it as that one ends, or taken from the sink's spare once its speed changes.
  Converter converter{nullptr, src_delete};
  Sound* next = nullptr;
};

// Frees a list of sounds linked through `next`.
void free_sounds(Sound* list);

class Mixer;

struct SinkShared {
  ~SinkShared();

  // Controls, set by the world, read at each control check.
  std::atomic<float> volume{1.0f};
  std::atomic<float> speed{1.0f};
  std::atomic<bool> paused{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> released{false};  // the sink was dropped
  std::atomic<std::size_t> unfinished{0};
  // A converter for a sound that came without one, made by the world when the speed leaves 1 and
  // published before the speed. Only the world stores one; only the mixer takes it.
  std::atomic<SRC_STATE*> spare{nullptr};
  // Sounds appended without a converter that no converter will reach by hand-on: none queued ahead
  // of them holds one. Raised by the world at append, lowered by the mixer; while it is 0 a speed
  // change needs no spare.
  std::atomic<std::size_t> uncovered{0};

  TakeAllList<Sound> incoming;
  std::mutex lock;  // guards `points`; the audio thread only tries it
  bool spatial = false;
  Point points[3]{};  // emitter, left ear, right ear
  std::weak_ptr<Mixer> mixer;

  // The batch of starts the sink joined when it was made; the mixer holds it back until that
  // batch is released. Set before the mixer sees the sink.
  std::uint64_t batch = 0;

  // The mixer's own reference, from `Mixer::add` until the main thread reclaims the sink.
  std::shared_ptr<SinkShared> keep;
  SinkShared* next = nullptr;         // in the mixer's list of added or of retired sinks
  SinkShared* next_active = nullptr;  // audio thread only

  // Audio thread only; the buffers are made on the main thread.
  struct Voice {
    Sound* head = nullptr;  // the sounds to play, oldest first
    Sound* tail = nullptr;
    std::size_t held = 0;       // sounds queued that hold a converter
    std::size_t uncovered = 0;  // sounds queued without one and with none ahead
    std::vector<float> buf;     // the sound's own samples; sized on the main thread, never resized
    std::size_t buf_pos = 0, buf_len = 0;
    // Stereo frames mixed down from `buf`, the converter's input; its position and length in frames.
    std::vector<float> stage;
    std::size_t stage_pos = 0, stage_len = 0;
    std::uint32_t rate = 0;      // of the frames staged and in the converter
    std::uint32_t buf_rate = 0;  // of the samples in `buf`, which a chained stream may change
    std::size_t channels = 0;    // of the samples in `buf`
    float speed = 1.0f;          // read at each control check
    bool primed = false;         // false: the head sound starts afresh at the next pull
    bool converting = false;     // the sound has gone through the converter (not bit-exact 48 kHz)
    bool input_done = false;     // the sound's samples have run out; the converter drains
    bool draining = false;       // the converter drains before samples of another rate
    std::size_t discard = 0;     // converted frames still to drop: of history replayed
    // Steps beyond the converter's range: a triangular decimation by `decim` ahead of it, or a
    // linear interpolation of its output at its highest ratio behind it.
    // Past kMaxWindow the hop averages its first frames and skips the rest by position, so a
    // block's cost stays bounded whatever the speed.
    std::uint64_t decim = 1, decim_pos = 0;
    std::uint64_t skip_left = 0;  // input frames of this hop still to pass over
    double acc_prev[2]{}, acc_cur[2]{};
    float post_a[2]{}, post_b[2]{};
    double post_frac = 0.0;
    bool post_primed = false, post_end = false;
    float gain[2]{};  // the gain reached by the last ramp, per ear
    bool gain_set = false;
    Point points[3]{};
  } voice;
};

class Mixer {
 public:
  Mixer() = default;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;
  ~Mixer();  // once no callback runs: frees every sink and sound still held

  void add(std::shared_ptr<SinkShared> sink);
  // SDL's callback: fills `frames` stereo frames.
  void mix(float* out, std::size_t frames);
  // Main thread: frees the sounds that have ended and the sinks the mixer has let go.
  void reclaim();

  // Audio thread: hands an ended sound back to be freed by `reclaim`.
  void retire(Sound* sound) { retired_sounds_.push(sound); }

  // Sinks made from `hold_starts` to `release_starts` join the mix together, in the first block
  // that sees the release (any thread may make sinks; these two calls never overlap each other).
  // A batch still held at the next `hold_starts` is released by it.
  void hold_starts();
  void release_starts();
  // The batch a sink made now joins.
  std::uint64_t batch() const { return batch_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> batch_{0};
  std::atomic<std::uint64_t> released_{0};  // the last batch allowed to start
  TakeAllList<SinkShared> added_;
  TakeAllList<SinkShared> retired_sinks_;
  TakeAllList<Sound> retired_sounds_;
  SinkShared* active_ = nullptr;   // audio thread only
  SinkShared* pending_ = nullptr;  // audio thread only: added, their batch still held
};

}  // namespace audio::detail
