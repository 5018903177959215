#include <gtest/gtest.h>

#include <cstdlib>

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
  auto s = audio::Sink::try_new(audio::OutputHandle{});
  ASSERT_TRUE(s.is_err());
  EXPECT_EQ(s.error(), audio::PlayError::no_device());
  EXPECT_TRUE(audio::SpatialSink::try_new(audio::OutputHandle{}, {}, {}, {}).is_err());
}

}  // namespace
