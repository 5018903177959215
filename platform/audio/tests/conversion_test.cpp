// The mixer's conversion of every source to 48 kHz stereo, read back from an offline output and
// measured with the test's own windowed DFT: the downmix of each layout, the rejection of what
// lies above the output's band, the level and images of low rates, and speeds far from 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/source.hpp"
#include "measure.hpp"

namespace {

using audio_test::db;
using audio_test::level;
using audio_test::play;

struct Tone {
  double frequency, amplitude;
};

// `frames` frames at `rate`; each channel the sum of its own tones.
class Tones final : public audio::Source {
 public:
  Tones(std::uint32_t rate, std::vector<std::vector<Tone>> channels, std::size_t frames)
      : rate_(rate), channels_(std::move(channels)), frames_(frames) {}
  std::uint16_t channels() const override { return static_cast<std::uint16_t>(channels_.size()); }
  std::uint32_t sample_rate() const override { return rate_; }
  std::size_t read(float* out, std::size_t max) override {
    std::size_t n = 0;
    for (; n + channels_.size() <= max && k_ < frames_; ++k_) {
      for (const auto& tones : channels_) {
        double v = 0;
        for (const Tone& t : tones)
          v += t.amplitude * std::sin(2 * M_PI * t.frequency * static_cast<double>(k_) / rate_);
        out[n++] = static_cast<float>(v);
      }
    }
    return n;
  }

 private:
  std::uint32_t rate_;
  std::vector<std::vector<Tone>> channels_;
  std::size_t frames_, k_ = 0;
};

// One second of steady output, past the start.
constexpr std::size_t kFrom = 4800, kTo = 4800 + 48000;

TEST(Downmix, EveryChannelReachesTheEarsAtItsLayoutsGain) {
  // The gains of ITU-R BS.775 before each side is scaled to sum to 1: the front at 1, the centre
  // and the surrounds at -3 dB, a rear centre at -3 dB into each surround, the LFE left out.
  constexpr double c = 0.70710678;
  enum Role { FL, FR, C, SL, SR, RC, LFE };
  struct Layout {
    std::vector<Role> roles;
  };
  const Layout layouts[] = {
      {{FL, C, FR}},
      {{FL, FR, SL, SR}},
      {{FL, C, FR, SL, SR}},
      {{FL, C, FR, SL, SR, LFE}},
      {{FL, C, FR, SL, SR, RC, LFE}},
      {{FL, C, FR, SL, SR, SL, SR, LFE}},
  };
  const auto raw = [&](Role r, bool left) {
    switch (r) {
      case FL: return left ? 1.0 : 0.0;
      case FR: return left ? 0.0 : 1.0;
      case C: return c;
      case SL: return left ? c : 0.0;
      case SR: return left ? 0.0 : c;
      case RC: return c * c;
      case LFE: return 0.0;
    }
    return 0.0;
  };
  for (const Layout& layout : layouts) {
    const std::size_t n = layout.roles.size();
    double sum_l = 0, sum_r = 0;
    for (Role r : layout.roles) sum_l += raw(r, true), sum_r += raw(r, false);
    // Each channel its own tone.
    std::vector<std::vector<Tone>> channels;
    for (std::size_t ch = 0; ch < n; ++ch) channels.push_back({{400.0 + 300.0 * static_cast<double>(ch), 0.1}});
    const auto p = play(std::make_unique<Tones>(48000, channels, 60000), kTo);
    for (std::size_t ch = 0; ch < n; ++ch) {
      const double f = channels[ch][0].frequency;
      const double want_l = 0.1 * raw(layout.roles[ch], true) / sum_l;
      const double want_r = 0.1 * raw(layout.roles[ch], false) / sum_r;
      EXPECT_NEAR(level(p.left, f, kFrom, kTo), want_l, 1e-4) << n << " channels, channel " << ch << " in the left";
      EXPECT_NEAR(level(p.right, f, kFrom, kTo), want_r, 1e-4) << n << " channels, channel " << ch << " in the right";
    }
    // Every channel at full scale, in phase: each ear at full scale, not beyond, so nothing clips.
    const auto full =
        play(std::make_unique<Tones>(48000, std::vector<std::vector<Tone>>(n, {{1000, 1.0}}), 60000), kTo);
    for (const auto* ear : {&full.left, &full.right}) {
      const double fundamental = level(*ear, 1000, kFrom, kTo);
      EXPECT_NEAR(fundamental, 1.0, 2e-3) << n << " channels";
      EXPECT_LT(db(level(*ear, 3000, kFrom, kTo) / fundamental), -80) << n << " channels: clipped";
    }
  }
}

TEST(Resampling, WhatLiesAboveTheOutputsBandIsRejected) {
  // A 1 kHz tone and one above 24 kHz at the same level, as heard at the sink's speed: the
  // second, folded into the band, at least 60 dB below the first. Speeds past the converter's
  // own range of steps (256) decimate with the same low-pass.
  struct Case {
    std::uint32_t rate;
    float speed;
    double above;
  };
  const Case cases[] = {{96000, 1, 25000},   {96000, 1, 30000},   {96000, 1, 40000},          {192000, 1, 25000},
                        {192000, 1, 30000},  {192000, 1, 60000},  {192000, 1, 90000},         {48000, 100, 30000},
                        {48000, 300, 30000}, {96000, 300, 70000}, {48000, 300, 23960.0 * 300}};
  for (const Case& k : cases) {
    // A quarter of a second at the higher speeds, so the source stays short.
    const std::size_t from = k.speed == 1 ? kFrom : 2400, to = k.speed == 1 ? kTo : 2400 + 12000;
    const double step = static_cast<double>(k.speed) * k.rate / 48000;
    const auto frames = static_cast<std::size_t>(step * static_cast<double>(to + 2400));
    const double sp = k.speed;
    const auto p = play(std::make_unique<Tones>(
                            k.rate, std::vector<std::vector<Tone>>{{{1000 / sp, 0.4}, {k.above / sp, 0.4}}}, frames),
                        to, k.speed);
    double folded = std::fmod(k.above, 48000.0);
    if (folded > 24000) folded = 48000 - folded;
    const double tone = level(p.left, 1000, from, to);
    EXPECT_NEAR(tone, 0.4, 0.4 * 0.012) << k.rate << " Hz at speed " << k.speed;  // 0.1 dB
    EXPECT_LT(db(level(p.left, folded, from, to) / tone), -60)
        << k.rate << " Hz at speed " << k.speed << ", " << k.above << " Hz at " << folded;
  }
}

TEST(Resampling, LowRatesKeepTheirLevelAndMakeNoImages) {
  struct Case {
    std::uint32_t rate;
    double tone;
  };
  const Case cases[] = {{8000, 1000}, {8000, 3000}, {11025, 1000}, {11025, 4000}, {22050, 1000}, {22050, 9000}};
  for (const Case& k : cases) {
    const auto p =
        play(std::make_unique<Tones>(k.rate, std::vector<std::vector<Tone>>{{{k.tone, 0.5}}}, k.rate * 2), kTo);
    const double tone = level(p.left, k.tone, kFrom, kTo);
    EXPECT_NEAR(db(tone / 0.5), 0, 0.1) << k.rate << " Hz, " << k.tone << " Hz";
    // The images of the source's rate: rate - f, rate + f.
    for (double image : {k.rate - k.tone, k.rate + k.tone}) {
      if (image >= 24000) continue;
      EXPECT_LT(db(level(p.left, image, kFrom, kTo) / tone), -60) << k.rate << " Hz, image at " << image;
    }
  }
}

TEST(Resampling, FortyEightKilohertzAtSpeedOnePlaysItsSamplesAsTheyAre) {
  for (std::uint16_t ch : {1, 2}) {
    std::vector<std::vector<Tone>> channels{{{440, 0.7}}, {{523, 0.6}}};
    channels.resize(ch);
    const auto p = play(std::make_unique<Tones>(48000, channels, 5000), 5000);
    Tones again(48000, channels, 5000);
    std::vector<float> want(5000 * ch);
    ASSERT_EQ(again.read(want.data(), want.size()), want.size());
    for (std::size_t i = 0; i < 5000; ++i) {
      ASSERT_EQ(p.left[i], want[i * ch]) << "frame " << i;
      ASSERT_EQ(p.right[i], want[i * ch + ch - 1]) << "frame " << i;
    }
  }
}

TEST(Speed, AnyFactorPlaysAtThatRate) {
  struct Case {
    std::uint32_t rate;
    float speed;
    std::size_t frames;  // of the source
    double heard;        // the tone as it plays; the source's is heard / speed
  };
  const Case cases[] = {
      {48000, 100.0f, 96000, 480},    // 2 s: 960 frames
      {192000, 40.0f, 384000, 480},   // 2 s: 2,400 frames
      {48000, 1000.0f, 960000, 480},  // 20 s: 960 frames, past the converter's own range
      {8000, 2.5f, 16000, 480},
      {48000, 1.0f / 512, 100, 23.4375},  // 51,200 frames, below the converter's own range
  };
  for (const Case& k : cases) {
    const double step = static_cast<double>(k.speed) * k.rate / 48000;
    const auto want = static_cast<double>(k.frames) / step;
    const double f = k.heard / static_cast<double>(k.speed);
    const auto p = play(std::make_unique<Tones>(k.rate, std::vector<std::vector<Tone>>{{{f, 0.5}}}, k.frames),
                        static_cast<std::size_t>(want) + 4000, k.speed);
    EXPECT_NEAR(static_cast<double>(p.length()), want, 3 + want * 1e-3) << "speed " << k.speed << " at " << k.rate;
    // The middle of the sound: the tone at its level.
    const std::size_t mid = p.first() + static_cast<std::size_t>(want) / 2, half = static_cast<std::size_t>(want) / 4;
    EXPECT_NEAR(level(p.left, k.heard, mid - half, mid + half), 0.5, 0.5 * 0.012)
        << "speed " << k.speed << " at " << k.rate;
  }
}

}  // namespace

namespace {

TEST(Speed, AChangeWhileA48kHzSoundPlaysGoesOnWithoutADip) {
  // Copied as it is at speed 1, then through the converter: the waveform goes on, no step
  // larger than the tone's own slope allows (plus one frame of the new step's phase).
  for (const float speed : {1.5f, 0.7f, 3.0f}) {
    audio::OfflineOutput output;
    auto sink = audio::Sink::try_new(output.handle()).unwrap();
    sink.append(std::make_unique<Tones>(48000, std::vector<std::vector<Tone>>{{{200, 0.5}}}, 48000));
    std::vector<float> block(2 * 1000), left;
    for (int b = 0; b < 8; ++b) {
      if (b == 4) sink.set_speed(speed);
      output.render(block.data(), 1000);
      for (std::size_t i = 0; i < 1000; ++i) left.push_back(block[2 * i]);
    }
    const double slope = 0.5 * 2 * M_PI * 200 * std::max(1.0f, speed) / 48000;
    double worst = 0;
    for (std::size_t i = 3000; i < 6000; ++i) worst = std::max(worst, std::fabs(double{left[i + 1]} - left[i]));
    EXPECT_LT(worst, 2.2 * slope) << "speed " << speed;
    // And from there on the tone plays at the new speed.
    const std::vector<float> after(left.begin() + 5000, left.end());
    EXPECT_NEAR(audio_test::frequency(after, 48000), 200 * speed, 2 * speed) << "speed " << speed;
  }
}

TEST(Speed, EverySoundQueuedAtSpeed1PlaysAtASpeedSetLater) {
  // Sounds copied as they are until the speed leaves 1: each one of the queue, not only the
  // first, plays at the speed set last, heard by its pitch; and the queue by its length.
  struct Change {
    int block;
    float speed;
  };
  struct Case {
    int sounds;
    std::vector<Change> changes;
  };
  const Case cases[] = {
      {2, {{0, 1.5f}}},
      {3, {{0, 1.5f}}},
      {2, {{0, 1.5f}, {4, 2.0f}}},  // again while the first sound plays
      {2, {{0, 1.5f}, {4, 1.0f}, {8, 0.75f}}},
      {2, {{14, 1.5f}}},  // midway through the first
      {2, {{30, 1.5f}}},  // once the first ended at speed 1
  };
  constexpr std::size_t kFrames = 24000, kBlock = 1000;
  for (const Case& k : cases) {
    audio::OfflineOutput output;
    auto sink = audio::Sink::try_new(output.handle()).unwrap();
    for (int i = 0; i < k.sounds; ++i)
      sink.append(std::make_unique<Tones>(48000, std::vector<std::vector<Tone>>{{{200.0 * (i + 1), 0.5}}}, kFrames));
    std::vector<float> block(2 * kBlock);
    audio_test::Played p;
    // The frames the queue lasts: each block takes `speed` input frames per frame.
    double input = static_cast<double>(kFrames) * k.sounds, want = 0;
    float speed = 1.0f;
    for (int b = 0; b < 120; ++b) {
      for (const Change& c : k.changes)
        if (c.block == b) sink.set_speed(speed = c.speed);
      output.render(block.data(), kBlock);
      for (std::size_t i = 0; i < kBlock; ++i) p.left.push_back(block[2 * i]), p.right.push_back(block[2 * i + 1]);
      const double used = std::min(input, static_cast<double>(kBlock) * speed);
      want += used / speed;
      input -= used;
    }
    const std::string name = std::to_string(k.sounds) + " sounds, speed " + std::to_string(speed);
    EXPECT_NEAR(static_cast<double>(p.length()), want, 300) << name;
    // Near the end of the last sound, past every change.
    const std::vector<float> end(p.left.begin() + p.last() - 6000, p.left.begin() + p.last() - 1000);
    EXPECT_NEAR(audio_test::frequency(end, 48000), 200.0 * k.sounds * speed, 3.0) << name;
  }
}

}  // namespace
