// A sink given a volume no mix can carry: it alone falls silent, the other sinks play on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/output.hpp"
#include "audio/sink.hpp"
#include "helpers.hpp"
#include "measure.hpp"
#include "quorvel_utils/testing.hpp"

namespace gain_test_local {
namespace {

constexpr std::size_t kFrames = 24000;

// The left channel of a 440 Hz sine at 0.25 mixed, when `other` is set, with a 1 kHz sine
// at that volume.
std::vector<float> mix_with(std::optional<float> other) {
  audio::OfflineOutput output;
  auto good = audio::Sink::try_new(output.handle()).unwrap();
  good.set_volume(0.25f);
  good.append(std::make_unique<audio_test::RateSine>(440.0, 48000, kFrames));
  std::optional<audio::Sink> loud;
  if (other) {
    loud.emplace(audio::Sink::try_new(output.handle()).unwrap());
    loud->set_volume(*other);
    loud->append(std::make_unique<audio_test::RateSine>(1000.0, 48000, kFrames));
  }
  std::vector<float> left;
  std::vector<float> out(2 * 1000);
  while (left.size() < kFrames) {
    output.render(out.data(), 1000);
    for (std::size_t i = 0; i < 1000; ++i) left.push_back(out[2 * i]);
  }
  return left;
}

TEST(SinkVolume, AVolumeNoMixCanCarrySilencesOnlyItsSink) {
  const double alone = audio_test::level(mix_with(std::nullopt), 440.0, 4800, kFrames);
  ASSERT_NEAR(alone, 0.25, 0.01);
  struct Case {
    float volume;
    bool refused;
  };
  const Case cases[] = {
      {1e38f, true},
      {std::numeric_limits<float>::max(), true},
      {std::numeric_limits<float>::infinity(), true},
      {std::numeric_limits<float>::quiet_NaN(), true},
      {-1.0f, true},
      {audio::kMaxVolume * 1.001f, true},
      {std::numeric_limits<float>::denorm_min(), false},
      {0.5f, false},
  };
  for (const Case& c : cases) {
    quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
    const std::vector<float> mixed = mix_with(c.volume);
    EXPECT_NEAR(audio_test::level(mixed, 440.0, 4800, kFrames), alone, 1e-3) << c.volume;
    // The refused sink is silent, not merely quieter; a good one still plays.
    const double other = audio_test::level(mixed, 1000.0, 4800, kFrames);
    if (c.refused) {
      EXPECT_LT(other, 1e-4) << c.volume;
      const std::vector<std::string> messages = log->messages();
      ASSERT_EQ(messages.size(), 1u) << c.volume;
      EXPECT_NE(messages[0].find("Volume"), std::string::npos) << messages[0];
    } else {
      EXPECT_NEAR(other, c.volume, 0.01) << c.volume;
      EXPECT_TRUE(log->messages().empty()) << c.volume;
    }
  }
}

}  // namespace
}  // namespace gain_test_local
