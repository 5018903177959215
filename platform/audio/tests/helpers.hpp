/*
 * Supplies test sources with known content and the tools to measure what comes back. A source's
 * read hands out interleaved samples and returns 0 once its remaining count is used up, which is
 * what ends drain. Played then finds the audible span of a stereo recording, and frequency
 * estimates the pitch of one channel.
 */
#pragma once
// Sources and measurements shared by the audio tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/source.hpp"

namespace audio_test {

// `frames` frames of one value on every channel.
class Constant final : public audio::Source {
 public:
  // left_ counts samples, not frames: 100 stereo frames give 200.
  Constant(float value, std::size_t frames, std::uint32_t rate = 48000, std::uint16_t channels = 1)
      : value_(value), left_(frames * channels), rate_(rate), channels_(channels) {}
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::size_t read(float* out, std::size_t max) override {
    const std::size_t n = std::min(max, left_);
    for (std::size_t i = 0; i < n; ++i) out[i] = value_;
    left_ -= n;
    return n;
  }

 private:
  float value_;
  std::size_t left_;
  std::uint32_t rate_;
  std::uint16_t channels_;
};

// A mono sine of `frequency` at any rate, `frames` long.
class RateSine final : public audio::Source {
 public:
  RateSine(double frequency, std::uint32_t rate, std::size_t frames) : f_(frequency), rate_(rate), left_(frames) {}
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::size_t read(float* out, std::size_t max) override {
    const std::size_t n = std::min(max, left_);
    // k_ carries the phase across reads, so block size does not alter the wave. The + 1 skips the
    // zero at phase 0, so a tone such as 1 kHz at 48 kHz is audible from its first frame.
    for (std::size_t i = 0; i < n; ++i, ++k_) out[i] = static_cast<float>(std::sin(2 * M_PI * f_ * (k_ + 1) / rate_));
    left_ -= n;
    return n;
  }

 private:
  double f_;
  std::uint32_t rate_;
  std::size_t left_;
  std::size_t k_ = 0;
};

// Uses the source up; only the n samples just read are appended, since the rest of the buffer is
// stale.
inline std::vector<float> drain(audio::Source& s) {
  std::vector<float> all;
  std::vector<float> buf(4096);
  for (std::size_t n; (n = s.read(buf.data(), buf.size())) > 0;) all.insert(all.end(), buf.begin(), buf.begin() + n);
  return all;
}

// Rising zero crossings per second of a signal at `rate`.
inline double frequency(const std::vector<float>& x, double rate) {
  std::size_t rises = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (rises == 0) first = i;
      last = i;
      ++rises;
    }
  }
  if (rises < 2) return 0;
  // n crossings enclose n - 1 periods: 11 rises spanning 480 frames at 48000 give 10 * 48000 / 480
  // = 1000. Fewer than two enclose none.
  return (rises - 1) * rate / static_cast<double>(last - first);
}

constexpr float kAudible = 1e-4f;

// A stereo recording, with the span from the first audible frame to the last.
struct Played {
  // Both must have the same length, as the scans index right by the size of left.
  std::vector<float> left, right;

  std::size_t first() const {
    for (std::size_t i = 0; i < left.size(); ++i)
      if (std::fabs(left[i]) > kAudible || std::fabs(right[i]) > kAudible) return i;
    return left.size();
  }
  // Returns 0 both for silence and when only frame 0 is audible; first tells them apart.
  std::size_t last() const {
    for (std::size_t i = left.size(); i-- > 0;)
      if (std::fabs(left[i]) > kAudible || std::fabs(right[i]) > kAudible) return i;
    return 0;
  }
  // Silence is tested first, because there first is past last and the subtraction would wrap. Both
  // ends count: 100 to 12099 is 12000 frames.
  std::size_t length() const { return first() >= left.size() ? 0 : last() - first() + 1; }
  // The audible span of one channel.
  std::vector<float> audible(const std::vector<float>& x) const {
    return length() == 0 ? std::vector<float>{} : std::vector<float>(x.begin() + first(), x.begin() + last() + 1);
  }
  static float peak(const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
  }
};

}  // namespace audio_test
