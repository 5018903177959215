#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/detail/mixer.hpp"
#include "audio/output.hpp"

namespace audio::detail {

namespace {

// Gain changes (volume, pause, spatial moves) are ramped over 5 ms so they do not click.
constexpr std::size_t kRampFrames = 240;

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

// A converter goes on to the next sound when that one came without: so every sound queued behind
// one that holds a converter plays at the sink's speed, without a spare or an allocation.
void end_sound(Mixer& m, SinkShared& s) {
  auto& v = s.voice;
  Sound* done = v.head;
  v.head = done->next;
  if (v.head == nullptr) v.tail = nullptr;
  if (done->converter) {
    if (v.head != nullptr && !v.head->converter) {
      v.head->converter = std::move(done->converter);
    } else {
      --v.held;
    }
  } else {  // a head without a converter has none ahead of it
    --v.uncovered;
    s.uncovered.fetch_sub(1, std::memory_order_relaxed);
  }
  m.retire(done);
  s.unfinished.fetch_sub(1, std::memory_order_relaxed);
}

// Reads the head sound's next samples into the sink's buffer; false when it has run out.
// Samples that are not finite become silence here, once per buffer.
// At most `frames` frames are read: a hop that skips reads only the frames it weighs.
[[gnu::noinline]] bool refill(SinkShared& s, std::size_t frames) {
  auto& v = s.voice;
  Source& src = *v.head->source;
  const std::size_t ch = src.channels();
  const std::uint32_t rate = src.sample_rate();  // of the samples this read returns
  if (ch == 0) return false;
  const std::size_t cap = std::min(v.buf.size() / ch, frames) * ch;
  v.buf_len = cap == 0 ? 0 : src.read(v.buf.data(), cap);
  v.buf_len = std::min(v.buf_len - v.buf_len % ch, cap);
  v.buf_pos = 0;
  if (v.buf_len == 0) return false;
  float* b = v.buf.data();
  for (std::size_t i = 0; i < v.buf_len; ++i) b[i] = finite_or_zero(b[i]);
  v.buf_rate = rate;
  v.channels = ch;
  return true;
}

// The stereo downmix of each layout in Vorbis channel order: the centre and the surrounds at
// -3 dB into their sides (a rear centre split between the two surrounds first), the LFE left
// out, as ITU-R BS.775 has it. Each row is scaled to sum to 1 so full-scale inputs in phase
// reach full scale, never beyond. Layouts past eight channels have no defined order: their
// first two channels play.
struct Downmix {
  float left[8], right[8];
};
constexpr Downmix normalised(Downmix d) {
  float l = 0, r = 0;
  for (int c = 0; c < 8; ++c) l += d.left[c], r += d.right[c];
  for (int c = 0; c < 8; ++c) d.left[c] /= l, d.right[c] /= r;
  return d;
}
constexpr float k3 = 0.70710678f, k6 = 0.5f;  // -3 dB, -6 dB
// None, mono and stereo play as they are.
constexpr Downmix kDownmix[9] = {
    {},
    {},
    {},
    normalised({{1, k3, 0}, {0, k3, 1}}),                                    // L C R
    normalised({{1, 0, k3, 0}, {0, 1, 0, k3}}),                              // FL FR RL RR
    normalised({{1, k3, 0, k3, 0}, {0, k3, 1, 0, k3}}),                      // FL C FR RL RR
    normalised({{1, k3, 0, k3, 0, 0}, {0, k3, 1, 0, k3, 0}}),                // ... LFE
    normalised({{1, k3, 0, k3, 0, k6, 0}, {0, k3, 1, 0, k3, k6, 0}}),        // FL C FR SL SR RC LFE
    normalised({{1, k3, 0, k3, 0, k3, 0, 0}, {0, k3, 1, 0, k3, 0, k3, 0}}),  // FL C FR SL SR RL RR LFE
};

inline void mix_down(const float* x, std::size_t ch, float& l, float& r) {
  if (ch == 1) {
    l = r = x[0];
  } else if (ch == 2 || ch > 8) {
    l = x[0];
    r = x[1];
  } else {
    const Downmix& d = kDownmix[ch];
    l = r = 0.0f;
    for (std::size_t c = 0; c < ch; ++c) {
      l += d.left[c] * x[c];
      r += d.right[c] * x[c];
    }
  }
}

// Decimations up to this weigh every input frame; steps past 256 · kMaxWindow decimate so far
// that a hop reads only its first kSampledFrames frames and skips the rest by position.
constexpr std::uint64_t kMaxWindow = 8;
constexpr std::uint64_t kSampledFrames = 8;

// Refills the stage, mixed down (and decimated, for steps beyond the converter's), from the
// head sound; sets `input_done` once the sound has run out. Samples of another rate (a chained
// stream) wait until the converter has drained those of the rate before.
void fill_stage(SinkShared& s) {
  auto& v = s.voice;
  v.stage_pos = v.stage_len = 0;
  float* st = v.stage.data();
  const std::size_t cap = v.stage.size() / 2;
  while (v.stage_len == 0 && !v.draining) {
    if (v.buf_pos >= v.buf_len) {
      if (v.skip_left > 0) {
        const std::uint64_t skipped = v.head->source->skip(v.skip_left);
        v.skip_left -= std::min(skipped, v.skip_left);
        if (v.skip_left > 0) {  // ended inside the hop
          v.input_done = true;
          return;
        }
      }
      const std::size_t want =
          v.decim > kMaxWindow ? static_cast<std::size_t>(kSampledFrames - v.decim_pos) : v.buf.size();
      if (!refill(s, want)) {
        v.input_done = true;
        return;
      }
    }
    if (v.buf_rate != v.rate) {
      if (v.converting) {
        v.draining = true;
        return;
      }
      v.rate = v.buf_rate;
    }
    const std::size_t ch = v.channels;
    const float* x = v.buf.data() + v.buf_pos;
    const std::size_t in = (v.buf_len - v.buf_pos) / ch;
    std::size_t used = 0;
    if (v.decim == 1) {
      used = std::min(in, cap);
      for (std::size_t f = 0; f < used; ++f) mix_down(x + f * ch, ch, st[2 * f], st[2 * f + 1]);
      v.stage_len = used;
    } else if (v.decim > kMaxWindow) {
      // Each hop: the mean of its first kSampledFrames frames, the rest passed over by position.
      while (used < in && v.stage_len < cap) {
        if (v.skip_left > 0) {
          const std::uint64_t k = std::min<std::uint64_t>(v.skip_left, in - used);
          used += static_cast<std::size_t>(k);
          v.skip_left -= k;
          continue;
        }
        float l, r;
        mix_down(x + used * ch, ch, l, r);
        ++used;
        v.acc_cur[0] += l;
        v.acc_cur[1] += r;
        if (++v.decim_pos == kSampledFrames) {
          st[2 * v.stage_len] = static_cast<float>(v.acc_cur[0] / static_cast<double>(kSampledFrames));
          st[2 * v.stage_len + 1] = static_cast<float>(v.acc_cur[1] / static_cast<double>(kSampledFrames));
          ++v.stage_len;
          v.acc_cur[0] = v.acc_cur[1] = 0.0;
          v.decim_pos = 0;
          v.skip_left = v.decim - kSampledFrames;
        }
      }
    } else {
      // Overlapping triangular windows of 2·decim - 1 frames, hop decim: each frame weighs into the
      // window that ends with this hop and the one that starts in it.
      const double d = static_cast<double>(v.decim);
      for (; used < in && v.stage_len < cap; ++used) {
        float l, r;
        mix_down(x + used * ch, ch, l, r);
        const double rise = static_cast<double>(v.decim_pos + 1), fall = d - rise;
        v.acc_prev[0] += fall * l;
        v.acc_prev[1] += fall * r;
        v.acc_cur[0] += rise * l;
        v.acc_cur[1] += rise * r;
        if (++v.decim_pos == v.decim) {
          st[2 * v.stage_len] = static_cast<float>(v.acc_prev[0] / (d * d));
          st[2 * v.stage_len + 1] = static_cast<float>(v.acc_prev[1] / (d * d));
          ++v.stage_len;
          v.acc_prev[0] = v.acc_cur[0];
          v.acc_prev[1] = v.acc_cur[1];
          v.acc_cur[0] = v.acc_cur[1] = 0.0;
          v.decim_pos = 0;
        }
      }
    }
    v.buf_pos += used * ch;
  }
}

// The frames replayed through the converter when a sound starts converting midway: more than
// the half-length of its filters.
constexpr std::size_t kHistoryFrames = 256;

// libsamplerate's range of output frames per input frame.
constexpr double kMinRatio = 1.0 / 256, kMaxRatio = 256.0;
constexpr double kMaxDecimation = 1099511627776.0;  // 2^40: past it a sound is shorter than a frame

double step_of(const SinkShared::Voice& v) {
  const double step = static_cast<double>(v.speed) * v.rate / OutputStream::kSampleRate;
  return std::isfinite(step) && step > 0.0 ? step : 0.0;
}

void start_sound(SinkShared::Voice& v) {
  v.buf_pos = v.buf_len = v.stage_pos = v.stage_len = 0;
  v.converting = v.input_done = v.draining = v.post_primed = false;
  v.discard = 0;
  v.rate = 0;
  v.decim = 1;
  v.decim_pos = 0;
  v.skip_left = 0;
  v.acc_prev[0] = v.acc_prev[1] = v.acc_cur[0] = v.acc_cur[1] = 0.0;
  v.primed = true;
}

// The converter's step once hops skip: what they feed it is folded already, and its 256-fold
// low-pass would cost 16 times as much for nothing.
constexpr double kSampledRatio = 16.0;

void set_decimation(SinkShared::Voice& v, double step) {
  double want = 1.0;
  if (step > kMaxRatio * static_cast<double>(kMaxWindow)) {
    want = std::min(std::ceil(step / kSampledRatio), kMaxDecimation);
  } else if (step > kMaxRatio) {
    want = std::ceil(step / kMaxRatio);
  }
  const auto d = static_cast<std::uint64_t>(want);
  if (d == v.decim) return;
  v.decim = d;
  v.decim_pos = 0;
  v.skip_left = 0;
  v.acc_prev[0] = v.acc_prev[1] = v.acc_cur[0] = v.acc_cur[1] = 0.0;
}

// Up to `n` converted frames of the head sound; fewer once its input has run out, or its rate
// changes, and the converter has drained.
std::size_t convert(SinkShared& s, float* dst, std::size_t n, double ratio) {
  auto& v = s.voice;
  SRC_STATE* converter = v.head->converter.get();
  std::size_t done = 0;
  // A step change: libsamplerate would otherwise glide from the last ratio over this output.
  src_set_ratio(converter, std::clamp(ratio, kMinRatio, kMaxRatio));
  while (done < n) {
    if (v.stage_pos == v.stage_len && !v.input_done) fill_stage(s);
    SRC_DATA d{};
    d.data_in = v.stage.data() + 2 * v.stage_pos;
    d.input_frames = static_cast<long>(v.stage_len - v.stage_pos);
    d.data_out = dst + 2 * done;
    d.output_frames = static_cast<long>(n - done);
    d.src_ratio = std::clamp(ratio, kMinRatio, kMaxRatio);
    d.end_of_input = v.input_done || v.draining ? 1 : 0;
    if (src_process(converter, &d) != 0) {  // cannot happen with these arguments: end it
      v.input_done = true;
      v.stage_pos = v.stage_len;
      break;
    }
    v.stage_pos += static_cast<std::size_t>(d.input_frames_used);
    std::size_t made = static_cast<std::size_t>(d.output_frames_gen);
    if (v.discard > 0 && made > 0) {
      const std::size_t drop = std::min(v.discard, made);
      std::copy(dst + 2 * (done + drop), dst + 2 * (done + made), dst + 2 * done);
      v.discard -= drop;
      made -= drop;
    }
    done += made;
    if (d.output_frames_gen == 0 && v.stage_pos == v.stage_len) {
      if (v.draining) {  // the new rate's samples start afresh
        src_reset(converter);
        v.draining = false;
        v.rate = v.buf_rate;
        break;
      }
      if (v.input_done) break;
    }
  }
  return done;
}

// One converted frame; false once the sound has run out.
bool convert_one(SinkShared& s, float* frame) {
  for (;;) {
    if (convert(s, frame, 1, kMaxRatio) == 1) return true;
    if (s.voice.input_done) return false;
  }
}

// Steps below the converter's range: its output at its highest ratio, interpolated linearly
// by `u` (< 1); the images this leaves lie 256 times above the sound's band.
std::size_t interpolate(SinkShared& s, float* dst, std::size_t n, double u) {
  auto& v = s.voice;
  if (!v.post_primed) {
    if (!convert_one(s, v.post_a)) return 0;
    v.post_end = !convert_one(s, v.post_b);
    if (v.post_end) v.post_b[0] = v.post_b[1] = 0.0f;
    v.post_frac = 0.0;
    v.post_primed = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto t = static_cast<float>(v.post_frac);
    dst[2 * i] = v.post_a[0] + (v.post_b[0] - v.post_a[0]) * t;
    dst[2 * i + 1] = v.post_a[1] + (v.post_b[1] - v.post_a[1]) * t;
    v.post_frac += u;
    while (v.post_frac >= 1.0) {
      v.post_frac -= 1.0;
      if (v.post_end) return i + 1;
      v.post_a[0] = v.post_b[0];
      v.post_a[1] = v.post_b[1];
      v.post_end = !convert_one(s, v.post_b);
      if (v.post_end) v.post_b[0] = v.post_b[1] = 0.0f;
    }
  }
  return n;
}

// Whether the head sound has a converter, taking the sink's spare when it came without one.
// The head then holds one, and so every sound queued behind it will.
bool has_converter(SinkShared& s) {
  auto& v = s.voice;
  Converter& c = v.head->converter;
  if (c) return true;
  // Only the mixer takes the spare: a load spares the exchange while there is none.
  if (s.spare.load(std::memory_order_acquire) == nullptr) return false;
  c.reset(s.spare.exchange(nullptr, std::memory_order_acquire));
  ++v.held;
  s.uncovered.fetch_sub(v.uncovered, std::memory_order_relaxed);
  v.uncovered = 0;
  return true;
}

// Up to `n` stereo frames of the sink's queue of sounds at the sink's speed; fewer when the
// queue has run out or the speed cannot play. A 48 kHz sound at speed 1 is copied as it is
// until its speed first changes.
std::size_t pull(Mixer& m, SinkShared& s, float* dst, std::size_t n) {
  auto& v = s.voice;
  std::size_t done = 0;
  while (done < n && v.head != nullptr) {
    if (!v.primed) start_sound(v);
    if (v.stage_pos == v.stage_len && !v.input_done) fill_stage(s);
    const double step = step_of(v);
    if (!v.converting) {
      if (v.stage_pos == v.stage_len) {  // ended, and nothing held in the converter
        end_sound(m, s);
        v.primed = false;
        continue;
      }
      if (step == 1.0 || !has_converter(s)) {
        const std::size_t k = std::min(n - done, v.stage_len - v.stage_pos);
        std::copy_n(v.stage.data() + 2 * v.stage_pos, 2 * k, dst + 2 * done);
        v.stage_pos += k;
        done += k;
        continue;
      }
    }
    if (step == 0.0) break;
    set_decimation(v, step);
    const double ratio = static_cast<double>(v.decim) / step;
    if (!v.converting) {
      v.converting = true;
      // A spare or a converter handed on holds another sound's state.
      src_reset(v.head->converter.get());
      // The converter starts from silence: the frames just copied go through it again as its
      // history, and what it makes of them is dropped, so the sound goes on without a dip.
      if (v.decim == 1) {
        const std::size_t history = std::min(v.stage_pos, kHistoryFrames);
        v.stage_pos -= history;
        v.discard = static_cast<std::size_t>(std::ceil(static_cast<double>(history) * ratio));
      }
    }
    std::size_t got;
    if (ratio <= kMaxRatio) {
      v.post_primed = false;
      got = convert(s, dst + 2 * done, n - done, ratio);
    } else {
      got = interpolate(s, dst + 2 * done, n - done, kMaxRatio / ratio);
    }
    done += got;
    if (done < n && v.input_done) {  // drained
      end_sound(m, s);
      v.primed = false;
    }
  }
  return done;
}

constexpr std::size_t kChunkFrames = 256;

// Mixes the sink's sounds into `out`, converted and ramped to `target`.
template <bool Spatial>
void play_frames(Mixer& m, SinkShared& s, float* out, std::size_t frames, bool paused, const float start[2],
                 const float target[2]) {
  // The speed is a control: read once per block.
  s.voice.speed = s.speed.load(std::memory_order_acquire);
  const std::size_t ramp = std::min(frames, kRampFrames);
  // Paused: the fade-out plays, then the position holds.
  const std::size_t want = paused ? ramp : frames;
  float chunk[2 * kChunkFrames];
  for (std::size_t i = 0; i < want;) {
    const std::size_t n = std::min(kChunkFrames, want - i);
    const std::size_t got = pull(m, s, chunk, n);
    for (std::size_t j = 0; j < got; ++j, ++i) {
      float g0 = target[0], g1 = target[1];
      if (i < ramp) {
        // Short of the target inside the ramp, so a fade-out never spends a frame at silence.
        const float k = static_cast<float>(i + 1), d = static_cast<float>(ramp + 1);
        g0 = start[0] + (target[0] - start[0]) * k / d;
        g1 = start[1] + (target[1] - start[1]) * k / d;
      }
      float l = chunk[2 * j], r = chunk[2 * j + 1];
      if constexpr (Spatial) l = r = 0.5f * (l + r);
      out[2 * i] += l * g0;
      out[2 * i + 1] += r * g1;
    }
    if (got < n) break;
  }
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
    for (Sound* n = got;; n = n->next) {
      if (n->converter) {
        ++v.held;
      } else if (v.held > 0) {  // one ahead will hand it on
        s.uncovered.fetch_sub(1, std::memory_order_relaxed);
      } else {
        ++v.uncovered;
      }
      v.tail = n;
      if (n->next == nullptr) break;
    }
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
  if (SRC_STATE* c = spare.exchange(nullptr)) src_delete(c);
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
