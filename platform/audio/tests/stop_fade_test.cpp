// How a sound ends when it is stopped or its sink dropped, read back from an offline output: it
// fades out over 5 ms from the block that sees it, as a pause does, never cut at full level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/output.hpp"
#include "audio/sink.hpp"
#include "helpers.hpp"

namespace stop_fade_test_local {
namespace {

using quorvel_utils::Duration;

constexpr std::size_t kBlock = 1024;
constexpr std::size_t kMs = 48;     // output frames
constexpr std::size_t kFade = 240;  // 5 ms

enum class End { Stop, Drop };

struct Case {
  const char* name;
  End end;
  bool spatial;
  std::size_t block;  // the render size, as a device chooses it
};

TEST(StopFade, StopAndDropFadeOutOverFiveMillisecondsFromTheBlockThatSeesThem) {
  const Case cases[] = {
      {"stop", End::Stop, false, kBlock},
      {"drop", End::Drop, false, kBlock},
      {"stop spatial", End::Stop, true, kBlock},
      {"drop spatial", End::Drop, true, kBlock},
      {"stop, small blocks", End::Stop, false, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    audio::OfflineOutput output;
    std::optional<std::variant<audio::Sink, audio::SpatialSink>> sink;
    // The spatial emitter sits on the left ear: gain 1 there, 1/4 on the right.
    if (c.spatial) {
      sink.emplace(audio::SpatialSink::try_new(output.handle(), {-2, 0, 0}, {-2, 0, 0}, {2, 0, 0}).unwrap());
    } else {
      sink.emplace(audio::Sink::try_new(output.handle()).unwrap());
    }
    std::visit(
        [](auto& s) {
          s.set_volume(0.5f);
          s.append(audio::sine(1000.0f, Duration::from_secs(10)));
        },
        *sink);
    std::vector<float> out(2 * 6 * kBlock);
    const std::size_t until_end = 4 * kBlock;  // frames played before the end is asked for
    for (std::size_t f = 0; f < until_end; f += c.block) output.render(out.data() + 2 * f, c.block);
    bool emptied = false;
    if (c.end == End::Stop) {
      std::visit([](auto& s) { s.stop(); }, *sink);
      output.render(out.data() + 2 * until_end, c.block);
      emptied = std::visit([](auto& s) { return s.empty(); }, *sink);
    } else {
      sink.reset();
      output.render(out.data() + 2 * until_end, c.block);
    }
    for (std::size_t f = until_end + c.block; f < out.size() / 2; f += c.block)
      output.render(out.data() + 2 * f, c.block);

    audio_test::Played p;
    for (std::size_t i = 0; i < out.size(); i += 2) {
      p.left.push_back(out[i]);
      p.right.push_back(out[i + 1]);
    }
    if (c.end == End::Stop) {
      EXPECT_TRUE(emptied) << "the count falls in the block that sees the stop";
    }
    const std::size_t last = p.last();
    EXPECT_GE(last + 1, until_end + kFade - 2 * kMs) << "the fade spends its 5 ms";
    EXPECT_LT(last, until_end + kFade) << "silent from 5 ms after the stop";
    const auto peak = [&](std::size_t from, std::size_t to) {
      return audio_test::Played::peak(std::vector<float>(p.left.begin() + from, p.left.begin() + to));
    };
    // The millisecond before the end is asked for plays at full level; the last millisecond of
    // the sound is at most a fifth of it (the ramp's last 48 of 240 frames).
    EXPECT_NEAR(peak(until_end - kMs, until_end), 0.5f, 0.01f);
    EXPECT_LT(peak(last + 1 - kMs, last + 1), 0.5f * (kMs + 1) / (kFade + 1) + 1e-3f);
    // The fade never rises: each frame within the ramp's envelope.
    for (std::size_t i = until_end; i <= last; ++i) {
      const float envelope = 0.5f * static_cast<float>(kFade - (i - until_end)) / (kFade + 1);
      ASSERT_LE(std::fabs(p.left[i]), envelope + 1e-4f) << "frame " << i - until_end << " of the fade";
    }
    if (c.spatial) {
      EXPECT_NEAR(peak(until_end - kMs, until_end), 4 * audio_test::Played::peak(p.right), 0.01f);
    }
  }
}

// A sound stopped in the block it would have started in was never heard: it ends in silence.
TEST(StopFade, SoundStoppedBeforeItsFirstBlockStaysSilent) {
  audio::OfflineOutput output;
  auto s = audio::Sink::try_new(output.handle()).unwrap();
  s.append(audio::sine(1000.0f, Duration::from_secs(1)));
  s.stop();
  std::vector<float> out(2 * kBlock);
  output.render(out.data(), kBlock);
  EXPECT_EQ(audio_test::Played::peak(out), 0.0f);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace stop_fade_test_local
