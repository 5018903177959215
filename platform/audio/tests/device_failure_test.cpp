// An output SDL cannot write (its disk driver pointed at /dev/full) opens, then reads as failed,
// while the mixer goes on running in time; one it can write never does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/output.hpp"
#include "audio/sink.hpp"

namespace device_failure_test_local {
namespace {

using namespace std::chrono_literals;

TEST(DeviceFailure, AnOutputThatCannotBeWrittenReadsAsFailedAndStillMixes) {
  struct Case {
    std::string file;
    bool fails;
  };
  const std::string own = ::testing::TempDir() + "audio_failure_" + std::to_string(::getpid()) + ".raw";
  for (const Case& c : {Case{"/dev/full", true}, Case{own, false}}) {
    SCOPED_TRACE(c.file);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", c.file.c_str(), 1);
    auto opened = audio::OutputStream::try_open(audio::Device{});
    ASSERT_TRUE(opened.is_ok()) << "the device opens; only its writes fail";
    audio::OutputStream stream = std::move(opened).value();
    auto sink = audio::Sink::try_new(stream.handle()).unwrap();
    sink.append(audio::sine(440.0f, quorvel_utils::Duration::from_millis(100)));
    // The mixer runs either way: the sound ends in its time.
    for (int i = 0; i < 2000 && !sink.empty(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(sink.empty());
    for (int i = 0; i < 400 && stream.failed() != c.fails; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(stream.failed(), c.fails);
  }
  std::remove(own.c_str());
}

}  // namespace
}  // namespace device_failure_test_local
