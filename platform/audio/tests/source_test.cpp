/*
 * Pulls samples out of the audio sources and compares them, often for exact float equality, with a
 * formula, a count or another run of the same source. Samples come through read, which counts
 * interleaved samples and may return fewer than asked for, so tests loop until they have enough or
 * get 0; skip counts frames instead. Repeat is run over tones, sources of known length and Ogg
 * decoders, because the way it replays depends on the length of a pass and on whether its source
 * can start again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoder.hpp"
#include "audio/source.hpp"
#include "helpers.hpp"
#include "ogg_encode.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using quorvel_utils::Duration;

TEST(Sine, FirstSamplesFollowTheSingleFloatFormula) {
  audio::SineWave s(440.0f);
  EXPECT_EQ(s.channels(), 1);
  EXPECT_EQ(s.sample_rate(), 48000u);
  float out[3];
  ASSERT_EQ(s.read(out, 3), 3u);
  for (int n = 1; n <= 3; ++n) {
    // The first sample is n = 1, so the tone does not open with a zero. Equality is exact:
    // regrouping the float products could change the last bit.
    EXPECT_EQ(out[n - 1], std::sin(6.2831855f * 440.0f * static_cast<float>(n) / 48000.0f));
  }
  EXPECT_NE(out[0], 0.0f);
}

TEST(Sine, DurationGivesTheSampleCount) {
  struct Case {
    Duration d;
    std::size_t samples;
  };
  // Counts round down. One sample at 48 kHz lasts 20,833.3 ns, so 20,833 ns hold none and 20,834
  // ns hold one.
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
  // Writes whole frames only: with two channels, a request for 5 samples gives 4 and a request for
  // 1 gives 0. at_ is the next frame to write, so successive reads continue the ramp.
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
  // The huge counts rule out producing each skipped frame. Ten frames read and 1,000,000,000,007
  // skipped land on frame 17; 999 read and 1 skipped land on frame 0, right on the seam.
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
      // Only the first channel is compared. Skipping 999 frames from the start expects 999, 0, 1,
      // 2, across the seam.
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
  // Overwrites what the loop read: want now holds samples 1,234 to 1,333, which the skipping tone
  // must match.
  ASSERT_EQ(read_then->read(want.data(), 100), 100u);
  EXPECT_EQ(skipped->skip(1234), 1234u);
  ASSERT_EQ(skipped->read(got.data(), 100), 100u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(sine()->skip(1'000'000'000), total);
  audio_test::Constant constant(0.5f, 300, 48000, 2);
  // Frames are counted, so this stereo source reports 300 and not its 600 samples. At the end, a
  // further skip passes over nothing.
  EXPECT_EQ(constant.skip(1'000'000'000), 300u);
  EXPECT_EQ(constant.skip(1), 0u);
}

TEST(Repeat, ReplaysTheFirstPassExactly) {
  auto once = audio_test::drain(*audio::sine(1000.0f, Duration::from_millis(3)));
  audio::Repeat r(audio::sine(1000.0f, Duration::from_millis(3)));
  // A pass is 144 samples (3 ms at 48 kHz), so this covers three passes and 7 samples of a fourth.
  // Chunks of 50 do not divide 144, so requests fall across the seams.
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
  // An empty first pass leaves nothing to replay, so the repeat has to end instead of looking for
  // more. The second read checks that the end lasts.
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
    // The reference is a decoded pass, not the pcm given to the encoder; only the length is
    // compared with the input.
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

TEST(Decoder, RewindStartsAStreamOfOneLinkAgainAtItsFirstSample) {
  for (int channels : {1, 2}) {
    std::vector<float> pcm(9000 * channels);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
    auto owner = std::make_shared<std::vector<std::uint8_t>>(audio_test::encode_ogg(pcm, channels, 22050));
    auto d = audio::Decoder::open({owner, {owner->data(), owner->size()}}).unwrap();
    ASSERT_TRUE(d->can_rewind());
    const auto once = audio_test::drain(*d);
    // The order matters: the drain above left the decoder at its end, so the first entry needs no
    // read. Each later entry counts from sample 0, thanks to the rewind that closes the loop body.
    for (std::size_t read : {once.size(), std::size_t{1000} * channels, std::size_t{0}}) {
      // From the end, from the middle of a packet and before any read.
      std::vector<float> buf(read);
      if (read > 0 && read < once.size()) {
        ASSERT_EQ(d->read(buf.data(), read), read);
      }
      ASSERT_TRUE(d->rewind());
      EXPECT_EQ(audio_test::drain(*d), once) << channels << " channels, rewound after " << read;
      ASSERT_TRUE(d->rewind());
    }
  }
  // Two links, as a chain: a rewind would need the first link's headers again.
  std::vector<float> a(4000, 0.2f), b(4000, -0.2f);
  auto chain = audio_test::encode_ogg(a, 1, 48000);
  const auto second = audio_test::encode_ogg(b, 1, 48000, 2);
  chain.insert(chain.end(), second.begin(), second.end());
  auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(chain));
  auto d = audio::Decoder::open({owner, {owner->data(), owner->size()}}).unwrap();
  EXPECT_FALSE(d->can_rewind());
  EXPECT_FALSE(d->rewind());
}

// A pass too long to keep (past ten minutes) is played again from its source: a 12-minute Ogg
// and an 11-minute tone still play at 30 minutes, each pass the first one's samples.
TEST(Repeat, ALoopTooLongToKeepPlaysAgainEachPass) {
  std::vector<float> pcm(std::size_t{12} * 60 * 8000);
  // The level climbs from 0.1 to 0.4 across the stream, so samples from the wrong place would
  // differ from those expected. Restarting the index every 10,007 samples keeps the sine's
  // argument small enough for float to resolve.
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = (0.1f + 0.3f * static_cast<float>(i) / static_cast<float>(pcm.size())) *
             std::sin(0.3f * static_cast<float>(i % 10007));
  auto owner = std::make_shared<std::vector<std::uint8_t>>(audio_test::encode_ogg(pcm, 1, 8000));
  const audio::SharedBytes bytes{owner, {owner->data(), owner->size()}};
  struct Case {
    const char* name;
    std::function<std::unique_ptr<audio::Source>()> open;
    std::size_t half_hour;  // samples
  };
  // Thirty minutes are 2.5 passes of the Ogg and about 2.7 of the tone, so the second pass is
  // checked in all three windows and the third at least at its start. Each open gives a fresh
  // source.
  const Case cases[] = {
      {"12-minute Ogg", [&] { return std::unique_ptr<audio::Source>(audio::Decoder::open(bytes).unwrap()); },
       std::size_t{30} * 60 * 8000},
      {"11-minute tone", [] { return audio::sine(440.0f, Duration::from_secs(11 * 60)); },
       std::size_t{30} * 60 * 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t pass = 0;
    {
      auto once = c.open();
      std::vector<float> buf(65536);
      for (std::size_t n; (n = once->read(buf.data(), buf.size())) > 0;) pass += n;
    }
    ASSERT_GT(pass, 0u);
    // Three windows of each pass: its start, middle and end.
    constexpr std::size_t kWindow = 4096;
    const std::size_t starts[] = {0, pass / 2, pass - kWindow};
    // Keeps 3 * 4,096 samples instead of a whole pass, which for the tone would be 31,680,000
    // floats.
    std::vector<std::vector<float>> first(3);
    audio::Repeat r(c.open());
    std::vector<float> buf(65536);
    std::size_t at = 0;
    while (at < c.half_hour) {
      const std::size_t n = r.read(buf.data(), buf.size());
      ASSERT_GT(n, 0u) << "ended at sample " << at;
      for (std::size_t i = 0; i < n; ++i) {
        // With passes of 5,760,000 samples, position 5,760,010 is sample 10 of pass 1.
        const std::size_t in_pass = (at + i) % pass, k = (at + i) / pass;
        for (int w = 0; w < 3; ++w) {
          if (in_pass < starts[w] || in_pass >= starts[w] + kWindow) continue;
          if (k == 0) {
            // Pass 0 arrives in order and is complete before pass 1 begins, so entry j of a window
            // is the sample at starts[w] + j.
            first[w].push_back(buf[i]);
          } else {
            ASSERT_EQ(buf[i], first[w][in_pass - starts[w]]) << "pass " << k << ", sample " << in_pass;
          }
        }
      }
      at += n;
    }
  }
}

// A chain too long to keep cannot be rewound: it plays once, and says so when it is made.
TEST(Repeat, ALongLoopThatCannotBeReadAgainPlaysOnceWithAWarning) {
  const std::vector<float> half(std::size_t{330} * 8000, 0.25f);  // two links of 5.5 minutes
  auto chain = audio_test::encode_ogg(half, 1, 8000);
  const auto second = audio_test::encode_ogg(half, 1, 8000, 2);
  chain.insert(chain.end(), second.begin(), second.end());
  auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(chain));
  // The capture must be in place before the repeat is made, since the warning comes from its
  // construction, before any read.
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  audio::Repeat r(audio::Decoder::open({owner, {owner->data(), owner->size()}}).unwrap());
  EXPECT_EQ(log->messages(),
            std::vector<std::string>{"A looped sound longer than ten minutes that cannot be read again plays once."});
  std::size_t played = 0;
  std::vector<float> buf(65536);
  for (std::size_t n; (n = r.read(buf.data(), buf.size())) > 0;) played += n;
  EXPECT_EQ(played, 2 * half.size());
  EXPECT_EQ(log->messages().size(), 1u);
}

// With no length hint a minute of sound is kept; a longer first pass plays once, then ends.
TEST(Repeat, FirstPassLongerThanItsRoomPlaysOnceAndEnds) {
  const std::size_t minute = 60 * 48000;
  // The lengths sit on both sides of the limit: 2,880,000 samples still loop, one more does not.
  for (std::size_t frames : {minute, minute + 1}) {
    audio::Repeat r(std::make_unique<audio_test::Constant>(0.25f, frames));
    std::vector<float> buf(48000);
    std::size_t first = 0;
    // Requests are cut to what is left of the pass, so the first pass ends where a read ends and
    // the next read shows by itself what follows: a full buffer of the replay, or 0.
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
