/*
 * Checks how outputs and sinks report a missing device, then what an offline output mixes. The
 * device tests pick an SDL driver through the environment, which is process-wide and is not
 * restored, so each sets its own before asking for devices. The offline test needs no waiting,
 * because sound advances only as it calls render.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/output.hpp"
#include "audio/sink.hpp"

namespace {

TEST(PlayError, DebugTexts) {
  EXPECT_EQ(audio::PlayError::no_device().debug_format(), "NoDevice");
  EXPECT_EQ(audio::PlayError::decoder_error(audio::DecoderError::UnrecognizedFormat).debug_format(),
            "DecoderError(UnrecognizedFormat)");
}

TEST(Output, DummyDriverIsNoDevice) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_FALSE(audio::default_output_device().has_value());
  auto s = audio::OutputStream::try_open(audio::Device{});
  ASSERT_TRUE(s.is_err());
  EXPECT_EQ(s.error().debug_format(), "NoDevice");
  // Listing succeeds with an empty list here, whereas an unknown driver makes the listing itself
  // an error.
  auto devices = audio::output_devices();
  ASSERT_TRUE(devices.is_ok());
  EXPECT_TRUE(devices.value().empty());
}

TEST(Output, UnknownDriverIsNoDevice) {
  ::setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  EXPECT_FALSE(audio::default_output_device().has_value());
  EXPECT_TRUE(audio::OutputStream::try_open(audio::Device{}).is_err());
  EXPECT_TRUE(audio::output_devices().is_err());
}

TEST(Output, SinkWithoutAnOutputHasNoDevice) {
  // A default handle belongs to no open stream, so creating either kind of sink must fail.
  auto s = audio::Sink::try_new(audio::OutputHandle{});
  ASSERT_TRUE(s.is_err());
  EXPECT_EQ(s.error(), audio::PlayError::no_device());
  EXPECT_TRUE(audio::SpatialSink::try_new(audio::OutputHandle{}, {}, {}, {}).is_err());
}

}  // namespace

namespace {

TEST(Output, OfflineOutputMixesWhatIsPulled) {
  audio::OfflineOutput output;
  auto s = audio::Sink::try_new(output.handle()).unwrap();
  s.set_volume(0.5f);
  s.append(audio::sine(1000.0f, quorvel_utils::Duration::from_millis(10)));
  std::vector<float> block(2 * 1024);
  output.render(block.data(), 1024);
  float peak = 0;
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < block.size(); i += 2) {
    peak = std::max(peak, std::fabs(block[i]));
    sounding += block[i] != 0.0f;
    EXPECT_EQ(block[i], block[i + 1]);
  }
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  // 10 ms at 48 kHz is 480 frames, and the rest of the 1024 is silence. The tolerance leaves room
  // for samples that are exactly zero within the tone.
  EXPECT_NEAR(static_cast<double>(sounding), 480.0, 10.0);
  EXPECT_TRUE(s.empty());
}

}  // namespace
