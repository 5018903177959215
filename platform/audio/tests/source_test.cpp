#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/decoder.hpp"
#include "audio/source.hpp"
#include "helpers.hpp"
#include "ogg_encode.hpp"

namespace {

using quorvel_utils::Duration;

TEST(Sine, FirstSamplesFollowTheSingleFloatFormula) {
  audio::SineWave s(440.0f);
  EXPECT_EQ(s.channels(), 1);
  EXPECT_EQ(s.sample_rate(), 48000u);
  float out[3];
  ASSERT_EQ(s.read(out, 3), 3u);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(out[n - 1], std::sin(6.2831855f * 440.0f * static_cast<float>(n) / 48000.0f));
  }
  EXPECT_NE(out[0], 0.0f);
}

TEST(Sine, DurationGivesTheSampleCount) {
  struct Case {
    Duration d;
    std::size_t samples;
  };
  const Case cases[] = {
      {Duration::from_secs(1), 48000},
      {Duration::from_nanos(20833), 0},
      {Duration::from_nanos(20834), 1},
      {Duration::from_millis(250), 12000},
      {Duration::ZERO, 0},
  };
  for (const auto& c : cases) {
    auto s = audio::sine(440.0f, c.d);
    EXPECT_EQ(audio_test::drain(*s).size(), c.samples) << c.d.as_secs_f64();
  }
}

TEST(Sine, ZeroFrequencyIsSilence) {
  auto s = audio::sine(0.0f, Duration::from_millis(10));
  for (float v : audio_test::drain(*s)) EXPECT_EQ(v, 0.0f);
}

TEST(TakeDuration, CountsEveryChannel) {
  // Stereo at 48 kHz: each sample spends 10,416 ns, so 10 ms hold 960 samples (480 frames).
  auto s =
      audio::TakeDuration(std::make_unique<audio_test::Constant>(0.5f, 100000, 48000, 2), Duration::from_millis(10));
  EXPECT_EQ(audio_test::drain(s).size(), 960u);
}

// `frames` frames of `channels` channels, each sample its frame's index.
class Ramp final : public audio::Source {
 public:
  Ramp(std::size_t frames, std::uint16_t channels) : frames_(frames), channels_(channels) {}
  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return 48000; }
  std::size_t read(float* out, std::size_t max) override {
    std::size_t n = 0;
    for (; n + channels_ <= max && at_ < frames_; ++at_)
      for (std::uint16_t c = 0; c < channels_; ++c) out[n++] = static_cast<float>(at_);
    return n;
  }

 private:
  std::size_t frames_, at_ = 0;
  std::uint16_t channels_;
};

TEST(Skip, LandsWhereReadingWouldHaveWhateverTheCount) {
  // A repetition of 1,000 frames: read `before` frames, skip `n`, and the next frames are
  // those at (before + n) modulo the pass.
  struct Case {
    std::size_t before;
    std::uint64_t n;
  };
  const Case cases[] = {
      {0, 0},    {0, 1},  {0, 999}, {0, 1000}, {0, 2500}, {10, 1'000'000'000'007}, {1500, 1'000'000'000'000'003},
      {1500, 0}, {999, 1}};
  for (const std::uint16_t ch : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << ch << " channels, " << c.before << " then " << c.n);
      audio::Repeat r(std::make_unique<Ramp>(1000, ch));
      std::vector<float> buf(2 * 1500);
      for (std::size_t read = 0; read < c.before;)
        read += r.read(buf.data(), std::min(c.before - read, std::size_t{700}) * ch) / ch;
      EXPECT_EQ(r.skip(c.n), c.n);
      // A read may stop at the end of a pass.
      for (std::size_t got = 0; got < 4 * ch;) {
        const std::size_t n = r.read(buf.data() + got, 4 * ch - got);
        ASSERT_GT(n, 0u);
        got += n;
      }
      for (std::size_t j = 0; j < 4; ++j)
        EXPECT_EQ(buf[j * ch], static_cast<float>((c.before + c.n + j) % 1000)) << "frame " << j;
    }
  }
  // Sources that end: a skip past the end passes over what is left and reports it.
  const auto sine = [] { return audio::sine(440.0f, Duration::from_millis(250)); };
  const std::size_t total = audio_test::drain(*sine()).size();
  auto read_then = sine(), skipped = sine();
  std::vector<float> want(100), got(100);
  for (std::size_t done = 0; done < 1234;)
    done += read_then->read(want.data(), std::min<std::size_t>(100, 1234 - done));
  ASSERT_EQ(read_then->read(want.data(), 100), 100u);
  EXPECT_EQ(skipped->skip(1234), 1234u);
  ASSERT_EQ(skipped->read(got.data(), 100), 100u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(sine()->skip(1'000'000'000), total);
  audio_test::Constant constant(0.5f, 300, 48000, 2);
  EXPECT_EQ(constant.skip(1'000'000'000), 300u);
  EXPECT_EQ(constant.skip(1), 0u);
}

TEST(Repeat, ReplaysTheFirstPassExactly) {
  auto once = audio_test::drain(*audio::sine(1000.0f, Duration::from_millis(3)));
  audio::Repeat r(audio::sine(1000.0f, Duration::from_millis(3)));
  std::vector<float> got(once.size() * 3 + 7);
  std::size_t done = 0;
  while (done < got.size()) {
    const std::size_t n = r.read(got.data() + done, std::min<std::size_t>(50, got.size() - done));
    ASSERT_GT(n, 0u);
    done += n;
  }
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], once[i % once.size()]) << i;
}

TEST(Repeat, OfNothingEnds) {
  audio::Repeat r(std::make_unique<audio_test::Constant>(1.0f, 0));
  float out[8];
  EXPECT_EQ(r.read(out, 8), 0u);
  EXPECT_EQ(r.read(out, 8), 0u);
}

TEST(Repeat, OfADecoderReplaysItsFirstPassExactly) {
  for (int channels : {1, 2}) {
    std::vector<float> pcm(3000 * channels);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
    auto owner = std::make_shared<std::vector<std::uint8_t>>(audio_test::encode_ogg(pcm, channels, 48000));
    const audio::SharedBytes bytes{owner, {owner->data(), owner->size()}};
    auto once = audio_test::drain(*audio::Decoder::open(bytes).unwrap());
    ASSERT_EQ(once.size(), pcm.size());
    audio::Repeat r(audio::Decoder::open(bytes).unwrap());
    std::vector<float> got(once.size() * 3);
    for (std::size_t done = 0; done < got.size();) {
      const std::size_t n = r.read(got.data() + done, std::min<std::size_t>(1000, got.size() - done));
      ASSERT_GT(n, 0u);
      done += n;
    }
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], once[i % once.size()]) << channels << " " << i;
  }
}

// With no length hint a minute of sound is kept; a longer first pass plays once, then ends.
TEST(Repeat, FirstPassLongerThanItsRoomPlaysOnceAndEnds) {
  const std::size_t minute = 60 * 48000;
  for (std::size_t frames : {minute, minute + 1}) {
    audio::Repeat r(std::make_unique<audio_test::Constant>(0.25f, frames));
    std::vector<float> buf(48000);
    std::size_t first = 0;
    for (std::size_t n; first < frames && (n = r.read(buf.data(), std::min(buf.size(), frames - first))) > 0;) {
      first += n;
    }
    EXPECT_EQ(first, frames);
    const std::size_t after = r.read(buf.data(), buf.size());
    EXPECT_EQ(after, frames == minute ? buf.size() : 0u) << frames;
    if (after > 0) {
      EXPECT_EQ(buf[0], 0.25f);
    }
  }
}

}  // namespace
