// A chained Ogg Vorbis stream whose links differ in rate and layout plays every link, each
// mixed down and converted to the output's 48 kHz stereo, once or looped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/decoder.hpp"
#include "measure.hpp"
#include "ogg_encode.hpp"

namespace {

using audio_test::level;
using audio_test::play;

struct Link {
  int channels, rate;
  int tone_channel;  // the one channel that carries the tone
  double frequency;
  double heard;  // the tone's amplitude in each ear after the downmix
};

// One second of each link, each its own logical stream, one after the other.
audio::SharedBytes chain(const std::vector<Link>& links) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  int serial = 1;
  for (const Link& l : links) {
    std::vector<float> pcm(static_cast<std::size_t>(l.rate * l.channels), 0.0f);
    for (int f = 0; f < l.rate; ++f)
      pcm[static_cast<std::size_t>(f * l.channels + l.tone_channel)] =
          static_cast<float>(0.5 * std::sin(2 * M_PI * l.frequency * f / l.rate));
    auto part = audio_test::encode_ogg(pcm, l.channels, l.rate, serial++);
    bytes->insert(bytes->end(), part.begin(), part.end());
  }
  return {bytes, {bytes->data(), bytes->size()}};
}

constexpr double kCentre = 0.70710678 / (1 + 2 * 0.70710678);  // of 5.1 (and 5.0), in each ear

TEST(ChainedOgg, EveryLinkPlaysInItsOwnLayoutAndRate) {
  const std::vector<std::vector<Link>> chains = {
      {{1, 22050, 0, 500, 0.5}, {6, 44100, 1, 700, 0.5 * kCentre}},
      {{6, 48000, 1, 700, 0.5 * kCentre}, {2, 96000, 0, 900, 0.5}, {1, 8000, 0, 300, 0.5}},
  };
  for (std::size_t c = 0; c < chains.size(); ++c) {
    const auto& links = chains[c];
    const auto bytes = chain(links);
    // The length hint bounds what the links decode to, in each link's own channels.
    auto counted = audio::Decoder::open(bytes).unwrap();
    const auto hint = counted->length_hint();
    ASSERT_TRUE(hint.has_value());
    EXPECT_GE(*hint, audio_test::drain(*counted).size()) << "chain " << c;
    auto decoder = audio::Decoder::open(bytes).unwrap();
    const auto p = play(std::move(decoder), 48000 * (links.size() + 1), 1.0f, 1024);
    EXPECT_NEAR(static_cast<double>(p.length()), 48000.0 * static_cast<double>(links.size()), 200) << "chain " << c;
    for (std::size_t i = 0; i < links.size(); ++i) {
      // The middle of each link's second.
      const std::size_t from = p.first() + 48000 * i + 8000, to = from + 32000;
      for (const auto* ear : {&p.left, &p.right}) {
        if (links[i].channels == 2 && ear == &p.right) continue;  // the tone is on the left only
        EXPECT_NEAR(level(*ear, links[i].frequency, from, to), links[i].heard, links[i].heard * 0.06)
            << "chain " << c << ", link " << i;
      }
    }
  }
}

TEST(ChainedOgg, ALoopReplaysEveryLink) {
  const std::vector<Link> links = {{1, 22050, 0, 500, 0.5}, {6, 44100, 1, 700, 0.5 * kCentre}};
  auto looped = std::make_unique<audio::Repeat>(audio::Decoder::open(chain(links)).unwrap());
  const auto p = play(std::move(looped), 48000 * 5, 1.0f, 1024);
  // Seconds 0-1 and 2-3 the first link, 1-2 and 3-4 the second.
  for (std::size_t second = 0; second < 4; ++second) {
    const Link& l = links[second % 2];
    const std::size_t from = p.first() + 48000 * second + 8000, to = from + 32000;
    EXPECT_NEAR(level(p.left, l.frequency, from, to), l.heard, l.heard * 0.06) << "second " << second;
  }
}

}  // namespace
