// The mixer's resampling, read back from an offline output: each output frame is the linear
// interpolation of the source at its position, whatever the rate, speed and block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/output.hpp"
#include "audio/sink.hpp"

namespace {

double left_of(std::size_t k) { return 0.6 * std::sin(0.01 * static_cast<double>(k)); }
double right_of(std::size_t k) { return 0.6 * std::cos(0.013 * static_cast<double>(k)); }

// `frames` frames of two known signals, on one channel (the left one) or two.
class Known final : public audio::Source {
 public:
  Known(std::uint32_t rate, std::uint16_t channels, std::size_t frames)
      : rate_(rate), channels_(channels), frames_(frames) {}
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::size_t read(float* out, std::size_t max) override {
    std::size_t n = 0;
    for (; n + channels_ <= max && k_ < frames_; ++k_) {
      out[n++] = static_cast<float>(left_of(k_));
      if (channels_ == 2) out[n++] = static_cast<float>(right_of(k_));
    }
    return n;
  }

 private:
  std::uint32_t rate_;
  std::uint16_t channels_;
  std::size_t frames_, k_ = 0;
};

TEST(Resampling, EveryFrameInterpolatesTheSourceAtItsPosition) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    float speed;
    std::size_t block;
  };
  const Case cases[] = {
      {48000, 2, 1.0f, 1024}, {44100, 2, 1.0f, 1024}, {44100, 1, 1.0f, 333}, {22050, 2, 1.7f, 1024},
      {48000, 1, 0.5f, 64},   {96000, 2, 1.0f, 1000}, {8000, 2, 3.3f, 4096}, {44100, 2, 0.9f, 1},
  };
  for (const Case& c : cases) {
    const std::size_t frames = 20000;
    audio::OfflineOutput output;
    auto s = audio::Sink::try_new(output.handle()).unwrap();
    s.set_speed(c.speed);
    s.append(std::make_unique<Known>(c.rate, c.channels, frames));
    const double step = static_cast<double>(c.speed) * c.rate / 48000;
    // Output frames whose position and the next source frame lie inside the source.
    const auto out_frames = static_cast<std::size_t>((frames - 2) / step);
    std::vector<float> played;
    std::vector<float> block(2 * c.block);
    while (played.size() < 2 * out_frames) {
      output.render(block.data(), c.block);
      played.insert(played.end(), block.begin(), block.end());
    }
    for (std::size_t j = 0; j < out_frames; ++j) {
      const double p = static_cast<double>(j) * step;
      const auto k = static_cast<std::size_t>(p);
      const double t = p - static_cast<double>(k);
      const double l = left_of(k) + (left_of(k + 1) - left_of(k)) * t;
      const double r = c.channels == 2 ? right_of(k) + (right_of(k + 1) - right_of(k)) * t : l;
      ASSERT_NEAR(played[2 * j], l, 1e-5) << c.rate << " " << c.speed << " " << c.block << " frame " << j;
      ASSERT_NEAR(played[2 * j + 1], r, 1e-5) << c.rate << " " << c.speed << " " << c.block << " frame " << j;
    }
  }
}

}  // namespace
