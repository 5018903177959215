// Plays through SDL's disk driver, which writes the stream (float stereo, 48 kHz) to a file
// that the tests read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "audio/decoder.hpp"
#include "audio/output.hpp"
#include "audio/sink.hpp"
#include "helpers.hpp"
#include "ogg_encode.hpp"

namespace playback_test_local {
namespace {

using namespace std::chrono_literals;
using quorvel_utils::Duration;

using audio_test::Played;

class DiskOutput : public ::testing::Test {
 protected:
  // Also called again by the tests that loop over cases: the stream before goes first, or two
  // devices would write one file.
  void SetUp() override {
    stream_.reset();
    path_ = ::testing::TempDir() + "audio_disk_" + std::to_string(::getpid()) + ".raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
    auto device = audio::default_output_device();
    ASSERT_TRUE(device.has_value());
    auto s = audio::OutputStream::try_open(*device);
    ASSERT_TRUE(s.is_ok()) << s.error().debug_format();
    stream_.emplace(std::move(s).value());
  }
  void TearDown() override {
    stream_.reset();
    std::remove(path_.c_str());
  }

  audio::Sink sink() { return audio::Sink::try_new(stream_->handle()).unwrap(); }

  // Waits, with a generous bound, for the sounds of a sink to end.
  template <class S>
  static bool wait_empty(const S& s) {
    for (int i = 0; i < 2000 && !s.empty(); ++i) std::this_thread::sleep_for(5ms);
    return s.empty();
  }

  // Frames the disk file holds so far.
  std::size_t frames_written() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_, ec);
    return ec ? 0 : static_cast<std::size_t>(size / (2 * sizeof(float)));
  }

  // Waits until the output has played `span` more: what a test means by letting time pass is
  // audio played, which a loaded machine can lag well behind the clock. False when it never did
  // within a generous bound.
  bool play_for(std::chrono::milliseconds span) const {
    const std::size_t target = frames_written() + static_cast<std::size_t>(span.count()) * 48;
    for (int i = 0; i < 6000 && frames_written() < target; ++i) std::this_thread::sleep_for(5ms);
    return frames_written() >= target;
  }

  // Lets the last blocks reach the file, closes the stream and reads what it played.
  Played finish() {
    EXPECT_TRUE(play_for(150ms));
    stream_.reset();
    Played p;
    std::ifstream in(path_, std::ios::binary);
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
      p.left.push_back(frame[0]);
      p.right.push_back(frame[1]);
    }
    return p;
  }

  std::string path_;
  std::optional<audio::OutputStream> stream_;
};

TEST_F(DiskOutput, SinePlaysAtItsFrequencyLengthAndVolume) {
  auto s = sink();
  s.set_volume(0.5f);
  s.append(audio::sine(440.0f, Duration::from_millis(250)));
  EXPECT_FALSE(s.empty());
  ASSERT_TRUE(wait_empty(s));
  auto p = finish();
  EXPECT_NEAR(static_cast<double>(p.length()), 12000.0, 48.0);
  EXPECT_NEAR(audio_test::frequency(p.audible(p.left), 48000), 440.0, 2.0);
  EXPECT_NEAR(Played::peak(p.left), 0.5f, 0.01f);
  EXPECT_EQ(p.left, p.right);
}

TEST_F(DiskOutput, TwoSinksAreMixed) {
  auto a = sink();
  auto b = sink();
  a.append(std::make_unique<audio_test::Constant>(0.25f, 24000));
  b.append(std::make_unique<audio_test::Constant>(0.5f, 24000));
  ASSERT_TRUE(wait_empty(a));
  ASSERT_TRUE(wait_empty(b));
  auto p = finish();
  EXPECT_FLOAT_EQ(Played::peak(p.left), 0.75f);
}

// The mixer sees a sink before its first sound; the volume set in between is where the sound
// starts, with no fade from the default volume.
TEST_F(DiskOutput, VolumeSetBeforeTheFirstSoundHoldsFromItsFirstFrame) {
  struct Case {
    float volume;
    float peak;
  };
  for (const Case& c : {Case{0.0f, 0.0f}, Case{0.25f, 0.125f}}) {
    SetUp();
    auto s = sink();
    ASSERT_TRUE(play_for(50ms));  // the mixer has run blocks with the sink in them
    s.set_volume(c.volume);
    s.append(std::make_unique<audio_test::Constant>(0.5f, 4800));
    ASSERT_TRUE(wait_empty(s));
    auto p = finish();
    EXPECT_FLOAT_EQ(Played::peak(p.left), c.peak) << c.volume;
  }
}

TEST_F(DiskOutput, PausedSinkHoldsItsSoundUntilPlayed) {
  auto s = sink();
  s.pause();
  s.append(std::make_unique<audio_test::Constant>(0.5f, 9600));
  ASSERT_TRUE(play_for(200ms));
  EXPECT_EQ(s.len(), 1u);
  s.play();
  ASSERT_TRUE(wait_empty(s));
  auto p = finish();
  EXPECT_GT(p.first(), 4800u);  // silence while paused
  std::size_t sounding = 0;
  for (float v : p.left) sounding += v > 0.0f;
  EXPECT_EQ(sounding, 9600u);
}

TEST_F(DiskOutput, PauseMidwayLeavesAGapAndLosesNothing) {
  auto s = sink();
  s.append(std::make_unique<audio_test::Constant>(0.5f, 48000));
  ASSERT_TRUE(play_for(200ms));
  s.pause();
  ASSERT_TRUE(play_for(200ms));
  s.play();
  ASSERT_TRUE(wait_empty(s));
  auto p = finish();
  std::size_t sounding = 0, gaps = 0;
  for (std::size_t i = p.first(); i <= p.last(); ++i) {
    sounding += p.left[i] > 0.0f;
    gaps += p.left[i] == 0.0f;
  }
  EXPECT_EQ(sounding, 48000u);
  EXPECT_GT(gaps, 1024u);
}

TEST_F(DiskOutput, StopEndsTheSoundPlayingOrPaused) {
  auto playing = sink();
  auto paused = sink();
  paused.pause();
  playing.append(audio::sine(440.0f, Duration::from_secs(10)));
  paused.append(audio::sine(440.0f, Duration::from_secs(10)));
  ASSERT_TRUE(play_for(100ms));
  playing.stop();
  paused.stop();
  ASSERT_TRUE(wait_empty(playing));
  ASSERT_TRUE(wait_empty(paused));
  auto p = finish();
  EXPECT_GT(p.length(), 0u);
  EXPECT_LT(p.length(), 48000u * 2);
}

TEST_F(DiskOutput, DroppingASinkStopsIt) {
  {
    auto s = sink();
    s.append(audio::sine(440.0f, Duration::from_secs(10)));
    ASSERT_TRUE(play_for(100ms));
  }
  ASSERT_TRUE(play_for(200ms));
  auto p = finish();
  EXPECT_GT(p.length(), 0u);
  EXPECT_LT(p.last() + 1, p.left.size() - 4800);  // silent well before the end of the file
}

TEST_F(DiskOutput, DoubleSpeedHalvesLengthAndDoublesPitch) {
  auto s = sink();
  s.set_speed(2.0f);
  s.append(audio::sine(1000.0f, Duration::from_millis(400)));
  ASSERT_TRUE(wait_empty(s));
  auto p = finish();
  EXPECT_NEAR(static_cast<double>(p.length()), 9600.0, 48.0);
  EXPECT_NEAR(audio_test::frequency(p.audible(p.left), 48000), 2000.0, 10.0);
}

TEST_F(DiskOutput, RepeatNeverEmptiesUntilStopped) {
  auto s = sink();
  s.append(std::make_unique<audio::Repeat>(audio::sine(1000.0f, Duration::from_millis(50))));
  ASSERT_TRUE(play_for(400ms));
  EXPECT_FALSE(s.empty());
  s.stop();
  ASSERT_TRUE(wait_empty(s));
  auto p = finish();
  EXPECT_GT(p.length(), 3u * 2400);  // several passes of 2,400 frames
  EXPECT_NEAR(audio_test::frequency(p.audible(p.left), 48000), 1000.0, 5.0);
}

TEST_F(DiskOutput, OtherRatesAreResampled) {
  auto s = sink();
  s.append(std::make_unique<audio_test::RateSine>(1000.0, 44100, 11025));
  ASSERT_TRUE(wait_empty(s));
  auto p = finish();
  EXPECT_NEAR(static_cast<double>(p.length()), 12000.0, 48.0);
  EXPECT_NEAR(audio_test::frequency(p.audible(p.left), 48000), 1000.0, 5.0);
  EXPECT_NEAR(Played::peak(p.left), 1.0f, 0.01f);
}

TEST_F(DiskOutput, OggVorbisIsDecodedAndPlayed) {
  std::vector<float> pcm(11025);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = 0.5f * std::sin(2 * M_PI * 1000.0 * i / 44100);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(audio_test::encode_ogg(pcm, 1, 44100));
  auto d = audio::Decoder::open({bytes, *bytes});
  ASSERT_TRUE(d.is_ok());
  auto s = sink();
  s.append(std::move(d).value());
  ASSERT_TRUE(wait_empty(s));
  auto p = finish();
  EXPECT_NEAR(static_cast<double>(p.length()), 12000.0, 96.0);
  EXPECT_NEAR(audio_test::frequency(p.audible(p.left), 48000), 1000.0, 5.0);
  EXPECT_NEAR(Played::peak(p.left), 0.5f, 0.03f);
}

TEST_F(DiskOutput, SpatialSinkWeighsTheEarsByDistance) {
  struct Case {
    audio::Point emitter;
    float left, right;
  };
  // Ears at x = -2 and x = 2; each ear's gain is 1 / max(1, distance).
  const Case cases[] = {
      {{-2, 0, 0}, 0.5f, 0.125f},
      {{2, 0, 0}, 0.125f, 0.5f},
      {{0, 0, 0}, 0.25f, 0.25f},
  };
  for (const auto& c : cases) {
    SetUp();
    auto s = audio::SpatialSink::try_new(stream_->handle(), c.emitter, {-2, 0, 0}, {2, 0, 0}).unwrap();
    s.append(std::make_unique<audio_test::Constant>(0.5f, 4800));
    ASSERT_TRUE(wait_empty(s));
    auto p = finish();
    EXPECT_FLOAT_EQ(Played::peak(p.left), c.left);
    EXPECT_FLOAT_EQ(Played::peak(p.right), c.right);
  }
}

TEST_F(DiskOutput, MovingTheEmitterReachesTheMix) {
  auto s = audio::SpatialSink::try_new(stream_->handle(), {-2, 0, 0}, {-2, 0, 0}, {2, 0, 0}).unwrap();
  s.pause();
  s.append(std::make_unique<audio_test::Constant>(0.5f, 4800));
  s.set_emitter_position({2, 0, 0});
  EXPECT_EQ(s.positions()[0], (audio::Point{2, 0, 0}));
  EXPECT_EQ(s.positions()[1], (audio::Point{-2, 0, 0}));
  s.play();
  ASSERT_TRUE(wait_empty(s));
  auto p = finish();
  EXPECT_FLOAT_EQ(Played::peak(p.right), 0.5f);
  EXPECT_FLOAT_EQ(Played::peak(p.left), 0.125f);
}

TEST_F(DiskOutput, SinkOnAClosedOutputHasNoDevice) {
  auto handle = stream_->handle();
  stream_.reset();
  auto s = audio::Sink::try_new(handle);
  ASSERT_TRUE(s.is_err());
  EXPECT_EQ(s.error(), audio::PlayError::no_device());
}

}  // namespace
}  // namespace playback_test_local
