// The package's example included from its README's blocks (readme/*.inc, made by the build) and run here: a
// device of its own, a buffer written through the queue, mapped and read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu_test_util.hpp"

namespace {

// The fixture's instance has the validation layer on and fails the test on its messages.
class ReadmeExample : public gpu_test::GpuTest {
 protected:
  const gpu::Instance& instance = context_.instance;
};

TEST_F(ReadmeExample, ADeviceWritesABufferThroughTheQueueAndMapsItBack) {
#include "readme/example_test_1.inc"  // the README's example 1
  // Errors of the layer's own rules, as the fixture's device reports them.
  device.on_uncaptured_error([](const gpu::Error& e) { ADD_FAILURE() << "uncaptured GPU error: " << e.message; });

#include "readme/example_test_2.inc"  // the README's example 2

  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(read, words);
  device.poll_wait();
}

}  // namespace
