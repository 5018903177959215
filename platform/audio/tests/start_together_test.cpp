// Sounds asked for at once start on one output sample: the sinks made while starts are held
// join the mix together, at the first frame of the block that sees the release, even when the
// mixer runs blocks while they are being made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "audio/output.hpp"
#include "audio/sink.hpp"
#include "helpers.hpp"

namespace start_together_test_local {
namespace {

using quorvel_utils::Duration;

constexpr std::size_t kBlock = 1024;

std::unique_ptr<audio::Source> tone() { return audio::sine(1000.0f, Duration::from_millis(30)); }

// One tone alone, as it plays from the first frame of a block.
std::vector<float> reference(std::size_t blocks, float volume) {
  audio::OfflineOutput output;
  auto s = audio::Sink::try_new(output.handle()).unwrap();
  s.set_volume(volume);
  s.append(tone());
  std::vector<float> out(2 * blocks * kBlock);
  for (std::size_t b = 0; b < blocks; ++b) output.render(out.data() + 2 * b * kBlock, kBlock);
  return out;
}

TEST(StartTogether, SinksMadeWhileHeldStartOnOneSampleAndSumExactly) {
  struct Case {
    const char* name;
    int sinks;
    int blocks_between;  // mixed after each sink is made, as the audio thread may
    bool second_hold;    // released by the next hold, not by a release
  };
  const Case cases[] = {
      {"two identical sounds", 2, 1, false},
      {"twenty sounds", 20, 1, false},
      {"twenty sounds, blocks between", 20, 3, false},
      {"a hold left open", 20, 1, true},
  };
  constexpr std::size_t kBlocks = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float volume = 0.5f / static_cast<float>(c.sinks);
    audio::OfflineOutput output;
    std::vector<float> scratch(2 * kBlock);
    std::vector<audio::Sink> sinks;
    float heard_while_held = 0.0f;
    output.handle().hold_starts();
    for (int i = 0; i < c.sinks; ++i) {
      sinks.push_back(audio::Sink::try_new(output.handle()).unwrap());
      sinks.back().set_volume(volume);
      sinks.back().append(tone());
      for (int b = 0; b < c.blocks_between; ++b) {
        output.render(scratch.data(), kBlock);
        heard_while_held = std::max(heard_while_held, audio_test::Played::peak(scratch));
      }
    }
    EXPECT_EQ(heard_while_held, 0.0f);
    if (c.second_hold) {
      output.handle().hold_starts();
    } else {
      output.handle().release_starts();
    }
    std::vector<float> out(2 * kBlocks * kBlock);
    for (std::size_t b = 0; b < kBlocks; ++b) output.render(out.data() + 2 * b * kBlock, kBlock);
    const std::vector<float> one = reference(kBlocks, volume);
    // The sum of sample-aligned copies is the copy times their number; one copy a sample late
    // would double the attack's edge and leave a residue of the tone's slope.
    float worst = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
      worst = std::max(worst, std::fabs(out[i] - static_cast<float>(c.sinks) * one[i]));
    EXPECT_LT(worst, 1e-5f);
    EXPECT_NEAR(audio_test::Played::peak(out), 0.5f, 0.01f);
    for (const auto& s : sinks) EXPECT_TRUE(s.empty());
  }
}

// Sinks made outside a hold start at the next block, as before.
TEST(StartTogether, WithoutAHoldASinkStartsAtTheNextBlock) {
  audio::OfflineOutput output;
  output.handle().hold_starts();
  output.handle().release_starts();
  auto s = audio::Sink::try_new(output.handle()).unwrap();
  s.append(tone());
  std::vector<float> out(2 * kBlock);
  output.render(out.data(), kBlock);
  EXPECT_GT(audio_test::Played::peak(out), 0.9f);
}

// The mixer on its own thread while batches of sinks are made with pauses between them: each
// frame holds all of a batch or none of it.
TEST(StartTogether, BatchesStartWholeWhileTheMixerRunsOnItsThread) {
  constexpr int kSinks = 20;
  constexpr float kLevel = 0.01f;
  audio::OfflineOutput output;
  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0}, partial{0}, full{0};
  std::thread mixing([&] {
    std::vector<float> block(2 * kBlock);
    while (!stop.load()) {
      output.render(block.data(), kBlock);
      for (float v : block) {
        if (std::fabs(v - kSinks * kLevel) < 1e-4f) {
          full.fetch_add(1, std::memory_order_relaxed);
        } else if (std::fabs(v) > 1e-6f) {
          partial.fetch_add(1, std::memory_order_relaxed);
        }
      }
      blocks.fetch_add(1);
    }
  });
  for (int batch = 0; batch < 5; ++batch) {
    std::vector<audio::Sink> sinks;
    output.handle().hold_starts();
    for (int i = 0; i < kSinks; ++i) {
      sinks.push_back(audio::Sink::try_new(output.handle()).unwrap());
      sinks.back().append(std::make_unique<audio_test::Constant>(kLevel, 2400));
      // Let the mixer run a block now and then while the batch is being made.
      if (i % 5 == 4) {
        const long until = blocks.load() + 1;
        while (blocks.load() < until) std::this_thread::yield();
      }
    }
    output.handle().release_starts();
    for (const auto& s : sinks)
      while (!s.empty()) std::this_thread::yield();
  }
  stop = true;
  mixing.join();
  EXPECT_EQ(partial.load(), 0);
  EXPECT_EQ(full.load(), 5 * 2 * 2400);
}

}  // namespace
}  // namespace start_together_test_local
