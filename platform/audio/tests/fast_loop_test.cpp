// Looped sounds: at any finite speed a block reads a bounded number of their frames, the other
// sounds play on as they would alone, and a stop ends one within the block that sees it; one
// longer than a repetition keeps plays on past its first pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "audio/output.hpp"
#include "audio/sink.hpp"
#include "helpers.hpp"
#include "measure.hpp"

namespace fast_loop_test_local {
namespace {

constexpr std::size_t kBlock = 1024;
constexpr std::size_t kBlocks = 8;
// Frames a block may read of one sound: a few thousand per output frame, never the speed.
constexpr std::uint64_t kPerBlock = kBlock * 4096;

// Counts the frames read from its inner source; past `budget` it ends, so a mixer that reads
// every frame of a fast loop ends the sound here rather than running for ever.
class Budgeted final : public audio::Source {
 public:
  Budgeted(std::unique_ptr<audio::Source> inner, std::uint64_t budget) : inner_(std::move(inner)), budget_(budget) {}
  std::uint16_t channels() const override { return inner_->channels(); }
  std::uint32_t sample_rate() const override { return inner_->sample_rate(); }
  std::size_t read(float* out, std::size_t max) override {
    if (*read_ >= budget_) return 0;
    const std::size_t got = inner_->read(out, max);
    *read_ += got / inner_->channels();
    return got;
  }
  std::uint64_t skip(std::uint64_t frames) override { return inner_->skip(frames); }
  std::shared_ptr<std::uint64_t> frames_read() const { return read_; }

 private:
  std::unique_ptr<audio::Source> inner_;
  std::uint64_t budget_;
  std::shared_ptr<std::uint64_t> read_ = std::make_shared<std::uint64_t>(0);
};

struct Mixed {
  std::vector<float> left;
  std::uint64_t frames_read = 0;
  bool fast_empty_before_stop = true, fast_empty_after_stop = false;
};

// A 440 Hz sine at 0.25 beside, when `speed` is set, a looped second of 0.5 at volume 0.5 and
// that speed, stopped after `kBlocks` blocks; one more block is mixed after the stop.
Mixed mix(const float* speed) {
  audio::OfflineOutput output;
  auto good = audio::Sink::try_new(output.handle()).unwrap();
  good.set_volume(0.25f);
  good.append(std::make_unique<audio_test::RateSine>(440.0, 48000, 48000));
  auto fast = audio::Sink::try_new(output.handle()).unwrap();
  Mixed m;
  std::shared_ptr<std::uint64_t> read;
  if (speed != nullptr) {
    fast.set_volume(0.5f);
    fast.set_speed(*speed);
    auto loop = std::make_unique<audio::Repeat>(std::make_unique<audio_test::Constant>(0.5f, 48000));
    auto counted = std::make_unique<Budgeted>(std::move(loop), kPerBlock * (kBlocks + 1));
    read = counted->frames_read();
    fast.append(std::move(counted));
  }
  std::vector<float> out(2 * kBlock);
  for (std::size_t b = 0; b <= kBlocks; ++b) {
    if (b == kBlocks) {
      if (speed != nullptr) m.fast_empty_before_stop = fast.empty();
      fast.stop();
    }
    output.render(out.data(), kBlock);
    for (std::size_t i = 0; i < kBlock; ++i) m.left.push_back(out[2 * i]);
  }
  m.fast_empty_after_stop = fast.empty();
  if (read) m.frames_read = *read;
  return m;
}

TEST(FastLoop, AnyFiniteSpeedMixesABlockFromBoundedInputAndStopsWithinIt) {
  const Mixed alone = mix(nullptr);
  const std::size_t from = kBlock, to = kBlocks * kBlock;
  const double good = audio_test::level(alone.left, 440.0, from, to);
  ASSERT_NEAR(good, 0.25, 0.01);
  const float speeds[] = {1.0f, 100.0f, 2048.0f, 1e4f, 1e6f, 1e8f, 1e20f, std::numeric_limits<float>::max()};
  for (const float speed : speeds) {
    SCOPED_TRACE(speed);
    const Mixed m = mix(&speed);
    EXPECT_LE(m.frames_read, kPerBlock * kBlocks);
    EXPECT_FALSE(m.fast_empty_before_stop);
    EXPECT_TRUE(m.fast_empty_after_stop);
    // The other sound as it plays alone, and the loop at its level (0.25 of constant), until the stop.
    EXPECT_NEAR(audio_test::level(m.left, 440.0, from, to), good, 1e-3);
    double mean = 0;
    for (std::size_t i = from; i < to; ++i) mean += m.left[i] - alone.left[i];
    EXPECT_NEAR(mean / static_cast<double>(to - from), 0.25, 0.01);
    // After the stop's 5 ms fade, only the other sound is heard.
    for (std::size_t i = to + 240; i < to + kBlock; ++i) ASSERT_NEAR(m.left[i], alone.left[i], 1e-6) << "frame " << i;
  }
}

// A Loop longer than what a repetition keeps: an 11-minute tone through the mixer is still
// playing, at its level, after 30 minutes.
TEST(LongLoop, AnElevenMinuteToneStillPlaysAtThirtyMinutes) {
  audio::OfflineOutput output;
  auto sink = audio::Sink::try_new(output.handle()).unwrap();
  sink.set_volume(0.5f);
  sink.append(std::make_unique<audio::Repeat>(audio::sine(1000.0f, quorvel_utils::Duration::from_secs(11 * 60))));
  std::vector<float> out(2 * 48000);
  for (int second = 0; second < 30 * 60; ++second) output.render(out.data(), 48000);
  EXPECT_FALSE(sink.empty());
  std::vector<float> left(48000);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = out[2 * i];
  EXPECT_NEAR(audio_test::level(left, 1000.0, 0, left.size()), 0.5, 0.01);
}

}  // namespace
}  // namespace fast_loop_test_local
