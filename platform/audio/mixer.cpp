#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/detail/mixer.hpp"
#include "audio/output.hpp"

namespace audio::detail {

namespace {

// Gain changes (volume, pause, spatial moves) are ramped over 5 ms so they do not click.
constexpr std::size_t kRampFrames = 240;
constexpr double kMaxStep = 64.0;

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float distance(const Point& p, const Point& q) {
  const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float ear_gain(const Point& emitter, const Point& ear) {
  const float d = distance(emitter, ear);
  if (!std::isfinite(d)) return 0.0f;
  return 1.0f / std::max(1.0f, d);
}

void end_sound(Mixer& m, SinkShared& s) {
  Sound* done = s.voice.head;
  s.voice.head = done->next;
  if (s.voice.head == nullptr) s.voice.tail = nullptr;
  m.retire(done);
  s.unfinished.fetch_sub(1, std::memory_order_relaxed);
}

// Refills the sink's buffer from its queue of sounds; false when the queue has run out.
// Samples that are not finite become silence here, once per buffer.
[[gnu::noinline]] bool refill(Mixer& m, SinkShared& s) {
  auto& v = s.voice;
  while (v.head != nullptr) {
    Source& src = *v.head->source;
    const std::size_t ch = src.channels();
    if (ch == 0) {
      end_sound(m, s);
      continue;
    }
    const std::size_t cap = v.buf.size() - v.buf.size() % ch;
    v.buf_len = cap == 0 ? 0 : src.read(v.buf.data(), cap);
    v.buf_len = std::min(v.buf_len - v.buf_len % ch, cap);
    v.buf_pos = 0;
    if (v.buf_len == 0) {
      end_sound(m, s);
      continue;
    }
    float* b = v.buf.data();
    for (std::size_t i = 0; i < v.buf_len; ++i) b[i] = finite_or_zero(b[i]);
    v.rate = src.sample_rate();
    v.channels = ch;
    // Vorbis channel order: with three channels or five and more, front right is the third.
    v.right = ch == 1 ? 0 : (ch == 3 || ch >= 5) ? 2 : 1;
    return true;
  }
  return false;
}

double step_of(SinkShared& s) {
  const double speed = s.speed.load(std::memory_order_relaxed);
  const double step = speed * s.voice.rate / OutputStream::kSampleRate;
  if (!std::isfinite(step) || step <= 0.0) return 0.0;
  return std::min(step, kMaxStep);
}

// Mixes the sink's sounds into `out`, resampled and ramped to `target`. The voice's state is
// worked on in locals, which the stores to `out` could otherwise alias.
template <bool Spatial>
void play_frames(Mixer& m, SinkShared& s, float* out, std::size_t frames, bool paused, const float start[2],
                 const float target[2]) {
  auto& v = s.voice;
  const float* buf = v.buf.data();
  std::size_t pos = v.buf_pos, len = v.buf_len, channels = v.channels, right = v.right;
  std::uint32_t rate = v.rate;
  float a0 = v.a[0], a1 = v.a[1], b0 = v.b[0], b1 = v.b[1];
  double frac = v.frac;
  bool primed = v.primed, ending = v.ending;
  // The next stereo frame of the sink's queue of sounds; false when the queue has run out.
  // `len` is a whole number of frames, so a sample left means a frame left.
  const auto next = [&](float& l, float& r) {
    if (pos >= len) [[unlikely]] {
      if (!refill(m, s)) return false;
      pos = v.buf_pos;
      len = v.buf_len;
      channels = v.channels;
      right = v.right;
      rate = v.rate;
    }
    l = buf[pos];
    r = buf[pos + right];
    pos += channels;
    return true;
  };
  const std::size_t ramp = std::min(frames, kRampFrames);
  // The speed is a control: read once per block; the step follows the rate of each sound.
  std::uint32_t step_rate = 0;
  double step = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    // Past the ramp, a run of frames that cannot reach the end of the buffer needs none of the
    // checks below: the same arithmetic, without them.
    if (i >= ramp && primed && !ending && step != 0.0 && rate == step_rate) {
      // One frame of margin against the rounding of the position's sum.
      const double room = static_cast<double>((len - pos) / channels) - 1.0 - frac;
      if (room >= step) {
        const std::size_t end = i + std::min<std::size_t>(frames - i, static_cast<std::size_t>(room / step));
        for (; i < end; ++i) {
          const float t = static_cast<float>(frac);
          float l = a0 + (b0 - a0) * t;
          float r = a1 + (b1 - a1) * t;
          if constexpr (Spatial) l = r = 0.5f * (l + r);
          out[2 * i] += l * target[0];
          out[2 * i + 1] += r * target[1];
          frac += step;
          while (frac >= 1.0) {
            frac -= 1.0;
            a0 = b0;
            a1 = b1;
            b0 = buf[pos];
            b1 = buf[pos + right];
            pos += channels;
          }
        }
        if (i == frames) break;
      }
    }
    if (!primed) {
      frac = 0.0;
      ending = false;
      if (!next(a0, a1)) break;
      if (!next(b0, b1)) {
        b0 = b1 = 0.0f;
        ending = true;
      }
      primed = true;
    }
    if (rate != step_rate) {
      step_rate = rate;
      step = step_of(s);
    }
    if (step == 0.0) break;
    float g0 = target[0], g1 = target[1];
    if (i < ramp) {
      // Short of the target inside the ramp, so a fade-out never spends a frame at silence.
      const float n = static_cast<float>(i + 1), d = static_cast<float>(ramp + 1);
      g0 = start[0] + (target[0] - start[0]) * n / d;
      g1 = start[1] + (target[1] - start[1]) * n / d;
    }
    const float t = static_cast<float>(frac);
    float l = a0 + (b0 - a0) * t;
    float r = a1 + (b1 - a1) * t;
    if constexpr (Spatial) l = r = 0.5f * (l + r);
    out[2 * i] += l * g0;
    out[2 * i + 1] += r * g1;
    frac += step;
    while (frac >= 1.0) {
      frac -= 1.0;
      if (ending) {
        primed = false;
        break;
      }
      a0 = b0;
      a1 = b1;
      if (!next(b0, b1)) {
        b0 = b1 = 0.0f;
        ending = true;
      }
    }
    if (!primed && v.head == nullptr) break;
    if (paused && i + 1 >= ramp) break;  // faded out: hold the position
  }
  v.buf_pos = pos;
  v.a[0] = a0;
  v.a[1] = a1;
  v.b[0] = b0;
  v.b[1] = b1;
  v.frac = frac;
  v.primed = primed;
  v.ending = ending;
}

void mix_sink(Mixer& m, SinkShared& s, float* out, std::size_t frames) {
  auto& v = s.voice;
  // Control check.
  if (Sound* got = s.incoming.take_all()) {
    if (v.tail != nullptr) {
      v.tail->next = got;
    } else {
      v.head = got;
    }
    for (v.tail = got; v.tail->next != nullptr;) v.tail = v.tail->next;
  }
  if (s.lock.try_lock()) {
    std::copy(std::begin(s.points), std::end(s.points), std::begin(v.points));
    s.lock.unlock();
  }
  // A stop or a drop fades the sound out over the ramp, as a pause does, and then ends every
  // sound: cutting at full amplitude clicks.
  const bool ending = s.stopped.load(std::memory_order_acquire) || s.released.load(std::memory_order_acquire);
  const auto end_all = [&] {
    while (v.head != nullptr) end_sound(m, s);
    v.primed = false;
  };
  const bool paused = ending || s.paused.load(std::memory_order_acquire);
  const float volume = paused ? 0.0f : finite_or_zero(s.volume.load(std::memory_order_relaxed));
  float target[2] = {volume, volume};
  if (s.spatial) {
    target[0] *= ear_gain(v.points[0], v.points[1]);
    target[1] *= ear_gain(v.points[0], v.points[2]);
  }
  // Before its first sound a sink has no gain to ramp from: a volume set after the mixer first
  // saw the sink, but before the sound came, must not fade in from the default.
  if (v.head == nullptr) return;
  if (!v.gain_set) {  // a new sink starts at its gain: the sound's own onset is not a change
    v.gain[0] = target[0];
    v.gain[1] = target[1];
    v.gain_set = true;
  }
  if (paused && v.gain[0] == 0.0f && v.gain[1] == 0.0f) {  // silent, not advancing
    if (ending) end_all();
    return;
  }

  const float start[2] = {v.gain[0], v.gain[1]};
  if (s.spatial) {
    play_frames<true>(m, s, out, frames, paused, start, target);
  } else {
    play_frames<false>(m, s, out, frames, paused, start, target);
  }
  v.gain[0] = target[0];
  v.gain[1] = target[1];
  if (ending) end_all();
}

}  // namespace

void free_sounds(Sound* list) {
  while (list != nullptr) delete std::exchange(list, list->next);
}

SinkShared::~SinkShared() {
  free_sounds(incoming.take_all());
  free_sounds(voice.head);
}

void Mixer::add(std::shared_ptr<SinkShared> sink) {
  reclaim();
  SinkShared* s = sink.get();
  s->keep = std::move(sink);
  added_.push(s);
}

void Mixer::reclaim() {
  free_sounds(retired_sounds_.take_all());
  for (SinkShared* s = retired_sinks_.take_all(); s != nullptr;) {
    SinkShared* next = s->next;
    s->keep.reset();  // may free `s`
    s = next;
  }
}

Mixer::~Mixer() {
  reclaim();
  for (SinkShared* s = added_.take_all(); s != nullptr;) std::exchange(s, s->next)->keep.reset();
  for (SinkShared* s = active_; s != nullptr;) std::exchange(s, s->next_active)->keep.reset();
  for (SinkShared* s = pending_; s != nullptr;) std::exchange(s, s->next_active)->keep.reset();
}

void Mixer::hold_starts() {
  const std::uint64_t b = batch_.load(std::memory_order_relaxed);
  released_.store(b, std::memory_order_release);
  batch_.store(b + 1, std::memory_order_release);
}

void Mixer::release_starts() { released_.store(batch_.load(std::memory_order_relaxed), std::memory_order_release); }

void Mixer::mix(float* out, std::size_t frames) {
  std::fill(out, out + 2 * frames, 0.0f);
  // Read once, before the sinks and sounds are taken: every sink of a released batch, and the
  // sounds appended to it before the release, start at this block's first frame.
  const std::uint64_t released = released_.load(std::memory_order_acquire);
  for (SinkShared** link = &pending_; *link != nullptr;) {
    SinkShared* s = *link;
    if (s->batch > released) {
      link = &s->next_active;
      continue;
    }
    *link = s->next_active;
    s->next_active = active_;
    active_ = s;
  }
  // New sinks go to the front: the order sinks are summed in does not matter.
  for (SinkShared* s = added_.take_all(); s != nullptr; s = s->next) {
    SinkShared*& list = s->batch > released ? pending_ : active_;
    s->next_active = list;
    list = s;
  }
  // A dropped sink leaves once its sounds have ended, handed back to be freed on the main thread.
  for (SinkShared** link = &active_; *link != nullptr;) {
    SinkShared& s = **link;
    mix_sink(*this, s, out, frames);
    if (s.released.load(std::memory_order_acquire) && s.voice.head == nullptr) {
      *link = s.next_active;
      retired_sinks_.push(&s);
    } else {
      link = &s.next_active;
    }
  }
  for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

}  // namespace audio::detail
